/*
 * Writes a configuration file by running the config tool's "write" command, giving the password on
 * standard input with a newline, and fails the test if the tool exits nonzero.
 */
#include "support/config_file.h"

#include <gtest/gtest.h>

namespace dorvek::test {

void writeConfig(const std::string& path, const ConfigFile& file, const Environment& env) {
  std::vector<std::string> args = {"write",      path,          "--host", file.host,
                                   "--database", file.database, "--user", file.user};
  args.insert(args.end(), file.options.begin(), file.options.end());
  const ProcessResult r = runProcess(DORVEK_CONFIG_TOOL, args, file.password + "\n", env);
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace dorvek::test
