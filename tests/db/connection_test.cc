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
    EXPECT_EQ(connection.connect("root", c.password, c.host, database), c.expected);
    EXPECT_EQ(connection.lastError(), c.expected);
    EXPECT_STRNE(connection.lastErrorMessage(), "");
    if (c.password[0] != '\0') {
      EXPECT_EQ(std::strstr(connection.lastErrorMessage(), c.password), nullptr);
    }
    EXPECT_EQ(connection.commit(), kServerGone);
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
    EXPECT_EQ(connection.connect(user, password, host, nullptr, options), 1045)
        << connection.lastErrorMessage();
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
    EXPECT_EQ(connection.connect(a.user, "Kennwort-1", "localhost", nullptr), 0)
        << connection.lastErrorMessage();
    expectFailedLoginLeavesNoCopy(a.user, "localhost");
    admin.exec(std::string("DROP USER ") + a.user + "@localhost");
  }
}

TEST(DbConnectionTest, NeverConnectedRefusesStatements) {
  DbConnection connection;
  QueryHandle query(connection, "SELECT 1");
  EXPECT_EQ(dbQuery(query), kServerGone);
  EXPECT_EQ(connection.commit(), kServerGone);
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
    ASSERT_EQ(dbQuery(query), 0);
    ASSERT_EQ(dbFetchRow(query, row), 0);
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
    EXPECT_EQ(dbQuery(query), 0);
    EXPECT_EQ(query.result, nullptr);
    EXPECT_EQ(dbFetchRow(query, row), -1);
    EXPECT_EQ(dbFreeResult(query), -1);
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
    connection.commit();  // autocommit is off: end the snapshot of the case before
    QueryHandle query(connection, "SELECT FcdNew FROM Kvn131FcdUeb ORDER BY FcdOld");
    ASSERT_EQ(dbQuery(query), 0);
    DbRow row = nullptr;
    for (const char* expected : c.expected) {
      ASSERT_EQ(dbFetchRow(query, row), 0);
      EXPECT_STREQ(row[0], expected);
    }
    // Past the last row the row stays as it was.
    char* sentinel[] = {nullptr};
    row = sentinel;
    EXPECT_EQ(dbFetchRow(query, row), kNoMoreRows);
    EXPECT_EQ(row, sentinel);
    EXPECT_EQ(dbFreeResult(query), 0);
    EXPECT_EQ(dbFreeResult(query), -1);
    EXPECT_EQ(dbFetchRow(query, row), -1);
  }
}

TEST_F(DbTest, RefusedStatementGivesTheServerNumber) {
  QueryHandle query(connection, "SELECT * FROM NoSuchTable");
  DbRow row = nullptr;
  EXPECT_EQ(dbQuery(query), 1146);
  EXPECT_EQ(connection.lastError(), 1146);
  EXPECT_EQ(dbFetchRow(query, row), -1);
}

// Under the sanitizer build a result left behind would show as a leak.
TEST_F(DbTest, ResultIsReleasedWhenTheHandleIsReusedOrGoes) {
  QueryHandle query(connection, "SELECT 1");
  ASSERT_EQ(dbQuery(query), 0);
  DbRow row = nullptr;
  ASSERT_EQ(dbFetchRow(query, row), 0);
  ASSERT_EQ(dbQuery(query), 0);
  EXPECT_EQ(query.rowsFetched, 0u);
  EXPECT_EQ(dbFetchRow(query, row), 0);
}

// dbFirstRow reads the whole answer, row by row, and keeps only the first:
// its outcome is the answer's, an error after the first row included, and
// the connection is ready for the next statement.
TEST_F(DbTest, FirstRowComesWithTheWholeAnswersOutcome) {
  const struct {
    const char* label;
    const char* statement;
    int32_t code;
    std::vector<const char*> row;  // nullptr for SQL NULL
  } cases[] = {
      {"one row", "SELECT NULL, 'b'", 0, {nullptr, "b"}},
      // The row is a copy: reading the rows after it overwrites the
      // connection's buffer.
      {"many rows", "SELECT seq, 'b' FROM seq_1_to_100000", 0, {"1", "b"}},
      {"no row", "SELECT 1 FROM DUAL WHERE 0", kNoMoreRows, {}},
      {"refused", "SELECT * FROM NoSuchTable", 1146, {}},
      // Out of range from row 50000 on: the rows before it are on their way.
      {"error after many rows",
       "SELECT 9223372036854775807 + (seq >= 50000) FROM seq_1_to_100000", 1690, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QueryHandle query(connection, c.statement);
    DbRow row = nullptr;
    ASSERT_EQ(dbFirstRow(query, row, c.row.size()), c.code) << connection.lastErrorMessage();
    for (size_t i = 0; i < c.row.size(); ++i) {
      if (c.row[i] == nullptr) {
        EXPECT_EQ(row[i], nullptr);
      } else {
        EXPECT_STREQ(row[i], c.row[i]);
      }
    }
    QueryHandle next(connection, "SELECT 2");
    ASSERT_EQ(dbFirstRow(next, row), 0) << connection.lastErrorMessage();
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
    ASSERT_EQ(dbQuery(first), 0);
    ASSERT_EQ(dbFetchRow(first, row), 0);
    QueryHandle second(connection, "SELECT 2");
    ASSERT_EQ(dbFirstRow(second, row), 0) << connection.lastErrorMessage();
    EXPECT_STREQ(row[0], "2");
    EXPECT_EQ(first.result, nullptr);
  }
  {
    SCOPED_TRACE("sent behind it");
    QueryHandle first(connection, many);
    QueryHandle second(connection, "SELECT 2");
    ASSERT_EQ(dbSend(first), 0);
    ASSERT_EQ(dbSend(second), 0);
    ASSERT_EQ(dbReadResult(first), 0);
    ASSERT_EQ(dbReadResult(second), 0) << connection.lastErrorMessage();
    ASSERT_EQ(dbFetchRow(second, row), 0);
    EXPECT_STREQ(row[0], "2");
  }
}

TEST_F(DbTest, CommitMakesRowsVisibleAndFailsOnceTheConnectionIsGone) {
  const std::string count = "SELECT COUNT(*) FROM " + schema->quoted() + ".Kvn131FcdUeb";
  QueryHandle insert(connection, "INSERT INTO Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('A', 'B')");
  ASSERT_EQ(dbQuery(insert), 0);
  EXPECT_EQ(admin.value(count), "0");
  EXPECT_EQ(connection.commit(), 0);
  EXPECT_EQ(admin.value(count), "1");

  killConnection();
  EXPECT_NE(connection.commit(), 0);
  EXPECT_NE(connection.lastError(), 0);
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
    const int32_t code = connection.connect("tls", "Tls-Kennwort", "127.0.0.1", nullptr, options);
    if (!c.connects) {
      EXPECT_NE(code, 0);
      continue;
    }
    ASSERT_EQ(code, 0) << connection.lastErrorMessage();
    QueryHandle query(connection, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    DbRow row = nullptr;
    ASSERT_EQ(dbQuery(query), 0);
    ASSERT_EQ(dbFetchRow(query, row), 0);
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
