// A booking line of the fixed-width file from its fields, for tests.
#ifndef DORVEK_TESTS_SUPPORT_BOOKING_LINE_H_
#define DORVEK_TESTS_SUPPORT_BOOKING_LINE_H_

#include <string>

namespace dorvek::test {

// A booking line from its fields, padded or cut to the column widths.
inline std::string line(const std::string& schema, const std::string& pnr, const std::string& date,
                 const std::string& time, const std::string& type, const std::string& code,
                 const std::string& cost) {
  auto col = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  return col(schema, 20) + col(pnr, 8) + col(date, 10) + col(time, 5) + col(type, 5) +
         col(code, 3) + cost;
}

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_BOOKING_LINE_H_
