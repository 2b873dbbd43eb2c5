#include "config_tool/private_file.h"

#include <sys/stat.h>

#include <cerrno>


namespace dorvek::tool {
Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace,
                        WriteStep* failedStep) {
  if (failedStep != nullptr) *failedStep = WriteStep::kCreate;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Writing through it would hand the password to wherever it points.
    if (S_ISLNK(st.st_mode)) return Status::failure(ELOOP, path);
    if (!replace) return Status::failure(EEXIST, path);
  }
  // Never written in place: the old inode may be open elsewhere, belong to
  // someone else, or be readable by others; and a first file written in
  // place could be left part-written by a crash, which the next write would
  // then refuse as existing. The rename replaces a link that appeared
  // meanwhile, never what it points to; without replace, anything that
  // appeared meanwhile stays.
  return writeFileAtomically(path, bytes, 0600, replace ? Replace::kAny : Replace::kNever,
                             failedStep);
}

}  // namespace dorvek::tool
