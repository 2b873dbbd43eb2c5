// The run's four settings: the file written for them, and read back.
#include "config/run_settings.h"

#include <gtest/gtest.h>

#include "config_text.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::enc;
using test::pair;

RunSettings settingsOf(std::string host, std::string database, std::string user,
                       std::string password) {
  RunSettings s;
  s.hostName = std::move(host);
  s.databaseName = std::move(database);
  s.userName = std::move(user);
  s.password = std::move(password);
  return s;
}

// The layout every file written so far has: old files and new must agree.
TEST(RunSettingsFile, LayoutOfTheFourPairs) {
  std::string text;
  ASSERT_FALSE(runSettingsFileText(settingsOf("db.intern", "zeit", "dorvek", "ge heim"), text));
  EXPECT_EQ(text, pair(";DB;", "1;NET8;" + enc("db.intern")) +
                      pair(";DB;", "2;SCHEMA;" + enc("zeit;")) +
                      pair(";DB;", "3;LOGIN;" + enc("dorvek")) +
                      pair(";DB;", "4;PASS;" + enc("ge heim")));
}

TEST(RunSettingsFile, WrittenSettingsReadBack) {
  const size_t hostMax = maxRunSettingLength(RunSetting::kHost);
  const size_t databaseMax = maxRunSettingLength(RunSetting::kDatabase);
  // The help text and docs/configuration.md state these.
  EXPECT_EQ(hostMax, 192u);
  EXPECT_EQ(databaseMax, 191u);
  EXPECT_EQ(maxRunSettingLength(RunSetting::kUser), 192u);
  EXPECT_EQ(maxRunSettingLength(RunSetting::kPassword), 192u);
  const RunSettings cases[] = {
      settingsOf("h", "d", "u", "p"),
      settingsOf("", ";", "", ""),
      settingsOf(" a;b ", "zeit;", ";;", "pass word "),
      settingsOf(std::string(hostMax, 'h'), std::string(databaseMax, 'd'),
                 std::string(maxRunSettingLength(RunSetting::kUser), 'u'),
                 std::string(maxRunSettingLength(RunSetting::kPassword), 'p')),
  };
  test::TempDir dir;
  for (const RunSettings& written : cases) {
    SCOPED_TRACE(written.databaseName);
    std::string text;
    ASSERT_FALSE(runSettingsFileText(written, text));
    const std::string path = dir.write("c.ini", text);
    RunSettings read;
    EXPECT_EQ(loadRunSettings(path.c_str(), read), LoadResult::kOk);
    EXPECT_EQ(read.hostName, written.hostName);
    EXPECT_EQ(read.databaseName, written.databaseName);
    EXPECT_EQ(read.userName, written.userName);
    EXPECT_EQ(read.password, written.password);
  }
}

TEST(RunSettingsFile, FirstSettingThatCannotBeStored) {
  const std::string tooLong(193, 'x');
  struct Case {
    const char* name;
    RunSettings settings;
    RunSetting setting;
    ValueFault fault;
  };
  const Case cases[] = {
      {"host with a LF", settingsOf("h\nx", "d", "u", "p"), RunSetting::kHost, ValueFault::kLineEnd},
      {"database one too long", settingsOf("h", std::string(192, 'd'), "u", "p"),
       RunSetting::kDatabase, ValueFault::kTooLong},
      {"user with a zero byte", settingsOf("h", "d", std::string("u\0", 2), "p"),
       RunSetting::kUser, ValueFault::kZeroByte},
      {"password too long", settingsOf("h", "d", "u", tooLong), RunSetting::kPassword,
       ValueFault::kTooLong},
      {"the first one named", settingsOf(tooLong, "d", "u\r", tooLong), RunSetting::kHost,
       ValueFault::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const auto fault = runSettingsFileText(c.settings, text);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->setting, c.setting);
    EXPECT_EQ(fault->fault, c.fault);
  }
}

// The run refuses a database name that comes out empty.
TEST(RunSettingsFile, LoadWantsADatabaseName) {
  test::TempDir dir;
  const std::string host = pair(";DB;", "1;NET8;" + enc("h"));
  const std::pair<const char*, std::string> cases[] = {
      {"SCHEMA of one character", host + pair(";DB;", "2;SCHEMA;" + enc(";"))},
      {"empty SCHEMA", host + pair(";DB;", "2;SCHEMA;")},
      {"no SCHEMA", host},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    RunSettings read;
    EXPECT_EQ(loadRunSettings(dir.write("c.ini", file).c_str(), read), LoadResult::kNoDatabase);
    EXPECT_EQ(read.databaseName, "");
    EXPECT_EQ(read.hostName, "h");
  }
  RunSettings read;
  EXPECT_EQ(loadRunSettings((dir.path() + "/missing.ini").c_str(), read), LoadResult::kNoDatabase);
}

}  // namespace
}  // namespace dorvek
