// dorVek-config check: whether a run with this configuration (and this
// booking file) would go through, asked of the server without storing
// anything. It connects through the run's own unit (connect/), asks the
// server to prepare the run's own statements (db/), and tries each booking
// with the run's own INSERT against a temporary copy of Kvn321Bch that
// hides the real table for this session only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "common/arguments.h"
#include "config_tool/commands.h"
#include "common/exit_codes.h"
#include "config_tool/messages.h"
#include "connect/connection_texts.h"
#include "connect/run_connection.h"
#include "db/mysql_booking_store.h"
#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"
#include "transfer/schema_mapping.h"

namespace dorvek::tool {
namespace {

// A schema as the booking file names it, and its name on the server.
std::string serverName(std::string_view schema) {
  const size_t first = schema.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(schema.substr(first, schema.find_last_not_of(' ') - first + 1));
}

class Check {
 public:
  explicit Check(MysqlBookingStore& store) : store_(store) {}

  size_t findings() const { return findings_; }

  // The run's statements on schema; false when one is refused.
  bool statements(const char* schema) {
    const std::string name = serverName(schema);
    const MysqlBookingStore::StatementVerdicts verdicts = store_.prepareUnrun(schema);
    find(name, RunStatement::kLookup, verdicts.translation);
    find(name, RunStatement::kCheck, verdicts.check);
    // A missing table refuses both its statements alike: said once.
    if (!(verdicts.insert.error == verdicts.check.error &&
          verdicts.insert.message == verdicts.check.message)) {
      find(name, RunStatement::kInsert, verdicts.insert);
    }
    const bool passed = verdicts.translation.is(StoreResult::kOk) &&
                        verdicts.check.is(StoreResult::kOk) &&
                        verdicts.insert.is(StoreResult::kOk);
    if (passed) std::printf("%s\n", statementsPassedText(name).c_str());
    return passed;
  }

  // Each booking of schema as the run would insert it, its code translated
  // first, into the temporary copy.
  void bookings(const char* schema, std::vector<BookingRecord*>& bookings,
                const std::vector<uint32_t>& lines) {
    const std::string name = serverName(schema);
    for (BookingRecord* booking : bookings) {
      std::string newCode;
      const StoreOutcome translated =
          store_.translateFunctionCode(schema, booking->functionCode, newCode);
      // As the run: a code found is taken over, also an empty one.
      if (translated.is(StoreResult::kFound)) {
        std::memset(booking->functionCode, 0, sizeof booking->functionCode);
        newCode.copy(booking->functionCode, sizeof booking->functionCode - 1);
      }
    }
    if (const StoreOutcome shadowed = store_.shadowBookingTable(schema);
        !shadowed.is(StoreResult::kOk)) {
      complain(shadowRefusedText(name, shadowed));
      ++findings_;
      return;
    }
    size_t refused = 0;
    for (const BookingRecord* booking : bookings) {
      // The run's INSERT, without the fourth argument's terminal name.
      const StoreOutcome inserted = store_.insertBooking(schema, *booking, "");
      // A booking twice in the file is the run's duplicate, not a refusal.
      if (inserted.is(StoreResult::kOk) || inserted.is(StoreResult::kDuplicateKey)) continue;
      complain(
          bookingRefusedText(lines[booking->sequenceNumber - 1], name, *booking, inserted));
      ++refused;
    }
    findings_ += refused;
    if (const StoreOutcome dropped = store_.dropBookingTableShadow(schema);
        !dropped.is(StoreResult::kOk)) {
      complain(shadowRefusedText(name, dropped));
      ++findings_;
    }
    if (refused == 0) std::printf("%s\n", bookingsPassedText(name, bookings.size()).c_str());
  }

 private:
  void find(const std::string& schema, RunStatement statement, const StoreOutcome& verdict) {
    if (verdict.is(StoreResult::kOk)) return;
    complain(statementRefusedText(schema, statement, verdict));
    ++findings_;
  }

  MysqlBookingStore& store_;
  size_t findings_ = 0;
};

}  // namespace

int commandCheck(int argc, char** argv) {
  Arguments args;
  if (auto error = parseArguments(argc, argv, {}, {}, args)) return usageError(*error);
  if (args.positional.empty() || args.positional.size() > 2) {
    return usageError("check braucht eine DATEI und hoechstens eine BUCHUNGSDATEI");
  }
  const std::string& path = args.positional[0];
  ConfigFile file;
  if (const Status read = readConfigFile(path.c_str(), file); !read.isOk()) {
    complain(configFileUnreadableText(read));
    return kExitFailed;
  }

  // The bookings first: a file that cannot be read needs no server.
  BookingTable table;
  std::vector<uint32_t> lines;
  if (args.positional.size() == 2) {
    const std::string& bookingPath = args.positional[1];
    FileFault readFault;
    const ReadResult read =
        readBookingTable(bookingPath.c_str(), table, nullptr, &readFault, &lines);
    if (read != ReadResult::kRead) {
      complain(bookingFileText(bookingPath, readFault, read == ReadResult::kOutOfMemory));
      return kExitFailed;
    }
  }

  RunConnection run;
  if (const RunConnectionFault fault = connectAsRun(file, run); !fault.ok()) {
    complain(connectionFaultText(path, run, fault));
    return kExitFailed;
  }
  // The connection is refused unless the server uses latin1 on it.
  std::printf("%s\n", connectedText(run).c_str());

  // Each schema with its bookings, in the run's order of schemas; without a
  // booking file the configured database.
  std::map<std::string, std::vector<BookingRecord*>> schemas;
  if (args.positional.size() == 1) schemas[run.settings.databaseName];
  for (BookingRecord& booking : table) {
    mapSchema(booking);
    schemas[booking.schema].push_back(&booking);
  }

  MysqlBookingStore store(*run.session);
  Check check(store);
  for (auto& [schema, bookings] : schemas) {
    if (check.statements(schema.c_str()) && !bookings.empty()) {
      check.bookings(schema.c_str(), bookings, lines);
    }
  }
  std::printf("%s\n", verdictText(check.findings()).c_str());
  return check.findings() == 0 ? kExitOk : kExitFailed;
}

}  // namespace dorvek::tool
