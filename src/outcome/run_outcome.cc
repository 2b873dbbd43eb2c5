/*
 * Writes the run summary and reads it back: runSummaryText turns a RunSummary into "key value"
 * lines, the status first and then each count in kCountKeys order, and parseRunSummary checks such
 * text line by line into a RunSummary. Both, like BookingCounts' +=, walk kCountKeys through its
 * member pointers, so a count listed there is summed, written and read with no change here.
 */
#include "outcome/run_outcome.h"

#include <array>
#include <charconv>

namespace dorvek {
namespace {

constexpr std::string_view kStatusKey = "status";

void appendLine(std::string& text, std::string_view key, uint64_t value) {
  // Any uint64_t has at most 20 decimal digits, so to_chars always fits and its ptr marks the end.
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, value).ptr;
  text.append(key).append(" ").append(number, end).append("\n");
}

// The whole of value as a decimal number.
bool readNumber(std::string_view value, uint64_t& number) {
  const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars stops at the first non-digit, so "12x" needs the end check to be refused; an empty
  // value or one above 2^64-1 also gives false.
  return !value.empty() && error == std::errc() && rest == value.data() + value.size();
}

}  // namespace

BookingCounts& BookingCounts::operator+=(const BookingCounts& other) {
  for (const CountKey& k : kCountKeys) this->*k.field += other.*k.field;
  return *this;
}

std::string runSummaryText(const RunSummary& summary) {
  std::string text;
  appendLine(text, kStatusKey, static_cast<uint64_t>(summary.status));
  for (const CountKey& k : kCountKeys) appendLine(text, k.key, summary.counts.*k.field);
  return text;
}

std::optional<RunSummary> parseRunSummary(std::string_view text) {
  uint64_t status = 0;
  BookingCounts counts;
  bool statusSeen = false;
  std::array<bool, kCountKeys.size()> seen{};
  // A file cut short by a crash never gets here: it is renamed in whole.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    uint64_t* field = nullptr;
    bool* fieldSeen = nullptr;
    if (key == kStatusKey) {
      field = &status;
      fieldSeen = &statusSeen;
    }
    for (size_t i = 0; i < kCountKeys.size(); ++i) {
      if (kCountKeys[i].key != key) continue;
      field = &(counts.*kCountKeys[i].field);
      fieldSeen = &seen[i];
    }
    // A key that is neither status nor a count leaves field null and its line is skipped.
    if (field == nullptr) continue;
    // A key seen twice is refused even with the same value.
    if (*fieldSeen || !readNumber(value, *field)) return std::nullopt;
    *fieldSeen = true;
  }
  // Above 255 cannot be an exit status as the parent sees it.
  if (!statusSeen || status > 255) return std::nullopt;
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return RunSummary{static_cast<int>(status), counts};
}

}  // namespace dorvek
