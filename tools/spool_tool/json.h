// A JSON object written field by field, for status --json.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_JSON_H_
#define DORVEK_TOOLS_SPOOL_TOOL_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvek::spool_tool {

// text as a JSON string, quotes included. Valid UTF-8 is kept, '"', '\' and
// every control character (C0, DEL, C1) escaped; a byte that is not UTF-8
// becomes U+FFFD, so the result is valid JSON whatever the bytes. Names
// from outside come here as shownName gave them, which keeps every byte.
std::string jsonString(std::string_view text);

// Members and elements with the commas between them.
class JsonWriter {
 public:
  JsonWriter& beginObject(std::string_view key = {}) { return open(key, '{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray(std::string_view key = {}) { return open(key, '['); }
  JsonWriter& endArray() { return close(']'); }
  JsonWriter& string(std::string_view key, std::string_view value);
  JsonWriter& number(std::string_view key, double value);
  JsonWriter& number(std::string_view key, uint64_t value);
  JsonWriter& boolean(std::string_view key, bool value);
  JsonWriter& null(std::string_view key);
  const std::string& text() const { return text_; }

 private:
  // The key (none inside an array) after a comma where one is due.
  void member(std::string_view key);
  JsonWriter& open(std::string_view key, char bracket);
  JsonWriter& close(char bracket);

  std::string text_;
  bool first_ = true;
};

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_JSON_H_
