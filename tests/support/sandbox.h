// Test helpers for the sandbox server: a root session for setup and
// checks (the plain client library, not the code under test) and schemas
// of their own, loaded with sql/schema.sql and dropped afterwards.
#ifndef DORVEK_TESTS_SUPPORT_SANDBOX_H_
#define DORVEK_TESTS_SUPPORT_SANDBOX_H_

#include <gtest/gtest.h>
#include <mysql.h>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek::test {

// Empty when MYSQL_UNIX_PORT is set; else why the tests cannot run.
std::string sandboxMissing();

using Row = std::vector<std::optional<std::string>>;

class AdminSession {
 public:
  // socket: a server other than the one MYSQL_UNIX_PORT names (the client
  // library reads that variable only once per process).
  explicit AdminSession(const char* socket = nullptr);
  ~AdminSession();
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  bool ok() const { return mysql_ != nullptr; }
  const std::string& error() const { return error_; }

  // Runs one or more statements; a refused one fails the test.
  void exec(const std::string& sql);
  std::vector<Row> rows(const std::string& sql);
  // The first column of the first row; "NULL" for SQL NULL, "" for no row.
  std::string value(const std::string& sql);

 private:
  MYSQL* mysql_ = nullptr;
  std::string error_;
};

// A schema with the two tables. Its name is unique, exactly `length`
// characters long, and holds `tag` (characters that need quoting, say).
class TestSchema {
 public:
  explicit TestSchema(AdminSession& admin, const std::string& tag = "", size_t length = 20);
  ~TestSchema();
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;

  const std::string& name() const { return name_; }
  // `name` for use in statements.
  std::string quoted() const;

 private:
  AdminSession& admin_;
  std::string name_;
};

// A schema of its own, and the connection under test connected to it as
// root over the sandbox's socket.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Ends the connection under test (or another) from the root session, as
  // an operator or a server restart would, and waits until the server has
  // let it go.
  void killConnection() { killConnection(connection); }
  void killConnection(DbConnection& which);

  AdminSession admin;
  std::optional<TestSchema> schema;
  DbConnection connection;
};

// A server in a directory of its own, for tests that stop, kill or
// reconfigure it. Its socket, which stays the same across a restart, is
// handed to the program through MYSQL_UNIX_PORT.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const char* socket() const { return socket_.c_str(); }
  // Its loopback TCP port, once started.
  unsigned int port() const;
  Environment environment() const { return {{"MYSQL_UNIX_PORT", socket_}}; }
  // options: extra server options, shell words.
  bool start(const std::string& options = "");
  bool stop();
  // SIGKILL by the server's own pid, and wait until it is gone.
  void kill9();
  // The server stops answering, as a hung machine would, until thaw().
  void freeze();
  void thaw();
  // What the script and the server said, for a failed start.
  std::string log() const;

 private:
  bool script(const std::string& command);
  pid_t pid() const;

  TempDir dir_;
  TempDir logDir_;  // the script's output: the server's directory must start empty
  std::string socket_;
  bool frozen_ = false;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_SANDBOX_H_
