// Configuration file text built by hand for the tests, so that the writer is
// checked against something other than itself.
#ifndef DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_
#define DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_

#include <string>

#include "config/value_cipher.h"

namespace dorvek::test {

inline std::string enc(const std::string& plain) {
  std::string text;
  encryptValue(plain, kConfigKey, text);
  return text;
}

inline std::string pair(const std::string& header, const std::string& entry) {
  return header + "\n" + entry + "\n";
}

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_CONFIG_CONFIG_TEXT_H_
