// The runner's German lines, without their "dorvek-run: " prefix: on
// standard output what happened to each file and list, on standard error
// what keeps the run from going on. Places come from the spool's layout,
// every outside name escaped (platform/shown_text.h). Operators and the
// journal read these bytes.
#ifndef DORVEK_TOOLS_RUNNER_TEXTS_H_
#define DORVEK_TOOLS_RUNNER_TEXTS_H_

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "spool/reason.h"
#include "spool/spool.h"

namespace dorvek::run {

// What a run does to a file or a list.
std::string listPublishedLine(uint64_t number, bool ofCutShortRun);
std::string fileTakenLine(const spool::InboxFile& file, uint64_t claim);
std::string fileDoneLine(const spool::Claim& claim);
std::string fileKeptLine(const spool::Claim& claim, int status);
// from: the file's place as shownPlace gives it.
std::string fileFailedLine(const std::string& from, uint64_t claim, const spool::Reason& reason);

// What keeps the run from going on.
enum class Fault { kSpool, kInbox, kTake, kLock, kMetrics, kWatch };
std::string faultLine(Fault fault, const Status& status);
std::string folderBlockedLine(const std::string& terminal, int error);
std::string stoppedLine();
std::string argumentsLine();
std::string summaryFolderLine(int error);

// A setting of the environment refused; envFile is where it is set.
enum class SettingFault { kAttempts, kMaxBytes, kTerminal, kNoConfig, kBothModes, kNoMode, kWatchWithoutSpool };
std::string settingLine(SettingFault fault, const std::string& value, const char* envFile);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_TEXTS_H_
