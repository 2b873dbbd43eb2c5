// The kernel's word that something arrived in a folder (inotify), for a
// program that sleeps until then instead of looking again and again. A
// watch is set on a folder before the program looks into it: whatever
// arrives after the look is reported, whatever arrived before the look is
// seen by it.
#ifndef DORVEK_PLATFORM_FOLDER_WATCH_H_
#define DORVEK_PLATFORM_FOLDER_WATCH_H_

#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/status.h"

namespace dorvek {

struct WatchEvent {
  int folder = -1;      // add()'s id; -1 for an overflow
  std::string name;     // the entry, empty for the folder itself
  bool isFolder = false;
  bool made = false;      // made here (not renamed in, nor written)
  bool changed = false;   // its owner, mode or times changed
  bool overflow = false;  // events were lost: look at everything
  bool gone = false;      // the watched folder went (removed, or moved away)
};

class FolderWatch {
 public:
  FolderWatch() = default;

  Status open();
  int fd() const { return fd_.get(); }

  // Watches the folder at path for entries renamed in, written and closed,
  // made or changed (owner, mode), and for the folder going; never through
  // a link (ELOOP or ENOTDIR). id is the same for a folder watched already.
  Status add(const std::string& path, int& id);

  // Waits up to timeoutMs (-1: until something comes) and appends what
  // arrived to events. A signal ends the wait early with nothing read, as
  // does the time-out.
  Status wait(int timeoutMs, std::vector<WatchEvent>& events);

 private:
  Fd fd_;
};

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_FOLDER_WATCH_H_
