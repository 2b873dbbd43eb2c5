// The copy of a descriptor into a new file renamed into place, and a file
// of lines cut back to its whole lines: what each leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/durable_file.h"
#include "platform/folder.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

// Counts every entry, hidden ones included (the iterator skips only . and ..), so a temporary name
// left beside the target raises the count.
size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// With a 200000-byte source, a limit of 200000 places the copy, while a limit of 199999 lets
// copied pass the limit and keeps the old target; copyInto returns ok both times.
TEST(CopyIntoTest, TakesTheNameWholeOrLeavesItAsItWas) {
  const std::string bytes(200000, 'b');  // several reads
  const struct {
    const char* name;
    uint64_t maxBytes;
    bool placed;
  } cases[] = {{"within_the_limit", bytes.size(), true}, {"past_the_limit", bytes.size() - 1, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string source = dir.write("source", bytes);
    const std::string target = dir.write("a.txt", "the collector's");
    const Fd folder = openFolder(AT_FDCWD, dir.path());
    const Fd from = openToRead(folder.get(), "source");
    ASSERT_TRUE(from.valid());
    uint64_t copied = 0;
    ASSERT_TRUE(copyInto(from.get(), folder.get(), "copy", "a.txt", 0640, c.maxBytes, copied).isOk()) << c.name;
    // The caller learns that nothing was placed only from copied exceeding maxBytes, not from the
    // status.
    EXPECT_EQ(copied > c.maxBytes, !c.placed) << c.name;
    EXPECT_EQ(TempDir::read(target), c.placed ? bytes : "the collector's") << c.name;
    // The two entries are source and a.txt; the name "copy" made beside must be gone whether or
    // not the copy was placed.
    EXPECT_EQ(entriesIn(dir.path()), 2u) << c.name << ": the new file made beside was left";
    if (c.placed) {
      struct stat st {};
      ASSERT_EQ(lstat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      // A link count of 1 means no other name in the folder still refers to the placed file.
      EXPECT_EQ(st.st_nlink, 1u);
    }
  }
}

TEST(CopyIntoTest, AFailedReadPlacesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/folder");
  dir.write("a.txt", "kept");
  const Fd folder = openFolder(AT_FDCWD, dir.path());
  // Reading from a directory descriptor fails with EISDIR on the first read, before any byte is
  // copied.
  const Fd notAFile = openFolder(folder.get(), "folder");  // read() fails with EISDIR
  uint64_t copied = 0;
  const Status copy = copyInto(notAFile.get(), folder.get(), "copy", "a.txt", 0640, 100, copied);
  EXPECT_EQ(copy.code(), EISDIR);
  // The error names the target, not the temporary file beside it.
  EXPECT_EQ(copy.context(), "a.txt");
  EXPECT_EQ(TempDir::read(dir.path() + "/a.txt"), "kept");
  EXPECT_EQ(entriesIn(dir.path()), 2u);
}

// The pages case and the 10000-byte trailing piece put the last line end more than one 4 KiB read
// away from the end of the file, so these cases cover a cut point found across reads.
TEST(CutToWholeLinesTest, KeepsOnlyWholeLines) {
  const std::string line = "WERK2               ,00002001,02.03.2009\n";
  std::string pages;
  while (pages.size() < 9000) pages += line;  // past two reads of 4 KiB
  const struct {
    const char* name;
    std::string onDisk;
    std::string kept;
  } cases[] = {
      {"empty", "", ""},
      {"whole", line + line, line + line},
      {"cut_line", line + "WERK2  ", line},
      {"cut_after_pages", pages + "WERK2               ,000", pages},
      {"no_line_end", "WERK2               ,0000", ""},
      {"a_long_cut_line", line + std::string(10000, 'x'), line},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.write("list", c.onDisk);
    // size goes in as the file's length and comes back as the length kept; a file with no line end
    // at all comes back as 0 and empty.
    uint64_t size = c.onDisk.size();
    ASSERT_TRUE(cutToWholeLines(path, size).isOk()) << c.name;
    EXPECT_EQ(size, c.kept.size()) << c.name;
    EXPECT_EQ(TempDir::read(path), c.kept) << c.name;
  }
}

// The path is a link to a file that ends in a half line; the call fails with ELOOP and the file
// behind the link keeps its half line.
TEST(CutToWholeLinesTest, NeverFollowsALink) {
  TempDir dir;
  const std::string target = dir.write("target", "line\nhalf");
  const std::string link = dir.path() + "/list";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  uint64_t size = 9;
  EXPECT_EQ(cutToWholeLines(link, size).code(), ELOOP);
  EXPECT_EQ(TempDir::read(target), "line\nhalf");
}

}  // namespace
}  // namespace dorvek
