// The one judge of a terminal's name: what the runner transfers, and what
// add-terminal also lets a path unit watch.
#include "spool/terminal_name.h"

#include <gtest/gtest.h>

#include <string>

#include "spool/texts.h"

namespace dorvek::test {
namespace {

TEST(TerminalNameTest, RefusesWhatTheRunnerOrTheUnitWouldNotTake) {
  const struct {
    std::string name;
    bool transferred;  // the runner takes its files
    bool watched;      // add-terminal makes it and its watch
  } cases[] = {
      {"T1", true, true},
      {"K\xc3\xbc" "che", true, true},
      {"Halle 2", true, true},
      {"50%", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {".T1", false, false},          // the runner passes hidden names over
      {"T1/T2", false, false},
      {"T\x1b[2J", false, false},     // control byte
      {"T\xfc", false, false},        // not UTF-8
      {"T\xe2\x82\xac", false, false},  // the euro sign: not in Latin-1
      {" T1", true, false},           // systemd cuts blanks at the ends
      {"T1 ", true, false},
      {"T1\\", true, false},          // a continued line in a unit file
  };
  for (const auto& c : cases) {
    const spool::TerminalFault transfer = spool::terminalFault(c.name);
    const spool::TerminalFault watch = spool::terminalFault(c.name, true);
    EXPECT_EQ(transfer == spool::TerminalFault::kNone, c.transferred) << c.name;
    EXPECT_EQ(watch == spool::TerminalFault::kNone, c.watched) << c.name;
    // A refusal always has its words.
    EXPECT_EQ(spool::terminalFaultText(watch) == nullptr, c.watched) << c.name;
  }
}

}  // namespace
}  // namespace dorvek::test
