// A claim as one unit: what each entry is, and that recovery, the runner's
// claims and the view of failed/ read the same claim the same way: one
// rule for a folder the service did not make (never entered), one for a
// second file (the first by place is the booking file); memory bounded
// however many entries a claim holds.
#include "spool/claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "spool/texts.h"
#include "spool_fixture.h"

namespace dorvek::test {
namespace {

using spool::ClaimEntryType;
using Files = std::vector<std::string>;

struct KindCase {
  const char* name;
  const char* entry;
  mode_t mode;      // type and permission bits
  bool ownedByService;
  bool atTop;
  ClaimEntryType type;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ClassifyTest, ByNameAndWhatTheEntryIs) {
  const KindCase& c = GetParam();
  struct stat st {};
  st.st_mode = c.mode;
  st.st_uid = c.ownedByService ? 1000 : 1001;
  EXPECT_EQ(spool::classifyClaimEntry(c.entry, st, c.atTop, 1000), c.type);
}

constexpr mode_t kFile = S_IFREG | 0640;
constexpr mode_t kOwnFolder = S_IFDIR | 0700;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        KindCase{"booking_file", "a.txt", kFile, true, true, ClaimEntryType::kBookingFile},
        KindCase{"booking_file_of_anyone_in_its_terminal_folder", "a.txt", kFile, false, false,
                 ClaimEntryType::kBookingFile},
        KindCase{"terminal_folder", "T1", kOwnFolder, true, true, ClaimEntryType::kTerminalFolder},
        KindCase{"folder_of_someone_else", "T1", kOwnFolder, false, true, ClaimEntryType::kUnexpected},
        KindCase{"folder_the_group_may_write", "T1", S_IFDIR | 02770, true, true, ClaimEntryType::kUnexpected},
        KindCase{"folder_anyone_may_write", "T1", S_IFDIR | 0703, true, true, ClaimEntryType::kUnexpected},
        KindCase{"folder_in_a_terminal_folder", "deeper", kOwnFolder, true, false, ClaimEntryType::kUnexpected},
        KindCase{"hidden_folder", ".T1", kOwnFolder, true, true, ClaimEntryType::kUnexpected},
        KindCase{"link", "a.txt", S_IFLNK | 0777, true, true, ClaimEntryType::kUnexpected},
        KindCase{"fifo", "a.txt", S_IFIFO | 0600, true, false, ClaimEntryType::kUnexpected},
        KindCase{"list", ".list-000000000002", kFile, true, true, ClaimEntryType::kList},
        KindCase{"list_as_a_link", ".list-000000000002", S_IFLNK | 0777, true, true, ClaimEntryType::kUnexpected},
        KindCase{"list_in_a_terminal_folder", ".list-000000000002", kFile, true, false,
                 ClaimEntryType::kUnexpected},
        KindCase{"marker", ".failed-000000000003", kFile, true, true, ClaimEntryType::kFailedMarker},
        KindCase{"reason", ".grund", kFile, true, true, ClaimEntryType::kReason},
        KindCase{"reason_in_a_terminal_folder", ".grund", kFile, true, false, ClaimEntryType::kUnexpected},
        KindCase{"list_never_placed", "..list-000000000002.tmp-0a1b2c3d4e5f6a7b", kFile, true, true,
                 ClaimEntryType::kUnplacedList},
        KindCase{"older_list_never_placed", ".rzl-0a1b2c3d4e5f", kFile, true, true, ClaimEntryType::kUnplacedList},
        KindCase{"copy_cut_short", ".copy.tmp-0123456789abcdef", kFile, true, false,
                 ClaimEntryType::kCutShortWrite},
        KindCase{"older_copy_cut_short", ".copy", kFile, true, false, ClaimEntryType::kCutShortWrite},
        KindCase{"reason_cut_short", "..grund.tmp-0123456789abcdef", kFile, true, true,
                 ClaimEntryType::kCutShortWrite},
        KindCase{"other_hidden_file", ".notes", kFile, true, true, ClaimEntryType::kOtherHidden}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes root/claim/ with entries: "x" a file, "T1/" a folder, "~T1/..." a
// folder the group may write (made by someone else than the service).
void plant(const TempDir& dir, const std::string& claim, const Files& entries) {
  const std::string at = dir.path() + "/" + claim + "/";
  std::filesystem::create_directories(at);
  for (std::string e : entries) {
    const bool foreign = e[0] == '~';
    if (foreign) e.erase(0, 1);
    if (e.back() == '/') {
      std::filesystem::create_directories(at + e);
    } else {
      std::filesystem::create_directories(std::filesystem::path(at + e).parent_path());
      dir.write(claim + "/" + e, "x");
    }
    if (foreign) {
      ASSERT_EQ(chmod((at + e.substr(0, e.find('/'))).c_str(), 02770), 0) << e;
    }
  }
}

struct ReadCase {
  const char* name;
  Files entries;
  bool offered;        // the runner's claims offer it, and recovery keeps it
  std::string reason;  // recovery's, when it fails the claim
  std::string shown;   // what the view of failed/ names, with how many entries
  size_t shownEntries;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ClaimReadersTest : public SpoolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ClaimReadersTest, RecoveryTheRunnerAndTheViewSeeTheSameClaim) {
  const ReadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(plant(dir, "work/000000000001", c.entries));
  ASSERT_NO_FATAL_FAILURE(plant(dir, "failed/000000000002", c.entries));

  std::vector<spool::Claim> claims;
  ASSERT_TRUE(spool.claims(claims).isOk());
  EXPECT_EQ(claims.size(), c.offered ? 1u : 0u);

  std::vector<spool::FailedEntry> failed;
  ASSERT_TRUE(spool::failedEntries(spool, failed).isOk());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(spool::shownInClaim(failed[0].claim), c.shown);
  EXPECT_EQ(failed[0].files, c.shownEntries);

  spool::Recovery recovery;
  ASSERT_TRUE(spool.recover(recovery).isOk());
  if (c.offered) {
    EXPECT_TRUE(recovery.failed.empty());
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(spool::shownInClaim(claims[0]), c.shown);
    return;
  }
  ASSERT_EQ(recovery.failed.size(), 1u);
  EXPECT_EQ(spool::reasonText(recovery.failed[0].reason), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimReadersTest,
    ::testing::Values(
        ReadCase{"one_file", {"a.txt"}, true, "", "a.txt", 1},
        ReadCase{"one_file_in_its_terminal_folder", {"T1/a.txt", ".failed-000000000003"}, true, "", "T1/a.txt", 1},
        // The first by place is the booking file, whichever was made first.
        ReadCase{"second_file", {"b.txt", "T1/a.txt"}, false,
                 "Unerwartetes in der Uebernahme: b.txt (zweite Datei)", "T1/a.txt", 2},
        ReadCase{"second_file_in_the_terminal_folder", {"T1/b.txt", "T1/a.txt"}, false,
                 "Unerwartetes in der Uebernahme: T1/b.txt (zweite Datei)", "T1/a.txt", 2},
        // A collector's folder is one entry, never entered, whatever it holds.
        ReadCase{"collectors_folder_with_files", {"~a.txt/x.txt", "~a.txt/y.txt", "~a.txt/.copy/"}, false,
                 "Unerwartetes in der Uebernahme: a.txt (Ordner)", "a.txt", 1},
        ReadCase{"folder_in_a_terminal_folder", {"T1/a.txt", "T1/deeper/x.txt"}, false,
                 "Unerwartetes in der Uebernahme: T1/deeper (Ordner)", "T1/a.txt", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// However many lists a claim holds, a read keeps a bounded number, the
// lowest runs first; recovery reads again until every one is handled.
TEST_F(SpoolTest, AClaimOfManyListsIsReadInBoundedParts) {
  const size_t lists = spool::kClaimEntriesKept + 100;
  std::filesystem::create_directories(dir.path() + "/work/000000000001");
  dir.write("work/000000000001/a.txt", "x");
  for (size_t run = lists; run >= 1; --run) dir.write("work/000000000001/" + spool::listName(run), "");
  const Fd claim = openFolder(AT_FDCWD, dir.path() + "/work/000000000001");
  ASSERT_TRUE(claim.valid());
  spool::ClaimContents contents;
  ASSERT_TRUE(spool::readClaim(claim.get(), "claim", contents).isOk());
  ASSERT_EQ(contents.lists.size(), spool::kClaimEntriesKept);
  EXPECT_EQ(contents.lists.front(), 1u);
  EXPECT_EQ(contents.lists.back(), spool::kClaimEntriesKept);
  EXPECT_TRUE(contents.more);

  spool::Recovery recovery;
  ASSERT_TRUE(spool.recover(recovery).isOk());
  EXPECT_TRUE(recovery.failed.empty());
  EXPECT_EQ(filesIn("work"), Files{"work/000000000001/a.txt"});
}

Files manyLists() {
  Files out{".grund"};
  for (size_t run = 1; run <= spool::kClaimEntriesKept + 1; ++run) out.push_back(spool::listName(run));
  return out;
}

Files manyMarkers() {
  Files out{".grund", "T1/"};
  for (size_t run = 1; run <= 2 * spool::kClaimEntriesKept + 1; ++run) out.push_back(spool::failedMarkerName(run));
  return out;
}

// The one remover: what a claim's file leaves behind goes; a list, a
// second file or a folder the service did not make stays, with the claim.
TEST_F(SpoolTest, TheRemoverTakesOnlyAClaimsRemains) {
  const struct {
    const char* name;
    Files entries;
    bool removed;
  } cases[] = {
      {"remains", {".failed-000000000002", ".grund", "T1/", "T1/.copy.tmp-0123456789abcdef",
                   "..list-000000000004.tmp-0a1b2c3d4e5f6a7b"}, true},
      {"a_list", {".grund", ".list-000000000002"}, false},
      {"a_file", {".grund", "T1/a.txt"}, false},
      {"a_collectors_empty_folder", {".grund", "~x/"}, false},
      {"more_lists_than_a_read_keeps", manyLists(), false},
      {"more_markers_than_a_read_keeps", manyMarkers(), true},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    ASSERT_NO_FATAL_FAILURE(plant(scratch, "failed/000000000001", c.entries));
    const std::string claimDir = scratch.path() + "/failed/000000000001";
    const Fd claim = openFolder(AT_FDCWD, claimDir);
    ASSERT_TRUE(claim.valid());
    const Status removed = spool::removeClaimRemains(claim.get(), claimDir);
    EXPECT_EQ(removed.isOk(), c.removed) << c.name << ": " << removed.errnoText();
    EXPECT_EQ(std::filesystem::exists(claimDir), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(removed.code(), ENOTEMPTY) << c.name;
      for (std::string e : c.entries) {
        if (e[0] == '~') e.erase(0, 1);
        if (e != ".grund") {
          EXPECT_TRUE(std::filesystem::exists(claimDir + "/" + e)) << c.name << ": " << e;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dorvek::test
