// The module's random byte generator: one process-wide stream, replaceable
// for tests.
#include "cipher_test_util.h"
#include "cipher/chacha20.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(CipherRandom, ChaCha20BlockMatchesOpenssl)
{
    // RFC 8439 section 2.3.2; the same bytes come from
    //   head -c 64 /dev/zero | openssl enc -chacha20
    //     -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
    //     -iv 01000000000000090000004a00000000 | xxd -p -c 64
    uint32_t key[8], nonce[3] = {0x09000000, 0x4a000000, 0};
    for (int i = 0; i < 8; ++i)
        key[i] = (uint32_t)(4 * i) | (uint32_t)(4 * i + 1) << 8 | (uint32_t)(4 * i + 2) << 16 |
                 (uint32_t)(4 * i + 3) << 24;
    unsigned char out[5 * 64], one[64];
    lw_cipher::chacha20_blocks(key, 1, nonce, out, 5);
    EXPECT_EQ("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e",
              to_hex(out, 64));
    // the four-block path and the single-block path give the same stream
    for (int j = 0; j < 5; ++j) {
        lw_cipher::chacha20_blocks(key, 1 + (uint32_t)j, nonce, one, 1);
        EXPECT_EQ(to_hex(one, 64), to_hex(out + 64 * j, 64)) << "block " << j;
    }
}

TEST(CipherRandom, InjectedSourceIsUsedAndDefaultComesBack)
{
    Bytes got(5);
    {
        FixedRandom rnd;
        ycipher_random_bytes(got.data(), got.size());
        EXPECT_EQ("0b30557a9f", to_hex(got));
        EXPECT_EQ(5u, rnd.drawn());
    }
    Bytes a(16), b(16);
    ycipher_random_bytes(a.data(), a.size());
    ycipher_random_bytes(b.data(), b.size());
    EXPECT_NE(a, b);
}

TEST(CipherRandom, RequestsLargerThanThePoolAreFilled)
{
    Bytes big(5000, 0);
    ycipher_random_bytes(big.data(), big.size());
    int counts[256] = {0};
    for (unsigned char c : big)
        ++counts[c];
    for (int v = 0; v < 256; ++v)
        EXPECT_LT(counts[v], 60) << "byte " << v << " far too frequent";
    EXPECT_NE(Bytes(big.begin(), big.begin() + 512), Bytes(big.begin() + 512, big.begin() + 1024));
}

TEST(CipherRandom, ThreadsDrawFromOneStream)
{
    // with the C runtime's per-thread rand every fresh thread would repeat
    // the same sequence; here all keys drawn by all threads differ
    const int kThreads = 4, kDraws = 500;
    std::vector<std::vector<std::string>> keys(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &keys] {
            for (int i = 0; i < kDraws; ++i) {
                unsigned char k[16];
                ycipher_random_bytes(k, sizeof k);
                keys[(size_t)t].push_back(to_hex(k, sizeof k));
            }
        });
    for (auto &th : threads)
        th.join();
    std::set<std::string> all;
    for (auto &v : keys)
        all.insert(v.begin(), v.end());
    EXPECT_EQ((size_t)(kThreads * kDraws), all.size());
}

}  // namespace
