// ChaCha20 block function (RFC 8439), the core of the module's random byte
// generator.  Private to the cipher module.
#ifndef LW_CIPHER_CHACHA20_H
#define LW_CIPHER_CHACHA20_H

#include <stdint.h>
#include <string.h>

namespace lw_cipher {

// count 64-byte keystream blocks of key (8 words) and nonce (3 words) from
// the block counter on, every word little-endian as RFC 8439 lays them out.
// The counter wraps after 2^32 blocks.
void chacha20_blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char *out,
                     int count);

}  // namespace lw_cipher

#endif
