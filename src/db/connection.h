// The program's one connection to the server, and the statement handle
// through which every statement passes. Every call returns its DbStatus;
// nothing here prints or exits. The client library's header stays in the
// .cc files.
#ifndef DORVEK_DB_CONNECTION_H_
#define DORVEK_DB_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_status.h"

namespace dorvek {

// One row of a result: one text per column, null for SQL NULL.
using DbRow = char**;

class QueryHandle;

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
  // a server that uses another character set on the connection
  // (kWrongCharacterSet), or refuses autocommit off (every booking's commit
  // rests on it), fails the connect. Authentication that sends the password
  // itself is allowed only over TLS with a verified certificate. The
  // library's copy of the password is wiped as soon as the server has
  // accepted or refused the login, before the library frees it. Host
  // "localhost" with no port or socket given lets MYSQL_UNIX_PORT and
  // MYSQL_TCP_PORT choose the server; a port (not 0) means TCP, also for
  // "localhost". A statement that outlasts a timeout fails with kServerLost
  // and closes the connection. After a failure the connection is closed.
  DbStatus connect(const char* user, const char* password, const char* host,
                   const char* database, const ConnectOptions& options = {});

  // Ends the connection; statements then fail as on a lost one
  // (kServerGone).
  void close();

  // Sends COMMIT.
  DbStatus commit();

  // The server's id of the session, from the last successful connect (0
  // before): what the server's process list shows for it.
  uint64_t sessionId() const { return sessionId_; }

  // text escaped for a quoted literal in a statement on this connection.
  std::string escape(std::string_view text);

 private:
  friend class QueryHandle;

  struct Handle;
  // After the handshake: the character set check and autocommit off.
  DbStatus prepareSession();
  // Closes the library's connection; a result still open is dropped with it.
  void dropHandle();

  std::unique_ptr<Handle> handle_;  // null until connect
  uint64_t sessionId_ = 0;
};

// One statement on a connection and its result. The result is read from
// the connection row by row (never stored whole) and stays open until
// release(), the handle's next statement, another statement or answer on
// the connection, or the handle or connection going: then the rows not
// fetched are read and dropped. At most one handle per connection holds a
// result. The connection and the statement text (not copied) must outlive
// the handle.
class QueryHandle {
 public:
  QueryHandle(DbConnection& connection, const char* statement)
      : connection_(connection), statement_(statement) {}
  ~QueryHandle() { release(); }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;

  // Runs the statement and opens its result (none for a statement without
  // a result set). Ok, or the failure when the statement was refused or its
  // answer could not be read; an error the server sends after the result's
  // header comes from fetchRow.
  DbStatus run();

  // run() in its two halves, so that a second statement can go out before
  // the first one's answer is back: one round trip for both, each its own
  // request (never one text of several statements). send(): ok, or why it
  // could not be sent. readAnswer() reads the answer of the oldest
  // statement sent on the connection and not read yet, as run() does; it
  // must be called on handles in the order they were sent. Every
  // statement sent must have its answer read before the connection takes
  // another.
  DbStatus send();
  DbStatus readAnswer();

  // Hands out the result's next row (valid until the next fetch or the
  // result is released): ok; kNoRow when every row was handed out (row
  // then untouched); kUnnumbered when the handle holds no result; the
  // server's error when it sent one instead of the row, or the library's
  // when the row could not be read.
  DbStatus fetchRow(DbRow& row);

  // Runs the statement and hands out its first row, valid until the
  // handle's result is released: ok, kNoRow when it has none, or the
  // failure as run() and fetchRow() give it, also for a failure after the
  // first row; kUnnumbered when the row has fewer than `columns` columns.
  // The rows after the first are read to the end and dropped, one at a
  // time: after ok or kNoRow the connection is ready for the next
  // statement.
  DbStatus firstRow(DbRow& row, unsigned int columns = 1);
  // firstRow() for a statement already sent: readAnswer(), then the same.
  DbStatus answerFirstRow(DbRow& row, unsigned int columns = 1);

  // Releases the result, reading what is left of it; nothing without one.
  void release();

  bool holdsResult() const { return result_ != nullptr; }
  // Rows handed out since the statement ran.
  uint32_t rowsFetched() const { return rowsFetched_; }

 private:
  friend class DbConnection;

  // Frees the result without the connection's bookkeeping: the connection
  // is going.
  void drop();
  // Copies the row out of the connection's buffer, which the next row read
  // overwrites.
  DbRow keep(DbRow row, unsigned int columns);

  DbConnection& connection_;
  const char* statement_;
  void* result_ = nullptr;  // the library's result set
  uint32_t rowsFetched_ = 0;
  // firstRow()'s copy of the row it hands out.
  std::string firstRow_;
  std::vector<char*> firstRowColumns_;
};

}  // namespace dorvek

#endif  // DORVEK_DB_CONNECTION_H_
