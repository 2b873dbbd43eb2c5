#include "transfer/recalc_list.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_sync.h"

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
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    unsigned char random[6];
    if (getentropy(random, sizeof random) != 0) return Status::failure(errno, "");
    char name[32];
    std::snprintf(name, sizeof name, ".rzl-%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    newPath_ = dir + name;
    fd_ = ::open(newPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int code = errno;
    newPath_.clear();
    return Status::failure(code, "");
  }
  // 0640 whatever the umask: the recalculation may read it as the group.
  if (fchmod(fd_, 0640) != 0) return Status::failure(errno, "");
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
    if (::rename(newPath_.c_str(), path_.c_str()) != 0) return Status::failure(errno, "");
    newPath_.clear();
    // The name is on disk before the first line is: a crash must not bring
    // back the old list beside committed bookings.
    const size_t slash = path_.rfind('/');
    const Status synced = syncDirectory(slash == std::string::npos ? "." : path_.substr(0, slash + 1));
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
