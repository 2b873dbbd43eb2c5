// The machine-readable summary of a run, for whoever watches the runs
// (the spool runner's metrics), written to the path that DORVEK_SUMMARY
// names; its text is outcome/run_outcome.h's. The German reports on stdout
// stay the only text for people; this file is for programs.
#ifndef DORVEK_APP_RUN_SUMMARY_H_
#define DORVEK_APP_RUN_SUMMARY_H_

#include "platform/status.h"
#include "transfer/transfer_loop.h"

namespace dorvek {

// Writes runSummaryText of status (as the parent sees it) and counts to
// path, mode 0644: a new file beside it, synced, then renamed over it
// (writeFileAtomically), so a reader finds the whole summary of one run or
// the one before.
Status writeRunSummary(const char* path, int status, const RunCounts& counts);

}  // namespace dorvek

#endif  // DORVEK_APP_RUN_SUMMARY_H_
