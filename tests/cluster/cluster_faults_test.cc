// The fault table on a real three-node Galera cluster on loopback
// (scripts/cluster-db.sh; DORVEK_CLUSTER_DIR names its directory and the
// exports of DIR/env are set). Each case runs the program over a few
// hundred bookings with the three nodes in its host list, breaks the node
// the run is connected to at a random moment (or all nodes, or starts two
// runs at once), restores the cluster, and checks the promise on every
// node: each booking stored at most once and, where a node remained, all of
// them; everything stored echoed "geschrieben" and listed by exactly one
// run; nothing echoed that is not stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
// Above the time the cluster takes to evict a frozen node (its
// evs.suspect_timeout of 5 s and a little): a commit the frozen node still
// holds can then never succeed once the run has gone on without it.
const test::Environment kTimeouts = {{"DORVEK_CONNECT_TIMEOUT", "2"},
                                     {"DORVEK_READ_TIMEOUT", "8"},
                                     {"DORVEK_WRITE_TIMEOUT", "8"}};

std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

std::string number(int i) {
  std::string digits = std::to_string(i);
  return std::string(8 - digits.size(), '0') + digits;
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
  kKill,              // SIGKILL of the run's node
  kFreeze,            // SIGSTOP of the run's node, SIGCONT 10 s later
  kLosePrimary,       // the run's node cut off from the others
  kKillConnection,    // the run's connection KILLed on its node
  kAllDown,           // every node killed
  kTwoRuns,           // two runs of the file at once, host lists in opposite orders
};

struct ClusterCase {
  const char* name;
  Fault fault;
  int repeats;
};

void PrintTo(const ClusterCase& c, std::ostream* os) { *os << c.name; }

// One run's outputs, split up.
struct RunOutput {
  test::ProcessResult result;
  std::string list;
  std::vector<std::string> echoed;       // personnel numbers, in order
  std::set<std::string> reported;        // as already stored, or refused with 1062
  std::set<std::string> uncertain;       // a lost commit no server could resolve
  std::vector<std::string> errLines;
};

RunOutput parseRun(const test::ProcessResult& result, const std::string& list) {
  RunOutput run{result, list, {}, {}, {}, {}};
  std::istringstream out(result.out);
  std::string line, pnr;
  while (std::getline(out, line)) {
    if (line.ends_with(" geschrieben.")) run.echoed.push_back(line.substr(22, 8));
    if (line.starts_with(" Personalnummer: ")) pnr = line.substr(17, 8);
    if (line.find("existiert schon") != std::string::npos || line == " SQL-Fehler: 1062") {
      run.reported.insert(pnr);
    }
  }
  std::istringstream err(result.err);
  const std::string lostCommit = "dorVek: COMMIT fuer Buchung ";
  while (std::getline(err, line)) {
    run.errLines.push_back(line);
    if (line.starts_with(lostCommit)) {
      run.uncertain.insert(number(std::atoi(line.c_str() + lostCommit.size())));
    }
  }
  return run;
}

class ClusterFaultTest : public ::testing::TestWithParam<ClusterCase> {
 protected:
  void SetUp() override {
    const std::string why = Cluster::missing();
    ASSERT_EQ(why, "");
    ASSERT_TRUE(cluster_.restore());
  }

  // The node (0..2) where the program's connection to schema is, once it is
  // there; -1 if it never shows.
  int programNode(const std::string& schema) {
    for (int i = 0; i < 500; ++i) {
      for (int node = 0; node < kNodes; ++node) {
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

  // Applies the fault to the run on schema.
  void breakRun(Fault fault, const std::string& schema) {
    const int node = programNode(schema);
    ASSERT_GE(node, 0) << "the run never connected";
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
      case Fault::kTwoRuns:
        break;
    }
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
};

TEST_P(ClusterFaultTest, EveryBookingOnceEchoedAndListedByExactlyOneRun) {
  const ClusterCase& c = GetParam();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> faultMillis(0, kLatestFaultMillis);
  const std::string schemaSql = TempDir::read(DORVEK_SCHEMA_SQL);
  ASSERT_FALSE(schemaSql.empty());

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
    std::string bookings, field = name;
    field.resize(20, ' ');
    std::set<std::string> all;
    for (int i = 1; i <= kBookings; ++i) {
      bookings += field + number(i) + "05.03.200907:00KO   001K1\n";
      all.insert(number(i));
    }
    const std::string file = dir.write("buchungen.txt", bookings);

    const int runs = c.fault == Fault::kTwoRuns ? 2 : 1;
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}};
    std::vector<std::unique_ptr<test::StartedProcess>> programs;
    std::vector<std::future<test::ProcessResult>> finished;
    for (int r = 0; r < runs; ++r) {
      const std::string config = dir.path() + "/dorvek" + std::to_string(r) + ".ini";
      const test::ProcessResult written = test::runProcess(
          DORVEK_CONFIG_TOOL,
          {"write", config, "--host", cluster_.hostList(orders[r]), "--database", name, "--user",
           "root"},
          env("DORVEK_CLUSTER_PASSWORD") + "\n");
      ASSERT_EQ(written.status, 0) << written.err;
    }
    for (int r = 0; r < runs; ++r) {
      programs.push_back(std::make_unique<test::StartedProcess>(
          DORVEK_PROGRAM,
          std::vector<std::string>{dir.path() + "/dorvek" + std::to_string(r) + ".ini", file,
                                   dir.path() + "/rzl" + std::to_string(r) + ".txt"},
          kTimeouts));
      // Drained while the fault happens, so no pipe fills up.
      test::StartedProcess* program = programs.back().get();
      finished.push_back(std::async(std::launch::async, [program] { return program->wait(); }));
    }
    if (c.fault != Fault::kTwoRuns) {
      std::this_thread::sleep_for(std::chrono::milliseconds(faultMillis(random)));
      breakRun(c.fault, name);
    }
    std::vector<RunOutput> results;
    for (int r = 0; r < runs; ++r) {
      const test::ProcessResult result = finished[r].get();
      results.push_back(parseRun(result, TempDir::read(dir.path() + "/rzl" + std::to_string(r) + ".txt")));
    }
    heal();
    if (::testing::Test::HasFatalFailure()) return;

    const std::set<std::string> stored = storedEverywhere(quoted);
    std::set<std::string> echoed, uncertain;
    for (const RunOutput& run : results) {
      // For the log: how the runs went.
      std::cout << c.name << " repeat " << repeat << ": status " << run.result.status << ", "
                << run.echoed.size() << " written, " << run.reported.size() << " reported stored";
      for (const std::string& line : run.errLines) std::cout << "\n  " << line;
      std::cout << std::endl;
    }
    for (const RunOutput& run : results) {
      SCOPED_TRACE("stdout:\n" + run.result.out + "stderr:\n" + run.result.err);
      std::string expectedList;
      for (const std::string& n : run.echoed) {
        EXPECT_TRUE(echoed.insert(n).second) << n << " echoed \"geschrieben\" twice";
        expectedList += field + "," + n + ",05.03.2009\n";
      }
      EXPECT_EQ(run.list, expectedList);
      uncertain.insert(run.uncertain.begin(), run.uncertain.end());
      for (const std::string& line : run.errLines) EXPECT_TRUE(line.starts_with("dorVek: ")) << line;
      if (c.fault == Fault::kAllDown) {
        EXPECT_EQ(run.result.status, 255);
        EXPECT_FALSE(run.errLines.empty());
        continue;
      }
      EXPECT_EQ(run.result.status, 0);
      EXPECT_NE(run.result.out.find("dorVek: Fertig."), std::string::npos);
      // The failover lines and nothing else; a conflict between the two
      // runs is no failover.
      for (const std::string& line : run.errLines) {
        EXPECT_NE(line.find(", weiter auf "), std::string::npos) << line;
      }
      EXPECT_EQ(run.errLines.empty(), c.fault == Fault::kTwoRuns);
      // Every booking is either this run's or reported as stored.
      std::set<std::string> accounted(run.echoed.begin(), run.echoed.end());
      accounted.insert(run.reported.begin(), run.reported.end());
      EXPECT_EQ(accounted, all);
    }
    if (c.fault == Fault::kAllDown) {
      // Nothing echoed is lost; only a commit whose fate stayed unknown may
      // be stored unechoed.
      for (const std::string& n : echoed) EXPECT_TRUE(stored.contains(n)) << n << " lost";
      for (const std::string& n : stored) {
        EXPECT_TRUE(echoed.contains(n) || uncertain.contains(n)) << n << " stored unechoed";
      }
    } else {
      EXPECT_EQ(stored, all);
      EXPECT_EQ(echoed, stored);
    }
    {
      test::AdminSession admin(cluster_.socket(0).c_str());
      admin.exec("DROP DATABASE IF EXISTS " + quoted);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClusterFaultTest,
    ::testing::Values(ClusterCase{"NodeKilled", Fault::kKill, 2},
                      ClusterCase{"NodeFrozen", Fault::kFreeze, 2},
                      ClusterCase{"NodeLosesThePrimaryComponent", Fault::kLosePrimary, 2},
                      ClusterCase{"ConnectionKilled", Fault::kKillConnection, 3},
                      ClusterCase{"AllNodesDown", Fault::kAllDown, 1},
                      ClusterCase{"TwoRunsAtOnceInOppositeOrders", Fault::kTwoRuns, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
