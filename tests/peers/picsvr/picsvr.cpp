// picsvr: a test picture server on loopback.  It reads one 271-byte picture
// request per connection and answers as scripted from its command line.
//
//   picsvr [options]
//     --jpeg FILE   the JPEG the reply carries
//     --mode M      valid (default): command 35 with the JPEG
//                   damaged: command 35, the JPEG with its first bytes spoilt
//                   other: command 36 with the JPEG
//                   oversized: a packet of 5000 bytes (beyond the client's buffer)
//                   runover: a JPEG length that runs past the packet's end
//                   silent: read the request and answer nothing
//     --split N     the reply goes out in pieces of N bytes, 20 ms apart
//     --conns N     connections to serve before exiting (default 1)
//     --life MS     the longest the server lives (default 30000)
//
//   Standard output: "port N" first, then "request HEX" for each request
//   (its 271 bytes), "sent N" for each reply, "close" when the peer closed,
//   "error ..." on failure; each line flushed.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/file_bytes.h"
#include "../loopback_listener.h"

namespace {

void say(const char* fmt, const std::string& text = std::string())
{
    printf(fmt, text.c_str());
    printf("\n");
    fflush(stdout);
}

bool recv_exact(SOCKET s, unsigned char* p, int n)
{
    while (n > 0) {
        int got = recv(s, reinterpret_cast<char*>(p), n, 0);
        if (got <= 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool send_all(SOCKET s, const unsigned char* p, size_t n, int split)
{
    while (n > 0) {
        size_t piece = split > 0 && (size_t)split < n ? (size_t)split : n;
        int sent = send(s, reinterpret_cast<const char*>(p), (int)piece, 0);
        if (sent <= 0) return false;
        p += sent;
        n -= (size_t)sent;
        if (split > 0 && n > 0) Sleep(20);
    }
    return true;
}

void put16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

std::vector<unsigned char> make_reply(const std::string& mode, const std::vector<unsigned char>& jpeg)
{
    std::vector<unsigned char> r;
    if (mode == "oversized") {
        r.assign(5000, 0x5A);
        put16(&r[0], 5000);
        put16(&r[2], 35);
        put16(&r[140], 4096);
        return r;
    }
    r.assign(142 + jpeg.size(), 0);
    memcpy(r.data() + 142, jpeg.data(), jpeg.size());
    put16(&r[0], (unsigned)r.size());
    put16(&r[2], mode == "other" ? 36 : 35);
    put16(&r[140], (unsigned)jpeg.size() + (mode == "runover" ? 100 : 0));
    for (int i = 0; mode == "damaged" && i < 16 && 142 + i < (int)r.size(); ++i) r[142 + i] ^= 0xA5;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string jpegPath, mode = "valid";
    int split = 0, conns = 1, life = 30000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--jpeg") jpegPath = argv[i + 1];
        else if (a == "--mode") mode = argv[i + 1];
        else if (a == "--split") split = atoi(argv[i + 1]);
        else if (a == "--conns") conns = atoi(argv[i + 1]);
        else if (a == "--life") life = atoi(argv[i + 1]);
        else {
            say("error unknown option %s", a);
            return 2;
        }
    }
    std::vector<unsigned char> jpeg;
    if (!jpegPath.empty()) {
        jpeg = lwtest::ReadFileBytes(jpegPath);
        if (jpeg.empty()) {  // missing, unreadable or empty: no picture to send
            say("error cannot read %s", jpegPath);
            return 2;
        }
    }
    SOCKET l = StartLoopbackServer();
    if (l == INVALID_SOCKET) return 1;
    DWORD end = GetTickCount() + (DWORD)life;
    for (int served = 0; served < conns;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(l, &rd);
        long left = (long)(end - GetTickCount());
        if (left <= 0) break;
        timeval tv{left / 1000, (left % 1000) * 1000};
        if (select(0, &rd, nullptr, nullptr, &tv) <= 0) break;
        SOCKET s = accept(l, nullptr, nullptr);
        if (s == INVALID_SOCKET) break;
        ++served;
        unsigned char req[271];
        if (!recv_exact(s, req, sizeof req)) {
            say("close");
            closesocket(s);
            continue;
        }
        std::string hex;
        char two[3];
        for (unsigned char c : req) {
            snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        say("request %s", hex);
        if (mode != "silent") {
            std::vector<unsigned char> r = make_reply(mode, jpeg);
            if (send_all(s, r.data(), r.size(), split)) say("sent %s", std::to_string(r.size()));
            else say("error send");
        }
        // hold the connection until the client closes it or the life ends
        unsigned char sink[256];
        for (;;) {
            fd_set cr;
            FD_ZERO(&cr);
            FD_SET(s, &cr);
            long rest = (long)(end - GetTickCount());
            if (rest <= 0) break;
            timeval ct{rest / 1000, (rest % 1000) * 1000};
            if (select(0, &cr, nullptr, nullptr, &ct) <= 0) break;
            if (recv(s, reinterpret_cast<char*>(sink), sizeof sink, 0) <= 0) {
                say("close");
                break;
            }
        }
        closesocket(s);
    }
    closesocket(l);
    WSACleanup();
    return 0;
}
