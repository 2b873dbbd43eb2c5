/*
 * Builds the German lines the runner writes: a file taken, transferred, kept or set aside, a list
 * published, a folder blocked, a stop on a signal, bad arguments, and faults of the spool or the
 * settings. Names an outside party can choose, such as a terminal, a fault's context or a
 * setting's value, go through shownName, and spool places come from the spool layout's helpers.
 */
#include "runner/texts.h"

#include <cstring>

#include "platform/shown_text.h"
#include "spool/layout.h"
#include "spool/texts.h"

namespace dorvek::run {
namespace {

// Gives the first word of a fault line, naming the part of the runner that failed; the empty text
// after the switch is reached only with a value outside the enum.
const char* faultWord(Fault fault) {
  switch (fault) {
    case Fault::kSpool:
      return "Spool";
    case Fault::kInbox:
      return "Eingang";
    case Fault::kTake:
      return "Uebernahme";
    case Fault::kLock:
      return "Sperre";
    case Fault::kMetrics:
      return "Metriken";
    case Fault::kWatch:
      return "Beobachtung";
  }
  return "";
}

// Appends the environment file the settings came from, as in "DORVEK_CONFIG ist nicht gesetzt
// (FILE)".
std::string inEnvFile(const std::string& text, const char* envFile) { return text + " (" + envFile + ")"; }

}  // namespace

// ofCutShortRun only changes the wording, adding that the list's run was cut short.
std::string listPublishedLine(uint64_t number, bool ofCutShortRun) {
  return "Liste " + spool::publishedPlace(number) +
         (ofCutShortRun ? " eines abgebrochenen Laufs veroeffentlicht." : " veroeffentlicht.");
}

std::string fileTakenLine(const spool::InboxFile& file, uint64_t claim) {
  return "Datei " + spool::shownPlace(spool::kInbox, file) + " uebernommen als " +
         spool::claimPlace(spool::kWork, claim) + ".";
}

std::string fileDoneLine(const spool::Claim& claim) {
  return "Datei " + spool::shownPlace(spool::kWork, claim) + " uebertragen, nach " +
         spool::claimPlace(spool::kDone, claim.number) + ".";
}

std::string fileKeptLine(const spool::Claim& claim, int status) {
  return "Datei " + spool::shownPlace(spool::kWork, claim) + ": Status " + std::to_string(status) +
         ", bleibt fuer den naechsten Lauf.";
}

// from goes into the line as given; only the failed claim's place and the reason's text are
// formatted here.
std::string fileFailedLine(const std::string& from, uint64_t claim, const spool::Reason& reason) {
  return "Datei " + from + " nach " + spool::claimPlace(spool::kFailed, claim) + " gelegt: " +
         spool::reasonText(reason) + ".";
}

// A failure's context may hold a name a collector chose.
std::string faultLine(Fault fault, const Status& status) {
  // strerror turns the status's code into the C library's text, so ENOSPC reads "No space left on
  // device" after the part's word and the escaped context.
  return std::string(faultWord(fault)) + ": " + shownName(status.context(), 4096) + ": " +
         std::strerror(status.code());
}

// The folder is named relative to the spool, as inbox/TERMINAL, with the terminal escaped.
std::string folderBlockedLine(const std::string& terminal, int error) {
  return "Ordner " + std::string(spool::kInbox) + "/" + shownName(terminal) +
         " ist fuer den Dienst nicht nutzbar, seine Dateien warten: " + std::strerror(error);
}

std::string stoppedLine() { return "Abbruch auf Signal; was nicht uebertragen ist, nimmt der naechste Lauf."; }

std::string argumentsLine() {
  return "erwartet keine Argumente oder --watch; die Einstellungen kommen aus der Umgebung (man dorvek)";
}

std::string summaryFolderLine(int error) {
  return "Ordner fuer die Zusammenfassung nicht anzulegen: " + std::string(std::strerror(error));
}

// Each setting line quotes the escaped value where there is one and ends with the environment file
// in parentheses; the empty text after the switch is reached only with a value outside the enum.
std::string settingLine(SettingFault fault, const std::string& value, const char* envFile) {
  switch (fault) {
    case SettingFault::kAttempts:
      return inEnvFile("DORVEK_ATTEMPTS=\"" + shownName(value) + "\" ist keine Zahl von 1 bis 1000", envFile);
    case SettingFault::kMaxBytes:
      return inEnvFile("DORVEK_MAX_BYTES=\"" + shownName(value) + "\" ist keine Zahl ab 1", envFile);
    case SettingFault::kTerminal:
      return inEnvFile("DORVEK_TERMINAL=\"" + shownName(value) + "\" ist kein Text in Latin-1", envFile);
    case SettingFault::kNoConfig:
      return inEnvFile("DORVEK_CONFIG ist nicht gesetzt", envFile);
    case SettingFault::kBothModes:
      return inEnvFile("DORVEK_SPOOL und DORVEK_BOOKINGS sind beide gesetzt; nur eines", envFile);
    case SettingFault::kNoMode:
      return inEnvFile("weder DORVEK_SPOOL noch DORVEK_BOOKINGS mit DORVEK_LIST gesetzt", envFile);
    case SettingFault::kWatchWithoutSpool:
      return inEnvFile("--watch braucht DORVEK_SPOOL", envFile);
  }
  return "";
}

}  // namespace dorvek::run
