// The spool's runner under power cuts: dorvek-run over a spool of six
// files (two of a terminal, two the server refuses: one set aside, one
// kept and its refusal counted; a link set aside; a file of duplicates)
// and a claim a killed run left,
// dorVek transferring them against the sandbox server, the crash shim
// preloaded into both. In every state a crash could leave:
//  - every delivered file is in exactly one of inbox/, work/, done/ and
//    failed/, whole;
//  - every booking whose INSERT had gone out has its day in a list that is
//    published in outbox/ or still in its claim in work/, for the next run
//    to publish; no list is there twice;
//  - the counter is above every number a name on disk carries, so no number
//    is handed out twice;
//  - once the runner has ended, the spool is as it left it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash/sent_bookings.h"
#include "crash/server_crash_test.h"
#include "crash/spool_states.h"
#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/crash_states.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

class SpoolCrash : public ServerCrashTest {};

TEST_F(SpoolCrash, FilesListsAndNumbersInEveryState) {
  // a.txt and T1/b.txt are stored. c.txt and d.txt hold a day that does
  // not exist and are refused, their list lines taken back: c.txt was
  // refused once before and is set aside (two attempts), d.txt stays for
  // the next run, its refusal counted.
  const std::map<std::string, std::string> delivered = {
      {"a.txt", booking("00000001", "05.03.2009") + booking("00000002", "05.03.2009")},
      {"b.txt", booking("00000003", "05.03.2009") + booking("00000003", "06.03.2009")},
      {"c.txt", booking("00000004", "31.02.2009")},
      {"d.txt", booking("00000005", "31.02.2009")},
      // A link, set aside as it is; and a second delivery of a.txt, all
      // duplicates, whose empty list is removed.
      {"e.txt", "nirgendwo"},
      {"f.txt", booking("00000001", "05.03.2009") + booking("00000002", "05.03.2009")}};

  test::TempDir spool;
  // Claim 2 is what a run killed before its copy leaves: dorVek's list
  // never put in place, no file. Recovery removes it.
  for (const char* folder : {"inbox", "inbox/T1", "work", "work/000000000001", "work/000000000002"}) {
    ASSERT_EQ(mkdir((spool.path() + "/" + folder).c_str(), 0770), 0);
  }
  spool.write("sequence", "3\n");
  spool.write("work/000000000001/c.txt", delivered.at("c.txt"));
  spool.write("work/000000000001/.failed-000000000002", "");
  spool.write("inbox/a.txt", delivered.at("a.txt"));
  spool.write("inbox/T1/b.txt", delivered.at("b.txt"));
  spool.write("inbox/d.txt", delivered.at("d.txt"));
  spool.write("inbox/f.txt", delivered.at("f.txt"));
  spool.write("work/000000000002/..list-000000000004.tmp-0123456789abcdef", "");
  ASSERT_EQ(symlink("nirgendwo", (spool.path() + "/inbox/T1/e.txt").c_str()), 0);

  test::crash::Recorder recorder(spool.path());
  test::Environment env = recorder.environment();
  env.insert(env.end(), {{"DORVEK_SPOOL", spool.path()}, {"DORVEK_CONFIG", config}, {"DORVEK_ATTEMPTS", "2"}});
  const test::ProcessResult r = test::runProcess(DORVEK_RUNNER, {}, "", env);
  ASSERT_EQ(r.status, 255) << r.out << r.err;
  ASSERT_EQ(stored(), "4");
  const std::string finalSpool = withoutLock(test::crash::treeOnDisk(spool.path()));
  ASSERT_NE(finalSpool.find("/failed/"), std::string::npos) << finalSpool;
  ASSERT_NE(finalSpool.find("/outbox/rzl-"), std::string::npos) << finalSpool;

  size_t insertsSeen = 0;
  const auto result = recorder.check([&](const Node& root, const Told& told) -> std::string {
    std::set<std::string> sentLines;
    for (const SentBooking& b : sentBookings(told, padded)) {
      if (b.date != "2009-02-31") sentLines.insert(b.line);  // else refused
    }
    insertsSeen = std::max(insertsSeen, sentLines.size());
    if (told.ended && withoutLock(root) != finalSpool) return "the runner has ended, the spool is not as it left it";
    return checkSpool(root, delivered, sentLines);
  });
  for (const std::string& v : result.violations) ADD_FAILURE() << v;
  EXPECT_EQ(insertsSeen, 4u) << "the statements were not recognised";
  std::printf("spool: %zu calls, %zu crash points, %zu states, %zu distinct\n", result.records, result.points,
              result.states, result.distinct);
}

}  // namespace
}  // namespace dorvek
