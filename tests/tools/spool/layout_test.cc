// The spool's folder modes live in one table; the package's tmpfiles
// file makes the same folders, and an upgrade resets them to it.
#include "spool/layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace dorvek::test {
namespace {

// "d PATH MODE USER GROUP AGE" lines of the file, by path.
std::string tmpfilesLine(const std::string& text, const std::string& path) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string type, where;
    if (words >> type >> where && type == "d" && where == path) return line;
  }
  return "";
}

TEST(LayoutTest, ThePackageMakesTheFoldersWithTheModesOfTheTable) {
  std::ifstream file(DORVEK_SOURCE_DIR "/systemd/dorvek.tmpfiles");
  ASSERT_TRUE(file) << "systemd/dorvek.tmpfiles";
  std::stringstream text;
  text << file.rdbuf();
  for (const spool::FolderMode& f : spool::kFolderModes) {
    const std::string line = tmpfilesLine(text.str(), std::string("/var/spool/dorvek/") + f.name);
    ASSERT_FALSE(line.empty()) << f.name;
    std::istringstream words(line);
    std::string type, path, mode, user, group;
    words >> type >> path >> mode >> user >> group;
    EXPECT_EQ(std::stoul(mode, nullptr, 8), f.mode) << line;
    EXPECT_EQ(user, spool::kServiceUser) << line;
    EXPECT_EQ(group, f.group) << line;
  }
}

TEST(LayoutTest, NamesInAClaimAreToldApart) {
  const struct {
    std::string name;
    bool list;          // a list of a run, in place
    bool unplacedList;  // dorVek's list never renamed into place
    bool cutShort;      // what a cut-short copy or reason left
    bool marker;
  } cases[] = {
      {".list-000000000002", true, false, false, false},
      {"..list-000000000002.tmp-0123456789abcdef", false, true, false, false},
      {".rzl-000000000002", false, true, false, false},
      {".copy.tmp-0123456789abcdef", false, false, true, false},
      {"..grund.tmp-0123456789abcdef", false, false, true, false},
      {".copy", false, false, true, false},
      {".failed-000000000003", false, false, false, true},
      {".list-2", false, false, false, false},
      {"a.txt", false, false, false, false},
      {".a.txt.tmp-0123", false, false, false, false},
  };
  for (const auto& c : cases) {
    uint64_t run = 0;
    EXPECT_EQ(spool::parseListName(c.name, run), c.list) << c.name;
    EXPECT_EQ(spool::isUnplacedList(c.name), c.unplacedList) << c.name;
    EXPECT_EQ(spool::isCutShortWrite(c.name), c.cutShort) << c.name;
    EXPECT_EQ(spool::isFailedMarker(c.name), c.marker) << c.name;
  }
}

}  // namespace
}  // namespace dorvek::test
