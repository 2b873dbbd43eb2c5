#include "platform/stop_signal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace dorvek {
namespace {

volatile std::sig_atomic_t stopFlag = 0;

// Two lines: the handler reads the one `shown` names while the other is
// being written.
struct Notice {
  char text[kSecondSignalNoticeSize];
  size_t length;
};
Notice notices[2] = {};
std::atomic<int> shown{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int) {
  if (stopFlag == 0) {
    stopFlag = 1;
    return;
  }
  // Only async-signal-safe calls from here on.
  const Notice& notice = notices[shown.load()];
  ssize_t written = write(STDERR_FILENO, notice.text, notice.length);
  (void)written;
  _exit(255);
}

}  // namespace

bool installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  // One handler at a time: two signals at once still count as two.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  // Reads and writes on the server connection carry on instead of failing.
  action.sa_flags = SA_RESTART;
  // A pipe whose reader went away (standard output, a list on a FIFO) gives
  // a write error the run reports, instead of ending it wherever it is.
  std::signal(SIGPIPE, SIG_IGN);
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

bool stopRequested() { return stopFlag != 0; }

void setSecondSignalNotice(const char* line) {
  const int next = 1 - shown.load();
  Notice& notice = notices[next];
  notice.length = strnlen(line, kSecondSignalNoticeSize - 1);
  std::memcpy(notice.text, line, notice.length);
  shown.store(next);
}

}  // namespace dorvek
