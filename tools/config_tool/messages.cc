/*
 * Composes the German lines that dorVek-config prints and writes complaints to standard error.
 * complain is the only function here that prints; usageError builds on it and returns kExitUsage.
 * Each other function only returns text for its caller to pass to complain or to standard output.
 * Faults of the run's connection are worded by kind. Refusals of a statement, of the temporary
 * copy or of a single booking all end in refusalText, which classifies the server's error with
 * missingFor. Values from the file, the environment, the server or a booking go through shownText
 * or shownName before they are joined, several capped at 200 or 512.
 */
#include "config_tool/messages.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/exit_codes.h"
#include "connect/connection_texts.h"
#include "db/mysql_booking_store.h"
#include "platform/shown_text.h"
#include "transfer/run_notices.h"

namespace dorvek::tool {

// The message is passed as a %s argument, never as the format, so a '%' inside it from a path or a
// server text is printed as it is. The "dorVek-config: " prefix marks the line among the output of
// other programs.
void complain(const std::string& message) {
  // After what standard output holds so far, where both go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "dorVek-config: %s\n", message.c_str());
}

// Returns the status so that a caller can write "return usageError(...)", as main does.
int usageError(const std::string& message) {
  complain(message + " (Hilfe: dorVek-config --help)");
  return kExitUsage;
}

// The text begins in lower case because it follows the value's name. For example, kTooLong with
// 192 gives "ist zu lang (hoechstens 192 Zeichen)". kNone gives an empty string.
std::string valueFaultText(ValueFault fault, size_t maxLength) {
  switch (fault) {
    case ValueFault::kZeroByte:
      return "enthaelt ein Nullbyte";
    case ValueFault::kLineEnd:
      return "enthaelt ein Zeilenende";
    case ValueFault::kTooLong:
      return "ist zu lang (hoechstens " + std::to_string(maxLength) + " Zeichen)";
    case ValueFault::kNone:
      break;
  }
  return "";
}

// read.code() is passed to strerror as an errno, so this is only meaningful for a failed read.
std::string inputUnreadableText(const Status& read) {
  return "Standardeingabe nicht lesbar: " + std::string(std::strerror(read.code()));
}

std::string noDatabaseText(const std::string& path) {
  return path + ": kein Datenbankname (SCHEMA), so bricht dorVek ab";
}

std::string badSettingText(const std::string& path, const SettingProblem& problem) {
  return path + ": " + settingProblemText(problem) + "; so bricht dorVek ab";
}

// The switch returns for faults that lie in the environment, the file or the server list.
// kNoConnection, and kNone, fall through to the connection line built from the settings, the
// failure's number and its text.
std::string connectionFaultText(const std::string& path, const RunConnection& run,
                                const RunConnectionFault& fault) {
  const RunSettings& settings = run.settings;
  switch (fault.kind) {
    // The variable's value comes from the environment and is shown through shownText, together
    // with the allowed range 1 to kMaxTimeoutSeconds.
    case RunConnectionFault::kBadTimeout:
      return fault.variable + " hat den Wert \"" + shownText(fault.value) +
             "\", erlaubt sind ganze Sekunden von 1 bis " + std::to_string(kMaxTimeoutSeconds) +
             "; so bricht dorVek ab";
    case RunConnectionFault::kUnreadableFile:
      return configFileUnreadableText(fault.fileRead);
    case RunConnectionFault::kNoDatabase:
      return noDatabaseText(path);
    case RunConnectionFault::kBadSetting:
      return badSettingText(path, fault.problem);
    case RunConnectionFault::kBadServerList:
      return "Serverliste \"" + shownText(settings.hostName, 200) +
             "\" (NET8): " + endpointErrorText(fault.serverList) + "; so bricht dorVek ab";
    case RunConnectionFault::kNoConnection:
    case RunConnectionFault::kNone:
      break;
  }
  // The server prefix appears only when a failed server is named. Otherwise the line goes straight
  // from "Fehler N: " to the failure's text.
  const std::string failed =
      fault.failedServer.empty() ? "" : shownName(fault.failedServer) + ": ";
  return "keine Verbindung zur Datenbank " + shownText(settings.databaseName, 200) + " auf \"" +
         shownText(settings.hostName, 200) + "\" als \"" + shownText(settings.userName, 200) +
         "\": Fehler " + std::to_string(fault.connectFailure.number()) + ": " + failed +
         connectFailureText(fault.connectFailure);
}

namespace {

// The server's refusal: what it lacks, its message and number.
std::string refusalText(const StoreOutcome& refusal) {
  // A statement over kMaxStatementLength is reported by that limit alone; the error number and
  // message are not shown for it.
  if (refusal.is(StoreResult::kStatementTooLong)) {
    return "Anweisung laenger als " + std::to_string(kMaxStatementLength) + " Zeichen";
  }
  const char* missing = "";
  // The error number selects a German prefix naming what is lacking. kOther adds none, so the
  // server's message stands alone, as in "<message> (Fehler N)".
  switch (missingFor(refusal.error)) {
    case Missing::kSchema: missing = "Schema fehlt: "; break;
    case Missing::kTable: missing = "Tabelle fehlt: "; break;
    case Missing::kColumn: missing = "Spalte fehlt: "; break;
    case Missing::kPrivilege: missing = "Recht fehlt: "; break;
    case Missing::kOther: break;
  }
  // A server, or whoever answers in its place, chose these bytes.
  return missing + shownText(refusal.message, 512) + " (Fehler " +
         std::to_string(refusal.error) + ")";
}

// The record's fixed char arrays need not end in a null byte. strnlen stops at N, so a full 8-byte
// field is read as exactly 8 bytes and never past the array.
template <size_t N>
std::string shownField(const char (&area)[N]) {
  return shownText(std::string_view(area, strnlen(area, N)));
}

}  // namespace

// Names which of the run's three statements the server refused, on which table and for what
// purpose, followed by the refusal itself.
std::string statementRefusedText(const std::string& schema, RunStatement statement,
                                 const StoreOutcome& refusal) {
  const char* what = "";
  switch (statement) {
    case RunStatement::kLookup:
      what = "Kvn131FcdUeb nicht lesbar (Umsetzung der Funktionscodes)";
      break;
    case RunStatement::kCheck:
      what = "Kvn321Bch nicht lesbar (Pruefung auf doppelte Buchungen)";
      break;
    case RunStatement::kInsert:
      what = "in Kvn321Bch kann nicht eingefuegt werden";
      break;
  }
  return "Schema " + shownText(schema) + ": " + what + ", " + refusalText(refusal);
}

std::string shadowRefusedText(const std::string& schema, const StoreOutcome& refusal) {
  return "Schema " + shownText(schema) +
         ": Buchungen nicht geprueft, keine temporaere Kopie von Kvn321Bch (Recht CREATE "
         "TEMPORARY TABLES): " +
         refusalText(refusal);
}

// The line number together with the schema, personnel number, date and time lets the user find the
// refused booking in the booking file.
std::string bookingRefusedText(uint32_t line, const std::string& schema,
                               const BookingRecord& booking, const StoreOutcome& refusal) {
  return "Zeile " + std::to_string(line) + " (" + shownText(schema) + ", " +
         shownField(booking.personnelNumber) + ", " +
         shownField(booking.date) + ", " + shownField(booking.time) +
         "): der Server lehnt die Buchung ab: " + refusalText(refusal);
}

// outOfMemory takes precedence over fault. A fault that reports ok gives a bare "nicht lesbar"
// without a reason.
std::string bookingFileText(const std::string& path, const FileFault& fault, bool outOfMemory) {
  if (outOfMemory) return path + ": zu viele Buchungen fuer den Speicher";
  return path + ": nicht lesbar" + (fault.ok() ? std::string() : ": " + fileFaultText(fault));
}

// run.session is dereferenced, so it must be set, that is, the connection must have succeeded.
std::string connectedText(const RunConnection& run) {
  return "Verbunden mit " + shownName(run.session->currentName()) + " als \"" +
         shownText(run.settings.userName, 200) + "\", Zeichensatz latin1";
}

std::string statementsPassedText(const std::string& schema) {
  return "Schema " + shownText(schema) +
         ": Kvn131FcdUeb und Kvn321Bch mit allen Spalten, lesen und einfuegen erlaubt";
}

// Only exactly 1 takes the singular; 0 reads "0 Buchungen".
std::string bookingsPassedText(const std::string& schema, size_t count) {
  return "Schema " + shownText(schema) + ": " + std::to_string(count) +
         (count == 1 ? " Buchung" : " Buchungen") + " geprueft, keine abgelehnt";
}

// findings counts the lines complained about. 0 gives the success sentence, and 3 gives "3
// Befunde, ein Lauf ginge so nicht durch."
std::string verdictText(size_t findings) {
  if (findings == 0) return "Ein Lauf mit diesen Einstellungen ginge durch.";
  return std::to_string(findings) + (findings == 1 ? " Befund" : " Befunde") +
         ", ein Lauf ginge so nicht durch.";
}

}  // namespace dorvek::tool
