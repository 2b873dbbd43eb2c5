// The result of an operation that either works or fails: ok, or the
// errno (or another number) of the failure and its context. Cheap to
// return; never thrown.
//
// The context names what was being worked on, never what went wrong: a
// path, a statement, a host, "standard input"; never a sentence, and
// never German (the words for people are the caller's, from the code and
// the context). db/db_status.h keeps the same rule for its context.
#ifndef DORVEK_PLATFORM_STATUS_H_
#define DORVEK_PLATFORM_STATUS_H_

#include <cstring>
#include <string>
#include <utility>

namespace dorvek {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  static Status ok() { return Status(); }
  // A failure with errno-style code (never 0) and what was being worked on.
  static Status failure(int code, std::string context) {
    return Status(code != 0 ? code : -1, std::move(context));
  }

  bool isOk() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& context() const { return context_; }
  // "context: strerror(code)" for an errno code.
  std::string errnoText() const {
    return context_.empty() ? std::string(std::strerror(code_))
                            : context_ + ": " + std::strerror(code_);
  }

 private:
  Status(int code, std::string context) : code_(code), context_(std::move(context)) {}

  int code_ = 0;
  std::string context_;
};

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_STATUS_H_
