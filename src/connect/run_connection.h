// The run's connection, made the one way the run makes it: the timeouts from
// the environment, the configuration file read once (readConfigFile), the
// settings from it (loadRunSettings), the host setting's servers (db/endpoints), TLS from the
// settings, then the first usable server through DbSession, with the db
// module's character set and authentication rules. dorVek and
// `dorVek-config check` both connect through here, so a check connects
// exactly as a run would. Nothing here prints.
#ifndef DORVEK_CONNECT_RUN_CONNECTION_H_
#define DORVEK_CONNECT_RUN_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/run_settings.h"
#include "db/db_session.h"
#include "db/endpoints.h"

namespace dorvek {

// The longest timeout an operator may set: a day.
constexpr unsigned long kMaxTimeoutSeconds = 86400;

// What stopped the connection, in the order the steps are taken.
struct RunConnectionFault {
  enum Kind {
    kNone,
    kBadTimeout,      // DORVEK_CONNECT_TIMEOUT, _READ_ or _WRITE_ is no whole
                      // number of seconds from 1 to kMaxTimeoutSeconds
    kUnreadableFile,  // the configuration file cannot be read
    kNoDatabase,      // loadRunSettings: kNoDatabase
    kBadSetting,      // loadRunSettings: kBadSetting
    kBadServerList,   // the host setting is no list of servers
    kNoConnection,    // no server of the list could be used
  };
  Kind kind = kNone;
  std::string variable;      // kBadTimeout: the variable's name
  std::string value;         // kBadTimeout: its value as set
  Status fileRead;           // kUnreadableFile: the errno and the path
  SettingProblem problem;    // kBadSetting
  EndpointError serverList;  // kBadServerList
  DbStatus connectFailure;   // kNoConnection: the last try's, its context that server
  std::string failedServer;  // kNoConnection, several servers: the last one tried
  bool ok() const { return kind == kNone; }
};

struct RunConnection {
  // As the file gives them, for the messages; the password has moved into
  // the session and is wiped here.
  RunSettings settings;
  size_t serverCount = 0;
  // Connected when the fault is kNone; null before the settings are taken.
  std::unique_ptr<DbSession> session;
};

// Reads the environment, then the configuration file at configPath, and
// connects as the run does.
RunConnectionFault connectAsRun(const char* configPath, RunConnection& run);
// The same with the file read already (dorVek-config check reads it before
// the booking file).
RunConnectionFault connectAsRun(const ConfigFile& file, RunConnection& run);

}  // namespace dorvek

#endif  // DORVEK_CONNECT_RUN_CONNECTION_H_
