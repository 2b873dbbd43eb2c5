/*
 * Chooses which inbox files one pass takes and in what order, with bounded memory however many
 * files wait. Each file of a folder is offered to a FolderFiles, which counts it and keeps the
 * earliest by change time in a bounded heap. PassOrder::add then ranks that folder's kept files
 * and merges them into its own bounded heap. finish sorts what survived, once, after every folder
 * has been added.
 */
#include "spool/pass_order.h"

#include <algorithm>
#include <utility>

namespace dorvek::spool {
namespace {

// a before b by change time, then by place in the inbox.
bool changedFirst(const InboxFile& a, const InboxFile& b) {
  if (earlier(a.changed, b.changed)) return true;
  if (earlier(b.changed, a.changed)) return false;
  // Equal change times fall back to inbox/ first, then terminal name, then file name, which makes
  // the order total.
  if (a.hasTerminal != b.hasTerminal) return !a.hasTerminal;
  return a.terminal != b.terminal ? a.terminal < b.terminal : a.name < b.name;
}

// item into the heap of at most bound items that less puts first: the
// last of them on top, and goes for one before it.
template <typename T, typename Less>
void keepFirst(std::vector<T>& heap, T&& item, size_t bound, Less less) {
  if (heap.size() < bound) {
    heap.push_back(std::move(item));
    std::push_heap(heap.begin(), heap.end(), less);
  } else if (less(item, heap.front())) {
    // When the heap is full and the item comes first, the last kept file is popped to the back and
    // overwritten. With bound 2 holding a and b, a c before b replaces b; a c after b is dropped.
    std::pop_heap(heap.begin(), heap.end(), less);
    heap.back() = std::move(item);
    std::push_heap(heap.begin(), heap.end(), less);
  }
}

// inbox/ itself before any terminal, terminals by name.
bool byPlace(const WaitingIn& a, const WaitingIn& b) {
  if (a.hasTerminal != b.hasTerminal) return !a.hasTerminal;
  return a.terminal < b.terminal;
}

}  // namespace

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

void FolderFiles::offer(InboxFile&& file) {
  // The first file sets oldest whatever its time; oldest follows modification time, while the heap
  // orders by change time.
  if (count_.files++ == 0 || earlier(file.modified, count_.oldest)) count_.oldest = file.modified;
  keepFirst(oldest_, std::move(file), kPassFiles, changedFirst);
}

void PassOrder::add(FolderFiles&& folder, const std::string& terminal, bool hasTerminal) {
  if (folder.count_.files == 0) return;
  folder.count_.terminal = terminal;
  folder.count_.hasTerminal = hasTerminal;
  if (scan_.total == 0 || earlier(folder.count_.oldest, scan_.oldest)) scan_.oldest = folder.count_.oldest;
  scan_.total += folder.count_.files;
  keepFirst(scan_.waiting, std::move(folder.count_), kWaitingKept, byPlace);
  std::sort(folder.oldest_.begin(), folder.oldest_.end(), changedFirst);
  const timespec head = folder.oldest_.front().changed;
  // Folder A with three kept files and folder B with one enter as A0, B0, A1, A2. B0 sorts ahead
  // of A0 when B's oldest change time is earlier.
  for (size_t rank = 0; rank < folder.oldest_.size(); ++rank) {
    keepFirst(kept_, Ranked{rank, head, std::move(folder.oldest_[rank])}, kPassFiles, before);
  }
}

InboxScan PassOrder::finish() {
  // Both vectors are in heap order, not sorted order, so each is sorted here.
  std::sort(scan_.waiting.begin(), scan_.waiting.end(), byPlace);
  std::sort(kept_.begin(), kept_.end(), before);
  scan_.files.reserve(kept_.size());
  for (Ranked& r : kept_) scan_.files.push_back(std::move(r.file));
  kept_.clear();
  return std::move(scan_);
}

bool PassOrder::before(const Ranked& a, const Ranked& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (earlier(a.head, b.head)) return true;
  if (earlier(b.head, a.head)) return false;
  if (a.file.hasTerminal != b.file.hasTerminal) return !a.file.hasTerminal;
  return a.file.terminal < b.file.terminal;
}

}  // namespace dorvek::spool
