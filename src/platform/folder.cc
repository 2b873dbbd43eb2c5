/*
 * Acts on folders through open descriptors instead of paths. Fd owns each descriptor. openFolder
 * and openEntry reach a folder or an entry without following a link, and listing, renaming, making
 * and removing then act relative to that descriptor. Calls that can fail return a Status carrying
 * the caller's context, while the Fd-returning ones leave errno for the caller.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dorvek {

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Fd openFolder(int at, const std::string& name) {
  return Fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// O_NOFOLLOW reports ELOOP for a link, and O_DIRECTORY reports ENOTDIR for anything that is not a
// folder.
bool isFolderGone(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

Status eachInFolder(int folder, const std::string& context, const std::function<void(const FolderEntry&)>& each) {
  // closedir closes the descriptor it was given, so the listing works on its own copy and the
  // caller's folder stays open.
  const int own = dup(folder);
  if (own < 0) return Status::failure(errno, context);
  DIR* d = fdopendir(own);
  if (!d) {
    const int saved = errno;
    close(own);
    return Status::failure(saved, context);
  }
  // The copy shares its file offset with folder, so a listing made earlier through folder would
  // otherwise start where that one stopped.
  rewinddir(d);
  // readdir returns null both at the end and on a failure, and clearing errno before each call
  // tells the two apart.
  errno = 0;
  FolderEntry entry;
  while (const dirent* e = readdir(d)) {
    entry.name = e->d_name;
    // An entry removed after readdir named it fails fstatat and is passed over, not reported.
    if (entry.name != "." && entry.name != ".." &&
        fstatat(folder, entry.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) {
      each(entry);
    }
    errno = 0;
  }
  const int readError = errno;
  closedir(d);
  return readError != 0 ? Status::failure(readError, context) : Status::ok();
}

Status readFolder(int folder, const std::string& context, std::vector<FolderEntry>& out) {
  out.clear();
  if (Status read = eachInFolder(folder, context, [&out](const FolderEntry& e) { out.push_back(e); }); !read.isOk()) {
    return read;
  }
  // Sorting by byte-wise name gives the same order on every read, whatever order the folder hands
  // out.
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return Status::ok();
}

Status readFolder(const std::string& path, std::vector<FolderEntry>& out) {
  const Fd folder = openFolder(AT_FDCWD, path);
  if (!folder.valid()) return Status::failure(errno, path);
  return readFolder(folder.get(), path, out);
}

Status syncFolder(int folder, const std::string& context) {
  return fsync(folder) == 0 ? Status::ok() : Status::failure(errno, context);
}

Status renameBetween(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                     Replace replace) {
  // RENAME_NOREPLACE keeps a name that appeared meanwhile from being
  // overwritten, where a look first would race.
  const unsigned flags = replace == Replace::kNever ? RENAME_NOREPLACE : 0;
  return renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), flags) == 0
             ? Status::ok()
             : Status::failure(errno, toName);
}


Fd openEntry(int folder, const std::string& name) {
  return Fd(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

Status statOf(int fd, struct stat& st, const std::string& context) {
  return fstat(fd, &st) == 0 ? Status::ok() : Status::failure(errno, context);
}

Fd openFolderOf(int entry) { return Fd(openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

Fd openToRead(int folder, const std::string& name) {
  // O_NONBLOCK keeps open from waiting for a FIFO's writer, and it stays set on the returned
  // descriptor for later reads.
  return Fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

Status makeFolderIn(int folder, const std::string& name, unsigned mode, const std::string& context) {
  return mkdirat(folder, name.c_str(), mode & 0777) == 0 ? Status::ok() : Status::failure(errno, context);
}

Status removeIn(int folder, const std::string& name, bool isFolder, const std::string& context) {
  return unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 ? Status::ok()
                                                                          : Status::failure(errno, context);
}

Status lookAtPath(const std::string& path, struct stat& st) {
  return lstat(path.c_str(), &st) == 0 ? Status::ok() : Status::failure(errno, path);
}

Status setModeOf(const std::string& path, unsigned mode) {
  return chmod(path.c_str(), mode) == 0 ? Status::ok() : Status::failure(errno, path);
}

Status setOwnerAndMode(int fd, uid_t owner, gid_t group, unsigned mode, const std::string& context) {
  if (fchown(fd, owner, group) != 0 || fchmod(fd, mode) != 0) return Status::failure(errno, context);
  return Status::ok();
}

uid_t processUser() { return geteuid(); }

// An effective user 0 is always allowed. Otherwise the bits of only the first matching class
// decide: owner, then group, then others. For example, with mode 0775, another owner and the
// process in the group, (0775>>3)&7 = 7 and the answer is true, while 01775 is refused at once by
// the sticky check.
bool processMayMoveOutOf(const struct stat& st) {
  const uid_t user = geteuid();
  if (user == 0) return true;
  if ((st.st_mode & S_ISVTX) != 0 && st.st_uid != user) return false;
  unsigned bits = st.st_mode & 07;
  if (st.st_uid == user) {
    bits = (st.st_mode >> 6) & 07;
  } else {
    bool inGroup = getegid() == st.st_gid;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n && !inGroup; ++i) inGroup = groups[i] == st.st_gid;
    if (inGroup) bits = (st.st_mode >> 3) & 07;
  }
  return (bits & 03) == 03;  // write and search
}

}  // namespace dorvek
