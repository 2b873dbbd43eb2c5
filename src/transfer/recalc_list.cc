#include "transfer/recalc_list.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_file.h"

namespace dorvek {

RecalcList::~RecalcList() {
  if (fd_ >= 0) ::close(fd_);
  if (!newPath_.empty()) ::unlink(newPath_.c_str());
}

Status RecalcList::open() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  length_ = 0;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return Status::failure(errno, "");
    regular_ = false;
    return Status::ok();
  }
  // 0640 whatever the umask: the recalculation may read it as the group.
  if (Status created = createBeside(path_, 0640, fd_, newPath_); !created.isOk()) {
    newPath_.clear();
    return created;
  }
  regular_ = true;
  return Status::ok();
}

bool RecalcList::isFile(const char* path) const {
  struct stat list, other;
  return stat(path_.c_str(), &list) == 0 && stat(path, &other) == 0 &&
         list.st_dev == other.st_dev && list.st_ino == other.st_ino;
}

Status RecalcList::replace() {
  if (fd_ < 0) return Status::failure(EBADF, "");
  if (!newPath_.empty()) {
    if (Status moved = renameFile(newPath_, path_, Replace::kAny); !moved.isOk()) return moved;
    newPath_.clear();
    // The name is on disk before the first line is: a crash must not bring
    // back the old list beside committed bookings.
    const Status synced = syncDirectory(directoryOf(path_));
    if (!synced.isOk() && synced.code() != EINVAL) return Status::failure(synced.code(), "");
  }
  length_ = 0;
  return Status::ok();
}

Status RecalcList::cutBack(int code) {
  // A cut line would reach the recalculation as a key that does not exist.
  if (regular_ && ftruncate(fd_, length_) == 0) lseek(fd_, length_, SEEK_SET);
  return Status::failure(code, "");
}

Status RecalcList::append(const char* schema, const char* personnelNumber, const char* date) {
  if (fd_ < 0) return Status::failure(EBADF, "");
  std::string line = schema;
  line += ',';
  line += personnelNumber;
  line += ',';
  line += date;
  line += '\n';
  if (Status written = writeAll(fd_, line); !written.isOk()) return cutBack(written.code());
  // Durable before the booking's insert goes out, so no commit comes
  // before its line. EINVAL: a file system that cannot sync; the line is
  // written all the same.
  if (regular_ && fdatasync(fd_) != 0 && errno != EINVAL) return cutBack(errno);
  lastStart_ = length_;
  length_ += static_cast<off_t>(line.size());
  return Status::ok();
}

Status RecalcList::retractLast() {
  if (lastStart_ < 0) return Status::failure(EINVAL, "");
  const off_t start = std::exchange(lastStart_, -1);
  if (!regular_) return Status::ok();
  if (ftruncate(fd_, start) != 0 || lseek(fd_, start, SEEK_SET) != start) return Status::failure(errno, "");
  length_ = start;
  if (fdatasync(fd_) != 0 && errno != EINVAL) return Status::failure(errno, "");
  return Status::ok();
}

}  // namespace dorvek
