// The run's connection settings: what the keys NET8, SCHEMA, LOGIN and PASS
// of the configuration file mean, read and written.
#ifndef DORVEK_CONFIG_RUN_SETTINGS_H_
#define DORVEK_CONFIG_RUN_SETTINGS_H_

#include <cstddef>
#include <optional>
#include <string>

#include "config/config_file.h"

namespace dorvek {

struct RunSettings {
  ~RunSettings();  // wipes the password

  std::string hostName;      // NET8
  std::string databaseName;  // SCHEMA, without its last character
  std::string userName;      // LOGIN
  std::string password;      // PASS
};

// Reads the four settings from the configuration file at configPath. False
// when the database name comes out empty (a SCHEMA value of fewer than two
// characters, a missing key or a missing file).
bool loadRunSettings(const char* configPath, RunSettings& settings);

enum class RunSetting { kHost, kDatabase, kUser, kPassword };

// The longest value of setting that runSettingsFileText stores.
size_t maxRunSettingLength(RunSetting setting);

// Which setting cannot be stored, and why.
struct RunSettingFault {
  RunSetting setting;
  ValueFault fault;
};

// Appends to fileText the configuration file that gives loadRunSettings
// these four settings, one pair each in the order above; the database name
// gets the extra last character the reading drops. The first setting that
// cannot be stored when one cannot (fileText is then incomplete). An empty
// database name is stored, although the run refuses it.
std::optional<RunSettingFault> runSettingsFileText(const RunSettings& settings,
                                                   std::string& fileText);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_RUN_SETTINGS_H_
