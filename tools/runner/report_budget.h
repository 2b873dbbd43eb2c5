// What one run says about entries it cannot take and files it sets aside:
// each kind at most kNamedPerKind lines naming one, the rest one line with
// their count at the run's end. However many a neighbour makes, a run
// writes a bounded number of lines (docs/security.md).
#ifndef DORVEK_TOOLS_RUNNER_REPORT_BUDGET_H_
#define DORVEK_TOOLS_RUNNER_REPORT_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvek::run {

enum class Said { kFolderBlocked, kFileFailed, kClaimLeft };
inline constexpr size_t kSaidKinds = 3;
inline constexpr uint64_t kNamedPerKind = 20;

class ReportBudget {
 public:
  // One more of kind this run.
  void count(Said kind) { ++total_[static_cast<size_t>(kind)]; }
  // At least total of kind exist this run (a scan counted them all).
  void atLeast(Said kind, uint64_t total);
  // Whether one more of kind may still be named on a line of its own.
  bool mayName(Said kind);
  // The count lines for what was not named, one per kind.
  std::vector<std::string> closingLines() const;

 private:
  uint64_t named_[kSaidKinds] = {};
  uint64_t total_[kSaidKinds] = {};
};

// 4091 as "4.091": the German thousands separator.
std::string countText(uint64_t n);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_REPORT_BUDGET_H_
