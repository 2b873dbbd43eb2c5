// dorVek-spool status: what waits where in the spool, what failed
// and why, the last run as its metrics file tells, and whether any of it
// needs a person.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_STATUS_H_
#define DORVEK_TOOLS_SPOOL_TOOL_STATUS_H_

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "metrics/metrics.h"
#include "spool/spool.h"
#include "spool/views.h"
#include "spool_tool/access.h"

namespace dorvek::spool_tool {

// Two periods of dorvek.timer (15 minutes): a file older than that has
// been missed by the path unit and by a timer run.
inline constexpr double kDefaultMaxWaitSeconds = 30 * 60;

struct TerminalState {
  spool::InboxFolder folder;
  bool blocked = false;  // the service cannot take its files
  bool outsideGroup = false;  // blocked only as the service is not in its group
};

struct SpoolStatus {
  std::string root;
  timespec now{};
  std::vector<TerminalState> inbox;  // inbox/ itself first
  std::vector<spool::Claim> claimed;
  std::vector<spool::FailedEntry> failed;  // the first kFailedShown by name
  size_t failedCount = 0;                   // all of them
  spool::WaitingLists lists;
  std::string metricsPath;              // empty: none configured
  std::optional<run::RunReport> lastRun;  // none: no run recorded (yet)
};

// Everything from the spool and the metrics file. service (the user the
// service runs as, when known) judges which terminal folders are blocked,
// as root sees every folder; a folder the caller cannot read is blocked
// too. A metrics file that cannot be read is no run recorded.
Status gatherStatus(const spool::Spool& spool, const std::string& metricsPath,
                    const std::optional<ServiceUser>& service, const timespec& now, SpoolStatus& status);

// What needs a person: key for scripts and one German line each.
struct Problem {
  const char* key;  // failed_files, backlog, last_run_failed, blocked_folder
  std::string text;
};
std::vector<Problem> problems(const SpoolStatus& status, double maxWaitSeconds);

std::string statusText(const SpoolStatus& status, const std::vector<Problem>& found);
std::string statusJson(const SpoolStatus& status, const std::vector<Problem>& found, double maxWaitSeconds);

// How a failed entry is named to retry: the claim's number, or the whole
// name of an entry from before the claim folders; escaped by shownName.
std::string failedId(const spool::FailedEntry& entry);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_STATUS_H_
