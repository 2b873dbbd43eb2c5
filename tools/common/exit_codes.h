// The exit statuses of dorVek-config, as its help text states them, and of
// dorVek-spool (whose 1 also means: status found something that needs a
// person). The run's own statuses are another set (src/outcome/run_outcome.h).
#ifndef DORVEK_TOOLS_COMMON_EXIT_CODES_H_
#define DORVEK_TOOLS_COMMON_EXIT_CODES_H_

namespace dorvek::tool {

inline constexpr int kExitOk = 0;
// Something failed: a file exists or cannot be read or written, a value is
// refused.
inline constexpr int kExitFailed = 1;
// A wrong call: unknown command or option, a missing argument.
inline constexpr int kExitUsage = 2;

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_COMMON_EXIT_CODES_H_
