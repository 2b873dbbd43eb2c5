// The value cipher of the configuration file: Blowfish, 16 rounds, ECB.
// An enciphered value text is upper-case hex, 16 characters per 8-byte
// block; each 4-byte half of a block is stored least significant byte first.
// The plain value ends at its first zero byte (a zero byte pads a value whose
// length is not a multiple of 8).
#ifndef DORVEK_CONFIG_VALUE_CIPHER_H_
#define DORVEK_CONFIG_VALUE_CIPHER_H_

#include <string>
#include <string_view>

namespace dorvek {

// The fixed key of every value in the configuration file.
inline constexpr char kConfigKey[] = "KALVORN";

// The plain value of the zero-terminated valueText under keyText (its bytes
// up to the zero): only the whole 16-character blocks are deciphered, a
// trailing partial block is ignored, and the value ends at the first zero
// byte of the deciphered bytes. No character is rejected: 'A'..'F' count
// 10..15, every other byte c counts c - 48 (mod 256), so "a0" gives 0x10.
// The key schedule and the bytes after the value are wiped before returning.
std::string decryptValue(const char* valueText, const char* keyText);

// The reverse, for writing configuration files: the plain bytes, a zero byte
// when the length is not a multiple of 8, zero-filled to whole blocks, as
// upper-case hex. False (valueText untouched) when plain holds a zero byte.
// The key schedule is wiped before returning.
bool encryptValue(std::string_view plain, const char* keyText, std::string& valueText);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_VALUE_CIPHER_H_
