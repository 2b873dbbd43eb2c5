// The tool's diagnostics: one German line on standard error each.
#ifndef DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_
#define DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "booking/booking_record.h"
#include "booking/booking_store.h"
#include "config/config_file.h"
#include "config/run_settings.h"
#include "connect/run_connection.h"
#include "platform/owned_path.h"
#include "platform/status.h"

namespace dorvek::tool {

// "dorVek-config: message"
void complain(const std::string& message);
// Complains with a pointer to the help; returns kExitUsage.
int usageError(const std::string& message);
// Why a value is refused, to follow its name ("--host ", "Das Passwort ").
// maxLength only for ValueFault::kTooLong.
std::string valueFaultText(ValueFault fault, size_t maxLength = 0);

// A value could not be read from standard input (readSecretLine's status).
std::string inputUnreadableText(const Status& read);
// What a run would stop on in the file, as show and check say it.
std::string noDatabaseText(const std::string& path);
std::string badSettingText(const std::string& path, const SettingProblem& problem);
// What stops the run's connection (fault not ok).
std::string connectionFaultText(const std::string& path, const RunConnection& run,
                                const RunConnectionFault& fault);

// check: what it finds, one line each (schema: its name without the
// blanks around it).
enum class RunStatement { kLookup, kCheck, kInsert };
std::string statementRefusedText(const std::string& schema, RunStatement statement,
                                 const StoreOutcome& refusal);
std::string shadowRefusedText(const std::string& schema, const StoreOutcome& refusal);
std::string bookingRefusedText(uint32_t line, const std::string& schema,
                               const BookingRecord& booking, const StoreOutcome& refusal);
std::string bookingFileText(const std::string& path, const FileFault& fault, bool outOfMemory);
// check: what it found in order, for standard output.
std::string connectedText(const RunConnection& run);
std::string statementsPassedText(const std::string& schema);
std::string bookingsPassedText(const std::string& schema, size_t count);
std::string verdictText(size_t findings);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_CONFIG_TOOL_MESSAGES_H_
