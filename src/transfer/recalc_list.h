// The recalculation list: one line "schema,personnel number,date" for each
// employee-day the run stored bookings for, read by the separate
// recalculation afterwards. Made new at start-up and written through that
// descriptor; each line is on disk before the insert of the booking that
// begins its day is sent, and the file never ends in a cut line.
#ifndef DORVEK_TRANSFER_RECALC_LIST_H_
#define DORVEK_TRANSFER_RECALC_LIST_H_

#include <sys/types.h>

#include <string>

#include "platform/status.h"

namespace dorvek {

class RecalcList {
 public:
  explicit RecalcList(std::string path) : path_(std::move(path)) {}
  // A new file that was never put in place is removed.
  ~RecalcList();
  RecalcList(const RecalcList&) = delete;
  RecalcList& operator=(const RecalcList&) = delete;

  // Creates the new list beside path (createBeside, platform/durable_file.h:
  // same directory, hidden, O_EXCL|O_NOFOLLOW, mode 0640), so that nothing
  // at path, a link someone planted there least of all, is opened for
  // writing. A device or
  // a pipe at path (/dev/null) is opened as it is instead. The code is the
  // errno.
  Status open();
  // Whether path names the file now at the list's path (the same path, a
  // symbolic or a hard link to it). False when either does not exist.
  bool isFile(const char* path) const;
  // Puts the new, empty list in place of whatever is at its path (a link
  // is replaced, never followed). The code is the errno.
  Status replace();

  // Appends "schema,personnelNumber,date\n"; ok when the whole line is
  // written and synced. Otherwise the file is cut back to its last whole
  // line and the code is the errno.
  Status append(const char* schema, const char* personnelNumber, const char* date);

  // Takes the last appended line back (cut off and synced): its booking was
  // refused, so no recalculation is owed for it. Only straight after that
  // append; nothing for a device or a pipe. The code is the errno.
  Status retractLast();

  const std::string& path() const { return path_; }

 private:
  Status cutBack(int code);

  std::string path_;
  std::string newPath_;   // the new file's name until it is put in place
  int fd_ = -1;
  bool regular_ = false;  // a device or a pipe is neither truncated nor synced
  off_t length_ = 0;      // bytes of whole lines written
  off_t lastStart_ = -1;  // where the last appended line begins, until taken back
};

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_RECALC_LIST_H_
