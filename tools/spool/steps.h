// What the spool's own units (spool.cc, take.cc, recovery.cc, finish.cc)
// share; not for the programs.
#ifndef DORVEK_TOOLS_SPOOL_STEPS_H_
#define DORVEK_TOOLS_SPOOL_STEPS_H_

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "spool/claim.h"
#include "spool/reason.h"

namespace dorvek::spool {

// Errors no single file causes: the run ends, the file stays for the next.
bool spoolWide(int error);

// The claim's terminal, if it has one, is a name the database can store.
bool fitTerminal(const Claim& claim);
Reason terminalNameReason();

// The counter's next number: 1 before the first.
Status readCounter(const std::string& path, uint64_t& number);
Status writeCounter(const std::string& path, uint64_t next);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_STEPS_H_
