// The program's one connection to the server, and the statement handle
// through which every statement passes. Nothing here prints or exits. The
// client library's header stays in the .cc files.
//
// Result codes of this file (they never leave the db module): 0 success; a
// positive number is the library's or server's error number; -1 a failure
// without a number; kNoMoreRows when a result has no more rows, a value of
// its own that no server error can take.
#ifndef DORVEK_DB_CONNECTION_H_
#define DORVEK_DB_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvek {

constexpr int32_t kNoMoreRows = -2;
// The server's session of a connection did not end in time (see
// DbSession::settle); no server error either.
constexpr int32_t kSessionNotEnded = -3;
// The server uses another character set on the connection than latin1.
constexpr int32_t kWrongCharacterSet = -4;
// A client option could not be set (the message names it); nothing was
// sent: a library without it would silently drop a protection.
constexpr int32_t kOptionNotSet = -5;
constexpr int32_t kDuplicateKey = 1062;
constexpr int32_t kServerGone = 2006;
// The connection broke during a statement, also when the server did not
// answer within the read or write timeout.
constexpr int32_t kServerLost = 2013;
// The other ways a connection ends under a statement: lost while reading
// the first packet, the session killed, the server shutting down.
constexpr int32_t kServerLostExtended = 2055;
constexpr int32_t kConnectionKilled = 1927;
constexpr int32_t kServerShutdown = 1053;
// A deadlock, or a Galera certification conflict: the transaction was
// rolled back.
constexpr int32_t kDeadlock = 1213;

// One row of a result: one text per column, null for SQL NULL.
using DbRow = char**;

struct QueryHandle;

// How to reach the server beyond host, user and password.
struct ConnectOptions {
  unsigned int port = 0;         // 0: the library's default (MYSQL_TCP_PORT); else TCP
  // How long the connection waits for the server, in seconds: for the
  // connection and its greeting, for each answer, for each statement sent.
  unsigned int connectTimeout = 10;
  unsigned int readTimeout = 30;
  unsigned int writeTimeout = 30;
  bool tls = false;              // refuse a connection that is not encrypted
  std::string tlsCaFile;         // verify the server's certificate with it
  bool tlsVerifyServerName = true;  // and its name against the host asked for
};

class DbConnection {
 public:
  DbConnection();
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Connects with the latin1 character set (the booking file's bytes are
  // stored as the characters they stand for) and switches autocommit off;
  // a server that uses another character set on the connection, or refuses
  // autocommit off (every booking's commit rests on it), fails the
  // connect. Authentication that sends the password itself is allowed only
  // over TLS with a verified certificate. The library's copy of the
  // password is wiped as soon as the server has accepted or refused the
  // login, before the library frees it. Host "localhost" with no port or
  // socket given lets MYSQL_UNIX_PORT and MYSQL_TCP_PORT choose the server;
  // a port (not 0) means TCP, also for "localhost". A statement that
  // outlasts a timeout fails with kServerLost and closes the connection.
  int32_t connect(const char* user, const char* password, const char* host,
                  const char* database, const ConnectOptions& options = {});

  // Ends the connection; statements then fail as on a lost one.
  void close();

  // Sends COMMIT: 0, or the error number.
  int32_t commit();

  // The server's id of the session, from the last successful connect (0
  // before): what the server's process list shows for it.
  uint64_t sessionId() const { return sessionId_; }

  // The error number and message of the most recent failing call; the
  // message is the library's own, on one line, and never contains the
  // password.
  int32_t lastError() const { return lastError_; }
  const char* lastErrorMessage() const { return lastMessage_.c_str(); }

  // text escaped for a quoted literal in a statement on this connection.
  std::string escape(std::string_view text);

 private:
  friend int32_t dbSend(QueryHandle& query);
  friend int32_t dbReadResult(QueryHandle& query);
  friend int32_t dbFetchRow(QueryHandle& query, DbRow& row);
  friend int32_t dbFreeResult(QueryHandle& query);
  friend int32_t dbFirstRow(QueryHandle& query, DbRow& row, unsigned int columns);

  struct Handle;
  // After the handshake: the character set check and autocommit off.
  int32_t prepareSession();
  void recordError();
  void recordError(int32_t number, const char* message);

  std::unique_ptr<Handle> handle_;  // null until connect
  uint64_t sessionId_ = 0;
  int32_t lastError_ = 0;
  std::string lastMessage_;
};

// One statement on a connection and its result. The result is read from
// the connection row by row (never stored whole) and stays open until
// dbFreeResult, the handle's next statement, another statement or answer
// on the connection, or the handle or connection going: then the rows not
// fetched are read and dropped. At most one handle per connection holds a
// result.
struct QueryHandle {
  QueryHandle(DbConnection& connection, const char* statement)
      : connection(connection), statement(statement) {}
  ~QueryHandle();
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;

  DbConnection& connection;
  const char* statement;  // not owned
  void* result = nullptr;  // the library's result set
  uint32_t rowsFetched = 0;
  // dbFirstRow's copy of the row it hands out.
  std::string firstRow;
  std::vector<char*> firstRowColumns;
};

// Runs the statement and opens its result (none for a statement without a
// result set). 0, or the error number when the statement was refused or
// its answer could not be read (-1 when the library gave none); an error
// the server sends after the result's header comes from dbFetchRow.
int32_t dbQuery(QueryHandle& query);

// dbQuery in its two halves, so that a second statement can go out before
// the first one's answer is back: one round trip for both, each its own
// request (never one text of several statements). dbSend: 0, or the error
// number when it could not be sent. dbReadResult reads the answer of the
// oldest statement sent and not read yet, as dbQuery does. Every statement
// sent must have its answer read before the connection takes another.
int32_t dbSend(QueryHandle& query);
int32_t dbReadResult(QueryHandle& query);

// Whether a failing code of dbReadResult is the server's answer (it
// refused the statement), not the library's own: then the answer never
// came or could not be read, and what the statement did is unknown.
bool answeredByServer(int32_t code);

// Reads the result's next row (valid until the next fetch or the result is
// released). 0; kNoMoreRows when every row was handed out (row then
// untouched); -1 without a result; the error number when the server sent
// one instead of the row or the row could not be read.
int32_t dbFetchRow(QueryHandle& query, DbRow& row);

// Releases the result, reading what is left of it: 0, or -1 when the
// handle held none.
int32_t dbFreeResult(QueryHandle& query);

// Runs the statement and hands out its first row, valid until the
// handle's result is released: 0, kNoMoreRows when it has none, or the
// failure's code as dbQuery and dbFetchRow give it, also for a failure
// after the first row; -1 (with the connection's message saying so) when
// the row has fewer than `columns` columns. The rows after the first are
// read to the end and dropped, one at a time: after 0 or kNoMoreRows the
// connection is ready for the next statement.
int32_t dbFirstRow(QueryHandle& query, DbRow& row, unsigned int columns = 1);

}  // namespace dorvek

#endif  // DORVEK_DB_CONNECTION_H_
