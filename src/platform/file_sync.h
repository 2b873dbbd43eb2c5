// Writing to a descriptor in whole, and syncing a directory: a new or
// renamed file survives a crash only once its directory entry is on disk.
#ifndef DORVEK_PLATFORM_FILE_SYNC_H_
#define DORVEK_PLATFORM_FILE_SYNC_H_

#include <string>
#include <string_view>

#include "platform/status.h"

namespace dorvek {

// All of bytes, through short writes and EINTR; false with errno set.
bool writeAll(int fd, std::string_view bytes);

// fsync of the directory itself; the failure's context is dir.
Status syncDirectory(const std::string& dir);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_FILE_SYNC_H_
