/*
 * Adds a terminal by making the path unit's drop-in folder, then the terminal's inbox folder, then
 * writing a drop-in whose PathChanged= watches that folder. It also checks whether systemd is the
 * running init and runs an outside command, waiting for its exit status.
 */
#include "spool_tool/terminal.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_file.h"

// The spawned child inherits this process's environment through environ.
extern char** environ;

namespace dorvek::spool_tool {

std::string dropInPath(const std::string& unitDir, const std::string& name) {
  return unitDir + "/dorvek.path.d/terminal-" + name + ".conf";
}

std::string dropInText(const std::string& folder) {
  std::string escaped;
  for (char c : folder) {
    escaped += c;
    // systemd reads '%' as the start of a specifier, so "a%b" is written "a%%b".
    if (c == '%') escaped += '%';
  }
  return "# Made by dorVek-spool add-terminal: a file delivered into this terminal's\n"
         "# folder starts a run at once.\n"
         "[Path]\n"
         "PathChanged=" + escaped + "\n";
}

Status addTerminal(const spool::Spool& spool, const std::string& name, uid_t owner, gid_t group,
                   const std::string& unitDir, spool::FolderInside& inside) {
  // The unit's side first: a missing unit folder changes nothing in the spool.
  const std::string path = dropInPath(unitDir, name);
  if (Status made = makeDirectoryDurably(directoryOf(path), 0755); !made.isOk()) return made;
  if (Status made = spool::makeTerminalFolder(spool, name, owner, group, inside); !made.isOk()) return made;
  // The drop-in is written only once the folder stands, so the unit never watches a missing
  // folder.
  return writeFileAtomically(path, dropInText(spool.folder(spool::kInbox) + "/" + name), 0644);
}

bool systemdRuns() {
  struct stat st {};
  // lstat means a symlink at this path does not count.
  return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

int runCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal interrupting waitpid retries it, so the child's status is not lost.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dorvek::spool_tool
