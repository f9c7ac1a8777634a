// Framing cost of game PDUs (bodies of 64 B, 1 KiB and 16 KiB, every method)
// against the bare cipher on the same bytes, in the same run:
//   send: ywzapi_build_frame, the frame ywzapi_send_raw_msg sends (head
//         packed, sequence number before the body, body encrypted), against
//         the cipher sealing the same plain bytes (sequence and body)
//   recv: ywzapi_decode_raw_msg of a held frame (head checked and unpacked,
//         body decrypted), against the cipher opening the same body
// Each figure is the best of seven runs of about 40 ms, the frame and its
// peer taking turns; every call's result is checked (a failure ends the run
// with status 1).  After each pair a "per frame" line gives the time of one
// frame and of its cipher call, and their difference: what framing adds (the
// ratio's bound where the cipher itself takes only tens of nanoseconds).  Goal for methods 2, 3 and 4: a ratio of at least 0.8 at
// 64 B and 0.95 at 1 KiB and 16 KiB.  Method 0 has no cipher: its peer is a
// memcpy of the body.
//   bench: <name> <MB/s> MB/s vs <cipher> <MB/s> MB/s ratio <pdu/cipher>
// Run under Wine from the build's bin folder.  Benchmarks are not run by CI.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "cipher/cipher.h"
#include "ycltapi/ywzapi_internal.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"

namespace {

const char kKey[17] = "0123456789ABCDEF";

double seconds() {
    static LARGE_INTEGER f;
    if (!f.QuadPart) QueryPerformanceFrequency(&f);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

bool g_failed = false;
inline void check(bool ok) {
    if (!ok) g_failed = true;
}
volatile int g_sink;

// calls of fn in about 40 ms
template <class F>
long calibrate(F& fn) {
    long n = 16;
    for (;;) {
        double t0 = seconds();
        for (long i = 0; i < n; ++i) fn();
        double dt = seconds() - t0;
        if (dt > 0.01) return long(n * 0.04 / dt) + 1;
        n *= 2;
    }
}

template <class F>
double run(int bytes, long n, F& fn) {
    double t0 = seconds();
    for (long i = 0; i < n; ++i) fn();
    return double(bytes) * n / (seconds() - t0) / 1e6;
}

// MB/s of a and of b, best of seven turns each
template <class A, class B>
std::pair<double, double> best_of(int bytes, A a, B b) {
    long na = calibrate(a), nb = calibrate(b);
    double ba = 0, bb = 0;
    for (int turn = 0; turn < 7; ++turn) {
        ba = std::max(ba, run(bytes, na, a));
        bb = std::max(bb, run(bytes, nb, b));
    }
    return {ba, bb};
}

// the bare cipher of one method on plain bytes: 0 or its error
struct Bare {
    int method;
    YAESKey aes;
    explicit Bare(int m) : method(m) { yaes_set_key(&aes, (const unsigned char*)kKey, 128); }
    int seal(const unsigned char* in, int n, unsigned char* out, int* len) {
        if (method == 2) {
            ytea_salted_encrypt(in, n, (const unsigned char*)kKey, out, len);
            return 0;
        }
        if (method == 3) return yaes_cbc_encrypt(in, n, &aes, out, len);
        if (method == 4) return yaes_salted_encrypt(in, n, &aes, out, len);
        memcpy(out, in, (size_t)(*len = n));
        return 0;
    }
    int open(const unsigned char* in, int n, unsigned char* out, int* len) {
        if (method == 2) return ytea_salted_decrypt(in, n, (const unsigned char*)kKey, out, len) ? 0 : -1;
        if (method == 3) return yaes_cbc_decrypt(in, n, &aes, out, len);
        if (method == 4) return yaes_salted_decrypt(in, n, &aes, out, len);
        memcpy(out, in, (size_t)(*len = n));
        return 0;
    }
};

const char* size_name(int n) { return n == 64 ? "64B" : n == 1024 ? "1KiB" : "16KiB"; }

bool measure(int method, int size) {
    HWZCLT h = nullptr;
    ywzapi_create(&h);
    YDRMeta* meta = ydr_get_meta_by_name(ywzapi_get_metalib(), "YPDUFrame");  // host size 4110: buffers of 8 KiB
    ywzapi_set_metas(h, meta, meta);
    // buffers large enough for 16 KiB bodies
    static std::vector<char> send_buf(64 * 1024), stage(64 * 1024), recv_buf(64 * 1024), dec(64 * 1024);
    h->pszSendBuf = send_buf.data(), h->iSendBufSize = (int)send_buf.size();
    h->pszStageBuf = stage.data(), h->iStageBufSize = (int)stage.size();
    h->pszRecvBuf = recv_buf.data(), h->iRecvBufSize = (int)recv_buf.size();
    h->pszDecryptBuf = dec.data(), h->iDecryptBufSize = (int)dec.size();
    if (method) ywzapi_set_gamekey(h, kKey, method);

    std::vector<char> body(size, 'g'), plain(size + 4), out(size + 64), got(size + 64);
    static YPDUHEAD head;
    ywzapi_init_head(&head);
    Bare bare(method);

    // send side
    memcpy(plain.data() + 4, body.data(), body.size());
    auto send = best_of(
        size,
        [&] {
            int total = 0;
            check(ywzapi_build_frame(h, &head, body.data(), size, 0, &total) == 0 && total > size);
            g_sink = total;
        },
        [&] {
            int len = (int)out.size();
            check(bare.seal((unsigned char*)plain.data(), size + 4, (unsigned char*)out.data(), &len) == 0);
            g_sink = len;
        });

    // receive side: one held frame (a server body carries no sequence)
    int blen = (int)out.size();
    if (bare.seal((unsigned char*)body.data(), size, (unsigned char*)out.data(), &blen) != 0) return false;
    const unsigned char hd[12] = {0x55, 14, 0, 0, 0, 0, 0, 12,
                                  (unsigned char)(blen >> 24), (unsigned char)(blen >> 16),
                                  (unsigned char)(blen >> 8), (unsigned char)blen};
    memcpy(h->pszRecvBuf, hd, 12);
    memcpy(h->pszRecvBuf + 12, out.data(), (size_t)blen);
    auto recv = best_of(
        size,
        [&] {
            h->iRecvPos = 0;
            h->iRecvLen = 12 + blen;
            int len = (int)got.size();
            check(ywzapi_decode_raw_msg(h, &head, got.data(), &len) == 1 && len == size);
        },
        [&] {
            int len = (int)got.size();
            check(bare.open((unsigned char*)out.data(), blen, (unsigned char*)got.data(), &len) == 0 && len == size);
        });
    check(memcmp(got.data(), body.data(), size) == 0);

    const char* peer_send = method ? "cipher_seal" : "memcpy";
    const char* peer_recv = method ? "cipher_open" : "memcpy";
    printf("bench: pdu_send_m%d_%s %.1f MB/s vs %s_m%d_%s %.1f MB/s ratio %.2f\n", method, size_name(size),
           send.first, peer_send, method, size_name(size), send.second, send.first / send.second);
    printf("bench: pdu_recv_m%d_%s %.1f MB/s vs %s_m%d_%s %.1f MB/s ratio %.2f\n", method, size_name(size),
           recv.first, peer_recv, method, size_name(size), recv.second, recv.first / recv.second);
    const double send_ns = size * 1e3 / send.first, seal_ns = size * 1e3 / send.second;
    const double recv_ns = size * 1e3 / recv.first, open_ns = size * 1e3 / recv.second;
    printf("  per frame m%d_%s: send %.1f ns (peer %.1f, framing %.1f), receive %.1f ns (peer %.1f, framing %.1f)\n",
           method, size_name(size), send_ns, seal_ns, send_ns - seal_ns, recv_ns, open_ns, recv_ns - open_ns);
    fflush(stdout);
    h->pszSendBuf = h->pszStageBuf = h->pszRecvBuf = h->pszDecryptBuf = nullptr;  // not the handle's to free
    h->iSendBufSize = h->iStageBufSize = h->iRecvBufSize = h->iDecryptBufSize = 0;
    ywzapi_free(&h);
    return !g_failed;
}

}  // namespace

int main() {
    printf("AES instructions: %s\n", yaes_use_instructions(1) ? "in use" : "not on this processor");
    for (int method : {0, 2, 3, 4})
        for (int size : {64, 1024, 16384})
            if (!measure(method, size)) {
                fprintf(stderr, "bench_pdu: a timed call failed (method %d, %d bytes)\n", method, size);
                return 1;
            }
    return 0;
}
