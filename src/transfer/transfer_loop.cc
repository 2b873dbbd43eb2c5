#include "transfer/transfer_loop.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/sleep.h"
#include "platform/stop_signal.h"
#include "transfer/booking_report.h"

namespace dorvek {
namespace {

// Bookings of this schema go to the main schema.
constexpr char kMappedPrefix[] = "DBO";
constexpr char kMainSchema[] = "VANTORIUM           ";
static_assert(sizeof kMainSchema == kSchemaWidth + 1);

template <size_t N>
void copyField(char (&area)[N], std::string_view text) {
  std::memset(area, 0, N);
  std::memcpy(area, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

class SystemLoopControl final : public LoopControl {
 public:
  void pauseBeforeInsert() override { sleepMillis(kInsertPauseMillis); }
  bool stopRequested() override { return dorvek::stopRequested(); }
  void inHand(int32_t sequenceNumber, size_t handled, size_t total) override {
    char line[kSecondSignalNoticeSize];
    if (sequenceNumber > 0) {
      std::snprintf(line, sizeof line,
                    "dorVek: Sofortiger Abbruch auf zweites Signal: %zu von %zu Buchungen "
                    "bearbeitet, ob Buchung %d gespeichert ist, ist unbekannt.\n",
                    handled, total, static_cast<int>(sequenceNumber));
    } else {
      std::snprintf(line, sizeof line,
                    "dorVek: Sofortiger Abbruch auf zweites Signal: %zu von %zu Buchungen "
                    "bearbeitet.\n",
                    handled, total);
    }
    setSecondSignalNotice(line);
  }
};

}  // namespace

LoopControl& systemLoopControl() {
  static SystemLoopControl control;
  return control;
}

TransferLoop::TransferLoop(BookingTable& table, BookingStore& store, RecalcList& list,
                           const char* terminalName, FILE* out, FILE* err, LoopControl& control)
    : table_(table),
      store_(store),
      list_(list),
      terminalName_(terminalName),
      out_(out),
      err_(err),
      control_(control) {}

LoopResult TransferLoop::run() {
  // Empty, so the first booking always switches.
  std::memset(currentSchema_, 0, sizeof currentSchema_);
  lastListed_ = ListedKey{};
  for (size_t i = 0; i < table_.size(); ++i) {
    control_.inHand(0, i, table_.size());
    // The log is what the operator recovers from: a booking it could not
    // report is not begun.
    if (outputLost(i)) return LoopResult::kFailed;
    // Only here, between bookings: a booking stopped after its commit would
    // be stored but never listed, and a re-run would skip it as a duplicate.
    if (control_.stopRequested()) {
      flushOut();
      std::fprintf(err_, "dorVek: Abbruch auf Signal: %zu von %zu Buchungen bearbeitet.\n", i,
                   table_.size());
      return LoopResult::kFailed;
    }
    control_.inHand(table_[i].sequenceNumber, i, table_.size());
    const LoopResult result = transfer(i, table_[i]);
    // A run that is stopped from outside leaves a log of how far it came.
    flushOut();
    if (result != LoopResult::kDone) return result;
  }
  control_.inHand(0, table_.size(), table_.size());
  return finish();
}

LoopResult TransferLoop::finish() {
  std::fputs("dorVek: Fertig.\n", out_);
  const bool lost = outputLost(table_.size());
  (void)store_.commit();
  return lost ? LoopResult::kFailed : LoopResult::kDone;
}

void TransferLoop::flushOut() {
  errno = 0;
  if (std::fflush(out_) != 0 && outError_ == 0) outError_ = errno != 0 ? errno : EIO;
}

bool TransferLoop::outputLost(size_t handled) {
  flushOut();
  if (outError_ == 0 && !std::ferror(out_)) return false;
  const int code = outError_ != 0 ? outError_ : EIO;
  std::fprintf(err_,
               "dorVek: Standardausgabe nicht schreibbar (%s): %zu von %zu Buchungen "
               "bearbeitet, Abbruch.\n",
               std::strerror(code), handled, table_.size());
  return true;
}

LoopResult TransferLoop::transfer(size_t position, BookingRecord& booking) {
  if (std::strncmp(booking.schema, kMappedPrefix, 3) == 0) copyField(booking.schema, kMainSchema);

  if (std::strcmp(booking.schema, currentSchema_) != 0) {
    copyField(currentSchema_, booking.schema);
    switch (store_.switchSchema(currentSchema_)) {
      case StoreResult::kStatementTooLong:
        return statementTooLong("Schemawechsel", kMaxSwitchStatementLength, booking);
      case StoreResult::kSwitchRejected:
        // Only the first booking after the change is dropped: the next ones
        // find currentSchema_ equal and go on.
        std::fprintf(out_, "- Schema konnte nicht gewechselt werden: %s\n", currentSchema_);
        return LoopResult::kDone;
      default:
        // Any other outcome counts as switched; a lost connection shows at
        // the duplicate check.
        break;
    }
  }

  newFunctionCode_.clear();
  switch (store_.lookupFunctionCode(currentSchema_, booking.functionCode, newFunctionCode_)) {
    case StoreResult::kStatementTooLong:
      return statementTooLong("Funktionscode-Suche", kMaxStatementLength, booking);
    case StoreResult::kFound:
      printTranslation(out_, booking, newFunctionCode_.c_str(), terminalName_);
      copyField(booking.functionCode, newFunctionCode_);
      break;
    default:
      // No translation, one that does not fit, or a failed lookup: the
      // booking keeps its code.
      break;
  }

  switch (store_.bookingExists(currentSchema_, booking)) {
    case StoreResult::kStatementTooLong:
      return statementTooLong("Dublettenpruefung", kMaxStatementLength, booking);
    case StoreResult::kFound:
      printDuplicate(out_, booking, terminalName_);
      return LoopResult::kDone;
    case StoreResult::kConnectionLost:
      std::fprintf(err_,
                   "dorVek: Verbindung zum Datenbankserver verloren (Fehler %d), Abbruch vor "
                   "Buchung %d.\n",
                   static_cast<int>(store_.lastError()), booking.sequenceNumber);
      return LoopResult::kFailed;
    default:
      // Not found, or another failure: the insert tells.
      break;
  }

  control_.pauseBeforeInsert();
  // A copy, so nothing the insert does can reach the table.
  const BookingRecord inserted = booking;
  switch (store_.insertBooking(currentSchema_, inserted, terminalName_)) {
    case StoreResult::kOk:
      break;
    case StoreResult::kStatementTooLong:
      return statementTooLong("Einfuegen", kMaxStatementLength, booking);
    case StoreResult::kDuplicateKey:
      printInsertError(out_, booking, terminalName_, store_.lastError());
      return LoopResult::kDone;
    default:
      printInsertError(out_, booking, terminalName_, store_.lastError());
      std::fprintf(err_, "dorVek: SQL-Fehler %d beim Einfuegen von Buchung %d, Abbruch.\n",
                   static_cast<int>(store_.lastError()), booking.sequenceNumber);
      return LoopResult::kFailed;
  }

  // A booking is stored only once its commit went through.
  if (store_.commit() != StoreResult::kOk) {
    const int32_t code = store_.lastError();
    printInsertError(out_, booking, terminalName_, code);
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d fehlgeschlagen (Fehler %d), Buchung "
                 "moeglicherweise nicht gespeichert, Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(code));
    return LoopResult::kFailed;
  }

  const bool last = position + 1 == table_.size();
  if (last || std::strcmp(booking.schema, lastListed_.schema) != 0 ||
      std::strcmp(booking.personnelNumber, lastListed_.personnelNumber) != 0 ||
      std::strcmp(booking.date, lastListed_.date) != 0) {
    copyField(lastListed_.schema, booking.schema);
    copyField(lastListed_.personnelNumber, booking.personnelNumber);
    copyField(lastListed_.date, booking.date);
    if (const Status listed = list_.append(booking.schema, booking.personnelNumber, booking.date);
        !listed.isOk()) {
      // Stored but never recalculated, and a re-run would skip it as a
      // duplicate: the caller has to know.
      std::fprintf(err_,
                   "dorVek: Zeile \"%s,%s,%s\" nicht in die RZL-Berechnungsdatei %s "
                   "geschrieben (%s); Buchung %d ist gespeichert, Abbruch.\n",
                   booking.schema, booking.personnelNumber, booking.date, list_.path().c_str(),
                   std::strerror(listed.code()), booking.sequenceNumber);
      return LoopResult::kFailed;
    }
  }

  printBooking(out_, booking, "geschrieben");
  return LoopResult::kDone;
}

LoopResult TransferLoop::statementTooLong(const char* what, size_t limit,
                                          const BookingRecord& booking) const {
  std::fprintf(err_,
               "dorVek: Anweisung (%s) fuer Buchung %d passt nicht in %zu Zeichen, nichts "
               "gesendet, Abbruch.\n",
               what, booking.sequenceNumber, limit);
  return LoopResult::kStatementTooLong;
}

}  // namespace dorvek
