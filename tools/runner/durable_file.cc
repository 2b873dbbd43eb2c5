/*
 * Provides crash-durable file steps: renames that never overwrite, whole-file replacement through
 * a hidden temporary, and creation of directories and markers. Each of these syncs the directory
 * holding the new name afterwards. The file also has path splitting and a whole-file read. The
 * Status-returning calls stop at their first failure and report it with errno and the path
 * involved.
 */
#include "runner/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_sync.h"

namespace dorvek::run {
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Only the last slash counts, so "a/b/" gives "a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path ending in '/' yields an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status renameDurably(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE keeps a racing second name from being overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Status::failure(errno, from + " -> " + to);
  }
  const std::string toDir = directoryOf(to);
  // The target's directory is synced first. When both names share one directory, that single sync
  // covers both the removal and the new entry.
  if (Status synced = syncDirectory(toDir); !synced.isOk()) return synced;
  const std::string fromDir = directoryOf(from);
  return fromDir == toDir ? Status::ok() : syncDirectory(fromDir);
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string dir = directoryOf(path);
  std::string tmp;
  int fd = -1;
  // Up to 16 random names are tried. Only EEXIST moves on to another name; any other open error
  // stops at once and is reported with tmp's name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return Status::failure(errno, path);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", random);
    // For example, path "out/m.prom" gives "out/.m.prom.tmp-" followed by 16 hex digits.
    tmp = dir + "/." + baseNameOf(path) + suffix;
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::failure(errno, tmp);
  Status result;
  // The mode is set on the descriptor, so the umask applied to open's 0600 does not matter. The
  // data is fsynced before the rename can make it visible.
  if (fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || fsync(fd) != 0) {
    result = Status::failure(errno, tmp);
  }
  if (close(fd) != 0 && result.isOk()) result = Status::failure(errno, tmp);
  if (result.isOk() && rename(tmp.c_str(), path.c_str()) != 0) {
    result = Status::failure(errno, path);
  }
  // On any failure the temporary is removed and path is left as it was.
  if (!result.isOk()) {
    unlink(tmp.c_str());
    return result;
  }
  return syncDirectory(dir);
}

Status makeDirectoryDurably(const std::string& dir, unsigned mode) {
  if (mkdir(dir.c_str(), mode) != 0) {
    if (errno != EEXIST) return Status::failure(errno, dir);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return Status::failure(errno, dir);
    // An existing name is accepted only if it is a directory, and its mode is left unchanged.
    return S_ISDIR(st.st_mode) ? Status::ok() : Status::failure(ENOTDIR, dir);
  }
  // mkdir leaves out setgid and takes the umask away.
  if (chmod(dir.c_str(), mode) != 0) return Status::failure(errno, dir);
  return syncDirectory(directoryOf(dir));
}

Status createMarker(const std::string& path) {
  // An existing marker fails with EEXIST. O_NOFOLLOW makes a symlink at path fail instead of being
  // followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return Status::failure(errno, path);
  close(fd);
  return syncDirectory(directoryOf(path));
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved across close, so a read error still reaches the caller. At end of file the
      // result is true.
      const int saved = errno;
      close(fd);
      errno = saved;
      return n == 0;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace dorvek::run
