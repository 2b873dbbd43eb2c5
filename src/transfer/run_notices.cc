#include "transfer/run_notices.h"

#include <cstring>

#include "platform/owned_path.h"
#include "platform/shown_text.h"

namespace dorvek {
namespace {

// How much of a server's message, a server's name and a path a line shows:
// a server's message is at most 512 bytes.
constexpr size_t kMessageBytes = 512;
constexpr size_t kNameBytes = 200;
constexpr size_t kPathBytes = 4096;

// Text from outside on a line of ours: a server's message may hold escape
// sequences for the terminal that shows it, a path or a field any byte.
std::string shownMessage(const std::string& message) { return shownText(message, kMessageBytes); }
std::string shownName(const std::string& name) { return shownText(name, kNameBytes); }
std::string shownPath(const char* path) { return shownText(path, kPathBytes); }

// "Fehler N: message", as every line names a server's failure.
std::string failureText(const StoreOutcome& fault) {
  return "Fehler " + std::to_string(fault.error) + ": " + shownMessage(fault.message);
}

int asInt(int32_t n) { return static_cast<int>(n); }

// strerror, and the German for the refusals of openOwnedFile.
const char* fileErrorText(int errnum) {
  if (errnum == kForeignLink) return "Pfad fuehrt ueber einen Verweis eines anderen Benutzers";
  if (errnum == kNotRegularFile) return "keine gewoehnliche Datei";
  return std::strerror(errnum);
}

}  // namespace

void noticeBadTimeout(FILE* err, const char* variable, const char* value,
                      unsigned long maxSeconds) {
  std::fprintf(err,
               "dorVek: Ungueltiger Wert \"%s\" in %s (ganze Sekunden von 1 bis %lu), "
               "Abbruch.\n",
               value, variable, maxSeconds);
}

void noticeNoDatabase(FILE* err, const char* configPath) {
  std::fprintf(err,
               "dorVek: Kein Datenbankname in %s (Schluessel SCHEMA fehlt oder hat weniger "
               "als 2 Zeichen, oder die Datei fehlt).\n",
               shownPath(configPath).c_str());
}

void noticeBadSetting(FILE* err, const char* configPath, const std::string& problem) {
  std::fprintf(err, "dorVek: Ungueltige Einstellung in %s: %s\n", shownPath(configPath).c_str(),
               problem.c_str());
}

void noticeBadServerList(FILE* err, const std::string& hostSetting, const std::string& why) {
  std::fprintf(err, "dorVek: Ungueltige Serverliste \"%s\" (NET8): %s.\n", hostSetting.c_str(),
               why.c_str());
}

void noticeNoConnection(FILE* err, const std::string& database, const std::string& hostSetting,
                        const std::string& user, int32_t code, const std::string& failedServer,
                        const std::string& message) {
  const std::string where =
      failedServer.empty() ? message : shownName(failedServer) + ": " + message;
  std::fprintf(err,
               "dorVek: Keine Verbindung zur Datenbank %s auf \"%s\" als \"%s\": Fehler %d: %s\n",
               database.c_str(), hostSetting.c_str(), user.c_str(), asInt(code), where.c_str());
}

void noticeListIsBookingFile(FILE* err, const char* listPath, const char* sourcePath) {
  std::fprintf(err,
               "dorVek: RZL-Berechnungsdatei %s ist die Buchungsdatei %s, Abbruch ohne "
               "Aenderung.\n",
               shownPath(listPath).c_str(), shownPath(sourcePath).c_str());
}

void noticeListNotCreated(FILE* err, const char* listPath, int errnum) {
  std::fprintf(err, "dorVek: RZL-Berechnungsdatei %s kann nicht angelegt werden (%s).\n",
               shownPath(listPath).c_str(), std::strerror(errnum));
}

void noticeBookingFileUnreadable(FILE* err, const char* sourcePath, int errnum) {
  std::fprintf(err,
               "dorVek: Buchungsdatei %s kann nicht gelesen werden (%s), nichts uebertragen.\n",
               shownPath(sourcePath).c_str(), fileErrorText(errnum));
}

void noticeReadError(FILE* err, size_t bookingsRead, const char* sourcePath, int errnum) {
  std::fprintf(err,
               "dorVek: Lesefehler nach Buchung %zu in der Buchungsdatei %s (%s), nichts "
               "uebertragen.\n",
               bookingsRead, shownPath(sourcePath).c_str(), std::strerror(errnum));
}

void noticeOutOfMemory(FILE* err) {
  std::fputs("dorVek: Nicht genug Speicher fuer die Buchungstabelle.\n", err);
}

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

void secondSignalNotice(char* line, size_t size, bool beforeLoop, int32_t sequenceNumber,
                        size_t handled, size_t total) {
  if (beforeLoop) {
    std::snprintf(line, size,
                  "dorVek: Sofortiger Abbruch auf zweites Signal vor der ersten Buchung, nichts "
                  "gespeichert.\n");
  } else if (sequenceNumber > 0) {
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

void noticeStatementTooLong(FILE* err, const char* what, int32_t sequenceNumber, size_t limit) {
  std::fprintf(err,
               "dorVek: Anweisung (%s) fuer Buchung %d passt nicht in %zu Zeichen, nichts "
               "gesendet, Abbruch.\n",
               what, asInt(sequenceNumber), limit);
}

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
  std::fprintf(err, "dorVek: Buchung %d auf %s %d-mal im Konflikt (Fehler %d), Abbruch.\n",
               asInt(sequenceNumber), shownName(server).c_str(), conflicts, asInt(fault.error));
}

void noticeListLineLost(FILE* err, const char* schema, const char* personnelNumber,
                        const char* date, const std::string& listPath, int errnum,
                        int32_t sequenceNumber) {
  // The booking was not sent: the run ends before anything is stored
  // that the list would not name.
  std::fprintf(err,
               "dorVek: Zeile \"%s,%s,%s\" nicht in die RZL-Berechnungsdatei %s geschrieben "
               "(%s); Buchung %d nicht gespeichert, Abbruch.\n",
               shownText(schema).c_str(), shownText(personnelNumber).c_str(),
               shownText(date).c_str(), shownPath(listPath.c_str()).c_str(), std::strerror(errnum),
               asInt(sequenceNumber));
}

void noticeFailover(FILE* err, const std::string& failed, int32_t sequenceNumber,
                    const StoreOutcome& fault, const std::string& next) {
  std::fprintf(err, "dorVek: Server %s versagte bei Buchung %d (%s), weiter auf %s.\n",
               shownName(failed).c_str(), asInt(sequenceNumber), failureText(fault).c_str(),
               shownName(next).c_str());
}

std::string noFailoverReason(const StoreOutcome* lastTry, int maxFailovers) {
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

std::string noNewConnection(const StoreOutcome& fault) {
  return "keine Pruefung danach moeglich (" + failureText(fault) + ")";
}

std::string checkFailed(const StoreOutcome& fault) {
  return "die Pruefung danach schlug fehl (" + failureText(fault) + ")";
}

std::string sessionDidNotEnd(const StoreOutcome& fault) {
  return "seine Sitzung auf dem Server endete nicht rechtzeitig (" + failureText(fault) + ")";
}

std::string serverFailed(const std::string& failed, const StoreOutcome& fault,
                         const std::string& reason) {
  return "Server " + shownName(failed) + " versagte (" + failureText(fault) + "); " + reason;
}

}  // namespace dorvek
