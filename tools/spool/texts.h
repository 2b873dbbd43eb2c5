// The spool's German words: why a file failed, and what is wrong with a
// terminal's name. The lines the runner and dorVek-spool print build on
// these; their bytes are part of what operators and alerts read.
#ifndef DORVEK_TOOLS_SPOOL_TEXTS_H_
#define DORVEK_TOOLS_SPOOL_TEXTS_H_

#include <sys/types.h>

#include <string>

#include "spool/reason.h"
#include "spool/terminal_name.h"

namespace dorvek::spool {

// The reason's line, as .grund holds it (without the line end).
std::string reasonText(const Reason& reason);

// "Datei", "Verweis", "FIFO", ...: what an entry is.
const char* kindText(mode_t mode);

// The fault's words; nullptr for kNone.
const char* terminalFaultText(TerminalFault fault);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_TEXTS_H_
