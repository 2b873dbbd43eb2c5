#include "transfer/recalc_list.h"

#include <cerrno>
#include <cstdio>

namespace dorvek {
namespace {

// errno of the failure, or EIO where the library left none.
Status failure() { return Status::failure(errno != 0 ? errno : EIO, ""); }

}  // namespace

Status RecalcList::create() const {
  errno = 0;
  FILE* f = std::fopen(path_.c_str(), "w");
  if (f == nullptr) return failure();
  return std::fclose(f) == 0 ? Status::ok() : failure();
}

Status RecalcList::append(const char* schema, const char* personnelNumber,
                          const char* date) const {
  errno = 0;
  FILE* f = std::fopen(path_.c_str(), "a");
  if (f == nullptr) return failure();
  // A full disk often shows only when the buffer is written at the close.
  Status status = std::fprintf(f, "%s,%s,%s\n", schema, personnelNumber, date) >= 0
                      ? Status::ok()
                      : failure();
  if (std::fclose(f) != 0 && status.isOk()) status = failure();
  return status;
}

}  // namespace dorvek
