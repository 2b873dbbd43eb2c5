// Folders by descriptor, for code working inside folders that others may
// write: a folder is opened without following a link, and what happens in
// it afterwards is relative to the opened folder, so a name swapped for a
// link meanwhile leads nowhere. Durability as in durable_file.h: a name
// made, removed or renamed is on disk once its folder is synced.
#ifndef DORVEK_PLATFORM_FOLDER_H_
#define DORVEK_PLATFORM_FOLDER_H_

#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable_file.h"
#include "platform/status.h"

namespace dorvek {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

// The folder name relative to at (AT_FDCWD: a path), never through a link
// (ELOOP or ENOTDIR then); invalid with errno set when it cannot be opened.
Fd openFolder(int at, const std::string& name);
// openFolder's errors for a name gone, or no folder (a link, a file) now.
bool isFolderGone(int error);

struct FolderEntry {
  std::string name;
  struct stat st {};  // lstat's: a link is a link
};

// The entries of the open folder, without "." and "..", by name. An entry
// gone between the listing and its look is simply not there. context names
// the folder in a failure.
Status readFolder(int folder, const std::string& context, std::vector<FolderEntry>& out);
// The same for the folder at path, opened by openFolder.
Status readFolder(const std::string& path, std::vector<FolderEntry>& out);
// Each entry of the open folder handed to each as it is read, in the
// folder's own order and nothing kept: memory stays the same however many
// entries a neighbour made.
Status eachInFolder(int folder, const std::string& context, const std::function<void(const FolderEntry&)>& each);

// fsync of the open folder; context names it in a failure.
Status syncFolder(int folder, const std::string& context);

// fromFolder/fromName renamed to toFolder/toName as replace allows, nothing
// synced; the context of a failure is toName.
Status renameBetween(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                     Replace replace);

// The entry name in folder opened as itself (O_PATH), never followed: a
// link is the link, a FIFO is not opened for reading. What statOf then says
// of it is what openFolderOf opens, even if the name was swapped meanwhile.
// Invalid with errno set when it cannot be opened.
Fd openEntry(int folder, const std::string& name);
// fstat of the open descriptor; context names it in a failure.
Status statOf(int fd, struct stat& st, const std::string& context);
// The folder an entry descriptor (openEntry, openFolder) stands for, opened
// to read its entries: the same folder, never one that took its name.
Fd openFolderOf(int entry);
// The entry name in folder for reading, never through a link, never
// waiting on a FIFO and never becoming the controlling terminal.
Fd openToRead(int folder, const std::string& name);

// The folder name in folder with exactly mode & 0777 less the umask,
// nothing synced; EEXIST when the name is taken.
Status makeFolderIn(int folder, const std::string& name, unsigned mode, const std::string& context);
// The entry name in folder removed (a file, or an empty folder when
// isFolder), nothing synced; context names it in a failure.
Status removeIn(int folder, const std::string& name, bool isFolder, const std::string& context);

// lstat of path: a link is a link.
Status lookAtPath(const std::string& path, struct stat& st);
// chmod of path; the special bits too.
Status setModeOf(const std::string& path, unsigned mode);
// The open entry given owner, group and mode, in that order (chown clears
// the setgid bit, so the mode comes after it).
Status setOwnerAndMode(int fd, uid_t owner, gid_t group, unsigned mode, const std::string& context);

// The user this process acts as (effective).
uid_t processUser();

// Whether this process may rename entries it does not own out of the
// folder fstat described, by its mode bits and the process's ids: write
// and search, and, in a sticky folder, the folder its own. Judged before
// anything is tried, so a folder nobody can take from costs no try.
bool processMayMoveOutOf(const struct stat& st);

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_FOLDER_H_
