/*
 * Wraps one non-blocking inotify descriptor. open makes it, and add puts a folder on it. wait
 * polls it, reads a single batch and turns each raw event into a WatchEvent whose flags come from
 * the event's mask.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvek {

Status FolderWatch::open() {
  fd_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return fd_.valid() ? Status::ok() : Status::failure(errno, "inotify");
}

Status FolderWatch::add(const std::string& path, int& id) {
  constexpr uint32_t kMask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_ATTRIB | IN_DELETE_SELF |
                             IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
  id = inotify_add_watch(fd_.get(), path.c_str(), kMask);
  return id >= 0 ? Status::ok() : Status::failure(errno, path);
}

Status FolderWatch::wait(int timeoutMs, std::vector<WatchEvent>& events) {
  pollfd p{fd_.get(), POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? Status::ok() : Status::failure(errno, "inotify");
  if (ready == 0) return Status::ok();
  alignas(inotify_event) char buffer[16384];
  // One read a wait: what is still queued makes the next wait return at once.
  const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? Status::ok() : Status::failure(errno, "inotify");
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
    // Each record is a fixed header followed by e->len bytes of name padded with NULs, so at steps
    // to the next record and strnlen recovers the name.
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    WatchEvent event;
    // A queue overflow carries wd -1, which gives the event's folder -1.
    event.folder = e->wd;
    if (e->len > 0) event.name = std::string(e->name, strnlen(e->name, e->len));
    event.isFolder = (e->mask & IN_ISDIR) != 0;
    event.made = (e->mask & IN_CREATE) != 0;
    event.changed = (e->mask & IN_ATTRIB) != 0;
    event.overflow = (e->mask & IN_Q_OVERFLOW) != 0;
    // IN_IGNORED comes once the kernel drops a watch, after the folder went or its filesystem was
    // unmounted, so it counts as gone too.
    event.gone = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0;
    events.push_back(std::move(event));
  }
  return Status::ok();
}

}  // namespace dorvek
