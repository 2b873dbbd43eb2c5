// Preloaded into the program under test (LD_PRELOAD): the client library
// refuses one option, as a library built without it would, or tells which
// timeouts the program gave it. No library on this machine lacks an option
// the run sets, and no server shows what a client's write timeout is.
//
//   DORVEK_OPTION_FAULT  the option's number (enum mysql_option)
//   DORVEK_OPTION_LOG    a file; each timeout set is appended as a line
//                        "NAME SECONDS" (connect, read, write)
#include <dlfcn.h>
#include <fcntl.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* timeoutName(enum mysql_option option) {
  switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT: return "connect";
    case MYSQL_OPT_READ_TIMEOUT: return "read";
    case MYSQL_OPT_WRITE_TIMEOUT: return "write";
    default: return nullptr;
  }
}

void logTimeout(enum mysql_option option, const void* arg) {
  const char* path = std::getenv("DORVEK_OPTION_LOG");
  const char* name = timeoutName(option);
  if (path == nullptr || name == nullptr || arg == nullptr) return;
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%s %u\n", name, *static_cast<const unsigned*>(arg));
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(length)) != length) std::abort();
  close(fd);
}

}  // namespace

extern "C" int mysql_options(MYSQL* mysql, enum mysql_option option, const void* arg) {
  using OptionsFunction = int (*)(MYSQL*, enum mysql_option, const void*);
  static const auto real = reinterpret_cast<OptionsFunction>(dlsym(RTLD_NEXT, "mysql_options"));
  const char* refused = std::getenv("DORVEK_OPTION_FAULT");
  if (refused != nullptr && std::atoi(refused) == static_cast<int>(option)) return 1;
  logTimeout(option, arg);
  return real(mysql, option, arg);
}
