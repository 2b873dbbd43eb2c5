// dorVek: moves time-and-attendance bookings from a fixed-width file into
// the database.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run_summary.h"
#include "app/transfer_run.h"
#include "booking/booking_record.h"
#include "outcome/run_outcome.h"
#include "platform/secret_text.h"
#include "platform/stop_signal.h"
#include "app/start_notices.h"

namespace {

void printUsage() {
  std::fputs("Syntax: dorVek.exe [[VANTORIUM-Ini-Datei] [Quelle]", stdout);
  std::fputs(" [RZL-Berechnungsdatei]] [Terminalname]\n\n", stdout);
}

// Follows the usage line, which ends with an empty line.
const char kHelp[] =
    "dorVek uebertraegt die Buchungen der Quelldatei (feste Spaltenbreiten) in\n"
    "die Datenbank, jede Buchung mit eigenem COMMIT, und schreibt fuer jeden\n"
    "Mitarbeitertag mit neuen Buchungen eine Zeile in die RZL-Berechnungsdatei.\n"
    "\n"
    "  VANTORIUM-Ini-Datei    Konfigurationsdatei mit den Verbindungsdaten\n"
    "                         (anlegen und pruefen mit dorVek-config)\n"
    "  Quelle                 Buchungsdatei; fehlt sie, ist nichts zu tun\n"
    "  RZL-Berechnungsdatei   wird zu Beginn leer angelegt\n"
    "  Terminalname           optional, wird mit jeder Buchung gespeichert\n"
    "\n"
    "Rueckgabewert: 0 wenn der Lauf sein Ende erreicht hat, 255 bei einem\n"
    "Abbruch, 1 wenn eine Anweisung zu lang ist. Mehr: man dorVek\n";

// The single argument --help or --version; anything else is a run or the
// usage line, as it always was.
bool handleInfoOption(int argc, char** argv, int& status) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    printUsage();
    std::fputs(kHelp, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("dorVek " DORVEK_VERSION "\n", stdout);
  } else {
    return false;
  }
  status = std::fflush(stdout) == 0 ? dorvek::kStatusDone : dorvek::kStatusFailed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The memory holds the password (and, while the configuration is read,
  // its enciphered form).
  dorvek::keepMemoryPrivate();
  // Before anything else: until then SIGTERM ends the program wherever it
  // is, between a booking's commit and its echo too.
  dorvek::installStopHandlers();
  dorvek::setSecondSignalNotice(dorvek::kSecondSignalBeforeLoop);
  if (int status; handleInfoOption(argc, argv, status)) return status;
  if (argc != 4 && argc != 5) {
    printUsage();
    return dorvek::kStatusFailed;
  }
  char terminalName[dorvek::kTerminalNameWidth + 1] = {};
  if (argc == 5) std::strncpy(terminalName, argv[4], dorvek::kTerminalNameWidth);
  dorvek::RunCounts counts;
  const int status = dorvek::runTransfer(argv[1], argv[2], argv[3], terminalName, counts);
  // For the runner's metrics. A summary that cannot be written does not
  // change what the run did: the runner finds it missing and says so.
  if (const char* summary = std::getenv(dorvek::kSummaryVariable); summary != nullptr && *summary != '\0') {
    (void)dorvek::writeRunSummary(summary, status, counts);
  }
  return status;
}
