// What status finds in a spool the runner's own moves made, what of it
// needs a person, and its JSON read back by a real parser.
#include "spool_tool/status.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "spool_tool/messages.h"
#include "support/process.h"
#include "tools/spool/spool_fixture.h"

namespace dorvek::test {
namespace {

using Keys = std::vector<std::string>;

// Builds spools with SpoolTest's moves plus a metrics file, then gathers status at the fixed clock
// kNow and reduces it to problem keys.
class StatusTest : public SpoolTest {
 protected:
  // The state after a run with that exit status, written as the runner does.
  void lastRun(int exitStatus) {
    // Fills a run report with fixed counts; writeMetrics puts it in dorvek.prom, which
    // gatherStatus reads back as lastRun. The 2 files, 7 stored, 2 interrupted, 3 conflicts and 1
    // failover reappear in the text and JSON checks.
    run::RunReport r;
    r.startedSeconds = 1765584000;
    r.exitStatus = exitStatus;
    r.filesDone = 2;
    r.counts.stored = 7;
    r.counts.interrupted = 2;
    r.counts.conflicts = 3;
    r.counts.failovers = 1;
    // countSpool counts the spool as it is when lastRun is called, so call it after the spool is
    // set up.
    r.spool = spool::countSpool(spool, kNow);
    ASSERT_TRUE(run::writeMetrics(metrics(), r).isOk());
  }
  std::string metrics() const { return dir.path() + "/dorvek.prom"; }

  // By default no service user is passed; the rows that test folder access pass one.
  spool_tool::SpoolStatus gather(const std::optional<spool_tool::ServiceUser>& service = std::nullopt) {
    spool_tool::SpoolStatus s;
    EXPECT_TRUE(spool_tool::gatherStatus(spool, metrics(), service, kNow, s).isOk());
    return s;
  }

  // maxWait is in seconds; 1800 is the limit most checks use. Only the keys are kept, in problems'
  // order.
  Keys keys(const spool_tool::SpoolStatus& s, double maxWait = 1800) {
    Keys out;
    for (const spool_tool::Problem& p : spool_tool::problems(s, maxWait)) out.push_back(p.key);
    return out;
  }

  // A fixed now at 100000 s; deliveries are dated from it, so 100000 - 1801 is 1801 s old.
  static constexpr timespec kNow{100000, 0};
};

// A spool of its own for each case of a table.
struct FreshSpool : StatusTest {
  // A table row's FreshSpool is never run by gtest, so the constructor calls SetUp itself;
  // TestBody must be given, as Test declares it pure virtual. The using lines make the protected
  // members reachable from the rows' lambdas.
  FreshSpool() { SetUp(); }
  void TestBody() override {}
  using SpoolTest::claimFirst;
  using SpoolTest::deliver;
  using SpoolTest::dir;
  using SpoolTest::spool;
  using StatusTest::gather;
  using StatusTest::keys;
  using StatusTest::lastRun;
};

TEST_F(StatusTest, ShowsEveryPlaceAFileCanWaitIn) {
  // Delivered 240, 60, 30 and 10 s before now; claimFirst takes the oldest, so a.txt becomes claim
  // 1 with one failure and b.txt claim 2 with two, set aside. c.txt stays in inbox/, d.txt in T2/,
  // and T1/ is left empty.
  deliver("T1/a.txt", "x", 100000 - 240);
  deliver("T1/b.txt", "x", 100000 - 60);
  spool::Claim claimed = claimFirst();  // T1/a.txt
  ASSERT_TRUE(spool.countFailure(claimed, 9).isOk());
  spool::Claim aside = claimFirst();  // T1/b.txt
  deliver("c.txt", "x", 100000 - 30);
  deliver("T2/d.txt", "x", 100000 - 10);
  ASSERT_TRUE(spool.countFailure(aside, 10).isOk());
  ASSERT_TRUE(spool.countFailure(aside, 11).isOk());
  ASSERT_TRUE(spool.moveToFailed(aside, spool::Reason::asWritten("3 Laeufe abgewiesen")).isOk());
  // A failed file in the older flat naming, and one list waiting in outbox/.
  dir.write("failed/000000000007-T1-old.txt", "x");
  dir.write("outbox/rzl-000000000005.txt", "l\n");
  lastRun(0);

  const spool_tool::SpoolStatus s = gather();
  // One entry per inbox folder: the top level first, then T1 and T2.
  ASSERT_EQ(s.inbox.size(), 3u);  // inbox/, T1/, T2/
  EXPECT_EQ(s.inbox[0].folder.files, 1u);
  EXPECT_EQ(s.inbox[1].folder.terminal, "T1");
  EXPECT_EQ(s.inbox[1].folder.files, 0u);
  EXPECT_EQ(s.inbox[2].folder.oldest.tv_sec, 100000 - 10);
  ASSERT_EQ(s.claimed.size(), 1u);
  EXPECT_EQ(s.claimed[0].failures, 1);
  ASSERT_EQ(s.failed.size(), 2u);
  EXPECT_EQ(s.failed[0].claim.name, "b.txt");
  EXPECT_EQ(s.failed[0].claim.terminal, "T1");
  EXPECT_EQ(s.failed[0].claim.failures, 2);
  EXPECT_EQ(s.failed[0].reason, "3 Laeufe abgewiesen");
  EXPECT_TRUE(s.failed[1].oldFormat);
  ASSERT_EQ(s.lists.count, 1u);
  ASSERT_EQ(s.lists.shown.size(), 1u);
  ASSERT_TRUE(s.lastRun.has_value());
  EXPECT_EQ(s.lastRun->filesDone, 2u);

  // Each fragment must occur somewhere in the text, in any order; the to-do part counts both
  // failed files.
  const std::string text = spool_tool::statusText(s, spool_tool::problems(s, 1800));
  for (const char* line : {
           "  inbox/: 1 Datei, die aelteste wartet seit 30 s\n",
           "  inbox/T2/: 1 Datei, die aelteste wartet seit 10 s\n",
           "  work/000000000001/T1/a.txt: 1 abgewiesener Lauf\n",
           "  000000000002: T1/b.txt, 2 abgewiesene Laeufe, Grund: 3 Laeufe abgewiesen\n",
           "  000000000007-T1-old.txt: altes Format, ohne Grund\n",
           "  rzl-000000000005.txt\n",
           ", Status 0, 0.0 s; Dateien: 2 uebertragen, 0 beiseitegelegt, 0 Ordner gesperrt; Buchungen: 0 gelesen, 7 "
           "gespeichert, 0 doppelt, 0 uebersetzt, 0 fehlgeschlagen, 2 unterbrochen; 3 Konflikte wiederholt, 1 "
           "Serverwechsel\n",
           "Zu tun:\n  - 2 Dateien in failed/",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

// Each thing that needs a person, alone, and its near miss that does not.
TEST_F(StatusTest, NeedsAPersonForWhatTheServiceCannotSettleAlone) {
  // A service uid of me + 1 is not the folder's owner and me is; the group list says which groups
  // the service is in.
  const uid_t me = geteuid();
  const gid_t mine = getegid();
  // The waiting rows sit on the 1800 s limit: 1799 s is within it, 1801 s past it. A claimed file
  // in work/ alone, even one dated at 1, needs no one.
  const struct Case {
    const char* name;
    std::function<void(FreshSpool&)> make;
    std::optional<spool_tool::ServiceUser> service;
    Keys expected;
  } cases[] = {
      {"empty", [](FreshSpool&) {}, std::nullopt, {}},
      {"waiting_within_the_limit", [](FreshSpool& t) { t.deliver("T1/a.txt", "x", 100000 - 1799); }, std::nullopt, {}},
      {"waiting_past_the_limit", [](FreshSpool& t) { t.deliver("T1/a.txt", "x", 100000 - 1801); }, std::nullopt,
       {"backlog"}},
      {"claimed_only", [](FreshSpool& t) { t.deliver("a.txt", "x", 1); t.claimFirst(); }, std::nullopt, {}},
      {"set_aside",
       [](FreshSpool& t) {
         // A claim moved to failed/ needs a person, as does a file in the older flat naming.
         t.deliver("a.txt", "x");
         ASSERT_TRUE(t.spool.moveToFailed(t.claimFirst(), spool::Reason::asWritten("grund")).isOk());
       },
       std::nullopt, {"failed_files"}},
      {"set_aside_before_the_claim_folders", [](FreshSpool& t) { t.dir.write("failed/000000000001-a.txt", "x"); },
       std::nullopt, {"failed_files"}},
      {"last_run_failed", [](FreshSpool& t) { t.lastRun(255); }, std::nullopt, {"last_run_failed"}},
      {"last_run_ok", [](FreshSpool& t) { t.lastRun(0); }, std::nullopt, {}},
      {"metrics_file_before_the_first_run", [](FreshSpool& t) { t.dir.write("dorvek.prom", ""); }, std::nullopt, {}},
      // The folder's group is the service user's, or not.
      {"terminal_folder_of_the_collectors",
       [](FreshSpool& t) {
         // Made by the test's own user and group with 02770; the service is not the owner but is
         // in the group, so the folder is not blocked.
         std::filesystem::create_directory(t.dir.path() + "/inbox/T1");
         chmod((t.dir.path() + "/inbox/T1").c_str(), 02770);
       },
       spool_tool::ServiceUser{me + 1, {mine}}, {}},
      {"terminal_folder_without_group_write",
       [](FreshSpool& t) {
         // Setgid without group write: the service in the group still cannot move files out, so
         // the folder is blocked.
         std::filesystem::create_directory(t.dir.path() + "/inbox/T9");
         chmod((t.dir.path() + "/inbox/T9").c_str(), 02750);
       },
       spool_tool::ServiceUser{me + 1, {mine}}, {"blocked_folder"}},
      {"terminal_folder_of_another_group",
       [](FreshSpool& t) { std::filesystem::create_directory(t.dir.path() + "/inbox/T9"); },
       spool_tool::ServiceUser{me + 1, {mine + 1}}, {"blocked_folder"}},
      {"terminal_folder_whose_owner_shut_itself_out",
       [](FreshSpool& t) {
         // The service owns the folder but 00070 gives the owner nothing, so it is blocked even
         // though the group could.
         std::filesystem::create_directory(t.dir.path() + "/inbox/T9");
         chmod((t.dir.path() + "/inbox/T9").c_str(), 00070);
       },
       spool_tool::ServiceUser{me, {mine}}, {"blocked_folder"}},
      // A group of its own (add-terminal --group): the service owns the
      // folder but reads its files only as a member of the group.
      {"terminal_folder_of_a_group_the_service_is_not_in",
       [](FreshSpool& t) {
         // 03770 owned by the service; its files are read only through group membership, so a
         // service outside that group is blocked.
         std::filesystem::create_directory(t.dir.path() + "/inbox/T5");
         chmod((t.dir.path() + "/inbox/T5").c_str(), 03770);
       },
       spool_tool::ServiceUser{me, {mine + 1}}, {"blocked_folder"}},
      {"terminal_folder_of_a_group_the_service_is_in",
       [](FreshSpool& t) {
         // The same folder with the test's group in the service's list: not blocked.
         std::filesystem::create_directory(t.dir.path() + "/inbox/T5");
         chmod((t.dir.path() + "/inbox/T5").c_str(), 03770);
       },
       spool_tool::ServiceUser{me, {mine + 1, mine}}, {}},
  };
  // Each row gets its own FreshSpool, so no row sees another's files.
  for (const Case& c : cases) {
    FreshSpool t;
    c.make(t);
    EXPECT_EQ(t.keys(t.gather(c.service)), c.expected) << c.name;
  }
}

TEST_F(StatusTest, TheLimitIsTheCallers) {
  // A file 600 s old is a backlog under a 599 s limit and not under 601 s.
  deliver("a.txt", "x", 100000 - 600);
  const spool_tool::SpoolStatus s = gather();
  EXPECT_EQ(keys(s, 599), Keys{"backlog"});
  EXPECT_EQ(keys(s, 601), Keys{});
}

// Names from collectors as they come: a line break, a quote, a backslash,
// bytes that are not UTF-8, a terminal escape.
TEST_F(StatusTest, JsonIsValidWhateverTheNamesAndShowsThemAsTheTextDoes) {
  // A non-UTF-8 byte in a terminal name, a line break, a quote, a backslash, an escape and a UTF-8
  // name; delivered a few seconds apart.
  deliver("T\xfc/a\nb.txt", "x", 100000 - 5);
  deliver("q\"\\\x1b[2J.txt", "x", 100000 - 4);
  deliver("K\xc3\xbc" "che/c.txt", "x", 100000 - 3);
  lastRun(0);
  const spool_tool::SpoolStatus s = gather();
  const std::string json = spool_tool::statusJson(s, spool_tool::problems(s, 1800), 1800);
  // Python must parse the JSON and print the terminals joined by |: the top level comes out as
  // None, the UTF-8 name as is and the other byte written out as \xFC, then the counts from
  // lastRun and needs_attention.
  const ProcessResult parsed = runProcess(
      "/usr/bin/python3",
      {"-c",
       "import json,sys\n"
       "d = json.load(sys.stdin)\n"
       "print('|'.join(str(f['terminal']) for f in d['inbox']))\n"
       "print(d['inbox'][0]['files'], d['last_run']['exit_status'], d['last_run']['files_done'],\n"
       "      d['last_run']['bookings']['interrupted'], d['last_run']['conflicts'], d['last_run']['failovers'])\n"
       "print(d['needs_attention'])\n"},
      json);
  ASSERT_EQ(parsed.status, 0) << parsed.err << json;
  EXPECT_EQ(parsed.out, "None|K\xc3\xbc" "che|T\\xFC\n1 0 2 2 3 1\nFalse\n") << json;
  // The folders in this spool are reported as not blocked.
  EXPECT_NE(json.find("\"blocked\":false"), std::string::npos);
}

// The command status suggests for a blocked folder is pasted into a root
// shell: the folder's name reaches add-terminal as one word, as it is, and
// the shell runs nothing of it.
TEST_F(StatusTest, SuggestedCommandsTakeTheFolderNameLiterally) {
  const uid_t me = geteuid();
  const gid_t mine = getegid();
  // Each name becomes an inbox folder the service, neither owner nor in the group, cannot use, so
  // status reports exactly one problem carrying the suggested command.
  for (const std::string name : {"T9", "$(id>&2)", "K\xc3\xbc" "che 2", "it's `id`;id", "a\"b*"}) {
    FreshSpool t;
    std::filesystem::create_directory(t.dir.path() + "/inbox/" + name);
    const std::vector<spool_tool::Problem> found = spool_tool::problems(t.gather(spool_tool::ServiceUser{me + 1, {mine + 1}}), 1800);
    ASSERT_EQ(found.size(), 1u) << name;
    const std::string& text = found[0].text;
    const std::string before = ": dorVek-spool add-terminal ", after = " stellt ihn richtig";
    const size_t from = text.find(before);
    ASSERT_NE(from, std::string::npos) << text;
    ASSERT_TRUE(text.ends_with(after)) << text;
    // Cuts out the words between the command and the closing phrase and has sh print each followed
    // by |; correctly quoted, sh prints the name once as it is and writes nothing to stderr, where
    // the command substitution would write.
    const std::string words = text.substr(from + before.size(), text.size() - after.size() - from - before.size());
    const ProcessResult shell = runProcess("/bin/sh", {"-c", "printf '%s|' " + words});
    EXPECT_EQ(shell.status, 0) << text;
    EXPECT_EQ(shell.err, "") << text;
    EXPECT_EQ(shell.out, name + "|") << text;
  }
}

// For a folder blocked only as the service is not in its group, the fix is
// the group, not add-terminal (which would give the folder to the collectors).
TEST_F(StatusTest, AFolderOfAGroupOfItsOwnAsksForTheServiceInTheGroup) {
  // 03770 with the service as owner but not in the folder's group; the one problem must name
  // gpasswd with the group word quoted by shellWord.
  std::filesystem::create_directory(dir.path() + "/inbox/T5");
  chmod((dir.path() + "/inbox/T5").c_str(), 03770);
  const std::vector<spool_tool::Problem> found =
      spool_tool::problems(gather(spool_tool::ServiceUser{geteuid(), {getegid() + 1}}), 1800);
  ASSERT_EQ(found.size(), 1u);
  // getgrgid gives null when the gid has no group entry, so the expected text then uses the
  // number.
  const group* own = getgrgid(getegid());
  const std::string name = own ? own->gr_name : std::to_string(getegid());
  EXPECT_TRUE(found[0].text.ends_with(": der Dienstbenutzer dorvek ist nicht in der Gruppe; gpasswd -a dorvek " +
                                      spool_tool::shellWord(name) + " nimmt ihn auf"))
      << found[0].text;
}

}  // namespace
}  // namespace dorvek::test
