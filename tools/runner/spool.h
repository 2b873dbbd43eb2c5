// The spool: the folders a collector, the runner and the recalculation
// share, and every move of a file between them.
//
//   inbox/NAME, inbox/TERMINAL/NAME   complete booking files, put there by
//                                     a rename; names starting with "." are
//                                     ignored (a collector's file in work)
//   work/C/[TERMINAL/]NAME            claim C: taken out of the inbox by a
//                                     rename, tried again until done
//   work/C/.list-R                    the list of run R of that file
//   work/C/.failed-R                  run R was refused for the file itself
//   outbox/rzl-R.txt                  published lists, R in run order
//   done/C-[TERMINAL-]NAME            transferred files
//   failed/C-[TERMINAL-]NAME          files refused too often
//   sequence                          the next number for C and R
//
// C and R come from one counter and are never reused; both are written with
// twelve digits, so names sort in the order of their numbers. Each move is
// one rename with the directories synced: after a crash a file is in
// exactly one place, and a list is either still in work/ or published.
// The caller holds the spool's lock (runner/spool_lock.h) around all this.
#ifndef DORVEK_TOOLS_RUNNER_SPOOL_H_
#define DORVEK_TOOLS_RUNNER_SPOOL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace dorvek::run {

struct InboxFile {
  std::string path;
  std::string name;
  std::string terminal;  // the subfolder's name; empty for inbox/NAME
  bool hasTerminal = false;
  timespec modified{};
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

struct SpoolCounts {
  size_t inbox = 0;
  double oldestInboxAgeSeconds = 0;  // 0 when the inbox is empty
  size_t claimed = 0;
  size_t failed = 0;
  size_t outbox = 0;
};

class Spool {
 public:
  explicit Spool(std::string root);

  const std::string& root() const { return root_; }
  std::string folder(const char* name) const { return root_ + "/" + name; }

  // Creates the folders that are missing (mode 0750; inbox and outbox
  // 0770, so the collector's and the recalculation's group may write).
  Status prepare() const;

  // The next number from the file "sequence", which is advanced (durably)
  // before the number is used: a crash can skip a number, never repeat one.
  Status nextNumber(uint64_t& number) const;

  // Booking files waiting in the inbox, oldest first (by modification
  // time, then path). Only regular files; other entries are left alone.
  Status scanInbox(std::vector<InboxFile>& files) const;

  // Moves the file into a new claim. ENOENT: someone else took it first.
  Status claim(const InboxFile& file, Claim& claim) const;

  // The claims that hold a booking file, by number.
  Status claims(std::vector<Claim>& out) const;

  // After a crash: publishes every list left in a claim (empty ones are
  // removed) and removes claims without a booking file. The lists'
  // numbers are added to published.
  Status recover(std::vector<uint64_t>& published) const;

  std::string listPath(const Claim& claim, uint64_t run) const;
  std::string publishedPath(uint64_t run) const;

  // The list of run R in its claim: published as outbox/rzl-R.txt when it
  // holds anything, else removed. A list already published is an error.
  Status publishList(const std::string& listPath, uint64_t run, bool& published) const;

  // Counts run R against the file (a .failed-R marker) and raises failures.
  Status countFailure(Claim& claim, uint64_t run) const;

  // The booking file to done/ or failed/, then the claim removed.
  Status finishDone(const Claim& claim) const;
  Status quarantine(const Claim& claim) const;

  SpoolCounts count(const timespec& now) const;

 private:
  // The folders work/C, with C.
  Status claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const;
  Status finish(const Claim& claim, const char* folderName) const;
  Status removeClaim(const std::string& dir) const;

  std::string root_;
};

// "000000000042": the twelve digits of names.
std::string numberText(uint64_t number);

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_SPOOL_H_
