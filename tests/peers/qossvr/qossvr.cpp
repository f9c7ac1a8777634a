// Test QoS server on loopback UDP.
//
//   qossvr [--port N] [--drop N] [--out FILE] [--connd IP] [--connd-port P]
//          [--mask M] [--gamesvr IP]... [--reply MODE] [--hold MS]
//
// Binds 127.0.0.1 (port 0 by default) and prints "port <n>" on a line of its
// own.  Drops the first N datagrams it receives, answers server-list and
// other GET requests with a GET reply naming one QoS server (IP and port of
// --connd, by default itself) and its game servers, answers speed probes, and
// records every report: one line "report <hex of the datagram>" in FILE
// (--out), or on standard output without --out.  Ends when its standard input closes.
//
// --reply MODE changes the GET reply: ok (default), silent (none),
// truncated (first half only), badmagic, badstring (a server address whose
// length exceeds its slot), noconnd (an empty server list), bigcount
// (33 servers announced), badseq-once and badcmd-once (the first reply with a
// wrong sequence or command, the later ones right).
// --hold MS keeps each speed probe MS milliseconds before answering it; the answer
// says so with its receive and send times.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qos_wire.h"

using namespace qoswire;

namespace {

struct Options {
    int port = 0, drop = 0;
    std::string out, connd = "127.0.0.1", mask = "0.0.0.0", reply = "ok";
    int conndPort = 0, hold = 0;
    std::vector<std::string> gamesvrs;
};

DWORD WINAPI watch_stdin(void*) {
    char buf[64];
    DWORD n;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    ExitProcess(0);
    return 0;
}

std::vector<uint8_t> get_reply(const Options& o, uint16_t flags, int replies) {
    Bytes body;
    body.u16(77).u16(0).u16(7).u16(flags);  // Score, QosNum, GroupID, QosResFlag
    if (o.reply == "noconnd") {
        body.u32(0);
    } else if (o.reply == "bigcount") {
        body.u32(33);
        for (int i = 0; i < 33; i++) body.str(o.connd).u32(uint32_t(o.conndPort));
    } else if (o.reply == "badstring") {
        body.u32(1).u32(40);
        for (int i = 0; i < 40; i++) body.u8(i == 39 ? 0 : '1');
        body.u32(uint32_t(o.conndPort));
    } else {
        body.u32(1).str(o.connd).u32(uint32_t(o.conndPort));
    }
    body.str(o.mask).u32(uint32_t(o.gamesvrs.size()));
    for (auto& g : o.gamesvrs) body.str(g);
    (void)replies;
    return body.b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") o.port = atoi(v.c_str());
        else if (k == "--drop") o.drop = atoi(v.c_str());
        else if (k == "--out") o.out = v;
        else if (k == "--connd") o.connd = v;
        else if (k == "--connd-port") o.conndPort = atoi(v.c_str());
        else if (k == "--mask") o.mask = v;
        else if (k == "--gamesvr") o.gamesvrs.push_back(v);
        else if (k == "--reply") o.reply = v;
        else if (k == "--hold") o.hold = atoi(v.c_str());
        else {
            fprintf(stderr, "qossvr: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    WSADATA wd;
    WSAStartup(MAKEWORD(2, 2), &wd);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(o.port));
    if (s == INVALID_SOCKET || bind(s, (sockaddr*)&a, sizeof a) != 0) {
        fprintf(stderr, "qossvr: bind failed\n");
        return 1;
    }
    int alen = sizeof a;
    getsockname(s, (sockaddr*)&a, &alen);
    int port = ntohs(a.sin_port);
    if (!o.conndPort) o.conndPort = port;
    printf("port %d\n", port);
    fflush(stdout);
    CloseHandle(CreateThread(nullptr, 0, watch_stdin, nullptr, 0, nullptr));

    int received = 0, replies = 0;
    std::vector<uint8_t> buf(65536);
    for (;;) {
        sockaddr_in from{};
        int flen = sizeof from;
        int n = recvfrom(s, (char*)buf.data(), int(buf.size()), 0, (sockaddr*)&from, &flen);
        if (n < 0) continue;  // e.g. an ICMP error of an earlier send
        if (received++ < o.drop) continue;
        if (n < 16 || get16(&buf[0]) != kMagic) continue;
        uint16_t cmd = get16(&buf[6]);
        uint32_t seq = get32(&buf[12]);
        std::vector<uint8_t> reply;
        if (cmd == kRep) {
            std::string line = "report " + hex(buf.data(), size_t(n));
            if (o.out.empty()) {
                printf("%s\n", line.c_str());
                fflush(stdout);
            } else {
                if (FILE* f = fopen(o.out.c_str(), "ab")) {
                    fprintf(f, "%s\n", line.c_str());
                    fclose(f);
                }
            }
        } else if (cmd == kProbeReq && n >= 24) {
            Bytes body;
            body.raw(std::vector<uint8_t>(buf.begin() + 16, buf.begin() + 24));  // CSendTime
            auto nowUs = [] {
                FILETIME ft;
                GetSystemTimeAsFileTime(&ft);
                return ((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ull) / 10;
            };
            uint64_t received = nowUs();
            if (o.hold > 0) Sleep(DWORD(o.hold));
            uint64_t sent = o.hold > 0 ? nowUs() : received;
            for (uint64_t us : {received, sent}) body.u32(uint32_t(us / 1000000)).u32(uint32_t(us % 1000000));
            reply = message(kProbeRes, seq, body.b);
        } else if (cmd == kGetReq && n >= 24 && o.reply != "silent") {
            uint16_t flags = get16(&buf[20]);
            reply = message(kGetRes, seq, get_reply(o, flags, replies));
            bool first = replies++ == 0;
            if (o.reply == "truncated") reply.resize(reply.size() / 2);
            else if (o.reply == "badmagic") reply[0] = 0x12;
            else if (o.reply == "badseq-once" && first) reply[15] ^= 0x5a;
            else if (o.reply == "badcmd-once" && first) reply[7] = kProbeRes;
        }
        if (!reply.empty()) sendto(s, (const char*)reply.data(), int(reply.size()), 0, (sockaddr*)&from, flen);
    }
}
