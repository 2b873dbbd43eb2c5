// The spool's cases as an operator's site meets them, on the service's
// spool (spool_service.h): files from terminals, a server down, refused
// bookings, stops and kills at random moments, two runners, names at the
// limits, a folder the service cannot use, the outbox, the lock, a
// collector steering the runner through a link, entries set aside, a full
// disk, and dorVek-spool on what the runs left. After each case: every
// booking of every file stored once, every stored booking's employee-day
// in a published list (in exactly one where no run of the case was cut
// short), every file in one place only, as delivered: waiting in
// inbox/[TERMINAL/]NAME, or in work/C/, done/C/ or failed/C/ under its own
// name. Every run's output holds no control byte but the line ends.
//
// DORVEK_TEST_METRICS_COPY=DIR keeps each metrics file a case checks, for
// the package check's node exporter and promtool.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spool/layout.h"
#include "spool/reason.h"
#include "spool/texts.h"
#include "spool_service.h"
#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/loopback_port.h"

namespace dorvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SpoolCases;

struct SpoolCase {
  std::string name;
  std::function<void(SpoolCases&)> steps;
};

void PrintTo(const SpoolCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::string& text, const std::function<bool(const std::string&)>& is) {
  const std::vector<std::string> lines = linesOf(text);
  return std::any_of(lines.begin(), lines.end(), is);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Waits up to limit for a line from a child's pipe.
std::string readWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return "";
  const ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

struct Pipe {
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  int fd[2];
};

class SpoolCases : public SpoolService, public ::testing::WithParamInterface<SpoolCase> {
 public:
  void TearDown() override {
    for (pid_t pid : helpers) kill(pid, SIGKILL);
    for (pid_t pid : helpers) waitFor(pid);
    if (mounted) umount2(spool.c_str(), MNT_DETACH);
  }

  std::string table() const { return schema->quoted() + ".Kvn321Bch"; }
  std::string schema20() const {
    std::string padded = schema->name();
    padded.resize(20, ' ');
    return padded;
  }

  // NAME: two days, arriving and leaving, for each of employees from
  // firstPnr on; kept as what the database must get in the end, or aside
  // (no run may store it). dorVek writes each list line before its commit,
  // so any stored day missing from the lists is a fault.
  std::string makeFile(const std::string& name, int firstPnr, int employees, bool expected = true) {
    std::string bytes;
    for (int e = 0; e < employees; ++e) {
      char pnr[16], arrive[8], leave[8];
      std::snprintf(pnr, sizeof pnr, "%08d", firstPnr + e);
      std::snprintf(arrive, sizeof arrive, "07:%02d", e % 60);
      std::snprintf(leave, sizeof leave, "16:%02d", e % 60);
      for (const char* day : {"02.03.2009", "03.03.2009"}) {
        bytes += line(schema->name(), pnr, day, arrive, "KO", "100", "5200-Lager") + "\n";
        bytes += line(schema->name(), pnr, day, leave, "GE", "100", "5200-Lager") + "\n";
      }
    }
    (expected ? orig : aside)[name] = bytes;
    return bytes;
  }

  const std::string& bytesOf(const std::string& name) {
    const auto kept = orig.find(name);
    return kept != orig.end() ? kept->second : aside[name];
  }

  // [TERMINAL/]NAME as a collector (collector1 unless who) delivers it: a
  // terminal folder it makes is 2770. Each delivery on a later tick of the
  // clock, so the order the runner takes them in is the order delivered.
  void deliverFile(const std::string& entry, const Neighbour* who = nullptr) {
    const std::string path = spool + "/inbox/" + entry, bytes = bytesOf(fs::path(entry).filename());
    const int made = as(who ? *who : collector1, [&] {
      const std::string folder = fs::path(path).parent_path();
      struct stat st {};
      if (lstat(folder.c_str(), &st) != 0 && (mkdir(folder.c_str(), 02770) != 0 || chmod(folder.c_str(), 02770) != 0)) {
        return 3;
      }
      return writeAndRename(path, bytes);
    });
    ASSERT_EQ(made, 0) << entry << " could not be delivered";
    std::this_thread::sleep_for(20ms);
  }

  Environment settings(const Environment& extra = {}) const {
    Environment env = {{"DORVEK_TERMINAL", "CI"}, {"DORVEK_METRICS", metrics}};
    env.insert(env.end(), caseSettings.begin(), caseSettings.end());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // Names from outside come through escaped: no control byte but the
  // line ends.
  static void expectNoControlBytes(const std::string& text) {
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 0x01 && u <= 0x1f && u != '\t' && u != '\n') || u == 0x7f) {
        ADD_FAILURE() << "a control byte " << static_cast<int>(u) << " in the runner's output: " << text;
        return;
      }
    }
  }
  static void checkOutput(const ProcessResult& r) {
    expectNoControlBytes(r.out);
    expectNoControlBytes(r.err);
  }

  // One run, to its end.
  ProcessResult run(int expected, std::chrono::seconds limit = std::chrono::minutes(5)) {
    ProcessResult r = runService({}, settings(), limit);
    EXPECT_EQ(r.status, expected) << r.out << r.err;
    checkOutput(r);
    last = r;
    return r;
  }

  std::unique_ptr<StartedProcess> start() { return startService(settings()); }

  // Until check holds on what the runner wrote so far, at most limit.
  static bool waitForOutput(StartedProcess& runner, const std::function<bool(const std::string&)>& check,
                            std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check(runner.outSoFar())) return true;
      if (ended(runner.pid())) return check(runner.outSoFar());
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The recalculation takes every published list.
  void takeLists() {
    for (const auto& e : fs::directory_iterator(spool + "/outbox")) {
      const std::string name = e.path().filename();
      if (!name.starts_with("rzl-")) continue;
      EXPECT_EQ(taken.count(name), 0u) << "list " << name << " published twice";
      taken[name] = TempDir::read(e.path());
      fs::remove(e.path());
    }
  }

  std::vector<std::string> storedRows() {
    std::vector<std::string> out;
    for (const Row& r : admin.rows("SELECT CONCAT(BchPnr, '|', DATE_FORMAT(BchVon, '%d.%m.%Y'), '|', "
                                   "DATE_FORMAT(BchUhr, '%H:%i'), '|', TRIM(BchFkt)) FROM " + table())) {
      out.push_back(r[0].value_or("NULL"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // How many bookings are stored with personnel numbers so begun.
  int storedCount(const std::string& prefix) {
    return std::stoi(admin.value("SELECT COUNT(*) FROM " + table() + " WHERE BchPnr LIKE '" + prefix + "%'"));
  }

  // The one entry named as the last part of entry, not a folder, in
  // inbox/, work/, done/ or failed/: relative to the spool.
  std::string findEntry(const std::string& entry) {
    const std::string name = fs::path(entry).filename();
    std::vector<std::string> found;
    for (const char* folder : {spool::kInbox, spool::kWork, spool::kDone, spool::kFailed}) {
      for (const auto& e : fs::recursive_directory_iterator(spool + "/" + folder)) {
        if (e.path().filename() == name && !fs::is_directory(e.symlink_status())) {
          found.push_back(e.path().lexically_relative(spool).string());
        }
      }
    }
    EXPECT_EQ(found.size(), 1u) << entry << " found " << found.size() << " times in the spool";
    return found.empty() ? "" : found[0];
  }

  // The entry is at inbox/ENTRY, or at PLACE/C/ENTRY in a claim folder
  // of its own (work, done, failed): where it is, relative to the spool.
  std::string inPlace(const std::string& entry, const std::string& place) {
    const std::string at = findEntry(entry);
    bool right = false;
    if (place == spool::kInbox) {
      right = at == "inbox/" + entry;
    } else {
      uint64_t claim = 0;
      right = at.size() > place.size() + 14 && at.starts_with(place + "/") &&
              spool::parseNumber(at.substr(place.size() + 1, 12), claim) && at[place.size() + 13] == '/' &&
              at.substr(place.size() + 14) == entry;
    }
    EXPECT_TRUE(right) << entry << " is at " << at << ", not in " << place << "/";
    return at;
  }

  // ENTRY, PLACE: each in its place, holding what was delivered.
  void checkPlaces(const std::vector<std::pair<std::string, std::string>>& places) {
    for (const auto& [entry, place] : places) {
      const std::string at = inPlace(entry, place);
      EXPECT_TRUE(!at.empty() && TempDir::read(spool + "/" + at) == orig[fs::path(entry).filename()])
          << at << " is not the file as delivered";
    }
  }

  // Every stored employee-day in a list, with strict in exactly one (where
  // no run of the case was cut short, no day's bookings are split over two
  // runs); each entry in its place (checkPlaces). Lines of the files in
  // refused are not expected in the database; nothing of aside is.
  void checkCase(bool strict, const std::vector<std::pair<std::string, std::string>>& places) {
    takeLists();
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : orig) {
      for (const std::string& l : linesOf(bytes)) {
        if (refused.count(l)) continue;
        expected.push_back(l.substr(20, 8) + "|" + l.substr(28, 10) + "|" + l.substr(38, 5) + "|" + l.substr(43, 2));
      }
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> stored = storedRows();
    EXPECT_EQ(stored, expected) << "stored bookings differ from the files";

    std::set<std::pair<std::string, std::string>> days;
    for (const std::string& s : stored) days.insert({s.substr(0, 8), s.substr(9, 10)});
    const std::vector<std::pair<std::string, std::string>> dayList(days.begin(), days.end());
    const std::vector<std::string> wanted = listLines(schema20(), dayList);
    std::map<std::string, int> inLists;
    for (const auto& [name, text] : taken) {
      const std::vector<std::string> lines = linesOf(text);
      for (const std::string& l : std::set<std::string>(lines.begin(), lines.end())) ++inLists[l];
    }
    for (const std::string& day : wanted) {
      const int lists = inLists[day];
      EXPECT_NE(lists, 0) << day << " of a stored booking is in no list";
      if (strict) {
        EXPECT_LE(lists, 1) << day << " is in " << lists << " lists";
      }
    }
    checkPlaces(places);
  }

  // Each sample a whole line of the runner's metrics file.
  void checkMetrics(const std::vector<std::string>& samples) {
    const std::string text = TempDir::read(metrics);
    const std::vector<std::string> lines = linesOf(text);
    for (const std::string& sample : samples) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), sample), lines.end())
          << "no metric line '" << sample << "' in: " << text;
    }
    if (const char* keep = std::getenv("DORVEK_TEST_METRICS_COPY"); keep && *keep) {
      const std::string name = std::string(keep) + "/" + GetParam().name + "-" + std::to_string(++metricsCopies) + ".prom";
      std::ofstream(name, std::ios::binary) << text;
    }
  }

  // dorVek-spool ARGS... --spool SPOOL, status with the runner's metrics.
  ProcessResult tool(std::vector<std::string> args, int expected) {
    const bool status = args[0] == "status";
    args.insert(args.end(), {"--spool", spool});
    if (status) args.insert(args.end(), {"--metrics", metrics});
    ProcessResult r = runProcess(spoolToolPath(), args);
    EXPECT_EQ(r.status, expected) << args[0] << ": " << r.err << r.out;
    return r;
  }

  // A field of JSON text as a real parser reads it: a Python expression
  // over d.
  static std::string jsonField(const std::string& json, const std::string& expression) {
    const ProcessResult r = runProcess(
        "/usr/bin/python3",
        {"-c", "import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1], {'d': d}))", expression}, json);
    EXPECT_EQ(r.status, 0) << "not JSON: " << json << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }

  std::map<std::string, std::string> orig, aside, taken;
  std::set<std::string> refused;
  Environment caseSettings;
  ProcessResult last;
  std::vector<pid_t> helpers;
  bool mounted = false;
  int metricsCopies = 0;
};

// --- A collector that steers the runner: for seconds, exchanges
// inbox/folder (its own) and inbox/link (a link to target) with
// RENAME_EXCHANGE over and over, so either name is the folder or the link
// at any moment. The folder always holds a file name (bytes, renamed in as
// a collector delivers): a runner that lists it and then follows the name
// to move the file takes target/name instead. What a run moves away (the
// link, the folder) is made again. Writes the number of exchanges to report.
mode_t kindAt(int dir, const char* name) {
  struct stat st {};
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool tolerated(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

int steer(const std::string& inbox, const std::string& folder, const std::string& link, const std::string& target,
          const std::string& name, const std::string& bytes, std::chrono::seconds seconds, int report) {
  const int dir = open(inbox.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return 1;
  const auto deadline = std::chrono::steady_clock::now() + seconds;
  long exchanges = 0;
  const std::string hidden = "." + name;
  while (std::chrono::steady_clock::now() < deadline) {
    const mode_t f = kindAt(dir, folder.c_str()), l = kindAt(dir, link.c_str());
    const char* real = f == S_IFDIR ? folder.c_str() : l == S_IFDIR ? link.c_str() : nullptr;
    if (!real) {
      const char* missing = f == 0 ? folder.c_str() : l == 0 ? link.c_str() : nullptr;
      if (!missing) {
        unlinkat(dir, folder.c_str(), 0);
        missing = folder.c_str();
      }
      if (mkdirat(dir, missing, 02770) != 0 || fchmodat(dir, missing, 02770, 0) != 0) return 2;
      continue;
    }
    for (const std::string& n : {folder, link}) {
      if (kindAt(dir, n.c_str()) == 0 && symlinkat(target.c_str(), dir, n.c_str()) != 0 && errno != EEXIST) return 3;
    }
    // The file in the folder again, if a run took it.
    const int realFd = openat(dir, real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (realFd < 0 && !tolerated(errno)) return 4;
    if (realFd >= 0) {
      if (kindAt(realFd, name.c_str()) == 0) {
        const int fd = openat(realFd, hidden.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
        if (!written || renameat(realFd, hidden.c_str(), realFd, name.c_str()) != 0) {
          if (!tolerated(errno)) return 5;
        }
      }
      close(realFd);
    }
    // A burst of exchanges between the checks above.
    for (int i = 0; i < 200; ++i) {
      if (renameat2(dir, folder.c_str(), dir, link.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != ENOENT) return 6;
        break;
      }
      ++exchanges;
    }
  }
  const std::string text = std::to_string(exchanges);
  return write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 7;
}

// --- Entries a collector delivers that a run sets aside in failed/C/ENTRY
// with their reason, taking the files before and after them
// (DORVEK_MAX_BYTES=4096 in these runs).
enum class Kind { kFifo, kLink, kPrivate, kLarge, kFile };

struct AsideRow {
  const char* id;
  Kind kind;
  std::string entry;
  spool::Reason reason;
};

spool::Reason why(spool::Why w, mode_t kind = 0, int error = 0, uint64_t amount = 0) {
  spool::Reason r;
  r.why = w;
  r.kind = kind;
  r.error = error;
  r.amount = amount;
  return r;
}

void setAside(SpoolCases& t, const AsideRow& row) {
  const std::string name = fs::path(row.entry).filename();
  const std::string dir = t.spool + "/inbox/" + fs::path(row.entry).parent_path().string();
  t.caseSettings = {{"DORVEK_MAX_BYTES", "4096"}};
  t.makeFile("before.txt", 22000000, 2);
  t.makeFile("after.txt", 23000000, 2);
  ASSERT_NO_FATAL_FAILURE(t.deliverFile("before.txt"));
  spool::Reason reason = row.reason;
  switch (row.kind) {
    case Kind::kFifo:
      ASSERT_EQ(as(t.collector1,
                   [&] {
                     struct stat st {};
                     if (lstat(dir.c_str(), &st) != 0 && (mkdir(dir.c_str(), 02770) != 0 || chmod(dir.c_str(), 02770) != 0)) {
                       return 1;
                     }
                     const std::string hidden = dir + "/." + name;
                     return mkfifo(hidden.c_str(), 0640) == 0 && rename(hidden.c_str(), (dir + "/" + name).c_str()) == 0 ? 0 : 2;
                   }),
                0);
      break;
    case Kind::kLink:
      t.makeFile(name, 99100000, 2, false);
      ASSERT_EQ(as(t.collector1,
                   [&] { return symlink((t.outside.path() + "/" + name).c_str(), (dir + "/" + name).c_str()); }),
                0);
      t.outside.write(name, t.aside[name]);
      break;
    case Kind::kPrivate:
      t.makeFile(name, 99200000, 2, false);
      ASSERT_NO_FATAL_FAILURE(t.deliverFile(row.entry));
      ASSERT_EQ(as(t.collector1, [&] { return chmod((dir + "/" + name).c_str(), 0600); }), 0);
      break;
    case Kind::kLarge:
      reason.amount = t.makeFile(name, 99300000, 30, false).size();
      ASSERT_NO_FATAL_FAILURE(t.deliverFile(row.entry));
      break;
    case Kind::kFile:
      t.makeFile(name, 99400000, 2, false);
      ASSERT_NO_FATAL_FAILURE(t.deliverFile(row.entry));
      break;
  }
  std::this_thread::sleep_for(20ms);
  ASSERT_NO_FATAL_FAILURE(t.deliverFile("after.txt"));
  t.run(255);
  const std::string at = t.inPlace(row.entry, spool::kFailed);
  ASSERT_FALSE(at.empty());
  const std::string path = t.spool + "/" + at;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  switch (row.kind) {
    case Kind::kFifo:
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << at;
      break;
    case Kind::kLink:
      EXPECT_TRUE(S_ISLNK(st.st_mode) && fs::read_symlink(path) == t.outside.path() + "/" + name) << at;
      break;
    default:
      EXPECT_TRUE(S_ISREG(st.st_mode) && TempDir::read(path) == t.aside[name]) << at << " is not the entry as delivered";
  }
  // failed/C/.grund: one line, why.
  const std::string claim = at.substr(0, std::string(spool::kFailed).size() + 13);
  EXPECT_EQ(TempDir::read(t.spool + "/" + claim + "/" + spool::kReasonName), spool::reasonText(reason) + "\n")
      << claim;
  t.checkPlaces({{"before.txt", spool::kDone}, {"after.txt", spool::kDone}});
  t.checkMetrics({"dorvek_last_run_exit_status 255", "dorvek_last_run_files{result=\"failed\"} 1",
                  "dorvek_last_run_files{result=\"done\"} 2"});
  t.run(0);
  t.checkCase(true, {{"before.txt", spool::kDone}, {"after.txt", spool::kDone}});
}

const AsideRow kAsideRows[] = {
    {"fifo", Kind::kFifo, "p.txt", why(spool::Why::kNotRegular, S_IFIFO)},
    {"fifo_in_terminal", Kind::kFifo, "T3/p.txt", why(spool::Why::kNotRegular, S_IFIFO)},
    {"link", Kind::kLink, "l.txt", why(spool::Why::kNotRegular, S_IFLNK)},
    {"private", Kind::kPrivate, "u.txt", why(spool::Why::kUnreadable, 0, EACCES)},
    {"large", Kind::kLarge, "x.txt", why(spool::Why::kTooLarge)},
    {"terminal_control", Kind::kFile, "T\x01X/t.txt", why(spool::Why::kTerminalName)},
    {"terminal_not_utf8", Kind::kFile, "\xfc" "ber/t.txt", why(spool::Why::kTerminalName)},
    {"terminal_not_latin1", Kind::kFile, "T\xe2\x82\xac/t.txt", why(spool::Why::kTerminalName)},
};

// NAME as delivered: a file whose name (or terminal folder's) is odd, taken.
void oddName(SpoolCases& t, const std::string& entry, int pnr) {
  t.makeFile(fs::path(entry).filename(), pnr, 2);
  ASSERT_NO_FATAL_FAILURE(t.deliverFile(entry));
  t.run(0);
}

std::vector<SpoolCase> cases() {
  std::vector<SpoolCase> rows = {
      // The spool as the package's tmpfiles lines lay it out (and, when
      // DORVEK_TEST_INSTALLED_SPOOL names it, the installed package's):
      // others pass through its root to their own folders but cannot list
      // it; each folder as the layout's table has it.
      {"package_layout",
       [](SpoolCases& t) {
         std::vector<std::string> spools = {t.spool};
         if (const char* installed = std::getenv("DORVEK_TEST_INSTALLED_SPOOL"); installed && *installed) {
           spools.push_back(installed);
         }
         for (const std::string& s : spools) {
           struct stat st {};
           ASSERT_EQ(stat(s.c_str(), &st), 0) << s;
           EXPECT_EQ(st.st_mode & 07777, 0711u) << s;
           EXPECT_EQ(st.st_uid, t.serviceUid) << s;
           for (const spool::FolderMode& f : spool::kFolderModes) {
             const std::string folder = s + "/" + f.name;
             ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
             EXPECT_EQ(st.st_mode & 07777, f.mode) << folder;
             EXPECT_EQ(st.st_uid, t.serviceUid) << folder;
             const group* g = getgrnam(f.group);
             ASSERT_NE(g, nullptr) << f.group;
             EXPECT_EQ(st.st_gid, g->gr_gid) << folder;
           }
         }
       }},
      // Two files from two terminals and one from inbox/ itself: each
      // stored under its terminal, the default for inbox/.
      {"two_terminals",
       [](SpoolCases& t) {
         t.makeFile("a.txt", 10000000, 3);
         t.makeFile("b.txt", 20000000, 3);
         t.makeFile("c.txt", 30000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T1/a.txt"));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T2/b.txt", &t.collector2));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("c.txt"));
         t.run(0);
         EXPECT_EQ(t.admin.value("SELECT GROUP_CONCAT(DISTINCT CONCAT(LEFT(BchPnr, 1), BchTrm) ORDER BY BchPnr) FROM " +
                                 t.table()),
                   "1T1,2T2,3CI");
         t.checkMetrics({"dorvek_last_run_exit_status 0", "dorvek_last_run_files{result=\"done\"} 3",
                         "dorvek_spool_inbox_files 0", "dorvek_spool_outbox_lists 3",
                         "dorvek_last_run_bookings{outcome=\"stored\"} 32"});
         t.checkCase(true, {{"T1/a.txt", spool::kDone}, {"T2/b.txt", spool::kDone}, {"c.txt", spool::kDone}});
       }},
      // Lists left untaken over three runs: three lists, in run order by name.
      {"list_left_untaken_over_three_runs",
       [](SpoolCases& t) {
         for (int i = 1; i <= 3; ++i) {
           const std::string name = "u" + std::to_string(i) + ".txt";
           t.makeFile(name, 40000000 + i * 1000, 2);
           ASSERT_NO_FATAL_FAILURE(t.deliverFile(name));
           t.run(0);
         }
         std::vector<std::string> lists;
         for (const auto& e : fs::directory_iterator(t.spool + "/outbox")) lists.push_back(e.path());
         std::sort(lists.begin(), lists.end());
         ASSERT_EQ(lists.size(), 3u);
         for (int i = 1; i <= 3; ++i) {
           EXPECT_NE(TempDir::read(lists[i - 1]).find(",4000" + std::to_string(i) + "000,"), std::string::npos)
               << lists[i - 1] << " is not the list of run " << i;
         }
         t.checkCase(true, {{"u1.txt", spool::kDone}, {"u2.txt", spool::kDone}, {"u3.txt", spool::kDone}});
       }},
      // The server down (nothing answers on its port: refused, as from a
      // stopped server), then up again: the file waits in its claim, no
      // list is published for a run that stored nothing.
      {"server_down_then_up_again",
       [](SpoolCases& t) {
         t.makeFile("d.txt", 50000000, 3);
         const std::string up = TempDir::read(t.config);
         {
           const LoopbackPort down;
           ASSERT_NE(down.port(), 0u);
           ASSERT_NO_FATAL_FAILURE(writeConfig(t.config, {.database = t.schema->name(),
                                                          .host = "127.0.0.1:" + std::to_string(down.port()),
                                                          .user = "dvk_neighbour",
                                                          .password = "Nachbar-1",
                                                          .options = {"--force"}}));
           ASSERT_EQ(chown(t.config.c_str(), t.serviceUid, t.serviceGid), 0);
           ASSERT_NO_FATAL_FAILURE(t.deliverFile("d.txt"));
           t.run(255);
         }
         EXPECT_EQ(t.entries("outbox"), 0u) << "a list from a run that stored nothing";
         t.checkMetrics({"dorvek_last_run_exit_status 255", "dorvek_spool_claimed_files 1", "dorvek_spool_inbox_files 0"});
         std::ofstream(t.config, std::ios::binary | std::ios::trunc) << up;
         ASSERT_EQ(chown(t.config.c_str(), t.serviceUid, t.serviceGid), 0);
         t.run(0);
         t.checkCase(true, {{"d.txt", spool::kDone}});
       }},
      // A booking the server refuses: its file fails after DORVEK_ATTEMPTS
      // runs, and does not stop the next file.
      {"booking_the_server_refuses",
       [](SpoolCases& t) {
         t.makeFile("r.txt", 60000000, 2);
         const std::string impossible =
             line(t.schema->name(), "60009999", "31.02.2009", "07:00", "KO", "100", "5200-Lager");
         t.orig["r.txt"] += impossible + "\n";
         t.refused.insert(impossible);
         t.makeFile("e.txt", 61000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("r.txt"));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("e.txt"));
         t.run(255);
         t.inPlace("e.txt", spool::kDone);
         t.run(255);
         t.run(255);
         t.checkMetrics({"dorvek_last_run_files{result=\"failed\"} 1", "dorvek_spool_failed_files 1",
                         "dorvek_spool_claimed_files 0"});
         t.checkCase(true, {{"r.txt", spool::kFailed}, {"e.txt", spool::kDone}});
       }},
      // A file renamed in while a run works: the same run takes it.
      {"file_renamed_in_during_a_run",
       [](SpoolCases& t) {
         t.makeFile("f1.txt", 70000000, 60);
         t.makeFile("f2.txt", 71000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("f1.txt"));
         std::unique_ptr<StartedProcess> runner = t.start();
         ASSERT_TRUE(t.waitForOutput(*runner, [](const std::string& out) { return count(out, "geschrieben") > 0; }))
             << "the run did not begin";
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("f2.txt"));
         const ProcessResult r = runner->wait();
         EXPECT_EQ(r.status, 0) << r.err;
         t.checkOutput(r);
         EXPECT_NE(r.out.find("inbox/f2.txt uebernommen"), std::string::npos)
             << "the run did not take the file that came during it: " << r.out;
         t.checkCase(true, {{"f1.txt", spool::kDone}, {"f2.txt", spool::kDone}});
       }},
      // A stop in the middle of a file: it reaches dorVek, the stopped
      // run's list is published, the file kept for the next run.
      {"stop_in_the_middle_of_a_file",
       [](SpoolCases& t) {
         t.makeFile("s1.txt", 75000000, 60);
         t.makeFile("s2.txt", 76000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("s1.txt"));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("s2.txt"));
         std::unique_ptr<StartedProcess> runner = t.start();
         ASSERT_TRUE(t.waitForOutput(*runner, [](const std::string& out) { return count(out, "geschrieben") > 0; }))
             << "the run did not begin";
         kill(runner->pid(), SIGTERM);
         const ProcessResult r = runner->wait();
         EXPECT_EQ(r.status, 255) << r.err;
         t.checkOutput(r);
         EXPECT_TRUE(hasLine(r.err, [](const std::string& l) { return l.starts_with("dorVek: Abbruch auf Signal: "); }))
             << "the stop did not reach dorVek: " << r.err;
         EXPECT_NE(t.entries("outbox"), 0u) << "the list of the stopped run is not published";
         t.inPlace("s1.txt", spool::kWork);
         t.run(0);
         t.checkCase(false, {{"s1.txt", spool::kDone}, {"s2.txt", spool::kDone}});
       }},
      // Two runners at once: both end well, every file once.
      {"two_runners_at_once",
       [](SpoolCases& t) {
         for (int i = 1; i <= 3; ++i) {
           const std::string name = "g" + std::to_string(i) + ".txt";
           t.makeFile(name, 80000000 + i * 1000, 10);
           ASSERT_NO_FATAL_FAILURE(t.deliverFile(name));
         }
         std::unique_ptr<StartedProcess> first = t.start(), second = t.start();
         for (auto* runner : {&first, &second}) {
           const ProcessResult r = (*runner)->wait();
           EXPECT_EQ(r.status, 0) << r.err;
           t.checkOutput(r);
         }
         t.checkCase(true, {{"g1.txt", spool::kDone}, {"g2.txt", spool::kDone}, {"g3.txt", spool::kDone}});
       }},
      // kill -9 of the runner, and of its dorVek, at random moments
      // (DORVEK_KILL_SEED repeats them): each round kills the runner a
      // moment after its dorVek began (that dorVek, left running, ends on
      // its closed output); even rounds first kill the dorVek, and the
      // runner a moment later, while it publishes the list or takes the
      // next file. Half-way through, one more file arrives. One run then
      // finishes everything.
      {"kill_9_at_random_moments",
       [](SpoolCases& t) {
         const char* given = std::getenv("DORVEK_KILL_SEED");
         const unsigned seed = given && *given ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
         std::printf("seed %u (DORVEK_KILL_SEED repeats the moments)\n", seed);
         t.RecordProperty("kill_seed", std::to_string(seed));
         std::mt19937 random(seed);
         for (int i = 1; i <= 3; ++i) {
           const std::string name = "k" + std::to_string(i) + ".txt";
           t.makeFile(name, 90000000 + i * 1000, 50);
           ASSERT_NO_FATAL_FAILURE(t.deliverFile(name));
         }
         const std::string program = fs::canonical(dorvekPath());
         // The runner's dorVek, 0 when it has none.
         const auto dorvekOf = [&](pid_t runner) -> pid_t {
           const std::string id = std::to_string(runner);
           std::istringstream children(TempDir::read("/proc/" + id + "/task/" + id + "/children"));
           for (pid_t child; children >> child;) {
             std::error_code error;
             if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program) return child;
           }
           return 0;
         };
         int dorvekKills = 0;
         for (int round = 1; round <= 12; ++round) {
           std::unique_ptr<StartedProcess> runner = t.start();
           const pid_t pid = runner->pid();
           for (int i = 0; i < 500 && !dorvekOf(pid) && !ended(pid); ++i) std::this_thread::sleep_for(20ms);
           std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100 * 10));
           if (round % 2 == 0) {
             const pid_t victim = dorvekOf(pid);
             if (victim && kill(victim, SIGKILL) == 0) ++dorvekKills;
             std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10 * 10));
           }
           kill(pid, SIGKILL);
           t.checkOutput(runner->wait());
           if (round == 6) {
             t.makeFile("k4.txt", 94000000, 10);
             ASSERT_NO_FATAL_FAILURE(t.deliverFile("k4.txt"));
           }
         }
         std::printf("dorVek killed %d times\n", dorvekKills);
         t.run(0);
         t.checkMetrics({"dorvek_last_run_exit_status 0", "dorvek_spool_claimed_files 0", "dorvek_spool_failed_files 0"});
         t.checkCase(false, {{"k1.txt", spool::kDone},
                             {"k2.txt", spool::kDone},
                             {"k3.txt", spool::kDone},
                             {"k4.txt", spool::kDone}});
       }},
      // Names at the file system's limit, in inbox/ and in a terminal
      // folder with a long name: taken, the terminal stored.
      {"names_at_the_file_systems_limit",
       [](SpoolCases& t) {
         const std::string a = std::string(246, 'a') + ".txt", b = std::string(246, 'b') + ".txt",
                           terminal(200, 'T');
         t.makeFile(a, 11000000, 2);
         t.makeFile(b, 12000000, 2);
         t.makeFile("after.txt", 13000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile(a));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile(terminal + "/" + b));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("after.txt"));
         t.run(0);
         EXPECT_EQ(t.admin.value("SELECT GROUP_CONCAT(DISTINCT BchTrm) FROM " + t.table() + " WHERE BchPnr LIKE '12%'"),
                   terminal);
         t.checkCase(true, {{a, spool::kDone}, {terminal + "/" + b, spool::kDone}, {"after.txt", spool::kDone}});
       }},
      // A terminal folder the runner cannot write: its file waits, the run
      // says which folder it left and takes every other; once mended, the
      // next run takes it.
      {"terminal_folder_the_runner_cannot_write",
       [](SpoolCases& t) {
         t.makeFile("o1.txt", 14000000, 2);
         t.makeFile("t9.txt", 15000000, 2);
         t.makeFile("n1.txt", 16000000, 2);
         t.makeFile("n2.txt", 17000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T1/o1.txt"));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T9/t9.txt"));
         const std::string t9 = t.spool + "/inbox/T9";
         ASSERT_EQ(as(t.collector1, [&] { return chmod(t9.c_str(), 02750); }), 0);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("n1.txt"));
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T2/n2.txt"));
         const ProcessResult r = t.run(255);
         bool said = false;
         for (const std::string& l : linesOf(r.err)) {
           const size_t folder = l.find("inbox/T9");
           said = said || (l.starts_with("dorvek-run: ") && folder != std::string::npos &&
                           l.find("Permission denied", folder) != std::string::npos);
         }
         EXPECT_TRUE(said) << "the run did not say which folder it left: " << r.err;
         std::vector<std::string> waiting;
         for (const auto& e : fs::recursive_directory_iterator(t.spool + "/inbox")) {
           if (e.is_regular_file()) waiting.push_back(e.path().lexically_relative(t.spool + "/inbox"));
         }
         EXPECT_EQ(waiting, std::vector<std::string>{"T9/t9.txt"});
         t.checkPlaces({{"T1/o1.txt", spool::kDone},
                        {"T9/t9.txt", spool::kInbox},
                        {"n1.txt", spool::kDone},
                        {"T2/n2.txt", spool::kDone}});
         t.checkMetrics({"dorvek_last_run_exit_status 255", "dorvek_last_run_blocked_folders 1"});
         ASSERT_EQ(as(t.collector1, [&] { return chmod(t9.c_str(), 02770); }), 0);
         t.run(0);
         t.checkCase(true, {{"T1/o1.txt", spool::kDone},
                            {"T9/t9.txt", spool::kDone},
                            {"n1.txt", spool::kDone},
                            {"T2/n2.txt", spool::kDone}});
       }},
      // The outbox and the counter by their modes: a collector neither
      // reads the counter nor makes or removes a list; the recalculation
      // reads and removes lists. (That it may also make names the runner
      // then passes over: list_names_taken_by_the_recalculation.)
      {"outbox_and_counter",
       [](SpoolCases& t) {
         t.makeFile("q1.txt", 18000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("q1.txt"));
         t.run(0);
         std::string list;
         for (const auto& e : fs::directory_iterator(t.spool + "/outbox")) list = e.path();
         ASSERT_FALSE(list.empty()) << "no list published";
         const std::string sequence = t.spool + "/" + spool::kSequence;
         const std::string planted = t.spool + "/outbox/" + spool::publishedListName(999999999999);
         EXPECT_NE(as(t.collector1, [&] { return open(sequence.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0)
             << "a collector reads the counter";
         EXPECT_NE(as(t.collector1, [&] { return open(planted.c_str(), O_WRONLY | O_CREAT, 0640) >= 0 ? 0 : 1; }), 0);
         EXPECT_FALSE(fs::exists(planted)) << "a collector makes a file in outbox/";
         EXPECT_NE(as(t.collector1, [&] { return unlink(list.c_str()); }), 0);
         EXPECT_TRUE(fs::exists(list)) << "a collector removes a list";
         EXPECT_EQ(as(t.recalc,
                      [&] {
                        std::ifstream in(list, std::ios::binary);
                        std::ostringstream bytes;
                        bytes << in.rdbuf();
                        return in && !bytes.str().empty() ? 0 : 1;
                      }),
                   0)
             << "the recalculation cannot read a list";
         t.taken[fs::path(list).filename()] = TempDir::read(list);
         EXPECT_EQ(as(t.recalc, [&] { return unlink(list.c_str()); }), 0) << "the recalculation cannot remove a list";
         t.makeFile("q2.txt", 19000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("q2.txt"));
         t.run(0);
         t.checkCase(true, {{"q1.txt", spool::kDone}, {"q2.txt", spool::kDone}});
       }},
      // The lock, made by hand before the first run (umask 022, readable
      // by all): the run makes it the service's alone, so a collector can
      // no longer hold up the runs by holding it.
      {"the_lock",
       [](SpoolCases& t) {
         const std::string lock = t.spool + "/" + spool::kLock, none;
         ASSERT_NO_FATAL_FAILURE(t.place(lock, t.serviceUid, t.serviceGid, 0644, &none));
         t.makeFile("l1.txt", 20000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("l1.txt"));
         t.run(0);
         EXPECT_NE(as(t.collector1, [&] { return open(lock.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0)
             << "a collector opens the lock";
         // A collector that would hold the lock for 30 s while a run starts.
         Pipe told;
         t.helpers.push_back(startAs(t.collector1, [&] {
           const int fd = open(lock.c_str(), O_RDONLY);
           if (fd < 0) return write(told.fd[1], "refused", 7) == 7 ? 0 : 1;
           flock(fd, LOCK_EX);
           if (write(told.fd[1], "held", 4) != 4) return 1;
           sleep(30);
           return 0;
         }));
         EXPECT_NE(readWithin(told.fd[0], 10s), "") << "the collector never tried";
         t.makeFile("l2.txt", 21000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("l2.txt"));
         // A run held up by the collector is killed, and fails the case.
         t.run(0, 20s);
         t.checkCase(true, {{"l1.txt", spool::kDone}, {"l2.txt", spool::kDone}});
       }},
      // collector2's file fails (the server refuses its personnel numbers
      // for one run); collector1 keeps a file of that name in its folder T5
      // and swaps the folder with a link to the failed claim, while runs
      // take files: no run reaches through the link.
      {"terminal_folder_swapped_with_a_link_into_failed",
       [](SpoolCases& t) {
         t.admin.exec("ALTER TABLE " + t.table() + " ADD CONSTRAINT gesperrt CHECK (BchPnr NOT LIKE '99%')");
         t.makeFile("f.txt", 99000000, 2, false);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("f.txt", &t.collector2));
         t.caseSettings = {{"DORVEK_ATTEMPTS", "1"}};
         const ProcessResult refusedRun = t.run(255);
         t.caseSettings.clear();
         t.admin.exec("ALTER TABLE " + t.table() + " DROP CONSTRAINT gesperrt");
         std::vector<std::string> failed;
         for (const auto& e : fs::recursive_directory_iterator(t.spool + "/failed")) {
           if (!e.is_directory() && e.path().filename() == "f.txt") failed.push_back(e.path());
         }
         ASSERT_EQ(failed.size(), 1u) << "f.txt did not fail: " << refusedRun.out << refusedRun.err;
         ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(failed[0])));
         const std::string setAside = failed[0];
         const std::string mine = t.makeFile("mine.txt", 25000000, 1, false);
         Pipe report;
         const std::string inbox = t.spool + "/inbox", target = fs::path(setAside).parent_path();
         const pid_t swapper = startAs(t.collector1, [&] {
           return steer(inbox, "T5", "T5x", target, "f.txt", mine, 5s, report.fd[1]);
         });
         t.helpers.push_back(swapper);
         int runs = 0;
         for (const auto end = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < end; ++runs) {
           t.checkOutput(t.runService({}, t.settings(), 60s));
         }
         EXPECT_EQ(waitFor(swapper), 0) << "the swapping failed";
         t.helpers.pop_back();
         const std::string swaps = readWithin(report.fd[0], 1s);
         std::printf("%d runs, %s exchanges\n", runs, swaps.c_str());
         EXPECT_GT(std::atol(swaps.c_str()), 0) << "nothing was swapped";
         bool tookOne = false;
         for (const auto& e : fs::recursive_directory_iterator(t.spool + "/done")) {
           tookOne = tookOne || (e.path().filename() == "f.txt" && !e.is_directory());
         }
         EXPECT_TRUE(tookOne) << "no run took a file from the swapped folder";
         EXPECT_EQ(TempDir::read(setAside), t.aside["f.txt"])
             << "collector2's file left " << setAside << ", taken through the link";
         EXPECT_EQ(t.storedCount("99"), 0) << "bookings of collector2's failed file stored";
       }},
      // A full disk while the run writes its list: the run fails, stores
      // not everything; with room again, the next run finishes. One
      // booking to each employee-day: no other booking of the day can bring
      // it back into the lists.
      {"full_disk",
       [](SpoolCases& t) {
         ASSERT_EQ(mount("tmpfs", t.spool.c_str(), "tmpfs", 0, "size=8M"), 0) << std::strerror(errno);
         t.mounted = true;
         ASSERT_NO_FATAL_FAILURE(t.layOut());
         std::string big;
         for (int e = 0; e < 1000; ++e) {
           char pnr[16], time[8];
           std::snprintf(pnr, sizeof pnr, "%08d", 24000000 + e);
           std::snprintf(time, sizeof time, "07:%02d", e % 60);
           big += line(t.schema->name(), pnr, "02.03.2009", time, "KO", "100", "5200-Lager") + "\n";
         }
         t.orig["big.txt"] = big;
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("big.txt"));
         std::unique_ptr<StartedProcess> runner = t.start();
         ASSERT_TRUE(t.waitForOutput(*runner, [](const std::string& out) { return count(out, "geschrieben") >= 200; }))
             << "the run did not get going";
         // Full from here on: the list runs out of space within a page of lines.
         const std::string filler = t.spool + "/filler";
         {
           const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
           ASSERT_GE(fd, 0);
           const std::string zeros(1 << 20, '\0');
           while (write(fd, zeros.data(), zeros.size()) > 0) {
           }
           close(fd);
         }
         const ProcessResult r = runner->wait();
         t.checkOutput(r);
         EXPECT_NE(r.status, 0) << "the run on a full disk ended well";
         const int stored = t.storedCount("24");
         EXPECT_LT(stored, 1000) << "all bookings stored on a full disk";
         std::printf("%d bookings stored before the disk was full\n", stored);
         fs::remove(filler);
         t.run(0);
         t.checkCase(false, {{"big.txt", spool::kDone}});
       }},
      // A delivered file its collector keeps open and rewrites after the
      // run: done/ holds what was transferred.
      {"delivered_file_kept_open_by_its_collector",
       [](SpoolCases& t) {
         const std::string bytes = t.makeFile("w.txt", 26000000, 2);
         // Other personnel numbers, the same length.
         std::string rewritten = bytes;
         for (size_t at = 0; at + 21 < rewritten.size(); at = rewritten.find('\n', at) + 1) rewritten[at + 21] = '7';
         Pipe delivered, go;
         const std::string inbox = t.spool + "/inbox";
         t.helpers.push_back(startAs(t.collector1, [&] {
           const std::string hidden = inbox + "/.w.txt";
           const int fd = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
           if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
               rename(hidden.c_str(), (inbox + "/w.txt").c_str()) != 0 || write(delivered.fd[1], "x", 1) != 1) {
             return 1;
           }
           char c;
           if (read(go.fd[0], &c, 1) != 1) return 2;
           return pwrite(fd, rewritten.data(), rewritten.size(), 0) == static_cast<ssize_t>(rewritten.size()) ? 0 : 3;
         }));
         ASSERT_EQ(readWithin(delivered.fd[0], 10s), "x") << "not delivered";
         t.run(0);
         // After the run, the collector rewrites the file through its descriptor.
         ASSERT_EQ(write(go.fd[1], "x", 1), 1);
         EXPECT_EQ(waitFor(t.helpers.back()), 0) << "the collector could not rewrite";
         t.helpers.pop_back();
         t.checkCase(true, {{"w.txt", spool::kDone}});
       }},
      // Odd names, taken: a line break and a forged line after it; an
      // escape sequence (run() fails on the raw ESC); a terminal folder in
      // UTF-8 within Latin-1, stored in Latin-1.
      {"name_with_a_forged_line",
       [](SpoolCases& t) {
         const std::string name = "x\ndorvek-run: Datei gefaelscht";
         ASSERT_NO_FATAL_FAILURE(oddName(t, name, 28000000));
         for (const std::string& l : linesOf(t.last.out + "\n" + t.last.err)) {
           EXPECT_FALSE(l.starts_with("dorvek-run: Datei gefaelscht")) << "a name began a line of the runner";
         }
         t.checkCase(true, {{name, spool::kDone}});
       }},
      {"name_with_an_escape_sequence",
       [](SpoolCases& t) {
         ASSERT_NO_FATAL_FAILURE(oddName(t, "y\x1b[31mrot.txt", 29000000));
         t.checkCase(true, {{"y\x1b[31mrot.txt", spool::kDone}});
       }},
      {"terminal_in_utf8_within_latin1",
       [](SpoolCases& t) {
         ASSERT_NO_FATAL_FAILURE(oddName(t, "K\xc3\xbc" "che/k.txt", 31000000));
         EXPECT_EQ(t.admin.value("SELECT GROUP_CONCAT(DISTINCT HEX(BchTrm)) FROM " + t.table()), "4BFC636865")
             << "the terminal is not stored as Kueche in Latin-1";
         t.checkCase(true, {{"K\xc3\xbc" "che/k.txt", spool::kDone}});
       }},
      // dorVek-spool on what the runs left: a file too large for its run,
      // shown by status (text and JSON, and its exit), put back by retry,
      // transferred by the next run; then nothing to do.
      {"tool_failed_file_put_back_and_transferred",
       [](SpoolCases& t) {
         t.makeFile("big.txt", 96000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T1/big.txt"));
         t.caseSettings = {{"DORVEK_MAX_BYTES", "64"}};
         t.run(255);
         t.caseSettings.clear();
         ProcessResult r = t.tool({"status"}, 1);
         EXPECT_TRUE(hasLine(r.out, [](const std::string& l) {
           return l.starts_with("  000000000001: T1/big.txt, 0 abgewiesene Laeufe, Grund: groesser als DORVEK_MAX_BYTES");
         })) << "status does not show the failed file: " << r.out;
         EXPECT_TRUE(hasLine(r.out, [](const std::string& l) {
           return l.starts_with("Letzter Lauf: ") && l.find(", Status 255, ") != std::string::npos;
         })) << "status does not show the last run: " << r.out;
         r = t.tool({"status", "--json"}, 1);
         EXPECT_EQ(t.jsonField(r.out, "d['needs_attention'], sorted(p['kind'] for p in d['problems'])"),
                   "(True, ['failed_files', 'last_run_failed'])");
         EXPECT_EQ(t.jsonField(r.out, "d['failed'][0]['id'], d['failed'][0]['file'], d['last_run']['files_failed']"),
                   "('000000000001', 'T1/big.txt', 1)");
         r = t.tool({"retry", "failed/000000000001"}, 0);
         EXPECT_EQ(r.out, "failed/000000000001: zurueck nach inbox/T1/big.txt\n");
         EXPECT_EQ(t.entries("failed"), 0u) << "retry left something in failed/";
         t.run(0);
         t.checkCase(true, {{"T1/big.txt", spool::kDone}});
         r = t.tool({"status"}, 0);
         EXPECT_TRUE(r.out.ends_with("\nNichts zu tun.\n")) << r.out;
         r = t.tool({"status", "--json"}, 0);
         EXPECT_EQ(t.jsonField(r.out, "d['needs_attention'], d['last_run']['exit_status'], d['last_run']['files_done']"),
                   "(False, 0, 1)");
       }},
      // add-terminal: the folder as the layout has it, watched by a
      // drop-in; a collector's file through it, stored under its name. A
      // name the runner would pass over is refused.
      {"tool_add_terminal_then_a_collectors_file",
       [](SpoolCases& t) {
         const std::string units = t.outside.path() + "/units";
         t.tool({"add-terminal", "T7", "--unit-dir", units}, 0);
         struct stat st {};
         ASSERT_EQ(stat((t.spool + "/inbox/T7").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, spool::kTerminalFolderMode);
         EXPECT_EQ(st.st_uid, t.serviceUid);
         EXPECT_EQ(st.st_gid, t.collector1.groups[0]);
         const std::vector<std::string> dropIn = linesOf(TempDir::read(units + "/dorvek.path.d/terminal-T7.conf"));
         EXPECT_NE(std::find(dropIn.begin(), dropIn.end(), "PathChanged=" + t.spool + "/inbox/T7"), dropIn.end())
             << "no watch on inbox/T7 in the drop-in";
         t.makeFile("t7.txt", 97000000, 2);
         ASSERT_NO_FATAL_FAILURE(t.deliverFile("T7/t7.txt"));
         t.run(0);
         EXPECT_EQ(t.admin.value("SELECT GROUP_CONCAT(DISTINCT BchTrm) FROM " + t.table()), "T7");
         t.checkCase(true, {{"T7/t7.txt", spool::kDone}});
         t.tool({"add-terminal", ".T8", "--unit-dir", units}, 1);
         EXPECT_FALSE(fs::exists(t.spool + "/inbox/.T8")) << "add-terminal made a folder the runner passes over";
       }},
      // dorVek-spool serves root, the service's user and the spool's owner
      // only: a collector is refused with one line.
      {"tool_only_for_root_the_service_and_the_owner",
       [](SpoolCases& t) {
         const ProcessResult service = runProcess(
             "/usr/bin/setpriv", {"--reuid=dorvek", "--regid=dorvek", "--init-groups", spoolToolPath(), "status", "--spool", t.spool});
         EXPECT_EQ(service.status, 0) << "the service user was refused: " << service.err;
         const std::string id = std::to_string(t.collector1.uid);
         const ProcessResult collector =
             runProcess("/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id,
                                             "--groups=" + std::to_string(t.collector1.groups[0]), spoolToolPath(),
                                             "status", "--spool", t.spool});
         EXPECT_EQ(collector.status, 2);
         EXPECT_EQ(collector.out, "");
         EXPECT_EQ(std::count(collector.err.begin(), collector.err.end(), '\n'), 1) << collector.err;
         EXPECT_TRUE(collector.err.starts_with("dorVek-spool: nur root, der Dienstbenutzer dorvek ")) << collector.err;
       }},
  };
  for (const AsideRow& row : kAsideRows) {
    rows.push_back({std::string("set_aside_") + row.id, [row](SpoolCases& t) { setAside(t, row); }});
  }
  return rows;
}

TEST_P(SpoolCases, EveryBookingOnceEveryDayListedEveryFileInOnePlace) { GetParam().steps(*this); }

INSTANTIATE_TEST_SUITE_P(Spool, SpoolCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SpoolCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dorvek::test
