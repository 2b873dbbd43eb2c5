#include "transfer/recalc_list.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvek {

RecalcList::~RecalcList() {
  if (fd_ >= 0) ::close(fd_);
}

Status RecalcList::open() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return Status::failure(errno, "");
  struct stat st;
  if (fstat(fd_, &st) != 0) return Status::failure(errno, "");
  regular_ = S_ISREG(st.st_mode);
  length_ = 0;
  return Status::ok();
}

bool RecalcList::isFile(const char* path) const {
  struct stat list, other;
  return fd_ >= 0 && fstat(fd_, &list) == 0 && stat(path, &other) == 0 &&
         list.st_dev == other.st_dev && list.st_ino == other.st_ino;
}

Status RecalcList::empty() {
  if (fd_ < 0) return Status::failure(EBADF, "");
  if (regular_ && ftruncate(fd_, 0) != 0) return Status::failure(errno, "");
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
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return cutBack(n < 0 ? errno : EIO);
    }
  }
  // Durable before the echo, as the booking's commit is. EINVAL: a file
  // system that cannot sync; the line is written all the same.
  if (regular_ && fdatasync(fd_) != 0 && errno != EINVAL) return cutBack(errno);
  length_ += static_cast<off_t>(line.size());
  return Status::ok();
}

}  // namespace dorvek
