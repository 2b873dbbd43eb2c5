// dorVek as a child: output converted to UTF-8, the arguments and the
// summary path it gets, its status, and a stop passed on. A small script
// stands in for dorVek, which cannot be made to end by a signal at will.
#include "runner/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/temp_file.h"

namespace dorvek::test {
namespace {

TEST(Latin1Test, EveryByteBecomesItsCodePointControlsEscaped) {
  struct Case {
    std::string latin1, utf8;
  } cases[] = {
      {"K\xfc" "che\n", "K\xc3\xbc" "che\n"},
      {"\x9f\xa0\xff", "\\x9f\xc2\xa0\xc3\xbf"},
      // A booking field's escape sequence, a carriage return, DEL, '\'.
      {"K\x1b[2J\r\x7f\\\n", "K\\x1b[2J\\x0d\\x7f\\x5c\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    run::appendLatin1AsUtf8(c.latin1, out);
    EXPECT_EQ(out, c.utf8);
  }
}

class ChildTest : public ::testing::Test {
 protected:
  // A stand-in dorVek: the script's body, with "$@" its arguments.
  std::string program(const std::string& body) {
    const std::string path = dir.write("dorVek", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // runDorVek with the runner's stdout captured in a file. journal: that
  // file named in JOURNAL_STREAM, as systemd names the journal's stream;
  // another: a stream that is not stdout named there.
  enum class Stream { kNone, kJournal, kAnother };
  run::TransferResult run(const std::string& prog, const run::TransferRequest& request,
                          Stream stream = Stream::kNone) {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const std::string outPath = dir.path() + "/stdout";
    FILE* out = fopen(outPath.c_str(), "w");
    dup2(fileno(out), STDOUT_FILENO);
    struct stat st {};
    fstat(STDOUT_FILENO, &st);
    if (stream != Stream::kNone) {
      const auto inode = st.st_ino + (stream == Stream::kAnother ? 1 : 0);
      setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(inode)).c_str(), 1);
    }
    run::TransferResult result = run::runDorVek(prog, "ini", request, dir.path() + "/summary");
    unsetenv("JOURNAL_STREAM");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(out);
    output = TempDir::read(outPath);
    return result;
  }

  TempDir dir;
  std::string output;
};

TEST_F(ChildTest, PassesArgumentsAndSummaryAndConvertsTheOutput) {
  const std::string prog = program(
      "printf '%s|' \"$@\"; printf 'K\\374che\\nohne Zeilenende'\n"
      "printf 'status 255\\nread 2\\nstored 1\\nduplicate 0\\ntranslated 0\\nfailed 1\\n"
      "interrupted 0\\nconflicts 0\\nfailovers 0\\n' >\"$DORVEK_SUMMARY\"\nexit 255\n");
  const run::TransferResult result = run(prog, {"b.txt", "l.txt", "T1", true});
  EXPECT_EQ(output, "ini|b.txt|l.txt|T1|K\xc3\xbc" "che\nohne Zeilenende");
  EXPECT_EQ(result.status, 255);
  ASSERT_TRUE(result.summary);
  EXPECT_EQ(result.summary->counts.failed, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/summary"));

  const run::TransferResult noTerminal = run(program("printf '%s|' \"$@\"\n"), {"b", "l", "", false});
  EXPECT_EQ(output, "ini|b|l|");
  EXPECT_EQ(noTerminal.status, 0);
  EXPECT_FALSE(noTerminal.summary);  // none written: counts unknown
}

// Marked lines are info to the journal; the unit logs the unmarked ones,
// standard error's, as warnings.
TEST_F(ChildTest, EachLineIsMarkedAsInfoOnlyWhenStdoutIsTheJournal) {
  const struct Case {
    Stream stream;
    std::string output;
  } cases[] = {
      {Stream::kJournal, "<6>eins\n<6>K\xc3\xbc" "che\n<6>ohne Zeilenende"},
      {Stream::kAnother, "eins\nK\xc3\xbc" "che\nohne Zeilenende"},
  };
  const std::string prog = program("printf 'eins\\nK\\374che\\nohne Zeilenende'\n");
  for (const Case& c : cases) {
    run(prog, {"b", "l", "", false}, c.stream);
    EXPECT_EQ(output, c.output);
  }
}

TEST_F(ChildTest, AStopReachesDorVekAndAKillIsNoSummary) {
  run::installSignalForwarding();
  // The stand-in finishes "the booking in hand" on SIGTERM and ends 255.
  const std::string prog = program(
      "trap 'echo fertig; exit 255' TERM\necho begonnen\n"
      "while :; do sleep 0.05; done\n");
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGTERM);
  });
  const run::TransferResult stopped = run(prog, {"b", "l", "", false});
  stopper.join();
  EXPECT_TRUE(run::stopRequested());
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(output, "begonnen\nfertig\n");

  const run::TransferResult killed = run(program("kill -9 $$\n"), {"b", "l", "", false});
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_FALSE(killed.summary);
}

}  // namespace
}  // namespace dorvek::test
