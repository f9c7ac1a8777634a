// The module's random byte generator: one process-wide stream, replaceable
// for tests.
#include "cipher_test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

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
