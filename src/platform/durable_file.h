// Files whose result survives a crash or a power cut, for every program
// here: whole writes, a new file written beside its place and renamed in,
// renames that never replace, synced directories. A name made, removed or
// renamed is on disk only once its directory is synced; a file's bytes
// only once the file is. Every call returns Status: the errno, and as
// context the path it was working on (empty where it has only a descriptor).
#ifndef DORVEK_PLATFORM_DURABLE_FILE_H_
#define DORVEK_PLATFORM_DURABLE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace dorvek {

// "a/b/c" -> "a/b"; "c" -> "."; "/c" -> "/".
std::string directoryOf(const std::string& path);
// "a/b/c" -> "c".
std::string baseNameOf(const std::string& path);

// All of bytes, through short writes and EINTR.
Status writeAll(int fd, std::string_view bytes);

// fsync of the directory itself.
Status syncDirectory(const std::string& dir);

// Whether a rename may take the place of a file already at its target.
enum class Replace {
  kAny,    // whatever is there, a link too (replaced, never followed)
  kNever,  // fails with EEXIST, without renaming
};

// The one scheme for a new file beside its place: in path's directory,
// hidden, named ".NAME.tmp-" and 16 hex digits, so it never ends like path.
// Made with O_EXCL and O_NOFOLLOW, not inherited by a child, with exactly
// mode whatever the umask. fd and name are the new file's; a failure
// leaves nothing behind (fd -1).
Status createBeside(const std::string& path, unsigned mode, int& fd, std::string& name);
// The same inside the open folder (AT_FDCWD: as createBeside): path and
// name are relative to it.
Status createBesideIn(int folder, const std::string& path, unsigned mode, int& fd, std::string& name);
// The name a file made by createBeside takes in the end ("sequence" for
// ".sequence.tmp-0123456789abcdef"), or "" for a name not of that scheme:
// what a crash left beside its place is known by it.
std::string placedNameOf(const std::string& name);

// rename(from, to) as replace allows, nothing synced; the context is to.
Status renameFile(const std::string& from, const std::string& to, Replace replace);
// renameFile, then the directory of to and, if another, that of from
// synced. A published list or a done file is never replaced by default.
Status renameDurably(const std::string& from, const std::string& to,
                     Replace replace = Replace::kNever);

// The steps of writeFileAtomically, for a caller that words each failure.
enum class WriteStep { kCreate, kWrite, kClose, kRename, kSyncDirectory };

// The bytes in a new file beside path (createBeside), synced, renamed to
// path as replace allows, the directory synced. Readers see the old file
// or the new one, never a part; a crash leaves the old file (or none) or
// the whole new one. A new file never renamed in is removed. failedStep,
// when given, says which step failed.
Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                           Replace replace = Replace::kAny, WriteStep* failedStep = nullptr);

// A new directory with exactly mode (setgid and sticky too, whatever the
// umask), synced into its parent; an existing one is fine as it is.
Status makeDirectoryDurably(const std::string& dir, unsigned mode);

// An empty new file, synced into its directory (a marker that counts).
Status createMarker(const std::string& path);

// Reads a small file whole.
Status readWholeFile(const std::string& path, std::string& bytes);

// The bytes of source, read to its end, in a new file made inside the open
// folder beside besideOf (createBesideIn, mode), synced, then renamed to
// name there (whatever was there goes) and the folder synced: name holds
// the whole copy or what it held before. More than maxBytes: nothing
// renamed, the new file removed, and copied (> maxBytes) says how far the
// read came. A failure removes the new file too; a read fails with name
// as its context.
Status copyInto(int source, int folder, const std::string& besideOf, const std::string& name, unsigned mode,
                uint64_t maxBytes, uint64_t& copied);

// A file of lines whose last write a power cut may have cut: path (size
// bytes, never followed) cut after its last line end, or to nothing when it
// has none, and synced when it was cut; size gets what is left. What is
// read afterwards holds whole lines only.
Status cutToWholeLines(const std::string& path, uint64_t& size);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_DURABLE_FILE_H_
