// Opening a file that someone else may have steered the path to: the run
// may be root, the path may pass through directories other users write to.
#ifndef DORVEK_PLATFORM_OWNED_PATH_H_
#define DORVEK_PLATFORM_OWNED_PATH_H_

namespace dorvek {

// Codes beyond every errno, for the two refusals below.
constexpr int kForeignLink = 100001;     // a link owned by someone else
constexpr int kNotRegularFile = 100002;  // a device, a pipe, a socket

// Opens path for reading only if it resolves to a regular file and every
// symbolic link met on the way (in a directory or at the end, in the
// targets of links too) belongs to root, to this process's user or to the
// file's owner: a link another user planted is never followed to a file
// that user could not read. Returns the descriptor, or -1 with the code in
// *error (an errno, EISDIR for a directory, or one of the two above).
int openOwnedFile(const char* path, int* error);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_OWNED_PATH_H_
