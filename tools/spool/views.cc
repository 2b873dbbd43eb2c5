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
  for (const BlockedFolder& blocked : scan.blocked) {
    if (InboxFolder* f = of(true, blocked.name)) f->error = blocked.error;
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
  if (contents.delivered) {
    const ClaimEntry& e = *contents.delivered;
    f.claim.setFile(e.terminal, e.inTerminal, e.name);
    f.regular = e.type == ClaimEntryType::kBookingFile;
  }
  if (contents.reason) {
    f.failedAt = contents.reason->st.st_mtim;
    if (readWholeFile(f.claim.dir + "/" + kReasonName, f.reason).isOk()) dropLineEnds(f.reason);
  }
  return Status::ok();
}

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
  const auto age = [&now](const timespec& then) {
    const double seconds = static_cast<double>(now.tv_sec - then.tv_sec) +
                           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
    return seconds > 0 ? seconds : 0;
  };
  InboxScan inbox;
  if (spool.scanInbox(inbox).isOk() && inbox.total > 0) {
    counts.inbox = inbox.total;
    const auto oldest = std::min_element(inbox.waiting.begin(), inbox.waiting.end(),
                                         [](const WaitingIn& a, const WaitingIn& b) { return earlier(a.oldest, b.oldest); });
    counts.oldestInboxAgeSeconds = age(oldest->oldest);
  }
  std::vector<Claim> claimed;
  if (spool.claims(claimed).isOk()) counts.claimed = claimed.size();
  std::vector<FailedEntry> failed;
  if (failedEntries(spool, failed).isOk()) counts.failed = failed.size();
  std::vector<WaitingList> lists;
  if (waitingLists(spool, lists).isOk() && !lists.empty()) {
    counts.outbox = lists.size();
    const auto oldest = std::min_element(lists.begin(), lists.end(), [](const WaitingList& a, const WaitingList& b) {
      return earlier(a.published, b.published);
    });
    counts.oldestOutboxAgeSeconds = age(oldest->published);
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
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(inbox.get(), inboxPath, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    if (!isHidden(e.name) && S_ISDIR(e.st.st_mode)) out.push_back(folderOf(e.name, true, e.st));
  }
  InboxScan scan;
  if (Status scanned = spool.scanInbox(scan); !scanned.isOk()) return scanned;
  addScan(scan, out);
  return Status::ok();
}

Status failedEntries(const Spool& spool, std::vector<FailedEntry>& out) {
  out.clear();
  const std::string failedPath = spool.folder(kFailed);
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(failedPath, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    if (isHidden(e.name) || !(S_ISDIR(e.st.st_mode) || S_ISREG(e.st.st_mode))) continue;
    FailedEntry f;
    f.entry = e.name;
    f.claim.dir = failedPath + "/" + e.name;
    f.failedAt = e.st.st_mtim;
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

Status waitingLists(const Spool& spool, std::vector<WaitingList>& out) {
  out.clear();
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(spool.folder(kOutbox), entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    if (!isHidden(e.name) && S_ISREG(e.st.st_mode)) out.push_back({e.name, e.st.st_mtim});
  }
  return Status::ok();
}

Status returnToInbox(const Spool& spool, const FailedEntry& entry, Returned& returned) {
  const Claim& c = entry.claim;
  returned = judgeReturn(entry);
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
  if (c.hasTerminal && !(to = openFolder(inbox.get(), c.terminal)).valid()) {
    if (!isFolderGone(errno)) return Status::failure(errno, spool.folder(kInbox));
    returned = Returned::kNoFolder;
    return Status::ok();
  }
  const int fromFd = c.hasTerminal ? from.get() : claimFolder.get();
  const int toFd = c.hasTerminal ? to.get() : inbox.get();
  if (Status moved = renameBetween(fromFd, c.name, toFd, c.name, Replace::kNever); !moved.isOk()) {
    if (moved.code() != EEXIST) return Status::failure(moved.code(), c.bookings);
    returned = Returned::kNameTaken;
    return Status::ok();
  }
  if (Status synced = syncFolder(toFd, spool.folder(kInbox)); !synced.isOk()) return synced;
  if (Status synced = syncFolder(fromFd, c.dir); !synced.isOk()) return synced;
  return removeClaimRemains(claimFolder.get(), c.dir);
}

Status makeTerminalFolder(const Spool& spool, const std::string& name, uid_t owner, gid_t group) {
  const std::string inboxPath = spool.folder(kInbox);
  const std::string path = inboxPath + "/" + name;
  Fd inbox;
  if (Status opened = spool.openInbox(inbox); !opened.isOk()) return opened;
  // Private until its owner, group and mode are right.
  if (Status made = makeFolderIn(inbox.get(), name, kClaimMode, path); !made.isOk() && made.code() != EEXIST) {
    return made;
  }
  const Fd terminal = openFolder(inbox.get(), name);
  if (!terminal.valid()) return Status::failure(errno == ELOOP ? ENOTDIR : errno, path);
  if (Status set = setOwnerAndMode(terminal.get(), owner, group, kTerminalFolderMode, path); !set.isOk()) return set;
  if (Status synced = syncFolder(terminal.get(), path); !synced.isOk()) return synced;
  return syncFolder(inbox.get(), inboxPath);
}

}  // namespace dorvek::spool
