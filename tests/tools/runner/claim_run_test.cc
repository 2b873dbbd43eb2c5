// One try of a claim for each way dorVek can end: where the booking file
// and the list are afterwards, and what counts against the file.
#include "runner/claim_run.h"

#include <filesystem>

#include "tools/spool/spool_fixture.h"

namespace dorvek::run {

// A failed comparison names the end, not its bytes.
void PrintTo(ClaimEnd end, std::ostream* os) {
  // Each known end prints its enumerator name and returns at once; any other value falls through
  // to its integer.
  switch (end) {
    case ClaimEnd::kDone: *os << "kDone"; return;
    case ClaimEnd::kAgain: *os << "kAgain"; return;
    case ClaimEnd::kFailed: *os << "kFailed"; return;
  }
  *os << static_cast<int>(end);
}

}  // namespace dorvek::run

namespace dorvek::test {
namespace {

using run::ClaimEnd;
using run::TransferRequest;
using run::TransferResult;
using Files = std::vector<std::string>;

// The read count is fixed at 3, so a case varies only by exit status and the failed and
// interrupted counts.
RunSummary summary(int status, uint64_t failed, uint64_t interrupted = 0) {
  RunSummary s;
  s.status = status;
  s.counts.read = 3;
  s.counts.failed = failed;
  s.counts.interrupted = interrupted;
  return s;
}

struct EndCase {
  const char* name;
  TransferResult transfer;
  std::string listLines;  // what dorVek wrote to the list
  ClaimEnd end;
  // Whether this end adds a .failed-N marker to the claim folder and raises claim.failures.
  bool counted;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ClaimRunTest : public SpoolTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ClaimRunTest, PublishesTheListThenMovesOrKeepsTheFile) {
  const EndCase& c = GetParam();
  deliver("a.txt", "bookings");
  spool::Claim claim = claimFirst();
  run::ClaimResult result;
  // The fake transfer writes the case's lines to the list path, cut to the part after the spool
  // folder and its slash, which is the relative path that dir.write takes.
  const auto transfer = [&](const TransferRequest& r) {
    dir.write(r.list.substr(dir.path().size() + 1), c.listLines);
    return c.transfer;
  };
  // The claim holds number 1, so this run's list and any failure marker take the next number, 2.
  ASSERT_TRUE(run::runClaim(spool, claim, "", 3, transfer, result).isOk());
  EXPECT_EQ(result.end, c.end);
  // A list without lines is never published, so outbox/ stays empty for done_all_duplicates and
  // server_down.
  EXPECT_EQ(result.listPublished, !c.listLines.empty());
  EXPECT_EQ(filesIn("outbox"),
            c.listLines.empty() ? Files{} : Files{"outbox/rzl-000000000002.txt"});
  if (c.end == ClaimEnd::kDone) {
    Files done{"done/000000000001/a.txt"};
    // The marker stays beside the file, in the claim folder that moves to done/, and is expected
    // first, since '.' sorts before letters.
    if (c.counted) done.insert(done.begin(), "done/000000000001/.failed-000000000002");
    EXPECT_EQ(filesIn("done"), done);
    EXPECT_EQ(filesIn("work"), Files{});
  } else {
    Files kept{"work/000000000001/a.txt"};
    if (c.counted) kept.insert(kept.begin(), "work/000000000001/.failed-000000000002");
    EXPECT_EQ(filesIn("work"), kept);
    // The failure count is read only from a kept claim.
    EXPECT_EQ(claim.failures, c.counted ? 1 : 0);
  }
}

const std::string kLine = "WERK2               ,00002001,02.03.2009\n";

// Only a summary with failed bookings, or status 1, counts against the file. A missing summary
// (killed), or interrupted bookings, keeps the file without a mark.
INSTANTIATE_TEST_SUITE_P(
    Ends, ClaimRunTest,
    ::testing::Values(
        EndCase{"done", {0, summary(0, 0)}, kLine, ClaimEnd::kDone, false},
        EndCase{"done_all_duplicates", {0, summary(0, 0)}, "", ClaimEnd::kDone, false},
        EndCase{"server_down", {255, summary(255, 0)}, "", ClaimEnd::kAgain, false},
        EndCase{"connection_lost_half_way", {255, summary(255, 0, 1)}, kLine, ClaimEnd::kAgain, false},
        EndCase{"killed", {137, std::nullopt}, kLine, ClaimEnd::kAgain, false},
        EndCase{"refused_booking", {255, summary(255, 1)}, kLine, ClaimEnd::kAgain, true},
        EndCase{"statement_too_long", {1, summary(1, 0)}, "", ClaimEnd::kAgain, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit 3 passed to runClaim ends the third refused run in kFailed. Each run's list number (2,
// 3, 4) names both its published list and its marker.
TEST_F(SpoolTest, AFileRefusedOftenEnoughFailsAndTheNextRunsGoOn) {
  deliver("a.txt", "bookings");
  spool::Claim claim = claimFirst();
  const auto refused = [&](const TransferRequest& r) {
    dir.write(r.list.substr(dir.path().size() + 1), kLine);
    return TransferResult{255, summary(255, 1)};
  };
  run::ClaimResult result;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(run::runClaim(spool, claim, "", 3, refused, result).isOk());
    EXPECT_EQ(result.end, attempt < 3 ? ClaimEnd::kAgain : ClaimEnd::kFailed);
  }
  EXPECT_EQ(filesIn("failed"),
            (Files{"failed/000000000001/.failed-000000000002", "failed/000000000001/.failed-000000000003",
                   "failed/000000000001/.failed-000000000004", "failed/000000000001/.grund",
                   "failed/000000000001/a.txt"}));
  // The reason text begins with how many runs were refused.
  EXPECT_EQ(spool::reasonText(result.reason).rfind("3 Laeufe abgewiesen", 0), 0u);
  EXPECT_EQ(filesIn("work"), Files{});
  EXPECT_EQ(filesIn("outbox"), (Files{"outbox/rzl-000000000002.txt", "outbox/rzl-000000000003.txt",
                                      "outbox/rzl-000000000004.txt"}));
}

// Rising delivery times make claimFirst take T7, b, c and then the UTF-8 folder, in that order.
TEST_F(SpoolTest, TheTerminalIsTheFoldersNameInLatin1OrTheConfiguredOne) {
  deliver("T7/a.txt", "x", 1000);
  deliver("b.txt", "x", 2000);
  deliver("c.txt", "x", 3000);
  deliver("K\xC3\xBC" "che/d.txt", "x", 4000);
  std::vector<std::string> terminals;
  const auto record = [&](const TransferRequest& r) {
    terminals.push_back(r.hasTerminal ? r.terminal : "(none)");
    return TransferResult{0, summary(0, 0)};
  };
  run::ClaimResult result;
  // One configured value per claim, in delivery order. A terminal folder's name wins over the
  // configured value; a file in inbox/ itself takes the configured one, or none when it is empty.
  for (const char* configured : {"CI", "CI", "", ""}) {
    spool::Claim claim = claimFirst();
    ASSERT_TRUE(run::runClaim(spool, claim, configured, 3, record, result).isOk());
  }
  // The UTF-8 folder name comes back as its Latin-1 byte 0xFC.
  EXPECT_EQ(terminals, (Files{"T7", "CI", "(none)", "K\xFC" "che"}));
}

}  // namespace
}  // namespace dorvek::test
