/*
 * Sleeps on CLOCK_MONOTONIC until an absolute deadline: clock_nanosleep until 0.3 ms before it,
 * restarted after EINTR, then a busy loop on monotonicNanos until the deadline itself.
 */
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace dorvek {

int64_t monotonicNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void sleepUntilNanos(int64_t deadline) {
  constexpr int64_t kAwakeNanos = 300000;
  const int64_t wake = deadline - kAwakeNanos;
  const timespec until = {static_cast<time_t>(wake / 1000000000),
                          static_cast<long>(wake % 1000000000)};
  // clock_nanosleep returns its error rather than setting errno.
  while (monotonicNanos() < wake &&
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  while (monotonicNanos() < deadline) {
  }
}

void sleepMillis(int milliseconds) {
  sleepUntilNanos(monotonicNanos() + int64_t{milliseconds} * 1000000);
}

}  // namespace dorvek
