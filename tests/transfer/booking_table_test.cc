// The table's order and the sort.
#include "transfer/booking_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text_input.h"
#include "support/booking_line.h"
#include "support/temp_file.h"
#include "transfer/booking_reader.h"

namespace dorvek {
namespace {

using test::line;

// Each booking is given by its schema, personnel number, date and time. sorted lists the sequence
// numbers in the order the sort must leave.
struct OrderCase {
  const char* name;
  std::vector<std::vector<std::string>> bookings;  // schema, pnr, date, time
  std::vector<int32_t> sorted;
};

// Keys compare byte by byte. 'd' (0x64) is above 'E' (0x45) and 'D', and 0xFC read unsigned (252)
// is above 'Z' (90), so these sort last.
TEST(SortBookingTable, OrdersBySchemaPersonDateTimeThenFileOrder) {
  const OrderCase cases[] = {
      {"dates compare as year, month, day; equal keys keep file order",
       {{"A", "1", "12.01.2009", "07:30"}, {"A", "1", "31.12.2008", "07:30"},
        {"A", "1", "12.01.2009", "07:30"}},
       {2, 1, 3}},
      {"day and month do not outrank the year",
       {{"A", "1", "01.01.2010", "00:00"}, {"A", "1", "31.12.2009", "23:59"},
        {"A", "1", "15.06.2009", "12:00"}},
       {3, 2, 1}},
      {"schema before personnel number before date before time",
       {{"B", "1", "01.01.2000", "00:00"}, {"A", "2", "01.01.2000", "00:00"},
        {"A", "1", "02.01.2000", "00:00"}, {"A", "1", "01.01.2000", "08:00"},
        {"A", "1", "01.01.2000", "07:00"}},
       {5, 4, 3, 2, 1}},
      {"lower-case dbo sorts after DBO and after other capitals",
       {{"dbo", "1", "01.01.2000", "00:00"}, {"DBO", "1", "01.01.2000", "00:00"},
        {"EFG", "1", "01.01.2000", "00:00"}},
       {2, 3, 1}},
      {"bytes compare unsigned",
       {{"\xFC", "1", "01.01.2000", "00:00"}, {"Z", "1", "01.01.2000", "00:00"}},
       {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    // Every booking has the same type, code and empty cost centre, so only the key fields and the
    // file position can decide the order.
    for (const auto& b : c.bookings) file += line(b[0], b[1], b[2], b[3], "KO", "A01", "") + "\n";
    test::TempDir dir;
    test::CapturedOutput out;
    BookingTable table;
    ASSERT_EQ(readBookingTable(dir.write("f", file).c_str(), table, out.file()), ReadResult::kRead);
    sortBookingTable(table, out.file());
    std::vector<int32_t> order;
    for (const BookingRecord& r : table) order.push_back(r.sequenceNumber);
    EXPECT_EQ(order, c.sorted);
    // The sort appends its own line after the reader's echo lines.
    EXPECT_TRUE(out.text().ends_with("eingelesen.\ndorVek-Tabelle sortiert.\n"));
  }
}

// a and b differ in cost centre and function type too, yet only the key and then the sequence
// number decide.
TEST(CompareBookings, IsAntisymmetricAndIgnoresTheOtherFields) {
  BookingRecord a{}, b{};
  std::strcpy(a.schema, "A");
  std::strcpy(b.schema, "A");
  std::strcpy(a.costCentre, "zzz");
  std::strcpy(b.functionType, "KO");
  a.sequenceNumber = 1;
  b.sequenceNumber = 2;
  EXPECT_EQ(compareBookings(a, b), -1);
  EXPECT_EQ(compareBookings(b, a), 1);
  EXPECT_EQ(compareBookings(a, a), 0);
  // A short date compares only up to the first missing character of its key.
  std::strcpy(a.date, "05.03.");
  std::strcpy(b.date, "04.02.");
  EXPECT_EQ(compareBookings(a, b), -1);  // both keys are empty, so the sequence decides
}

// The sort takes a fast path for the usual table (digits, few schemas) and
// a general one otherwise; both must give exactly the order of
// compareBookings.
TEST(SortBookingTable, EveryPathGivesTheOrderOfCompareBookings) {
  // A shape sets how many schemas are drawn and whether one or more bookings have odd fields.
  struct Shape {
    const char* name;
    int schemas;
    bool oddField;  // one booking with a blank in its personnel number
    bool shortDates;
  };
  const Shape shapes[] = {
      {"digits and few schemas", 3, false, false},
      {"one odd personnel number", 3, true, false},
      {"more schemas than the fast path ranks", 70, false, false},
      {"dates cut short", 2, false, true},
  };
  // A fixed seed gives every run the same 3000 bookings, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string file;
    for (int i = 0; i < 3000; ++i) {
      char pnr[16], date[16], time[8];
      // Only 40 personnel numbers and three years are drawn, so many bookings share a full key and
      // the sequence number has to decide between them.
      std::snprintf(pnr, sizeof pnr, "%08u", static_cast<unsigned>(rng() % 40));
      std::snprintf(date, sizeof date, "%02u.%02u.%04u", static_cast<unsigned>(1 + rng() % 28),
                    static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(2008 + rng() % 3));
      std::snprintf(time, sizeof time, "%02u:%02u", static_cast<unsigned>(rng() % 24),
                    static_cast<unsigned>(rng() % 4 * 15));
      std::string d = date;
      // A zero byte written into the text ends the date's field there when it is read.
      if (shape.shortDates && rng() % 4 == 0) d[rng() % 10] = '\0';  // the date's text ends there
      std::string p = pnr;
      if (shape.oddField && i == 1500) p = "  12 4  ";
      std::string schema = "S";
      schema += std::to_string(rng() % shape.schemas);
      file += line(schema, p, d, time, "KO", "A01", "") + "\n";
    }
    test::TempDir dir;
    test::CapturedOutput out;
    BookingTable table;
    ASSERT_EQ(readBookingTable(dir.write("f", file).c_str(), table, out.file()), ReadResult::kRead);
    std::vector<BookingRecord> expected;
    for (const BookingRecord& r : table) expected.push_back(r);
    // The reference order uses compareBookings directly. Sequence numbers are unique, so it is a
    // total order and ties cannot make the result depend on std::sort.
    std::sort(expected.begin(), expected.end(),
              [](const BookingRecord& a, const BookingRecord& b) { return compareBookings(a, b) < 0; });
    sortBookingTable(table, out.file());
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // Comparing sequence numbers position by position checks the whole order. ASSERT stops at
      // the first wrong position.
      ASSERT_EQ(table[i].sequenceNumber, expected[i].sequenceNumber) << "position " << i;
    }
  }
}

TEST(SortBookingTable, EmptyTableStillReportsSorted) {
  BookingTable table;
  test::CapturedOutput out;
  sortBookingTable(table, out.file());
  // Even with no bookings to sort, the sort still prints its line.
  EXPECT_EQ(out.text(), "dorVek-Tabelle sortiert.\n");
}

}  // namespace
}  // namespace dorvek

namespace dorvek {
namespace {

}  // namespace
}  // namespace dorvek
