// The salted chain mode shared by TEA (8-byte blocks) and AES (16-byte
// blocks).  Private to the cipher module.
//
// Plain stream: header byte (random AND NOT(B-1)) OR p, p random pad bytes,
// 2 random salt bytes, the n data bytes, 7 zero bytes; p pads the stream to a
// multiple of the block size B.  Double chaining (C(-1) = X(-1) = 0):
//   X(i) = P(i) ^ C(i-1);  C(i) = E(X(i)) ^ X(i-1)
// Single chaining drops the X(i-1) term (plain CBC from a zero block).
//
// The chaining works on the cipher and plain bytes where they lie (in and out
// must not overlap).
#ifndef LW_CIPHER_SALTED_H
#define LW_CIPHER_SALTED_H

#include "cipher/cipher.h"

#include <limits.h>
#include <string.h>

namespace lw_cipher {

enum SaltedResult {
    kSaltedOk = 0,
    kSaltedBadLength = -1,   // not a multiple of the block size, or below 16
    kSaltedNoRoom = -2,      // plain length negative or above the room
    kSaltedBadTrailer = -5,  // the 7 trailer bytes are not zero
};

inline uint32_t load_be32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void store_be32(unsigned char *p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// the salted length of n plain bytes in 64 bits
constexpr int64_t salted_length64(int n, int B) { return n < 0 ? 0 : ((int64_t)n + 10 + B - 1) / B * B; }
// does the salted form of n bytes have an int length
constexpr bool salted_fits(int n, int B) { return salted_length64(n, B) <= INT_MAX; }
// INT_MAX when no int length holds it, so that "room < length" refuses it
constexpr int salted_length(int n, int B) { return salted_fits(n, B) ? (int)salted_length64(n, B) : INT_MAX; }

// Cipher provides kBlock and, over one block,
//   encrypt_chain(in, pre, post, x, out): x = in ^ pre; out = E(x) ^ post
//   decrypt_chain(in, pre, post, x, out): x = D(in ^ pre); out = x ^ post
// so that each chain step passes through memory once.

// Encrypts n bytes into out (room for salted_length(n, B) bytes, checked by
// the caller) and returns the cipher length.
template <bool kDouble, class Cipher>
int salted_encrypt(const unsigned char *in, int n, unsigned char *out, const Cipher &cipher)
{
    constexpr int B = Cipher::kBlock;
    const int total = salted_length(n, B);
    const int p = total - n - 10;
    const int head = 3 + p;  // header, pad and salt
    unsigned char head_bytes[3 + B];
    ycipher_random_bytes(head_bytes, (size_t)head);
    head_bytes[0] = (unsigned char)((head_bytes[0] & ~(B - 1)) | p);

    static const unsigned char zero[B] = {0};
    unsigned char xa[B] = {0}, xb[B], tmp[B];
    unsigned char *x = xb, *x_prev = xa;  // X(i), X(i-1)
    const unsigned char *c_prev = zero;   // C(i-1)
    const int data_end = head + n;
    for (int start = 0; start < total; start += B) {
        const unsigned char *plain;
        if (start >= head && start + B <= data_end) {
            plain = in + (start - head);
        } else {
            // a block that holds part of the head or of the zero trailer
            for (int k = 0; k < B; ++k) {
                int pos = start + k;
                tmp[k] = pos < head ? head_bytes[pos] : pos < data_end ? in[pos - head] : 0;
            }
            plain = tmp;
        }
        cipher.encrypt_chain(plain, c_prev, kDouble ? x_prev : zero, x, out + start);
        c_prev = out + start;
        unsigned char *t = x_prev;
        x_prev = x;
        x = t;
    }
    memset(head_bytes, 0, sizeof head_bytes);
    memset(tmp, 0, sizeof tmp);
    return total;
}

// Decrypts len bytes.  *outlen holds the room on entry and the plain length
// on success; on any failure it is 0 and nothing decrypted stays in out.
template <bool kDouble, class Cipher>
SaltedResult salted_decrypt(const unsigned char *in, int len, unsigned char *out, int *outlen,
                            const Cipher &cipher)
{
    constexpr int B = Cipher::kBlock;
    const int room = *outlen;
    *outlen = 0;
    if (len < 16 || len % B != 0)
        return kSaltedBadLength;

    static const unsigned char zero[B] = {0};
    unsigned char xa[B], xb[B], plain[B];
    unsigned char *x = xa, *x_prev = xb;
    cipher.decrypt_chain(in, zero, zero, x, plain);  // P(0) = X(0) = D(C(0))
    const int p = plain[0] & (B - 1);
    const int m = len - p - 10;
    if (m < 0 || m > room) {
        memset(plain, 0, sizeof plain);
        return kSaltedNoRoom;
    }

    const int head = 3 + p, data_end = head + m;
    unsigned char trailer = 0;
    for (int start = 0;;) {
        // plain holds the block at start unless it went straight to out
        if (!(start >= head && start + B <= data_end)) {
            for (int k = 0; k < B; ++k) {
                int pos = start + k;
                if (pos >= data_end)
                    trailer |= plain[k];
                else if (pos >= head)
                    out[pos - head] = plain[k];
            }
        }
        start += B;
        if (start >= len)
            break;
        unsigned char *t = x_prev;
        x_prev = x;
        x = t;
        unsigned char *dest = start >= head && start + B <= data_end ? out + (start - head) : plain;
        cipher.decrypt_chain(in + start, kDouble ? x_prev : zero, in + start - B, x, dest);
    }
    memset(plain, 0, sizeof plain);
    if (trailer) {
        memset(out, 0, (size_t)m);
        return kSaltedBadTrailer;
    }
    *outlen = m;
    return kSaltedOk;
}

}  // namespace lw_cipher

#endif
