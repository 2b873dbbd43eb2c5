/*
 * Turns the host setting into endpoints and names an endpoint for messages. parseEndpoints splits
 * the text at commas and trims each entry before parseEntry splits host from port, calling
 * parsePort for the digits. The first faulty entry stops the parse and is reported with its
 * position and text. The output vector is filled only once every entry parses.
 */
#include "db/endpoints.h"

#include <cctype>

namespace dorvek {
namespace {

// All-blank text gives an empty view, e.g. " db1 " gives "db1" and "  " gives "".
std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The port, or what is wrong with it.
EndpointFault parsePort(std::string_view text, unsigned& port) {
  // The five-digit cap keeps the sum within unsigned: "99999" is read whole, then refused as out
  // of range, as is "0".
  if (text.empty() || text.size() > 5) return EndpointFault::kPortMissingOrTooLong;
  port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return EndpointFault::kPortNotANumber;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return EndpointFault::kPortOutOfRange;
  return EndpointFault::kNone;
}

EndpointFault parseEntry(std::string_view entry, Endpoint& endpoint) {
  if (entry.empty()) return EndpointFault::kEmptyEntry;
  if (entry.find_first_of(" \t") != std::string_view::npos) return EndpointFault::kBlankInEntry;
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    // close == 1 is "[]", brackets with no address.
    if (close == std::string_view::npos || close == 1) return EndpointFault::kUnclosedBracket;
    endpoint.host = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    if (rest.empty()) return EndpointFault::kNone;
    if (rest.front() != ':') return EndpointFault::kNoPortAfterBracket;
    return parsePort(rest.substr(1), endpoint.port);
  }
  if (entry.find_first_of("[]") != std::string_view::npos) return EndpointFault::kBracketInHost;
  const size_t colon = entry.find(':');
  // No colon or several colons: the whole entry is the host and port stays 0, so "db1:3306" splits
  // but "::1" does not.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    endpoint.host = entry;  // a host name, or a bare IPv6 address
    return EndpointFault::kNone;
  }
  if (colon == 0) return EndpointFault::kNoHost;
  endpoint.host = entry.substr(0, colon);
  return parsePort(entry.substr(colon + 1), endpoint.port);
}

}  // namespace

EndpointError parseEndpoints(std::string_view list, std::vector<Endpoint>& endpoints) {
  endpoints.clear();
  // A blank setting gives one default endpoint, never an empty list.
  if (trimmed(list).empty()) {
    endpoints.emplace_back();
    return {};
  }
  std::vector<Endpoint> parsed;
  size_t start = 0;
  for (;;) {
    // A trailing comma leaves an empty last entry, which fails as kEmptyEntry.
    const size_t comma = list.find(',', start);
    const std::string_view entry =
        trimmed(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    Endpoint endpoint;
    if (const EndpointFault fault = parseEntry(entry, endpoint); fault != EndpointFault::kNone) {
      // parsed.size() + 1 is the failing entry's position, counted from 1.
      return {fault, parsed.size() + 1, std::string(entry)};
    }
    parsed.push_back(std::move(endpoint));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  endpoints = std::move(parsed);
  return {};
}

std::string endpointName(const Endpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  if (endpoint.port == 0) return endpoint.host.empty() ? "localhost" : endpoint.host;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace dorvek
