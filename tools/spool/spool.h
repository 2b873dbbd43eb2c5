// The spool: the folders the collectors, the runner and the recalculation
// share (their names in spool/layout.h), and the runner's moves of a file
// between them. The operator's views and repairs are in spool/views.h.
//
// Each move is one rename with both folders synced: after a crash a file
// is in exactly one place, and a list is either still in its claim or
// published.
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
#include "spool/layout.h"
#include "spool/reason.h"

namespace dorvek::spool {

// What a line shows of one outside name by default (shownName's).
constexpr size_t kShownBytes = 255;

// 8 MiB: at most 161,319 bookings of the shortest line (51 columns and
// its end), about 42 minutes at 15.5 ms each, so a file goes through
// within the service's hour with time to spare for round trips, the
// connection and recovery; still fifty times a busy terminal's day.
constexpr uint64_t kDefaultMaxBytes = 8u << 20;

struct InboxFile {
  std::string name;
  std::string terminal;  // the folder's name; empty for inbox/NAME
  bool hasTerminal = false;
  dev_t folderDevice = 0;  // the terminal folder as scanned
  ino_t folderInode = 0;
  // The change time, the order: a rename into the inbox sets it, and a
  // collector can only move it on, never back.
  timespec changed{};
  timespec modified{};  // what the views show as its age
};

// A terminal folder whose files cannot be taken: the service cannot read
// or write it. Its files wait where they are.
struct BlockedFolder {
  std::string name;
  int error = 0;
};

// What one folder of the inbox (inbox/ itself or a terminal folder) holds.
struct WaitingIn {
  std::string terminal;
  bool hasTerminal = false;
  uint64_t files = 0;
  timespec oldest{};  // the earliest modification time, when files > 0
};

// One pass keeps at most kPassFiles files: while the scan reads, the oldest
// of the folder being read and those of the pass, twice 4,096 entries of
// two names each, a few MiB at most whatever waits; and a pass of them
// runs dorVek thousands of times, so looking again after each pass costs
// little. When more wait, a file goes before the second of any folder only
// as the first of its own: every terminal is in, however many files
// another holds.
constexpr size_t kPassFiles = 4096;

struct InboxScan {
  // Terminals in turn: the oldest file of each folder, then the second of
  // each, ...; the folders by their oldest file, ties by path.
  std::vector<InboxFile> files;
  std::vector<BlockedFolder> blocked;
  std::vector<WaitingIn> waiting;  // every folder with files, all of them counted
  uint64_t total = 0;             // every file waiting
};

struct Claim {
  uint64_t number = 0;
  std::string dir;       // work/C (failed/C for an entry of failed/)
  std::string bookings;  // the booking file inside it
  std::string name;
  std::string terminal;
  bool hasTerminal = false;
  int failures = 0;  // .failed-R markers

  // The booking file's names; bookings follows from them and dir.
  void setFile(const std::string& terminalName, bool inTerminal, const std::string& fileName);
};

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
  // claim holding anything else than one booking file (a folder counts as
  // its terminal's only when the service made it: its own, writable by
  // nobody else), and removes claims without a booking file. A claim that
  // cannot be cleared is failed as it is, and the others go on; only a
  // fault of the whole spool is a failed Status.
  Status recover(Recovery& recovery) const;

  // The claims that hold a booking file, by number.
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

  // The claim to done/, or with its reason (one line in .grund) to failed/.
  Status finishDone(const Claim& claim) const;
  Status moveToFailed(const Claim& claim, const Reason& reason) const;

 private:
  struct ClaimLook;
  Status freeListNumber(uint64_t& number) const;
  Status claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const;
  Status recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const;
  Status publishLeftLists(int claimFolder, const std::string& dir, Recovery& recovery) const;
  Status lookIntoClaim(int claimFolder, ClaimLook& look) const;
  Status finishClaim(ClaimLook& look, Recovery& recovery) const;
  Status openTerminalToTake(int inbox, const InboxFile& file, Fd& terminal, TakeResult& result) const;
  Status newClaim(const InboxFile& file, Claim& claim, Fd& claimFolder, Fd& into) const;
  Status moveIntoClaim(int from, int into, const InboxFile& file, TakeResult& result, bool& moved) const;
  Status makeCopy(int folder, const std::string& name, Reason& reason) const;
  Status copyBytes(int source, int folder, const std::string& name, Reason& reason) const;
  Status removeClaim(const std::string& dir) const;

  std::string root_;
  uint64_t maxBytes_;
};

// a before b.
bool earlier(const timespec& a, const timespec& b);

// Places for a line, every outside name escaped (platform/shown_text.h)
// and cut at maxBytes:
// "inbox/T1/name": an inbox file's place.
std::string shownPlace(const char* folder, const InboxFile& file);
// "work/000000000042/T1/name": a claim's file in folder.
std::string shownPlace(const char* folder, const Claim& claim, size_t maxBytes = kShownBytes);
// "T1/name": the file's place inside its claim.
std::string shownInClaim(const Claim& claim, size_t maxBytes = kShownBytes);
// "inbox/T1/name": where the claim's file came from and goes back to.
std::string shownInboxPlace(const Claim& claim, size_t maxBytes = kShownBytes);
// "inbox/" or "inbox/T1/".
std::string shownInboxFolder(const std::string& terminal, bool hasTerminal, size_t maxBytes = kShownBytes);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_SPOOL_H_
