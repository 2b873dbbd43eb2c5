/*
 * Builds the places printed in lines. Each inbox and terminal name goes through shownName; the
 * spool's own folder names and claim numbers are left as they are.
 */
#include "spool/shown_place.h"

#include "platform/shown_text.h"
#include "spool/layout.h"

namespace dorvek::spool {

std::string shownInboxFolder(const std::string& terminal, bool hasTerminal, size_t maxBytes) {
  return std::string(kInbox) + "/" + (hasTerminal ? shownName(terminal, maxBytes) + "/" : "");
}

// Takes no maxBytes: each name gets shownName's default bound.
std::string shownPlace(const char* folder, const InboxFile& file) {
  std::string shown = std::string(folder) + "/";
  if (file.hasTerminal) shown += shownName(file.terminal) + "/";
  return shown + shownName(file.name);
}

// A file straight in inbox/ gives just its shown name, with no leading folder.
std::string shownInClaim(const Claim& claim, size_t maxBytes) {
  return (claim.hasTerminal ? shownName(claim.terminal, maxBytes) + "/" : "") + shownName(claim.name, maxBytes);
}

std::string shownPlace(const char* folder, const Claim& claim, size_t maxBytes) {
  return claimPlace(folder, claim.number) + "/" + shownInClaim(claim, maxBytes);
}

std::string shownInboxPlace(const Claim& claim, size_t maxBytes) {
  return std::string(kInbox) + "/" + shownInClaim(claim, maxBytes);
}

}  // namespace dorvek::spool
