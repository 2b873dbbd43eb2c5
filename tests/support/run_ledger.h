// The operator's promise, checked over a series of runs of one booking file
// that are stopped or broken from outside: everything echoed "geschrieben"
// is stored and listed, nothing else is stored, and nothing is stored
// twice. The one exception is the booking whose commit answer was lost, or
// that was in hand at a second stop signal (stderr says so): it may be
// stored without being echoed, but never without its list line.
#ifndef DORVEK_TESTS_SUPPORT_RUN_LEDGER_H_
#define DORVEK_TESTS_SUPPORT_RUN_LEDGER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/booking_line.h"
#include "support/run_output.h"
#include "support/sandbox.h"
#include "support/config_file.h"
#include "support/temp_file.h"

namespace dorvek::test {

// Bookings of one schema, each of its own personnel number, so every
// stored booking has a list line of its own.
class RunLedger {
 public:
  RunLedger(const std::string& schema, int count) : schema_(schema) {
    schema_.resize(20, ' ');
    for (int i = 1; i <= count; ++i) numbers_.push_back(number(i));
  }

  // The booking file; booking i has personnel number i.
  std::string file() const { return file(numbers_); }
  // A file of some of them, in the given order (runs of overlapping files).
  std::string file(const std::vector<std::string>& numbers) const {
    std::string text;
    for (const std::string& n : numbers) {
      text += line(schema_, n, "05.03.2009", "07:00", "KO", "001", "K1") + "\n";
    }
    return text;
  }

  // One run's stdout, list and stderr: the list holds exactly the echoed
  // bookings, in order, and none of them was echoed by an earlier run. A
  // run that failed may list one more at the end: the booking in hand,
  // whose line was written before its insert went out.
  void addRun(const std::string& out, const std::string& list, const std::string& err = "") {
    const RunOutput run = parseRunOutput(out, err);
    // Each notice of a booking in doubt ends the run: one at most.
    EXPECT_LE(run.uncertain.size(), 1u) << err;
    // The file is file(): booking i has personnel number i.
    for (const size_t place : run.uncertain) uncertain_.insert(number(static_cast<int>(place)));
    std::string expectedList;
    for (size_t i = 0; i < run.echoed.size(); ++i) {
      const std::string& n = run.echoed[i];
      EXPECT_EQ(run.echoLines[i], schema_ + ", " + n + ", 05.03.2009, 07:00, KO   , 001, K1 geschrieben.");
      EXPECT_TRUE(echoed_.insert(n).second) << n << " echoed \"geschrieben\" a second time";
      expectedList += listLine(n);
    }
    if (!err.empty() && list.size() > expectedList.size() && list.starts_with(expectedList)) {
      const std::string extra = list.substr(expectedList.size());
      const std::string head = schema_ + ",";
      const std::string n = extra.substr(std::min(extra.size(), head.size()), 8);
      if (extra == listLine(n) && !echoed_.contains(n)) {
        listedUnechoed_.insert(n);
        return;
      }
    }
    EXPECT_EQ(list, expectedList);
  }

  // The server holds the bookings echoed so far, each once, and no other
  // but those whose commit answer was lost.
  void checkStored(AdminSession& admin, const std::string& quotedSchema) {
    std::vector<std::string> stored;
    std::set<std::string> expected = echoed_;
    for (const Row& row : admin.rows("SELECT BchPnr FROM " + quotedSchema +
                                     ".Kvn321Bch ORDER BY BchPnr")) {
      const std::string n = row[0].value_or("NULL");
      // A later run may have stored and echoed it after all.
      if (!echoed_.contains(n) && uncertain_.contains(n)) {
        expected.insert(n);
        storedUnlisted_.insert(n);
        EXPECT_TRUE(listedUnechoed_.contains(n)) << n << " stored without its list line";
      }
      stored.push_back(n);
    }
    EXPECT_EQ(stored, std::vector<std::string>(expected.begin(), expected.end()));
  }

  size_t echoed() const { return echoed_.size(); }
  // Echoed, or stored (and listed) although its commit answer was lost.
  size_t stored() const { return echoed_.size() + storedUnlisted_.size(); }
  size_t size() const { return numbers_.size(); }

  // The list line of booking n.
  std::string listLine(const std::string& n) const { return schema_ + "," + n + ",05.03.2009\n"; }

  // Personnel number i, as the files have it.
  static std::string number(int i) {
    const std::string digits = std::to_string(i);
    return std::string(8 - std::min<size_t>(digits.size(), 8), '0') + digits;
  }

 private:
  std::string schema_;
  std::vector<std::string> numbers_;
  std::set<std::string> echoed_;
  std::set<std::string> uncertain_;
  std::set<std::string> storedUnlisted_;  // stored, not echoed
  std::set<std::string> listedUnechoed_;  // the last line of a failed run, not echoed
};

// A run's surroundings for a test of Base (::testing::Test, or a
// TestWithParam): the sandbox, a schema of its own, a configuration file
// for it and a booking file of `count` ledger bookings.
template <typename Base = ::testing::Test>
class LedgerRun : public Base {
 protected:
  explicit LedgerRun(int count) : count_(count) {}

  void SetUp() override {
    const std::string missing = sandboxMissing();
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(admin.ok()) << admin.error();
    schema.emplace(admin);
    ledger.emplace(schema->name(), count_);
    config = dir.path() + "/dorvek.ini";
    ASSERT_NO_FATAL_FAILURE(writeRootConfig(config, schema->name()));
    bookings = dir.write("buchungen.txt", ledger->file());
  }

  // How many bookings the server holds.
  int storedCount() {
    return std::stoi(admin.value("SELECT COUNT(*) FROM " + schema->quoted() + ".Kvn321Bch"));
  }

  AdminSession admin;
  std::optional<TestSchema> schema;
  std::optional<RunLedger> ledger;
  TempDir dir;
  std::string config;
  std::string bookings;

 private:
  int count_;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_RUN_LEDGER_H_
