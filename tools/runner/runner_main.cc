// dorvek-run: what dorvek.service (and a cron line) runs. Works through
// the spool under DORVEK_SPOOL, or transfers the one file DORVEK_BOOKINGS
// into DORVEK_LIST; writes the metrics file DORVEK_METRICS when set. See
// dorvek(5) for the spool and the README for the choice of mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "outcome/run_outcome.h"
#include "platform/shown_text.h"
#include "runner/child_process.h"
#include "runner/claim_run.h"
#include "runner/metrics.h"
#include "runner/run_lock.h"
#include "runner/spool.h"
#include "runner/terminal_name.h"

namespace {

using namespace dorvek::run;

// The runner ends as a failed dorVek does, and passes on dorVek's status.
constexpr int kFailed = dorvek::seenStatus(dorvek::kStatusFailed);

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void say(const std::string& line) {
  std::fputs((reportLinePrefix() + "dorvek-run: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::fputs(("dorvek-run: " + line + "\n").c_str(), stderr);
}

// A failure's context may hold a name a collector chose.
void complain(const dorvek::Status& status, const char* what) {
  complain(std::string(what) + ": " + dorvek::shownName(status.context(), 4096) + ": " +
           std::strerror(status.code()));
}

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool keepWaiting() { return !stopRequested(); }

struct Run {
  std::string config;
  std::string terminal;
  std::string summaryPath;
  RunReport report;
  int status = 0;

  void fail(int code) {
    if (status == dorvek::kStatusDone) status = code;
  }

  TransferResult transfer(const TransferRequest& request) {
    TransferResult result = runDorVek(DORVEK_PROGRAM, config, request, summaryPath);
    if (result.summary) {
      report.counts += result.summary->counts;
      ++(result.status == dorvek::kStatusDone ? report.transfersOk : report.transfersFailed);
    } else {
      ++(result.status == dorvek::kStatusDone ? report.transfersOk : report.transfersUnknown);
    }
    if (result.status != dorvek::kStatusDone) {
      fail(result.status == dorvek::seenStatus(result.status) ? result.status : kFailed);
    }
    return result;
  }
};

// Tries one claim; false when the spool itself failed.
bool tryClaim(Run& run, const Spool& spool, Claim& claim, int attempts) {
  ClaimResult result;
  const dorvek::Status status =
      runClaim(spool, claim, run.terminal, attempts,
               [&run](const TransferRequest& r) { return run.transfer(r); }, result);
  if (result.listPublished) say("Liste outbox/rzl-" + numberText(result.publishedAs) + ".txt veroeffentlicht.");
  if (!status.isOk()) {
    complain(status, "Spool");
    return false;
  }
  switch (result.end) {
    case ClaimEnd::kDone:
      ++run.report.filesDone;
      say("Datei " + shownPlace("work", claim) + " uebertragen, nach done/" + numberText(claim.number) + ".");
      break;
    case ClaimEnd::kFailed:
      ++run.report.filesQuarantined;
      say("Datei " + shownPlace("work", claim) + " nach failed/" + numberText(claim.number) +
          " gelegt: " + result.reason + ".");
      break;
    case ClaimEnd::kAgain:
      say("Datei " + shownPlace("work", claim) + ": Status " + std::to_string(result.transfer.status) +
          ", bleibt fuer den naechsten Lauf.");
      break;
  }
  return true;
}

// One file set aside: the run goes on, but ends with 255, so someone looks.
void reportSetAside(Run& run, const std::string& from, const Claim& claim, const std::string& reason) {
  ++run.report.filesQuarantined;
  say("Datei " + from + " nach failed/" + numberText(claim.number) + " gelegt: " + reason + ".");
  run.fail(kFailed);
}

// A terminal folder the service cannot use: said once a run, its files
// wait where they are, the run ends with 255.
void reportBlocked(Run& run, std::set<std::string>& blocked, const std::string& name, int error) {
  if (!blocked.insert(name).second) return;
  ++run.report.foldersBlocked;
  complain("Ordner inbox/" + dorvek::shownName(name) +
           " ist fuer den Dienst nicht nutzbar, seine Dateien warten: " + std::strerror(error));
  run.fail(kFailed);
}

void runSpool(Run& run, const std::string& root, int attempts, uint64_t maxBytes) {
  const Spool spool(root, maxBytes);
  RunLock lock;
  if (dorvek::Status locked = lock.acquire(root + "/lock", keepWaiting); !locked.isOk()) {
    if (!stopRequested()) complain(locked, "Sperre");
    return run.fail(kFailed);
  }
  Recovery recovery;
  dorvek::Status ready = spool.prepare();
  if (ready.isOk()) ready = spool.recover(recovery);
  for (const auto& [number, as] : recovery.published) {
    say("Liste outbox/rzl-" + numberText(as) + ".txt eines abgebrochenen Laufs veroeffentlicht.");
  }
  for (const SetAside& aside : recovery.setAside) {
    reportSetAside(run, shownPlace("work", aside.claim), aside.claim, aside.reason);
  }
  if (!ready.isOk()) {
    complain(ready, "Spool");
    return run.fail(kFailed);
  }
  // Files that failed before go first, each once; then the inbox until it
  // is empty, so a file delivered during the run is taken too.
  std::vector<Claim> claimed;
  if (dorvek::Status listed = spool.claims(claimed); !listed.isOk()) {
    complain(listed, "Spool");
    return run.fail(kFailed);
  }
  for (Claim& claim : claimed) {
    if (stopRequested()) return;
    if (!tryClaim(run, spool, claim, attempts)) return run.fail(kFailed);
  }
  // One look at the inbox per pass, each file of it taken in turn: a
  // backlog costs time in proportion to its files. A pass that takes
  // nothing ends the run.
  std::set<std::string> blocked;
  for (bool progress = true; progress && !stopRequested();) {
    progress = false;
    InboxScan scan;
    if (dorvek::Status scanned = spool.scanInbox(scan); !scanned.isOk()) {
      complain(scanned, "Eingang");
      return run.fail(kFailed);
    }
    for (const BlockedFolder& folder : scan.blocked) reportBlocked(run, blocked, folder.name, folder.error);
    for (const InboxFile& file : scan.files) {
      if (stopRequested()) return;
      if (file.hasTerminal && blocked.count(file.terminal) != 0) continue;
      TakeResult taken;
      if (dorvek::Status took = spool.take(file, taken); !took.isOk()) {
        complain(took, "Uebernahme");
        return run.fail(kFailed);
      }
      switch (taken.taken) {
        case Taken::kGone:
          break;
        case Taken::kFolderBlocked:
          reportBlocked(run, blocked, file.terminal, taken.error);
          break;
        case Taken::kSetAside:
          progress = true;
          reportSetAside(run, shownPlace("inbox", file), taken.claim, taken.reason);
          break;
        case Taken::kClaimed:
          progress = true;
          say("Datei " + shownPlace("inbox", file) + " uebernommen als work/" +
              numberText(taken.claim.number) + ".");
          if (!tryClaim(run, spool, taken.claim, attempts)) return run.fail(kFailed);
          break;
      }
    }
  }
}

void runSingle(Run& run, const std::string& bookings, const std::string& list) {
  RunLock lock;
  if (dorvek::Status locked = lock.acquire(list + ".lock", keepWaiting); !locked.isOk()) {
    if (!stopRequested()) complain(locked, "Sperre");
    return run.fail(kFailed);
  }
  if (stopRequested()) return;
  run.transfer({bookings, list, run.terminal, !run.terminal.empty()});
}

}  // namespace

int main(int argc, char**) {
  installSignalForwarding();
  if (argc != 1) {
    complain("erwartet keine Argumente; die Einstellungen kommen aus der Umgebung (man dorvek)");
    return kFailed;
  }
  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);
  timespec startedMono{};
  clock_gettime(CLOCK_MONOTONIC, &startedMono);

  Run run;
  run.config = setting("DORVEK_CONFIG");
  run.terminal = setting("DORVEK_TERMINAL");
  const std::string spoolRoot = setting("DORVEK_SPOOL");
  const std::string bookings = setting("DORVEK_BOOKINGS");
  const std::string list = setting("DORVEK_LIST");
  const std::string metrics = setting("DORVEK_METRICS");
  const std::string attemptsText = setting("DORVEK_ATTEMPTS");
  int attempts = 3;
  if (!attemptsText.empty()) {
    char* end = nullptr;
    const long value = std::strtol(attemptsText.c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > 1000) {
      complain("DORVEK_ATTEMPTS=\"" + dorvek::shownName(attemptsText) + "\" ist keine Zahl von 1 bis 1000 (" DORVEK_ENV_FILE ")");
      return kFailed;
    }
    attempts = static_cast<int>(value);
  }
  uint64_t maxBytes = kDefaultMaxBytes;
  if (const std::string text = setting("DORVEK_MAX_BYTES"); !text.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || value < 1 || text[0] == '-') {
      complain("DORVEK_MAX_BYTES=\"" + dorvek::shownName(text) + "\" ist keine Zahl ab 1 (" DORVEK_ENV_FILE ")");
      return kFailed;
    }
    maxBytes = value;
  }
  if (std::string latin1; !terminalInLatin1(run.terminal, latin1)) {
    complain("DORVEK_TERMINAL=\"" + dorvek::shownName(run.terminal) +
             "\" ist kein Text in Latin-1 (" DORVEK_ENV_FILE ")");
    return kFailed;
  } else {
    run.terminal = latin1;
  }
  if (run.config.empty()) {
    complain("DORVEK_CONFIG ist nicht gesetzt (" DORVEK_ENV_FILE ")");
    return kFailed;
  }
  if (!spoolRoot.empty() && !bookings.empty()) {
    complain("DORVEK_SPOOL und DORVEK_BOOKINGS sind beide gesetzt; nur eines (" DORVEK_ENV_FILE ")");
    return kFailed;
  }
  if (spoolRoot.empty() && (bookings.empty() || list.empty())) {
    complain("weder DORVEK_SPOOL noch DORVEK_BOOKINGS mit DORVEK_LIST gesetzt (" DORVEK_ENV_FILE ")");
    return kFailed;
  }

  // The summary goes to a private folder of this run.
  const char* tmp = std::getenv("TMPDIR");
  std::string summaryDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvek-run.XXXXXX";
  if (!mkdtemp(summaryDir.data())) {
    complain("Ordner fuer die Zusammenfassung nicht anzulegen: " + std::string(std::strerror(errno)));
    return kFailed;
  }
  run.summaryPath = summaryDir + "/summary";

  if (spoolRoot.empty()) {
    runSingle(run, bookings, list);
  } else {
    runSpool(run, spoolRoot, attempts, maxBytes);
  }
  rmdir(summaryDir.c_str());
  if (stopRequested()) {
    // As dorVek after a stop: the files not yet done wait for the next run.
    complain("Abbruch auf Signal; was nicht uebertragen ist, nimmt der naechste Lauf.");
    run.fail(kFailed);
  }

  if (!metrics.empty()) {
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &ended);
    run.report.startedSeconds = seconds(started);
    run.report.durationSeconds = seconds(ended) - seconds(startedMono);
    if (!spoolRoot.empty()) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      run.report.spool = Spool(spoolRoot).count(now);
    }
    // The status is the one this file reports; a failure to write it
    // changes it no more.
    run.report.exitStatus = run.status;
    if (dorvek::Status written = writeMetrics(metrics, run.report); !written.isOk()) {
      complain(written, "Metriken");
      run.fail(kFailed);
    }
  }
  return run.status;
}
