#include "transfer/transfer_loop.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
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
  void startRest() override { restStart_ = monotonicNanos(); }
  void pauseBeforeInsert() override {
    sleepUntilNanos(restStart_ + int64_t{kInsertPauseMillis} * 1000000);
  }
  void backOff(int round) override { sleepMillis(kBackOffMillis * round); }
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

 private:
  int64_t restStart_ = 0;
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

bool TransferLoop::failsOver(StoreResult result) const {
  return severalServers() &&
         (result == StoreResult::kConnectionLost || result == StoreResult::kNodeUnusable ||
          result == StoreResult::kConflict);
}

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
  control_.startRest();
  if (std::strncmp(booking.schema, kMappedPrefix, 3) == 0) copyField(booking.schema, kMainSchema);

  // Not sent again after a failover: the servers this runs against refuse
  // it, and every statement names its schema.
  if (std::strcmp(booking.schema, currentSchema_) != 0) {
    copyField(currentSchema_, booking.schema);
    switch (store_.switchSchema(currentSchema_)) {
      case StoreResult::kStatementTooLong:
        return statementTooLong("Schemawechsel", kMaxSwitchStatementLength, booking);
      case StoreResult::kSwitchRejected:
        // Only the first booking after the change is dropped: the next ones
        // find currentSchema_ equal and go on.
        std::fprintf(out_, "- Schema konnte nicht gewechselt werden: %s\n", currentSchema_);
        ++counts_.failed;
        return LoopResult::kDone;
      default:
        // Any other outcome counts as switched; a lost connection shows at
        // the duplicate check.
        break;
    }
  }

  if (const LoopResult translated = translate(booking); translated != LoopResult::kDone) {
    return translated;
  }
  return storeBooking(position, booking);
}

LoopResult TransferLoop::translate(BookingRecord& booking) {
  int conflicts = 0;
  for (;;) {
    newFunctionCode_.clear();
    const StoreResult looked =
        store_.lookupFunctionCode(currentSchema_, booking.functionCode, newFunctionCode_);
    switch (looked) {
      case StoreResult::kStatementTooLong:
        return statementTooLong("Funktionscode-Suche", kMaxStatementLength, booking);
      case StoreResult::kFound:
        printTranslation(out_, booking, newFunctionCode_.c_str(), terminalName_);
        ++counts_.translated;
        copyField(booking.functionCode, newFunctionCode_);
        return LoopResult::kDone;
      default:
        break;
    }
    // No translation, one that does not fit, or a failed lookup: the
    // booking keeps its code. With one server a lost connection shows at
    // the duplicate check; with several, a failed server must not make the
    // booking go in untranslated.
    if (!failsOver(looked)) return LoopResult::kDone;
    if (!recover(looked, booking, conflicts)) return LoopResult::kFailed;
  }
}

LoopResult TransferLoop::storeBooking(size_t position, const BookingRecord& booking) {
  int conflicts = 0;
  // The error of a commit whose answer was lost, until the booking is
  // looked up on the new server; 0 otherwise.
  int32_t lostCommit = 0;
  for (;;) {
    const bool inDoubt = lostCommit != 0;
    const StoreResult exists = inDoubt ? store_.bookingCommitted(currentSchema_, booking)
                                       : store_.bookingExists(currentSchema_, booking);
    switch (exists) {
      case StoreResult::kStatementTooLong:
        return statementTooLong("Dublettenpruefung", kMaxStatementLength, booking);
      case StoreResult::kFound:
        // After a lost commit answer the booking is this run's: its
        // duplicate check had found nothing.
        if (inDoubt) return listAndEcho(position, booking);
        printDuplicate(out_, booking, terminalName_);
        ++counts_.duplicate;
        return LoopResult::kDone;
      case StoreResult::kNotFound:
        break;
      default:
        if (failsOver(exists)) {
          if (recover(exists, booking, conflicts, lostCommit)) continue;
          if (inDoubt) reportNotStored(booking, lostCommit);
          return LoopResult::kFailed;
        }
        if (inDoubt) {
          reportNotStored(booking, lostCommit);
          std::fprintf(err_,
                       "dorVek: COMMIT fuer Buchung %d ohne Antwort; die Pruefung danach "
                       "schlug fehl (Fehler %d: %s), Buchung moeglicherweise gespeichert, "
                       "Abbruch.\n",
                       booking.sequenceNumber, static_cast<int>(store_.lastError()),
                       store_.lastErrorMessage().c_str());
          return LoopResult::kFailed;
        }
        if (exists == StoreResult::kConnectionLost) {
          std::fprintf(err_,
                       "dorVek: Verbindung zum Datenbankserver verloren (Fehler %d), Abbruch "
                       "vor Buchung %d.\n",
                       static_cast<int>(store_.lastError()), booking.sequenceNumber);
          return LoopResult::kFailed;
        }
        // Another failure: the insert tells.
        break;
    }
    lostCommit = 0;

    control_.pauseBeforeInsert();
    // A copy, so nothing the insert does can reach the table.
    const BookingRecord inserted = booking;
    const StoreResult insertResult = store_.insertBooking(currentSchema_, inserted, terminalName_);
    switch (insertResult) {
      case StoreResult::kOk:
        break;
      case StoreResult::kStatementTooLong:
        return statementTooLong("Einfuegen", kMaxStatementLength, booking);
      case StoreResult::kDuplicateKey:
        printInsertError(out_, booking, terminalName_, store_.lastError());
        ++counts_.duplicate;
        return LoopResult::kDone;
      default: {
        const int32_t code = store_.lastError();
        if (failsOver(insertResult)) {
          if (recover(insertResult, booking, conflicts)) continue;
          reportNotStored(booking, code);
          return LoopResult::kFailed;
        }
        reportNotStored(booking, code);
        std::fprintf(err_, "dorVek: SQL-Fehler %d beim Einfuegen von Buchung %d, Abbruch.\n",
                     static_cast<int>(code), booking.sequenceNumber);
        return LoopResult::kFailed;
      }
    }

    // A booking is stored only once its commit went through.
    const StoreResult committed = store_.commit();
    if (committed == StoreResult::kOk) return listAndEcho(position, booking);
    const int32_t code = store_.lastError();
    if (committed == StoreResult::kConnectionLost && !severalServers()) {
      return resolveLostCommit(position, booking);
    }
    if (failsOver(committed)) {
      // Only a lost connection leaves the commit in doubt; a conflict or a
      // node that refuses it rolled the booking back.
      const bool lost = committed == StoreResult::kConnectionLost;
      if (recover(committed, booking, conflicts, lost ? code : 0)) {
        if (lost) lostCommit = code;
        continue;
      }
      reportNotStored(booking, code);
      return LoopResult::kFailed;
    }
    reportNotStored(booking, code);
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d abgelehnt (Fehler %d), Buchung nicht "
                 "gespeichert, Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(code));
    return LoopResult::kFailed;
  }
}

LoopResult TransferLoop::resolveLostCommit(size_t position, const BookingRecord& booking) {
  const int32_t code = store_.lastError();
  StoreResult found = StoreResult::kFailed;
  if (reconnect()) found = store_.bookingCommitted(currentSchema_, booking);
  if (found == StoreResult::kFound) {
    // Its duplicate check had found nothing: the commit went through.
    if (const LoopResult listed = listAndEcho(position, booking); listed != LoopResult::kDone) {
      return listed;
    }
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); neu verbunden ist "
                 "sie gespeichert und gelistet, Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(code));
    return LoopResult::kFailed;
  }
  reportNotStored(booking, code);
  if (found == StoreResult::kNotFound) {
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); neu verbunden ist "
                 "sie nicht gespeichert, Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(code));
  } else {
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); keine Pruefung "
                 "danach moeglich (Fehler %d: %s), Buchung moeglicherweise gespeichert, "
                 "Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(code),
                 static_cast<int>(store_.lastError()), store_.lastErrorMessage().c_str());
  }
  return LoopResult::kFailed;
}

bool TransferLoop::recover(StoreResult fault, const BookingRecord& booking, int& conflicts,
                           int32_t lostCommit) {
  const std::string failed = store_.serverName();
  const int32_t code = store_.lastError();
  const std::string message = store_.lastErrorMessage();
  if (fault == StoreResult::kConflict) {
    // Another transaction won, most likely another run storing the same
    // booking: the duplicate check will find it and stdout reports it as
    // stored. Nothing failed, so stderr stays quiet; another server would
    // not help.
    if (++conflicts <= kMaxConflictRetries) {
      ++counts_.conflicts;
      control_.startRest();
      return true;
    }
    std::fprintf(err_, "dorVek: Buchung %d auf %s %d-mal im Konflikt (Fehler %d), Abbruch.\n",
                 booking.sequenceNumber, failed.c_str(), conflicts, static_cast<int>(code));
    return false;
  }
  const bool allowed = failovers_ < kMaxFailovers;
  if (allowed && reconnect()) {
    counts_.failovers = ++failovers_;
    std::fprintf(err_,
                 "dorVek: Server %s versagte bei Buchung %d (Fehler %d: %s), weiter auf %s.\n",
                 failed.c_str(), booking.sequenceNumber, static_cast<int>(code), message.c_str(),
                 store_.serverName().c_str());
    return true;
  }
  const std::string why =
      allowed ? "kein Server der Liste nutzbar (zuletzt Fehler " +
                    std::to_string(store_.lastError()) + " von " + store_.lastErrorMessage() + ")"
              : "schon " + std::to_string(kMaxFailovers) + " Serverwechsel in diesem Lauf";
  if (lostCommit != 0) {
    std::fprintf(err_,
                 "dorVek: COMMIT fuer Buchung %d ohne Antwort (Fehler %d); Server %s versagte "
                 "(Fehler %d: %s); %s; Buchung moeglicherweise gespeichert, Abbruch.\n",
                 booking.sequenceNumber, static_cast<int>(lostCommit), failed.c_str(),
                 static_cast<int>(code), message.c_str(), why.c_str());
  } else {
    std::fprintf(err_, "dorVek: Server %s versagte bei Buchung %d (Fehler %d: %s); %s; Abbruch.\n",
                 failed.c_str(), booking.sequenceNumber, static_cast<int>(code), message.c_str(),
                 why.c_str());
  }
  return false;
}

bool TransferLoop::reconnect() {
  for (int round = 0; round < kReconnectRounds; ++round) {
    if (round > 0) control_.backOff(round);
    if (store_.reconnect() == StoreResult::kOk) {
      // The insert on the new connection rests as after a commit.
      control_.startRest();
      return true;
    }
  }
  return false;
}

LoopResult TransferLoop::listAndEcho(size_t position, const BookingRecord& booking) {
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
  ++counts_.stored;
  return LoopResult::kDone;
}

void TransferLoop::reportNotStored(const BookingRecord& booking, int32_t code) {
  printInsertError(out_, booking, terminalName_, code);
  ++counts_.failed;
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
