// Recovery after a crash: every claim in work/ read through the claim
// unit (spool/claim.h), its lists published, what a cut-short write left
// removed, and the claim finished, failed or removed.
#include <fcntl.h>

#include <cerrno>

#include "platform/durable_file.h"
#include "spool/spool.h"
#include "spool/steps.h"

namespace dorvek::spool {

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

Status Spool::recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const {
  const Fd claimFolder = openFolder(AT_FDCWD, dir);
  if (!claimFolder.valid()) return Status::failure(errno, dir);
  ClaimContents contents;
  if (Status cleared = clearLeftovers(claimFolder.get(), dir, contents, recovery); !cleared.isOk()) return cleared;
  Claim claim;
  claim.number = number;
  claim.dir = dir;
  claim.failures = contents.failures;
  if (contents.file) claim.setFile(contents.file->terminal, contents.file->inTerminal, contents.file->name);
  return finishClaim(claimFolder.get(), claim, contents, recovery);
}

// The claim's lists published in the order of their runs, then what a
// write cut short left removed (a list never renamed into place is empty;
// a cut-short copy is made again); contents is the claim read after that.
Status Spool::clearLeftovers(int claimFolder, const std::string& dir, ClaimContents& contents,
                             Recovery& recovery) const {
  for (;;) {
    if (Status read = readClaim(claimFolder, dir, contents); !read.isOk()) return read;
    if (contents.lists.empty() && contents.temporaries.empty()) return Status::ok();
    for (const uint64_t run : contents.lists) {
      bool published = false;
      uint64_t as = run;
      if (Status done = publishList(dir + "/" + listName(run), run, published, as); !done.isOk()) return done;
      if (published) recovery.published.emplace_back(run, as);
    }
    for (const ClaimEntry& e : contents.temporaries) {
      if (Status removed = removeIn(claimFolder, e.place(), false, dir); !removed.isOk()) return removed;
    }
  }
}

// A claim failed when the crash came goes on its way; one that holds what
// it should not fails; an empty one goes; a file that is not the runner's
// copy (claimed by an older runner, or linked elsewhere) is copied now.
Status Spool::finishClaim(int claimFolder, Claim& claim, const ClaimContents& contents, Recovery& recovery) const {
  if (contents.reason) {
    const std::string to = claimPlace(folder(kFailed).c_str(), claim.number);
    if (Status moved = renameDurably(claim.dir, to); !moved.isOk()) return moved;
    std::string written;
    (void)readWholeFile(to + "/" + kReasonName, written);
    while (!written.empty() && written.back() == '\n') written.pop_back();
    recovery.failed.push_back({claim, Reason::asWritten(written)});
    return Status::ok();
  }
  Reason reason;
  if (contents.unexpected) {
    reason.why = Why::kUnexpected;
    reason.name = contents.unexpected->place();
    reason.kind = contents.unexpected->st.st_mode;
  }
  if (!reason.any() && !contents.file) return removeClaim(claim.dir);
  if (!reason.any() && !fitTerminal(claim)) reason = terminalNameReason();
  if (!reason.any()) {
    const struct stat& st = contents.file->st;
    if (st.st_uid != processUser() || st.st_nlink != 1) {
      Fd terminal;
      if (claim.hasTerminal && !(terminal = openFolder(claimFolder, claim.terminal)).valid()) {
        return Status::failure(errno, claim.bookings);
      }
      const int at = claim.hasTerminal ? terminal.get() : claimFolder;
      if (Status copied = makeCopy(at, claim.name, reason); !copied.isOk()) return copied;
    }
  }
  if (!reason.any()) return Status::ok();
  recovery.failed.push_back({claim, reason});
  return moveToFailed(claim, reason);
}

}  // namespace dorvek::spool
