#include "runner/watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "outcome/run_outcome.h"
#include "platform/folder.h"
#include "platform/folder_watch.h"
#include "runner/texts.h"
#include "spool/layout.h"

namespace dorvek::run {
namespace {

using spool::isHidden;
constexpr int kFailed = seenStatus(kStatusFailed);

void complain(const std::string& line) { std::fputs(("dorvek-run: " + line + "\n").c_str(), stderr); }

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The watches: inbox/ (id kept) and each terminal folder by name.
class SpoolWatch {
 public:
  explicit SpoolWatch(std::string inbox) : inbox_(std::move(inbox)) {}

  Status open() { return watch_.open(); }

  // inbox/ and every folder in it, each watch set before anything looks
  // into the folder. A folder the service may not read (add-terminal makes
  // it 0700 before it gives it to the service) is tried again when its
  // owner or mode changes; one that cannot be watched for another reason
  // (the user's watches used up) is said once, and its files wait for a
  // run another arrival or the timer starts.
  Status watchAll() {
    if (Status added = watch_.add(inbox_, inboxId_); !added.isOk()) return added;
    return eachInFolder(openFolder(AT_FDCWD, inbox_).get(), inbox_, [this](const FolderEntry& e) {
      if (S_ISDIR(e.st.st_mode)) watchFolder(e.name);
    });
  }

  // True when the folder is watched now.
  bool watchFolder(const std::string& name) {
    if (isHidden(name)) return false;
    int id = -1;
    if (Status added = watch_.add(inbox_ + "/" + name, id); !added.isOk()) {
      const int error = added.code();
      if (!isFolderGone(error) && error != EACCES && error != EPERM && refused_.insert(name).second) {
        complain(faultLine(Fault::kWatch, added));
      }
      return false;
    }
    refused_.erase(name);
    folders_[id] = name;
    return true;
  }

  // Waits for an arrival or timeoutMs; true when a pass is due. Folders
  // made or renamed in are watched before it.
  bool wait(int timeoutMs, bool& lookAll) {
    events_.clear();
    if (Status waited = watch_.wait(timeoutMs, events_); !waited.isOk()) {
      complain(faultLine(Fault::kWatch, waited));
      lookAll = true;
      return true;
    }
    bool due = false;
    for (const WatchEvent& e : events_) {
      if (e.overflow) {
        lookAll = due = true;
      } else if (e.folder == inboxId_) {
        if (e.gone) {
          lookAll = due = true;
        } else if (e.isFolder && !e.name.empty()) {
          // A folder made, renamed in or given to the service: watched, then
          // looked into by the run this wakes; one the service may not read
          // yet wakes nothing until it may.
          if (watchFolder(e.name)) due = true;
        } else if (!isHidden(e.name) && !(e.made || e.changed)) {
          due = true;
        }
      } else if (e.gone) {
        folders_.erase(e.folder);
      } else if (!isHidden(e.name) && !(e.made || e.changed)) {
        due = true;
      }
    }
    return due;
  }

 private:
  std::string inbox_;
  FolderWatch watch_;
  int inboxId_ = -1;
  std::map<int, std::string> folders_;
  std::set<std::string> refused_;
  std::vector<WatchEvent> events_;
};

}  // namespace

int watchSpool(const std::string& root, ServiceManager& manager, const Pass& pass, bool (*stopRequested)()) {
  SpoolWatch watch(root + "/" + spool::kInbox);
  if (Status opened = watch.open(); !opened.isOk()) {
    complain(faultLine(Fault::kWatch, opened));
    return kFailed;
  }
  bool lookAll = true;
  bool due = true;
  long long retryAt = -1;  // a pass without an arrival, then
  int retryMs = 0;
  bool ready = false;
  while (!stopRequested()) {
    if (lookAll) {
      if (Status watching = watch.watchAll(); !watching.isOk()) {
        complain(faultLine(Fault::kWatch, watching));
        retryAt = nowMs() + kSpoolRetryMaxMs;
      } else {
        lookAll = false;
      }
    }
    if (!ready) {
      manager.ready();
      ready = true;
    }
    if (due) {
      manager.status("nimmt Dateien");
      const PassEnd end = pass();
      manager.beat();
      due = false;
      if (end == PassEnd::kQuiet) {
        retryMs = 0;
        retryAt = -1;
      } else {
        const int first = end == PassEnd::kServerAwaited ? kServerRetryFirstMs : 1000;
        const int most = end == PassEnd::kServerAwaited ? kServerRetryMaxMs : kSpoolRetryMaxMs;
        retryMs = std::clamp(retryMs * 2, first, most);
        retryAt = nowMs() + retryMs;
      }
      manager.status(end == PassEnd::kQuiet ? "wartet auf Dateien" : "wartet auf Dateien und den naechsten Versuch");
      if (stopRequested()) break;
    }
    int timeoutMs = manager.beatWithinMs();
    if (retryAt >= 0) {
      const int untilRetry = static_cast<int>(std::max(0LL, retryAt - nowMs()));
      timeoutMs = timeoutMs < 0 ? untilRetry : std::min(timeoutMs, untilRetry);
    }
    due = watch.wait(timeoutMs, lookAll);
    manager.beat();
    if (retryAt >= 0 && nowMs() >= retryAt) due = true;
  }
  manager.stopping();
  return 0;
}

}  // namespace dorvek::run
