// What a call of the db module gave, returned with its result: ok, no row,
// or a failure with its number and message. Nothing is kept on the
// connection or the session to be asked afterwards. Cheap to return when
// ok (no allocation).
#ifndef DORVEK_DB_DB_STATUS_H_
#define DORVEK_DB_DB_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dorvek {

enum class DbCode {
  kOk,
  kNoRow,              // the answer has no (further) row
  kError,              // the server or the client library failed, with its number
  kUnnumbered,         // a failure the library gave no number for, or an
                       // answer of another shape than the statement asks for
  kSessionNotEnded,    // the session that lost a commit's answer was still on
                       // its server after the read timeout (DbSession::settle)
  kWrongCharacterSet,  // the server uses another character set than latin1 on
                       // the connection
  kOptionNotSet,       // a client option could not be set (the message names
                       // it); nothing was sent: a library without it would
                       // silently drop a protection
};

class [[nodiscard]] DbStatus {
 public:
  DbStatus() = default;  // ok
  static DbStatus noRow() { return DbStatus(DbCode::kNoRow, 0); }
  // The server's or the library's failure; number 0 (the library gave
  // none) makes it kUnnumbered. The message is kept on one line.
  static DbStatus error(int32_t number, std::string_view message);
  // One of the module's own failures (not kOk, kNoRow or kError).
  static DbStatus failure(DbCode code, std::string_view message);

  bool isOk() const { return code_ == DbCode::kOk; }
  bool isNoRow() const { return code_ == DbCode::kNoRow; }
  DbCode code() const { return code_; }
  // The number reports show: the server's or the library's for kError;
  // for the module's own failures a negative number no server gives (-1
  // kUnnumbered, -3 kSessionNotEnded, -4 kWrongCharacterSet, -5
  // kOptionNotSet); 0 for ok and no row.
  int32_t number() const { return number_; }
  // The library's or the server's text, on one line; never the password.
  const std::string& message() const { return message_; }
  // What was being worked on, as the rule for Status::context has it: the
  // server (endpointName) for DbSession's connects and settle, where the
  // caller cannot know which one it was; empty for a statement, which its
  // caller names.
  const std::string& context() const { return context_; }
  DbStatus& setContext(std::string context) {
    context_ = std::move(context);
    return *this;
  }

  // Whether the server gave this failure: it received the statement and
  // answered with an error. Only such an answer refuses a statement.
  // Otherwise (the library's own numbers, or none) the answer never came or
  // could not be read (lost, a malformed packet, a TLS error), and what the
  // statement did is unknown.
  bool answeredByServer() const;
  // Whether the connection ended under the statement: lost (also past a
  // timeout), the session killed, the server shutting down.
  bool connectionLost() const;
  // Whether the connection is of no more use: lost, or the library failed
  // on an answer with a number of its own, after which what it reads next
  // need not be the answer asked for.
  bool connectionUnusable() const;

 private:
  DbStatus(DbCode code, int32_t number) : code_(code), number_(number) {}

  DbCode code_ = DbCode::kOk;
  int32_t number_ = 0;
  std::string message_;
  std::string context_;
};

// Error numbers the module acts on.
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
// A Galera node that answers but refuses work.
constexpr int32_t kNodeNotReady = 1047;
// A COMMIT refused by a node that could not finish replicating it (it left
// the primary component): the other nodes may still have the booking.
constexpr int32_t kCommitNotReplicated = 1180;

}  // namespace dorvek

#endif  // DORVEK_DB_DB_STATUS_H_
