/*
 * Writes a byte range to a descriptor in full and fsyncs a directory by path. writeAll reports a
 * failure as false with errno set, and syncDirectory as a Status naming dir.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dorvek {

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes makes no progress, so it ends the loop as EIO and gives the caller an
    // errno to report.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Status syncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::failure(errno, dir);
  Status result;
  if (fsync(fd) != 0) result = Status::failure(errno, dir);
  close(fd);
  return result;
}

}  // namespace dorvek
