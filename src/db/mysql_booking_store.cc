#include "db/mysql_booking_store.h"

#include <mysqld_error.h>

#include <cstring>
#include <initializer_list>

namespace dorvek {
namespace {

// The check's copy of the booking table takes the real one's name only in
// a second step: a temporary table cannot be created LIKE the table it
// hides.
constexpr const char* kShadowTemplate = "Kvn321Bch_Pruefung";

// What a failure means for the booking in hand. Only the server refuses:
// a failure of the library's own (a malformed packet, a TLS error) leaves
// the connection as unusable as a lost one.
StoreResult storeResultFor(const DbStatus& status) {
  if (status.connectionUnusable()) return StoreResult::kConnectionLost;
  switch (status.number()) {
    case kDuplicateKey:
      return StoreResult::kDuplicateKey;
    case kNodeNotReady:
    case kCommitNotReplicated:
      return StoreResult::kNodeUnusable;
    case kDeadlock:
      return StoreResult::kConflict;
    default:
      return StoreResult::kFailed;
  }
}

// A failure as the store reports it: its number, and its message.
StoreOutcome failed(const DbStatus& status) {
  return StoreOutcome::failure(storeResultFor(status), status.number(), status.message());
}

// newCode from a found translation row's FcdNew: kFound, or
// kFunctionCodeTooLong.
StoreResult translation(const char* fcdNew, std::string& newCode) {
  if (fcdNew == nullptr) return StoreResult::kFound;  // NULL: the caller's code stays
  if (std::strlen(fcdNew) > static_cast<size_t>(kFunctionCodeWidth)) {
    return StoreResult::kFunctionCodeTooLong;
  }
  newCode = fcdNew;
  return StoreResult::kFound;
}

// translateAndCheck()'s outcome from the first row of its answer as read.
StoreOutcome lookUpAnswer(const DbStatus& read, DbRow row, std::string& newCode,
                          TranslateAndCheckAnswer& answer) {
  if (read.isNoRow()) return StoreOutcome::failure(StoreResult::kFailed, -1, "no row");
  if (!read.isOk()) return failed(read);
  const bool translated = row[1] != nullptr && std::strcmp(row[1], "1") == 0;
  answer.translation = translated ? translation(row[0], newCode) : StoreResult::kNotFound;
  answer.existing = row[2] != nullptr && std::strcmp(row[2], "1") == 0 ? StoreResult::kFound
                                                                        : StoreResult::kNotFound;
  return {};
}

}  // namespace

Missing missingFor(int32_t error) {
  switch (error) {
    case ER_BAD_DB_ERROR:
      return Missing::kSchema;
    case ER_NO_SUCH_TABLE:
      return Missing::kTable;
    case ER_BAD_FIELD_ERROR:
      return Missing::kColumn;
    case ER_DBACCESS_DENIED_ERROR:
    case ER_TABLEACCESS_DENIED_ERROR:
    case ER_COLUMNACCESS_DENIED_ERROR:
      return Missing::kPrivilege;
    default:
      return Missing::kOther;
  }
}

StoreOutcome MysqlBookingStore::firstRow(QueryHandle& query, DbRow& row) {
  const DbStatus read = query.firstRow(row);
  if (read.isNoRow()) return {StoreResult::kNotFound};
  return read.isOk() ? StoreOutcome{StoreResult::kFound} : failedOn(read);
}

StoreOutcome MysqlBookingStore::failedOn(const DbStatus& status) {
  // What the library would read next on it need not be the answer the
  // next statement asks for: it is closed, so the next one fails as on a
  // lost connection.
  if (status.connectionUnusable()) connection().close();
  return failed(status);
}

StoreOutcome MysqlBookingStore::switchSchema(const char* schema) {
  const std::string statement = switchStatement(schema);
  if (statement.size() > kMaxSwitchStatementLength) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement.c_str());
  DbRow row;
  StoreOutcome result = firstRow(query, row);
  if (result.is(StoreResult::kFound)) return {StoreResult::kSwitchRejected};
  // Servers of this kind refuse the statement, which counts as a switch
  // done; the tables are addressed through the schema instead.
  if (result.is(StoreResult::kNotFound) || result.is(StoreResult::kFailed)) return {};
  return result;
}

StoreOutcome MysqlBookingStore::translateFunctionCode(const char* schema, const char* oldCode,
                                                      std::string& newCode) {
  const std::string statement = translationStatement(connection(), schema, oldCode);
  if (statement.size() > kMaxStatementLength) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement.c_str());
  DbRow row;
  const StoreOutcome result = firstRow(query, row);
  return result.is(StoreResult::kFound) ? StoreOutcome(translation(row[0], newCode)) : result;
}

StoreOutcome MysqlBookingStore::bookingExists(const char* schema, const BookingRecord& booking) {
  return findBooking(schema, booking, CheckRead::kPlain);
}

StoreOutcome MysqlBookingStore::translateAndCheck(const char* schema,
                                                  const BookingRecord& booking,
                                                  std::string& newCode,
                                                  TranslateAndCheckAnswer& answer) {
  std::string statement;
  if (!lookUpStatement(schema, booking, statement)) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement.c_str());
  DbRow row = nullptr;
  const DbStatus read = query.firstRow(row, 3);
  if (read.connectionUnusable()) return failedOn(read);
  return lookUpAnswer(read, row, newCode, answer);
}

bool MysqlBookingStore::lookUpStatement(const char* schema, const BookingRecord& booking,
                                        std::string& statement) {
  DbConnection& c = connection();
  // Each part within its own limit: the caller then sends them alone, and
  // the one too long is reported as it always was.
  const std::string check = duplicateCheckStatement(c, schema, booking, CheckRead::kPlain);
  if (check.size() > kMaxStatementLength ||
      translationStatement(c, schema, booking.functionCode).size() > kMaxStatementLength) {
    return false;
  }
  statement = translationAndCheckStatement(c, schema, booking.functionCode, check);
  return true;
}

StoreOutcome MysqlBookingStore::bookingCommitted(const char* schema,
                                                 const BookingRecord& booking) {
  return findBooking(schema, booking, CheckRead::kLocking);
}

StoreOutcome MysqlBookingStore::findBooking(const char* schema, const BookingRecord& booking,
                                            CheckRead read) {
  const std::string statement = duplicateCheckStatement(connection(), schema, booking, read);
  if (statement.size() > kMaxStatementLength) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement.c_str());
  DbRow row;
  return firstRow(query, row);
}

StoreOutcome MysqlBookingStore::insertBooking(const char* schema, const BookingRecord& booking,
                                              const char* terminalName) {
  const std::string statement = insertStatement(connection(), schema, booking, terminalName);
  if (statement.size() > kMaxStatementLength) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement.c_str());
  const DbStatus inserted = query.run();
  return inserted.isOk() ? StoreOutcome{} : failedOn(inserted);
}

InsertCommitOutcome MysqlBookingStore::insertAndCommit(const char* schema,
                                                       const BookingRecord& booking,
                                                       const char* terminalName,
                                                       const std::function<void()>& beforeSend,
                                                       const std::function<void()>& answered,
                                                       RiddenLookUp* next) {
  DbConnection& c = connection();
  const std::string statement = insertStatement(c, schema, booking, terminalName);
  // The next booking's look-up goes out only whole: a part too long is left
  // to that booking, which reports it as it always did.
  std::string lookUp;
  if (next != nullptr) {
    next->answered = false;
    if (!lookUpStatement(schema, *next->booking, lookUp)) next = nullptr;
  }
  // The statements are made before the rest ends, so only the send follows
  // it; the rest is waited out whatever becomes of them.
  beforeSend();
  InsertCommitOutcome outcome;
  if (statement.size() > kMaxStatementLength) {
    outcome.insert = {StoreResult::kStatementTooLong};
    answered();
    return outcome;
  }
  QueryHandle insert(c, statement.c_str());
  QueryHandle commit(c, "COMMIT");
  QueryHandle ride(c, lookUp.c_str());
  if (const DbStatus sent = insert.send(); !sent.isOk()) {
    outcome.insert = failedOn(sent);
    answered();
    return outcome;
  }
  DbStatus status = commit.send();
  // Each its own request, as the INSERT and the COMMIT: the connection
  // never takes several statements in one text. Should it not go out, the
  // answers before it tell what became of the connection.
  const bool rode = status.isOk() && next != nullptr && ride.send().isOk();
  bool refused = false;
  if (status.isOk()) {
    status = insert.readAnswer();
    // Only the server refuses. An answer lost or unreadable (a malformed
    // packet, a TLS error) leaves the COMMIT behind it in doubt.
    refused = status.answeredByServer();
    // Refused, so the COMMIT has none of the booking to commit; its answer
    // is still read, to keep the connection in step.
    if (refused) outcome.insert = failedOn(status);
    if (status.isOk() || refused) status = commit.readAnswer();
  }
  // The COMMIT's, or a COMMIT that could not be sent, or an INSERT answer
  // that did not come or could not be read: the COMMIT behind it may have
  // run all the same.
  if (!refused) outcome.commit = committed(status);
  answered();
  // Its answer follows the COMMIT's, and is read whenever the server
  // answered that (also with a refusal), so the connection stays in step;
  // never on a connection that ended or was closed.
  if (rode && (status.isOk() || (status.answeredByServer() && !status.connectionUnusable()))) {
    DbRow row = nullptr;
    const DbStatus read = ride.answerFirstRow(row, 3);
    next->outcome = read.connectionUnusable()
                        ? failedOn(read)
                        : lookUpAnswer(read, row, next->newCode, next->answer);
    next->answered = true;
  }
  return outcome;
}

StoreOutcome MysqlBookingStore::commit() { return committed(connection().commit()); }

StoreOutcome MysqlBookingStore::committed(const DbStatus& status) {
  if (status.isOk()) return {};
  // Only an error answer of the server refuses the COMMIT. Any other
  // failure (the answer lost, or read with a fault of the library's own,
  // or none) leaves it in doubt, as does a node that left the primary
  // component, which may have replicated it first.
  const bool unknown = !status.answeredByServer() || status.connectionUnusable();
  StoreOutcome outcome =
      unknown ? StoreOutcome::failure(StoreResult::kConnectionLost, status.number(),
                                      status.message())
              : failed(status);
  if (outcome.is(StoreResult::kConnectionLost) || outcome.is(StoreResult::kNodeUnusable)) {
    session_.commitInDoubt();
  }
  // Looked up on a new connection: this one may be out of step.
  if (unknown) connection().close();
  return outcome;
}

StoreOutcome MysqlBookingStore::reconnect() {
  const DbStatus connected = session_.connectNext();
  if (connected.isOk()) return {};
  // The message names the server that failed last.
  return StoreOutcome::failure(storeResultFor(connected), connected.number(),
                               connected.context() + ": " + connected.message());
}

StoreOutcome MysqlBookingStore::settle() {
  const DbStatus settled = session_.settle();
  if (settled.isOk()) return {};
  if (settled.code() == DbCode::kSessionNotEnded) {
    return StoreOutcome::failure(StoreResult::kUnsettled, settled.number(), settled.context());
  }
  return failed(settled);
}

StoreOutcome MysqlBookingStore::prepareUnsent(const std::string& statement) {
  if (statement.size() > kMaxStatementLength) return {StoreResult::kStatementTooLong};
  // The server resolves the tables and columns and checks the privileges
  // when it prepares a statement, the same as before it runs one.
  return run({"PREPARE dorvek_pruefung FROM '" + connection().escape(statement) + "'",
              "DEALLOCATE PREPARE dorvek_pruefung"});
}

StoreOutcome MysqlBookingStore::run(std::initializer_list<std::string> statements) {
  for (const std::string& statement : statements) {
    QueryHandle query(connection(), statement.c_str());
    if (const DbStatus ran = query.run(); !ran.isOk()) return failedOn(ran);
  }
  return {};
}

MysqlBookingStore::StatementVerdicts MysqlBookingStore::prepareUnrun(const char* schema) {
  const BookingRecord none{};
  DbConnection& c = connection();
  StatementVerdicts verdicts;
  verdicts.translation = prepareUnsent(translationStatement(c, schema, ""));
  verdicts.check = prepareUnsent(duplicateCheckStatement(c, schema, none, CheckRead::kPlain));
  verdicts.insert = prepareUnsent(insertStatement(c, schema, none, ""));
  return verdicts;
}

StoreOutcome MysqlBookingStore::shadowBookingTable(const char* schema) {
  const std::string table = qualifiedTable(schema, "Kvn321Bch");
  const std::string copy = qualifiedTable(schema, kShadowTemplate);
  const std::string dropCopy = "DROP TEMPORARY TABLE " + copy;
  StoreOutcome made = run({"CREATE TEMPORARY TABLE " + copy + " LIKE " + table});
  if (!made.is(StoreResult::kOk)) return made;
  made = run({"CREATE TEMPORARY TABLE " + table + " LIKE " + copy});
  // The copy has served its turn either way.
  const StoreOutcome dropped = run({dropCopy});
  if (!made.is(StoreResult::kOk)) return made;
  if (!dropped.is(StoreResult::kOk)) {
    (void)dropBookingTableShadow(schema);
    return dropped;
  }
  return {};
}

StoreOutcome MysqlBookingStore::dropBookingTableShadow(const char* schema) {
  return run({"DROP TEMPORARY TABLE " + qualifiedTable(schema, "Kvn321Bch")});
}

}  // namespace dorvek
