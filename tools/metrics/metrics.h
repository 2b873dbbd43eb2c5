// The Prometheus text file for node_exporter's textfile collector: what
// the last run of the runner did, and what waits in the spool after it.
// Written whole and renamed into place, so a scrape never reads half; read
// back by dorVek-spool for the last run.
#ifndef DORVEK_TOOLS_METRICS_METRICS_H_
#define DORVEK_TOOLS_METRICS_METRICS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "outcome/run_outcome.h"
#include "platform/status.h"
#include "spool/views.h"

namespace dorvek::run {

struct RunReport {
  double startedSeconds = 0;  // since the epoch
  double durationSeconds = 0;
  int exitStatus = 0;
  BookingCounts counts;          // summed over the transfers with a summary
  size_t transfersOk = 0;        // dorVek ended with status 0
  size_t transfersFailed = 0;    // another status, with a summary
  size_t transfersUnknown = 0;   // no summary: killed, counts unknown
  size_t filesDone = 0;
  size_t filesFailed = 0;
  size_t foldersBlocked = 0;  // terminal folders the service could not use
  std::optional<spool::SpoolCounts> spool;  // single-file mode has none
};

std::string renderMetrics(const RunReport& report);

// renderMetrics, written atomically to path (mode 0644). A symbolic link
// at path is followed one step, and the file written beside its target:
// the exporter's directory belongs to root, and a link there to a folder
// of the runner's is how the package lets the runner write it.
Status writeMetrics(const std::string& path, const RunReport& report);

// The report back from the text renderMetrics wrote (single-file mode: no
// spool). Nothing for a text without the last run's start and status, such
// as the empty file before the first run, or with a line that is not
// "NAME[{LABELS}] VALUE". Samples it does not know are skipped.
std::optional<RunReport> parseMetrics(std::string_view text);
// parseMetrics of the file at path; a failure when it cannot be read.
Status readMetrics(const std::string& path, std::optional<RunReport>& report);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_METRICS_METRICS_H_
