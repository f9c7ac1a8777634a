// The module's random byte generator: process-wide (the C runtime's rand
// keeps its state per thread here), buffered, fed by the system's
// cryptographic generator, with a replaceable source for tests.
#include "cipher/cipher.h"

#include <windows.h>

#include <mutex>
#include <string.h>

namespace {

typedef BOOLEAN(WINAPI *GenRandomFn)(PVOID, ULONG);

struct Generator {
    std::mutex lock;
    ycipher_random_fn custom = nullptr;
    void *custom_ctx = nullptr;
    bool started = false;
    GenRandomFn system = nullptr;
    uint64_t fallback = 0;  // splitmix64 state when the system source is missing
    unsigned char pool[512];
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

void start(Generator &g)
{
    g.started = true;
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (advapi)
        g.system = (GenRandomFn)(void *)GetProcAddress(advapi, "SystemFunction036");
    LARGE_INTEGER pc;
    QueryPerformanceCounter(&pc);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    uint64_t s = (uint64_t)pc.QuadPart;
    s ^= ((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime) * 0x9E3779B97F4A7C15ull;
    s ^= (uint64_t)GetCurrentProcessId() << 40 ^ (uint64_t)GetCurrentThreadId() << 20;
    s ^= (uint64_t)(uintptr_t)&g;
    g.fallback = s;
}

void refill(Generator &g)
{
    if (!g.started)
        start(g);
    if (!g.system || !g.system(g.pool, sizeof g.pool)) {
        for (size_t i = 0; i < sizeof g.pool; i += 8) {
            uint64_t v = splitmix64(g.fallback);
            memcpy(g.pool + i, &v, 8);
        }
    }
    g.left = sizeof g.pool;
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
        memcpy(out, from, take);
        memset(from, 0, take);  // handed-out bytes do not stay behind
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
