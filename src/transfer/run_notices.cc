/*
 * Formats the German lines the transfer loop writes on standard error when it stops, loses its
 * output, fails over or gives up on a booking, and builds the text pieces callers splice into
 * them. Anything from outside (server messages and names, booking fields, the list path) passes
 * through shownText or shownPath before it is printed, capped by the byte limits below.
 * secondSignalNotice alone writes into a caller's buffer instead of a stream, so the loop prepares
 * that line ahead of time for the second signal. The reason builders return strings that become
 * the why of noticeLostCommit or the reason of noticeNoFailover.
 */
#include "transfer/run_notices.h"

#include <cstring>

#include "platform/shown_text.h"

namespace dorvek {
namespace {

// How much of a server's message and a server's name a line shows: a
// server's message is at most 512 bytes.
constexpr size_t kMessageBytes = 512;
constexpr size_t kNameBytes = 200;

// Text from outside on a line of ours: a server's message may hold escape
// sequences for the terminal that shows it, a field any byte.
std::string shownMessage(const std::string& message) { return shownText(message, kMessageBytes); }
// Used for every server name on a failover, conflict or no-failover line, so a name from the
// configuration cannot carry terminal control bytes.
std::string shownName(const std::string& name) { return shownText(name, kNameBytes); }

// "Fehler N: message", as every line names a server's failure.
std::string failureText(const StoreOutcome& fault) {
  // For example, error 7 with message "gone" gives "Fehler 7: gone"; the message is cut to
  // kMessageBytes.
  return "Fehler " + std::to_string(fault.error) + ": " + shownMessage(fault.message);
}

// The %d conversions expect int, so each int32_t is cast explicitly before it goes through the
// variadic call.
int asInt(int32_t n) { return static_cast<int>(n); }

}  // namespace

void noticeStopped(FILE* err, size_t handled, size_t total) {
  std::fprintf(err, "dorVek: Abbruch auf Signal: %zu von %zu Buchungen bearbeitet.\n", handled,
               total);
}

void noticeOutputLost(FILE* err, int errnum, size_t handled, size_t total) {
  std::fprintf(err,
               "dorVek: Standardausgabe nicht schreibbar (%s): %zu von %zu Buchungen "
               "bearbeitet, Abbruch.\n",
               std::strerror(errnum), handled, total);
}

void secondSignalNotice(char* line, size_t size, int32_t sequenceNumber, size_t handled,
                        size_t total) {
  // Zero or below means no booking in hand, so the line leaves out the clause about whether a
  // booking was stored; snprintf cuts the line to size and still ends it with a NUL.
  if (sequenceNumber > 0) {
    std::snprintf(line, size,
                  "dorVek: Sofortiger Abbruch auf zweites Signal: %zu von %zu Buchungen "
                  "bearbeitet, ob Buchung %d gespeichert ist, ist unbekannt.\n",
                  handled, total, asInt(sequenceNumber));
  } else {
    std::snprintf(line, size,
                  "dorVek: Sofortiger Abbruch auf zweites Signal: %zu von %zu Buchungen "
                  "bearbeitet.\n",
                  handled, total);
  }
}

// what names the statement that did not fit, such as the schema switch, and limit is the length it
// had to fit in.
void noticeStatementTooLong(FILE* err, const char* what, int32_t sequenceNumber, size_t limit) {
  std::fprintf(err,
               "dorVek: Anweisung (%s) fuer Buchung %d passt nicht in %zu Zeichen, nichts "
               "gesendet, Abbruch.\n",
               what, asInt(sequenceNumber), limit);
}

// Only the error number is shown here, not the server's message.
void noticeConnectionLostBefore(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault) {
  std::fprintf(err,
               "dorVek: Verbindung zum Datenbankserver verloren (Fehler %d), Abbruch vor "
               "Buchung %d.\n",
               asInt(fault.error), asInt(sequenceNumber));
}

void noticeInsertFailed(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault) {
  std::fprintf(err, "dorVek: SQL-Fehler %d beim Einfuegen von Buchung %d, Abbruch.\n",
               asInt(fault.error), asInt(sequenceNumber));
}

void noticeNotSendable(FILE* err, int32_t sequenceNumber) {
  std::fprintf(err,
               "dorVek: Buchung %d nicht gesendet: Schema, Personalnummer oder Datum enthaelt ein "
               "Komma oder Steuerzeichen, Abbruch.\n",
               asInt(sequenceNumber));
}

void noticeCommitRefused(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault) {
  std::fprintf(err,
               "dorVek: COMMIT fuer Buchung %d abgelehnt (Fehler %d), Buchung nicht "
               "gespeichert, Abbruch.\n",
               asInt(sequenceNumber), asInt(fault.error));
}

void noticeConflicts(FILE* err, int32_t sequenceNumber, const std::string& server, int conflicts,
                     const StoreOutcome& fault) {
  // conflicts is the attempt count that went over the retry limit, so it is one more than the
  // retries allowed.
  std::fprintf(err, "dorVek: Buchung %d auf %s %d-mal im Konflikt (Fehler %d), Abbruch.\n",
               asInt(sequenceNumber), shownName(server).c_str(), conflicts, asInt(fault.error));
}

// Booking fields may hold any byte, so each passes through shownText before it is quoted in the
// line.
void noticeListLineLost(FILE* err, const char* schema, const char* personnelNumber,
                        const char* date, const std::string& listPath, int errnum,
                        int32_t sequenceNumber) {
  // The booking was not sent: the run ends before anything is stored
  // that the list would not name.
  std::fprintf(err,
               "dorVek: Zeile \"%s,%s,%s\" nicht in die RZL-Berechnungsdatei %s geschrieben "
               "(%s); Buchung %d nicht gespeichert, Abbruch.\n",
               shownText(schema).c_str(), shownText(personnelNumber).c_str(),
               shownText(date).c_str(), shownPath(listPath).c_str(), std::strerror(errnum),
               asInt(sequenceNumber));
}

void noticeFailover(FILE* err, const std::string& failed, int32_t sequenceNumber,
                    const StoreOutcome& fault, const std::string& next) {
  std::fprintf(err, "dorVek: Server %s versagte bei Buchung %d (%s), weiter auf %s.\n",
               shownName(failed).c_str(), asInt(sequenceNumber), failureText(fault).c_str(),
               shownName(next).c_str());
}

std::string noFailoverReason(const StoreOutcome* lastTry, int maxFailovers) {
  // A null lastTry means the failover limit was reached; with maxFailovers 3 the reason reads
  // "schon 3 Serverwechsel in diesem Lauf".
  if (lastTry == nullptr) return "schon " + std::to_string(maxFailovers) + " Serverwechsel in diesem Lauf";
  return "kein Server der Liste nutzbar (zuletzt Fehler " + std::to_string(lastTry->error) +
         " von " + shownMessage(lastTry->message) + ")";
}

void noticeNoFailover(FILE* err, const std::string& failed, int32_t sequenceNumber,
                      const StoreOutcome& fault, const std::string& reason) {
  std::fprintf(err, "dorVek: Server %s versagte bei Buchung %d (%s); %s; Abbruch.\n",
               shownName(failed).c_str(), asInt(sequenceNumber), failureText(fault).c_str(),
               reason.c_str());
}

void noticeLostCommit(FILE* err, int32_t sequenceNumber, int32_t lostCommit, LostCommitFate fate,
                      const std::string& why) {
  // Each fate prints its own line and returns; why is used only for kUnknown, where it holds one
  // of the reasons built below.
  switch (fate) {
    case LostCommitFate::kStored:
      std::fprintf(err,
                   "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); neu verbunden ist "
                   "sie gespeichert und gelistet, Abbruch.\n",
                   asInt(sequenceNumber), asInt(lostCommit));
      return;
    case LostCommitFate::kNotStored:
      std::fprintf(err,
                   "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); neu verbunden ist "
                   "sie nicht gespeichert, Abbruch.\n",
                   asInt(sequenceNumber), asInt(lostCommit));
      return;
    case LostCommitFate::kUnknown:
      std::fprintf(err,
                   "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); %s; Buchung "
                   "moeglicherweise gespeichert, Abbruch.\n",
                   asInt(sequenceNumber), asInt(lostCommit), why.c_str());
      return;
  }
}

// The reconnect itself failed, so the booking could not be looked up at all.
std::string noNewConnection(const StoreOutcome& fault) {
  return "keine Pruefung danach moeglich (" + failureText(fault) + ")";
}

std::string checkFailed(const StoreOutcome& fault) {
  return "die Pruefung danach schlug fehl (" + failureText(fault) + ")";
}

// Used when the fault is kUnsettled: the session that sent the COMMIT had not ended, so no look-up
// was made.
std::string sessionDidNotEnd(const StoreOutcome& fault) {
  return "seine Sitzung auf dem Server endete nicht rechtzeitig (" + failureText(fault) + ")";
}

std::string serverFailed(const std::string& failed, const StoreOutcome& fault,
                         const std::string& reason) {
  // The reason usually comes from noFailoverReason, so the result reads "Server X versagte (Fehler
  // N: ...); reason".
  return "Server " + shownName(failed) + " versagte (" + failureText(fault) + "); " + reason;
}

std::string fileFaultText(const FileFault& fault) {
  // Only the two path faults have their own wording; kSystem and kNone fall through to the text
  // for errnum.
  switch (fault.kind) {
    case FileFault::kForeignLink:
      return "Pfad fuehrt ueber einen Verweis eines anderen Benutzers";
    case FileFault::kNotRegularFile:
      return "keine gewoehnliche Datei";
    case FileFault::kSystem:
    case FileFault::kNone:
      break;
  }
  return std::strerror(fault.errnum);
}

}  // namespace dorvek
