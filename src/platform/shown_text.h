// Text from outside (a configuration value, a server's message, a host
// name) made safe to show on one line of a terminal or a log.
#ifndef DORVEK_PLATFORM_SHOWN_TEXT_H_
#define DORVEK_PLATFORM_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvek {

// Printable ASCII kept, every other byte (control bytes, DEL, bytes past
// 0x7F) and '"' and '\' as \xNN; cut after maxBytes of text, marked "...".
std::string shownText(std::string_view text, size_t maxBytes = 40);
// A path on a line: shownText of up to 4096 bytes of it.
std::string shownPath(std::string_view path);

// For a name from a UTF-8 system (a file or folder a neighbour made), on a
// UTF-8 line: printable UTF-8 characters kept, every other byte (control
// bytes, DEL, C1 controls, format characters such as the bidirectional
// controls, the line and paragraph separators, bytes that are not UTF-8)
// and '\' as \xNN, so no name can end a line, steer a terminal or turn
// round what a reader sees. Cut after maxBytes of the
// name, marked "...".
std::string shownName(std::string_view name, size_t maxBytes = 255);

// The length of the UTF-8 character at text[0] (1 to 4), or 0 when the
// bytes there are not one (a stray, overlong or surrogate sequence, or a
// code point past U+10FFFF); code is its code point.
size_t utf8Character(std::string_view text, char32_t& code);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_SHOWN_TEXT_H_
