// dorVek as a child process: its standard output converted from Latin-1 to
// UTF-8 on the way to the runner's (the journal keeps only UTF-8 lines as
// text), line by line so a run stopped half-way shows how far it came;
// SIGTERM and SIGINT passed on to it, so it finishes the booking in hand.
#ifndef DORVEK_TOOLS_RUNNER_CHILD_PROCESS_H_
#define DORVEK_TOOLS_RUNNER_CHILD_PROCESS_H_

#include <string>
#include <string_view>

#include "runner/claim_run.h"

namespace dorvek::run {

// Latin-1 bytes are the first 256 code points; the journal's copy of
// dorVek's lines shows control bytes (C0 but the line end, DEL, C1) and
// '\' as \xNN, as platform/shown_text.h does. dorVek's own stdout keeps
// its bytes.
void appendLatin1AsUtf8(std::string_view latin1, std::string& utf8);

// What goes before each line of the report: the journal's priority "<6>"
// (info) when standard output is the journal, else nothing. The unit logs
// lines without one, those on standard error, as warnings.
std::string reportLinePrefix();

// Installs the handlers of SIGTERM and SIGINT (passed on to the running
// dorVek, and remembered) and ignores SIGPIPE. Without SA_RESTART: a wait
// for the lock ends on a signal.
void installSignalForwarding();
bool stopRequested();

// Runs program CONFIG BOOKINGS LIST [TERMINAL] with DORVEK_SUMMARY set to
// summaryPath (removed before), waits for it and reads the summary.
TransferResult runDorVek(const std::string& program, const std::string& config,
                         const TransferRequest& request, const std::string& summaryPath);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_CHILD_PROCESS_H_
