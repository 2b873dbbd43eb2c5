// Crash states of a recorded run: what a power cut at any moment of the
// run could leave on disk, under a conservative model of ext4 in its
// default mode (data=ordered). The program runs with the shim
// crash_trace.c preloaded, which records every call that changes a file;
// the checker replays the record into crash states and asks an invariant
// of each. The rules (docs/reliability.md, "Power cuts"):
//
//  1. What was on disk before the run is kept.
//  2. A file's data written since its last fsync or fdatasync may be lost
//     from any point on: the file holds its synced bytes and any prefix of
//     the writes and truncations after them, the last write possibly cut
//     at a 4 KiB page boundary (ext4 raises the size page by page as a
//     write fills them). Never bytes that were not written (ordered mode
//     exposes no stale blocks), never a hole.
//  3. A file's data once synced is kept, with its size.
//  4. A directory entry made, removed or renamed is kept only once its
//     directory was fsynced after it; for a rename both directories. A
//     file's own fsync does not make its name durable.
//  5. A rename is atomic: it happened or it did not, never both names nor
//     neither.
//  6. No order between changes not yet durable, but for two the file
//     system cannot part: changes of one directory entry keep their order
//     (a name is made before it is renamed away or removed), and a
//     directory is removed only together with what emptied it.
//  7. A change that is kept keeps what it depends on (rule 6).
#ifndef DORVEK_TESTS_SUPPORT_CRASH_STATES_H_
#define DORVEK_TESTS_SUPPORT_CRASH_STATES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace dorvek::test::crash {

// One object of a crash state.
struct Node {
  enum class Type { kFile, kDirectory, kSymlink };
  Type type = Type::kFile;
  std::string bytes;                    // a file's data, a link's target
  std::map<std::string, Node> entries;  // a directory's
  // "a/b/c" below this directory; nullptr when it is not there.
  const Node* find(const std::string& path) const;
};

// What the programs had said to the world before the crash.
struct Told {
  std::vector<std::string> sent;  // to servers, each send's first bytes
  std::string echoed;             // handed to standard output
  bool ended = false;             // the crash comes after the last record
};

// "" when the state is as promised, else what is wrong.
using Invariant = std::function<std::string(const Node& root, const Told& told)>;

struct Bounds {
  // Every combination of the changes not yet durable when there are at
  // most this many, else this many drawn with the seed (the state with all
  // of them and the one with none always among them).
  size_t statesPerPoint = 96;
  uint64_t seed = 20140101;
};

struct Result {
  size_t records = 0;   // calls recorded
  size_t points = 0;    // crash points with a state of their own
  size_t states = 0;    // crash states built
  size_t distinct = 0;  // of them different, each checked
  std::vector<std::string> violations;  // the first few, with the crash point
};

// The tree under root as it is on disk now.
Node treeOnDisk(const std::string& root);

// Why the tests of this build cannot preload the shim; "" when they can.
std::string shimMissing();

class Recorder {
 public:
  // Snapshots root (the state on disk before the run) and picks a trace
  // file outside it.
  explicit Recorder(const std::string& root);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // What a program run under the recorder needs in its environment.
  Environment environment() const;
  // Replays the trace into every crash state within bounds. The replay
  // must end where the disk is now, or the result names the difference.
  Result check(const Invariant& invariant, const Bounds& bounds = {}) const;

 private:
  struct Snapshot;
  std::string root_;
  std::string traceDir_;
  std::unique_ptr<Snapshot> before_;
};

}  // namespace dorvek::test::crash

#endif  // DORVEK_TESTS_SUPPORT_CRASH_STATES_H_
