// AES blocks against FIPS-197, CBC against SP 800-38A, the CBC mode with the
// fixed IV and marked tail against openssl, and the salted AES mode.
#include "cipher_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

#include "cipher_vectors.inc"

// Exercises the AES block calls, the raw CBC chaining, the CBC mode with the marked tail and the
// salted mode, through known answers, round trips and refused input. Data from data_of goes
// through an encrypt call and back through its decrypt call, mostly under the shared key kKey128.
// Frozen vectors need the random source fixed and restarted before each one, because salt and tail
// bytes are drawn from it. The last part runs the same operations on the table code and on the
// processor instructions and compares the bytes. That choice is a switch outside the key record,
// so a test that changes it affects the tests after it.
YAESKey key_of(const std::string &hex)
{
    Bytes k = from_hex(hex);
    YAESKey key;
    // The bit count follows from the text: 32, 48 or 64 hex digits make 16, 24 or 32 bytes, and
    // times 8 that is 128, 192 or 256 bits. Any other length fails here.
    EXPECT_EQ(0, yaes_set_key(&key, k.data(), (int)k.size() * 8));
    return key;
}

#ifdef LW_AES_TABLES
// This build of the tests runs every case on the table code.
[[maybe_unused]] const int kTablesOnly = yaes_use_instructions(0);
#endif

// Built before main runs. Objects of one source file are initialised in the order they are
// defined, so in the table build the switch above has already been thrown when this key is set up.
const YAESKey kKey128 = key_of("2b3f4c92420bce57e3989dce43c2c7c5");

// The IV and the marker can be replaced at build time, while the frozen vectors hold for one pair.
// A caller skips when the bytes compiled in, 16 of IV and 5 of marker, differ from those recorded
// with the vectors.
bool default_iv_and_marker()
{
    return to_hex((const unsigned char *)YAES_CBC_IV, 16) == VEC_IV &&
           to_hex((const unsigned char *)YAES_CBC_MARKER, 5) == VEC_MARKER;
}

TEST(AesBlock, Fips197KnownAnswersBothWaysAndInPlace)
{
    // Each row is key, plain block, cipher block, in hex. The rows cover the three key sizes, with
    // 128 bits twice.
    const char *const cases[][3] = {
        {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b3f4c92420bce57e3989dce43c2c7c5", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto &c : cases) {
        YAESKey key = key_of(c[0]);
        Bytes plain = from_hex(c[1]), out(16);
        yaes_encrypt_block(&key, plain.data(), out.data());
        EXPECT_EQ(c[2], to_hex(out)) << c[0];
        // Input and output are the same buffer from here on, so the functions must take in the
        // whole block before they store a result. The second encryption then proves the same for
        // the other direction and starts from the decrypted bytes.
        yaes_decrypt_block(&key, out.data(), out.data());
        EXPECT_EQ(c[1], to_hex(out)) << c[0];
        yaes_encrypt_block(&key, out.data(), out.data());
        EXPECT_EQ(c[2], to_hex(out)) << c[0];
    }
}

// The equivalent inverse cipher uses the encryption round keys in reverse order, with the inner
// ones transformed. The first and last are merely swapped, so these two can be compared word for
// word. Ten rounds need 11 round keys of four words, which puts the last at words 40 to 43.
TEST(AesBlock, DecryptionScheduleIsTheEquivalentInverseCipher)
{
    // FIPS-197 appendix A.1: the last round key of the key 2b7e...3c
    const uint32_t last[4] = {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6};
    EXPECT_EQ(10, kKey128.enc_nr);
    EXPECT_EQ(10, kKey128.dec_nr);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(last[j], kKey128.enc_rk[40 + j]);
        EXPECT_EQ(last[j], kKey128.dec_rk[j]);
        EXPECT_EQ(kKey128.enc_rk[j], kKey128.dec_rk[40 + j]);
    }
    // Room for the longest schedule: a 256-bit key has 14 rounds, so 15 round keys of four words.
    uint32_t rk[60];
    EXPECT_EQ(10, yaes_key_setup_dec(rk, from_hex("2b3f4c92420bce57e3989dce43c2c7c5").data(), 128));
    EXPECT_EQ(0, memcmp(rk, kKey128.dec_rk, sizeof rk));
}

TEST(AesKey, BadArgumentsAreRefusedAndTheRecordIsUnusable)
{
    Bytes k = from_hex("009e604a6e419cd6a010ed980eea3d8a");
    YAESKey key;
    EXPECT_EQ(-1, yaes_set_key(nullptr, k.data(), 128));
    EXPECT_EQ(-1, yaes_set_key(&key, nullptr, 128));
    // The record gets a valid key first, so that the refused call after it has something to spoil.
    // The mode calls below must then fail, which shows that a failed setup does not leave the
    // earlier key in force.
    EXPECT_EQ(0, yaes_set_key128(&key, k.data()));
    EXPECT_EQ(-2, yaes_set_key(&key, k.data(), 64));
    unsigned char in[32] = {1}, out[64];
    int len = sizeof out;
    EXPECT_EQ(-1, yaes_cbc_encrypt(in, 16, &key, out, &len));
    EXPECT_EQ(-1, yaes_cbc_decrypt(in, 32, &key, out, &len));
    // The room is stated afresh because a refused decryption may have set it to 0. The salted
    // encryption also answers -1 when the room is too small, so a leftover 0 would let the next
    // check pass for the wrong reason.
    len = sizeof out;
    EXPECT_EQ(-1, yaes_salted_encrypt(in, 16, &key, out, &len));
    EXPECT_EQ(-1, yaes_salted_decrypt(in, 32, &key, out, &len));
    unsigned char iv[16] = {0};
    EXPECT_EQ(-1, yaes_cbc_crypt(in, out, 16, &key, iv, 1));
}

TEST(AesCbcCrypt, Sp800_38aVectorsAndChaining)
{
    const std::string plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    // Each row is a key and the cipher text of the four plain blocks above, for 128 and 256 bits.
    const char *const cases[][2] = {
        {"2b3f4c92420bce57e3989dce43c2c7c5",  // F.2.1 / F.2.2
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",  // F.2.5 / F.2.6
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto &c : cases) {
        YAESKey key = key_of(c[0]);
        Bytes p = from_hex(plain), out(64);
        Bytes iv = from_hex("009e604a6e419cd6a010ed980eea3d8a");
        // two calls of two blocks continue one chain through the IV
        ASSERT_EQ(0, yaes_cbc_crypt(p.data(), out.data(), 32, &key, iv.data(), 1));
        // The same IV buffer is passed on without a reset. The first call left its last cipher
        // block there, which is what the third block must be chained to.
        ASSERT_EQ(0, yaes_cbc_crypt(p.data() + 32, out.data() + 32, 32, &key, iv.data(), 1));
        EXPECT_EQ(c[1], to_hex(out));
        // Hex digit 96 is byte 48, so this is the last of the four cipher blocks. A caller may
        // rely on finding it in the IV buffer afterwards.
        EXPECT_EQ(std::string(c[1]).substr(96), to_hex(iv));
        // Encryption has overwritten the IV, so decryption needs the starting value again or the
        // first block would come out wrong.
        iv = from_hex("009e604a6e419cd6a010ed980eea3d8a");
        // In CBC each plain block needs the cipher block before it. When decrypting in place, that
        // block must be kept before the output overwrites it.
        ASSERT_EQ(0, yaes_cbc_crypt(out.data(), out.data(), 64, &key, iv.data(), 0));  // in place
        EXPECT_EQ(plain, to_hex(out));
    }
}

TEST(AesCbcCrypt, PartialBlockIsRefusedWithoutTouchingMemory)
{
    unsigned char in[48], out[48], iv[16] = {0};
    memset(in, 0x11, sizeof in);
    memset(out, 0xEE, sizeof out);
    // -16 is a multiple of the block size and must be refused for its sign. 17 and 31 hold one
    // whole block, which must not be processed before the refusal.
    for (int len : {-16, 1, 15, 17, 31}) {
        EXPECT_EQ(-1, yaes_cbc_crypt(in, out, len, &kKey128, iv, 1)) << len;
        EXPECT_EQ(-1, yaes_cbc_crypt(in, out, len, &kKey128, iv, 0)) << len;
    }
    for (unsigned char b : out)
        EXPECT_EQ(0xEE, b);
    // Zero bytes are no partial block: the call succeeds with nothing to do.
    EXPECT_EQ(0, yaes_cbc_crypt(in, out, 0, &kKey128, iv, 1));
}

// ---------------------------------------------------------------- method 3

TEST(AesCbcMode, LengthTable)
{
    // The cipher length is the plain length plus 6, for the marker and the count byte, rounded up
    // to 16. So 10 gives 16, while 11 gives 17 and thus 32; 26 gives 32 and 27 gives 48.
    const int cases[][2] = {{1, 16}, {10, 16}, {11, 32}, {16, 32}, {26, 32}, {27, 48}, {64, 80}};
    for (const auto &c : cases) {
        Bytes in = data_of(c[0]), out(64 + 32, 0xEE);
        // One byte too little room must be refused with -2, and the stated room must stay as it
        // was. This mode does not report the needed size through it.
        int len = c[1] - 1;
        EXPECT_EQ(-2, yaes_cbc_encrypt(in.data(), c[0], &kKey128, out.data(), &len)) << c[0];
        EXPECT_EQ(c[1] - 1, len);
        len = (int)out.size();
        EXPECT_EQ(0, yaes_cbc_encrypt(in.data(), c[0], &kKey128, out.data(), &len)) << c[0];
        EXPECT_EQ(c[1], len) << c[0];
        // The buffer has 96 bytes and the longest result 80, so there are at least 16 marked bytes
        // to show a write past the end.
        for (size_t i = (size_t)len; i < out.size(); ++i)
            EXPECT_EQ(0xEE, out[i]);
    }
    unsigned char b[32];
    int len = 32;
    // An empty input is an error in this mode, whereas the salted mode accepts it and returns one
    // block.
    EXPECT_EQ(-1, yaes_cbc_encrypt(b, 0, &kKey128, b, &len));
}

TEST(AesCbcMode, MatchesOpensslBothWays)
{
    if (!default_iv_and_marker())
        GTEST_SKIP() << "IV or marker set at build time; vectors were made with the defaults";
    FixedRandom rnd;
    for (const CbcVec &v : kCbcVec) {
        YAESKey key = key_of(v.key);
        Bytes in = data_of(v.n), out(64, 0);
        int len = 64;
        // Starts the fixed byte sequence again at its first byte, so that a vector does not depend
        // on how many bytes the ones before it drew.
        rnd.restart();
        ASSERT_EQ(0, yaes_cbc_encrypt(in.data(), v.n, &key, out.data(), &len));
        out.resize((size_t)len);
        EXPECT_EQ(v.cipher, to_hex(out)) << v.bits << " bits, n " << v.n;

        // The room equals the cipher length, not the plain length. This decryption refuses
        // anything smaller, even if the plain text would fit.
        Bytes cipher = from_hex(v.cipher), plain(cipher.size(), 0xEE);
        len = (int)plain.size();
        ASSERT_EQ(0, yaes_cbc_decrypt(cipher.data(), (int)cipher.size(), &key, plain.data(), &len));
        plain.resize((size_t)len);
        EXPECT_EQ(in, plain) << v.bits << " bits, n " << v.n;
    }
}

TEST(AesCbcMode, RoundTripsEveryLength)
{
    for (int n = 1; n <= 64; ++n) {
        // 32 spare bytes suffice: the cipher text is at most 21 bytes longer than the input, as
        // with 11 bytes that become 32. The plain buffer needs the same size, since its room must
        // cover the cipher text.
        Bytes in = data_of(n), out(n + 32), plain(n + 32);
        int len = (int)out.size();
        ASSERT_EQ(0, yaes_cbc_encrypt(in.data(), n, &kKey128, out.data(), &len));
        int plen = (int)plain.size();
        ASSERT_EQ(0, yaes_cbc_decrypt(out.data(), len, &kKey128, plain.data(), &plen)) << n;
        plain.resize((size_t)plen);
        EXPECT_EQ(in, plain) << n;
    }
}

// encrypts a hand-built plain stream under the fixed IV
Bytes cbc_raw(Bytes stream)
{
    // A private copy, because the CBC call writes the next chaining value into the IV it is given.
    Bytes iv((const unsigned char *)YAES_CBC_IV, (const unsigned char *)YAES_CBC_IV + 16);
    EXPECT_EQ(0, yaes_cbc_crypt(stream.data(), stream.data(), (int)stream.size(), &kKey128, iv.data(), 1));
    return stream;
}

// Builds a plain stream that ends in the marker and a count byte of the caller's choice, so that
// refusals can be tested with the marker intact. With length 32 the marker is at 26 to 30 and the
// count at 31. The length must be at least 6, and a multiple of 16 to get through cbc_raw.
Bytes stream_with_tail(int len, int c)
{
    Bytes s = data_of(len);
    memcpy(s.data() + len - 6, YAES_CBC_MARKER, 5);
    s[(size_t)len - 1] = (unsigned char)c;
    return s;
}

TEST(AesCbcMode, DecryptRefusalsLeaveNothingBehind)
{
    Bytes in = data_of(40), good(64);
    int glen = 64;
    ASSERT_EQ(0, yaes_cbc_encrypt(in.data(), 40, &kKey128, good.data(), &glen));
    good.resize((size_t)glen);  // 48 bytes

    YAESKey other = key_of("009e604a6e419cd6a010ed980eea3d8a");
    int other_key_refusals = 0;
    // The room goes in as the stated buffer size, and rc is the exact code expected, so the cases
    // also fix which check answers for which damage. The count is the cipher length minus the
    // plain length. In 32 bytes a count of 22 would leave 10, which belong in 16 bytes, hence -5;
    // a count of 32 would leave nothing and has its own code, -4.
    struct Case {
        const char *what;
        Bytes cipher;
        int room;
        int rc;
        const YAESKey *key;
    } cases[] = {
        {"20 bytes", Bytes(good.begin(), good.begin() + 20), 64, -1, &kKey128},
        {"no bytes", Bytes(), 64, -1, &kKey128},
        {"room below the input", good, 47, -2, &kKey128},
        {"marker damaged", [&] { Bytes b = good; b[32 + 11] ^= 1; return b; }(), 64, -3, &kKey128},
        {"pad count 0", cbc_raw(stream_with_tail(32, 0)), 64, -5, &kKey128},
        {"pad count L", cbc_raw(stream_with_tail(32, 32)), 64, -4, &kKey128},
        {"pad count 22", cbc_raw(stream_with_tail(32, 22)), 64, -5, &kKey128},
        {"pad count negative", cbc_raw(stream_with_tail(32, 0x80)), 64, -5, &kKey128},
        {"pad count 5: 11 bytes need 21", cbc_raw(stream_with_tail(16, 5)), 64, -5, &kKey128},
    };
    for (auto &c : cases) {
        Bytes plain(64, 0xEE);
        int len = c.room;
        EXPECT_EQ(c.rc, yaes_cbc_decrypt(c.cipher.data(), (int)c.cipher.size(), c.key, plain.data(), &len))
            << c.what;
        // A refusal clears the length whatever its cause, too little room included.
        EXPECT_EQ(0, len) << c.what;
        // A byte may be wiped or never written, but nothing else. The check can see leftovers of
        // the 40 data bytes, because the data_of pattern has neither 0 nor 0xEE among its first 40
        // values.
        for (unsigned char b : plain)
            EXPECT_TRUE(b == 0 || b == 0xEE) << c.what << ": decrypted byte left";
    }
    // The two filler bytes between the 40 data bytes and the marker are drawn afresh each time, so
    // the last cipher block varies. Under another key the five marker bytes match only by chance,
    // and the limit below tolerates one such result in 100.
    for (int i = 0; i < 100; ++i) {
        Bytes out(64), plain(64);
        int len = 64, plen = 64;
        ASSERT_EQ(0, yaes_cbc_encrypt(in.data(), 40, &kKey128, out.data(), &len));
        if (yaes_cbc_decrypt(out.data(), len, &other, plain.data(), &plen) == -3)
            ++other_key_refusals;
    }
    EXPECT_GE(other_key_refusals, 99);
    // a consistent hand-built tail is accepted: 16 bytes with c = 6 give 10
    Bytes plain(64);
    int len = 64;
    EXPECT_EQ(0, yaes_cbc_decrypt(cbc_raw(stream_with_tail(16, 6)).data(), 16, &kKey128, plain.data(), &len));
    EXPECT_EQ(10, len);
}

// ---------------------------------------------------------------- method 4

TEST(AesSalted, LengthsAndRoom)
{
    // The salted mode adds 10 bytes before rounding up to 16: 6 gives 16, 7 gives 17 and thus 32,
    // and 64 gives 74 and thus 80.
    const int cases[][2] = {{0, 16}, {6, 16}, {7, 32}, {22, 32}, {23, 48}, {64, 80}};
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], yaes_salted_length(c[0]));
        Bytes in = data_of(c[0]), out(100, 0xEE);
        int len = c[1] - 1;
        // Too little room is -1 here, where the marked-tail mode answers -2.
        EXPECT_EQ(-1, yaes_salted_encrypt(in.data(), c[0], &kKey128, out.data(), &len)) << c[0];
        len = c[1];
        EXPECT_EQ(0, yaes_salted_encrypt(in.data(), c[0], &kKey128, out.data(), &len)) << c[0];
        EXPECT_EQ(c[1], len);
        EXPECT_EQ(0xEE, out[(size_t)c[1]]);
    }
}

// Lengths whose ciphertext no int can hold are refused before anything is
// read or written (the output length would wrap).
TEST(CipherLengths, NearIntMaxAreRefused)
{
    Bytes in(64, 1), out(64, 0xEE);
    const unsigned char kTeaKey[16] = {1, 2, 3};
    int len = INT_MAX;
    // Adding the 6 bytes of the tail to INT_MAX - 3 passes INT_MAX. The call must find this out
    // before touching the input, which has just 64 bytes behind it.
    EXPECT_EQ(-2, yaes_cbc_encrypt(in.data(), INT_MAX - 3, &kKey128, out.data(), &len));
    // The length function stops at INT_MAX instead of wrapping to a negative number that could
    // pass for a small size.
    EXPECT_EQ(INT_MAX, yaes_salted_length(INT_MAX - 5));
    EXPECT_EQ(-1, yaes_salted_encrypt(in.data(), INT_MAX - 5, &kKey128, out.data(), &len));
    EXPECT_EQ(INT_MAX, ytea_salted_length(INT_MAX - 5));
    // The TEA calls return no code, so a length of 0 is how they report the refusal.
    ytea_salted_encrypt(in.data(), INT_MAX - 5, kTeaKey, out.data(), &len);
    EXPECT_EQ(0, len);
    ytea_salted_cbc_encrypt(in.data(), INT_MAX - 5, kTeaKey, out.data(), &len);
    EXPECT_EQ(0, len);
    EXPECT_EQ(Bytes(64, 0xEE), out);
}

TEST(AesSalted, FrozenVectorsWithFixedSalt)
{
    FixedRandom rnd;
    for (const SaltedVec &v : kAesSaltedVec) {
        Bytes in = data_of(v.n), out(80);
        int len = 80;
        rnd.restart();
        ASSERT_EQ(0, yaes_salted_encrypt(in.data(), v.n, &kKey128, out.data(), &len));
        out.resize((size_t)len);
        EXPECT_EQ(v.cipher, to_hex(out)) << v.n;
        Bytes cipher = from_hex(v.cipher), plain(80);
        len = 80;
        ASSERT_EQ(0, yaes_salted_decrypt(cipher.data(), (int)cipher.size(), &kKey128, plain.data(), &len));
        plain.resize((size_t)len);
        EXPECT_EQ(in, plain) << v.n;
    }
}

TEST(AesSalted, RoundTripsEveryLengthAndLarge)
{
    std::vector<int> lengths;
    for (int n = 0; n <= 64; ++n)
        lengths.push_back(n);
    // One large input besides the short ones. The 32 spare bytes hold here too, since the cipher
    // text is at most 25 bytes longer, as with 7 bytes that become 32.
    lengths.push_back(65536);
    for (int n : lengths) {
        Bytes in = data_of(n), out((size_t)n + 32), plain((size_t)n + 32);
        int len = (int)out.size(), plen = (int)plain.size();
        ASSERT_EQ(0, yaes_salted_encrypt(in.data(), n, &kKey128, out.data(), &len));
        ASSERT_EQ(0, yaes_salted_decrypt(out.data(), len, &kKey128, plain.data(), &plen)) << n;
        plain.resize((size_t)plen);
        EXPECT_EQ(in, plain) << n;
    }
}

TEST(AesSalted, DecryptRefusalsLeaveNothingBehind)
{
    Bytes in = data_of(30), good(64);
    int glen = 64;
    ASSERT_EQ(0, yaes_salted_encrypt(in.data(), 30, &kKey128, good.data(), &glen));
    good.resize((size_t)glen);  // 48 bytes, plain length 30
    // The refusals of the salted mode. Its room is measured against the plain length, so 29 is too
    // little for these 30 bytes, and a changed or dropped last block must fail the check of the
    // tail with -5.
    struct Case {
        const char *what;
        Bytes cipher;
        int room;
        int rc;
    } cases[] = {
        {"20 bytes", Bytes(good.begin(), good.begin() + 20), 64, -1},
        {"no bytes", Bytes(), 64, -1},
        {"room below the plain length", good, 29, -2},
        {"last block altered", [&] { Bytes b = good; b[47] ^= 0x40; return b; }(), 64, -5},
        {"last block dropped", Bytes(good.begin(), good.begin() + 32), 64, -5},
    };
    for (auto &c : cases) {
        Bytes plain(64, 0xEE);
        int len = c.room;
        EXPECT_EQ(c.rc, yaes_salted_decrypt(c.cipher.data(), (int)c.cipher.size(), &kKey128, plain.data(), &len))
            << c.what;
        EXPECT_EQ(0, len) << c.what;
        for (unsigned char b : plain)
            EXPECT_TRUE(b == 0 || b == 0xEE) << c.what << ": unverified byte left";
    }
    Bytes plain(64);
    // Exactly the plain length is enough room although the cipher text has 48 bytes, unlike in the
    // marked-tail mode.
    int len = 30;
    EXPECT_EQ(0, yaes_salted_decrypt(good.data(), 48, &kKey128, plain.data(), &len));
    EXPECT_EQ(30, len);
}


// ---- the two implementations ----------------------------------------------------

// A fixed random source, so that both implementations draw the same salt and tail.
void counting_source(void *ctx, void *buf, size_t len)
{
    unsigned char *p = (unsigned char *)buf;
    unsigned *next = (unsigned *)ctx;
    // The counter belongs to the caller and runs on from one request to the next, so equal bytes
    // result only if both runs start it at the same value and draw in the same order.
    for (size_t i = 0; i < len; ++i)
        p[i] = (unsigned char)(*next)++;
}

struct Outputs {
    Bytes block_enc, block_dec, cbc_crypt_enc, cbc_crypt_dec, cbc, salted, cbc_back, salted_back;
    bool operator==(const Outputs &o) const
    {
        return block_enc == o.block_enc && block_dec == o.block_dec && cbc_crypt_enc == o.cbc_crypt_enc &&
               cbc_crypt_dec == o.cbc_crypt_dec && cbc == o.cbc && salted == o.salted && cbc_back == o.cbc_back &&
               salted_back == o.salted_back;
    }
};

Outputs run_all(const YAESKey &key, int n)
{
    Outputs o;
    // The raw calls take whole blocks, so the length is rounded up, and 0 becomes one block: 0
    // gives 16, 17 gives 32.
    Bytes in = data_of(n), whole = data_of(n < 16 ? 16 : (n + 15) / 16 * 16);
    o.block_enc.resize(16);
    o.block_dec.resize(16);
    yaes_encrypt_block(&key, whole.data(), o.block_enc.data());
    yaes_decrypt_block(&key, o.block_enc.data(), o.block_dec.data());
    unsigned char iv[16] = {1, 2, 3};
    o.cbc_crypt_enc.resize(whole.size());
    o.cbc_crypt_dec.resize(whole.size());
    EXPECT_EQ(0, yaes_cbc_crypt(whole.data(), o.cbc_crypt_enc.data(), (int)whole.size(), &key, iv, 1));
    // A second copy of the starting IV, as the encryption has changed the first.
    unsigned char iv2[16] = {1, 2, 3};
    EXPECT_EQ(0, yaes_cbc_crypt(o.cbc_crypt_enc.data(), o.cbc_crypt_dec.data(), (int)whole.size(), &key, iv2, 0));
    // Starting at 7 in every run gives both implementations the same salt and tail, without which
    // their cipher texts could not be compared.
    unsigned counter = 7;
    ycipher_set_random_source(counting_source, &counter);
    o.cbc.resize((size_t)n + 32);
    o.salted.resize((size_t)n + 32);
    int len = (int)o.cbc.size();
    // The marked-tail mode refuses empty input, so for n = 0 its two fields keep the same initial
    // contents in both runs and compare equal.
    if (n > 0) {
        EXPECT_EQ(0, yaes_cbc_encrypt(in.data(), n, &key, o.cbc.data(), &len));
        o.cbc.resize((size_t)len);
        o.cbc_back.resize((size_t)len);
        EXPECT_EQ(0, yaes_cbc_decrypt(o.cbc.data(), len, &key, o.cbc_back.data(), &len));
        o.cbc_back.resize((size_t)len);
    }
    len = (int)o.salted.size();
    EXPECT_EQ(0, yaes_salted_encrypt(in.data(), n, &key, o.salted.data(), &len));
    o.salted.resize((size_t)len);
    o.salted_back.resize((size_t)len);
    EXPECT_EQ(0, yaes_salted_decrypt(o.salted.data(), len, &key, o.salted_back.data(), &len));
    o.salted_back.resize((size_t)len);
    // The source points at a local counter, so it must be removed before this function returns.
    ycipher_set_random_source(nullptr, nullptr);
    return o;
}

TEST(AesImplementations, InstructionsAndTablesGiveTheSameBytes)
{
    // Asks for the instructions and learns whether they are in use; 0 means the processor has none
    // and there is nothing to compare.
    const int mode = yaes_use_instructions(1);
    if (!mode) {
        yaes_use_instructions(0);
        GTEST_SKIP() << "this processor has no AES instructions: only the tables run";
    }
    std::vector<int> lengths;
    for (int n = 0; n <= 80; ++n)
        lengths.push_back(n);
    lengths.push_back(1000);
    lengths.push_back(16384 + 5);
    for (int bits : {128, 192, 256}) {
        Bytes raw = data_of(bits / 8);
        YAESKey key;
        // The key is set up once, while the instructions are switched on, and then serves both
        // implementations. The test thus also requires that one record suits either of them.
        ASSERT_EQ(0, yaes_set_key(&key, raw.data(), bits));
        for (int n : lengths) {
            yaes_use_instructions(0);
            Outputs tables = run_all(key, n);
            yaes_use_instructions(1);
            Outputs instructions = run_all(key, n);
            EXPECT_TRUE(tables == instructions) << bits << " bits, " << n << " bytes";
            // Equal results could still be equally wrong, so the decrypted text is checked against
            // the input as well.
            EXPECT_EQ(data_of(n), instructions.salted_back) << n;
        }
    }
#ifdef LW_AES_TABLES
    // The loop ends with the instructions switched on; the table build has to go back to the
    // tables for whatever test runs next.
    yaes_use_instructions(0);
#endif
}

}  // namespace
