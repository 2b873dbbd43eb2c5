#include "app/transfer_run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/exit_status.h"
#include "config/run_settings.h"
#include "config/secret_text.h"
#include "db/connection.h"
#include "db/mysql_booking_store.h"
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
                const char* terminalName) {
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

  ConnectOptions options;
  options.tls = settings.tls.enabled;
  options.tlsCaFile = settings.tls.caFile;
  options.tlsVerifyServerName = settings.tls.verifyServerName;
  DbConnection connection;
  const int32_t code =
      connection.connect(settings.userName.c_str(), settings.password.c_str(),
                         settings.hostName.c_str(), settings.databaseName.c_str(), options);
  // Not needed again: the connection lasts the whole run.
  wipeString(settings.password);
  if (code != 0) {
    std::fprintf(stderr,
                 "dorVek: Keine Verbindung zur Datenbank %s auf \"%s\" als \"%s\": Fehler %d: "
                 "%s\n",
                 settings.databaseName.c_str(), settings.hostName.c_str(),
                 settings.userName.c_str(), static_cast<int>(code),
                 oneLine(connection.lastErrorMessage()).c_str());
    return kStatusFailed;
  }

  const RecalcList list(listPath);
  if (const Status created = list.create(); !created.isOk()) {
    std::fprintf(stderr, "dorVek: RZL-Berechnungsdatei %s kann nicht angelegt werden (%s).\n",
                 listPath, std::strerror(created.code()));
    return kStatusFailed;
  }

  BookingTable table;
  MysqlBookingStore store(connection);
  TransferLoop loop(table, store, list, terminalName, stdout, stderr);
  switch (readBookingTable(sourcePath, table, stdout)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kCannotOpen:
      return exitStatus(loop.finish());
    case ReadResult::kOutOfMemory:
      std::fflush(stdout);
      std::fputs("dorVek: Nicht genug Speicher fuer die Buchungstabelle.\n", stderr);
      return kStatusFailed;
  }
  sortBookingTable(table, stdout);
  return exitStatus(loop.run());
}

}  // namespace dorvek
