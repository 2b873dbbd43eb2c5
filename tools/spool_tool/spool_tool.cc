// dorVek-spool: the spool of dorvek.service for its operator. Shows what
// waits where and what needs a person, puts failed files back into the
// inbox, and adds a terminal's folder with the path unit's watch on it.
// The layout itself is the spool module's (spool/layout.h).
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <algorithm>
#include <string_view>

#include "common/arguments.h"
#include "common/exit_codes.h"
#include "common/settings.h"
#include "platform/shown_text.h"
#include "platform/durable_file.h"
#include "spool/spool.h"
#include "spool/texts.h"
#include "spool/views.h"
#include "spool_tool/access.h"
#include "spool_tool/messages.h"
#include "spool_tool/retry.h"
#include "spool_tool/settings.h"
#include "spool_tool/status.h"
#include "spool_tool/terminal.h"

namespace {

using namespace dorvek::spool_tool;
using dorvek::tool::kExitFailed;
using dorvek::tool::kExitOk;
using dorvek::tool::kExitUsage;
using dorvek::shownName;

// The --help text. DORVEK_ENV_FILE is joined into the literal at compile time, so it must expand
// to a string literal, as must DORVEK_VERSION in main.
const char kHelp[] =
    "dorVek-spool - der Spool des Dienstes dorvek.service (man dorVek-spool)\n"
    "\n"
    "Aufruf:\n"
    "  dorVek-spool status [--json] [--max-wait MINUTEN] [--metrics DATEI]\n"
    "      Zeigt je Terminalordner die wartenden Dateien und das Alter der aeltesten,\n"
    "      die Dateien in Arbeit, jede Datei in failed/ mit Grund und abgewiesenen\n"
    "      Laeufen, die Listen in outbox/ und den letzten Lauf (aus DORVEK_METRICS).\n"
    "      Rueckgabewert 1, wenn etwas jemanden braucht: eine Datei in failed/, eine\n"
    "      Datei, die laenger als MINUTEN wartet (ohne Angabe 30, zwei Takte von\n"
    "      dorvek.timer), ein Terminalordner, den der Dienst nicht nutzen kann, ein\n"
    "      letzter Lauf mit einem anderen Status als 0.\n"
    "  dorVek-spool retry NAME... | --all\n"
    "      Legt Dateien aus failed/ unter ihrem Namen zurueck in den Eingang ihres\n"
    "      Terminals; der naechste Lauf nimmt sie. NAME wie status ihn zeigt, etwa\n"
    "      000000000042 oder failed/000000000042. Eine Datei gleichen Namens im\n"
    "      Eingang wird nie ersetzt.\n"
    "  dorVek-spool add-terminal NAME [--group GRUPPE] [--unit-dir ORDNER]\n"
    "      Legt inbox/NAME an (Besitzer dorvek, Gruppe dorvek-collect, Rechte 3770:\n"
    "      jeder Sammler benennt und entfernt nur seine eigenen Dateien) oder stellt\n"
    "      einen vorhandenen Ordner so ein (den eines anderen Besitzers nur, wenn er\n"
    "      leer ist), und laesst dorvek.path ihn beobachten:\n"
    "      ORDNER/dorvek.path.d/terminal-NAME.conf (ohne Angabe /etc/systemd/system,\n"
    "      dann mit systemctl daemon-reload). Mit --group gehoert der Ordner der\n"
    "      GRUPPE statt dorvek-collect: nur ihre Mitglieder liefern dort, so steht\n"
    "      der Terminalname fuer sie; dorvek muss Mitglied sein. Nur als root.\n"
    "  Fuer jeden Befehl: --spool ORDNER statt DORVEK_SPOOL (dann der letzte Lauf\n"
    "  nur mit --metrics).\n"
    "\n"
    "Die Einstellungen DORVEK_SPOOL und DORVEK_METRICS kommen aus der Umgebung,\n"
    "sonst aus " DORVEK_ENV_FILE ", wie beim Dienst. Erlaubt fuer root, den\n"
    "Dienstbenutzer dorvek und den Besitzer des Spool-Ordners.\n"
    "\n"
    "Rueckgabewert: 0 in Ordnung, 1 braucht jemanden oder abgewiesen,\n"
    "2 falscher Aufruf, kein Spool oder kein Zugang.\n";

// Adds the pointer to --help and returns the usage exit code, so callers can return its result
// directly.
int usageError(const std::string& message) {
  complain(stderr, message + " (Hilfe: dorVek-spool --help)");
  return kExitUsage;
}

// Parses --max-wait, gathers the spool's state at one moment, and prints it as text or JSON. Any
// problem found becomes the failed exit code even though the report printed.
int commandStatus(const dorvek::spool::Spool& spool, const std::string& metrics, const dorvek::tool::Arguments& a) {
  double maxWait = kDefaultMaxWaitSeconds;
  if (a.has("--max-wait")) {
    const std::string& text = a.options.at("--max-wait");
    char* end = nullptr;
    // errno is cleared first because strtol only sets it on overflow; end must reach the
    // terminator, so "30m" or "30 " is refused.
    errno = 0;
    const long minutes = std::strtol(text.c_str(), &end, 10);
    // Accepts whole minutes from 1 to 525600; for example, "45" gives maxWait 45 * 60 = 2700
    // seconds.
    if (text.empty() || *end != '\0' || errno != 0 || minutes < 1 || minutes > 525600) {
      return usageError("--max-wait \"" + shownName(text) + "\" ist keine Zahl von Minuten von 1 bis 525600");
    }
    maxWait = static_cast<double>(minutes) * 60;
  }
  timespec now{};
  // One clock reading for the whole report, so every age shown is measured from the same moment.
  clock_gettime(CLOCK_REALTIME, &now);
  SpoolStatus status;
  const dorvek::Status gathered =
      gatherStatus(spool, metrics, lookUpUser(dorvek::spool::kServiceUser), now, status);
  if (!gathered.isOk()) {
    complain(stderr, shownName(gathered.context(), 4096) + ": " + std::strerror(gathered.code()));
    // A spool that cannot be read is exit 2, like a missing spool, not a problem found.
    return kExitUsage;
  }
  const std::vector<Problem> found = problems(status, maxWait);
  const std::string text = a.has("--json") ? statusJson(status, found, maxWait) : statusText(status, found);
  std::fputs(text.c_str(), stdout);
  return found.empty() ? kExitOk : kExitFailed;
}

int commandRetry(const dorvek::spool::Spool& spool, const dorvek::tool::Arguments& a) {
  const bool all = a.has("--all");
  // all == !positional.empty() holds both when names and --all are given and when neither is, so
  // only exactly one of the two forms passes.
  if (all == !a.positional.empty()) return usageError("retry braucht NAME... oder --all, nicht beides");
  std::vector<dorvek::spool::FailedEntry> entries;
  // failed/ is listed once; chosen holds pointers into entries, so entries must stay unchanged
  // until retryEntries returns.
  if (dorvek::Status read = dorvek::spool::failedEntries(spool, entries); !read.isOk()) {
    complain(stderr, shownName(read.context(), 4096) + ": " + std::strerror(read.code()));
    return kExitFailed;
  }
  std::vector<const dorvek::spool::FailedEntry*> chosen;
  bool allFound = true;
  if (all) {
    // --all takes each entry in listing order.
    for (const auto& e : entries) chosen.push_back(&e);
  }
  for (const std::string& name : a.positional) {
    const dorvek::spool::FailedEntry* e = findFailed(entries, name);
    if (!e) {
      complain(stderr, "\"" + shownName(name, 4096) + "\" ist nicht in failed/ (dorVek-spool status zeigt, was dort ist)");
      allFound = false;
    } else if (std::find(chosen.begin(), chosen.end(), e) == chosen.end()) {
      chosen.push_back(e);
    }
  }
  // An unknown name does not stop the others from being retried, but either kind of miss gives
  // exit 1.
  const bool returned = retryEntries(spool, chosen, stdout, stderr);
  return returned && allFound ? kExitOk : kExitFailed;
}

int commandAddTerminal(const dorvek::spool::Spool& spool, const dorvek::tool::Arguments& a) {
  if (a.positional.size() != 1) return usageError("add-terminal braucht genau einen NAME");
  const std::string& name = a.positional[0];
  // The name is checked by the spool module's own rules before anything is touched; a non-null
  // text means it was refused.
  if (const char* fault = dorvek::spool::terminalFaultText(dorvek::spool::terminalFault(name, true))) {
    complain(stderr, "Terminalname \"" + shownName(name) + "\" abgewiesen: " + fault);
    return kExitFailed;
  }
  const bool ownUnitDir = a.has("--unit-dir");
  const std::string unitDir = ownUnitDir ? a.options.at("--unit-dir") : kUnitDir;
  // Writing into the default unit directory needs root, while --unit-dir skips this check and
  // later also skips systemctl.
  if (!ownUnitDir && geteuid() != 0) {
    complain(stderr, "add-terminal schreibt nach " + std::string(kUnitDir) + ": nur als root");
    return kExitUsage;
  }
  const std::optional<ServiceUser> user = lookUpUser(dorvek::spool::kServiceUser);
  const group* collectors = getgrnam(dorvek::spool::kCollectGroup);
  // Both the service user and the collector group must exist, even when --group replaces the
  // group.
  if (!user || !collectors) {
    // The message names whichever is missing, or the user when both are.
    complain(stderr, std::string(user ? "die Gruppe " : "der Benutzer ") +
                         (user ? dorvek::spool::kCollectGroup : dorvek::spool::kServiceUser) +
                         " fehlt; das Paket dorvek legt ihn an");
    return kExitFailed;
  }
  std::string groupName = dorvek::spool::kCollectGroup;
  gid_t gid = collectors->gr_gid;
  if (a.has("--group")) {
    groupName = a.options.at("--group");
    const group* own = getgrnam(groupName.c_str());
    if (!own) {
      complain(stderr, "die Gruppe \"" + shownName(groupName) + "\" gibt es nicht");
      return kExitFailed;
    }
    gid = own->gr_gid;
    // Its members' files get the folder's group and are not for others to
    // read: the service takes them as a member.
    if (!serviceReadsDeliveries(*user, gid, dorvek::spool::kTerminalFolderMode)) {
      // The message ends with a gpasswd command to paste, with the group name quoted by shellWord.
      complain(stderr, std::string("der Dienstbenutzer ") + dorvek::spool::kServiceUser + " ist nicht in der Gruppe \"" +
                           shownName(groupName) + "\" und koennte die Dateien nicht lesen: gpasswd -a " +
                           dorvek::spool::kServiceUser + " " + shellWord(shownName(groupName)) + ", dann noch einmal");
      return kExitFailed;
    }
  }
  // Computed before the change, so every message below shows the folder the same way.
  const std::string shown = dorvek::spool::shownInboxFolder(name, true);
  dorvek::spool::FolderInside inside;
  // addTerminal fills inside with what it found in an existing folder; it is read only on failure
  // below.
  if (dorvek::Status added = addTerminal(spool, name, user->uid, gid, unitDir, inside); !added.isOk()) {
    // ENOTEMPTY with a count of entries gets its own message: the first name found, an ls command
    // with the shell-quoted path, and what to do next.
    if (added.code() == ENOTEMPTY && inside.entries > 0) {
      // Adopted, a collector's entries would count as the terminal's.
      complain(stderr, shown + " gibt es schon mit " + std::to_string(inside.entries) +
                           " Eintraegen, die add-terminal nicht angelegt hat (zuerst \"" + shownName(inside.first) +
                           "\"); nichts geaendert. Pruefen, wer sie abgelegt hat (ls -la " +
                           shellWord(shownName(added.context(), 4096)) +
                           "), sie entfernen oder in einen Terminalordner liefern lassen, dann noch einmal");
      return kExitFailed;
    }
    // Every other failure shows the path it concerns and the system's error text.
    complain(stderr, shown + ": " + shownName(added.context(), 4096) + ": " + std::strerror(added.code()));
    return kExitFailed;
  }
  // %o prints the folder mode in octal, and the drop-in path is shown uncut.
  std::printf("%s bereit (%s:%s, Rechte %o), beobachtet durch %s\n", shown.c_str(), dorvek::spool::kServiceUser,
              shownName(groupName).c_str(), dorvek::spool::kTerminalFolderMode,
              shownName(dropInPath(unitDir, name), 4096).c_str());
  // With a unit directory of the caller's own choosing, nothing is reloaded, and the tool stops
  // here with success.
  if (ownUnitDir) return kExitOk;
  // Without a running systemd, the drop-in waits for systemd's next start, and this still counts
  // as success.
  if (!systemdRuns()) {
    std::puts("systemd laeuft nicht: kein daemon-reload; der Drop-in gilt ab dem naechsten Start von systemd.");
    return kExitOk;
  }
  // A path unit takes a changed watch only when it starts again.
  if (runCommand({"systemctl", "daemon-reload"}) != 0 || runCommand({"systemctl", "try-restart", "dorvek.path"}) != 0) {
    complain(stderr, "systemctl daemon-reload oder try-restart dorvek.path schlug fehl; von Hand wiederholen");
    return kExitFailed;
  }
  std::puts("systemctl daemon-reload und try-restart dorvek.path: erledigt.");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // An info option is answered before the command is checked, so it works without a spool,
  // settings or access.
  if (const std::string info = dorvek::tool::infoOption(argc - 1, argv + 1); !info.empty()) {
    std::fputs(info == "--help" ? kHelp : "dorVek-spool " DORVEK_VERSION "\n", stdout);
    return kExitOk;
  }
  // No command word at all.
  if (argc < 2) return usageError("Befehl fehlt: status, retry oder add-terminal");
  const std::string command = argv[1];
  // Each command declares which options take a value and which are bare flags; --spool is allowed
  // for all of them.
  std::vector<std::string> withValue = {"--spool"};
  std::vector<std::string> flags;
  if (command == "status") {
    withValue.insert(withValue.end(), {"--metrics", "--max-wait"});
    flags = {"--json"};
  } else if (command == "retry") {
    flags = {"--all"};
  } else if (command == "add-terminal") {
    withValue.insert(withValue.end(), {"--unit-dir", "--group"});
  } else {
    return usageError("unbekannter Befehl \"" + shownName(command) + "\"");
  }
  dorvek::tool::Arguments a;
  if (const auto problem = dorvek::tool::parseArguments(argc - 2, argv + 2, withValue, flags, a)) {
    return usageError(*problem);
  }
  // Only status rejects names here; retry and add-terminal check their own counts.
  if (command == "status" && !a.positional.empty()) return usageError("status nimmt keine Namen");

  std::string envText;
  (void)dorvek::readWholeFile(DORVEK_ENV_FILE, envText);
  const auto file = parseEnvironmentFile(envText);
  const bool ownSpool = a.has("--spool");
  const std::string root = ownSpool ? a.options.at("--spool") : settingValue(dorvek::setting::kSpool, file);
  // With --spool but without --metrics, metrics stays empty instead of being taken from the
  // settings, so the last run is shown only when --metrics names a file.
  const std::string metrics =
      a.has("--metrics") ? a.options.at("--metrics") : ownSpool ? "" : settingValue(dorvek::setting::kMetrics, file);
  if (root.empty()) {
    complain(stderr, "kein Spool: DORVEK_SPOOL ist leer oder fehlt (" DORVEK_ENV_FILE ")");
    return kExitUsage;
  }
  struct stat st {};
  // The spool must exist and be a directory; stat follows symbolic links, so a link to a directory
  // passes.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // ENOTDIR is shown when errno is 0.
    complain(stderr, "Spool " + shownName(root, 4096) + ": " + std::strerror(errno ? errno : ENOTDIR));
    return kExitUsage;
  }
  // Checked against the owner of the spool directory itself and the effective uid of this process.
  if (!mayUseSpool(geteuid(), lookUpUser(dorvek::spool::kServiceUser), st.st_uid)) {
    const passwd* me = getpwuid(geteuid());
    complain(stderr, "nur root, der Dienstbenutzer " + std::string(dorvek::spool::kServiceUser) +
                         " und der Besitzer von " + shownName(root, 4096) + " duerfen den Spool verwalten, nicht " +
                         (me ? shownName(me->pw_name) : std::to_string(geteuid())));
    return kExitUsage;
  }
  const dorvek::spool::Spool spool(root);
  if (command == "status") return commandStatus(spool, metrics, a);
  if (command == "retry") return commandRetry(spool, a);
  // main refused any other command word earlier, so add-terminal is the only case left.
  return commandAddTerminal(spool, a);
}
