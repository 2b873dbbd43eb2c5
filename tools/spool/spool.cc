/*
 * Holds the spool steps that stand outside a single claim: sorting errors, reading and advancing
 * the number counter, making the folders, walking the inbox and listing claims in work/.
 * nextNumber reserves blocks of numbers, so the counter file is written only when a block runs
 * out. scanInbox opens each terminal folder from the opened inbox and feeds its entries to a
 * PassOrder. claims uses claimFolders and readClaim to give only the claims a run may try.
 */
#include "spool/spool.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/durable_file.h"
#include "spool/steps.h"
#include "spool/terminal_name.h"

namespace dorvek::spool {

// These errors come from the disk, the file system or the process rather than from one file;
// recover stops on them instead of failing the claim.
bool spoolWide(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == ENOMEM ||
         error == EMFILE || error == ENFILE;
}

bool fitTerminal(const Claim& claim) {
  return !claim.hasTerminal || terminalFault(claim.terminal) == TerminalFault::kNone;
}

Reason terminalNameReason() {
  Reason reason;
  reason.why = Why::kTerminalName;
  return reason;
}

Status readCounter(const std::string& path, uint64_t& number) {
  std::string text;
  // A missing counter starts the numbers at 1.
  number = 1;
  if (Status read = readWholeFile(path, text); !read.isOk()) return read.code() == ENOENT ? Status::ok() : read;
  char* end = nullptr;
  errno = 0;
  const uint64_t stored = std::strtoull(text.c_str(), &end, 10);
  // Digits ending at a newline or at the end of the text are accepted: "17\n" gives 17. "17x",
  // empty text, an out-of-range value or 0 give EINVAL.
  if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0') || stored == 0) {
    return Status::failure(EINVAL, path);
  }
  number = stored;
  return Status::ok();
}

Status writeCounter(const std::string& path, uint64_t next) {
  return writeFileAtomically(path, std::to_string(next) + "\n", kSequenceMode);
}

Spool::Spool(std::string root, uint64_t maxBytes) : root_(std::move(root)), maxBytes_(maxBytes) {}

Status Spool::prepare() const {
  for (const FolderMode& f : kFolderModes) {
    if (Status made = makeDirectoryDurably(folder(f.name), f.mode); !made.isOk()) return made;
  }
  // An older layout let the group into work/ and read the counter.
  for (const char* name : {kWork, kSequence}) {
    struct stat st {};
    if (!lookAtPath(folder(name), st).isOk()) continue;
    const mode_t wanted = S_ISDIR(st.st_mode) ? kClaimMode : kSequenceMode;
    // Only a path the service user owns is changed, and only when its permission bits differ from
    // the wanted mode.
    if (st.st_uid == processUser() && (st.st_mode & 07777) != wanted) {
      if (Status set = setModeOf(folder(name), wanted); !set.isOk()) return set;
    }
  }
  // What an interrupted write of the counter left beside it.
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(root_, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    // Failures to remove are ignored, so a leftover never stops the start.
    if (placedNameOf(e.name) == kSequence) (void)removeIn(AT_FDCWD, root_ + "/" + e.name, false, root_);
  }
  return Status::ok();
}

Status Spool::nextNumber(uint64_t& number) const {
  if (reservedNext_ < reservedEnd_) {
    number = reservedNext_++;
    return Status::ok();
  }
  if (Status read = readCounter(folder(kSequence), number); !read.isOk()) return read;
  // The block doubles each time the counter is written: 2, then 4, 8, up to 64. Reading n and
  // writing n+2 hands out n now and keeps n+1 for the next call without touching the file.
  const uint64_t atOnce = std::clamp<uint64_t>(reservedAtOnce_ * 2, 2, kNumbersAtOnce);
  if (Status written = writeCounter(folder(kSequence), number + atOnce); !written.isOk()) return written;
  // The reservation changes only after the write has succeeded, so a failed write reserves
  // nothing.
  reservedAtOnce_ = atOnce;
  reservedNext_ = number + 1;
  reservedEnd_ = number + atOnce;
  return Status::ok();
}

Status Spool::openInbox(Fd& inbox) const {
  inbox = openFolder(AT_FDCWD, folder(kInbox));
  return inbox.valid() ? Status::ok() : Status::failure(errno, folder(kInbox));
}

// The walk over the inbox; the order is spool/pass_order.h's.
Status Spool::scanInbox(InboxScan& scan) const {
  // The scan is reset first, so a failed walk leaves an empty scan.
  scan = InboxScan{};
  const std::string inboxPath = folder(kInbox);
  Fd inbox;
  if (Status opened = openInbox(inbox); !opened.isOk()) return opened;
  PassOrder pass;
  FolderFiles top;
  const Status read = eachInFolder(inbox.get(), inboxPath, [&](const FolderEntry& e) {
    if (isHidden(e.name)) return;
    if (!S_ISDIR(e.st.st_mode)) {
      top.offer({e.name, "", false, 0, 0, e.st.st_ctim, e.st.st_mtim});
      return;
    }
    const Fd terminal = openFolder(inbox.get(), e.name);
    struct stat st {};
    const int error = !terminal.valid() ? errno : statOf(terminal.get(), st, inboxPath).code();
    if (error != 0) {
      if (!isFolderGone(error)) pass.blocked(e.name, error);
      return;  // else gone or swapped meanwhile: the next look sees it
    }
    // A folder the service cannot move files out of is one entry, never
    // read: its files would fill the pass with takes that all fail.
    if (!processMayMoveOutOf(st)) {
      pass.blocked(e.name, EACCES);
      return;
    }
    FolderFiles inner;
    const Status innerRead = eachInFolder(terminal.get(), inboxPath + "/" + e.name, [&](const FolderEntry& f) {
      if (!isHidden(f.name) && !S_ISDIR(f.st.st_mode)) {
        // Device and inode come from the opened folder, not the listed entry, so each file names
        // the folder actually read.
        inner.offer({f.name, e.name, true, st.st_dev, st.st_ino, f.st.st_ctim, f.st.st_mtim});
      }
    });
    if (!innerRead.isOk()) {
      // A folder that fails partway is counted as blocked, and none of its files join the pass.
      pass.blocked(e.name, innerRead.code());
      return;
    }
    pass.add(std::move(inner), e.name, true);
  });
  if (!read.isOk()) return read;
  // inbox/ itself is added after the walk. Its place in the order comes from the comparisons, not
  // from when add is called.
  pass.add(std::move(top), "", false);
  scan = pass.finish();
  return Status::ok();
}

Status Spool::claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const {
  out.clear();
  const std::string work = folder(kWork);
  std::vector<FolderEntry> entries;
  if (Status read = readFolder(work, entries); !read.isOk()) return read;
  for (const FolderEntry& e : entries) {
    uint64_t number = 0;
    // Only folders named by exactly twelve digits are claims; anything else in work/ is passed
    // over.
    if (S_ISDIR(e.st.st_mode) && parseNumber(e.name, number)) out.emplace_back(number, work + "/" + e.name);
  }
  return Status::ok();
}

Status Spool::claims(std::vector<Claim>& out) const {
  out.clear();
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    const Fd claimFolder = openFolder(AT_FDCWD, dir);
    // One claim folder that will not open fails the whole listing.
    if (!claimFolder.valid()) return Status::failure(errno, dir);
    ClaimContents contents;
    if (Status read = readClaim(claimFolder.get(), dir, contents); !read.isOk()) return read;
    if (!contents.bookingFileAlone() || contents.reason) continue;
    Claim claim;
    claim.number = number;
    claim.dir = dir;
    claim.failures = contents.failures;
    claim.setFile(contents.file->terminal, contents.file->inTerminal, contents.file->name);
    out.push_back(std::move(claim));
  }
  return Status::ok();
}

}  // namespace dorvek::spool
