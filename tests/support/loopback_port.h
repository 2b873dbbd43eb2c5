// A TCP port on 127.0.0.1 that the system picked and this process holds:
// bound only, a connection to it is refused at once; listening, it is
// accepted and never answered. Closed when it goes.
#ifndef DORVEK_TESTS_SUPPORT_LOOPBACK_PORT_H_
#define DORVEK_TESTS_SUPPORT_LOOPBACK_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorvek::test {

class LoopbackPort {
 public:
  enum Mode { kBound, kListening };

  explicit LoopbackPort(Mode mode = kBound) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (mode == kBound || listen(fd_, 1) == 0) &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // 0 when no port could be had.
  unsigned port() const { return port_; }

 private:
  int fd_;
  unsigned port_ = 0;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_LOOPBACK_PORT_H_
