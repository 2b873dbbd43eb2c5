// The spool's moves on real files: what the inbox offers, a claim, the
// counter, publishing, done and failed, and every state a crash can leave.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "spool_fixture.h"

namespace dorvek::test {
namespace {

using run::Claim;
using run::InboxFile;
using Files = std::vector<std::string>;

TEST_F(SpoolTest, InboxOffersCompleteFilesOldestFirstWithTheirTerminal) {
  deliver("b.txt", "x", 3000);
  deliver("T2/c.txt", "x", 1000);
  deliver("a.txt", "x", 2000);
  deliver("T1/d.txt", "x", 2000);  // same time as a.txt: by path after it
  deliver(".writing", "x", 1);      // a collector's file in work
  deliver("T1/.writing", "x", 1);
  deliver(".hidden/e.txt", "x", 1);  // a hidden folder is not a terminal
  std::filesystem::create_directories(dir.path() + "/inbox/T3/deeper");
  dir.write("inbox/T3/deeper/f.txt", "x");

  std::vector<InboxFile> inbox;
  ASSERT_TRUE(spool.scanInbox(inbox).isOk());
  std::vector<std::string> seen;
  for (const InboxFile& f : inbox) seen.push_back(f.terminal + "|" + f.name);
  EXPECT_EQ(seen, (Files{"T2|c.txt", "T1|d.txt", "|a.txt", "|b.txt"}));
  EXPECT_TRUE(inbox[0].hasTerminal);
  EXPECT_FALSE(inbox[2].hasTerminal);
}

TEST_F(SpoolTest, ClaimMovesTheFileIntoANumberedClaim) {
  deliver("T1/a.txt", "bookings");
  deliver("b.txt", "more", 2000);
  const Claim first = claimFirst();
  const Claim second = claimFirst();
  EXPECT_EQ(first.bookings, dir.path() + "/work/000000000001/T1/a.txt");
  EXPECT_EQ(second.bookings, dir.path() + "/work/000000000002/b.txt");
  EXPECT_EQ(TempDir::read(first.bookings), "bookings");
  EXPECT_EQ(filesIn("inbox"), Files{});

  std::vector<Claim> claims;
  ASSERT_TRUE(spool.claims(claims).isOk());
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].terminal, "T1");
  EXPECT_TRUE(claims[0].hasTerminal);
  EXPECT_EQ(claims[1].name, "b.txt");
  EXPECT_FALSE(claims[1].hasTerminal);
}

TEST_F(SpoolTest, AFileTakenByAnotherLeavesNoClaim) {
  deliver("a.txt", "x");
  std::vector<InboxFile> inbox;
  ASSERT_TRUE(spool.scanInbox(inbox).isOk());
  unlink(inbox[0].path.c_str());
  Claim claim;
  EXPECT_EQ(spool.claim(inbox[0], claim).code(), ENOENT);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/work"));
}

TEST_F(SpoolTest, NumbersAreNeverRepeated) {
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(spool.nextNumber(a).isOk());
  ASSERT_TRUE(spool.nextNumber(b).isOk());
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(TempDir::read(dir.path() + "/sequence"), "3\n");

  // What a crash in the middle of writing the counter leaves beside it.
  dir.write(".sequence.tmp-0123456789abcdef", "9");
  ASSERT_TRUE(spool.prepare().isOk());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.sequence.tmp-0123456789abcdef"));

  // A counter that is not a number is a fault, not a fresh start.
  dir.write("sequence", "drei\n");
  EXPECT_EQ(spool.nextNumber(a).code(), EINVAL);
}

TEST_F(SpoolTest, PublishingRenamesOnlyAListWithLinesAndNeverReplacesOne) {
  deliver("a.txt", "x");
  const Claim claim = claimFirst();
  bool published = false;

  dir.write("work/000000000001/.list-000000000007", "");
  ASSERT_TRUE(spool.publishList(spool.listPath(claim, 7), 7, published).isOk());
  EXPECT_FALSE(published);
  EXPECT_EQ(filesIn("outbox"), Files{});

  dir.write("work/000000000001/.list-000000000008", "WERK2,1,02.03.2009\n");
  chmod(spool.listPath(claim, 8).c_str(), 0600);
  ASSERT_TRUE(spool.publishList(spool.listPath(claim, 8), 8, published).isOk());
  EXPECT_TRUE(published);
  EXPECT_EQ(filesIn("outbox"), Files{"outbox/rzl-000000000008.txt"});
  struct stat st {};
  ASSERT_EQ(stat(spool.publishedPath(8).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the recalculation's group reads it

  dir.write("work/000000000001/.list-000000000008", "other\n");
  EXPECT_EQ(spool.publishList(spool.listPath(claim, 8), 8, published).code(), EEXIST);
  EXPECT_EQ(TempDir::read(spool.publishedPath(8)), "WERK2,1,02.03.2009\n");
  EXPECT_EQ(TempDir::read(spool.listPath(claim, 8)), "other\n");
}

TEST_F(SpoolTest, DoneAndFailedKeepNumberTerminalAndName) {
  deliver("T1/a.txt", "x", 1000);
  deliver("a.txt", "y", 2000);  // the same name again: no clash in done/
  const Claim first = claimFirst();
  Claim second = claimFirst();
  ASSERT_TRUE(spool.finishDone(first).isOk());
  ASSERT_TRUE(spool.countFailure(second, 9).isOk());
  EXPECT_EQ(second.failures, 1);
  ASSERT_TRUE(spool.quarantine(second).isOk());
  EXPECT_EQ(filesIn("done"), Files{"done/000000000001-T1-a.txt"});
  EXPECT_EQ(filesIn("failed"), Files{"failed/000000000002-a.txt"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/work"));
}

// Every state a kill -9 or a power cut can leave a claim in, and what the
// next run's recovery makes of it.
struct CrashCase {
  const char* name;
  Files before;     // in work/000000000001/: empty files, or folders ("T1/")
  Files withLines;  // of those, the ones that hold a list line
  Files afterWork;  // what is left in work/
  Files outbox;
};

class RecoveryTest : public SpoolTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RecoveryTest, LeavesEveryFileInOnePlaceAndEveryListPublishedOnce) {
  const CrashCase& c = GetParam();
  std::filesystem::create_directories(dir.path() + "/work/000000000001");
  for (const std::string& f : c.before) {
    if (f.back() == '/') {  // an empty folder
      std::filesystem::create_directories(dir.path() + "/work/000000000001/" + f);
      continue;
    }
    const bool lines = std::find(c.withLines.begin(), c.withLines.end(), f) != c.withLines.end();
    std::filesystem::create_directories(std::filesystem::path(dir.path() + "/work/000000000001/" + f).parent_path());
    dir.write("work/000000000001/" + f, lines ? "WERK2,1,02.03.2009\n" : "");
  }
  std::vector<uint64_t> published;
  ASSERT_TRUE(spool.recover(published).isOk());
  EXPECT_EQ(filesIn("work"), c.afterWork);
  EXPECT_EQ(filesIn("outbox"), c.outbox);
  EXPECT_EQ(published.size(), c.outbox.size());
  // Recovery again finds nothing more to do.
  published.clear();
  ASSERT_TRUE(spool.recover(published).isOk());
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(filesIn("work"), c.afterWork);
}

const std::string kClaim = "work/000000000001/";

INSTANTIATE_TEST_SUITE_P(
    Crashes, RecoveryTest,
    ::testing::Values(
        CrashCase{"claim_made_file_not_yet_moved", {}, {}, {}, {}},
        CrashCase{"terminal_folder_made_file_not_yet_moved", {"T1/"}, {}, {}, {}},
        CrashCase{"claimed_not_run", {"a.txt"}, {}, {kClaim + "a.txt"}, {}},
        CrashCase{"killed_during_run_nothing_stored",
                  {"a.txt", ".list-000000000002"}, {}, {kClaim + "a.txt"}, {}},
        CrashCase{"killed_during_run_some_stored",
                  {"T1/a.txt", ".list-000000000002"}, {".list-000000000002"},
                  {kClaim + "T1/a.txt"}, {"outbox/rzl-000000000002.txt"}},
        CrashCase{"two_killed_runs_in_a_row",
                  {"a.txt", ".list-000000000002", ".list-000000000005", ".failed-000000000003"},
                  {".list-000000000002", ".list-000000000005"},
                  {kClaim + ".failed-000000000003", kClaim + "a.txt"},
                  {"outbox/rzl-000000000002.txt", "outbox/rzl-000000000005.txt"}},
        CrashCase{"done_moved_claim_not_yet_removed", {".failed-000000000002", "T1/"}, {}, {}, {}},
        // dorVek killed before it renamed its new list into place.
        CrashCase{"done_moved_list_never_placed", {".rzl-0a1b2c3d4e5f", "T1/"}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list already published under its number is never overwritten:
// recovery stops and leaves both for the operator.
TEST_F(SpoolTest, RecoveryNeverOverwritesAPublishedList) {
  std::filesystem::create_directories(dir.path() + "/work/000000000001");
  dir.write("work/000000000001/a.txt", "x");
  dir.write("work/000000000001/.list-000000000002", "new\n");
  dir.write("outbox/rzl-000000000002.txt", "old\n");
  std::vector<uint64_t> published;
  EXPECT_EQ(spool.recover(published).code(), EEXIST);
  EXPECT_EQ(TempDir::read(dir.path() + "/outbox/rzl-000000000002.txt"), "old\n");
  EXPECT_EQ(TempDir::read(dir.path() + "/work/000000000001/.list-000000000002"), "new\n");
}

TEST_F(SpoolTest, CountsWhatWaitsWhere) {
  deliver("a.txt", "x", 1000);
  deliver("T1/b.txt", "x", 1500);
  deliver("c.txt", "x", 1600);
  Claim claim = claimFirst();
  ASSERT_TRUE(spool.quarantine(claim).isOk());
  claimFirst();
  dir.write("outbox/rzl-000000000009.txt", "x\n");
  const run::SpoolCounts counts = spool.count(timespec{1700, 500000000});
  EXPECT_EQ(counts.inbox, 1u);
  EXPECT_DOUBLE_EQ(counts.oldestInboxAgeSeconds, 100.5);
  EXPECT_EQ(counts.claimed, 1u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(counts.outbox, 1u);
}

}  // namespace
}  // namespace dorvek::test
