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

}  // namespace
}  // namespace dorvek
