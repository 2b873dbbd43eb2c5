// Places for a line, every outside name escaped (platform/shown_text.h)
// and cut at maxBytes.
#ifndef DORVEK_TOOLS_SPOOL_SHOWN_PLACE_H_
#define DORVEK_TOOLS_SPOOL_SHOWN_PLACE_H_

#include <cstddef>
#include <string>

#include "spool/claim.h"
#include "spool/pass_order.h"

namespace dorvek::spool {

// What a line shows of one outside name by default (shownName's).
constexpr size_t kShownBytes = 255;

// "inbox/T1/name": an inbox file's place.
std::string shownPlace(const char* folder, const InboxFile& file);
// "work/000000000042/T1/name": a claim's file in folder.
std::string shownPlace(const char* folder, const Claim& claim, size_t maxBytes = kShownBytes);
// "T1/name": the file's place inside its claim.
std::string shownInClaim(const Claim& claim, size_t maxBytes = kShownBytes);
// "inbox/T1/name": where the claim's file came from and goes back to.
std::string shownInboxPlace(const Claim& claim, size_t maxBytes = kShownBytes);
// "inbox/" or "inbox/T1/".
std::string shownInboxFolder(const std::string& terminal, bool hasTerminal, size_t maxBytes = kShownBytes);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_SHOWN_PLACE_H_
