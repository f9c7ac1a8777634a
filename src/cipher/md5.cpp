// MD5 message digest (RFC 1321).
#include "cipher/cipher.h"

#include <stdio.h>
#include <string.h>

namespace {

// Computes MD5 digests in one call, piece by piece or from a file. The context carries the state
// words, a running bit count and a partial block; ymd5_init must come first, then any number of
// ymd5_update calls, then ymd5_final. Whole blocks pass through md5_transform, which mixes them
// into the state, while leftover bytes wait in the buffer. The fill level of that buffer is not
// stored but derived from the bit count, so the two must stay in step. The one-shot, file and
// self-test functions are built on these same calls.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Expands to two bare statements, so it can't be the body of an unbraced if or loop. Only the
// register passed as a changes; callers permute the register names from step to step instead of
// moving values.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
    a += f(b, c, d) + (x) + (t);         \
    a = rotl(a, s) + b;

// Picks the bits of y where x is 1 and of z where x is 0, without needing a complement of x.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One 64-byte block.  The target is little-endian, so the words are the
// block's bytes as they stand.
void md5_transform(uint32_t st[4], const unsigned char *block)
{
    uint32_t x[16];
    // Copying lets block have any alignment, which matters because ymd5_update passes caller
    // memory straight in.
    memcpy(x, block, 64);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

    // Each group of sixteen steps uses every message word once. The index starts at 0 and rises by
    // 1, then starts at 1 and rises by 5, then at 5 by 3, then at 0 by 7, each modulo 16. The
    // order, shifts and constants belong together, so a changed entry gives a different digest.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821)

    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391)

    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

}  // namespace

extern "C" {

void ymd5_transform(uint32_t state[4], const unsigned char block[64])
{
    md5_transform(state, block);
}

YMD5Context *ymd5_init(YMD5Context *ctx)
{
    // Stored little-endian, these four words are the byte run 01 23 45 up to ef, followed by fe dc
    // ba down to 10.
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
    memset(ctx->buffer, 0, sizeof ctx->buffer);
    return ctx;
}

void ymd5_update(YMD5Context *ctx, const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Must be read before the count is advanced below. With 808 bits counted, 101 bytes have been
    // seen, so 101 & 63 = 37 of them are waiting in the buffer.
    size_t used = (ctx->count[0] >> 3) & 63;

    // Joining the halves lets a carry out of the low word reach the high one; the total wraps
    // modulo 2^64, as MD5 defines its length field.
    uint64_t bits = ((uint64_t)ctx->count[1] << 32) | ctx->count[0];
    bits += (uint64_t)len << 3;
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);

    if (used) {
        size_t take = 64 - used;
        // Input that can't complete the block is only stored; the count already includes it, so
        // the next call appends after it.
        if (len < take) {
            memcpy(ctx->buffer + used, p, len);
            return;
        }
        memcpy(ctx->buffer + used, p, take);
        md5_transform(ctx->state, ctx->buffer);
        p += take;
        len -= take;
    }
    // Full blocks are hashed in place, with no copy through the buffer.
    for (; len >= 64; p += 64, len -= 64)
        md5_transform(ctx->state, p);
    // Any earlier partial block has been consumed by now, so the remainder starts at offset 0.
    if (len)
        memcpy(ctx->buffer, p, len);
}

void ymd5_final(unsigned char digest[16], YMD5Context *ctx)
{
    unsigned char tail[8];
    // The length is saved before padding, because the ymd5_update calls below add the padding to
    // the count as well.
    memcpy(tail, ctx->count, 8);  // low word first, each little-endian
    size_t used = (ctx->count[0] >> 3) & 63;
    static const unsigned char pad[64] = {0x80};
    // Padding brings the fill to 56 modulo 64, leaving room for the 8 length bytes that complete
    // the last block. With 55 bytes waiting it adds just the 0x80 byte; with 56 the length no
    // longer fits, so it adds 64 bytes and spills into another block. That maximum is exactly the
    // size of pad.
    ymd5_update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    ymd5_update(ctx, tail, 8);
    memcpy(digest, ctx->state, 16);
    // Zero words are not the MD5 starting state, so the context needs ymd5_init before it can be
    // used again.
    memset(ctx, 0, sizeof *ctx);
}

void ymd5_digest(unsigned char digest[16], const void *data, size_t len)
{
    YMD5Context ctx;
    ymd5_init(&ctx);
    ymd5_update(&ctx, data, len);
    ymd5_final(digest, &ctx);
}

int ymd5_file(unsigned char digest[16], const char *path)
{
    // Binary mode keeps the C library from translating line ends, which would change the digest. A
    // null path takes the same failure route as a file that won't open.
    FILE *f = path ? fopen(path, "rb") : NULL;
    if (!f) {
        printf("%s can't be opened.\n", path ? path : "(null)");
        return -1;
    }
    YMD5Context ctx;
    ymd5_init(&ctx);
    unsigned char piece[1024];
    size_t got;
    // A short read is hashed as it comes; a zero return ends the loop for both end of file and
    // error.
    while ((got = fread(piece, 1, sizeof piece, f)) > 0)
        ymd5_update(&ctx, piece, got);
    // Tells an error from end of file, and has to be asked before fclose ends the stream's life.
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        memset(&ctx, 0, sizeof ctx);
        return -2;
    }
    ymd5_final(digest, &ctx);
    return 0;
}

void ymd5_to_hex(const unsigned char digest[16], char text[33])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first, so 0xd4 becomes "d4".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[32] = '\0';
}

// Stops at the first mismatch. The inputs cover different padding paths: the empty string is
// padding alone, 62 bytes push the length into a second block, and 80 bytes hash one block
// directly with 16 left over.
int ymd5_selftest(void)
{
    static const char *const cases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        unsigned char d[16];
        char text[33];
        ymd5_digest(d, c[0], strlen(c[0]));
        ymd5_to_hex(d, text);
        if (strcmp(text, c[1]) != 0)
            return 0;
    }
    return 1;
}

}  // extern "C"
