// Every line the run writes on standard error from the loop on, in one
// place beside the stdout reports (booking_report.h): one German line each,
// starting with "dorVek: ", for the operator who has to act. The lines
// before the loop are the app's (app/start_notices.h). stdout stays the
// caller's contract; these lines are not part of it.
#ifndef DORVEK_TRANSFER_RUN_NOTICES_H_
#define DORVEK_TRANSFER_RUN_NOTICES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "booking/booking_store.h"
#include "platform/owned_path.h"

namespace dorvek {

void noticeStopped(FILE* err, size_t handled, size_t total);
void noticeOutputLost(FILE* err, int errnum, size_t handled, size_t total);
// The line a second signal writes in the loop (see platform/stop_signal.h),
// into line. sequenceNumber 0: no booking in hand.
void secondSignalNotice(char* line, size_t size, int32_t sequenceNumber, size_t handled,
                        size_t total);

void noticeStatementTooLong(FILE* err, const char* what, int32_t sequenceNumber, size_t limit);
void noticeConnectionLostBefore(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault);
void noticeInsertFailed(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault);
void noticeNotSendable(FILE* err, int32_t sequenceNumber);
void noticeCommitRefused(FILE* err, int32_t sequenceNumber, const StoreOutcome& fault);
void noticeConflicts(FILE* err, int32_t sequenceNumber, const std::string& server, int conflicts,
                     const StoreOutcome& fault);
void noticeListLineLost(FILE* err, const char* schema, const char* personnelNumber,
                        const char* date, const std::string& listPath, int errnum,
                        int32_t sequenceNumber);

// A failover that worked: failed server, the booking, the fault, the new server.
void noticeFailover(FILE* err, const std::string& failed, int32_t sequenceNumber,
                    const StoreOutcome& fault, const std::string& next);
// Why no other server took over: none usable (lastTry: the last attempt's
// failure), or the run's failovers are used up (maxFailovers).
std::string noFailoverReason(const StoreOutcome* lastTry, int maxFailovers);
void noticeNoFailover(FILE* err, const std::string& failed, int32_t sequenceNumber,
                      const StoreOutcome& fault, const std::string& reason);

// A commit whose answer was lost (error lostCommit), and what became of it.
enum class LostCommitFate {
  kStored,     // found stored on a new connection: listed and echoed
  kNotStored,  // found not stored
  kUnknown,    // no look-up possible; why says what failed
};
void noticeLostCommit(FILE* err, int32_t sequenceNumber, int32_t lostCommit, LostCommitFate fate,
                      const std::string& why = "");
// The why of kUnknown for each way the look-up can fail.
std::string noNewConnection(const StoreOutcome& fault);
std::string checkFailed(const StoreOutcome& fault);
std::string sessionDidNotEnd(const StoreOutcome& fault);
std::string serverFailed(const std::string& failed, const StoreOutcome& fault,
                         const std::string& reason);

// Why a booking file cannot be read, as part of a line: the run's notice
// before the loop (app/start_notices.h) and dorVek-config check say it alike.
std::string fileFaultText(const FileFault& fault);

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_RUN_NOTICES_H_
