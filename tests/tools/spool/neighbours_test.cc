// The spool as its neighbours attack it: the built runner as the service
// runs it (user dorvek, its groups) on a spool laid out by systemd-tmpfiles
// from the package's own file, terminal folders made by dorVek-spool
// add-terminal, collectors and the recalculation as users of their own
// groups doing what their modes let them, dorVek against the sandbox
// server. Only the moment between the runner's look at a folder and its
// move out of it comes from a preloaded shim (tests/support/swap_entry.c):
// no real neighbour hits it on demand. Root only.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek::test {
namespace {

namespace fs = std::filesystem;

// A neighbour: ids no account of the machine uses, the groups the package
// gives its role.
struct Neighbour {
  uid_t uid;
  std::vector<gid_t> groups;
};

// Runs act as that user in a child of its own, as its login would (umask
// 027, as the package check's collectors); act's answer is the exit status.
int as(const Neighbour& who, const std::function<int()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(who.groups.size(), who.groups.data()) != 0 || setresgid(who.uid, who.uid, who.uid) != 0 ||
        setresuid(who.uid, who.uid, who.uid) != 0) {
      _exit(125);
    }
    umask(027);
    _exit(act());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a collector does: the file written under a hidden name, then
// renamed into place. 0 when delivered.
int writeAndRename(const std::string& path, const std::string& bytes) {
  const std::string hidden = fs::path(path).parent_path() / ("." + fs::path(path).filename().string());
  const int fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  if (fd < 0) return 1;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return written && rename(hidden.c_str(), path.c_str()) == 0 ? 0 : 2;
}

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

class SpoolNeighbours : public ::testing::TestWithParam<NeighbourCase> {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the service's user and the neighbours";
    if (const std::string why = sandboxMissing(); !why.empty()) GTEST_SKIP() << why;
    // Each look-up's answer is gone with the next.
    const passwd* service = getpwnam("dorvek");
    if (service) serviceUid = service->pw_uid, serviceGid = service->pw_gid;
    const group* collect = getgrnam("dorvek-collect");
    const gid_t collectGid = collect ? collect->gr_gid : 0;
    const group* recalcGroup = getgrnam("dorvek-recalc");
    ASSERT_TRUE(service && collect && recalcGroup)
        << "the service's accounts are missing: systemd-sysusers systemd/dorvek.sysusers (scripts/test.sh does it)";
    collector1 = {61001, {collectGid}};
    collector2 = {61002, {collectGid}};
    recalc = {61003, {recalcGroup->gr_gid}};
    ASSERT_EQ(chmod(outside.path().c_str(), 0755), 0);
    spool = outside.path() + "/spool";

    // The layout exactly as the package's tmpfiles lines make it.
    std::ifstream lines(DORVEK_TMPFILES);
    std::string line, text;
    while (std::getline(lines, line)) {
      if (line.starts_with("#") || line.find("/var/spool/dorvek") == std::string::npos) continue;
      text += line.replace(line.find("/var/spool/dorvek"), 17, spool) + "\n";
    }
    const std::string conf = outside.write("spool.conf", text);
    const ProcessResult made = runProcess("/usr/bin/systemd-tmpfiles", {"--create", conf});
    ASSERT_EQ(made.status, 0) << made.err << text;
    ASSERT_TRUE(fs::is_directory(spool + "/inbox")) << text;

    ASSERT_TRUE(admin.ok()) << admin.error();
    schema.emplace(admin);
    // The service reaches the server over loopback, as it does at a site.
    admin.exec("CREATE USER IF NOT EXISTS 'dvk_neighbour'@'127.0.0.1' IDENTIFIED BY 'Nachbar-1';"
               " GRANT ALL ON " + schema->quoted() + ".* TO 'dvk_neighbour'@'127.0.0.1'");
    const char* port = std::getenv("MYSQL_TCP_PORT");
    ASSERT_NE(port, nullptr);
    config = outside.path() + "/dorvek.ini";
    ASSERT_NO_FATAL_FAILURE(writeConfig(config, {.database = schema->name(),
                                                 .host = std::string("127.0.0.1:") + port,
                                                 .user = "dvk_neighbour",
                                                 .password = "Nachbar-1"}));
    ASSERT_EQ(chown(config.c_str(), serviceUid, serviceGid), 0);
    marks = outside.path() + "/marks";
    ASSERT_EQ(mkdir(marks.c_str(), 0700), 0);
    ASSERT_EQ(chown(marks.c_str(), serviceUid, serviceGid), 0);
    ASSERT_EQ(mkdir((outside.path() + "/units").c_str(), 0755), 0);
  }

  // One booking of this schema: the person's number, its own minute.
  std::string booking(int pnr) const {
    char number[16], time[8];
    std::snprintf(number, sizeof number, "%08d", pnr);
    std::snprintf(time, sizeof time, "07:%02d", pnr % 60);
    return line(schema->name(), number, "05.03.2009", time, "KO", "001", "K1") + "\n";
  }

  // The list line of that booking's employee-day, as dorVek writes it.
  std::string listLine(int pnr) const {
    std::string padded = schema->name();
    padded.resize(20, ' ');
    char rest[32];
    std::snprintf(rest, sizeof rest, ",%08d,05.03.2009\n", pnr);
    return padded + rest;
  }

  // inbox/relative delivered by who; the test stops when that fails.
  void deliver(const Neighbour& who, const std::string& relative, const std::string& bytes) {
    const std::string path = spool + "/inbox/" + relative;
    ASSERT_EQ(as(who, [&] { return writeAndRename(path, bytes); }), 0) << relative;
  }

  // As an operator: dorVek-spool add-terminal NAME, as root.
  void addTerminal(const std::string& name) {
    const ProcessResult r = runProcess(DORVEK_SPOOL_TOOL, {"add-terminal", name, "--spool", spool, "--unit-dir",
                                                           outside.path() + "/units"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // path made by root, then given to owner:group with mode: what a killed
  // run left, or what a collector made where it cannot write.
  void place(const std::string& path, uid_t owner, gid_t group, mode_t mode, const std::string* bytes = nullptr) {
    if (bytes) {
      std::ofstream(path, std::ios::binary) << *bytes;
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }

  // The runner as the service runs it, until it ends or stopWhen says.
  ProcessResult runService(const std::function<bool(SpoolNeighbours&)>& stopWhen) {
    Environment env = runnerEnv;
    env.insert(env.end(), {{"DORVEK_SPOOL", spool}, {"DORVEK_CONFIG", config}, {"DORVEK_ATTEMPTS", "3"},
                           {"TMPDIR", marks}});
    StartedProcess runner("/usr/bin/setpriv", {"--reuid=dorvek", "--regid=dorvek", "--init-groups", DORVEK_RUNNER},
                          env);
    if (stopWhen) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (!ended(runner.pid()) && !stopWhen(*this) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(runner.pid(), SIGTERM);
    }
    return runner.wait();
  }

  // Has pid ended (a zombie not yet waited for)?
  static bool ended(pid_t pid) {
    const std::string stat = TempDir::read("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
  }

  // The files in done/ (or failed/), "[TERMINAL/]NAME" by claim number: the
  // order the runner took them in.
  std::vector<std::string> claimed(const char* folder) const {
    std::map<std::string, std::string> byClaim;
    for (const auto& claim : fs::directory_iterator(spool + "/" + folder)) {
      for (const auto& e : fs::recursive_directory_iterator(claim.path())) {
        const std::string name = e.path().filename();
        if (name[0] != '.' && !fs::is_directory(e.symlink_status())) {
          byClaim[claim.path().filename()] = fs::relative(e.path(), claim.path()).string();
        }
      }
    }
    std::vector<std::string> out;
    for (const auto& [claim, file] : byClaim) out.push_back(file);
    return out;
  }

  // How often the booking of pnr is stored, and under which terminals.
  std::string stored(int pnr) {
    char number[16];
    std::snprintf(number, sizeof number, "%08d", pnr);
    return admin.value("SELECT CONCAT(COUNT(*), ':', IFNULL(GROUP_CONCAT(BchTrm), '')) FROM " + schema->quoted() +
                       ".Kvn321Bch WHERE BchPnr = '" + number + "'");
  }

  size_t entries(const std::string& folder) const {
    size_t n = 0;
    for (auto it = fs::directory_iterator(spool + "/" + folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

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

  AdminSession admin;
  std::optional<TestSchema> schema;
  TempDir outside;
  std::string spool, config, marks;
  uid_t serviceUid = 0;
  gid_t serviceGid = 0;
  Neighbour collector1{}, collector2{}, recalc{};
  Environment runnerEnv;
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
  const ProcessResult r = runService(c.stopWhen);
  c.expect(*this, r);
}

INSTANTIATE_TEST_SUITE_P(Spool, SpoolNeighbours, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dorvek::test
