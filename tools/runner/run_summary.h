// The summary dorVek writes at the end of a run to the path named by
// DORVEK_SUMMARY: one "key value" line for each of status, read, stored,
// duplicate, translated, failed, conflicts and failovers, each a decimal
// number. It is the only source of the counts: a run without one (killed)
// counts nothing, and the German report is never read for them.
#ifndef DORVEK_TOOLS_RUNNER_RUN_SUMMARY_H_
#define DORVEK_TOOLS_RUNNER_RUN_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvek::run {

struct BookingCounts {
  uint64_t read = 0;
  uint64_t stored = 0;
  uint64_t duplicate = 0;
  uint64_t translated = 0;
  uint64_t failed = 0;
  uint64_t conflicts = 0;
  uint64_t failovers = 0;

  BookingCounts& operator+=(const BookingCounts& other);
};

struct RunSummary {
  int status = 0;
  BookingCounts counts;
};

// Every one of the eight keys once with a number; keys it does not know are
// skipped, so a later dorVek may add some. Anything else: nothing.
std::optional<RunSummary> parseRunSummary(std::string_view text);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_RUN_SUMMARY_H_
