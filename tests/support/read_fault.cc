// Preloaded into the program under test (LD_PRELOAD): the n-th read(2) of
// one file fails with EIO. Nothing on an ordinary machine makes the read
// of a healthy file fail, and the program is tested as it is built.
//
//   DORVEK_READ_FAULT_FILE  the file, as realpath(3) names it
//   DORVEK_READ_FAULT_AT    which of its reads fails, counted from 1
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isFile(int fd, const char* path) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strcmp(target, path) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  static const char* const file = std::getenv("DORVEK_READ_FAULT_FILE");
  static const char* const at = std::getenv("DORVEK_READ_FAULT_AT");
  static const int failing = at != nullptr ? std::atoi(at) : 0;
  static int reads = 0;
  if (file != nullptr && isFile(fd, file) && ++reads == failing) {
    errno = EIO;
    return -1;
  }
  return next(fd, buf, count);
}
