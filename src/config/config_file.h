// The configuration file: line pairs (header line, entry line) with
// ';'-separated fields; each value is an enciphered value text. Read and
// written here only.
#ifndef DORVEK_CONFIG_CONFIG_FILE_H_
#define DORVEK_CONFIG_CONFIG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secret_text.h"
#include "platform/status.h"

namespace dorvek {

// The longest lines the lookup takes whole, in characters before the LF. The
// rest of a longer line is read as the next line of the file, which shifts
// the pairing after it; so the writer never writes a longer one.
inline constexpr size_t kHeaderLineMax = 198;
inline constexpr size_t kEntryLineMax = 398;

// The result of one lookup. Number 0 and empty texts when no pair was
// taken. The value is wiped when the entry goes,
// a copy's and a moved-from entry's too.
struct ConfigEntry {
  ConfigEntry() = default;
  ~ConfigEntry();
  ConfigEntry(const ConfigEntry&) = default;
  ConfigEntry(ConfigEntry&&) = default;
  ConfigEntry& operator=(const ConfigEntry&) = default;
  ConfigEntry& operator=(ConfigEntry&&) = default;

  int32_t number = 0;
  std::string section;
  std::string key;
  std::string value;  // deciphered, up to its first zero byte
};

// The configuration file's bytes, read whole once at the start; every
// lookup walks them. Wiped when it goes: the fixed key makes a value text as
// good as its value.
struct ConfigFile {
  Secret bytes;
};

// Reads the file at path into file. A failure with the errno and path when
// it cannot be read (EISDIR for a directory).
Status readConfigFile(const char* path, ConfigFile& file);

// Walks the file pair by pair from the top and takes the first pair whose
// section equals requestedSection, or whose key equals requestedKey, or
// whose number equals requestedNumber; its value comes back deciphered
// under the fixed key. A lookup that finds nothing yields an empty value.
ConfigEntry lookupConfigValue(const std::string& requestedSection,
                              const std::string& requestedKey,
                              int32_t requestedNumber, const ConfigFile& file);

// The first pair whose key equals key, and no other: unlike the lookup
// above, a pair with number 0 or without a section never answers. For keys
// that old files lack, so that such a file means what it meant before.
ConfigEntry lookupConfigKey(const std::string& key, const ConfigFile& file);

// Why a value cannot be written.
enum class [[nodiscard]] ValueFault { kNone, kZeroByte, kLineEnd, kTooLong };

// A zero byte ends the value when read; a LF or CR would end its line.
ValueFault checkValue(std::string_view plain);

// The longest plain value the entry line of number and key can hold.
size_t maxValueLength(int32_t number, std::string_view key);

// Appends a pair to fileText: the header line ";DB;" (a section no lookup
// of the run asks for) and the entry line "NUMBER;KEY;VALUE" with the value
// enciphered under the fixed key. number must not be 0 and key must hold no
// ';' or line end, or the pair would answer lookups for other keys. A fault,
// and fileText untouched, when the value cannot be stored.
ValueFault appendConfigPair(int32_t number, std::string_view key, std::string_view plain,
                            std::string& fileText);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_CONFIG_FILE_H_
