// Every line the run writes on standard error before the loop: the
// settings from the environment and the configuration file, the
// connection, the recalculation list, the booking file. One German line
// each, starting with "dorVek: ", for the operator who has to act; the
// loop's own lines are transfer/run_notices.h's. Parts of lines about the
// connection are connect/connection_texts.h's, shared with dorVek-config.
#ifndef DORVEK_APP_START_NOTICES_H_
#define DORVEK_APP_START_NOTICES_H_

#include <cstddef>
#include <cstdio>

#include "connect/run_connection.h"
#include "platform/owned_path.h"

namespace dorvek {

// The line a second signal writes before the loop (platform/stop_signal.h).
extern const char kSecondSignalBeforeLoop[];

// What stopped the run's connection; nothing for kNone. settings: as
// connectAsRun left them.
void noticeConnectionFault(FILE* err, const char* configPath, const RunConnectionFault& fault,
                           const RunSettings& settings);

void noticeListIsBookingFile(FILE* err, const char* listPath, const char* sourcePath);
void noticeListNotCreated(FILE* err, const char* listPath, int errnum);
void noticeBookingFileUnreadable(FILE* err, const char* sourcePath, const FileFault& fault);
void noticeReadError(FILE* err, size_t bookingsRead, const char* sourcePath, int errnum);
void noticeOutOfMemory(FILE* err);

}  // namespace dorvek

#endif  // DORVEK_APP_START_NOTICES_H_
