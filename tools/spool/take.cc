// Taking a scanned file: a new claim, the rename out of the collectors'
// folder relative to the opened folder, and the service's own copy.
#include <fcntl.h>

#include <cerrno>

#include "platform/durable_file.h"
#include "spool/spool.h"
#include "spool/steps.h"

namespace dorvek::spool {
namespace {

constexpr unsigned kCopyMode = 0640;

// What name in folder is now, looked at on a descriptor of the entry
// itself, never followed; false when it is gone.
bool lookAt(int folder, const std::string& name, struct stat& st) {
  const Fd entry = openEntry(folder, name);
  return entry.valid() && statOf(entry.get(), st, name).isOk();
}

}  // namespace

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
  // Checked where only the service can write: the entry looked at, or it
  // goes back (a neighbour's exchange between the look and the move).
  if (struct stat now {}; !lookAt(into.get(), file.name, now) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return putBack(into.get(), from, file, result);
  }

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
  // No copy took the name (its folder's sync made the move durable too).
  if (Status synced = syncFolder(into.get(), claim.dir); !synced.isOk()) return synced;
  result.taken = Taken::kFailed;
  return moveToFailed(claim, result.reason);
}

// The scanned file's terminal folder, still the one scanned; left invalid
// when its file is not to be taken now (result says whether it is blocked).
Status Spool::openTerminalToTake(int inbox, const InboxFile& file, Fd& terminal, TakeResult& result) const {
  terminal = openFolder(inbox, file.terminal);
  struct stat st {};
  int error = !terminal.valid() ? errno : statOf(terminal.get(), st, file.terminal).code();
  if (error == 0 && !processMayMoveOutOf(st)) error = EACCES;
  if (error != 0) {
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
    if (Status made = makeFolderIn(claimFolder.get(), file.terminal, kClaimMode, claim.dir); !made.isOk()) return made;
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
    // The folder's mode lets the service move files out (judged before),
    // so a refusal is the entry's: a collector's folder exchanged in since
    // the look. It waits; the folder is not blocked and the run goes on.
    return Status::ok();
  }
  // The claim's side is synced by the copy that replaces the file, or by
  // take() when none does.
  return syncFolder(from, inboxPath);
}

// What was moved into the claim is not what was looked at: back to its
// place, never replacing (else beside it, hidden, where no pass takes it),
// and the claim goes; the next look sees the entry again.
Status Spool::putBack(int into, int from, const InboxFile& file, TakeResult& result) const {
  const std::string inboxPath = folder(kInbox);
  Status back = renameBetween(into, file.name, from, file.name, Replace::kNever);
  if (!back.isOk() && back.code() == EEXIST) {
    back = renameBetween(into, file.name, from, "." + file.name + ".zurueck-" + numberText(result.claim.number),
                         Replace::kNever);
  }
  if (!back.isOk()) {
    // Left in the claim, which is never offered (claim.h): recovery sets it aside.
    return spoolWide(back.code()) ? Status::failure(back.code(), inboxPath) : Status::ok();
  }
  if (Status synced = syncFolder(from, inboxPath); !synced.isOk()) return synced;
  const std::string dir = result.claim.dir;
  result = TakeResult{};
  return removeClaim(dir);
}

// The claimed file replaced by a copy of the service user's: no collector
// can change what a run reads and done/ keeps. reason says why not.
Status Spool::makeCopy(int folder, const std::string& name, Reason& reason) const {
  struct stat st {};
  {
    const Fd entry = openEntry(folder, name);
    if (!entry.valid()) return Status::failure(errno, name);
    if (Status looked = statOf(entry.get(), st, name); !looked.isOk()) return looked;
  }
  if (!S_ISREG(st.st_mode)) {
    reason.why = Why::kNotRegular;
    reason.kind = st.st_mode;
    return Status::ok();
  }
  const Fd source = openToRead(folder, name);
  if (!source.valid()) {
    if (spoolWide(errno)) return Status::failure(errno, name);
    reason.why = Why::kUnreadable;
    reason.error = errno;
    return Status::ok();
  }
  if (Status looked = statOf(source.get(), st, name); !looked.isOk()) return looked;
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
  // The copy is made beside (kCopyName) and then takes the name: the
  // collector's file goes with the rename.
  uint64_t copied = 0;
  if (Status done = copyInto(source.get(), folder, kCopyName, name, kCopyMode, maxBytes_, copied); !done.isOk()) {
    return done;
  }
  if (copied > maxBytes_) {  // grew after the look at its size
    reason.why = Why::kTooLarge;
    reason.amount = copied;
  }
  return Status::ok();
}

}  // namespace dorvek::spool
