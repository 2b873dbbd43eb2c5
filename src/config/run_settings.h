// The run's connection settings: what the keys of the configuration file
// mean, read and written. NET8, SCHEMA, LOGIN and PASS are in every file;
// TLS, TLSCA and TLSVERIFY only in files that ask for TLS.
#ifndef DORVEK_CONFIG_RUN_SETTINGS_H_
#define DORVEK_CONFIG_RUN_SETTINGS_H_

#include <cstddef>
#include <optional>
#include <string>

#include "config/config_file.h"

namespace dorvek {

struct TlsSettings {
  bool enabled = false;          // TLS "1"; "0" or no key: none
  std::string caFile;            // TLSCA; empty: no CA file given
  bool verifyServerName = true;  // TLSVERIFY "0" switches it off
  // The file has at least one of the three keys; set by the reading. The
  // writing writes all three when this is set or a setting differs from its
  // default.
  bool inFile = false;
};

struct RunSettings {
  ~RunSettings();  // wipes the password

  std::string hostName;      // NET8
  std::string databaseName;  // SCHEMA, without its last character
  std::string userName;      // LOGIN
  std::string password;      // PASS
  TlsSettings tls;
};

enum class LoadResult { kOk, kNoDatabase, kBadSetting };

// The first TLS key the run cannot take.
struct SettingProblem {
  enum Kind {
    kNone,
    kNotAFlag,    // TLS or TLSVERIFY other than "0" or "1"
    kWithoutTls,  // TLSCA or TLSVERIFY without a TLS key
  };
  Kind kind = kNone;
  std::string key;
  std::string value;  // as the file has it (kNotAFlag)
  bool ok() const { return kind == kNone; }
};

// The settings from the configuration file as read by readConfigFile.
// kNoDatabase when the database name comes out empty (a SCHEMA value of
// fewer than two characters or a missing key); otherwise
// kBadSetting when a TLS key has a value the run cannot take. problem,
// when given, gets the first bad TLS key, whatever the result.
LoadResult loadRunSettings(const ConfigFile& file, RunSettings& settings,
                           SettingProblem* problem = nullptr);

enum class RunSetting { kHost, kDatabase, kUser, kPassword, kTlsCaFile };

// The longest value of setting that runSettingsFileText stores.
size_t maxRunSettingLength(RunSetting setting);

// Which setting cannot be stored, and why.
struct RunSettingFault {
  RunSetting setting;
  ValueFault fault;
};

// Appends to fileText the configuration file that gives loadRunSettings
// these settings: one pair each for NET8, SCHEMA, LOGIN, PASS, then, only
// when tls asks for them (see TlsSettings::inFile), one each for TLS, TLSCA
// and TLSVERIFY. The database name gets the extra last character the reading
// drops. The first setting that cannot be stored when one cannot (fileText
// is then incomplete). An empty database name is stored, although the run
// refuses it.
std::optional<RunSettingFault> runSettingsFileText(const RunSettings& settings,
                                                   std::string& fileText);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_RUN_SETTINGS_H_
