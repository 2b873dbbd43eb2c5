#include "runner/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outcome/run_outcome.h"
#include "platform/durable_file.h"

namespace dorvek::run {
namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gChild = 0;

void onStopSignal(int signal) {
  gStop = 1;
  const pid_t child = gChild;
  if (child > 0) kill(child, signal);
}

void writeOut(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A closed journal must not stop dorVek: its output is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads the child's output to its end, writing each complete line.
void passOutputOn(int fd) {
  const std::string prefix = reportLinePrefix();
  std::string pending;
  std::string lines;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    appendLatin1AsUtf8(std::string_view(buffer, static_cast<size_t>(n)), pending);
    lines.clear();
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      lines += prefix;
      lines.append(pending, start, end + 1 - start);
    }
    writeOut(lines);
    pending.erase(0, start);
  }
  if (!pending.empty()) writeOut(prefix + pending);
}


// This process's environment with DORVEK_SUMMARY set to summaryPath;
// summaryEnv holds that entry's bytes.
std::vector<char*> environmentWithSummary(const std::string& summaryPath, std::string& summaryEnv) {
  const std::string prefix = std::string(kSummaryVariable) + "=";
  summaryEnv = prefix + summaryPath;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
  }
  envp.push_back(summaryEnv.data());
  envp.push_back(nullptr);
  return envp;
}

// Forks and execs args[0] with its standard output into a pipe, whose
// reading end is output; the child's pid, or -1 (nothing left open).
// Everything is built before the fork: between fork and exec only
// async-signal-safe calls.
pid_t startChild(std::vector<std::string>& args, const std::vector<char*>& envp, int& output) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Blocked until the child's pid is known, so a signal in between still
  // reaches it.
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    dup2(out[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    const char message[] = "dorvek-run: dorVek nicht zu starten\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
    _exit(seenStatus(kStatusFailed));
  }
  if (pid > 0) gChild = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  output = out[0];
  return pid;
}

// The child's exit status, 128 + signal when it was killed.
int waitForChild(pid_t pid) {
  int waitStatus = 0;
  while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  gChild = 0;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return seenStatus(kStatusFailed);
}

}  // namespace

void appendLatin1AsUtf8(std::string_view latin1, std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    // A booking field's control byte (C0, DEL, C1) would steer a terminal
    // that shows the journal: written as \xNN, and so '\' itself.
    if ((byte < 0x20 && c != '\n') || (byte >= 0x7f && byte < 0xa0) || c == '\\') {
      utf8 += "\\x";
      utf8 += kHex[byte >> 4];
      utf8 += kHex[byte & 0x0f];
    } else if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

std::string reportLinePrefix() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat st {};
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2 ||
      fstat(STDOUT_FILENO, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    return "";
  }
  return "<6>";
}

void installSignalForwarding() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return gStop != 0; }

TransferResult runDorVek(const std::string& program, const std::string& config,
                         const TransferRequest& request, const std::string& summaryPath) {
  TransferResult result;
  unlink(summaryPath.c_str());
  std::vector<std::string> args{program, config, request.bookings, request.list};
  if (request.hasTerminal) args.push_back(request.terminal);
  std::string summaryEnv;
  const std::vector<char*> envp = environmentWithSummary(summaryPath, summaryEnv);
  int output = -1;
  const pid_t pid = startChild(args, envp, output);
  if (pid < 0) return result;
  passOutputOn(output);
  close(output);
  result.status = waitForChild(pid);
  std::string text;
  if (readWholeFile(summaryPath, text).isOk()) result.summary = parseRunSummary(text);
  unlink(summaryPath.c_str());
  return result;
}

}  // namespace dorvek::run
