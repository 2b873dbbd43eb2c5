// retry: a failed file goes back where it came from, under its own
// name, and the next run takes it; what cannot go back stays as it was.
#include "spool_tool/retry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tools/spool/spool_fixture.h"

namespace dorvek::spool {

// A failed comparison names the outcome, not its bytes.
void PrintTo(Returned returned, std::ostream* os) {
  // Each listed enumerator returns after its name; a value outside them falls past the switch and
  // is printed as its number.
  switch (returned) {
    case Returned::kReturned: *os << "kReturned"; return;
    case Returned::kNameTaken: *os << "kNameTaken"; return;
    case Returned::kNoFolder: *os << "kNoFolder"; return;
    case Returned::kOldFormat: *os << "kOldFormat"; return;
    case Returned::kNotOneFile: *os << "kNotOneFile"; return;
    case Returned::kNotRegular: *os << "kNotRegular"; return;
    case Returned::kTerminalName: *os << "kTerminalName"; return;
    case Returned::kRemainsRemoved: *os << "kRemainsRemoved"; return;
  }
  *os << static_cast<int>(returned);
}

}  // namespace dorvek::spool

namespace dorvek::test {
namespace {

using Files = std::vector<std::string>;

// One row of the parameterized table: what is delivered and failed, what is changed afterwards,
// the operator's argument, the outcome expected, and the full listings of inbox/ and failed/ after
// the retry.
struct RetryCase {
  const char* name;
  // Empty means nothing is delivered; the row then builds failed/ itself in change.
  std::string delivered;  // in the inbox, then failed as a run does
  // Gets the temp dir, which is the spool's root: the lambdas below write to root + "/inbox/..."
  // and root + "/failed/...".
  std::function<void(const std::string& root)> change;  // after that
  std::string argument;   // as the operator names it
  spool::Returned returned;
  Files inboxAfter;
  Files failedAfter;
};

// Failure messages name the row instead of printing its fields.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public SpoolTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, PutsTheFileBackOrLeavesEverythingAsItWas) {
  const RetryCase& c = GetParam();
  // Delivers one file, scans and takes it; a claimed file gets a failure counted as 7 and is moved
  // to failed/ with a reason, which is why the listings below hold .failed-000000000007 and
  // .grund.
  if (!c.delivered.empty()) {
    deliver(c.delivered, "bookings\n");
    spool::InboxScan scan;
    ASSERT_TRUE(spool.scanInbox(scan).isOk());
    ASSERT_EQ(scan.files.size(), 1u);
    spool::TakeResult taken;
    ASSERT_TRUE(spool.take(scan.files[0], taken).isOk());
    // When take does not claim, nothing is counted or moved here; the terminal-name row's listing
    // has a .grund and the file in failed/ but no .failed- counter.
    if (taken.taken == spool::Taken::kClaimed) {
      ASSERT_TRUE(spool.countFailure(taken.claim, 7).isOk());
      ASSERT_TRUE(spool.moveToFailed(taken.claim, spool::Reason::asWritten("3 Laeufe abgewiesen")).isOk());
    }
  }
  if (c.change) c.change(dir.path());

  // The argument goes through findFailed as the operator would type it, so both the bare number
  // and failed/<number>/ must resolve.
  std::vector<spool::FailedEntry> entries;
  ASSERT_TRUE(spool::failedEntries(spool, entries).isOk());
  const spool::FailedEntry* entry = spool_tool::findFailed(entries, c.argument);
  ASSERT_NE(entry, nullptr) << c.argument;
  // An ok status only says the call worked; the outcome, a return or a refusal, is read from
  // returned.
  spool::Returned returned = spool::Returned::kReturned;
  ASSERT_TRUE(spool::returnToInbox(spool, *entry, returned).isOk());
  EXPECT_EQ(returned, c.returned);
  EXPECT_EQ(filesIn("inbox"), c.inboxAfter);
  EXPECT_EQ(filesIn("failed"), c.failedAfter);
  // Only a returned file goes on to the next run; refused rows end once the listings match.
  if (c.returned != spool::Returned::kReturned) return;
  // The next run takes it, as any delivered file.
  std::vector<spool::FailedEntry> left;
  ASSERT_TRUE(spool::failedEntries(spool, left).isOk());
  EXPECT_TRUE(left.empty());
  // The next claim reads the same bytes that were delivered, so the file came back whole and is
  // taken like any other delivery.
  const spool::Claim claim = claimFirst();
  EXPECT_EQ(TempDir::read(claim.bookings), "bookings\n");
}

// A named pipe: the file in a claim that is not regular.
void makeFifo(const std::string& path) { mkfifo(path.c_str(), 0600); }

// The first claim's folder, number 000000000001, as the prefix of the expected listings.
const std::string kAside = "failed/000000000001/";

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(
        RetryCase{"by_its_number", "T1/a.txt", nullptr, "000000000001", spool::Returned::kReturned,
                  {"inbox/T1/a.txt"}, {}},
        RetryCase{"by_its_place", "a.txt", nullptr, "failed/000000000001/", spool::Returned::kReturned,
                  {"inbox/a.txt"}, {}},
        RetryCase{"a_terminal_in_latin1", "K\xc3\xbc" "che/a.txt", nullptr, "000000000001",
                  spool::Returned::kReturned, {"inbox/K\xc3\xbc" "che/a.txt"}, {}},
        RetryCase{"a_file_of_that_name_came_meanwhile", "T1/a.txt",
                  [](const std::string& root) { std::ofstream(root + "/inbox/T1/a.txt") << "newer\n"; },
                  "000000000001", spool::Returned::kNameTaken, {"inbox/T1/a.txt"},
                  {kAside + ".failed-000000000007", kAside + ".grund", kAside + "T1/a.txt"}},
        RetryCase{"its_terminal_folder_was_removed", "T1/a.txt",
                  [](const std::string& root) { std::filesystem::remove(root + "/inbox/T1"); }, "000000000001",
                  spool::Returned::kNoFolder, {},
                  {kAside + ".failed-000000000007", kAside + ".grund", kAside + "T1/a.txt"}},
        RetryCase{"its_terminal_folder_is_now_a_link", "T1/a.txt",
                  [](const std::string& root) {
                    // The terminal folder becomes a link to a real folder outside inbox/; retry
                    // must answer kNoFolder and write nothing through it, so the link lists with
                    // nothing under it.
                    std::filesystem::remove(root + "/inbox/T1");
                    std::filesystem::create_directory(root + "/elsewhere");
                    std::filesystem::create_directory_symlink(root + "/elsewhere", root + "/inbox/T1");
                  },
                  // (the fixture names the link after its target)
                  "000000000001", spool::Returned::kNoFolder, {"elsewhere"},
                  {kAside + ".failed-000000000007", kAside + ".grund", kAside + "T1/a.txt"}},
        RetryCase{"a_fifo_would_be_set_aside_again", "",
                  [](const std::string& root) {
                    // A claim folder holding only a FIFO, with no reason and no counter: refused
                    // as kNotRegular and left as it was.
                    std::filesystem::create_directories(root + "/" + kAside + "T1");
                    makeFifo(root + "/" + kAside + "T1/pipe");
                  },
                  "000000000001", spool::Returned::kNotRegular, {}, {kAside + "T1/pipe"}},
        RetryCase{"a_terminal_name_that_is_not_text", "T\x1b/a.txt", nullptr, "000000000001",
                  spool::Returned::kTerminalName, {}, {kAside + ".grund", kAside + "T\x1b/a.txt"}},
        RetryCase{"two_files_a_crash_left_in_one_claim", "",
                  [](const std::string& root) {
                    // Two files in one claim, so it cannot say which one goes back: kNotOneFile,
                    // and both stay.
                    std::filesystem::create_directories(root + "/" + kAside);
                    std::ofstream(root + "/" + kAside + "a.txt") << "x";
                    std::ofstream(root + "/" + kAside + "b.txt") << "x";
                  },
                  "000000000001", spool::Returned::kNotOneFile, {}, {kAside + "a.txt", kAside + "b.txt"}},
        RetryCase{"named_as_before_the_claim_folders", "",
                  [](const std::string& root) { std::ofstream(root + "/failed/000000000003-T1-a.txt") << "x"; },
                  "000000000003-T1-a.txt", spool::Returned::kOldFormat, {}, {"failed/000000000003-T1-a.txt"}},
        // What a retry cut short between the rename and the clean-up leaves.
        RetryCase{"only_the_reason_left", "",
                  [](const std::string& root) {
                    // The terminal folder, reason and counter of a claim whose file is gone; retry
                    // removes them as kRemainsRemoved, leaving failed/ empty, and the argument has
                    // no trailing slash.
                    std::filesystem::create_directories(root + "/" + kAside + "T1");
                    std::ofstream(root + "/" + kAside + ".grund") << "grund\n";
                    std::ofstream(root + "/" + kAside + ".failed-000000000002");
                  },
                  "failed/000000000001", spool::Returned::kRemainsRemoved, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpoolTest, RetryNamesEachFileOnALineAndRefusesWhatIsNotThere) {
  // Delivered at times 1000 and 2000; each claimFirst takes the oldest, so T1/a.txt becomes claim
  // 1 and b\n2.txt claim 2, and both go to failed/.
  deliver("T1/a.txt", "x", 1000);
  deliver("b\n2.txt", "x", 2000);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(spool.moveToFailed(claimFirst(), spool::Reason::asWritten("grund")).isOk());
  // A newer file of the same name now blocks T1/a.txt from going back.
  dir.write("inbox/T1/a.txt", "newer");
  std::vector<spool::FailedEntry> entries;
  ASSERT_TRUE(spool::failedEntries(spool, entries).isOk());
  // A number that is not in failed/ and a bare failed/ both resolve to no entry.
  EXPECT_EQ(spool_tool::findFailed(entries, "000000000009"), nullptr);
  EXPECT_EQ(spool_tool::findFailed(entries, "failed/"), nullptr);

  CapturedOutput out, err;
  // retryEntries returns false when any entry stays; the one returned goes to out on one line, its
  // line break written as \x0A, and the one that stays goes to err.
  EXPECT_FALSE(spool_tool::retryEntries(spool, {&entries[0], &entries[1]}, out.file(), err.file()));
  EXPECT_EQ(out.text(), "failed/000000000002: zurueck nach inbox/b\\x0A2.txt\n");
  EXPECT_EQ(err.text(), "dorVek-spool: failed/000000000001 bleibt: inbox/T1/a.txt gibt es schon; nichts ersetzt\n");
}

}  // namespace
}  // namespace dorvek::test
