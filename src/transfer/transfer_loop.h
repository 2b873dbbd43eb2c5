// The transfer loop: every booking of the sorted table through the
// database, with its reports, the pause before each insert, the commit, the
// recalculation list and the echo; then the end of the run.
#ifndef DORVEK_TRANSFER_TRANSFER_LOOP_H_
#define DORVEK_TRANSFER_TRANSFER_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "booking/booking_record.h"
#include "booking/booking_store.h"
#include "outcome/run_outcome.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"

namespace dorvek {

// How a run of the loop ended.
enum class LoopResult {
  kDone,               // every booking handled, "dorVek: Fertig." printed
  kFailed,             // stopped early: a lost connection, an insert or commit
                       // error, a list line not written, or a stop request
  kStatementTooLong,   // a statement did not fit its limit; nothing sent
};

// The run's exit status for it (outcome/run_outcome.h): 0, 255 or 1.
int exitStatusOf(LoopResult result);

// The rest before every insert. It begins when the insert before has been
// answered (its commit, or its refusal), or with the run's first booking,
// so the echo, the next booking's look-up and check (answered with the
// commit, else one round trip) and its list line with the sync all run
// inside it.
constexpr int kInsertPauseMillis = 15;

// With several servers: a failover tries the whole list up to
// kReconnectRounds times, waiting kBackOffMillis times the round's number
// before each round after the first. A run fails over kMaxFailovers times
// at most, and retries one booking after a conflict kMaxConflictRetries
// times at most.
constexpr int kReconnectRounds = 3;
constexpr int kBackOffMillis = 250;
constexpr int kMaxFailovers = 8;
constexpr int kMaxConflictRetries = 3;

// What the loop asks of the world besides the store: the rest before each
// insert, the wait between reconnect rounds, and whether to stop. Tests
// substitute their own.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  // The rest before the next insert begins now.
  virtual void startRest() = 0;
  // Until kInsertPauseMillis have passed since startRest(), and barely
  // more.
  virtual void pauseBeforeInsert() = 0;
  // Waits before the given reconnect round (1 for the second).
  virtual void backOff(int round) = 0;
  // Whether a stop was asked for (SIGTERM, SIGINT).
  virtual bool stopRequested() = 0;
  // What the loop is doing, for a second signal to report: `handled` of
  // `total` bookings are done and the booking of sequenceNumber is in hand
  // (0: none is).
  virtual void inHand(int32_t sequenceNumber, size_t handled, size_t total) {
    (void)sequenceNumber, (void)handled, (void)total;
  }
};

// The real pause and the process's stop signal.
LoopControl& systemLoopControl();

// How the loop answers a server's fault, chosen once per run from the host
// setting. Several servers: a failed server is replaced by the next usable
// one and the booking in hand goes on from its check (a commit whose
// answer was lost, from its confirmation); a conflict is retried on the
// same server. One server: a lost commit answer is settled on a new
// connection to it, then the run stops. What is left is passed over at a
// look-up, and at a check unless the connection was lost; elsewhere it
// stops the run (decideFault).
struct FaultPolicy {
  bool failOver = false;
  static FaultPolicy forServers(size_t count) { return {count > 1}; }
};

// The steps of one booking, in order. kTranslate asks for the check's
// answer too, in the same round trip (or takes the answer that came with
// the commit before); kInsert writes the day's list line, then sends the
// COMMIT with the INSERT and the next booking's look-up behind it, and
// kCommit takes the COMMIT's answer. kConfirm replaces kCheck after a
// commit whose answer was lost.
enum class Step { kTranslate, kCheck, kConfirm, kInsert, kCommit, kListAndEcho, kEnd };

// What the loop does about a failed step.
enum class FaultAction {
  kPassOver,     // as if nothing was found: the look-up keeps the code, a check leaves it to the insert
  kRetry,        // a conflict: the same server again
  kFailOver,     // the next usable server
  kSettle,       // a lost commit answer: a new connection, the old session settled, then confirm
  kStop,         // the run ends
  kStopTooLong,  // the run ends with kStatementTooLong
};

// The one place that decides about a fault of a step, under the run's
// policy; docs/architecture.md's fault table says the same, and a test
// holds the two together.
FaultAction decideFault(FaultPolicy policy, Step step, StoreResult result);

// The key of the last line written to the recalculation list.
struct ListedKey {
  char schema[kSchemaWidth + 1] = {};
  char personnelNumber[kPersonnelNumberWidth + 1] = {};
  char date[kDateWidth + 1] = {};
};

// What a run did with its bookings: the counts of the run summary.
using RunCounts = BookingCounts;

// The transfer loop over a sorted table and the end of the run. Reports go
// to out (flushed after every booking), diagnostics as one line to err
// (run_notices.h).
class TransferLoop {
 public:
  TransferLoop(BookingTable& table, BookingStore& store, RecalcList& list,
               const char* terminalName, FILE* out, FILE* err,
               LoopControl& control = systemLoopControl());

  // Every booking of the table in order; then, when the loop went through,
  // finish(). A stop asked for, or out failing to take what was written,
  // ends the run before the next booking begins, with one line on err and
  // kFailed.
  LoopResult run();

  // "dorVek: Fertig.\n" and the final COMMIT, whose result does not matter:
  // every booking was committed on its own. kDone, or kFailed (with one
  // line on err) when out could not take the run's report.
  LoopResult finish();

  const RunCounts& counts() const { return counts_; }

 private:
  // The booking in hand.
  struct InHand {
    size_t position = 0;
    BookingRecord* booking = nullptr;
    int conflicts = 0;
    int32_t lostCommit = 0;  // error of a commit whose answer was lost, until confirmed
    std::optional<StoreResult> checked;  // the check's answer, from the look-up just made
    StoreOutcome committed;              // the answer of the COMMIT sent with the insert
    bool listed = false;                 // its day's line settled, before its first insert
    bool wroteLine = false;              // that line is this booking's own
    ListedKey listedBefore;              // the day listed before it, to take the line back
    bool refused = false;                // certainly not stored: its line is owed to no one
    // The next booking's look-up, sent behind its COMMIT; it counts only
    // when the booking ended as it normally does (stored, or refused as a
    // duplicate key), and is asked again otherwise.
    RiddenLookUp ridden;
    bool keepRidden = false;
    LoopResult result = LoopResult::kDone;
  };

  // Maps "DBO", switches schema; then the booking's steps until kEnd.
  LoopResult transfer(size_t position, BookingRecord& booking);

  // The steps; each names the next one.
  Step translate();
  Step check();
  Step confirm();
  Step insert();
  Step commit();
  Step listAndEcho();
  // The next booking as its look-up addresses it, when that look-up may
  // travel with this booking's COMMIT: in the same schema, and sendable.
  bool nextToLookUp(BookingRecord& next) const;
  // The list line when the employee-day changed (and for the last
  // booking), written and synced; false, with one line on err, when it
  // could not be.
  bool listDay();
  // A booking certainly not stored takes back the line it wrote, so the
  // list names a day only when a booking of it may be stored.
  void takeLineBack();

  // Carries decideFault's answer out; the step to go on with.
  Step onFault(Step step, const StoreOutcome& fault);
  // Where the booking goes on after a retry or a failover.
  Step resumeAt(Step step) const;
  // Replaces the server after fault; true when another one took over
  // (its stderr line written), else the run's end is noticed.
  bool failOver(Step step, const StoreOutcome& fault);
  // Reconnect rounds with their back-off; true when a server took over,
  // else the last attempt's failure is in lastTry.
  bool reconnect(StoreOutcome& lastTry);
  // The insert error report of a booking that is not stored, counted as
  // refused by the server for what it holds, or as cut off by a server
  // that failed.
  void reportNotStored(int32_t code, bool refused = false);
  // Ends the booking, and the run, with result.
  Step end(LoopResult result);
  Step statementTooLong(Step step);

  // Flushes out, keeping the errno of its first failure.
  void flushOut();
  // Flushes out; true, with one line on err, when it failed to take
  // anything written so far.
  bool outputLost(size_t handled);

  BookingTable& table_;
  BookingStore& store_;
  RecalcList& list_;
  const char* terminalName_;
  FILE* out_;
  FILE* err_;
  LoopControl& control_;
  const FaultPolicy policy_;

  InHand hand_;
  int failovers_ = 0;
  RunCounts counts_;
  char currentSchema_[kSchemaWidth + 1] = {};
  ListedKey lastListed_;
  std::string newFunctionCode_;
  // The look-up of the booking at lookedUpAt, answered with the commit
  // before it.
  std::optional<RiddenLookUp> lookedUp_;
  size_t lookedUpAt_ = 0;
  int outError_ = 0;  // errno of the first failed flush of out
};

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_TRANSFER_LOOP_H_
