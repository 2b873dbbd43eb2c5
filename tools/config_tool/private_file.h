// Creating a file only its owner may read: the configuration file holds a
// password under a fixed key.
#ifndef DORVEK_TOOLS_CONFIG_TOOL_PRIVATE_FILE_H_
#define DORVEK_TOOLS_CONFIG_TOOL_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include "platform/durable_file.h"
#include "platform/status.h"

namespace dorvek::tool {

// Writes bytes to a new file at path with mode 0600 and syncs it and its
// directory. A symbolic link at path is never followed nor replaced: it
// fails with ELOOP. Any other existing file fails with EEXIST unless
// replace is set. The bytes go to a new file beside path, renamed to path
// (writeFileAtomically, platform/durable_file.h), over the old file with
// replace: whoever holds the old file open keeps the old bytes, the new
// file is the caller's, and a crash leaves the old file (or none) or the
// whole new one. The failure's context is path; failedStep, when given,
// says which step failed (with the new file already in place when it is
// kSyncDirectory). A new file that could not be written whole is removed.
Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace,
                        WriteStep* failedStep = nullptr);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_CONFIG_TOOL_PRIVATE_FILE_H_
