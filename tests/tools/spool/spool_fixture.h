// A spool in a temporary directory, and short ways to put files into it
// and to see what is where.
#ifndef DORVEK_TESTS_TOOLS_SPOOL_SPOOL_FIXTURE_H_
#define DORVEK_TESTS_TOOLS_SPOOL_SPOOL_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "spool/spool.h"
#include "spool/texts.h"
#include "spool/views.h"
#include "support/temp_file.h"

namespace dorvek::test {

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(spool.prepare().isOk()); }

  // A booking file in the inbox (folder "T1/name" for a terminal) with the
  // modification time seconds after the epoch.
  std::string deliver(const std::string& relative, const std::string& bytes, time_t mtime = 1000) {
    const std::string path = dir.path() + "/inbox/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    dir.write("inbox/" + relative, bytes);
    // Setting the time changes the change time, by which files are taken:
    // set again until it is past the delivery before, so files are taken
    // in the order the test delivers them, however coarse the clock.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    struct stat st {};
    for (int i = 0; i < 500; ++i) {
      if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 || stat(path.c_str(), &st) != 0) break;
      if (spool::earlier(lastDelivered_, st.st_ctim)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lastDelivered_ = st.st_ctim;
    return path;
  }

  // Each delivery on a later tick of the clock than the one before (the
  // change time orders them), its modification time set back.
  void deliverInOrder(const std::vector<std::string>& relatives) {
    timespec last{};
    for (const std::string& relative : relatives) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      struct stat st {};
      ASSERT_EQ(stat(deliver(relative, "x", 1).c_str(), &st), 0);
      ASSERT_TRUE(spool::earlier(last, st.st_ctim)) << "the clock did not move on before " << relative;
      last = st.st_ctim;
    }
  }

  // Everything below folder but folders (files, links, FIFOs, never
  // followed), relative to the spool, sorted.
  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> out;
    const std::filesystem::path root = dir.path();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!std::filesystem::is_directory(e.symlink_status())) {
        out.push_back(std::filesystem::relative(e.path(), root).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Takes the oldest file of the inbox into a claim, as a run does.
  spool::Claim claimFirst() {
    spool::InboxScan scan;
    EXPECT_TRUE(spool.scanInbox(scan).isOk());
    spool::TakeResult taken;
    if (!scan.files.empty()) {
      EXPECT_TRUE(spool.take(scan.files.front(), taken).isOk());
      EXPECT_EQ(taken.taken, spool::Taken::kClaimed) << spool::reasonText(taken.reason);
    }
    return taken.claim;
  }

  TempDir dir;
  spool::Spool spool{dir.path()};

 private:
  timespec lastDelivered_{};
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_TOOLS_SPOOL_SPOOL_FIXTURE_H_
