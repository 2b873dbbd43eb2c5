#include "transfer/transfer_loop.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sleep.h"
#include "platform/stop_signal.h"
#include "transfer/booking_report.h"
#include "transfer/run_notices.h"
#include "transfer/schema_mapping.h"

namespace dorvek {

int exitStatusOf(LoopResult result) {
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

namespace {

template <size_t N>
void copyField(char (&area)[N], std::string_view text) {
  std::memset(area, 0, N);
  std::memcpy(area, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// Whether a field can stand in a list line as itself: a comma would split
// it, a line break or another control byte would make the recalculation
// read other fields or another line.
bool listable(const char* field) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(field); *p != 0; ++p) {
    if (*p == ',' || *p < 0x20 || *p == 0x7F) return false;
  }
  return true;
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
    secondSignalNotice(line, sizeof line, sequenceNumber, handled, total);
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
      control_(control),
      policy_(FaultPolicy::forServers(store.serverCount())) {}

LoopResult TransferLoop::run() {
  // Empty, so the first booking always switches.
  std::memset(currentSchema_, 0, sizeof currentSchema_);
  lastListed_ = ListedKey{};
  lookedUp_.reset();
  // The first insert rests its full time too.
  control_.startRest();
  for (size_t i = 0; i < table_.size(); ++i) {
    control_.inHand(0, i, table_.size());
    // The log is what the operator recovers from: a booking it could not
    // report is not begun.
    if (outputLost(i)) return LoopResult::kFailed;
    // Only here, between bookings: a booking stopped after its commit would
    // be stored but never echoed, and a re-run would skip it as a duplicate.
    if (control_.stopRequested()) {
      flushOut();
      noticeStopped(err_, i, table_.size());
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
  noticeOutputLost(err_, outError_ != 0 ? outError_ : EIO, handled, table_.size());
  return true;
}

LoopResult TransferLoop::transfer(size_t position, BookingRecord& booking) {
  mapSchema(booking);
  hand_ = InHand{};
  hand_.position = position;
  hand_.booking = &booking;

  // Not sent: its list line would be ambiguous. A refused insert like any
  // other, so the run ends and the file counts as refused, never status 0
  // with a booking neither stored nor already there.
  if (!listable(booking.schema) || !listable(booking.personnelNumber) ||
      !listable(booking.date)) {
    printInsertError(out_, booking, terminalName_, -1);
    ++counts_.failed;
    noticeNotSendable(err_, booking.sequenceNumber);
    return LoopResult::kFailed;
  }

  // Not sent again after a failover: the servers this runs against refuse
  // it, and every statement names its schema.
  if (std::strcmp(booking.schema, currentSchema_) != 0) {
    copyField(currentSchema_, booking.schema);
    const StoreOutcome switched = store_.switchSchema(currentSchema_);
    if (switched.is(StoreResult::kStatementTooLong)) {
      noticeStatementTooLong(err_, "Schemawechsel", booking.sequenceNumber,
                             kMaxSwitchStatementLength);
      return LoopResult::kStatementTooLong;
    }
    if (switched.is(StoreResult::kSwitchRejected)) {
      // Only the first booking after the change is dropped: the next ones
      // find currentSchema_ equal and go on.
      std::fprintf(out_, "- Schema konnte nicht gewechselt werden: %s\n", currentSchema_);
      ++counts_.failed;
      return LoopResult::kDone;
    }
    // Any other outcome counts as switched; a lost connection shows at the
    // duplicate check.
  }

  Step step = Step::kTranslate;
  while (step != Step::kEnd) {
    switch (step) {
      case Step::kTranslate: step = translate(); break;
      case Step::kCheck: step = check(); break;
      case Step::kConfirm: step = confirm(); break;
      case Step::kInsert: step = insert(); break;
      case Step::kCommit: step = commit(); break;
      case Step::kListAndEcho: step = listAndEcho(); break;
      case Step::kEnd: break;
    }
  }
  if (hand_.wroteLine && hand_.refused) takeLineBack();
  if (hand_.keepRidden && hand_.result == LoopResult::kDone && hand_.ridden.answered) {
    lookedUp_ = std::move(hand_.ridden);
    lookedUpAt_ = position + 1;
  }
  return hand_.result;
}

bool TransferLoop::nextToLookUp(BookingRecord& next) const {
  if (hand_.position + 1 >= table_.size()) return false;
  next = table_[hand_.position + 1];
  mapSchema(next);
  // Another schema is switched to first; a booking that is not sendable
  // sends nothing at all.
  return std::strcmp(next.schema, currentSchema_) == 0 && listable(next.schema) &&
         listable(next.personnelNumber) && listable(next.date);
}

Step TransferLoop::translate() {
  BookingRecord& booking = *hand_.booking;
  hand_.checked.reset();
  newFunctionCode_.clear();
  TranslateAndCheckAnswer answer;
  StoreOutcome looked;
  if (lookedUp_ && lookedUpAt_ == hand_.position) {
    // Asked right after the commit before, as it would be now: its
    // outcome, whatever it is, is taken as this booking's own.
    looked = std::move(lookedUp_->outcome);
    newFunctionCode_ = std::move(lookedUp_->newCode);
    answer = lookedUp_->answer;
    lookedUp_.reset();
  } else {
    lookedUp_.reset();
    looked = store_.translateAndCheck(currentSchema_, booking, newFunctionCode_, answer);
  }
  if (looked.is(StoreResult::kOk)) {
    hand_.checked = answer.existing;
    looked = StoreOutcome(answer.translation);
  } else if (looked.is(StoreResult::kFailed) || looked.is(StoreResult::kStatementTooLong)) {
    // Each statement alone tells which part fails: a look-up that works
    // alone still translates, and a check that fails alone is passed over.
    newFunctionCode_.clear();
    looked = store_.translateFunctionCode(currentSchema_, booking.functionCode, newFunctionCode_);
  }
  if (looked.is(StoreResult::kFound)) {
    printTranslation(out_, booking, newFunctionCode_.c_str(), terminalName_);
    ++counts_.translated;
    copyField(booking.functionCode, newFunctionCode_);
    return Step::kCheck;
  }
  // No translation, or one that does not fit: the booking keeps its code.
  if (looked.is(StoreResult::kNotFound) || looked.is(StoreResult::kFunctionCodeTooLong)) {
    return Step::kCheck;
  }
  return onFault(Step::kTranslate, looked);
}

Step TransferLoop::check() {
  // Asked alone only when the look-up did not bring the answer: after its
  // failure, a retry or a failover.
  const StoreOutcome exists = hand_.checked ? StoreOutcome(*hand_.checked)
                                            : store_.bookingExists(currentSchema_, *hand_.booking);
  hand_.checked.reset();
  if (exists.is(StoreResult::kNotFound)) return Step::kInsert;
  if (exists.is(StoreResult::kFound)) {
    printDuplicate(out_, *hand_.booking, terminalName_);
    ++counts_.duplicate;
    return Step::kEnd;
  }
  return onFault(Step::kCheck, exists);
}

Step TransferLoop::confirm() {
  // Not before the session that sent the COMMIT has ended: a look-up that
  // ran first could miss a commit that took effect just after it.
  StoreOutcome found = store_.settle();
  if (found.is(StoreResult::kOk)) found = store_.bookingCommitted(currentSchema_, *hand_.booking);
  const int32_t lostCommit = hand_.lostCommit;
  if (found.is(StoreResult::kFound)) {
    // Its duplicate check had found nothing: the commit went through (or
    // another run stored the same booking meanwhile; then both list it).
    hand_.lostCommit = 0;
    const Step next = listAndEcho();
    if (hand_.result != LoopResult::kDone || policy_.failOver) return next;
    noticeLostCommit(err_, hand_.booking->sequenceNumber, lostCommit, LostCommitFate::kStored);
    return end(LoopResult::kFailed);
  }
  if (found.is(StoreResult::kNotFound)) {
    hand_.lostCommit = 0;
    if (policy_.failOver) return Step::kInsert;
    hand_.refused = true;
    reportNotStored(lostCommit);
    noticeLostCommit(err_, hand_.booking->sequenceNumber, lostCommit, LostCommitFate::kNotStored);
    return end(LoopResult::kFailed);
  }
  return onFault(Step::kConfirm, found);
}

Step TransferLoop::insert() {
  // The line goes to disk before anything is sent: a kill or a full disk
  // after the commit would leave a stored booking that no run lists, since
  // the re-run skips it as a duplicate. Once per booking, whatever retries
  // follow; inside the rest, so it costs no time of its own.
  if (!hand_.listed) {
    hand_.listed = true;
    if (!listDay()) return end(LoopResult::kFailed);
  }
  // Copies, so nothing the insert does can reach the table.
  const BookingRecord inserted = *hand_.booking;
  BookingRecord next;
  // Sent again with every insert of this booking: one whose commit failed
  // is retried with its own.
  hand_.ridden = RiddenLookUp{};
  hand_.ridden.booking = nextToLookUp(next) ? &next : nullptr;
  // The statements are built before the rest ends, so only sending them
  // follows it; the rest before the next insert begins with the answers to
  // INSERT and COMMIT, before the look-up's.
  InsertCommitOutcome sent = store_.insertAndCommit(
      currentSchema_, inserted, terminalName_, [this] { control_.pauseBeforeInsert(); },
      [this] { control_.startRest(); }, hand_.ridden.booking != nullptr ? &hand_.ridden : nullptr);
  hand_.ridden.booking = nullptr;
  if (sent.insert.is(StoreResult::kOk)) {
    hand_.committed = std::move(sent.commit);
    return Step::kCommit;
  }
  if (sent.insert.is(StoreResult::kDuplicateKey)) {
    // Nothing of this booking was committed; the look-up behind it ran as
    // it would have alone.
    hand_.keepRidden = true;
    hand_.refused = true;
    printInsertError(out_, *hand_.booking, terminalName_, sent.insert.error);
    ++counts_.duplicate;
    return Step::kEnd;
  }
  return onFault(Step::kInsert, sent.insert);
}

Step TransferLoop::commit() {
  if (hand_.committed.is(StoreResult::kOk)) {
    hand_.keepRidden = true;
    return Step::kListAndEcho;
  }
  return onFault(Step::kCommit, hand_.committed);
}

bool TransferLoop::listDay() {
  const BookingRecord& booking = *hand_.booking;
  const bool last = hand_.position + 1 == table_.size();
  if (!last && std::strcmp(booking.schema, lastListed_.schema) == 0 &&
      std::strcmp(booking.personnelNumber, lastListed_.personnelNumber) == 0 &&
      std::strcmp(booking.date, lastListed_.date) == 0) {
    return true;
  }
  if (const Status listed = list_.append(booking.schema, booking.personnelNumber, booking.date);
      !listed.isOk()) {
    noticeListLineLost(err_, booking.schema, booking.personnelNumber, booking.date, list_.path(),
                       listed.code(), booking.sequenceNumber);
    return false;
  }
  hand_.wroteLine = true;
  hand_.listedBefore = lastListed_;
  copyField(lastListed_.schema, booking.schema);
  copyField(lastListed_.personnelNumber, booking.personnelNumber);
  copyField(lastListed_.date, booking.date);
  return true;
}

void TransferLoop::takeLineBack() {
  // Should it fail, the line stays: one unchanged day to recalculate.
  if (list_.retractLast().isOk()) lastListed_ = hand_.listedBefore;
}

Step TransferLoop::listAndEcho() {
  // Its day was listed before its insert went out.
  printBooking(out_, *hand_.booking, "geschrieben");
  ++counts_.stored;
  return Step::kEnd;
}

FaultAction decideFault(FaultPolicy policy, Step step, StoreResult result) {
  if (result == StoreResult::kStatementTooLong) return FaultAction::kStopTooLong;
  // A lost connection leaves a commit in doubt, and so does a cluster node
  // that lost the primary component while it replicated: the others may
  // have the booking. A conflict rolled it back.
  if (step == Step::kCommit &&
      (result == StoreResult::kConnectionLost || result == StoreResult::kNodeUnusable)) {
    return FaultAction::kSettle;
  }
  if (policy.failOver) {
    if (result == StoreResult::kConnectionLost || result == StoreResult::kNodeUnusable) {
      return FaultAction::kFailOver;
    }
    // Another transaction won, most likely another run storing the same
    // booking: the check will find it. Another server would not help.
    if (result == StoreResult::kConflict) return FaultAction::kRetry;
  }
  // A failed look-up leaves the code as it is; a failed check (but a lost
  // connection) leaves it to the insert to tell.
  if (step == Step::kTranslate) return FaultAction::kPassOver;
  if (step == Step::kCheck && result != StoreResult::kConnectionLost) return FaultAction::kPassOver;
  return FaultAction::kStop;
}

Step TransferLoop::resumeAt(Step step) const {
  if (step == Step::kTranslate) return Step::kTranslate;
  return hand_.lostCommit != 0 ? Step::kConfirm : Step::kCheck;
}

Step TransferLoop::onFault(Step step, const StoreOutcome& fault) {
  const int32_t sequenceNumber = hand_.booking->sequenceNumber;
  switch (decideFault(policy_, step, fault.result)) {
    case FaultAction::kStopTooLong:
      return statementTooLong(step);
    case FaultAction::kPassOver:
      return step == Step::kTranslate ? Step::kCheck : Step::kInsert;
    case FaultAction::kRetry:
      if (++hand_.conflicts <= kMaxConflictRetries) {
        ++counts_.conflicts;
        control_.startRest();
        return resumeAt(step);
      }
      noticeConflicts(err_, sequenceNumber, store_.serverName(), hand_.conflicts, fault);
      // A conflict rolled the booking back.
      hand_.refused = hand_.lostCommit == 0;
      if (step != Step::kCheck && step != Step::kTranslate) {
        reportNotStored(hand_.lostCommit != 0 ? hand_.lostCommit : fault.error);
      }
      return end(LoopResult::kFailed);
    case FaultAction::kSettle:
      hand_.lostCommit = fault.error;
      if (policy_.failOver) return failOver(step, fault) ? Step::kConfirm : end(LoopResult::kFailed);
      // One server: looked up on a new connection, then the run ends.
      if (StoreOutcome lastTry; !reconnect(lastTry)) {
        reportNotStored(hand_.lostCommit);
        noticeLostCommit(err_, sequenceNumber, hand_.lostCommit, LostCommitFate::kUnknown,
                         noNewConnection(lastTry));
        return end(LoopResult::kFailed);
      }
      return Step::kConfirm;
    case FaultAction::kFailOver:
      return failOver(step, fault) ? resumeAt(step) : end(LoopResult::kFailed);
    case FaultAction::kStop:
      break;
  }
  switch (step) {
    case Step::kCheck:
      noticeConnectionLostBefore(err_, sequenceNumber, fault);
      break;
    case Step::kConfirm:
      reportNotStored(hand_.lostCommit);
      noticeLostCommit(err_, sequenceNumber, hand_.lostCommit, LostCommitFate::kUnknown,
                       fault.is(StoreResult::kUnsettled) ? sessionDidNotEnd(fault)
                                                         : checkFailed(fault));
      break;
    case Step::kInsert:
      hand_.refused = fault.is(StoreResult::kFailed) || fault.is(StoreResult::kConflict);
      reportNotStored(fault.error, fault.is(StoreResult::kFailed));
      noticeInsertFailed(err_, sequenceNumber, fault);
      break;
    case Step::kCommit:
      hand_.refused = fault.is(StoreResult::kFailed) || fault.is(StoreResult::kConflict);
      reportNotStored(fault.error, fault.is(StoreResult::kFailed));
      noticeCommitRefused(err_, sequenceNumber, fault);
      break;
    default:
      break;
  }
  return end(LoopResult::kFailed);
}

bool TransferLoop::failOver(Step step, const StoreOutcome& fault) {
  const std::string failed = store_.serverName();
  const int32_t sequenceNumber = hand_.booking->sequenceNumber;
  StoreOutcome lastTry;
  const bool allowed = failovers_ < kMaxFailovers;
  if (allowed && reconnect(lastTry)) {
    counts_.failovers = ++failovers_;
    noticeFailover(err_, failed, sequenceNumber, fault, store_.serverName());
    return true;
  }
  const std::string reason = noFailoverReason(allowed ? &lastTry : nullptr, kMaxFailovers);
  // A booking whose insert was sent is reported as not stored.
  if (step == Step::kInsert || step == Step::kCommit || step == Step::kConfirm) {
    reportNotStored(hand_.lostCommit != 0 ? hand_.lostCommit : fault.error);
  }
  if (hand_.lostCommit != 0) {
    noticeLostCommit(err_, sequenceNumber, hand_.lostCommit, LostCommitFate::kUnknown,
                     serverFailed(failed, fault, reason));
  } else {
    noticeNoFailover(err_, failed, sequenceNumber, fault, reason);
  }
  return false;
}

bool TransferLoop::reconnect(StoreOutcome& lastTry) {
  for (int round = 0; round < kReconnectRounds; ++round) {
    if (round > 0) control_.backOff(round);
    lastTry = store_.reconnect();
    if (lastTry.is(StoreResult::kOk)) {
      // The insert on the new connection rests as after a commit.
      control_.startRest();
      return true;
    }
  }
  return false;
}

void TransferLoop::reportNotStored(int32_t code, bool refused) {
  printInsertError(out_, *hand_.booking, terminalName_, code);
  ++(refused ? counts_.failed : counts_.interrupted);
}

Step TransferLoop::end(LoopResult result) {
  hand_.result = result;
  return Step::kEnd;
}

Step TransferLoop::statementTooLong(Step step) {
  hand_.refused = true;  // never sent
  const char* what = step == Step::kTranslate ? "Funktionscode-Suche"
                     : step == Step::kInsert  ? "Einfuegen"
                                              : "Dublettenpruefung";
  noticeStatementTooLong(err_, what, hand_.booking->sequenceNumber, kMaxStatementLength);
  return end(LoopResult::kStatementTooLong);
}

}  // namespace dorvek
