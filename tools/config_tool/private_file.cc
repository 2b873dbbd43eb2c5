#include "config_tool/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/file_sync.h"

namespace dorvek::tool {
namespace {

// A new file, never through a link, never inherited by a child.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Mode 0600 whatever the umask, the bytes, on disk; the descriptor closed.
Status fillAndClose(int fd, std::string_view bytes) {
  Status result;
  if (fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || fsync(fd) != 0) {
    result = Status::failure(errno, "Schreiben fehlgeschlagen");
  }
  // A failed close can be the first word of a failed write (NFS, quota).
  if (close(fd) != 0 && result.isOk()) result = Status::failure(errno, "Schließen fehlgeschlagen");
  return result;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory entry itself on disk: a created or renamed file survives a
// crash only then.
Status syncDirectoryOf(const std::string& path) {
  const Status synced = syncDirectory(directoryOf(path));
  return synced.isOk() ? synced : Status::failure(synced.code(), "Verzeichnis nicht zu synchronisieren");
}

// A new file beside path, named ".NAME.XXXXXXXXXXXXXXXX"; its name in tmp.
int createBeside(const std::string& path, std::string& tmp) {
  const size_t slash = path.rfind('/');
  const std::string head = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return -1;
    char suffix[18];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
    tmp = head + "." + name + suffix;
    const int fd = open(tmp.c_str(), kNewFileFlags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

}  // namespace

Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Writing through it would hand the password to wherever it points.
    if (S_ISLNK(st.st_mode)) return Status::failure(ELOOP, "nicht anzulegen");
    if (!replace) return Status::failure(EEXIST, "nicht anzulegen");
  }
  // Never written in place: the old inode may be open elsewhere, belong to
  // someone else, or be readable by others; and a first file written in
  // place could be left part-written by a crash, which the next write would
  // then refuse as existing.
  std::string tmp;
  const int fd = createBeside(path, tmp);
  if (fd < 0) return Status::failure(errno, "nicht anzulegen");
  Status result = fillAndClose(fd, bytes);
  // rename replaces a link that appeared meanwhile, never what it points
  // to; without replace, anything that appeared meanwhile stays.
  if (result.isOk()) {
    const int moved = replace ? rename(tmp.c_str(), path.c_str())
                              : renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) result = Status::failure(errno, replace ? "Ersetzen fehlgeschlagen" : "nicht anzulegen");
  }
  if (!result.isOk()) {
    unlink(tmp.c_str());
    return result;
  }
  return syncDirectoryOf(path);
}

}  // namespace dorvek::tool
