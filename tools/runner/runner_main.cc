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

#include "metrics/metrics.h"
#include "outcome/run_outcome.h"
#include "platform/shown_text.h"
#include "runner/child_process.h"
#include "runner/claim_run.h"
#include "runner/run_lock.h"
#include "spool/layout.h"
#include "spool/spool.h"
#include "spool/terminal_name.h"
#include "spool/texts.h"
#include "spool/views.h"

namespace {

using namespace dorvek::run;
using dorvek::spool::Claim;
using dorvek::spool::InboxFile;
using dorvek::spool::Reason;
using dorvek::spool::Spool;
using dorvek::spool::claimPlace;
using dorvek::spool::kWork;

// The runner ends as a failed dorVek does, and passes on dorVek's status.
constexpr int kFailed = dorvek::seenStatus(dorvek::kStatusFailed);
constexpr int kDefaultAttempts = 3;
constexpr long kMaxAttempts = 1000;

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void say(const std::string& line) {
  std::fputs(("dorvek-run: " + line + "\n").c_str(), stdout);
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

timespec clockNow(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

bool keepWaiting() { return !stopRequested(); }

// What the environment asks of this run.
struct Settings {
  std::string config;
  std::string terminal;  // Latin-1
  std::string spoolRoot;
  std::string bookings;
  std::string list;
  std::string metrics;
  int attempts = kDefaultAttempts;
  uint64_t maxBytes = dorvek::spool::kDefaultMaxBytes;
};

bool readAttempts(Settings& s) {
  const std::string text = setting("DORVEK_ATTEMPTS");
  if (text.empty()) return true;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < 1 || value > kMaxAttempts) {
    complain("DORVEK_ATTEMPTS=\"" + dorvek::shownName(text) + "\" ist keine Zahl von 1 bis 1000 (" DORVEK_ENV_FILE ")");
    return false;
  }
  s.attempts = static_cast<int>(value);
  return true;
}

bool readMaxBytes(Settings& s) {
  const std::string text = setting("DORVEK_MAX_BYTES");
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < 1 || text[0] == '-') {
    complain("DORVEK_MAX_BYTES=\"" + dorvek::shownName(text) + "\" ist keine Zahl ab 1 (" DORVEK_ENV_FILE ")");
    return false;
  }
  s.maxBytes = value;
  return true;
}

bool readTerminal(Settings& s) {
  const std::string text = setting("DORVEK_TERMINAL");
  if (!dorvek::spool::latin1Of(text, s.terminal)) {
    complain("DORVEK_TERMINAL=\"" + dorvek::shownName(text) + "\" ist kein Text in Latin-1 (" DORVEK_ENV_FILE ")");
    return false;
  }
  return true;
}

// Exactly one mode: the spool, or one file with its list.
bool checkMode(const Settings& s) {
  if (s.config.empty()) {
    complain("DORVEK_CONFIG ist nicht gesetzt (" DORVEK_ENV_FILE ")");
    return false;
  }
  if (!s.spoolRoot.empty() && !s.bookings.empty()) {
    complain("DORVEK_SPOOL und DORVEK_BOOKINGS sind beide gesetzt; nur eines (" DORVEK_ENV_FILE ")");
    return false;
  }
  if (s.spoolRoot.empty() && (s.bookings.empty() || s.list.empty())) {
    complain("weder DORVEK_SPOOL noch DORVEK_BOOKINGS mit DORVEK_LIST gesetzt (" DORVEK_ENV_FILE ")");
    return false;
  }
  return true;
}

bool readSettings(Settings& s) {
  s.config = setting("DORVEK_CONFIG");
  s.spoolRoot = setting("DORVEK_SPOOL");
  s.bookings = setting("DORVEK_BOOKINGS");
  s.list = setting("DORVEK_LIST");
  s.metrics = setting("DORVEK_METRICS");
  return readAttempts(s) && readMaxBytes(s) && readTerminal(s) && checkMode(s);
}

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

void sayPublished(uint64_t number, const char* after) {
  say("Liste " + dorvek::spool::publishedPlace(number) + after);
}

// One file failed: the run goes on, but ends with 255, so someone looks.
void reportFailed(Run& run, const std::string& from, const Claim& claim, const Reason& reason) {
  ++run.report.filesQuarantined;
  say("Datei " + from + " nach " + claimPlace(dorvek::spool::kFailed, claim.number) +
      " gelegt: " + dorvek::spool::reasonText(reason) + ".");
  run.fail(kFailed);
}

// Tries one claim; false when the spool itself failed.
bool tryClaim(Run& run, const Spool& spool, Claim& claim, int attempts) {
  ClaimResult result;
  const dorvek::Status status =
      runClaim(spool, claim, run.terminal, attempts,
               [&run](const TransferRequest& r) { return run.transfer(r); }, result);
  if (result.listPublished) sayPublished(result.publishedAs, " veroeffentlicht.");
  if (!status.isOk()) {
    complain(status, "Spool");
    return false;
  }
  const std::string place = shownPlace(kWork, claim);
  switch (result.end) {
    case ClaimEnd::kDone:
      ++run.report.filesDone;
      say("Datei " + place + " uebertragen, nach " + claimPlace(dorvek::spool::kDone, claim.number) + ".");
      break;
    case ClaimEnd::kFailed:
      ++run.report.filesQuarantined;
      say("Datei " + place + " nach " + claimPlace(dorvek::spool::kFailed, claim.number) +
          " gelegt: " + dorvek::spool::reasonText(result.reason) + ".");
      break;
    case ClaimEnd::kAgain:
      say("Datei " + place + ": Status " + std::to_string(result.transfer.status) +
          ", bleibt fuer den naechsten Lauf.");
      break;
  }
  return true;
}

// A terminal folder the service cannot use: said once a run, its files
// wait where they are, the run ends with 255.
void reportBlocked(Run& run, std::set<std::string>& blocked, const std::string& name, int error) {
  if (!blocked.insert(name).second) return;
  ++run.report.foldersBlocked;
  complain("Ordner " + std::string(dorvek::spool::kInbox) + "/" + dorvek::shownName(name) +
           " ist fuer den Dienst nicht nutzbar, seine Dateien warten: " + std::strerror(error));
  run.fail(kFailed);
}

// prepare and recover, each published list and failed claim said.
bool recoverSpool(Run& run, const Spool& spool) {
  dorvek::spool::Recovery recovery;
  dorvek::Status ready = spool.prepare();
  if (ready.isOk()) ready = spool.recover(recovery);
  for (const auto& [number, as] : recovery.published) sayPublished(as, " eines abgebrochenen Laufs veroeffentlicht.");
  for (const dorvek::spool::FailedClaim& failed : recovery.failed) {
    reportFailed(run, shownPlace(kWork, failed.claim), failed.claim, failed.reason);
  }
  if (!ready.isOk()) complain(ready, "Spool");
  return ready.isOk();
}

// Files that failed before go first, each once. False: stop the run.
bool retryClaims(Run& run, const Spool& spool, int attempts) {
  std::vector<Claim> claimed;
  if (dorvek::Status listed = spool.claims(claimed); !listed.isOk()) {
    complain(listed, "Spool");
    run.fail(kFailed);
    return false;
  }
  for (Claim& claim : claimed) {
    if (stopRequested()) return false;
    if (!tryClaim(run, spool, claim, attempts)) {
      run.fail(kFailed);
      return false;
    }
  }
  return true;
}

// One scanned file taken and tried. progress: something left the inbox.
bool takeAndTry(Run& run, const Spool& spool, const InboxFile& file, int attempts, std::set<std::string>& blocked,
                bool& progress) {
  using dorvek::spool::Taken;
  dorvek::spool::TakeResult taken;
  if (dorvek::Status took = spool.take(file, taken); !took.isOk()) {
    complain(took, "Uebernahme");
    return false;
  }
  switch (taken.taken) {
    case Taken::kGone:
      break;
    case Taken::kFolderBlocked:
      reportBlocked(run, blocked, file.terminal, taken.error);
      break;
    case Taken::kFailed:
      progress = true;
      reportFailed(run, shownPlace(dorvek::spool::kInbox, file), taken.claim, taken.reason);
      break;
    case Taken::kClaimed:
      progress = true;
      say("Datei " + shownPlace(dorvek::spool::kInbox, file) + " uebernommen als " +
          claimPlace(kWork, taken.claim.number) + ".");
      return tryClaim(run, spool, taken.claim, attempts);
  }
  return true;
}

// One look at the inbox per pass, each file of it taken in turn: a
// backlog costs time in proportion to its files. A pass that takes
// nothing ends the run, so a file delivered during the run is taken too.
void drainInbox(Run& run, const Spool& spool, int attempts) {
  std::set<std::string> blocked;
  for (bool progress = true; progress && !stopRequested();) {
    progress = false;
    dorvek::spool::InboxScan scan;
    if (dorvek::Status scanned = spool.scanInbox(scan); !scanned.isOk()) {
      complain(scanned, "Eingang");
      return run.fail(kFailed);
    }
    for (const auto& folder : scan.blocked) reportBlocked(run, blocked, folder.name, folder.error);
    for (const InboxFile& file : scan.files) {
      if (stopRequested()) return;
      if (file.hasTerminal && blocked.count(file.terminal) != 0) continue;
      if (!takeAndTry(run, spool, file, attempts, blocked, progress)) return run.fail(kFailed);
    }
  }
}

bool lock(Run& run, RunLock& held, const std::string& path) {
  if (dorvek::Status locked = held.acquire(path, keepWaiting); !locked.isOk()) {
    if (!stopRequested()) complain(locked, "Sperre");
    run.fail(kFailed);
    return false;
  }
  return true;
}

void runSpool(Run& run, const Settings& settings) {
  const Spool spool(settings.spoolRoot, settings.maxBytes);
  RunLock held;
  if (!lock(run, held, spool.folder(dorvek::spool::kLock))) return;
  if (!recoverSpool(run, spool)) return run.fail(kFailed);
  if (!retryClaims(run, spool, settings.attempts)) return;
  drainInbox(run, spool, settings.attempts);
}

void runSingle(Run& run, const Settings& settings) {
  RunLock held;
  if (!lock(run, held, settings.list + ".lock") || stopRequested()) return;
  run.transfer({settings.bookings, settings.list, run.terminal, !run.terminal.empty()});
}

// The summary goes to a private folder of this run; empty when none could be made.
std::string makeSummaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvek-run.XXXXXX";
  if (!mkdtemp(dir.data())) {
    complain("Ordner fuer die Zusammenfassung nicht anzulegen: " + std::string(std::strerror(errno)));
    return "";
  }
  return dir;
}

// The status is the one the metrics file reports; a failure to write it
// changes it no more.
void writeReport(Run& run, const Settings& settings, const timespec& started, const timespec& startedMono) {
  if (settings.metrics.empty()) return;
  run.report.startedSeconds = seconds(started);
  run.report.durationSeconds = seconds(clockNow(CLOCK_MONOTONIC)) - seconds(startedMono);
  if (!settings.spoolRoot.empty()) {
    run.report.spool = dorvek::spool::countSpool(Spool(settings.spoolRoot), clockNow(CLOCK_REALTIME));
  }
  run.report.exitStatus = run.status;
  if (dorvek::Status written = writeMetrics(settings.metrics, run.report); !written.isOk()) {
    complain(written, "Metriken");
    run.fail(kFailed);
  }
}

}  // namespace

int main(int argc, char**) {
  installSignalForwarding();
  if (argc != 1) {
    complain("erwartet keine Argumente; die Einstellungen kommen aus der Umgebung (man dorvek)");
    return kFailed;
  }
  const timespec started = clockNow(CLOCK_REALTIME);
  const timespec startedMono = clockNow(CLOCK_MONOTONIC);
  Settings settings;
  if (!readSettings(settings)) return kFailed;
  const std::string summaryDir = makeSummaryFolder();
  if (summaryDir.empty()) return kFailed;

  Run run;
  run.config = settings.config;
  run.terminal = settings.terminal;
  run.summaryPath = summaryDir + "/summary";
  if (settings.spoolRoot.empty()) {
    runSingle(run, settings);
  } else {
    runSpool(run, settings);
  }
  rmdir(summaryDir.c_str());
  if (stopRequested()) {
    // As dorVek after a stop: the files not yet done wait for the next run.
    complain("Abbruch auf Signal; was nicht uebertragen ist, nimmt der naechste Lauf.");
    run.fail(kFailed);
  }
  writeReport(run, settings, started, startedMono);
  return run.status;
}
