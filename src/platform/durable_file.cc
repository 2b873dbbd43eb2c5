/*
 * Makes file changes last across a crash with POSIX calls: new contents go to a hidden sibling
 * named with a random hex suffix, are written whole and fsynced, then renamed onto the target, and
 * the directory is fsynced so the rename itself lasts. writeFileAtomically and copyInto take that
 * path; placedNameOf recognises such siblings by the pattern createBesideIn gives them. The other
 * helpers make a directory or marker and sync its parent, read a whole file, or cut a file back to
 * its last complete line.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/folder.h"

namespace dorvek {
namespace {

constexpr char kBesideMark[] = ".tmp-";
constexpr size_t kBesideDigits = 16;

}  // namespace

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A bare name lies in the current directory; "/x" gives "/", not an empty path.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(errno, "");
    // A write that takes no bytes would loop for ever, so it is reported as EIO.
    if (n == 0) return Status::failure(EIO, "");
    done += static_cast<size_t>(n);
  }
  return Status::ok();
}

Status syncDirectory(const std::string& dir) {
  const Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Status::failure(errno, dir);
  return syncFolder(folder.get(), dir);
}

Status createBeside(const std::string& path, unsigned mode, int& fd, std::string& name) {
  return createBesideIn(AT_FDCWD, path, mode, fd, name);
}

Status createBesideIn(int folder, const std::string& path, unsigned mode, int& fd, std::string& name) {
  // For "dir/f" head is "dir/" and the sibling is "dir/.f.tmp-" with 16 hex digits, in the same
  // folder so the later rename stays on one file system.
  const std::string head = path.substr(0, path.rfind('/') + 1);  // npos + 1 == 0
  fd = -1;
  // O_EXCL makes a taken name fail with EEXIST; only then is a fresh random suffix tried, up to 16
  // times, while any other error stops at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return Status::failure(errno, path);
    // sizeof kBesideMark counts its terminating zero, which leaves room for the one snprintf
    // writes after the digits.
    char suffix[sizeof kBesideMark + kBesideDigits];
    std::snprintf(suffix, sizeof suffix, "%s%016llx", kBesideMark, random);
    name = head + "." + baseNameOf(path) + suffix;
    // Only the owner may open it until it has its mode.
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return Status::failure(errno, name);
  // open takes the umask away.
  if (fchmod(fd, mode) != 0) {
    const Status failed = Status::failure(errno, name);
    close(fd);
    // The sibling is removed so a failed call leaves no file behind.
    unlinkat(folder, name.c_str(), 0);
    fd = -1;
    return failed;
  }
  return Status::ok();
}

std::string placedNameOf(const std::string& name) {
  const size_t tail = sizeof kBesideMark - 1 + kBesideDigits;
  // It needs the leading dot and at least one character before the tail: ".f.tmp-0123456789abcdef"
  // (23 characters, tail 21) gives mark 2 and "f"; anything else gives an empty name.
  if (name.size() <= tail + 1 || name[0] != '.') return "";
  const size_t mark = name.size() - tail;
  if (name.compare(mark, sizeof kBesideMark - 1, kBesideMark) != 0) return "";
  for (size_t i = mark + sizeof kBesideMark - 1; i < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return "";
  }
  return name.substr(1, mark - 1);
}

Status renameFile(const std::string& from, const std::string& to, Replace replace) {
  return renameBetween(AT_FDCWD, from, AT_FDCWD, to, replace);
}

Status renameDurably(const std::string& from, const std::string& to, Replace replace) {
  if (Status moved = renameFile(from, to, replace); !moved.isOk()) return moved;
  const std::string toDir = directoryOf(to);
  if (Status synced = syncDirectory(toDir); !synced.isOk()) return synced;
  const std::string fromDir = directoryOf(from);
  // A rename across folders changes both directories, so both are synced.
  return fromDir == toDir ? Status::ok() : syncDirectory(fromDir);
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                           Replace replace, WriteStep* failedStep) {
  WriteStep ignored;
  // The step last begun is kept so the caller learns where a failure came.
  WriteStep& step = failedStep != nullptr ? *failedStep : ignored;
  step = WriteStep::kCreate;
  int fd = -1;
  std::string name;
  if (Status created = createBeside(path, mode, fd, name); !created.isOk()) return created;
  step = WriteStep::kWrite;
  Status result = writeAll(fd, bytes);
  if (!result.isOk()) {
    // The failure names the sibling, the file actually written.
    result = Status::failure(result.code(), name);
  } else if (fsync(fd) != 0) {
    result = Status::failure(errno, name);
  }
  // A failed close can be the first word of a failed write (NFS, quota).
  if (close(fd) != 0 && result.isOk()) {
    step = WriteStep::kClose;
    result = Status::failure(errno, name);
  }
  if (result.isOk()) {
    step = WriteStep::kRename;
    result = renameFile(name, path, replace);
  }
  if (!result.isOk()) {
    // Any failure up to the rename removes the sibling; after the rename only the directory sync
    // remains, with the file already in place.
    unlink(name.c_str());
    return result;
  }
  step = WriteStep::kSyncDirectory;
  return syncDirectory(directoryOf(path));
}

Status makeDirectoryDurably(const std::string& dir, unsigned mode) {
  // A folder already there is left as it is: under a unit with
  // RestrictSUIDSGID=yes even a mkdir that would fail with EEXIST is refused
  // (EPERM) when its mode asks for setgid.
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status::ok() : Status::failure(ENOTDIR, dir);
  if (mkdir(dir.c_str(), mode & 0777) != 0) {
    // EEXIST here means something made the path between stat and mkdir, so it is checked again.
    if (errno != EEXIST) return Status::failure(errno, dir);
    if (stat(dir.c_str(), &st) != 0) return Status::failure(errno, dir);
    return S_ISDIR(st.st_mode) ? Status::ok() : Status::failure(ENOTDIR, dir);
  }
  // mkdir takes the umask away; the special bits only chmod sets.
  if (chmod(dir.c_str(), mode) != 0) return Status::failure(errno, dir);
  // The parent is synced so the new entry lasts.
  return syncDirectory(directoryOf(dir));
}

Status createMarker(const std::string& path) {
  // O_EXCL makes an existing marker fail with EEXIST.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return Status::failure(errno, path);
  close(fd);
  return syncDirectory(directoryOf(path));
}

Status readWholeFile(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::failure(errno, path);
  bytes.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // read returns 0 at the end of the file, the only way to succeed.
    if (n <= 0) {
      const Status result = n == 0 ? Status::ok() : Status::failure(errno, path);
      close(fd);
      return result;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

Status copyInto(int source, int folder, const std::string& besideOf, const std::string& name, unsigned mode,
                uint64_t maxBytes, uint64_t& copied) {
  copied = 0;
  int fd = -1;
  std::string copyName;
  if (Status created = createBesideIn(folder, besideOf, mode, fd, copyName); !created.isOk()) return created;
  Fd copy(fd);
  Status result;
  char buffer[1 << 16];
  while (result.isOk()) {
    const ssize_t n = read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = Status::failure(errno, name);
      break;
    }
    copied += static_cast<uint64_t>(n);
    // copied counts bytes read, so the chunk that passes maxBytes is not written; whole is then
    // false, the copy is dropped and nothing renamed.
    if (copied > maxBytes) break;  // grew after the caller's look at its size
    if (Status written = writeAll(copy.get(), std::string_view(buffer, static_cast<size_t>(n))); !written.isOk()) {
      result = Status::failure(written.code(), copyName);
    }
  }
  const bool whole = result.isOk() && copied <= maxBytes;
  if (whole && fsync(copy.get()) != 0) result = Status::failure(errno, copyName);
  // The copy is closed before it is renamed.
  copy = Fd();
  if (whole && result.isOk()) result = renameBetween(folder, copyName, folder, name, Replace::kAny);
  if (!whole || !result.isOk()) {
    unlinkat(folder, copyName.c_str(), 0);
    return result;
  }
  return syncFolder(folder, name);
}

Status cutToWholeLines(const std::string& path, uint64_t& size) {
  // An empty file has nothing to cut.
  if (size == 0) return Status::ok();
  const Fd file(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return Status::failure(errno, path);
  off_t end = static_cast<off_t>(size);
  char buffer[4096];
  while (end > 0) {
    // Reads backwards in blocks of up to 4096 bytes, each ending at end.
    const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(file.get(), buffer, static_cast<size_t>(end - from), from);
    // A short read means the file holds fewer bytes than size says, reported as EIO.
    if (n != end - from) return Status::failure(n < 0 ? errno : EIO, path);
    const char* newline = static_cast<const char*>(memrchr(buffer, '\n', static_cast<size_t>(n)));
    if (newline != nullptr) {
      // Size 10 with its last newline at offset 6 gives end 7, cutting bytes 7 to 9; without any
      // newline end reaches 0 and the file is emptied.
      end = from + (newline - buffer) + 1;
      break;
    }
    end = from;
  }
  // The file already ends at a newline, so nothing is written.
  if (static_cast<uint64_t>(end) == size) return Status::ok();
  if (ftruncate(file.get(), end) != 0 || fsync(file.get()) != 0) return Status::failure(errno, path);
  // size is updated so the caller sees the new length.
  size = static_cast<uint64_t>(end);
  return Status::ok();
}

}  // namespace dorvek
