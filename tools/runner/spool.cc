#include "runner/spool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runner/durable_file.h"

namespace dorvek::run {
namespace {

constexpr char kListPrefix[] = ".list-";
constexpr char kFailedPrefix[] = ".failed-";
// The name dorVek gives a list it has not yet renamed into place.
constexpr char kUnplacedListPrefix[] = ".rzl-";
constexpr unsigned kPrivateMode = 0750;
constexpr unsigned kSharedMode = 0770;

struct Entry {
  std::string name;
  struct stat st {};
};

// The entries of dir, without "." and "..", by name. ENOENT for a missing dir.
Status readDirectory(const std::string& dir, std::vector<Entry>& out) {
  out.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return Status::failure(errno, dir);
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, {}};
    // Gone meanwhile (a collector's rename): simply not there.
    if (lstat((dir + "/" + name).c_str(), &entry.st) == 0) out.push_back(std::move(entry));
    errno = 0;
  }
  const int readError = errno;
  closedir(d);
  if (readError != 0) return Status::failure(readError, dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return Status::ok();
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Twelve digits and nothing else.
bool parseNumber(const std::string& text, uint64_t& number) {
  if (text.size() != 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

size_t countVisibleFiles(const std::string& dir) {
  std::vector<Entry> entries;
  if (!readDirectory(dir, entries).isOk()) return 0;
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) {
    return !hidden(e.name) && S_ISREG(e.st.st_mode);
  }));
}

// Fills claim from the claim folder dir: its booking file, terminal and
// markers. False when it holds no booking file.
Status readClaim(const std::string& dir, uint64_t number, Claim& claim, bool& found) {
  found = false;
  claim = Claim{};
  claim.number = number;
  claim.dir = dir;
  std::vector<Entry> entries;
  if (Status read = readDirectory(dir, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (startsWith(e.name, kFailedPrefix)) {
      ++claim.failures;
    } else if (hidden(e.name)) {
      continue;
    } else if (S_ISREG(e.st.st_mode)) {
      claim.name = e.name;
      claim.bookings = dir + "/" + e.name;
      found = true;
    } else if (S_ISDIR(e.st.st_mode)) {
      std::vector<Entry> inner;
      if (Status innerRead = readDirectory(dir + "/" + e.name, inner); !innerRead.isOk()) {
        return innerRead;
      }
      for (const Entry& f : inner) {
        if (hidden(f.name) || !S_ISREG(f.st.st_mode)) continue;
        claim.terminal = e.name;
        claim.hasTerminal = true;
        claim.name = f.name;
        claim.bookings = dir + "/" + e.name + "/" + f.name;
        found = true;
      }
    }
  }
  return Status::ok();
}

}  // namespace

std::string numberText(uint64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%012" PRIu64, number);
  return text;
}

Spool::Spool(std::string root) : root_(std::move(root)) {}

Status Spool::prepare() const {
  for (const char* name : {"work", "done", "failed"}) {
    if (Status made = makeDirectoryDurably(folder(name), kPrivateMode); !made.isOk()) return made;
  }
  for (const char* name : {"inbox", "outbox"}) {
    if (Status made = makeDirectoryDurably(folder(name), kSharedMode); !made.isOk()) return made;
  }
  // What an interrupted write of the counter left beside it.
  std::vector<Entry> entries;
  if (Status read = readDirectory(root_, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (startsWith(e.name, ".sequence.tmp-")) unlink((root_ + "/" + e.name).c_str());
  }
  return Status::ok();
}

Status Spool::nextNumber(uint64_t& number) const {
  const std::string path = folder("sequence");
  std::string text;
  number = 1;
  if (readWholeFile(path, text)) {
    char* end = nullptr;
    errno = 0;
    const uint64_t stored = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0') || stored == 0) {
      return Status::failure(EINVAL, path);
    }
    number = stored;
  } else if (errno != ENOENT) {
    return Status::failure(errno, path);
  }
  return writeFileAtomically(path, std::to_string(number + 1) + "\n", 0640);
}

Status Spool::scanInbox(std::vector<InboxFile>& files) const {
  files.clear();
  const std::string inbox = folder("inbox");
  std::vector<Entry> entries;
  if (Status read = readDirectory(inbox, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    if (hidden(e.name)) continue;
    const std::string path = inbox + "/" + e.name;
    if (S_ISREG(e.st.st_mode)) {
      files.push_back({path, e.name, "", false, e.st.st_mtim});
    } else if (S_ISDIR(e.st.st_mode)) {
      std::vector<Entry> inner;
      if (!readDirectory(path, inner).isOk()) continue;  // gone or unreadable: not ours
      for (const Entry& f : inner) {
        if (hidden(f.name) || !S_ISREG(f.st.st_mode)) continue;
        files.push_back({path + "/" + f.name, f.name, e.name, true, f.st.st_mtim});
      }
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const InboxFile& a, const InboxFile& b) {
    if (before(a.modified, b.modified)) return true;
    if (before(b.modified, a.modified)) return false;
    return a.path < b.path;
  });
  return Status::ok();
}

Status Spool::claim(const InboxFile& file, Claim& claim) const {
  uint64_t number = 0;
  if (Status next = nextNumber(number); !next.isOk()) return next;
  claim = Claim{};
  claim.number = number;
  claim.dir = folder("work") + "/" + numberText(number);
  claim.name = file.name;
  claim.terminal = file.terminal;
  claim.hasTerminal = file.hasTerminal;
  if (Status made = makeDirectoryDurably(claim.dir, kPrivateMode); !made.isOk()) return made;
  std::string into = claim.dir;
  if (file.hasTerminal) {
    into += "/" + file.terminal;
    if (Status made = makeDirectoryDurably(into, kPrivateMode); !made.isOk()) return made;
  }
  claim.bookings = into + "/" + file.name;
  Status moved = renameDurably(file.path, claim.bookings);
  if (!moved.isOk() && moved.code() == ENOENT) {
    // Taken by someone else: the empty claim goes again.
    if (Status removed = removeClaim(claim.dir); !removed.isOk()) return removed;
  }
  return moved;
}

Status Spool::claimFolders(std::vector<std::pair<uint64_t, std::string>>& out) const {
  out.clear();
  const std::string work = folder("work");
  std::vector<Entry> entries;
  if (Status read = readDirectory(work, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    uint64_t number = 0;
    if (S_ISDIR(e.st.st_mode) && parseNumber(e.name, number)) out.emplace_back(number, work + "/" + e.name);
  }
  return Status::ok();
}

Status Spool::claims(std::vector<Claim>& out) const {
  out.clear();
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    Claim claim;
    bool found = false;
    if (Status read = readClaim(dir, number, claim, found); !read.isOk()) return read;
    if (found) out.push_back(std::move(claim));
  }
  return Status::ok();
}

Status Spool::recover(std::vector<uint64_t>& published) const {
  std::vector<std::pair<uint64_t, std::string>> folders;
  if (Status listed = claimFolders(folders); !listed.isOk()) return listed;
  for (const auto& [number, dir] : folders) {
    std::vector<Entry> inside;
    if (Status read = readDirectory(dir, inside); !read.isOk()) return read;
    // By name is by run number: the lists go out in the order of their runs.
    for (const Entry& f : inside) {
      uint64_t run = 0;
      if (!startsWith(f.name, kListPrefix) || !parseNumber(f.name.substr(6), run)) continue;
      bool wasPublished = false;
      if (Status done = publishList(dir + "/" + f.name, run, wasPublished); !done.isOk()) return done;
      if (wasPublished) published.push_back(run);
    }
    Claim claim;
    bool found = false;
    if (Status read = readClaim(dir, number, claim, found); !read.isOk()) return read;
    if (!found) {
      if (Status removed = removeClaim(dir); !removed.isOk()) return removed;
    }
  }
  return Status::ok();
}

std::string Spool::listPath(const Claim& claim, uint64_t run) const {
  return claim.dir + "/" + kListPrefix + numberText(run);
}

std::string Spool::publishedPath(uint64_t run) const {
  return folder("outbox") + "/rzl-" + numberText(run) + ".txt";
}

Status Spool::publishList(const std::string& listPath, uint64_t run, bool& published) const {
  published = false;
  struct stat st {};
  if (lstat(listPath.c_str(), &st) != 0) {
    return errno == ENOENT ? Status::ok() : Status::failure(errno, listPath);
  }
  if (st.st_size == 0) {
    if (unlink(listPath.c_str()) != 0) return Status::failure(errno, listPath);
    return syncDirectory(directoryOf(listPath));
  }
  // The group of the recalculation reads it; the umask of the service
  // may have made it private.
  if (chmod(listPath.c_str(), 0640) != 0) return Status::failure(errno, listPath);
  Status moved = renameDurably(listPath, publishedPath(run));
  published = moved.isOk();
  return moved;
}

Status Spool::countFailure(Claim& claim, uint64_t run) const {
  Status marked = createMarker(claim.dir + "/" + kFailedPrefix + numberText(run));
  if (marked.isOk()) ++claim.failures;
  return marked;
}

Status Spool::finishDone(const Claim& claim) const { return finish(claim, "done"); }

Status Spool::quarantine(const Claim& claim) const { return finish(claim, "failed"); }

Status Spool::finish(const Claim& claim, const char* folderName) const {
  std::string target = folder(folderName) + "/" + numberText(claim.number) + "-";
  if (claim.hasTerminal) target += claim.terminal + "-";
  target += claim.name;
  if (Status moved = renameDurably(claim.bookings, target); !moved.isOk()) return moved;
  return removeClaim(claim.dir);
}

// Only what a claim can hold: markers, lists already handled, the empty
// terminal folder. Anything else makes rmdir fail, and the claim stays.
Status Spool::removeClaim(const std::string& dir) const {
  std::vector<Entry> entries;
  if (Status read = readDirectory(dir, entries); !read.isOk()) return read;
  for (const Entry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (S_ISDIR(e.st.st_mode)) {
      if (rmdir(path.c_str()) != 0) return Status::failure(errno, path);
    } else if (startsWith(e.name, kFailedPrefix) || startsWith(e.name, kUnplacedListPrefix)) {
      // A list dorVek made but never renamed into place (killed first)
      // holds no line: lines follow the rename.
      if (unlink(path.c_str()) != 0) return Status::failure(errno, path);
    }
  }
  if (rmdir(dir.c_str()) != 0) return Status::failure(errno, dir);
  return syncDirectory(directoryOf(dir));
}

SpoolCounts Spool::count(const timespec& now) const {
  SpoolCounts counts;
  std::vector<InboxFile> inbox;
  if (scanInbox(inbox).isOk() && !inbox.empty()) {
    counts.inbox = inbox.size();
    const timespec& oldest = inbox.front().modified;
    const double age = static_cast<double>(now.tv_sec - oldest.tv_sec) +
                       static_cast<double>(now.tv_nsec - oldest.tv_nsec) / 1e9;
    counts.oldestInboxAgeSeconds = age > 0 ? age : 0;
  }
  std::vector<Claim> claimed;
  if (claims(claimed).isOk()) counts.claimed = claimed.size();
  counts.failed = countVisibleFiles(folder("failed"));
  counts.outbox = countVisibleFiles(folder("outbox"));
  return counts;
}

}  // namespace dorvek::run
