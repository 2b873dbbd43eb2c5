/*
 * Tests the helpers that write a file beside its place and rename it in: splitting a path into
 * directory and base name, knowing a leftover name beside by its pattern, writeFileAtomically over
 * each kind of thing already at the path, and writeAll on a write a signal interrupts. Each
 * atomic-write case builds what lies at the path, runs under a chosen umask, and then checks that
 * the directory holds the same names as before, plus the target only when it was new, and that a
 * failure reports the expected step. Each interrupt case fills a pipe so that the next write
 * blocks, then signals the writing thread five times.
 */
#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

// An unreadable directory gives an empty set instead of failing.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (d) closedir(d);
  return names;
}

struct PathCase {
  const char* path;
  const char* directory;
  const char* base;
};

// A bare name has "." as its directory, and a name at the root has "/".
TEST(DurableFileTest, DirectoryAndBaseNameOfAPath) {
  for (const PathCase& c : {PathCase{"a/b/c", "a/b", "c"}, PathCase{"c", ".", "c"},
                            PathCase{"/c", "/", "c"}, PathCase{"/a/b", "/a", "b"}}) {
    EXPECT_EQ(directoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(baseNameOf(c.path), c.base) << c.path;
  }
}

// What a crash left beside its place is known by its name alone.
TEST(DurableFileTest, PlacedNameOfANameBeside) {
  // A leftover name is the placed name with a leading dot and a suffix of ".tmp-" and exactly 16
  // lowercase hex digits; only that last suffix is stripped, so "a.tmp-b" keeps its inner ".tmp-".
  // Any other shape gives an empty name.
  const struct {
    const char* name;
    const char* placed;
  } cases[] = {
      {".sequence.tmp-0123456789abcdef", "sequence"},
      {"..list-000000000002.tmp-0123456789abcdef", ".list-000000000002"},
      {".a.tmp-b.tmp-0123456789abcdef", "a.tmp-b"},
      {"sequence.tmp-0123456789abcdef", ""},   // not hidden
      {".sequence.tmp-0123456789abcdeg", ""},  // not hex
      {".sequence.tmp-0123456789abcde", ""},   // one digit short
      {".tmp-0123456789abcdef", ""},           // no name
      {".rzl-0123456789ab", ""},
      {".sequence", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(placedNameOf(c.name), c.placed) << c.name;

  TempDir dir;
  int fd = -1;
  std::string name;
  // createBeside makes the file in the path's own directory and hands the open descriptor to the
  // caller, which must close it.
  ASSERT_TRUE(createBeside(dir.path() + "/.list-000000000002", 0640, fd, name).isOk());
  close(fd);
  EXPECT_EQ(directoryOf(name), dir.path());
  EXPECT_EQ(placedNameOf(baseNameOf(name)), ".list-000000000002") << name;
}

// What is at the path before, and what a write beside it leaves there.
enum class Before { kNothing, kFile, kLinkToOther, kDirectory, kNoDirectory };

struct AtomicCase {
  const char* name;
  Before before;
  Replace replace;
  unsigned mode;
  mode_t umaskDuring;
  int code;            // 0: written
  WriteStep failedAt;  // only when code != 0
};

class WriteFileAtomicallyTest : public ::testing::TestWithParam<AtomicCase> {};

TEST_P(WriteFileAtomicallyTest, LeavesTheOldFileOrTheWholeNewOneAndNothingBeside) {
  const AtomicCase& c = GetParam();
  TempDir dir;
  std::string path = dir.path() + "/target";
  const std::string other = dir.write("other", "other\n");
  switch (c.before) {
    case Before::kNothing:
      break;
    case Before::kFile:
      dir.write("target", "old\n");
      break;
    case Before::kLinkToOther:
      ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
      break;
    case Before::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      break;
    case Before::kNoDirectory:
      path = dir.path() + "/missing/target";
      break;
  }
  const std::set<std::string> namesBefore = namesIn(dir.path());

  // The umask is set only around the call; with 077, a requested 0644 must still come out as 0644.
  const mode_t saved = umask(c.umaskDuring);
  // Starts at a step that no failing case expects, so a failure that never sets the step cannot
  // pass.
  WriteStep step = WriteStep::kSyncDirectory;
  const Status written = writeFileAtomically(path, "new\n", c.mode, c.replace, &step);
  umask(saved);

  EXPECT_EQ(written.code(), c.code) << written.errnoText();
  std::set<std::string> namesAfter = namesBefore;
  // Only a new target adds a name; a replacement or a failure leaves the set exactly as it was.
  if (c.before == Before::kNothing && c.code == 0) namesAfter.insert("target");
  EXPECT_EQ(namesIn(dir.path()), namesAfter) << "a new file left beside";
  EXPECT_EQ(TempDir::read(other), "other\n") << "written through a link";
  struct stat st {};
  if (c.code == 0) {
    // lstat rather than stat, so a link still standing at the path fails the regular-file check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(TempDir::read(path), "new\n");
  } else {
    EXPECT_EQ(step, c.failedAt);
    if (c.before == Before::kFile) {
      EXPECT_EQ(TempDir::read(path), "old\n");
    }
  }
}

// kNever refuses any name already present, a link included, with EEXIST at the rename; a directory
// at the path fails the rename with EISDIR even under kAny; a missing directory fails at creation
// with ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileAtomicallyTest,
    ::testing::Values(
        AtomicCase{"new_private", Before::kNothing, Replace::kNever, 0600, 022, 0, {}},
        AtomicCase{"mode_whatever_the_umask", Before::kNothing, Replace::kAny, 0644, 077, 0, {}},
        AtomicCase{"over_a_file", Before::kFile, Replace::kAny, 0640, 022, 0, {}},
        AtomicCase{"name_taken", Before::kFile, Replace::kNever, 0600, 022, EEXIST, WriteStep::kRename},
        AtomicCase{"link_replaced_not_followed", Before::kLinkToOther, Replace::kAny, 0600, 022, 0, {}},
        AtomicCase{"link_is_a_name_taken", Before::kLinkToOther, Replace::kNever, 0600, 022, EEXIST,
                   WriteStep::kRename},
        AtomicCase{"directory_in_the_way", Before::kDirectory, Replace::kAny, 0600, 022, EISDIR,
                   WriteStep::kRename},
        AtomicCase{"no_directory", Before::kNoDirectory, Replace::kAny, 0600, 022, ENOENT,
                   WriteStep::kCreate}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that blocks on a full pipe is interrupted by a signal whose
// handler does not ask for a restart: write() fails with EINTR, a real one,
// and writeAll goes on until every byte is through.
std::atomic<int> signalsCaught{0};
// The handler only counts, so the test can wait until all five signals have arrived.
void countSignal(int) { ++signalsCaught; }

struct InterruptCase {
  const char* name;
  bool throughWriteAll;
  int code;
};

class InterruptedWriteTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedWriteTest, OnAFullPipe) {
  const InterruptCase& c = GetParam();
  int ends[2];
  // Non-blocking while filling: whole chunks until one falls short, then single bytes until
  // EAGAIN, so the pipe is exactly full and filled holds every byte in it.
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  size_t filled = 0;
  const std::string chunk(4096, 'f');
  for (ssize_t n; (n = write(ends[1], chunk.data(), chunk.size())) > 0;) filled += static_cast<size_t>(n);
  while (write(ends[1], "f", 1) == 1) ++filled;
  ASSERT_EQ(errno, EAGAIN);
  // Back to blocking, so the payload write waits on the full pipe and a signal can interrupt it.
  ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);

  struct sigaction handler {}, old {};
  handler.sa_handler = countSignal;  // no SA_RESTART
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &old), 0);
  signalsCaught = 0;
  // Signals go to this thread, the one blocked in write, rather than to whichever thread the
  // process would pick.
  const pthread_t writer = pthread_self();
  size_t received = 0;
  // Five signals 30 ms apart hit the blocked write before the reader starts draining; the reader
  // then reads until the writer closes its end.
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pthread_kill(writer, SIGUSR1);
    }
    ASSERT_EQ(fcntl(ends[0], F_SETFL, 0), 0);
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) received += static_cast<size_t>(n);
  });
  const std::string payload(100, 'p');
  int code = 0;
  if (c.throughWriteAll) {
    code = writeAll(ends[1], payload).code();
  } else if (write(ends[1], payload.data(), payload.size()) < 0) {
    code = errno;
  }
  // The reader ends once every signal went out and the pipe is closed.
  while (signalsCaught < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  close(ends[1]);
  reader.join();
  close(ends[0]);
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_EQ(code, c.code);
  // A failed plain write adds no byte, so the reader sees exactly the fill; writeAll adds all 100
  // payload bytes.
  EXPECT_EQ(received, filled + (c.code == 0 ? payload.size() : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedWriteTest,
                         ::testing::Values(InterruptCase{"a_plain_write_fails", false, EINTR},
                                           InterruptCase{"writeAll_goes_on", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
