#include "config/run_settings.h"

#include <cstdint>
#include <cstdio>

#include "platform/secret_text.h"

namespace dorvek {
namespace {

struct Field {
  RunSetting setting;
  int32_t number;  // as written; the lookup goes by key
  const char* key;
  std::string RunSettings::*member;
};

constexpr Field kFields[] = {
    {RunSetting::kHost, 1, "NET8", &RunSettings::hostName},
    {RunSetting::kDatabase, 2, "SCHEMA", &RunSettings::databaseName},
    {RunSetting::kUser, 3, "LOGIN", &RunSettings::userName},
    {RunSetting::kPassword, 4, "PASS", &RunSettings::password},
};

// The TLS keys, written after the four in this order.
constexpr int32_t kTlsNumber = 5;
constexpr char kTlsKey[] = "TLS";
constexpr int32_t kTlsCaNumber = 6;
constexpr char kTlsCaKey[] = "TLSCA";
constexpr int32_t kTlsVerifyNumber = 7;
constexpr char kTlsVerifyKey[] = "TLSVERIFY";

// The reading drops the last character of the SCHEMA value, whatever it is;
// the writing appends this one.
constexpr char kSchemaEnd = ';';

const Field& fieldOf(RunSetting setting) {
  for (const Field& f : kFields) {
    if (f.setting == setting) return f;
  }
  return kFields[0];  // not reached: every setting has its field
}

// How many characters the stored value has beyond the setting.
size_t storedExtra(RunSetting setting) { return setting == RunSetting::kDatabase ? 1 : 0; }

const char* flagText(bool on) { return on ? "1" : "0"; }

// "0" or "1" into flag; otherwise the problem.
SettingProblem readFlag(const ConfigEntry& entry, bool& flag) {
  if (entry.value == "0" || entry.value == "1") {
    flag = entry.value == "1";
    return {};
  }
  return {SettingProblem::kNotAFlag, entry.key, entry.value};
}

bool found(const ConfigEntry& entry) { return !entry.key.empty(); }

// The TLS keys into tls; the first problem, or empty.
SettingProblem loadTlsSettings(const ConfigFile& file, TlsSettings& tls) {
  const ConfigEntry on = lookupConfigKey(kTlsKey, file);
  const ConfigEntry ca = lookupConfigKey(kTlsCaKey, file);
  const ConfigEntry verify = lookupConfigKey(kTlsVerifyKey, file);
  tls.inFile = found(on) || found(ca) || found(verify);
  tls.caFile = ca.value;
  SettingProblem problem;
  if (found(on)) problem = readFlag(on, tls.enabled);
  if (problem.ok() && found(verify)) problem = readFlag(verify, tls.verifyServerName);
  // Who gives a CA file or asks for the name check but no TLS key most
  // likely means TLS: refused rather than run in clear. An explicit TLS "0"
  // keeps them unused.
  if (problem.ok() && !found(on) && tls.inFile) {
    problem = {SettingProblem::kWithoutTls, found(ca) ? kTlsCaKey : kTlsVerifyKey, ""};
  }
  return problem;
}

bool tlsWanted(const TlsSettings& tls) {
  return tls.inFile || tls.enabled || !tls.caFile.empty() || !tls.verifyServerName;
}

}  // namespace

RunSettings::~RunSettings() { wipeString(password); }

LoadResult loadRunSettings(const ConfigFile& file, RunSettings& settings,
                           SettingProblem* problem) {
  for (const Field& f : kFields) {
    // The entry wipes what the move leaves in it.
    ConfigEntry entry = lookupConfigValue("", f.key, 0, file);
    if (storedExtra(f.setting) != 0 && !entry.value.empty()) entry.value.pop_back();
    wipeString(settings.*f.member);
    settings.*f.member = std::move(entry.value);
  }
  SettingProblem tlsProblem = loadTlsSettings(file, settings.tls);
  const bool bad = !tlsProblem.ok();
  if (problem != nullptr) *problem = std::move(tlsProblem);
  if (settings.databaseName.empty()) return LoadResult::kNoDatabase;
  return bad ? LoadResult::kBadSetting : LoadResult::kOk;
}

size_t maxRunSettingLength(RunSetting setting) {
  if (setting == RunSetting::kTlsCaFile) return maxValueLength(kTlsCaNumber, kTlsCaKey);
  const Field& f = fieldOf(setting);
  return maxValueLength(f.number, f.key) - storedExtra(setting);
}

std::optional<RunSettingFault> runSettingsFileText(const RunSettings& settings,
                                                   std::string& fileText) {
  for (const Field& f : kFields) {
    Secret stored;
    stored.text.reserve((settings.*f.member).size() + storedExtra(f.setting));
    stored.text = settings.*f.member;
    if (storedExtra(f.setting) != 0) stored.text += kSchemaEnd;
    const ValueFault fault = appendConfigPair(f.number, f.key, stored.text, fileText);
    if (fault != ValueFault::kNone) return RunSettingFault{f.setting, fault};
  }
  const TlsSettings& tls = settings.tls;
  if (!tlsWanted(tls)) return std::nullopt;
  // The two flags always fit.
  (void)appendConfigPair(kTlsNumber, kTlsKey, flagText(tls.enabled), fileText);
  if (const ValueFault fault = appendConfigPair(kTlsCaNumber, kTlsCaKey, tls.caFile, fileText);
      fault != ValueFault::kNone) {
    return RunSettingFault{RunSetting::kTlsCaFile, fault};
  }
  (void)appendConfigPair(kTlsVerifyNumber, kTlsVerifyKey, flagText(tls.verifyServerName),
                         fileText);
  return std::nullopt;
}

}  // namespace dorvek
