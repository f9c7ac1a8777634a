// AES (FIPS-197), on the processor's AES instructions where it has them and
// table driven elsewhere, with the CBC building block, the CBC mode with the
// fixed IV and marked tail, and the salted chain mode.
#include "cipher/cipher.h"
#include "salted.h"

#include <cpuid.h>
#include <immintrin.h>
#include <limits.h>
#include <string.h>
#include <windows.h>

namespace {

using namespace lw_cipher;

// ---------------------------------------------------------------- tables

constexpr uint8_t xtime(uint8_t b) { return (uint8_t)((b << 1) ^ ((b & 0x80) ? 0x1b : 0)); }

// Multiplies in GF(2^8) by shift and add: each set bit of b adds (xors) the matching doubling of
// a, and xtime reduces as it goes, so the result stays in one byte. Example: gmul(0x57, 3) = 0x57
// ^ 0xae = 0xf9.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }

// The n == 0 case is split off because a 32-bit shift by 32 is undefined, and in a constant
// expression it would not compile. The Tables constructor does call this with n = 0, for k = 0.
constexpr uint32_t ror32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

// The S-boxes and the combined round tables. One lookup in te does SubBytes and MixColumns for one
// byte, and one in td does the two inverse steps; the choice of source word in the round functions
// supplies the row shift.
struct Tables {
    uint8_t sbox[256] = {};
    uint8_t inv_sbox[256] = {};
    uint32_t te[4][256] = {};
    uint32_t td[4][256] = {};

    constexpr Tables()
    {
        for (int x = 0; x < 256; ++x) {
            // multiplicative inverse as x^254
            uint8_t inv = 1, base = (uint8_t)x;
            // Square and multiply: 254 is 11111110 in binary, so the product collects base^2,
            // base^4 up to base^128. Since x^255 = 1 for nonzero x, x^254 is the inverse.
            for (int e = 254; e; e >>= 1) {
                if (e & 1)
                    inv = gmul(inv, base);
                base = gmul(base, base);
            }
            // Zero has no inverse and stands for itself, which makes sbox[0] = 0x63.
            if (x == 0)
                inv = 0;
            // The affine step of the S-box. Example: x = 1 has inverse 1, the five rotations
            // combine to 0x1f, and 0x1f ^ 0x63 = 0x7c.
            uint8_t s = (uint8_t)(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
            sbox[x] = s;
            // The S-box is a permutation, so these scattered writes fill the whole of inv_sbox. It
            // is complete only when this loop ends, which is why the round tables need a second
            // loop.
            inv_sbox[s] = (uint8_t)x;
        }
        for (int x = 0; x < 256; ++x) {
            uint8_t s = sbox[x], i = inv_sbox[x];
            // One MixColumns column, top byte first: 2s, s, s, 3s. For x = 0, s is 0x63 and the
            // entry is 0xc66363a5.
            uint32_t e = (uint32_t)gmul(s, 2) << 24 | (uint32_t)s << 16 | (uint32_t)s << 8 | gmul(s, 3);
            // The same for InvMixColumns with factors 14, 9, 13, 11, applied to the inverse S-box
            // value.
            uint32_t d = (uint32_t)gmul(i, 14) << 24 | (uint32_t)gmul(i, 9) << 16 | (uint32_t)gmul(i, 13) << 8 |
                         gmul(i, 11);
            for (int k = 0; k < 4; ++k) {
                // Table k serves the byte in row k, whose column is the row 0 column rotated down
                // by k bytes: te[1][0] is 0xa5c66363.
                te[k][x] = ror32(e, 8 * k);
                td[k][x] = ror32(d, 8 * k);
            }
        }
    }
};

// Built at compile time, so the tables are constant data: no start-up order to mind and no locking
// between threads.
constexpr Tables T;

// Bytes of a big-endian state word, B0 being the most significant (row 0). B0 has no mask, so its
// argument must be an unsigned 32-bit value.
#define B0(x) ((x) >> 24)
#define B1(x) (((x) >> 16) & 0xff)
#define B2(x) (((x) >> 8) & 0xff)
#define B3(x) ((x) & 0xff)

// ------------------------------------------------------------ key schedule

int setup_enc(uint32_t rk[60], const unsigned char *key, int bits)
{
    // A bad size returns 0 before rk is touched; the result is otherwise the round count that the
    // block functions need.
    if (bits != 128 && bits != 192 && bits != 256)
        return 0;
    // 128, 192 and 256 bits give nk = 4, 6, 8, then nr = 10, 12, 14 and 44, 52 or 60 words, so the
    // largest key exactly fills rk.
    const int nk = bits / 32, nr = nk + 6, words = 4 * (nr + 1);
    // Shorter keys leave the end of rk unused; clearing it gives the record a defined content
    // throughout.
    memset(rk, 0, 60 * sizeof(uint32_t));
    for (int i = 0; i < nk; ++i)
        rk[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t t = rk[i - 1];
        // The first word of each nk-word group gets the rotation, the S-box and the round
        // constant. The constant doubles in the field, so after 0x80 it goes on with 0x1b and
        // 0x36, which a 128-bit key reaches.
        if (i % nk == 0) {
            t = (t << 8) | (t >> 24);
            t = (uint32_t)T.sbox[B0(t)] << 24 | (uint32_t)T.sbox[B1(t)] << 16 | (uint32_t)T.sbox[B2(t)] << 8 |
                T.sbox[B3(t)];
            t ^= (uint32_t)rcon << 24;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached for 256-bit keys alone (nk = 8): the word in the middle of each group, such
            // as i = 12, passes through the S-box without rotation or constant.
            t = (uint32_t)T.sbox[B0(t)] << 24 | (uint32_t)T.sbox[B1(t)] << 16 | (uint32_t)T.sbox[B2(t)] << 8 |
                T.sbox[B3(t)];
        }
        rk[i] = rk[i - nk] ^ t;
    }
    return nr;
}

// Derives the schedule of the equivalent inverse cipher: the encryption round keys in reverse
// round order, with the inner ones transformed so that decryption can have the same round shape as
// encryption. An invalid size returns 0 and, unlike setup_enc, leaves rk cleared.
int setup_dec(uint32_t rk[60], const unsigned char *key, int bits)
{
    uint32_t enc[60];
    int nr = setup_enc(enc, key, bits);
    memset(rk, 0, 60 * sizeof(uint32_t));
    if (!nr)
        return 0;
    for (int r = 0; r <= nr; ++r)
        for (int j = 0; j < 4; ++j) {
            // Round groups are reversed but the four words inside a group keep their order: with
            // nr = 10, r = 0 takes words 40 to 43.
            uint32_t w = enc[4 * (nr - r) + j];
            // The td tables apply the inverse S-box first, so passing each byte through sbox
            // cancels that and leaves InvMixColumns alone. The first and last round keys are added
            // where no column mixing takes place and stay as they are.
            if (r != 0 && r != nr)  // InvMixColumns on the inner round keys
                w = T.td[0][T.sbox[B0(w)]] ^ T.td[1][T.sbox[B1(w)]] ^ T.td[2][T.sbox[B2(w)]] ^
                    T.td[3][T.sbox[B3(w)]];
            rk[4 * r + j] = w;
        }
    memset(enc, 0, sizeof enc);
    return nr;
}

// ------------------------------------------------------------ block rounds

inline void encrypt_words(const uint32_t *rk, int nr, uint32_t s[4])
{
    uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    uint32_t t0, t1, t2, t3;
    const uint32_t(&te)[4][256] = T.te;
    for (int r = 1;; ++r) {
        rk += 4;
        // ShiftRows is in the choice of words: output column 0 takes row 0 from s0, row 1 from s1,
        // row 2 from s2 and row 3 from s3, and the next lines move on by one column.
        t0 = te[0][B0(s0)] ^ te[1][B1(s1)] ^ te[2][B2(s2)] ^ te[3][B3(s3)] ^ rk[0];
        t1 = te[0][B0(s1)] ^ te[1][B1(s2)] ^ te[2][B2(s3)] ^ te[3][B3(s0)] ^ rk[1];
        t2 = te[0][B0(s2)] ^ te[1][B1(s3)] ^ te[2][B2(s0)] ^ te[3][B3(s1)] ^ rk[2];
        t3 = te[0][B0(s3)] ^ te[1][B1(s0)] ^ te[2][B2(s1)] ^ te[3][B3(s2)] ^ rk[3];
        // Leaves with the state in t0 to t3 after nr - 1 table rounds, nine for a 128-bit key.
        if (r == nr - 1)
            break;
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t *sb = T.sbox;
    // The last round has no MixColumns, so it takes plain S-box bytes and not the te tables.
    s[0] = ((uint32_t)sb[B0(t0)] << 24 | (uint32_t)sb[B1(t1)] << 16 | (uint32_t)sb[B2(t2)] << 8 | sb[B3(t3)]) ^ rk[0];
    s[1] = ((uint32_t)sb[B0(t1)] << 24 | (uint32_t)sb[B1(t2)] << 16 | (uint32_t)sb[B2(t3)] << 8 | sb[B3(t0)]) ^ rk[1];
    s[2] = ((uint32_t)sb[B0(t2)] << 24 | (uint32_t)sb[B1(t3)] << 16 | (uint32_t)sb[B2(t0)] << 8 | sb[B3(t1)]) ^ rk[2];
    s[3] = ((uint32_t)sb[B0(t3)] << 24 | (uint32_t)sb[B1(t0)] << 16 | (uint32_t)sb[B2(t1)] << 8 | sb[B3(t2)]) ^ rk[3];
}

// Mirrors encrypt_words, but rk must be the schedule made by setup_dec; the encryption schedule
// would give a wrong result. The same bound on nr applies.
inline void decrypt_words(const uint32_t *rk, int nr, uint32_t s[4])
{
    uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    uint32_t t0, t1, t2, t3;
    const uint32_t(&td)[4][256] = T.td;
    for (int r = 1;; ++r) {
        rk += 4;
        // InvShiftRows moves the rows the other way, so column 0 takes its bytes from s0, s3, s2,
        // s1.
        t0 = td[0][B0(s0)] ^ td[1][B1(s3)] ^ td[2][B2(s2)] ^ td[3][B3(s1)] ^ rk[0];
        t1 = td[0][B0(s1)] ^ td[1][B1(s0)] ^ td[2][B2(s3)] ^ td[3][B3(s2)] ^ rk[1];
        t2 = td[0][B0(s2)] ^ td[1][B1(s1)] ^ td[2][B2(s0)] ^ td[3][B3(s3)] ^ rk[2];
        t3 = td[0][B0(s3)] ^ td[1][B1(s2)] ^ td[2][B2(s1)] ^ td[3][B3(s0)] ^ rk[3];
        if (r == nr - 1)
            break;
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t *ib = T.inv_sbox;
    s[0] = ((uint32_t)ib[B0(t0)] << 24 | (uint32_t)ib[B1(t3)] << 16 | (uint32_t)ib[B2(t2)] << 8 | ib[B3(t1)]) ^ rk[0];
    s[1] = ((uint32_t)ib[B0(t1)] << 24 | (uint32_t)ib[B1(t0)] << 16 | (uint32_t)ib[B2(t3)] << 8 | ib[B3(t2)]) ^ rk[1];
    s[2] = ((uint32_t)ib[B0(t2)] << 24 | (uint32_t)ib[B1(t1)] << 16 | (uint32_t)ib[B2(t0)] << 8 | ib[B3(t3)]) ^ rk[2];
    s[3] = ((uint32_t)ib[B0(t3)] << 24 | (uint32_t)ib[B1(t2)] << 16 | (uint32_t)ib[B2(t1)] << 8 | ib[B3(t0)]) ^ rk[3];
}

inline void load_block(uint32_t s[4], const unsigned char *p)
{
    for (int i = 0; i < 4; ++i)
        s[i] = load_be32(p + 4 * i);
}

inline void store_block(unsigned char *p, const uint32_t s[4])
{
    for (int i = 0; i < 4; ++i)
        store_be32(p + 4 * i, s[i]);
}

inline bool valid_nr(int nr) { return nr == 10 || nr == 12 || nr == 14; }

// The gate for the public functions that take a key record. It turns down a null pointer, a record
// zeroed by mark_unusable (round count 0), and one whose two schedules differ in round count.
inline bool key_usable(const YAESKey *k) { return k && valid_nr(k->enc_nr) && k->dec_nr == k->enc_nr; }

// ------------------------------------------------------- AES instructions
//
// Where the processor has the AES instructions (with SSSE3 for the byte order of
// the round keys; checked once at run time), the blocks and the modes run on
// them: several times faster, and free of the tables' key- and data-dependent
// memory reads.  The table code above serves every other processor, and the
// tests through yaes_use_instructions(0).  Both read the same key record: the
// instructions take each schedule's four-word groups as bytes, most
// significant byte of each word first.

#define LW_AESNI __attribute__((target("aes,ssse3")))

bool cpu_has_aes_instructions()
{
    unsigned a, b, c, d;
    // Feature bits are in ecx of CPUID leaf 1. __get_cpuid returns 0 if the leaf does not exist,
    // so the registers are read only once they hold a value.
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (c & bit_SSSE3);
}

// -1 not yet known; 0 the tables; 1 the instructions
volatile long g_use_instructions = -1;

inline bool use_instructions()
{
    // Read once into a local, so that the test and the result agree even if another thread stores
    // in between. Threads meeting here on first use detect the same processor and store the same
    // answer.
    long use = g_use_instructions;
    if (use < 0) {
        use = cpu_has_aes_instructions() ? 1 : 0;
        InterlockedExchange(&g_use_instructions, use);
    }
    return use != 0;
}

// The round keys of one schedule as the instructions take them (rounds 0 to nr,
// written by ni_keys; gcc cannot see that nr bounds the reads).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct NiKeys {
    // Fifteen keys are enough for the longest schedule: 14 rounds and the initial key addition.
    __m128i rk[15];
    int nr;
};

LW_AESNI void ni_keys(NiKeys *keys, const uint32_t *words, int nr)
{
    // The schedule words sit in memory least significant byte first, while the instructions want
    // the cipher's byte order. The word 0x00010203, stored as 03 02 01 00, becomes 00 01 02 03.
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int i = 0; i <= nr; ++i)
        keys->rk[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(words + 4 * i)), swap);
    keys->nr = nr;
}

// the encryption (enc) or the decryption schedule of a key record
LW_AESNI void ni_schedule(NiKeys *keys, const YAESKey *k, bool enc)
{
    // The decryption schedule can be used as it stands: aesdec expects reversed round keys with
    // InvMixColumns already applied to the inner ones, which is what setup_dec produces.
    if (enc)
        ni_keys(keys, k->enc_rk, k->enc_nr);
    else
        ni_keys(keys, k->dec_rk, k->dec_nr);
}

// One block through all rounds; the last uses aesenclast, which leaves out MixColumns, like the
// S-box round in encrypt_words.
LW_AESNI inline __m128i ni_encrypt(const NiKeys &k, __m128i s)
{
    s = _mm_xor_si128(s, k.rk[0]);
    for (int r = 1; r < k.nr; ++r)
        s = _mm_aesenc_si128(s, k.rk[r]);
    return _mm_aesenclast_si128(s, k.rk[k.nr]);
}

LW_AESNI inline __m128i ni_decrypt(const NiKeys &k, __m128i s)
{
    s = _mm_xor_si128(s, k.rk[0]);
    for (int r = 1; r < k.nr; ++r)
        s = _mm_aesdec_si128(s, k.rk[r]);
    return _mm_aesdeclast_si128(s, k.rk[k.nr]);
}

// The unaligned forms are needed because callers' buffers carry no promise of 16-byte alignment.
LW_AESNI inline __m128i load16(const unsigned char *p) { return _mm_loadu_si128((const __m128i *)p); }
LW_AESNI inline void store16(unsigned char *p, __m128i v) { _mm_storeu_si128((__m128i *)p, v); }

// Converts the whole schedule for a single block, so longer runs go through ni_cbc or
// AesInstructions, which convert it once. The input is loaded before the store, so in may equal
// out.
LW_AESNI void ni_block(const YAESKey *k, const unsigned char *in, unsigned char *out, bool enc)
{
    NiKeys keys;
    ni_schedule(&keys, k, enc);
    store16(out, enc ? ni_encrypt(keys, load16(in)) : ni_decrypt(keys, load16(in)));
}

LW_AESNI void ni_cbc_encrypt(const NiKeys &k, const unsigned char *in, unsigned char *out, int len,
                             unsigned char iv[16])
{
    // Encryption cannot be run in parallel, since each block needs the cipher block before it. len
    // must be a multiple of 16, which the callers ensure; with len = 0 the iv keeps its value.
    __m128i chain = load16(iv);
    for (int off = 0; off < len; off += 16) {
        chain = ni_encrypt(k, _mm_xor_si128(load16(in + off), chain));
        store16(out + off, chain);
    }
    store16(iv, chain);
}

// Four blocks at a time: each decryption depends on its own cipher block only.
LW_AESNI void ni_cbc_decrypt(const NiKeys &k, const unsigned char *in, unsigned char *out, int len,
                             unsigned char iv[16])
{
    __m128i chain = load16(iv);
    int off = 0;
    for (; off + 64 <= len; off += 64) {
        // All four cipher blocks are loaded before anything is stored. They are needed again as
        // chain values, and when out equals in the stores below overwrite them.
        const __m128i c0 = load16(in + off), c1 = load16(in + off + 16), c2 = load16(in + off + 32),
                      c3 = load16(in + off + 48);
        __m128i s0 = _mm_xor_si128(c0, k.rk[0]), s1 = _mm_xor_si128(c1, k.rk[0]), s2 = _mm_xor_si128(c2, k.rk[0]),
                s3 = _mm_xor_si128(c3, k.rk[0]);
        // The four blocks advance together round by round, so the processor can overlap the
        // instructions instead of waiting for each result.
        for (int r = 1; r < k.nr; ++r) {
            s0 = _mm_aesdec_si128(s0, k.rk[r]);
            s1 = _mm_aesdec_si128(s1, k.rk[r]);
            s2 = _mm_aesdec_si128(s2, k.rk[r]);
            s3 = _mm_aesdec_si128(s3, k.rk[r]);
        }
        // Each plain block is the decrypted block xored with the cipher block before it; the first
        // takes the chain value from the previous group or the iv.
        store16(out + off, _mm_xor_si128(_mm_aesdeclast_si128(s0, k.rk[k.nr]), chain));
        store16(out + off + 16, _mm_xor_si128(_mm_aesdeclast_si128(s1, k.rk[k.nr]), c0));
        store16(out + off + 32, _mm_xor_si128(_mm_aesdeclast_si128(s2, k.rk[k.nr]), c1));
        store16(out + off + 48, _mm_xor_si128(_mm_aesdeclast_si128(s3, k.rk[k.nr]), c2));
        chain = c3;
    }
    // Takes the up to three blocks left over: len = 80 is one group of four and one block here.
    for (; off < len; off += 16) {
        const __m128i c = load16(in + off);
        store16(out + off, _mm_xor_si128(ni_decrypt(k, c), chain));
        chain = c;
    }
    store16(iv, chain);
}

LW_AESNI void ni_cbc(const YAESKey *k, const unsigned char *in, unsigned char *out, int len, unsigned char iv[16],
                     bool enc)
{
    NiKeys keys;
    ni_schedule(&keys, k, enc);
    if (enc)
        ni_cbc_encrypt(keys, in, out, len, iv);
    else
        ni_cbc_decrypt(keys, in, out, len, iv);
}

// CBC encryption of `len` bytes and, in the same chain, `tlen` bytes of `tail` written
// after them, with one set-up of the round keys.
LW_AESNI void ni_cbc_encrypt_then(const YAESKey *k, const unsigned char *in, int len, const unsigned char *tail,
                                  int tlen, unsigned char *out, unsigned char iv[16])
{
    NiKeys keys;
    ni_schedule(&keys, k, true);
    ni_cbc_encrypt(keys, in, out, len, iv);
    // Continues the chain because the call above left its last cipher block in iv. With len = 0
    // the tail starts from the caller's iv.
    ni_cbc_encrypt(keys, tail, out + len, tlen, iv);
}

// One chain step of the salted mode, as chain_step above.
template <bool kEncrypt>
LW_AESNI __attribute__((noinline)) void ni_chain_step(const NiKeys &k, const unsigned char *in,
                                                      const unsigned char *pre, const unsigned char *post,
                                                      unsigned char *x, unsigned char *out)
{
    // in and pre are consumed before any store, so out may overlay in. post is read after x has
    // been written, so an x that shared memory with post would change the result.
    __m128i s = _mm_xor_si128(load16(in), load16(pre));
    if (kEncrypt) {
        // In both directions x receives the block on the plain side of the cipher: before
        // encryption here, after decryption below.
        if (x)
            store16(x, s);
        s = ni_encrypt(k, s);
    } else {
        s = ni_decrypt(k, s);
        if (x)
            store16(x, s);
    }
    store16(out, _mm_xor_si128(s, load16(post)));
}

// The cipher object handed to the salted mode's templates, with the same members as Aes below so
// that either can be passed. It holds converted round keys for one direction: encrypt_chain needs
// an object built with enc = true, decrypt_chain one built with false.
struct AesInstructions {
    static constexpr int kBlock = 16;
    NiKeys keys;
    AesInstructions(const YAESKey *k, bool enc) { ni_schedule(&keys, k, enc); }
    void encrypt_chain(const unsigned char *in, const unsigned char *pre, const unsigned char *post,
                       unsigned char *x, unsigned char *out) const
    {
        ni_chain_step<true>(keys, in, pre, post, x, out);
    }
    void decrypt_chain(const unsigned char *in, const unsigned char *pre, const unsigned char *post,
                       unsigned char *x, unsigned char *out) const
    {
        ni_chain_step<false>(keys, in, pre, post, x, out);
    }
};

// The block functions stay out of line: inlined into a mode's loop, the
// rounds lose registers.
__attribute__((noinline)) void enc_block(const YAESKey *k, const unsigned char *in, unsigned char *out)
{
    // Chosen per call, so a switch through yaes_use_instructions takes effect with the next block;
    // the key record suits both paths.
    if (use_instructions())
        return ni_block(k, in, out, true);
    uint32_t s[4];
    load_block(s, in);
    encrypt_words(k->enc_rk, k->enc_nr, s);
    store_block(out, s);
}

__attribute__((noinline)) void dec_block(const YAESKey *k, const unsigned char *in, unsigned char *out)
{
    if (use_instructions())
        return ni_block(k, in, out, false);
    uint32_t s[4];
    load_block(s, in);
    decrypt_words(k->dec_rk, k->dec_nr, s);
    store_block(out, s);
}

// One chain step of the modes: x = in ^ pre; out = E(x) ^ post (encrypt), or
// x = D(in ^ pre); out = x ^ post (decrypt); x may be null.  in may equal out.
template <bool kEncrypt>
__attribute__((noinline)) void chain_step(const YAESKey *k, const unsigned char *in, const unsigned char *pre,
                                          const unsigned char *post, unsigned char *x, unsigned char *out)
{
    // The input is copied into s before any store, which is what allows in to equal out. As in
    // ni_chain_step, post is read after x is written.
    uint32_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = load_be32(in + 4 * i) ^ load_be32(pre + 4 * i);
    if (kEncrypt) {
        if (x)
            store_block(x, s);
        encrypt_words(k->enc_rk, k->enc_nr, s);
    } else {
        decrypt_words(k->dec_rk, k->dec_nr, s);
        if (x)
            store_block(x, s);
    }
    for (int i = 0; i < 4; ++i)
        store_be32(out + 4 * i, s[i] ^ load_be32(post + 4 * i));
}

// Table-driven counterpart of AesInstructions. It keeps a pointer to the key record and no copy,
// so the record must outlive the object; it can serve both directions.
struct Aes {
    static constexpr int kBlock = 16;
    const YAESKey *key;
    void encrypt_chain(const unsigned char *in, const unsigned char *pre, const unsigned char *post,
                       unsigned char *x, unsigned char *out) const
    {
        chain_step<true>(key, in, pre, post, x, out);
    }
    void decrypt_chain(const unsigned char *in, const unsigned char *pre, const unsigned char *post,
                       unsigned char *x, unsigned char *out) const
    {
        chain_step<false>(key, in, pre, post, x, out);
    }
};


// A zeroed record has round counts of 0, which key_usable refuses, and no earlier key remains in
// it.
void mark_unusable(YAESKey *k)
{
    memset(k, 0, sizeof *k);
}

// Copied byte by byte so that the array holds exactly 16 bytes, without the terminating zero of
// the string literal.
const unsigned char kIv[16] = {
#define IV_BYTE(i) (unsigned char)(YAES_CBC_IV[i])
    IV_BYTE(0), IV_BYTE(1), IV_BYTE(2),  IV_BYTE(3),  IV_BYTE(4),  IV_BYTE(5),  IV_BYTE(6),  IV_BYTE(7),
    IV_BYTE(8), IV_BYTE(9), IV_BYTE(10), IV_BYTE(11), IV_BYTE(12), IV_BYTE(13), IV_BYTE(14), IV_BYTE(15),
#undef IV_BYTE
};
const unsigned char kMarker[5] = {(unsigned char)YAES_CBC_MARKER[0], (unsigned char)YAES_CBC_MARKER[1],
                                  (unsigned char)YAES_CBC_MARKER[2], (unsigned char)YAES_CBC_MARKER[3],
                                  (unsigned char)YAES_CBC_MARKER[4]};
// sizeof counts the literal's terminating zero, hence 17 for 16 bytes and 6 for 5.
static_assert(sizeof(YAES_CBC_IV) == 17, "YAES_CBC_IV must be 16 bytes");
static_assert(sizeof(YAES_CBC_MARKER) == 6, "YAES_CBC_MARKER must be 5 bytes");
// Two schedules of 60 words (240 bytes each) and two 4-byte round counts make 488.
static_assert(sizeof(YAESKey) == 488, "YAESKey layout");

// CBC over whole blocks; iv is updated to the last cipher block.  in may
// equal out.
void cbc_blocks(const unsigned char *in, unsigned char *out, int len, const YAESKey *k, unsigned char iv[16],
                bool enc)
{
    if (use_instructions())
        return ni_cbc(k, in, out, len, iv, enc);
    // A zero block is the neutral pre or post value, which lets chain_step serve CBC, where one
    // xor per block is needed.
    static const unsigned char zero[16] = {0};
    unsigned char ca[16], cb[16];
    unsigned char *chain = ca, *c = cb;
    memcpy(chain, iv, 16);
    if (enc) {
        // prev points into out, not in, because the chain runs over cipher blocks. In-place use
        // works since each input block is read before its own output is written.
        const unsigned char *prev = chain;
        for (int off = 0; off < len; off += 16) {
            chain_step<true>(k, in + off, prev, zero, nullptr, out + off);
            prev = out + off;
        }
        // With len = 0 the address out + len - 16 would lie before the buffer, and iv must stay
        // unchanged anyway.
        if (len)
            memcpy(iv, out + len - 16, 16);
    } else {
        for (int off = 0; off < len; off += 16) {
            memcpy(c, in + off, 16);  // kept: out may overwrite it
            chain_step<false>(k, c, zero, chain, nullptr, out + off);
            // Swapping the two pointers makes the saved cipher block the next chain value without
            // another copy.
            unsigned char *t = chain;
            chain = c;
            c = t;
        }
        memcpy(iv, chain, 16);
    }
}

}  // namespace

extern "C" {

int yaes_key_setup_enc(uint32_t rk[60], const unsigned char *key, int bits)
{
    // Returns the round count, or 0 for a null argument or an unsupported key size.
    return rk && key ? setup_enc(rk, key, bits) : 0;
}

int yaes_key_setup_dec(uint32_t rk[60], const unsigned char *key, int bits)
{
    return rk && key ? setup_dec(rk, key, bits) : 0;
}

// Fills both schedules of the record. Returns 0, -1 for a null argument or -2 for an unsupported
// size; on failure a record that was given is made unusable, so a previous key cannot stay in use
// by mistake.
int yaes_set_key(YAESKey *key, const unsigned char *bytes, int bits)
{
    if (!key)
        return -1;
    if (!bytes) {
        mark_unusable(key);
        return -1;
    }
    if (bits != 128 && bits != 192 && bits != 256) {
        mark_unusable(key);
        return -2;
    }
    key->enc_nr = setup_enc(key->enc_rk, bytes, bits);
    key->dec_nr = setup_dec(key->dec_rk, bytes, bits);
    return 0;
}

int yaes_set_key128(YAESKey *key, const unsigned char bytes[16]) { return yaes_set_key(key, bytes, 128); }

void yaes_encrypt_block(const YAESKey *key, const unsigned char in[16], unsigned char out[16])
{
    // There is no return code, so an unusable key shows as an all-zero output block. out itself
    // must be valid in either case.
    if (!key_usable(key)) {
        memset(out, 0, 16);
        return;
    }
    enc_block(key, in, out);
}

void yaes_decrypt_block(const YAESKey *key, const unsigned char in[16], unsigned char out[16])
{
    if (!key_usable(key)) {
        memset(out, 0, 16);
        return;
    }
    dec_block(key, in, out);
}

// cbc_blocks over `len` bytes of `in` and then `tlen` bytes of `tail`, one chain
static void cbc_encrypt_then(const unsigned char *in, int len, const unsigned char *tail, int tlen, unsigned char *out,
                             const YAESKey *k, unsigned char iv[16])
{
    // Both paths give the same bytes. len and tlen must be multiples of 16, and out needs room for
    // their sum.
    if (use_instructions())
        return ni_cbc_encrypt_then(k, in, len, tail, tlen, out, iv);
    cbc_blocks(in, out, len, k, iv, true);
    cbc_blocks(tail, out + len, tlen, k, iv, true);
}

// Adds and removes no padding, so len must be a multiple of 16; 0 is accepted and does nothing. iv
// is updated, so a long message can be processed in several calls with the same iv buffer.
int yaes_cbc_crypt(const unsigned char *in, unsigned char *out, int len, const YAESKey *key, unsigned char iv[16],
                   int enc)
{
    if (!in || !out || !iv || !key_usable(key) || len < 0 || len % 16 != 0)
        return -1;
    cbc_blocks(in, out, len, key, iv, enc != 0);
    return 0;
}

// Encrypts n bytes with a tail of random filler, the 5-byte marker and one count byte. On entry
// *outlen is the room in out, on success the length written; errors leave it as it was. Returns -1
// for bad arguments, empty input included, and -2 for too little room.
int yaes_cbc_encrypt(const unsigned char *in, int n, const YAESKey *key, unsigned char *out, int *outlen)
{
    if (!in || !out || !outlen || !key_usable(key) || n <= 0)
        return -1;
    // r is the data in the last partial block, t the tail length, c the bytes added. Marker and
    // count take 6 bytes, so r up to 10 fits one block and more needs two. n = 20 gives r = 4, t =
    // 16, c = 12, 32 bytes in all; n = 27 gives r = 11, t = 32, c = 21, 48 in all.
    const int r = n % 16, t = r <= 10 ? 16 : 32, c = t - r;
    // The 64-bit sum is tested first, so the int addition after it cannot overflow.
    if ((int64_t)n + c > INT_MAX || *outlen < n + c)  // no room can hold it, or this one does not
        return -2;
    unsigned char iv[16], tail[32];
    memcpy(iv, kIv, 16);
    const int body = n - r;
    // The partial block is copied out before any cipher block is written, so out may equal in.
    memcpy(tail, in + body, r);
    // The filler takes what is left between data and marker: 6 bytes for n = 20, none when r = 10.
    ycipher_random_bytes(tail + r, t - 6 - r);
    memcpy(tail + t - 6, kMarker, 5);
    tail[t - 1] = (unsigned char)c;
    cbc_encrypt_then(in, body, tail, t, out, key, iv);
    *outlen = n + c;
    memset(tail, 0, sizeof tail);
    return 0;
}

// Reverses yaes_cbc_encrypt and checks the tail. *outlen is the room on entry, the data length on
// success, and 0 on every failure where the pointer is given.
int yaes_cbc_decrypt(const unsigned char *in, int len, const YAESKey *key, unsigned char *out, int *outlen)
{
    if (!in || !out || !outlen || !key_usable(key) || len <= 0 || len % 16 != 0) {
        if (outlen)
            *outlen = 0;
        return -1;
    }
    // out must have room for the full len, not just for the data, because the tail is decrypted
    // into it too.
    if (*outlen < len) {
        *outlen = 0;
        return -2;
    }
    unsigned char iv[16];
    memcpy(iv, kIv, 16);
    cbc_blocks(in, out, len, key, iv, false);
    int rc = 0, m = 0;
    // len is at least 16 here, so the six tail bytes lie within the buffer.
    if (memcmp(out + len - 6, kMarker, 5) != 0) {
        rc = -3;
    } else {
        // Read as signed, so a count byte of 0x80 or more turns negative and is refused by the
        // comparison with t - mm below.
        const int c = (signed char)out[len - 1];
        m = len - c;
        // The encryption refuses empty input, so a count that leaves no data is an error: len = 16
        // with c = 16 gives m = 0.
        if (m < 1) {
            rc = -4;
        } else {
            // Recomputes the count the encryption would add for m bytes. With len = 32, c = 12
            // gives m = 20, mm = 4, t = 16 and matches; c = 5 gives m = 27, mm = 11, t = 32, and
            // 21 is not 5. Counts from 6 to 21 can pass.
            const int mm = m % 16, t = mm <= 10 ? 16 : 32;
            if (c != t - mm)
                rc = -5;
        }
    }
    if (rc) {
        // The whole buffer was already decrypted into, so it is cleared and the caller gets no
        // rejected data. When out equals in, the cipher text is gone as well.
        memset(out, 0, (size_t)len);
        *outlen = 0;
        return rc;
    }
    *outlen = m;
    return 0;
}

int yaes_salted_length(int n) { return salted_length(n, 16); }

int yaes_salted_encrypt(const unsigned char *in, int n, const YAESKey *key, unsigned char *out, int *outlen)
{
    // in may be null if n is 0, so an empty message is accepted here, unlike in yaes_cbc_encrypt.
    if ((!in && n) || !out || !outlen || n < 0 || !key_usable(key))
        return -1;
    // salted_fits comes first, so the length is computed only for an n it accepts. Too little room
    // returns -1 like the other errors, and *outlen is then unchanged.
    if (!salted_fits(n, 16) || *outlen < salted_length(n, 16))
        return -1;
    *outlen = use_instructions() ? salted_encrypt<true>(in, n, out, AesInstructions(key, true))
                                 : salted_encrypt<true>(in, n, out, Aes{key});
    return 0;
}

int yaes_salted_decrypt(const unsigned char *in, int len, const YAESKey *key, unsigned char *out, int *outlen)
{
    // len and the room in *outlen are not checked here but passed on to salted_decrypt, whose
    // result is returned as it is.
    if (!in || !out || !outlen || !key_usable(key)) {
        if (outlen)
            *outlen = 0;
        return -1;
    }
    if (use_instructions())
        return salted_decrypt<true>(in, len, out, outlen, AesInstructions(key, false));
    return salted_decrypt<true>(in, len, out, outlen, Aes{key});
}

// Switches the whole process, for every key and thread, and returns the setting in effect: asking
// for the instructions on a processor without them gives 0. Existing key records stay valid.
int yaes_use_instructions(int on)
{
    InterlockedExchange(&g_use_instructions, on && cpu_has_aes_instructions() ? 1 : 0);
    // The store above has replaced any -1, so this call does not start the detection again.
    return use_instructions() ? 1 : 0;
}

}  // extern "C"
