// dorVek-config write under power cuts: in every state a crash could
// leave, the file is the old one (none, for a first write) or the new one,
// whole, never a part a next write would refuse as existing; once the tool
// has ended with status 0, the new one.
#include <gtest/gtest.h>

#include <string>

#include "support/config_file.h"
#include "support/crash_states.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::crash::Node;
using test::crash::Recorder;
using test::crash::Told;

struct Case {
  const char* name;
  bool existing;  // a file written before, replaced with --force
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ConfigCrash : public ::testing::TestWithParam<Case> {};

// What "write" is given; --force replaces a file written before.
test::ConfigFile settings(const std::string& host, bool force) {
  return {.database = "dbo",
          .host = host,
          .password = "geheim",
          .options = force ? std::vector<std::string>{"--force"} : std::vector<std::string>{}};
}

std::string written(const std::string& path, const std::string& host, bool force) {
  test::writeConfig(path, settings(host, force));
  return test::TempDir::read(path);
}

TEST_P(ConfigCrash, OldOrNewNeverAMix) {
  if (const std::string why = test::crash::shimMissing(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  // The expected bytes, made once beside the directory under test.
  test::TempDir scratch;
  const std::string newBytes = written(scratch.path() + "/new", "db2.example", false);
  std::string oldBytes;
  const std::string path = dir.path() + "/dorvek.ini";
  if (GetParam().existing) oldBytes = written(path, "db1.example", false);
  ASSERT_NE(oldBytes, newBytes);

  Recorder recorder(dir.path());
  ASSERT_NO_FATAL_FAILURE(
      test::writeConfig(path, settings("db2.example", GetParam().existing), recorder.environment()));
  ASSERT_EQ(test::TempDir::read(path), newBytes);

  const bool existing = GetParam().existing;
  const auto result = recorder.check([&](const Node& root, const Told& told) -> std::string {
    const Node* file = root.find("dorvek.ini");
    if (told.ended) {
      if (!file || file->bytes != newBytes) return "the tool has ended with status 0, the new file is not on disk";
      return "";
    }
    if (!file) return existing ? "no configuration file at all" : "";
    if (file->type != Node::Type::kFile) return "not a file";
    if (file->bytes == newBytes || (existing && file->bytes == oldBytes)) return "";
    return "a file of " + std::to_string(file->bytes.size()) + " bytes, neither the old nor the new one";
  });
  for (const std::string& v : result.violations) ADD_FAILURE() << v;
  std::printf("%s: %zu calls, %zu crash points, %zu states, %zu distinct\n", GetParam().name, result.records,
              result.points, result.states, result.distinct);
  EXPECT_GT(result.distinct, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigCrash,
                         ::testing::Values(Case{"Replaced", true}, Case{"Created", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
