#include "runner/run_summary.h"

#include <gtest/gtest.h>

namespace dorvek::test {
namespace {

const std::string kWhole =
    "status 255\nread 10\nstored 4\nduplicate 3\ntranslated 2\nfailed 1\nconflicts 0\nfailovers 5\n";

TEST(RunSummaryTest, ReadsEveryKey) {
  const auto s = run::parseRunSummary(kWhole);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 255);
  EXPECT_EQ(s->counts.read, 10u);
  EXPECT_EQ(s->counts.stored, 4u);
  EXPECT_EQ(s->counts.duplicate, 3u);
  EXPECT_EQ(s->counts.translated, 2u);
  EXPECT_EQ(s->counts.failed, 1u);
  EXPECT_EQ(s->counts.conflicts, 0u);
  EXPECT_EQ(s->counts.failovers, 5u);
  // Keys in another order, and one a later dorVek may add, read the same.
  const auto reordered = run::parseRunSummary("elapsed_ms 12\nfailovers 5\n" + kWhole.substr(0, kWhole.size() - 12));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->counts.failovers, 5u);
}

TEST(RunSummaryTest, AnythingElseIsNoSummary) {
  for (const std::string& text : {
           std::string(""),
           kWhole.substr(0, kWhole.size() - 1),           // no last line end
           kWhole.substr(0, kWhole.find("failovers")),    // a key missing
           kWhole + "read 10\n",                          // a key twice
           "status -1\n" + kWhole.substr(11),             // negative
           "status 256\n" + kWhole.substr(11),            // no exit status
           "status 0x1\n" + kWhole.substr(11),
           "status 1 \n" + kWhole.substr(11),
           "status\n" + kWhole.substr(11),
           "status 99999999999999999999\n" + kWhole.substr(11),
       }) {
    EXPECT_FALSE(run::parseRunSummary(text)) << text;
  }
}

}  // namespace
}  // namespace dorvek::test
