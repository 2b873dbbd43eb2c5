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
#include <string>
#include <vector>

#include "runner/child_process.h"
#include "runner/claim_run.h"
#include "runner/metrics.h"
#include "runner/run_lock.h"
#include "runner/spool.h"

namespace {

using namespace dorvek::run;

constexpr int kFailed = 255;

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

void complain(const dorvek::Status& status, const char* what) {
  complain(std::string(what) + ": " + status.errnoText());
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
    if (status == 0) status = code;
  }

  TransferResult transfer(const TransferRequest& request) {
    TransferResult result = runDorVek(DORVEK_PROGRAM, config, request, summaryPath);
    if (result.summary) {
      report.counts += result.summary->counts;
      ++(result.status == 0 ? report.transfersOk : report.transfersFailed);
    } else {
      ++(result.status == 0 ? report.transfersOk : report.transfersUnknown);
    }
    if (result.status != 0) fail(result.status > 255 ? kFailed : result.status);
    return result;
  }
};

// The relative name an operator recognises in the journal.
std::string shown(const Spool& spool, const std::string& path) {
  const std::string& root = spool.root();
  return path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1) : path;
}

// Tries one claim; false when the spool itself failed.
bool tryClaim(Run& run, const Spool& spool, Claim& claim, int attempts) {
  ClaimResult result;
  const dorvek::Status status =
      runClaim(spool, claim, run.terminal, attempts,
               [&run](const TransferRequest& r) { return run.transfer(r); }, result);
  if (result.listPublished) say("Liste " + shown(spool, spool.publishedPath(result.run)) + " veroeffentlicht.");
  if (!status.isOk()) {
    complain(status, "Spool");
    return false;
  }
  const std::string file = shown(spool, claim.bookings);
  switch (result.end) {
    case ClaimEnd::kDone:
      ++run.report.filesDone;
      say("Datei " + file + " uebertragen, nach done/.");
      break;
    case ClaimEnd::kFailed:
      ++run.report.filesQuarantined;
      say("Datei " + file + " nach " + std::to_string(claim.failures) +
          " abgewiesenen Laeufen nach failed/ gelegt.");
      break;
    case ClaimEnd::kAgain:
      say("Datei " + file + ": Status " + std::to_string(result.transfer.status) +
          ", bleibt fuer den naechsten Lauf.");
      break;
  }
  return true;
}

void runSpool(Run& run, const std::string& root, int attempts) {
  const Spool spool(root);
  RunLock lock;
  if (dorvek::Status locked = lock.acquire(root + "/lock", keepWaiting); !locked.isOk()) {
    if (!stopRequested()) complain(locked, "Sperre");
    return run.fail(kFailed);
  }
  std::vector<uint64_t> published;
  dorvek::Status ready = spool.prepare();
  if (ready.isOk()) ready = spool.recover(published);
  for (uint64_t number : published) {
    say("Liste " + shown(spool, spool.publishedPath(number)) + " eines abgebrochenen Laufs veroeffentlicht.");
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
  while (!stopRequested()) {
    std::vector<InboxFile> inbox;
    if (dorvek::Status scanned = spool.scanInbox(inbox); !scanned.isOk()) {
      complain(scanned, "Eingang");
      return run.fail(kFailed);
    }
    if (inbox.empty()) return;
    Claim claim;
    const dorvek::Status taken = spool.claim(inbox.front(), claim);
    if (!taken.isOk() && taken.code() == ENOENT) continue;
    if (!taken.isOk()) {
      complain(taken, "Uebernahme");
      return run.fail(kFailed);
    }
    say("Datei " + shown(spool, inbox.front().path) + " uebernommen als " + shown(spool, claim.dir) + ".");
    if (!tryClaim(run, spool, claim, attempts)) return run.fail(kFailed);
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
      complain("DORVEK_ATTEMPTS=\"" + attemptsText + "\" ist keine Zahl von 1 bis 1000 (" DORVEK_ENV_FILE ")");
      return kFailed;
    }
    attempts = static_cast<int>(value);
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
    runSpool(run, spoolRoot, attempts);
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
