// dorvek-run --watch, the long-running runner of dorvek-watch.service: it
// sleeps on the kernel's word (platform/folder_watch.h) that something
// arrived in inbox/ or a terminal folder, and runs a pass (the one-shot
// run: recovery, the claims left, the inbox until a look takes nothing)
// when it did. Every watch is set before the pass looks, so a delivery
// during a pass or as it ends is either seen by its look or reported
// after it: it waits for no timer.
#ifndef DORVEK_TOOLS_RUNNER_WATCH_H_
#define DORVEK_TOOLS_RUNNER_WATCH_H_

#include <functional>
#include <string>

#include "platform/service_manager.h"

namespace dorvek::run {

// What a pass left behind it.
enum class PassEnd {
  kQuiet,         // nothing to look at again until something arrives
  kServerAwaited, // a file waits claimed for the server: tried again within a second
  kSpoolFault,    // the spool failed the pass: tried again, later each time
};

using Pass = std::function<PassEnd()>;

// The longest wait between tries while a file waits for the server, so a
// server back is used within this (and one connect); the first comes sooner.
constexpr int kServerRetryMaxMs = 1000;
constexpr int kServerRetryFirstMs = 250;
constexpr int kSpoolRetryMaxMs = 30000;

// Watches the spool at root and runs pass at the start and after each
// arrival, until stopRequested(); the exit status (0 after a stop).
int watchSpool(const std::string& root, ServiceManager& manager, const Pass& pass, bool (*stopRequested)());

}  // namespace dorvek::run

#endif  // DORVEK_TOOLS_RUNNER_WATCH_H_
