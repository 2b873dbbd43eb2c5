// A terminal's name as the database stores it. The folder's name comes
// from a UTF-8 system; the terminal column and the connection are
// Latin-1.
#ifndef DORVEK_TOOLS_RUNNER_TERMINAL_NAME_H_
#define DORVEK_TOOLS_RUNNER_TERMINAL_NAME_H_

#include <string>
#include <string_view>

namespace dorvek::run {

// True when name is UTF-8 text whose every character is printable Latin-1
// (U+0020 to U+007E, U+00A0 to U+00FF); latin1 is then its Latin-1 bytes.
// False for a control byte, a byte that is not UTF-8 or a character that
// Latin-1 lacks: such a name would be stored as something else.
bool terminalInLatin1(std::string_view name, std::string& latin1);

// Why a file from a folder with such a name is set aside.
extern const char kTerminalNameReason[];

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_TERMINAL_NAME_H_
