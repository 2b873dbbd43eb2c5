/*
 * Reads the spool's folders for dorVek-spool and the metrics, and performs the operator's two
 * repairs. Listings walk a folder entry by entry through eachInFolder and keep only the first
 * entries by name in a bounded heap (keepFirst), while the counts cover every entry. countSpool
 * leaves a part at zero when its read fails. returnToInbox decides with judgeReturn before
 * anything moves, and makeTerminalFolder locks a folder down before its final look at the
 * contents.
 */
#include "spool/views.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/durable_file.h"
#include "platform/folder.h"
#include "spool/terminal_name.h"

namespace dorvek::spool {
namespace {

// Only owner, group and mode come from st; files, oldest and error stay zero until addScan fills
// them.
InboxFolder folderOf(const std::string& terminal, bool hasTerminal, const struct stat& st) {
  InboxFolder f;
  f.terminal = terminal;
  f.hasTerminal = hasTerminal;
  f.owner = st.st_uid;
  f.group = st.st_gid;
  f.mode = st.st_mode;
  return f;
}

// What the scan counted, and the folders it could not read, into the
// folders listed before it.
void addScan(const InboxScan& scan, std::vector<InboxFolder>& out) {
  // Matched on both hasTerminal and name, searched linearly. A folder the scan saw but the listing
  // did not keep, such as one past kFoldersShown, gets nothing.
  const auto of = [&out](bool hasTerminal, const std::string& name) -> InboxFolder* {
    for (InboxFolder& f : out) {
      if (f.hasTerminal == hasTerminal && f.terminal == name) return &f;
    }
    return nullptr;  // came after the first look
  };
  for (const WaitingIn& w : scan.waiting) {
    if (InboxFolder* f = of(w.hasTerminal, w.terminal)) {
      f->files = w.files;
      f->oldest = w.oldest;
    }
  }
  // Only terminal folders can be blocked, so they are matched with hasTerminal true.
  for (const BlockedFolder& blocked : scan.blocked) {
    if (InboxFolder* f = of(true, blocked.name)) f->error = blocked.error;
  }
}

// item into the heap of at most bound items that less puts first: the
// last of them on top. Sorted at the end by std::sort_heap.
template <typename T, typename Less>
void keepFirst(std::vector<T>& heap, T&& item, size_t bound, Less less) {
  // Example with bound 3 and less by name: a, d and b fill the heap with d on top. Then c is less
  // than d, so d is popped and c takes its slot, leaving a, b and c. Then e is not less than c and
  // is dropped. A bound of 0 keeps nothing.
  if (heap.size() < bound) {
    heap.push_back(std::move(item));
    std::push_heap(heap.begin(), heap.end(), less);
  } else if (bound > 0 && less(item, heap.front())) {
    std::pop_heap(heap.begin(), heap.end(), less);
    heap.back() = std::move(item);
    std::push_heap(heap.begin(), heap.end(), less);
  }
}

void dropLineEnds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// A claim folder in failed/, read as every claim is (spool/claim.h): what
// came with the file (the first by place, and how many), its reason and
// its markers.
Status lookIntoFailed(FailedEntry& f) {
  const Fd claimFolder = openFolder(AT_FDCWD, f.claim.dir);
  if (!claimFolder.valid()) return Status::failure(errno, f.claim.dir);
  ClaimContents contents;
  if (Status read = readClaim(claimFolder.get(), f.claim.dir, contents); !read.isOk()) return read;
  f.claim.failures = contents.failures;
  f.files = contents.deliveredCount;
  // With no delivered entry, the claim gets no name or terminal and regular stays false.
  if (contents.delivered) {
    const ClaimEntry& e = *contents.delivered;
    f.claim.setFile(e.terminal, e.inTerminal, e.name);
    f.regular = e.type == ClaimEntryType::kBookingFile;
  }
  // The reason file's time replaces the entry's time that failedEntries set. A failed read of the
  // reason text does not fail the call.
  if (contents.reason) {
    f.failedAt = contents.reason->st.st_mtim;
    if (readWholeFile(f.claim.dir + "/" + kReasonName, f.reason).isOk()) dropLineEnds(f.reason);
  }
  return Status::ok();
}

// The order decides the answer. An old-format entry is never split, and an empty claim is
// kRemainsRemoved before the count test. Only one regular file whose terminal passes the unwatched
// terminalFault is kReturned.
Returned judgeReturn(const FailedEntry& entry) {
  const Claim& c = entry.claim;
  if (entry.oldFormat) return Returned::kOldFormat;
  if (entry.files == 0) return Returned::kRemainsRemoved;
  if (entry.files != 1) return Returned::kNotOneFile;
  if (!entry.regular) return Returned::kNotRegular;
  if (c.hasTerminal && terminalFault(c.terminal) != TerminalFault::kNone) return Returned::kTerminalName;
  return Returned::kReturned;
}

}  // namespace

SpoolCounts countSpool(const Spool& spool, const timespec& now) {
  SpoolCounts counts;
  // Example: now 100.2 s and then 99.7 s give 0.5. A time later than now gives 0 instead of a
  // negative age.
  const auto age = [&now](const timespec& then) {
    const double seconds = static_cast<double>(now.tv_sec - then.tv_sec) +
                           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
    return seconds > 0 ? seconds : 0;
  };
  InboxScan inbox;
  if (spool.scanInbox(inbox).isOk() && inbox.total > 0) {
    counts.inbox = inbox.total;
    counts.oldestInboxAgeSeconds = age(inbox.oldest);
  }
  std::vector<Claim> claimed;
  if (spool.claims(claimed).isOk()) counts.claimed = claimed.size();
  std::vector<FailedEntry> none;
  // A limit of 0 keeps no entry and reads no claim, so only total is counted.
  if (size_t total = 0; failedEntries(spool, none, 0, total).isOk()) counts.failed = total;
  WaitingLists lists;
  if (waitingLists(spool, lists).isOk() && lists.count > 0) {
    counts.outbox = lists.count;
    counts.oldestOutboxAgeSeconds = age(lists.oldest);
  }
  return counts;
}

Status inboxFolders(const Spool& spool, std::vector<InboxFolder>& out) {
  out.clear();
  const std::string inboxPath = spool.folder(kInbox);
  Fd inbox;
  if (Status opened = spool.openInbox(inbox); !opened.isOk()) return opened;
  struct stat st {};
  if (Status looked = statOf(inbox.get(), st, inboxPath); !looked.isOk()) return looked;
  out.push_back(folderOf("", false, st));
  // Entry by entry, only folders kept, the first kFoldersShown by name: a
  // collector may fill inbox/ with any number of entries.
  const auto byName = [](const InboxFolder& a, const InboxFolder& b) { return a.terminal < b.terminal; };
  std::vector<InboxFolder> terminals;
  const Status read = eachInFolder(inbox.get(), inboxPath, [&](const FolderEntry& e) {
    if (!isHidden(e.name) && S_ISDIR(e.st.st_mode)) keepFirst(terminals, folderOf(e.name, true, e.st), kFoldersShown, byName);
  });
  if (!read.isOk()) return read;
  // sort_heap with the same comparator leaves the kept folders in ascending name order.
  std::sort_heap(terminals.begin(), terminals.end(), byName);
  for (InboxFolder& f : terminals) out.push_back(std::move(f));
  InboxScan scan;
  // The scan runs after the listing, so its counts may belong to folders not listed. addScan drops
  // those, and listed folders it did not see stay at zero.
  if (Status scanned = spool.scanInbox(scan); !scanned.isOk()) return scanned;
  addScan(scan, out);
  return Status::ok();
}

Status failedEntries(const Spool& spool, std::vector<FailedEntry>& out, size_t limit, size_t& total) {
  out.clear();
  total = 0;
  const std::string failedPath = spool.folder(kFailed);
  const Fd folder = openFolder(AT_FDCWD, failedPath);
  if (!folder.valid()) return Status::failure(errno, failedPath);
  // Entry by entry, the first limit by name kept; only those are read.
  const auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::vector<FolderEntry> entries;
  const Status read = eachInFolder(folder.get(), failedPath, [&](const FolderEntry& e) {
    // By e.st, entries other than folders and regular files are neither counted in total nor
    // shown.
    if (isHidden(e.name) || !(S_ISDIR(e.st.st_mode) || S_ISREG(e.st.st_mode))) return;
    ++total;
    keepFirst(entries, FolderEntry(e), limit, byName);
  });
  if (!read.isOk()) return read;
  std::sort_heap(entries.begin(), entries.end(), byName);
  for (const FolderEntry& e : entries) {
    FailedEntry f;
    f.entry = e.name;
    f.claim.dir = failedPath + "/" + e.name;
    f.failedAt = e.st.st_mtim;
    // A regular file, or a folder whose name is not a number, is an entry from before claim
    // folders. It takes its number from the older name when that parses, and it counts as one
    // file.
    if (!S_ISDIR(e.st.st_mode) || !parseNumber(e.name, f.claim.number)) {
      f.oldFormat = true;
      (void)parseOlderFailedName(e.name, f.claim.number);
      f.files = 1;
      f.regular = S_ISREG(e.st.st_mode);
    } else if (Status looked = lookIntoFailed(f); !looked.isOk()) {
      return looked;
    }
    out.push_back(std::move(f));
  }
  return Status::ok();
}

Status failedEntries(const Spool& spool, std::vector<FailedEntry>& out) {
  size_t total = 0;
  return failedEntries(spool, out, SIZE_MAX, total);
}

Status waitingLists(const Spool& spool, WaitingLists& out) {
  out = WaitingLists{};
  const std::string outbox = spool.folder(kOutbox);
  const Fd folder = openFolder(AT_FDCWD, outbox);
  if (!folder.valid()) return Status::failure(errno, outbox);
  const auto byName = [](const WaitingList& a, const WaitingList& b) { return a.name < b.name; };
  const Status read = eachInFolder(folder.get(), outbox, [&](const FolderEntry& e) {
    if (isHidden(e.name) || !S_ISREG(e.st.st_mode)) return;
    // The post-increment makes the first counted list set oldest unconditionally; later lists
    // replace it only when they are earlier.
    if (out.count++ == 0 || earlier(e.st.st_mtim, out.oldest)) out.oldest = e.st.st_mtim;
    keepFirst(out.shown, WaitingList{e.name, e.st.st_mtim}, kListsShown, byName);
  });
  // Sorted even after a read error, so out holds what was seen before it, returned together with
  // that error.
  std::sort_heap(out.shown.begin(), out.shown.end(), byName);
  return read;
}

Status returnToInbox(const Spool& spool, const FailedEntry& entry, Returned& returned) {
  const Claim& c = entry.claim;
  returned = judgeReturn(entry);
  // Every other judgment returns here, before any folder is opened, and leaves the entry
  // untouched.
  if (returned != Returned::kReturned && returned != Returned::kRemainsRemoved) return Status::ok();
  const Fd claimFolder = openFolder(AT_FDCWD, c.dir);
  if (!claimFolder.valid()) return Status::failure(errno, c.dir);
  // What a return cut short leaves: the reason and markers alone.
  if (returned == Returned::kRemainsRemoved) return removeClaimRemains(claimFolder.get(), c.dir);

  Fd from;
  if (c.hasTerminal && !(from = openFolder(claimFolder.get(), c.terminal)).valid()) {
    return Status::failure(errno, c.dir);
  }
  Fd inbox;
  if (Status opened = spool.openInbox(inbox); !opened.isOk()) return opened;
  Fd to;
  // The inbox's terminal folder must still exist. When it is gone the answer is kNoFolder rather
  // than an error, and nothing has moved.
  if (c.hasTerminal && !(to = openFolder(inbox.get(), c.terminal)).valid()) {
    if (!isFolderGone(errno)) return Status::failure(errno, spool.folder(kInbox));
    returned = Returned::kNoFolder;
    return Status::ok();
  }
  const int fromFd = c.hasTerminal ? from.get() : claimFolder.get();
  const int toFd = c.hasTerminal ? to.get() : inbox.get();
  // Replace::kNever turns an existing name into EEXIST, which is reported as kNameTaken; any other
  // error is a failure.
  if (Status moved = renameBetween(fromFd, c.name, toFd, c.name, Replace::kNever); !moved.isOk()) {
    if (moved.code() != EEXIST) return Status::failure(moved.code(), c.bookings);
    returned = Returned::kNameTaken;
    return Status::ok();
  }
  // The inbox side is synced first, then the claim side, and only then are the claim's remains
  // removed.
  if (Status synced = syncFolder(toFd, spool.folder(kInbox)); !synced.isOk()) return synced;
  if (Status synced = syncFolder(fromFd, c.dir); !synced.isOk()) return synced;
  return removeClaimRemains(claimFolder.get(), c.dir);
}

Status makeTerminalFolder(const Spool& spool, const std::string& name, uid_t owner, gid_t group, FolderInside& inside) {
  const std::string inboxPath = spool.folder(kInbox);
  const std::string path = inboxPath + "/" + name;
  inside = FolderInside{};
  Fd inbox;
  if (Status opened = spool.openInbox(inbox); !opened.isOk()) return opened;
  // Private until its owner, group and mode are right.
  const Status made = makeFolderIn(inbox.get(), name, kClaimMode, path);
  // EEXIST is accepted, so an existing folder of that name is taken over below.
  if (!made.isOk() && made.code() != EEXIST) return made;
  const Fd terminal = openFolder(inbox.get(), name);
  // ELOOP, meaning a link in the name's place, is reported as ENOTDIR.
  if (!terminal.valid()) return Status::failure(errno == ELOOP ? ENOTDIR : errno, path);
  const auto look = [&]() {
    inside = FolderInside{};
    return eachInFolder(terminal.get(), path, [&](const FolderEntry& e) {
      if (inside.entries++ == 0 || e.name < inside.first) inside.first = e.name;
    });
  };
  struct stat before {};
  if (Status looked = statOf(terminal.get(), before, path); !looked.isOk()) return looked;
  // A folder already the service's holds deliveries; another's entries
  // came from whoever made the folder.
  const bool adopted = before.st_uid != owner;
  if (Status read = look(); !read.isOk()) return read;
  // Example: a folder of another user that holds one file is refused before any owner or mode is
  // changed.
  if (adopted && inside.entries > 0) return Status::failure(ENOTEMPTY, path);
  // The service's and private first, so nobody else adds an entry; then
  // looked at again: what came meanwhile is refused as well, the folder
  // given back as it was.
  if (Status set = setOwnerAndMode(terminal.get(), owner, group, kClaimMode, path); !set.isOk()) return set;
  // Entries matter only for an adopted folder; one already owned by owner may hold entries. On
  // refusal, the old owner, group and permission bits (mode & 07777) are put back.
  if (Status read = look(); adopted && (!read.isOk() || inside.entries > 0)) {
    (void)setOwnerAndMode(terminal.get(), before.st_uid, before.st_gid, before.st_mode & 07777, path);
    return read.isOk() ? Status::failure(ENOTEMPTY, path) : read;
  }
  // Only after the checks does the folder get kTerminalFolderMode; then it and inbox/ are synced.
  if (Status set = setOwnerAndMode(terminal.get(), owner, group, kTerminalFolderMode, path); !set.isOk()) return set;
  if (Status synced = syncFolder(terminal.get(), path); !synced.isOk()) return synced;
  return syncFolder(inbox.get(), inboxPath);
}

}  // namespace dorvek::spool
