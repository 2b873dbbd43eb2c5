// What a run takes from its environment, and what it leaves alone: the
// timeout variables reach the client library; the client option files an
// operator may have for other clients never reach the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/run_ledger.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

struct TimeoutCase {
  const char* name;
  test::Environment env;
  std::set<std::string> given;  // "NAME SECONDS" as the library got them
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class TimeoutVariables : public test::LedgerRun<::testing::TestWithParam<TimeoutCase>> {
 protected:
  TimeoutVariables() : LedgerRun(1) {}
};

// No server shows a client's write timeout, and no statement of a run is
// big enough to meet a full socket buffer: the library is asked instead.
TEST_P(TimeoutVariables, ReachTheClientLibrary) {
  const std::string log = dir.path() + "/optionen.log";
  test::Environment env = test::preloading(DORVEK_OPTION_FAULT_LIBRARY);
  env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
  env.push_back({"DORVEK_OPTION_LOG", log});

  const test::ProcessResult r =
      test::runProcess(DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "", env);

  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> given;
  std::istringstream lines(TempDir::read(log));
  for (std::string line; std::getline(lines, line);) given.insert(line);
  EXPECT_EQ(given, GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutVariables,
    ::testing::Values(TimeoutCase{"Unset", {}, {"connect 10", "read 30", "write 30"}},
                      TimeoutCase{"Empty",
                                  {{"DORVEK_CONNECT_TIMEOUT", ""},
                                   {"DORVEK_READ_TIMEOUT", ""},
                                   {"DORVEK_WRITE_TIMEOUT", ""}},
                                  {"connect 10", "read 30", "write 30"}},
                      TimeoutCase{"Set",
                                  {{"DORVEK_CONNECT_TIMEOUT", "7"},
                                   {"DORVEK_READ_TIMEOUT", "86400"},
                                   {"DORVEK_WRITE_TIMEOUT", "1"}},
                                  {"connect 7", "read 86400", "write 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An option file that breaks every client reading it (an init command the
// server refuses), in each place the client library would look: the run
// goes through all the same. The plain command-line client, which reads
// them, shows that the files would be read and would matter.
class ClientOptionFiles : public test::LedgerRun<> {
 protected:
  ClientOptionFiles() : LedgerRun(1) {}
};

TEST_F(ClientOptionFiles, AreNeverRead) {
  std::string options;
  for (const char* group : {"client", "client-server", "client-mariadb", "mysql", "dorVek"}) {
    options += std::string("[") + group + "]\ninit-command=SELECT no_such_column\n";
  }
  const std::string home = dir.path() + "/home";
  const std::string mysqlHome = dir.path() + "/mysql-home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(mysqlHome.c_str(), 0700), 0);
  dir.write("home/.my.cnf", options);
  dir.write("mysql-home/my.cnf", options);
  const test::Environment env = {
      {"HOME", home}, {"MYSQL_HOME", mysqlHome}, {"MARIADB_HOME", mysqlHome}};

  const test::ProcessResult client = test::runProcess(
      "/usr/bin/mariadb", {std::string("--socket=") + std::getenv("MYSQL_UNIX_PORT"), "-e", "DO 1"},
      "", env);
  ASSERT_NE(client.status, 0) << "the option files would not matter";
  ASSERT_NE(client.err.find("no_such_column"), std::string::npos) << client.err;

  const test::ProcessResult r =
      test::runProcess(DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "", env);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(storedCount(), 1);
}

}  // namespace
}  // namespace dorvek
