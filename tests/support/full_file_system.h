// A tmpfs of one page (4,096 bytes) mounted for one test, where a write
// runs out of room; needs root.
#ifndef DORVEK_TESTS_SUPPORT_FULL_FILE_SYSTEM_H_
#define DORVEK_TESTS_SUPPORT_FULL_FILE_SYSTEM_H_

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dorvek::test {

class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      return;
    }
    if (mkdir(path.c_str(), 0700) != 0 ||
        mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  // Empty when mounted; else why not.
  const std::string& missing() const { return why_; }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_FULL_FILE_SYSTEM_H_
