// Text from outside on one line: what is kept, what is escaped, where it is cut.
#include "platform/shown_text.h"

#include <gtest/gtest.h>

namespace dorvek {
namespace {

TEST(ShownText, EscapesEveryByteThatIsNotPlainPrintableAscii) {
  const struct {
    std::string in;
    const char* shown;
  } cases[] = {
      {"ja", "ja"},
      {"", ""},
      {"1\n\"\xE4", "1\\x0A\\x22\\xE4"},
      {"\x1b]0;title\x07\b\x7f\\", "\\x1B]0;title\\x07\\x08\\x7F\\x5C"},
      {std::string(50, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shownText(c.in), c.shown) << c.in;
}

// A neighbour's file name on a UTF-8 line of the journal: no name may start
// a line of its own, steer the terminal or break the line's encoding.
TEST(ShownName, KeepsPrintableUtf8AndEscapesEverythingElse) {
  const struct {
    std::string in;
    const char* shown;
  } cases[] = {
      {"buchungen-0815.txt", "buchungen-0815.txt"},
      {"K\xC3\xBC" "che \"T1\".txt", "K\xC3\xBC" "che \"T1\".txt"},
      {"a\ndorvek-run: Datei gefaelscht", "a\\x0Adorvek-run: Datei gefaelscht"},
      {"\x1b[2J\r\x7f\\", "\\x1B[2J\\x0D\\x7F\\x5C"},
      {"\xC2\x85next", "\\xC2\\x85next"},            // NEL, a C1 control
      {"T\xFCr\xC3", "T\\xFCr\\xC3"},                 // Latin-1, a cut sequence
      {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},  // overlong, surrogate
      {"\xF0\x9F\x93\x84.txt", "\xF0\x9F\x93\x84.txt"},
      // Unseen characters that turn a name round or break the line in a
      // viewer: a right-to-left override (shown, "a...exe.txt" reads
      // "atxt.exe"), zero widths, byte order mark, soft hyphen, a tag; line
      // and paragraph separators.
      {"a\xE2\x80\xAE" "exe.txt", "a\\xE2\\x80\\xAEexe.txt"},  // U+202E
      // U+200B, U+200F, U+FEFF
      {"\xE2\x80\x8B\xE2\x80\x8F\xEF\xBB\xBF", "\\xE2\\x80\\x8B\\xE2\\x80\\x8F\\xEF\\xBB\\xBF"},
      {"\xE2\x81\xA6T1\xE2\x81\xA9", "\\xE2\\x81\\xA6T1\\xE2\\x81\\xA9"},  // U+2066, U+2069
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},  // U+2028, U+2029
      {"\xC2\xAD\xF3\xA0\x81\x81", "\\xC2\\xAD\\xF3\\xA0\\x81\\x81"},  // U+00AD, U+E0041
      // Their printable neighbours stay: hair space, per mille, U+2070.
      {"\xE2\x80\x8A\xE2\x80\xB0\xE2\x81\xB0", "\xE2\x80\x8A\xE2\x80\xB0\xE2\x81\xB0"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownName(c.in), c.shown) << c.in;
  // Cut at a character's start, never inside one.
  EXPECT_EQ(shownName("ab\xC3\xBC", 3), "ab...");
  EXPECT_EQ(shownName(std::string(300, 'x')), std::string(255, 'x') + "...");
}

}  // namespace
}  // namespace dorvek
