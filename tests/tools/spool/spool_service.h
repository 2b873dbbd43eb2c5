// The spool as the service meets it, for the tables of cases beside this
// file: the runner as the service runs it (user dorvek, its groups) on a
// spool laid out by systemd-tmpfiles from the package's own file, terminal
// folders made by dorVek-spool add-terminal, collectors and the
// recalculation as users of their own groups doing what their modes let
// them, dorVek against the sandbox server. Root only.
//
// The programs are the build's unless the environment names others, so the
// package check runs the same rows against the installed package:
//   DORVEK_TEST_RUNNER      the runner (the build's dorvek-run-build)
//   DORVEK_TEST_PROGRAM     the dorVek that runner runs
//   DORVEK_TEST_SPOOL_TOOL  dorVek-spool
//   DORVEK_TEST_TMPFILES    the package's tmpfiles lines
#ifndef DORVEK_TESTS_TOOLS_SPOOL_SPOOL_SERVICE_H_
#define DORVEK_TESTS_TOOLS_SPOOL_SPOOL_SERVICE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek::test {

// The variable's value, else the build's path.
std::string programPath(const char* variable, const char* built);
inline std::string runnerPath() { return programPath("DORVEK_TEST_RUNNER", DORVEK_RUNNER); }
inline std::string dorvekPath() { return programPath("DORVEK_TEST_PROGRAM", DORVEK_PROGRAM); }
inline std::string spoolToolPath() { return programPath("DORVEK_TEST_SPOOL_TOOL", DORVEK_SPOOL_TOOL); }
inline std::string tmpfilesPath() { return programPath("DORVEK_TEST_TMPFILES", DORVEK_TMPFILES); }

// A neighbour: ids no account of the machine uses, the groups the package
// gives its role.
struct Neighbour {
  uid_t uid;
  std::vector<gid_t> groups;
};

// Runs act as that user in a child of its own, as its login would (umask
// 027); act's answer is the exit status.
int as(const Neighbour& who, const std::function<int()>& act);
// The same in the background: the child's pid, to be waited for with
// waitFor (or killed).
pid_t startAs(const Neighbour& who, const std::function<int()>& act);
int waitFor(pid_t child);

// What a collector does: the file written under a hidden name, then
// renamed into place. 0 when delivered.
int writeAndRename(const std::string& path, const std::string& bytes);

// Has pid ended (a zombie not yet waited for)?
bool ended(pid_t pid);

class SpoolService : public ::testing::Test {
 public:
  void SetUp() override;

  // The spool's folders made by systemd-tmpfiles from the package's lines,
  // at spool (again, for a spool mounted anew).
  void layOut();

  // One booking of this schema: the person's number, its own minute.
  std::string booking(int pnr) const;
  // The list lines of employee-days (personnel number, date) as dorVek
  // writes them (transfer/recalc_list.h), without their line ends: schema20
  // as it stands in the booking line.
  static std::vector<std::string> listLines(const std::string& schema20,
                                            const std::vector<std::pair<std::string, std::string>>& days);
  // The list line of booking(pnr)'s day, with its line end.
  std::string listLine(int pnr) const;

  // inbox/relative delivered by who; the test stops when that fails.
  void deliver(const Neighbour& who, const std::string& relative, const std::string& bytes);

  // As an operator: dorVek-spool add-terminal NAME, as root.
  void addTerminal(const std::string& name);

  // path made by root, then given to owner:group with mode: what a killed
  // run left, or what a collector made where it cannot write.
  void place(const std::string& path, uid_t owner, gid_t group, mode_t mode, const std::string* bytes = nullptr);

  // The runner as the service runs it: runnerEnv, then extra, over the
  // spool's settings. Until it ends, or stopWhen says so (then SIGTERM),
  // or limit passes (then SIGKILL and a failure). A run stopped by
  // stopWhen is one expected to go well: once it leaves a file behind (a
  // second claim in work/, a new entry in failed/) it is stopped at once
  // and the test fails, rather than working through a backlog it fails.
  ProcessResult runService(const std::function<bool()>& stopWhen = {}, const Environment& extra = {},
                           std::chrono::seconds limit = std::chrono::minutes(5));
  // The runner started with the same settings, for a test that acts while
  // it runs.
  std::unique_ptr<StartedProcess> startService(const Environment& extra = {});
  Environment serviceEnv(const Environment& extra) const;

  // The files in done/ (or failed/), "[TERMINAL/]NAME" by claim number: the
  // order the runner took them in.
  std::vector<std::string> claimed(const char* folder) const;
  // How often the booking of pnr is stored, and under which terminals.
  std::string stored(int pnr);
  size_t entries(const std::string& folder) const;

  AdminSession admin;
  std::optional<TestSchema> schema;
  TempDir outside;
  std::string spool, config, marks, metrics;
  uid_t serviceUid = 0;
  gid_t serviceGid = 0;
  Neighbour collector1{}, collector2{}, recalc{};
  Environment runnerEnv;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_TOOLS_SPOOL_SPOOL_SERVICE_H_
