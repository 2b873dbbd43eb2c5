// dorVek-config write under power cuts: in every state a crash could
// leave, the file is the old one (none, for a first write) or the new one,
// whole, never a part a next write would refuse as existing; once the tool
// has ended with status 0, the new one.
#include <gtest/gtest.h>

#include <string>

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

class ConfigCrash : public ::testing::TestWithParam<Case> {};

std::string written(const std::string& path, const std::string& host, bool force) {
  std::vector<std::string> args = {"write", path, "--host", host, "--database", "dbo", "--user", "root"};
  if (force) args.push_back("--force");
  const test::ProcessResult r = test::runProcess(DORVEK_CONFIG_TOOL, args, "geheim\n");
  EXPECT_EQ(r.status, 0) << r.err;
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
  std::vector<std::string> args = {"write", path, "--host", "db2.example", "--database", "dbo", "--user", "root"};
  if (GetParam().existing) args.push_back("--force");
  const test::ProcessResult r = test::runProcess(DORVEK_CONFIG_TOOL, args, "geheim\n", recorder.environment());
  ASSERT_EQ(r.status, 0) << r.err;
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
