// The spool: the folders the collectors, the runner and the recalculation
// share (their names in spool/layout.h), and the runner's moves of a file
// between them. The operator's views and repairs are in spool/views.h.
//
// Each move is one rename with both folders synced (the moves into done/
// at settle()): after a crash a file is in exactly one place, and a list
// is either still in its claim or published.
//
// The inbox and the terminal folders belong to the collectors: they are
// opened without following a link, every rename out of them is made
// relative to the opened folder, and what a run reads is a copy that only
// the service user can change. One file's trouble fails that file alone;
// only a fault of the spool itself (its own folders, a full disk) is a
// failed Status. The caller holds the spool's lock (runner/run_lock.h).
#ifndef DORVEK_TOOLS_SPOOL_SPOOL_H_
#define DORVEK_TOOLS_SPOOL_SPOOL_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "platform/status.h"
#include "spool/claim.h"
#include "spool/layout.h"
#include "spool/pass_order.h"
#include "spool/reason.h"
#include "spool/shown_place.h"

namespace dorvek::spool {

// 8 MiB: at most 161,319 bookings of the shortest line (51 columns and
// its end), about 42 minutes at 15.5 ms each, so a file goes through
// within the service's hour with time to spare for round trips, the
// connection and recovery; still fifty times a busy terminal's day.
constexpr uint64_t kDefaultMaxBytes = 8u << 20;

// The most numbers taken from the counter at once: at most these are
// skipped after a run.
constexpr uint64_t kNumbersAtOnce = 64;

enum class Taken { kClaimed, kGone, kFailed, kFolderBlocked };

struct TakeResult {
  Taken taken = Taken::kGone;
  Claim claim;    // kClaimed; kFailed: its number and names
  Reason reason;  // kFailed
  int error = 0;  // kFolderBlocked: why the folder cannot be used
};

struct FailedClaim {
  Claim claim;
  Reason reason;
};

struct Recovery {
  std::vector<std::pair<uint64_t, uint64_t>> published;  // run, number it got
  std::vector<FailedClaim> failed;
  std::vector<Status> left;  // claims neither cleared nor moved to failed/: why
};

class Spool {
 public:
  explicit Spool(std::string root, uint64_t maxBytes = kDefaultMaxBytes);

  const std::string& root() const { return root_; }
  // root/name, name one of layout.h's.
  std::string folder(const char* name) const { return root_ + "/" + name; }

  // Creates the folders that are missing (kFolderModes: the package makes
  // them with their groups) and keeps work/ and the sequence private.
  Status prepare() const;

  // The next number from the file "sequence", which is advanced (durably)
  // before the number is used: a crash can skip a number, never repeat one.
  // The counter is advanced a few numbers at a time (2, then twice as many
  // each time, up to kNumbersAtOnce), so a backlog writes it once every
  // few files; what this Spool took and did not use is skipped.
  Status nextNumber(uint64_t& number) const;

  // inbox/, opened without following a link.
  Status openInbox(Fd& inbox) const;

  // One look at the inbox: the entries to take or fail in this pass
  // (bounded, above), and what waits in all.
  Status scanInbox(InboxScan& scan) const;

  // Takes one scanned file into a new claim and makes the copy a run reads,
  // or moves it to failed/ (a link, a FIFO, a file the service cannot
  // read or larger than the limit, a terminal name that is not Latin-1
  // text). kGone: no longer there as scanned; kFolderBlocked: its folder
  // cannot be written.
  Status take(const InboxFile& file, TakeResult& result) const;

  // After a crash: publishes every list left in a claim (empty ones are
  // removed), finishes a copy or a failing that was cut short, fails a
  // claim holding anything else than one booking file (spool/claim.h: a
  // folder the service did not make is never entered, a second file is
  // unexpected), and removes claims without a booking file. A claim that
  // cannot be cleared is failed as it is, and the others go on; only a
  // fault of the whole spool is a failed Status.
  Status recover(Recovery& recovery) const;

  // The claims a run may try, by number: a booking file and nothing
  // unexpected (spool/claim.h), no reason written.
  Status claims(std::vector<Claim>& out) const;

  std::string listPath(const Claim& claim, uint64_t run) const;
  std::string publishedPath(uint64_t number) const;

  // The list of run R in its claim: published as outbox/rzl-R.txt when it
  // holds anything, else removed. A name already taken in outbox/ makes it
  // take a number from the counter past every taken name, however many,
  // given back in publishedAs; the counter is kept past it.
  Status publishList(const std::string& listPath, uint64_t run, bool& published,
                     uint64_t& publishedAs) const;

  // Counts run R against the file (a .failed-R marker) and raises failures.
  Status countFailure(Claim& claim, uint64_t run) const;

  // The claim to done/, durable at the next settle(): a crash before it
  // leaves the claim in work/, and the next run transfers it again, finding
  // every booking stored. With its reason (one line in .grund) to failed/,
  // durable at once.
  Status finishDone(const Claim& claim) const;
  // The moves into done/ since the last call made durable (done/ and work/
  // synced once for all of them); a run calls it before it lets go of the
  // lock.
  Status settle() const;
  Status moveToFailed(const Claim& claim, const Reason& reason) const;

 private:
  Status freeListNumber(uint64_t& number) const;
  Status claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const;
  Status recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const;
  Status clearLeftovers(int claimFolder, const std::string& dir, ClaimContents& contents, Recovery& recovery) const;
  Status finishClaim(int claimFolder, Claim& claim, const ClaimContents& contents, Recovery& recovery) const;
  Status openTerminalToTake(int inbox, const InboxFile& file, Fd& terminal, TakeResult& result) const;
  Status newClaim(const InboxFile& file, Claim& claim, Fd& claimFolder, Fd& into) const;
  Status moveIntoClaim(int from, int into, const InboxFile& file, TakeResult& result, bool& moved) const;
  Status putBack(int into, int from, const InboxFile& file, TakeResult& result) const;
  Status makeCopy(int folder, const std::string& name, Reason& reason) const;
  Status removeClaim(const std::string& dir) const;

  std::string root_;
  uint64_t maxBytes_;
  // Numbers taken from the counter and not yet used: [next, end).
  mutable uint64_t reservedNext_ = 0;
  mutable uint64_t reservedEnd_ = 0;
  mutable uint64_t reservedAtOnce_ = 0;
  mutable bool unsettled_ = false;  // a claim moved into done/ since settle()
};

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_SPOOL_H_
