// The run summary as dorVek writes it and the runner reads it: the text
// itself (it must not change under the runner), every value back, and
// what the reader refuses.
#include "outcome/run_outcome.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dorvek::test {
namespace {

const std::string kWhole =
    "status 255\nread 10\nstored 4\nduplicate 3\ntranslated 2\nfailed 1\ninterrupted 6\nconflicts 0\n"
    "failovers 5\n";

// Every value its own, so a key read into the wrong field shows.
RunSummary wholeSummary() {
  RunSummary s;
  s.status = seenStatus(kStatusFailed);
  s.counts = {.read = 10, .stored = 4, .duplicate = 3, .translated = 2, .failed = 1, .interrupted = 6,
              .conflicts = 0, .failovers = 5};
  return s;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string without(const std::vector<std::string>& lines, size_t skipped) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != skipped) text += lines[i];
  }
  return text;
}

TEST(RunSummaryTest, IsWrittenAsItAlwaysWasAndReadBackWhole) {
  EXPECT_EQ(runSummaryText(wholeSummary()), kWhole);
  EXPECT_EQ(parseRunSummary(kWhole), wholeSummary());

  RunSummary largest;
  largest.status = seenStatus(kStatusStatementTooLong);
  largest.counts.interrupted = std::numeric_limits<uint64_t>::max();
  largest.counts.failovers = 1;
  EXPECT_EQ(parseRunSummary(runSummaryText(largest)), largest);
  EXPECT_EQ(parseRunSummary(runSummaryText(RunSummary{})), RunSummary{});
}

// A later dorVek may add keys and write them in another order.
TEST(RunSummaryTest, SkipsKeysItDoesNotKnow) {
  const std::vector<std::string> lines = linesOf(kWhole);
  std::string reordered = "elapsed_ms 12\n";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) reordered += *line + "later x y\n";
  EXPECT_EQ(parseRunSummary(reordered), wholeSummary()) << reordered;
}

TEST(RunSummaryTest, RefusesAKeyMissingOrTwice) {
  const std::vector<std::string> lines = linesOf(kWhole);
  ASSERT_EQ(lines.size(), 9u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(parseRunSummary(without(lines, i))) << "without " << lines[i];
    EXPECT_FALSE(parseRunSummary(kWhole + lines[i])) << "twice " << lines[i];
  }
}

TEST(RunSummaryTest, RefusesAValueThatIsNoDecimalNumber) {
  const std::vector<std::string> lines = linesOf(kWhole);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string key = lines[i].substr(0, lines[i].find(' '));
    for (const char* value : {"", "-1", "0x1", "1 ", " 1", "+1", "x", "99999999999999999999"}) {
      const std::string text = without(lines, i) + key + " " + value + "\n";
      EXPECT_FALSE(parseRunSummary(text)) << text;
    }
  }
}

TEST(RunSummaryTest, RefusesWhatIsNoWholeSummary) {
  for (const std::string& text : {
           std::string(""),
           kWhole.substr(0, kWhole.size() - 1),  // no last line end
           "status 256\n" + kWhole.substr(11),   // no exit status
           "status\n" + kWhole.substr(11),
           kWhole + "later\n",                    // a line without a value
       }) {
    EXPECT_FALSE(parseRunSummary(text)) << text;
  }
}

}  // namespace
}  // namespace dorvek::test
