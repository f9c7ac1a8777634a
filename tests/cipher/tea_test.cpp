// TEA blocks and the salted TEA modes: frozen vectors from an independent
// generator, lengths, round trips and refusal of damaged cipher texts.
#include "cipher_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

#include "cipher_vectors.inc"

// Runs the TEA block functions and the two salted modes against frozen vectors, then checks
// lengths, round trips and damaged cipher texts. Most tests go through encrypt and decrypt below,
// which use this one key, choose the mode by a flag and check the rules for output length and
// refusal on the way. Vector tests fix the random source first; elsewhere the salt is fresh, so
// equal input gives different cipher texts. The last test covers the variant that derives its key
// from several values.
const Bytes kKey = from_hex(VEC_TEA_KEY);

Bytes encrypt(const Bytes &plain, bool cbc = false)
{
    // Eight extra marked bytes lie behind the expected length to reveal a write past the end. The
    // length starts at -1 because these calls take no room from it; they just store the result
    // there.
    Bytes out((size_t)ytea_salted_length((int)plain.size()) + 8, 0xEE);
    int len = -1;
    if (cbc)
        ytea_salted_cbc_encrypt(plain.data(), (int)plain.size(), kKey.data(), out.data(), &len);
    else
        ytea_salted_encrypt(plain.data(), (int)plain.size(), kKey.data(), out.data(), &len);
    EXPECT_EQ(ytea_salted_length((int)plain.size()), len);
    for (size_t i = (size_t)len; i < out.size(); ++i)
        EXPECT_EQ(0xEE, out[i]) << "written past the cipher length at " << i;
    out.resize((size_t)len);
    return out;
}

// decrypts with the given room; returns the plain text or fails the check
bool decrypt(const Bytes &cipher, Bytes *plain, int room = 1 << 20, bool cbc = false)
{
    plain->assign((size_t)std::min(room, 1 << 20), 0xEE);
    int len = room;
    int ok = cbc ? ytea_salted_cbc_decrypt(cipher.data(), (int)cipher.size(), kKey.data(), plain->data(), &len)
                 : ytea_salted_decrypt(cipher.data(), (int)cipher.size(), kKey.data(), plain->data(), &len);
    // A refused text leaves the buffer at its full size, so that the caller can look for leftover
    // bytes in it.
    if (!ok) {
        EXPECT_EQ(0, len) << "a refused cipher text leaves no plain length";
        return false;
    }
    plain->resize((size_t)len);
    return true;
}

TEST(TeaBlock, FrozenVectorsBothRoundCountsAndInPlace)
{
    // Each row is a plain block, its cipher block from the standard function and its cipher block
    // from the ytea13 one.
    for (const auto &v : kTeaBlockVec) {
        Bytes plain = from_hex(v[0]), out(8);
        ytea_encrypt_block(plain.data(), kKey.data(), out.data());
        EXPECT_EQ(v[1], to_hex(out));
        ytea_decrypt_block(out.data(), kKey.data(), out.data());  // in place
        EXPECT_EQ(v[0], to_hex(out));
        ytea13_encrypt_block(plain.data(), kKey.data(), out.data());
        EXPECT_EQ(v[2], to_hex(out));
        ytea13_decrypt_block(out.data(), kKey.data(), out.data());
        EXPECT_EQ(v[0], to_hex(out));
        Bytes inplace = plain;
        ytea_encrypt_block(inplace.data(), kKey.data(), inplace.data());
        EXPECT_EQ(v[1], to_hex(inplace));
    }
}

TEST(TeaSalted, LengthTable)
{
    // Both modes add 10 bytes and round up to 8: 6 gives 16, 7 gives 17 and thus 24, 15 gives 25
    // and thus 32.
    const int cases[][2] = {{0, 16}, {1, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {64, 80}};
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], ytea_salted_length(c[0])) << c[0];
        EXPECT_EQ(c[1], ytea_salted_cbc_length(c[0])) << c[0];
        EXPECT_EQ((size_t)c[1], encrypt(data_of(c[0])).size()) << c[0];
    }
}

TEST(TeaSalted, FrozenVectorsWithFixedSalt)
{
    FixedRandom rnd;
    for (bool cbc : {false, true}) {
        const SaltedVec *vecs = cbc ? kTeaSaltedCbcVec : kTeaSaltedVec;
        // Both vector lists are read up to index 5, so neither may become shorter than six
        // entries.
        for (int i = 0; i < 6; ++i) {
            rnd.restart();
            Bytes cipher = encrypt(data_of(vecs[i].n), cbc);
            EXPECT_EQ(vecs[i].cipher, to_hex(cipher)) << "n " << vecs[i].n << " cbc " << cbc;
            Bytes plain;
            ASSERT_TRUE(decrypt(from_hex(vecs[i].cipher), &plain, 1 << 20, cbc));
            EXPECT_EQ(data_of(vecs[i].n), plain);
        }
    }
}

TEST(TeaSalted, HeaderCarriesPadCount)
{
    for (int n : {0, 6, 7, 13}) {
        Bytes cipher = encrypt(data_of(n));
        unsigned char x0[8];
        ytea_decrypt_block(cipher.data(), kKey.data(), x0);  // P(0) = D(C(0))
        // The low three bits of the first decrypted byte say how many bytes fill up the last
        // block. For 7 bytes, 17 % 8 is 1 and the count is 7, making 24; for 6 bytes, 16 divides
        // evenly and the count is 0.
        EXPECT_EQ((8 - (n + 10) % 8) % 8, x0[0] & 7) << n;
    }
}

TEST(TeaSalted, RoundTripsEveryLengthAndLarge)
{
    std::vector<int> lengths;
    for (int n = 0; n <= 64; ++n)
        lengths.push_back(n);
    lengths.push_back(65536);
    lengths.push_back(65536 + 3);
    for (int n : lengths) {
        Bytes in = data_of(n), plain;
        for (bool cbc : {false, true}) {
            Bytes cipher = encrypt(in, cbc);
            ASSERT_TRUE(decrypt(cipher, &plain, 1 << 20, cbc)) << n;
            EXPECT_EQ(in, plain) << n;
        }
    }
}

TEST(TeaSalted, SameInputTwiceGivesDifferentCipherTexts)
{
    Bytes in = data_of(20), a = encrypt(in), b = encrypt(in), plain;
    EXPECT_NE(a, b);
    ASSERT_TRUE(decrypt(a, &plain));
    EXPECT_EQ(in, plain);
    ASSERT_TRUE(decrypt(b, &plain));
    EXPECT_EQ(in, plain);
}

TEST(TeaSalted, RefusesBadLengths)
{
    Bytes cipher = encrypt(data_of(30)), plain;  // 40 bytes
    // 0 and 8 are whole blocks but less than the shortest cipher text, 16 bytes. The others are
    // not multiples of 8.
    for (int len : {0, 8, 20, 39, 33}) {
        Bytes cut(cipher.begin(), cipher.begin() + len);
        EXPECT_FALSE(decrypt(cut, &plain)) << len;
    }
    // whole blocks dropped from the end: the trailer check catches it
    Bytes cut(cipher.begin(), cipher.begin() + 32);
    EXPECT_FALSE(decrypt(cut, &plain));
}

TEST(TeaSalted, AlteredLastBlockIsRefusedAndNothingIsLeft)
{
    Bytes in = data_of(30);
    for (bool cbc : {false, true}) {
        for (int bit = 0; bit < 64; ++bit) {
            Bytes cipher = encrypt(in, cbc), plain;
            // Flips one bit of the last eight bytes: with 40 bytes, bit 0 is in byte 32 and bit 63
            // in byte 39.
            cipher[cipher.size() - 8 + bit / 8] ^= (unsigned char)(1 << (bit % 8));
            EXPECT_FALSE(decrypt(cipher, &plain, 1 << 20, cbc)) << bit;
            // The first 30 values of data_of contain neither 0 nor 0xEE, so a plain byte left in
            // its place would be noticed.
            for (size_t i = 0; i < in.size(); ++i)
                EXPECT_TRUE(plain[i] == 0 || plain[i] == 0xEE) << "unverified byte left at " << i;
        }
    }
}

TEST(TeaSalted, AlteredFirstBlockIsAlmostAlwaysRefused)
{
    Bytes in = data_of(30);
    int refused = 0, tries = 0;
    for (int bit = 0; bit < 64; ++bit)
        for (int round = 0; round < 4; ++round, ++tries) {
            Bytes cipher = encrypt(in), plain;
            cipher[(size_t)bit / 8] ^= (unsigned char)(1 << (bit % 8));
            if (!decrypt(cipher, &plain))
                ++refused;
        }
    // There are 64 * 4 = 256 tries, each with a new salt. At 99 percent at least 254 must be
    // refused, since damage at the front can by chance still pass.
    EXPECT_GE(refused * 100, tries * 99);
}

TEST(TeaSalted, RoomOneByteShortWritesNothing)
{
    Bytes in = data_of(21), cipher = encrypt(in), plain;
    EXPECT_FALSE(decrypt(cipher, &plain, 20));
    // With too little room the buffer must not even be wiped, unlike after a failed check, where
    // zeros are accepted.
    for (unsigned char b : plain)
        EXPECT_EQ(0xEE, b);
    ASSERT_TRUE(decrypt(cipher, &plain, 21));
    EXPECT_EQ(in, plain);
}

TEST(Tea13Salted, DecryptsFixtureUnderDerivedKey)
{
    Bytes cipher = from_hex(kTea13Cipher), k16(16);
    for (int i = 0; i < 16; ++i)
        k16[(size_t)i] = (unsigned char)(0xA0 + i);
    // The fixture decrypts to 29 bytes, so 64 leaves ample room. The key comes from the three
    // numbers together with the 16 bytes 0xA0 to 0xAF, and all of them must match those the
    // fixture was made with.
    Bytes plain(64, 0xEE);
    int len = 64;
    ASSERT_TRUE(ytea13_salted_decrypt(cipher.data(), (int)cipher.size(), 0x12, 0x34, 0x01020304, k16.data(),
                                      plain.data(), &len));
    plain.resize((size_t)len);
    EXPECT_EQ(data_of(29), plain);
    len = 64;  // another 32-bit value gives another key
    EXPECT_FALSE(ytea13_salted_decrypt(cipher.data(), (int)cipher.size(), 0x12, 0x34, 0x01020305, k16.data(),
                                       plain.data(), &len));
    EXPECT_EQ(0, len);
}

}  // namespace
