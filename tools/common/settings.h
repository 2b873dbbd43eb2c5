// The runner's settings: the keys of /etc/default/dorvek, which
// dorvek.service hands to the runner as its environment and dorVek-spool
// reads from the environment or from that file. Spelled here once, so the
// two programs and the shipped file (checked by a test) cannot drift apart.
#ifndef DORVEK_TOOLS_COMMON_SETTINGS_H_
#define DORVEK_TOOLS_COMMON_SETTINGS_H_

namespace dorvek::setting {

inline constexpr char kConfig[] = "DORVEK_CONFIG";
inline constexpr char kSpool[] = "DORVEK_SPOOL";
inline constexpr char kAttempts[] = "DORVEK_ATTEMPTS";
inline constexpr char kMaxBytes[] = "DORVEK_MAX_BYTES";
inline constexpr char kTerminal[] = "DORVEK_TERMINAL";
inline constexpr char kMetrics[] = "DORVEK_METRICS";
// One file and its list instead of the spool (a cron line's mode).
inline constexpr char kBookings[] = "DORVEK_BOOKINGS";
inline constexpr char kList[] = "DORVEK_LIST";

inline constexpr const char* kAll[] = {kConfig, kSpool, kAttempts, kMaxBytes,
                                       kTerminal, kMetrics, kBookings, kList};

}  // namespace dorvek::setting

#endif  // DORVEK_TOOLS_COMMON_SETTINGS_H_
