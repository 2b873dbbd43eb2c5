// The transfer loop: every booking of the sorted table through the
// database, with its reports, the pause before each insert, the commit, the
// recalculation list and the echo; then the end of the run.
#ifndef DORVEK_TRANSFER_TRANSFER_LOOP_H_
#define DORVEK_TRANSFER_TRANSFER_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "booking/booking_record.h"
#include "booking/booking_store.h"
#include "transfer/booking_table.h"
#include "transfer/recalc_list.h"

namespace dorvek {

// How a run of the loop ended; the caller turns it into the exit status.
enum class LoopResult {
  kDone,               // every booking handled, "dorVek: Fertig." printed
  kFailed,             // stopped early: a lost connection, an insert or commit
                       // error, a lost list line, or a stop request
  kStatementTooLong,   // a statement did not fit its limit; nothing sent
};

// The rest before every insert: it begins with the booking (after the
// previous one's commit returned), so the lookup and the duplicate check
// run inside it.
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

// The key of the last line written to the recalculation list.
struct ListedKey {
  char schema[kSchemaWidth + 1] = {};
  char personnelNumber[kPersonnelNumberWidth + 1] = {};
  char date[kDateWidth + 1] = {};
};

// What a run did with its bookings, for the machine-readable summary.
struct RunCounts {
  size_t read = 0;        // bookings in the table
  size_t stored = 0;      // echoed "geschrieben"
  size_t duplicate = 0;   // found stored already, or refused for a duplicate key
  size_t translated = 0;  // translation reports
  size_t failed = 0;      // not stored: a refused schema switch, an insert or commit error
  size_t conflicts = 0;   // bookings retried after a conflict
  size_t failovers = 0;   // changes to another server
};

// The transfer loop over a sorted table and the end of the run. Reports go
// to out (flushed after every booking), diagnostics as one line to err.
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
  // kDone to go on with the next booking, else how the run ends.
  LoopResult transfer(size_t position, BookingRecord& booking);
  // The function code's translation; kDone to go on with the duplicate
  // check.
  LoopResult translate(BookingRecord& booking);
  // From the duplicate check to the echo, again after a failover.
  LoopResult storeBooking(size_t position, const BookingRecord& booking);
  // The list line when the employee-day changed, then the echo.
  LoopResult listAndEcho(size_t position, const BookingRecord& booking);
  // One server: a commit whose answer was lost, looked up on a new
  // connection. The run ends either way, with the list complete.
  LoopResult resolveLostCommit(size_t position, const BookingRecord& booking);

  bool severalServers() const { return store_.serverCount() > 1; }
  // Whether result is a server's fault that another server may mend.
  bool failsOver(StoreResult result) const;
  // After a failure of the server, with several servers: true when the
  // booking in hand goes on, after a conflict on the same server (quietly),
  // else on the next usable one (one stderr line). False when the run ends
  // (its stderr line written); lostCommit, the error of a commit whose
  // answer was lost, makes that line say so.
  bool recover(StoreResult fault, const BookingRecord& booking, int& conflicts,
               int32_t lostCommit = 0);
  // Reconnect rounds with their back-off; true when a server took over.
  bool reconnect();
  // Flushes out, keeping the errno of its first failure.
  void flushOut();
  // Flushes out; true, with one line on err, when it failed to take
  // anything written so far.
  bool outputLost(size_t handled);
  // The insert error report of a booking that is not stored, counted.
  void reportNotStored(const BookingRecord& booking, int32_t code);
  LoopResult statementTooLong(const char* what, size_t limit, const BookingRecord& booking) const;

  BookingTable& table_;
  BookingStore& store_;
  RecalcList& list_;
  const char* terminalName_;
  FILE* out_;
  FILE* err_;
  LoopControl& control_;

  int failovers_ = 0;
  RunCounts counts_;
  char currentSchema_[kSchemaWidth + 1] = {};
  ListedKey lastListed_;
  std::string newFunctionCode_;
  int outError_ = 0;  // errno of the first failed flush of out
};

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_TRANSFER_LOOP_H_
