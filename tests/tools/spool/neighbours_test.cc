// The spool as its neighbours attack it, on the service's spool
// (spool_service.h). Only the moment between the runner's look at a
// folder and its move out of it comes from a preloaded shim
// (tests/support/swap_entry.c): no real neighbour hits it on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "spool_service.h"

namespace dorvek::test {
namespace {

namespace fs = std::filesystem;

class SpoolNeighbours;

struct NeighbourCase {
  const char* name;
  // What the neighbours (and a run killed before) left; may add settings
  // for the runner (the shim's).
  std::function<void(SpoolNeighbours&)> before;
  // Once true while the runner works, the runner is stopped (SIGTERM); unset:
  // it ends by itself.
  std::function<bool(SpoolNeighbours&)> stopWhen;
  std::function<void(SpoolNeighbours&, const ProcessResult&)> expect;
};

void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << c.name; }

class SpoolNeighbours : public SpoolService, public ::testing::WithParamInterface<NeighbourCase> {
 public:
  bool swapped() const { return fs::exists(marks + "/swapped"); }

  // The recalculation makes outbox/rzl-N.txt for N = 1 .. count, empty.
  void plantListNames(int count) {
    ASSERT_EQ(as(recalc,
                 [&] {
                   char name[48];
                   for (int i = 1; i <= count; ++i) {
                     std::snprintf(name, sizeof name, "/outbox/rzl-%012d.txt", i);
                     const int fd = open((spool + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                     if (fd < 0) return 1;
                     close(fd);
                   }
                   return 0;
                 }),
              0);
  }

  // Claim 1 as a killed run left it, holding a.txt: a folder collector1
  // made, which an older runner moved in; the counter at 2.
  void claimOfACollectorsFolder() {
    const std::string claim = spool + "/work/000000000001", next = "2\n";
    ASSERT_NO_FATAL_FAILURE(place(claim, serviceUid, serviceGid, 0700));
    ASSERT_NO_FATAL_FAILURE(place(claim + "/a.txt", collector1.uid, collector1.groups[0], 02770));
    ASSERT_NO_FATAL_FAILURE(place(spool + "/sequence", serviceUid, serviceGid, 0600, &next));
  }

  // collector2 tries to move inbox/relative to T2, to hide it, to remove
  // it: how many of the three the system refused (EPERM).
  int refusedMovesOfAnothers(const std::string& relative) {
    const std::string inbox = spool + "/inbox/", name = fs::path(relative).filename();
    return as(collector2, [&] {
      const std::string from = inbox + relative;
      int n = 0;
      n += rename(from.c_str(), (inbox + "T2/" + name).c_str()) != 0 && errno == EPERM;
      n += rename(from.c_str(), (fs::path(from).parent_path() / ("." + name)).c_str()) != 0 && errno == EPERM;
      n += unlink(from.c_str()) != 0 && errno == EPERM;
      return n;
    });
  }

  // who delivers inbox/relative and keeps a folder of its own beside it,
  // hidden (0755: the service cannot move it); the shim swaps the two when
  // the runner moves the file.
  void fileSwappedForAFolder(const Neighbour& who, const std::string& relative, int pnr) {
    ASSERT_NO_FATAL_FAILURE(deliver(who, relative, booking(pnr)));
    const fs::path path = spool + "/inbox/" + relative;
    const std::string folder = "." + path.filename().string() + "-folder";
    ASSERT_EQ(as(who, [&] { return mkdir((path.parent_path() / folder).c_str(), 0755); }), 0);
    swapOnMove(path.filename(), folder);
  }

  // The swap came, and the collector's folder is still where it put it.
  void expectFolderLeft(const Neighbour& who, const std::string& relative, const ProcessResult& r) {
    ASSERT_TRUE(swapped()) << "the shim never saw " << relative << " moved: " << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(lstat((spool + "/inbox/" + relative).c_str(), &st), 0) << "the collector's folder was moved";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, who.uid);
  }

  // The shim swaps name with the collector's hidden entry beside it.
  void swapOnMove(const std::string& name, const std::string& with) {
    runnerEnv = preloading(DORVEK_SWAP_LIBRARY);
    runnerEnv.insert(runnerEnv.end(), {{"DORVEK_SWAP_NAME", name},
                                       {"DORVEK_SWAP_WITH", with},
                                       {"DORVEK_SWAP_MARKER", marks + "/swapped"}});
  }

};

// The terminal of each take ("" for inbox/ itself) never comes twice in a
// row while another terminal still has a file waiting. "" when it holds.
std::string notInTurn(const std::vector<std::string>& takes) {
  const auto terminal = [](const std::string& file) {
    const size_t slash = file.find('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
  };
  std::map<std::string, int> waiting;
  for (const std::string& f : takes) ++waiting[terminal(f)];
  for (size_t i = 0; i < takes.size(); ++i) {
    const std::string t = terminal(takes[i]);
    if (i > 0 && t == terminal(takes[i - 1])) {
      for (const auto& [other, left] : waiting) {
        if (other != t && left > 0) return takes[i] + " came before a file of " + other + " that waited";
      }
    }
    --waiting[t];
  }
  return "";
}

const std::vector<NeighbourCase> kCases = {
    // A collector swaps its waiting file for a folder of its own (0755:
    // the service cannot move it) between the look and the claim: the
    // folder stays, and the run goes on.
    {"top_level_file_swapped_for_a_folder",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.fileSwappedForAFolder(t.collector1, "a.txt", 1));
       t.deliver(t.collector2, "b.txt", t.booking(2));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       ASSERT_NO_FATAL_FAILURE(t.expectFolderLeft(t.collector1, "a.txt", r));
       EXPECT_EQ(t.stored(2), "1:") << r.out << r.err;
     }},
    // The same in a terminal folder: the folder is not blocked, another
    // collector's file in it is taken.
    {"terminal_file_swapped_for_a_folder",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T1"));
       ASSERT_NO_FATAL_FAILURE(t.fileSwappedForAFolder(t.collector2, "T1/x.txt", 3));
       t.deliver(t.collector1, "T1/y.txt", t.booking(4));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       ASSERT_NO_FATAL_FAILURE(t.expectFolderLeft(t.collector2, "T1/x.txt", r));
       EXPECT_EQ(t.stored(4), "1:T1") << r.out << r.err;
     }},
    // A run killed while it set aside a claim holding a collector's folder
    // (moved in by an older runner) with a folder ".copy" in it: recovery
    // never goes into it, and sets the claim aside.
    {"killed_setting_aside_a_collectors_folder",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.claimOfACollectorsFolder());
       ASSERT_NO_FATAL_FAILURE(t.place(t.spool + "/work/000000000001/a.txt/.copy", t.collector1.uid,
                                       t.collector1.groups[0], 02770));
       t.deliver(t.collector2, "b.txt", t.booking(2));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_TRUE(fs::is_directory(t.spool + "/failed/000000000001/a.txt/.copy")) << r.out << r.err;
       EXPECT_EQ(t.stored(2), "1:") << r.out << r.err;
     }},
    // The same with a booking file in the collector's folder: never
    // transferred as if the folder were a terminal named "a.txt".
    {"killed_setting_aside_a_collectors_folder_with_a_file",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.claimOfACollectorsFolder());
       const std::string bookings = t.booking(5);
       ASSERT_NO_FATAL_FAILURE(t.place(t.spool + "/work/000000000001/a.txt/x.txt", t.collector1.uid,
                                       t.collector1.groups[0], 0640, &bookings));
       t.deliver(t.collector2, "b.txt", t.booking(2));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_TRUE(fs::exists(t.spool + "/failed/000000000001/a.txt/x.txt")) << r.out << r.err;
       EXPECT_EQ(t.stored(5), "0:") << r.out << r.err;
       EXPECT_EQ(t.stored(2), "1:") << r.out << r.err;
     }},
    // 300,000 empty files, seconds of a collector's work: the runner's
    // memory stays bounded and it takes files.
    {"backlog_of_300000_empty_files",
     [](SpoolNeighbours& t) {
       ASSERT_EQ(as(t.collector1,
                      [&] {
                        char name[32];
                        for (int i = 0; i < 300000; ++i) {
                          std::snprintf(name, sizeof name, "/inbox/e%06d.txt", i);
                          const int fd = open((t.spool + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                          if (fd < 0) return 1;
                          close(fd);
                        }
                        return 0;
                      }),
                 0);
     },
     [](SpoolNeighbours& t) { return t.entries("done") >= 3; },
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_GE(t.entries("done"), 3u) << r.out << r.err;
#if defined(__SANITIZE_ADDRESS__)
       std::printf("runner's peak: %ld KiB (the sanitizers' own memory: not held to the bound)\n", r.maxRssKiB);
#else
       std::printf("runner's peak: %ld KiB\n", r.maxRssKiB);
       EXPECT_LT(r.maxRssKiB, 64 * 1024);
#endif
     }},
    // The recalculation makes the next 300 list names: publishing must
    // still go through.
    {"list_names_taken_by_the_recalculation",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.plantListNames(300));
       t.deliver(t.collector1, "a.txt", t.booking(6));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_EQ(r.status, 0) << r.out << r.err;
       EXPECT_EQ(t.stored(6), "1:") << r.out << r.err;
       std::string published;
       size_t plantedLeft = 0;
       for (const auto& e : fs::directory_iterator(t.spool + "/outbox")) {
         const std::string name = e.path().filename();
         struct stat st {};
         ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
         if (st.st_uid == t.recalc.uid && st.st_size == 0) {
           ++plantedLeft;
         } else if (name[0] != '.') {
           published += TempDir::read(e.path());
         }
       }
       EXPECT_EQ(plantedLeft, 300u) << "a name the recalculation made was taken over";
       EXPECT_NE(published.find(t.listLine(6)), std::string::npos) << "the list is not published: " << r.out << r.err;
     }},
    // The same for the list of a killed run, published by recovery.
    {"list_of_a_killed_run_with_the_names_taken",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.plantListNames(300));
       const std::string claim = t.spool + "/work/000000000001";
       ASSERT_NO_FATAL_FAILURE(t.place(claim, t.serviceUid, t.serviceGid, 0700));
       const std::string bookings = t.booking(7), list = t.listLine(7), next = "3\n";
       ASSERT_NO_FATAL_FAILURE(t.place(claim + "/a.txt", t.serviceUid, t.serviceGid, 0640, &bookings));
       ASSERT_NO_FATAL_FAILURE(t.place(claim + "/.list-000000000002", t.serviceUid, t.serviceGid, 0640, &list));
       ASSERT_NO_FATAL_FAILURE(t.place(t.spool + "/sequence", t.serviceUid, t.serviceGid, 0600, &next));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_EQ(r.status, 0) << r.out << r.err;
       std::string published;
       for (const auto& e : fs::directory_iterator(t.spool + "/outbox")) {
         if (e.path().filename().string()[0] != '.') published += TempDir::read(e.path());
       }
       EXPECT_NE(published.find(t.listLine(7)), std::string::npos) << r.out << r.err;
       EXPECT_EQ(t.stored(7), "1:") << r.out << r.err;
     }},
    // Another collector cannot take, hide or move a delivery out of a
    // terminal folder add-terminal made (sticky), so its bookings are
    // never stored under another terminal.
    {"another_collectors_delivery_in_a_new_terminal_folder",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T1"));
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T2"));
       t.deliver(t.collector1, "T1/a.txt", t.booking(8));
       EXPECT_EQ(t.refusedMovesOfAnothers("T1/a.txt"), 3) << "of the move to T2, the hiding and the removal";
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) { EXPECT_EQ(t.stored(8), "1:T1") << r.out << r.err; }},
    // The same in a folder a collector made before add-terminal mended it.
    {"another_collectors_delivery_in_a_mended_terminal_folder",
     [](SpoolNeighbours& t) {
       ASSERT_EQ(as(t.collector1, [&] { return mkdir((t.spool + "/inbox/T1").c_str(), 02770); }), 0);
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T1"));
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T2"));
       t.deliver(t.collector1, "T1/a.txt", t.booking(9));
       EXPECT_EQ(t.refusedMovesOfAnothers("T1/a.txt"), 3) << "of the move to T2, the hiding and the removal";
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) { EXPECT_EQ(t.stored(9), "1:T1") << r.out << r.err; }},
    // Files back-dated to 2001 by one collector do not go before a file
    // another terminal delivered first, and the terminals take turns.
    {"back_dated_files_and_terminals_in_turn",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T1"));
       ASSERT_NO_FATAL_FAILURE(t.addTerminal("T2"));
       t.deliver(t.collector2, "T2/c1.txt", t.booking(21));
       struct stat first {};
       ASSERT_EQ(stat((t.spool + "/inbox/T2/c1.txt").c_str(), &first), 0);
       // The next deliveries come on a later tick of the clock.
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       for (const char* name : {"f1.txt", "f2.txt", "f3.txt"}) {
         const std::string path = t.spool + "/inbox/T1/" + name;
         t.deliver(t.collector1, std::string("T1/") + name, t.booking(10 + name[1] - '0'));
         ASSERT_EQ(as(t.collector1,
                        [&] {
                          const timespec y2001[2] = {{978307200, 0}, {978307200, 0}};
                          return utimensat(AT_FDCWD, path.c_str(), y2001, 0);
                        }),
                   0);
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         ASSERT_TRUE(st.st_ctim.tv_sec > first.st_ctim.tv_sec ||
                     (st.st_ctim.tv_sec == first.st_ctim.tv_sec && st.st_ctim.tv_nsec > first.st_ctim.tv_nsec))
             << "the clock did not move on between the deliveries";
       }
       t.deliver(t.collector2, "T2/c2.txt", t.booking(22));
       t.deliver(t.collector2, "T2/c3.txt", t.booking(23));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       const std::vector<std::string> takes = t.claimed("done");
       ASSERT_EQ(takes.size(), 6u) << r.out << r.err;
       EXPECT_EQ(takes[0], "T2/c1.txt") << "the file delivered first";
       EXPECT_EQ(notInTurn(takes), "");
     }},
};

TEST_P(SpoolNeighbours, NoNeighbourStopsTheRunOrTakesAnothersPlace) {
  const NeighbourCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.before(*this));
  const ProcessResult r =
      runService(c.stopWhen ? std::function<bool()>([&] { return c.stopWhen(*this); }) : std::function<bool()>());
  c.expect(*this, r);
}

INSTANTIATE_TEST_SUITE_P(Spool, SpoolNeighbours, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dorvek::test
