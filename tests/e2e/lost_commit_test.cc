// One server, a booking's COMMIT whose answer never arrives: the run looks
// the booking up on a new connection, lists and echoes it when it is
// stored, and ends with status 255 either way. The moment is made exact:
// a relay that loses the COMMIT or its answer, or a COMMIT held by a backup
// lock and then killed by the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/run_ledger.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

enum class Loss { kAnswer, kRequest, kKilledWhileBlocked };

struct LostCommitCase {
  const char* name;
  Loss loss;
  bool stored;
};

void PrintTo(const LostCommitCase& c, std::ostream* os) { *os << c.name; }

// One server for the cases, each in a schema of its own: the backup lock
// holds every commit on it.
class LostCommitTest : public ::testing::TestWithParam<LostCommitCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::PrivateServer;
    started_ = server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::PrivateServer* server_;
  static bool started_;
};

test::PrivateServer* LostCommitTest::server_ = nullptr;
bool LostCommitTest::started_ = false;

// The program's connection once it waits for its COMMIT.
std::string waitingCommit(test::AdminSession& admin) {
  for (int i = 0; i < 1000; ++i) {
    const std::string id = admin.value(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = 'COMMIT'"
        " AND STATE = 'Waiting for backup lock'");
    if (!id.empty()) return id;
    usleep(10000);
  }
  return "";
}

TEST_P(LostCommitTest, TheBookingIsLookedUpListedAndEchoedWhenStored) {
  const LostCommitCase& c = GetParam();
  ASSERT_TRUE(started_);
  test::PrivateServer& server = *server_;
  test::AdminSession admin(server.socket());
  ASSERT_TRUE(admin.ok()) << admin.error();
  test::TestSchema schema(admin);
  TempDir dir;
  const std::string config = dir.path() + "/dorvek.ini";
  test::RunLedger ledger(schema.name(), 2);
  const std::string bookings = dir.write("b.txt", ledger.file());
  const std::string list = dir.path() + "/rzl.txt";

  test::ProcessResult r;
  if (c.loss == Loss::kKilledWhileBlocked) {
    test::writeRootConfig(config, schema.name());
    // Commits wait; inserts and reads do not.
    test::AdminSession backup(server.socket());
    backup.exec("BACKUP STAGE START; BACKUP STAGE BLOCK_COMMIT");
    test::StartedProcess program(DORVEK_PROGRAM, {config, bookings, list}, server.environment());
    const std::string id = waitingCommit(admin);
    ASSERT_FALSE(id.empty());
    admin.exec("KILL " + id);
    r = program.wait();
    backup.exec("BACKUP STAGE END");
  } else {
    admin.exec("CREATE USER IF NOT EXISTS 'dvk_relay'@'127.0.0.1' IDENTIFIED BY 'Relay-1';"
               " GRANT ALL ON *.* TO 'dvk_relay'@'127.0.0.1'");
    const std::string portFile = dir.path() + "/port";
    test::StartedProcess relay("/usr/bin/python3",
                               {DORVEK_LOSSY_PROXY, std::to_string(server.port()), portFile,
                                c.loss == Loss::kAnswer ? "answer" : "request", "1"});
    std::string port;
    for (int i = 0; i < 300 && port.empty(); ++i) {
      if (access(portFile.c_str(), R_OK) == 0) port = TempDir::read(portFile);
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(port.empty()) << "the relay did not start";
    const test::ProcessResult written = test::runProcess(
        DORVEK_CONFIG_TOOL,
        {"write", config, "--host", "127.0.0.1:" + port, "--database", schema.name(), "--user",
         "dvk_relay"},
        "Relay-1\n");
    ASSERT_EQ(written.status, 0) << written.err;
    r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list});
    kill(relay.pid(), SIGKILL);
  }

  // The first booking's fate is known, so the ledger's usual promise holds
  // without exception: echoed = listed = stored.
  ledger.addRun(r.out, TempDir::read(list));
  ledger.checkStored(admin, schema.quoted());
  EXPECT_EQ(ledger.echoed(), c.stored ? 1u : 0u);
  EXPECT_EQ(r.out.find("SQL-Fehler") != std::string::npos, !c.stored) << r.out;
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.starts_with("dorVek: COMMIT fuer Buchung 1 ohne Antwort")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(c.stored ? "ist sie gespeichert und gelistet" : "ist sie nicht gespeichert"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostCommitTest,
    ::testing::Values(LostCommitCase{"AnswerLostAfterTheServerCommitted", Loss::kAnswer, true},
                      LostCommitCase{"CommitNeverReachedTheServer", Loss::kRequest, false},
                      LostCommitCase{"KilledWhileTheCommitWaits", Loss::kKilledWhileBlocked,
                                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
