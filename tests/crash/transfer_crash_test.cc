// A transfer under power cuts: dorVek against the sandbox server with the
// crash shim preloaded. In every state a crash could leave, every booking
// whose INSERT had left the program (so every booking the server may hold,
// and every one echoed "geschrieben") has its employee-day in the list at
// the list's path, and the list holds whole lines only, but for the line
// being written when the power went: ext4 may keep the part of it before a
// page boundary, and its booking is not yet sent. The run's summary
// (DORVEK_SUMMARY) is the one of an earlier run or this run's, whole; once
// the run has ended, the list and the summary are on disk as it left them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crash/sent_bookings.h"
#include "crash/server_crash_test.h"
#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/crash_states.h"
#include "support/process.h"
#include "support/run_output.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::crash::Node;
using test::crash::Told;

class TransferCrash : public ServerCrashTest {};

TEST_F(TransferCrash, EveryStoredBookingListedInEveryState) {
  // Three employees, two days each, the first day with two bookings: some
  // bookings begin a day (a line), some do not. Then a hundred more, one
  // each, so that a line of the list crosses a page boundary.
  std::string bookings;
  for (const char* pnr : {"00000001", "00000002", "00000003"}) {
    bookings += booking(pnr, "05.03.2009", "07:00", "KO") + booking(pnr, "05.03.2009", "16:00", "GE") +
                booking(pnr, "06.03.2009", "07:00", "KO");
  }
  for (int i = 100; i < 200; ++i) bookings += booking("00000" + std::to_string(i), "05.03.2009", "07:00", "KO");
  // Last, a booking the server refuses: its line is taken back.
  bookings += booking("00000999", "31.02.2009", "07:00", "KO");
  const std::string bookingPath = outside.write("buchungen.txt", bookings);

  test::TempDir dir;
  const std::string list = dir.write("rzl.txt", "alt\n");
  const std::string oldSummary = "status 0\nread 0\n";
  const std::string summary = dir.write("summary", oldSummary);
  test::crash::Recorder recorder(dir.path());
  const test::ProcessResult r =
      test::runProcess(DORVEK_PROGRAM, {config, bookingPath, list}, "", [&] {
        test::Environment env = recorder.environment();
        env.push_back({"DORVEK_SUMMARY", summary});
        return env;
      }());
  ASSERT_EQ(r.status, 255) << r.err;

  // The run's own record: all stored, each echoed, each day listed.
  ASSERT_EQ(test::parseRunOutput(r.out, "").echoed.size(), 109u) << r.out;
  ASSERT_EQ(stored(), "109");
  const std::string finalList = test::TempDir::read(list);
  ASSERT_EQ(std::count(finalList.begin(), finalList.end(), '\n'), 106) << finalList;
  ASSERT_GT(finalList.size(), 4096u);

  const std::string newSummary = test::TempDir::read(summary);
  ASSERT_NE(newSummary, oldSummary);
  size_t insertsSeen = 0;
  const auto result = recorder.check([&](const Node& root, const Told& told) -> std::string {
    const auto stored = sentBookings(told, padded);
    insertsSeen = std::max(insertsSeen, stored.size());
    // Echoed means its INSERT went out before: the echoes count no more.
    if (test::parseRunOutput(told.echoed, "").echoed.size() > stored.size()) return "an echo without its INSERT";
    const Node* written = root.find("summary");
    if (!written || (written->bytes != oldSummary && written->bytes != newSummary)) return "the summary is no whole summary";
    if (told.ended && written->bytes != newSummary) return "the run has ended, its summary is not on disk";
    const Node* file = root.find("rzl.txt");
    if (told.ended && (!file || file->bytes != finalList)) return "the run has ended, its list is not on disk as it left it";
    if (stored.empty()) return "";
    if (!file || file->type != Node::Type::kFile) return "no list at the list's path";
    const std::string& lines = file->bytes;
    const size_t whole = lines.rfind('\n') + 1;  // 0 without any
    for (const SentBooking& b : stored) {
      if (b.pnr == "00000999") continue;  // refused
      const size_t at = lines.find(b.line);
      if (at == std::string::npos || at + b.line.size() > whole) {
        return "booking " + b.pnr + " of " + b.date + " may be stored, its day is not in the list";
      }
    }
    if (whole < lines.size()) {
      const std::string cut = lines.substr(whole);
      for (const SentBooking& b : stored) {
        if (b.line.starts_with(cut)) return "the list ends in a cut line of booking " + b.pnr + ", which may be stored";
      }
      if (!cut.starts_with(padded + ",") && !(padded + ",").starts_with(cut)) {
        return "the list ends in something that is no line's beginning";
      }
    }
    return "";
  });
  for (const std::string& v : result.violations) ADD_FAILURE() << v;
  EXPECT_EQ(insertsSeen, 110u) << "the statements were not recognised";
  std::printf("transfer: %zu calls, %zu crash points, %zu states, %zu distinct\n", result.records, result.points,
              result.states, result.distinct);
}

}  // namespace
}  // namespace dorvek
