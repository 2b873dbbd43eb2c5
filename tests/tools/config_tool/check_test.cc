// dorVek-config check against the sandbox server: what it finds, one line
// each with the booking's line, its status, and that the tables hold
// afterwards exactly what they held before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::AdminSession;
using test::ProcessResult;
using test::TestSchema;

constexpr char kPassword[] = "Pruef-4711";
// What a check needs to pass; the cases that withhold INSERT or CREATE TEMPORARY TABLES each
// expect their own finding.
constexpr char kEnough[] = "SELECT, INSERT, CREATE TEMPORARY TABLES";

// An account of its own on the sandbox, dropped when it goes.
class Account {
 public:
  Account(AdminSession& admin, const std::string& privileges, const TestSchema& schema)
      : admin_(admin) {
    // The pid plus a counter gives each account its own name across tests and binaries run side by
    // side.
    static int made = 0;
    name_ = "dvkchk_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    admin_.exec("CREATE USER '" + name_ + "'@'localhost' IDENTIFIED BY '" + kPassword + "'");
    // An empty string creates the account with no grant on the schema at all.
    if (!privileges.empty()) {
      admin_.exec("GRANT " + privileges + " ON " + schema.quoted() + ".* TO '" + name_ +
                  "'@'localhost'");
    }
  }
  ~Account() { admin_.exec("DROP USER '" + name_ + "'@'localhost'"); }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string& name() const { return name_; }

 private:
  AdminSession& admin_;
  std::string name_;
};

// The configuration file, written by the tool as an operator would.
std::string writeConfig(const test::TempDir& dir, const std::string& host,
                        const std::string& database, const std::string& user,
                        const std::string& password) {
  // --force lets the tool replace a file already at that path.
  const std::string path = dir.path() + "/dorvek.ini";
  test::writeConfig(path, {.database = database,
                           .host = host,
                           .user = user,
                           .password = password,
                           .options = {"--force"}});
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a run would write to: its rows and its AUTO_INCREMENT, which a
// rolled-back INSERT would have moved on.
std::string tableState(AdminSession& admin, const TestSchema& schema) {
  // Packs the row count and the next AUTO_INCREMENT into one string, "1/2" for one seeded row, so
  // one comparison catches a kept insert and also a rolled-back one that used up an id.
  return admin.value("SELECT CONCAT((SELECT COUNT(*) FROM " + schema.quoted() +
                     ".Kvn321Bch), '/', AUTO_INCREMENT) FROM information_schema.TABLES"
                     " WHERE TABLE_SCHEMA = '" + schema.name() + "' AND TABLE_NAME = 'Kvn321Bch'");
}

std::string booking(const std::string& schema, const std::string& date, const std::string& time,
                    const std::string& code, const std::string& cost) {
  // Personnel number and function stay fixed; the trailing newline lets a case join its lines
  // directly.
  return test::line(schema, "00000001", date, time, "KO", code, cost) + "\n";
}

struct CheckCase {
  const char* name;
  std::string setup = {};  // on the schema, [S] its quoted name
  std::string privileges = kEnough;
  // Lines of the booking file, {S} the schema as a booking names it; none:
  // no booking file.
  std::optional<std::vector<std::string>> bookings = {};
  // Failure is the default; a case that should pass sets 0.
  int status = 1;
  std::vector<std::string> findings = {};  // what each stderr line holds, in order
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const std::string kGood = "05.03.2009";

// Each case changes one thing against a good schema and account; the second repeats its first
// booking, which the check must accept since a run would report it rather than stop.
const std::vector<CheckCase> kCases = {
    {.name = "GoodSchemaWithoutBookingFile", .status = 0},
    {.name = "GoodBookingsAndOneTwiceAsTheRunWouldReportIt",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1"),
                   booking("{S}", kGood, "12:00", "001", "K\xFC" "che"),
                   booking("{S}", kGood, "07:30", "001", "K1")}},
     .status = 0},
    {.name = "SchemaWithoutItsTables",
     .setup = "DROP TABLE [S].Kvn321Bch, [S].Kvn131FcdUeb",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1")}},
     .findings = {"Kvn131FcdUeb nicht lesbar (Umsetzung der Funktionscodes), Tabelle fehlt",
                  "Kvn321Bch nicht lesbar (Pruefung auf doppelte Buchungen), Tabelle fehlt"}},
    {.name = "ConfiguredDatabaseWithoutItsTables",
     .setup = "DROP TABLE [S].Kvn321Bch, [S].Kvn131FcdUeb",
     .findings = {"Kvn131FcdUeb nicht lesbar", "Kvn321Bch nicht lesbar"}},
    {.name = "ColumnTheInsertNamesIsMissing",
     .setup = "ALTER TABLE [S].Kvn321Bch DROP COLUMN BchKst",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1")}},
     .findings = {"in Kvn321Bch kann nicht eingefuegt werden, Spalte fehlt: Unknown column "
                  "'BchKst'"}},
    {.name = "AccountWithoutInsert",
     .privileges = "SELECT, CREATE TEMPORARY TABLES",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1")}},
     .findings = {"in Kvn321Bch kann nicht eingefuegt werden, Recht fehlt: INSERT command "
                  "denied"}},
    {.name = "AccountThatMayReadOnlyOneColumnOfTheTranslation",
     .setup = "GRANT SELECT ON [S].Kvn321Bch TO [A];"
              "GRANT SELECT (FcdOld) ON [S].Kvn131FcdUeb TO [A]",
     .privileges = "INSERT, CREATE TEMPORARY TABLES",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1")}},
     .findings = {"Kvn131FcdUeb nicht lesbar (Umsetzung der Funktionscodes), Recht fehlt: SELECT "
                  "command denied to user '[A]'@'localhost' for column 'FcdNew'"}},
    {.name = "AccountWithoutTemporaryTablesCannotHaveItsBookingsTried",
     .privileges = "SELECT, INSERT",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1")}},
     .findings = {"Buchungen nicht geprueft, keine temporaere Kopie von Kvn321Bch"}},
    {.name = "AccountWithoutTemporaryTablesWithoutBookingFile",
     .privileges = "SELECT, INSERT",
     .status = 0},
    {.name = "ImpossibleDateAndHour",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1"),
                   booking("{S}", "31.02.2009", "07:30", "001", "K1"),
                   booking("{S}", kGood, "08:00", "001", "K1"),
                   booking("{S}", kGood, "25:00", "001", "K1")}},
     .findings = {"Zeile 2 ([S], 00000001, 31.02.2009, 07:30): der Server lehnt die Buchung ab: "
                  "Incorrect datetime value: '2009-02-31' (Fehler 1292)",
                  "Zeile 4 ([S], 00000001, 05.03.2009, 25:00): der Server lehnt die Buchung ab: "
                  "Incorrect datetime value: '2009-03-05 25:00:00' (Fehler 1292)"}},
    {.name = "CostCentreTooLongForAnOlderTable",
     .setup = "ALTER TABLE [S].Kvn321Bch MODIFY BchKst VARCHAR(4) NOT NULL",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1"),
                   booking("{S}", kGood, "08:00", "001", "K1"),
                   booking("{S}", kGood, "09:00", "001", "Kostenstelle")}},
     .findings = {"Zeile 3 ([S], 00000001, 05.03.2009, 09:00): der Server lehnt die Buchung ab: "
                  "Data too long for column 'BchKst' at row 1 (Fehler 1406)"}},
    {.name = "CodeTooLongForAnOlderTableUnlessTranslated",
     .setup = "ALTER TABLE [S].Kvn321Bch MODIFY BchFcd VARCHAR(2) NOT NULL;"
              "INSERT INTO [S].Kvn131FcdUeb VALUES ('001', 'K1')",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1"),
                   booking("{S}", kGood, "08:00", "002", "K1")}},
     .findings = {"Zeile 2 ([S], 00000001, 05.03.2009, 08:00): der Server lehnt die Buchung ab: "
                  "Data too long for column 'BchFcd'"}},
    {.name = "DboBookingsAreCheckedInTheMainSchema",
     .bookings = {{booking("{S}", kGood, "07:30", "001", "K1"),
                   booking("DBO", kGood, "07:30", "001", "K1")}},
     .findings = {"Schema VANTORIUM: Kvn131FcdUeb nicht lesbar", "Schema VANTORIUM: Kvn321Bch",
                  "Schema VANTORIUM: in Kvn321Bch"}},
};

class ConfigCheck : public ::testing::TestWithParam<CheckCase> {};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Searching on from after the inserted text keeps a replacement that itself contains from, say a
  // schema name holding [S], from being replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(ConfigCheck, FindsWhatARunWouldStopOnAndStoresNothing) {
  const CheckCase& c = GetParam();
  ASSERT_EQ(test::sandboxMissing(), "");
  AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  TestSchema schema(admin);
  Account account(admin, c.privileges, schema);
  // [S] becomes the bare schema name and [A] the account name, in setup statements and in expected
  // findings alike.
  auto expand = [&](std::string text) {
    text = replaced(text, "[S]", schema.name());
    text = replaced(text, "[A]", account.name());
    return text;
  };
  // Rows and an AUTO_INCREMENT of their own, which a real INSERT, even one
  // rolled back, would move.
  if (!c.setup.starts_with("DROP")) {
    // Skipped where the case drops the tables. The seeded row with its AUTO_INCREMENT key gives
    // tableState "1/2", which any insert by the check, even rolled back, would change.
    admin.exec(expand("ALTER TABLE [S].Kvn321Bch ADD BchNr INT AUTO_INCREMENT PRIMARY KEY;"
                      "INSERT INTO [S].Kvn321Bch (BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchSta,"
                      " BchDat, BchErf, BchTrm, BchKst) VALUES ('00000009', '2009-03-05',"
                      " '2009-03-05 07:30', 'KO', '01', 1, NOW(), 'KALVORN', '', 'K1')"));
  }
  if (!c.setup.empty()) {
    // In setup, [A] is first turned into the full 'name'@'localhost' account a GRANT needs; expand
    // then fills [S].
    admin.exec(expand(replaced(c.setup, "[A]", "'" + account.name() + "'@'localhost'")));
  }
  // Taken after setup, which may itself alter the table; empty for dropped tables, and that skips
  // the comparison at the end.
  const std::string before = c.setup.starts_with("DROP") ? "" : tableState(admin, schema);

  test::TempDir dir;
  std::vector<std::string> args = {
      "check", writeConfig(dir, "localhost", schema.name(), account.name(), kPassword)};
  if (c.bookings) {
    std::string text;
    // The match is "{S}" plus 17 blanks, a 20-character field, swapped for the real name padded to
    // 20, so the columns after it keep their places; a DBO booking has no placeholder and stays as
    // written.
    std::string padded = schema.name();
    padded.resize(20, ' ');
    // "{S}" stands in its column, padded as a schema is.
    for (const std::string& line : *c.bookings) {
      text += replaced(line, "{S}" + std::string(17, ' '), padded);
    }
    args.push_back(dir.write("buchungen.txt", text));
  }
  const ProcessResult r = test::runProcess(DORVEK_CONFIG_TOOL, args);

  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::vector<std::string> found = linesOf(r.err);
  // One stderr line per finding; comparing counts first keeps the loop from indexing past either
  // list.
  ASSERT_EQ(found.size(), c.findings.size()) << r.err;
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].rfind("dorVek-config: ", 0), 0u) << found[i];
    // Findings are matched as substrings, so a case may give only the part that matters, such as a
    // table name without its reason.
    EXPECT_NE(found[i].find(expand(c.findings[i])), std::string::npos) << found[i];
  }
  const std::vector<std::string> said = linesOf(r.out);
  ASSERT_FALSE(said.empty());
  // The last stdout line sums up: two findings give "2 Befunde, ...", one the singular form.
  EXPECT_EQ(said.back(), c.status == 0 ? "Ein Lauf mit diesen Einstellungen ginge durch."
                                       : std::to_string(found.size()) +
                                             (found.size() == 1 ? " Befund" : " Befunde") +
                                             ", ein Lauf ginge so nicht durch.");
  if (!before.empty()) {
    EXPECT_EQ(tableState(admin, schema), before);
  }
  // Exactly one table named with the Kvn321Bch prefix may remain, so the check leaves no extra
  // table with that prefix behind; cases that dropped the tables expect none.
  EXPECT_EQ(admin.value(expand("SELECT COUNT(*) FROM information_schema.TABLES WHERE"
                               " TABLE_SCHEMA = '[S]' AND TABLE_NAME LIKE 'Kvn321Bch%'")),
            c.setup.starts_with("DROP") ? "0" : "1");
}

// Names each instance after its case, so case names must be valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A check that cannot connect says why in one line, as the run would stop,
// with the run's timeouts from the environment.
TEST(ConfigCheckConnection, WhatStopsTheConnectionIsOneLine) {
  ASSERT_EQ(test::sandboxMissing(), "");
  AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  TestSchema schema(admin);
  Account account(admin, kEnough, schema);
  // closed serves the case of a refused connection, silent the case of a server that never greets.
  test::LoopbackPort closed;
  test::LoopbackPort silent(test::LoopbackPort::kListening);
  ASSERT_NE(closed.port(), 0u);
  ASSERT_NE(silent.port(), 0u);
  const std::string noConnection = "keine Verbindung zur Datenbank " + schema.name();
  // begins is what stderr must start with after the prefix, holds what it must contain somewhere.
  const struct {
    const char* name;
    std::string host;
    std::string password;
    test::Environment env;
    std::string begins;
    std::string holds;
  } cases[] = {
      {"wrong password", "localhost", "falsch", {}, noConnection, "Fehler 1045: Access denied"},
      {"no server at the port", "127.0.0.1:" + std::to_string(closed.port()), kPassword, {},
       noConnection, "Fehler 2002"},
      {"a server that never greets, within the run's connect timeout",
       "127.0.0.1:" + std::to_string(silent.port()), kPassword,
       {{"DORVEK_CONNECT_TIMEOUT", "1"}}, noConnection, "Fehler 2013"},
      {"a timeout that is no whole number", "localhost", kPassword,
       {{"DORVEK_READ_TIMEOUT", "10s"}}, "DORVEK_READ_TIMEOUT hat den Wert \"10s\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r = test::runProcess(
        DORVEK_CONFIG_TOOL,
        {"check", writeConfig(dir, c.host, schema.name(), account.name(), c.password),
         dir.write("buchungen.txt", booking(schema.name(), kGood, "07:30", "001", "K1"))},
        "", c.env);
    // Eight seconds bounds the whole run, so the one-second connect timeout from the environment
    // has to take effect.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("dorVek-config: " + c.begins, 0), 0u) << r.err;
    // The first newline is the last character: exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // holds is empty for the timeout-value case, and find of an empty string gives 0, so that
    // check always passes there.
    EXPECT_NE(r.err.find(c.holds), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace dorvek
