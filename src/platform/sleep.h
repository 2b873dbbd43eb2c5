// Pauses of the run.
#ifndef DORVEK_PLATFORM_SLEEP_H_
#define DORVEK_PLATFORM_SLEEP_H_

#include <cstdint>

namespace dorvek {

// Now on the monotonic clock, in nanoseconds.
int64_t monotonicNanos();

// Sleeps until the monotonic clock reaches deadline (not at all when it has
// passed) and barely longer: resumes after signals, and waits out the last
// fraction awake because the scheduler wakes a sleeper a tenth of a
// millisecond or more late.
void sleepUntilNanos(int64_t deadline);

// Sleeps for at least the given number of milliseconds and barely more.
void sleepMillis(int milliseconds);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_SLEEP_H_
