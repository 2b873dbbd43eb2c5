// The host setting as a list of servers.
#include "db/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvek {
namespace {

struct ListCase {
  const char* list;
  std::vector<std::string> names;  // endpointName of each; empty: refused
  const char* why = "";            // a text the refusal holds
};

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
      {"a,,b", {}, "Eintrag 2 \"\": leerer Eintrag"},
      {"a,", {}, "Eintrag 2"},
      {",a", {}, "Eintrag 1"},
      {"a:0", {}, "1-65535"},
      {"a:65536", {}, "1-65535"},
      {"a:123456", {}, "zu lang"},
      {"a:", {}, "Port fehlt"},
      {"a:3x", {}, "keine Zahl"},
      {"a:+1", {}, "keine Zahl"},
      {":3306", {}, "Hostname fehlt"},
      {"[::1", {}, "unvollstaendige"},
      {"[]:1", {}, "unvollstaendige"},
      {"[::1]3306", {}, "kein :Port"},
      {"[::1]:", {}, "Port fehlt"},
      {"a]:1", {}, "eckige Klammer"},
      {"db 1", {}, "Leerzeichen"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<Endpoint> endpoints{{"alt", 1}};
    const std::string why = parseEndpoints(c.list, endpoints);
    std::vector<std::string> names;
    for (const Endpoint& e : endpoints) names.push_back(endpointName(e));
    EXPECT_EQ(names, c.names);
    if (c.names.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, "");
    }
  }
}

TEST(ParseEndpoints, HostAndPortApart) {
  std::vector<Endpoint> endpoints;
  ASSERT_EQ(parseEndpoints("[::1]:3307, localhost", endpoints), "");
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].host, "::1");
  EXPECT_EQ(endpoints[0].port, 3307u);
  EXPECT_EQ(endpoints[1].host, "localhost");
  EXPECT_EQ(endpoints[1].port, 0u);
}

}  // namespace
}  // namespace dorvek
