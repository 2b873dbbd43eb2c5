// Two runners take turns, and a dorVek left running by a killed runner
// still holds the turn.
#include "runner/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_file.h"

namespace dorvek::test {
namespace {

TEST(RunLockTest, ASecondRunnerWaitsUntilTheFirstAndItsChildrenAreGone) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  pid_t child = -1;
  {
    run::RunLock first;
    ASSERT_TRUE(first.tryAcquire(path).isOk());
    run::RunLock second;
    EXPECT_EQ(second.tryAcquire(path).code(), EWOULDBLOCK);
    child = fork();
    if (child == 0) {
      execl("/bin/sleep", "sleep", "0.5", static_cast<char*>(nullptr));
      _exit(127);
    }
  }  // the first runner is gone; its child is not
  run::RunLock third;
  EXPECT_EQ(third.tryAcquire(path).code(), EWOULDBLOCK);
  int status = 0;
  waitpid(child, &status, 0);
  run::RunLock fourth;
  EXPECT_TRUE(fourth.tryAcquire(path).isOk());
}

// Whoever may open the lock can hold every run up: only the service user.
TEST(RunLockTest, TheLockIsTheServiceUsersAlone) {
  TempDir dir;
  const std::string path = dir.write("lock", "");
  chmod(path.c_str(), 0644);  // as an older layout left it
  run::RunLock lock;
  ASSERT_TRUE(lock.tryAcquire(path).isOk());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace dorvek::test
