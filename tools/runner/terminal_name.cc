/*
 * Checks a terminal folder's UTF-8 name and turns it into the Latin-1 bytes the database stores,
 * or refuses it.
 */
#include "runner/terminal_name.h"

#include "platform/shown_text.h"

namespace dorvek::run {

const char kTerminalNameReason[] =
    "Terminalname ist kein Text in Latin-1 (Steuerzeichen, kein UTF-8 oder ein Zeichen "
    "ausserhalb Latin-1)";

bool terminalInLatin1(std::string_view name, std::string& latin1) {
  latin1.clear();
  for (size_t i = 0; i < name.size();) {
    char32_t code = 0;
    const size_t length = utf8Character(name.substr(i), code);
    // Example: "é" is two UTF-8 bytes for U+00E9 and becomes the one byte 0xE9, while U+0080 to
    // U+009F are refused.
    if (length == 0 || code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0xFF) return false;
    latin1 += static_cast<char>(code);
    i += length;
  }
  return true;
}

}  // namespace dorvek::run
