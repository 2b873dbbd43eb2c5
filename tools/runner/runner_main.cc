// dorvek-run: what dorvek.service (and a cron line) runs. Works through
// the spool under DORVEK_SPOOL, or transfers the one file DORVEK_BOOKINGS
// into DORVEK_LIST; writes the metrics file DORVEK_METRICS when set. See
// dorvek(5) for the spool and docs/operating.md for the choice of mode.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"
#include "metrics/metrics.h"
#include "outcome/run_outcome.h"
#include "platform/service_manager.h"
#include "platform/shown_text.h"
#include "runner/child_process.h"
#include "runner/claim_run.h"
#include "runner/report_budget.h"
#include "runner/run_lock.h"
#include "runner/texts.h"
#include "runner/watch.h"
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
using dorvek::spool::kWork;
using dorvek::run::PassEnd;

// The runner ends as a failed dorVek does, and passes on dorVek's status.
constexpr int kFailed = dorvek::seenStatus(dorvek::kStatusFailed);
constexpr int kDefaultAttempts = 3;
constexpr long kMaxAttempts = 1000;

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

void complain(Fault fault, const dorvek::Status& status) { complain(faultLine(fault, status)); }

bool refuse(SettingFault fault, const std::string& value = "") {
  complain(settingLine(fault, value, DORVEK_ENV_FILE));
  return false;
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
  const std::string text = setting(dorvek::setting::kAttempts);
  if (text.empty()) return true;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < 1 || value > kMaxAttempts) return refuse(SettingFault::kAttempts, text);
  s.attempts = static_cast<int>(value);
  return true;
}

bool readMaxBytes(Settings& s) {
  const std::string text = setting(dorvek::setting::kMaxBytes);
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < 1 || text[0] == '-') return refuse(SettingFault::kMaxBytes, text);
  s.maxBytes = value;
  return true;
}

bool readTerminal(Settings& s) {
  const std::string text = setting(dorvek::setting::kTerminal);
  return dorvek::spool::latin1Of(text, s.terminal) || refuse(SettingFault::kTerminal, text);
}

// Exactly one mode: the spool, or one file with its list.
bool checkMode(const Settings& s, bool watching) {
  if (s.config.empty()) return refuse(SettingFault::kNoConfig);
  if (!s.spoolRoot.empty() && !s.bookings.empty()) return refuse(SettingFault::kBothModes);
  if (s.spoolRoot.empty() && (s.bookings.empty() || s.list.empty())) return refuse(SettingFault::kNoMode);
  if (watching && s.spoolRoot.empty()) return refuse(SettingFault::kWatchWithoutSpool);
  return true;
}

bool readSettings(Settings& s, bool watching) {
  s.config = setting(dorvek::setting::kConfig);
  s.spoolRoot = setting(dorvek::setting::kSpool);
  s.bookings = setting(dorvek::setting::kBookings);
  s.list = setting(dorvek::setting::kList);
  s.metrics = setting(dorvek::setting::kMetrics);
  return readAttempts(s) && readMaxBytes(s) && readTerminal(s) && checkMode(s, watching);
}

struct Run {
  std::string config;
  std::string terminal;
  std::string summaryPath;
  dorvek::ServiceManager& manager;
  RunReport report;
  ReportBudget said;  // what neighbours cause is said within bounds
  int status = 0;
  bool serverAwaited = false;  // a file kept for a server that did not answer
  bool spoolFault = false;

  void fail(int code) {
    if (status == dorvek::kStatusDone) status = code;
  }

  // The spool (or the lock, or the metrics) failed: said, the run fails.
  void spoolFailed(Fault fault, const dorvek::Status& why) {
    complain(fault, why);
    spoolFault = true;
    fail(kFailed);
  }

  TransferResult transfer(const TransferRequest& request) {
    TransferResult result;
    {
      const dorvek::ServiceManager::WaitingOnOthers dorVekAtWork(manager);
      result = runDorVek(DORVEK_PROGRAM, config, request, summaryPath);
    }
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

// One file failed: the run goes on, but ends with 255, so someone looks.
void reportFailed(Run& run, const std::string& from, const Claim& claim, const Reason& reason) {
  ++run.report.filesFailed;
  run.said.count(Said::kFileFailed);
  if (run.said.mayName(Said::kFileFailed)) say(fileFailedLine(from, claim.number, reason));
  run.fail(kFailed);
}

// Tries one claim; false when the spool itself failed.
bool tryClaim(Run& run, const Spool& spool, Claim& claim, int attempts) {
  ClaimResult result;
  const dorvek::Status status =
      runClaim(spool, claim, run.terminal, attempts,
               [&run](const TransferRequest& r) { return run.transfer(r); }, result);
  if (result.listPublished) say(listPublishedLine(result.publishedAs, false));
  run.manager.beat();
  if (!status.isOk()) {
    run.spoolFailed(Fault::kSpool, status);
    return false;
  }
  switch (result.end) {
    case ClaimEnd::kDone:
      ++run.report.filesDone;
      say(fileDoneLine(claim));
      break;
    case ClaimEnd::kFailed:
      ++run.report.filesFailed;
      run.said.count(Said::kFileFailed);
      if (run.said.mayName(Said::kFileFailed)) {
        say(fileFailedLine(shownPlace(kWork, claim), claim.number, result.reason));
      }
      break;
    case ClaimEnd::kAgain:
      if (!countsAgainstFile(result.transfer)) run.serverAwaited = true;
      say(fileKeptLine(claim, result.transfer.status));
      break;
  }
  return true;
}

// A terminal folder the service cannot use: said once a run (the first
// few by name, the rest counted), its files wait where they are, the run
// ends with 255. named: the folders said by name.
void reportBlocked(Run& run, std::set<std::string>& named, const std::string& name, int error) {
  run.fail(kFailed);
  if (named.count(name) != 0 || !run.said.mayName(Said::kFolderBlocked)) return;
  named.insert(name);
  complain(folderBlockedLine(name, error));
}

// prepare and recover, each published list and failed claim said.
bool recoverSpool(Run& run, const Spool& spool) {
  dorvek::spool::Recovery recovery;
  dorvek::Status ready = spool.prepare();
  if (ready.isOk()) ready = spool.recover(recovery);
  for (const auto& [number, as] : recovery.published) say(listPublishedLine(as, true));
  for (const dorvek::spool::FailedClaim& failed : recovery.failed) {
    reportFailed(run, shownPlace(kWork, failed.claim), failed.claim, failed.reason);
  }
  // A claim left as it was: said, and the run goes on with the others.
  for (const dorvek::Status& left : recovery.left) {
    run.said.count(Said::kClaimLeft);
    if (run.said.mayName(Said::kClaimLeft)) complain(Fault::kSpool, left);
    run.fail(kFailed);
  }
  if (!ready.isOk()) run.spoolFailed(Fault::kSpool, ready);
  return ready.isOk();
}

// Files that failed before go first, each once. False: stop the run.
bool retryClaims(Run& run, const Spool& spool, int attempts) {
  std::vector<Claim> claimed;
  if (dorvek::Status listed = spool.claims(claimed); !listed.isOk()) {
    run.spoolFailed(Fault::kSpool, listed);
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
                std::set<std::string>& named, bool& progress) {
  using dorvek::spool::Taken;
  dorvek::spool::TakeResult taken;
  if (dorvek::Status took = spool.take(file, taken); !took.isOk()) {
    run.spoolFailed(Fault::kTake, took);
    return false;
  }
  switch (taken.taken) {
    case Taken::kGone:
      break;
    case Taken::kFolderBlocked:
      // Blocked since the scan: its files are passed over, and the pass
      // counts as one that changed something, so the next is looked at.
      if (blocked.insert(file.terminal).second) {
        progress = true;
        ++run.report.foldersBlocked;
        run.said.count(Said::kFolderBlocked);
      }
      reportBlocked(run, named, file.terminal, taken.error);
      break;
    case Taken::kFailed:
      progress = true;
      reportFailed(run, shownPlace(dorvek::spool::kInbox, file), taken.claim, taken.reason);
      break;
    case Taken::kClaimed:
      progress = true;
      say(fileTakenLine(file, taken.claim.number));
      return tryClaim(run, spool, taken.claim, attempts);
  }
  return true;
}

// One look at the inbox per pass, its files (a bounded number, terminals
// in turn) taken one after the other: a backlog costs time in proportion
// to its files. A folder the service cannot use costs the pass no place
// (the scan passes it over). A pass that takes nothing ends the run, so a
// file delivered during the run is taken too.
void drainInbox(Run& run, const Spool& spool, int attempts) {
  std::set<std::string> blocked;  // found so at the take; at most one per file taken
  std::set<std::string> named;    // at most kNamedPerKind
  for (bool progress = true; progress && !stopRequested();) {
    progress = false;
    dorvek::spool::InboxScan scan;
    if (dorvek::Status scanned = spool.scanInbox(scan); !scanned.isOk()) {
      return run.spoolFailed(Fault::kInbox, scanned);
    }
    if (scan.blockedCount > 0) {
      run.report.foldersBlocked = std::max<uint64_t>(run.report.foldersBlocked, scan.blockedCount);
      run.said.atLeast(Said::kFolderBlocked, scan.blockedCount + blocked.size());
    }
    for (const auto& folder : scan.blocked) reportBlocked(run, named, folder.name, folder.error);
    for (const InboxFile& file : scan.files) {
      if (stopRequested()) return;
      if (file.hasTerminal && blocked.count(file.terminal) != 0) continue;
      if (!takeAndTry(run, spool, file, attempts, blocked, named, progress)) return run.fail(kFailed);
    }
  }
}

bool lock(Run& run, RunLock& held, const std::string& path) {
  const dorvek::ServiceManager::WaitingOnOthers anotherRun(run.manager);
  if (dorvek::Status locked = held.acquire(path, keepWaiting); !locked.isOk()) {
    if (stopRequested()) {
      run.fail(kFailed);
    } else {
      run.spoolFailed(Fault::kLock, locked);
    }
    return false;
  }
  return true;
}

void workThrough(Run& run, const Spool& spool, const Settings& settings) {
  if (!recoverSpool(run, spool)) return run.fail(kFailed);
  if (!retryClaims(run, spool, settings.attempts)) return;
  drainInbox(run, spool, settings.attempts);
}

void runSpool(Run& run, const Settings& settings) {
  const Spool spool(settings.spoolRoot, settings.maxBytes);
  RunLock held;
  if (!lock(run, held, spool.folder(dorvek::spool::kLock))) return;
  workThrough(run, spool, settings);
  // What went to done/ is on disk before the lock goes.
  if (dorvek::Status settled = spool.settle(); !settled.isOk()) run.spoolFailed(Fault::kSpool, settled);
}

void sayWhatWasNotNamed(const Run& run) {
  for (const std::string& line : run.said.closingLines()) complain(line);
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
    complain(summaryFolderLine(errno));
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
    run.spoolFailed(Fault::kMetrics, written);
  }
}

// One run as the one-shot makes it, its metrics written.
Run runOnce(const Settings& settings, const std::string& summaryDir, dorvek::ServiceManager& manager) {
  const timespec started = clockNow(CLOCK_REALTIME);
  const timespec startedMono = clockNow(CLOCK_MONOTONIC);
  Run run{settings.config, settings.terminal, summaryDir + "/summary", manager, {}, {}};
  if (settings.spoolRoot.empty()) {
    runSingle(run, settings);
  } else {
    runSpool(run, settings);
    sayWhatWasNotNamed(run);
  }
  if (stopRequested()) {
    // As dorVek after a stop: the files not yet done wait for the next run.
    complain(stoppedLine());
    run.fail(kFailed);
  }
  writeReport(run, settings, started, startedMono);
  return run;
}

PassEnd passEnd(const Run& run) {
  if (stopRequested()) return PassEnd::kQuiet;
  if (run.spoolFault) return PassEnd::kSpoolFault;
  return run.serverAwaited ? PassEnd::kServerAwaited : PassEnd::kQuiet;
}

}  // namespace

int main(int argc, char** argv) {
  installSignalForwarding();
  const bool watching = argc == 2 && std::strcmp(argv[1], "--watch") == 0;
  if (argc != 1 && !watching) {
    complain(argumentsLine());
    return kFailed;
  }
  Settings settings;
  if (!readSettings(settings, watching)) return kFailed;
  const std::string summaryDir = makeSummaryFolder();
  if (summaryDir.empty()) return kFailed;
  dorvek::ServiceManager manager;
  int status = 0;
  if (watching) {
    status = watchSpool(
        settings.spoolRoot, manager, [&] { return passEnd(runOnce(settings, summaryDir, manager)); },
        stopRequested);
  } else {
    status = runOnce(settings, summaryDir, manager).status;
  }
  rmdir(summaryDir.c_str());
  return status;
}
