// One server, a booking's COMMIT whose answer never arrives or cannot be
// read: the run waits until the session that sent it has ended, looks the
// booking up on a new connection, lists and echoes it when it is stored,
// and ends with status 255 either way. The moment is made exact: a relay
// that loses the COMMIT or its answer, or delivers the COMMIT late; a
// COMMIT held by a backup lock and then killed by the server; or the client
// library failing on an answer it has read (tests/support/answer_fault.cc).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/config_file.h"
#include "support/run_ledger.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

enum class Loss { kAnswer, kRequest, kLate, kKilledWhileBlocked, kUnreadable };
enum class Fate { kStored, kNotStored, kUnknown };

struct LostCommitCase {
  const char* name;
  Loss loss;
  Fate fate;
  // kLate: seconds until the COMMIT reaches the server; the run's read
  // timeout, which bounds the wait for the old session.
  const char* delay = "0";
  const char* readTimeout = "";
  // kUnreadable: the statement whose answer the library fails on, with
  // which number of its own; the number stderr then shows.
  const char* unreadable = "";
  const char* libraryError = "";
  int shownError = 2013;
  // The server refuses the INSERT, so the COMMIT behind it stores nothing.
  bool insertRefused = false;
};

void PrintTo(const LostCommitCase& c, std::ostream* os) { *os << c.name; }

// One server for the cases, each in a schema of its own: the backup lock
// holds every commit on it. Its lock wait is short, shorter than a late
// COMMIT's delay, so the locking look-up alone cannot wait the late COMMIT
// out: only the wait for the old session can.
class LostCommitServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::PrivateServer;
    started_ = server_->start("--innodb-lock-wait-timeout=1");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << server_->log();
    admin.emplace(server_->socket());
    ASSERT_TRUE(admin->ok()) << admin->error();
    schema.emplace(*admin);
  }
  static test::PrivateServer* server_;
  static bool started_;
  std::optional<test::AdminSession> admin;
  std::optional<test::TestSchema> schema;
  TempDir dir;
};

test::PrivateServer* LostCommitServer::server_ = nullptr;
bool LostCommitServer::started_ = false;

// The program's environment for the sandbox server, with the client
// library failing with number on the at-th answer to a statement that
// begins as statement does (tests/support/answer_fault.cc).
test::Environment answerFault(const test::PrivateServer& server, const char* statement,
                              const char* number, const char* at = "1") {
  test::Environment env = test::preloading(DORVEK_ANSWER_FAULT_LIBRARY);
  for (const auto& variable : server.environment()) env.push_back(variable);
  env.push_back({"DORVEK_ANSWER_FAULT_STATEMENT", statement});
  env.push_back({"DORVEK_ANSWER_FAULT_NUMBER", number});
  env.push_back({"DORVEK_ANSWER_FAULT_AT", at});
  return env;
}

class LostCommitTest : public LostCommitServer,
                       public ::testing::WithParamInterface<LostCommitCase> {};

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

bool appears(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether every session that came through the relay has ended on the
// server (within 10 s): a late COMMIT has then been answered.
bool relaySessionsEnded(test::AdminSession& admin) {
  for (int i = 0; i < 1000; ++i) {
    if (admin.value("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                    " WHERE USER = 'dvk_relay'") == "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// tests/relays/lossy_proxy.py between the program and the server, killed
// with the test.
struct Relay {
  ~Relay() {
    if (process) kill(process->pid(), SIGKILL);
  }
  std::optional<test::StartedProcess> process;
};

// Starts the relay (args: its mode and what follows) and writes a
// configuration file that sends the program through it.
void startRelay(Relay& relay, const std::vector<std::string>& args, unsigned int serverPort,
                test::AdminSession& admin, const TempDir& dir, const std::string& database,
                const std::string& config) {
  admin.exec(
      "CREATE USER IF NOT EXISTS 'dvk_relay'@'127.0.0.1' IDENTIFIED BY 'Relay-1';"
      " GRANT ALL ON *.* TO 'dvk_relay'@'127.0.0.1'");
  const std::string portFile = dir.path() + "/port";
  std::vector<std::string> relayArgs = {DORVEK_LOSSY_PROXY, std::to_string(serverPort), portFile};
  relayArgs.insert(relayArgs.end(), args.begin(), args.end());
  relay.process.emplace("/usr/bin/python3", relayArgs);
  ASSERT_TRUE(appears(portFile)) << "the relay did not start";
  test::writeConfig(config, {.database = database,
                             .host = "127.0.0.1:" + TempDir::read(portFile),
                             .user = "dvk_relay",
                             .password = "Relay-1"});
}

TEST_P(LostCommitTest, TheBookingIsLookedUpListedAndEchoedWhenStored) {
  const LostCommitCase& c = GetParam();
  test::PrivateServer& server = *server_;
  const std::string config = dir.path() + "/dorvek.ini";
  test::RunLedger ledger(schema->name(), 2);
  const std::string bookings = dir.write("b.txt", ledger.file());
  const std::string list = dir.path() + "/rzl.txt";

  test::ProcessResult r;
  Relay relay;
  test::Environment env;
  if (c.loss == Loss::kKilledWhileBlocked) {
    ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema->name()));
    // Commits wait; inserts and reads do not.
    test::AdminSession backup(server.socket());
    backup.exec("BACKUP STAGE START; BACKUP STAGE BLOCK_COMMIT");
    test::StartedProcess program(DORVEK_PROGRAM, {config, bookings, list}, server.environment());
    const std::string id = waitingCommit(*admin);
    ASSERT_FALSE(id.empty());
    admin->exec("KILL " + id);
    r = program.wait();
    backup.exec("BACKUP STAGE END");
  } else if (c.loss == Loss::kUnreadable) {
    ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema->name()));
    if (c.insertRefused) {
      admin->exec("ALTER TABLE " + schema->quoted() +
                  ".Kvn321Bch ADD CONSTRAINT dvk_refused CHECK (BchPnr = '')");
    }
    env = answerFault(server, c.unreadable, c.libraryError);
    r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "", env);
  } else {
    const char* mode = c.loss == Loss::kAnswer ? "answer"
                       : c.loss == Loss::kLate ? "late"
                                               : "request";
    ASSERT_NO_FATAL_FAILURE(startRelay(relay, {mode, "1", "--delay", c.delay}, server.port(),
                                       *admin, dir, schema->name(), config));
    if (*c.readTimeout != '\0') env.push_back({"DORVEK_READ_TIMEOUT", c.readTimeout});
    const auto started = std::chrono::steady_clock::now();
    r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "", env);
    RecordProperty("run_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count()));
  }

  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.starts_with("dorVek: COMMIT fuer Buchung 1 ohne Antwort (Fehler " +
                                std::to_string(c.shownError) + ")"))
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  const char* fate = c.fate == Fate::kStored ? "neu verbunden ist sie gespeichert und gelistet"
                     : c.fate == Fate::kNotStored
                         ? "neu verbunden ist sie nicht gespeichert"
                         : "seine Sitzung auf dem Server endete nicht rechtzeitig";
  EXPECT_NE(r.err.find(fate), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("SQL-Fehler") != std::string::npos, c.fate != Fate::kStored) << r.out;
  ledger.addRun(r.out, TempDir::read(list), r.err);
  EXPECT_EQ(ledger.echoed(), c.fate == Fate::kStored ? 1u : 0u);
  if (c.fate == Fate::kUnknown) {
    // The COMMIT still reaches the server after the run gave up; once it
    // has, a repeat finds the booking stored and goes on with the next.
    ASSERT_TRUE(relaySessionsEnded(*admin));
    const test::ProcessResult repeat =
        test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "", env);
    EXPECT_EQ(repeat.status, 0) << repeat.err;
    EXPECT_NE(repeat.out.find("existiert schon"), std::string::npos) << repeat.out;
    ledger.addRun(repeat.out, TempDir::read(list));
  }
  // The booking's fate is known but for the one named "moeglicherweise
  // gespeichert": echoed = listed = stored, and that one at most stored.
  ledger.checkStored(*admin, schema->quoted());
  EXPECT_EQ(ledger.stored(), c.fate == Fate::kNotStored ? 0u : c.fate == Fate::kStored ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostCommitTest,
    ::testing::Values(
        LostCommitCase{"AnswerLostAfterTheServerCommitted", Loss::kAnswer, Fate::kStored},
        LostCommitCase{"CommitNeverReachedTheServer", Loss::kRequest, Fate::kNotStored},
        LostCommitCase{"KilledWhileTheCommitWaits", Loss::kKilledWhileBlocked, Fate::kNotStored},
        // 2 s after the answer was lost: longer than the lock wait (1 s),
        // shorter than the read timeout.
        LostCommitCase{"CommitReachesTheServerLate", Loss::kLate, Fate::kStored, "2", "6"},
        LostCommitCase{"CommitReachesTheServerAfterTheReadTimeout", Loss::kLate, Fate::kUnknown,
                       "4", "2"},
        // Only the server refuses: an answer the library fails on (a number
        // of its own, 2000-2999 or from 5000, or none) leaves the COMMIT in
        // doubt, as a lost one.
        LostCommitCase{"CommitAnswerMalformedAfterTheServerCommitted", Loss::kUnreadable,
                       Fate::kStored, "0", "", "COMMIT", "2027", 2027},
        LostCommitCase{"CommitAnswerTlsErrorAfterTheServerCommitted", Loss::kUnreadable,
                       Fate::kStored, "0", "", "COMMIT", "2026", 2026},
        LostCommitCase{"CommitAnswerNetReadErrorAfterTheServerCommitted", Loss::kUnreadable,
                       Fate::kStored, "0", "", "COMMIT", "5013", 5013},
        LostCommitCase{"CommitAnswerFailedWithoutANumber", Loss::kUnreadable, Fate::kStored,
                       "0", "", "COMMIT", "0", -1},
        // The INSERT's answer, its COMMIT already sent behind it.
        LostCommitCase{"InsertAnswerMalformedBehindItsCommit", Loss::kUnreadable, Fate::kStored,
                       "0", "", "INSERT", "2027", 2027},
        LostCommitCase{"RefusedInsertReadMalformedStoredNothing", Loss::kUnreadable,
                       Fate::kNotStored, "0", "", "INSERT", "2027", 2027, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Several servers (here the one server named twice): the COMMIT's answer
// failed on by the client library is in doubt as a lost one; the run fails
// over, finds the booking stored once the old session has ended, echoes it
// and goes on (status 0, one failover line).
using UnreadableCommitSeveralServersTest = LostCommitServer;

TEST_F(UnreadableCommitSeveralServersTest, FailsOverFindsTheBookingAndGoesOn) {
  test::RunLedger ledger(schema->name(), 2);
  const std::string bookings = dir.write("b.txt", ledger.file());
  const std::string config = dir.path() + "/dorvek.ini";
  const std::string list = dir.path() + "/rzl.txt";
  ASSERT_NO_FATAL_FAILURE(
      test::writeConfig(config, {.database = schema->name(), .host = "localhost,localhost"}));
  const test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "",
                                                 answerFault(*server_, "COMMIT", "2027"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "dorVek: Server localhost versagte bei Buchung 1 (Fehler 2027: Malformed "
                   "packet), weiter auf localhost.\n");
  ledger.addRun(r.out, TempDir::read(list), r.err);
  EXPECT_EQ(ledger.echoed(), 2u);
  ledger.checkStored(*admin, schema->quoted());
}

// The look-up's answer (the function code's translation with the
// duplicate check) failed on by the client library: the connection may be
// out of step, so it is closed and the run goes on as after a lost
// connection (one server: it ends before the booking, nothing of it stored
// or listed); a repeat stores the rest. Alone, for the first booking, or
// the one that rode behind the first booking's COMMIT.
struct UnreadableLookUpCase {
  const char* name;
  const char* at;      // which look-up's answer
  size_t echoedFirst;  // bookings the broken run stores
};

void PrintTo(const UnreadableLookUpCase& c, std::ostream* os) { *os << c.name; }

class UnreadableLookUpTest : public LostCommitServer,
                             public ::testing::WithParamInterface<UnreadableLookUpCase> {};

TEST_P(UnreadableLookUpTest, EndsTheRunAsALostConnectionWithNothingOutOfStep) {
  const UnreadableLookUpCase& c = GetParam();
  test::RunLedger ledger(schema->name(), 2);
  const std::string bookings = dir.write("b.txt", ledger.file());
  const std::string config = dir.path() + "/dorvek.ini";
  const std::string list = dir.path() + "/rzl.txt";
  ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema->name()));
  const test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "",
                                                 answerFault(*server_, "SELECT u.FcdNew", "2027", c.at));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "dorVek: Verbindung zum Datenbankserver verloren (Fehler 2006), Abbruch vor "
                   "Buchung " + std::to_string(c.echoedFirst + 1) + ".\n");
  ledger.addRun(r.out, TempDir::read(list), r.err);
  EXPECT_EQ(ledger.echoed(), c.echoedFirst);
  const test::ProcessResult repeat =
      test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "", server_->environment());
  EXPECT_EQ(repeat.status, 0) << repeat.err;
  ledger.addRun(repeat.out, TempDir::read(list));
  ledger.checkStored(*admin, schema->quoted());
  EXPECT_EQ(ledger.stored(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnreadableLookUpTest,
    ::testing::Values(UnreadableLookUpCase{"FirstBookingsOwnLookUp", "1", 0},
                      UnreadableLookUpCase{"LookUpThatRodeBehindTheCommit", "2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs of the same booking: A's COMMIT never reaches the server, and B
// stores the booking before A has looked it up. A cannot tell B's booking
// from its own and claims it; B lists it too. Every stored booking is so
// listed by at least one run, this one by both, which the recalculation
// takes as one.
using LostCommitClaimTest = LostCommitServer;

TEST_F(LostCommitClaimTest, AnotherRunStoresTheBookingBeforeTheLookUp) {
  test::PrivateServer& server = *server_;
  test::RunLedger ledgerA(schema->name(), 1), ledgerB(schema->name(), 1);
  const std::string bookings = dir.write("b.txt", ledgerA.file());
  const std::string configA = dir.path() + "/a.ini", configB = dir.path() + "/b.ini";
  const std::string listA = dir.path() + "/rzl-a.txt", listB = dir.path() + "/rzl-b.txt";
  const std::string lost = dir.path() + "/lost", go = dir.path() + "/go";
  Relay relay;
  // A's reconnect is held until B has finished.
  ASSERT_NO_FATAL_FAILURE(startRelay(relay,
                                     {"request", "1", "--lost-note", lost, "--hold-until", go},
                                     server.port(), *admin, dir, schema->name(), configA));
  ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(configB, schema->name()));

  test::StartedProcess a(DORVEK_PROGRAM, {configA, bookings, listA});
  ASSERT_TRUE(appears(lost));
  // A's transaction rolled back: B's insert does not wait for it.
  ASSERT_TRUE(relaySessionsEnded(*admin));
  const test::ProcessResult b =
      test::runProcess(DORVEK_PROGRAM, {configB, bookings, listB}, "", server.environment());
  dir.write("go", "");
  const test::ProcessResult ra = a.wait();

  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  ledgerB.addRun(b.out, TempDir::read(listB));
  EXPECT_EQ(ledgerB.echoed(), 1u);
  EXPECT_EQ(ra.status, 255);
  EXPECT_EQ(ra.err,
            "dorVek: COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); neu verbunden ist sie "
            "gespeichert und gelistet, Abbruch.\n");
  ledgerA.addRun(ra.out, TempDir::read(listA), ra.err);
  EXPECT_EQ(ledgerA.echoed(), 1u);
  // Stored once, as each run echoed it.
  ledgerA.checkStored(*admin, schema->quoted());
  ledgerB.checkStored(*admin, schema->quoted());
}

// After the COMMIT was lost, the server accepts every new connection but
// never greets (frozen, overloaded): its login is cut off by the connect
// timeout, and the later reconnect rounds do not wait for it again, so the
// run ends within one connect timeout and the waits between the rounds.
using LostCommitNoGreetingTest = LostCommitServer;

TEST_F(LostCommitNoGreetingTest, EachLoginIsBoundedByTheConnectTimeout) {
  test::PrivateServer& server = *server_;
  test::RunLedger ledger(schema->name(), 1);
  const std::string bookings = dir.write("b.txt", ledger.file());
  const std::string config = dir.path() + "/dorvek.ini";
  const std::string list = dir.path() + "/rzl.txt";
  Relay relay;
  ASSERT_NO_FATAL_FAILURE(startRelay(relay, {"request", "1", "--hold-until", dir.path() + "/go"},
                                     server.port(), *admin, dir, schema->name(), config));
  test::Environment env = server.environment();
  env.push_back({"DORVEK_CONNECT_TIMEOUT", "2"});
  env.push_back({"DORVEK_READ_TIMEOUT", "8"});
  const auto started = std::chrono::steady_clock::now();
  const test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, {config, bookings, list}, "", env);
  const auto took = std::chrono::steady_clock::now() - started;
  dir.write("go", "");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("keine Pruefung danach moeglich"), std::string::npos) << r.err;
  // One login of 2 s, 0.75 s of waits between rounds, the run's own start;
  // each round waited the 2 s before.
  EXPECT_LT(took, std::chrono::milliseconds(4000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_TRUE(relaySessionsEnded(*admin));
  ledger.addRun(r.out, TempDir::read(list), r.err);
  ledger.checkStored(*admin, schema->quoted());
  EXPECT_EQ(ledger.stored(), 0u);
}

}  // namespace
}  // namespace dorvek
