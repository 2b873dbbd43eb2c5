/*
 * Reads KEY=value settings the way the service gets them. parseEnvironmentFile turns the
 * environment file's text into a map. settingValue lets a variable set in the environment win over
 * that map.
 */
#include "spool_tool/settings.h"

#include <cstdlib>

namespace dorvek::spool_tool {
namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Keeps the text from the first to the last non-blank, so "  a b \t" gives "a b"; an all-blank
  // line gives an empty view.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string unquoted(std::string_view value) {
  // Only a value that starts and ends with the same quote character loses its quotes; a lone " or
  // a value like abc" stays as written.
  if (value.size() < 2 || value.front() != value.back() || (value.front() != '"' && value.front() != '\'')) {
    return std::string(value);
  }
  const bool doubleQuoted = value.front() == '"';
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (doubleQuoted && value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
      ++i;
    }
    out += value[i];
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parseEnvironmentFile(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may lack a newline, and then the whole rest is consumed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // A key given twice keeps the value of its later line.
    values[std::string(trimmed(line.substr(0, equals)))] = unquoted(trimmed(line.substr(equals + 1)));
  }
  return values;
}

std::string settingValue(const char* key, const std::map<std::string, std::string>& file) {
  if (const char* value = std::getenv(key)) return value;
  const auto found = file.find(key);
  return found == file.end() ? std::string() : found->second;
}

}  // namespace dorvek::spool_tool
