#include "config/run_settings.h"

#include <string.h>  // explicit_bzero

#include <cstdint>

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

}  // namespace

RunSettings::~RunSettings() { explicit_bzero(password.data(), password.size()); }

bool loadRunSettings(const char* configPath, RunSettings& settings) {
  for (const Field& f : kFields) {
    std::string value = lookupConfigValue("", f.key, 0, configPath).value;
    if (storedExtra(f.setting) != 0 && !value.empty()) value.pop_back();
    settings.*f.member = std::move(value);
  }
  return !settings.databaseName.empty();
}

size_t maxRunSettingLength(RunSetting setting) {
  const Field& f = fieldOf(setting);
  return maxValueLength(f.number, f.key) - storedExtra(setting);
}

std::optional<RunSettingFault> runSettingsFileText(const RunSettings& settings,
                                                   std::string& fileText) {
  for (const Field& f : kFields) {
    std::string stored = settings.*f.member;
    if (storedExtra(f.setting) != 0) stored += kSchemaEnd;
    const ValueFault fault = appendConfigPair(f.number, f.key, stored, fileText);
    explicit_bzero(stored.data(), stored.size());
    if (fault != ValueFault::kNone) return RunSettingFault{f.setting, fault};
  }
  return std::nullopt;
}

}  // namespace dorvek
