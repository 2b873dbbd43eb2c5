/*
 * Writes a run's machine-readable summary, replacing any earlier one atomically.
 */
#include "app/run_summary.h"

#include <string>

#include "outcome/run_outcome.h"
#include "platform/durable_file.h"

namespace dorvek {

Status writeRunSummary(const char* path, int status, const RunCounts& counts) {
  return writeFileAtomically(path, runSummaryText(RunSummary{seenStatus(status), counts}), 0644);
}

}  // namespace dorvek
