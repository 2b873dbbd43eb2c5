// A long-running program under systemd (Type=notify): the datagrams of the
// service manager's notify socket (READY=1, STOPPING=1, STATUS=, and
// WATCHDOG=1 within WatchdogSec=), written here rather than through
// libsystemd. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
#ifndef DORVEK_PLATFORM_SERVICE_MANAGER_H_
#define DORVEK_PLATFORM_SERVICE_MANAGER_H_

#include <cstdint>
#include <string>

namespace dorvek {

class ServiceManager {
 public:
  // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, all three removed
  // from the environment, so no child takes them for its own. One a process.
  ServiceManager();
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  void ready() { send("READY=1"); }
  void stopping() { send("STOPPING=1"); }
  // One line for systemctl status.
  void status(const std::string& text) { send("STATUS=" + text); }

  // WATCHDOG=1 when a third of the interval has passed since the last one;
  // cheap enough to call after every step.
  void beat();
  // How long the program may go without beat(), in ms; -1: no watchdog.
  int beatWithinMs() const;

  // While it lives the process beats on its own (a timer's signal, with
  // SA_RESTART, so no call is cut short): for a wait on something else
  // that bounds itself, the lock another run holds or a child at work.
  class WaitingOnOthers {
   public:
    explicit WaitingOnOthers(const ServiceManager& manager);
    ~WaitingOnOthers();
    WaitingOnOthers(const WaitingOnOthers&) = delete;
    WaitingOnOthers& operator=(const WaitingOnOthers&) = delete;

   private:
    bool armed_ = false;
  };

 private:
  void send(const std::string& text);

  uint64_t watchdogUs_ = 0;
  uint64_t lastBeatUs_ = 0;
};

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_SERVICE_MANAGER_H_
