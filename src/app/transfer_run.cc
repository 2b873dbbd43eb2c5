#include "app/transfer_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_status.h"
#include "config/run_settings.h"
#include "config/secret_text.h"
#include "db/connection.h"
#include "db/endpoints.h"
#include "db/mysql_booking_store.h"
#include "db/server_list.h"
#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"
#include "transfer/transfer_loop.h"

namespace dorvek {
namespace {

// The library's message on one line, whatever it holds.
std::string oneLine(const char* message) {
  std::string line = message != nullptr ? message : "";
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// The longest timeout an operator may set: a day.
constexpr unsigned long kMaxTimeoutSeconds = 86400;

// The timeouts from DORVEK_CONNECT_TIMEOUT, DORVEK_READ_TIMEOUT and
// DORVEK_WRITE_TIMEOUT, in whole seconds; unset or empty keeps the
// default. False, with one line on stderr, for any other value.
bool timeoutsFromEnvironment(ConnectOptions& options) {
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
    for (; *p >= '0' && *p <= '9' && seconds <= kMaxTimeoutSeconds; ++p) {
      seconds = seconds * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (*p != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds) {
      std::fprintf(stderr,
                   "dorVek: Ungueltiger Wert \"%s\" in %s (ganze Sekunden von 1 bis %lu), "
                   "Abbruch.\n",
                   oneLine(text).c_str(), v.name, kMaxTimeoutSeconds);
      return false;
    }
    *v.seconds = static_cast<unsigned int>(seconds);
  }
  return true;
}

int exitStatus(LoopResult result) {
  switch (result) {
    case LoopResult::kDone:
      return kStatusDone;
    case LoopResult::kStatementTooLong:
      return kStatusStatementTooLong;
    case LoopResult::kFailed:
      break;
  }
  return kStatusFailed;
}

}  // namespace

int runTransfer(const char* configPath, const char* sourcePath, const char* listPath,
                const char* terminalName, RunCounts& counts) {
  ConnectOptions options;
  if (!timeoutsFromEnvironment(options)) return kStatusFailed;

  RunSettings settings;
  std::string problem;
  const LoadResult loaded = loadRunSettings(configPath, settings, &problem);
  if (loaded == LoadResult::kNoDatabase) {
    std::fprintf(stderr,
                 "dorVek: Kein Datenbankname in %s (Schluessel SCHEMA fehlt oder hat weniger "
                 "als 2 Zeichen, oder die Datei fehlt).\n",
                 configPath);
    return kStatusFailed;
  }
  if (loaded == LoadResult::kBadSetting) {
    std::fprintf(stderr, "dorVek: Ungueltige Einstellung in %s: %s\n", configPath,
                 problem.c_str());
    return kStatusFailed;
  }

  std::vector<Endpoint> endpoints;
  if (const std::string why = parseEndpoints(settings.hostName, endpoints); !why.empty()) {
    std::fprintf(stderr, "dorVek: Ungueltige Serverliste \"%s\" (NET8): %s.\n",
                 settings.hostName.c_str(), why.c_str());
    return kStatusFailed;
  }
  options.tls = settings.tls.enabled;
  options.tlsCaFile = settings.tls.caFile;
  options.tlsVerifyServerName = settings.tls.verifyServerName;
  DbConnection connection;
  ServerList servers(connection, std::move(endpoints),
                     {settings.userName, settings.password, settings.databaseName, options});
  // The server list keeps the one copy a reconnect needs, and wipes it
  // when it goes.
  wipeString(settings.password);
  if (const int32_t code = servers.connectFirst()) {
    std::fprintf(stderr,
                 "dorVek: Keine Verbindung zur Datenbank %s auf \"%s\" als \"%s\": Fehler %d: "
                 "%s\n",
                 settings.databaseName.c_str(), settings.hostName.c_str(),
                 settings.userName.c_str(), static_cast<int>(code),
                 servers.size() > 1
                     ? (servers.lastFailedName() + ": " + servers.lastErrorMessage()).c_str()
                     : servers.lastErrorMessage().c_str());
    return kStatusFailed;
  }

  RecalcList list(listPath);
  Status created = list.open();
  // Emptying the list would empty the booking file, under whatever name it
  // was given.
  if (created.isOk() && list.isFile(sourcePath)) {
    std::fprintf(stderr,
                 "dorVek: RZL-Berechnungsdatei %s ist die Buchungsdatei %s, Abbruch ohne "
                 "Aenderung.\n",
                 listPath, sourcePath);
    return kStatusFailed;
  }
  if (created.isOk()) created = list.empty();
  if (!created.isOk()) {
    std::fprintf(stderr, "dorVek: RZL-Berechnungsdatei %s kann nicht angelegt werden (%s).\n",
                 listPath, std::strerror(created.code()));
    return kStatusFailed;
  }

  BookingTable table;
  MysqlBookingStore store(connection, &servers);
  TransferLoop loop(table, store, list, terminalName, stdout, stderr);
  // Whatever way the run ends from here on, the counts are the loop's.
  struct CountsOnReturn {
    RunCounts& counts;
    const TransferLoop& loop;
    const BookingTable& table;
    ~CountsOnReturn() {
      counts = loop.counts();
      counts.read = table.size();
    }
  } countsOnReturn{counts, loop, table};
  int readError = 0;
  switch (readBookingTable(sourcePath, table, stdout, &readError)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kCannotOpen:
      // Nothing booked: schedulers start the run whether or not a file came.
      if (readError == ENOENT) return exitStatus(loop.finish());
      std::fflush(stdout);
      std::fprintf(stderr,
                   "dorVek: Buchungsdatei %s kann nicht gelesen werden (%s), nichts "
                   "uebertragen.\n",
                   sourcePath, std::strerror(readError));
      return kStatusFailed;
    case ReadResult::kReadError:
      // The rest of the file would be lost silently by a run that went on.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "dorVek: Lesefehler nach Buchung %zu in der Buchungsdatei %s (%s), nichts "
                   "uebertragen.\n",
                   table.size(), sourcePath, std::strerror(readError));
      return kStatusFailed;
    case ReadResult::kOutOfMemory:
      std::fflush(stdout);
      std::fputs("dorVek: Nicht genug Speicher fuer die Buchungstabelle.\n", stderr);
      return kStatusFailed;
  }
  sortBookingTable(table, stdout);
  return exitStatus(loop.run());
}

}  // namespace dorvek
