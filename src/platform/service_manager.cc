/*
 * Sends notify datagrams to the Unix socket named by NOTIFY_SOCKET. The constructor reads the
 * environment into a file-scope address and opens the socket, and every message is one sendto to
 * it. beat limits WATCHDOG=1 to once a third of the interval. WaitingOnOthers arms a SIGALRM timer
 * whose handler sends the same datagram through that shared address.
 */
#include "platform/service_manager.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dorvek {
namespace {

// The socket's address, read by the timer's handler: the handler may only
// make async-signal-safe calls, so it takes nothing it would have to build.
struct NotifySocket {
  int fd = -1;
  sockaddr_un address{};
  socklen_t size = 0;
};
NotifySocket notifySocket;

void sendDatagram(const char* text, size_t length) {
  if (notifySocket.fd < 0) return;
  // Lost is lost: systemd's own client does not retry either.
  (void)sendto(notifySocket.fd, text, length, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&notifySocket.address), notifySocket.size);
}

extern "C" void onBeatTimer(int) {
  // sendto may change errno, and the code the signal interrupted may be about to read errno.
  const int saved = errno;
  static const char kBeat[] = "WATCHDOG=1";
  sendDatagram(kBeat, sizeof kBeat - 1);
  errno = saved;
}

uint64_t nowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

}  // namespace

ServiceManager::ServiceManager() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  // A WATCHDOG_PID naming another process means the watchdog is not meant for this one.
  if (usec != nullptr && (pid == nullptr || std::strtoll(pid, nullptr, 10) == getpid())) {
    watchdogUs_ = std::strtoull(usec, nullptr, 10);
  }
  const char* path = std::getenv("NOTIFY_SOCKET");
  const size_t length = path != nullptr ? std::strlen(path) : 0;
  if (length > 0 && length < sizeof notifySocket.address.sun_path && (path[0] == '/' || path[0] == '@')) {
    notifySocket.address.sun_family = AF_UNIX;
    std::memcpy(notifySocket.address.sun_path, path, length);
    if (path[0] == '@') notifySocket.address.sun_path[0] = '\0';  // abstract
    // An abstract name starts with a NUL byte, and its length counts only the bytes given, while a
    // path name adds its terminating NUL. For example, "/a/b" (4 bytes) gives the offset plus 5.
    notifySocket.size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));
    notifySocket.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  // With no socket nothing could carry a beat, so the watchdog is turned off and beatWithinMs
  // returns -1.
  if (notifySocket.fd < 0) watchdogUs_ = 0;
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
}

ServiceManager::~ServiceManager() {
  if (notifySocket.fd >= 0) close(notifySocket.fd);
  notifySocket.fd = -1;
}

void ServiceManager::send(const std::string& text) { sendDatagram(text.data(), text.size()); }

void ServiceManager::beat() {
  if (watchdogUs_ == 0) return;
  const uint64_t now = nowUs();
  // For example, a WATCHDOG_USEC of 30000000 lets through at most one beat every 10 s.
  if (now - lastBeatUs_ < watchdogUs_ / 3) return;
  lastBeatUs_ = now;
  send("WATCHDOG=1");
}

int ServiceManager::beatWithinMs() const {
  // For example, 30000000 us gives 30000000/3/1000 + 1 = 10001 ms.
  return watchdogUs_ == 0 ? -1 : static_cast<int>(watchdogUs_ / 3 / 1000) + 1;
}

ServiceManager::WaitingOnOthers::WaitingOnOthers(const ServiceManager& manager) {
  const int intervalMs = manager.beatWithinMs();
  if (intervalMs <= 0) return;
  struct sigaction action {};
  action.sa_handler = onBeatTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGALRM, &action, nullptr) != 0) return;
  itimerval interval{};
  interval.it_interval.tv_sec = intervalMs / 1000;
  interval.it_interval.tv_usec = (intervalMs % 1000) * 1000;
  // The first expiry equals the period, so 10001 ms becomes 10 s and 1000 us.
  interval.it_value = interval.it_interval;
  armed_ = setitimer(ITIMER_REAL, &interval, nullptr) == 0;
}

ServiceManager::WaitingOnOthers::~WaitingOnOthers() {
  if (!armed_) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace dorvek
