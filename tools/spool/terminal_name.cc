/*
 * Judges a terminal's name before it becomes a folder in inbox/ or a stored column value. latin1Of
 * converts UTF-8 to Latin-1 one character at a time. terminalFault tries the shape rules first,
 * then the Latin-1 test, and for watched names it also checks both ends.
 */
#include "spool/terminal_name.h"

#include "platform/shown_text.h"
#include "spool/layout.h"

namespace dorvek::spool {

bool latin1Of(std::string_view name, std::string& latin1) {
  latin1.clear();
  for (size_t i = 0; i < name.size();) {
    char32_t code = 0;
    const size_t length = utf8Character(name.substr(i), code);
    // Example: "é" decodes as 0xE9 and adds one byte. U+0100 or U+0085 returns false, and latin1
    // then holds only the characters before it.
    if (length == 0 || code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0xFF) return false;
    latin1 += static_cast<char>(code);
    i += length;
  }
  return true;
}

TerminalFault terminalFault(std::string_view name, bool watched) {
  if (name.empty()) return TerminalFault::kEmpty;
  if (name == "." || name == "..") return TerminalFault::kDots;
  if (name.find('/') != std::string_view::npos) return TerminalFault::kSlash;
  if (isHidden(std::string(name))) return TerminalFault::kHidden;
  if (std::string latin1; !latin1Of(name, latin1)) return TerminalFault::kNotLatin1;
  if (!watched) return TerminalFault::kNone;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(name.front()) || blank(name.back())) return TerminalFault::kBlankAtEnd;
  if (name.back() == '\\') return TerminalFault::kBackslashAtEnd;
  return TerminalFault::kNone;
}

}  // namespace dorvek::spool
