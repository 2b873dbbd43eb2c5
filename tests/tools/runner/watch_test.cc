// dorvek-run --watch against the sandbox server: a collector delivering at
// random moments (some right as a run ends, some into a terminal folder
// made a moment before), then once into a folder made while the watcher
// slept, nothing after it, has every file in done/ within 2 s of its
// rename, and a stop ends the watcher with 0. DORVEK_WATCH_SEED repeats
// the moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

namespace fs = std::filesystem;

double realNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each file name in done/ and when its claim's folder was renamed there.
std::map<std::string, double> doneAt(const std::string& done) {
  std::map<std::string, double> at;
  for (const auto& claim : fs::directory_iterator(done)) {
    struct stat st {};
    if (stat(claim.path().c_str(), &st) != 0) continue;
    const double when = static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9;
    for (const auto& e : fs::recursive_directory_iterator(claim.path())) {
      if (e.is_regular_file()) at[e.path().filename().string()] = when;
    }
  }
  return at;
}

TEST(WatchTest, EveryDeliveryInDoneWithinTwoSecondsAndAStopEndsWithZero) {
  if (const std::string why = test::sandboxMissing(); !why.empty()) GTEST_SKIP() << why;
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  test::TestSchema schema(admin);
  test::TempDir outside;
  const std::string config = outside.path() + "/dorvek.ini";
  ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema.name()));
  test::TempDir spool;
  fs::create_directories(spool.path() + "/inbox/T1");

  const char* seeded = std::getenv("DORVEK_WATCH_SEED");
  const unsigned seed = seeded ? static_cast<unsigned>(std::strtoul(seeded, nullptr, 10)) : std::random_device{}();
  std::printf("DORVEK_WATCH_SEED=%u\n", seed);
  std::mt19937 random(seed);

  test::StartedProcess watcher(DORVEK_RUNNER, {"--watch"},
                               {{"DORVEK_SPOOL", spool.path()}, {"DORVEK_CONFIG", config}, {"DORVEK_TERMINAL", "W"}});
  // Whatever fails, the watcher goes before the test waits for it.
  struct Stopped {
    pid_t pid;
    ~Stopped() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } stopped{watcher.pid()};
  std::map<std::string, double> renamedAt;
  constexpr int kFiles = 40;
  int folders = 0;
  for (int i = 0; i < kFiles; ++i) {
    const bool soon = random() % 4 == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(soon ? random() % 61 : random() % 401));
    std::string folder = spool.path() + "/inbox";
    // The last file: into a folder made half a second before, when the run
    // its making woke has long ended; nothing comes after to wake another.
    if (i == kFiles - 1) {
      folder += "/L";
      fs::create_directory(folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    switch (i == kFiles - 1 ? 0 : random() % 4) {
      case 0:
        break;
      case 1:
        folder += "/T1";
        break;
      case 2:  // a terminal folder that appears now, its first file at once
        folder += "/N" + std::to_string(++folders);
        fs::create_directory(folder);
        break;
      default:
        folder += folders > 0 ? "/N" + std::to_string(folders) : "/T1";
        break;
    }
    char pnr[9];
    std::snprintf(pnr, sizeof pnr, "%08d", 100 + i);
    const std::string name = "w" + std::to_string(i) + ".txt";
    spool.write(fs::relative(folder, spool.path()).string() + "/." + name,
                test::line(schema.name(), pnr, "05.03.2009", "07:00", "KO", "001", "K1") + "\n");
    renamedAt[name] = realNow();
    fs::rename(folder + "/." + name, folder + "/" + name);
  }
  std::map<std::string, double> done;
  const auto last = std::chrono::steady_clock::now();
  while ((done = doneAt(spool.path() + "/done")).size() < renamedAt.size() &&
         std::chrono::steady_clock::now() - last < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double slowest = 0;
  for (const auto& [name, at] : renamedAt) {
    ASSERT_TRUE(done.count(name)) << name << " not in done/";
    slowest = std::max(slowest, done[name] - at);
    EXPECT_LE(done[name] - at, 2.0) << name << " waited";
  }
  std::printf("slowest delivery: %.3f s\n", slowest);
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM " + schema.quoted() + ".Kvn321Bch"), std::to_string(kFiles));

  ASSERT_EQ(kill(watcher.pid(), SIGTERM), 0);
  const test::ProcessResult ended = watcher.wait();
  stopped.pid = -1;
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "") << "a run that went through says nothing on stderr";
}

}  // namespace
}  // namespace dorvek
