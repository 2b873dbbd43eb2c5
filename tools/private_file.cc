/*
 * Creates a file at path that only its owner may read and writes all the bytes into it. If setting
 * the mode, writing or closing fails, the file is removed again; writeAll carries the bytes
 * through partial writes.
 */
#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dorvek::tool {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal before it wrote anything is retried. A zero or any other error
    // ends the loop with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace) {
  // Without replace, O_EXCL makes an existing path fail with EEXIST. With replace, O_TRUNC empties
  // the old file in place.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return Status::failure(errno, "nicht anzulegen");
  // A replaced file keeps its mode unless told otherwise.
  Status result;
  if (fchmod(fd, 0600) != 0 || !writeAll(fd, bytes)) {
    result = Status::failure(errno, "Schreiben fehlgeschlagen");
  }
  if (close(fd) != 0 && result.isOk()) result = Status::failure(errno, "Schreiben fehlgeschlagen");
  if (!result.isOk()) unlink(path.c_str());
  return result;
}

}  // namespace dorvek::tool
