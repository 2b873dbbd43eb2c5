/*
 * Turns the spool's failure reasons and name faults into the German lines operators read.
 * reasonText picks a Reason's fields by its why. kindText names an entry's type for both the
 * not-regular and the unexpected-entry reasons.
 */
#include "spool/texts.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/shown_text.h"

namespace dorvek::spool {
namespace {

// Shared by reasonText's kTerminalName and terminalFaultText's kNotLatin1, so a failed file and a
// rejected name read the same.
constexpr char kTerminalNameText[] =
    "Terminalname ist kein Text in Latin-1 (Steuerzeichen, kein UTF-8 oder ein Zeichen "
    "ausserhalb Latin-1)";

}  // namespace

// Checked type by type; anything not matched, a regular file included, falls through to the last
// word.
const char* kindText(mode_t mode) {
  if (S_ISLNK(mode)) return "Verweis";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "Socket";
  if (S_ISDIR(mode)) return "Ordner";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Geraet";
  return "Datei";
}

// Each why reads its own fields: kind for kNotRegular, kind and name for kUnexpected, error for
// kUnreadable and kUncleared, amount for kTooLarge and kRefusedRuns, and written for kWritten.
// kNone gives an empty line.
std::string reasonText(const Reason& reason) {
  switch (reason.why) {
    case Why::kNone:
      return "";
    case Why::kNotRegular:
      return std::string("keine gewoehnliche Datei (") + kindText(reason.kind) + ")";
    case Why::kUnreadable:
      return std::string("fuer den Dienst nicht lesbar (") + std::strerror(reason.error) + ")";
    case Why::kTooLarge:
      return "groesser als DORVEK_MAX_BYTES (" + std::to_string(reason.amount) + " Bytes)";
    case Why::kTerminalName:
      return kTerminalNameText;
    case Why::kUnexpected:
      // A regular file here is called a second file rather than named by kindText.
      return "Unerwartetes in der Uebernahme: " + shownName(reason.name) + " (" +
             (S_ISREG(reason.kind) ? "zweite Datei" : kindText(reason.kind)) + ")";
    case Why::kRefusedRuns:
      return std::to_string(reason.amount) +
             " Laeufe abgewiesen (DORVEK_ATTEMPTS): eine Buchung der Datei wurde nicht gespeichert";
    case Why::kUncleared:
      return std::string("nach einem Abbruch nicht aufzuraeumen (") + std::strerror(reason.error) + ")";
    case Why::kWritten:
      return reason.written;
  }
  return "";
}

const char* terminalFaultText(TerminalFault fault) {
  switch (fault) {
    case TerminalFault::kNone:
      return nullptr;
    case TerminalFault::kEmpty:
      return "ist leer";
    case TerminalFault::kDots:
      return "ist . oder ..";
    case TerminalFault::kSlash:
      return "enthaelt einen Schraegstrich";
    case TerminalFault::kHidden:
      return "beginnt mit einem Punkt: der Dienst uebergeht solche Ordner";
    case TerminalFault::kNotLatin1:
      return kTerminalNameText;
    case TerminalFault::kBlankAtEnd:
      return "beginnt oder endet mit einem Leerzeichen, das systemd in der Unit-Datei abschneidet";
    case TerminalFault::kBackslashAtEnd:
      return "endet mit '\\', das systemd als Fortsetzungszeile liest";
  }
  return nullptr;
}

}  // namespace dorvek::spool
