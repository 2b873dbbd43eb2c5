// The host setting as a list of servers.
#include "db/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvek {
namespace {

// One row of the parse table: the list given, the names expected, and the fault with the refused
// entry.
struct ListCase {
  const char* list;
  std::vector<std::string> names;  // endpointName of each; empty: refused
  EndpointFault fault = EndpointFault::kNone;
  // Entries count from 1, blank ones included: ",a" faults at 1, "a,,b" and "a," at 2; it stays 0
  // when nothing is refused.
  size_t entry = 0;  // the refused entry's number
};

// An empty or all-blank list yields localhost, blanks around entries are trimmed, and "[::1]"
// without a port is named "::1", the same as a bare "::1", which is not split at its colons.
TEST(ParseEndpoints, ListsAndTheirNames) {
  const ListCase cases[] = {
      {"db1.example.org", {"db1.example.org"}},
      {"", {"localhost"}},
      {"   ", {"localhost"}},
      {"localhost", {"localhost"}},
      {"127.0.0.1:3307", {"127.0.0.1:3307"}},
      {" a:1 ,b,  [::1]:65535 ", {"a:1", "b", "[::1]:65535"}},
      {"[fe80::1%eth0]:3306", {"[fe80::1%eth0]:3306"}},
      {"[::1]", {"::1"}},
      {"::1", {"::1"}},  // a bare IPv6 address, as one host always could be
      {"a,,b", {}, EndpointFault::kEmptyEntry, 2},
      {"a,", {}, EndpointFault::kEmptyEntry, 2},
      {",a", {}, EndpointFault::kEmptyEntry, 1},
      {"a:0", {}, EndpointFault::kPortOutOfRange, 1},
      {"a:65536", {}, EndpointFault::kPortOutOfRange, 1},
      {"a:123456", {}, EndpointFault::kPortMissingOrTooLong, 1},
      {"a:", {}, EndpointFault::kPortMissingOrTooLong, 1},
      {"a:3x", {}, EndpointFault::kPortNotANumber, 1},
      {"a:+1", {}, EndpointFault::kPortNotANumber, 1},
      {":3306", {}, EndpointFault::kNoHost, 1},
      {"[::1", {}, EndpointFault::kUnclosedBracket, 1},
      {"[]:1", {}, EndpointFault::kUnclosedBracket, 1},
      {"[::1]3306", {}, EndpointFault::kNoPortAfterBracket, 1},
      {"[::1]:", {}, EndpointFault::kPortMissingOrTooLong, 1},
      {"a]:1", {}, EndpointFault::kBracketInHost, 1},
      {"db 1", {}, EndpointFault::kBlankInEntry, 1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    // The vector starts with a stale entry, so an accepted list must replace it rather than
    // append, and a refused one must leave it empty.
    std::vector<Endpoint> endpoints{{"alt", 1}};
    const EndpointError error = parseEndpoints(c.list, endpoints);
    std::vector<std::string> names;
    for (const Endpoint& e : endpoints) names.push_back(endpointName(e));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(error.fault, c.fault);
    EXPECT_EQ(error.entry, c.entry);
  }
}

TEST(ParseEndpoints, HostAndPortApart) {
  std::vector<Endpoint> endpoints;
  ASSERT_TRUE(parseEndpoints("[::1]:3307, localhost", endpoints).ok());
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].host, "::1");
  EXPECT_EQ(endpoints[0].port, 3307u);
  EXPECT_EQ(endpoints[1].host, "localhost");
  // Port 0 stands for an entry given without a port, as "localhost" is here.
  EXPECT_EQ(endpoints[1].port, 0u);
}

}  // namespace
}  // namespace dorvek
