// The inbox as one look sees it, and the order a pass takes its files in:
// pure logic over entries the caller hands in, shared by the runner's scan
// (Spool::scanInbox) and the views, and tested without a disk.
#ifndef DORVEK_TOOLS_SPOOL_PASS_ORDER_H_
#define DORVEK_TOOLS_SPOOL_PASS_ORDER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace dorvek::spool {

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

// The folders a scan names of those it cannot use: a neighbour may make any
// number, each costs the pass one count and no place.
constexpr size_t kBlockedKept = 64;
// The folders with files a scan keeps the count of: inbox/ itself, then
// terminals by name; every file is counted in total whatever their number.
constexpr size_t kWaitingKept = 1000;

struct InboxScan {
  // Terminals in turn: the oldest file of each folder, then the second of
  // each, ...; the folders by their oldest file, ties by path.
  std::vector<InboxFile> files;
  std::vector<BlockedFolder> blocked;  // the first kBlockedKept as read
  uint64_t blockedCount = 0;           // all of them
  std::vector<WaitingIn> waiting;  // the first kWaitingKept folders with files, by place
  uint64_t total = 0;             // every file waiting
  timespec oldest{};              // the earliest modification time of all, when total > 0
};

// a before b.
bool earlier(const timespec& a, const timespec& b);

// One folder of the inbox as the scan reads it: every file counted, the
// kPassFiles oldest by change time kept (ties by place), whatever the
// order they come in.
class FolderFiles {
 public:
  void offer(InboxFile&& file);
  const WaitingIn& count() const { return count_; }

 private:
  friend class PassOrder;
  WaitingIn count_;
  std::vector<InboxFile> oldest_;  // a heap, the newest kept on top
};

// The files of one pass: the rank of each in its folder (0 = its oldest)
// first, then its folder's oldest file, then the folder's place (inbox/
// itself before any terminal, terminals by name); at most kPassFiles.
class PassOrder {
 public:
  // A folder read whole; one without files adds nothing.
  void add(FolderFiles&& folder, const std::string& terminal, bool hasTerminal);
  void blocked(const std::string& terminal, int error) {
    if (scan_.blockedCount++ < kBlockedKept) scan_.blocked.push_back({terminal, error});
  }
  // The pass in turn, with what waits in all; the order is spent.
  InboxScan finish();

 private:
  struct Ranked {
    size_t rank;
    timespec head;
    InboxFile file;
  };
  static bool before(const Ranked& a, const Ranked& b);
  InboxScan scan_;
  std::vector<Ranked> kept_;
};

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_PASS_ORDER_H_
