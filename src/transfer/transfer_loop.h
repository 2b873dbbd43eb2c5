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

// The pause before every insert.
constexpr int kInsertPauseMillis = 15;

// What the loop asks of the world besides the store: the pause before each
// insert and whether to stop. Tests substitute their own.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  // At least kInsertPauseMillis, and barely more.
  virtual void pauseBeforeInsert() = 0;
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

 private:
  // kDone to go on with the next booking, else how the run ends.
  LoopResult transfer(size_t position, BookingRecord& booking);
  // Flushes out, keeping the errno of its first failure.
  void flushOut();
  // Flushes out; true, with one line on err, when it failed to take
  // anything written so far.
  bool outputLost(size_t handled);
  LoopResult statementTooLong(const char* what, size_t limit, const BookingRecord& booking) const;

  BookingTable& table_;
  BookingStore& store_;
  RecalcList& list_;
  const char* terminalName_;
  FILE* out_;
  FILE* err_;
  LoopControl& control_;

  char currentSchema_[kSchemaWidth + 1] = {};
  ListedKey lastListed_;
  std::string newFunctionCode_;
  int outError_ = 0;  // errno of the first failed flush of out
};

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_TRANSFER_LOOP_H_
