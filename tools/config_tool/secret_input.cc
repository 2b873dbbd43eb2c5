#include "config_tool/secret_input.h"

#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

namespace dorvek::tool {
namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal as it was before the echo went off, for the handler.
termios savedTerminal;

void restoreAndDie(int sig) {
  tcsetattr(0, TCSANOW, &savedTerminal);
  const char newline = '\n';  // the shell's prompt on a line of its own
  if (write(2, &newline, 1) < 0) {
  }
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns: sig is blocked in here
}

// Echo off from construction until destruction, with the handlers in place
// for as long: a signal at the prompt must not leave the terminal mute.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (tcgetattr(0, &savedTerminal) != 0) return;
    saved_ = true;
    struct sigaction restoring {};
    restoring.sa_handler = restoreAndDie;
    sigemptyset(&restoring.sa_mask);
    for (int sig : kRestoringSignals) sigaddset(&restoring.sa_mask, sig);
    for (size_t i = 0; i < kCount; ++i) {
      sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
      // An ignored signal (nohup, a background job) stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &restoring, nullptr);
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    if (!saved_) return;
    tcsetattr(0, TCSAFLUSH, &savedTerminal);
    for (size_t i = 0; i < kCount; ++i) sigaction(kRestoringSignals[i], &previous_[i], nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  static constexpr size_t kCount = std::size(kRestoringSignals);
  struct sigaction previous_[kCount] {};
  bool saved_ = false;
};

Status readFromTerminal(const char* prompt, std::string& value) {
  Status result;
  {
    const QuietTerminal quiet;
    // Only now: whoever sees the prompt may type, the echo is off.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    char c;
    for (;;) {
      const ssize_t n = read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = Status::failure(errno, kInputName);
      if (n <= 0 || c == '\n') break;
      appendWiped(value, std::string_view(&c, 1));
    }
    explicit_bzero(&c, sizeof c);
  }
  std::fputs("\n", stderr);
  return result;
}

}  // namespace

Status readSecretLine(const char* prompt, std::string& value) {
  wipeString(value);
  if (isatty(0)) return readFromTerminal(prompt, value);
  char buf[4096];
  Status result;
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      appendWiped(value, std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result = Status::failure(errno, kInputName);
      break;
    }
  }
  explicit_bzero(buf, sizeof buf);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return result;
}

}  // namespace dorvek::tool
