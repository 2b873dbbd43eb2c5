// The configuration file written with dorVek-config, as an operator writes
// it; tests/support/config_text.h builds one by hand instead.
#ifndef DORVEK_TESTS_SUPPORT_CONFIG_FILE_H_
#define DORVEK_TESTS_SUPPORT_CONFIG_FILE_H_

#include <string>
#include <vector>

#include "support/process.h"

namespace dorvek::test {

// What "write" is given. The defaults: root without a password on
// "localhost", so MYSQL_UNIX_PORT picks the sandbox server.
struct ConfigFile {
  std::string database;
  std::string host = "localhost";
  std::string user = "root";
  std::string password = "";              // typed at the prompt
  std::vector<std::string> options = {};  // e.g. --force, --tls-ca FILE
};

// Writes path with dorVek-config; the tool failing fails the test (wrap it
// in ASSERT_NO_FATAL_FAILURE to stop there).
void writeConfig(const std::string& path, const ConfigFile& file, const Environment& env = {});

// The same for root on "localhost" without a password.
inline void writeRootConfig(const std::string& path, const std::string& database) {
  writeConfig(path, {.database = database});
}

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_CONFIG_FILE_H_
