// TEA (16 and 13 rounds) and its salted chain modes.
#include "cipher/cipher.h"
#include "salted.h"

#include <string.h>

namespace {

using namespace lw_cipher;

// Each round advances sum by this constant, modulo 2^32. Encryption and decryption must share the
// value, or decryption would not retrace the same sums.
const uint32_t kDelta = 0x9E3779B9u;

// The 16 key bytes are read once as four big-endian words, so the rounds work on words and need no
// byte swapping.
struct TeaKey {
    uint32_t k0, k1, k2, k3;
    explicit TeaKey(const unsigned char key[16])
        : k0(load_be32(key)), k1(load_be32(key + 4)), k2(load_be32(key + 8)), k3(load_be32(key + 12))
    {
    }
};

// one block as its two big-endian words y, z
template <int kRounds>
inline void tea_encrypt(const TeaKey &k, uint32_t w[2])
{
    uint32_t y = w[0], z = w[1], sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        // The order matters: z is updated from the y just changed here, and both halves use the
        // same sum.
        y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    }
    w[0] = y;
    w[1] = z;
}

template <int kRounds>
inline void tea_decrypt(const TeaKey &k, uint32_t w[2])
{
    // Decryption starts from the sum that encryption ended with. The product wraps modulo 2^32: 16
    // rounds give 0xE3779B90, 13 rounds give 0x08D12E65.
    uint32_t y = w[0], z = w[1], sum = kDelta * (uint32_t)kRounds;
    for (int i = 0; i < kRounds; ++i) {
        // Undoes a round backwards: z first, while y still has the value that z was mixed with,
        // then y. The sum steps down only after both have used it.
        z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
        y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        sum -= kDelta;
    }
    w[0] = y;
    w[1] = z;
}

template <int kRounds, bool kEncrypt>
inline void tea_block(const TeaKey &k, const unsigned char in[8], unsigned char out[8])
{
    // Both words are loaded before anything is stored, so in and out may be the same buffer.
    uint32_t w[2] = {load_be32(in), load_be32(in + 4)};
    if (kEncrypt)
        tea_encrypt<kRounds>(k, w);
    else
        tea_decrypt<kRounds>(k, w);
    store_be32(out, w[0]);
    store_be32(out + 4, w[1]);
}

// The chain steps of the modes stay out of line: inlined into a mode's loop,
// the rounds lose registers.
template <int kRounds>
struct Tea {
    static constexpr int kBlock = 8;
    TeaKey key;
    explicit Tea(const unsigned char k[16]) : key(k) {}
    __attribute__((noinline)) void encrypt_chain(const unsigned char *in, const unsigned char *pre,
                                                 const unsigned char *post, unsigned char *x,
                                                 unsigned char *out) const
    {
        uint32_t w[2] = {load_be32(in) ^ load_be32(pre), load_be32(in + 4) ^ load_be32(pre + 4)};
        // X is saved before the rounds overwrite w. Since post is read only afterwards, x must not
        // be the buffer that post points to; salted_encrypt alternates two buffers for this.
        store_be32(x, w[0]);
        store_be32(x + 4, w[1]);
        tea_encrypt<kRounds>(key, w);
        store_be32(out, w[0] ^ load_be32(post));
        store_be32(out + 4, w[1] ^ load_be32(post + 4));
    }
    __attribute__((noinline)) void decrypt_chain(const unsigned char *in, const unsigned char *pre,
                                                 const unsigned char *post, unsigned char *x,
                                                 unsigned char *out) const
    {
        uint32_t w[2] = {load_be32(in) ^ load_be32(pre), load_be32(in + 4) ^ load_be32(pre + 4)};
        tea_decrypt<kRounds>(key, w);
        // Here X is the raw block decryption, saved before post is applied, because double
        // chaining feeds it into the next block as pre.
        store_be32(x, w[0]);
        store_be32(x + 4, w[1]);
        store_be32(out, w[0] ^ load_be32(post));
        store_be32(out + 4, w[1] ^ load_be32(post + 4));
    }
};

// Reports only through *outlen: 0 means refused, while an accepted input gives at least 16. The
// room in out is not checked, so the caller must size it with the matching length function.
template <int kRounds, bool kDouble>
void tea_salted_encrypt(const unsigned char *in, int n, const unsigned char key[16], unsigned char *out,
                        int *outlen)
{
    if (!outlen)
        return;
    // The largest n that passes is 2147483630, whose salted length is 2147483640. A null in is
    // accepted when n is 0.
    if (n < 0 || !salted_fits(n, 8) || (!in && n) || !out || !key) {
        *outlen = 0;
        return;
    }
    *outlen = salted_encrypt<kDouble>(in, n, out, Tea<kRounds>(key));
}

// On entry *outlen must hold the room in out. Success returns 1 even for an empty plain text, so
// the return value, not *outlen, tells it from failure.
template <int kRounds, bool kDouble>
int tea_salted_decrypt(const unsigned char *in, int len, const unsigned char key[16], unsigned char *out,
                       int *outlen)
{
    if (!in || !out || !outlen || !key) {
        if (outlen)
            *outlen = 0;
        return 0;
    }
    return salted_decrypt<kDouble>(in, len, out, outlen, Tea<kRounds>(key)) == kSaltedOk;
}

}  // namespace

extern "C" {

void ytea_encrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8])
{
    tea_block<16, true>(TeaKey(key), in, out);
}

void ytea_decrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8])
{
    tea_block<16, false>(TeaKey(key), in, out);
}

void ytea13_encrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8])
{
    tea_block<13, true>(TeaKey(key), in, out);
}

void ytea13_decrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8])
{
    tea_block<13, false>(TeaKey(key), in, out);
}

// For example, n = 6 gives 16 with no padding, and n = 7 gives 24 with 7 pad bytes. A negative n
// gives 0, and one too large gives INT_MAX.
int ytea_salted_length(int n) { return salted_length(n, 8); }

// Chaining does not affect the size, so both modes share one formula.
int ytea_salted_cbc_length(int n) { return salted_length(n, 8); }

void ytea_salted_encrypt(const unsigned char *in, int n, const unsigned char key[16], unsigned char *out,
                         int *outlen)
{
    tea_salted_encrypt<16, true>(in, n, key, out, outlen);
}

int ytea_salted_decrypt(const unsigned char *in, int len, const unsigned char key[16], unsigned char *out,
                        int *outlen)
{
    return tea_salted_decrypt<16, true>(in, len, key, out, outlen);
}

void ytea_salted_cbc_encrypt(const unsigned char *in, int n, const unsigned char key[16], unsigned char *out,
                             int *outlen)
{
    tea_salted_encrypt<16, false>(in, n, key, out, outlen);
}

int ytea_salted_cbc_decrypt(const unsigned char *in, int len, const unsigned char key[16], unsigned char *out,
                            int *outlen)
{
    return tea_salted_decrypt<16, false>(in, len, key, out, outlen);
}

// The key is the digest of two joined digests, of b1 and v and of b2 and v, XORed with k16. It
// then decrypts with 13 rounds and double chaining. k16 must point to 16 readable bytes, as it is
// used before the pointer checks in tea_salted_decrypt.
int ytea13_salted_decrypt(const unsigned char *in, int len, unsigned char b1, unsigned char b2, uint32_t v,
                          const unsigned char k16[16], unsigned char *out, int *outlen)
{
    unsigned char text[5], both[32], key[16];
    // v goes in big-endian after the leading byte: 0x01020304 becomes 01 02 03 04. Only text[0]
    // changes between the two digests.
    store_be32(text + 1, v);
    text[0] = b1;
    ymd5_digest(both, text, 5);
    text[0] = b2;
    ymd5_digest(both + 16, text, 5);
    ymd5_digest(key, both, 32);
    for (int i = 0; i < 16; ++i)
        key[i] ^= k16[i];
    int ok = tea_salted_decrypt<13, true>(in, len, key, out, outlen);
    memset(key, 0, sizeof key);
    memset(both, 0, sizeof both);
    return ok;
}

}  // extern "C"
