// What a run of dorVek tells the program that started it: its exit status
// and the summary it writes to the path DORVEK_SUMMARY names. dorVek
// writes both, the spool runner reads both, each through this header.
#ifndef DORVEK_OUTCOME_RUN_OUTCOME_H_
#define DORVEK_OUTCOME_RUN_OUTCOME_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvek {

// What dorVek's main returns. The parent sees the low byte: -1 as 255.
constexpr int kStatusDone = 0;
constexpr int kStatusFailed = -1;
constexpr int kStatusStatementTooLong = 1;
constexpr int seenStatus(int status) { return status & 0xff; }

// What a run did with its bookings; each count is one key of the summary,
// under its own name.
struct BookingCounts {
  uint64_t read = 0;         // bookings in the table
  uint64_t stored = 0;       // echoed "geschrieben"
  uint64_t duplicate = 0;    // found stored already, or refused for a duplicate key
  uint64_t translated = 0;   // translation reports
  uint64_t failed = 0;       // not stored, refused: a schema switch, an insert or a commit
  uint64_t interrupted = 0;  // not stored (or in doubt) because a server failed
  uint64_t conflicts = 0;    // bookings retried after a conflict
  uint64_t failovers = 0;    // changes to another server

  BookingCounts& operator+=(const BookingCounts& other);
  bool operator==(const BookingCounts&) const = default;
};

// Which count: a switch over it is told by the compiler of a count it
// leaves out.
enum class Count { kRead, kStored, kDuplicate, kTranslated, kFailed, kInterrupted, kConflicts, kFailovers };

// One count as every reader of a run's counts names it: the summary's key,
// the metrics' label or name, the status JSON's key.
struct CountKey {
  Count count;
  std::string_view key;
  uint64_t BookingCounts::*field;
  bool perBooking;  // what became of a booking; otherwise how often something happened in the run
};

// The one list of the counts, in the order they are written everywhere:
// the summary, the metrics, dorVek-spool's status text and JSON.
inline constexpr std::array<CountKey, 8> kCountKeys{{
    {Count::kRead, "read", &BookingCounts::read, true},
    {Count::kStored, "stored", &BookingCounts::stored, true},
    {Count::kDuplicate, "duplicate", &BookingCounts::duplicate, true},
    {Count::kTranslated, "translated", &BookingCounts::translated, true},
    {Count::kFailed, "failed", &BookingCounts::failed, true},
    {Count::kInterrupted, "interrupted", &BookingCounts::interrupted, true},
    {Count::kConflicts, "conflicts", &BookingCounts::conflicts, false},
    {Count::kFailovers, "failovers", &BookingCounts::failovers, false},
}};

// A count added to the struct but not here would never be written.
static_assert(sizeof(BookingCounts) == kCountKeys.size() * sizeof(uint64_t));

// The environment variable that names the summary's path.
inline constexpr char kSummaryVariable[] = "DORVEK_SUMMARY";

struct RunSummary {
  int status = 0;  // the exit status as the parent sees it, 0 to 255
  BookingCounts counts;
  bool operator==(const RunSummary&) const = default;
};

// "status", then the counts in the order above: one "key value\n" line
// each, the value in decimal.
std::string runSummaryText(const RunSummary& summary);

// That text read back: every key exactly once with a decimal number, each
// line ended. Keys it does not know are skipped, so a later dorVek may add
// some; anything else gives nothing.
std::optional<RunSummary> parseRunSummary(std::string_view text);

}  // namespace dorvek

#endif  // DORVEK_OUTCOME_RUN_OUTCOME_H_
