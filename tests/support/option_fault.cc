// Preloaded into the program under test (LD_PRELOAD): the client library
// refuses one option, as a library built without it would. No library on
// this machine lacks an option the run sets.
//
//   DORVEK_OPTION_FAULT  the option's number (enum mysql_option)
#include <dlfcn.h>
#include <mysql.h>

#include <cstdlib>

extern "C" int mysql_options(MYSQL* mysql, enum mysql_option option, const void* arg) {
  using OptionsFunction = int (*)(MYSQL*, enum mysql_option, const void*);
  static const auto real = reinterpret_cast<OptionsFunction>(dlsym(RTLD_NEXT, "mysql_options"));
  const char* refused = std::getenv("DORVEK_OPTION_FAULT");
  if (refused != nullptr && std::atoi(refused) == static_cast<int>(option)) return 1;
  return real(mysql, option, arg);
}
