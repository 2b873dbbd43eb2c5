#include "db/booking_statements.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace dorvek {
namespace {

constexpr const char* kSwitchFormat = "ALTER SESSION SET CURRENT_SCHEMA=%s";
constexpr const char* kTranslationFormat = "SELECT FcdNew  FROM   %s  WHERE  FcdOld= '%s'";
constexpr const char* kDuplicateCheckFormat =
    "SELECT BchPnr FROM  %s WHERE BchPnr = '%s' AND date_format(BchVon, '%%d.%%m.%%Y') = '%s'"
    " AND date_format(BchUhr,'%%H:%%i') = '%s' AND BchFkt = '%s'";
// The translation's rows as the translation alone returns them (the first
// one counts; FcdOld is never NULL, so a row without it means none), or one
// row of NULLs; each with the duplicate check's answer.
constexpr const char* kTranslationAndCheckFormat =
    "SELECT u.FcdNew, u.FcdOld IS NOT NULL, EXISTS(%s) FROM (SELECT 1) AS one"
    " LEFT JOIN %s AS u ON u.FcdOld = '%s'";
constexpr const char* kInsertFormat =
    "INSERT INTO %s (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt, BchSta, BchDat, BchErf,"
    " BchTrm, BchKst)  VALUES ('%s',date_format('%s','%%Y-%%m-%%d'), timestamp('%s'), '%s','%s',"
    " NULL, 1, now(), 'KALVORN','%s','%s')";
// A locking read waits for the lock a transaction still holds on the row it
// inserted; the unique key's first column keeps the locks to the employee's
// rows.
constexpr const char* kLockingSuffix = " LOCK IN SHARE MODE";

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

}  // namespace

std::string qualifiedTable(const char* schema, const char* table) {
  return quotedSchema(schema) + "." + table;
}

std::string switchStatement(const char* schema) {
  return formatStatement(kSwitchFormat, {quotedSchema(schema)});
}

std::string translationStatement(DbConnection& connection, const char* schema,
                                 const char* oldCode) {
  return formatStatement(kTranslationFormat, {qualifiedTable(schema, "Kvn131FcdUeb"),
                                              connection.escape(oldCode)});
}

std::string duplicateCheckStatement(DbConnection& connection, const char* schema,
                                    const BookingRecord& booking, CheckRead read) {
  DbConnection& c = connection;
  std::string statement = formatStatement(
      kDuplicateCheckFormat,
      {qualifiedTable(schema, "Kvn321Bch"), c.escape(field(booking.personnelNumber)),
       c.escape(field(booking.date)), c.escape(field(booking.time)),
       c.escape(field(booking.functionType))});
  if (read == CheckRead::kLocking) statement += kLockingSuffix;
  return statement;
}

std::string translationAndCheckStatement(DbConnection& connection, const char* schema,
                                         const char* oldCode, const std::string& duplicateCheck) {
  return formatStatement(kTranslationAndCheckFormat,
                         {duplicateCheck, qualifiedTable(schema, "Kvn131FcdUeb"),
                          connection.escape(oldCode)});
}

std::string insertStatement(DbConnection& connection, const char* schema,
                            const BookingRecord& booking, const char* terminalName) {
  DbConnection& c = connection;
  const std::string date = isoDate(field(booking.date));
  std::string timestamp = date;
  timestamp += ' ';
  timestamp += field(booking.time);
  timestamp += ":00";
  return formatStatement(kInsertFormat, {qualifiedTable(schema, "Kvn321Bch"),
                                         c.escape(field(booking.personnelNumber)),
                                         c.escape(date), c.escape(timestamp),
                                         c.escape(field(booking.functionType)),
                                         c.escape(field(booking.functionCode)),
                                         c.escape(terminalName),
                                         c.escape(field(booking.costCentre))});
}

}  // namespace dorvek
