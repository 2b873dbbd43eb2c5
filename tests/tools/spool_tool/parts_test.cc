// The small parts: the settings file as systemd reads it, who may use the
// spool, what the service user may do with a folder, JSON strings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "spool_tool/access.h"
#include "spool_tool/json.h"
#include "spool_tool/settings.h"
#include "support/process.h"

namespace dorvek::test {
namespace {

TEST(SettingsTest, ReadsTheEnvironmentFileAsSystemdDoes) {
  const auto values = spool_tool::parseEnvironmentFile(
      "# comment\n"
      "; also a comment\n"
      "\n"
      "DORVEK_SPOOL=/var/spool/dorvek\n"
      "  DORVEK_METRICS = \"/var/lib/x y/dorvek.prom\"  \n"
      "DORVEK_TERMINAL=\n"
      "QUOTED='a \"b\"'\n"
      "ESCAPED=\"a\\\"b\\\\c\"\r\n"
      "no equals sign\n"
      "DORVEK_SPOOL=/srv/spool\n");
  const std::map<std::string, std::string> expected = {
      {"DORVEK_SPOOL", "/srv/spool"},  // the last one counts
      {"DORVEK_METRICS", "/var/lib/x y/dorvek.prom"},
      {"DORVEK_TERMINAL", ""},
      {"QUOTED", "a \"b\""},
      {"ESCAPED", "a\"b\\c"},
  };
  EXPECT_EQ(values, expected);

  // The environment first, as the runner sees it.
  setenv("DORVEK_SPOOL", "/from/env", 1);
  EXPECT_EQ(spool_tool::settingValue("DORVEK_SPOOL", values), "/from/env");
  unsetenv("DORVEK_SPOOL");
  EXPECT_EQ(spool_tool::settingValue("DORVEK_SPOOL", values), "/srv/spool");
  EXPECT_EQ(spool_tool::settingValue("DORVEK_ATTEMPTS", values), "");
}

TEST(AccessTest, RootTheServiceUserAndTheSpoolsOwner) {
  const spool_tool::ServiceUser dorvek{994, {994, 995}};
  const struct {
    uid_t caller;
    std::optional<spool_tool::ServiceUser> service;
    uid_t owner;
    bool allowed;
  } cases[] = {
      {0, dorvek, 994, true},    {994, dorvek, 994, true},       {1000, dorvek, 994, false},
      {1000, dorvek, 1000, true}, {1000, std::nullopt, 0, false}, {994, std::nullopt, 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spool_tool::mayUseSpool(c.caller, c.service, c.owner), c.allowed) << c.caller << " " << c.owner;
  }
}

TEST(AccessTest, TheServiceNeedsReadWriteAndSearchByTheClassThatApplies) {
  const spool_tool::ServiceUser dorvek{994, {994, 995}};  // 995: the collectors
  const struct {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool usable;
  } cases[] = {
      {994, 995, 03770, true},   // as add-terminal makes it
      {1001, 995, 02770, true},  // a collector's, with the group
      {1001, 995, 02750, false}, // chmod g-w
      {1001, 995, 02760, false}, // no search
      {1001, 1001, 0770, false}, // the collector's own group
      {1001, 1001, 0777, true},
      {994, 995, 00077, false},  // the owner class decides alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spool_tool::serviceMayUse(dorvek, c.owner, c.group, c.mode), c.usable)
        << c.owner << ":" << c.group << " " << std::oct << c.mode;
  }
}

// In a setgid folder a delivery gets the folder's group, and a collector's
// umask leaves the others out: the service reads it as a member alone.
TEST(AccessTest, TheServiceReadsDeliveriesOfAGroupItIsIn) {
  const spool_tool::ServiceUser dorvek{994, {994, 995}};
  const struct {
    gid_t group;
    mode_t mode;
    bool reads;
  } cases[] = {
      {995, 03770, true},   // the collectors'
      {1234, 03770, false}, // add-terminal --group, the service not in it
      {1234, 00777, true},  // no setgid: the files keep their makers' groups
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spool_tool::serviceReadsDeliveries(dorvek, c.group, c.mode), c.reads) << c.group << " " << std::oct << c.mode;
  }
}

TEST(JsonTest, EveryByteGivesValidJson) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("nul\0.", 5), "\"nul\\u0000.\""},
      {"line\nend\x1b\x7f", "\"line\\u000aend\\u001b\\u007f\""},
      {"C1 \xc2\x85 kept \xc3\xbc \xe2\x82\xac", "\"C1 \\u0085 kept \xc3\xbc \xe2\x82\xac\""},
      {"stray \xfc and cut \xe2\x82", "\"stray \\ufffd and cut \\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(spool_tool::jsonString(c.text), c.json) << c.text;

  // And a real parser takes every one of the 256 bytes, alone and in runs.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  spool_tool::JsonWriter j;
  j.beginArray();
  for (int b = 0; b < 256; ++b) j.string({}, std::string(1, static_cast<char>(b)));
  j.string({}, all).string({}, all + all.substr(0xc0)).endArray();
  const ProcessResult parsed =
      runProcess("/usr/bin/python3", {"-c", "import json,sys; print(len(json.load(sys.stdin)))"}, j.text());
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "258\n");
}

}  // namespace
}  // namespace dorvek::test
