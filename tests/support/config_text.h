// Configuration file text built by hand for the tests, so that the writer is
// checked against something other than itself.
#ifndef DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_
#define DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_

#include <string>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/run_settings.h"
#include "config/value_cipher.h"

namespace dorvek::test {

inline std::string enc(const std::string& plain) {
  std::string text;
  encryptValue(plain, kConfigKey, text);
  return text;
}

inline std::string pair(const std::string& header, const std::string& entry) {
  return header + "\n" + entry + "\n";
}

// What loadRunSettings makes of text as a configuration file.
inline LoadResult loadText(const std::string& text, RunSettings& read, SettingProblem* problem = nullptr) {
  ConfigFile file;
  file.bytes.text = text;
  return loadRunSettings(file, read, problem);
}

// The file at path read as the run reads it, and then the run's lookup of
// key, or the settings from it.
inline std::string configValueAt(const std::string& path, const std::string& key) {
  ConfigFile file;
  EXPECT_TRUE(readConfigFile(path.c_str(), file).isOk()) << path;
  return lookupConfigValue("", key, 0, file).value;
}
inline LoadResult loadRunSettingsAt(const std::string& path, RunSettings& read) {
  ConfigFile file;
  EXPECT_TRUE(readConfigFile(path.c_str(), file).isOk()) << path;
  return loadRunSettings(file, read);
}

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_
