/*
 * Turns outside bytes into text that fits one line. shownText works byte by byte and keeps
 * printable ASCII. shownName decodes with utf8Character and keeps whole printable UTF-8
 * characters; it escapes byte by byte wherever decoding fails or a character is a control or lies
 * in invisibleSteering's ranges. Both escape as \xNN, count maxBytes in input bytes rather than
 * output bytes, and mark a cut with "..."; shownPath is shownText with a limit of 4096.
 */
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
      // Five bytes hold the four characters of "\xNN" and the terminator, so snprintf cuts
      // nothing.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  // An escaped byte grows to four, so the result can reach 4 * maxBytes + 3 bytes: "a\nb" with
  // maxBytes 2 gives a\x0A... here.
  if (text.size() > maxBytes) shown += "...";
  return shown;
}

size_t utf8Character(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 builds code 0, which is below 0x80, so 0 is returned
  // and the caller escapes the bytes.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string shownPath(std::string_view path) { return shownText(path, 4096); }

namespace {

// Characters that are not seen but change how a line reads: the format
// characters (Unicode's category Cf: the bidirectional controls that turn
// a name around, zero widths, the byte order mark, ...) and the line and
// paragraph separators, which some viewers break a line at.
bool invisibleSteering(char32_t code) {
  static constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& r : kRanges) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string shownName(std::string_view name, size_t maxBytes) {
  std::string shown;
  size_t i = 0;
  while (i < name.size() && i < maxBytes) {
    char32_t code = 0;
    const size_t length = utf8Character(name.substr(i), code);
    const bool printable = length > 0 && code >= 0x20 && code != 0x7F && code != '\\' &&
                           !(code >= 0x80 && code < 0xA0) && !invisibleSteering(code);
    if (printable && i + length <= maxBytes) {
      shown.append(name.substr(i, length));
      i += length;
      continue;
    }
    if (printable) break;  // a character that would cross the cut
    char hex[5];
    // Only the lead byte is escaped here. The bytes after it are then tried one by one; each is a
    // stray continuation byte, decodes to 0 and is escaped too.
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[i]));
    shown += hex;
    ++i;
  }
  if (i < name.size()) shown += "...";
  return shown;
}

}  // namespace dorvek
