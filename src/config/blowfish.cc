/*
 * Implements 16-round Blowfish on two 32-bit halves. setupKey copies the initial tables into the
 * context and XORs the key into P. It then enciphers a chained zero block through the partly built
 * context to replace P and every S-box entry, so it must run before encipherBlock or
 * decipherBlock. Both block functions only read the context, and decipherBlock uses P in reverse
 * order.
 */
#include "config/blowfish.h"

#include <string.h>  // explicit_bzero

#include <cstring>

#include "config/pi_tables.h"

namespace dorvek {
namespace {

// Splits x into four bytes, most significant first, each indexing its own S-box; the additions
// wrap modulo 2^32.
uint32_t roundF(const CipherContext& ctx, uint32_t x) {
  return ((ctx.s[0][x >> 24] + ctx.s[1][(x >> 16) & 0xFF]) ^ ctx.s[2][(x >> 8) & 0xFF]) +
         ctx.s[3][x & 0xFF];
}

}  // namespace

// Not removable by the optimiser, unlike a memset of a dying object.
CipherContext::~CipherContext() { explicit_bzero(this, sizeof *this); }

void setupKey(CipherContext& ctx, const unsigned char* key, size_t keyLength) {
  std::memcpy(ctx.s[0], kInitialS0, sizeof ctx.s[0]);
  std::memcpy(ctx.s[1], kInitialS1, sizeof ctx.s[1]);
  std::memcpy(ctx.s[2], kInitialS2, sizeof ctx.s[2]);
  std::memcpy(ctx.s[3], kInitialS3, sizeof ctx.s[3]);
  size_t k = 0;
  for (int j = 0; j < 18; ++j) {
    uint32_t word = 0;
    // k wraps, so key bytes repeat: with a 3-byte key, P[0] takes bytes 0,1,2,0 and P[1] starts at
    // byte 1.
    for (int i = 0; i < 4 && keyLength > 0; ++i) {
      word = word << 8 | key[k];
      k = (k + 1) % keyLength;
    }
    ctx.p[j] = kInitialP[j] ^ word;
  }
  uint32_t left = 0;
  uint32_t right = 0;
  // Each encryption uses the entries replaced so far, and left/right carry on into the S-box pass:
  // 9 + 512 chained encryptions in this order.
  for (int j = 0; j < 18; j += 2) {
    encipherBlock(ctx, left, right);
    ctx.p[j] = left;
    ctx.p[j + 1] = right;
  }
  for (auto& box : ctx.s) {
    for (int j = 0; j < 256; j += 2) {
      encipherBlock(ctx, left, right);
      box[j] = left;
      box[j + 1] = right;
    }
  }
}

void encipherBlock(const CipherContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  // Output whitening swaps the final halves: left gets r ^ P[17] and right gets l ^ P[16].
  for (int i = 0; i < 16; i += 2) {  // two rounds per pass, no exchanges
    l ^= ctx.p[i];
    r ^= roundF(ctx, l);
    r ^= ctx.p[i + 1];
    l ^= roundF(ctx, r);
  }
  left = r ^ ctx.p[17];
  right = l ^ ctx.p[16];
}

void decipherBlock(const CipherContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  // Runs P[17] down to P[2]; P[0] and P[1] whiten the output, mirroring encipherBlock.
  for (int i = 17; i > 1; i -= 2) {
    l ^= ctx.p[i];
    r ^= roundF(ctx, l);
    r ^= ctx.p[i - 1];
    l ^= roundF(ctx, r);
  }
  left = r ^ ctx.p[0];
  right = l ^ ctx.p[1];
}

}  // namespace dorvek
