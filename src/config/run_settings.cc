#include "config/run_settings.h"

#include "config/config_file.h"

namespace dorvek {
namespace {

std::string configValue(const char* configPath, const char* key) {
  return lookupConfigValue("", key, 0, configPath).value;
}

}  // namespace

bool loadRunSettings(const char* configPath, RunSettings& settings) {
  settings.hostName = configValue(configPath, "NET8");
  const std::string schema = configValue(configPath, "SCHEMA");
  settings.databaseName = schema.empty() ? "" : schema.substr(0, schema.size() - 1);
  settings.userName = configValue(configPath, "LOGIN");
  settings.password = configValue(configPath, "PASS");
  return !settings.databaseName.empty();
}

}  // namespace dorvek
