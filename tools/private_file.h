// Creating a file only its owner may read: the configuration file holds a
// password under a fixed key.
#ifndef DORVEK_TOOLS_PRIVATE_FILE_H_
#define DORVEK_TOOLS_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include "platform/status.h"

namespace dorvek::tool {

// Writes bytes to a new file at path with mode 0600. An existing file fails
// with EEXIST unless replace is set; a replaced file gets mode 0600 too.
// The failure's text says whether the file could not be created ("nicht
// anzulegen") or not be written ("Schreiben fehlgeschlagen"); a file that
// could not be written is removed.
Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_PRIVATE_FILE_H_
