/*
 * Renders a RunReport as Prometheus gauge text and reads such text back. eachGauge is the single
 * ordered list of families and samples: Writer walks it to produce the text, and Reader walks it
 * to fill a report from parsed values, so what is written and what is read cannot drift apart.
 * parseMetrics first collects every "key value" line into a map, then decides from the sample
 * names whether a spool block exists before walking the list. writeMetrics follows a link at the
 * path one step and writes atomically; readMetrics reads the whole file and parses it.
 */
#include "metrics/metrics.h"

#include <cinttypes>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <type_traits>

#include "platform/durable_file.h"

namespace dorvek::run {
namespace {

// The HELP of a count that is a family of its own, not a booking's outcome.
std::string eventHelp(const CountKey& c) {
  // Counts without their own wording get a help line built from their key.
  switch (c.count) {
    case Count::kConflicts:
      return "Cluster conflicts retried in the last run.";
    case Count::kFailovers:
      return "Changes of server in the last run.";
    default:
      return "How often the last run counted " + std::string(c.key) + ".";
  }
}

// Every family and sample of the file, in its order, each with the field
// it shows: the writer and the reader walk the same list.
template <typename Report, typename Visit>
void eachGauge(Report& r, Visit& v) {
  // Report is a const RunReport for Writer and a mutable one for Reader, so the same calls pass
  // fields by value when writing and by reference when reading. Each family's HELP and TYPE lines
  // come just before its samples.
  v.family("dorvek_last_run_timestamp_seconds", "Start of the last run of dorvek-run.");
  v.sample("dorvek_last_run_timestamp_seconds", "", r.startedSeconds);
  v.family("dorvek_last_run_duration_seconds", "How long the last run of dorvek-run took.");
  v.sample("dorvek_last_run_duration_seconds", "", r.durationSeconds);
  v.family("dorvek_last_run_exit_status", "Exit status of the last run of dorvek-run (0: all went).");
  v.sample("dorvek_last_run_exit_status", "", r.exitStatus);
  v.family("dorvek_last_run_bookings", "Bookings of the last run by outcome, from dorVek's summaries.");
  // Two passes over kCountKeys: the per-booking counts become labelled samples of one family, and
  // the other counts each get a family of their own. Samples of one family have to stay together
  // after its header.
  for (const CountKey& c : kCountKeys) {
    // c.field is a pointer to a member of BookingCounts, so each key reads and fills its own
    // count.
    if (c.perBooking) v.sample("dorvek_last_run_bookings", "outcome=\"" + std::string(c.key) + "\"", r.counts.*c.field);
  }
  for (const CountKey& c : kCountKeys) {
    if (c.perBooking) continue;
    const std::string name = "dorvek_last_run_" + std::string(c.key);
    v.family(name, eventHelp(c));
    v.sample(name, "", r.counts.*c.field);
  }
  v.family("dorvek_last_run_transfers", "Runs of dorVek in the last run by result; unknown: killed, no counts.");
  v.sample("dorvek_last_run_transfers", "result=\"ok\"", r.transfersOk);
  v.sample("dorvek_last_run_transfers", "result=\"failed\"", r.transfersFailed);
  v.sample("dorvek_last_run_transfers", "result=\"unknown\"", r.transfersUnknown);
  // Without spool counts the file, blocked-folder and spool families are all left out, even though
  // filesDone, filesFailed and foldersBlocked are fields of the report itself. After reading such
  // a file they stay zero.
  if (!r.spool) return;
  auto& s = *r.spool;
  v.family("dorvek_last_run_files", "Booking files the last run moved to done/ or failed/.");
  v.sample("dorvek_last_run_files", "result=\"done\"", r.filesDone);
  v.sample("dorvek_last_run_files", "result=\"failed\"", r.filesFailed);
  v.family("dorvek_last_run_blocked_folders",
           "Terminal folders in inbox/ the last run could neither read nor write; their files wait.");
  v.sample("dorvek_last_run_blocked_folders", "", r.foldersBlocked);
  v.family("dorvek_spool_inbox_files", "Booking files waiting in inbox/.");
  v.sample("dorvek_spool_inbox_files", "", s.inbox);
  v.family("dorvek_spool_inbox_oldest_age_seconds", "Age of the oldest booking file in inbox/ (0: none).");
  v.sample("dorvek_spool_inbox_oldest_age_seconds", "", s.oldestInboxAgeSeconds);
  v.family("dorvek_spool_claimed_files", "Booking files claimed but not yet done.");
  v.sample("dorvek_spool_claimed_files", "", s.claimed);
  v.family("dorvek_spool_failed_files", "Booking files that failed, in failed/.");
  v.sample("dorvek_spool_failed_files", "", s.failed);
  v.family("dorvek_spool_outbox_lists", "Published lists not yet taken from outbox/.");
  v.sample("dorvek_spool_outbox_lists", "", s.outbox);
  v.family("dorvek_spool_outbox_oldest_age_seconds",
           "Age of the oldest list not yet taken from outbox/ (0: none).");
  v.sample("dorvek_spool_outbox_oldest_age_seconds", "", s.oldestOutboxAgeSeconds);
}

class Writer {
 public:
  void family(const std::string& name, const std::string& help) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  template <typename T>
  void sample(const std::string& name, const std::string& labels, T value) {
    // 32 bytes holds the 20 digits of any uint64_t.
    char number[32];
    if constexpr (std::is_floating_point_v<T>) {
      // Seconds are written with three decimals, for example 1.23456 becomes "1.235". Every other
      // field is printed as an unsigned integer.
      std::snprintf(number, sizeof number, "%.3f", value);
    } else {
      std::snprintf(number, sizeof number, "%" PRIu64, static_cast<uint64_t>(value));
    }
    text_ += name;
    // Labels are wrapped in braces only when given, for example:
    // dorvek_last_run_files{result="done"} 3
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += std::string(" ") + number + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Takes each sample the list names from the values found in the text; a
// sample the text lacks keeps its zero (a file from before it was added).
class Reader {
 public:
  explicit Reader(const std::map<std::string, double>& values) : values_(values) {}
  void family(const std::string&, const std::string&) {}
  template <typename T>
  void sample(const std::string& name, const std::string& labels, T& field) {
    // The key is rebuilt exactly as Writer writes it, so a label must match character for
    // character.
    const auto found = values_.find(labels.empty() ? name : name + "{" + labels + "}");
    if (found == values_.end()) return;
    if constexpr (std::is_floating_point_v<T>) {
      field = found->second;
    } else {
      // A negative value gives 0, and a fraction is cut off by the cast, so 2.9 becomes 2.
      field = found->second < 0 ? T{} : static_cast<T>(found->second);
    }
  }
 private:
  const std::map<std::string, double>& values_;
};

}  // namespace

std::string renderMetrics(const RunReport& report) {
  Writer w;
  eachGauge(report, w);
  return w.text();
}

std::optional<RunReport> parseMetrics(std::string_view text) {
  std::map<std::string, double> values;
  bool spool = false;
  while (!text.empty()) {
    // A last line without '\n' has end equal to npos. substr then takes the rest of the text, and
    // the whole of it is removed.
    const size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // HELP and TYPE lines, and empty lines, carry no values.
    if (line.empty() || line[0] == '#') continue;
    // The value is whatever follows the last blank, so a label with a blank inside stays in the
    // key. For example, a{x="b c"} 5 gives the key a{x="b c"} and the value 5.
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos) return std::nullopt;
    char* after = nullptr;
    errno = 0;
    const double value = std::strtod(line.c_str() + blank + 1, &after);
    // The line is refused on range overflow, on an empty number and on anything after the number,
    // such as "5x" or a trailing '\r'.
    if (errno != 0 || after == line.c_str() + blank + 1 || *after != '\0') return std::nullopt;
    // When a key occurs twice, the later line wins.
    values[line.substr(0, blank)] = value;
    // A single dorvek_spool_ sample is enough to create the spool block; spool samples the text
    // lacks then stay zero.
    spool = spool || line.rfind("dorvek_spool_", 0) == 0;
  }
  RunReport report;
  // The block must exist before the walk, or eachGauge returns before the spool fields and the
  // files and folders fields.
  if (spool) report.spool.emplace();
  Reader reader(values);
  eachGauge(report, reader);
  // Without these it records no run (the package's empty file before the
  // first one).
  if (values.count("dorvek_last_run_timestamp_seconds") == 0 || values.count("dorvek_last_run_exit_status") == 0) {
    return std::nullopt;
  }
  return report;
}

Status writeMetrics(const std::string& path, const RunReport& report) {
  std::string target = path;
  char link[4096];
  // A length above 0 means the path is a symbolic link. When the path is not a link or does not
  // exist, readlink fails and the file is written at path itself. Only this one step is followed,
  // even when the target is a link too.
  const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
  if (length > 0) {
    link[length] = '\0';
    // A relative link is resolved against the link's own directory, not the current directory.
    target = link[0] == '/' ? std::string(link) : directoryOf(path) + "/" + link;
  }
  // Mode 0644 lets the exporter, running as another user, read the file.
  return writeFileAtomically(target, renderMetrics(report), 0644);
}

Status readMetrics(const std::string& path, std::optional<RunReport>& report) {
  // Reset first, so that a failed read leaves no report from an earlier call.
  report.reset();
  std::string text;
  if (Status read = readWholeFile(path, text); !read.isOk()) return read;
  // Readable but unparsable text still returns ok, with report left empty; the caller has to check
  // both.
  report = parseMetrics(text);
  return Status::ok();
}

}  // namespace dorvek::run
