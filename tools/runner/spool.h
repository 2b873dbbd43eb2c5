// The spool: the folders the collectors, the runner and the recalculation
// share, and every move of a file between them (dorvek(5) for operators).
//
//   inbox/NAME, inbox/TERMINAL/NAME   delivered by a rename; names starting
//                                     with "." are ignored (a collector's
//                                     file in work), and so are folders
//                                     inside a terminal folder
//   work/C/[TERMINAL/]NAME            claim C: the runner's own copy of the
//                                     delivered file, tried until done
//   work/C/[TERMINAL/].copy           that copy while it is made
//   work/C/.list-R                    the list of run R of that file
//   work/C/.failed-R                  run R was refused for the file itself
//   outbox/rzl-R.txt                  published lists, R in run order
//   done/C/[TERMINAL/]NAME            transferred: the bytes dorVek read
//   failed/C/[TERMINAL/]NAME          set aside, never followed or opened
//   failed/C/.grund                   why, one line
//   failed/C-[TERMINAL-]NAME          set aside by a runner before the
//                                     claim folders; counted, never moved
//   sequence, lock                    the service user's alone
//
// inbox/ is the service user's with the group of the collectors (setgid
// and sticky); a terminal folder is kTerminalFolderMode with that group,
// which the service user belongs to, so it can take what a collector puts
// there.
//
// C and R come from one counter and are never reused; both are written
// with twelve digits, so names sort in the order of their numbers. A claim
// keeps the original names, so no name in done/ or failed/ is longer than
// it was in the inbox. Each move is one rename with both directories
// synced: after a crash a file is in exactly one place, and a list is
// either still in its claim or published.
//
// The inbox and the terminal folders belong to the collectors: they are
// opened without following a link, every rename out of them is made
// relative to the opened folder, and what a run reads is a copy that only
// the service user can change. One file's trouble sets that file aside;
// only a fault of the spool itself (its own folders, a full disk) is a
// failed Status. The caller holds the spool's lock (runner/run_lock.h).
#ifndef DORVEK_TOOLS_RUNNER_SPOOL_H_
#define DORVEK_TOOLS_RUNNER_SPOOL_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace dorvek::run {

inline constexpr char kServiceUser[] = "dorvek";
inline constexpr char kCollectGroup[] = "dorvek-collect";
inline constexpr unsigned kTerminalFolderMode = 02770;

// 16 MiB, about 270,000 bookings: what one run inserts within the
// service's hour at 15 ms each, and a hundred times a busy terminal's day.
constexpr uint64_t kDefaultMaxBytes = 16u << 20;

struct InboxFile {
  std::string name;
  std::string terminal;  // the folder's name; empty for inbox/NAME
  bool hasTerminal = false;
  dev_t folderDevice = 0;  // the terminal folder as scanned
  ino_t folderInode = 0;
  timespec modified{};
};

// A terminal folder whose files cannot be taken: the service cannot read
// or write it. Its files wait where they are.
struct BlockedFolder {
  std::string name;
  int error = 0;
};

struct InboxScan {
  std::vector<InboxFile> files;  // oldest first, then by name
  std::vector<BlockedFolder> blocked;
};

struct Claim {
  uint64_t number = 0;
  std::string dir;       // work/C
  std::string bookings;  // the booking file inside it
  std::string name;
  std::string terminal;
  bool hasTerminal = false;
  int failures = 0;  // .failed-R markers
};

enum class Taken { kClaimed, kGone, kSetAside, kFolderBlocked };

struct TakeResult {
  Taken taken = Taken::kGone;
  Claim claim;         // kClaimed; kSetAside: its number and names
  std::string reason;  // kSetAside
  int error = 0;       // kFolderBlocked: why the folder cannot be used
};

struct SetAside {
  Claim claim;
  std::string reason;
};

struct Recovery {
  std::vector<std::pair<uint64_t, uint64_t>> published;  // run, number it got
  std::vector<SetAside> setAside;
};

struct SpoolCounts {
  size_t inbox = 0;
  double oldestInboxAgeSeconds = 0;  // 0 when the inbox is empty
  size_t claimed = 0;
  size_t failed = 0;
  size_t outbox = 0;
  double oldestOutboxAgeSeconds = 0;  // 0 when no list waits
};

// inbox/ itself (no terminal) or one terminal folder in it, as the caller
// sees it now.
struct InboxFolder {
  std::string terminal;
  bool hasTerminal = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  int error = 0;  // the caller could not read it
  size_t files = 0;
  timespec oldest{};  // of its files, when it has any
};

// An entry of failed/. A claim folder names its file (when it holds
// exactly one), its reason and its refused runs; an entry from before the
// claim folders tells only its number.
struct FailedEntry {
  Claim claim;          // number; name and terminal when files == 1
  std::string entry;    // its name in failed/
  bool oldFormat = false;
  size_t files = 0;     // what the claim holds besides its markers
  bool regular = false;  // the one file is a regular file
  std::string reason;   // .grund without its line end; empty: none
  timespec setAsideAt{};
};

// A list in outbox/ the recalculation has not taken yet.
struct WaitingList {
  std::string name;
  timespec published{};
};

enum class Returned {
  kReturned,        // back in the inbox under its name
  kNameTaken,       // the inbox has an entry of that name: nothing moved
  kNoFolder,        // its terminal folder is not in the inbox (or not a folder)
  kOldFormat,       // the old name joins terminal and name with '-': not split
  kNotOneFile,      // the claim holds no file or more than one
  kNotRegular,      // a link, a FIFO, ...: would be set aside again
  kTerminalName,    // the terminal's name would be set aside again
  kRemainsRemoved,  // no file was left (a return cut short): the rest removed
};

class Spool {
 public:
  explicit Spool(std::string root, uint64_t maxBytes = kDefaultMaxBytes);

  const std::string& root() const { return root_; }
  std::string folder(const char* name) const { return root_ + "/" + name; }

  // Creates the folders that are missing (inbox and outbox 0770, done and
  // failed 0750, work 0700: the package makes them with their groups) and
  // keeps work/ and the sequence private.
  Status prepare() const;

  // The next number from the file "sequence", which is advanced (durably)
  // before the number is used: a crash can skip a number, never repeat one.
  Status nextNumber(uint64_t& number) const;

  // One look at the inbox: every entry to take or set aside.
  Status scanInbox(InboxScan& scan) const;

  // Takes one scanned file into a new claim and makes the copy a run reads,
  // or sets it aside in failed/ (a link, a FIFO, a file the service cannot
  // read or larger than the limit, a terminal name that is not Latin-1
  // text). kGone: no longer there as scanned; kFolderBlocked: its folder
  // cannot be written.
  Status take(const InboxFile& file, TakeResult& result) const;

  // After a crash: publishes every list left in a claim (empty ones are
  // removed), finishes a copy or a setting aside that was cut short, sets
  // aside a claim holding anything else than one booking file, and removes
  // claims without a booking file.
  Status recover(Recovery& recovery) const;

  // The claims that hold a booking file, by number.
  Status claims(std::vector<Claim>& out) const;

  std::string listPath(const Claim& claim, uint64_t run) const;
  std::string publishedPath(uint64_t number) const;

  // The list of run R in its claim: published as outbox/rzl-R.txt when it
  // holds anything, else removed. A name already taken in outbox/ makes it
  // take the next free number, given back in publishedAs.
  Status publishList(const std::string& listPath, uint64_t run, bool& published,
                     uint64_t& publishedAs) const;

  // Counts run R against the file (a .failed-R marker) and raises failures.
  Status countFailure(Claim& claim, uint64_t run) const;

  // The claim to done/, or with its reason to failed/.
  Status finishDone(const Claim& claim) const;
  Status quarantine(const Claim& claim, const std::string& reason) const;

  SpoolCounts count(const timespec& now) const;

  // What waits in inbox/ and each terminal folder, by terminal name; inbox/
  // itself first.
  Status inboxFolders(std::vector<InboxFolder>& out) const;
  Status failedEntries(std::vector<FailedEntry>& out) const;  // by name
  Status waitingLists(std::vector<WaitingList>& out) const;   // by name

  // The file of a failed claim back to inbox/[TERMINAL/]NAME, where the
  // next run takes it, then the rest of the claim (reason, markers)
  // removed. One rename relative to folders opened without following a
  // link, never replacing an entry, both folders synced. An answer other
  // than kReturned and kRemainsRemoved leaves everything as it was.
  Status returnToInbox(const FailedEntry& entry, Returned& returned) const;

  // inbox/NAME as a terminal folder: made, or an existing folder (never a
  // link) given owner, group and kTerminalFolderMode. The caller checks
  // the name (terminalNameFault).
  Status makeTerminalFolder(const std::string& name, uid_t owner, gid_t group) const;

 private:
  Status claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const;
  Status recoverClaim(uint64_t number, const std::string& dir, Recovery& recovery) const;
  Status makeCopy(int folder, const std::string& name, std::string& reason) const;
  Status removeClaim(const std::string& dir) const;
  Status removeSetAsideRest(int claimFolder, const std::string& dir) const;

  std::string root_;
  uint64_t maxBytes_;
};

// Why a folder of that name in inbox/ would not be a terminal folder whose
// files are transferred (hidden, not one name, not Latin-1 text); nullptr
// when it would.
const char* terminalNameFault(const std::string& name);

// "000000000042": the twelve digits of names.
std::string numberText(uint64_t number);

// "inbox/T1/name", "work/000000000042/name": a claim's or an inbox file's
// place for a line, every outside name escaped (platform/shown_text.h).
std::string shownPlace(const char* folder, const InboxFile& file);
std::string shownPlace(const char* folder, const Claim& claim);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_SPOOL_H_
