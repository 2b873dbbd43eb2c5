#include "config/config_file.h"

#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/secret_text.h"
#include "config/value_cipher.h"
#include "platform/text_input.h"

namespace dorvek {
namespace {

// The line areas of the lookup: the longest line, its LF and a zero.
constexpr size_t kHeaderLineCap = kHeaderLineMax + 2;
constexpr size_t kEntryLineCap = kEntryLineMax + 2;

// What the writer puts before every entry line.
constexpr std::string_view kHeaderLine = ";DB;\n";

// Position of the n-th ch in text; of the last one when there are fewer;
// -1 when there is none.
long findNthChar(std::string_view text, char ch, int n) {
  long found = -1;
  for (size_t i = 0; i < text.size() && n > 0; ++i) {
    if (text[i] == ch) {
      found = static_cast<long>(i);
      --n;
    }
  }
  return found;
}

// The field between the first two sep of line. With fewer than two there is
// none; with the two side by side it is the rest of the line from the second.
std::optional<std::string> fieldAfterFirst(std::string_view line, char sep) {
  const long first = findNthChar(line, sep, 1);
  const long second = findNthChar(line, sep, 2);
  if (second <= first) return std::nullopt;
  const size_t start = static_cast<size_t>(first) + 1;
  const size_t length = static_cast<size_t>(second - first - 1);
  return std::string(line.substr(start, length == 0 ? std::string_view::npos : length));
}

// Decimal integer after leading white space and one sign, up to the first
// other character; 0 without digits; clamped to the 32-bit range.
int32_t parseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 1LL + INT32_MAX) magnitude = 1LL + INT32_MAX;  // stays clamped
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// A line as the lookup sees it: fgets semantics, so it ends at a zero byte.
bool readLine(TextInput& in, char* area, size_t cap, std::string& line) {
  if (in.readLine(area, cap) == 0) return false;
  line.assign(area, std::strlen(area));
  return true;
}

std::string entryPrefix(int32_t number, std::string_view key) {
  return std::to_string(number) + ";" + std::string(key) + ";";
}

}  // namespace

ConfigEntry::~ConfigEntry() { wipeString(value); }

namespace {

// Which pairs a walk takes: the run's old lookup, or the key alone.
struct Wanted {
  const std::string& section;
  const std::string& key;
  int32_t number;
  bool keyOnly;
};

ConfigEntry walkConfigFile(const Wanted& wanted, const ConfigFile& file) {
  ConfigEntry entry;
  TextInput in;
  if (!in.openMemory(file.bytes.text.data(), file.bytes.text.size())) return entry;
  char headerArea[kHeaderLineCap];
  char entryArea[kEntryLineCap];
  std::string header;
  // Entry lines carry value texts: line and entryArea are wiped at the end.
  Secret line;
  line.text.reserve(kEntryLineCap);
  bool taken = false;
  for (;;) {
    if (!readLine(in, headerArea, sizeof headerArea, header)) header.clear();
    if (!readLine(in, entryArea, sizeof entryArea, line.text)) break;
    if (line.text.empty() || line.text.back() != '\n') line.text += '\n';
    const std::string_view text = line.text;

    entry.section = fieldAfterFirst(header, ';').value_or("");
    const long e1 = findNthChar(text, ';', 1);
    // A line without ';' has no number text and is never taken by number.
    const bool hasNumber = e1 >= 0;
    entry.number = e1 > 0 ? parseNumber(text.substr(0, e1)) : 0;
    entry.key = fieldAfterFirst(text, ';').value_or("");
    wipeString(entry.value);
    if (!hasNumber) {
      entry.value.assign(text);
    } else {
      const long e2 = findNthChar(text, ';', 2);
      const size_t start = static_cast<size_t>(e2) + 1;
      const size_t length = text.size() - 1 - start;  // up to the LF
      entry.value.assign(text.substr(start, length == 0 ? std::string_view::npos : length));
    }

    taken = wanted.keyOnly ? entry.key == wanted.key
                           : entry.section == wanted.section || entry.key == wanted.key ||
                                 (hasNumber && entry.number == wanted.number);
    if (taken) break;
  }
  explicit_bzero(entryArea, sizeof entryArea);
  if (!taken) {
    wipeString(entry.value);
    return ConfigEntry{};
  }
  std::string plain = decryptValue(entry.value.c_str(), kConfigKey);
  wipeString(entry.value);
  entry.value.swap(plain);  // plain goes with the wiped value text's storage
  return entry;
}

}  // namespace

Status readConfigFile(const char* path, ConfigFile& file) {
  wipeString(file.bytes.text);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::failure(errno, path);
  // Read in blocks wiped after use; the text grows through appendWiped.
  char block[4096];
  Status result;
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = Status::failure(errno, path);  // EISDIR for a directory
    if (n <= 0) break;
    appendWiped(file.bytes.text, std::string_view(block, static_cast<size_t>(n)));
  }
  explicit_bzero(block, sizeof block);
  close(fd);
  if (!result.isOk()) wipeString(file.bytes.text);
  return result;
}

ConfigEntry lookupConfigValue(const std::string& requestedSection, const std::string& requestedKey,
                              int32_t requestedNumber, const ConfigFile& file) {
  return walkConfigFile({requestedSection, requestedKey, requestedNumber, false}, file);
}

ConfigEntry lookupConfigKey(const std::string& key, const ConfigFile& file) {
  static const std::string kNoSection;
  return walkConfigFile({kNoSection, key, 0, true}, file);
}

ValueFault checkValue(std::string_view plain) {
  if (plain.find('\0') != std::string_view::npos) return ValueFault::kZeroByte;
  if (plain.find_first_of("\r\n") != std::string_view::npos) return ValueFault::kLineEnd;
  return ValueFault::kNone;
}

size_t maxValueLength(int32_t number, std::string_view key) {
  const size_t prefix = entryPrefix(number, key).size();
  // 16 characters of value text for up to 8 plain bytes
  return prefix < kEntryLineMax ? (kEntryLineMax - prefix) / 16 * 8 : 0;
}

ValueFault appendConfigPair(int32_t number, std::string_view key, std::string_view plain,
                            std::string& fileText) {
  if (const ValueFault fault = checkValue(plain); fault != ValueFault::kNone) return fault;
  if (plain.size() > maxValueLength(number, key)) return ValueFault::kTooLong;
  Secret valueText;
  if (!encryptValue(plain, kConfigKey, valueText.text)) return ValueFault::kZeroByte;
  // The fixed key makes the value text as good as the value: fileText grows
  // without leaving storage with earlier values behind.
  appendWiped(fileText, kHeaderLine);
  appendWiped(fileText, entryPrefix(number, key));
  appendWiped(fileText, valueText.text);
  appendWiped(fileText, "\n");
  return ValueFault::kNone;
}

}  // namespace dorvek
