#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dorvek::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const Environment& env, Stdout stdoutTo) {
  return StartedProcess(program, args, input, env, stdoutTo).wait();
}

StartedProcess::StartedProcess(const std::string& program, const std::vector<std::string>& args,
                               const Environment& env)
    : StartedProcess(program, args, "", env, Stdout::kCollected) {}

StartedProcess::StartedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, const Environment& env,
                               Stdout stdoutTo)
    : input_(input) {
  // Everything the child needs is made before the fork: other threads of
  // the test (another process's pump) may hold the allocator's lock then.
  // A variable named again in env takes its last value.
  std::vector<std::string> envText;
  const auto given = [&](const std::string& name, size_t from) {
    for (size_t i = from; i < env.size(); ++i) {
      if (env[i].first == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!given(entry.substr(0, entry.find('=')), 0)) envText.push_back(entry);
  }
  for (size_t i = 0; i < env.size(); ++i) {
    if (!given(env[i].first, i + 1)) envText.push_back(env[i].first + "=" + env[i].second);
  }
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  if (stdoutTo == Stdout::kFullDevice) {
    close(out[1]);
    out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
  }
  if (stdoutTo != Stdout::kCollected) {
    // No one reads this end: the pipe is closed for the program's writes.
    close(out[0]);
    out[0] = -1;
  }
  // A program that stops reading its input ends the write, not the test.
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child starts as from a terminal, whatever the test runner was
    // started with: a shell's background job inherits SIGINT ignored, and
    // SIGPIPE is ignored here.
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (pid_ > 0) {
    pump_ = std::thread([this] { pump(); });
  } else {
    close(in_);
    if (out_ >= 0) close(out_);
    close(err_);
    in_ = out_ = err_ = -1;
  }
}

StartedProcess::~StartedProcess() {
  if (pid_ > 0) wait();
}

// Feeds stdin and drains both outputs together until the program closes
// them, so no pipe can fill up.
void StartedProcess::pump() {
  size_t written = 0;
  if (input_.empty()) {
    close(in_);
    in_ = -1;
  }
  bool outOpen = out_ >= 0, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out_, POLLIN, 0};
    if (errOpen) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t w = write(in_, input_.data() + written, input_.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input_.size()) {
          close(in_);
          in_ = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == out_;
      if (r > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        (isOut ? outBytes_ : errBytes_).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        (isOut ? outOpen : errOpen) = false;
      }
    }
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  close(err_);
  in_ = out_ = err_ = -1;
}

std::string StartedProcess::outSoFar() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return outBytes_;
}

std::string StartedProcess::errSoFar() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return errBytes_;
}

ProcessResult StartedProcess::wait() {
  ProcessResult result;
  if (pid_ <= 0) return result;
  if (pump_.joinable()) pump_.join();
  result.out = outBytes_;
  result.err = errBytes_;
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.maxRssKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Environment preloading(const std::string& library) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", library},
          {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

}  // namespace dorvek::test
