// The tool's complaints: one German line each, starting with its name.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_
#define DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_

#include <cstdio>
#include <string>

namespace dorvek::spool_tool {

inline constexpr char kProgram[] = "dorVek-spool";

// "dorVek-spool: message" on err.
void complain(FILE* err, const std::string& message);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_
