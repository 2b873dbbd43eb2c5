/*
 * Builds the run's database session in a fixed order: timeouts from the environment, the
 * configuration file, its settings, the host list, TLS, then the first connection. The first step
 * that fails returns a RunConnectionFault whose kind names the step, and later steps are not
 * taken. Both entry points share timeoutsFromEnvironment and connectWith and differ only in who
 * reads the file.
 */
#include "connect/run_connection.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/secret_text.h"

namespace dorvek {
namespace {

// The timeouts from DORVEK_CONNECT_TIMEOUT, DORVEK_READ_TIMEOUT and
// DORVEK_WRITE_TIMEOUT, in whole seconds; unset or empty keeps the
// default.
RunConnectionFault timeoutsFromEnvironment(ConnectOptions& options) {
  // Each variable is paired with the option field it overwrites. The first bad one, in this order,
  // stops the loop.
  const struct {
    const char* name;
    unsigned int* seconds;
  } variables[] = {{"DORVEK_CONNECT_TIMEOUT", &options.connectTimeout},
                   {"DORVEK_READ_TIMEOUT", &options.readTimeout},
                   {"DORVEK_WRITE_TIMEOUT", &options.writeTimeout}};
  for (const auto& v : variables) {
    const char* text = std::getenv(v.name);
    if (text == nullptr || *text == '\0') continue;
    unsigned long seconds = 0;
    const char* p = text;
    // Only digits are read, and reading stops once the value passes the limit, so a long string
    // cannot overflow. For example, "8640000" reaches 864000 and stops on its last digit, so *p is
    // not the end.
    for (; *p >= '0' && *p <= '9' && seconds <= kMaxTimeoutSeconds; ++p) {
      seconds = seconds * 10 + static_cast<unsigned long>(*p - '0');
    }
    // "0", a sign, a blank or "30s" all fail here. "30" gives 30 seconds.
    if (*p != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds) {
      RunConnectionFault fault;
      fault.kind = RunConnectionFault::kBadTimeout;
      fault.variable = v.name;
      fault.value = text;
      return fault;
    }
    *v.seconds = static_cast<unsigned int>(seconds);
  }
  return {};
}

// The steps after the environment's timeouts, from the file's settings on.
RunConnectionFault connectWith(const ConfigFile& file, ConnectOptions& options, RunConnection& run) {
  RunConnectionFault fault;
  RunSettings& settings = run.settings;
  // The settings land in run.settings, so the caller still has them for messages after a later
  // fault.
  const LoadResult loaded = loadRunSettings(file, settings, &fault.problem);
  if (loaded == LoadResult::kNoDatabase) {
    fault.kind = RunConnectionFault::kNoDatabase;
    return fault;
  }
  if (loaded == LoadResult::kBadSetting) {
    fault.kind = RunConnectionFault::kBadSetting;
    return fault;
  }

  std::vector<Endpoint> endpoints;
  // The parse result is stored in the fault first, so a kBadServerList fault carries the entry and
  // its fault.
  fault.serverList = parseEndpoints(settings.hostName, endpoints);
  if (!fault.serverList.ok()) {
    fault.kind = RunConnectionFault::kBadServerList;
    return fault;
  }
  options.tls = settings.tls.enabled;
  options.tlsCaFile = settings.tls.caFile;
  options.tlsVerifyServerName = settings.tls.verifyServerName;
  run.serverCount = endpoints.size();
  // The password moved, never copied: the session keeps the one copy a
  // reconnect needs and wipes it when it goes; what a move leaves behind
  // is wiped here.
  Credentials credentials{settings.userName, std::move(settings.password),
                          settings.databaseName, options};
  wipeString(settings.password);
  run.session = std::make_unique<DbSession>(std::move(endpoints), std::move(credentials));
  wipeString(credentials.password);
  if (DbStatus connected = run.session->connectFirst(); !connected.isOk()) {
    fault.kind = RunConnectionFault::kNoConnection;
    // The server is named only when the list had several. With one server, the host setting
    // already names it.
    if (run.serverCount > 1) fault.failedServer = connected.context();
    // The status is moved only after its context has been copied out.
    fault.connectFailure = std::move(connected);
    return fault;
  }
  return {};
}

}  // namespace

RunConnectionFault connectAsRun(const char* configPath, RunConnection& run) {
  ConnectOptions options;
  // The timeouts are checked before the file is read, so a bad variable is reported even when the
  // file is unreadable.
  if (RunConnectionFault fault = timeoutsFromEnvironment(options); !fault.ok()) return fault;
  ConfigFile file;
  if (Status read = readConfigFile(configPath, file); !read.isOk()) {
    RunConnectionFault fault;
    fault.kind = RunConnectionFault::kUnreadableFile;
    fault.fileRead = std::move(read);
    return fault;
  }
  return connectWith(file, options, run);
}

RunConnectionFault connectAsRun(const ConfigFile& file, RunConnection& run) {
  ConnectOptions options;
  if (RunConnectionFault fault = timeoutsFromEnvironment(options); !fault.ok()) return fault;
  return connectWith(file, options, run);
}

}  // namespace dorvek
