#include "spool_tool/retry.h"

#include <cstring>

#include "platform/shown_text.h"
#include "spool_tool/messages.h"
#include "spool_tool/status.h"

namespace dorvek::spool {
namespace {

constexpr size_t kWhole = 4096;

std::string inboxPlace(const run::Claim& c) {
  return "inbox/" + (c.hasTerminal ? shownName(c.terminal, kWhole) + "/" : "") + shownName(c.name, kWhole);
}

// Why an entry stays, as the end of "failed/ID bleibt: ...".
std::string refusal(run::Returned returned, const run::FailedEntry& e) {
  switch (returned) {
    case run::Returned::kNameTaken:
      return inboxPlace(e.claim) + " gibt es schon; nichts ersetzt";
    case run::Returned::kNoFolder:
      return "der Terminalordner inbox/" + shownName(e.claim.terminal, kWhole) +
             "/ fehlt (dorVek-spool add-terminal legt ihn an)";
    case run::Returned::kOldFormat:
      return "altes Format: Terminal und Dateiname sind im Namen nicht sicher zu trennen; von Hand nach "
             "inbox/ oder inbox/TERMINAL/ legen";
    case run::Returned::kNotOneFile:
      return "die Uebernahme haelt " + std::to_string(e.files) + " Eintraege statt einer Datei; von Hand ordnen";
    case run::Returned::kNotRegular:
      return "keine gewoehnliche Datei; ein Lauf legte sie wieder beiseite";
    case run::Returned::kTerminalName:
      return "ein Lauf legte sie wegen des Terminalnamens wieder beiseite; von Hand in einen anderen "
             "Terminalordner legen";
    case run::Returned::kReturned:
    case run::Returned::kRemainsRemoved:
      break;
  }
  return "";
}

}  // namespace

const run::FailedEntry* findFailed(const std::vector<run::FailedEntry>& entries, std::string name) {
  if (name.rfind("failed/", 0) == 0) name.erase(0, 7);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  for (const run::FailedEntry& e : entries) {
    if (e.entry == name || failedId(e) == name) return &e;
  }
  return nullptr;
}

bool retryEntries(const run::Spool& spool, const std::vector<const run::FailedEntry*>& entries, FILE* out,
                  FILE* err) {
  bool all = true;
  for (const run::FailedEntry* e : entries) {
    const std::string id = "failed/" + failedId(*e);
    run::Returned returned = run::Returned::kReturned;
    const Status status = spool.returnToInbox(*e, returned);
    if (!status.isOk()) {
      complain(err, id + ": " + shownName(status.context(), kWhole) + ": " + std::strerror(status.code()));
      all = false;
    } else if (returned == run::Returned::kReturned) {
      std::fprintf(out, "%s: zurueck nach %s\n", id.c_str(), inboxPlace(e->claim).c_str());
    } else if (returned == run::Returned::kRemainsRemoved) {
      std::fprintf(out, "%s: hielt keine Datei mehr, entfernt\n", id.c_str());
    } else {
      complain(err, id + " bleibt: " + refusal(returned, *e));
      all = false;
    }
  }
  return all;
}

}  // namespace dorvek::spool
