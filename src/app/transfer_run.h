// The whole run after the argument check: settings from the configuration
// file, the connection, the recalculation list, reading and sorting the
// booking file, then every booking through the database.
#ifndef DORVEK_APP_TRANSFER_RUN_H_
#define DORVEK_APP_TRANSFER_RUN_H_

#include "transfer/transfer_loop.h"

namespace dorvek {

// terminalName is empty when the fourth argument is missing. Returns the
// exit status; counts tells what became of the bookings.
int runTransfer(const char* configPath, const char* sourcePath, const char* listPath,
                const char* terminalName, RunCounts& counts);

}  // namespace dorvek

#endif  // DORVEK_APP_TRANSFER_RUN_H_
