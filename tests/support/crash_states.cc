/*
 * Checks crash safety from a trace of a program's file-system calls. Recorder snapshots the tree
 * under a root before the run, and environment() lets the run write the trace. check() then
 * replays the trace onto a model of objects keyed by device and inode, and insists that the replay
 * ends where the disk now is. At each point of the trace it works out which changes syncs have
 * made durable and which a crash could still lose or cut. It builds every such state, or a seeded
 * sample, and hands each distinct state with what the program had told the world to the invariant.
 */
#include "support/crash_states.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "support/crash_trace_format.h"

namespace dorvek::test::crash {
namespace {

using Key = std::pair<uint64_t, uint64_t>;  // device, inode

// Writes are cut only at multiples of this size when a crash state keeps part of one.
constexpr uint64_t kPage = 4096;

// An object of the model, found by its number.
struct Object {
  Node::Type type = Node::Type::kFile;
  std::string bytes;
  std::map<std::string, int> entries;
};

enum class OpKind { kCreate, kLink, kUnlink, kRename, kWrite, kTruncate, kSync };

// One change to the model. Name changes become durable by a sync of their directory, data changes
// by a sync of their file, and depends lists earlier op indices that must be applied whenever this
// one is.
struct Op {
  OpKind kind;
  int dir = -1, dir2 = -1;  // the directories whose entries change
  std::string name, name2;
  int object = -1;
  uint64_t offset = 0;  // kWrite: where; kTruncate: the length
  std::string bytes;    // kWrite
  std::vector<size_t> depends;  // rule 6
  bool names() const { return kind == OpKind::kCreate || kind == OpKind::kLink || kind == OpKind::kUnlink || kind == OpKind::kRename; }
  bool data() const { return kind == OpKind::kWrite || kind == OpKind::kTruncate; }
};

// sent is true for a kCrashSent record and false for an echo; check keeps sent chunks apart but
// joins echoes into one string.
struct Tell {
  bool sent;
  std::string bytes;
};

// After each record: how many changes and how many words to the world.
struct Point {
  size_t ops;
  size_t tells;
  std::string what;  // the record, for a violation's message
};

// Anything that is neither a directory nor a symlink, devices and fifos included, is modelled as a
// file.
Node::Type typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return Node::Type::kDirectory;
  if (S_ISLNK(mode)) return Node::Type::kSymlink;
  return Node::Type::kFile;
}

// cut limits how many bytes of a write land, and npos applies it whole. Example: bytes "abc", a
// write of "defgh" at offset 3 with cut 2 resizes to 5 and gives "abcde".
void applyOp(const Op& op, std::vector<Object>& objects, size_t cut = std::string::npos) {
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kLink:
      objects[op.dir].entries[op.name] = op.object;
      break;
    case OpKind::kUnlink:
      objects[op.dir].entries.erase(op.name);
      break;
    case OpKind::kRename: {
      auto& from = objects[op.dir].entries;
      const auto at = from.find(op.name);
      // In a crash state an earlier change may be missing, so the rename acts only if the source
      // entry still holds this object; otherwise nothing moves.
      if (at == from.end() || at->second != op.object) break;
      from.erase(at);
      objects[op.dir2].entries[op.name2] = op.object;
      break;
    }
    case OpKind::kWrite: {
      std::string& data = objects[op.object].bytes;
      const size_t length = std::min(cut, op.bytes.size());
      // A write beyond the end grows the file, and resize fills any gap with zero bytes.
      if (data.size() < op.offset + length) data.resize(op.offset + length);
      data.replace(op.offset, length, op.bytes, 0, length);
      break;
    }
    case OpKind::kTruncate:
      objects[op.object].bytes.resize(op.offset);
      break;
    case OpKind::kSync:
      break;
  }
}

Node tree(const std::vector<Object>& objects, int at, int depth = 0) {
  const Object& o = objects[at];
  Node node;
  node.type = o.type;
  if (o.type == Node::Type::kDirectory) {
    // A directory that reaches itself through entries would recurse forever, so depth over 64 is
    // treated as a cycle and throws.
    if (depth > 64) throw std::runtime_error("a directory inside itself");
    for (const auto& [name, child] : o.entries) node.entries.emplace(name, tree(objects, child, depth + 1));
  } else {
    node.bytes = o.bytes;
  }
  return node;
}

// Writes the type digit, a length prefix and the bytes, then each child as <name/…>. The length
// prefix keeps bytes containing '<' from passing for children, so equal strings mean equal trees;
// check uses this as its key for removing duplicates.
void serialise(const Node& node, std::string& out) {
  out += static_cast<char>('0' + static_cast<int>(node.type));
  out += std::to_string(node.bytes.size());
  out += ':';
  out += node.bytes;
  for (const auto& [name, child] : node.entries) {
    out += '<';
    out += name;
    out += '/';
    serialise(child, out);
    out += '>';
  }
}

// What differs between two trees, for the replay's own check.
void compare(const Node& model, const Node& disk, const std::string& path, std::vector<std::string>& out) {
  // A type mismatch is reported once and its subtree is not compared further.
  if (model.type != disk.type) {
    out.push_back(path + ": another kind of object on disk");
    return;
  }
  if (model.bytes != disk.bytes) {
    out.push_back(path + ": " + std::to_string(disk.bytes.size()) + " bytes on disk, " +
                  std::to_string(model.bytes.size()) + " replayed");
  }
  // Names are checked in both directions: names only on disk here, names only in the model in the
  // loop below.
  for (const auto& [name, child] : disk.entries) {
    const auto at = model.entries.find(name);
    if (at == model.entries.end()) {
      out.push_back(path + "/" + name + ": on disk, not replayed");
    } else {
      compare(at->second, child, path + "/" + name, out);
    }
  }
  for (const auto& [name, child] : model.entries) {
    if (!disk.entries.count(name)) out.push_back(path + "/" + name + ": replayed, not on disk");
  }
}

}  // namespace

// Empty segments are skipped, so "a//b/" finds the same node as "a/b", and an empty path returns
// this node.
const Node* Node::find(const std::string& path) const {
  const Node* at = this;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const auto next = at->entries.find(path.substr(start, end - start));
      if (next == at->entries.end()) return nullptr;
      at = &next->second;
    }
    start = end + 1;
  }
  return at;
}

// Index 0 is the root because snapshot gives the first object it meets id 0.
struct Recorder::Snapshot {
  std::vector<Object> objects;  // 0 is the root
  std::map<Key, int> byKey;
};

namespace {

int snapshot(const std::string& path, std::vector<Object>& objects, std::map<Key, int>& byKey) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
  const Key key{st.st_dev, st.st_ino};
  // A second name for an inode already seen, a hard link, reuses that object instead of making a
  // copy.
  if (const auto known = byKey.find(key); known != byKey.end()) return known->second;
  const int id = static_cast<int>(objects.size());
  objects.emplace_back();
  byKey[key] = id;
  objects[id].type = typeOf(st.st_mode);
  if (S_ISDIR(st.st_mode)) {
    DIR* d = opendir(path.c_str());
    if (!d) throw std::runtime_error("cannot read " + path);
    // Names are collected and the stream closed before recursing, so open directory streams do not
    // pile up with depth.
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
      const int child = snapshot(path + "/" + name, objects, byKey);
      objects[id].entries[name] = child;
    }
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlink does not add a terminator, so exactly n bytes are taken; a failure gives an empty
    // target.
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    objects[id].bytes.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    objects[id].bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return id;
}

// The trace turned into changes of the model, checked against the disk.
class Replay {
 public:
  // The replay starts from copies of the snapshot's objects and inode map, so one Recorder can be
  // checked again.
  Replay(const std::string& root, const std::vector<Object>& before, const std::map<Key, int>& byKey)
      : root_(root), objects_(before), byKey_(byKey) {}

  // Each record is a fixed header followed by three strings of lengths len1, len2 and len3, and
  // r.size is the whole record's length. A point is added after every record, even one that
  // changed nothing.
  void read(const std::string& tracePath) {
    std::ifstream in(tracePath, std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + sizeof(crash_record) <= trace.size()) {
      crash_record r;
      std::memcpy(&r, trace.data() + at, sizeof r);
      // A size below the header's would stop the loop from advancing, and one past the end means a
      // record cut off.
      if (r.size < sizeof r || at + r.size > trace.size()) throw std::runtime_error("trace cut short");
      const char* p = trace.data() + at + sizeof r;
      const std::string one(p, r.len1), two(p + r.len1, r.len2), data(p + r.len1 + r.len2, r.len3);
      at += r.size;
      ++records_;
      record(r, one, two, data);
      points_.push_back({ops_.size(), tells_.size(), describe(r, one, two)});
    }
    // Leftover bytes too few for a header mean the trace ended inside a record.
    if (at != trace.size()) throw std::runtime_error("trace cut short");
  }

  const std::vector<Object>& objects() const { return objects_; }
  const std::vector<Op>& ops() const { return ops_; }
  const std::vector<Tell>& tells() const { return tells_; }
  const std::vector<Point>& points() const { return points_; }
  const std::vector<Node::Type>& newTypes() const { return newTypes_; }
  size_t records() const { return records_; }

 private:
  static std::string describe(const crash_record& r, const std::string& one, const std::string& two) {
    static const char* const names[] = {"", "start", "chdir", "open", "write", "ftruncate", "fsync",
                                        "close", "rename", "mkdir", "symlink", "link", "unlink", "send", "echo"};
    std::string text = r.kind < std::size(names) ? names[r.kind] : "?";
    if (!one.empty() && r.kind != kCrashStart && r.kind != kCrashChdir) text += " " + one;
    if (!two.empty() && (r.kind == kCrashRename || r.kind == kCrashLink)) text += " -> " + two;
    return text;
  }

  // -1 for an inode the model has never bound, for example a file outside the root.
  int known(uint64_t dev, uint64_t ino) const {
    const auto at = byKey_.find({dev, ino});
    return at == byKey_.end() ? -1 : at->second;
  }

  // The directory and last name of a path under the root; {-1, ""} for a
  // path outside it.
  std::pair<int, std::string> locate(int pid, uint64_t dev, uint64_t ino, const std::string& path) const {
    int dir = -1;
    std::string rest;
    if (!path.empty() && path[0] == '/') {
      if (path.rfind(root_ + "/", 0) != 0) return {-1, ""};
      dir = 0;
      rest = path.substr(root_.size() + 1);
    } else if (dev != 0 || ino != 0) {
      dir = known(dev, ino);
      if (dir < 0) return {-1, ""};
      rest = path;
    } else {
      const auto cwd = cwd_.find(pid);
      if (cwd == cwd_.end()) throw std::runtime_error("a process without its start");
      return locate(pid, 0, 0, cwd->second + "/" + path);
    }
    std::vector<std::string> parts;
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      const std::string part = rest.substr(start, end - start);
      // The model is walked only downward, so ".." cannot be resolved and stops the replay.
      if (part == "..") throw std::runtime_error("a path with ..: " + path);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = end + 1;
    }
    if (parts.empty()) return {-1, ""};  // the root itself: its own entry is outside
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto next = objects_[dir].entries.find(parts[i]);
      if (next == objects_[dir].entries.end() || objects_[next->second].type != Node::Type::kDirectory) {
        throw std::runtime_error("the replay has no directory " + path);
      }
      dir = next->second;
    }
    return {dir, parts.back()};
  }

  // A name the model lacks means trace and model have diverged, so the replay stops here and does
  // not guess.
  int entry(int dir, const std::string& name, const std::string& why) const {
    const auto at = objects_[dir].entries.find(name);
    if (at == objects_[dir].entries.end()) throw std::runtime_error("the replay has no " + name + " for " + why);
    return at->second;
  }

  int make(Node::Type type, const crash_record& r) {
    const int id = static_cast<int>(objects_.size());
    objects_.emplace_back();
    objects_[id].type = type;
    // newTypes_ is indexed by object id, so check can add each created object to the start state
    // with its type.
    newTypes_.resize(objects_.size());
    newTypes_[id] = type;
    bind(r, id);
    return id;
  }

  void bind(const crash_record& r, int id) {
    // Records without an inode (dev and ino both 0) bind nothing.
    if (r.dev != 0 || r.ino != 0) byKey_[{r.dev, r.ino}] = id;
  }

  // An object with no name left under the root: its inode number may come
  // back for a file elsewhere, which must not be taken for it.
  void forgetIfGone(int id) {
    // Any remaining entry pointing at id, in any directory, keeps its inode binding.
    for (const Object& o : objects_) {
      for (const auto& [name, child] : o.entries) {
        if (child == id) return;
      }
    }
    std::erase_if(byKey_, [id](const auto& entry) { return entry.second == id; });
  }

  // Dependencies are worked out before the op is applied, and ops_.size() is the index the op will
  // have once pushed.
  void add(Op op) {
    // Rule 6: an entry's changes in order; a directory removed with what
    // emptied it.
    const auto after = [&](int dir, const std::string& name) {
      // Links this op to the previous op on the same directory and name, then makes this op the
      // latest one there.
      const auto key = std::make_pair(dir, name);
      if (const auto last = lastOnEntry_.find(key); last != lastOnEntry_.end()) op.depends.push_back(last->second);
      lastOnEntry_[key] = ops_.size();
    };
    if (op.names()) {
      after(op.dir, op.name);
      if (op.kind == OpKind::kRename) after(op.dir2, op.name2);
      // Unlinking a directory depends on every unlink or rename out of it, so no crash state drops
      // the directory while keeping entries it no longer had.
      if (op.kind == OpKind::kUnlink && objects_[op.object].type == Node::Type::kDirectory) {
        const auto& emptied = removedFrom_[op.object];
        op.depends.insert(op.depends.end(), emptied.begin(), emptied.end());
      }
      if (op.kind == OpKind::kUnlink || op.kind == OpKind::kRename) removedFrom_[op.dir].push_back(ops_.size());
    }
    // A name replaced by a rename goes like a removed one.
    int replaced = -1;
    if (op.kind == OpKind::kRename) {
      // The target is looked up before applyOp, because afterwards the entry holds the moved
      // object.
      const auto& to = objects_[op.dir2].entries;
      if (const auto at = to.find(op.name2); at != to.end()) replaced = at->second;
    }
    applyOp(op, objects_);
    if (op.kind == OpKind::kUnlink) forgetIfGone(op.object);
    if (replaced >= 0) forgetIfGone(replaced);
    ops_.push_back(std::move(op));
  }

  void record(const crash_record& r, const std::string& one, const std::string& two, const std::string& data) {
    switch (r.kind) {
      case kCrashStart:
      case kCrashChdir:
        cwd_[r.pid] = one;
        break;
      case kCrashOpen: {
        // A file without a name cannot be placed in the tree model.
        if ((r.flags & O_TMPFILE) == O_TMPFILE) throw std::runtime_error("O_TMPFILE is not modelled");
        const auto [dir, name] = locate(r.pid, r.base1_dev, r.base1_ino, one);
        if (dir < 0) break;
        const auto at = objects_[dir].entries.find(name);
        // An existing name only binds the inode. O_TRUNC on a non-empty file becomes a truncate to
        // 0, and on an empty file it changes nothing and adds no op. A name the model lacks is
        // taken as made by this open.
        if (at != objects_[dir].entries.end()) {
          bind(r, at->second);
          if ((r.flags & O_TRUNC) && !objects_[at->second].bytes.empty()) {
            add({OpKind::kTruncate, -1, -1, "", "", at->second, 0, "", {}});
          }
        } else {
          const int id = make(Node::Type::kFile, r);
          add({OpKind::kCreate, dir, -1, name, "", id, 0, "", {}});
        }
        break;
      }
      case kCrashWrite: {
        const int id = known(r.dev, r.ino);
        if (id < 0) break;
        // Only appends are modelled, so a write must start at the model's current length.
        if (static_cast<uint64_t>(r.offset) != objects_[id].bytes.size()) {
          // Rule 2 holds for appends; the programs write nothing else.
          throw std::runtime_error("a write not at the end of its file: " + points_desc());
        }
        add({OpKind::kWrite, -1, -1, "", "", id, static_cast<uint64_t>(r.offset), data, {}});
        break;
      }
      case kCrashTruncate: {
        const int id = known(r.dev, r.ino);
        if (id >= 0) add({OpKind::kTruncate, -1, -1, "", "", id, static_cast<uint64_t>(r.offset), "", {}});
        break;
      }
      case kCrashSync: {
        const int id = known(r.dev, r.ino);
        if (id >= 0) add({OpKind::kSync, -1, -1, "", "", id, 0, "", {}});
        break;
      }
      case kCrashClose:
        break;
      case kCrashRename: {
        if (r.flags & RENAME_EXCHANGE) throw std::runtime_error("RENAME_EXCHANGE is not modelled");
        const auto [from, fromName] = locate(r.pid, r.base1_dev, r.base1_ino, one);
        const auto [to, toName] = locate(r.pid, r.base2_dev, r.base2_ino, two);
        // A rename wholly outside the root is ignored, one out of the root acts as an unlink, and
        // one into it from outside is refused because the object is unknown. Renaming to the same
        // place adds no op.
        if (from < 0 && to < 0) break;
        if (from < 0) throw std::runtime_error("moved in from outside: " + two);
        const int id = entry(from, fromName, "rename");
        bind(r, id);
        if (to < 0) {
          add({OpKind::kUnlink, from, -1, fromName, "", id, 0, "", {}});
        } else if (from != to || fromName != toName) {
          add({OpKind::kRename, from, to, fromName, toName, id, 0, "", {}});
        }
        break;
      }
      case kCrashMkdir:
      case kCrashSymlink: {
        const auto [dir, name] = locate(r.pid, r.base1_dev, r.base1_ino, one);
        if (dir < 0) break;
        const bool folder = r.kind == kCrashMkdir;
        const int id = make(folder ? Node::Type::kDirectory : Node::Type::kSymlink, r);
        // The symlink's target arrives as the record's second string.
        if (!folder) objects_[id].bytes = two;
        add({OpKind::kCreate, dir, -1, name, "", id, 0, "", {}});
        break;
      }
      case kCrashLink: {
        const auto [from, fromName] = locate(r.pid, r.base1_dev, r.base1_ino, one);
        const auto [to, toName] = locate(r.pid, r.base2_dev, r.base2_ino, two);
        // A link made outside the root is ignored; one whose source lies outside it is refused.
        if (to < 0) break;
        if (from < 0) throw std::runtime_error("linked in from outside: " + two);
        add({OpKind::kLink, to, -1, toName, "", entry(from, fromName, "link"), 0, "", {}});
        break;
      }
      case kCrashUnlink: {
        const auto [dir, name] = locate(r.pid, r.base1_dev, r.base1_ino, one);
        if (dir < 0) break;
        add({OpKind::kUnlink, dir, -1, name, "", entry(dir, name, "unlink"), 0, "", {}});
        break;
      }
      case kCrashSent:
      case kCrashEcho:
        tells_.push_back({r.kind == kCrashSent, data});
        break;
      default:
        throw std::runtime_error("unknown record " + std::to_string(r.kind));
    }
  }

  std::string points_desc() const { return "record " + std::to_string(records_); }

  std::string root_;
  std::vector<Object> objects_;
  std::map<Key, int> byKey_;
  std::map<int, std::string> cwd_;
  std::vector<Op> ops_;
  std::vector<Tell> tells_;
  std::vector<Point> points_;
  std::vector<Node::Type> newTypes_;
  std::map<std::pair<int, std::string>, size_t> lastOnEntry_;
  std::map<int, std::vector<size_t>> removedFrom_;
  size_t records_ = 0;
};

// The choices at one crash point: which of the changes not yet durable
// are kept.
struct Choice {
  // Example with two optional writes to one file: 0 keeps none, 1 the first cut, 2 the first
  // whole, 3 the first whole and the second cut, 4 both whole.
  std::vector<char> names;     // per optional entry change
  std::vector<size_t> data;    // per file: 0 none, 2k-1 k writes with the k-th cut, 2k k whole
};

}  // namespace

Node treeOnDisk(const std::string& root) {
  std::vector<Object> objects;
  std::map<Key, int> keys;
  snapshot(root, objects, keys);
  return tree(objects, 0);
}

std::string shimMissing() {
  // Empty when the trace library is readable, otherwise the reason a test can give for skipping.
  return access(DORVEK_CRASH_TRACE_LIBRARY, R_OK) == 0 ? "" : "the crash shim " DORVEK_CRASH_TRACE_LIBRARY " is not built";
}

Recorder::Recorder(const std::string& root) : before_(std::make_unique<Snapshot>()) {
  char real[PATH_MAX];
  // root_ is resolved so that locate's prefix test against absolute paths in the trace compares
  // like with like; if resolution fails, the given path is kept.
  root_ = realpath(root.c_str(), real) ? real : root;
  char dir[] = "/tmp/dorvek-trace-XXXXXX";
  traceDir_ = mkdtemp(dir) ? dir : "/tmp";
  // This snapshot is the replay's starting point, so the Recorder must exist before the traced run
  // changes anything.
  snapshot(root_, before_->objects, before_->byKey);
}

Recorder::~Recorder() {
  const std::string trace = traceDir_ + "/trace";
  unlink(trace.c_str());
  // The trace file goes first, because rmdir removes only an empty directory.
  rmdir(traceDir_.c_str());
}

Environment Recorder::environment() const {
  // The preloaded library learns where to write from DORVEK_CRASH_TRACE.
  Environment env = preloading(DORVEK_CRASH_TRACE_LIBRARY);
  env.push_back({"DORVEK_CRASH_TRACE", traceDir_ + "/trace"});
  return env;
}

Result Recorder::check(const Invariant& invariant, const Bounds& bounds) const {
  Result result;
  Replay replay(root_, before_->objects, before_->byKey);
  try {
    replay.read(traceDir_ + "/trace");
  } catch (const std::exception& e) {
    result.violations.push_back(std::string("the trace cannot be replayed: ") + e.what());
    return result;
  }
  result.records = replay.records();
  {
    // The replay must account for everything the run did.
    std::vector<Object> now;
    std::map<Key, int> keys;
    snapshot(root_, now, keys);
    std::vector<std::string> differences;
    compare(tree(replay.objects(), 0), tree(now, 0), ".", differences);
    for (const std::string& d : differences) result.violations.push_back("replay and disk differ: " + d);
    // If the replay does not end where the disk is, the model missed something, and states built
    // from it would prove nothing, so checking stops.
    if (!differences.empty()) return result;
  }

  const std::vector<Op>& ops = replay.ops();
  std::vector<Object> start = before_->objects;
  start.resize(replay.objects().size());
  // Objects made during the run enter the start state empty, with their type and no entries. They
  // become reachable only through a create or link that is applied.
  for (size_t i = before_->objects.size(); i < start.size(); ++i) start[i].type = replay.newTypes()[i];

  Told told;
  std::unordered_set<std::string> seen;
  // A point adding neither ops nor tells yields the same states as the one before and is skipped.
  // The last point is always checked, because ended changes what the invariant is told.
  size_t lastOps = SIZE_MAX, lastTells = SIZE_MAX;
  const auto& points = replay.points();
  // Checking stops once five violations are found, and each point adds at most one.
  for (size_t p = 0; p <= points.size() && result.violations.size() < 5; ++p) {
    // Point 0: before the first record; point p: after record p.
    const size_t m = p == 0 ? 0 : points[p - 1].ops;
    const size_t tells = p == 0 ? 0 : points[p - 1].tells;
    const bool ended = p == points.size();
    if (m == lastOps && tells == lastTells && !ended) continue;
    lastOps = m;
    lastTells = tells;
    told = Told{};
    for (size_t t = 0; t < tells; ++t) {
      if (replay.tells()[t].sent) {
        told.sent.push_back(replay.tells()[t].bytes);
      } else {
        told.echoed += replay.tells()[t].bytes;
      }
    }
    told.ended = ended;
    ++result.points;

    // Rules 3, 4 and 7: what the syncs so far made durable.
    std::vector<size_t> lastSync(start.size(), 0);  // 1 + index of the last sync
    for (size_t i = 0; i < m; ++i) {
      if (ops[i].kind == OpKind::kSync) lastSync[ops[i].object] = i + 1;
    }
    std::vector<char> kept(m, 0);
    for (size_t i = 0; i < m; ++i) {
      const Op& op = ops[i];
      if (op.data()) {
        // A data op is durable if its file was synced after it, and a name op if its directory
        // was, or both directories for a rename. Example: write f (0), sync f (1), write f (2)
        // gives lastSync[f] = 2, so op 0 is kept and op 2 is optional.
        kept[i] = lastSync[op.object] > i;
      } else if (op.names()) {
        kept[i] = lastSync[op.dir] > i && (op.kind != OpKind::kRename || lastSync[op.dir2] > i);
      } else {
        kept[i] = 1;
      }
    }
    // Going backwards, a kept op marks its earlier dependencies before the loop reaches them, so
    // they in turn keep theirs.
    for (size_t i = m; i-- > 0;) {
      if (kept[i]) {
        for (size_t d : ops[i].depends) kept[d] = 1;
      }
    }
    std::vector<size_t> optionalNames;
    std::map<int, std::vector<size_t>> optionalData;  // per file, in order
    for (size_t i = 0; i < m; ++i) {
      if (kept[i]) continue;
      if (ops[i].names()) optionalNames.push_back(i);
      if (ops[i].data()) optionalData[ops[i].object].push_back(i);
    }
    std::vector<int> files;
    std::vector<size_t> radix;
    for (const auto& [file, list] : optionalData) {
      files.push_back(file);
      // A file with k optional data ops has 2k+1 outcomes: none, or one of k prefixes whose last
      // op is cut or whole.
      radix.push_back(2 * list.size() + 1);
    }

    const auto build = [&](const Choice& choice) {
      std::vector<char> applied(kept);
      std::vector<size_t> cut(m, std::string::npos);
      for (size_t j = 0; j < optionalNames.size(); ++j) {
        const size_t i = optionalNames[j];
        // An optional name op is applied only if chosen and all its dependencies were applied.
        // Dependencies have lower indices, so their flags are already final when read in this
        // order.
        bool ok = choice.names[j] != 0;
        for (size_t d : ops[i].depends) ok = ok && applied[d];
        applied[i] = ok;
      }
      for (size_t f = 0; f < files.size(); ++f) {
        const auto& list = optionalData[files[f]];
        const size_t whole = choice.data[f] / 2;
        for (size_t k = 0; k < whole; ++k) applied[list[k]] = 1;
        if (choice.data[f] % 2 == 1) {
          const Op& last = ops[list[whole]];
          applied[list[whole]] = 1;
          // Rule 2: ext4 moves a file's size on page by page as a write
          // fills them, so a write is cut at a page boundary or not at all.
          const uint64_t boundary = (last.offset / kPage + 1) * kPage;
          if (last.kind == OpKind::kWrite && boundary < last.offset + last.bytes.size()) {
            cut[list[whole]] = boundary - last.offset;
          }
        }
      }
      std::vector<Object> objects = start;
      for (size_t i = 0; i < m; ++i) {
        if (applied[i]) applyOp(ops[i], objects, cut[i]);
      }
      return tree(objects, 0);
    };

    std::vector<Choice> choices;
    // Counted in double so a large product cannot overflow before it is compared with the bound.
    double total = std::pow(2.0, static_cast<double>(optionalNames.size()));
    for (size_t r : radix) total *= static_cast<double>(r);
    if (total <= static_cast<double>(bounds.statesPerPoint)) {
      // n is read as a mixed-radix number: one binary digit per name op, then one digit per file.
      // Example: one name op and radix 3 give 6 states, and n = 5 means the name applied and data
      // 2.
      for (size_t n = 0; n < static_cast<size_t>(total); ++n) {
        Choice c;
        size_t rest = n;
        for (size_t j = 0; j < optionalNames.size(); ++j, rest /= 2) c.names.push_back(static_cast<char>(rest % 2));
        for (size_t r : radix) {
          c.data.push_back(rest % r);
          rest /= r;
        }
        choices.push_back(std::move(c));
      }
    } else {
      // Past the bound: everything kept, nothing kept, then random choices seeded by seed + p, so
      // a run can be repeated. Duplicates among them are removed below.
      Choice all, none;
      all.names.assign(optionalNames.size(), 1);
      none.names.assign(optionalNames.size(), 0);
      for (size_t r : radix) {
        all.data.push_back(r - 1);
        none.data.push_back(0);
      }
      choices.push_back(all);
      choices.push_back(none);
      std::mt19937_64 random(bounds.seed + p);
      while (choices.size() < bounds.statesPerPoint) {
        Choice c;
        for (size_t j = 0; j < optionalNames.size(); ++j) c.names.push_back(static_cast<char>(random() % 2));
        for (size_t r : radix) c.data.push_back(random() % r);
        choices.push_back(std::move(c));
      }
    }

    for (const Choice& choice : choices) {
      ++result.states;
      const Node state = build(choice);
      // The key includes the tell count and the end mark, so one tree is checked again when what
      // it was told differs. seen spans all points, so a state already judged is not checked
      // again.
      std::string key = std::to_string(tells) + (ended ? "e" : "") + "|";
      serialise(state, key);
      if (!seen.insert(std::move(key)).second) continue;
      ++result.distinct;
      const std::string wrong = invariant(state, told);
      if (wrong.empty()) continue;
      std::string message = "a crash " + (p == 0 ? std::string("before the first call") : "after call " + std::to_string(p) + " (" + points[p - 1].what + ")");
      message += ", " + std::to_string(optionalNames.size()) + " entry changes and " +
                 std::to_string(files.size()) + " files not yet durable: " + wrong;
      result.violations.push_back(message);
      // One violation per point is enough, and the next point is tried.
      break;
    }
  }
  return result;
}

}  // namespace dorvek::test::crash
