/*
 * Moves entries of failed/ back into their terminal's inbox through spool::returnToInbox and
 * reports each outcome. findFailed maps a name the operator typed onto one entry. retryEntries
 * handles the chosen entries one by one and keeps going after a refusal or an error. refusal turns
 * each refusing outcome into the German reason printed after "bleibt:".
 */
#include "spool_tool/retry.h"

#include <cstring>

#include "platform/shown_text.h"
#include "spool_tool/messages.h"
#include "spool_tool/status.h"

namespace dorvek::spool_tool {
namespace {

// The display limit handed to the shown-name helpers, the same value status.cc uses, so retry and
// status show a name alike.
constexpr size_t kWhole = 4096;

std::string inboxPlace(const spool::Claim& c) {
  return spool::shownInboxPlace(c, kWhole);
}

// Why an entry stays, as the end of "failed/ID bleibt: ...".
std::string refusal(spool::Returned returned, const spool::FailedEntry& e) {
  switch (returned) {
    case spool::Returned::kNameTaken:
      return inboxPlace(e.claim) + " gibt es schon; nichts ersetzt";
    case spool::Returned::kNoFolder:
      return "der Terminalordner inbox/" + shownName(e.claim.terminal, kWhole) +
             "/ fehlt (dorVek-spool add-terminal legt ihn an)";
    case spool::Returned::kOldFormat:
      return "altes Format: Terminal und Dateiname sind im Namen nicht sicher zu trennen; von Hand nach "
             "inbox/ oder inbox/TERMINAL/ legen";
    case spool::Returned::kNotOneFile:
      return "die Uebernahme haelt " + std::to_string(e.files) + " Eintraege statt einer Datei; von Hand ordnen";
    case spool::Returned::kNotRegular:
      return "keine gewoehnliche Datei; ein Lauf legte sie wieder beiseite";
    case spool::Returned::kTerminalName:
      return "ein Lauf legte sie wegen des Terminalnamens wieder beiseite; von Hand in einen anderen "
             "Terminalordner legen";
    case spool::Returned::kReturned:
    // Both outcomes are successes and have no reason; retryEntries handles them itself and never
    // passes them here.
    case spool::Returned::kRemainsRemoved:
      break;
  }
  return "";
}

}  // namespace

const spool::FailedEntry* findFailed(const std::vector<spool::FailedEntry>& entries, std::string name) {
  const std::string folder = std::string(spool::kFailed) + "/";
  // Strips a leading failed/ so that "failed/000000000042" and "000000000042" find the same entry;
  // the next line drops trailing slashes but keeps at least one character.
  if (name.rfind(folder, 0) == 0) name.erase(0, folder.size());
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  for (const spool::FailedEntry& e : entries) {
    // Matches either the raw entry name or its shown form from failedId, so an ID copied from
    // status finds its entry even when the name needed escaping; the first match wins.
    if (e.entry == name || failedId(e) == name) return &e;
  }
  return nullptr;
}

bool retryEntries(const spool::Spool& spool, const std::vector<const spool::FailedEntry*>& entries, FILE* out,
                  FILE* err) {
  bool all = true;
  for (const spool::FailedEntry* e : entries) {
    const std::string id = std::string(spool::kFailed) + "/" + failedId(*e);
    // Only meaningful when returnToInbox succeeds; it then tells which outcome happened.
    spool::Returned returned = spool::Returned::kReturned;
    const Status status = spool::returnToInbox(spool, *e, returned);
    if (!status.isOk()) {
      // An error on one entry is reported and the loop goes on with the next, only clearing all.
      complain(err, id + ": " + shownName(status.context(), kWhole) + ": " + std::strerror(status.code()));
      all = false;
    } else if (returned == spool::Returned::kReturned) {
      std::fprintf(out, "%s: zurueck nach %s\n", id.c_str(), inboxPlace(e->claim).c_str());
    } else if (returned == spool::Returned::kRemainsRemoved) {
      std::fprintf(out, "%s: hielt keine Datei mehr, entfernt\n", id.c_str());
    } else {
      complain(err, id + " bleibt: " + refusal(returned, *e));
      all = false;
    }
  }
  return all;
}

}  // namespace dorvek::spool_tool
