#include "config_tool/private_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/durable_file.h"

namespace dorvek::tool {
namespace {

// What the tool's complaint says for the step that failed.
const char* stepText(WriteStep step, bool replace) {
  switch (step) {
    case WriteStep::kCreate:
      break;
    case WriteStep::kWrite:
      return "Schreiben fehlgeschlagen";
    case WriteStep::kClose:
      return "Schließen fehlgeschlagen";
    case WriteStep::kRename:
      return replace ? "Ersetzen fehlgeschlagen" : "nicht anzulegen";
    case WriteStep::kSyncDirectory:
      return "Verzeichnis nicht zu synchronisieren";
  }
  return "nicht anzulegen";
}

}  // namespace

Status writePrivateFile(const std::string& path, std::string_view bytes, bool replace) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Writing through it would hand the password to wherever it points.
    if (S_ISLNK(st.st_mode)) return Status::failure(ELOOP, "nicht anzulegen");
    if (!replace) return Status::failure(EEXIST, "nicht anzulegen");
  }
  // Never written in place: the old inode may be open elsewhere, belong to
  // someone else, or be readable by others; and a first file written in
  // place could be left part-written by a crash, which the next write would
  // then refuse as existing. The rename replaces a link that appeared
  // meanwhile, never what it points to; without replace, anything that
  // appeared meanwhile stays.
  WriteStep step = WriteStep::kCreate;
  const Status written = writeFileAtomically(path, bytes, 0600, replace ? Replace::kAny : Replace::kNever, &step);
  return written.isOk() ? written : Status::failure(written.code(), stepText(step, replace));
}

}  // namespace dorvek::tool
