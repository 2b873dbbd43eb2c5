/*
 * Converts configuration values to and from their hex value text. Each function builds its own
 * CipherContext from the key text, and the destructor wipes it on return. Blocks pass from hex
 * text to little-endian halves to the Blowfish block functions. The zero byte links the two
 * directions: encryptValue pads with zeros, and decryptValue cuts the result at the first one.
 */
#include "config/value_cipher.h"

#include <string.h>  // explicit_bzero

#include <cstdint>
#include <cstring>

#include "config/blowfish.h"
#include "platform/secret_text.h"

namespace dorvek {
namespace {

// 'C' is 67, giving 12; '7' is 55, giving 7.
unsigned hexValue(unsigned char c) {
  return c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 55)
                              : static_cast<unsigned char>(c - 48);
}

// 16 characters to 8 bytes, by the arithmetic of hexValue.
void decodeHexBlock(const char* text, unsigned char bytes[8]) {
  for (int j = 0; j < 8; ++j) {
    const unsigned high = hexValue(static_cast<unsigned char>(text[2 * j]));
    const unsigned low = hexValue(static_cast<unsigned char>(text[2 * j + 1]));
    // High digit first: "3F" gives 3 * 16 + 15 = 63.
    bytes[j] = static_cast<unsigned char>(16 * high + low);
  }
}

// Bytes 01 02 03 04 give 0x04030201.
uint32_t loadLittle(const unsigned char* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void storeLittle(uint32_t w, unsigned char* b) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(w >> (8 * i));
}

void setupKeyText(CipherContext& ctx, const char* keyText) {
  setupKey(ctx, reinterpret_cast<const unsigned char*>(keyText), std::strlen(keyText));
}

}  // namespace

std::string decryptValue(const char* valueText, const char* keyText) {
  CipherContext ctx;
  setupKeyText(ctx, keyText);
  // A 40-character text gives 2 blocks and a 16-byte result; its last 8 characters are ignored.
  const size_t blocks = std::strlen(valueText) / 16;
  std::string plain(8 * blocks, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  unsigned char bytes[8];
  uint32_t half[2];
  for (size_t k = 0; k < blocks; ++k) {
    decodeHexBlock(valueText + 16 * k, bytes);
    half[0] = loadLittle(bytes);
    half[1] = loadLittle(bytes + 4);
    decipherBlock(ctx, half[0], half[1]);
    storeLittle(half[0], out + 8 * k);
    storeLittle(half[1], out + 8 * k + 4);
  }
  // The last block's halves are plain bytes.
  explicit_bzero(bytes, sizeof bytes);
  explicit_bzero(half, sizeof half);
  // What follows the zero byte is padding or junk, but still deciphered.
  if (const size_t end = plain.find('\0'); end != std::string::npos) {
    // Wiped before the resize, so the deciphered fill bytes do not stay in the buffer past the new
    // size.
    explicit_bzero(plain.data() + end, plain.size() - end);
    plain.resize(end);
  }
  return plain;
}

bool encryptValue(std::string_view plain, const char* keyText, std::string& valueText) {
  // A zero byte inside the value would make decryptValue cut it short.
  if (plain.find('\0') != std::string_view::npos) return false;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  CipherContext ctx;
  setupKeyText(ctx, keyText);
  std::string padded;
  // The exact final size is reserved so that assign and resize reuse one buffer, and wipeString
  // covers every copy. A 13-byte value becomes 16 bytes with three zeros. An 8-byte value gets
  // none, and decryptValue then keeps all 8.
  padded.reserve((plain.size() + 7) / 8 * 8);  // so that it never moves
  padded.assign(plain);
  padded.resize((plain.size() + 7) / 8 * 8, '\0');  // zero byte and fill
  std::string text;
  text.reserve(padded.size() * 2);
  for (size_t k = 0; k < padded.size(); k += 8) {
    const auto* in = reinterpret_cast<const unsigned char*>(padded.data() + k);
    uint32_t left = loadLittle(in);
    uint32_t right = loadLittle(in + 4);
    encipherBlock(ctx, left, right);
    unsigned char bytes[8];
    storeLittle(left, bytes);
    storeLittle(right, bytes + 4);
    // High nibble first, matching decodeHexBlock.
    for (unsigned char b : bytes) {
      text += kDigits[b >> 4];
      text += kDigits[b & 0xF];
    }
  }
  wipeString(padded);
  // The text is built apart and swapped in only when complete.
  valueText.swap(text);
  wipeString(text);  // what valueText held before
  return true;
}

}  // namespace dorvek
