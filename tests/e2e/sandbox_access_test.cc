// What the sandbox server lets other local users do, and what its script
// may delete: no root over TCP without the password, no server running as
// the OS root, no file statements outside its own directory, and `start`
// never wipes a directory it did not make.
#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/sandbox.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

// The error number of a TCP login as root; 0 when it got in.
unsigned int tcpRootLogin(const char* password) {
  const char* port = std::getenv("MYSQL_TCP_PORT");
  MYSQL* mysql = mysql_init(nullptr);
  unsigned int error = 0;
  if (mysql_real_connect(mysql, "127.0.0.1", "root", password, nullptr,
                         port ? std::atoi(port) : 0, nullptr, 0) == nullptr) {
    error = mysql_errno(mysql);
  }
  mysql_close(mysql);
  return error;
}

TEST(SandboxAccess, RootOverTcpNeedsThePassword) {
  ASSERT_EQ(test::sandboxMissing(), "");
  const char* password = std::getenv("DORVEK_SANDBOX_PASSWORD");
  ASSERT_NE(password, nullptr) << "DORVEK_SANDBOX_PASSWORD is not set: source the sandbox's env";
  EXPECT_EQ(tcpRootLogin(""), 1045u);
  EXPECT_EQ(tcpRootLogin(password), 0u);
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  // Only socket clients match 'localhost'; every other account has a password.
  EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(User, '@', Host) FROM mysql.user "
                        "WHERE Host <> 'localhost' AND authentication_string = ''"),
            "NULL");
}

TEST(SandboxAccess, ServerIsNoOsRootAndReadsNoFilesOutsideItsDirectory) {
  ASSERT_EQ(test::sandboxMissing(), "");
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  const std::string pid = TempDir::read(admin.value("SELECT @@pid_file"));
  ASSERT_FALSE(pid.empty());
  std::istringstream status(TempDir::read("/proc/" + std::to_string(std::atoi(pid.c_str())) +
                                          "/status"));
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Uid:")) {
  }
  std::istringstream uids(line.substr(4));
  int real = 0, effective = 0;
  ASSERT_TRUE(uids >> real >> effective) << line;
  EXPECT_NE(real, 0);
  EXPECT_NE(effective, 0);
  EXPECT_EQ(admin.value("SELECT LOAD_FILE('/etc/passwd') IS NULL"), "1");
}

// A directory of someone else's is refused whatever it holds: start would
// make it root:mysql 1770 for good.
TEST(SandboxAccess, StartAndStopLeaveADirectoryTheyDidNotMake) {
  for (const char* file : {"data/keep.txt", "notizen.txt"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    if (std::string(file).starts_with("data/")) {
      ASSERT_EQ(mkdir((dir.path() + "/data").c_str(), 0755), 0);
    }
    const std::string keep = dir.write(file, "keep");
    struct stat before {};
    ASSERT_EQ(stat(dir.path().c_str(), &before), 0);
    const test::ProcessResult start =
        test::runProcess(DORVEK_SANDBOX_SCRIPT, {"start", dir.path()});
    const test::ProcessResult stop =
        test::runProcess(DORVEK_SANDBOX_SCRIPT, {"stop", dir.path()});
    EXPECT_NE(start.status, 0);
    EXPECT_NE(start.err, "");
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(TempDir::read(keep), "keep");
    struct stat after {};
    ASSERT_EQ(stat(dir.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

// Its standard output often ends up in a log: the password stays in DIR/env.
TEST(SandboxAccess, StartPrintsNoPassword) {
  TempDir dir;
  const test::ProcessResult start =
      test::runProcess(DORVEK_SANDBOX_SCRIPT, {"start", dir.path()});
  const std::string password = TempDir::read(dir.path() + "/root-password");
  const test::ProcessResult stop =
      test::runProcess(DORVEK_SANDBOX_SCRIPT, {"stop", dir.path()});
  ASSERT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(stop.status, 0) << stop.err;
  ASSERT_GE(password.size(), 8u);
  std::string firstLine = password.substr(0, password.find('\n'));
  EXPECT_EQ(start.out.find(firstLine), std::string::npos) << "the password is on stdout";
  EXPECT_EQ(start.err.find(firstLine), std::string::npos);
}

}  // namespace
}  // namespace dorvek
