// Choosing a server from the list, against the sandbox server (reached over
// TCP as a user of the test's own) and a loopback port where nothing
// listens. Galera nodes outside the primary component are the cluster
// tests' business.
#include "db/server_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "db/mysql_booking_store.h"
#include "support/sandbox.h"

namespace dorvek {
namespace {

// A loopback port bound but not listening: connecting is refused at once.
class DeadPort {
 public:
  DeadPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~DeadPort() { close(fd_); }
  unsigned port() const { return port_; }

 private:
  int fd_;
  unsigned port_ = 0;
};

class ServerListTest : public test::DbTest {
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
  DbConnection tcp;
};

TEST_F(ServerListTest, FirstConnectTakesTheFirstThatAnswers) {
  ServerList servers(tcp, {dead(), live(), dead()}, credentials());
  ASSERT_EQ(servers.connectFirst(), 0) << servers.lastErrorMessage();
  EXPECT_EQ(servers.currentName(), name(live()));
  // A server without Galera is usable, and the session is the usual one.
  QueryHandle query(tcp, "SELECT @@autocommit, DATABASE()");
  DbRow row = nullptr;
  ASSERT_EQ(dbQuery(query), 0);
  ASSERT_EQ(dbFetchRow(query, row), 0);
  EXPECT_STREQ(row[0], "0");
  EXPECT_EQ(row[1], schema->name());
}

TEST_F(ServerListTest, ReconnectGoesRoundTheListEndingWithTheCurrentServer) {
  ServerList servers(tcp, {live(), dead()}, credentials());
  ASSERT_EQ(servers.connectFirst(), 0);
  const std::string oldId = [&] {
    QueryHandle query(tcp, "SELECT CONNECTION_ID()");
    DbRow row = nullptr;
    EXPECT_EQ(dbQuery(query), 0);
    EXPECT_EQ(dbFetchRow(query, row), 0);
    return std::string(row ? row[0] : "");
  }();
  // The dead one after it is tried first, then the same server again.
  ASSERT_EQ(servers.connectNext(), 0);
  EXPECT_EQ(servers.currentName(), name(live()));
  QueryHandle query(tcp, "SELECT CONNECTION_ID()");
  DbRow row = nullptr;
  ASSERT_EQ(dbQuery(query), 0);
  ASSERT_EQ(dbFetchRow(query, row), 0);
  EXPECT_NE(std::string(row[0]), oldId);
}

TEST_F(ServerListTest, NoServerLeavesTheErrorOfTheLastOneTriedAndNoConnection) {
  DeadPort other;
  const Endpoint second{"127.0.0.1", other.port()};
  ServerList servers(tcp, {dead(), second}, credentials());
  EXPECT_EQ(servers.connectFirst(), 2002);  // refused
  EXPECT_EQ(servers.lastError(), 2002);
  EXPECT_EQ(servers.lastFailedName(), name(second));
  EXPECT_NE(servers.lastErrorMessage(), "");
  EXPECT_EQ(tcp.commit(), kServerGone);
}

TEST_F(ServerListTest, APortMeansTcpEvenForLocalhost) {
  ServerList servers(tcp, {{"localhost", live_}}, credentials());
  // The test's user exists for 127.0.0.1 only: over the socket it would be
  // refused.
  ASSERT_EQ(servers.connectFirst(), 0) << servers.lastErrorMessage();
}

// The store reconnects through the list and names the server it is on.
TEST_F(ServerListTest, StoreReconnectsAndNamesTheServer) {
  ServerList servers(tcp, {live(), dead()}, credentials());
  MysqlBookingStore store(tcp, &servers);
  EXPECT_EQ(store.serverCount(), 2u);
  ASSERT_EQ(servers.connectFirst(), 0);
  EXPECT_EQ(store.serverName(), name(live()));
  tcp.close();
  EXPECT_EQ(store.commit(), StoreResult::kConnectionLost);
  ASSERT_EQ(store.reconnect(), StoreResult::kOk);
  EXPECT_EQ(store.commit(), StoreResult::kOk);

  admin.exec("DROP USER '" + user_ + "'@'127.0.0.1'");
  EXPECT_EQ(store.reconnect(), StoreResult::kFailed);
  EXPECT_EQ(store.lastError(), 1045);
  EXPECT_TRUE(store.lastErrorMessage().starts_with(name(live()) + ": "))
      << store.lastErrorMessage();
}

}  // namespace
}  // namespace dorvek
