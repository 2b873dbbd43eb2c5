// SIGTERM and SIGINT at random moments of real runs against the sandbox
// server: each run finishes the booking in hand and stops; the same file is
// run again until a run goes through. Every run is checked against the
// promise, so each stop is also a re-run after a stop. And a SIGKILL, which
// no run can answer: its output still shows how far it came.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignalTest : public test::LedgerRun<::testing::TestWithParam<SignalCase>> {
 protected:
  StopSignalTest() : LedgerRun(300) {}
};

TEST_P(StopSignalTest, EveryRunKeepsThePromiseAndTheLastGoesThrough) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // From before the handler is in place until well into the loop. Runs
  // are stopped for a few seconds (dozens of times), then one goes through.
  std::uniform_int_distribution<int> delayMicros(0, 300000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int stopped = 0;
  for (int run = 0;; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string list = dir.path() + "/rzl" + std::to_string(run) + ".txt";
    const bool signalled = std::chrono::steady_clock::now() < deadline;
    test::ProcessResult r;
    {
      test::StartedProcess program(DORVEK_PROGRAM, {config, bookings, list});
      if (signalled) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        // The program is not reaped before wait(): the pid is still its own.
        kill(program.pid(), GetParam().signal);
      }
      r = program.wait();
    }
    ledger->addRun(r.out, TempDir::read(list));
    ledger->checkStored(admin, schema->quoted());
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.ends_with("dorVek: Fertig.\n")) << r.out;
      break;
    }
    ASSERT_TRUE(signalled) << r.err;
    if (r.status == 128 + GetParam().signal) {
      // Killed before main() set up the handler: nothing done at all.
      EXPECT_EQ(r.out, "");
      continue;
    }
    ASSERT_EQ(r.status, 255) << r.err;
    ++stopped;
    EXPECT_TRUE(r.err.starts_with("dorVek: Abbruch auf Signal: ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out.find("dorVek: Fertig."), std::string::npos);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(ledger->echoed(), ledger->size());
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM},
                                           SignalCase{"Int", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGKILL cannot be caught, so only what reached standard output before it
// tells how far the run came: every booking's echo is handed on as it is
// done, not held in a buffer until the end. A killed run has stored at most
// one booking more than it echoed (killed between commit and echo), and
// listed at most one more than it stored (killed between line and insert).
class KilledRun : public test::LedgerRun<> {
 protected:
  KilledRun() : LedgerRun(300) {}
};

TEST_F(KilledRun, OutputShowsHowFarItCame) {
  const std::string list = dir.path() + "/rzl.txt";
  test::ProcessResult r;
  {
    test::StartedProcess program(DORVEK_PROGRAM, {config, bookings, list});
    // Well into the loop (300 bookings take at least 4.5 s), whatever the
    // machine's speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (storedCount() < 20 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(program.pid(), SIGKILL);
    r = program.wait();
  }
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  const int stored = storedCount();
  ASSERT_GE(stored, 20);
  size_t echoed = 0;
  for (size_t at = r.out.find(" geschrieben.\n"); at != std::string::npos;
       at = r.out.find(" geschrieben.\n", at + 1)) {
    ++echoed;
  }
  EXPECT_TRUE(echoed == static_cast<size_t>(stored) || echoed + 1 == static_cast<size_t>(stored))
      << echoed << " echoed, " << stored << " stored";
  // The bookings go in file order: the list's first lines are the stored ones.
  const std::string listed = TempDir::read(list);
  std::string expected;
  for (int i = 1; i <= stored; ++i) expected += ledger->listLine(test::RunLedger::number(i));
  EXPECT_TRUE(listed == expected || (listed.starts_with(expected) &&
                                     listed.substr(expected.size()) ==
                                         ledger->listLine(test::RunLedger::number(stored + 1))))
      << listed;
}

}  // namespace
}  // namespace dorvek
