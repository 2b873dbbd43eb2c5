/*
 * Renders a run report in the Prometheus text format and replaces the metrics file atomically.
 * Text gathers the output: family writes the HELP line and a gauge TYPE line, and sample appends
 * one value line, either integer or with three decimals. renderMetrics writes run timing, exit
 * status, booking, conflict, failover and transfer counts. It writes file, blocked-folder and
 * spool gauges only when the report carries spool counts. writeMetrics follows one level of
 * symlink at path before writing.
 */
#include "runner/metrics.h"

#include <cinttypes>
#include <unistd.h>

#include <cstdio>

#include "runner/durable_file.h"

namespace dorvek::run {
namespace {

class Text {
 public:
  // Every family is declared a gauge. The help text is copied as given, so a newline in it would
  // end the HELP line early.
  void family(const char* name, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  void sample(const char* name, const char* labels, uint64_t value) {
    char number[32];
    // PRIu64 prints the plain number, e.g. "4091", without the dot that countText would add.
    std::snprintf(number, sizeof number, "%" PRIu64, value);
    line(name, labels, number);
  }
  void sample(const char* name, const char* labels, double value) {
    char number[32];
    // Fractional values keep three decimals, so 1.23456 seconds is written "1.235".
    std::snprintf(number, sizeof number, "%.3f", value);
    line(name, labels, number);
  }
  const std::string& text() const { return text_; }

 private:
  void line(const char* name, const char* labels, const char* value) {
    text_ += name;
    // An empty label string writes the bare name. Otherwise the labels go in braces as given, e.g.
    // dorvek_last_run_bookings{outcome="read"} 12.
    if (*labels) text_ += std::string("{") + labels + "}";
    text_ += std::string(" ") + value + "\n";
  }
  std::string text_;
};

}  // namespace

std::string renderMetrics(const RunReport& r) {
  Text t;
  t.family("dorvek_last_run_timestamp_seconds", "Start of the last run of dorvek-run.");
  t.sample("dorvek_last_run_timestamp_seconds", "", r.startedSeconds);
  t.family("dorvek_last_run_duration_seconds", "How long the last run of dorvek-run took.");
  t.sample("dorvek_last_run_duration_seconds", "", r.durationSeconds);
  t.family("dorvek_last_run_exit_status", "Exit status of the last run of dorvek-run (0: all went).");
  t.sample("dorvek_last_run_exit_status", "", static_cast<uint64_t>(r.exitStatus));
  t.family("dorvek_last_run_bookings",
           "Bookings of the last run by outcome, from dorVek's summaries.");
  t.sample("dorvek_last_run_bookings", "outcome=\"read\"", r.counts.read);
  t.sample("dorvek_last_run_bookings", "outcome=\"stored\"", r.counts.stored);
  t.sample("dorvek_last_run_bookings", "outcome=\"duplicate\"", r.counts.duplicate);
  t.sample("dorvek_last_run_bookings", "outcome=\"translated\"", r.counts.translated);
  t.sample("dorvek_last_run_bookings", "outcome=\"failed\"", r.counts.failed);
  t.family("dorvek_last_run_conflicts", "Cluster conflicts retried in the last run.");
  t.sample("dorvek_last_run_conflicts", "", r.counts.conflicts);
  t.family("dorvek_last_run_failovers", "Changes of server in the last run.");
  t.sample("dorvek_last_run_failovers", "", r.counts.failovers);
  t.family("dorvek_last_run_transfers",
           "Runs of dorVek in the last run by result; unknown: killed, no counts.");
  // The casts select the uint64_t overload of sample; an int would match the uint64_t and double
  // overloads equally and would not compile.
  t.sample("dorvek_last_run_transfers", "result=\"ok\"", static_cast<uint64_t>(r.transfersOk));
  t.sample("dorvek_last_run_transfers", "result=\"failed\"", static_cast<uint64_t>(r.transfersFailed));
  t.sample("dorvek_last_run_transfers", "result=\"unknown\"", static_cast<uint64_t>(r.transfersUnknown));
  // Without spool counts, the file, blocked-folder and spool gauges are left out entirely rather
  // than written as zero.
  if (r.spool) {
    const SpoolCounts& s = *r.spool;
    t.family("dorvek_last_run_files", "Booking files the last run moved to done/ or failed/.");
    t.sample("dorvek_last_run_files", "result=\"done\"", static_cast<uint64_t>(r.filesDone));
    t.sample("dorvek_last_run_files", "result=\"failed\"", static_cast<uint64_t>(r.filesQuarantined));
    t.family("dorvek_last_run_blocked_folders",
             "Terminal folders in inbox/ the last run could neither read nor write; their files wait.");
    t.sample("dorvek_last_run_blocked_folders", "", static_cast<uint64_t>(r.foldersBlocked));
    t.family("dorvek_spool_inbox_files", "Booking files waiting in inbox/.");
    t.sample("dorvek_spool_inbox_files", "", static_cast<uint64_t>(s.inbox));
    t.family("dorvek_spool_inbox_oldest_age_seconds",
             "Age of the oldest booking file in inbox/ (0: none).");
    t.sample("dorvek_spool_inbox_oldest_age_seconds", "", s.oldestInboxAgeSeconds);
    t.family("dorvek_spool_claimed_files", "Booking files claimed but not yet done.");
    t.sample("dorvek_spool_claimed_files", "", static_cast<uint64_t>(s.claimed));
    t.family("dorvek_spool_failed_files", "Booking files set aside in failed/.");
    t.sample("dorvek_spool_failed_files", "", static_cast<uint64_t>(s.failed));
    t.family("dorvek_spool_outbox_lists", "Published lists not yet taken from outbox/.");
    t.sample("dorvek_spool_outbox_lists", "", static_cast<uint64_t>(s.outbox));
  }
  return t.text();
}

Status writeMetrics(const std::string& path, const RunReport& report) {
  std::string target = path;
  char link[4096];
  const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
  // A positive length means path is a symlink. A relative target is taken against path's
  // directory: "run/m.prom" pointing to "cur/m.prom" writes "run/cur/m.prom". Renaming over path
  // itself would replace the link with a plain file; writing to the target keeps the link.
  if (length > 0) {
    link[length] = '\0';
    target = link[0] == '/' ? std::string(link) : directoryOf(path) + "/" + link;
  }
  // Mode 0644: every user may read the file, only the owner may write it.
  return writeFileAtomically(target, renderMetrics(report), 0644);
}

}  // namespace dorvek::run
