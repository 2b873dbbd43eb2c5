// The connection and statement handle against the sandbox server.
#include "db/connection.h"

#include <gtest/gtest.h>

#include <string.h>  // explicit_bzero

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/memory_scan.h"
#include "support/sandbox.h"

namespace dorvek {
namespace {

using test::DbTest;

struct ConnectFailure {
  const char* label;
  const char* password;
  const char* host;
  const char* database;  // nullptr: the test's own schema
  int32_t expected;
};

TEST(DbConnectionTest, RefusedConnectionGivesTheLibraryNumberAndStaysUnusable) {
  ASSERT_EQ(test::sandboxMissing(), "");
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  test::TestSchema schema(admin);
  const ConnectFailure cases[] = {
      {"wrong password", "Geheim'1", "localhost", nullptr, 1045},
      {"unknown database", "", "localhost", "dvk_no_such_database", 1049},
      // .invalid never resolves, so no packet leaves the machine.
      {"unknown host", "", "nonexistent.invalid", nullptr, 2005},
  };
  for (const ConnectFailure& c : cases) {
    SCOPED_TRACE(c.label);
    DbConnection connection;
    const char* database = c.database ? c.database : schema.name().c_str();
    const DbStatus refused = connection.connect("root", c.password, c.host, database);
    EXPECT_EQ(refused.code(), DbCode::kError);
    EXPECT_EQ(refused.number(), c.expected);
    EXPECT_NE(refused.message(), "");
    if (c.password[0] != '\0') {
      EXPECT_EQ(refused.message().find(c.password), std::string::npos);
    }
    EXPECT_EQ(connection.commit().number(), kServerGone);
  }
}

// The client library frees its copy of the password inside a failed login:
// unless it was wiped by then, the freed block keeps it.
void expectFailedLoginLeavesNoCopy(const char* user, const char* host,
                                   const ConnectOptions& options = {}) {
  char password[48];
  test::fillUnique(password, sizeof password - 1);
  password[sizeof password - 1] = '\0';
  // Past the first bytes, which the allocator's bookkeeping covers when the
  // block is freed.
  const std::string needle = test::masked(std::string_view(password + 16, 24));
  {
    DbConnection connection;
    const DbStatus refused = connection.connect(user, password, host, nullptr, options);
    EXPECT_EQ(refused.number(), 1045) << refused.message();
  }
  explicit_bzero(password, sizeof password);
  if (const std::string why = test::memoryScanUnsupported(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(test::heapHolds(needle)) << "the password is still in freed memory";
}

// The copy is wiped at the server's last word on the login, never before:
// an account of another plugin than the greeting names needs the password
// again after the switch.
TEST(DbConnectionTest, LoginWipesTheLibraryCopyOnlyOnceTheServerHasDecided) {
  ASSERT_EQ(test::sandboxMissing(), "");
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  if (admin.value("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'ed25519'") ==
      "0") {
    admin.exec("INSTALL SONAME 'auth_ed25519'");
  }
  const struct {
    const char* user;
    const char* create;
  } accounts[] = {
      {"dvk_native", "IDENTIFIED BY 'Kennwort-1'"},
      {"dvk_ed25519", "IDENTIFIED VIA ed25519 USING PASSWORD('Kennwort-1')"},
  };
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.user);
    admin.exec(std::string("CREATE OR REPLACE USER ") + a.user + "@localhost " + a.create);
    DbConnection connection;
    const DbStatus connected = connection.connect(a.user, "Kennwort-1", "localhost", nullptr);
    EXPECT_TRUE(connected.isOk()) << connected.message();
    expectFailedLoginLeavesNoCopy(a.user, "localhost");
    admin.exec(std::string("DROP USER ") + a.user + "@localhost");
  }
}

TEST(DbConnectionTest, NeverConnectedRefusesStatements) {
  DbConnection connection;
  QueryHandle query(connection, "SELECT 1");
  EXPECT_EQ(query.run().number(), kServerGone);
  EXPECT_EQ(connection.commit().number(), kServerGone);
}

TEST_F(DbTest, SessionIsLatin1WithoutAutocommit) {
  const struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"SELECT @@autocommit", "0"},
      {"SELECT @@character_set_client", "latin1"},
      {"SELECT @@character_set_connection", "latin1"},
      {"SELECT @@character_set_results", "latin1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    QueryHandle query(connection, c.statement);
    DbRow row = nullptr;
    ASSERT_TRUE(query.run().isOk());
    ASSERT_TRUE(query.fetchRow(row).isOk());
    EXPECT_STREQ(row[0], c.expected);
  }
}

TEST_F(DbTest, StatementWithoutResultSetHasNothingToFetchOrFree) {
  const char* statements[] = {
      "INSERT INTO Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('A', 'B')",
      "COMMIT",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    QueryHandle query(connection, statement);
    DbRow row = nullptr;
    EXPECT_TRUE(query.run().isOk());
    EXPECT_FALSE(query.holdsResult());
    EXPECT_EQ(query.fetchRow(row).code(), DbCode::kUnnumbered);
    query.release();
    EXPECT_FALSE(query.holdsResult());
  }
}

TEST_F(DbTest, FetchHandsOutEachRowThenNoMoreRows) {
  const struct {
    const char* label;
    const char* rows;  // inserted before the query, nullptr for none
    std::vector<const char*> expected;
  } cases[] = {
      {"no row", nullptr, {}},
      {"two rows", "('A1', 'N1'), ('A2', 'N2')", {"N1", "N2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    admin.exec("DELETE FROM " + schema->quoted() + ".Kvn131FcdUeb");
    if (c.rows) {
      admin.exec("INSERT INTO " + schema->quoted() + ".Kvn131FcdUeb (FcdOld, FcdNew) VALUES " +
                 c.rows);
    }
    EXPECT_TRUE(connection.commit().isOk());  // autocommit is off: end the snapshot of the case before
    QueryHandle query(connection, "SELECT FcdNew FROM Kvn131FcdUeb ORDER BY FcdOld");
    ASSERT_TRUE(query.run().isOk());
    DbRow row = nullptr;
    for (const char* expected : c.expected) {
      ASSERT_TRUE(query.fetchRow(row).isOk());
      EXPECT_STREQ(row[0], expected);
    }
    // Past the last row the row stays as it was.
    char* sentinel[] = {nullptr};
    row = sentinel;
    EXPECT_TRUE(query.fetchRow(row).isNoRow());
    EXPECT_EQ(row, sentinel);
    EXPECT_TRUE(query.holdsResult());
    query.release();
    EXPECT_FALSE(query.holdsResult());
    query.release();
    EXPECT_EQ(query.fetchRow(row).code(), DbCode::kUnnumbered);
  }
}

TEST_F(DbTest, RefusedStatementGivesTheServerNumber) {
  QueryHandle query(connection, "SELECT * FROM NoSuchTable");
  DbRow row = nullptr;
  const DbStatus refused = query.run();
  EXPECT_EQ(refused.code(), DbCode::kError);
  EXPECT_EQ(refused.number(), 1146);
  EXPECT_TRUE(refused.answeredByServer());
  EXPECT_EQ(query.fetchRow(row).code(), DbCode::kUnnumbered);
}

// Under the sanitizer build a result left behind would show as a leak.
TEST_F(DbTest, ResultIsReleasedWhenTheHandleIsReusedOrGoes) {
  QueryHandle query(connection, "SELECT 1");
  ASSERT_TRUE(query.run().isOk());
  DbRow row = nullptr;
  ASSERT_TRUE(query.fetchRow(row).isOk());
  EXPECT_EQ(query.rowsFetched(), 1u);
  ASSERT_TRUE(query.run().isOk());
  EXPECT_EQ(query.rowsFetched(), 0u);
  EXPECT_TRUE(query.fetchRow(row).isOk());
}

// firstRow reads the whole answer, row by row, and keeps only the first:
// its outcome is the answer's, an error after the first row included, and
// the connection is ready for the next statement.
TEST_F(DbTest, FirstRowComesWithTheWholeAnswersOutcome) {
  const struct {
    const char* label;
    const char* statement;
    DbCode code;
    int32_t number;
    std::vector<const char*> row;  // nullptr for SQL NULL
  } cases[] = {
      {"one row", "SELECT NULL, 'b'", DbCode::kOk, 0, {nullptr, "b"}},
      // The row is a copy: reading the rows after it overwrites the
      // connection's buffer.
      {"many rows", "SELECT seq, 'b' FROM seq_1_to_100000", DbCode::kOk, 0, {"1", "b"}},
      {"no row", "SELECT 1 FROM DUAL WHERE 0", DbCode::kNoRow, 0, {}},
      {"refused", "SELECT * FROM NoSuchTable", DbCode::kError, 1146, {}},
      // Out of range from row 50000 on: the rows before it are on their way.
      {"error after many rows",
       "SELECT 9223372036854775807 + (seq >= 50000) FROM seq_1_to_100000", DbCode::kError, 1690,
       {}},
      // A row shorter than asked for is never read past its end.
      {"fewer columns than asked for", "SELECT 1", DbCode::kUnnumbered, -1, {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QueryHandle query(connection, c.statement);
    DbRow row = nullptr;
    const DbStatus read = query.firstRow(row, c.row.size());
    ASSERT_EQ(read.code(), c.code) << read.message();
    ASSERT_EQ(read.number(), c.number) << read.message();
    for (size_t i = 0; read.isOk() && i < c.row.size(); ++i) {
      if (c.row[i] == nullptr) {
        EXPECT_EQ(row[i], nullptr);
      } else {
        EXPECT_STREQ(row[i], c.row[i]);
      }
    }
    QueryHandle next(connection, "SELECT 2");
    const DbStatus nextRead = next.firstRow(row);
    ASSERT_TRUE(nextRead.isOk()) << nextRead.message();
    EXPECT_STREQ(row[0], "2");
  }
}

// Rows a handle did not fetch are read and dropped before the connection
// sends another statement or reads the answer of one sent behind it.
TEST_F(DbTest, RowsNotFetchedAreReadBeforeTheNextAnswer) {
  const char* many = "SELECT seq FROM seq_1_to_100000";
  DbRow row = nullptr;
  {
    SCOPED_TRACE("another statement sent");
    QueryHandle first(connection, many);
    ASSERT_TRUE(first.run().isOk());
    ASSERT_TRUE(first.fetchRow(row).isOk());
    QueryHandle second(connection, "SELECT 2");
    const DbStatus read = second.firstRow(row);
    ASSERT_TRUE(read.isOk()) << read.message();
    EXPECT_STREQ(row[0], "2");
    EXPECT_FALSE(first.holdsResult());
  }
  {
    SCOPED_TRACE("sent behind it");
    QueryHandle first(connection, many);
    QueryHandle second(connection, "SELECT 2");
    ASSERT_TRUE(first.send().isOk());
    ASSERT_TRUE(second.send().isOk());
    ASSERT_TRUE(first.readAnswer().isOk());
    const DbStatus read = second.readAnswer();
    ASSERT_TRUE(read.isOk()) << read.message();
    ASSERT_TRUE(second.fetchRow(row).isOk());
    EXPECT_STREQ(row[0], "2");
  }
}

TEST_F(DbTest, CommitMakesRowsVisibleAndFailsOnceTheConnectionIsGone) {
  const std::string count = "SELECT COUNT(*) FROM " + schema->quoted() + ".Kvn131FcdUeb";
  QueryHandle insert(connection, "INSERT INTO Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('A', 'B')");
  ASSERT_TRUE(insert.run().isOk());
  EXPECT_EQ(admin.value(count), "0");
  EXPECT_TRUE(connection.commit().isOk());
  EXPECT_EQ(admin.value(count), "1");

  killConnection();
  const DbStatus lost = connection.commit();
  EXPECT_EQ(lost.code(), DbCode::kError);
  EXPECT_NE(lost.number(), 0);
  EXPECT_FALSE(lost.answeredByServer());
}

TEST(DbConnectionTls, ServerMustProveItsCertificateAndNameWhenAsked) {
  test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl could not make the test certificates";
  test::TlsServer tls(certificates);
  test::PrivateServer& server = tls.server();
  const struct {
    const char* label;
    const char* certifiedName;  // the server's certificate is for this name
    const char* ca;
    bool verifyName;
    bool connects;
  } cases[] = {
      {"CA and name verified", "127.0.0.1", "ca.pem", true, true},
      {"certificate from another CA", "127.0.0.1", "other.pem", false, false},
      {"name other than the certificate's", "db.dorvek.invalid", "ca.pem", true, false},
      {"name not checked", "db.dorvek.invalid", "ca.pem", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(tls.present(c.certifiedName)) << server.log();
    test::AdminSession admin(server.socket());
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin.exec("CREATE USER IF NOT EXISTS tls@'127.0.0.1' IDENTIFIED BY 'Tls-Kennwort'");
    ConnectOptions options;
    options.port = server.port();
    options.tls = true;
    options.tlsCaFile = certificates.file(c.ca);
    options.tlsVerifyServerName = c.verifyName;
    DbConnection connection;
    const DbStatus connected =
        connection.connect("tls", "Tls-Kennwort", "127.0.0.1", nullptr, options);
    if (!c.connects) {
      EXPECT_FALSE(connected.isOk());
      continue;
    }
    ASSERT_TRUE(connected.isOk()) << connected.message();
    QueryHandle query(connection, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    DbRow row = nullptr;
    ASSERT_TRUE(query.run().isOk());
    ASSERT_TRUE(query.fetchRow(row).isOk());
    EXPECT_STRNE(row[1], "") << "the connection is not encrypted";
  }
  SCOPED_TRACE("failed login over TLS");
  ConnectOptions options;
  options.port = server.port();
  options.tls = true;
  options.tlsCaFile = certificates.file("ca.pem");
  options.tlsVerifyServerName = false;
  expectFailedLoginLeavesNoCopy("root", "127.0.0.1", options);
}

}  // namespace
}  // namespace dorvek
