#include "platform/owned_path.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvek {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

struct Walk {
  int links = 0;
  std::vector<uid_t> linkOwners;
  int error = 0;
};

// Resolves path from the directory dir (an absolute path from /), one
// name at a time, without letting the kernel follow any link; returns an
// O_PATH descriptor of what it names, or -1 with walk.error set.
int resolve(int dir, const std::string& path, Walk& walk) {
  int current = path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) {
    walk.error = errno;
    return -1;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    int next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 || fstat(next, &st) != 0) {
      walk.error = errno;
      if (next >= 0) ::close(next);
      ::close(current);
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(next, "", target, sizeof target - 1);
      ::close(next);
      if (++walk.links > kMaxLinks || n < 0) {
        walk.error = n < 0 ? errno : ELOOP;
        ::close(current);
        return -1;
      }
      walk.linkOwners.push_back(st.st_uid);
      next = resolve(current, std::string(target, static_cast<size_t>(n)), walk);
      if (next < 0) {
        ::close(current);
        return -1;
      }
    }
    ::close(current);
    current = next;
  }
  return current;
}

}  // namespace

int openOwnedFile(const char* path, FileFault& fault) {
  fault = {};
  Walk walk;
  const int found = resolve(AT_FDCWD, path, walk);
  if (found < 0) {
    fault = FileFault::system(walk.error);
    return -1;
  }
  struct stat st;
  if (fstat(found, &st) != 0) {
    fault = FileFault::system(errno);
  } else if (S_ISDIR(st.st_mode)) {
    fault = FileFault::system(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    fault.kind = FileFault::kNotRegularFile;
  }
  for (const uid_t owner : walk.linkOwners) {
    if (fault.ok() && owner != 0 && owner != geteuid() && owner != st.st_uid) {
      fault.kind = FileFault::kForeignLink;
    }
  }
  int fd = -1;
  if (fault.ok()) {
    // Through the descriptor the walk ended at, not the path again.
    const std::string proc = "/proc/self/fd/" + std::to_string(found);
    fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fault = FileFault::system(errno);
  }
  ::close(found);
  return fd;
}

}  // namespace dorvek
