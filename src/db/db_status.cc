#include "db/db_status.h"

#include <errmsg.h>

#include <algorithm>

namespace dorvek {
namespace {

// The numbers reports have always shown for the module's own failures.
int32_t reportedNumber(DbCode code) {
  switch (code) {
    case DbCode::kOk:
    case DbCode::kNoRow:
    case DbCode::kError:
      break;
    case DbCode::kUnnumbered:
      return -1;
    case DbCode::kSessionNotEnded:
      return -3;
    case DbCode::kWrongCharacterSet:
      return -4;
    case DbCode::kOptionNotSet:
      return -5;
  }
  return 0;
}

// It ends up inside one stderr line.
std::string oneLine(std::string_view message) {
  std::string line(message);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

}  // namespace

DbStatus DbStatus::error(int32_t number, std::string_view message) {
  // A failure the library gave no number for must not read as success.
  DbStatus status = number > 0 ? DbStatus(DbCode::kError, number)
                               : DbStatus(DbCode::kUnnumbered, reportedNumber(DbCode::kUnnumbered));
  status.message_ = oneLine(message);
  return status;
}

DbStatus DbStatus::failure(DbCode code, std::string_view message) {
  DbStatus status(code, reportedNumber(code));
  status.message_ = oneLine(message);
  return status;
}

bool DbStatus::answeredByServer() const {
  // The library's own numbers are 2000-2999 and from 5000 on.
  return code_ == DbCode::kError && (number_ < CR_MIN_ERROR || number_ > CR_MAX_ERROR) &&
         number_ < CER_MIN_ERROR;
}

bool DbStatus::connectionLost() const {
  if (code_ != DbCode::kError) return false;
  switch (number_) {
    case kServerGone:
    case kServerLost:
    case kServerLostExtended:
    case kConnectionKilled:
    case kServerShutdown:
      return true;
    default:
      return false;
  }
}

bool DbStatus::connectionUnusable() const {
  return connectionLost() || (code_ == DbCode::kError && !answeredByServer());
}

}  // namespace dorvek
