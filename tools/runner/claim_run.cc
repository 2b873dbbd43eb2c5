#include "runner/claim_run.h"

#include <string>

#include "runner/terminal_name.h"

namespace dorvek::run {

bool countsAgainstFile(const TransferResult& result) {
  if (result.status == kStatusDone) return false;
  if (result.status == kStatusStatementTooLong) return true;
  return result.summary && result.summary->counts.failed > 0;
}

Status runClaim(const Spool& spool, Claim& claim, const std::string& defaultTerminal,
                int maxFailures, const Transfer& transfer, ClaimResult& result) {
  result = ClaimResult{};
  if (Status numbered = spool.nextNumber(result.run); !numbered.isOk()) return numbered;
  TransferRequest request;
  request.bookings = claim.bookings;
  request.list = spool.listPath(claim, result.run);
  request.terminal = defaultTerminal;
  if (claim.hasTerminal && !terminalInLatin1(claim.terminal, request.terminal)) {
    // The spool sets such a claim aside before it is tried; never stored.
    result.end = ClaimEnd::kFailed;
    result.reason = kTerminalNameReason;
    return spool.quarantine(claim, result.reason);
  }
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
    if (claim.failures >= maxFailures) {
      result.end = ClaimEnd::kFailed;
      result.reason = std::to_string(claim.failures) +
                      " Laeufe abgewiesen (DORVEK_ATTEMPTS): eine Buchung der Datei wurde nicht "
                      "gespeichert";
      return spool.quarantine(claim, result.reason);
    }
  }
  result.end = ClaimEnd::kAgain;
  return Status::ok();
}

}  // namespace dorvek::run
