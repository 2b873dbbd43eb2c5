// dorVek-spool add-terminal: a terminal's folder in the inbox, and the
// path unit's watch on it, so a file delivered there starts a run at once
// instead of waiting for the timer.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_TERMINAL_H_
#define DORVEK_TOOLS_SPOOL_TOOL_TERMINAL_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/status.h"
#include "spool/spool.h"
#include "spool/views.h"

namespace dorvek::spool_tool {

inline constexpr char kUnitDir[] = "/etc/systemd/system";

// unitDir/dorvek.path.d/terminal-NAME.conf
std::string dropInPath(const std::string& unitDir, const std::string& name);
// The drop-in's text: PathChanged= on folder, its '%' doubled (systemd's
// specifiers).
std::string dropInText(const std::string& folder);

// dorvek.path.d made as needed, then inbox/NAME made or, when empty, set
// right (owner, group, kTerminalFolderMode; a folder holding anything:
// ENOTEMPTY, inside says what), then its drop-in written whole (mode
// 0644). The caller has judged the name (spool::terminalFault, watched).
Status addTerminal(const spool::Spool& spool, const std::string& name, uid_t owner, gid_t group,
                   const std::string& unitDir, spool::FolderInside& inside);

// systemd is the running init (as sd_booted() tells).
bool systemdRuns();
// Runs the program with args and waits; its exit status, or -1 when it
// could not be started or died of a signal.
int runCommand(const std::vector<std::string>& argv);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_TERMINAL_H_
