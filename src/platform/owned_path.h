// Opening a file that someone else may have steered the path to: the run
// may be root, the path may pass through directories other users write to.
#ifndef DORVEK_PLATFORM_OWNED_PATH_H_
#define DORVEK_PLATFORM_OWNED_PATH_H_

#include <cerrno>

namespace dorvek {

// Why a file could not be opened or read: the system's errno, or one of
// openOwnedFile's two refusals.
struct FileFault {
  enum Kind {
    kNone,
    kSystem,          // errnum says why (EISDIR for a directory)
    kForeignLink,     // a link owned by someone else on the way
    kNotRegularFile,  // a device, a pipe, a socket
  };
  Kind kind = kNone;
  int errnum = 0;  // kSystem
  bool ok() const { return kind == kNone; }
  bool missing() const { return kind == kSystem && errnum == ENOENT; }
  static FileFault system(int errnum) { return {kSystem, errnum}; }
};

// Opens path for reading only if it resolves to a regular file and every
// symbolic link met on the way (in a directory or at the end, in the
// targets of links too) belongs to root, to this process's user or to the
// file's owner: a link another user planted is never followed to a file
// that user could not read. Returns the descriptor, or -1 with fault set.
int openOwnedFile(const char* path, FileFault& fault);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_OWNED_PATH_H_
