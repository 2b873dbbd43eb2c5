// The bookings whose INSERT a program had sent by a crash point, read from
// the statements the crash shim recorded: the server may hold each of them.
#ifndef DORVEK_TESTS_CRASH_SENT_BOOKINGS_H_
#define DORVEK_TESTS_CRASH_SENT_BOOKINGS_H_

#include <string>
#include <vector>

#include "support/crash_states.h"

namespace dorvek {

struct SentBooking {
  std::string pnr;
  std::string date;  // as the statement has it: 2009-03-05
  std::string line;  // its employee-day as the list writes it
};

// paddedSchema: the schema as the bookings carry it (20 characters).
inline std::vector<SentBooking> sentBookings(const test::crash::Told& told, const std::string& paddedSchema) {
  std::vector<SentBooking> out;
  for (const std::string& bytes : told.sent) {
    const size_t insert = bytes.find("INSERT INTO");
    if (insert == std::string::npos) continue;
    const size_t pnr = bytes.find("VALUES ('", insert);
    const size_t date = bytes.find("date_format('", insert);
    if (pnr == std::string::npos || date == std::string::npos) continue;
    SentBooking b{bytes.substr(pnr + 9, 8), bytes.substr(date + 13, 10), ""};
    b.line = paddedSchema + "," + b.pnr + "," + b.date.substr(8, 2) + "." + b.date.substr(5, 2) + "." +
             b.date.substr(0, 4) + "\n";
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace dorvek

#endif  // DORVEK_TESTS_CRASH_SENT_BOOKINGS_H_
