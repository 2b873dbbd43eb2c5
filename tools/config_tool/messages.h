// The tool's diagnostics: one German line on standard error each.
#ifndef DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_
#define DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_

#include <cstddef>
#include <string>

#include "config/config_file.h"

namespace dorvek::tool {

// "dorVek-config: message"
void complain(const std::string& message);
// Complains with a pointer to the help; returns kExitUsage.
int usageError(const std::string& message);
// Why a value is refused, to follow its name ("--host ", "Das Passwort ").
// maxLength only for ValueFault::kTooLong.
std::string valueFaultText(ValueFault fault, size_t maxLength = 0);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_
