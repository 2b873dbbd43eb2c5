// dorVek-spool as an operator calls it: its exit statuses, its settings
// from the environment, and who it refuses.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "spool/spool.h"
#include "spool/views.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek::test {
namespace {

// Each test gets its own TempDir; SetUp makes the spool folder in it with mode 0755 and lets
// spool::Spool::prepare lay out the rest, so every call below meets a real, freshly prepared
// spool.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT here ends the test at once, so the tool is never run against a spool that was not
    // made.
    ASSERT_EQ(mkdir(spool().c_str(), 0755), 0);
    ASSERT_TRUE(spool::Spool(spool()).prepare().isOk());
  }
  std::string spool() const { return dir.path() + "/spool"; }
  // Runs the built tool with empty stdin and, unless given, no extra environment; callers read its
  // exit status, stdout and stderr from the ProcessResult.
  ProcessResult tool(std::vector<std::string> args, const Environment& env = {}) {
    return runProcess(DORVEK_SPOOL_TOOL, args, "", env);
  }
  TempDir dir;
};

TEST_F(ProgramTest, WrongCallsEndWithTwoAndOneLine) {
  // Each call is wrong in its own way: no command, an unknown command, a surplus argument,
  // --max-wait as 0 or with a unit suffix, status with --all, retry with neither or both of --all
  // and a number, add-terminal without a name, and a spool that is missing or is a plain file. All
  // must end the same way.
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"show"},
      {"status", "--spool", spool(), "extra"},
      {"status", "--spool", spool(), "--max-wait", "0"},
      {"status", "--spool", spool(), "--max-wait", "15m"},
      {"status", "--spool", spool(), "--all"},
      {"retry", "--spool", spool()},
      {"retry", "--spool", spool(), "--all", "000000000001"},
      {"add-terminal", "--spool", spool()},
      {"status", "--spool", dir.path() + "/none"},
      {"status", "--spool", dir.write("file", "x")},
  };
  for (const auto& args : calls) {
    const ProcessResult r = tool(args);
    std::string call;
    // Joins the arguments so that a failed expectation names the call it came from.
    for (const auto& a : args) call += a + " ";
    EXPECT_EQ(r.status, 2) << call;
    EXPECT_EQ(r.out, "") << call;
    // rfind from position 0 matches only at the start, so this checks the program's prefix; the
    // next check allows exactly one newline, one line in all.
    EXPECT_EQ(r.err.rfind("dorVek-spool: ", 0), 0u) << call << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << call << r.err;
  }
}

TEST_F(ProgramTest, StatusSaysByItsExitWhetherAPersonIsNeeded) {
  // The spool as the service's settings name it.
  const Environment env = {{"DORVEK_SPOOL", spool()}, {"DORVEK_METRICS", ""}};
  ProcessResult r = tool({"status"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Nichts zu tun.\n"), std::string::npos) << r.out;
  r = tool({"status", "--json"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"needs_attention\":false"), std::string::npos) << r.out;

  // A claim folder made by hand with a file and no reason file; status lists it, with reason
  // "keiner", and exits 1.
  std::filesystem::create_directories(spool() + "/failed/000000000004");
  std::ofstream(spool() + "/failed/000000000004/a.txt") << "x";
  r = tool({"status", "--spool", spool()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("  000000000004: a.txt, 0 abgewiesene Laeufe, Grund: keiner\n"), std::string::npos) << r.out;
  // retry --all puts the file back and exits 0; retrying the same number then finds nothing in
  // failed/ and exits 1 with one line on stderr.
  r = tool({"retry", "--spool", spool(), "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "failed/000000000004: zurueck nach inbox/a.txt\n");
  r = tool({"retry", "--spool", spool(), "000000000004"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dorVek-spool: \"000000000004\" ist nicht in failed/ (dorVek-spool status zeigt, was dort ist)\n");
}

// Anyone else would see only what the modes let them see: refused, with
// one line. The spool's owner is its service user.
TEST_F(ProgramTest, RefusesEveryoneButRootTheServiceUserAndTheSpoolsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Runs status under the given uid and gid with all supplementary groups cleared, so only those
  // two ids decide whether the tool refuses.
  const auto as = [&](const char* uid) {
    return runProcess("/usr/bin/setpriv", {std::string("--reuid=") + uid, std::string("--regid=") + uid,
                                           "--clear-groups", DORVEK_SPOOL_TOOL, "status", "--spool", spool()});
  };
  // The spool was made by root here, so this uid is neither root, the service user nor the owner:
  // refused with 2 and nothing on stdout.
  ProcessResult r = as("65534");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("dorVek-spool: nur root, der Dienstbenutzer dorvek und der Besitzer von ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // lchown changes each entry itself and never a link's target; with the spool's top folder handed
  // over as well, the same uid is now the owner and status succeeds.
  for (const auto& e : std::filesystem::recursive_directory_iterator(spool())) {
    ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(spool().c_str(), 65534, 65534), 0);
  r = as("65534");
  EXPECT_EQ(r.status, 0) << r.err;
}

// A terminal folder of a group of its own: made only for a group the
// service user is in (it reads the members' files as one of them), and
// otherwise refused with the command that puts it in, the folder not made.
TEST_F(ProgramTest, AddTerminalGivesAFolderToAGroupTheServiceIsIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the service's user and another group";
  const passwd* service = getpwnam("dorvek");
  if (!service) GTEST_SKIP() << "no user dorvek: systemd-sysusers systemd/dorvek.sysusers (scripts/test.sh does it)";
  const uid_t serviceUid = service->pw_uid;
  const gid_t own = service->pw_gid;
  // One row per --group: the exit status expected and the start of stdout on success, or of stderr
  // on refusal.
  const struct {
    const char* group;
    int status;
    const char* said;  // the start of stdout or stderr
  } cases[] = {
      {"dorvek", 0, "inbox/T1/ bereit (dorvek:dorvek, Rechte 3770)"},
      {"root", 1, "dorVek-spool: der Dienstbenutzer dorvek ist nicht in der Gruppe \"root\" und koennte die Dateien "
                  "nicht lesen: gpasswd -a dorvek root, dann noch einmal\n"},
      {"no-such-group-of-dorvek", 1, "dorVek-spool: die Gruppe \"no-such-group-of-dorvek\" gibt es nicht\n"},
  };
  for (const auto& c : cases) {
    // Clears the folder a previous row made, so that the lstat below shows whether this row made
    // it.
    std::filesystem::remove_all(spool() + "/inbox/T1");
    // --unit-dir points the drop-in into the temp dir.
    const ProcessResult r = tool({"add-terminal", "T1", "--group", c.group, "--spool", spool(), "--unit-dir", dir.path()});
    EXPECT_EQ(r.status, c.status) << c.group << r.err;
    // Success is reported on stdout and refusals on stderr; rfind at 0 checks only the start.
    EXPECT_EQ((c.status == 0 ? r.out : r.err).rfind(c.said, 0), 0u) << c.group << r.out << r.err;
    struct stat st {};
    // A refused row must leave no folder behind, and a successful one must have made it.
    const bool made = lstat((spool() + "/inbox/T1").c_str(), &st) == 0;
    EXPECT_EQ(made, c.status == 0) << c.group;
    if (made) {
      // 03770 is setgid and sticky with rwx for owner and group; the folder belongs to the service
      // user and to its primary group, the one the dorvek row asks for.
      EXPECT_EQ(st.st_mode & 07777, 03770u);
      EXPECT_EQ(st.st_uid, serviceUid);
      EXPECT_EQ(st.st_gid, own);
    }
  }
}

}  // namespace
}  // namespace dorvek::test
