#include "db/mysql_booking_store.h"

#include <mysqld_error.h>

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace dorvek {
namespace {

constexpr const char* kSwitchFormat = "ALTER SESSION SET CURRENT_SCHEMA=%s";
constexpr const char* kLookupFormat = "SELECT FcdNew  FROM   %s  WHERE  FcdOld= '%s'";
constexpr const char* kExistsFormat =
    "SELECT BchPnr FROM  %s WHERE BchPnr = '%s' AND date_format(BchVon, '%%d.%%m.%%Y') = '%s'"
    " AND date_format(BchUhr,'%%H:%%i') = '%s' AND BchFkt = '%s'";
// Both look-ups of a booking in one statement: the translation's rows as
// the look-up alone returns them (the first one counts; FcdOld is never
// NULL, so a row without it means none), or one row of NULLs; each with
// the duplicate check's answer.
constexpr const char* kLookUpFormat =
    "SELECT u.FcdNew, u.FcdOld IS NOT NULL, EXISTS(%s) FROM (SELECT 1) AS one"
    " LEFT JOIN %s AS u ON u.FcdOld = '%s'";
constexpr const char* kInsertFormat =
    "INSERT INTO %s (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt, BchSta, BchDat, BchErf,"
    " BchTrm, BchKst)  VALUES ('%s',date_format('%s','%%Y-%%m-%%d'), timestamp('%s'), '%s','%s',"
    " NULL, 1, now(), 'KALVORN','%s','%s')";

// The check's copy of the booking table takes the real one's name only in
// a second step: a temporary table cannot be created LIKE the table it
// hides.
constexpr const char* kShadowTemplate = "Kvn321Bch_Pruefung";

// Each %s takes the next argument as it is, each %% becomes one %.
std::string formatStatement(const char* format, std::initializer_list<std::string_view> args) {
  std::string out;
  const std::string_view* next = args.begin();
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && next != args.end()) {
      out += *next++;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

template <size_t N>
std::string_view field(const char (&area)[N]) {
  return std::string_view(area, strnlen(area, N));
}

// The schema with its outer blanks dropped, quoted as an identifier, so the
// file's text names a schema and nothing else.
std::string quotedSchema(const char* schema) {
  std::string_view name(schema);
  const size_t first = name.find_first_not_of(' ');
  name = first == std::string_view::npos ? std::string_view() : name.substr(first);
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string tableName(const char* schema, const char* table) {
  return quotedSchema(schema) + "." + table;
}

// dd.mm.yyyy -> yyyy-mm-dd; a piece past the end of a short date is empty.
std::string isoDate(std::string_view date) {
  auto piece = [date](size_t pos, size_t count) {
    return pos < date.size() ? date.substr(pos, count) : std::string_view();
  };
  std::string out(piece(6, 4));
  out += '-';
  out += piece(3, 2);
  out += '-';
  out += piece(0, 2);
  return out;
}

// What a failing call's error number means for the booking in hand.
StoreResult resultOf(int32_t code) {
  switch (code) {
    case kDuplicateKey:
      return StoreResult::kDuplicateKey;
    case kServerGone:
    case kServerLost:
    case kServerLostExtended:
    case kConnectionKilled:
    case kServerShutdown:
      return StoreResult::kConnectionLost;
    case kNodeNotReady:
    case kCommitNotReplicated:
      return StoreResult::kNodeUnusable;
    case kDeadlock:
      return StoreResult::kConflict;
    default:
      return StoreResult::kFailed;
  }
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

StoreOutcome MysqlBookingStore::fail(int32_t code) {
  return StoreOutcome::failure(resultOf(code), code, connection().lastErrorMessage());
}

bool MysqlBookingStore::prepare(std::string statement, size_t limit) {
  statement_ = std::move(statement);
  return statement_.size() <= limit;
}

StoreOutcome MysqlBookingStore::firstRow(QueryHandle& query, DbRow& row) {
  const int32_t code = dbFirstRow(query, row);
  if (code == kNoMoreRows) return {StoreResult::kNotFound};
  return code != 0 ? fail(code) : StoreOutcome{StoreResult::kFound};
}

StoreOutcome MysqlBookingStore::switchSchema(const char* schema) {
  if (!prepare(formatStatement(kSwitchFormat, {quotedSchema(schema)}), kMaxSwitchStatementLength)) {
    return {StoreResult::kStatementTooLong};
  }
  QueryHandle query(connection(), statement_.c_str());
  DbRow row;
  StoreOutcome result = firstRow(query, row);
  if (result.is(StoreResult::kFound)) return {StoreResult::kSwitchRejected};
  // Servers of this kind refuse the statement, which counts as a switch
  // done; the tables are addressed through the schema instead.
  if (result.is(StoreResult::kNotFound) || result.is(StoreResult::kFailed)) return {};
  return result;
}

bool MysqlBookingStore::prepareLookup(const char* schema, const char* oldCode) {
  return prepare(formatStatement(kLookupFormat, {tableName(schema, "Kvn131FcdUeb"),
                                                 connection().escape(oldCode)}),
                 kMaxStatementLength);
}

bool MysqlBookingStore::prepareCheck(const char* schema, const BookingRecord& booking,
                                     const char* suffix) {
  DbConnection& c = connection();
  return prepare(formatStatement(kExistsFormat, {tableName(schema, "Kvn321Bch"),
                                                 c.escape(field(booking.personnelNumber)),
                                                 c.escape(field(booking.date)),
                                                 c.escape(field(booking.time)),
                                                 c.escape(field(booking.functionType))}) +
                     suffix,
                 kMaxStatementLength);
}

bool MysqlBookingStore::prepareInsert(const char* schema, const BookingRecord& booking,
                                      const char* terminalName) {
  DbConnection& c = connection();
  const std::string date = isoDate(field(booking.date));
  std::string timestamp = date;
  timestamp += ' ';
  timestamp += field(booking.time);
  timestamp += ":00";
  return prepare(formatStatement(kInsertFormat, {tableName(schema, "Kvn321Bch"),
                                                 c.escape(field(booking.personnelNumber)),
                                                 c.escape(date), c.escape(timestamp),
                                                 c.escape(field(booking.functionType)),
                                                 c.escape(field(booking.functionCode)),
                                                 c.escape(terminalName),
                                                 c.escape(field(booking.costCentre))}),
                 kMaxStatementLength);
}

StoreOutcome MysqlBookingStore::translation(const char* fcdNew, std::string& newCode) {
  if (fcdNew == nullptr) return {StoreResult::kFound};  // NULL: the caller's code stays
  if (std::strlen(fcdNew) > static_cast<size_t>(kFunctionCodeWidth)) {
    return {StoreResult::kFunctionCodeTooLong};
  }
  newCode = fcdNew;
  return {StoreResult::kFound};
}

StoreOutcome MysqlBookingStore::lookupFunctionCode(const char* schema, const char* oldCode,
                                                   std::string& newCode) {
  if (!prepareLookup(schema, oldCode)) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement_.c_str());
  DbRow row;
  const StoreOutcome result = firstRow(query, row);
  return result.is(StoreResult::kFound) ? translation(row[0], newCode) : result;
}

StoreOutcome MysqlBookingStore::bookingExists(const char* schema, const BookingRecord& booking) {
  return findBooking(schema, booking, "");
}

StoreOutcome MysqlBookingStore::lookUpBooking(const char* schema, const BookingRecord& booking,
                                              std::string& newCode, LookUpAnswer& answer) {
  // Each part within its own limit: the caller then sends them alone, and
  // the one too long is reported as it always was.
  if (!prepareLookup(schema, booking.functionCode) || !prepareCheck(schema, booking, "")) {
    return {StoreResult::kStatementTooLong};
  }
  // statement_ holds the check's own text now; it goes in whole.
  DbConnection& c = connection();
  statement_ = formatStatement(kLookUpFormat, {statement_, tableName(schema, "Kvn131FcdUeb"),
                                               c.escape(booking.functionCode)});
  QueryHandle query(c, statement_.c_str());
  DbRow row;
  const StoreOutcome result = firstRow(query, row);
  if (result.is(StoreResult::kNotFound)) {
    return StoreOutcome::failure(StoreResult::kFailed, -1, "no row");
  }
  if (!result.is(StoreResult::kFound)) return result;
  const bool translated = row[1] != nullptr && std::strcmp(row[1], "1") == 0;
  answer.translation =
      translated ? translation(row[0], newCode).result : StoreResult::kNotFound;
  answer.existing = row[2] != nullptr && std::strcmp(row[2], "1") == 0 ? StoreResult::kFound
                                                                        : StoreResult::kNotFound;
  return {};
}

StoreOutcome MysqlBookingStore::bookingCommitted(const char* schema,
                                                 const BookingRecord& booking) {
  // A locking read waits for the lock a transaction still holds on the row
  // it inserted; the unique key's first column keeps the locks to the
  // employee's rows.
  return findBooking(schema, booking, " LOCK IN SHARE MODE");
}

StoreOutcome MysqlBookingStore::findBooking(const char* schema, const BookingRecord& booking,
                                            const char* suffix) {
  if (!prepareCheck(schema, booking, suffix)) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement_.c_str());
  DbRow row;
  return firstRow(query, row);
}

StoreOutcome MysqlBookingStore::insertBooking(const char* schema, const BookingRecord& booking,
                                              const char* terminalName) {
  if (!prepareInsert(schema, booking, terminalName)) return {StoreResult::kStatementTooLong};
  QueryHandle query(connection(), statement_.c_str());
  const int32_t code = dbQuery(query);
  return code != 0 ? fail(code) : StoreOutcome{};
}

InsertCommitOutcome MysqlBookingStore::insertAndCommit(const char* schema,
                                                       const BookingRecord& booking,
                                                       const char* terminalName,
                                                       const std::function<void()>& beforeSend) {
  InsertCommitOutcome outcome;
  const bool prepared = prepareInsert(schema, booking, terminalName);
  beforeSend();
  if (!prepared) {
    outcome.insert = {StoreResult::kStatementTooLong};
    return outcome;
  }
  DbConnection& c = connection();
  QueryHandle insert(c, statement_.c_str());
  QueryHandle commit(c, "COMMIT");
  if (const int32_t code = dbSend(insert)) {
    outcome.insert = fail(code);
    return outcome;
  }
  int32_t code = dbSend(commit);
  if (code == 0) {
    code = dbReadResult(insert);
    if (answeredByServer(code)) {
      // Refused, so the COMMIT has none of the booking to commit; its
      // answer is still read, to keep the connection in step.
      outcome.insert = fail(code);
      (void)dbReadResult(commit);
      return outcome;
    }
    if (code == 0) code = dbReadResult(commit);
  }
  // The COMMIT's, or a lost answer of the INSERT: the COMMIT behind it may
  // have run all the same.
  outcome.commit = committed(code);
  return outcome;
}

StoreOutcome MysqlBookingStore::commit() { return committed(connection().commit()); }

StoreOutcome MysqlBookingStore::committed(int32_t code) {
  if (code == 0) return {};
  StoreOutcome outcome = fail(code);
  // The answer may be lost while the server goes on with the COMMIT; a
  // node that left the primary component may have replicated it first.
  if (outcome.is(StoreResult::kConnectionLost) || outcome.is(StoreResult::kNodeUnusable)) {
    session_.commitInDoubt();
  }
  return outcome;
}

StoreOutcome MysqlBookingStore::reconnect() {
  if (session_.connectNext() == 0) return {};
  return StoreOutcome::failure(resultOf(session_.lastError()), session_.lastError(),
                               session_.lastFailedName() + ": " + session_.lastErrorMessage());
}

StoreOutcome MysqlBookingStore::settle() {
  const int32_t code = session_.settle();
  if (code == 0) return {};
  if (code == kSessionNotEnded) {
    return StoreOutcome::failure(StoreResult::kUnsettled, code, session_.currentName());
  }
  return fail(code);
}

StoreOutcome MysqlBookingStore::prepareKept(bool prepared) {
  if (!prepared) return {StoreResult::kStatementTooLong};
  // The server resolves the tables and columns and checks the privileges
  // when it prepares a statement, the same as before it runs one.
  return run({"PREPARE dorvek_pruefung FROM '" + connection().escape(statement_) + "'",
              "DEALLOCATE PREPARE dorvek_pruefung"});
}

StoreOutcome MysqlBookingStore::run(std::initializer_list<std::string> statements) {
  for (const std::string& statement : statements) {
    QueryHandle query(connection(), statement.c_str());
    if (const int32_t code = dbQuery(query)) return fail(code);
  }
  return {};
}

MysqlBookingStore::StatementVerdicts MysqlBookingStore::prepareUnrun(const char* schema) {
  const BookingRecord none{};
  StatementVerdicts verdicts;
  verdicts.lookup = prepareKept(prepareLookup(schema, ""));
  verdicts.check = prepareKept(prepareCheck(schema, none, ""));
  verdicts.insert = prepareKept(prepareInsert(schema, none, ""));
  return verdicts;
}

StoreOutcome MysqlBookingStore::shadowBookingTable(const char* schema) {
  const std::string table = tableName(schema, "Kvn321Bch");
  const std::string copy = tableName(schema, kShadowTemplate);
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
  return run({"DROP TEMPORARY TABLE " + tableName(schema, "Kvn321Bch")});
}

}  // namespace dorvek
