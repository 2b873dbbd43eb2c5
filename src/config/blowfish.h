// The block cipher under the value cipher: Blowfish, 16 rounds. Internal to
// the config module; only value_cipher.cc and the cipher's test use it.
#ifndef DORVEK_CONFIG_BLOWFISH_H_
#define DORVEK_CONFIG_BLOWFISH_H_

#include <cstddef>
#include <cstdint>

namespace dorvek {

// The expanded key: P[0..17], then the four S-boxes (1042 words). It is as
// good as the key, so it is never copied and is wiped when it goes.
struct CipherContext {
  CipherContext() = default;
  ~CipherContext();
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  uint32_t p[18];
  uint32_t s[4][256];
};

// Expands keyLength key bytes (taken cyclically) into ctx. An empty key
// leaves P at its initial values.
void setupKey(CipherContext& ctx, const unsigned char* key, size_t keyLength);
// One block in place; left is the half combined with P[0] first.
void encipherBlock(const CipherContext& ctx, uint32_t& left, uint32_t& right);
void decipherBlock(const CipherContext& ctx, uint32_t& left, uint32_t& right);

}  // namespace dorvek

#endif  // DORVEK_CONFIG_BLOWFISH_H_
