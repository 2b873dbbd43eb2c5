// A claim folder (work/C, failed/C) as one unit: what each of its entries
// is, what the claim holds, and the removal of its remains. Recovery, the
// runner's claims, the views of failed/ and every removal read a claim
// through readClaim and nothing else, so all of them see the same claim.
//
//   C/NAME or C/TERMINAL/NAME    the booking file: a regular file
//   C/TERMINAL                   its terminal folder, if the service made it
//   C/.list-R, C/.failed-R, C/.grund, and what a crash left of a write
//
// Two rules hold for every reader:
// - A folder the service did not make (not the claim's owner's, or
//   writable by anyone else; the claim's owner is the service, as only it
//   makes folders in work/ and failed/), and any folder inside a terminal
//   folder, is never entered: it is one unexpected entry of the claim,
//   whatever it holds.
// - The booking file is the first regular file by its place in the claim
//   ("NAME" or "TERMINAL/NAME", compared byte by byte), whatever order the
//   folder lists them in; every other regular file is unexpected.
// Recovery fails a claim that holds anything unexpected, the runner offers
// only claims without, and dorVek-spool shows the first entry by place.
#ifndef DORVEK_TOOLS_SPOOL_CLAIM_H_
#define DORVEK_TOOLS_SPOOL_CLAIM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace dorvek::spool {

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

enum class ClaimEntryType {
  kBookingFile,     // NAME, TERMINAL/NAME: a regular file, not hidden
  kTerminalFolder,  // TERMINAL at the top, not hidden: a folder the service made
  kList,            // .list-R at the top: a run's list, regular
  kUnplacedList,    // a list dorVek made beside its place and never renamed in: empty
  kCutShortWrite,   // the runner's copy or a reason a crash cut short (or an older runner's .copy)
  kFailedMarker,    // .failed-R at the top, regular
  kReason,          // .grund at the top, regular
  kOtherHidden,     // a hidden regular file of none of these names: passed over, never removed
  kUnexpected,      // anything else: a link, a FIFO, a socket, a device, a folder the service did
                    // not make, a folder in a terminal folder, a hidden entry that is no regular
                    // file, a list, marker or reason inside a terminal folder
};

// A folder the service made: owned by service, writable by nobody else.
bool madeByService(const struct stat& st, uid_t service);

// What an entry is, by its name and what fstat says of it (opened as
// itself, never followed); atTop: directly in the claim, else in its
// terminal folder; service: the claim's owner.
ClaimEntryType classifyClaimEntry(const std::string& name, const struct stat& st, bool atTop, uid_t service);

struct ClaimEntry {
  ClaimEntryType type = ClaimEntryType::kUnexpected;
  std::string terminal;  // the terminal folder it is in
  bool inTerminal = false;
  std::string name;
  struct stat st {};  // fstat of the entry, never followed

  // "NAME" or "TERMINAL/NAME": its place in the claim, the readers' order.
  std::string place() const { return inTerminal ? terminal + "/" + name : name; }
};

// What readClaim keeps of each kind that can be many: lists, temporaries
// and remains. A claim holds a handful; one that holds more is read again
// once the caller has dealt with those.
constexpr size_t kClaimEntriesKept = 1024;

struct ClaimContents {
  uid_t owner = 0;  // the claim folder's: the service
  std::optional<ClaimEntry> file;  // the booking file, the first regular file by place
  size_t files = 0;                // regular files not hidden (more than one: the rest are unexpected)
  std::optional<ClaimEntry> unexpected;  // the first by place of what does not belong
  size_t unexpectedCount = 0;
  // What a failed claim shows as its file: the first by place of what
  // came with the file (the booking file, or what is unexpected and not
  // hidden: a link, a FIFO, a collector's folder ...), and how many.
  std::optional<ClaimEntry> delivered;
  size_t deliveredCount = 0;
  int failures = 0;                 // .failed-R markers
  std::optional<ClaimEntry> reason;  // .grund
  std::vector<uint64_t> lists;            // runs of the lists at the top, ascending, the lowest kept
  std::vector<ClaimEntry> temporaries;  // kUnplacedList, kCutShortWrite
  std::vector<ClaimEntry> remains;      // kFailedMarker, kReason, kTerminalFolder
  bool more = false;  // a list, temporary or remain left out past kClaimEntriesKept

  bool bookingFileAlone() const { return file.has_value() && unexpectedCount == 0; }
};

// What the open claim folder holds, entry by entry as the folder lists
// them, nothing kept beyond the bounds above; each entry opened as itself
// (never followed) and classified by what fstat says of that descriptor,
// a terminal folder entered through the same descriptor. Nothing is
// changed. dir names the claim in a failure.
Status readClaim(int claimFolder, const std::string& dir, ClaimContents& contents);

// The remains of a claim whose file has gone (never made, or returned to
// the inbox): its markers, reason, temporaries and empty terminal folder,
// then the claim folder at dir itself, its parent synced. Whatever else it
// holds (a file, a list, anything unexpected) makes a removal fail, and the
// claim stays with it.
Status removeClaimRemains(int claimFolder, const std::string& dir);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_CLAIM_H_
