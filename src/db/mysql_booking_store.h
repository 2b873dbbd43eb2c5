// The booking statements on the real connection. Every value from the
// booking file is escaped for the connection and the schema is quoted as an
// identifier, so no field can change a statement. Nothing here prints,
// waits or commits on its own; see booking/booking_store.h for the results.
#ifndef DORVEK_DB_MYSQL_BOOKING_STORE_H_
#define DORVEK_DB_MYSQL_BOOKING_STORE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "booking/booking_store.h"
#include "db/connection.h"
#include "db/db_session.h"

namespace dorvek {

// What a statement refused before it ran lacks, by the server's error.
enum class Missing { kOther, kSchema, kTable, kColumn, kPrivilege };
Missing missingFor(int32_t error);

class MysqlBookingStore final : public BookingStore {
 public:
  // Statements go over the session's connection, which the session makes
  // again for reconnect().
  explicit MysqlBookingStore(DbSession& session) : session_(session) {}

  StoreOutcome switchSchema(const char* schema) override;
  StoreOutcome lookupFunctionCode(const char* schema, const char* oldCode,
                                  std::string& newCode) override;
  StoreOutcome bookingExists(const char* schema, const BookingRecord& booking) override;
  StoreOutcome lookUpBooking(const char* schema, const BookingRecord& booking,
                             std::string& newCode, LookUpAnswer& answer) override;
  StoreOutcome bookingCommitted(const char* schema, const BookingRecord& booking) override;
  InsertCommitOutcome insertAndCommit(const char* schema, const BookingRecord& booking,
                                      const char* terminalName,
                                      const std::function<void()>& beforeSend) override;
  StoreOutcome commit() override;
  size_t serverCount() const override { return session_.size(); }
  std::string serverName() const override { return session_.currentName(); }
  StoreOutcome reconnect() override;
  StoreOutcome settle() override;

  // The insert alone, left to commit(): kOk, kDuplicateKey, or a failure.
  StoreOutcome insertBooking(const char* schema, const BookingRecord& booking,
                             const char* terminalName);

  // The text of the most recent statement, sent or refused as too long.
  const std::string& lastStatement() const { return statement_; }

  // For a check before a run; none of these stores anything.
  //
  // The run's statements on schema's tables, each prepared by the server
  // and dropped unrun: whether the tables, the columns the statements name
  // and the account's privileges let them run. Each kOk, or its refusal.
  struct StatementVerdicts {
    StoreOutcome lookup;  // reads Kvn131FcdUeb
    StoreOutcome check;   // reads Kvn321Bch
    StoreOutcome insert;  // inserts into Kvn321Bch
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
  // Keeps the statement; false when it exceeds limit.
  bool prepare(std::string statement, size_t limit);
  // The statements of the look-up, the duplicate check (with suffix) and
  // the insert, kept; false when too long.
  bool prepareLookup(const char* schema, const char* oldCode);
  bool prepareCheck(const char* schema, const BookingRecord& booking, const char* suffix);
  bool prepareInsert(const char* schema, const BookingRecord& booking, const char* terminalName);
  // The outcome of a failing connection code, with the connection's message.
  StoreOutcome fail(int32_t code);
  // The duplicate check, with suffix appended to its statement.
  StoreOutcome findBooking(const char* schema, const BookingRecord& booking, const char* suffix);
  // newCode from a found translation row's FcdNew: kFound, or
  // kFunctionCodeTooLong.
  static StoreOutcome translation(const char* fcdNew, std::string& newCode);
  // The outcome of a COMMIT's code; a lost answer leaves it in doubt.
  StoreOutcome committed(int32_t code);
  // Runs the kept statement and fetches its first row: kFound, kNotFound
  // or a failure.
  StoreOutcome firstRow(QueryHandle& query, DbRow& row);
  // Has the server prepare the kept statement, then drops it: kOk or the
  // refusal. kStatementTooLong when prepared is false.
  StoreOutcome prepareKept(bool prepared);
  // Runs each statement in turn: kOk, or the first one's refusal.
  StoreOutcome run(std::initializer_list<std::string> statements);

  DbSession& session_;
  std::string statement_;
};

}  // namespace dorvek

#endif  // DORVEK_DB_MYSQL_BOOKING_STORE_H_
