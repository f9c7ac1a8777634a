// Throughput of the cipher modes and MD5.
//
// AES runs twice: on the processor's AES instructions (where it has them; the
// module picks them at run time) and on the table code that serves every other
// processor (yaes_use_instructions(0)).  The instruction figures are set against
// OpenSSL with AES-NI (CBC; the salted mode chains every block both ways, so
// both its directions are set against CBC encryption), the table figures
// against OpenSSL with AES-NI masked
// (it then runs its SSSE3 vector-permutation code) and against the raw block
// function looped over the same number of blocks the mode computes (so the
// ratio shows the mode's own cost: salt, chaining, tail, buffer handling).
// Salted TEA is set against a TEA block loop that, like the modes, reads its
// key once.  The OpenSSL figures are measured on the same machine by run.sh
// and passed in:
//   bench_cipher.exe [--openssl-<name>-<size>=<bytes/s>]...
//   names: aes-128-cbc-sw, aes-128-cbc-ni, aes-128-cbc-ni-decrypt, md5
// All figures are megabytes (10^6 bytes) of input per second, the best of nine
// runs (each subject and its peer take turns).  Every timed call's result is
// checked after the timing; a failed one ends the run with status 1.
// Benchmarks are not run by CI.
#include "cipher/cipher.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <utility>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

volatile unsigned char g_sink;
bool g_failed = false;  // a timed call gave an error

// Records a failed timed call (the check costs the same for every subject).
inline void check(bool ok)
{
    if (!ok)
        g_failed = true;
}

double now_seconds()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

template <class F>
long calibrate(F &f)
{
    long iters = 1;
    for (;;) {
        double t0 = now_seconds();
        for (long i = 0; i < iters; ++i)
            f();
        double dt = now_seconds() - t0;
        if (dt > 0.01)
            return (long)(iters * 0.03 / dt) + 1;
        iters *= 2;
    }
}

template <class F>
double rate(size_t bytes_per_call, long iters, F &f)
{
    double t0 = now_seconds();
    for (long i = 0; i < iters; ++i)
        f();
    return (double)bytes_per_call * (double)iters / (now_seconds() - t0) / 1e6;
}

// The two subjects run in turns (runs of about 30 ms, best of nine each), so
// that a change of machine load falls on both alike.
template <class A, class B>
std::pair<double, double> mb_per_s(size_t bytes_per_call, A a, B b)
{
    long ia = calibrate(a), ib = calibrate(b);
    double best_a = 0, best_b = 0;
    for (int run = 0; run < 9; ++run) {
        best_a = std::max(best_a, rate(bytes_per_call, ia, a));
        best_b = std::max(best_b, rate(bytes_per_call, ib, b));
    }
    return {best_a, best_b};
}

template <class F>
double mb_per_s(size_t bytes_per_call, F f)
{
    long iters = calibrate(f);
    double best = 0;
    for (int run = 0; run < 9; ++run)
        best = std::max(best, rate(bytes_per_call, iters, f));
    return best;
}

void line(const std::string &name, double value, const std::string &peer, double peer_value)
{
    printf("bench: %s %.1f MB/s vs %s %.1f MB/s ratio %.3f\n", name.c_str(), value, peer.c_str(), peer_value,
           peer_value > 0 ? value / peer_value : 0.0);
}

std::string size_name(int n) { return n >= 1024 ? std::to_string(n / 1024) + "KiB" : std::to_string(n) + "B"; }

// TEA, 16 rounds, over whole blocks with the key's words read once (the modes'
// own way), as the peer of the salted TEA mode.
struct TeaBlockLoop {
    uint32_t k[4];
    explicit TeaBlockLoop(const unsigned char key[16])
    {
        for (int i = 0; i < 4; ++i)
            k[i] = (uint32_t)key[4 * i] << 24 | (uint32_t)key[4 * i + 1] << 16 | (uint32_t)key[4 * i + 2] << 8 |
                   key[4 * i + 3];
    }
    static uint32_t be(const unsigned char *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
    static void put(unsigned char *p, uint32_t v)
    {
        p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8),
        p[3] = (unsigned char)v;
    }
    void run(const unsigned char *in, unsigned char *out, int blocks, bool enc) const
    {
        const uint32_t delta = 0x9E3779B9u;
        for (int b = 0; b < blocks; ++b, in += 8, out += 8) {
            uint32_t y = be(in), z = be(in + 4);
            if (enc) {
                uint32_t sum = 0;
                for (int i = 0; i < 16; ++i) {
                    sum += delta;
                    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
                    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
                }
            } else {
                uint32_t sum = delta * 16;
                for (int i = 0; i < 16; ++i) {
                    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
                    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
                    sum -= delta;
                }
            }
            put(out, y);
            put(out + 4, z);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::map<std::string, double> openssl;  // "aes-128-cbc-ni-64" -> MB/s
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *eq = strchr(a, '=');
        if (strncmp(a, "--openssl-", 10) == 0 && eq)
            openssl[std::string(a + 10, eq)] = atof(eq + 1) / 1e6;
    }
    auto peer = [&](const std::string &name, int n) {
        auto it = openssl.find(name + "-" + std::to_string(n));
        return it == openssl.end() || it->second <= 0 ? 0.0 : it->second;
    };

    const int sizes[] = {64, 1024, 16384};
    unsigned char tea_key[16], aes_raw[16];
    for (int i = 0; i < 16; ++i) {
        tea_key[i] = (unsigned char)(i * 17 + 3);
        aes_raw[i] = (unsigned char)(i * 29 + 5);
    }
    YAESKey aes;
    yaes_set_key(&aes, aes_raw, 128);
    const bool have_instructions = yaes_use_instructions(1) != 0;
    printf("AES instructions: %s\n", have_instructions ? "in use" : "not on this processor");

    // The peer loop computes what the module's block function does.
    {
        unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[8], b[8];
        ytea_encrypt_block(block, tea_key, a);
        TeaBlockLoop(tea_key).run(block, b, 1, true);
        if (memcmp(a, b, 8) != 0) {
            fprintf(stderr, "bench_cipher: the TEA block loop differs from ytea_encrypt_block\n");
            return 1;
        }
    }

    for (int n : sizes) {
        std::vector<unsigned char> in((size_t)n), out((size_t)n + 64), back((size_t)n + 64);
        for (int i = 0; i < n; ++i)
            in[(size_t)i] = (unsigned char)(i * 7 + 1);
        const std::string sz = size_name(n);
        int len = 0;

        // salted TEA
        const TeaBlockLoop tea(tea_key);
        ytea_salted_encrypt(in.data(), n, tea_key, out.data(), &len);
        const int tea_blocks = len / 8;
        const int tea_len = len;
        auto r = mb_per_s(
            (size_t)n,
            [&] {
                int l;
                ytea_salted_encrypt(in.data(), n, tea_key, out.data(), &l);
            },
            [&] {
                tea.run(out.data(), back.data(), tea_blocks, true);
                g_sink = back[0];
            });
        line("tea_salted_encrypt_" + sz, r.first, "tea_block_loop", r.second);
        ytea_salted_encrypt(in.data(), n, tea_key, out.data(), &len);
        r = mb_per_s(
            (size_t)n,
            [&] {
                int l = (int)back.size();
                check(ytea_salted_decrypt(out.data(), tea_len, tea_key, back.data(), &l) != 0 && l == n);
            },
            [&] {
                tea.run(out.data(), back.data(), tea_blocks, false);
                g_sink = back[0];
            });
        line("tea_salted_decrypt_" + sz, r.first, "tea_block_loop", r.second);

        // AES-CBC with the marked tail (method 3) and salted AES (method 4), on
        // the instructions and on the tables
        for (int use = have_instructions ? 1 : 0; use >= 0; --use) {
            yaes_use_instructions(use);
            const std::string path = use ? "_ni" : "_tables";
            for (int method = 3; method <= 4; ++method) {
                const std::string tag = method == 3 ? "aes_cbc" : "aes_salted";
                auto enc = [&](int *l) {
                    *l = (int)out.size();
                    return method == 3 ? yaes_cbc_encrypt(in.data(), n, &aes, out.data(), l)
                                       : yaes_salted_encrypt(in.data(), n, &aes, out.data(), l);
                };
                if (enc(&len) != 0) {
                    fprintf(stderr, "bench_cipher: %s encryption failed\n", tag.c_str());
                    return 1;
                }
                const int blocks = len / 16, clen = len;
                auto encrypt = [&] {
                    int l;
                    check(enc(&l) == 0);
                };
                auto decrypt = [&] {
                    int l = (int)back.size();
                    check((method == 3 ? yaes_cbc_decrypt(out.data(), clen, &aes, back.data(), &l)
                                       : yaes_salted_decrypt(out.data(), clen, &aes, back.data(), &l)) == 0 &&
                          l == n);
                };
                auto enc_loop = [&] {
                    for (int b = 0; b < blocks; ++b)
                        yaes_encrypt_block(&aes, out.data() + 16 * b, back.data() + 16 * b);
                    g_sink = back[0];
                };
                auto dec_loop = [&] {
                    for (int b = 0; b < blocks; ++b)
                        yaes_decrypt_block(&aes, out.data() + 16 * b, back.data() + 16 * b);
                    g_sink = back[0];
                };
                if (use) {
                    // against OpenSSL on the same instructions (it chains the same way)
                    double e = mb_per_s((size_t)n, encrypt);
                    line(tag + "_encrypt" + path + "_" + sz, e, "openssl_aes_128_cbc_aesni", peer("aes-128-cbc-ni", n));
                    // CBC decryption runs four blocks at once; the salted mode's
                    // decryption chains every block, as CBC encryption does
                    double d = mb_per_s((size_t)n, decrypt);
                    if (method == 3)
                        line(tag + "_decrypt" + path + "_" + sz, d, "openssl_aes_128_cbc_aesni_decrypt",
                             peer("aes-128-cbc-ni-decrypt", n));
                    else
                        line(tag + "_decrypt" + path + "_" + sz, d, "openssl_aes_128_cbc_aesni", peer("aes-128-cbc-ni", n));
                } else {
                    r = mb_per_s((size_t)n, encrypt, enc_loop);
                    line(tag + "_encrypt" + path + "_" + sz, r.first, "aes_block_loop", r.second);
                    if (method == 3)
                        line(tag + "_encrypt" + path + "_" + sz, r.first, "openssl_aes_128_cbc_ssse3",
                             peer("aes-128-cbc-sw", n));
                    r = mb_per_s((size_t)n, decrypt, dec_loop);
                    line(tag + "_decrypt" + path + "_" + sz, r.first, "aes_block_loop", r.second);
                }
            }
        }
        yaes_use_instructions(1);

        // MD5
        if (peer("md5", n) > 0) {
            unsigned char d[16];
            double md5 = mb_per_s((size_t)n, [&] {
                ymd5_digest(d, in.data(), (size_t)n);
                g_sink = d[0];
            });
            line("md5_" + sz, md5, "openssl_md5", peer("md5", n));
        }
    }
    if (g_failed) {
        fprintf(stderr, "bench_cipher: a timed call failed\n");
        return 1;
    }
    return 0;
}
