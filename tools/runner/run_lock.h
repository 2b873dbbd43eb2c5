// The spool's lock: an exclusive flock on a file, waited for, so a run by
// hand beside the timer's run takes its turn. The descriptor is inherited
// by dorVek on purpose: a runner killed with -9 leaves its dorVek running
// on a claim, and the next runner must wait until that one has ended too.
#ifndef DORVEK_TOOLS_RUNNER_RUN_LOCK_H_
#define DORVEK_TOOLS_RUNNER_RUN_LOCK_H_

#include <string>

#include "platform/status.h"

namespace dorvek::run {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens (creating) path and waits for the lock. keepWaiting is asked
  // after a signal interrupted the wait; false gives up with EINTR.
  Status acquire(const std::string& path, bool (*keepWaiting)());
  // Takes the lock only if it is free: EWOULDBLOCK otherwise.
  Status tryAcquire(const std::string& path);

 private:
  Status open(const std::string& path);
  int fd_ = -1;
};

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_RUN_LOCK_H_
