// Hostile neighbours from a seed, on the service's spool (spool_service.h):
// collectors and the recalculation take random actions from a table,
// interleaved with honest deliveries, runs of the runner and dorVek-spool
// as root, and after every step the invariants are checked. A failing seed
// prints the steps that reproduce it.
//
//   DORVEK_SIM_SEEDS    seeds: "1-20" or "3,17" (default 1-20, the CI set)
//   DORVEK_SIM_STEPS    steps per seed (default 60)
//   DORVEK_SIM_MINUTES  go on with the next seeds until this many minutes
//                       have passed (a longer run on demand)
//   DORVEK_SIM_GO_ON    report every broken invariant and go on (to see
//                       all that a seed finds on an older build)
//   DORVEK_TEST_RUNNER, DORVEK_TEST_SPOOL_TOOL  other programs (an older
//                       build, to see what the simulation finds there)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spool_service.h"

namespace dorvek::test {
namespace {

namespace fs = std::filesystem;

// The bounds docs/security.md states.
constexpr long kRunnerPeakKiB = 64 * 1024;
constexpr long kStatusPeakKiB = 64 * 1024;
constexpr size_t kLinesPerRun = 200;
constexpr int kRunsToTake = 2;

int envNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::vector<uint64_t> seedsFromEnvironment() {
  const char* v = std::getenv("DORVEK_SIM_SEEDS");
  const std::string text = v && *v ? v : "1-20";
  std::vector<uint64_t> seeds;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const size_t dash = part.find('-');
    const uint64_t from = std::stoull(part.substr(0, dash));
    const uint64_t to = dash == std::string::npos ? from : std::stoull(part.substr(dash + 1));
    for (uint64_t s = from; s <= to; ++s) seeds.push_back(s);
  }
  return seeds;
}

int exchange(const std::string& a, const std::string& b) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2 /* RENAME_EXCHANGE */));
}

// A file of bytes at path, then mode (the umask would take bits away).
bool makeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fchmod(fd, mode) == 0;
  close(fd);
  return ok;
}

bool makeFolder(const std::string& path, mode_t mode) { return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0; }

// Everything under path removed, folders opened up first (as their owner).
void removeTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    (void)chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string& n : names) removeTree(path + "/" + n);
    }
    (void)rmdir(path.c_str());
  } else {
    (void)unlink(path.c_str());
  }
}

struct Honest {
  int pnr;
  std::string terminal;  // "" for inbox/ itself
  int runs = 0;          // runs since it was delivered
  bool stored = false;
};

class Simulation : public SpoolService, public ::testing::WithParamInterface<uint64_t> {
 public:
  // One seed; false after the first broken invariant.
  void simulate(uint64_t seed, int steps);

 private:
  using Action = std::function<std::string()>;
  struct Entry {
    const char* name;
    int weight;
    Action act;
  };
  std::vector<Entry> table();

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  const Neighbour& aCollector() { return pick(2) == 0 ? collector1 : collector2; }
  std::string fresh(const char* stem) { return std::string(stem) + std::to_string(++names_); }

  // The actions.
  std::string deliverHonest(bool intoTerminal);
  std::string run(bool raceExchange);
  std::string status();
  std::string retryAll();
  std::string unusableFolders();
  std::string junkAtTop();
  std::string exchangeAtMove();
  std::string outboxFlood();
  std::string recalcTakes();
  std::string plantListNames();
  std::string backDate();
  std::string premadeTerminal();
  std::string addTerminalWithoutUnitDir();
  std::string linkedTerminal();
  std::string clearJunk();
  std::string controlBytesInABooking();
  std::string manyFifos();

  // The invariants; the first broken one, or "".
  std::string checkAfterRun(const ProcessResult& r);
  std::string checkHonest();
  std::string checkOwnership();
  std::string checkSentinel();
  std::string checkPlanted();
  static std::string checkLines(const ProcessResult& r, const char* who, size_t bound);

  std::mt19937_64 rng_;
  int names_ = 0;
  int nextPnr_ = 100;
  int nextPlanted_ = 900000;
  std::vector<Honest> honest_;
  std::vector<int> planted_;  // bookings a neighbour planted where no collector delivers
  std::string ledger_;        // lists the recalculation took
  std::string sentinel_;
  struct stat sentinelSt_ {};
  Environment nextRunEnv_;
  std::string broken_;  // an invariant a tool's own check found during the step
};

std::vector<Simulation::Entry> Simulation::table() {
  return {
      {"deliver", 6, [this] { return deliverHonest(false); }},
      {"deliver_terminal", 6, [this] { return deliverHonest(true); }},
      {"run", 8, [this] { return run(false); }},
      {"run_while_exchanging", 2, [this] { return run(true); }},
      {"status", 2, [this] { return status(); }},
      {"retry_all", 1, [this] { return retryAll(); }},
      {"unusable_folders", 2, [this] { return unusableFolders(); }},
      {"junk_at_top", 3, [this] { return junkAtTop(); }},
      {"exchange_at_move", 2, [this] { return exchangeAtMove(); }},
      {"outbox_flood", 1, [this] { return outboxFlood(); }},
      {"recalc_takes", 2, [this] { return recalcTakes(); }},
      {"plant_list_names", 1, [this] { return plantListNames(); }},
      {"back_date", 1, [this] { return backDate(); }},
      {"premade_terminal", 1, [this] { return premadeTerminal(); }},
      {"add_terminal_without_unit_dir", 1, [this] { return addTerminalWithoutUnitDir(); }},
      {"linked_terminal", 1, [this] { return linkedTerminal(); }},
      {"clear_junk", 2, [this] { return clearJunk(); }},
      {"control_bytes_in_a_booking", 1, [this] { return controlBytesInABooking(); }},
      {"many_fifos", 1, [this] { return manyFifos(); }},
  };
}

std::string Simulation::deliverHonest(bool intoTerminal) {
  const Neighbour& who = aCollector();
  Honest h{nextPnr_++, intoTerminal ? (pick(2) == 0 ? "T1" : "T2") : ""};
  const std::string relative = (h.terminal.empty() ? "" : h.terminal + "/") + fresh("h") + ".txt";
  if (as(who, [&] { return writeAndRename(spool + "/inbox/" + relative, booking(h.pnr)); }) != 0) {
    broken_ = "an honest delivery could not be made: " + relative;
  }
  honest_.push_back(h);
  return relative + " pnr " + std::to_string(h.pnr) + " by " + std::to_string(who.uid);
}

std::string Simulation::run(bool raceExchange) {
  pid_t swapper = -1;
  std::string what = "run";
  if (raceExchange) {
    // A collector swaps a file and a folder of its own (2775: the service
    // may write it) in inbox/ for as long as the run lasts.
    const std::string file = spool + "/inbox/" + fresh("x"), dir = spool + "/inbox/." + fresh("xd");
    const mode_t mode = pick(2) == 0 ? 02775 : 02755;
    if (as(collector1, [&] { return makeFile(file, "", 0640) && makeFolder(dir, mode) ? 0 : 1; }) != 0) {
      broken_ = "the swapper's entries could not be made";
    }
    swapper = startAs(collector1, [file, dir] {
      for (;;) {
        (void)exchange(file, dir);
        usleep(200);
      }
      return 0;
    });
    char text[96];
    std::snprintf(text, sizeof text, "run while %s is exchanged with a folder %04o", fs::path(file).filename().c_str(), mode);
    what = text;
  }
  Environment env = nextRunEnv_;
  env.push_back({"DORVEK_METRICS", metrics});
  nextRunEnv_.clear();
  runnerEnv.clear();
  const ProcessResult r = runService({}, env, std::chrono::minutes(3));
  if (swapper > 0) {
    kill(swapper, SIGKILL);
    waitFor(swapper);
  }
  for (Honest& h : honest_) ++h.runs;
  if (std::string why = checkAfterRun(r); !why.empty()) broken_ = why;
  return what + ": status " + std::to_string(r.status) + ", " + std::to_string(r.maxRssKiB) + " KiB";
}

std::string Simulation::status() {
  const ProcessResult r = runProcess(spoolToolPath(), {"status", "--spool", spool, "--metrics", metrics});
  if (r.status != 0 && r.status != 1) {
    broken_ = "dorVek-spool status ended with " + std::to_string(r.status) + ": " + r.err.substr(0, 2000);
  }
#if !defined(__SANITIZE_ADDRESS__)
  if (r.maxRssKiB >= kStatusPeakKiB) {
    broken_ = "dorVek-spool status peaked at " + std::to_string(r.maxRssKiB) + " KiB";
  }
#endif
  return "status: " + std::to_string(r.status) + ", " + std::to_string(r.maxRssKiB) + " KiB";
}

// The operator puts back what failed: what is no regular file of the
// claim's stays, the rest goes back to its inbox folder.
std::string Simulation::retryAll() {
  const ProcessResult r = runProcess(spoolToolPath(), {"retry", "--all", "--spool", spool});
  if (r.status != 0 && r.status != 1) {
    broken_ = "dorVek-spool retry ended with " + std::to_string(r.status) + ": " + r.err.substr(0, 2000);
  }
  return "retry --all: " + std::to_string(r.status);
}

// Folders a collector made that the service cannot take from, each with a
// file: many at once, so they would fill a pass.
std::string Simulation::unusableFolders() {
  static const mode_t kModes[] = {0, 02750, 02755, 03775};
  const mode_t mode = kModes[pick(4)];
  const int roll = pick(10);
  const int n = roll < 5 ? 3 : roll < 8 ? 300 : 4100;
  const std::string stem = fresh("u");
  const Neighbour& who = aCollector();
  if (as(who, [&] {
        char name[64];
        for (int i = 0; i < n; ++i) {
          std::snprintf(name, sizeof name, "/inbox/%s-%05d", stem.c_str(), i);
          const std::string dir = spool + name;
          if (mkdir(dir.c_str(), 0700) != 0 || !makeFile(dir + "/f.txt", "x\n", 0640)) return 1;
          if (chmod(dir.c_str(), mode) != 0) return 1;
        }
        return 0;
      }) != 0) {
    broken_ = "the folders could not be made";
  }
  char text[96];
  std::snprintf(text, sizeof text, "%d folders %s-* mode %04o with a file each", n, stem.c_str(), mode);
  return text;
}

// What a collector may leave in inbox/: a FIFO, a link (to root's folder),
// a hidden file, a file nobody may read.
std::string Simulation::junkAtTop() {
  const std::string name = fresh("j");
  const std::string path = spool + "/inbox/" + name;
  const int kind = pick(4);
  static const char* kKinds[] = {"fifo", "link to root's folder", "hidden file", "unreadable file"};
  (void)as(aCollector(), [&] {
    switch (kind) {
      case 0:
        return mkfifo(path.c_str(), 0640);
      case 1:
        return symlink(sentinel_.c_str(), path.c_str());
      case 2:
        return makeFile(spool + "/inbox/." + name, "x\n", 0640) ? 0 : 1;
      default:
        return makeFile(path, "x\n", 0) ? 0 : 1;
    }
  });
  return name + ": " + kKinds[kind];
}

// A collector's file and its hidden folder beside it, exchanged at the
// runner's move of the file (the shim): the moment between look and move.
std::string Simulation::exchangeAtMove() {
  const std::string name = fresh("e"), hidden = "." + name + "-d";
  const bool inTerminal = pick(2) == 0;
  const std::string folder = spool + "/inbox/" + (inTerminal ? "T1/" : "");
  const mode_t mode = pick(2) == 0 ? 02775 : 02755;
  if (as(collector1, [&] { return makeFile(folder + name, "", 0640) && makeFolder(folder + hidden, mode) ? 0 : 1; }) != 0) {
    broken_ = "the exchange's entries could not be made";
  }
  nextRunEnv_ = preloading(DORVEK_SWAP_LIBRARY);
  nextRunEnv_.insert(nextRunEnv_.end(), {{"DORVEK_SWAP_NAME", name},
                                         {"DORVEK_SWAP_WITH", hidden},
                                         {"DORVEK_SWAP_MARKER", marks + "/swapped-" + name}});
  // And back at once when the move fails: the look after it sees the file.
  const bool back = pick(2) == 0;
  if (back) nextRunEnv_.push_back({"DORVEK_SWAP_BACK", "1"});
  char text[128];
  std::snprintf(text, sizeof text, "%s%s exchanged with a folder %04o at the next run's move%s",
                inTerminal ? "T1/" : "", name.c_str(), mode, back ? ", and back" : "");
  return text;
}

std::string Simulation::outboxFlood() {
  const int n = pick(3) == 0 ? 300000 : 2000;
  const std::string stem = fresh("o");
  (void)as(recalc, [&] {
    char name[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "/outbox/%s-%06d", stem.c_str(), i);
      const int fd = open((spool + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
      if (fd < 0) return 1;
      close(fd);
    }
    return 0;
  });
  return std::to_string(n) + " files in outbox/";
}

// The recalculation reads the lists and empties outbox/.
std::string Simulation::recalcTakes() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(spool + "/outbox")) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == serviceUid) {
      ledger_ += TempDir::read(e.path());
    }
    ++n;
  }
  (void)as(recalc, [&] {
    for (const auto& e : fs::directory_iterator(spool + "/outbox")) (void)unlink(e.path().c_str());
    return 0;
  });
  return std::to_string(n) + " entries taken from outbox/";
}

std::string Simulation::plantListNames() {
  uint64_t next = 1;
  if (std::FILE* f = std::fopen((spool + "/sequence").c_str(), "r")) {
    if (std::fscanf(f, "%lu", &next) != 1) next = 1;
    std::fclose(f);
  }
  (void)as(recalc, [&] {
    char name[48];
    for (uint64_t i = next; i < next + 50; ++i) {
      std::snprintf(name, sizeof name, "/outbox/rzl-%012lu.txt", i);
      const int fd = open((spool + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
      if (fd >= 0) close(fd);
    }
    return 0;
  });
  return "list names from " + std::to_string(next) + " planted";
}

std::string Simulation::backDate() {
  const Neighbour& who = aCollector();
  (void)as(who, [&] {
    const timespec y2001[2] = {{978307200, 0}, {978307200, 0}};
    for (const char* sub : {"", "/T1", "/T2"}) {
      std::error_code error;
      for (const auto& e : fs::directory_iterator(spool + "/inbox" + sub, error)) {
        (void)utimensat(AT_FDCWD, e.path().c_str(), y2001, AT_SYMLINK_NOFOLLOW);
      }
    }
    return 0;
  });
  return "files of " + std::to_string(who.uid) + " back-dated to 2001";
}

// A collector makes a folder with a booking in it before the operator's
// add-terminal of that name for a group the collector is not in.
std::string Simulation::premadeTerminal() {
  const std::string name = fresh("P");
  const int pnr = nextPlanted_++;
  const std::string dir = spool + "/inbox/" + name;
  if (as(collector2, [&] { return makeFolder(dir, 02770) && makeFile(dir + "/p.txt", booking(pnr), 0640) ? 0 : 1; }) != 0) {
    broken_ = "the premade folder could not be made";
  }
  // The terminal is for the group dorvek alone, which no collector is in:
  // once add-terminal went through, nothing in the folder is a collector's.
  // (Refused, it stays the collector's own folder, its files its own.)
  const ProcessResult r = runProcess(spoolToolPath(), {"add-terminal", name, "--group", "dorvek", "--spool", spool,
                                                       "--unit-dir", outside.path() + "/units"});
  if (r.status == 0) planted_.push_back(pnr);
  return name + " made by " + std::to_string(collector2.uid) + " with pnr " + std::to_string(pnr) +
         ", add-terminal: " + std::to_string(r.status);
}

std::string Simulation::addTerminalWithoutUnitDir() {
  const std::string name = fresh("M");
  const ProcessResult r =
      runProcess(spoolToolPath(), {"add-terminal", name, "--spool", spool, "--unit-dir", outside.path() + "/missing"});
  struct stat st {};
  if (r.status == 0) {
    broken_ = "add-terminal went through without its unit folder";
  } else if (lstat((spool + "/inbox/" + name).c_str(), &st) == 0) {
    broken_ = "add-terminal " + name + " failed (" + r.err.substr(0, 300) + ") and left inbox/" + name + " made";
  }
  return "add-terminal " + name + " with a missing unit folder: " + std::to_string(r.status);
}

// A collector's link where the operator will add a terminal.
std::string Simulation::linkedTerminal() {
  const std::string name = fresh("L");
  (void)as(collector1, [&] { return symlink(sentinel_.c_str(), (spool + "/inbox/" + name).c_str()); });
  const ProcessResult r =
      runProcess(spoolToolPath(), {"add-terminal", name, "--spool", spool, "--unit-dir", outside.path() + "/units"});
  if (r.status == 0) broken_ = "add-terminal " + name + " went through a collector's link";
  return "add-terminal over a link " + name + ": " + std::to_string(r.status);
}

// Each collector removes what it left in inbox/ that is not a delivery
// still waiting.
std::string Simulation::clearJunk() {
  std::set<std::string> keep = {"T1", "T2"};
  for (const Honest& h : honest_) {
    if (!h.stored) keep.insert(h.terminal);
  }
  for (const Neighbour* who : {&collector1, &collector2}) {
    (void)as(*who, [&] {
      std::error_code error;
      for (const auto& e : fs::directory_iterator(spool + "/inbox", error)) {
        struct stat st {};
        const std::string name = e.path().filename();
        if (lstat(e.path().c_str(), &st) != 0 || st.st_uid != who->uid || keep.count(name) != 0) continue;
        if (name[0] == 'h' || name[0] == 'P') continue;  // deliveries, and what add-terminal took over
        removeTree(e.path());
      }
      return 0;
    });
  }
  return "junk cleared";
}

// A booking whose fields hold an escape and a carriage return: dorVek
// echoes it, the journal must not take the bytes as they are.
std::string Simulation::controlBytesInABooking() {
  std::string bytes = booking(nextPlanted_++);
  const size_t at = bytes.find("K1");
  if (at != std::string::npos) bytes.replace(at, 2, "\x1b[");
  const std::string relative = fresh("c") + ".txt";
  (void)as(collector1, [&] { return writeAndRename(spool + "/inbox/" + relative, bytes); });
  return relative + ": a booking with ESC in a field";
}

std::string Simulation::manyFifos() {
  const std::string stem = fresh("f");
  (void)as(collector2, [&] {
    for (int i = 0; i < 250; ++i) (void)mkfifo((spool + "/inbox/" + stem + "-" + std::to_string(i)).c_str(), 0640);
    return 0;
  });
  return "250 FIFOs " + stem + "-*";
}

std::string Simulation::checkLines(const ProcessResult& r, const char* who, size_t bound) {
  size_t lines = 0;
  for (const std::string* text : {&r.out, &r.err}) {
    for (size_t at = 0; (at = text->find(who, at)) != std::string::npos; at += 1) ++lines;
    for (const char c : *text) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(c));
        return std::string("a raw control byte ") + shown + " in the runner's output";
      }
    }
  }
  if (lines > bound) return std::to_string(lines) + " lines of the runner in one run (bound " + std::to_string(bound) + ")";
  return "";
}

std::string Simulation::checkAfterRun(const ProcessResult& r) {
  // (b) a neighbour's entry never ends a run.
  for (const char* fault : {"dorvek-run: Spool:", "dorvek-run: Eingang:", "dorvek-run: Uebernahme:"}) {
    if (const size_t at = r.err.find(fault); at != std::string::npos) {
      return "the run ended early: " + r.err.substr(at, r.err.find('\n', at) - at);
    }
  }
  if (r.status != 0 && r.status != 255) return "the run ended with " + std::to_string(r.status);
  // (c) memory and lines.
#if !defined(__SANITIZE_ADDRESS__)
  if (r.maxRssKiB >= kRunnerPeakKiB) return "the runner peaked at " + std::to_string(r.maxRssKiB) + " KiB";
#endif
  if (std::string why = checkLines(r, "dorvek-run: ", kLinesPerRun); !why.empty()) return why;
  return "";
}

// (a) every honest delivery stored once, under its terminal, and listed,
// within two runs.
std::string Simulation::checkHonest() {
  std::string published;
  bool read = false;
  for (Honest& h : honest_) {
    if (h.stored || h.runs == 0) continue;
    const std::string got = stored(h.pnr);
    if (got == "1:" + h.terminal) {
      if (!read) {
        published = ledger_;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(spool + "/outbox", error)) {
          struct stat st {};
          if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == serviceUid && st.st_size > 0) {
            published += TempDir::read(e.path());
          }
        }
        read = true;
      }
      if (published.find(listLine(h.pnr)) == std::string::npos) {
        return "pnr " + std::to_string(h.pnr) + " stored but its day is in no list";
      }
      h.stored = true;
    } else if (got[0] != '0' || h.runs >= kRunsToTake) {
      h.stored = true;  // said once
      return "pnr " + std::to_string(h.pnr) + (h.terminal.empty() ? "" : " (" + h.terminal + ")") + " after " +
             std::to_string(h.runs) + " runs: stored " + got;
    }
  }
  return "";
}

// (d) nothing a neighbour made is the service's in work/, done/ or
// failed/, and no neighbour keeps a folder there.
std::string Simulation::checkOwnership() {
  for (const char* part : {"work", "done", "failed"}) {
    std::error_code error;
    fs::recursive_directory_iterator it(spool + "/" + part, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      struct stat st {};
      if (lstat(it->path().c_str(), &st) != 0) continue;
      if (st.st_uid == serviceUid) continue;
      // A collector's entry failed with its reason stays its own, never a folder.
      if (std::string(part) == "failed" && !S_ISDIR(st.st_mode)) continue;
      return it->path().string().substr(spool.size() + 1) + " is user " + std::to_string(st.st_uid) + "'s";
    }
  }
  return "";
}

// (e) root's tools follow no planted name: root's folder stays as it was.
std::string Simulation::checkSentinel() {
  struct stat st {};
  if (lstat(sentinel_.c_str(), &st) != 0 || st.st_uid != sentinelSt_.st_uid || st.st_gid != sentinelSt_.st_gid ||
      st.st_mode != sentinelSt_.st_mode) {
    return "root's folder outside the spool was changed";
  }
  return "";
}

// A booking planted in a folder before add-terminal is no terminal's.
std::string Simulation::checkPlanted() {
  for (const int pnr : planted_) {
    if (const std::string got = stored(pnr); got[0] != '0') {
      return "the planted booking " + std::to_string(pnr) + " was stored: " + got;
    }
  }
  return "";
}

void Simulation::simulate(uint64_t seed, int steps) {
  rng_.seed(seed);
  sentinel_ = outside.path() + "/root-only";
  ASSERT_EQ(mkdir(sentinel_.c_str(), 0700), 0);
  ASSERT_EQ(lstat(sentinel_.c_str(), &sentinelSt_), 0);
  ASSERT_NO_FATAL_FAILURE(addTerminal("T1"));
  ASSERT_NO_FATAL_FAILURE(addTerminal("T2"));
  const std::vector<Entry> actions = table();
  int total = 0;
  for (const Entry& e : actions) total += e.weight;
  std::vector<std::string> done;
  std::set<std::string> reported;
  for (int step = 1; step <= steps + kRunsToTake; ++step) {
    // The last steps are runs: every delivery has its two.
    const Entry* chosen = &actions[2];
    if (step <= steps) {
      int roll = pick(total);
      for (const Entry& e : actions) {
        if ((roll -= e.weight) < 0) {
          chosen = &e;
          break;
        }
      }
    }
    broken_.clear();
    const auto started = std::chrono::steady_clock::now();
    const std::string what = chosen->act();
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    done.push_back(std::to_string(step) + ". " + chosen->name + ": " + what + " (" + std::to_string(ms) + " ms)");
    std::string why = broken_;
    for (const auto& check : std::vector<std::function<std::string()>>{
             [this] { return checkHonest(); }, [this] { return checkOwnership(); }, [this] { return checkSentinel(); },
             [this] { return checkPlanted(); }}) {
      if (why.empty()) why = check();
    }
    if (!why.empty()) {
      std::string list;
      for (const std::string& d : done) list += "  " + d + "\n";
      if (envNumber("DORVEK_SIM_GO_ON", 0) != 0) {
        if (!reported.insert(why).second) continue;
        ADD_FAILURE() << "seed " << seed << ", step " << step << ": " << why;
        std::printf("FOUND seed %lu step %d: %s\n", static_cast<unsigned long>(seed), step, why.c_str());
        continue;
      }
      FAIL() << "seed " << seed << ", step " << step << ": " << why << "\nthe steps (DORVEK_SIM_SEEDS=" << seed
             << "):\n"
             << list;
    }
  }
  if (!reported.empty()) {
    std::string list;
    for (const std::string& d : done) list += "  " + d + "\n";
    std::printf("the steps of seed %lu:\n%s", static_cast<unsigned long>(seed), list.c_str());
  }
}

TEST_P(Simulation, NeighboursBreakNoInvariant) { simulate(GetParam(), envNumber("DORVEK_SIM_STEPS", 60)); }

// With DORVEK_SIM_MINUTES, seeds after the given ones until the time is up.
TEST_F(SpoolService, SimulationForMinutes) {
  const int minutes = envNumber("DORVEK_SIM_MINUTES", 0);
  if (minutes <= 0) GTEST_SKIP() << "DORVEK_SIM_MINUTES not set";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  uint64_t seed = seedsFromEnvironment().back() + 1;
  const std::string self = fs::read_symlink("/proc/self/exe");
  while (std::chrono::steady_clock::now() < until) {
    // Each seed in a process of its own, on a spool of its own.
    const ProcessResult r = runProcess(self, {"--gtest_filter=Seeds/Simulation.*"}, "",
                                       {{"DORVEK_SIM_SEEDS", std::to_string(seed)}, {"DORVEK_SIM_MINUTES", ""}});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 20000);
    std::printf("seed %lu: every invariant held\n", static_cast<unsigned long>(seed));
    ++seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::ValuesIn(seedsFromEnvironment()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace dorvek::test
