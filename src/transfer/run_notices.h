// Every line the run writes on standard error, in one place beside the
// stdout reports (booking_report.h): one German line each, starting with
// "dorVek: ", for the operator who has to act. stdout stays the caller's
// contract; these lines are not part of it.
#ifndef DORVEK_TRANSFER_RUN_NOTICES_H_
#define DORVEK_TRANSFER_RUN_NOTICES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "booking/booking_store.h"

namespace dorvek {

// --- Before the loop: settings, connection, files.

void noticeBadTimeout(FILE* err, const char* variable, const char* value,
                      unsigned long maxSeconds);
void noticeNoDatabase(FILE* err, const char* configPath);
void noticeBadSetting(FILE* err, const char* configPath, const std::string& problem);
void noticeBadServerList(FILE* err, const std::string& hostSetting, const std::string& why);
// failedServer: the server that gave the error, named only with several.
void noticeNoConnection(FILE* err, const std::string& database, const std::string& hostSetting,
                        const std::string& user, int32_t code, const std::string& failedServer,
                        const std::string& message);
void noticeListIsBookingFile(FILE* err, const char* listPath, const char* sourcePath);
void noticeListNotCreated(FILE* err, const char* listPath, int errnum);
void noticeBookingFileUnreadable(FILE* err, const char* sourcePath, int errnum);
void noticeReadError(FILE* err, size_t bookingsRead, const char* sourcePath, int errnum);
void noticeOutOfMemory(FILE* err);

// --- The loop.

void noticeStopped(FILE* err, size_t handled, size_t total);
void noticeOutputLost(FILE* err, int errnum, size_t handled, size_t total);
// The line a second signal writes (see platform/stop_signal.h), into line.
// sequenceNumber 0: no booking in hand; before the loop: handled == total == 0
// and beforeLoop set.
void secondSignalNotice(char* line, size_t size, bool beforeLoop, int32_t sequenceNumber,
                        size_t handled, size_t total);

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

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_RUN_NOTICES_H_
