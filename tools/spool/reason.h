// Why a file failed, as a value: what the runner decides and tests
// compare. Its words, for the .grund line, the run's output and the
// journal, are spool/texts.h's.
#ifndef DORVEK_TOOLS_SPOOL_REASON_H_
#define DORVEK_TOOLS_SPOOL_REASON_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dorvek::spool {

enum class Why {
  kNone,
  kNotRegular,    // a link, a FIFO, ...: kind
  kUnreadable,    // the service cannot open it: error
  kTooLarge,      // more than DORVEK_MAX_BYTES: amount (bytes)
  kTerminalName,  // its terminal folder's name is not Latin-1 text
  kUnexpected,    // a claim holds more than its file: name (TERMINAL/NAME), kind
  kRefusedRuns,   // amount runs counted against it (DORVEK_ATTEMPTS)
  kUncleared,     // recovery could not clear the claim: error
  kWritten,       // the line in .grund, as a run before wrote it
};

struct Reason {
  Why why = Why::kNone;
  mode_t kind = 0;
  int error = 0;
  uint64_t amount = 0;
  std::string name;
  std::string written;

  bool any() const { return why != Why::kNone; }
  static Reason asWritten(std::string line) {
    Reason reason;
    reason.why = Why::kWritten;
    reason.written = std::move(line);
    return reason;
  }
};

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_REASON_H_
