/*
 * Reads a claim folder into a bounded summary and removes its remains. eachEntry opens each listed
 * entry as itself and stats the descriptor, classifyClaimEntry names its kind, and Contents::add
 * files it into the ClaimContents; finish then puts the kept vectors in order. readClaim enters a
 * terminal folder one level deep through the descriptor it judged. removeClaimRemains rereads the
 * claim after each round of removals until nothing more can go, then removes the terminal folders
 * and the claim folder itself.
 */
#include "spool/claim.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/durable_file.h"
#include "platform/folder.h"
#include "spool/layout.h"

namespace dorvek::spool {
namespace {

using Type = ClaimEntryType;

bool byPlace(const ClaimEntry& a, const ClaimEntry& b) { return a.place() < b.place(); }

// entry into slot when it comes before what is there.
void keepFirstByPlace(std::optional<ClaimEntry>& slot, const ClaimEntry& entry) {
  // An empty slot always takes the entry; on equal places the entry already there stays.
  if (!slot || byPlace(entry, *slot)) slot = entry;
}

// Each entry into what a claim holds, within the bounds.
class Contents {
 public:
  explicit Contents(ClaimContents& out) : out_(out) {}

  void add(const ClaimEntry& e, uint64_t run) {
    switch (e.type) {
      case Type::kBookingFile:
        ++out_.files;
        // Only the first booking file by place is kept; the other goes to unexpected. For example,
        // "b" seen before "a" makes "a" the file and "b" unexpected, with files counting both.
        if (out_.file && byPlace(*out_.file, e)) {
          unexpected(e);
        } else {
          if (out_.file) unexpected(*out_.file);  // a second file, the one after
          out_.file = e;
        }
        delivered(e);
        return;
      case Type::kUnexpected:
        unexpected(e);
        // A hidden unexpected entry still counts against the claim but is never shown as what was
        // delivered.
        if (!isHidden(e.name)) delivered(e);
        return;
      case Type::kList:
        keepList(run);
        return;
      case Type::kUnplacedList:
      case Type::kCutShortWrite:
        keep(out_.temporaries, e);
        return;
      case Type::kFailedMarker:
        ++out_.failures;
        keep(out_.remains, e);
        return;
      case Type::kReason:
        out_.reason = e;
        keep(out_.remains, e);
        return;
      case Type::kTerminalFolder:
        keep(out_.remains, e);
        return;
      case Type::kOtherHidden:
        return;
    }
  }

  void finish() {
    // The lists form a max-heap, so sort_heap leaves them in ascending order.
    std::sort_heap(out_.lists.begin(), out_.lists.end());
    std::sort(out_.temporaries.begin(), out_.temporaries.end(), byPlace);
    std::sort(out_.remains.begin(), out_.remains.end(), byPlace);
  }

 private:
  void unexpected(const ClaimEntry& e) {
    ++out_.unexpectedCount;
    keepFirstByPlace(out_.unexpected, e);
  }
  void delivered(const ClaimEntry& e) {
    ++out_.deliveredCount;
    keepFirstByPlace(out_.delivered, e);
  }
  void keep(std::vector<ClaimEntry>& kept, const ClaimEntry& e) {
    if (kept.size() < kClaimEntriesKept) {
      kept.push_back(e);
    } else {
      out_.more = true;
    }
  }
  // The lowest runs: a heap with the highest kept on top.
  void keepList(uint64_t run) {
    std::vector<uint64_t>& lists = out_.lists;
    if (lists.size() == kClaimEntriesKept) {
      out_.more = true;
      // The heap is full with its highest run on top: a run at or above it is dropped, and a lower
      // one replaces it. For example, with a top of 2000, run 2500 is dropped and run 5 is kept.
      // In both cases more is set.
      if (run >= lists.front()) return;
      std::pop_heap(lists.begin(), lists.end());
      lists.pop_back();
    }
    lists.push_back(run);
    std::push_heap(lists.begin(), lists.end());
  }

  ClaimContents& out_;
};

// Each entry of the open folder opened as itself and looked at; an entry
// gone meanwhile is not there.
Status eachEntry(int folder, const std::string& dir, const std::function<Status(const std::string&, Fd&&, const struct stat&)>& each) {
  Status failed;
  const Status read = eachInFolder(folder, dir, [&](const FolderEntry& e) {
    // After the first failure, the remaining entries are still listed but are no longer opened.
    if (!failed.isOk()) return;
    Fd entry = openEntry(folder, e.name);
    struct stat st {};
    if (!entry.valid()) {
      // ENOENT means the entry went between the listing and the open, so it is skipped.
      if (errno != ENOENT) failed = Status::failure(errno, dir + "/" + e.name);
      return;
    }
    if (Status looked = statOf(entry.get(), st, dir + "/" + e.name); !looked.isOk()) {
      failed = looked;
      return;
    }
    failed = each(e.name, std::move(entry), st);
  });
  // A failure to list the folder is reported before a failure with one of its entries.
  return read.isOk() ? failed : read;
}

}  // namespace

void Claim::setFile(const std::string& terminalName, bool inTerminal, const std::string& fileName) {
  terminal = terminalName;
  hasTerminal = inTerminal;
  name = fileName;
  bookings = dir + "/" + (inTerminal ? terminalName + "/" : "") + fileName;
}

bool madeByService(const struct stat& st, uid_t service) {
  // 022 holds the group and other write bits; either one makes the folder not the service's.
  return S_ISDIR(st.st_mode) && st.st_uid == service && (st.st_mode & 022) == 0;
}

ClaimEntryType classifyClaimEntry(const std::string& name, const struct stat& st, bool atTop, uid_t service) {
  const bool regular = S_ISREG(st.st_mode);
  if (!isHidden(name)) {
    if (regular) return Type::kBookingFile;
    return atTop && madeByService(st, service) ? Type::kTerminalFolder : Type::kUnexpected;
  }
  if (!regular) return Type::kUnexpected;
  if (isUnplacedList(name)) return Type::kUnplacedList;
  if (isCutShortWrite(name)) return Type::kCutShortWrite;
  uint64_t run = 0;
  const bool list = parseListName(name, run);
  const bool marker = isFailedMarker(name);
  const bool reason = name == kReasonName;
  if (!list && !marker && !reason) return Type::kOtherHidden;
  if (!atTop) return Type::kUnexpected;  // the runner puts these beside the terminal folder, never in it
  return list ? Type::kList : marker ? Type::kFailedMarker : Type::kReason;
}

Status readClaim(int claimFolder, const std::string& dir, ClaimContents& contents) {
  contents = ClaimContents{};
  struct stat self {};
  if (Status looked = statOf(claimFolder, self, dir); !looked.isOk()) return looked;
  contents.owner = self.st_uid;
  Contents into(contents);
  const auto classified = [&](const std::string& name, const struct stat& st, bool atTop) {
    ClaimEntry e;
    e.name = name;
    e.st = st;
    // The service is taken to be the owner of the claim folder itself.
    e.type = classifyClaimEntry(name, st, atTop, contents.owner);
    return e;
  };
  const Status read = eachEntry(claimFolder, dir, [&](const std::string& name, Fd&& entry, const struct stat& st) {
    const ClaimEntry e = classified(name, st, true);
    uint64_t run = 0;
    // The run is parsed again because classification keeps only the kind.
    if (e.type == Type::kList) (void)parseListName(name, run);
    into.add(e, run);
    if (e.type != Type::kTerminalFolder) return Status::ok();
    // The folder judged, not whatever has its name now.
    const Fd terminal = openFolderOf(entry.get());
    if (!terminal.valid()) return Status::failure(errno, dir + "/" + name);
    // The inner callback never enters a folder; one inside a terminal folder is classified with
    // atTop false and so counts as unexpected.
    return eachEntry(terminal.get(), dir, [&](const std::string& inner, Fd&&, const struct stat& innerSt) {
      ClaimEntry f = classified(inner, innerSt, false);
      f.terminal = name;
      f.inTerminal = true;
      into.add(f, 0);
      return Status::ok();
    });
  });
  into.finish();
  return read;
}

Status removeClaimRemains(int claimFolder, const std::string& dir) {
  for (;;) {
    ClaimContents c;
    if (Status read = readClaim(claimFolder, dir, c); !read.isOk()) return read;
    std::vector<const ClaimEntry*> folders;
    bool removedAny = false;
    // Temporaries can sit inside a terminal folder, under the place TERMINAL/NAME, so the folders
    // are held back until the entries inside them are gone.
    for (const std::vector<ClaimEntry>* kind : {&c.temporaries, &c.remains}) {
      for (const ClaimEntry& e : *kind) {
        if (e.type == Type::kTerminalFolder) {
          folders.push_back(&e);
        } else if (Status removed = removeIn(claimFolder, e.place(), false, dir + "/" + e.place()); !removed.isOk()) {
          return removed;
        } else {
          removedAny = true;
        }
      }
    }
    // What was left out comes now; lists past the bound stay, as any list.
    if (c.more && removedAny) continue;
    for (const ClaimEntry* f : folders) {
      if (Status removed = removeIn(claimFolder, f->name, true, dir + "/" + f->name); !removed.isOk()) return removed;
    }
    break;
  }
  // The claim folder goes last, by its path, and its parent is synced so that the removal is
  // durable.
  if (Status removed = removeIn(AT_FDCWD, dir, true, dir); !removed.isOk()) return removed;
  return syncDirectory(directoryOf(dir));
}

}  // namespace dorvek::spool
