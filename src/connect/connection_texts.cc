/*
 * Each function turns one failure record from the connection steps into a German phrase. The
 * wording is chosen by the record's kind, fault or code. Any outside text is passed through
 * shownText before it is joined in. The functions hold no state, and callers frame the returned
 * phrase themselves.
 */
#include "connect/connection_texts.h"

#include <cstring>

#include "platform/shown_text.h"

namespace dorvek {

std::string configFileUnreadableText(const Status& read) {
  // The status's code is read as an errno for strerror, and its context gives the path.
  return "Konfigurationsdatei " + shownPath(read.context()) + " kann nicht gelesen werden (" +
         std::strerror(read.code()) + ")";
}

std::string settingProblemText(const SettingProblem& problem) {
  switch (problem.kind) {
    case SettingProblem::kNotAFlag:
      return "Schluessel " + problem.key + " hat den Wert \"" + shownText(problem.value) +
             "\", erlaubt sind 0 und 1";
    case SettingProblem::kWithoutTls:
      return "Schluessel " + problem.key + " ohne Schluessel TLS (1 schaltet TLS ein, 0 aus)";
    case SettingProblem::kNone:
      break;
  }
  // kNone, and any value the switch does not name, gives an empty text.
  return "";
}

std::string endpointErrorText(const EndpointError& error) {
  const char* why = "";
  switch (error.fault) {
    case EndpointFault::kEmptyEntry: why = "leerer Eintrag"; break;
    case EndpointFault::kBlankInEntry: why = "Leerzeichen im Eintrag"; break;
    case EndpointFault::kUnclosedBracket: why = "unvollstaendige [IPv6-Adresse]"; break;
    case EndpointFault::kNoPortAfterBracket: why = "nach ] folgt kein :Port"; break;
    case EndpointFault::kBracketInHost: why = "eckige Klammer im Hostnamen"; break;
    case EndpointFault::kNoHost: why = "Hostname fehlt"; break;
    case EndpointFault::kPortMissingOrTooLong: why = "Port fehlt oder ist zu lang"; break;
    case EndpointFault::kPortNotANumber: why = "Port ist keine Zahl"; break;
    case EndpointFault::kPortOutOfRange: why = "Port ausserhalb 1-65535"; break;
    case EndpointFault::kNone: break;
  }
  // The entry number and the shown text lead, then the reason. For example, entry 2 with
  // kBlankInEntry gives Eintrag 2 "…": Leerzeichen im Eintrag. For kNone the text ends after the
  // colon.
  return "Eintrag " + std::to_string(error.entry) + " \"" + shownText(error.text) + "\": " + why;
}

std::string connectFailureText(const DbStatus& failure) {
  // A server, or whoever answers in its place, chose these bytes.
  const std::string message = shownText(failure.message(), 512);
  switch (failure.code()) {
    case DbCode::kOptionNotSet:
      return "Client-Bibliothek nimmt die Einstellung " + message + " nicht an, keine Verbindung "
             "ohne sie";
    case DbCode::kWrongCharacterSet:
      return "Server verwendet nicht latin1 (" + message + ")";
    case DbCode::kError:
      // Only a kError whose number equals kNodeNotReady gets its own wording. Any other number
      // falls through to the bare message.
      if (failure.number() == kNodeNotReady) return "Galera-Knoten nicht nutzbar (" + message + ")";
      break;
    case DbCode::kOk:
    case DbCode::kNoRow:
    case DbCode::kUnnumbered:
    case DbCode::kSessionNotEnded:
      break;
  }
  // Codes without their own wording return the message as shown, with no German around it.
  return message;
}

}  // namespace dorvek
