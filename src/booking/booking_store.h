// What the transfer needs of the database for one booking. The real store
// runs the booking statements over the one connection (db module); tests of
// the transfer loop substitute their own.
#ifndef DORVEK_BOOKING_BOOKING_STORE_H_
#define DORVEK_BOOKING_BOOKING_STORE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "booking/booking_record.h"

namespace dorvek {

enum class StoreResult {
  kOk,                   // done
  kFound,                // the lookup or the duplicate check found a row
  kNotFound,             // it found none
  kSwitchRejected,       // the schema switch produced a row
  kDuplicateKey,         // the insert was refused for a duplicate key
  kConnectionLost,       // the connection has gone (2006; 2013, also past a timeout;
                         // a KILL, a shutdown), or the client library failed on
                         // the answer with a number of its own (a malformed
                         // packet, a TLS error) and the connection was closed
  kNodeUnusable,         // the server refuses work: a cluster node outside the
                         // primary component (1047), or a commit it could not
                         // finish replicating (1180; in doubt, like a lost one)
  kConflict,             // the transaction was rolled back for a conflict with
                         // another one, by the cluster or a deadlock (1213)
  kStatementTooLong,     // the statement text exceeds its limit; nothing sent
  kFunctionCodeTooLong,  // the translation does not fit a function code
  kUnsettled,            // the session that lost a commit's answer did not end in time
  kFailed,               // any other failure
};

// What one store call gave. A failure carries the server's or library's
// error number and text (one line, as the library gave it); every other
// result carries 0 and "".
struct StoreOutcome {
  // A result without a failure; implicit, so a call can return kNotFound.
  StoreOutcome(StoreResult r = StoreResult::kOk) : result(r) {}  // NOLINT(google-explicit-constructor)
  static StoreOutcome failure(StoreResult result, int32_t error, std::string message) {
    StoreOutcome outcome(result);
    outcome.error = error;
    outcome.message = std::move(message);
    return outcome;
  }
  bool is(StoreResult r) const { return result == r; }
  bool operator==(StoreResult r) const { return result == r; }

  StoreResult result;
  int32_t error = 0;
  std::string message;
};

// What translateAndCheck() found: the translation's and the duplicate
// check's own results, as translateFunctionCode() and bookingExists() give
// them.
struct TranslateAndCheckAnswer {
  StoreResult translation = StoreResult::kNotFound;  // kFound, kNotFound, kFunctionCodeTooLong
  StoreResult existing = StoreResult::kNotFound;     // kFound, kNotFound
};

// What insertAndCommit() gave. insert: kOk when the server took the
// INSERT, or when its answer was lost after the COMMIT had gone out behind
// it; else its failure (kDuplicateKey among them), and nothing of the
// booking is stored. commit: when insert is kOk, the COMMIT's outcome as
// commit() gives it (kConnectionLost, also for an INSERT answer lost or
// unreadable, and kNodeUnusable leave it in doubt; only the server's error
// answer refuses it).
struct InsertCommitOutcome {
  StoreOutcome insert;
  StoreOutcome commit;
};

// The next booking's look-up, sent behind an insert's COMMIT so that its
// answer comes with the commit's (insertAndCommit). It runs after the
// COMMIT, so its check sees what the COMMIT stored.
struct RiddenLookUp {
  const BookingRecord* booking = nullptr;  // whose look-up, in the insert's schema
  // Whether its answer was read; then outcome, newCode and answer are what
  // translateAndCheck() would have given right after the COMMIT. False when
  // it did not go out (a part too long, nothing sent) or the connection
  // was lost before its answer.
  bool answered = false;
  StoreOutcome outcome;
  std::string newCode;
  TranslateAndCheckAnswer answer;
};

// Statement limits: kMaxStatementLength, the schema switch
// kMaxSwitchStatementLength.
constexpr size_t kMaxStatementLength = 1000;
constexpr size_t kMaxSwitchStatementLength = 200;

// The lookup, the duplicate check and the insert address schema's tables,
// with the schema's blanks at both ends ignored.
class BookingStore {
 public:
  virtual ~BookingStore() = default;

  // Sends the schema-switch statement. kOk when the server refused it (the
  // servers this runs against do not know it) or it ran without a row;
  // kSwitchRejected when it produced a row; kStatementTooLong,
  // kConnectionLost or kFailed otherwise.
  virtual StoreOutcome switchSchema(const char* schema) = 0;

  // Looks oldCode up in schema's translation table. kFound (newCode then
  // holds FcdNew, or is left as it was when FcdNew is NULL), kNotFound,
  // kFunctionCodeTooLong (newCode left as it was), or a failure.
  virtual StoreOutcome translateFunctionCode(const char* schema, const char* oldCode,
                                             std::string& newCode) = 0;

  // kFound when an equal booking is stored in schema's booking table,
  // kNotFound when none, or a failure.
  virtual StoreOutcome bookingExists(const char* schema, const BookingRecord& booking) = 0;

  // The translation of the booking's function code and its duplicate check
  // in one statement, one round trip (the check does not read the code).
  // kOk with both results in answer, and newCode as translateFunctionCode()
  // leaves it; or the failure of the statement, which tells nothing of
  // either part alone; kStatementTooLong when either part's own statement
  // exceeds its limit (nothing sent).
  virtual StoreOutcome translateAndCheck(const char* schema, const BookingRecord& booking,
                                         std::string& newCode,
                                         TranslateAndCheckAnswer& answer) = 0;

  // The same check after a commit whose answer was lost, once settle() has
  // answered kOk: a locking read, so a transaction that still holds the
  // booking is waited for, and kNotFound means it will not be stored.
  virtual StoreOutcome bookingCommitted(const char* schema, const BookingRecord& booking) = 0;

  // Inserts the booking into schema's booking table and commits it in one
  // round trip: the COMMIT goes out right behind the INSERT, before its
  // answer is read (two requests), and next's look-up (unless null) right
  // behind the COMMIT, a request of its own. A refused INSERT leaves the
  // COMMIT nothing of the booking to commit. beforeSend runs once, after
  // the statements are built and before anything is sent (also when
  // nothing is): the rest before the insert, which so covers building
  // them. answered runs once, when the INSERT's and COMMIT's answers are in
  // (or nothing more of them will come), before next's answer is read.
  virtual InsertCommitOutcome insertAndCommit(const char* schema, const BookingRecord& booking,
                                              const char* terminalName,
                                              const std::function<void()>& beforeSend,
                                              const std::function<void()>& answered,
                                              RiddenLookUp* next) = 0;

  // kOk when the server accepted the COMMIT, or a failure: kFailed or
  // kConflict only when the server refused it; kConnectionLost or
  // kNodeUnusable leave it in doubt.
  virtual StoreOutcome commit() = 0;

  // How many servers the host setting names: with more than one, the run
  // goes on with another when one fails.
  virtual size_t serverCount() const = 0;
  // The server the statements go to now, as messages name it.
  virtual std::string serverName() const = 0;
  // A new connection: every server is tried once, those after the current
  // one in the list first, the current one last. kOk when one answered and
  // is usable, else the failure of the last one tried (its message names
  // that server). Nothing of the old connection's transaction carries over.
  virtual StoreOutcome reconnect() = 0;

  // After reconnect(), when the old connection lost a commit's answer:
  // waits until that connection's session has ended on the server that
  // held it, so its COMMIT has either taken effect or never will. kOk then
  // (also when that server is gone, or no commit was in doubt); kUnsettled
  // when it did not end within the read timeout; or the failure of the
  // statement that asks.
  virtual StoreOutcome settle() = 0;
};

}  // namespace dorvek

#endif  // DORVEK_BOOKING_BOOKING_STORE_H_
