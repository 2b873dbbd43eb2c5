/*
 * Counts, per kind, how many entries a run named on a line of their own and how many there were in
 * all. closingLines turns the difference into one closing line per kind, with the count formatted
 * German style.
 */
#include "runner/report_budget.h"

#include <algorithm>

namespace dorvek::run {
namespace {

size_t at(Said kind) { return static_cast<size_t>(kind); }

}  // namespace

bool ReportBudget::mayName(Said kind) {
  // Once a kind has been named kNamedPerKind (20) times, further calls return false and no longer
  // count up.
  if (named_[at(kind)] >= kNamedPerKind) return false;
  ++named_[at(kind)];
  return true;
}

void ReportBudget::atLeast(Said kind, uint64_t total) { total_[at(kind)] = std::max(total_[at(kind)], total); }

std::vector<std::string> ReportBudget::closingLines() const {
  static const char* const kWhat[kSaidKinds] = {
      " weitere Ordner im Eingang sind fuer den Dienst nicht nutzbar, ihre Dateien warten (dorVek-spool status).",
      " weitere Dateien nach failed/ gelegt (dorVek-spool status).",
      " weitere Claims in work/ bleiben, wie sie sind.",
  };
  std::vector<std::string> lines;
  for (size_t k = 0; k < kSaidKinds; ++k) {
    // With 23 blocked folders counted and 20 named, this gives "... und 3 weitere Ordner ...". A
    // kind named in full adds no line.
    if (total_[k] > named_[k]) lines.push_back("... und " + countText(total_[k] - named_[k]) + kWhat[k]);
  }
  return lines;
}

std::string countText(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before each group of three digits counted from the right: 1234567 becomes
    // "1.234.567", and 999 gets no dot.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace dorvek::run
