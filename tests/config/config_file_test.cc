// The configuration file: the lookup over files of line pairs, and the
// writing of pairs the lookup reads back.
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "support/config_text.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::enc;
using test::pair;

// The four settings of a run, one pair each.
std::string exampleFile() {
  return pair(";DB;", "1;NET8;" + enc("db.intern")) + pair(";DB;", "2;SCHEMA;" + enc("zeit;")) +
         pair(";DB;", "3;LOGIN;" + enc("dorvek")) + pair(";DB;", "4;PASS;" + enc("ge heim"));
}

struct Request {
  std::string section;
  std::string key;
  int32_t number = 0;
};

struct Expected {
  std::string value;
  int32_t number = 0;
  std::optional<std::string> key = std::nullopt;
  std::optional<std::string> section = std::nullopt;
};

struct Case {
  std::string name;
  std::string file;
  Request request;
  Expected expected;
};

std::vector<Case> lookupCases() {
  const std::string ex = exampleFile();
  const std::string host = "1;NET8;" + enc("db.intern");
  const std::string crlf = "2;SCHEMA;" + enc("zeit;");
  std::string exCrLf;
  for (char c : ex) exCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // At 199 characters the header is one over the 198 the "header of 198 characters" case reads
  // whole, so this header's own LF falls onto the entry line and every later line moves one place.
  const std::string longHeader = ";DB;" + std::string(195, 'x');  // 199 characters
  const std::string longKey(300, 'k');
  // The 384 encoded characters, after the 7 of "1;NET8;" and a 7-character tail, make an entry of
  // 398 characters, which still reads back whole; an 8-character tail makes 399 and moves every
  // later line one place.
  const std::string block384 = enc(std::string(192, 'v'));  // 24 blocks
  // As the cases show, a pair answers a lookup when its key equals the key exactly, its section
  // equals the section, or its number equals the number; the first such pair from the top wins,
  // and no answer gives an empty value and number 0.
  return {
      {"run order, first pair", ex, {"", "NET8"}, {"db.intern", 1, "NET8", "DB"}},
      {"second pair", ex, {"", "SCHEMA"}, {"zeit;", 2, "SCHEMA", "DB"}},
      {"last pair", ex, {"", "PASS"}, {"ge heim", 4}},
      {"no pair holds the key", ex, {"", "HOST"}, {"", 0, "", ""}},
      {"key compared exactly",
       pair(";DB;", "1;net8;" + enc("a")) + pair(";DB;", "2;NET8 ;" + enc("b")),
       {"", "NET8"},
       {""}},
      {"taken by section", ex, {"DB", "nothing", 7}, {"db.intern", 1}},
      {"taken by number", ex, {"x", "nothing", 3}, {"dorvek", 3, "LOGIN"}},
      {"CR LF line ends", exCrLf, {"", "SCHEMA"}, {"zeit;", 2, "SCHEMA", "DB"}},
      {"CR inside a line stays", pair(";D\rB;", host), {"D\rB", "x", 9}, {"db.intern", 1}},
      {"last entry line without LF",
       pair(";DB;", host) + ";DB;\n2;PASS;" + enc("pw"),
       {"", "PASS"},
       {"pw", 2}},
      {"empty file", "", {"", "NET8"}, {""}},
      {"a single line", host + "\n", {"", "NET8"}, {""}},
      {"odd line count: the last line is no pair",
       pair(";DB;", host) + "0;PASS;" + enc("pw") + "\n",
       {"", "PASS"},
       {""}},
      {"blank header line takes every lookup",
       pair(";DB;", host) + pair("", crlf) + ex,
       {"", "PASS"},
       {"zeit;", 2, "SCHEMA", ""}},
      {"header with one ';' takes every lookup",
       pair(";DB", crlf) + ex,
       {"", "NET8"},
       {"zeit;", 2, "SCHEMA", ""}},
      {"header ';;': section is the rest of the line",
       pair(";;DB;", "1;NET8;" + enc("a")),
       {"", "NET8"},
       {"a", 1, "NET8", ";DB;\n"}},
      {"header ';;' is not taken by section",
       pair(";;", "1;NET8;" + enc("a")) + ex,
       {"", "LOGIN"},
       {"dorvek", 3}},
      {"number 0", pair(";DB;", "0;LOGIN;" + enc("zero")) + ex, {"", "PASS"}, {"zero", 0}},
      {"number -0", pair(";DB;", "-0;LOGIN;" + enc("zero")) + ex, {"", "PASS"}, {"zero", 0}},
      {"number abc", pair(";DB;", "abc;LOGIN;" + enc("zero")) + ex, {"", "PASS"}, {"zero", 0}},
      {"entry line begins with ';'",
       pair(";DB;", ";LOGIN;" + enc("zero")) + ex,
       {"", "PASS"},
       {"zero", 0, "LOGIN"}},
      {"number 12x", pair(";DB;", "12x;A;" + enc("n")), {"-", "-", 12}, {"n", 12}},
      {"number with leading blanks",
       pair(";DB;", " \t 12;A;" + enc("n")),
       {"-", "-", 12},
       {"n", 12}},
      {"number +12", pair(";DB;", "+12;A;" + enc("n")), {"-", "-", 12}, {"n", 12}},
      {"number text longer than 11",
       pair(";DB;", "00000000000012;A;" + enc("n")),
       {"-", "-", 12},
       {"n", 12}},
      {"number clamped high",
       pair(";DB;", "99999999999;A;" + enc("n")),
       {"-", "-", INT32_MAX},
       {"n", INT32_MAX}},
      {"number clamped low",
       pair(";DB;", "-99999999999;A;" + enc("n")),
       {"-", "-", INT32_MIN},
       {"n", INT32_MIN}},
      {"adjacent ';' in the entry: never taken by key",
       pair(";DB;", "1;;NET8;" + enc("a")) + ex,
       {"", "NET8"},
       {"db.intern", 1}},
      {"adjacent ';': key is the rest with its LF",
       pair(";S;", "1;;NET8"),
       {"S", "-", 5},
       {"", 1, ";NET8\n"}},
      {"exactly one ';': number and value, empty key",
       pair(";S;", "7;" + enc("one")),
       {"S", "-", -1},
       {"one", 7, ""}},
      {"no ';': whole line is the value",
       pair(";S;", enc("whole")),
       {"S", "-", -1},
       {"whole", 0, ""}},
      {"no ';': never taken by number",
       pair(";DB;", enc("whole")) + ex,
       {"", "LOGIN"},
       {"dorvek", 3}},
      {"value keeps its ';'",
       pair(";DB;", "1;NET8;" + enc("12345678") + ";;"),
       {"", "NET8"},
       {"12345678", 1}},
      {"empty value field", pair(";DB;", "1;NET8;"), {"", "NET8"}, {"", 1, "NET8"}},
      {"header of 198 characters",
       pair(";DB;" + std::string(194, 'x'), host),
       {"", "NET8"},
       {"db.intern", 1, "NET8", "DB"}},
      // The LF of the long header is its entry line; then the old entry line
      // is a header (section NET8) and ";DB;" its entry (number 0).
      {"header of 199 characters shifts the pairs",
       pair(longHeader, host) + ex,
       {"", "NET8"},
       {"", 0, "DB", "NET8"}},
      {"entry of 398 characters",
       pair(";DB;", "1;NET8;" + block384 + "ABCDEFA") + ex,
       {"", "NET8"},
       {std::string(192, 'v'), 1}},
      // The LF left over is a blank header line, taken by section.
      {"entry of 399 characters shifts the pairs",
       pair(";DB;", "1;NET8;" + block384 + "ABCDEFAB") + ex,
       {"", "SCHEMA"},
       {"", 0, "DB", ""}},
      {"key longer than 200 kept whole",
       pair(";DB;", "1;" + longKey + ";" + enc("k")),
       {"", longKey},
       {"k", 1, longKey}},
      {"0x1A ends the file", pair(";DB;", host) + "\x1A" + ex, {"", "SCHEMA"}, {""}},
      {"zero byte ends a line's text",
       pair(";DB;", host + std::string("\0tail", 5)),
       {"", "NET8"},
       {"db.intern", 1}},
  };
}

// Each case fills a fresh ConfigFile's bytes directly, so the lookup is tried on the text alone,
// with no disk read.
TEST(ConfigLookup, FilesOfLinePairs) {
  for (const Case& c : lookupCases()) {
    SCOPED_TRACE(c.name);
    ConfigFile file;
    file.bytes.text = c.file;
    const ConfigEntry e = lookupConfigValue(c.request.section, c.request.key, c.request.number, file);
    EXPECT_EQ(e.value, c.expected.value);
    EXPECT_EQ(e.number, c.expected.number);
    // The key and section are compared only where a case sets them; unset fields are not checked
    // at all.
    if (c.expected.key) {
      EXPECT_EQ(e.key, *c.expected.key);
    }
    if (c.expected.section) {
      EXPECT_EQ(e.section, *c.expected.section);
    }
  }
}

// A lookup keeps no position in the file between calls, so keys asked out of order, and asked
// twice, are all found.
TEST(ConfigLookup, EveryLookupReadsFromTheTop) {
  ConfigFile file;
  file.bytes.text = exampleFile();
  // If a lookup went on from where the one before stopped, the second NET8 and the second PASS,
  // which sit above it in the file, would come back empty.
  const std::pair<const char*, const char*> order[] = {{"PASS", "ge heim"},   {"NET8", "db.intern"},
                                                       {"LOGIN", "dorvek"},   {"SCHEMA", "zeit;"},
                                                       {"NET8", "db.intern"}, {"PASS", "ge heim"}};
  for (const auto& [key, value] : order) {
    EXPECT_EQ(lookupConfigValue("", key, 0, file).value, value) << key;
  }
}

// The file is read once, as it is on disk: the lookups see its text mode
// (CR LF, 0x1A) as a walk of the file itself did. What cannot be read is a
// failure that says why, never an empty file.
TEST(ConfigFileRead, ReadsTheBytesOrSaysWhyNot) {
  test::TempDir dir;
  // The text holds CR LF line ends and a 0x1A byte before a second pair, so the check below shows
  // the read keeps both byte for byte and the lookup stops at the 0x1A.
  const std::string crlf = ";DB;\r\n1;NET8;" + enc("db.intern") + "\r\n\x1A" + pair(";DB;", "2;SCHEMA;" + enc("x;"));
  const struct {
    const char* name;
    std::string path;
    int code;
    std::string bytes;
  } cases[] = {
      {"a file", dir.write("c.ini", crlf), 0, crlf},
      {"an empty file", dir.write("empty.ini", ""), 0, ""},
      {"missing", dir.path() + "/missing.ini", ENOENT, ""},
      {"a directory", dir.path(), EISDIR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFile file;
    // The leftover text shows that a read replaces it each time: with the file's bytes when it
    // succeeds, and with an empty text when it fails.
    file.bytes.text = "left over";
    const Status read = readConfigFile(c.path.c_str(), file);
    // Failures carry the errno value as their code and the path as their context; a successful
    // read has code 0, even for an empty file.
    EXPECT_EQ(read.code(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(read.context(), c.path);
    }
    EXPECT_EQ(file.bytes.text, c.bytes);
  }
  ConfigFile file;
  ASSERT_TRUE(readConfigFile(cases[0].path.c_str(), file).isOk());
  EXPECT_EQ(lookupConfigValue("", "NET8", 0, file).value, "db.intern");
  // The SCHEMA pair sits after the 0x1A, so the lookup never reaches it and finds nothing.
  EXPECT_EQ(lookupConfigValue("", "SCHEMA", 0, file).value, "");  // after the 0x1A: the end
}

TEST(ConfigLookup, EmptyFileYieldsNothing) {
  // A default ConfigFile has no text, and the lookup answers with every field empty and number 0.
  const ConfigFile file;
  const ConfigEntry e = lookupConfigValue("", "NET8", 0, file);
  EXPECT_EQ(e.number, 0);
  EXPECT_EQ(e.section, "");
  EXPECT_EQ(e.key, "");
  EXPECT_EQ(e.value, "");
}

// Pairs that answer every lookup of the run (number 0, no section) must not
// answer for a key old files lack, or such a file would gain a setting.
TEST(ConfigLookup, ByKeyAloneOnlyThatKeyAnswers) {
  const std::string ex = exampleFile();
  // TLS sits under the same header as the four settings, with number 5, which none of the four
  // uses.
  const std::string tls = pair(";DB;", "5;TLS;" + enc("1"));
  const struct {
    const char* name;
    std::string file;
    std::string wildcardValue;  // what the run's lookup takes for TLS
    std::string keyValue;       // what the key alone takes
  } cases[] = {
      {"no TLS pair", ex, "", ""},
      {"number 0 after the four", ex + pair(";DB;", "0;X;" + enc("ja")), "ja", ""},
      {"header without section", ex + pair("", "9;X;" + enc("ja")), "ja", ""},
      {"wildcard before the TLS pair", ex + pair("", "9;X;" + enc("ja")) + tls, "ja", "1"},
      {"key compared exactly", ex + pair(";DB;", "5;tls;" + enc("1")), "", ""},
      {"first of two", ex + tls + pair(";DB;", "5;TLS;" + enc("0")), "1", "1"},
  };
  // The run's lookup (empty section, number 0) is also answered by a number-0 pair or by a blank
  // header line, while lookupConfigKey matches on the key alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFile file;
    file.bytes.text = c.file;
    EXPECT_EQ(lookupConfigValue("", "TLS", 0, file).value, c.wildcardValue);
    const ConfigEntry e = lookupConfigKey("TLS", file);
    EXPECT_EQ(e.value, c.keyValue);
    // When no pair holds the key, the returned key is empty as well, so an empty key means nothing
    // was found.
    EXPECT_EQ(e.key, c.keyValue.empty() ? "" : "TLS");
  }
}

// The longest value the writer allows for an entry fits the lookup's line
// limit: it reads back whole, and the pair after it is read in step.
TEST(ConfigWriter, PairsReadBackUpToTheLineLimit) {
  struct Entry {
    int32_t number;
    std::string key;
  };
  // The value limit depends on how long the number and key texts are, so the entries cover a
  // negative number, a nine-digit number and a 300-character key.
  const Entry entries[] = {{1, "NET8"}, {2, "SCHEMA"}, {-7, "K"}, {123456789, "LONGER_KEY"},
                           {9, std::string(300, 'k')}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.key);
    // maxValueLength gives the longest plain value whose entry line still fits the lookup's limit;
    // the modulo check requires it to be a multiple of 8.
    const size_t max = maxValueLength(e.number, e.key);
    EXPECT_EQ(max % 8, 0u);
    // Each value is followed by a NEXT pair: if the entry overflowed the line limit, NEXT would be
    // read one line out of place, as in the "entry of 399 characters" case, and its value would
    // not match.
    for (const std::string& plain : {std::string(), std::string("x"), std::string(max, 'v')}) {
      std::string text;
      ASSERT_EQ(appendConfigPair(e.number, e.key, plain, text), ValueFault::kNone);
      ASSERT_EQ(appendConfigPair(99, "NEXT", "after", text), ValueFault::kNone);
      ConfigFile file;
      file.bytes.text = text;
      // The section and key "-" match no pair, so this pair can only be taken by its number.
      const ConfigEntry read = lookupConfigValue("-", "-", e.number, file);
      EXPECT_EQ(read.value, plain);
      // The writer always puts the header ";DB;" above the entry, so the section read back is DB.
      EXPECT_EQ(read.section, "DB");
      const ConfigEntry next = lookupConfigValue("-", "NEXT", 0, file);
      EXPECT_EQ(next.value, "after");
      EXPECT_EQ(next.number, 99);
    }
    // One character over the limit is refused with kTooLong, and the text already in the buffer
    // stays as it was.
    std::string text = "kept";
    EXPECT_EQ(appendConfigPair(e.number, e.key, std::string(max + 1, 'v'), text),
              ValueFault::kTooLong);
    EXPECT_EQ(text, "kept");
  }
}

TEST(ConfigWriter, PairLayoutAndRefusedValues) {
  std::string text;
  // The writer lays out a pair exactly as the test helper pair does, so the cases above also
  // describe files the writer makes.
  ASSERT_EQ(appendConfigPair(1, "NET8", "db.intern", text), ValueFault::kNone);
  EXPECT_EQ(text, pair(";DB;", "1;NET8;" + enc("db.intern")));

  // A zero byte would end the line's text when it is read, and a CR or LF would split the line, so
  // each is refused before anything is written.
  const std::pair<std::string, ValueFault> refused[] = {
      {std::string("a\0b", 3), ValueFault::kZeroByte},
      {"a\nb", ValueFault::kLineEnd},
      {"ab\r", ValueFault::kLineEnd},
      // A zero byte is named before the length.
      {std::string(400, 'x') + '\0', ValueFault::kZeroByte},
  };
  // checkValue and appendConfigPair name the same fault, and a refused value leaves the buffer
  // unchanged.
  for (const auto& [plain, fault] : refused) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(checkValue(plain), fault);
    std::string kept = "kept";
    EXPECT_EQ(appendConfigPair(1, "NET8", plain, kept), fault);
    EXPECT_EQ(kept, "kept");
  }
}

}  // namespace
}  // namespace dorvek
