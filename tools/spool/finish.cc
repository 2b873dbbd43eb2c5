// Lists and finishing: a run's list published, a refusal counted, the
// claim to done/ or, with its reason, to failed/, and an empty claim
// removed.
#include <fcntl.h>

#include <cerrno>

#include "platform/durable_file.h"
#include "spool/spool.h"
#include "spool/steps.h"
#include "spool/texts.h"

namespace dorvek::spool {
namespace {

constexpr unsigned kPublishedMode = 0644;
constexpr unsigned kReasonMode = 0640;

}  // namespace

std::string Spool::listPath(const Claim& claim, uint64_t run) const { return claim.dir + "/" + listName(run); }

std::string Spool::publishedPath(uint64_t number) const { return root_ + "/" + publishedPlace(number); }

Status Spool::publishList(const std::string& listPath, uint64_t run, bool& published,
                          uint64_t& publishedAs) const {
  published = false;
  publishedAs = run;
  struct stat st {};
  if (Status looked = lookAtPath(listPath, st); !looked.isOk()) {
    return looked.code() == ENOENT ? Status::ok() : looked;
  }
  // A power cut between a line's write and its sync can keep part of the
  // line; that line's booking was never sent, and the recalculation must
  // never read a cut key.
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (Status whole = cutToWholeLines(listPath, size); !whole.isOk()) return whole;
  if (size == 0) {
    if (Status removed = removeIn(AT_FDCWD, listPath, false, listPath); !removed.isOk()) return removed;
    return syncDirectory(directoryOf(listPath));
  }
  // dorVek made it in the claim, with the service's group. Only the service
  // and the recalculation's group may enter outbox/: its mode is the gate,
  // so the list itself may be read by all who get there.
  if (Status set = setModeOf(listPath, kPublishedMode); !set.isOk()) return set;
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
  while (lookAtPath(publishedPath(number), st).isOk()) ++number;
  // Numbers taken before would now come after this one.
  reservedNext_ = reservedEnd_ = 0;
  return writeCounter(counter, number + 1);
}

Status Spool::countFailure(Claim& claim, uint64_t run) const {
  Status marked = createMarker(claim.dir + "/" + failedMarkerName(run));
  if (marked.isOk()) ++claim.failures;
  return marked;
}

Status Spool::finishDone(const Claim& claim) const {
  if (Status moved = renameFile(claim.dir, claimPlace(folder(kDone).c_str(), claim.number), Replace::kNever);
      !moved.isOk()) {
    return moved;
  }
  unsettled_ = true;
  return Status::ok();
}

Status Spool::settle() const {
  if (!unsettled_) return Status::ok();
  if (Status synced = syncDirectory(folder(kDone)); !synced.isOk()) return synced;
  if (Status synced = syncDirectory(folder(kWork)); !synced.isOk()) return synced;
  unsettled_ = false;
  return Status::ok();
}

Status Spool::moveToFailed(const Claim& claim, const Reason& reason) const {
  if (Status written = writeFileAtomically(claim.dir + "/" + kReasonName, reasonText(reason) + "\n", kReasonMode);
      !written.isOk()) {
    return written;
  }
  return renameDurably(claim.dir, claimPlace(folder(kFailed).c_str(), claim.number));
}

// What an empty claim holds (spool/claim.h's remains); anything else makes
// the removal fail, and the claim stays.
Status Spool::removeClaim(const std::string& dir) const {
  const Fd claimFolder = openFolder(AT_FDCWD, dir);
  if (!claimFolder.valid()) return Status::failure(errno, dir);
  return removeClaimRemains(claimFolder.get(), dir);
}

}  // namespace dorvek::spool
