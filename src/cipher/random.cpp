// The module's random byte generator: one process-wide stream (the C
// runtime's rand keeps its state per thread here).  A ChaCha20 keystream
// whose key comes from the system's cryptographic generator (RtlGenRandom),
// with the key replaced from the stream itself at every refill and fresh
// system bytes mixed in now and then.  Tests may replace the source.
#include "cipher/cipher.h"
#include "chacha20.h"

#include <windows.h>

#include <mutex>
#include <string.h>

namespace {

typedef BOOLEAN(WINAPI *GenRandomFn)(PVOID, ULONG);

const int kBlocksPerRefill = 8;
const int kRefillsPerReseed = 256;

struct Generator {
    std::mutex lock;
    ycipher_random_fn custom = nullptr;
    void *custom_ctx = nullptr;
    bool started = false;
    GenRandomFn system = nullptr;
    uint32_t key[8] = {};
    uint32_t nonce[3] = {};
    uint32_t counter = 0;
    int refills = 0;
    unsigned char pool[64 * kBlocksPerRefill];
    size_t left = 0;
};

Generator &generator()
{
    static Generator g;
    return g;
}

uint64_t splitmix64(uint64_t &s)
{
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// XORs 32 fresh bytes into the key: from the system, or when it is missing
// from a mix of the clock, the ids and an address.
void mix_in_seed(Generator &g)
{
    uint32_t seed[8];
    if (!g.system || !g.system(seed, sizeof seed)) {
        LARGE_INTEGER pc;
        QueryPerformanceCounter(&pc);
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        uint64_t s = (uint64_t)pc.QuadPart ^ ((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime);
        s ^= (uint64_t)GetCurrentProcessId() << 40 ^ (uint64_t)GetCurrentThreadId() << 20 ^ (uintptr_t)&g;
        for (int i = 0; i < 8; i += 2) {
            uint64_t v = splitmix64(s);
            seed[i] = (uint32_t)v;
            seed[i + 1] = (uint32_t)(v >> 32);
        }
    }
    for (int i = 0; i < 8; ++i)
        g.key[i] ^= seed[i];
    memset(seed, 0, sizeof seed);
}

void refill(Generator &g)
{
    if (!g.started) {
        g.started = true;
        HMODULE advapi = LoadLibraryA("advapi32.dll");
        if (advapi)
            g.system = (GenRandomFn)(void *)GetProcAddress(advapi, "SystemFunction036");
        mix_in_seed(g);
    } else if (++g.refills >= kRefillsPerReseed) {
        g.refills = 0;
        mix_in_seed(g);
    }
    lw_cipher::chacha20_blocks(g.key, g.counter, g.nonce, g.pool, kBlocksPerRefill);
    g.counter += kBlocksPerRefill;
    if (g.counter == 0)
        ++g.nonce[0];
    // the first 32 bytes become the next key and are never handed out
    memcpy(g.key, g.pool, 32);
    memset(g.pool, 0, 32);
    g.left = sizeof g.pool - 32;
}

}  // namespace

extern "C" {

void ycipher_random_bytes(void *buf, size_t len)
{
    Generator &g = generator();
    unsigned char *out = static_cast<unsigned char *>(buf);
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.custom) {
        g.custom(g.custom_ctx, buf, len);
        return;
    }
    while (len) {
        if (!g.left)
            refill(g);
        size_t take = len < g.left ? len : g.left;
        unsigned char *from = g.pool + sizeof g.pool - g.left;
        for (size_t i = 0; i < take; ++i) {  // handed-out bytes do not stay behind
            out[i] = from[i];
            from[i] = 0;
        }
        g.left -= take;
        out += take;
        len -= take;
    }
}

void ycipher_set_random_source(ycipher_random_fn fn, void *ctx)
{
    Generator &g = generator();
    std::lock_guard<std::mutex> hold(g.lock);
    g.custom = fn;
    g.custom_ctx = ctx;
}

}  // extern "C"
