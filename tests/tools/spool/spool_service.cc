/*
 * Runs the spool service as root against a real spool laid out by systemd-tmpfiles and a throwaway
 * database schema, with neighbours (a uid plus supplementary groups) that act in forked children.
 * SetUp looks up the service accounts, builds the spool through layOut, and creates a database
 * user and a config file owned by the service. It also makes a private marks directory that serves
 * as the runner's TMPDIR. Neighbours deliver through a hidden file and a rename, and runService
 * starts the runner under setpriv and polls it until it ends, the stop predicate holds, or the
 * time limit passes. claimed, entries and stored let a test inspect the folders and the booking
 * table afterwards.
 */
#include "spool_service.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/booking_line.h"
#include "support/config_file.h"
#include "transfer/recalc_list.h"

namespace dorvek::test {

namespace fs = std::filesystem;

// An empty variable counts as unset, so the built path is used then too.
std::string programPath(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value && *value ? value : built;
}

namespace {

// Runs only in the forked child: groups are set first, then gid, then uid, since once the uid is
// dropped the groups and gid can no longer be changed. The real, effective and saved ids all take
// who.uid, and any failure exits with 125.
[[noreturn]] void become(const Neighbour& who, const std::function<int()>& act) {
  if (setgroups(who.groups.size(), who.groups.data()) != 0 || setresgid(who.uid, who.uid, who.uid) != 0 ||
      setresuid(who.uid, who.uid, who.uid) != 0) {
    _exit(125);
  }
  // Files that act creates get no world bits and no group write.
  umask(027);
  // act's return value becomes the exit status, of which only the low eight bits survive.
  _exit(act());
}

}  // namespace

// The parent gets the child's pid, or -1 if fork failed; the child never returns from here.
pid_t startAs(const Neighbour& who, const std::function<int()>& act) {
  const pid_t child = fork();
  if (child == 0) become(who, act);
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137; an invalid
  // pid or failed waitpid gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int as(const Neighbour& who, const std::function<int()>& act) { return waitFor(startAs(who, act)); }

int writeAndRename(const std::string& path, const std::string& bytes) {
  // For example "inbox/T1/a" is written as "inbox/T1/.a" and renamed only when complete, so the
  // spool never sees a partial file.
  const std::string hidden = fs::path(path).parent_path() / ("." + fs::path(path).filename().string());
  const int fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  // O_EXCL makes an existing hidden name fail with 1; a short write or failed rename gives 2 and
  // leaves the hidden file behind.
  if (fd < 0) return 1;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return written && rename(hidden.c_str(), path.c_str()) == 0 ? 0 : 2;
}

bool ended(pid_t pid) {
  const std::string stat = TempDir::read("/proc/" + std::to_string(pid) + "/stat");
  // The state letter sits two characters after the last ')', because the command name in
  // parentheses may itself hold ')'. A read with no ')' counts as ended, as does a zombie, which
  // the runner stays until it is waited for.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

void SpoolService::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the service's user and the neighbours";
  if (const std::string why = sandboxMissing(); !why.empty()) GTEST_SKIP() << why;
  // Each look-up's answer is gone with the next.
  const passwd* service = getpwnam("dorvek");
  if (service) serviceUid = service->pw_uid, serviceGid = service->pw_gid;
  const group* collect = getgrnam("dorvek-collect");
  // The 0 fallback never reaches a neighbour, because the assertion below stops the test when the
  // group is missing.
  const gid_t collectGid = collect ? collect->gr_gid : 0;
  const group* recalcGroup = getgrnam("dorvek-recalc");
  ASSERT_TRUE(service && collect && recalcGroup)
      << "the service's accounts are missing: systemd-sysusers systemd/dorvek.sysusers (scripts/test.sh does it)";
  // The neighbours' fixed uids need no passwd entry; both collectors share the collect group, and
  // recalc gets the recalc group.
  collector1 = {61001, {collectGid}};
  collector2 = {61002, {collectGid}};
  recalc = {61003, {recalcGroup->gr_gid}};
  // The service user and the neighbours must be able to pass through this directory to reach the
  // spool.
  ASSERT_EQ(chmod(outside.path().c_str(), 0755), 0);
  spool = outside.path() + "/spool";
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(layOut());

  ASSERT_TRUE(admin.ok()) << admin.error();
  schema.emplace(admin);
  // The service reaches the server over loopback, as it does at a site.
  admin.exec("CREATE USER IF NOT EXISTS 'dvk_neighbour'@'127.0.0.1' IDENTIFIED BY 'Nachbar-1';"
             " GRANT ALL ON " + schema->quoted() + ".* TO 'dvk_neighbour'@'127.0.0.1'");
  const char* port = std::getenv("MYSQL_TCP_PORT");
  ASSERT_NE(port, nullptr);
  config = outside.path() + "/dorvek.ini";
  ASSERT_NO_FATAL_FAILURE(writeConfig(config, {.database = schema->name(),
                                               .host = std::string("127.0.0.1:") + port,
                                               .user = "dvk_neighbour",
                                               .password = "Nachbar-1"}));
  ASSERT_EQ(chown(config.c_str(), serviceUid, serviceGid), 0);
  marks = outside.path() + "/marks";
  // Only the service can write here, since it is the runner's TMPDIR and holds the metrics file.
  ASSERT_EQ(mkdir(marks.c_str(), 0700), 0);
  ASSERT_EQ(chown(marks.c_str(), serviceUid, serviceGid), 0);
  metrics = marks + "/dorvek.prom";
  ASSERT_EQ(mkdir((outside.path() + "/units").c_str(), 0755), 0);
}

void SpoolService::layOut() {
  // The layout exactly as the package's tmpfiles lines make it.
  std::ifstream lines(tmpfilesPath());
  std::string line, text;
  while (std::getline(lines, line)) {
    if (line.starts_with("#") || line.find("/var/spool/dorvek") == std::string::npos) continue;
    // 17 is the length of "/var/spool/dorvek", so the first occurrence in each kept line becomes
    // the test spool.
    text += line.replace(line.find("/var/spool/dorvek"), 17, spool) + "\n";
  }
  const std::string conf = outside.write("spool.conf", text);
  const ProcessResult made = runProcess("/usr/bin/systemd-tmpfiles", {"--create", conf});
  ASSERT_EQ(made.status, 0) << made.err << text;
  ASSERT_TRUE(fs::is_directory(spool + "/inbox")) << tmpfilesPath() << ": " << text;
}

std::string SpoolService::booking(int pnr) const {
  char number[16], time[8];
  std::snprintf(number, sizeof number, "%08d", pnr);
  // For example, pnr 75 gives "00000075" and the time "07:15".
  std::snprintf(time, sizeof time, "07:%02d", pnr % 60);
  return line(schema->name(), number, "05.03.2009", time, "KO", "001", "K1") + "\n";
}

std::vector<std::string> SpoolService::listLines(const std::string& schema20,
                                                const std::vector<std::pair<std::string, std::string>>& days) {
  TempDir dir;
  const std::string path = dir.path() + "/list";
  {
    RecalcList list(path);
    bool made = list.open().isOk() && list.replace().isOk();
    for (const auto& [pnr, date] : days) made = made && list.append(schema20.c_str(), pnr.c_str(), date.c_str()).isOk();
    if (!made) ADD_FAILURE() << "the list lines could not be made";
  }
  std::vector<std::string> lines;
  std::istringstream text(TempDir::read(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string SpoolService::listLine(int pnr) const {
  std::string padded = schema->name();
  // The name is padded with spaces to 20 characters, or cut down if longer.
  padded.resize(20, ' ');
  char number[16];
  std::snprintf(number, sizeof number, "%08d", pnr);
  const std::vector<std::string> lines = listLines(padded, {{number, "05.03.2009"}});
  // An empty string means the list could not be made.
  return lines.empty() ? "" : lines[0] + "\n";
}

void SpoolService::deliver(const Neighbour& who, const std::string& relative, const std::string& bytes) {
  const std::string path = spool + "/inbox/" + relative;
  // The file gets the neighbour's uid, so the spool's own permissions decide whether the delivery
  // succeeds.
  ASSERT_EQ(as(who, [&] { return writeAndRename(path, bytes); }), 0) << relative;
}

void SpoolService::addTerminal(const std::string& name) {
  const ProcessResult r =
      runProcess(spoolToolPath(), {"add-terminal", name, "--spool", spool, "--unit-dir", outside.path() + "/units"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// A null bytes pointer makes a directory instead of a file. lchown does not follow a link at path,
// and chmod comes after chown, which may clear set-id bits.
void SpoolService::place(const std::string& path, uid_t owner, gid_t group, mode_t mode, const std::string* bytes) {
  if (bytes) {
    std::ofstream(path, std::ios::binary) << *bytes;
  } else {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  }
  ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

Environment SpoolService::serviceEnv(const Environment& extra) const {
  Environment env = {{"DORVEK_SPOOL", spool}, {"DORVEK_CONFIG", config}, {"DORVEK_ATTEMPTS", "3"}, {"TMPDIR", marks}};
  env.insert(env.end(), runnerEnv.begin(), runnerEnv.end());
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::unique_ptr<StartedProcess> SpoolService::startService(const Environment& extra) {
  // The runner runs as the dorvek user with that user's groups, as the service would.
  return std::make_unique<StartedProcess>(
      "/usr/bin/setpriv", std::vector<std::string>{"--reuid=dorvek", "--regid=dorvek", "--init-groups", runnerPath()},
      serviceEnv(extra));
}

ProcessResult SpoolService::runService(const std::function<bool()>& stopWhen, const Environment& extra,
                                       std::chrono::seconds limit) {
  // Only failed entries added during this run count as trouble.
  const size_t failedBefore = entries("failed");
  const std::unique_ptr<StartedProcess> runner = startService(extra);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string trouble;
  while (!ended(runner->pid())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(runner->pid(), SIGKILL);
      trouble = "the runner did not end within " + std::to_string(limit.count()) + " s";
      break;
    }
    if (stopWhen) {
      if (stopWhen()) {
        kill(runner->pid(), SIGTERM);
        break;
      }
      // Checked only with a stop predicate: two claims in work/ at once, or a new failed entry,
      // stops the runner and fails the test.
      if (entries("work") >= 2 || entries("failed") > failedBefore) {
        kill(runner->pid(), SIGTERM);
        trouble = "the runner left files behind (" + std::to_string(entries("work")) + " claims in work/, " +
                  std::to_string(entries("failed")) + " entries in failed/)";
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The exit status and output are still collected after a kill.
  const ProcessResult r = runner->wait();
  if (!trouble.empty()) ADD_FAILURE() << trouble << ": " << r.out.substr(0, 4000) << r.err.substr(0, 4000);
  return r;
}

std::vector<std::string> SpoolService::claimed(const char* folder) const {
  std::map<std::string, std::string> byClaim;
  // For each claim the last visible non-directory file found is kept, so the result has at most
  // one file per claim, sorted by claim name; claims with no such file are left out.
  for (const auto& claim : fs::directory_iterator(spool + "/" + folder)) {
    for (const auto& e : fs::recursive_directory_iterator(claim.path())) {
      const std::string name = e.path().filename();
      if (name[0] != '.' && !fs::is_directory(e.symlink_status())) {
        byClaim[claim.path().filename()] = fs::relative(e.path(), claim.path()).string();
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& [claim, file] : byClaim) out.push_back(file);
  return out;
}

std::string SpoolService::stored(int pnr) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", pnr);
  // The result looks like "2:T1,T2", the row count and the terminals joined by commas, or "0:"
  // when there are no rows.
  return admin.value("SELECT CONCAT(COUNT(*), ':', IFNULL(GROUP_CONCAT(BchTrm), '')) FROM " + schema->quoted() +
                     ".Kvn321Bch WHERE BchPnr = '" + number + "'");
}

size_t SpoolService::entries(const std::string& folder) const {
  size_t n = 0;
  std::error_code error;
  // An error, such as a missing folder, ends the count early, so a missing folder gives 0.
  for (auto it = fs::directory_iterator(spool + "/" + folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++n;
  }
  return n;
}

}  // namespace dorvek::test
