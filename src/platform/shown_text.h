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

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_SHOWN_TEXT_H_
