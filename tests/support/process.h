// Runs a program with arguments, optional standard input and extra
// environment, and returns its stdout and stderr bytes, exit status and
// peak memory.
#ifndef DORVEK_TESTS_SUPPORT_PROCESS_H_
#define DORVEK_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorvek::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status 0..255, or 128 + signal when killed
  long maxRssKiB = 0;  // the program's peak resident memory
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The variables that preload library into a program, the sanitizer build's
// too (its runtime would otherwise insist on being loaded first).
Environment preloading(const std::string& library);

// Where the program's standard output goes: collected, or somewhere every
// write fails (ENOSPC, or EPIPE from a pipe nobody reads).
enum class Stdout { kCollected, kFullDevice, kClosedPipe };

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const Environment& env = {},
                         Stdout stdoutTo = Stdout::kCollected);

// A program started but not yet waited for, so that a test can signal it
// or watch its output while it runs. Its input is fed and both outputs are
// read from the start, so a program that writes much never blocks on a
// full pipe while the test waits for something else. Standard input is
// empty; the destructor waits too.
class StartedProcess {
 public:
  StartedProcess(const std::string& program, const std::vector<std::string>& args,
                 const Environment& env = {});
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // What the program wrote so far on stdout and stderr.
  std::string outSoFar() const;
  std::string errSoFar() const;
  // Both outputs until the program ends, then its status.
  ProcessResult wait();

 private:
  friend ProcessResult runProcess(const std::string&, const std::vector<std::string>&,
                                  const std::string&, const Environment&, Stdout);
  StartedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input, const Environment& env, Stdout stdoutTo);
  void pump();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  mutable std::mutex mutex_;
  std::string outBytes_, errBytes_;
  std::thread pump_;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_PROCESS_H_
