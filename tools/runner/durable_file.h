// File operations whose result survives a crash or a power cut: a rename
// is on disk once both directories are synced, a new file once its bytes
// and its directory are. Every call returns Status with the errno.
#ifndef DORVEK_TOOLS_RUNNER_DURABLE_FILE_H_
#define DORVEK_TOOLS_RUNNER_DURABLE_FILE_H_

#include <string>
#include <string_view>

#include "platform/file_sync.h"
#include "platform/status.h"

namespace dorvek::run {

// "a/b/c" -> "a/b"; "c" -> "."; "/c" -> "/".
std::string directoryOf(const std::string& path);
// "a/b/c" -> "c".
std::string baseNameOf(const std::string& path);

// rename(from, to), then the directory of to and, if another, that of
// from synced. Fails with EEXIST, without renaming, when to exists: a
// published list or a done file is never replaced.
Status renameDurably(const std::string& from, const std::string& to);

// The bytes in a new file beside path (a hidden name that does not end
// like path), synced, renamed over path, the directory synced. Readers see
// the old file or the new one, never a part. Mode is set whatever the umask.
Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// A new directory with exactly mode (setgid and sticky too, whatever the
// umask), synced into its parent; an existing one is fine as it is.
Status makeDirectoryDurably(const std::string& dir, unsigned mode);

// An empty new file, synced into its directory (a marker that counts).
Status createMarker(const std::string& path);

// Reads a small file whole; false with errno set when it cannot.
bool readWholeFile(const std::string& path, std::string& bytes);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_DURABLE_FILE_H_
