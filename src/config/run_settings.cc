#include "config/run_settings.h"

#include <cstdint>
#include <cstdio>

#include "config/secret_text.h"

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

// A value for a one-line message: printable ASCII kept, every other byte as
// \xNN, cut after 40 bytes.
std::string shownValue(const std::string& value) {
  constexpr size_t kShown = 40;
  std::string shown;
  for (size_t i = 0; i < value.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (value.size() > kShown) shown += "...";
  return shown;
}

// "0" or "1" into flag; otherwise the problem.
std::string readFlag(const ConfigEntry& entry, bool& flag) {
  if (entry.value == "0" || entry.value == "1") {
    flag = entry.value == "1";
    return "";
  }
  return "Schluessel " + entry.key + " hat den Wert \"" + shownValue(entry.value) +
         "\", erlaubt sind 0 und 1";
}

bool found(const ConfigEntry& entry) { return !entry.key.empty(); }

// The TLS keys into tls; the first problem, or empty.
std::string loadTlsSettings(const char* configPath, TlsSettings& tls) {
  const ConfigEntry on = lookupConfigKey(kTlsKey, configPath);
  const ConfigEntry ca = lookupConfigKey(kTlsCaKey, configPath);
  const ConfigEntry verify = lookupConfigKey(kTlsVerifyKey, configPath);
  tls.inFile = found(on) || found(ca) || found(verify);
  tls.caFile = ca.value;
  std::string problem;
  if (found(on)) problem = readFlag(on, tls.enabled);
  if (problem.empty() && found(verify)) problem = readFlag(verify, tls.verifyServerName);
  // Who gives a CA file or asks for the name check but no TLS key most
  // likely means TLS: refused rather than run in clear. An explicit TLS "0"
  // keeps them unused.
  if (problem.empty() && !found(on) && tls.inFile) {
    problem = std::string("Schluessel ") + (found(ca) ? kTlsCaKey : kTlsVerifyKey) +
              " ohne Schluessel TLS (1 schaltet TLS ein, 0 aus)";
  }
  return problem;
}

bool tlsWanted(const TlsSettings& tls) {
  return tls.inFile || tls.enabled || !tls.caFile.empty() || !tls.verifyServerName;
}

}  // namespace

RunSettings::~RunSettings() { wipeString(password); }

LoadResult loadRunSettings(const char* configPath, RunSettings& settings, std::string* problem) {
  for (const Field& f : kFields) {
    // The entry wipes what the move leaves in it.
    ConfigEntry entry = lookupConfigValue("", f.key, 0, configPath);
    if (storedExtra(f.setting) != 0 && !entry.value.empty()) entry.value.pop_back();
    wipeString(settings.*f.member);
    settings.*f.member = std::move(entry.value);
  }
  const std::string tlsProblem = loadTlsSettings(configPath, settings.tls);
  if (problem != nullptr) *problem = tlsProblem;
  if (settings.databaseName.empty()) return LoadResult::kNoDatabase;
  return tlsProblem.empty() ? LoadResult::kOk : LoadResult::kBadSetting;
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
