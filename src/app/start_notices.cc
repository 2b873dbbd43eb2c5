/*
 * Writes the German lines that stop a run before its booking loop, each to the stream the caller
 * passes. Paths go through shownPath and names through shownText. The texts for connection, file
 * and setting faults come from shared helpers. noticeConnectionFault chooses its line from the
 * fault's kind and writes nothing for kNone. The other functions each write one fixed line filled
 * in with their arguments.
 */
#include "app/start_notices.h"

#include <cstring>
#include <string>

#include "connect/connection_texts.h"
#include "platform/shown_text.h"
#include "transfer/run_notices.h"

namespace dorvek {
namespace {

// How much of a setting or a server's name a line shows.
constexpr size_t kNameBytes = 200;

// Every setting and server name printed here goes through shownText with the one limit of
// kNameBytes.
std::string shownSetting(const std::string& text) { return shownText(text, kNameBytes); }

}  // namespace

// main hands this text to setSecondSignalNotice before anything else runs.
const char kSecondSignalBeforeLoop[] =
    "dorVek: Sofortiger Abbruch auf zweites Signal vor der ersten Buchung, nichts gespeichert.\n";

void noticeConnectionFault(FILE* err, const char* configPath, const RunConnectionFault& fault,
                           const RunSettings& settings) {
  switch (fault.kind) {
    case RunConnectionFault::kNone:
      return;
    case RunConnectionFault::kBadTimeout:
      // The rejected value is shown through shownText without the kNameBytes limit that names get.
      std::fprintf(err,
                   "dorVek: Ungueltiger Wert \"%s\" in %s (ganze Sekunden von 1 bis %lu), "
                   "Abbruch.\n",
                   shownText(fault.value).c_str(), fault.variable.c_str(), kMaxTimeoutSeconds);
      return;
    case RunConnectionFault::kUnreadableFile:
      std::fprintf(err, "dorVek: %s, nichts uebertragen.\n", configFileUnreadableText(fault.fileRead).c_str());
      return;
    case RunConnectionFault::kNoDatabase:
      // There is no database name to show, so the line names the configuration path instead.
      std::fprintf(err,
                   "dorVek: Kein Datenbankname in %s (Schluessel SCHEMA fehlt oder hat weniger "
                   "als 2 Zeichen, oder die Datei fehlt).\n",
                   shownPath(configPath).c_str());
      return;
    case RunConnectionFault::kBadSetting:
      std::fprintf(err, "dorVek: Ungueltige Einstellung in %s: %s\n", shownPath(configPath).c_str(),
                   settingProblemText(fault.problem).c_str());
      return;
    case RunConnectionFault::kBadServerList:
      std::fprintf(err, "dorVek: Ungueltige Serverliste \"%s\" (NET8): %s.\n",
                   shownSetting(settings.hostName).c_str(), endpointErrorText(fault.serverList).c_str());
      return;
    // With an empty failedServer the message stands alone; otherwise it is prefixed, so server
    // "db2" and message "X" give "db2: X".
    case RunConnectionFault::kNoConnection: {
      // The server that gave the error is named only with several.
      const std::string message = connectFailureText(fault.connectFailure);
      const std::string where =
          fault.failedServer.empty() ? message : shownSetting(fault.failedServer) + ": " + message;
      std::fprintf(err,
                   "dorVek: Keine Verbindung zur Datenbank %s auf \"%s\" als \"%s\": Fehler %d: %s\n",
                   shownSetting(settings.databaseName).c_str(), shownSetting(settings.hostName).c_str(),
                   shownSetting(settings.userName).c_str(), static_cast<int>(fault.connectFailure.number()),
                   where.c_str());
      return;
    }
  }
}

// runTransfer calls this before replace(), so neither file has been emptied.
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

void noticeBookingFileUnreadable(FILE* err, const char* sourcePath, const FileFault& fault) {
  std::fprintf(err,
               "dorVek: Buchungsdatei %s kann nicht gelesen werden (%s), nichts uebertragen.\n",
               shownPath(sourcePath).c_str(), fileFaultText(fault).c_str());
}

// runTransfer passes the table's size, the number of bookings read before the error.
void noticeReadError(FILE* err, size_t bookingsRead, const char* sourcePath, int errnum) {
  std::fprintf(err,
               "dorVek: Lesefehler nach Buchung %zu in der Buchungsdatei %s (%s), nichts "
               "uebertragen.\n",
               bookingsRead, shownPath(sourcePath).c_str(), std::strerror(errnum));
}

void noticeOutOfMemory(FILE* err) {
  std::fputs("dorVek: Nicht genug Speicher fuer die Buchungstabelle.\n", err);
}

}  // namespace dorvek
