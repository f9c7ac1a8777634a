// Framing cost of game PDUs (bodies of 64 B, 1 KiB and 16 KiB, every
// method) against the bare cipher on the same bytes.
//   send: pack the head, the sequence number before the body, encrypt
//   recv: check and unpack the head of a held frame, decrypt the body
// Each line: bench: <name> <MB/s> MB/s vs <cipher> <MB/s> MB/s ratio <pdu/cipher>
// The goal is a ratio of at least 0.8 at 1 KiB (framing at most 25% over the
// cipher).  Run under Wine from the build's bin folder.
#include <windows.h>

#include <cstdio>
#include <cstring>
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

// Runs fn until about 0.3 s have passed; answers MB/s for `bytes` a call.
template <class F>
double rate(int bytes, F fn) {
    int n = 0;
    double t0 = seconds(), t;
    do {
        for (int i = 0; i < 64; ++i) fn();
        n += 64;
        t = seconds();
    } while (t - t0 < 0.3);
    return double(bytes) * n / (t - t0) / 1e6;
}

volatile int g_sink;

// the bare cipher of one method on plain bytes
struct Bare {
    int method;
    YAESKey aes;
    explicit Bare(int m) : method(m) { yaes_set_key(&aes, (const unsigned char*)kKey, 128); }
    int seal(const unsigned char* in, int n, unsigned char* out, int room) {
        int len = room;
        if (method == 2) ytea_salted_encrypt(in, n, (const unsigned char*)kKey, out, &len);
        else if (method == 3) yaes_cbc_encrypt(in, n, &aes, out, &len);
        else if (method == 4) yaes_salted_encrypt(in, n, &aes, out, &len);
        else memcpy(out, in, (size_t)(len = n));
        return len;
    }
    int open(const unsigned char* in, int n, unsigned char* out, int room) {
        int len = room;
        if (method == 2) ytea_salted_decrypt(in, n, (const unsigned char*)kKey, out, &len);
        else if (method == 3) yaes_cbc_decrypt(in, n, &aes, out, &len);
        else if (method == 4) yaes_salted_decrypt(in, n, &aes, out, &len);
        else memcpy(out, in, (size_t)(len = n));
        return len;
    }
};

const char* size_name(int n) { return n == 64 ? "64B" : n == 1024 ? "1KiB" : "16KiB"; }

void run(int method, int size) {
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

    std::vector<char> body(size, 'g'), plain(size + 4), out(size + 64);
    static YPDUHEAD head;
    ywzapi_init_head(&head);
    Bare bare(method);

    // send side: what ywzapi_send_raw_msg does before the socket
    double pdu_send = rate(size, [&] {
        int hlen = h->iSendBufSize;
        ywzapi_encode(h->pszSendBuf, &hlen, &head);
        char* p = h->pszStageBuf;
        uint32_t seq = ywzapi_next_sequence(h);
        p[0] = char(seq >> 24), p[1] = char(seq >> 16), p[2] = char(seq >> 8), p[3] = char(seq);
        memcpy(p + 4, body.data(), body.size());
        char* o = h->pszSendBuf + hlen;
        int olen = h->iSendBufSize - hlen;
        ywzapi_encrypt(h, p, size + 4, &o, &olen, 1);
        h->pszSendBuf[3] = 4;
        g_sink = olen;
    });
    memcpy(plain.data() + 4, body.data(), body.size());
    double bare_send = rate(size, [&] {
        g_sink = bare.seal((unsigned char*)plain.data(), size + 4, (unsigned char*)out.data(), (int)out.size());
    });

    // receive side: one held frame (a server body carries no sequence)
    int blen = bare.seal((unsigned char*)body.data(), size, (unsigned char*)out.data(), (int)out.size());
    const unsigned char hd[12] = {0x55, 14, 0, 0, 0, 0, 0, 12,
                                  (unsigned char)(blen >> 24), (unsigned char)(blen >> 16),
                                  (unsigned char)(blen >> 8), (unsigned char)blen};
    memcpy(h->pszRecvBuf, hd, 12);
    memcpy(h->pszRecvBuf + 12, out.data(), (size_t)blen);
    std::vector<char> got(size + 64);
    double pdu_recv = rate(size, [&] {
        h->iRecvPos = 0;
        h->iRecvLen = 12 + blen;
        int len = (int)got.size();
        g_sink = ywzapi_decode_raw_msg(h, &head, got.data(), &len) + len;
    });
    double bare_recv = rate(size, [&] {
        g_sink = bare.open((unsigned char*)out.data(), blen, (unsigned char*)got.data(), (int)got.size());
    });

    printf("bench: pdu_send_m%d_%s %.1f MB/s vs cipher_seal_m%d_%s %.1f MB/s ratio %.2f\n", method, size_name(size),
           pdu_send, method, size_name(size), bare_send, pdu_send / bare_send);
    printf("bench: pdu_recv_m%d_%s %.1f MB/s vs cipher_open_m%d_%s %.1f MB/s ratio %.2f\n", method, size_name(size),
           pdu_recv, method, size_name(size), bare_recv, pdu_recv / bare_recv);
    fflush(stdout);
    h->pszSendBuf = h->pszStageBuf = h->pszRecvBuf = h->pszDecryptBuf = nullptr;  // not the handle's to free
    h->iSendBufSize = h->iStageBufSize = h->iRecvBufSize = h->iDecryptBufSize = 0;
    ywzapi_free(&h);
}

}  // namespace

int main() {
    for (int method : {0, 2, 3, 4})
        for (int size : {64, 1024, 16384}) run(method, size);
    return 0;
}
