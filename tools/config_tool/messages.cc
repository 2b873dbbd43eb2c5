#include "config_tool/messages.h"

#include <cstdio>

#include "config_tool/exit_codes.h"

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

}  // namespace dorvek::tool
