// Folders by descriptor: a link is never a folder, a rename that must not
// replace leaves both names as they were, a file made beside inside an
// opened folder follows the one scheme.
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

// Only a real directory opens. A symlink to that same directory, a plain file and an absent name
// all fail, and each failure must leave an errno that isFolderGone accepts.
TEST(FolderTest, OpensAFolderButNeverThroughALink) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/real");
  std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
  dir.write("file", "x");
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"real", true}, {"link", false}, {"file", false}, {"missing", false}};
  // The parent is opened by path from the working directory, and each case is then opened by name
  // relative to that descriptor.
  const Fd at = openFolder(AT_FDCWD, dir.path());
  ASSERT_TRUE(at.valid());
  for (const auto& c : cases) {
    const Fd folder = openFolder(at.get(), c.name);
    EXPECT_EQ(folder.valid(), c.opens) << c.name;
    if (!c.opens) {
      // errno is read straight after the failing openFolder, so the stream output before it cannot
      // have changed it.
      EXPECT_TRUE(isFolderGone(errno)) << c.name << ": " << errno;
    }
  }
}

TEST(FolderTest, ARenameThatMustNotReplaceLeavesBothNames) {
  TempDir dir;
  dir.write("a", "from");
  dir.write("b", "there");
  const Fd folder = openFolder(AT_FDCWD, dir.path());
  // With the same folder descriptor on both sides, kNever meets an existing b and must return
  // EEXIST. Both files keep their contents, and only the following kAny call moves a over b.
  const Status refused = renameBetween(folder.get(), "a", folder.get(), "b", Replace::kNever);
  EXPECT_EQ(refused.code(), EEXIST);
  EXPECT_EQ(TempDir::read(dir.path() + "/a"), "from");
  EXPECT_EQ(TempDir::read(dir.path() + "/b"), "there");
  ASSERT_TRUE(renameBetween(folder.get(), "a", folder.get(), "b", Replace::kAny).isOk());
  EXPECT_EQ(TempDir::read(dir.path() + "/b"), "from");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/a"));
}

TEST(FolderTest, AFileMadeBesideInAnOpenedFolderFollowsTheScheme) {
  TempDir dir;
  const Fd folder = openFolder(AT_FDCWD, dir.path());
  int fd = -1;
  std::string name;
  // createBesideIn returns both the open descriptor and the name it picked. That name is not
  // "copy" itself, but placedNameOf maps it back to "copy".
  ASSERT_TRUE(createBesideIn(folder.get(), "copy", 0640, fd, name).isOk());
  close(fd);
  EXPECT_EQ(placedNameOf(name), "copy");
  struct stat st {};
  ASSERT_EQ(fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  // The mode is checked on the entry itself (AT_SYMLINK_NOFOLLOW), masked to the permission and
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(readFolder(dir.path(), entries).isOk());
  // Exactly one entry shows that nothing else was left in the folder besides the created file.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
}

}  // namespace
}  // namespace dorvek
