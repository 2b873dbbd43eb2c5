// A run of dorVek read back from its stdout and stderr: what it echoed, what
// it reported as stored before, and the bookings its stderr names.
#ifndef DORVEK_TESTS_SUPPORT_RUN_OUTPUT_H_
#define DORVEK_TESTS_SUPPORT_RUN_OUTPUT_H_

#include <set>
#include <string>
#include <vector>

namespace dorvek::test {

struct RunOutput {
  std::vector<std::string> echoLines;  // each "... geschrieben." line, in order
  std::vector<std::string> echoed;     // their personnel numbers, in order
  std::set<std::string> reported;      // as already stored, or refused with 1062
  std::vector<std::string> errLines;
  // Bookings by their place in the file (from 1), as stderr names them:
  // whose commit answer was lost or refused, or that was in hand at a
  // second stop signal ...
  std::set<size_t> uncertain;
  // ... and that were in hand when their server failed.
  std::set<size_t> failedOver;
};

RunOutput parseRunOutput(const std::string& out, const std::string& err);

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_RUN_OUTPUT_H_
