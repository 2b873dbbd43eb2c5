/*
 * Handles the spool's folders on disk. A scan of inbox/ lists files delivered at the top or one
 * level down in terminal folders, oldest first. take moves each file into a new numbered claim
 * folder under work/ and replaces it with the service user's own copy. A claim ends moved whole
 * into done/, or into failed/ with a reason file, and returnToInbox can send a set-aside file
 * back. One counter file supplies both claim numbers and the numbers of lists published from a
 * claim into outbox/. At a run's start prepare and recover settle what a crash left before claims
 * lists the claims to retry.
 */
#include "runner/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/shown_text.h"
#include "platform/durable_file.h"
#include "runner/terminal_name.h"

namespace dorvek::run {
namespace {

// A list inside a claim is this prefix plus its run's twelve-digit number, as listPath builds it;
// recovery publishes every such name it finds, oldest run first.
constexpr char kListPrefix[] = ".list-";
// One marker per failed run of a claim, named with the run number; recovery, claims and
// failedEntries count them into claim.failures.
constexpr char kFailedPrefix[] = ".failed-";
// The name an older dorVek gave a list it had not yet renamed into place.
constexpr char kOlderUnplacedListPrefix[] = ".rzl-";
// Temporary name of the copy makeCopy writes beside the claimed file; a leftover is deleted by
// recovery and before each new copy.
constexpr char kCopyName[] = ".copy";
// Holds the reason of a set-aside claim; found in a claim still under work/, it tells recovery
// that quarantine had begun.
constexpr char kReasonName[] = ".grund";
// work/, each claim folder and its terminal folder: owner only.
constexpr unsigned kPrivateMode = 0700;
// done/ and failed/: the group may look in but not write.
constexpr unsigned kKeptMode = 0750;
// inbox/ and outbox/: the group may write; prepare adds setgid, and sticky for inbox/.
constexpr unsigned kSharedMode = 0770;
// The copy that replaces a claimed file: owner writes, group reads.
constexpr unsigned kCopyMode = 0640;
// Publishing tries this many free numbers before it counts as a fault.
constexpr int kPublishTries = 100;

// A descriptor closed when it goes.
class Fd {
 public:
  // -1 stands for no descriptor; every test of validity is fd >= 0, so a failed open wrapped here
  // is simply invalid.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // The source is left at -1, so exactly one owner closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      // The descriptor held so far is closed before the new one is taken over, so nothing leaks on
      // reassignment.
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  // Copies would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder, never through a link.
Fd openFolder(int at, const std::string& name) {
  // O_NOFOLLOW with O_DIRECTORY makes a link at name fail with ELOOP and a non-folder fail with
  // ENOTDIR; callers read those codes as an entry gone or swapped since the last look. at may be
  // AT_FDCWD for a plain path.
  return Fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// st is taken without following links, so a link shows as a link and never as its target.
struct Entry {
  std::string name;
  struct stat st {};
};

// The entries of the open folder, without "." and "..", by name.
Status readFolder(int folder, const std::string& context, std::vector<Entry>& out) {
  out.clear();
  // fdopendir takes over the descriptor it gets and closedir closes it; the duplicate keeps the
  // caller's folder open.
  const int own = dup(folder);
  if (own < 0) return Status::failure(errno, context);
  DIR* d = fdopendir(own);
  if (!d) {
    const int saved = errno;
    close(own);
    return Status::failure(saved, context);
  }
  // The duplicate shares its read position with the caller's descriptor, so a folder read before
  // would otherwise be listed from where that read stopped.
  rewinddir(d);
  // readdir returns null both at the end and on error; only a non-zero errno tells them apart.
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, {}};
    // Gone meanwhile (a collector's rename): simply not there.
    if (fstatat(folder, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back(std::move(entry));
    // fstatat may have set errno for a vanished entry; that must not count as a read error.
    errno = 0;
  }
  const int readError = errno;
  closedir(d);
  if (readError != 0) return Status::failure(readError, context);
  // Byte order of names; for the twelve-digit numbers of claims and markers it is numeric order.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return Status::ok();
}

Status readDirectory(const std::string& dir, std::vector<Entry>& out) {
  const Fd folder = openFolder(AT_FDCWD, dir);
  if (!folder.valid()) return Status::failure(errno, dir);
  return readFolder(folder.get(), dir, out);
}

// fsync of a folder makes the creations, renames and removals inside it durable.
Status syncFolder(int folder, const std::string& context) {
  return fsync(folder) == 0 ? Status::ok() : Status::failure(errno, context);
}

// Every scan passes over dot names; the runner's own markers, copies and unplaced lists all start
// with a dot.
bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool startsWith(const std::string& text, const char* prefix) {
  // rfind from position 0 only checks whether the text begins with prefix.
  return text.rfind(prefix, 0) == 0;
}

// dorVek's new list, made beside its place in the claim and never renamed
// into place (killed first); it holds no line, lines follow the rename.
bool unplacedList(const std::string& name) {
  return startsWith(placedNameOf(name), kListPrefix) || startsWith(name, kOlderUnplacedListPrefix);
}

// Twelve digits and nothing else.
bool parseNumber(const std::string& text, uint64_t& number) {
  // Example: "000000000042" gives 42; "42" or "00000000004x" is refused. Twelve digits stay far
  // below the uint64 range, so strtoull cannot overflow here.
  if (text.size() != 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Strict order on seconds, then nanoseconds; equal times are not before each other.
bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Errors no single file causes: the run ends, the file stays for the next.
bool spoolWide(int error) {
  // Example: ENOSPC while copying would hit every file alike, so take and makeCopy return a
  // failure that stops the run, and the file stays where it is, instead of being set aside.
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == ENOMEM ||
         error == EMFILE || error == ENFILE;
}

const char* kindOf(mode_t mode) {
  // Links are tested first because the stats come from lstat-style calls that never follow them.
  if (S_ISLNK(mode)) return "Verweis";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "Socket";
  if (S_ISDIR(mode)) return "Ordner";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Geraet";
  return "Datei";
}

std::string notRegularReason(mode_t mode) {
  return std::string("keine gewoehnliche Datei (") + kindOf(mode) + ")";
}

// claim.dir must already be set. Example: dir work/000000000007, terminal T1, name a.txt gives
// bookings work/000000000007/T1/a.txt; without a terminal, work/000000000007/a.txt.
void fillNames(Claim& claim, const std::string& terminal, bool hasTerminal, const std::string& name) {
  claim.terminal = terminal;
  claim.hasTerminal = hasTerminal;
  claim.name = name;
  claim.bookings = claim.dir + "/" + (hasTerminal ? terminal + "/" : "") + name;
}

// A power cut between a line's write and its sync can keep part of the
// line (the file grows page by page); that line's booking was never sent,
// and the recalculation must never read a cut key. st gets the new size.
Status cutToWholeLines(const std::string& path, struct stat& st) {
  // An empty list has no line to cut.
  if (st.st_size == 0) return Status::ok();
  const Fd list(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!list.valid()) return Status::failure(errno, path);
  off_t end = st.st_size;
  char buffer[4096];
  // Reads backwards in chunks of up to 4096 bytes until a newline turns up. Example: size 10000
  // with the last newline at 8999: the first chunk covers 5904 to 9999, end becomes 9000, and the
  // list is cut to 9000 bytes. With no newline at all end reaches 0 and the list is cut to
  // nothing.
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(list.get(), buffer, static_cast<size_t>(end - from), from);
    // A short read is taken as EIO, since the size came from a stat that should match the file.
    if (n != end - from) return Status::failure(n < 0 ? errno : EIO, path);
    const char* newline = static_cast<const char*>(memrchr(buffer, '\n', static_cast<size_t>(n)));
    if (newline != nullptr) {
      end = from + (newline - buffer) + 1;
      break;
    }
    end = from;
  }
  // Already ending in a newline: nothing is written.
  if (end == st.st_size) return Status::ok();
  // The cut is synced before the caller publishes the list.
  if (ftruncate(list.get(), end) != 0 || fsync(list.get()) != 0) return Status::failure(errno, path);
  st.st_size = end;
  return Status::ok();
}

}  // namespace

// Zero-padded to twelve digits, e.g. 42 gives "000000000042", so names sort in number order and
// parseNumber accepts them.
std::string numberText(uint64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%012" PRIu64, number);
  return text;
}

// Path shown in messages, relative to the spool, each name passed through shownName, e.g.
// inbox/T1/a.txt.
std::string shownPlace(const char* folder, const InboxFile& file) {
  std::string shown = std::string(folder) + "/";
  if (file.hasTerminal) shown += shownName(file.terminal) + "/";
  return shown + shownName(file.name);
}

// As above with the claim number after the folder, e.g. work/000000000007/T1/a.txt.
std::string shownPlace(const char* folder, const Claim& claim) {
  std::string shown = std::string(folder) + "/" + numberText(claim.number) + "/";
  if (claim.hasTerminal) shown += shownName(claim.terminal) + "/";
  return shown + shownName(claim.name);
}

Spool::Spool(std::string root, uint64_t maxBytes) : root_(std::move(root)), maxBytes_(maxBytes) {}

// Makes the spool's folders if missing and brings work/ and the counter to private modes; each
// step stops at the first failure.
Status Spool::prepare() const {
  for (const char* name : {"done", "failed"}) {
    if (Status made = makeDirectoryDurably(folder(name), kKeptMode); !made.isOk()) return made;
  }
  // Setgid (and sticky for the collectors' folder), as the package makes them.
  if (Status made = makeDirectoryDurably(folder("inbox"), kSharedMode | S_ISGID | S_ISVTX); !made.isOk()) {
    return made;
  }
  if (Status made = makeDirectoryDurably(folder("outbox"), kSharedMode | S_ISGID); !made.isOk()) return made;
  if (Status made = makeDirectoryDurably(folder("work"), kPrivateMode); !made.isOk()) return made;
  // An older layout let the group into work/ and read the counter.
  for (const char* name : {"work", "sequence"}) {
    // A missing entry is skipped; only entries the service user owns are changed, since chmod on
    // others would fail.
    struct stat st {};
    if (lstat(folder(name).c_str(), &st) != 0) continue;
    // The folder work/ gets 0700 and the counter file 0600.
    const mode_t wanted = S_ISDIR(st.st_mode) ? kPrivateMode : 0600;
    // The mask keeps setuid, setgid and sticky bits, so any extra bit also triggers the chmod.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != wanted &&
        chmod(folder(name).c_str(), wanted) != 0) {
      return Status::failure(errno, folder(name));
    }
  }
  // What an interrupted write of the counter left beside it.
  std::vector<Entry> entries;
  if (Status read = readDirectory(root_, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (placedNameOf(e.name) == "sequence") unlink((root_ + "/" + e.name).c_str());
  }
  return Status::ok();
}

// Hands out the counter's value and stores value + 1 atomically. Example: file "7\n" gives 7 and
// leaves "8\n"; no file gives 1 and writes "2\n". A number is used up even when the caller then
// fails, so numbers can have gaps.
Status Spool::nextNumber(uint64_t& number) const {
  const std::string path = folder("sequence");
  std::string text;
  number = 1;
  if (Status read = readWholeFile(path, text); read.isOk()) {
    char* end = nullptr;
    errno = 0;
    const uint64_t stored = std::strtoull(text.c_str(), &end, 10);
    // Refuses an empty file, trailing text other than a newline, out-of-range values and zero, all
    // as EINVAL: handing out a wrong number could reuse a claim's name.
    if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0') || stored == 0) {
      return Status::failure(EINVAL, path);
    }
    number = stored;
  } else if (read.code() != ENOENT) {
    return read;
  }
  // If this write fails the error is returned, and take and publishList stop there without using
  // the number.
  return writeFileAtomically(path, std::to_string(number + 1) + "\n", 0600);
}

// Top-level non-folders are files without a terminal; each non-hidden folder is a terminal folder
// whose non-hidden, non-folder entries are files. Links, FIFOs and the like are listed too and set
// aside later as not regular.
Status Spool::scanInbox(InboxScan& scan) const {
  scan = InboxScan{};
  const std::string inboxPath = folder("inbox");
  const Fd inbox = openFolder(AT_FDCWD, inboxPath);
  if (!inbox.valid()) return Status::failure(errno, inboxPath);
  std::vector<Entry> entries;
  if (Status read = readFolder(inbox.get(), inboxPath, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (hidden(e.name)) continue;
    if (!S_ISDIR(e.st.st_mode)) {
      scan.files.push_back({e.name, "", false, 0, 0, e.st.st_mtim});
      continue;
    }
    const Fd terminal = openFolder(inbox.get(), e.name);
    struct stat st {};
    if (!terminal.valid() || fstat(terminal.get(), &st) != 0) {
      // A folder that vanished or became a link or file since the listing is skipped quietly; any
      // other error, e.g. EACCES, lists it as blocked with its errno.
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) scan.blocked.push_back({e.name, errno});
      continue;  // else gone or swapped meanwhile: the next look sees it
    }
    std::vector<Entry> inner;
    if (Status read = readFolder(terminal.get(), inboxPath + "/" + e.name, inner); !read.isOk()) {
      scan.blocked.push_back({e.name, read.code()});
      continue;
    }
    for (const Entry& f : inner) {
      if (hidden(f.name) || S_ISDIR(f.st.st_mode)) continue;
      // The terminal folder's device and inode let take tell whether the same folder is still
      // there.
      scan.files.push_back({f.name, e.name, true, st.st_dev, st.st_ino, f.st.st_mtim});
    }
  }
  // Oldest modification first, ties broken by relative path in byte order, so a rescan of an
  // unchanged inbox gives the same order.
  std::stable_sort(scan.files.begin(), scan.files.end(), [](const InboxFile& a, const InboxFile& b) {
    if (before(a.modified, b.modified)) return true;
    if (before(b.modified, a.modified)) return false;
    const std::string pathA = a.hasTerminal ? a.terminal + "/" + a.name : a.name;
    const std::string pathB = b.hasTerminal ? b.terminal + "/" + b.name : b.name;
    return pathA < pathB;
  });
  return Status::ok();
}

// Steps in order: reopen the file's folder and check it is the scanned one, draw a number, make
// the claim folder (and its terminal folder), move the file in without replacing, sync both
// folders, then copy or set aside. Returns a failure only for errors that stop the run.
Status Spool::take(const InboxFile& file, TakeResult& result) const {
  result = TakeResult{};
  const std::string inboxPath = folder("inbox");
  const Fd inbox = openFolder(AT_FDCWD, inboxPath);
  if (!inbox.valid()) return Status::failure(errno, inboxPath);
  Fd terminal;
  if (file.hasTerminal) {
    terminal = openFolder(inbox.get(), file.terminal);
    struct stat st {};
    if (!terminal.valid() || fstat(terminal.get(), &st) != 0) {
      const int error = errno;
      if (spoolWide(error)) return Status::failure(error, inboxPath + "/" + file.terminal);
      // Permission errors block this terminal folder for the run; other errors leave result as
      // reset, meaning nothing was taken.
      if (error == EACCES || error == EPERM) {
        result.taken = Taken::kFolderBlocked;
        result.error = error;
      }
      return Status::ok();  // else gone or a link now: the next look sees it
    }
    // Swapped for another folder since the scan: not what was scanned.
    if (st.st_dev != file.folderDevice || st.st_ino != file.folderInode) return Status::ok();
  }
  const int from = file.hasTerminal ? terminal.get() : inbox.get();

  Claim& claim = result.claim;
  // The number is drawn before anything moves; a file that then vanishes costs it.
  if (Status next = nextNumber(claim.number); !next.isOk()) return next;
  claim.dir = folder("work") + "/" + numberText(claim.number);
  fillNames(claim, file.terminal, file.hasTerminal, file.name);
  if (Status made = makeDirectoryDurably(claim.dir, kPrivateMode); !made.isOk()) return made;
  const Fd claimFolder = openFolder(AT_FDCWD, claim.dir);
  if (!claimFolder.valid()) return Status::failure(errno, claim.dir);
  Fd terminalCopy;
  if (file.hasTerminal) {
    if (mkdirat(claimFolder.get(), file.terminal.c_str(), kPrivateMode) != 0) {
      return Status::failure(errno, claim.dir);
    }
    // The terminal folder's entry is made durable before a file is moved into it.
    if (Status synced = syncFolder(claimFolder.get(), claim.dir); !synced.isOk()) return synced;
    terminalCopy = openFolder(claimFolder.get(), file.terminal);
    if (!terminalCopy.valid()) return Status::failure(errno, claim.dir);
  }
  const int into = file.hasTerminal ? terminalCopy.get() : claimFolder.get();

  // RENAME_NOREPLACE never overwrites; the move from inbox to claim is one rename within the
  // spool.
  if (renameat2(from, file.name.c_str(), into, file.name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    // Nothing was moved: the empty claim goes again.
    if (Status removed = removeClaim(claim.dir); !removed.isOk()) return removed;
    // ENOENT: the file left the inbox since the scan; nothing is taken and the run goes on.
    if (error == ENOENT) return Status::ok();
    // A top-level file has no folder to blame, so its error fails the run; in a terminal folder
    // the error blocks that folder.
    if (spoolWide(error) || !file.hasTerminal) return Status::failure(error, inboxPath);
    result.taken = Taken::kFolderBlocked;
    result.error = error;
    return Status::ok();
  }
  // The claim side is synced before the inbox side.
  if (Status synced = syncFolder(into, claim.dir); !synced.isOk()) return synced;
  if (Status synced = syncFolder(from, inboxPath); !synced.isOk()) return synced;

  // From here the file is the runner's: whatever is wrong with it sets it
  // aside, the run goes on with the others.
  std::string latin1;
  // A terminal name that is not Latin-1 sets the file aside without a copy being made.
  if (file.hasTerminal && !terminalInLatin1(file.terminal, latin1)) {
    result.reason = kTerminalNameReason;
  } else if (Status copied = makeCopy(into, file.name, result.reason); !copied.isOk()) {
    return copied;
  }
  if (result.reason.empty()) {
    result.taken = Taken::kClaimed;
    return Status::ok();
  }
  result.taken = Taken::kSetAside;
  // quarantine writes the reason and moves the claim into failed/; the caller gets kSetAside with
  // the reason.
  return quarantine(claim, result.reason);
}

// The claimed file replaced by a copy of the service user's: no collector
// can change what a run reads and done/ keeps. reason says why not.
Status Spool::makeCopy(int folder, const std::string& name, std::string& reason) const {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::failure(errno, name);
  if (!S_ISREG(st.st_mode)) {
    reason = notRegularReason(st.st_mode);
    return Status::ok();
  }
  // O_NONBLOCK keeps the open from hanging if a FIFO took the name after the check above.
  const Fd source(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.valid()) {
    if (spoolWide(errno)) return Status::failure(errno, name);
    reason = std::string("fuer den Dienst nicht lesbar (") + std::strerror(errno) + ")";
    return Status::ok();
  }
  const auto tooLarge = [&](uint64_t size) {
    reason = "groesser als DORVEK_MAX_BYTES (" + std::to_string(size) + " Bytes)";
  };
  // The stat is taken again on what was actually opened, since the name may have changed between
  // the look and the open.
  if (fstat(source.get(), &st) != 0) return Status::failure(errno, name);
  if (!S_ISREG(st.st_mode)) {
    reason = notRegularReason(st.st_mode);
    return Status::ok();
  }
  // Example: maxBytes_ 1000 and a file of 1001 bytes: set aside with its size in the reason.
  if (static_cast<uint64_t>(st.st_size) > maxBytes_) {
    tooLarge(static_cast<uint64_t>(st.st_size));
    return Status::ok();
  }
  // A copy a crash cut short is made again.
  if (unlinkat(folder, kCopyName, 0) != 0 && errno != ENOENT) return Status::failure(errno, kCopyName);
  Fd copy(openat(folder, kCopyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
  if (!copy.valid()) return Status::failure(errno, kCopyName);
  Status result;
  // fchmod sets 0640 whatever the umask cut from the mode given to openat.
  if (fchmod(copy.get(), kCopyMode) != 0) result = Status::failure(errno, kCopyName);
  uint64_t total = 0;
  char buffer[1 << 16];
  // A failed write ends the loop on its next turn; a read past maxBytes_ ends it at once with a
  // reason.
  while (result.isOk()) {
    const ssize_t n = read(source.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Status::failure(errno, name);
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > maxBytes_) {  // grew after the look at its size
      tooLarge(total);
      break;
    }
    if (Status written = writeAll(copy.get(), std::string_view(buffer, static_cast<size_t>(n))); !written.isOk()) {
      result = Status::failure(written.code(), kCopyName);
    }
  }
  // Only a complete copy is synced.
  if (result.isOk() && reason.empty() && fsync(copy.get()) != 0) result = Status::failure(errno, kCopyName);
  // Closed before it is removed or renamed.
  copy = Fd();
  // On failure or a reason the copy is deleted and the claimed file stays as it was.
  if (!result.isOk() || !reason.empty()) {
    unlinkat(folder, kCopyName, 0);
    return result;
  }
  // The copy takes the name; the collector's file goes with the rename.
  if (renameat(folder, kCopyName, folder, name.c_str()) != 0) return Status::failure(errno, name);
  return syncFolder(folder, name);
}

// Only folders under work/ named by exactly twelve digits count as claims; they come out sorted by
// number.
Status Spool::claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const {
  out.clear();
  const std::string work = folder("work");
  std::vector<Entry> entries;
  if (Status read = readDirectory(work, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    uint64_t number = 0;
    if (S_ISDIR(e.st.st_mode) && parseNumber(e.name, number)) out.emplace_back(number, work + "/" + e.name);
  }
  return Status::ok();
}

// Claims are recovered in number order; the first failure stops the recovery.
Status Spool::recover(Recovery& recovery) const {
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    if (Status recovered = recoverClaim(number, dir, recovery); !recovered.isOk()) return recovered;
  }
  return Status::ok();
}

// First publishes any lists left in the claim, then reads the claim again and classifies it:
// already being set aside, holding something unexpected, empty, with an unusable terminal name, or
// holding a file that is not the runner's copy.
Status Spool::recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const {
  const Fd claimFolder = openFolder(AT_FDCWD, dir);
  if (!claimFolder.valid()) return Status::failure(errno, dir);
  std::vector<Entry> inside;
  if (Status read = readFolder(claimFolder.get(), dir, inside); !read.isOk()) return read;
  // By name is by run number: the lists go out in the order of their runs.
  for (const Entry& f : inside) {
    uint64_t run = 0;
    // sizeof counts the terminating zero, so the subtraction gives the prefix's length; exactly
    // twelve digits must follow.
    if (!startsWith(f.name, kListPrefix) || !parseNumber(f.name.substr(sizeof kListPrefix - 1), run)) continue;
    bool published = false;
    uint64_t as = run;
    if (Status done = publishList(dir + "/" + f.name, run, published, as); !done.isOk()) return done;
    if (published) recovery.published.emplace_back(run, as);
  }

  Claim claim;
  claim.number = number;
  claim.dir = dir;
  int bookingFiles = 0;
  bool reasonWritten = false;
  std::string unexpected;
  // Each entry is classified with the folder it sits in: dot names are cleaned up or counted, the
  // first regular file becomes the claim's file, and the first anything-else becomes the reason
  // text.
  const auto look = [&](const Entry& e, int folder, const std::string& terminal, bool hasTerminal) -> Status {
    if (hidden(e.name)) {
      // A list never renamed into place is empty; a cut-short copy is made again.
      if (e.name == kCopyName || unplacedList(e.name)) {
        if (unlinkat(folder, e.name.c_str(), 0) != 0) return Status::failure(errno, dir);
      } else if (startsWith(e.name, kFailedPrefix)) {
        ++claim.failures;
      } else if (e.name == kReasonName) {
        reasonWritten = true;
      }
      return Status::ok();
    }
    // The post-increment lets only the first regular file name the claim; a second one is reported
    // as a second file.
    if (S_ISREG(e.st.st_mode) && bookingFiles++ == 0) {
      fillNames(claim, terminal, hasTerminal, e.name);
      return Status::ok();
    }
    if (unexpected.empty()) {
      unexpected = "Unerwartetes in der Uebernahme: " + shownName(hasTerminal ? terminal + "/" + e.name : e.name) +
                   " (" + (S_ISREG(e.st.st_mode) ? "zweite Datei" : kindOf(e.st.st_mode)) + ")";
    }
    return Status::ok();
  };
  std::vector<Entry> current;
  if (Status read = readFolder(claimFolder.get(), dir, current); !read.isOk()) return read;
  for (const Entry& e : current) {
    // Non-folders and hidden folders are looked at where they are; any other folder is a terminal
    // folder and its entries are looked at one level down.
    if (!S_ISDIR(e.st.st_mode) || hidden(e.name)) {
      if (Status looked = look(e, claimFolder.get(), "", false); !looked.isOk()) return looked;
      continue;
    }
    const Fd terminal = openFolder(claimFolder.get(), e.name);
    std::vector<Entry> inner;
    if (!terminal.valid()) return Status::failure(errno, dir + "/" + e.name);
    if (Status read = readFolder(terminal.get(), dir, inner); !read.isOk()) return read;
    for (const Entry& f : inner) {
      if (Status looked = look(f, terminal.get(), e.name, true); !looked.isOk()) return looked;
    }
  }

  std::string reason;
  // Recovery completes a quarantine it finds begun; a reason that cannot be read back is reported
  // as empty.
  if (reasonWritten) {
    // Set aside when the crash came: it goes on its way.
    if (Status moved = renameDurably(dir, folder("failed") + "/" + numberText(number)); !moved.isOk()) {
      return moved;
    }
    std::string written;
    (void)readWholeFile(folder("failed") + "/" + numberText(number) + "/" + kReasonName, written);
    while (!written.empty() && written.back() == '\n') written.pop_back();
    recovery.setAside.push_back({claim, written});
    return Status::ok();
  }
  // The checks go in this order: something unexpected wins even over a valid file, and an empty
  // claim is removed without a report.
  if (!unexpected.empty()) {
    reason = unexpected;
  } else if (bookingFiles == 0) {
    return removeClaim(dir);
  } else if (std::string latin1; claim.hasTerminal && !terminalInLatin1(claim.terminal, latin1)) {
    reason = kTerminalNameReason;
  } else {
    // A file that is not the runner's copy (claimed by an older runner, or
    // linked elsewhere) is copied now.
    struct stat st {};
    if (lstat(claim.bookings.c_str(), &st) != 0) return Status::failure(errno, claim.bookings);
    // Owned by another user or linked more than once: copied now, which may set the claim aside as
    // too large or unreadable.
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
      const Fd folder = openFolder(AT_FDCWD, directoryOf(claim.bookings));
      if (!folder.valid()) return Status::failure(errno, claim.bookings);
      if (Status copied = makeCopy(folder.get(), claim.name, reason); !copied.isOk()) return copied;
    }
  }
  if (reason.empty()) return Status::ok();
  recovery.setAside.push_back({claim, reason});
  return quarantine(claim, reason);
}

// Lists every claim under work/ that still holds a file; recover runs first and sets aside a claim
// with more than one file.
Status Spool::claims(std::vector<Claim>& out) const {
  out.clear();
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    Claim claim;
    claim.number = number;
    claim.dir = dir;
    std::vector<Entry> entries;
    if (Status read = readDirectory(dir, entries); !read.isOk()) return read;
    bool found = false;
    for (const Entry& e : entries) {
      if (startsWith(e.name, kFailedPrefix)) {
        ++claim.failures;
      } else if (hidden(e.name)) {
        continue;
      } else if (S_ISREG(e.st.st_mode)) {
        fillNames(claim, "", false, e.name);
        found = true;
      } else if (S_ISDIR(e.st.st_mode)) {
        std::vector<Entry> inner;
        if (Status read = readDirectory(dir + "/" + e.name, inner); !read.isOk()) return read;
        for (const Entry& f : inner) {
          if (hidden(f.name) || !S_ISREG(f.st.st_mode)) continue;
          fillNames(claim, e.name, true, f.name);
          found = true;
        }
      }
    }
    if (found) out.push_back(std::move(claim));
  }
  return Status::ok();
}

// Example: claim work/000000000007, run 12 gives work/000000000007/.list-000000000012.
std::string Spool::listPath(const Claim& claim, uint64_t run) const {
  return claim.dir + "/" + kListPrefix + numberText(run);
}

// Example: 12 gives outbox/rzl-000000000012.txt.
std::string Spool::publishedPath(uint64_t number) const {
  return folder("outbox") + "/rzl-" + numberText(number) + ".txt";
}

// Moves a claim's list into outbox/, cut to whole lines; an empty list is deleted and a missing
// one skipped, both unpublished. publishedAs starts as the run number and changes only when that
// name is taken.
Status Spool::publishList(const std::string& listPath, uint64_t run, bool& published,
                          uint64_t& publishedAs) const {
  published = false;
  publishedAs = run;
  struct stat st {};
  if (lstat(listPath.c_str(), &st) != 0) {
    return errno == ENOENT ? Status::ok() : Status::failure(errno, listPath);
  }
  if (Status whole = cutToWholeLines(listPath, st); !whole.isOk()) return whole;
  if (st.st_size == 0) {
    if (unlink(listPath.c_str()) != 0) return Status::failure(errno, listPath);
    return syncDirectory(directoryOf(listPath));
  }
  // dorVek made it in the claim, with the service's group. Only the service
  // and the recalculation's group may enter outbox/: its mode is the gate,
  // so the list itself may be read by all who get there.
  if (chmod(listPath.c_str(), 0644) != 0) return Status::failure(errno, listPath);
  // A name someone else took in outbox/ costs a number, never the list.
  for (int attempt = 0;; ++attempt) {
    Status moved = renameDurably(listPath, publishedPath(publishedAs));
    // Stops on success, on any error other than EEXIST, or when the hundredth attempt also finds
    // the name taken; that EEXIST is then returned.
    if (moved.isOk() || moved.code() != EEXIST || attempt + 1 == kPublishTries) {
      published = moved.isOk();
      return moved;
    }
    // A taken name costs a fresh number from the counter; the list keeps its content.
    if (Status next = nextNumber(publishedAs); !next.isOk()) return next;
  }
}

Status Spool::countFailure(Claim& claim, uint64_t run) const {
  // The count goes up only when the marker is on disk, so it matches what recovery would count.
  Status marked = createMarker(claim.dir + "/" + kFailedPrefix + numberText(run));
  if (marked.isOk()) ++claim.failures;
  return marked;
}

// The whole claim folder moves into done/ under its number.
Status Spool::finishDone(const Claim& claim) const {
  return renameDurably(claim.dir, folder("done") + "/" + numberText(claim.number));
}

Status Spool::quarantine(const Claim& claim, const std::string& reason) const {
  // The reason is written before the move, so a crash between the two leaves the reason in work/,
  // and recovery completes the move.
  if (Status written = writeFileAtomically(claim.dir + "/" + kReasonName, reason + "\n", 0640);
      !written.isOk()) {
    return written;
  }
  return renameDurably(claim.dir, folder("failed") + "/" + numberText(claim.number));
}

// Only what an empty claim can hold: markers, lists already handled, the
// empty terminal folder. Anything else makes rmdir fail, and the claim stays.
Status Spool::removeClaim(const std::string& dir) const {
  std::vector<Entry> entries;
  if (Status read = readDirectory(dir, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    const std::string path = dir + "/" + e.name;
    // rmdir fails on a folder that is not empty, so a terminal folder still holding a file keeps
    // the claim.
    if (S_ISDIR(e.st.st_mode)) {
      if (rmdir(path.c_str()) != 0) return Status::failure(errno, path);
    } else if (startsWith(e.name, kFailedPrefix) || unplacedList(e.name)) {
      if (unlink(path.c_str()) != 0) return Status::failure(errno, path);
    }
  }
  if (rmdir(dir.c_str()) != 0) return Status::failure(errno, dir);
  return syncDirectory(directoryOf(dir));
}

// Each count is gathered on its own; one that cannot be read stays at its default and the others
// still count.
SpoolCounts Spool::count(const timespec& now) const {
  SpoolCounts counts;
  const auto age = [&now](const timespec& then) {
    const double seconds = static_cast<double>(now.tv_sec - then.tv_sec) +
                           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
    // A time in the future, e.g. after the clock was set back, gives an age of 0.
    return seconds > 0 ? seconds : 0;
  };
  InboxScan inbox;
  if (scanInbox(inbox).isOk() && !inbox.files.empty()) {
    counts.inbox = inbox.files.size();
    // The scan sorts oldest first, so the front is the oldest file.
    counts.oldestInboxAgeSeconds = age(inbox.files.front().modified);
  }
  std::vector<Claim> claimed;
  if (claims(claimed).isOk()) counts.claimed = claimed.size();
  std::vector<FailedEntry> failed;
  if (failedEntries(failed).isOk()) counts.failed = failed.size();
  std::vector<WaitingList> lists;
  if (waitingLists(lists).isOk() && !lists.empty()) {
    counts.outbox = lists.size();
    const auto oldest = std::min_element(lists.begin(), lists.end(), [](const WaitingList& a, const WaitingList& b) {
      return before(a.published, b.published);
    });
    counts.oldestOutboxAgeSeconds = age(oldest->published);
  }
  return counts;
}

// The first entry is inbox/ itself (no terminal), then each terminal folder; file counts and the
// oldest time come from a fresh scan, and blocked folders get their error.
Status Spool::inboxFolders(std::vector<InboxFolder>& out) const {
  out.clear();
  const std::string inboxPath = folder("inbox");
  const Fd inbox = openFolder(AT_FDCWD, inboxPath);
  if (!inbox.valid()) return Status::failure(errno, inboxPath);
  InboxFolder own;
  struct stat st {};
  if (fstat(inbox.get(), &st) != 0) return Status::failure(errno, inboxPath);
  own.owner = st.st_uid;
  own.group = st.st_gid;
  own.mode = st.st_mode;
  out.push_back(own);
  std::vector<Entry> entries;
  if (Status read = readFolder(inbox.get(), inboxPath, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (hidden(e.name) || !S_ISDIR(e.st.st_mode)) continue;
    InboxFolder terminal;
    terminal.terminal = e.name;
    terminal.hasTerminal = true;
    terminal.owner = e.st.st_uid;
    terminal.group = e.st.st_gid;
    terminal.mode = e.st.st_mode;
    out.push_back(terminal);
  }
  InboxScan scan;
  if (Status scanned = scanInbox(scan); !scanned.isOk()) return scanned;
  const auto of = [&out](bool hasTerminal, const std::string& name) -> InboxFolder* {
    for (InboxFolder& f : out) {
      if (f.hasTerminal == hasTerminal && f.terminal == name) return &f;
    }
    return nullptr;  // came after the first look
  };
  for (const InboxFile& file : scan.files) {
    InboxFolder* f = of(file.hasTerminal, file.terminal);
    if (!f) continue;
    // The first file of a folder sets oldest; a later file replaces it only if older.
    if (f->files++ == 0 || before(file.modified, f->oldest)) f->oldest = file.modified;
  }
  for (const BlockedFolder& blocked : scan.blocked) {
    if (InboxFolder* f = of(true, blocked.name)) f->error = blocked.error;
  }
  return Status::ok();
}

// A numbered folder is a set-aside claim; a file or any other folder is an entry in an older form,
// numbered from its first twelve characters when those are digits.
Status Spool::failedEntries(std::vector<FailedEntry>& out) const {
  out.clear();
  const std::string failedPath = folder("failed");
  std::vector<Entry> entries;
  if (Status read = readDirectory(failedPath, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (hidden(e.name) || !(S_ISDIR(e.st.st_mode) || S_ISREG(e.st.st_mode))) continue;
    FailedEntry f;
    f.entry = e.name;
    f.claim.dir = failedPath + "/" + e.name;
    f.setAsideAt = e.st.st_mtim;
    if (!S_ISDIR(e.st.st_mode) || !parseNumber(e.name, f.claim.number)) {
      // C-[TERMINAL-]NAME from before
      f.oldFormat = true;
      (void)parseNumber(e.name.substr(0, 12), f.claim.number);
      f.files = 1;
      f.regular = S_ISREG(e.st.st_mode);
      out.push_back(std::move(f));
      continue;
    }
    std::vector<Entry> inside;
    if (Status read = readDirectory(f.claim.dir, inside); !read.isOk()) return read;
    const auto file = [&f](const Entry& x, const std::string& terminal, bool hasTerminal) {
      // Only the first file names the claim and says whether it is regular; the count still grows,
      // so a second one shows as files != 1.
      if (f.files++ == 0) {
        fillNames(f.claim, terminal, hasTerminal, x.name);
        f.regular = S_ISREG(x.st.st_mode);
      }
    };
    for (const Entry& x : inside) {
      if (startsWith(x.name, kFailedPrefix)) {
        ++f.claim.failures;
      } else if (x.name == kReasonName) {
        // The reason file's time, when present, is when the claim was set aside.
        f.setAsideAt = x.st.st_mtim;
        if (readWholeFile(f.claim.dir + "/" + x.name, f.reason).isOk()) {
          while (!f.reason.empty() && f.reason.back() == '\n') f.reason.pop_back();
        }
      } else if (hidden(x.name)) {
        continue;
      } else if (S_ISDIR(x.st.st_mode)) {
        std::vector<Entry> inner;
        if (Status read = readDirectory(f.claim.dir + "/" + x.name, inner); !read.isOk()) return read;
        for (const Entry& y : inner) {
          if (!hidden(y.name)) file(y, x.name, true);
        }
      } else {
        file(x, "", false);
      }
    }
    out.push_back(std::move(f));
  }
  return Status::ok();
}

Status Spool::waitingLists(std::vector<WaitingList>& out) const {
  out.clear();
  std::vector<Entry> entries;
  if (Status read = readDirectory(folder("outbox"), entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (!hidden(e.name) && S_ISREG(e.st.st_mode)) out.push_back({e.name, e.st.st_mtim});
  }
  return Status::ok();
}

// Moves a set-aside file back under its old name and terminal folder, then removes what is left of
// the claim. Anything but one regular file with a usable terminal name only reports why it stayed.
Status Spool::returnToInbox(const FailedEntry& entry, Returned& returned) const {
  const Claim& c = entry.claim;
  std::string latin1;
  if (entry.oldFormat) {
    returned = Returned::kOldFormat;
  } else if (entry.files == 0) {
    // What a return cut short leaves: the reason and markers alone.
    returned = Returned::kRemainsRemoved;
    const Fd claimFolder = openFolder(AT_FDCWD, c.dir);
    if (!claimFolder.valid()) return Status::failure(errno, c.dir);
    return removeSetAsideRest(claimFolder.get(), c.dir);
  } else if (entry.files != 1) {
    returned = Returned::kNotOneFile;
  } else if (!entry.regular) {
    returned = Returned::kNotRegular;
  } else if (c.hasTerminal && (terminalNameFault(c.terminal) || !terminalInLatin1(c.terminal, latin1))) {
    returned = Returned::kTerminalName;
  } else {
    returned = Returned::kReturned;
  }
  if (returned != Returned::kReturned) return Status::ok();

  const Fd claimFolder = openFolder(AT_FDCWD, c.dir);
  if (!claimFolder.valid()) return Status::failure(errno, c.dir);
  Fd from;
  if (c.hasTerminal) {
    from = openFolder(claimFolder.get(), c.terminal);
    if (!from.valid()) return Status::failure(errno, c.dir);
  }
  const std::string inboxPath = folder("inbox");
  const Fd inbox = openFolder(AT_FDCWD, inboxPath);
  if (!inbox.valid()) return Status::failure(errno, inboxPath);
  Fd to;
  if (c.hasTerminal) {
    to = openFolder(inbox.get(), c.terminal);
    if (!to.valid()) {
      // The terminal folder is not made here; without it the file stays in failed/ as kNoFolder.
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) return Status::failure(errno, inboxPath);
      returned = Returned::kNoFolder;
      return Status::ok();
    }
  }
  const int fromFd = c.hasTerminal ? from.get() : claimFolder.get();
  const int toFd = c.hasTerminal ? to.get() : inbox.get();
  if (renameat2(fromFd, c.name.c_str(), toFd, c.name.c_str(), RENAME_NOREPLACE) != 0) {
    // A file of that name already waiting in the inbox is never overwritten; the entry stays as
    // kNameTaken.
    if (errno != EEXIST) return Status::failure(errno, c.bookings);
    returned = Returned::kNameTaken;
    return Status::ok();
  }
  // The inbox side is synced first, then the claim, before the rest of the claim goes.
  if (Status synced = syncFolder(toFd, inboxPath); !synced.isOk()) return synced;
  if (Status synced = syncFolder(fromFd, c.dir); !synced.isOk()) return synced;
  return removeSetAsideRest(claimFolder.get(), c.dir);
}

// The reason, the markers and the emptied terminal folder of a claim in
// failed/, then the claim's folder. A list would make rmdir fail: it stays.
Status Spool::removeSetAsideRest(int claimFolder, const std::string& dir) const {
  std::vector<Entry> entries;
  if (Status read = readFolder(claimFolder, dir, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    int failed = 0;
    if (S_ISDIR(e.st.st_mode)) {
      failed = unlinkat(claimFolder, e.name.c_str(), AT_REMOVEDIR);
    } else if (e.name == kReasonName || startsWith(e.name, kFailedPrefix)) {
      failed = unlinkat(claimFolder, e.name.c_str(), 0);
    }
    if (failed != 0) return Status::failure(errno, dir + "/" + e.name);
  }
  if (rmdir(dir.c_str()) != 0) return Status::failure(errno, dir);
  return syncDirectory(directoryOf(dir));
}

Status Spool::makeTerminalFolder(const std::string& name, uid_t owner, gid_t group) const {
  const std::string inboxPath = folder("inbox");
  const std::string path = inboxPath + "/" + name;
  const Fd inbox = openFolder(AT_FDCWD, inboxPath);
  if (!inbox.valid()) return Status::failure(errno, inboxPath);
  // Private until its owner, group and mode are right.
  if (mkdirat(inbox.get(), name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    return Status::failure(errno, path);
  }
  const Fd terminal = openFolder(inbox.get(), name);
  // A link in its place shows as ENOTDIR, not as ELOOP.
  if (!terminal.valid()) return Status::failure(errno == ELOOP ? ENOTDIR : errno, path);
  // chown clears the setgid bit: the mode comes after it.
  if (fchown(terminal.get(), owner, group) != 0 || fchmod(terminal.get(), kTerminalFolderMode) != 0) {
    return Status::failure(errno, path);
  }
  if (Status synced = syncFolder(terminal.get(), path); !synced.isOk()) return synced;
  return syncFolder(inbox.get(), inboxPath);
}

// Returns null for a usable terminal name, else the first problem found. Example: ".T1" gives the
// message about a leading dot.
const char* terminalNameFault(const std::string& name) {
  if (name.empty()) return "ist leer";
  if (name == "." || name == "..") return "ist . oder ..";
  if (name.find('/') != std::string::npos) return "enthaelt einen Schraegstrich";
  if (hidden(name)) return "beginnt mit einem Punkt: der Dienst uebergeht solche Ordner";
  if (std::string latin1; !terminalInLatin1(name, latin1)) return kTerminalNameReason;
  return nullptr;
}

}  // namespace dorvek::run
