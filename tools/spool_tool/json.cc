/*
 * Builds JSON text by appending to one string: jsonString escapes a value, and each JsonWriter
 * call adds one member, with first_ telling member whether a comma is due. Callers must balance
 * begin and end calls themselves, since nothing checks nesting. text() is a finished document only
 * after the outermost endObject.
 */
#include "spool_tool/json.h"

#include <cstdio>

#include "platform/shown_text.h"

namespace dorvek::spool_tool {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = utf8Character(text.substr(i), code);
    // A length of 0 is taken as no valid character at i, so only that one byte is replaced and
    // skipped, and the valid bytes after it are kept.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

void JsonWriter::member(std::string_view key) {
  if (!first_) text_ += ',';
  first_ = false;
  if (!key.empty()) text_ += jsonString(key) + ":";
}

JsonWriter& JsonWriter::open(std::string_view key, char bracket) {
  member(key);
  text_ += bracket;
  // The first member inside the new bracket gets no comma before it.
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  text_ += bracket;
  // Whatever follows the closed bracket at the outer level needs a comma.
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view key, std::string_view value) {
  member(key);
  text_ += jsonString(value);
  return *this;
}

JsonWriter& JsonWriter::number(std::string_view key, double value) {
  member(key);
  char number[40];
  // Always three decimals, so 12.5 becomes 12.500 and whole seconds print as 7.000.
  std::snprintf(number, sizeof number, "%.3f", value);
  text_ += number;
  return *this;
}

JsonWriter& JsonWriter::number(std::string_view key, uint64_t value) {
  member(key);
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value) {
  member(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null(std::string_view key) {
  member(key);
  text_ += "null";
  return *this;
}

}  // namespace dorvek::spool_tool
