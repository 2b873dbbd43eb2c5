// A request from outside to stop the run: SIGTERM (a scheduler's time-out)
// or SIGINT (Ctrl-C). The first one only sets a flag; the transfer loop
// asks it between bookings, so the booking in hand is always finished. A
// blocked statement is not cut short by it: the server's timeouts bound
// the wait. A second one ends the program at once.
#ifndef DORVEK_PLATFORM_STOP_SIGNAL_H_
#define DORVEK_PLATFORM_STOP_SIGNAL_H_

#include <cstddef>

namespace dorvek {

// Installs the handler for SIGTERM and SIGINT (SA_RESTART) and ignores
// SIGPIPE. False when the system refused, with errno set.
bool installStopHandlers();

// True once either signal arrived.
bool stopRequested();

// The line a second signal writes to stderr before it ends the program
// with status -1 (255), without flushing anything: what the run was doing.
// Kept up to kSecondSignalNoticeSize - 1 bytes; a signal in the middle of
// the call finds the line set before it, whole.
constexpr size_t kSecondSignalNoticeSize = 256;
void setSecondSignalNotice(const char* line);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_STOP_SIGNAL_H_
