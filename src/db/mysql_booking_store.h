// The booking statements (db/booking_statements.h) on the real connection,
// their DbStatus turned into the store's outcomes. Nothing here prints,
// waits or commits on its own; see booking/booking_store.h for the results.
#ifndef DORVEK_DB_MYSQL_BOOKING_STORE_H_
#define DORVEK_DB_MYSQL_BOOKING_STORE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "booking/booking_store.h"
#include "db/booking_statements.h"
#include "db/connection.h"
#include "db/db_session.h"

namespace dorvek {

// What a statement refused before it ran lacks, by the server's error.
enum class Missing { kOther, kSchema, kTable, kColumn, kPrivilege };
Missing missingFor(int32_t error);

class MysqlBookingStore final : public BookingStore {
 public:
  // Statements go over the session's connection, which the session makes
  // again for reconnect(). The session must outlive the store.
  explicit MysqlBookingStore(DbSession& session) : session_(session) {}

  StoreOutcome switchSchema(const char* schema) override;
  StoreOutcome translateFunctionCode(const char* schema, const char* oldCode,
                                     std::string& newCode) override;
  StoreOutcome bookingExists(const char* schema, const BookingRecord& booking) override;
  StoreOutcome translateAndCheck(const char* schema, const BookingRecord& booking,
                                 std::string& newCode, TranslateAndCheckAnswer& answer) override;
  StoreOutcome bookingCommitted(const char* schema, const BookingRecord& booking) override;
  InsertCommitOutcome insertAndCommit(const char* schema, const BookingRecord& booking,
                                      const char* terminalName,
                                      const std::function<void()>& beforeSend,
                                      const std::function<void()>& answered,
                                      RiddenLookUp* next) override;
  StoreOutcome commit() override;
  size_t serverCount() const override { return session_.size(); }
  std::string serverName() const override { return session_.currentName(); }
  StoreOutcome reconnect() override;
  StoreOutcome settle() override;

  // The insert alone, left to commit(): kOk, kDuplicateKey, or a failure.
  StoreOutcome insertBooking(const char* schema, const BookingRecord& booking,
                             const char* terminalName);

  // For a check before a run; none of these stores anything.
  //
  // The run's statements on schema's tables, each prepared by the server
  // and dropped unrun: whether the tables, the columns the statements name
  // and the account's privileges let them run. Each kOk, or its refusal.
  struct StatementVerdicts {
    StoreOutcome translation;  // reads Kvn131FcdUeb
    StoreOutcome check;        // reads Kvn321Bch
    StoreOutcome insert;       // inserts into Kvn321Bch
  };
  StatementVerdicts prepareUnrun(const char* schema);
  // Puts an empty copy of schema's Kvn321Bch (its columns, keys and checks)
  // in its place, for this session only: insertBooking then meets the
  // table's own column definitions under the session's sql_mode, while the
  // real table, its rows and its AUTO_INCREMENT stay untouched. kOk, or the
  // refusal (an account without CREATE TEMPORARY TABLES, say), and then
  // nothing stands in its place.
  StoreOutcome shadowBookingTable(const char* schema);
  // Drops the copy; the real table is never dropped.
  StoreOutcome dropBookingTableShadow(const char* schema);

 private:
  DbConnection& connection() { return session_.connection(); }
  // The look-up's one statement for booking; false (nothing built) when
  // either part alone exceeds its limit.
  bool lookUpStatement(const char* schema, const BookingRecord& booking, std::string& statement);
  // The duplicate check, read as asked.
  StoreOutcome findBooking(const char* schema, const BookingRecord& booking, CheckRead read);
  // A statement's failure on the connection: closed when it is of no more
  // use (DbStatus::connectionUnusable).
  StoreOutcome failedOn(const DbStatus& status);
  // Runs the statement and fetches its first row: kFound, kNotFound or a
  // failure.
  StoreOutcome firstRow(QueryHandle& query, DbRow& row);
  // The outcome of a COMMIT's status: refused only by an error answer of
  // the server; a lost or unreadable answer leaves it in doubt (the
  // connection then closed).
  StoreOutcome committed(const DbStatus& status);
  // Has the server prepare statement, then drops it: kOk or the refusal;
  // kStatementTooLong (nothing sent) past kMaxStatementLength.
  StoreOutcome prepareUnsent(const std::string& statement);
  // Runs each statement in turn: kOk, or the first one's refusal.
  StoreOutcome run(std::initializer_list<std::string> statements);

  DbSession& session_;
};

}  // namespace dorvek

#endif  // DORVEK_DB_MYSQL_BOOKING_STORE_H_
