// One try of one claimed booking file: dorVek over it with a list of its
// own, the list published whatever the status, then the file done, kept
// for the next run, or failed after too many refusals.
//
// A run counts against the file when a booking of it was the trouble:
// status 1 (a statement too long), or a summary with failed bookings (the
// server refused one; a booking cut off by a failing server is counted
// apart, as interrupted, and does not count here). A server that cannot
// be reached, a stop, a kill count nothing: the file is simply tried again.
#ifndef DORVEK_TOOLS_RUNNER_CLAIM_RUN_H_
#define DORVEK_TOOLS_RUNNER_CLAIM_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "outcome/run_outcome.h"
#include "platform/status.h"
#include "spool/reason.h"
#include "spool/spool.h"

namespace dorvek::run {

struct TransferRequest {
  std::string bookings;
  std::string list;
  std::string terminal;
  bool hasTerminal = false;  // false: dorVek gets no terminal argument
};

struct TransferResult {
  int status = seenStatus(kStatusFailed);  // dorVek's exit status, 128 + signal when killed
  std::optional<RunSummary> summary;
};

// Runs dorVek; the real one is runDorVek (runner/child_process.h).
using Transfer = std::function<TransferResult(const TransferRequest&)>;

enum class ClaimEnd { kDone, kAgain, kFailed };

struct ClaimResult {
  ClaimEnd end = ClaimEnd::kAgain;
  uint64_t run = 0;
  bool listPublished = false;
  uint64_t publishedAs = 0;  // the list's number in outbox/: run, or the next free one
  spool::Reason reason;      // kFailed: why, as written beside the file
  TransferResult transfer;
};

bool countsAgainstFile(const TransferResult& result);

// Tries the claim once. defaultTerminal (Latin-1, may be empty: none) is
// used for a file that came directly from inbox/; a terminal folder's name
// goes to dorVek in Latin-1 (spool/terminal_name.h). After maxFailures counted runs the
// file goes to failed/. A Status failure leaves everything where the next
// run's recovery finds it.
Status runClaim(const spool::Spool& spool, spool::Claim& claim, const std::string& defaultTerminal,
                int maxFailures, const Transfer& transfer, ClaimResult& result);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_CLAIM_RUN_H_
