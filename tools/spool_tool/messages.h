// The tool's complaints: one German line each, starting with its name.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_
#define DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_

#include <cstdio>
#include <string>

namespace dorvek::spool_tool {

inline constexpr char kProgram[] = "dorVek-spool";

// "dorVek-spool: message" on err.
void complain(FILE* err, const std::string& message);

// A name in a command to copy into a root shell, as one word that the
// shell takes literally: whatever a collector named its folder ("$(id)",
// a blank, a quote), pasting the command runs nothing else.
std::string shellWord(const std::string& text);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_MESSAGES_H_
