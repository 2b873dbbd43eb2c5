/*
 * Gives the tests a root session on the sandbox server through the plain client library, throwaway
 * schemas loaded from the shipped schema file, and a private server driven by the sandbox script.
 * AdminSession must be connected before TestSchema or DbTest use it; a failed connect is kept in
 * error_ and reported as a test failure on each later query. DbTest::SetUp checks the environment,
 * then the session, then builds the schema, then connects, so a failed step stops the rest.
 * PrivateServer hands its directory to the script and reads the env and pid files from it.
 */
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dorvek::test {

std::string sandboxMissing() {
  // Only the presence of the variable is checked, not that a server answers on it.
  if (std::getenv("MYSQL_UNIX_PORT") != nullptr) return "";
  return "MYSQL_UNIX_PORT is not set: start the sandbox server with "
         "scripts/sandbox-db.sh start DIR and source DIR/env (scripts/test.sh does both)";
}

AdminSession::AdminSession(const char* socket) {
  MYSQL* mysql = mysql_init(nullptr);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "latin1");
  // CLIENT_MULTI_STATEMENTS lets one exec carry several statements separated by semicolons, as
  // TestSchema does with the whole schema file.
  if (mysql_real_connect(mysql, "localhost", "root", "", nullptr, 0, socket,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // mysql_ stays null, so ok() is false and every later query adds this message as a failure
    // instead of touching a null handle.
    error_ = std::string("root session to the sandbox server: ") + mysql_error(mysql);
    mysql_close(mysql);
    return;
  }
  mysql_ = mysql;
}

AdminSession::~AdminSession() {
  if (mysql_ != nullptr) mysql_close(mysql_);
}

std::vector<Row> AdminSession::rows(const std::string& sql) {
  std::vector<Row> out;
  if (mysql_ == nullptr) {
    ADD_FAILURE() << error_;
    return out;
  }
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
    return out;
  }
  // mysql_next_result gives 0 while more result sets follow, -1 when done and above 0 on error;
  // statements without a result set give null from mysql_store_result and are passed over.
  int status = 0;
  do {
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
      const unsigned int columns = mysql_num_fields(result);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        Row& r = out.emplace_back();
        for (unsigned int i = 0; i < columns; ++i) {
          // SQL NULL becomes an empty optional, kept apart from an empty string; the lengths keep
          // embedded zero bytes.
          if (row[i] == nullptr) {
            r.emplace_back();
          } else {
            r.emplace_back(std::string(row[i], lengths[i]));
          }
        }
      }
      mysql_free_result(result);
    }
    status = mysql_next_result(mysql_);
  } while (status == 0);
  // A later statement that fails is reported here, after the rows of the earlier ones were already
  // collected.
  if (status > 0) ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
  return out;
}

void AdminSession::exec(const std::string& sql) { rows(sql); }

std::string AdminSession::value(const std::string& sql) {
  const std::vector<Row> result = rows(sql);
  if (result.empty() || result[0].empty()) return "";
  return result[0][0].value_or("NULL");
}

TestSchema::TestSchema(AdminSession& admin, const std::string& tag, size_t length)
    : admin_(admin) {
  // The pid plus a per-process counter keeps names apart between schemas of one test binary and
  // binaries run side by side.
  static int created = 0;
  name_ = "dvk" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++created) + "_";
  // std::max only pads with 'z' up to length and never cuts: a 24-character name with length 20
  // stays 24.
  name_.resize(std::max(length, name_.size()), 'z');
  std::ifstream file(DORVEK_SCHEMA_SQL);
  std::stringstream sql;
  sql << file.rdbuf();
  EXPECT_FALSE(sql.str().empty()) << "cannot read " << DORVEK_SCHEMA_SQL;
  // Dropping first clears a leftover of the same name before creating it.
  admin_.exec("DROP DATABASE IF EXISTS " + quoted() + "; CREATE DATABASE " + quoted());
  // USE in the same multi-statement call makes the schema file's statements land in the new
  // database.
  admin_.exec("USE " + quoted() + ";\n" + sql.str());
}

TestSchema::~TestSchema() { admin_.exec("DROP DATABASE IF EXISTS " + quoted()); }

std::string TestSchema::quoted() const {
  std::string out = "`";
  for (char c : name_) {
    // A backtick in the name is doubled, so a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

void DbTest::SetUp() {
  const std::string missing = sandboxMissing();
  ASSERT_EQ(missing, "");
  ASSERT_TRUE(admin.ok()) << admin.error();
  // Built only after the session is known to work, since the schema constructor issues statements
  // through it.
  schema.emplace(admin);
  const DbStatus connected = connection.connect("root", "", "localhost", schema->name().c_str());
  ASSERT_TRUE(connected.isOk()) << connected.message();
}

void DbTest::killConnection(DbConnection& which) {
  // The target connection reports its own server-side id, so the root session kills exactly that
  // one.
  QueryHandle query(which, "SELECT CONNECTION_ID()");
  MYSQL_ROW row = nullptr;
  ASSERT_TRUE(query.run().isOk());
  ASSERT_TRUE(query.fetchRow(row).isOk());
  const std::string id = row[0];
  admin.exec("KILL " + id);
  // KILL returns before the server has let the thread go, so the process list is polled: 200 tries
  // 10 ms apart, about two seconds.
  for (int i = 0; i < 200; ++i) {
    if (admin.value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) == "0") {
      return;
    }
    usleep(10000);
  }
  FAIL() << "connection " << id << " still there after KILL";
}

// dir_ is declared before socket_, so its path exists when socket_ is built from it.
PrivateServer::PrivateServer() : socket_(dir_.path() + "/mysqld.sock") {}

// Resumes a stopped server first, since a frozen process would not answer the stop script.
PrivateServer::~PrivateServer() {
  thaw();
  stop();
}

bool PrivateServer::start(const std::string& options) { return script("start '" + dir_.path() + "' " + options); }

unsigned int PrivateServer::port() const {
  const std::string env = TempDir::read(dir_.path() + "/env");
  const size_t at = env.find("MYSQL_TCP_PORT=");
  // 15 is the length of "MYSQL_TCP_PORT=", so atoi reads the digits after it; no such line gives
  // 0.
  return at == std::string::npos ? 0 : std::atoi(env.c_str() + at + 15);
}

std::string PrivateServer::log() const {
  return TempDir::read(logDir_.path() + "/script.log") + TempDir::read(dir_.path() + "/error.log");
}

bool PrivateServer::stop() { return script("stop '" + dir_.path() + "'"); }

pid_t PrivateServer::pid() const {
  // A missing or unreadable pid file gives 0, which kill9 and freeze stop on with their
  // assertions.
  return std::atoi(TempDir::read(dir_.path() + "/mariadbd.pid").c_str());
}

void PrivateServer::kill9() {
  const pid_t server = pid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  // Signal 0 only probes that the process exists; up to 500 tries 10 ms apart, about five seconds.
  for (int i = 0; i < 500 && kill(server, 0) == 0; ++i) usleep(10000);
}

void PrivateServer::freeze() {
  const pid_t server = pid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  frozen_ = true;
}

void PrivateServer::thaw() {
  if (frozen_) kill(pid(), SIGCONT);
  frozen_ = false;
}

bool PrivateServer::script(const std::string& command) {
  // Output of every call is appended to a log outside the server's directory, which log() reads
  // back.
  const std::string line = std::string(DORVEK_SANDBOX_SCRIPT) + " " + command + " >>'" +
                           logDir_.path() + "/script.log' 2>&1";
  return std::system(line.c_str()) == 0;
}

}  // namespace dorvek::test
