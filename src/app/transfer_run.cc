#include "app/transfer_run.h"

#include <cerrno>
#include <cstdio>

#include "config/run_settings.h"
#include "connect/connection_texts.h"
#include "connect/run_connection.h"
#include "outcome/run_outcome.h"
#include "platform/shown_text.h"
#include "db/db_session.h"
#include "db/mysql_booking_store.h"
#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"
#include "transfer/run_notices.h"
#include "transfer/transfer_loop.h"

namespace dorvek {
namespace {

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
  RunConnection run;
  const RunConnectionFault fault = connectAsRun(configPath, run);
  const RunSettings& settings = run.settings;
  switch (fault.kind) {
    case RunConnectionFault::kNone:
      break;
    case RunConnectionFault::kBadTimeout:
      noticeBadTimeout(stderr, fault.variable.c_str(), shownText(fault.value).c_str(),
                       kMaxTimeoutSeconds);
      return kStatusFailed;
    case RunConnectionFault::kNoDatabase:
      noticeNoDatabase(stderr, configPath);
      return kStatusFailed;
    case RunConnectionFault::kBadSetting:
      noticeBadSetting(stderr, configPath, settingProblemText(fault.problem));
      return kStatusFailed;
    case RunConnectionFault::kBadServerList:
      noticeBadServerList(stderr, shownText(settings.hostName, 200),
                          endpointErrorText(fault.serverList));
      return kStatusFailed;
    case RunConnectionFault::kNoConnection:
      noticeNoConnection(stderr, shownText(settings.databaseName, 200),
                         shownText(settings.hostName, 200), shownText(settings.userName, 200),
                         fault.connectFailure.number(), fault.failedServer,
                         connectFailureText(fault.connectFailure));
      return kStatusFailed;
  }
  DbSession& session = *run.session;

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
