/*
 * Gathers a snapshot of the spool and renders it. gatherStatus fills a SpoolStatus from the inbox
 * folders, the claims in work/, the failed/ entries, the waiting lists in outbox/ and the metrics
 * file. problems derives the things that need a person from that snapshot and a wait limit.
 * statusText and statusJson render the same snapshot and problem list as German text or as JSON.
 * All ages are measured from the now stored in the snapshot, so one report never mixes times.
 */
#include "spool_tool/status.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>

#include "platform/shown_text.h"
#include "spool/terminal_name.h"
#include "spool_tool/json.h"
#include "spool_tool/messages.h"
#include "spool_tool/terminal.h"

namespace dorvek::spool_tool {
namespace {

// Names of a spool are at most a path's length; none is cut.
constexpr size_t kWhole = 4096;

double secondsSince(const timespec& now, const timespec& then) {
  // The nanosecond difference may be negative: with now at 5 s + 100 ns and then at 3 s +
  // 900000000 ns, this gives 2 - 0.8999999 = 1.1000001 s.
  const double age = static_cast<double>(now.tv_sec - then.tv_sec) +
                     static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
  // A time later than now counts as age 0.
  return age > 0 ? age : 0;
}

// "45 s", "4 min", "2 h 10 min", "3 d 4 h".
std::string ageText(double seconds) {
  // Fractions are cut, not rounded, so 59.9 s shows as 59 s.
  const auto whole = static_cast<long long>(seconds);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min", whole / 60);
  } else if (whole < 86400) {
    // For example, 7830 s gives 7830 / 3600 = 2 h and 7830 / 60 % 60 = 130 % 60 = 10 min.
    std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole / 60 % 60);
  } else {
    // For example, 273600 s gives 273600 / 86400 = 3 d and 273600 / 3600 % 24 = 76 % 24 = 4 h.
    std::snprintf(text, sizeof text, "%lld d %lld h", whole / 86400, whole / 3600 % 24);
  }
  return text;
}

std::string timeText(double epochSeconds) {
  const auto t = static_cast<time_t>(epochSeconds);
  tm local{};
  char text[32];
  // When the time cannot be converted or formatted, the raw epoch seconds are shown instead.
  if (!localtime_r(&t, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(static_cast<long long>(t));
  }
  return text;
}

const char* countWord(Count count) {
  switch (count) {
    case Count::kRead: return "gelesen";
    case Count::kStored: return "gespeichert";
    case Count::kDuplicate: return "doppelt";
    case Count::kTranslated: return "uebersetzt";
    case Count::kFailed: return "fehlgeschlagen";
    case Count::kInterrupted: return "unterbrochen";
    case Count::kConflicts: return "Konflikte wiederholt";
    case Count::kFailovers: return "Serverwechsel";
  }
  // Not reached for a listed Count, but it gives every path a return value.
  return "";
}

std::string files(size_t n) { return std::to_string(n) + (n == 1 ? " Datei" : " Dateien"); }

std::string folderName(const spool::InboxFolder& f) {
  return spool::shownInboxFolder(f.terminal, f.hasTerminal, kWhole);
}

std::string groupName(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr ? std::string(gr->gr_name) : std::to_string(gid);
}

std::string ownerText(const spool::InboxFolder& f) {
  const passwd* pw = getpwuid(f.owner);
  char mode[8];
  // The file-type bits are masked off, so a directory of mode 042770 shows as 2770.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(f.mode & 07777));
  return (pw ? std::string(pw->pw_name) : std::to_string(f.owner)) + ":" + groupName(f.group) + " " + mode;
}

std::string placeInClaim(const spool::Claim& c) { return spool::shownInClaim(c, kWhole); }

std::string attempts(int n) { return std::to_string(n) + (n == 1 ? " abgewiesener Lauf" : " abgewiesene Laeufe"); }

double oldestAge(const SpoolStatus& s, const spool::InboxFolder& f) {
  // An empty folder has no oldest file, so its age is 0 rather than one computed from an unset
  // time.
  return f.files == 0 ? 0 : secondsSince(s.now, f.oldest);
}

double oldestListAge(const SpoolStatus& s) {
  double oldest = 0;
  if (s.lists.count > 0) oldest = std::max(oldest, secondsSince(s.now, s.lists.oldest));
  return oldest;
}

// "7 gespeichert" and the like for each count of the list that is (or is
// not) a booking's outcome, joined by commas.
std::string countsText(const BookingCounts& counts, bool perBooking) {
  std::string text;
  // kCountKeys fixes the order, and perBooking picks one of two halves, so one call with true and
  // one with false cover each count once.
  for (const CountKey& c : kCountKeys) {
    if (c.perBooking != perBooking) continue;
    if (!text.empty()) text += ", ";
    // counts.*c.field reads the member that the table entry points to.
    text += std::to_string(counts.*c.field) + " " + countWord(c.count);
  }
  return text;
}

}  // namespace

// findFailed accepts this shown form too, so an ID copied from status can be pasted into retry.
std::string failedId(const spool::FailedEntry& entry) { return shownName(entry.entry, kWhole); }

Status gatherStatus(const spool::Spool& spool, const std::string& metricsPath,
                    const std::optional<ServiceUser>& service, const timespec& now, SpoolStatus& s) {
  // s is reset first; on an error return it holds whatever was gathered up to that step.
  s = SpoolStatus{};
  s.root = spool.root();
  s.now = now;
  s.metricsPath = metricsPath;
  std::vector<spool::InboxFolder> folders;
  if (Status read = spool::inboxFolders(spool, folders); !read.isOk()) return read;
  for (const spool::InboxFolder& f : folders) {
    TerminalState t{f, false};
    // A terminal folder is blocked when reading it failed, or when the service user's mode class
    // lacks read, write or search. Without a known service user, only the error counts, and
    // folders without a terminal are never blocked.
    t.blocked = f.hasTerminal && (f.error != 0 || (service && !serviceMayUse(*service, f.owner, f.group, f.mode)));
    // Checked only for folders not already blocked, so outsideGroup marks the case where the group
    // membership is the one thing missing.
    t.outsideGroup = f.hasTerminal && !t.blocked && service && !serviceReadsDeliveries(*service, f.group, f.mode);
    // A setgid group the service is not in blocks the folder too.
    t.blocked = t.blocked || t.outsideGroup;
    s.inbox.push_back(t);
  }
  if (Status read = spool.claims(s.claimed); !read.isOk()) return read;
  // s.failed holds the entries to show and failedCount the number in failed/; statusText prints
  // the difference as "... und N weitere".
  if (Status read = spool::failedEntries(spool, s.failed, spool::kFailedShown, s.failedCount); !read.isOk()) {
    return read;
  }
  if (Status read = spool::waitingLists(spool, s.lists); !read.isOk()) return read;
  // The result is ignored, so a missing or unreadable metrics file is no error; lastRun stays
  // unset unless readMetrics fills it.
  if (!metricsPath.empty()) (void)run::readMetrics(metricsPath, s.lastRun);
  return Status::ok();
}

std::vector<Problem> problems(const SpoolStatus& s, double maxWaitSeconds) {
  std::vector<Problem> found;
  if (!s.failed.empty()) {
    // The text counts failedCount, every entry in failed/, not only the ones listed.
    found.push_back({"failed_files", files(s.failedCount) +
                                         " in failed/: ansehen, dann dorVek-spool retry NAME oder entfernen"});
  }
  for (const TerminalState& t : s.inbox) {
    const double age = oldestAge(s, t.folder);
    // Strictly greater: with --max-wait 30, a file 1800 s old is not yet reported, but one 1801 s
    // old is.
    if (t.folder.files > 0 && age > maxWaitSeconds) {
      found.push_back({"backlog", folderName(t.folder) + ": die aelteste Datei wartet seit " + ageText(age) +
                                      " (Grenze " + ageText(maxWaitSeconds) + ")"});
    }
  }
  // A second pass, so every backlog problem comes before any blocked folder in the list.
  for (const TerminalState& t : s.inbox) {
    if (!t.blocked) continue;
    std::string text = folderName(t.folder) + " ist fuer den Dienst gesperrt (" + ownerText(t.folder) + ")";
    if (t.outsideGroup) {
      // A folder of a group of its own (add-terminal --group): the service
      // joins the group, nothing else changes.
      text += ": der Dienstbenutzer " + std::string(spool::kServiceUser) + " ist nicht in der Gruppe; gpasswd -a " +
              spool::kServiceUser + " " + shellWord(shownName(groupName(t.folder.group), kWhole)) + " nimmt ihn auf";
      // A name the runner fails cannot be set right by add-terminal.
    } else if (spool::terminalFault(t.folder.terminal, true) == spool::TerminalFault::kNone) {
      // Only a name the spool module accepts gets the add-terminal hint; the name is shell-quoted
      // because a folder name can hold any bytes.
      text += ": dorVek-spool add-terminal " + shellWord(shownName(t.folder.terminal, kWhole)) + " stellt ihn richtig";
    }
    found.push_back({"blocked_folder", text});
  }
  // A recorded run with a non-zero status is a problem; no recorded run at all is not.
  if (s.lastRun && s.lastRun->exitStatus != 0) {
    found.push_back({"last_run_failed", "der letzte Lauf endete mit Status " + std::to_string(s.lastRun->exitStatus) +
                                            " (journalctl -u dorvek.service)"});
  }
  return found;
}

std::string statusText(const SpoolStatus& s, const std::vector<Problem>& found) {
  std::string out = "Spool: " + shownName(s.root, kWhole) + "\nEingang:\n";
  for (const TerminalState& t : s.inbox) {
    out += "  " + folderName(t.folder) + ": " + files(t.folder.files);
    if (t.folder.files > 0) out += ", die aelteste wartet seit " + ageText(oldestAge(s, t.folder));
    if (t.blocked) out += "; gesperrt (" + ownerText(t.folder) + ")";
    out += "\n";
  }
  out += "In Arbeit (work/): " + files(s.claimed.size()) + "\n";
  for (const spool::Claim& c : s.claimed) {
    out += "  " + spool::shownPlace(spool::kWork, c, kWhole) + ": " + attempts(c.failures) + "\n";
  }
  out += "Beiseitegelegt (failed/): " + files(s.failedCount) + "\n";
  for (const spool::FailedEntry& f : s.failed) {
    out += "  " + failedId(f) + ": ";
    // Entries in the old format have no claim or reason to show.
    if (f.oldFormat) {
      out += "altes Format, ohne Grund\n";
      continue;
    }
    // One file shows its place; 0 means an entry emptied by an interrupted retry, and more than
    // one means entries that need sorting by hand.
    if (f.files == 1) {
      out += placeInClaim(f.claim);
    } else {
      out += f.files == 0 ? "leer (ein abgebrochenes retry)" : std::to_string(f.files) + " Eintraege";
    }
    out += ", " + attempts(f.claim.failures) + ", Grund: " +
           (f.reason.empty() ? std::string("keiner") : shownName(f.reason, kWhole)) + "\n";
  }
  // failedCount above the number listed means the listing was cut short.
  if (s.failedCount > s.failed.size()) out += "  ... und " + std::to_string(s.failedCount - s.failed.size()) + " weitere\n";
  out += "Listen in outbox/: " + std::to_string(s.lists.count);
  if (s.lists.count > 0) out += ", die aelteste wartet seit " + ageText(oldestListAge(s));
  out += "\n";
  for (const spool::WaitingList& l : s.lists.shown) out += "  " + shownName(l.name, kWhole) + "\n";
  // The same cut for the waiting lists: shown holds fewer names than count.
  if (s.lists.count > s.lists.shown.size()) {
    out += "  ... und " + std::to_string(s.lists.count - s.lists.shown.size()) + " weitere\n";
  }
  out += "Letzter Lauf: ";
  if (!s.lastRun) {
    // An empty path (unset, or --spool without --metrics) reads differently from a file that has
    // no run in it.
    out += s.metricsPath.empty() ? "unbekannt (DORVEK_METRICS ist leer)\n"
                                 : "keiner verzeichnet in " + shownName(s.metricsPath, kWhole) + "\n";
  } else {
    const run::RunReport& r = *s.lastRun;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", r.durationSeconds);
    out += timeText(r.startedSeconds) + ", Status " + std::to_string(r.exitStatus) + ", " + duration;
    // File counts appear only when r.spool is set.
    if (r.spool) {
      out += "; Dateien: " + std::to_string(r.filesDone) + " uebertragen, " + std::to_string(r.filesFailed) +
             " beiseitegelegt, " + std::to_string(r.foldersBlocked) + " Ordner gesperrt";
    }
    // The per-booking outcomes come first, then the other counts, separated by a semicolon.
    out += "; Buchungen: " + countsText(r.counts, true) + "; " + countsText(r.counts, false) + "\n";
  }
  // The problem list ends the text; without problems, the last line is "Nichts zu tun.".
  if (found.empty()) return out + "Nichts zu tun.\n";
  out += "Zu tun:\n";
  for (const Problem& p : found) out += "  - " + p.text + "\n";
  return out;
}

std::string statusJson(const SpoolStatus& s, const std::vector<Problem>& found, double maxWaitSeconds) {
  JsonWriter j;
  // needs_attention is the same test that decides the exit code.
  j.beginObject().string("spool", shownName(s.root, kWhole)).boolean("needs_attention", !found.empty());
  j.beginArray("problems");
  for (const Problem& p : found) j.beginObject().string("kind", p.key).string("text", p.text).endObject();
  j.endArray().number("max_wait_seconds", maxWaitSeconds);
  j.beginArray("inbox");
  for (const TerminalState& t : s.inbox) {
    j.beginObject();
    if (t.folder.hasTerminal) {
      j.string("terminal", shownName(t.folder.terminal, kWhole));
    } else {
      j.null("terminal");
    }
    // The uint64_t wrap picks the integer overload of number, which prints no decimals; the double
    // overload would add .000.
    j.number("files", uint64_t{t.folder.files}).number("oldest_age_seconds", oldestAge(s, t.folder));
    j.boolean("blocked", t.blocked).endObject();
  }
  j.endArray().beginArray("claimed");
  for (const spool::Claim& c : s.claimed) {
    j.beginObject().string("claim", spool::numberText(c.number)).string("file", placeInClaim(c));
    j.number("refused_runs", static_cast<uint64_t>(c.failures)).endObject();
  }
  j.endArray().beginArray("failed");
  for (const spool::FailedEntry& f : s.failed) {
    j.beginObject().string("id", failedId(f)).boolean("old_format", f.oldFormat);
    // file is set only for a current-format entry holding exactly one file, which matches what
    // statusText shows in words.
    if (f.files == 1 && !f.oldFormat) {
      j.string("file", placeInClaim(f.claim));
    } else {
      j.null("file");
    }
    j.number("entries", uint64_t{f.files}).number("refused_runs", static_cast<uint64_t>(f.claim.failures));
    j.string("reason", shownName(f.reason, kWhole));
    // Only the whole seconds of failedAt are written, and through the double overload, so they end
    // in .000.
    j.number("set_aside_seconds", static_cast<double>(f.failedAt.tv_sec)).endObject();
  }
  j.endArray().beginObject("outbox").number("lists", uint64_t{s.lists.count});
  j.number("oldest_age_seconds", oldestListAge(s)).beginArray("names");
  // Array elements take no key: the empty key makes member write only the comma.
  for (const spool::WaitingList& l : s.lists.shown) j.string({}, shownName(l.name, kWhole));
  j.endArray().endObject();
  if (!s.lastRun) {
    j.null("last_run");
  } else {
    const run::RunReport& r = *s.lastRun;
    j.beginObject("last_run").number("timestamp_seconds", r.startedSeconds);
    j.number("duration_seconds", r.durationSeconds).number("exit_status", static_cast<uint64_t>(r.exitStatus));
    j.number("files_done", uint64_t{r.filesDone}).number("files_failed", uint64_t{r.filesFailed});
    j.number("blocked_folders", uint64_t{r.foldersBlocked});
    j.beginObject("bookings");
    // The same split as countsText: per-booking counts nest under bookings, and the others sit
    // directly in last_run.
    for (const CountKey& c : kCountKeys) {
      if (c.perBooking) j.number(c.key, r.counts.*c.field);
    }
    j.endObject();
    for (const CountKey& c : kCountKeys) {
      if (!c.perBooking) j.number(c.key, r.counts.*c.field);
    }
    j.endObject();
  }
  // Closes the outermost object opened at the top, and ends with a newline like the text form.
  return j.endObject().text() + "\n";
}

}  // namespace dorvek::spool_tool
