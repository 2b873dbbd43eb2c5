// Reading the booking file into the table: columns, echo, short and long
// lines, text mode, and running out of memory.
#include "transfer/booking_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text_input.h"
#include "support/booking_line.h"
#include "support/temp_file.h"
#include "transfer/booking_table.h"

namespace dorvek {
namespace {

using test::line;

// The booking's fixed fields and an empty cost centre, 51 characters in all: schema 20, personnel
// number 8, date 10, time 5, function type 5, function code 3. The cases below count column
// positions from this length.
const std::string kFixed = line("ABC", "00000001", "05.03.2009", "07:30", "KO", "A01", "");

// Collects what one read of a file produced, so a case can check all of it after the table and the
// captured output are gone.
struct Read {
  ReadResult result;
  std::vector<BookingRecord> records;
  std::string output;
};

// Writes the bytes to a temporary file and reads them through the path overload. The records are
// copied out because the table is local to this function.
Read readBytes(const std::string& bytes) {
  test::TempDir dir;
  test::CapturedOutput out;
  BookingTable table;
  Read r;
  r.result = readBookingTable(dir.write("buchungen.txt", bytes).c_str(), table, out.file());
  for (const BookingRecord& rec : table) r.records.push_back(rec);
  r.output = out.text();
  return r;
}

// Values as the record holds them. A padded field keeps its blanks, so the schema is 20 characters
// and the function type is 5.
struct Expected {
  std::string schema, personnelNumber, date, time, functionType, functionCode, costCentre;
};

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<Expected> bookings;
};

TEST(ReadBookingTable, CutsLinesIntoFields) {
  const std::string tail500(500, 'k');
  // 500 'k' fill the rest-of-line buffer. The 'X' at position 501 is consumed and lost. The next
  // 51 characters form a second booking's fixed fields, and "rest" becomes its cost centre.
  const std::string longTail = std::string(500, 'k') + "X" + kFixed.substr(0, 51) + "rest";
  const ReaderCase cases[] = {
      {"crlf line end leaves no cr in the cost centre",
       kFixed + "Kst 1\r\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "Kst 1"}}},
      {"a lone cr stays part of the cost centre",
       kFixed + "Kst\r1\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "Kst\r1"}}},
      {"0x1a ends the file",
       kFixed + "eins\n" + kFixed + "zw\x1A" "ei\n" + kFixed + "drei\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "eins"},
        {"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "zw"}}},
      {"a zero byte ends its field",
       line("AB", std::string("123\0" "5678", 8), "05.03.2009", "07:30", "KO", "A01", "x") + "\n",
       {{"AB                  ", "123", "05.03.2009", "07:30", "KO   ", "A01", "x"}}},
      {"a line of exactly 51 characters has an empty cost centre",
       kFixed + "\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", ""}}},
      {"a long tail keeps 34 characters and consumes its line end",
       kFixed + tail500 + "\n" + kFixed + "b\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", tail500.substr(0, 34)},
        {"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "b"}}},
      {"past 500 the 501st is lost and the rest starts the next booking",
       kFixed + longTail + "\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", tail500.substr(0, 34)},
        {"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "rest"}}},
      {"a short last line is no booking",
       kFixed + "a\n" + "ABC\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "a"}}},
      {"a lone line end after the last booking is no booking",
       kFixed + "a\n\n",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "a"}}},
      {"a last line ending inside the fixed fields",
       kFixed + "a\n" + kFixed.substr(0, 31),
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "a"},
        {"ABC                 ", "00000001", "05.", "", "", "", ""}}},
      {"a line end inside the fixed fields runs into the next line",
       "ABC                 123\n" + kFixed + "\n",
       {{"ABC                 ", "123\nABC ", "          ", "     ", " 0000", "000", "105.03.200907:30KO   A01"}}},
      {"a last line without a line end", kFixed + "x",
       {{"ABC                 ", "00000001", "05.03.2009", "07:30", "KO   ", "A01", "x"}}},
      {"an empty file", "", {}},
  };
  // Every case must read without error. The count of bookings is asserted before indexing so a
  // short result cannot run past the end of the records.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = readBytes(c.bytes);
    EXPECT_EQ(r.result, ReadResult::kRead);
    ASSERT_EQ(r.records.size(), c.bookings.size());
    for (size_t i = 0; i < c.bookings.size(); ++i) {
      const BookingRecord& got = r.records[i];
      const Expected& want = c.bookings[i];
      EXPECT_EQ(got.schema, want.schema);
      EXPECT_EQ(got.personnelNumber, want.personnelNumber);
      EXPECT_EQ(got.date, want.date);
      EXPECT_EQ(got.time, want.time);
      EXPECT_EQ(got.functionType, want.functionType);
      EXPECT_EQ(got.functionCode, want.functionCode);
      EXPECT_EQ(got.costCentre, want.costCentre);
      // Sequence numbers count bookings from 1 in file order, not file lines. In the "past 500"
      // case, two bookings on one line get 1 and 2.
      EXPECT_EQ(got.sequenceNumber, static_cast<int32_t>(i + 1));
    }
  }
}

TEST(ReadBookingTable, EchoesEveryBookingByteForByte) {
  // The echo pads each field to its width and joins the fields with ", ". The CRLF is removed,
  // while the byte 0xFC is passed through unchanged. The second booking has only blanks in its
  // empty fields.
  Read r = readBytes(kFixed + "Kst \xFC\r\n" + line("X", "2", "1", "", "", "", "") + "\n");
  EXPECT_EQ(r.output,
            "ABC                 , 00000001, 05.03.2009, 07:30, KO   , A01, Kst \xFC eingelesen.\n"
            "X                   , 2       , 1         ,      ,      ,    ,  eingelesen.\n");
}

TEST(ReadBookingTable, MissingFileIsNotOpenedAndPrintsNothing) {
  test::TempDir dir;
  test::CapturedOutput out;
  BookingTable table;
  EXPECT_EQ(readBookingTable((dir.path() + "/fehlt.txt").c_str(), table, out.file()),
            ReadResult::kCannotOpen);
  // A directory opens no file either, so it gives the same result as a missing path. The table
  // stays empty and nothing is printed.
  EXPECT_EQ(readBookingTable(dir.path().c_str(), table, out.file()), ReadResult::kCannotOpen);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(out.text(), "");
}

// The line each booking begins on, which a check reports: the count parts
// from the booking's number wherever a booking is not one line.
TEST(ReadBookingTable, TellsTheLineEachBookingBeginsOn) {
  // The fixed fields plus a one-character cost centre and its line end, so each copy fills exactly
  // one line.
  const std::string full = kFixed + "K\n";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> lines;
  } cases[] = {
      {"one booking a line, crlf and a last line without its end",
       full + kFixed + "K\r\n" + kFixed, {1, 2, 3}},
      {"a short line's booking takes its fields from the next line",
       "ABC\n" + full + full, {1, 3}},
      {"a line end inside the schema's column", "A\nB\nC" + kFixed + "\n" + full, {1, 4}},
      {"a line of 551 characters ends with the 501st of its rest",
       kFixed + std::string(500, 'k') + "\n" + full, {1, 2}},
      {"a longer line goes on as the next booking on the same line",
       kFixed + std::string(501, 'k') + kFixed + "\n" + full, {1, 1, 2}},
      {"empty lines are read as fields", "\n\n" + full, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput in;
    ASSERT_TRUE(in.openMemory(c.bytes.data(), c.bytes.size()));
    BookingTable table;
    std::vector<uint32_t> lines;
    // A null output stream means no echo is written. The vector receives, for each booking, the
    // line number it began on.
    ASSERT_EQ(readBookingTable(in, table, nullptr, &lines), ReadResult::kRead);
    EXPECT_EQ(lines, c.lines);
    // There is one line number per booking read, no more and no fewer.
    EXPECT_EQ(table.size(), lines.size());
  }
}

TEST(ReadRestOfLine, StopsAtLineEndOrAfter500) {
  test::TempDir dir;
  TextInput in;
  ASSERT_TRUE(in.open(dir.write("f", std::string(500, 'a') + "\n" + std::string(500, 'b') + "Cd\n").c_str()));
  // One byte beyond the maximum holds the terminating zero, so a full 500-character rest still
  // comes back as a C string.
  char buf[kRestOfLineMax + 1];
  EXPECT_EQ(readRestOfLine(in, buf), 500u);
  EXPECT_EQ(std::string(buf), std::string(500, 'a'));
  EXPECT_EQ(readRestOfLine(in, buf), 500u);  // 'C' is consumed and lost
  EXPECT_EQ(std::string(buf), std::string(500, 'b'));
  EXPECT_EQ(readRestOfLine(in, buf), 1u);
  EXPECT_STREQ(buf, "d");
  // At the end of the input, nothing is read and the count is 0.
  EXPECT_EQ(readRestOfLine(in, buf), 0u);
}

// Schemas, personnel numbers, dates and times of bookings in file order, and
// the file positions (from 1) in the order the sort must give.

// Running out of memory while the table grows must end the reading with a
// result, not a crash. The address space of a child process is limited so
// that a large file cannot fit. (The sanitizers reserve address space of
// their own, so this runs only in the plain build.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(ReadBookingTable, RunningOutOfMemoryIsAResult) {
  test::TempDir dir;
  // 51 fixed characters, the cost centre "x" and a line end: 53 bytes a line.
  std::string oneLine = line("ABC", "00000001", "05.03.2009", "07:30", "KO", "A01", "x") + "\n";
  std::string file;
  file.reserve(oneLine.size() * 700000);
  for (int i = 0; i < 700000; ++i) file += oneLine;  // 67 MB of records
  const std::string path = dir.write("gross.txt", file);
  file.clear();
  // The file text is freed before the fork. The child's limit is computed from its size at that
  // point.
  file.shrink_to_fit();

  // Only the child has its address space limited and runs out of memory, so the test process
  // itself keeps running.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // The current limits are read first so that setrlimit below changes only the soft limit and
    // keeps the hard one.
    getrlimit(RLIMIT_AS, &limit);
    // Room for the program as it is plus 24 MB: far less than the table.
    long pages = 0;
    // The first field of /proc/self/statm is the program's total size in pages. If it cannot be
    // read, pages stays 0 and the limit is just 24 MB.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The size is taken in pages of 4096 bytes: for example 10000 pages give 40960000 bytes, plus
    // 25165824 for the 24 MB.
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (24 << 20);
    setrlimit(RLIMIT_AS, &limit);
    FILE* devNull = std::fopen("/dev/null", "w");
    BookingTable table;
    ReadResult r = readBookingTable(path.c_str(), table, devNull);
    // _exit ends the child without running the test framework's or the library's exit handlers.
    // Status 0 means the reader reported running out of memory after storing at least one booking.
    _exit(r == ReadResult::kOutOfMemory && table.size() > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal, such as an abort on a failed allocation, does not count as exited.
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace dorvek
