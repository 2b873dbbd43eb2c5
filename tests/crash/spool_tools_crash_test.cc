// The spool's changes that need no server, under power cuts: dorVek-spool
// retry and add-terminal, and the runner's recovery of a claim a killed
// run left. In every state a crash could leave, each file is in one place,
// whole, and the counter above every number in use; once the command has
// ended, the spool is as it left it (after a failed retry: the file is back
// in the inbox).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "crash/spool_states.h"
#include "support/crash_states.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> folders;            // made first, in order
  std::map<std::string, std::string> files;    // path -> bytes
  std::map<std::string, std::string> delivered;  // name -> bytes, for checkSpool
  bool runner;                                 // else dorVek-spool with these arguments
  std::vector<std::string> args;
  bool asRoot;
  std::string changed;  // a path the command must have made or moved
  int status = 0;
  // Once ended, the whole spool as the command left it; else only changed.
  bool allKept = true;
};

const std::string kBookings = "one booking file\n";

const Case kCases[] = {
    {"Retry",
     {"inbox", "inbox/T1", "work", "done", "outbox", "failed", "failed/000000000001", "failed/000000000001/T1"},
     {{"sequence", "2\n"},
      {"failed/000000000001/T1/x.txt", kBookings},
      {"failed/000000000001/.grund", "3 Laeufe abgewiesen\n"},
      {"failed/000000000001/.failed-000000000001", ""}},
     {{"x.txt", kBookings}},
     false,
     {"retry", "--all"},
     false,
     "inbox/T1/x.txt"},
    // A list left in the claim keeps it from being removed: the file is
    // back in the inbox all the same, the command fails.
    {"RetryListStays",
     {"inbox", "work", "done", "outbox", "failed", "failed/000000000001"},
     {{"sequence", "2\n"},
      {"failed/000000000001/x.txt", kBookings},
      {"failed/000000000001/.grund", "3 Laeufe abgewiesen\n"},
      {"failed/000000000001/.list-000000000001", "a list\n"}},
     {{"x.txt", kBookings}},
     false,
     {"retry", "--all"},
     false,
     "inbox/x.txt",
     1,
     false},
    {"AddTerminal", {"inbox", "work", "done", "outbox", "failed"}, {{"sequence", "2\n"}}, {}, false,
     {"add-terminal", "T2"}, true, "inbox/T2"},
    // What a run killed before its copy leaves: dorVek's list never put in
    // place, no file. Recovery removes the claim, and no claim follows.
    {"RecoveryAlone",
     {"inbox", "work", "done", "outbox", "failed", "work/000000000001"},
     {{"sequence", "2\n"}, {"work/000000000001/..list-000000000002.tmp-0123456789abcdef", ""}},
     {},
     true,
     {},
     false,
     ""},
    // What a power cut during a line's write may leave: the start of a line
    // whose booking was never sent. Recovery publishes the whole lines only.
    {"RecoveryCutsAHalfLine",
     {"inbox", "work", "done", "outbox", "failed", "work/000000000001"},
     {{"sequence", "3\n"},
      {"work/000000000001/.list-000000000002", "WERK2               ,00002001,02.03.2009\nWERK2   "}},
     {},
     true,
     {},
     false,
     "outbox/rzl-000000000002.txt"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SpoolToolsCrash : public ::testing::TestWithParam<Case> {};

TEST_P(SpoolToolsCrash, OnePlaceAndKeptOnceEnded) {
  const Case& c = GetParam();
  if (const std::string why = test::crash::shimMissing(); !why.empty()) GTEST_SKIP() << why;
  if (c.asRoot && geteuid() != 0) GTEST_SKIP() << "add-terminal gives the folder away: root only";
  test::TempDir spool, outside;
  for (const std::string& folder : c.folders) ASSERT_EQ(mkdir((spool.path() + "/" + folder).c_str(), 0770), 0);
  for (const auto& [path, bytes] : c.files) spool.write(path, bytes);

  test::crash::Recorder recorder(spool.path());
  test::Environment env = recorder.environment();
  test::ProcessResult r;
  if (c.runner) {
    env.insert(env.end(), {{"DORVEK_SPOOL", spool.path()}, {"DORVEK_CONFIG", outside.path() + "/unused.ini"}});
    r = test::runProcess(DORVEK_RUNNER, {}, "", env);
  } else {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--spool", spool.path()});
    if (c.asRoot) args.insert(args.end(), {"--unit-dir", outside.path()});
    r = test::runProcess(DORVEK_SPOOL_TOOL, args, "", env);
  }
  ASSERT_EQ(r.status, c.status) << r.out << r.err;
  if (!c.changed.empty()) {
    ASSERT_EQ(access((spool.path() + "/" + c.changed).c_str(), F_OK), 0) << r.out;
  }
  const std::string finalSpool = withoutLock(test::crash::treeOnDisk(spool.path()));

  const auto result = recorder.check([&](const Node& root, const Told& told) -> std::string {
    if (told.ended && c.allKept && withoutLock(root) != finalSpool) {
      return "the command has ended, the spool is not as it left it";
    }
    if (told.ended && !c.changed.empty() && !root.find(c.changed)) return "the command has ended, " + c.changed + " is not on disk";
    // The recalculation never reads a cut key.
    if (const Node* outbox = root.find("outbox")) {
      for (const auto& [name, node] : outbox->entries) {
        if (!node.bytes.empty() && node.bytes.back() != '\n') return "outbox/" + name + " ends in a cut line";
      }
    }
    return checkSpool(root, c.delivered, {});
  });
  for (const std::string& v : result.violations) ADD_FAILURE() << v;
  std::printf("%s: %zu calls, %zu crash points, %zu states, %zu distinct\n", c.name, result.records, result.points,
              result.states, result.distinct);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoolToolsCrash, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
