#include "runner/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dorvek::run {

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

Status RunLock::open(const std::string& path) {
  if (fd_ >= 0) return Status::failure(EBUSY, path);
  // No O_CLOEXEC: see the header.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd_ < 0) return Status::failure(errno, path);
  // flock works on a descriptor opened for reading: whoever may open the
  // file can hold every run up. An older layout made it group-readable.
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
    (void)fchmod(fd_, 0600);
  }
  return Status::ok();
}

Status RunLock::acquire(const std::string& path, bool (*keepWaiting)()) {
  if (Status opened = open(path); !opened.isOk()) return opened;
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR || !keepWaiting()) return Status::failure(errno, path);
  }
  return Status::ok();
}

Status RunLock::tryAcquire(const std::string& path) {
  if (Status opened = open(path); !opened.isOk()) return opened;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return Status::failure(errno, path);
  return Status::ok();
}

}  // namespace dorvek::run
