#include "platform/shown_text.h"

#include <cstdio>

namespace dorvek {

std::string shownText(std::string_view text, size_t maxBytes) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < maxBytes; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (text.size() > maxBytes) shown += "...";
  return shown;
}

}  // namespace dorvek
