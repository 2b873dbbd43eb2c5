// The shipped environment file and the programs name the same settings.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "common/settings.h"

namespace dorvek::test {
namespace {

TEST(SettingsTest, TheShippedEnvironmentFileNamesEveryKeyAndNoOther) {
  std::ifstream in(DORVEK_SOURCE_DIR "/systemd/dorvek.default");
  ASSERT_TRUE(in) << "systemd/dorvek.default";
  // Set or commented out, a key is where a line starts with it and '='.
  std::set<std::string> named;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) line.erase(0, 1);
    const size_t equals = line.find('=');
    if (line.starts_with("DORVEK_") && equals != std::string::npos) named.insert(line.substr(0, equals));
  }
  const std::set<std::string> known(std::begin(setting::kAll), std::end(setting::kAll));
  EXPECT_EQ(named, known);
}

}  // namespace
}  // namespace dorvek::test
