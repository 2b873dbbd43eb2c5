// What a run says about neighbours' entries: a bounded number of lines
// whatever their number, the rest counted once.
#include "runner/report_budget.h"

#include <gtest/gtest.h>

namespace dorvek::test {
namespace {

using run::ReportBudget;
using run::Said;

TEST(ReportBudgetTest, NamesTwentyOfEachKindAndCountsTheRest) {
  ReportBudget said;
  int named = 0;
  for (int i = 0; i < 4100; ++i) {
    said.count(Said::kFileFailed);
    named += said.mayName(Said::kFileFailed);
  }
  EXPECT_EQ(named, 20);
  // A scan counted 4,111 folders; 20 of them named, however often asked.
  said.atLeast(Said::kFolderBlocked, 4111);
  for (int i = 0; i < 64; ++i) named += said.mayName(Said::kFolderBlocked);
  said.atLeast(Said::kFolderBlocked, 12);
  EXPECT_EQ(named, 40);
  const std::vector<std::string> lines = said.closingLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("... und 4.091 weitere Ordner im Eingang", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("... und 4.080 weitere Dateien nach failed/", 0), 0u) << lines[1];
}

TEST(ReportBudgetTest, NothingToCountSaysNothing) {
  ReportBudget said;
  said.count(Said::kClaimLeft);
  EXPECT_TRUE(said.mayName(Said::kClaimLeft));
  EXPECT_TRUE(said.closingLines().empty());
}

TEST(ReportBudgetTest, CountsWithTheGermanThousandsSeparator) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1.000"}, {4091, "4.091"}, {1000000, "1.000.000"}, {12345678, "12.345.678"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(run::countText(n), text);
}

}  // namespace
}  // namespace dorvek::test
