// add-terminal: the folder as the runner and the collectors need it, the
// path unit's drop-in, and the names refused.
#include "spool_tool/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tools/spool/spool_fixture.h"

namespace dorvek::test {
namespace {

class TerminalTest : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    std::filesystem::create_directory(units());
  }
  std::string units() const { return dir.path() + "/units"; }
  struct stat folder(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(lstat((dir.path() + "/inbox/" + name).c_str(), &st), 0) << name;
    return st;
  }
  // As root the folder goes to another group, to see that it was set.
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
};

TEST_F(TerminalTest, MakesTheFolderAndTheWatch) {
  spool::FolderInside inside;
  ASSERT_TRUE(spool_tool::addTerminal(spool, "K\xc3\xbc" "che 2", geteuid(), group, units(), inside).isOk());
  const struct stat st = folder("K\xc3\xbc" "che 2");
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 03770u);  // sticky: each collector moves only its own
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(TempDir::read(units() + "/dorvek.path.d/terminal-K\xc3\xbc" "che 2.conf"),
            spool_tool::dropInText(dir.path() + "/inbox/K\xc3\xbc" "che 2"));
  EXPECT_NE(spool_tool::dropInText("/s/inbox/K\xc3\xbc" "che 2").find("\n[Path]\nPathChanged=/s/inbox/K\xc3\xbc" "che 2\n"),
            std::string::npos);
  // systemd's specifiers start with '%'.
  EXPECT_NE(spool_tool::dropInText("/s/inbox/50%").find("\nPathChanged=/s/inbox/50%%\n"), std::string::npos);

  // Again, with a delivery waiting in it: the same, nothing doubled.
  deliver("K\xc3\xbc" "che 2/a.txt", "x");
  ASSERT_TRUE(spool_tool::addTerminal(spool, "K\xc3\xbc" "che 2", geteuid(), group, units(), inside).isOk());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units() + "/dorvek.path.d"),
                          std::filesystem::directory_iterator()),
            1);
}

// Another's folder is set right only while empty: with entries in it,
// or without its unit folder, nothing changes; what is not a folder is
// never followed.
TEST_F(TerminalTest, AdoptsNothingAndNeverFollowsALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another owner";
  spool::FolderInside inside;
  deliver("T9/a.txt", "x");
  ASSERT_EQ(chown((dir.path() + "/inbox/T9").c_str(), 61001, 61001), 0);
  ASSERT_EQ(chmod((dir.path() + "/inbox/T9").c_str(), 0750), 0);
  EXPECT_EQ(spool_tool::addTerminal(spool, "T9", geteuid(), group, units(), inside).code(), ENOTEMPTY);
  EXPECT_EQ(inside.entries, 1u);
  EXPECT_EQ(inside.first, "a.txt");
  EXPECT_EQ(folder("T9").st_mode & 07777, 0750u);
  EXPECT_EQ(folder("T9").st_uid, 61001u);
  EXPECT_FALSE(std::filesystem::exists(units() + "/dorvek.path.d/terminal-T9.conf"));
  std::filesystem::remove(dir.path() + "/inbox/T9/a.txt");
  EXPECT_FALSE(spool_tool::addTerminal(spool, "T9", geteuid(), group, dir.path() + "/missing", inside).isOk());
  EXPECT_EQ(folder("T9").st_mode & 07777, 0750u);
  ASSERT_TRUE(spool_tool::addTerminal(spool, "T9", geteuid(), group, units(), inside).isOk());
  EXPECT_EQ(folder("T9").st_mode & 07777, 03770u);
  EXPECT_EQ(folder("T9").st_uid, geteuid());

  std::filesystem::create_directory(dir.path() + "/elsewhere");
  chmod((dir.path() + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/inbox/T8");
  EXPECT_EQ(spool_tool::addTerminal(spool, "T8", geteuid(), group, units(), inside).code(), ENOTDIR);
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(units() + "/dorvek.path.d/terminal-T8.conf"));
}

}  // namespace
}  // namespace dorvek::test
