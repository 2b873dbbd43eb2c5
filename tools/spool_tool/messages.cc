/*
 * Writes the tool's error lines and quotes names for pasting into a shell.
 */
#include "spool_tool/messages.h"

namespace dorvek::spool_tool {

void complain(FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", kProgram, message.c_str());
}

std::string shellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_-.,:+=@%/") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // Inside single quotes only the quote itself is special, so each ' closes the quoting, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace dorvek::spool_tool
