// A terminal's name: the name of its folder in inbox/, from a UTF-8
// system, and the terminal column's value, which is Latin-1 as the
// connection is.
#ifndef DORVEK_TOOLS_SPOOL_TERMINAL_NAME_H_
#define DORVEK_TOOLS_SPOOL_TERMINAL_NAME_H_

#include <string>
#include <string_view>

namespace dorvek::spool {

enum class TerminalFault {
  kNone,
  kEmpty,
  kDots,            // "." or ".."
  kSlash,           // not one name
  kHidden,          // starts with ".": the runner passes such folders over
  kNotLatin1,       // would be stored as something else
  kBlankAtEnd,      // watched only: systemd cuts it in a unit file
  kBackslashAtEnd,  // watched only: systemd reads a continued line
};

// Why a folder of that name in inbox/ would not be a terminal folder whose
// files are transferred, and, when watched, why a path unit could not
// watch it; kNone when neither. The words are spool/texts.h's.
TerminalFault terminalFault(std::string_view name, bool watched = false);

// True when name is UTF-8 text whose every character is printable Latin-1
// (U+0020 to U+007E, U+00A0 to U+00FF); latin1 is then its Latin-1 bytes.
// False for a control byte, a byte that is not UTF-8 or a character that
// Latin-1 lacks.
bool latin1Of(std::string_view name, std::string& latin1);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_TERMINAL_NAME_H_
