// The fault table on a real three-node Galera cluster on loopback
// (scripts/cluster-db.sh; DORVEK_CLUSTER_DIR names its directory and the
// exports of DIR/env are set). Each case runs the program over a few
// hundred bookings with the three nodes in its host list, breaks the node
// the run is connected to at a random moment (or all nodes, or starts two
// runs at once, or six runs of overlapping files with a node killed under
// them), restores the cluster, and checks the promise on every node: each
// booking stored at most once and, where a node remained, all of them;
// everything stored echoed "geschrieben" and listed by a run, by a second
// one only where one of them lost its commit answer on it; nothing echoed
// that is not stored. Apart from the table, a fourth node without the
// cluster's certificate tries to join and must stay outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/certificates.h"
#include "support/config_file.h"
#include "support/loopback_port.h"
#include "support/run_ledger.h"
#include "support/run_output.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

constexpr int kNodes = 3;
constexpr int kBookings = 300;
// Every run takes at least kBookings x 15 ms = 4.5 s, so a fault within
// the first three seconds always meets it half-way.
constexpr int kLatestFaultMillis = 3000;
// Well above the time the cluster takes to evict a frozen or killed node:
// its evs.suspect_timeout of 5 s, which over TLS on a busy machine has
// stretched past 8 s. A commit the frozen node still holds can then never
// succeed once the run has gone on without it, and the next node's commit,
// which waits for the eviction, never times out.
const test::Environment kTimeouts = {{"DORVEK_CONNECT_TIMEOUT", "2"},
                                     {"DORVEK_READ_TIMEOUT", "15"},
                                     {"DORVEK_WRITE_TIMEOUT", "15"}};

std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

// The cluster of the environment, its nodes 0..2.
class Cluster {
 public:
  static std::string missing() {
    if (env("DORVEK_CLUSTER_DIR").empty() || env("DORVEK_NODE3_PORT").empty()) {
      return "DORVEK_CLUSTER_DIR and the exports of its env are not set: start the cluster with "
             "scripts/cluster-db.sh start DIR (scripts/test.sh --cluster does it)";
    }
    return "";
  }

  std::string socket(int node) const { return nodeValue(node, "SOCKET"); }
  std::string port(int node) const { return nodeValue(node, "PORT"); }
  pid_t pid(int node) const {
    return std::atoi(TempDir::read(nodeValue(node, "PID_FILE")).c_str());
  }
  // The nodes in the given order, as the host setting lists them.
  std::string hostList(const std::vector<int>& order) const {
    std::string list;
    for (int node : order) {
      if (!list.empty()) list += ',';
      list += "127.0.0.1:";
      list += port(node);
    }
    return list;
  }
  // Starts every node that is down and waits until all three are Synced.
  bool restore() const {
    const std::string dir = env("DORVEK_CLUSTER_DIR");
    const std::string line = std::string(DORVEK_CLUSTER_SCRIPT) + " start '" + dir + "' >>'" +
                             dir + "/restore.log' 2>&1";
    return std::system(line.c_str()) == 0;
  }

 private:
  static std::string nodeValue(int node, const char* what) {
    return env("DORVEK_NODE" + std::to_string(node + 1) + "_" + what);
  }
};

enum class Fault {
  kNone,              // the runs alone
  kKill,              // SIGKILL of a run's node
  kFreeze,            // SIGSTOP of the run's node, SIGCONT 10 s later
  kLosePrimary,       // the run's node cut off from the others
  kKillConnection,    // the run's connection KILLed on its node
  kAllDown,           // every node killed
  kFirstOutBefore,    // the first node of the run's list cut off before it starts
};

struct ClusterCase {
  const char* name;
  Fault fault;
  int runs;      // at once, each with its host list in its own order
  int bookings;  // in each run's file
  int share;     // how many of the runs' files hold each booking (runs x
                 // bookings / share a multiple of runs)
  int repeats;
};

void PrintTo(const ClusterCase& c, std::ostream* os) { *os << c.name; }

// Run r's host list: the first two in opposite orders, and over six runs
// every node is the first of two.
const std::vector<std::vector<int>> kHostOrders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0},
                                                   {0, 2, 1}, {2, 0, 1}, {1, 0, 2}};

// One run's file and outputs, split up.
struct ClusterRun {
  std::vector<std::string> file;         // personnel numbers, in file order
  test::ProcessResult result;
  std::string list;
  test::RunOutput output;
  std::set<std::string> uncertain;       // a lost commit no server could resolve
  std::set<std::string> failedOver;      // in hand when its server failed
  std::map<std::string, long> summary;   // DORVEK_SUMMARY's file
  std::chrono::milliseconds took{0};

  // A count of the summary; -1 when it has none.
  long counted(const std::string& key) const {
    const auto it = summary.find(key);
    return it != summary.end() ? it->second : -1;
  }
};

// The personnel numbers of the bookings at these places of file.
std::set<std::string> bookingsAt(const std::set<size_t>& places,
                                 const std::vector<std::string>& file) {
  std::set<std::string> numbers;
  for (const size_t n : places) numbers.insert(n >= 1 && n <= file.size() ? file[n - 1] : "");
  return numbers;
}

void parseRun(ClusterRun& run, const std::string& summaryPath) {
  std::istringstream summary(TempDir::read(summaryPath));
  std::string key;
  long value = 0;
  while (summary >> key >> value) run.summary[key] = value;
  run.output = test::parseRunOutput(run.result.out, run.result.err);
  run.uncertain = bookingsAt(run.output.uncertain, run.file);
  run.failedOver = bookingsAt(run.output.failedOver, run.file);
}

// Every booking of part is in whole; else names how many are not, and the
// first few.
void expectWithin(const std::set<std::string>& part, const std::set<std::string>& whole,
                  const std::string& what) {
  std::vector<std::string> missing;
  for (const std::string& n : part) {
    if (!whole.contains(n)) missing.push_back(n);
  }
  if (missing.empty()) return;
  std::string first;
  for (size_t i = 0; i < missing.size() && i < 10; ++i) first += " " + missing[i];
  ADD_FAILURE() << missing.size() << " " << what << ":" << first;
}

class ClusterFaultTest : public ::testing::TestWithParam<ClusterCase> {
 protected:
  void SetUp() override {
    const std::string why = Cluster::missing();
    ASSERT_EQ(why, "");
    ASSERT_TRUE(cluster_.restore());
  }

  // A node (0..2) where a program's connection to schema is, once there is
  // one, looking at node `first` first; -1 if none shows.
  int programNode(const std::string& schema, int first) {
    for (int i = 0; i < 500; ++i) {
      for (int k = 0; k < kNodes; ++k) {
        const int node = (first + k) % kNodes;
        test::AdminSession admin(cluster_.socket(node).c_str());
        if (admin.ok() && !connectionOf(admin, schema).empty()) return node;
      }
      usleep(10000);
    }
    return -1;
  }
  static std::string connectionOf(test::AdminSession& admin, const std::string& schema) {
    return admin.value("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + schema +
                       "' AND HOST LIKE '127.0.0.1:%' LIMIT 1");
  }

  // Waits until node 1 holds at least count bookings of schema.
  void waitUntilStored(const std::string& quoted, int count) {
    test::AdminSession admin(cluster_.socket(0).c_str());
    const std::string sql = "SELECT COUNT(*) FROM " + quoted + ".Kvn321Bch";
    for (int i = 0; i < 1200; ++i) {
      if (std::atoi(admin.value(sql).c_str()) >= count) return;
      usleep(50000);
    }
    ADD_FAILURE() << "not " << count << " bookings stored after a minute";
  }

  // Applies the fault to a run on schema (with several, to the node of one
  // of them, looking at node `first` first) and remembers the node in
  // broken_.
  void breakRun(Fault fault, const std::string& schema, int first) {
    const int node = programNode(schema, first);
    ASSERT_GE(node, 0) << "the run never connected";
    broken_ = fault == Fault::kAllDown ? -1 : node;
    switch (fault) {
      case Fault::kKill:
        ASSERT_EQ(kill(cluster_.pid(node), SIGKILL), 0);
        break;
      case Fault::kFreeze:
        ASSERT_EQ(kill(cluster_.pid(node), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_EQ(kill(cluster_.pid(node), SIGCONT), 0);
        break;
      case Fault::kLosePrimary:
        test::AdminSession(cluster_.socket(node).c_str())
            .exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
        isolated_ = node;
        break;
      case Fault::kKillConnection: {
        test::AdminSession admin(cluster_.socket(node).c_str());
        const std::string id = connectionOf(admin, schema);
        ASSERT_FALSE(id.empty());
        admin.exec("KILL " + id);
        break;
      }
      case Fault::kAllDown:
        // Node 1 last: the one the cluster is bootstrapped from again has
        // then applied everything the cluster committed.
        for (int other : {2, 1, 0}) {
          ASSERT_EQ(kill(cluster_.pid(other), SIGKILL), 0);
          if (other == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        break;
      case Fault::kNone:
      case Fault::kFirstOutBefore:
        break;
    }
  }

  // Cuts node off from the others and waits until it knows itself outside
  // the primary component and the other two have gone on without it.
  void isolateBefore(int node) {
    test::AdminSession(cluster_.socket(node).c_str())
        .exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
    isolated_ = node;
    const auto status = [this](int at, const char* variable) {
      return test::AdminSession(cluster_.socket(at).c_str())
          .value(std::string("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                             "WHERE VARIABLE_NAME = '") + variable + "'");
    };
    const int other = (node + 1) % kNodes;
    for (int i = 0; i < 1200; ++i) {
      if (status(node, "WSREP_CLUSTER_STATUS") != "Primary" &&
          status(other, "WSREP_CLUSTER_SIZE") == std::to_string(kNodes - 1)) {
        return;
      }
      usleep(50000);
    }
    ADD_FAILURE() << "node " << node + 1 << " not cut off after a minute";
  }

  void heal() {
    if (isolated_ >= 0) {
      test::AdminSession(cluster_.socket(isolated_).c_str())
          .exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
      isolated_ = -1;
    }
    ASSERT_TRUE(cluster_.restore());
  }

  // The bookings of schema on every node, each stored once, the same on
  // all.
  std::set<std::string> storedEverywhere(const std::string& quoted) {
    std::set<std::string> first;
    for (int node = 0; node < kNodes; ++node) {
      SCOPED_TRACE("node " + std::to_string(node + 1));
      test::AdminSession admin(cluster_.socket(node).c_str());
      admin.exec("SET SESSION wsrep_sync_wait = 1");
      std::set<std::string> stored;
      for (const test::Row& row : admin.rows("SELECT BchPnr, COUNT(*) FROM " + quoted +
                                             ".Kvn321Bch GROUP BY BchPnr")) {
        EXPECT_EQ(row[1].value_or(""), "1") << row[0].value_or("") << " stored more than once";
        stored.insert(row[0].value_or(""));
      }
      if (node == 0) {
        first = stored;
      } else {
        EXPECT_EQ(stored, first);
      }
    }
    return first;
  }

  Cluster cluster_;
  int isolated_ = -1;
  int broken_ = -1;
};

TEST_P(ClusterFaultTest, EveryBookingStoredOnceEchoedAndListed) {
  const ClusterCase& c = GetParam();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> faultMillis(0, kLatestFaultMillis);
  std::uniform_int_distribution<int> anyNode(0, kNodes - 1);
  const std::string schemaSql = TempDir::read(DORVEK_SCHEMA_SQL);
  ASSERT_FALSE(schemaSql.empty());
  ASSERT_LE(c.runs, static_cast<int>(kHostOrders.size()));

  for (int repeat = 0; repeat < c.repeats; ++repeat) {
    SCOPED_TRACE("repeat " + std::to_string(repeat));
    std::string name = "dvk_cl_" + std::to_string(getpid()) + "_" + std::to_string(repeat) + "_";
    name.resize(20, 'z');
    const std::string quoted = "`" + name + "`";
    {
      test::AdminSession admin(cluster_.socket(0).c_str());
      ASSERT_TRUE(admin.ok()) << admin.error();
      admin.exec("DROP DATABASE IF EXISTS " + quoted + "; CREATE DATABASE " + quoted + "; USE " +
                 quoted + ";\n" + schemaSql);
    }
    TempDir dir;
    // Booking b is in the files of `share` runs in a row, from run b mod
    // runs on: every file spreads over all the bookings, so its runs race
    // for each of its bookings from the first to the last.
    const int total = c.bookings * c.runs / c.share;
    const test::RunLedger ledger(name, total);
    std::vector<ClusterRun> runs(c.runs);
    std::set<std::string> all;
    for (int r = 0; r < c.runs; ++r) {
      const std::string suffix = std::to_string(r);
      for (int b = 1; b <= total; ++b) {
        if ((r - b % c.runs + c.runs) % c.runs < c.share) {
          runs[r].file.push_back(test::RunLedger::number(b));
        }
      }
      ASSERT_EQ(runs[r].file.size(), static_cast<size_t>(c.bookings));
      all.insert(runs[r].file.begin(), runs[r].file.end());
      dir.write("buchungen" + suffix + ".txt", ledger.file(runs[r].file));
      ASSERT_NO_FATAL_FAILURE(test::writeConfig(dir.path() + "/dorvek" + suffix + ".ini",
                                                {.database = name,
                                                 .host = cluster_.hostList(kHostOrders[r]),
                                                 .password = env("DORVEK_CLUSTER_PASSWORD")}));
    }
    if (c.fault == Fault::kFirstOutBefore) isolateBefore(kHostOrders[0][0]);
    const std::string path = dir.path() + "/";
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<test::StartedProcess>> programs;
    std::vector<std::future<test::ProcessResult>> finished;
    for (int r = 0; r < c.runs; ++r) {
      const std::string suffix = std::to_string(r);
      test::Environment environment = kTimeouts;
      environment.emplace_back("DORVEK_SUMMARY", path + "summary" + suffix);
      programs.push_back(std::make_unique<test::StartedProcess>(
          DORVEK_PROGRAM,
          std::vector<std::string>{path + "dorvek" + suffix + ".ini",
                                   path + "buchungen" + suffix + ".txt",
                                   path + "rzl" + suffix + ".txt"},
          environment));
      // Drained while the fault happens, so no pipe fills up.
      test::StartedProcess* program = programs.back().get();
      std::chrono::milliseconds* took = &runs[r].took;
      finished.push_back(std::async(std::launch::async, [program, took, started] {
        test::ProcessResult result = program->wait();
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return result;
      }));
    }
    broken_ = -1;
    if (c.fault != Fault::kNone && c.fault != Fault::kFirstOutBefore) {
      if (c.runs > 1) {
        // A run ends only once every booking of its file is stored, so
        // while fewer than a file's worth are, all runs are still at work.
        waitUntilStored(quoted,
                        std::uniform_int_distribution<int>(c.bookings / 2, c.bookings - 1)(random));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(faultMillis(random)));
      }
      breakRun(c.fault, name, anyNode(random));
    }
    std::chrono::milliseconds wall{0};
    for (int r = 0; r < c.runs; ++r) {
      runs[r].result = finished[r].get();
      runs[r].list = TempDir::read(path + "rzl" + std::to_string(r) + ".txt");
      parseRun(runs[r], path + "summary" + std::to_string(r));
      wall = std::max(wall, runs[r].took);
    }
    heal();
    if (::testing::Test::HasFatalFailure()) return;

    const std::set<std::string> stored = storedEverywhere(quoted);
    // For the log (and docs/performance.md): how the runs went.
    long failovers = 0, conflicts = 0;
    for (const ClusterRun& run : runs) {
      failovers += run.counted("failovers");
      conflicts += run.counted("conflicts");
    }
    std::cout << c.name << " repeat " << repeat << ": " << wall.count() << " ms, " << conflicts
              << " conflicts retried, " << failovers << " failovers";
    for (const ClusterRun& run : runs) {
      std::cout << "\n  " << run.took.count() << " ms, status " << run.result.status << ", "
                << run.output.echoed.size() << " written, " << run.output.reported.size()
                << " reported stored";
      for (const std::string& line : run.output.errLines) std::cout << "\n    " << line;
    }
    std::cout << std::endl;

    // Which runs echoed each booking.
    std::map<std::string, std::vector<int>> echoers;
    std::set<std::string> echoed, uncertain, listed;
    const std::string failedServer =
        "dorVek: Server " + (broken_ >= 0 ? cluster_.hostList({broken_}) : "") + " versagte";
    for (int r = 0; r < c.runs; ++r) {
      const ClusterRun& run = runs[r];
      SCOPED_TRACE("run " + std::to_string(r) + ", stderr:\n" + run.result.err +
                   (run.result.out.size() < 100000 ? "stdout:\n" + run.result.out : ""));
      std::set<std::string> own;
      for (const std::string& n : run.output.echoed) {
        EXPECT_TRUE(own.insert(n).second) << n << " echoed \"geschrieben\" twice";
        echoed.insert(n);
        echoers[n].push_back(r);
      }
      // The list names the echoed bookings in order. A line goes out before
      // its insert, so it may name besides a booking this run then found
      // stored by another (a duplicate key, a conflict retried), one whose
      // commit stayed in doubt, or the one in hand when the run failed.
      std::vector<std::string> listedEchoed;
      std::istringstream lines(run.list);
      for (std::string line; std::getline(lines, line);) {
        const std::string n = line.substr(std::min<size_t>(line.size(), 21), 8);
        EXPECT_EQ(line + "\n", ledger.listLine(n));
        listed.insert(n);
        if (own.contains(n)) {
          listedEchoed.push_back(n);
        } else {
          EXPECT_TRUE(run.output.reported.contains(n) || run.uncertain.contains(n) ||
                      (run.result.status != 0 && lines.peek() == EOF))
              << n << " listed, neither echoed nor reported nor in hand at the end";
        }
      }
      EXPECT_EQ(listedEchoed, run.output.echoed);
      uncertain.insert(run.uncertain.begin(), run.uncertain.end());
      // The summary tells what stdout and stderr do.
      const long failoverLines = std::count_if(
          run.output.errLines.begin(), run.output.errLines.end(),
          [](const std::string& line) { return line.find(", weiter auf ") != std::string::npos; });
      EXPECT_EQ(run.counted("status"), run.result.status);
      EXPECT_EQ(run.counted("read"), static_cast<long>(run.file.size()));
      EXPECT_EQ(run.counted("stored"), static_cast<long>(run.output.echoed.size()));
      EXPECT_EQ(run.counted("duplicate"), static_cast<long>(run.output.reported.size()));
      EXPECT_EQ(run.counted("failovers"), failoverLines);
      for (const std::string& line : run.output.errLines) EXPECT_TRUE(line.starts_with("dorVek: ")) << line;
      if (c.fault == Fault::kAllDown) {
        EXPECT_EQ(run.result.status, 255);
        EXPECT_FALSE(run.output.errLines.empty());
        continue;
      }
      EXPECT_EQ(run.result.status, 0);
      EXPECT_NE(run.result.out.find("dorVek: Fertig."), std::string::npos);
      // The failover lines from the broken node and nothing else; a
      // conflict between runs is no failover.
      for (const std::string& line : run.output.errLines) {
        EXPECT_TRUE(line.starts_with(failedServer)) << line;
        EXPECT_NE(line.find(", weiter auf "), std::string::npos) << line;
      }
      if (c.fault == Fault::kFirstOutBefore) {
        // Passed over at the start: no server failed the run.
        EXPECT_TRUE(run.output.errLines.empty());
      } else if (c.runs == 1) {
        EXPECT_FALSE(run.output.errLines.empty());
      }
      // Every booking of its file is either this run's or reported as stored.
      std::set<std::string> accounted(run.output.echoed.begin(), run.output.echoed.end());
      accounted.insert(run.output.reported.begin(), run.output.reported.end());
      const std::set<std::string> inFile(run.file.begin(), run.file.end());
      expectWithin(inFile, accounted, "of its file neither echoed nor reported as stored");
      expectWithin(accounted, inFile, "echoed or reported but not in its file");
    }
    if (c.fault == Fault::kNone || c.fault == Fault::kFirstOutBefore) {
      EXPECT_EQ(failovers, 0);
    } else if (c.fault != Fault::kAllDown) {
      EXPECT_GT(failovers, 0);
    }
    // Two runs echo one booking only when one lost its commit answer while
    // the other stored it: the look-up after the failover finds it.
    for (const auto& [n, by] : echoers) {
      if (by.size() < 2) continue;
      std::cout << "  " << n << " echoed by " << by.size() << " runs" << std::endl;
      EXPECT_TRUE(std::any_of(by.begin(), by.end(),
                              [&](int r) { return runs[r].failedOver.contains(n); }))
          << n << " echoed by " << by.size() << " runs, none of them failed over on it";
    }
    if (c.fault == Fault::kAllDown) {
      // Nothing echoed is lost; only a commit whose fate stayed unknown may
      // be stored unechoed.
      expectWithin(echoed, stored, "echoed but lost");
      std::set<std::string> accounted = echoed;
      accounted.insert(uncertain.begin(), uncertain.end());
      expectWithin(stored, accounted, "stored unechoed");
      expectWithin(stored, listed, "stored but in no list");
    } else {
      expectWithin(all, stored, "not stored");
      expectWithin(stored, echoed, "stored but echoed by no run");
      expectWithin(echoed, stored, "echoed but not stored");
    }
    {
      test::AdminSession admin(cluster_.socket(0).c_str());
      admin.exec("DROP DATABASE IF EXISTS " + quoted);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The load case: six runs of 1,000 bookings, each booking in four of the
// files, a node killed under them.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClusterFaultTest,
    ::testing::Values(ClusterCase{"NodeKilled", Fault::kKill, 1, kBookings, 1, 2},
                      ClusterCase{"NodeFrozen", Fault::kFreeze, 1, kBookings, 1, 2},
                      ClusterCase{"NodeLosesThePrimaryComponent", Fault::kLosePrimary, 1,
                                  kBookings, 1, 2},
                      ClusterCase{"ConnectionKilled", Fault::kKillConnection, 1, kBookings, 1, 3},
                      ClusterCase{"AllNodesDown", Fault::kAllDown, 1, kBookings, 1, 1},
                      ClusterCase{"FirstNodeOutOfThePrimaryComponent", Fault::kFirstOutBefore, 1,
                                  kBookings, 1, 1},
                      ClusterCase{"TwoRunsAtOnceInOppositeOrders", Fault::kNone, 2, kBookings, 2,
                                  3},
                      ClusterCase{"SixRunsOfOverlappingFilesNodeKilled", Fault::kKill, 6, 1000,
                                  4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Loopback ports free at the moment, all held at once while they are
// picked so that they differ.
std::vector<int> freePorts(int count) {
  std::vector<std::unique_ptr<test::LoopbackPort>> held;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<test::LoopbackPort>());
    if (held.back()->port() == 0) break;
    ports.push_back(static_cast<int>(held.back()->port()));
  }
  return ports;
}

// True when something accepts a connection on the loopback port.
bool listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool accepted =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return accepted;
}

// A local process that tries to join as a node the way the cluster's own
// nodes do, with or without TLS of its own.
struct IntruderCase {
  const char* name;
  // With a certificate of another CA, trusting the cluster's CA (the
  // public half, which any peer sees); without, plain TCP.
  bool tls;
};

void PrintTo(const IntruderCase& c, std::ostream* os) { *os << c.name; }

class ClusterAdmissionTest : public ::testing::TestWithParam<IntruderCase> {};

using namespace std::string_literals;

TEST_P(ClusterAdmissionTest, NodeWithoutTheClustersCertificateIsNotAdmitted) {
  ASSERT_EQ(Cluster::missing(), "");
  const Cluster cluster;
  ASSERT_TRUE(cluster.restore());
  const std::string clusterDir = env("DORVEK_CLUSTER_DIR");
  const std::string settings = TempDir::read(clusterDir + "/node1.cnf");
  const std::string marker = "wsrep_node_address=127.0.0.1:";
  const size_t at = settings.find(marker);
  ASSERT_NE(at, std::string::npos) << clusterDir << "/node1.cnf names no group address";
  const std::string groupPort =
      settings.substr(at + marker.size(), settings.find('\n', at) - at - marker.size());
  // Else an intruder knocking at the wrong door would give up just the same.
  ASSERT_TRUE(listening(std::atoi(groupPort.c_str()))) << "node 1 is not on " << groupPort;
  const std::vector<int> ports = freePorts(3);
  ASSERT_EQ(ports.size(), 3u);

  TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(mkdir((d + "/data").c_str(), 0700), 0);
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  std::vector<std::string> args = {"--defaults-file=" + d + "/node.cnf"};
  if (geteuid() == 0) {
    const passwd* mysql = getpwnam("mysql");
    ASSERT_NE(mysql, nullptr);
    ASSERT_EQ(chown(d.c_str(), mysql->pw_uid, mysql->pw_gid), 0);
    ASSERT_EQ(chown((d + "/data").c_str(), mysql->pw_uid, mysql->pw_gid), 0);
    args.push_back("--user=mysql");
  }
  // It gives up after 10 s without a primary component, not 30.
  std::string provider = "gmcast.listen_addr=tcp://127.0.0.1:" + std::to_string(ports[0]) +
                         ";ist.recv_addr=127.0.0.1:" + std::to_string(ports[1]) +
                         ";pc.wait_prim_timeout=PT10S";
  const test::TestCertificates certificates;
  if (GetParam().tls) {
    ASSERT_TRUE(certificates.ok());
    const std::string clusterCa = TempDir::read(clusterDir + "/certs/ca.pem");
    ASSERT_FALSE(clusterCa.empty()) << "the cluster has no CA";
    chmod(dir.write("ca.pem", clusterCa).c_str(), 0644);
    provider += ";socket.ssl_cert=" + certificates.file("other.pem") +
                ";socket.ssl_key=" + certificates.file("other.key") + ";socket.ssl_ca=" + d +
                "/ca.pem";
  }
  // Set up as the cluster's own nodes are, with no client port.
  std::string cnf = "[mysqld]\n";
  for (const std::string& line :
       {"datadir=" + d + "/data", "socket=" + d + "/node.sock", "skip-networking"s,
        "pid-file=" + d + "/node.pid", "log-error=" + d + "/node.err", "binlog_format=ROW"s,
        "innodb_autoinc_lock_mode=2"s, "wsrep_on=ON"s,
        "wsrep_provider=/usr/lib/galera/libgalera_smm.so"s, "wsrep_cluster_name=dorvek"s,
        "wsrep_cluster_address=gcomm://127.0.0.1:" + groupPort,
        "wsrep_node_address=127.0.0.1:" + std::to_string(ports[0]),
        "wsrep_provider_options=\"" + provider + "\"", "wsrep_sst_method=rsync"s,
        "wsrep_sst_receive_address=127.0.0.1:" + std::to_string(ports[2])}) {
    cnf += line + "\n";
  }
  chmod(dir.write("node.cnf", cnf).c_str(), 0644);

  test::StartedProcess intruder("/usr/sbin/mariadbd", args);
  std::future<test::ProcessResult> ended =
      std::async(std::launch::async, [&intruder] { return intruder.wait(); });
  // Until it gives up, or joins: the cluster counts a member before any
  // state transfer.
  int largest = 0;
  bool gaveUp = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gaveUp && largest <= kNodes && std::chrono::steady_clock::now() < deadline) {
    test::AdminSession admin(cluster.socket(0).c_str());
    largest = std::max(largest, std::atoi(admin.value(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'WSREP_CLUSTER_SIZE'").c_str()));
    gaveUp = ended.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  }
  if (!gaveUp) kill(intruder.pid(), SIGKILL);
  const test::ProcessResult result = ended.get();
  const std::string log = TempDir::read(d + "/node.err");
  SCOPED_TRACE("the intruder's log ends with:\n" +
               log.substr(log.size() - std::min<size_t>(log.size(), 4000)));
  if (largest > kNodes) {
    ADD_FAILURE() << "the intruder became a member: the cluster counted " << largest << " nodes";
  } else {
    EXPECT_TRUE(gaveUp) << "the intruder still tried after 60 s";
    EXPECT_NE(result.status, 0);
    // It got as far as the cluster's door, not stopped by a setting of its own.
    EXPECT_NE(log.find("failed to reach primary view"), std::string::npos);
  }
  EXPECT_TRUE(cluster.restore());
}

INSTANTIATE_TEST_SUITE_P(Intruders, ClusterAdmissionTest,
                         ::testing::Values(IntruderCase{"PlainTcp", false},
                                           IntruderCase{"CertificateOfAnotherCa", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
