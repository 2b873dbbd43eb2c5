// The run's connection settings: what the keys NET8, SCHEMA, LOGIN and PASS
// of the configuration file mean.
#ifndef DORVEK_CONFIG_RUN_SETTINGS_H_
#define DORVEK_CONFIG_RUN_SETTINGS_H_

#include <string>

namespace dorvek {

struct RunSettings {
  std::string hostName;      // NET8
  std::string databaseName;  // SCHEMA, without its last character
  std::string userName;      // LOGIN
  std::string password;      // PASS
};

// Reads the four settings from the configuration file at configPath. False
// when the database name comes out empty (a SCHEMA value of fewer than two
// characters, a missing key or a missing file).
bool loadRunSettings(const char* configPath, RunSettings& settings);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_RUN_SETTINGS_H_
