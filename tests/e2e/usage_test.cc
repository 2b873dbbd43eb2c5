// The built program, run as a scheduler would run it.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

const char kUsage[] =
    "Syntax: dorVek.exe [[VANTORIUM-Ini-Datei] [Quelle] [RZL-Berechnungsdatei]] [Terminalname]\n\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndFails) {
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"a"}, {"a", "b"}, {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e", "f"}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(args.size());
    test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, args);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(CommandLine, HelpAndVersionAnswerOnStdoutWithStatusZero) {
  const struct {
    const char* option;
    const char* startsWith;
    const char* holds;
  } cases[] = {
      {"--help", kUsage, "Rueckgabewert"},
      {"--version", "dorVek ", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, {c.option});
    EXPECT_EQ(r.out.rfind(c.startsWith, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Only alone: among the run's arguments it is a file name as any other.
  test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, {"--help", "x"});
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace dorvek
