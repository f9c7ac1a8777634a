// The salted chain mode shared by TEA (8-byte blocks) and AES (16-byte
// blocks).  Private to the cipher module.
//
// Plain stream: header byte (random AND NOT(B-1)) OR p, p random pad bytes,
// 2 random salt bytes, the n data bytes, 7 zero bytes; p pads the stream to a
// multiple of the block size B.  Double chaining (C(-1) = X(-1) = 0):
//   X(i) = P(i) ^ C(i-1);  C(i) = E(X(i)) ^ X(i-1)
// Single chaining drops the X(i-1) term (plain CBC from a zero block).
#ifndef LW_CIPHER_SALTED_H
#define LW_CIPHER_SALTED_H

#include "cipher/cipher.h"

#include <string.h>

namespace lw_cipher {

enum SaltedResult {
    kSaltedOk = 0,
    kSaltedBadLength = -1,   // not a multiple of the block size, or below 16
    kSaltedNoRoom = -2,      // plain length negative or above the room
    kSaltedBadTrailer = -5,  // the 7 trailer bytes are not zero
};

template <int B>
struct Block {
    unsigned char b[B];
    void clear() { memset(b, 0, B); }
    void load(const unsigned char *p) { memcpy(b, p, B); }
    void store(unsigned char *p) const { memcpy(p, b, B); }
    void xor_with(const Block &o)
    {
        for (int i = 0; i < B; ++i)
            b[i] ^= o.b[i];
    }
};

constexpr int salted_length(int n, int B) { return n < 0 ? 0 : (n + 10 + B - 1) / B * B; }

// Encrypts n bytes into out (room for salted_length(n, B) bytes, checked by
// the caller) and returns the cipher length.  enc(in, out) is the block
// function; in and out may coincide.
template <int B, bool kDouble, class Enc>
int salted_encrypt(const unsigned char *in, int n, unsigned char *out, Enc enc)
{
    const int total = salted_length(n, B);
    const int p = total - n - 10;
    const int head = 3 + p;  // header, pad and salt
    unsigned char head_bytes[3 + B];
    ycipher_random_bytes(head_bytes, head);
    head_bytes[0] = (unsigned char)((head_bytes[0] & ~(B - 1)) | p);

    Block<B> c_prev, x_prev, x;
    c_prev.clear();
    x_prev.clear();
    const int data_end = head + n;
    for (int start = 0; start < total; start += B) {
        if (start >= head && start + B <= data_end) {
            x.load(in + (start - head));
        } else {
            // a block that holds part of the head or of the zero trailer
            x.clear();
            int k = 0;
            for (; k < B && start + k < head; ++k)
                x.b[k] = head_bytes[start + k];
            int from = start + k, to = start + B < data_end ? start + B : data_end;
            if (to > from)
                memcpy(x.b + k, in + (from - head), to - from);
        }
        x.xor_with(c_prev);
        Block<B> c;
        enc(x.b, c.b);
        if (kDouble)
            c.xor_with(x_prev);
        c.store(out + start);
        c_prev = c;
        x_prev = x;
    }
    return total;
}

// Decrypts len bytes.  *outlen holds the room on entry and the plain length
// on success; on any failure it is 0 and nothing decrypted stays in out.
template <int B, bool kDouble, class Dec>
SaltedResult salted_decrypt(const unsigned char *in, int len, unsigned char *out, int *outlen, Dec dec)
{
    int room = *outlen;
    *outlen = 0;
    if (len < 16 || len % B != 0)
        return kSaltedBadLength;

    Block<B> c_prev, x_prev, c, x;
    c.load(in);
    dec(c.b, x.b);
    const int p = x.b[0] & (B - 1);
    const int m = len - p - 10;
    if (m < 0 || m > room)
        return kSaltedNoRoom;

    const int head = 3 + p, data_end = head + m;
    c_prev.clear();
    unsigned char zero_or = 0;
    for (int start = 0;;) {
        // x holds X(i) for the block at start; the plain block is X(i) ^ C(i-1)
        Block<B> plain = x;
        plain.xor_with(c_prev);
        if (start >= head && start + B <= data_end) {
            plain.store(out + (start - head));
        } else {
            for (int k = 0; k < B; ++k) {
                int pos = start + k;
                if (pos >= data_end)
                    zero_or |= plain.b[k];
                else if (pos >= head)
                    out[pos - head] = plain.b[k];
            }
        }
        start += B;
        if (start >= len)
            break;
        c_prev = c;
        x_prev = x;
        c.load(in + start);
        Block<B> t = c;
        if (kDouble)
            t.xor_with(x_prev);
        dec(t.b, x.b);
    }
    if (zero_or) {
        memset(out, 0, (size_t)m);
        return kSaltedBadTrailer;
    }
    *outlen = m;
    return kSaltedOk;
}

}  // namespace lw_cipher

#endif
