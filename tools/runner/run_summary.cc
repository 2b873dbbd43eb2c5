/*
 * Parses the summary file that dorVek writes into a RunSummary, and adds booking counts together.
 * Every line must be a key, one space and a decimal number. All eight known keys must appear
 * exactly once, and lines with unknown keys are skipped. Any other form makes the result empty.
 */
#include "runner/run_summary.h"

#include <array>
#include <charconv>
#include <string_view>

namespace dorvek::run {

BookingCounts& BookingCounts::operator+=(const BookingCounts& other) {
  read += other.read;
  stored += other.stored;
  duplicate += other.duplicate;
  translated += other.translated;
  failed += other.failed;
  conflicts += other.conflicts;
  failovers += other.failovers;
  return *this;
}

std::optional<RunSummary> parseRunSummary(std::string_view text) {
  uint64_t status = 0;
  BookingCounts counts;
  const std::array<std::pair<std::string_view, uint64_t*>, 8> keys{{
      {"status", &status},
      {"read", &counts.read},
      {"stored", &counts.stored},
      {"duplicate", &counts.duplicate},
      {"translated", &counts.translated},
      {"failed", &counts.failed},
      {"conflicts", &counts.conflicts},
      {"failovers", &counts.failovers},
  }};
  std::array<bool, 8> seen{};
  // A file cut short by a crash never gets here: it is renamed in whole.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The split is at the first space, so "read  5" has the value " 5", which from_chars rejects.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].first != key) continue;
      uint64_t number = 0;
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      // A repeated key, an empty value, a number past uint64_t or trailing text such as "5x" each
      // reject the whole summary.
      if (seen[i] || value.empty() || error != std::errc() || rest != value.data() + value.size()) {
        return std::nullopt;
      }
      *keys[i].second = number;
      seen[i] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  // status must fit an exit status, 0 to 255, before it is narrowed to int.
  if (status > 255) return std::nullopt;
  return RunSummary{static_cast<int>(status), counts};
}

}  // namespace dorvek::run
