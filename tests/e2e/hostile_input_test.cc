// Hostile input, end to end: booking files, configuration files and
// terminal names an operator would never write on purpose. Each run ends
// with its status and never with a crash or a sanitizer report; whatever
// is echoed "geschrieben" is stored exactly as read, nothing else is
// stored, and no text from the input changes a statement.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "support/config_file.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::AdminSession;
using test::TempDir;
using test::TestSchema;

// Each kind other than kGood selects how the configuration file is derived from, or replaces, a
// valid one written for the same schema.
enum class ConfigKind { kGood, kGarbage, kOverlongLines, kOnlyHost, kTlsNeitherOnNorOff };

// Every field has a default so each case names only what it changes through designated
// initializers, which must keep this declaration order.
struct HostileCase {
  const char* name = "";
  std::string bookings = {};  // "{S}" stands for the schema as a booking carries it
  bool bookingFileIsDirectory = false;
  ConfigKind config = ConfigKind::kGood;
  std::vector<std::string> args = {};  // beyond the three paths: the terminal name
  // Expected exit status of the program: 0 for a run that goes through, 255 for one that ends on
  // an error.
  int status = 0;
  // Expected stored rows "BchPnr|BchFkt|BchFcd|BchTrm|BchKst" in key order;
  // unset: only that stored rows match the "geschrieben" echoes in number.
  std::vector<std::string> rows = {};
  // Rows are compared only when this is set, so an empty rows with checkRows true demands that
  // nothing at all is stored.
  bool checkRows = false;
};

// Builds the fixed-width head of a booking line; whatever the caller appends after it is the free
// text stored as BchKst. For example fixed("00000002", "KO   ", "A01") gives
// "{S}0000000205.03.200907:30KO   A01".
std::string fixed(const std::string& pnr, const std::string& type, const std::string& code) {
  return std::string("{S}") + pnr + "05.03.200907:30" + type + code;
}

// Each byte is the low byte of one draw from an mt19937 with the given seed, so a case sees the
// same bytes on every run and a failure can be repeated.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The 128 bytes from 0x80 to 0xFF in order; the case below spreads them over four bookings as 34,
// 34, 34 and the remaining 26.
std::string highBytes() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// Text that would close a quoted literal and drop the booking table if it were pasted into a
// statement; the case expects it stored verbatim and the table still there to count.
const std::string kInjection = "x'); DROP TABLE Kvn321Bch; --";

std::vector<HostileCase> cases() {
  const std::string high = highBytes();
  return {
      {.name = "quotes backslashes and printf conversions in every field",
       .bookings = fixed("1'2\\%s%n", "%n'\\ ", "'\\%") + "%s%n%x%p'\"\\\\\n" +
                   fixed("00000002", "KO   ", "A01") + kInjection + "\n",
       .args = {"T'%n\\%s"},
       .rows = {"00000002|KO   |A01|T'%n\\%s|" + kInjection, "1'2\\%s%n|%n'\\ |'\\%|T'%n\\%s|%s%n%x%p'\"\\\\"},
       .checkRows = true},
      {.name = "a zero byte ends its field and 0x1A ends the file",
       .bookings = fixed("00000001", "KO   ", "A01") + std::string("ab\0cd\n", 6) +
                   fixed("00000002", "KO   ", "A01") + "vor\x1A" + fixed("00000003", "KO   ", "A01") + "\n",
       .rows = {"00000001|KO   |A01||ab", "00000002|KO   |A01||vor"},
       .checkRows = true},
      {.name = "bytes 0x80 to 0xFF are stored as they are",
       .bookings = fixed("00000001", "KO   ", "A01") + high.substr(0, 34) + "\n" +
                   fixed("00000002", "KO   ", "A01") + high.substr(34, 34) + "\n" +
                   fixed("00000003", "KO   ", "A01") + high.substr(68, 34) + "\n" +
                   fixed("00000004", "KO   ", "A01") + high.substr(102) + "\n",
       .rows = {"00000001|KO   |A01||" + high.substr(0, 34), "00000002|KO   |A01||" + high.substr(34, 34),
                "00000003|KO   |A01||" + high.substr(68, 34), "00000004|KO   |A01||" + high.substr(102)},
       .checkRows = true},
      {.name = "a line of 10000 characters becomes bookings the server refuses",
       .bookings = fixed("00000001", "KO   ", "A01") + std::string(10000, 'x') + "\n",
       .status = 255},
      // Nearly every garbage line has a control byte in its key fields: the
      // first such booking is reported, never sent, and ends the run.
      {.name = "a megabyte of binary garbage", .bookings = randomBytes(1 << 20, 1), .status = 255},
      {.name = "an empty file", .bookings = "", .rows = {}, .checkRows = true},
      // Unreadable, not missing: a caller must not take it for an empty transfer.
      {.name = "a directory as the booking file",
       .bookingFileIsDirectory = true,
       .status = 255,
       .rows = {},
       .checkRows = true},
      {.name = "a configuration file of garbage",
       .bookings = fixed("00000001", "KO   ", "A01") + "\n",
       .config = ConfigKind::kGarbage,
       .status = 255,
       .rows = {},
       .checkRows = true},
      {.name = "a configuration file of overlong lines",
       .bookings = fixed("00000001", "KO   ", "A01") + "\n",
       .config = ConfigKind::kOverlongLines,
       .status = 255,
       .rows = {},
       .checkRows = true},
      {.name = "a configuration file without the database name",
       .bookings = fixed("00000001", "KO   ", "A01") + "\n",
       .config = ConfigKind::kOnlyHost,
       .status = 255,
       .rows = {},
       .checkRows = true},
      {.name = "a configuration file whose TLS setting is neither 0 nor 1",
       .bookings = fixed("00000001", "KO   ", "A01") + "\n",
       .config = ConfigKind::kTlsNeitherOnNorOff,
       .status = 255,
       .rows = {},
       .checkRows = true},
      {.name = "an over-long terminal name is cut to 255 characters",
       .bookings = fixed("00000001", "KO   ", "A01") + "K\n",
       .args = {std::string(300, 'T')},
       .rows = {std::string("00000001|KO   |A01|") + std::string(255, 'T') + "|K"},
       .checkRows = true},
  };
}

// The search resumes after the inserted text, so a replacement that itself contains from is not
// replaced again and cannot loop.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Counts non-overlapping occurrences of ending, used to count the lines the program echoed as
// written.
size_t countLines(const std::string& text, const std::string& ending) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(ending, at)) != std::string::npos; at += ending.size()) ++n;
  return n;
}

TEST(HostileInput, EndsWithItsStatusAndStoresOnlyWhatItEchoed) {
  ASSERT_EQ(test::sandboxMissing(), "");
  AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  for (const HostileCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh schema for each case, so rows stored by one case never count towards another.
    TestSchema schema(admin);
    TempDir dir;
    const std::string config = dir.path() + "/dorvek.ini";
    if (c.config == ConfigKind::kGood) {
      ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema.name()));
    } else {
      // The valid file is written under another name and only read back, so each broken variant
      // starts from a real configuration.
      ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(dir.path() + "/good.ini", schema.name()));
      const std::string full = TempDir::read(dir.path() + "/good.ini");
      std::string bytes;
      if (c.config == ConfigKind::kGarbage) bytes = randomBytes(4096, 2);
      if (c.config == ConfigKind::kOverlongLines) {
        for (int i = 0; i < 8; ++i) bytes += std::string(10000, static_cast<char>('A' + i)) + ";;\n";
      }
      if (c.config == ConfigKind::kOnlyHost) {
        // Keeps everything before the pair that names the database, leaving the host pair alone.
        bytes = full.substr(0, full.find(";DB;\n2;"));  // the NET8 pair alone
      }
      if (c.config == ConfigKind::kTlsNeitherOnNorOff) {
        bytes = full;
        // A fifth pair whose value "ja" is neither 0 nor 1; appending it must itself succeed, or
        // the case would test nothing.
        ASSERT_EQ(appendConfigPair(5, "TLS", "ja", bytes), ValueFault::kNone);
      }
      dir.write("dorvek.ini", bytes);
    }
    std::string bookingPath = dir.path() + "/buchungen";
    if (c.bookingFileIsDirectory) {
      // The temporary directory itself stands in for the booking file, so the path exists but
      // cannot be read as a file.
      bookingPath = dir.path();
    } else {
      std::string padded = schema.name();
      // The schema name is padded with spaces to 20 characters, the width the schema field takes
      // in a booking line.
      padded.resize(20, ' ');
      dir.write("buchungen", replaceAll(c.bookings, "{S}", padded));
    }
    // The three paths come first; a case's extra argument, the terminal name, follows them.
    std::vector<std::string> args = {config, bookingPath, dir.path() + "/rzl.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = test::runProcess(DORVEK_PROGRAM, args);

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    // Error output must be empty exactly when the run is expected to go through, and present
    // whenever it is expected to fail.
    EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(r.out.ends_with("dorVek: Fertig.\n"));
    }
    // The tables are still there and hold exactly the echoed bookings.
    const std::string stored =
        admin.value("SELECT COUNT(*) FROM " + schema.quoted() + ".Kvn321Bch");
    // Every stored row must match one " geschrieben." echo in number, whatever the case.
    EXPECT_EQ(stored, std::to_string(countLines(r.out, " geschrieben.\n")));
    if (c.checkRows) {
      std::vector<std::string> rows;
      for (const test::Row& row :
           admin.rows("SELECT BchPnr, BchFkt, BchFcd, BchTrm, BchKst FROM " + schema.quoted() +
                      ".Kvn321Bch ORDER BY BchPnr")) {
        std::string joined;
        for (size_t i = 0; i < row.size(); ++i) {
          joined += i ? "|" : "";
          // Columns are joined with "|" and a NULL column shows as "NULL", so an expected row
          // string compares to the stored one in full.
          joined += row[i].value_or("NULL");
        }
        rows.push_back(joined);
      }
      EXPECT_EQ(rows, c.rows);
    }
  }
}

}  // namespace
}  // namespace dorvek
