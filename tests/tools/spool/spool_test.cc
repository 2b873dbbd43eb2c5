// The spool's moves on real files: what the inbox offers, a claim and its
// copy, what fails and why, the counter, publishing, done and
// failed, and every state a crash can leave.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "spool_fixture.h"

namespace dorvek::test {
namespace {

using spool::Claim;
using spool::InboxFile;
using spool::Taken;
using spool::TakeResult;
using Files = std::vector<std::string>;

TEST_F(SpoolTest, InboxOffersTerminalsInTurnByChangeTime) {
  deliver(".writing", "x", 1);  // a collector's file in work
  deliver("T1/.writing", "x", 1);
  deliver(".hidden/e.txt", "x", 1);  // a hidden folder is not a terminal
  std::filesystem::create_directories(dir.path() + "/inbox/T3/deeper");
  dir.write("inbox/T3/deeper/f.txt", "x");  // a folder in a terminal folder is not looked into
  ASSERT_NO_FATAL_FAILURE(deliverInOrder({"T2/c.txt", "a.txt", "T1/d.txt", "T1/g.txt", "T2/e.txt", "b.txt"}));
  ASSERT_EQ(mkfifo((dir.path() + "/inbox/T3/pipe").c_str(), 0600), 0);  // offered, to fail

  spool::InboxScan scan;
  ASSERT_TRUE(spool.scanInbox(scan).isOk());
  std::vector<std::string> seen;
  for (const InboxFile& f : scan.files) seen.push_back(f.terminal + "|" + f.name);
  // The oldest of each folder, the folders by their oldest file; then the
  // second of each.
  EXPECT_EQ(seen, (Files{"T2|c.txt", "|a.txt", "T1|d.txt", "T3|pipe", "T2|e.txt", "|b.txt", "T1|g.txt"}));
  EXPECT_TRUE(scan.files[0].hasTerminal);
  EXPECT_FALSE(scan.files[1].hasTerminal);
  EXPECT_TRUE(scan.blocked.empty());
  EXPECT_EQ(scan.total, 7u);
}

// However many files wait, a pass holds a bounded number, and a terminal
// with one file is in it beside folders with thousands.
TEST_F(SpoolTest, PassIsBoundedAndLetsEveryFolderIn) {
  std::filesystem::create_directories(dir.path() + "/inbox/T1");
  for (size_t i = 0; i < spool::kPassFiles; ++i) {
    dir.write("inbox/f" + std::to_string(i), "");
    dir.write("inbox/T1/f" + std::to_string(i), "");
  }
  ASSERT_NO_FATAL_FAILURE(deliverInOrder({"T2/late.txt"}));

  spool::InboxScan scan;
  ASSERT_TRUE(spool.scanInbox(scan).isOk());
  EXPECT_EQ(scan.total, 2 * spool::kPassFiles + 1);
  EXPECT_EQ(scan.waiting.size(), 3u);
  ASSERT_EQ(scan.files.size(), spool::kPassFiles);
  EXPECT_EQ(scan.files[2].terminal + "|" + scan.files[2].name, "T2|late.txt");
}

TEST_F(SpoolTest, ClaimTakesACopyThatTheCollectorCannotChange) {
  // b.txt first: the order goes by change time, and a tie puts inbox/ first.
  deliver("b.txt", "more", 2000);
  const std::string delivered = deliver("T1/a.txt", "bookings\n");
  // The collector keeps its file open for writing.
  const int collector = open(delivered.c_str(), O_WRONLY);
  ASSERT_GE(collector, 0);
  const Claim first = claimFirst();
  const Claim second = claimFirst();
  EXPECT_EQ(first.bookings, dir.path() + "/work/000000000001/b.txt");
  EXPECT_EQ(second.bookings, dir.path() + "/work/000000000002/T1/a.txt");
  EXPECT_EQ(filesIn("inbox"), Files{});
  EXPECT_EQ(filesIn("work"), (Files{"work/000000000001/b.txt", "work/000000000002/T1/a.txt"}));

  ASSERT_EQ(pwrite(collector, "rewritten", 9, 0), 9);
  close(collector);
  EXPECT_EQ(TempDir::read(second.bookings), "bookings\n");
  struct stat st {};
  ASSERT_EQ(stat(second.bookings.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::vector<Claim> claims;
  ASSERT_TRUE(spool.claims(claims).isOk());
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].name, "b.txt");
  EXPECT_FALSE(claims[0].hasTerminal);
  EXPECT_EQ(claims[1].terminal, "T1");
  EXPECT_TRUE(claims[1].hasTerminal);
}

// What changed between the look at the inbox and the claim: nothing is
// claimed, no claim is left, and the next look decides again.
TEST_F(SpoolTest, AFileOrFolderChangedSinceTheLookIsNotClaimed) {
  const struct {
    const char* name;
    void (*change)(const std::string& inbox);
  } cases[] = {
      {"file_taken", [](const std::string& inbox) { unlink((inbox + "/T1/a.txt").c_str()); }},
      {"folder_swapped",
       [](const std::string& inbox) {
         rename((inbox + "/T1").c_str(), (inbox + "/T1-old").c_str());
         std::filesystem::create_directories(inbox + "/T1");
         std::ofstream(inbox + "/T1/a.txt") << "other";
       }},
      {"file_now_a_folder",
       [](const std::string& inbox) {
         unlink((inbox + "/T1/a.txt").c_str());
         std::filesystem::create_directories(inbox + "/T1/a.txt");
         std::ofstream(inbox + "/T1/a.txt/inside.txt") << "a collector's";
       }},
      {"folder_now_a_link_to_failed",
       [](const std::string& inbox) {
         rename((inbox + "/T1").c_str(), (inbox + "/T1-old").c_str());
         std::filesystem::create_directories(inbox + "/../failed/000000000099");
         std::ofstream(inbox + "/../failed/000000000099/a.txt") << "set aside";
         EXPECT_EQ(symlink("../failed/000000000099", (inbox + "/T1").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    spool::Spool own(scratch.path());
    ASSERT_TRUE(own.prepare().isOk());
    std::filesystem::create_directories(scratch.path() + "/inbox/T1");
    scratch.write("inbox/T1/a.txt", "x");
    spool::InboxScan scan;
    ASSERT_TRUE(own.scanInbox(scan).isOk());
    ASSERT_EQ(scan.files.size(), 1u);
    c.change(scratch.path() + "/inbox");
    TakeResult taken;
    ASSERT_TRUE(own.take(scan.files[0], taken).isOk()) << c.name;
    EXPECT_EQ(taken.taken, Taken::kGone) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path() + "/work")) << c.name;
  }
}

// One file's trouble fails that file, as it was, with the reason beside
// it; the spool goes on.
TEST_F(SpoolTest, WhatCannotBeTransferredFailsWithItsReason) {
  const struct {
    const char* name;
    const char* place;  // in the inbox
    void (*make)(const std::string& path);
    const char* reasonStart;
  } cases[] = {
      {"fifo", "T1/pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
       "keine gewoehnliche Datei (FIFO)"},
      {"link", "link.txt", [](const std::string& p) { EXPECT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
       "keine gewoehnliche Datei (Verweis)"},
      {"too_large", "T1/big.txt", [](const std::string& p) { std::ofstream(p) << std::string(65, 'x'); },
       "groesser als DORVEK_MAX_BYTES (65 Bytes)"},
      {"terminal_with_control_byte", "T\x1b[2J/a.txt", [](const std::string& p) { std::ofstream(p) << "x"; },
       "Terminalname ist kein Text in Latin-1"},
      {"terminal_not_utf8", "T\xfcr/a.txt", [](const std::string& p) { std::ofstream(p) << "x"; },
       "Terminalname ist kein Text in Latin-1"},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    spool::Spool own(scratch.path(), 64);
    ASSERT_TRUE(own.prepare().isOk());
    const std::string path = scratch.path() + "/inbox/" + c.place;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    c.make(path);
    struct stat delivered {};
    ASSERT_EQ(lstat(path.c_str(), &delivered), 0) << c.name;
    spool::InboxScan scan;
    ASSERT_TRUE(own.scanInbox(scan).isOk());
    ASSERT_EQ(scan.files.size(), 1u) << c.name;
    TakeResult taken;
    ASSERT_TRUE(own.take(scan.files[0], taken).isOk()) << c.name;
    EXPECT_EQ(taken.taken, Taken::kFailed) << c.name;
    const std::string reason = spool::reasonText(taken.reason);
    EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << c.name << ": " << reason;
    // The entry itself, moved and never followed.
    struct stat aside {};
    const std::string kept = scratch.path() + "/failed/000000000001/" + c.place;
    ASSERT_EQ(lstat(kept.c_str(), &aside), 0) << c.name;
    EXPECT_EQ(aside.st_ino, delivered.st_ino) << c.name;
    EXPECT_EQ(TempDir::read(scratch.path() + "/failed/000000000001/.grund"), reason + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path() + "/work")) << c.name;
  }
}

TEST_F(SpoolTest, NamesAsLongAsTheFileSystemAllowsKeepTheirPlaceInDone) {
  const std::string terminal(200, 't');
  const std::string name(250, 'n');
  deliver(terminal + "/" + name, "x");
  const Claim claim = claimFirst();
  ASSERT_TRUE(spool.finishDone(claim).isOk());
  EXPECT_EQ(filesIn("done"), Files{"done/000000000001/" + terminal + "/" + name});
}

TEST_F(SpoolTest, NumbersAreNeverRepeatedAndTheCounterIsPrivate) {
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(spool.nextNumber(a).isOk());
  ASSERT_TRUE(spool.nextNumber(b).isOk());
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(TempDir::read(dir.path() + "/sequence"), "3\n");
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/sequence").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What a crash in the middle of writing the counter leaves beside it,
  // and the modes of an older layout.
  dir.write(".sequence.tmp-0123456789abcdef", "9");
  chmod((dir.path() + "/sequence").c_str(), 0640);
  chmod((dir.path() + "/work").c_str(), 0750);
  ASSERT_TRUE(spool.prepare().isOk());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.sequence.tmp-0123456789abcdef"));
  for (const char* name : {"sequence", "work"}) {
    ASSERT_EQ(stat((dir.path() + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, name[0] == 's' ? 0600u : 0700u) << name;
  }

  // A counter that is not a number is a fault, not a fresh start.
  dir.write("sequence", "drei\n");
  EXPECT_EQ(spool.nextNumber(a).code(), EINVAL);
}

TEST_F(SpoolTest, PublishingRenamesOnlyAListWithLinesAndTakesTheNextFreeName) {
  deliver("a.txt", "x");
  const Claim claim = claimFirst();  // number 1
  bool published = false;
  uint64_t as = 0;

  dir.write("work/000000000001/.list-000000000007", "");
  ASSERT_TRUE(spool.publishList(spool.listPath(claim, 7), 7, published, as).isOk());
  EXPECT_FALSE(published);
  EXPECT_EQ(filesIn("outbox"), Files{});

  dir.write("work/000000000001/.list-000000000008", "WERK2,1,02.03.2009\n");
  chmod(spool.listPath(claim, 8).c_str(), 0600);
  ASSERT_TRUE(spool.publishList(spool.listPath(claim, 8), 8, published, as).isOk());
  EXPECT_TRUE(published);
  EXPECT_EQ(as, 8u);
  EXPECT_EQ(filesIn("outbox"), Files{"outbox/rzl-000000000008.txt"});
  struct stat st {};
  ASSERT_EQ(stat(spool.publishedPath(8).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // outbox/ lets in the recalculation's group alone

  // A name taken (a list already there, something planted): the next free
  // number from the counter, nothing replaced.
  dir.write("outbox/rzl-000000000002.txt", "planted\n");
  dir.write("work/000000000001/.list-000000000008", "other\n");
  ASSERT_TRUE(spool.publishList(spool.listPath(claim, 8), 8, published, as).isOk());
  EXPECT_TRUE(published);
  EXPECT_EQ(as, 3u);  // 2 was the counter's next, and taken
  EXPECT_EQ(TempDir::read(spool.publishedPath(8)), "WERK2,1,02.03.2009\n");
  EXPECT_EQ(TempDir::read(spool.publishedPath(2)), "planted\n");
  EXPECT_EQ(TempDir::read(spool.publishedPath(3)), "other\n");
}

// What a power cut between a line's write and its sync can leave: the
// start of a line whose booking was never sent. Only whole lines go out.
TEST_F(SpoolTest, PublishingCutsALineAPowerCutLeftHalfWritten) {
  const std::string line = "WERK2               ,00002001,02.03.2009\n";
  const std::string longList = [&] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += line;  // past a page
    return text;
  }();
  const struct {
    const char* name;
    std::string onDisk;
    std::string published;  // "": none
  } cases[] = {
      {"whole", line + line, line + line},
      {"cut_line", line + "WERK2   ", line},
      {"cut_after_a_page", longList + "WERK2               ,000", longList},
      {"only_a_cut_line", "WERK2               ,0000", ""},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    spool::Spool own(scratch.path());
    ASSERT_TRUE(own.prepare().isOk());
    std::filesystem::create_directories(scratch.path() + "/work/000000000001");
    Claim claim;
    claim.number = 1;
    claim.dir = scratch.path() + "/work/000000000001";
    scratch.write("work/000000000001/.list-000000000002", c.onDisk);
    bool published = false;
    uint64_t as = 0;
    ASSERT_TRUE(own.publishList(own.listPath(claim, 2), 2, published, as).isOk()) << c.name;
    EXPECT_EQ(published, !c.published.empty()) << c.name;
    EXPECT_EQ(TempDir::read(own.publishedPath(2)), c.published) << c.name;
    EXPECT_FALSE(std::filesystem::exists(own.listPath(claim, 2))) << c.name;
  }
}

// However many names are taken in outbox/ (by anything: a file, a folder,
// a link) from the run's own number on, the list goes out past them all,
// in the run and in recovery; nothing planted is touched, and the counter
// stays ahead of the name, so the next run's list sorts after it.
TEST_F(SpoolTest, PublishingMovesPastEveryTakenName) {
  for (const bool inRecovery : {false, true}) {
    TempDir scratch;
    spool::Spool own(scratch.path());
    ASSERT_TRUE(own.prepare().isOk());
    std::filesystem::create_directories(scratch.path() + "/work/000000000001");
    scratch.write("work/000000000001/a.txt", "x");
    scratch.write("work/000000000001/.list-000000000002", "WERK2,1,02.03.2009\n");
    scratch.write("sequence", "3\n");
    for (uint64_t n = 2; n <= 301; ++n) {
      const std::string planted = own.publishedPath(n);
      if (n == 100) {
        std::filesystem::create_directory(planted);
      } else if (n == 200) {
        std::filesystem::create_symlink(own.publishedPath(1), planted);
      } else {
        scratch.write(spool::publishedPlace(n), "");
      }
    }
    Claim claim;
    claim.number = 1;
    claim.dir = scratch.path() + "/work/000000000001";
    bool published = false;
    uint64_t as = 0;
    if (inRecovery) {
      spool::Recovery recovery;
      ASSERT_TRUE(own.recover(recovery).isOk());
      ASSERT_EQ(recovery.published.size(), 1u);
      published = true;
      as = recovery.published[0].second;
      EXPECT_EQ(recovery.published[0].first, 2u);
    } else {
      ASSERT_TRUE(own.publishList(own.listPath(claim, 2), 2, published, as).isOk());
    }
    EXPECT_TRUE(published) << inRecovery;
    EXPECT_EQ(as, 302u) << inRecovery;
    EXPECT_EQ(TempDir::read(own.publishedPath(302)), "WERK2,1,02.03.2009\n") << inRecovery;
    EXPECT_EQ(TempDir::read(own.publishedPath(2)), "") << inRecovery;
    EXPECT_TRUE(std::filesystem::is_directory(own.publishedPath(100))) << inRecovery;
    EXPECT_TRUE(std::filesystem::is_symlink(own.publishedPath(200))) << inRecovery;
    uint64_t next = 0;
    ASSERT_TRUE(own.nextNumber(next).isOk());
    EXPECT_EQ(next, 303u) << inRecovery;
  }
}

TEST_F(SpoolTest, DoneAndFailedKeepTheClaimsFolder) {
  deliver("T1/a.txt", "x", 1000);
  deliver("a.txt", "y", 2000);  // the same name again: no clash in done/
  const Claim first = claimFirst();
  Claim second = claimFirst();
  ASSERT_TRUE(spool.finishDone(first).isOk());
  ASSERT_TRUE(spool.countFailure(second, 9).isOk());
  EXPECT_EQ(second.failures, 1);
  ASSERT_TRUE(spool.moveToFailed(second, spool::Reason::asWritten("abgewiesen")).isOk());
  EXPECT_EQ(filesIn("done"), Files{"done/000000000001/T1/a.txt"});
  EXPECT_EQ(filesIn("failed"), (Files{"failed/000000000002/.failed-000000000009",
                                      "failed/000000000002/.grund", "failed/000000000002/a.txt"}));
  EXPECT_EQ(TempDir::read(dir.path() + "/failed/000000000002/.grund"), "abgewiesen\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/work"));
}

// Every state a kill -9 or a power cut can leave a claim in, and what the
// next run's recovery makes of it.
struct CrashCase {
  const char* name;
  Files before;     // in work/000000000001/: files ("x"), folders ("T1/"), a FIFO ("|p"), a
                    // link ("@l"); "~" first: the first folder is a collector's (group-writable)
  Files withLines;  // of those, the ones that hold a list line
  Files afterWork;  // what is left in work/
  Files outbox;
  bool failed;      // the claim went to failed/
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public SpoolTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RecoveryTest, LeavesEveryFileInOnePlaceAndEveryListPublishedOnce) {
  const CrashCase& c = GetParam();
  const std::string claim = dir.path() + "/work/000000000001/";
  std::filesystem::create_directories(claim);
  for (std::string f : c.before) {
    if (f[0] == '~') f.erase(0, 1);
    if (f.back() == '/') {  // an empty folder
      std::filesystem::create_directories(claim + f);
      continue;
    }
    std::filesystem::create_directories(std::filesystem::path(claim + f).parent_path());
    if (f[0] == '|') {
      ASSERT_EQ(mkfifo((claim + f.substr(1)).c_str(), 0600), 0);
      continue;
    }
    if (f[0] == '@') {
      ASSERT_EQ(symlink("/etc/passwd", (claim + f.substr(1)).c_str()), 0);
      continue;
    }
    const bool lines = std::find(c.withLines.begin(), c.withLines.end(), f) != c.withLines.end();
    const bool list = f.find(".list-") != std::string::npos;
    dir.write("work/000000000001/" + f, lines ? "WERK2,1,02.03.2009\n" : list ? "" : "x");
  }
  for (const std::string& f : c.before) {
    if (f[0] == '~') {
      ASSERT_EQ(chmod((claim + f.substr(1, f.find('/') - 1)).c_str(), 02770), 0) << f;
    }
  }
  spool::Recovery recovery;
  ASSERT_TRUE(spool.recover(recovery).isOk());
  EXPECT_EQ(filesIn("work"), c.afterWork);
  EXPECT_EQ(filesIn("outbox"), c.outbox);
  EXPECT_EQ(recovery.published.size(), c.outbox.size());
  EXPECT_EQ(recovery.failed.size(), c.failed ? 1u : 0u);
  EXPECT_EQ(std::filesystem::exists(dir.path() + "/failed/000000000001/.grund"), c.failed);
  // Recovery again finds nothing more to do.
  recovery = spool::Recovery{};
  ASSERT_TRUE(spool.recover(recovery).isOk());
  EXPECT_TRUE(recovery.published.empty());
  EXPECT_TRUE(recovery.failed.empty());
  EXPECT_EQ(filesIn("work"), c.afterWork);
}

const std::string kClaim = "work/000000000001/";

INSTANTIATE_TEST_SUITE_P(
    Crashes, RecoveryTest,
    ::testing::Values(
        CrashCase{"claim_made_file_not_yet_moved", {}, {}, {}, {}, false},
        CrashCase{"terminal_folder_made_file_not_yet_moved", {"T1/"}, {}, {}, {}, false},
        CrashCase{"claimed_copy_not_begun", {"a.txt"}, {}, {kClaim + "a.txt"}, {}, false},
        CrashCase{"copy_cut_short", {"T1/a.txt", "T1/.copy.tmp-0123456789abcdef"}, {}, {kClaim + "T1/a.txt"}, {},
                  false},
        CrashCase{"older_runners_copy_cut_short", {"T1/a.txt", "T1/.copy"}, {}, {kClaim + "T1/a.txt"}, {}, false},
        CrashCase{"reason_cut_short", {"a.txt", "..grund.tmp-0123456789abcdef"}, {}, {kClaim + "a.txt"}, {}, false},
        CrashCase{"killed_during_run_nothing_stored",
                  {"a.txt", ".list-000000000002"}, {}, {kClaim + "a.txt"}, {}, false},
        CrashCase{"killed_during_run_some_stored",
                  {"T1/a.txt", ".list-000000000002"}, {".list-000000000002"},
                  {kClaim + "T1/a.txt"}, {"outbox/rzl-000000000002.txt"}, false},
        CrashCase{"two_killed_runs_in_a_row",
                  {"a.txt", ".list-000000000002", ".list-000000000005", ".failed-000000000003"},
                  {".list-000000000002", ".list-000000000005"},
                  {kClaim + ".failed-000000000003", kClaim + "a.txt"},
                  {"outbox/rzl-000000000002.txt", "outbox/rzl-000000000005.txt"}, false},
        // dorVek killed before it renamed its new list into place (and an
        // older dorVek's name for it).
        CrashCase{"list_never_placed", {"..list-000000000002.tmp-0a1b2c3d4e5f6a7b", "a.txt"}, {},
                  {kClaim + "a.txt"}, {}, false},
        CrashCase{"older_list_never_placed", {".rzl-0a1b2c3d4e5f", "a.txt"}, {}, {kClaim + "a.txt"}, {}, false},
        CrashCase{"failing_cut_short", {".grund", "T1/a.txt"}, {}, {}, {}, true},
        // Nothing the runner puts there: failed, never followed, never stopping a run.
        CrashCase{"fifo_in_a_claim", {"|a.txt"}, {}, {}, {}, true},
        CrashCase{"link_in_a_claim", {"T1/a.txt", "@T1/b.txt"}, {}, {}, {}, true},
        CrashCase{"two_files_in_a_claim", {"a.txt", "b.txt", ".list-000000000002"},
                  {".list-000000000002"}, {}, {"outbox/rzl-000000000002.txt"}, true},
        CrashCase{"folder_in_a_terminal_folder", {"T1/a.txt", "T1/deeper/"}, {}, {}, {}, true},
        // A collector's folder that an older runner moved in: never looked
        // into, whatever it holds.
        CrashCase{"collectors_folder_with_a_folder_in_it", {"~a.txt/.copy/"}, {}, {}, {}, true},
        CrashCase{"collectors_folder_with_a_file_in_it", {"~a.txt/x.txt"}, {}, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A claim from an older runner holds the collector's own file, or one
// linked elsewhere: recovery makes the copy, so no one else can change it.
TEST_F(SpoolTest, RecoveryCopiesAFileThatIsNotTheRunnersOwn) {
  std::filesystem::create_directories(dir.path() + "/work/000000000001/T1");
  const std::string claimed = dir.write("work/000000000001/T1/a.txt", "bookings\n");
  const std::string elsewhere = dir.path() + "/collectors-link";
  ASSERT_EQ(link(claimed.c_str(), elsewhere.c_str()), 0);
  spool::Recovery recovery;
  ASSERT_TRUE(spool.recover(recovery).isOk());
  std::ofstream(elsewhere) << "rewritten\n";
  EXPECT_EQ(TempDir::read(claimed), "bookings\n");
  struct stat st {};
  ASSERT_EQ(stat(claimed.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(SpoolTest, CountsWhatWaitsWhere) {
  deliver("a.txt", "x", 1000);
  deliver("T1/b.txt", "x", 1500);
  deliver("c.txt", "x", 1600);
  Claim claim = claimFirst();
  ASSERT_TRUE(spool.moveToFailed(claim, spool::Reason::asWritten("grund")).isOk());
  claimFirst();
  dir.write("failed/000000000007-T1-old.txt", "x");  // named as before
  dir.write("outbox/rzl-000000000009.txt", "x\n");
  const timespec published[2] = {{1200, 0}, {1200, 0}};
  utimensat(AT_FDCWD, (dir.path() + "/outbox/rzl-000000000009.txt").c_str(), published, 0);
  const spool::SpoolCounts counts = spool::countSpool(spool, timespec{1700, 500000000});
  EXPECT_EQ(counts.inbox, 1u);
  EXPECT_DOUBLE_EQ(counts.oldestInboxAgeSeconds, 100.5);
  EXPECT_EQ(counts.claimed, 1u);
  EXPECT_EQ(counts.failed, 2u);
  EXPECT_EQ(counts.outbox, 1u);
  EXPECT_DOUBLE_EQ(counts.oldestOutboxAgeSeconds, 500.5);
}

}  // namespace
}  // namespace dorvek::test
