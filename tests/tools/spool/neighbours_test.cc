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
  // hidden (0755: the service cannot move it; 02775: it can); the shim
  // swaps the two when the runner moves the file.
  void fileSwappedForAFolder(const Neighbour& who, const std::string& relative, int pnr, mode_t mode = 0755) {
    ASSERT_NO_FATAL_FAILURE(deliver(who, relative, booking(pnr)));
    const fs::path path = spool + "/inbox/" + relative;
    const std::string folder = path.parent_path() / ("." + path.filename().string() + "-folder");
    ASSERT_EQ(as(who, [&] { return mkdir(folder.c_str(), 0700) == 0 ? chmod(folder.c_str(), mode) : 1; }), 0);
    swapOnMove(path.filename(), fs::path(folder).filename());
  }

  // who makes count folders in inbox/ of mode, each with a file, at once.
  void foldersWithAFile(const Neighbour& who, int count, mode_t mode) {
    ASSERT_EQ(as(who,
                 [&] {
                   char name[32];
                   for (int i = 0; i < count; ++i) {
                     std::snprintf(name, sizeof name, "/inbox/u%05d", i);
                     const std::string dir = spool + name, file = dir + "/f.txt";
                     if (mkdir(dir.c_str(), 0700) != 0) return 1;
                     const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                     if (fd < 0 || close(fd) != 0 || chmod(dir.c_str(), mode) != 0) return 1;
                   }
                   return 0;
                 }),
              0);
  }

  // The runner's own lines in r.
  static size_t runnerLines(const ProcessResult& r) {
    size_t n = 0;
    for (const std::string* text : {&r.out, &r.err}) {
      for (size_t at = 0; (at = text->find("dorvek-run: ", at)) != std::string::npos; ++at) ++n;
    }
    return n;
  }

  ProcessResult tool;  // what dorVek-spool answered in a case's before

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

// What a runner's output holds of control bytes other than the line end.
bool rawControlBytes(const ProcessResult& r) {
  for (const std::string* text : {&r.out, &r.err}) {
    for (const char c : *text) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) return true;
    }
  }
  return false;
}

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
    // 4,100 folders the service may read but not write, each with a file:
    // they cost the pass no place, so another collector's delivery is taken
    // in the same run, and the run names 20 of them and counts the rest.
    {"folders_the_service_cannot_use_fill_no_pass",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.foldersWithAFile(t.collector1, 4100, 02750));
       t.deliver(t.collector2, "a.txt", t.booking(30));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_EQ(t.stored(30), "1:") << r.out.substr(0, 2000) << r.err.substr(0, 2000);
       EXPECT_EQ(r.status, 255) << "the run says that folders wait";
       EXPECT_NE(r.err.find("... und 4.080 weitere Ordner"), std::string::npos) << r.err.substr(0, 4000);
       EXPECT_LE(SpoolNeighbours::runnerLines(r), 200u);
     }},
    // 10,000 folders nobody may enter and a booking whose field holds an
    // escape sequence: the run's lines stay few, and none carries the byte.
    {"journal_flood_and_control_bytes",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.foldersWithAFile(t.collector1, 10000, 0));
       std::string bytes = t.booking(31);
       bytes.replace(bytes.find("K1"), 2, "\x1b[");
       t.deliver(t.collector2, "c.txt", bytes);
     },
     {},
     [](SpoolNeighbours&, const ProcessResult& r) {
       EXPECT_LE(SpoolNeighbours::runnerLines(r), 200u);
       EXPECT_FALSE(rawControlBytes(r)) << r.out.substr(0, 2000);
       EXPECT_NE(r.out.find("\\x1b["), std::string::npos) << "dorVek's echo, escaped: " << r.out.substr(0, 2000);
     }},
    // A collector exchanges its file for a folder the service may write
    // (2775) at the move: the folder goes back where it was, never to
    // failed/, and the run goes on.
    {"file_exchanged_for_a_writable_folder",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.fileSwappedForAFolder(t.collector1, "a.txt", 32, 02775));
       t.deliver(t.collector2, "b.txt", t.booking(33));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       ASSERT_NO_FATAL_FAILURE(t.expectFolderLeft(t.collector1, "a.txt", r));
       EXPECT_EQ(t.entries("failed"), 0u) << r.out << r.err;
       EXPECT_EQ(r.status, 0) << r.out << r.err;
       EXPECT_EQ(t.stored(33), "1:") << r.out << r.err;
     }},
    // The same with a folder the service cannot move (2755), exchanged
    // back at once when the move fails: the look after it sees the file
    // again. The run goes on and takes it in its next pass.
    {"file_exchanged_for_a_folder_and_back",
     [](SpoolNeighbours& t) {
       ASSERT_NO_FATAL_FAILURE(t.fileSwappedForAFolder(t.collector1, "a.txt", 36, 02755));
       t.runnerEnv.push_back({"DORVEK_SWAP_BACK", "1"});
       t.deliver(t.collector2, "b.txt", t.booking(37));
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_TRUE(t.swapped()) << r.out << r.err;
       EXPECT_EQ(r.err.find("Uebernahme"), std::string::npos) << r.err;
       EXPECT_EQ(r.status, 0) << r.out << r.err;
       EXPECT_EQ(t.stored(36), "1:") << r.out << r.err;
       EXPECT_EQ(t.stored(37), "1:") << r.out << r.err;
     }},
    // The recalculation leaves 300,000 files in outbox/: a run that writes
    // the metrics counts them without holding them.
    {"outbox_of_300000_files",
     [](SpoolNeighbours& t) {
       ASSERT_EQ(as(t.recalc,
                    [&] {
                      char name[32];
                      for (int i = 0; i < 300000; ++i) {
                        std::snprintf(name, sizeof name, "/outbox/o%06d", i);
                        const int fd = open((t.spool + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                        if (fd < 0) return 1;
                        close(fd);
                      }
                      return 0;
                    }),
                 0);
       t.deliver(t.collector1, "a.txt", t.booking(34));
       t.runnerEnv = {{"DORVEK_METRICS", t.metrics}};
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_EQ(t.stored(34), "1:") << r.out << r.err;
       EXPECT_NE(TempDir::read(t.metrics).find("dorvek_spool_outbox_lists 300001"), std::string::npos) << TempDir::read(t.metrics);
#if !defined(__SANITIZE_ADDRESS__)
       EXPECT_LT(r.maxRssKiB, 64 * 1024);
#endif
     }},
    // A collector outside the group makes the terminal's folder first and
    // leaves a booking in it: add-terminal --group refuses it and changes
    // nothing; without its unit folder it changes nothing either.
    {"folder_made_before_add_terminal",
     [](SpoolNeighbours& t) {
       const std::string dir = t.spool + "/inbox/T9", bookings = t.booking(35);
       ASSERT_EQ(as(t.collector2, [&] { return mkdir(dir.c_str(), 0700) == 0 ? chmod(dir.c_str(), 02770) : 1; }), 0);
       t.deliver(t.collector2, "T9/a.txt", bookings);
       t.tool = runProcess(spoolToolPath(), {"add-terminal", "T9", "--group", "dorvek", "--spool", t.spool, "--unit-dir",
                                             t.outside.path() + "/units"});
       const ProcessResult missing = runProcess(
           spoolToolPath(), {"add-terminal", "T8", "--spool", t.spool, "--unit-dir", t.outside.path() + "/missing"});
       EXPECT_EQ(missing.status, 1) << missing.err;
       EXPECT_FALSE(fs::exists(t.spool + "/inbox/T8")) << "add-terminal changed the spool without its unit folder";
     },
     {},
     [](SpoolNeighbours& t, const ProcessResult& r) {
       EXPECT_EQ(t.tool.status, 1) << t.tool.out << t.tool.err;
       EXPECT_NE(t.tool.err.find("1 Eintraegen, die add-terminal nicht angelegt hat (zuerst \"a.txt\")"), std::string::npos)
           << t.tool.err;
       struct stat st {};
       ASSERT_EQ(lstat((t.spool + "/inbox/T9").c_str(), &st), 0);
       EXPECT_EQ(st.st_uid, t.collector2.uid) << "the folder was given to the service";
       EXPECT_FALSE(fs::exists(t.outside.path() + "/units/dorvek.path.d/terminal-T9.conf"));
       // Still the collector's own folder: what it delivers there is its own.
       EXPECT_EQ(t.stored(35), "1:T9") << r.out << r.err;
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
