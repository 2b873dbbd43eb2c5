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
#include "platform/secret_text.h"
#include "platform/shown_text.h"
#include "db/connection.h"
#include "db/endpoints.h"
#include "db/db_session.h"
#include "db/mysql_booking_store.h"
#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"
#include "transfer/run_notices.h"
#include "transfer/transfer_loop.h"

namespace dorvek {
namespace {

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
      noticeBadTimeout(stderr, v.name, shownText(text).c_str(), kMaxTimeoutSeconds);
      return false;
    }
    *v.seconds = static_cast<unsigned int>(seconds);
  }
  return true;
}

// The German for a TLS key the run cannot take.
std::string settingProblemText(const SettingProblem& problem) {
  if (problem.kind == SettingProblem::kWithoutTls) {
    return "Schluessel " + problem.key + " ohne Schluessel TLS (1 schaltet TLS ein, 0 aus)";
  }
  return "Schluessel " + problem.key + " hat den Wert \"" + shownText(problem.value) +
         "\", erlaubt sind 0 und 1";
}

// The German for a wrong entry of the host setting.
std::string endpointErrorText(const EndpointError& error) {
  const char* why = "";
  switch (error.fault) {
    case EndpointFault::kEmptyEntry: why = "leerer Eintrag"; break;
    case EndpointFault::kBlankInEntry: why = "Leerzeichen im Eintrag"; break;
    case EndpointFault::kUnclosedBracket: why = "unvollstaendige [IPv6-Adresse]"; break;
    case EndpointFault::kNoPortAfterBracket: why = "nach ] folgt kein :Port"; break;
    case EndpointFault::kBracketInHost: why = "eckige Klammer im Hostnamen"; break;
    case EndpointFault::kNoHost: why = "Hostname fehlt"; break;
    case EndpointFault::kPortMissingOrTooLong: why = "Port fehlt oder ist zu lang"; break;
    case EndpointFault::kPortNotANumber: why = "Port ist keine Zahl"; break;
    case EndpointFault::kPortOutOfRange: why = "Port ausserhalb 1-65535"; break;
    case EndpointFault::kNone: break;
  }
  return "Eintrag " + std::to_string(error.entry) + " \"" + shownText(error.text) + "\": " + why;
}

// The German for a connection that failed before the server said why.
std::string connectFailureText(int32_t code, const std::string& serverMessage) {
  // A server, or whoever answers in its place, chose these bytes.
  const std::string message = shownText(serverMessage, 512);
  if (code == kOptionNotSet) {
    return "Client-Bibliothek nimmt die Einstellung " + message + " nicht an, keine Verbindung "
           "ohne sie";
  }
  if (code == kWrongCharacterSet) return "Server verwendet nicht latin1 (" + message + ")";
  if (code == kNodeNotReady) return "Galera-Knoten nicht nutzbar (" + message + ")";
  return message;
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
  SettingProblem problem;
  const LoadResult loaded = loadRunSettings(configPath, settings, &problem);
  if (loaded == LoadResult::kNoDatabase) {
    noticeNoDatabase(stderr, configPath);
    return kStatusFailed;
  }
  if (loaded == LoadResult::kBadSetting) {
    noticeBadSetting(stderr, configPath, settingProblemText(problem));
    return kStatusFailed;
  }

  std::vector<Endpoint> endpoints;
  if (const EndpointError error = parseEndpoints(settings.hostName, endpoints); !error.ok()) {
    noticeBadServerList(stderr, shownText(settings.hostName, 200), endpointErrorText(error));
    return kStatusFailed;
  }
  options.tls = settings.tls.enabled;
  options.tlsCaFile = settings.tls.caFile;
  options.tlsVerifyServerName = settings.tls.verifyServerName;
  const size_t serverCount = endpoints.size();
  // The password moved, never copied: the session keeps the one copy a
  // reconnect needs and wipes it when it goes; what a move leaves behind
  // is wiped here.
  Credentials credentials{settings.userName, std::move(settings.password),
                          settings.databaseName, options};
  wipeString(settings.password);
  DbSession session(std::move(endpoints), std::move(credentials));
  wipeString(credentials.password);
  if (const int32_t code = session.connectFirst()) {
    noticeNoConnection(stderr, shownText(settings.databaseName, 200),
                       shownText(settings.hostName, 200), shownText(settings.userName, 200), code,
                       serverCount > 1 ? session.lastFailedName() : "",
                       connectFailureText(code, session.lastErrorMessage()));
    return kStatusFailed;
  }

  RecalcList list(listPath);
  Status created = list.open();
  // Emptying the list would empty the booking file, under whatever name it
  // was given.
  if (created.isOk() && list.isFile(sourcePath)) {
    noticeListIsBookingFile(stderr, listPath, sourcePath);
    return kStatusFailed;
  }
  if (created.isOk()) created = list.replace();
  if (!created.isOk()) {
    noticeListNotCreated(stderr, listPath, created.code());
    return kStatusFailed;
  }

  BookingTable table;
  MysqlBookingStore store(session);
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
      noticeBookingFileUnreadable(stderr, sourcePath, readError);
      return kStatusFailed;
    case ReadResult::kReadError:
      // The rest of the file would be lost silently by a run that went on.
      std::fflush(stdout);
      noticeReadError(stderr, table.size(), sourcePath, readError);
      return kStatusFailed;
    case ReadResult::kOutOfMemory:
      std::fflush(stdout);
      noticeOutOfMemory(stderr);
      return kStatusFailed;
  }
  sortBookingTable(table, stdout);
  return exitStatus(loop.run());
}

}  // namespace dorvek
