// The recalculation list: one line "schema,personnel number,date" for each
// employee-day the run stored bookings for, read by the separate
// recalculation afterwards. Opened once at start-up and written through
// that descriptor; each line is on disk before its booking is echoed, and
// the file never ends in a cut line.
#ifndef DORVEK_TRANSFER_RECALC_LIST_H_
#define DORVEK_TRANSFER_RECALC_LIST_H_

#include <sys/types.h>

#include <string>

#include "platform/status.h"

namespace dorvek {

class RecalcList {
 public:
  explicit RecalcList(std::string path) : path_(std::move(path)) {}
  ~RecalcList();
  RecalcList(const RecalcList&) = delete;
  RecalcList& operator=(const RecalcList&) = delete;

  // Opens the file for writing, creating it (0666 less the umask) but not
  // emptying it yet, so that it can be compared with the booking file
  // first. The code is the errno.
  Status open();
  // Whether the open list is the file at path under any name (the same
  // path, a symbolic or a hard link). False when path does not exist.
  bool isFile(const char* path) const;
  // Empties the open list. The code is the errno.
  Status empty();

  // Appends "schema,personnelNumber,date\n"; ok when the whole line is
  // written and synced. Otherwise the file is cut back to its last whole
  // line and the code is the errno.
  Status append(const char* schema, const char* personnelNumber, const char* date);

  const std::string& path() const { return path_; }

 private:
  Status cutBack(int code);

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;  // a device or a pipe is neither truncated nor synced
  off_t length_ = 0;      // bytes of whole lines written
};

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_RECALC_LIST_H_
