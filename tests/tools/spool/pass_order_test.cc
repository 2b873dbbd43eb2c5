// The fair order of a pass, fed entries by hand, no disk: terminals in
// turn, the first of every folder before the second of any, at most
// kPassFiles a pass, and the ties, whatever order the folders list them in.
#include "spool/pass_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dorvek::spool {
namespace {

using Places = std::vector<std::string>;

// One file: "T1/name" in a terminal folder, "name" in inbox/ itself; its
// change time in seconds.
struct Delivered {
  std::string place;
  time_t changed;
};

InboxFile fileOf(const Delivered& d) {
  InboxFile f;
  const size_t slash = d.place.find('/');
  f.hasTerminal = slash != std::string::npos;
  f.terminal = f.hasTerminal ? d.place.substr(0, slash) : "";
  f.name = f.hasTerminal ? d.place.substr(slash + 1) : d.place;
  f.changed = {d.changed, 0};
  f.modified = {d.changed + 1000, 0};
  return f;
}

// The pass over the files, each folder offered its files in the order
// given and the folders added in the order they first appear.
InboxScan passOf(const std::vector<Delivered>& files) {
  std::vector<std::string> folders;
  for (const Delivered& d : files) {
    const std::string folder = fileOf(d).hasTerminal ? fileOf(d).terminal : "";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  PassOrder pass;
  for (const std::string& folder : folders) {
    FolderFiles in;
    for (const Delivered& d : files) {
      InboxFile f = fileOf(d);
      if ((f.hasTerminal ? f.terminal : "") == folder) in.offer(std::move(f));
    }
    pass.add(std::move(in), folder, !folder.empty());
  }
  return pass.finish();
}

// prefix and the number i ("f12"); appended, as g++ 12 warns falsely on
// a literal + a temporary string.
std::string numbered(const char* prefix, size_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

Places placesOf(const InboxScan& scan) {
  Places out;
  for (const InboxFile& f : scan.files) out.push_back(f.hasTerminal ? f.terminal + "/" + f.name : f.name);
  return out;
}

struct OrderCase {
  const char* name;
  std::vector<Delivered> files;
  Places pass;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class PassOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PassOrderTest, TakesTheFilesInTurnWhateverOrderTheyAreListedIn) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(placesOf(passOf(c.files)), c.pass);
  std::vector<Delivered> reversed(c.files.rbegin(), c.files.rend());
  EXPECT_EQ(placesOf(passOf(reversed)), c.pass) << "listed the other way round";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassOrderTest,
    ::testing::Values(
        OrderCase{"one_folder_by_change_time", {{"b.txt", 20}, {"a.txt", 30}, {"c.txt", 10}},
                  {"c.txt", "b.txt", "a.txt"}},
        // The oldest of each folder, the folders by their oldest file; then
        // the second of each in the same order.
        OrderCase{"terminals_in_turn",
                  {{"T2/c.txt", 1}, {"a.txt", 2}, {"T1/d.txt", 3}, {"T1/g.txt", 4}, {"T2/e.txt", 5}, {"b.txt", 6}},
                  {"T2/c.txt", "a.txt", "T1/d.txt", "T2/e.txt", "b.txt", "T1/g.txt"}},
        // A terminal whose one file came last still goes before the second
        // file of a folder that delivered long before.
        OrderCase{"first_of_every_folder_before_the_second_of_any",
                  {{"T1/a", 1}, {"T1/b", 2}, {"T1/c", 3}, {"T2/z", 100}, {"T3/y", 50}},
                  {"T1/a", "T3/y", "T2/z", "T1/b", "T1/c"}},
        // The same change time: inbox/ itself before a terminal, terminals
        // by name, files in a folder by name.
        OrderCase{"ties_by_place",
                  {{"T2/a", 5}, {"T1/b", 5}, {"T1/a", 5}, {"x", 5}, {"w", 5}},
                  {"w", "T1/a", "T2/a", "x", "T1/b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// However many files one folder holds, a pass keeps kPassFiles, the
// oldest; every folder is in it; the counts cover every file.
TEST(PassOrderBoundTest, KeepsTheOldestAndLetsEveryFolderIn) {
  std::vector<Delivered> files;
  for (size_t i = 0; i < 2 * kPassFiles; ++i) {
    // Offered newest first, so the bound must let the older ones push out the newer.
    files.push_back({numbered("f", i), static_cast<time_t>(10 * kPassFiles - i)});
    files.push_back({numbered("T1/f", i), static_cast<time_t>(10 * kPassFiles - i)});
  }
  files.push_back({"T2/late", static_cast<time_t>(100 * kPassFiles)});
  const InboxScan scan = passOf(files);
  EXPECT_EQ(scan.total, 4 * kPassFiles + 1);
  ASSERT_EQ(scan.waiting.size(), 3u);
  for (const WaitingIn& w : scan.waiting) {
    EXPECT_EQ(w.files, w.terminal == "T2" ? 1u : 2 * kPassFiles) << w.terminal;
  }
  ASSERT_EQ(scan.files.size(), kPassFiles);
  const Places places = placesOf(scan);
  // The oldest of T1 and of inbox/ (same time: inbox/ first), then T2's one.
  const std::string oldest = numbered("f", 2 * kPassFiles - 1);
  EXPECT_EQ(places[0], oldest);
  EXPECT_EQ(places[1], "T1/" + oldest);
  EXPECT_EQ(places[2], "T2/late");
  // Then the two folders in turn, each by change time, up to the bound.
  EXPECT_EQ(places[3], numbered("f", 2 * kPassFiles - 2));
  // After the first three, two a rank; an odd rest ends on inbox/'s file.
  static_assert((kPassFiles - 3) % 2 == 1);
  const size_t lastRank = (kPassFiles - 3) / 2 + 1;
  EXPECT_EQ(places.back(), numbered("f", 2 * kPassFiles - 1 - lastRank));
  EXPECT_EQ(places[places.size() - 2], numbered("T1/f", 2 * kPassFiles - lastRank));
}

TEST(PassOrderBoundTest, CountsEachFolderAndItsOldestModification) {
  FolderFiles in;
  for (const time_t changed : {30, 10, 20}) in.offer(fileOf({numbered("T1/f", static_cast<size_t>(changed)), changed}));
  EXPECT_EQ(in.count().files, 3u);
  EXPECT_EQ(in.count().oldest.tv_sec, 1010);
  PassOrder pass;
  pass.add(std::move(in), "T1", true);
  pass.add(FolderFiles(), "T2", true);  // an empty folder is not waiting
  pass.blocked("T3", 13);
  const InboxScan scan = pass.finish();
  ASSERT_EQ(scan.waiting.size(), 1u);
  EXPECT_EQ(scan.waiting[0].terminal, "T1");
  EXPECT_TRUE(scan.waiting[0].hasTerminal);
  ASSERT_EQ(scan.blocked.size(), 1u);
  EXPECT_EQ(scan.blocked[0].error, 13);
}

}  // namespace
}  // namespace dorvek::spool
