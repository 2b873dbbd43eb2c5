// What dorVek-spool and the metrics show of a spool, and the operator's
// repairs: a failed file back to the inbox, a terminal's folder made. The
// names are spool/layout.h's; the moves keep the rules of spool/spool.h
// (folders opened without following a link, renames that never replace,
// both folders synced).
#ifndef DORVEK_TOOLS_SPOOL_VIEWS_H_
#define DORVEK_TOOLS_SPOOL_VIEWS_H_

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "platform/status.h"
#include "spool/spool.h"

namespace dorvek::spool {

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

// An entry of failed/. A claim folder, read as every claim is
// (spool/claim.h), names what came with its file (the first by place: the
// booking file, or a link, a FIFO, a folder the service did not make ...),
// how many such entries it holds, its reason and its refused runs; an
// entry from before the claim folders tells only its number.
struct FailedEntry {
  Claim claim;          // number; name and terminal of the first entry
  std::string entry;    // its name in failed/
  bool oldFormat = false;
  size_t files = 0;     // what came with the file, besides the markers and the reason
  bool regular = false;  // the first entry is a regular file
  std::string reason;   // .grund without its line end; empty: none
  timespec failedAt{};
};

// A list in outbox/ the recalculation has not taken yet.
struct WaitingList {
  std::string name;
  timespec published{};
};

// What outbox/ holds, read entry by entry: the recalculation may leave any
// number of files there, so every one is counted and only the first
// kListsShown by name are kept.
constexpr size_t kListsShown = 1000;
struct WaitingLists {
  std::vector<WaitingList> shown;  // by name
  size_t count = 0;
  timespec oldest{};  // when count > 0
};

enum class Returned {
  kReturned,        // back in the inbox under its name
  kNameTaken,       // the inbox has an entry of that name: nothing moved
  kNoFolder,        // its terminal folder is not in the inbox (or not a folder)
  kOldFormat,       // the old name joins terminal and name with '-': not split
  kNotOneFile,      // the claim holds no file or more than one
  kNotRegular,      // a link, a FIFO, ...: would fail again
  kTerminalName,    // the terminal's name would fail again
  kRemainsRemoved,  // no file was left (a return cut short): the rest removed
};

// What waits where, for the metrics; a part that cannot be read counts 0.
SpoolCounts countSpool(const Spool& spool, const timespec& now);

// What waits in inbox/ and each terminal folder, by terminal name; inbox/
// itself first, then at most kFoldersShown folders, the first by name.
constexpr size_t kFoldersShown = kWaitingKept;
Status inboxFolders(const Spool& spool, std::vector<InboxFolder>& out);
// The entries of failed/ by name, each claim read: all of them (retry), or
// the first limit with every entry counted in total (status, the metrics:
// failed/ grows with every file a neighbour makes fail).
Status failedEntries(const Spool& spool, std::vector<FailedEntry>& out);
Status failedEntries(const Spool& spool, std::vector<FailedEntry>& out, size_t limit, size_t& total);
constexpr size_t kFailedShown = 1000;
Status waitingLists(const Spool& spool, WaitingLists& out);

// The file of a failed claim back to inbox/[TERMINAL/]NAME, where the
// next run takes it, then the rest of the claim (reason, markers)
// removed. An answer other than kReturned and kRemainsRemoved leaves
// everything as it was.
Status returnToInbox(const Spool& spool, const FailedEntry& entry, Returned& returned);

// What an existing folder holds: how many entries, the first by name.
struct FolderInside {
  size_t entries = 0;
  std::string first;
};

// inbox/NAME as a terminal folder: made, or an existing folder (never a
// link) given owner, group and kTerminalFolderMode. A folder of another
// owner that holds anything is refused with ENOTEMPTY, inside saying what, and left
// as it was: nothing a collector put there becomes a terminal's. The
// caller judges the name (terminalFault, watched).
Status makeTerminalFolder(const Spool& spool, const std::string& name, uid_t owner, gid_t group, FolderInside& inside);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_VIEWS_H_
