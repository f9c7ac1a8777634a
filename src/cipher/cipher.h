/* cipher: MD5, TEA with its salted chain mode, AES with its CBC and salted
 * modes, and the module's random byte generator.
 *
 * Plain functions over caller buffers.  Nothing here keeps per-call state or
 * takes a lock, except the random generator, which is process-wide and
 * serialised internally, so every function may be called from any thread.
 *
 * Lengths are byte counts.  "outlen (in/out)" means: on entry the room of the
 * output buffer, on success the number of bytes written.  Every decryption
 * that fails sets *outlen to 0 and clears whatever it had written, so that no
 * unverified plain text is ever handed on.
 */
#ifndef LW_CIPHER_CIPHER_H
#define LW_CIPHER_CIPHER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ MD5 */

typedef struct YMD5Context {
    uint32_t state[4];        /* A, B, C, D */
    uint32_t count[2];        /* message length in bits: low, high */
    unsigned char buffer[64]; /* pending partial block */
} YMD5Context;

YMD5Context *ymd5_init(YMD5Context *ctx);
void ymd5_update(YMD5Context *ctx, const void *data, size_t len);
/* Writes the 16-byte digest and clears the context to zero. */
void ymd5_final(unsigned char digest[16], YMD5Context *ctx);
void ymd5_digest(unsigned char digest[16], const void *data, size_t len);
/* One 64-byte block into the four state words (A, B, C, D), without
 * padding or length: the core step of the digest. */
void ymd5_transform(uint32_t state[4], const unsigned char block[64]);
/* Digest of a whole file, read in pieces of up to 1024 bytes.
 * Returns 0 on success; -1 when the file cannot be opened (the text
 * "<path> can't be opened.\n" goes to standard output); -2 on a read error.
 * On failure the digest buffer is left as it was. */
int ymd5_file(unsigned char digest[16], const char *path);
/* 32 lower-case hexadecimal characters and a NUL. */
void ymd5_to_hex(const unsigned char digest[16], char text[33]);
/* 1 when every RFC 1321 test-suite digest matches, else 0. */
int ymd5_selftest(void);

/* ---------------------------------------------------------- random bytes */

/* Fills buf with len random bytes from one process-wide stream (a ChaCha20
 * keystream keyed from the system's cryptographic generator, RtlGenRandom,
 * with a clock/process-id mix as the fallback when it is missing).  Fit for
 * keys.  Every salt, pad and tail byte of the modes below comes from here. */
void ycipher_random_bytes(void *buf, size_t len);

/* Replaces the source (for tests: a fixed sequence).  A null fn restores the
 * default.  fn is called under the generator's lock. */
typedef void (*ycipher_random_fn)(void *ctx, void *buf, size_t len);
void ycipher_set_random_source(ycipher_random_fn fn, void *ctx);

/* ------------------------------------------------------------------ TEA */

/* 16-round TEA over one 8-byte block, big-endian words; in may equal out. */
void ytea_encrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]);
void ytea_decrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]);
/* The same with 13 rounds. */
void ytea13_encrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]);
void ytea13_decrypt_block(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]);

/* Cipher length of the salted modes: n + 10 raised to a multiple of 8. */
/* Salted lengths: 0 for a negative n, INT_MAX when no int length holds the
 * result (every mode refuses such an n). */
int ytea_salted_length(int n);
int ytea_salted_cbc_length(int n);

/* Salted double-chain mode.  out must hold ytea_salted_length(n) bytes (at
 * most n + 17); *outlen is set to that length.  A negative n encrypts
 * nothing and sets *outlen to 0.  in and out must not overlap. */
void ytea_salted_encrypt(const unsigned char *in, int n, const unsigned char key[16],
                         unsigned char *out, int *outlen);
/* Returns 1 on success, 0 on failure (length not a multiple of 8 or below
 * 16, plain length negative or above the room in *outlen, trailer not seven
 * zero bytes).  in and out must not overlap. */
int ytea_salted_decrypt(const unsigned char *in, int len, const unsigned char key[16],
                        unsigned char *out, int *outlen);

/* The same plain layout with single chaining from a zero block. */
void ytea_salted_cbc_encrypt(const unsigned char *in, int n, const unsigned char key[16],
                             unsigned char *out, int *outlen);
int ytea_salted_cbc_decrypt(const unsigned char *in, int len, const unsigned char key[16],
                            unsigned char *out, int *outlen);

/* Salted double-chain decryption over the 13-round block functions, under
 * the key MD5(MD5(b1|v) | MD5(b2|v)) XOR k16, v in big-endian order. */
int ytea13_salted_decrypt(const unsigned char *in, int len, unsigned char b1, unsigned char b2,
                          uint32_t v, const unsigned char k16[16], unsigned char *out, int *outlen);

/* ------------------------------------------------------------------ AES */

/* Both key schedules of one key: the encryption schedule and the schedule of
 * the equivalent inverse cipher, each 60 words and the round count Nr
 * (10, 12 or 14; 0 marks a record without a valid key). */
typedef struct YAESKey {
    uint32_t enc_rk[60];
    int enc_nr;
    uint32_t dec_rk[60];
    int dec_nr;
} YAESKey;

/* Fixed initialisation vector (16 bytes) and tail marker (5 bytes) of
 * yaes_cbc_encrypt/yaes_cbc_decrypt.  Both sides of a connection must use the
 * same values; override them at build time with -D (string literals, \x
 * escapes allowed). */
#ifndef YAES_CBC_IV
#define YAES_CBC_IV "\x4c\x69\x6e\x6b\x77\x72\x69\x67\x68\x74\x2d\x41\x45\x53\x49\x56"
#endif
#ifndef YAES_CBC_MARKER
#define YAES_CBC_MARKER "\x59\x41\x45\x53\x54"
#endif

/* Schedules alone; each returns Nr, or 0 for a key length other than 128,
 * 192 or 256 bits. */
int yaes_key_setup_enc(uint32_t rk[60], const unsigned char *key, int bits);
int yaes_key_setup_dec(uint32_t rk[60], const unsigned char *key, int bits);

/* 0; -1 key record or key missing; -2 bits not 128, 192 or 256 (the record is
 * then marked unusable and every mode refuses it). */
int yaes_set_key(YAESKey *key, const unsigned char *bytes, int bits);
int yaes_set_key128(YAESKey *key, const unsigned char bytes[16]);

/* AES runs on the processor's AES instructions where it has them (AES-NI and
 * SSSE3, checked once at run time), else on tables; both give the same bytes.
 * on 0 makes every AES function use the tables (for tests and comparisons),
 * 1 the instructions again where there are any.  Answers 1 when the
 * instructions are in use afterwards.  Meant for start-up: a change while
 * another thread runs AES is safe but splits its work between the two. */
int yaes_use_instructions(int on);

/* One 16-byte block with the encryption (resp. decryption) half; in may
 * equal out.  A record without a valid key gives 16 zero bytes. */
void yaes_encrypt_block(const YAESKey *key, const unsigned char in[16], unsigned char out[16]);
void yaes_decrypt_block(const YAESKey *key, const unsigned char in[16], unsigned char out[16]);

/* CBC (SP 800-38A) over len bytes, chaining from iv, which is updated to the
 * last cipher block so that a following call continues the chain.  enc != 0
 * encrypts.  in may equal out.  Returns 0; -1 for a missing pointer, an
 * unusable key or a len that is negative or not a multiple of 16 (nothing is
 * read or written then). */
int yaes_cbc_crypt(const unsigned char *in, unsigned char *out, int len, const YAESKey *key,
                   unsigned char iv[16], int enc);

/* Method 3: CBC from the fixed IV with a marked tail.
 * encrypt: 0; -1 a pointer missing, unusable key or n not above 0; -2 room
 * too small (needs n + 6..21).
 * decrypt: 0; -1 a pointer missing, unusable key or len not a positive
 * multiple of 16; -2 room below len; -3 marker missing; -4 pad count not
 * below the length; -5 pad count inconsistent. */
int yaes_cbc_encrypt(const unsigned char *in, int n, const YAESKey *key,
                     unsigned char *out, int *outlen);
int yaes_cbc_decrypt(const unsigned char *in, int len, const YAESKey *key,
                     unsigned char *out, int *outlen);

/* Method 4: the salted double-chain mode over AES blocks.
 * encrypt: 0; -1 room too small (needs yaes_salted_length(n)), a pointer
 * missing, n negative or unusable key.
 * decrypt: 0; -1 len not a multiple of 16 or below 16 (or a pointer missing,
 * unusable key); -2 room too small or plain length negative; -5 trailer not
 * zero.  in and out must not overlap. */
int yaes_salted_length(int n);
int yaes_salted_encrypt(const unsigned char *in, int n, const YAESKey *key,
                        unsigned char *out, int *outlen);
int yaes_salted_decrypt(const unsigned char *in, int len, const YAESKey *key,
                        unsigned char *out, int *outlen);

#ifdef __cplusplus
}
#endif

#endif
