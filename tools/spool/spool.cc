#include "spool/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/durable_file.h"
#include "platform/shown_text.h"
#include "spool/terminal_name.h"
#include "spool/texts.h"

namespace dorvek::spool {
namespace {

constexpr unsigned kCopyMode = 0640;
constexpr unsigned kPublishedMode = 0644;

// Errors no single file causes: the run ends, the file stays for the next.
bool spoolWide(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == ENOMEM ||
         error == EMFILE || error == ENFILE;
}

// A power cut between a line's write and its sync can keep part of the
// line (the file grows page by page); that line's booking was never sent,
// and the recalculation must never read a cut key. st gets the new size.
Status cutToWholeLines(const std::string& path, struct stat& st) {
  if (st.st_size == 0) return Status::ok();
  const Fd list(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!list.valid()) return Status::failure(errno, path);
  off_t end = st.st_size;
  char buffer[4096];
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(list.get(), buffer, static_cast<size_t>(end - from), from);
    if (n != end - from) return Status::failure(n < 0 ? errno : EIO, path);
    const char* newline = static_cast<const char*>(memrchr(buffer, '\n', static_cast<size_t>(n)));
    if (newline != nullptr) {
      end = from + (newline - buffer) + 1;
      break;
    }
    end = from;
  }
  if (end == st.st_size) return Status::ok();
  if (ftruncate(list.get(), end) != 0 || fsync(list.get()) != 0) return Status::failure(errno, path);
  st.st_size = end;
  return Status::ok();
}

Reason terminalNameReason() {
  Reason reason;
  reason.why = Why::kTerminalName;
  return reason;
}

// What name in folder is now, looked at on a descriptor of the entry
// itself, never followed; false when it is gone.
bool lookAt(int folder, const std::string& name, struct stat& st) {
  const Fd entry(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return entry.valid() && fstat(entry.get(), &st) == 0;
}

// A folder in a claim that only the service can have filled: its own and
// writable by nobody else. Anything else came with a collector's entry.
bool madeByService(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool fitTerminal(const Claim& claim) {
  return !claim.hasTerminal || terminalFault(claim.terminal) == TerminalFault::kNone;
}

// The counter's next number: 1 before the first.
Status readCounter(const std::string& path, uint64_t& number) {
  std::string text;
  number = 1;
  if (Status read = readWholeFile(path, text); !read.isOk()) return read.code() == ENOENT ? Status::ok() : read;
  char* end = nullptr;
  errno = 0;
  const uint64_t stored = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0') || stored == 0) {
    return Status::failure(EINVAL, path);
  }
  number = stored;
  return Status::ok();
}

Status writeCounter(const std::string& path, uint64_t next) {
  return writeFileAtomically(path, std::to_string(next) + "\n", kSequenceMode);
}

// a before b by change time, then by place in the inbox.
bool changedFirst(const InboxFile& a, const InboxFile& b) {
  if (earlier(a.changed, b.changed)) return true;
  if (earlier(b.changed, a.changed)) return false;
  if (a.hasTerminal != b.hasTerminal) return !a.hasTerminal;
  return a.terminal != b.terminal ? a.terminal < b.terminal : a.name < b.name;
}

// item into the heap of at most bound items that less puts first: the
// last of them on top, and goes for one before it.
template <typename T, typename Less>
void keepFirst(std::vector<T>& heap, T&& item, size_t bound, Less less) {
  if (heap.size() < bound) {
    heap.push_back(std::move(item));
    std::push_heap(heap.begin(), heap.end(), less);
  } else if (less(item, heap.front())) {
    std::pop_heap(heap.begin(), heap.end(), less);
    heap.back() = std::move(item);
    std::push_heap(heap.begin(), heap.end(), less);
  }
}

// One folder of the inbox as the scan reads it: every file counted, the
// oldest kept.
struct FolderFiles {
  WaitingIn count;
  std::vector<InboxFile> oldest;

  void offer(InboxFile&& file) {
    if (count.files++ == 0 || earlier(file.modified, count.oldest)) count.oldest = file.modified;
    keepFirst(oldest, std::move(file), kPassFiles, changedFirst);
  }
};

// The files of one pass: the rank of each in its folder (0 = its oldest)
// first, then its folder's oldest file, then the folder's name.
class PassFiles {
 public:
  void add(FolderFiles&& folder, const std::string& terminal, bool hasTerminal, InboxScan& scan) {
    if (folder.count.files == 0) return;
    folder.count.terminal = terminal;
    folder.count.hasTerminal = hasTerminal;
    scan.total += folder.count.files;
    scan.waiting.push_back(std::move(folder.count));
    std::sort(folder.oldest.begin(), folder.oldest.end(), changedFirst);
    const timespec head = folder.oldest.front().changed;
    for (size_t rank = 0; rank < folder.oldest.size(); ++rank) {
      keepFirst(kept_, Ranked{rank, head, std::move(folder.oldest[rank])}, kPassFiles, before);
    }
  }

  std::vector<InboxFile> inTurn() {
    std::sort(kept_.begin(), kept_.end(), before);
    std::vector<InboxFile> files;
    files.reserve(kept_.size());
    for (Ranked& r : kept_) files.push_back(std::move(r.file));
    return files;
  }

 private:
  struct Ranked {
    size_t rank;
    timespec head;
    InboxFile file;
  };
  static bool before(const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (earlier(a.head, b.head)) return true;
    if (earlier(b.head, a.head)) return false;
    if (a.file.hasTerminal != b.file.hasTerminal) return !a.file.hasTerminal;
    return a.file.terminal < b.file.terminal;
  }
  std::vector<Ranked> kept_;
};

}  // namespace

void Claim::setFile(const std::string& terminalName, bool inTerminal, const std::string& fileName) {
  terminal = terminalName;
  hasTerminal = inTerminal;
  name = fileName;
  bookings = dir + "/" + (inTerminal ? terminalName + "/" : "") + fileName;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

std::string shownInboxFolder(const std::string& terminal, bool hasTerminal, size_t maxBytes) {
  return std::string(kInbox) + "/" + (hasTerminal ? shownName(terminal, maxBytes) + "/" : "");
}

std::string shownPlace(const char* folder, const InboxFile& file) {
  std::string shown = std::string(folder) + "/";
  if (file.hasTerminal) shown += shownName(file.terminal) + "/";
  return shown + shownName(file.name);
}

std::string shownInClaim(const Claim& claim, size_t maxBytes) {
  return (claim.hasTerminal ? shownName(claim.terminal, maxBytes) + "/" : "") + shownName(claim.name, maxBytes);
}

std::string shownPlace(const char* folder, const Claim& claim, size_t maxBytes) {
  return claimPlace(folder, claim.number) + "/" + shownInClaim(claim, maxBytes);
}

std::string shownInboxPlace(const Claim& claim, size_t maxBytes) {
  return std::string(kInbox) + "/" + shownInClaim(claim, maxBytes);
}

Spool::Spool(std::string root, uint64_t maxBytes) : root_(std::move(root)), maxBytes_(maxBytes) {}

Status Spool::prepare() const {
  for (const FolderMode& f : kFolderModes) {
    if (Status made = makeDirectoryDurably(folder(f.name), f.mode); !made.isOk()) return made;
  }
  // An older layout let the group into work/ and read the counter.
  for (const char* name : {kWork, kSequence}) {
    struct stat st {};
    if (lstat(folder(name).c_str(), &st) != 0) continue;
    const mode_t wanted = S_ISDIR(st.st_mode) ? kClaimMode : kSequenceMode;
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != wanted &&
        chmod(folder(name).c_str(), wanted) != 0) {
      return Status::failure(errno, folder(name));
    }
  }
  // What an interrupted write of the counter left beside it.
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(root_, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    if (placedNameOf(e.name) == kSequence) unlink((root_ + "/" + e.name).c_str());
  }
  return Status::ok();
}

Status Spool::nextNumber(uint64_t& number) const {
  if (Status read = readCounter(folder(kSequence), number); !read.isOk()) return read;
  return writeCounter(folder(kSequence), number + 1);
}

Status Spool::openInbox(Fd& inbox) const {
  inbox = openFolder(AT_FDCWD, folder(kInbox));
  return inbox.valid() ? Status::ok() : Status::failure(errno, folder(kInbox));
}

Status Spool::scanInbox(InboxScan& scan) const {
  scan = InboxScan{};
  const std::string inboxPath = folder(kInbox);
  Fd inbox;
  if (Status opened = openInbox(inbox); !opened.isOk()) return opened;
  PassFiles pass;
  FolderFiles top;
  const Status read = eachInFolder(inbox.get(), inboxPath, [&](const FolderEntry& e) {
    if (isHidden(e.name)) return;
    if (!S_ISDIR(e.st.st_mode)) {
      top.offer({e.name, "", false, 0, 0, e.st.st_ctim, e.st.st_mtim});
      return;
    }
    const Fd terminal = openFolder(inbox.get(), e.name);
    struct stat st {};
    if (!terminal.valid() || fstat(terminal.get(), &st) != 0) {
      if (!isFolderGone(errno)) scan.blocked.push_back({e.name, errno});
      return;  // else gone or swapped meanwhile: the next look sees it
    }
    FolderFiles inner;
    const Status innerRead = eachInFolder(terminal.get(), inboxPath + "/" + e.name, [&](const FolderEntry& f) {
      if (!isHidden(f.name) && !S_ISDIR(f.st.st_mode)) {
        inner.offer({f.name, e.name, true, st.st_dev, st.st_ino, f.st.st_ctim, f.st.st_mtim});
      }
    });
    if (!innerRead.isOk()) {
      scan.blocked.push_back({e.name, innerRead.code()});
      return;
    }
    pass.add(std::move(inner), e.name, true, scan);
  });
  if (!read.isOk()) return read;
  pass.add(std::move(top), "", false, scan);
  scan.files = pass.inTurn();
  return Status::ok();
}

Status Spool::take(const InboxFile& file, TakeResult& result) const {
  result = TakeResult{};
  Fd inbox;
  if (Status opened = openInbox(inbox); !opened.isOk()) return opened;
  Fd terminal;
  if (file.hasTerminal) {
    if (Status opened = openTerminalToTake(inbox.get(), file, terminal, result); !opened.isOk()) return opened;
    if (!terminal.valid()) return Status::ok();
  }
  const int from = file.hasTerminal ? terminal.get() : inbox.get();
  // A folder in the file's place is a collector's: never moved, left where
  // it is. (The copy looks again after the claim, which goes by name.)
  struct stat st {};
  if (!lookAt(from, file.name, st) || S_ISDIR(st.st_mode)) return Status::ok();
  Claim& claim = result.claim;
  Fd claimFolder;
  Fd into;
  if (Status made = newClaim(file, claim, claimFolder, into); !made.isOk()) return made;
  bool moved = false;
  if (Status taken = moveIntoClaim(from, into.get(), file, result, moved); !taken.isOk() || !moved) return taken;

  // From here the file is the runner's: whatever is wrong with it fails
  // it, the run goes on with the others.
  if (!fitTerminal(claim)) {
    result.reason = terminalNameReason();
  } else if (Status copied = makeCopy(into.get(), file.name, result.reason); !copied.isOk()) {
    return copied;
  }
  if (!result.reason.any()) {
    result.taken = Taken::kClaimed;
    return Status::ok();
  }
  result.taken = Taken::kFailed;
  return moveToFailed(claim, result.reason);
}

// The scanned file's terminal folder, still the one scanned; left invalid
// when its file is not to be taken now (result says whether it is blocked).
Status Spool::openTerminalToTake(int inbox, const InboxFile& file, Fd& terminal, TakeResult& result) const {
  terminal = openFolder(inbox, file.terminal);
  struct stat st {};
  if (!terminal.valid() || fstat(terminal.get(), &st) != 0) {
    const int error = errno;
    terminal = Fd();
    if (spoolWide(error)) return Status::failure(error, folder(kInbox) + "/" + file.terminal);
    if (error == EACCES || error == EPERM) {
      result.taken = Taken::kFolderBlocked;
      result.error = error;
    }
    return Status::ok();  // else gone or a link now: the next look sees it
  }
  // Swapped for another folder since the scan: not what was scanned.
  if (st.st_dev != file.folderDevice || st.st_ino != file.folderInode) terminal = Fd();
  return Status::ok();
}

// A new claim for file: work/C and, for a terminal, its folder in it;
// into is where the file goes.
Status Spool::newClaim(const InboxFile& file, Claim& claim, Fd& claimFolder, Fd& into) const {
  if (Status next = nextNumber(claim.number); !next.isOk()) return next;
  claim.dir = claimPlace(folder(kWork).c_str(), claim.number);
  claim.setFile(file.terminal, file.hasTerminal, file.name);
  if (Status made = makeDirectoryDurably(claim.dir, kClaimMode); !made.isOk()) return made;
  claimFolder = openFolder(AT_FDCWD, claim.dir);
  if (!claimFolder.valid()) return Status::failure(errno, claim.dir);
  if (!file.hasTerminal) {
    into = openFolder(AT_FDCWD, claim.dir);
  } else {
    if (mkdirat(claimFolder.get(), file.terminal.c_str(), kClaimMode) != 0) return Status::failure(errno, claim.dir);
    if (Status synced = syncFolder(claimFolder.get(), claim.dir); !synced.isOk()) return synced;
    into = openFolder(claimFolder.get(), file.terminal);
  }
  return into.valid() ? Status::ok() : Status::failure(errno, claim.dir);
}

// The rename out of the collectors' folder. Not moved: the empty claim
// goes again, and result tells whether the folder is blocked.
Status Spool::moveIntoClaim(int from, int into, const InboxFile& file, TakeResult& result, bool& moved) const {
  const std::string inboxPath = folder(kInbox);
  const Status renamed = renameBetween(from, file.name, into, file.name, Replace::kNever);
  moved = renamed.isOk();
  if (!moved) {
    if (Status removed = removeClaim(result.claim.dir); !removed.isOk()) return removed;
    if (renamed.code() == ENOENT || spoolWide(renamed.code())) {
      return renamed.code() == ENOENT ? Status::ok() : Status::failure(renamed.code(), inboxPath);
    }
    // A folder swapped in since the look (the service cannot move a
    // collector's folder): that entry waits, the folder is not blocked.
    struct stat st {};
    if (!lookAt(from, file.name, st) || S_ISDIR(st.st_mode)) return Status::ok();
    if (!file.hasTerminal) return Status::failure(renamed.code(), inboxPath);
    result.taken = Taken::kFolderBlocked;
    result.error = renamed.code();
    return Status::ok();
  }
  if (Status synced = syncFolder(into, result.claim.dir); !synced.isOk()) return synced;
  return syncFolder(from, inboxPath);
}

// The claimed file replaced by a copy of the service user's: no collector
// can change what a run reads and done/ keeps. reason says why not.
Status Spool::makeCopy(int folder, const std::string& name, Reason& reason) const {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::failure(errno, name);
  if (!S_ISREG(st.st_mode)) {
    reason.why = Why::kNotRegular;
    reason.kind = st.st_mode;
    return Status::ok();
  }
  const Fd source(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.valid()) {
    if (spoolWide(errno)) return Status::failure(errno, name);
    reason.why = Why::kUnreadable;
    reason.error = errno;
    return Status::ok();
  }
  if (fstat(source.get(), &st) != 0) return Status::failure(errno, name);
  if (!S_ISREG(st.st_mode)) {
    reason.why = Why::kNotRegular;
    reason.kind = st.st_mode;
    return Status::ok();
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes_) {
    reason.why = Why::kTooLarge;
    reason.amount = static_cast<uint64_t>(st.st_size);
    return Status::ok();
  }
  return copyBytes(source.get(), folder, name, reason);
}

// The bytes of source in a new file made beside (createBesideIn, kCopyName),
// which then takes the name: the collector's file goes with the rename.
Status Spool::copyBytes(int source, int folder, const std::string& name, Reason& reason) const {
  int fd = -1;
  std::string copyName;
  if (Status created = createBesideIn(folder, kCopyName, kCopyMode, fd, copyName); !created.isOk()) return created;
  Fd copy(fd);
  Status result;
  uint64_t total = 0;
  char buffer[1 << 16];
  while (result.isOk()) {
    const ssize_t n = read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = Status::failure(errno, name);
      break;
    }
    total += static_cast<uint64_t>(n);
    if (total > maxBytes_) {  // grew after the look at its size
      reason.why = Why::kTooLarge;
      reason.amount = total;
      break;
    }
    if (Status written = writeAll(copy.get(), std::string_view(buffer, static_cast<size_t>(n))); !written.isOk()) {
      result = Status::failure(written.code(), copyName);
    }
  }
  if (result.isOk() && !reason.any() && fsync(copy.get()) != 0) result = Status::failure(errno, copyName);
  copy = Fd();
  if (result.isOk() && !reason.any()) result = renameBetween(folder, copyName, folder, name, Replace::kAny);
  if (!result.isOk() || reason.any()) {
    unlinkat(folder, copyName.c_str(), 0);
    return result;
  }
  return syncFolder(folder, name);
}

Status Spool::claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const {
  out.clear();
  const std::string work = folder(kWork);
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(work, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    uint64_t number = 0;
    if (S_ISDIR(e.st.st_mode) && parseNumber(e.name, number)) out.emplace_back(number, work + "/" + e.name);
  }
  return Status::ok();
}

Status Spool::recover(Recovery& recovery) const {
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    const Status recovered = recoverClaim(number, dir, recovery);
    if (recovered.isOk()) continue;
    if (spoolWide(recovered.code())) return recovered;
    // One claim that cannot be cleared goes to failed/ as it is; the others go on.
    FailedClaim aside;
    aside.claim.number = number;
    aside.claim.dir = dir;
    aside.reason.why = Why::kUncleared;
    aside.reason.error = recovered.code();
    const Status moved = moveToFailed(aside.claim, aside.reason);
    if (!moved.isOk()) {
      if (spoolWide(moved.code())) return moved;
      recovery.left.push_back(recovered);
      continue;
    }
    recovery.failed.push_back(std::move(aside));
  }
  return Status::ok();
}

// What a claim holds, as recovery finds it.
struct Spool::ClaimLook {
  Claim claim;
  int bookingFiles = 0;
  bool reasonWritten = false;
  Reason unexpected;
};

Status Spool::recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const {
  const Fd claimFolder = openFolder(AT_FDCWD, dir);
  if (!claimFolder.valid()) return Status::failure(errno, dir);
  if (Status published = publishLeftLists(claimFolder.get(), dir, recovery); !published.isOk()) return published;
  ClaimLook look;
  look.claim.number = number;
  look.claim.dir = dir;
  if (Status looked = lookIntoClaim(claimFolder.get(), look); !looked.isOk()) return looked;
  return finishClaim(look, recovery);
}

// By name is by run number: the lists go out in the order of their runs.
Status Spool::publishLeftLists(int claimFolder, const std::string& dir, Recovery& recovery) const {
  std::vector<FolderEntry> inside;
  if (Status read = readFolder(claimFolder, dir, inside); !read.isOk()) return read;
  for (const FolderEntry& f : inside) {
    uint64_t run = 0;
    if (!parseListName(f.name, run)) continue;
    bool published = false;
    uint64_t as = run;
    if (Status done = publishList(dir + "/" + f.name, run, published, as); !done.isOk()) return done;
    if (published) recovery.published.emplace_back(run, as);
  }
  return Status::ok();
}

// Counts the claim's entries, removes what a cut-short write left, and
// notes the first entry that does not belong.
Status Spool::lookIntoClaim(int claimFolder, ClaimLook& look) const {
  const std::string& dir = look.claim.dir;
  const auto one = [&](const FolderEntry& e, int at, const std::string& terminal, bool hasTerminal) -> Status {
    if (isHidden(e.name) && S_ISREG(e.st.st_mode)) {
      // A list never renamed into place is empty; a cut-short copy is made again.
      if (isCutShortWrite(e.name) || isUnplacedList(e.name)) {
        if (unlinkat(at, e.name.c_str(), 0) != 0) return Status::failure(errno, dir);
      } else if (isFailedMarker(e.name)) {
        ++look.claim.failures;
      } else if (e.name == kReasonName) {
        look.reasonWritten = true;
      }
    } else if (S_ISREG(e.st.st_mode) && look.bookingFiles++ == 0) {
      look.claim.setFile(terminal, hasTerminal, e.name);
    } else if (!look.unexpected.any()) {
      look.unexpected.why = Why::kUnexpected;
      look.unexpected.name = hasTerminal ? terminal + "/" + e.name : e.name;
      look.unexpected.kind = e.st.st_mode;
    }
    return Status::ok();
  };
  std::vector<FolderEntry> current;
  if (Status read = readFolder(claimFolder, dir, current); !read.isOk()) return read;
  for (const FolderEntry& e : current) {
    if (!madeByService(e.st) || isHidden(e.name)) {
      if (Status looked = one(e, claimFolder, "", false); !looked.isOk()) return looked;
      continue;
    }
    const Fd terminal = openFolder(claimFolder, e.name);
    std::vector<FolderEntry> inner;
    if (!terminal.valid()) return Status::failure(errno, dir + "/" + e.name);
    if (Status read = readFolder(terminal.get(), dir, inner); !read.isOk()) return read;
    for (const FolderEntry& f : inner) {
      if (Status looked = one(f, terminal.get(), e.name, true); !looked.isOk()) return looked;
    }
  }
  return Status::ok();
}

// A claim failed when the crash came goes on its way; one that holds what
// it should not fails; an empty one goes; a file that is not the runner's
// copy (claimed by an older runner, or linked elsewhere) is copied now.
Status Spool::finishClaim(ClaimLook& look, Recovery& recovery) const {
  Claim& claim = look.claim;
  if (look.reasonWritten) {
    const std::string to = claimPlace(folder(kFailed).c_str(), claim.number);
    if (Status moved = renameDurably(claim.dir, to); !moved.isOk()) return moved;
    std::string written;
    (void)readWholeFile(to + "/" + kReasonName, written);
    while (!written.empty() && written.back() == '\n') written.pop_back();
    recovery.failed.push_back({claim, Reason::asWritten(written)});
    return Status::ok();
  }
  Reason reason = look.unexpected;
  if (!reason.any() && look.bookingFiles == 0) return removeClaim(claim.dir);
  if (!reason.any() && !fitTerminal(claim)) reason = terminalNameReason();
  if (!reason.any()) {
    struct stat st {};
    if (lstat(claim.bookings.c_str(), &st) != 0) return Status::failure(errno, claim.bookings);
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
      const Fd at = openFolder(AT_FDCWD, directoryOf(claim.bookings));
      if (!at.valid()) return Status::failure(errno, claim.bookings);
      if (Status copied = makeCopy(at.get(), claim.name, reason); !copied.isOk()) return copied;
    }
  }
  if (!reason.any()) return Status::ok();
  recovery.failed.push_back({claim, reason});
  return moveToFailed(claim, reason);
}

Status Spool::claims(std::vector<Claim>& out) const {
  out.clear();
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    Claim claim;
    claim.number = number;
    claim.dir = dir;
    std::vector<FolderEntry> entries;
    if (Status read = readFolder(dir, entries); !read.isOk()) return read;
    bool found = false;
    for (const FolderEntry& e : entries) {
      if (isFailedMarker(e.name)) {
        ++claim.failures;
      } else if (isHidden(e.name)) {
        continue;
      } else if (S_ISREG(e.st.st_mode)) {
        claim.setFile("", false, e.name);
        found = true;
      } else if (madeByService(e.st)) {
        std::vector<FolderEntry> inner;
        if (Status read = readFolder(dir + "/" + e.name, inner); !read.isOk()) return read;
        for (const FolderEntry& f : inner) {
          if (isHidden(f.name) || !S_ISREG(f.st.st_mode)) continue;
          claim.setFile(e.name, true, f.name);
          found = true;
        }
      }
    }
    if (found) out.push_back(std::move(claim));
  }
  return Status::ok();
}

std::string Spool::listPath(const Claim& claim, uint64_t run) const { return claim.dir + "/" + listName(run); }

std::string Spool::publishedPath(uint64_t number) const { return root_ + "/" + publishedPlace(number); }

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
  if (chmod(listPath.c_str(), kPublishedMode) != 0) return Status::failure(errno, listPath);
  // A name someone else took in outbox/ costs numbers, never the list, and
  // no number of planted names ends the run: each loop moves past every
  // name taken then, and only a name taken between the look and the rename
  // comes round again.
  for (;;) {
    Status moved = renameDurably(listPath, publishedPath(publishedAs));
    if (moved.code() != EEXIST) {
      published = moved.isOk();
      return moved;
    }
    if (Status next = freeListNumber(publishedAs); !next.isOk()) return next;
  }
}

// A number from the counter, past every name taken in outbox/, and the
// counter moved past it before the rename: no later run is given it, so
// the names keep the order of the runs.
Status Spool::freeListNumber(uint64_t& number) const {
  const std::string counter = folder(kSequence);
  if (Status read = readCounter(counter, number); !read.isOk()) return read;
  struct stat st {};
  while (lstat(publishedPath(number).c_str(), &st) == 0) ++number;
  return writeCounter(counter, number + 1);
}

Status Spool::countFailure(Claim& claim, uint64_t run) const {
  Status marked = createMarker(claim.dir + "/" + failedMarkerName(run));
  if (marked.isOk()) ++claim.failures;
  return marked;
}

Status Spool::finishDone(const Claim& claim) const {
  return renameDurably(claim.dir, claimPlace(folder(kDone).c_str(), claim.number));
}

Status Spool::moveToFailed(const Claim& claim, const Reason& reason) const {
  if (Status written = writeFileAtomically(claim.dir + "/" + kReasonName, reasonText(reason) + "\n", 0640);
      !written.isOk()) {
    return written;
  }
  return renameDurably(claim.dir, claimPlace(folder(kFailed).c_str(), claim.number));
}

// Only what an empty claim can hold: markers, lists already handled, the
// empty terminal folder. Anything else makes rmdir fail, and the claim stays.
Status Spool::removeClaim(const std::string& dir) const {
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(dir, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (S_ISDIR(e.st.st_mode)) {
      if (rmdir(path.c_str()) != 0) return Status::failure(errno, path);
    } else if (isFailedMarker(e.name) || isUnplacedList(e.name)) {
      if (unlink(path.c_str()) != 0) return Status::failure(errno, path);
    }
  }
  if (rmdir(dir.c_str()) != 0) return Status::failure(errno, dir);
  return syncDirectory(directoryOf(dir));
}

}  // namespace dorvek::spool
