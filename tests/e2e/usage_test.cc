// The built program, run as a scheduler would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/config_file.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

const char kUsage[] =
    "Syntax: dorVek.exe [[VANTORIUM-Ini-Datei] [Quelle] [RZL-Berechnungsdatei]] [Terminalname]\n\n";

// A process that is not dumpable has its /proc entries owned by root, and
// no core dump; a core file size of 0 writes none where the system dumps
// even those. Run as nobody, each program that reads the password is both
// while it waits for a server that never greets: a run, and dorVek-config's
// check.
TEST(Memory, RunIsNotDumpable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  test::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string config = dir.path() + "/dorvek.ini";
  ASSERT_NO_FATAL_FAILURE(test::writeConfig(
      config, {.database = "zeit", .host = "127.0.0.1", .user = "dorvek", .password = "x"}));
  chmod(config.c_str(), 0644);
  // Accepts the connection and never greets: the program waits while the test looks.
  const test::LoopbackPort listener(test::LoopbackPort::kListening);
  ASSERT_NE(listener.port(), 0u);

  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {DORVEK_PROGRAM, {config, dir.path() + "/b.txt", dir.path() + "/rzl.txt"}, 255},
      {DORVEK_CONFIG_TOOL, {"check", config}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::StartedProcess run("/usr/bin/setpriv", args,
                             {{"MYSQL_TCP_PORT", std::to_string(listener.port())},
                              {"MYSQL_UNIX_PORT", ""},
                              {"DORVEK_CONNECT_TIMEOUT", "3"},
                              {"DORVEK_READ_TIMEOUT", "3"}});
    const std::string proc = "/proc/" + std::to_string(run.pid());
    const std::string name = std::filesystem::path(c.program).filename();
    // Until setpriv has become the program, and a moment for main to begin.
    for (int i = 0; i < 200; ++i) {
      char exe[4096] = {};
      if (readlink((proc + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
          std::string(exe).ends_with("/" + name)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat st {};
    ASSERT_EQ(stat((proc + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << name << " is dumpable";
    const std::string limits = test::TempDir::read(proc + "/limits");
    // "Max core file size  SOFT  HARD  bytes": both 0.
    const std::string core = "\nMax core file size";
    const size_t at = limits.find(core);
    ASSERT_NE(at, std::string::npos) << limits;
    std::istringstream line(limits.substr(at + core.size(), limits.find('\n', at + 1) - at - core.size()));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0") << limits;
    EXPECT_EQ(run.wait().status, c.status);
  }
}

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
