// Throughput of the cipher modes and MD5.  Each mode is set against its raw
// block function looped over the same number of blocks the mode computes
// (so the ratio shows the mode's own cost: salt, chaining, tail, buffer
// handling), and AES-CBC and MD5 also against OpenSSL figures measured on
// the same machine and passed in by run.sh:
//   bench_cipher.exe [--openssl-aes-128-cbc-<size>=<bytes/s>] [--openssl-md5-<size>=<bytes/s>]
// All figures are megabytes (10^6 bytes) of input per second.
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

}  // namespace

int main(int argc, char **argv)
{
    std::map<std::string, double> openssl;  // "aes-128-cbc-64" -> MB/s
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *eq = strchr(a, '=');
        if (strncmp(a, "--openssl-", 10) == 0 && eq)
            openssl[std::string(a + 10, eq)] = atof(eq + 1) / 1e6;
    }

    const int sizes[] = {64, 1024, 65536};
    unsigned char tea_key[16], aes_raw[16];
    for (int i = 0; i < 16; ++i) {
        tea_key[i] = (unsigned char)(i * 17 + 3);
        aes_raw[i] = (unsigned char)(i * 29 + 5);
    }
    YAESKey aes;
    yaes_set_key(&aes, aes_raw, 128);

    for (int n : sizes) {
        std::vector<unsigned char> in((size_t)n), out((size_t)n + 64), back((size_t)n + 64);
        for (int i = 0; i < n; ++i)
            in[(size_t)i] = (unsigned char)(i * 7 + 1);
        const std::string sz = size_name(n);
        int len = 0;

        // salted TEA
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
                for (int b = 0; b < tea_blocks; ++b)
                    ytea_encrypt_block(out.data() + 8 * b, tea_key, back.data() + 8 * b);
                g_sink = back[0];
            });
        line("tea_salted_encrypt_" + sz, r.first, "tea_block_loop", r.second);
        ytea_salted_encrypt(in.data(), n, tea_key, out.data(), &len);
        r = mb_per_s(
            (size_t)n,
            [&] {
                int l = (int)back.size();
                g_sink = (unsigned char)ytea_salted_decrypt(out.data(), tea_len, tea_key, back.data(), &l);
            },
            [&] {
                for (int b = 0; b < tea_blocks; ++b)
                    ytea_decrypt_block(out.data() + 8 * b, tea_key, back.data() + 8 * b);
                g_sink = back[0];
            });
        line("tea_salted_decrypt_" + sz, r.first, "tea_block_loop", r.second);

        // AES-CBC with the marked tail (method 3) and salted AES (method 4)
        for (int method = 3; method <= 4; ++method) {
            const std::string tag = method == 3 ? "aes_cbc" : "aes_salted";
            auto enc = [&](int *l) {
                *l = (int)out.size();
                return method == 3 ? yaes_cbc_encrypt(in.data(), n, &aes, out.data(), l)
                                   : yaes_salted_encrypt(in.data(), n, &aes, out.data(), l);
            };
            enc(&len);
            const int blocks = len / 16, clen = len;
            r = mb_per_s(
                (size_t)n,
                [&] {
                    int l;
                    enc(&l);
                },
                [&] {
                    for (int b = 0; b < blocks; ++b)
                        yaes_encrypt_block(&aes, out.data() + 16 * b, back.data() + 16 * b);
                    g_sink = back[0];
                });
            line(tag + "_encrypt_" + sz, r.first, "aes_block_loop", r.second);
            auto ssl = openssl.find("aes-128-cbc-" + std::to_string(n));
            if (method == 3 && ssl != openssl.end())
                line(tag + "_encrypt_" + sz, r.first, "openssl_aes_128_cbc_sw", ssl->second);
            enc(&len);
            r = mb_per_s(
                (size_t)n,
                [&] {
                    int l = (int)back.size();
                    g_sink = (unsigned char)(method == 3
                                                 ? yaes_cbc_decrypt(out.data(), clen, &aes, back.data(), &l)
                                                 : yaes_salted_decrypt(out.data(), clen, &aes, back.data(), &l));
                },
                [&] {
                    for (int b = 0; b < blocks; ++b)
                        yaes_decrypt_block(&aes, out.data() + 16 * b, back.data() + 16 * b);
                    g_sink = back[0];
                });
            line(tag + "_decrypt_" + sz, r.first, "aes_block_loop", r.second);
        }

        // MD5
        auto ssl = openssl.find("md5-" + std::to_string(n));
        if (ssl != openssl.end()) {
            unsigned char d[16];
            double md5 = mb_per_s((size_t)n, [&] {
                ymd5_digest(d, in.data(), (size_t)n);
                g_sink = d[0];
            });
            line("md5_" + sz, md5, "openssl_md5", ssl->second);
        }
    }
    return 0;
}
