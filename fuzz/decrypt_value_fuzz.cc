// Any text as an enciphered value: decrypting must come back without a
// fault, with at most 8 bytes per whole block and no zero byte; any value
// without a zero byte must come back whole from its enciphered text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/value_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strnlen(text.c_str(), size));
  const std::string plain = dorvek::decryptValue(text.c_str(), dorvek::kConfigKey);
  if (plain.size() > text.size() / 16 * 8 || plain.find('\0') != std::string::npos) std::abort();

  std::string value;
  if (!dorvek::encryptValue(text, dorvek::kConfigKey, value)) std::abort();  // no zero byte in it
  if (dorvek::decryptValue(value.c_str(), dorvek::kConfigKey) != text) std::abort();
  return 0;
}
