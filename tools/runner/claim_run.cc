/*
 * Carries one claimed booking file through a single try. runClaim takes a run number, builds the
 * request and calls the given transfer, then publishes the list. After that it finishes the file
 * as done, counts a failure against it, or leaves it for another try. countsAgainstFile is the
 * rule that decides between counting a failure and simply retrying.
 */
#include "runner/claim_run.h"

#include <string>

#include "spool/terminal_name.h"

namespace dorvek::run {

bool countsAgainstFile(const TransferResult& result) {
  if (result.status == kStatusDone) return false;
  if (result.status == kStatusStatementTooLong) return true;
  // Without a summary, as after a kill or an unreadable summary file, only kStatusStatementTooLong
  // counts. Any other status then leaves the failure count alone.
  return result.summary && result.summary->counts.failed > 0;
}

Status runClaim(const spool::Spool& spool, spool::Claim& claim, const std::string& defaultTerminal,
                int maxFailures, const Transfer& transfer, ClaimResult& result) {
  result = ClaimResult{};
  if (Status numbered = spool.nextNumber(result.run); !numbered.isOk()) return numbered;
  TransferRequest request;
  request.bookings = claim.bookings;
  request.list = spool.listPath(claim, result.run);
  request.terminal = defaultTerminal;
  // A folder terminal name with no Latin-1 form fails the claim before dorVek runs. The run number
  // is already taken, but no list is published for it.
  if (claim.hasTerminal && !spool::latin1Of(claim.terminal, request.terminal)) {
    // The spool fails such a claim before it is tried; never stored.
    result.end = ClaimEnd::kFailed;
    result.reason.why = spool::Why::kTerminalName;
    return spool.moveToFailed(claim, result.reason);
  }
  // An empty default with no folder terminal leaves hasTerminal false, so dorVek gets no terminal
  // argument.
  request.hasTerminal = !request.terminal.empty();
  result.transfer = transfer(request);

  // First the list: whatever happens to the file, what was stored is on
  // its way to the recalculation.
  if (Status published =
          spool.publishList(request.list, result.run, result.listPublished, result.publishedAs);
      !published.isOk()) {
    return published;
  }
  if (result.transfer.status == kStatusDone) {
    result.end = ClaimEnd::kDone;
    return spool.finishDone(claim);
  }
  if (countsAgainstFile(result.transfer)) {
    if (Status counted = spool.countFailure(claim, result.run); !counted.isOk()) return counted;
    // The comparison comes after countFailure. With maxFailures 3, a claim whose count has reached
    // 3 goes to failed/, and that count is stored as the reason's amount.
    if (claim.failures >= maxFailures) {
      result.end = ClaimEnd::kFailed;
      result.reason.why = spool::Why::kRefusedRuns;
      result.reason.amount = static_cast<uint64_t>(claim.failures);
      return spool.moveToFailed(claim, result.reason);
    }
  }
  result.end = ClaimEnd::kAgain;
  return Status::ok();
}

}  // namespace dorvek::run
