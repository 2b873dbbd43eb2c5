// The run's settings: the file written for them, and read back.
#include "config/run_settings.h"

#include <gtest/gtest.h>

#include "support/config_text.h"

namespace dorvek {
namespace {

using test::enc;
using test::loadText;
using test::pair;

// Fills only the four connection fields and leaves tls as a default-constructed RunSettings has
// it, so a file written from it carries only the four pairs.
RunSettings settingsOf(std::string host, std::string database, std::string user,
                       std::string password) {
  RunSettings s;
  s.hostName = std::move(host);
  s.databaseName = std::move(database);
  s.userName = std::move(user);
  s.password = std::move(password);
  return s;
}

// Takes the settings by value and returns the changed copy, so it nests around settingsOf; when
// left out, caFile is empty and verifyServerName is true.
RunSettings withTls(RunSettings s, bool enabled, std::string caFile = "",
                    bool verifyServerName = true) {
  s.tls.enabled = enabled;
  s.tls.caFile = std::move(caFile);
  s.tls.verifyServerName = verifyServerName;
  return s;
}

// The layout every file written so far has: old files and new must agree.
TEST(RunSettingsFile, LayoutOfTheFourPairs) {
  std::string text;
  // A false result means no value was refused and text is filled; the space in the password is
  // kept as it stands.
  ASSERT_FALSE(runSettingsFileText(settingsOf("db.intern", "zeit", "dorvek", "ge heim"), text));
  // The database is stored with a ';' appended before enciphering: "zeit" goes out as
  // enc("zeit;"), five characters, and loading drops that last character again.
  EXPECT_EQ(text, pair(";DB;", "1;NET8;" + enc("db.intern")) +
                      pair(";DB;", "2;SCHEMA;" + enc("zeit;")) +
                      pair(";DB;", "3;LOGIN;" + enc("dorvek")) +
                      pair(";DB;", "4;PASS;" + enc("ge heim")));
}

// TLS pairs follow the four, each value enciphered like the others.
TEST(RunSettingsFile, LayoutOfTheTlsPairs) {
  const RunSettings settings =
      withTls(settingsOf("db.intern", "zeit", "dorvek", "ge heim"), true, "/etc/dorvek/ca.pem",
              false);
  std::string text;
  ASSERT_FALSE(runSettingsFileText(settings, text));
  // Flags are written as "1" and "0" and enciphered like any other value, so enabled true gives
  // enc("1") and verifyServerName false gives enc("0").
  EXPECT_EQ(text, pair(";DB;", "1;NET8;" + enc("db.intern")) +
                      pair(";DB;", "2;SCHEMA;" + enc("zeit;")) +
                      pair(";DB;", "3;LOGIN;" + enc("dorvek")) +
                      pair(";DB;", "4;PASS;" + enc("ge heim")) + pair(";DB;", "5;TLS;" + enc("1")) +
                      pair(";DB;", "6;TLSCA;" + enc("/etc/dorvek/ca.pem")) +
                      pair(";DB;", "7;TLSVERIFY;" + enc("0")));
}

TEST(RunSettingsFile, WrittenSettingsReadBack) {
  const size_t hostMax = maxRunSettingLength(RunSetting::kHost);
  const size_t databaseMax = maxRunSettingLength(RunSetting::kDatabase);
  // The help text and docs/configuration.md state these.
  EXPECT_EQ(hostMax, 192u);
  // One below the others because the appended ';' counts too: 191 characters of name plus the ';'
  // make the 192 every other value may have.
  EXPECT_EQ(databaseMax, 191u);
  EXPECT_EQ(maxRunSettingLength(RunSetting::kUser), 192u);
  EXPECT_EQ(maxRunSettingLength(RunSetting::kPassword), 192u);
  EXPECT_EQ(maxRunSettingLength(RunSetting::kTlsCaFile), 192u);
  const size_t caMax = maxRunSettingLength(RunSetting::kTlsCaFile);
  // The order matters. The check on read.tls.inFile below compares addresses and treats every case
  // from cases[4] on as one whose TLS settings differ from the defaults, so a new TLS case goes
  // after cases[3] and a new plain one before cases[4]. The plain cases hold ';', spaces and empty
  // values to show that the pair format and the appended ';' survive, and cases[3] has each value
  // at its longest.
  const RunSettings cases[] = {
      settingsOf("h", "d", "u", "p"),
      settingsOf("", ";", "", ""),
      settingsOf(" a;b ", "zeit;", ";;", "pass word "),
      settingsOf(std::string(hostMax, 'h'), std::string(databaseMax, 'd'),
                 std::string(maxRunSettingLength(RunSetting::kUser), 'u'),
                 std::string(maxRunSettingLength(RunSetting::kPassword), 'p')),
      withTls(settingsOf("h", "tls on", "u", "p"), true),
      withTls(settingsOf("h", "tls with CA", "u", "p"), true, "/etc/ssl/ca;1.pem", false),
      withTls(settingsOf("h", "tls off, CA kept", "u", "p"), false, "/ca.pem"),
      withTls(settingsOf("h", "no name check only", "u", "p"), false, "", false),
      withTls(settingsOf("h", "longest CA", "u", "p"), true, std::string(caMax, 'c')),
  };
  for (const RunSettings& written : cases) {
    // Every databaseName in the list differs, so it names the failing case.
    SCOPED_TRACE(written.databaseName);
    std::string text;
    ASSERT_FALSE(runSettingsFileText(written, text));
    RunSettings read;
    // Writing and reading must agree on every field; loadText also sets tls.inFile from whether
    // any TLS pair was present.
    EXPECT_EQ(loadText(text, read), LoadResult::kOk);
    EXPECT_EQ(read.hostName, written.hostName);
    EXPECT_EQ(read.databaseName, written.databaseName);
    EXPECT_EQ(read.userName, written.userName);
    EXPECT_EQ(read.password, written.password);
    EXPECT_EQ(read.tls.enabled, written.tls.enabled);
    EXPECT_EQ(read.tls.caFile, written.tls.caFile);
    EXPECT_EQ(read.tls.verifyServerName, written.tls.verifyServerName);
    // Only settings other than the defaults bring the TLS pairs.
    EXPECT_EQ(read.tls.inFile, &written >= &cases[4]);
  }
}

TEST(RunSettingsFile, FirstSettingThatCannotBeStored) {
  // 193 is one past the 192 allowed for host, user, password and CA file.
  const std::string tooLong(193, 'x');
  struct Case {
    const char* name;
    RunSettings settings;
    RunSetting setting;
    ValueFault fault;
  };
  // The database fails at 192, one past its 191. CR and LF both give kLineEnd. "the first one
  // named" breaks host, user and password at once and expects the host, so the fault reported is
  // the first in host, database, user, password order.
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
      {"CA file too long", withTls(settingsOf("h", "d", "u", "p"), true, tooLong),
       RunSetting::kTlsCaFile, ValueFault::kTooLong},
      {"CA file with a CR", withTls(settingsOf("h", "d", "u", "p"), true, "/ca\r"),
       RunSetting::kTlsCaFile, ValueFault::kLineEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const auto fault = runSettingsFileText(c.settings, text);
    // The result tests true only when a value was refused, and then it names the setting and the
    // kind of fault.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->setting, c.setting);
    EXPECT_EQ(fault->fault, c.fault);
  }
}

// The run refuses a database name that comes out empty.
TEST(RunSettingsFile, LoadWantsADatabaseName) {
  const std::string host = pair(";DB;", "1;NET8;" + enc("h"));
  // Three ways to an empty name. ";" is only the appended separator, so dropping its last
  // character leaves nothing. The empty value and the missing pair give nothing to start from.
  const std::pair<const char*, std::string> cases[] = {
      {"SCHEMA of one character", host + pair(";DB;", "2;SCHEMA;" + enc(";"))},
      {"empty SCHEMA", host + pair(";DB;", "2;SCHEMA;")},
      {"no SCHEMA", host},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    RunSettings read;
    EXPECT_EQ(loadText(file, read), LoadResult::kNoDatabase);
    EXPECT_EQ(read.databaseName, "");
    // The host is still read even though the result is kNoDatabase.
    EXPECT_EQ(read.hostName, "h");
  }
}

// What the run makes of the TLS keys. A file without them, whatever else it
// holds, runs as it always has.
TEST(RunSettingsFile, TlsKeysAsTheRunTakesThem) {
  // Its SCHEMA holds "zeit;", so every case, the failing ones too, must read the database as
  // "zeit".
  const std::string four = pair(";DB;", "1;NET8;" + enc("h")) +
                           pair(";DB;", "2;SCHEMA;" + enc("zeit;")) +
                           pair(";DB;", "3;LOGIN;" + enc("u")) + pair(";DB;", "4;PASS;" + enc("p"));
  // The lambdas take the value text as it stands, so a case can pass an empty, unenciphered value
  // as well as enc(...).
  auto tls = [](const std::string& v) { return pair(";DB;", "5;TLS;" + v); };
  auto ca = [](const std::string& v) { return pair(";DB;", "6;TLSCA;" + v); };
  auto verify = [](const std::string& v) { return pair(";DB;", "7;TLSVERIFY;" + v); };
  struct Case {
    const char* name;
    std::string more;  // after the four pairs
    LoadResult result;
    bool enabled, verifyServerName, inFile;
    std::string caFile;
    SettingProblem problem;
  };
  // Only "1" and "0" count as flags. Any other deciphered value, whether empty, long or holding a
  // line end, gives kNotAFlag with the key and that value unchanged. TLSCA or TLSVERIFY without a
  // TLS pair gives kWithoutTls with an empty value. A pair the run does not know leaves TLS at its
  // defaults with inFile false, while any TLS key, even TLS 0, sets inFile.
  const Case cases[] = {
      {"no TLS keys", "", LoadResult::kOk, false, true, false, "", {}},
      {"a pair that answers every old key", pair("", "0;X;" + enc("ja")), LoadResult::kOk, false,
       true, false, "", {}},
      {"TLS on", tls(enc("1")), LoadResult::kOk, true, true, true, "", {}},
      {"all three", tls(enc("1")) + ca(enc("/ca.pem")) + verify(enc("0")), LoadResult::kOk, true,
       false, true, "/ca.pem", {}},
      {"TLS off keeps the others unused", tls(enc("0")) + ca(enc("/ca.pem")) + verify(enc("0")),
       LoadResult::kOk, false, false, true, "/ca.pem", {}},
      {"TLSVERIFY 1", tls(enc("1")) + verify(enc("1")), LoadResult::kOk, true, true, true, "", {}},
      {"empty TLSCA", tls(enc("1")) + ca(""), LoadResult::kOk, true, true, true, "", {}},
      {"TLS yes", tls(enc("ja")), LoadResult::kBadSetting, false, true, true, "",
       {SettingProblem::kNotAFlag, "TLS", "ja"}},
      {"TLS empty", tls(""), LoadResult::kBadSetting, false, true, true, "",
       {SettingProblem::kNotAFlag, "TLS", ""}},
      {"TLS with a line end and a quote", tls(enc("1\n\"\xE4")), LoadResult::kBadSetting, false,
       true, true, "", {SettingProblem::kNotAFlag, "TLS", "1\n\"\xE4"}},
      {"TLS long", tls(enc(std::string(50, 'x'))), LoadResult::kBadSetting, false, true, true, "",
       {SettingProblem::kNotAFlag, "TLS", std::string(50, 'x')}},
      {"TLSVERIFY 2", tls(enc("1")) + verify(enc("2")), LoadResult::kBadSetting, true, true, true,
       "", {SettingProblem::kNotAFlag, "TLSVERIFY", "2"}},
      {"TLSCA without TLS", ca(enc("/ca.pem")), LoadResult::kBadSetting, false, true, true,
       "/ca.pem", {SettingProblem::kWithoutTls, "TLSCA", ""}},
      {"TLSVERIFY without TLS", verify(enc("1")), LoadResult::kBadSetting, false, true, true, "",
       {SettingProblem::kWithoutTls, "TLSVERIFY", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings read;
    // Preset to a problem so the kOk cases prove that loadText resets it to the
    // default-constructed value rather than leaving it as it was.
    SettingProblem problem{SettingProblem::kNotAFlag, "left", "over"};
    EXPECT_EQ(loadText(four + c.more, read, &problem), c.result);
    EXPECT_EQ(problem.kind, c.problem.kind);
    EXPECT_EQ(problem.key, c.problem.key);
    EXPECT_EQ(problem.value, c.problem.value);
    EXPECT_EQ(read.databaseName, "zeit");
    // For a refused file only the problem and the database name are checked; the TLS fields are
    // not.
    if (c.result != LoadResult::kOk) continue;
    EXPECT_EQ(read.tls.enabled, c.enabled);
    EXPECT_EQ(read.tls.caFile, c.caFile);
    EXPECT_EQ(read.tls.verifyServerName, c.verifyServerName);
    EXPECT_EQ(read.tls.inFile, c.inFile);
  }
  // A missing database name is what the run reports first.
  RunSettings read;
  SettingProblem problem;
  // The file has no SCHEMA and a bad TLS flag. The result is kNoDatabase, yet problem is still
  // filled and ok() is false.
  EXPECT_EQ(loadText(tls(enc("ja")), read, &problem), LoadResult::kNoDatabase);
  EXPECT_FALSE(problem.ok());
}

}  // namespace
}  // namespace dorvek
