// The texts of the booking statements, built the one way the store sends
// them. Every value from the booking file is escaped for the connection
// and the schema (its outer blanks dropped) is quoted as an identifier, so
// no field can change a statement. Building sends nothing; the caller
// holds each text against its limit (booking/booking_store.h).
#ifndef DORVEK_DB_BOOKING_STATEMENTS_H_
#define DORVEK_DB_BOOKING_STATEMENTS_H_

#include <string>

#include "booking/booking_record.h"
#include "db/connection.h"

namespace dorvek {

// How the duplicate check reads: plain, or locking (it waits for a
// transaction that still holds the booking's row).
enum class CheckRead { kPlain, kLocking };

// The schema switch.
std::string switchStatement(const char* schema);
// The function code's translation alone: FcdNew of oldCode's rows.
std::string translationStatement(DbConnection& connection, const char* schema,
                                 const char* oldCode);
// The duplicate check: a row when an equal booking (personnel number, date,
// time, function type; never the code) is stored.
std::string duplicateCheckStatement(DbConnection& connection, const char* schema,
                                    const BookingRecord& booking, CheckRead read);
// Both in one statement and one row: the translation's FcdNew (NULL
// without one), whether a translation row was there (1/0), and whether
// duplicateCheck, the check's own text, found the booking (1/0).
std::string translationAndCheckStatement(DbConnection& connection, const char* schema,
                                         const char* oldCode, const std::string& duplicateCheck);
// The booking's INSERT into schema's Kvn321Bch.
std::string insertStatement(DbConnection& connection, const char* schema,
                            const BookingRecord& booking, const char* terminalName);
// schema's table, quoted, for the statements of a check before a run.
std::string qualifiedTable(const char* schema, const char* table);

}  // namespace dorvek

#endif  // DORVEK_DB_BOOKING_STATEMENTS_H_
