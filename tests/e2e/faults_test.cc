// Faults of the server under real runs: a sandbox server of the test's own
// (other tests keep theirs), killed with SIGKILL mid-run, the program's
// connection killed from a second session, frozen with SIGSTOP (alone, or
// with one or two stop signals to the program while it waits), or down
// before the run. Every run is checked against the promise; after a fault
// the same file is run again until it goes through.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "support/config_file.h"
#include "support/run_ledger.h"
#include "support/sandbox.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

// The id of the program's connection to the schema, once it is there.
std::string programConnection(test::AdminSession& admin, const std::string& schema) {
  for (int i = 0; i < 500; ++i) {
    const std::string id = admin.value(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + schema +
        "' AND ID <> CONNECTION_ID() LIMIT 1");
    if (!id.empty()) return id;
    usleep(10000);
  }
  return "";
}

// Waits until the server has let go of every connection to the schema but
// the caller's own: a frozen server, once thawed, still runs what a client
// sent before it went away (a COMMIT, say).
void waitForNoConnection(test::AdminSession& admin, const std::string& schema) {
  for (int i = 0; i < 1000; ++i) {
    if (admin.value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + schema +
                    "' AND ID <> CONNECTION_ID()") == "0") {
      return;
    }
    usleep(10000);
  }
  ADD_FAILURE() << "the program's connection is still there";
}

enum class Fault {
  kServerKilled,
  kConnectionKilled,
  kServerFrozen,
  kServerFrozenThenSignal,
  kServerFrozenThenTwoSignals,
};

struct FaultCase {
  const char* name;
  Fault fault;
  int faultyRuns;  // runs broken before one goes through
};

// Timeouts for the program in these tests, in seconds, unlike each other so
// a wait bounded by the wrong one shows. A statement to a frozen server
// fails after the read timeout, once, and a signal does not extend it; a
// new connection's login, greeting included, after the connect timeout.
// The margin is for a loaded machine.
constexpr int kConnectSeconds = 2;
constexpr int kReadSeconds = 4;
constexpr auto kMargin = std::chrono::milliseconds(700);
// After the second signal the program ends at once.
constexpr auto kAtOnce = std::chrono::milliseconds(300);
// The signals come this long after the freeze, when the program waits for
// the server.
constexpr auto kSignalDelay = std::chrono::milliseconds(500);

bool frozen(Fault f) {
  return f == Fault::kServerFrozen || f == Fault::kServerFrozenThenSignal ||
         f == Fault::kServerFrozenThenTwoSignals;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EveryRunKeepsThePromiseAndTheLastGoesThrough) {
  const FaultCase& c = GetParam();
  test::PrivateServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::optional<test::AdminSession> admin(std::in_place, server.socket());
  ASSERT_TRUE(admin->ok()) << admin->error();
  // Made here, not by a helper that drops it when it goes: the session that
  // made it may die with the server.
  std::string name = "dvk_fault_" + std::to_string(getpid());
  name.resize(20, 'z');
  const std::string quoted = "`" + name + "`";
  const std::string schemaSql = TempDir::read(DORVEK_SCHEMA_SQL);
  ASSERT_FALSE(schemaSql.empty());
  admin->exec("CREATE DATABASE " + quoted + "; USE " + quoted + ";\n" + schemaSql);
  TempDir dir;
  const std::string config = dir.path() + "/dorvek.ini";
  test::writeRootConfig(config, name);
  test::RunLedger ledger(name, 200);
  const std::string bookings = dir.write("buchungen.txt", ledger.file());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Somewhere in the first few dozen bookings.
  std::uniform_int_distribution<int> delayMicros(0, 500000);
  for (int run = 0; run <= c.faultyRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string list = dir.path() + "/rzl" + std::to_string(run) + ".txt";
    const bool faulty = run < c.faultyRuns;
    const size_t echoedBefore = ledger.echoed();
    const size_t storedBefore = ledger.stored();
    test::ProcessResult r;
    test::Environment env = server.environment();
    env.insert(env.end(), {{"DORVEK_CONNECT_TIMEOUT", std::to_string(kConnectSeconds)},
                           {"DORVEK_READ_TIMEOUT", std::to_string(kReadSeconds)},
                           {"DORVEK_WRITE_TIMEOUT", std::to_string(kReadSeconds)}});
    {
      test::StartedProcess program(DORVEK_PROGRAM, {config, bookings, list}, env);
      const std::string id = c.fault == Fault::kConnectionKilled ? programConnection(*admin, name)
                                                                  : "";
      using Clock = std::chrono::steady_clock;
      Clock::time_point frozenAt, signalledAt;
      if (faulty) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        switch (c.fault) {
          case Fault::kServerKilled:
            server.kill9();
            break;
          case Fault::kConnectionKilled:
            ASSERT_FALSE(id.empty());
            admin->exec("KILL " + id);
            break;
          case Fault::kServerFrozen:
          case Fault::kServerFrozenThenSignal:
          case Fault::kServerFrozenThenTwoSignals:
            server.freeze();
            frozenAt = Clock::now();
            break;
        }
        if (c.fault == Fault::kServerFrozenThenSignal ||
            c.fault == Fault::kServerFrozenThenTwoSignals) {
          std::this_thread::sleep_for(kSignalDelay);
          kill(program.pid(), SIGTERM);
        }
        if (c.fault == Fault::kServerFrozenThenTwoSignals) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          kill(program.pid(), SIGINT);
          signalledAt = Clock::now();
        }
      }
      r = program.wait();
      if (faulty && frozen(c.fault)) {
        const auto took = Clock::now() - frozenAt;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        RecordProperty("ms_from_freeze_run_" + std::to_string(run), static_cast<int>(ms));
        if (c.fault == Fault::kServerFrozenThenTwoSignals) {
          EXPECT_LT(Clock::now() - signalledAt, kAtOnce);
          EXPECT_NE(r.err.find("zweites Signal"), std::string::npos) << r.err;
        } else {
          // The signal changes nothing: the wait ends with the read
          // timeout (the connect timeout, when the freeze came before the
          // program had connected). A commit whose answer was lost is looked up on a new
          // connection first: the frozen server's login is cut off by the
          // connect timeout, and the later rounds, a quarter and half a
          // second apart, do not wait for it again.
          const auto limit = r.err.starts_with("dorVek: COMMIT fuer Buchung")
                                 ? std::chrono::seconds(kReadSeconds + kConnectSeconds) +
                                       std::chrono::milliseconds(750) + kMargin
                                 : std::chrono::seconds(kReadSeconds) + kMargin;
          EXPECT_LT(took, limit) << ms << " ms";
        }
        server.thaw();
        waitForNoConnection(*admin, name);
      }
    }
    ledger.addRun(r.out, TempDir::read(list), r.err);
    // Bookings stored by earlier runs are reported, not stored again. They
    // come first in the file, so a run that wrote anything new, or went
    // through, has passed all of them; one broken early may not have.
    size_t duplicates = 0;
    for (size_t at = r.out.find("existiert schon"); at != std::string::npos;
         at = r.out.find("existiert schon", at + 1)) {
      ++duplicates;
    }
    if (!faulty || ledger.echoed() > echoedBefore) {
      EXPECT_EQ(duplicates, storedBefore);
    } else {
      EXPECT_LE(duplicates, storedBefore);
    }
    if (faulty) {
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(r.err.starts_with("dorVek: ")) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.out.find("dorVek: Fertig."), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    if (c.fault == Fault::kServerKilled && faulty) {
      admin.reset();
      ASSERT_TRUE(server.start()) << server.log();
      admin.emplace(server.socket());
      ASSERT_TRUE(admin->ok()) << admin->error();
    }
    ledger.checkStored(*admin, quoted);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(ledger.stored(), ledger.size());
  admin->exec("DROP DATABASE IF EXISTS " + quoted);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(
                             FaultCase{"ServerKilled", Fault::kServerKilled, 2},
                             FaultCase{"ConnectionKilled", Fault::kConnectionKilled, 3},
                             FaultCase{"ServerFrozen", Fault::kServerFrozen, 2},
                             FaultCase{"ServerFrozenThenSignal", Fault::kServerFrozenThenSignal, 1},
                             FaultCase{"ServerFrozenThenTwoSignals",
                                       Fault::kServerFrozenThenTwoSignals, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing reached: no report, and the list of the last run stays.
TEST(ServerDown, BeforeTheRunLeavesOutputAndListAlone) {
  test::PrivateServer server;
  ASSERT_TRUE(server.start()) << server.log();
  ASSERT_TRUE(server.stop());
  TempDir dir;
  const std::string config = dir.path() + "/dorvek.ini";
  ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, "dorvek_weg"));
  const std::string list = dir.write("rzl.txt", "alt\n");
  const test::ProcessResult r = test::runProcess(
      DORVEK_PROGRAM,
      {config, dir.write("buchungen.txt", test::RunLedger("dorvek_weg", 3).file()), list}, "",
      server.environment());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("dorVek: ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(TempDir::read(list), "alt\n");
}

}  // namespace
}  // namespace dorvek
