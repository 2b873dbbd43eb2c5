#include "app/transfer_run.h"

#include <cerrno>
#include <cstdio>

#include "app/start_notices.h"
#include "connect/run_connection.h"
#include "outcome/run_outcome.h"
#include "db/db_session.h"
#include "db/mysql_booking_store.h"
#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"
#include "transfer/transfer_loop.h"

namespace dorvek {

int runTransfer(const char* configPath, const char* sourcePath, const char* listPath,
                const char* terminalName, RunCounts& counts) {
  RunConnection run;
  const RunConnectionFault fault = connectAsRun(configPath, run);
  if (!fault.ok()) {
    noticeConnectionFault(stderr, configPath, fault, run.settings);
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
  FileFault readFault;
  switch (readBookingTable(sourcePath, table, stdout, &readFault)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kCannotOpen:
      // Nothing booked: schedulers start the run whether or not a file came.
      if (readFault.missing()) return exitStatusOf(loop.finish());
      std::fflush(stdout);
      noticeBookingFileUnreadable(stderr, sourcePath, readFault);
      return kStatusFailed;
    case ReadResult::kReadError:
      // The rest of the file would be lost silently by a run that went on.
      std::fflush(stdout);
      noticeReadError(stderr, table.size(), sourcePath, readFault.errnum);
      return kStatusFailed;
    case ReadResult::kOutOfMemory:
      std::fflush(stdout);
      noticeOutOfMemory(stderr);
      return kStatusFailed;
  }
  sortBookingTable(table, stdout);
  return exitStatusOf(loop.run());
}

}  // namespace dorvek
