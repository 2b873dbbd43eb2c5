// The servers named by the host setting: one or several, separated by
// commas, each "host", "host:port" or "[v6-address]:port". A bare IPv6
// address (more than one colon, no brackets) is a host without a port, as
// a single host setting always was.
#ifndef DORVEK_DB_ENDPOINTS_H_
#define DORVEK_DB_ENDPOINTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace dorvek {

struct Endpoint {
  std::string host;   // without brackets; empty: the library's default (localhost)
  unsigned port = 0;  // 0: none given
};

// What is wrong with an entry of the list.
enum class EndpointFault {
  kNone,
  kEmptyEntry,
  kBlankInEntry,
  kUnclosedBracket,     // "[::1" or "[]"
  kNoPortAfterBracket,  // "[::1]3306"
  kBracketInHost,
  kNoHost,              // ":3306"
  kPortMissingOrTooLong,
  kPortNotANumber,
  kPortOutOfRange,      // not 1-65535
};

struct EndpointError {
  EndpointFault fault = EndpointFault::kNone;
  size_t entry = 0;   // from 1
  std::string text;   // the entry, blanks around it dropped
  bool ok() const { return fault == EndpointFault::kNone; }
};

// Parses the list; blanks around each entry are ignored. A setting that is
// empty or blank names the library's default server, as it always did.
// Fills endpoints, or leaves them empty and tells which entry is wrong.
EndpointError parseEndpoints(std::string_view list, std::vector<Endpoint>& endpoints);

// How messages name the server: "host", "host:port", "[v6]:port".
std::string endpointName(const Endpoint& endpoint);

}  // namespace dorvek

#endif  // DORVEK_DB_ENDPOINTS_H_
