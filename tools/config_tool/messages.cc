#include "config_tool/messages.h"

#include <cstdio>

#include "config_tool/exit_codes.h"
#include "platform/shown_text.h"

namespace dorvek::tool {

void complain(const std::string& message) {
  std::fprintf(stderr, "dorVek-config: %s\n", message.c_str());
}

int usageError(const std::string& message) {
  complain(message + " (Hilfe: dorVek-config --help)");
  return kExitUsage;
}

std::string valueFaultText(ValueFault fault, size_t maxLength) {
  switch (fault) {
    case ValueFault::kZeroByte:
      return "enthält ein Nullbyte";
    case ValueFault::kLineEnd:
      return "enthält ein Zeilenende";
    case ValueFault::kTooLong:
      return "ist zu lang (höchstens " + std::to_string(maxLength) + " Zeichen)";
    case ValueFault::kNone:
      break;
  }
  return "";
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
  return "";
}

}  // namespace dorvek::tool
