// Choosing a server from the list, and waiting for a session that lost
// its answer, against the sandbox server (reached over
// TCP as a user of the test's own) and a loopback port where nothing
// listens. Galera nodes outside the primary component are the cluster
// tests' business.
#include "db/db_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "db/mysql_booking_store.h"
#include "support/loopback_port.h"
#include "support/sandbox.h"

namespace dorvek {
namespace {

// A loopback port bound but not listening: connecting is refused at once.
using DeadPort = test::LoopbackPort;

class DbSessionTest : public test::DbTest {
 protected:
  void SetUp() override {
    test::DbTest::SetUp();
    ASSERT_NE(std::getenv("MYSQL_TCP_PORT"), nullptr);
    live_ = static_cast<unsigned>(std::atoi(std::getenv("MYSQL_TCP_PORT")));
    ASSERT_NE(dead_.port(), 0u);
    // A user of the test's own: tests in other processes drop theirs.
    user_ = "dvk_tcp_" + std::to_string(getpid());
    admin.exec("CREATE USER IF NOT EXISTS '" + user_ + "'@'127.0.0.1' IDENTIFIED BY 'Tcp-1';" +
               " GRANT ALL ON *.* TO '" + user_ + "'@'127.0.0.1'");
  }
  void TearDown() override { admin.exec("DROP USER IF EXISTS '" + user_ + "'@'127.0.0.1'"); }
  Endpoint live() const { return {"127.0.0.1", live_}; }
  Endpoint dead() const { return {"127.0.0.1", dead_.port()}; }
  Credentials credentials() const { return {user_, "Tcp-1", schema->name(), {}}; }
  std::string name(const Endpoint& e) const { return endpointName(e); }

  DeadPort dead_;
  unsigned live_ = 0;
  std::string user_;
};

std::string sessionId(DbConnection& connection) {
  QueryHandle query(connection, "SELECT CONNECTION_ID()");
  DbRow row = nullptr;
  EXPECT_TRUE(query.run().isOk());
  EXPECT_TRUE(query.fetchRow(row).isOk());
  return std::string(row ? row[0] : "");
}

TEST_F(DbSessionTest, FirstConnectTakesTheFirstThatAnswers) {
  DbSession servers({dead(), live(), dead()}, credentials());
  const DbStatus connected = servers.connectFirst();
  ASSERT_TRUE(connected.isOk()) << connected.message();
  EXPECT_EQ(servers.currentName(), name(live()));
  // A server without Galera is usable, and the session is the usual one.
  QueryHandle query(servers.connection(), "SELECT @@autocommit, DATABASE()");
  DbRow row = nullptr;
  ASSERT_TRUE(query.run().isOk());
  ASSERT_TRUE(query.fetchRow(row).isOk());
  EXPECT_STREQ(row[0], "0");
  EXPECT_EQ(row[1], schema->name());
}

TEST_F(DbSessionTest, ReconnectGoesRoundTheListEndingWithTheCurrentServer) {
  DbSession servers({live(), dead()}, credentials());
  ASSERT_TRUE(servers.connectFirst().isOk());
  const std::string oldId = sessionId(servers.connection());
  EXPECT_EQ(oldId, std::to_string(servers.connection().sessionId()));
  // The dead one after it is tried first, then the same server again.
  ASSERT_TRUE(servers.connectNext().isOk());
  EXPECT_EQ(servers.currentName(), name(live()));
  EXPECT_NE(sessionId(servers.connection()), oldId);
}

TEST_F(DbSessionTest, NoServerLeavesTheErrorOfTheLastOneTriedAndNoConnection) {
  DeadPort other;
  const Endpoint second{"127.0.0.1", other.port()};
  DbSession servers({dead(), second}, credentials());
  const DbStatus refused = servers.connectFirst();
  EXPECT_EQ(refused.number(), 2002);  // refused
  EXPECT_EQ(refused.context(), name(second));
  EXPECT_NE(refused.message(), "");
  EXPECT_EQ(servers.connection().commit().number(), kServerGone);
}

// A server that accepts and never greets is passed over by the rounds
// after it timed out, at once, each failing as it did when it was tried:
// the run's report of the last round names its number, text and server.
TEST_F(DbSessionTest, ServerThatNeverGreetedIsPassedOverWithItsFailure) {
  test::LoopbackPort silent(test::LoopbackPort::kListening);
  ASSERT_NE(silent.port(), 0u);
  const Endpoint mute{"127.0.0.1", silent.port()};
  Credentials shortWait = credentials();
  shortWait.options.connectTimeout = 1;
  shortWait.options.readTimeout = 1;
  DbSession servers({mute}, shortWait);
  const DbStatus first = servers.connectFirst();
  ASSERT_FALSE(first.isOk());
  EXPECT_EQ(first.context(), name(mute));
  const auto start = std::chrono::steady_clock::now();
  const DbStatus again = servers.connectNext();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(again.code(), first.code());
  EXPECT_EQ(again.number(), first.number());
  EXPECT_EQ(again.message(), first.message());
  EXPECT_EQ(again.context(), first.context());
}

TEST_F(DbSessionTest, APortMeansTcpEvenForLocalhost) {
  DbSession servers({{"localhost", live_}}, credentials());
  // The test's user exists for 127.0.0.1 only: over the socket it would be
  // refused.
  const DbStatus connected = servers.connectFirst();
  ASSERT_TRUE(connected.isOk()) << connected.message();
}

// The store reconnects through the list and names the server it is on.
TEST_F(DbSessionTest, StoreReconnectsAndNamesTheServer) {
  DbSession servers({live(), dead()}, credentials());
  MysqlBookingStore store(servers);
  EXPECT_EQ(store.serverCount(), 2u);
  ASSERT_TRUE(servers.connectFirst().isOk());
  EXPECT_EQ(store.serverName(), name(live()));
  servers.connection().close();
  EXPECT_EQ(store.commit(), StoreResult::kConnectionLost);
  ASSERT_EQ(store.reconnect(), StoreResult::kOk);
  EXPECT_EQ(store.commit(), StoreResult::kOk);

  admin.exec("DROP USER '" + user_ + "'@'127.0.0.1'");
  const StoreOutcome refused = store.reconnect();
  EXPECT_EQ(refused, StoreResult::kFailed);
  EXPECT_EQ(refused.error, 1045);
  EXPECT_TRUE(refused.message.starts_with(name(live()) + ": ")) << refused.message;
}

// A statement the client gave up on (its read timeout) goes on in its
// session on the server, as a COMMIT whose answer was lost can. settle()
// waits until that session has ended, for at most the read timeout.
TEST_F(DbSessionTest, SettleWaitsForTheSessionThatLostItsAnswer) {
  const struct {
    const char* name;
    const char* sleep;  // what the session in doubt still does; null: none in doubt
    DbCode settled;
    int atLeastMillis, belowMillis;  // from the client giving up
  } cases[] = {
      {"nothing in doubt", nullptr, DbCode::kOk, 0, 100},
      {"ends while waiting", "SELECT SLEEP(1.5)", DbCode::kOk, 300, 900},
      {"outlasts the read timeout", "SELECT SLEEP(4)", DbCode::kSessionNotEnded, 950, 1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Credentials shortWait = credentials();
    shortWait.options.readTimeout = 1;
    DbSession servers({live()}, shortWait);
    const DbStatus connected = servers.connectFirst();
    ASSERT_TRUE(connected.isOk()) << connected.message();
    if (c.sleep != nullptr) {
      QueryHandle lost(servers.connection(), c.sleep);
      ASSERT_EQ(lost.run().number(), kServerLost);
      servers.commitInDoubt();
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(servers.connectNext().isOk());
    const DbStatus settled = servers.settle();
    EXPECT_EQ(settled.code(), c.settled);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMillis));
    EXPECT_LT(took, std::chrono::milliseconds(c.belowMillis));
    if (!settled.isOk()) {
      // What the run's reports show for it.
      EXPECT_EQ(settled.number(), -3);
      EXPECT_EQ(settled.context(), name(live()));
    }
    EXPECT_EQ(servers.settle().code(), c.settled) << "asked again";
  }
}

// A session on a server that is no longer in the list's reach holds
// nothing that could still commit there: settled at once.
TEST_F(DbSessionTest, SettleOnAServerThatCannotBeReachedAnyMoreIsDone) {
  DbSession servers({live(), live()}, credentials());
  ASSERT_TRUE(servers.connectFirst().isOk());
  servers.commitInDoubt();
  admin.exec("DROP USER '" + user_ + "'@'127.0.0.1'");
  // The second entry, the same server: the first can no longer be asked.
  admin.exec("CREATE USER '" + user_ + "'@'127.0.0.1' IDENTIFIED BY 'Tcp-1';"
             " GRANT ALL ON *.* TO '" + user_ + "'@'127.0.0.1'");
  ASSERT_TRUE(servers.connectNext().isOk());
  EXPECT_TRUE(servers.settle().isOk());
}

}  // namespace
}  // namespace dorvek
