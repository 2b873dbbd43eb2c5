// The password prompt of dorVek-config on a real pseudo-terminal: no echo
// while the password is typed, and the echo back whatever ends the prompt,
// a signal included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <csignal>
#include <string>

#include "support/temp_file.h"

namespace dorvek {
namespace {

bool echoOn(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// dorVek-config write on a terminal of its own (its controlling terminal,
// as in a login shell). The slave side stays open here, so that the
// terminal's settings can be read after the tool has gone.
class ToolOnTerminal {
 public:
  explicit ToolOnTerminal(const std::string& configPath) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      // Whatever this test runner ignores or blocks, the tool starts plain.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (login_tty(slave_) != 0) _exit(120);
      execl(DORVEK_CONFIG_TOOL, DORVEK_CONFIG_TOOL, "write", configPath.c_str(), "--host", "h",
            "--database", "d", "--user", "u", static_cast<char*>(nullptr));
      _exit(121);
    }
  }
  ~ToolOnTerminal() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  ToolOnTerminal(const ToolOnTerminal&) = delete;
  ToolOnTerminal& operator=(const ToolOnTerminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int slave() const { return slave_; }
  const std::string& screen() const { return screen_; }

  // Reads what the terminal shows until it ends with text; false after 10 s.
  bool waitFor(const std::string& text) {
    for (int waited = 0; waited < 100; ++waited) {
      if (screen_.size() >= text.size() &&
          screen_.compare(screen_.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        screen_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string screen_;
};

TEST(SecretPrompt, TypedPasswordIsNotEchoed) {
  test::TempDir dir;
  const std::string path = dir.path() + "/c.ini";
  ToolOnTerminal t(path);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.waitFor("Passwort: ")) << t.screen();
  EXPECT_FALSE(echoOn(t.slave()));
  t.type("geheim\n");
  const int status = t.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(echoOn(t.slave()));
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  t.waitFor("\n");
  EXPECT_EQ(t.screen().find("geheim"), std::string::npos) << t.screen();
}

// A signal while the echo is off: the terminal gets its echo back and the
// tool ends by that signal, writing nothing.
TEST(SecretPrompt, SignalAtThePromptRestoresTheEcho) {
  const struct {
    const char* name;
    int sig;
    bool typed;  // Ctrl-C on the terminal rather than kill
  } cases[] = {
      {"Ctrl-C", SIGINT, true},
      {"SIGINT", SIGINT, false},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/c.ini";
    ToolOnTerminal t(path);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("Passwort: ")) << t.screen();
    ASSERT_FALSE(echoOn(t.slave()));
    t.type("gehe");  // half a password
    if (c.typed) {
      t.type("\x03");
    } else {
      kill(t.pid(), c.sig);
    }
    const int status = t.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_TRUE(echoOn(t.slave()));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace dorvek
