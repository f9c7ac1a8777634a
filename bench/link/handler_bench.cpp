// Game messages per second through the game-login handler (Send -> test connection
// server echo -> Recv) for methods 2, 3 and 4 at 64 B, 1 KiB and 16 KiB bodies, against
// a plain client on one blocking WinSock socket that frames and ciphers the same
// messages with the client API, in the same run and against the same server; then the
// plain client against a bare loopback echo of the same byte counts (no framing, no
// cipher: how close the road is to what the machine's loopback gives); and the login
// time of both.
//
//   bench_link.exe [rounds, default 5] [method] [bytes]
//
// A method (2, 3 or 4) and a body size (64, 1024 or 16384) given after the rounds
// measure that one figure alone (and leave out the loopback and login lines).
//
// The server is the test connection server in its quiet echo (no line per message).
// Both clients keep the same number of messages in flight. Every figure is the median
// of the rounds, the handler and the plain client taking turns; a "spread" line after
// each figure gives the lowest and highest round (the machine is shared, so they vary).
// Every Send, Recv and echoed length is checked; a failure ends the run with status 1.
//
// Run from the build's bin folder (it loads Linkwright.dll and starts connsvr.exe).
// Benchmarks are not run by CI.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connsvr_process.h"
#include "image_writer.h"
#include "linkwright_host.h"
#include "ycltapi/ywzapi.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"

namespace {

typedef int(__cdecl* InvokeFn)(int, void**);
const char kGameKey[] = "GAMEKEY-01234567";
const int kWindow = 64;        // messages in flight
const double kRunSeconds = 0.4;  // about how long one round of one figure lasts

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The game's message: room for the largest body measured.
const std::vector<char>& GameImage()
{
    static std::vector<char> image = [] {
        ydrtest::TLib lib;
        lib.name = "benchgame";
        ydrtest::TMeta meta;
        meta.name = "GameMsg";
        ydrtest::TEntry data;
        data.name = "data";
        data.type = "byte";
        data.count = 20000;
        meta.entries.push_back(data);
        lib.metas.push_back(meta);
        return ydrtest::build_image(lib);
    }();
    return image;
}

YDRMeta* Meta() { return ydr_get_meta_by_name(ydrtest::as_lib(GameImage()), "GameMsg"); }

struct Waiter : IGameServerLinkwrightCallback {
    bool done = false, ok = false;
    int OnQueueInfo(IGameServerLinkwright*, const YPDUEXTQUEINFO*) override { return 1; }
    int OnLoginOk(IGameServerLinkwright*) override { return done = ok = true; }
    int OnLoginError(IGameServerLinkwright*, int) override { return done = true; }
    int OnRelayOk(IGameServerLinkwright*) override { return 1; }
    int OnRelayError(IGameServerLinkwright*, int) override { return 1; }
    int OnStop(IGameServerLinkwright*, int) override { return 1; }
    int OnZevQuery(const unsigned char*, unsigned short, int, const ZEV_ITEM*, unsigned char) override { return 1; }
    int OnZevVerifyOk() override { return 1; }
    int OnZevVerifyFail(const wchar_t*) override { return 1; }
    int OnPicture(const wchar_t*, int) override { return 1; }
};

void PumpOnce()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Messages of `size` bytes for about kRunSeconds at the rate of a warm-up run.
int CountFor(double rate) { return std::max(kWindow * 2, static_cast<int>(rate * kRunSeconds)); }

// One logged-in handler on one server connection.
struct HandlerClient {
    IGameServerLinkwright* h = nullptr;
    Waiter waiter;
    double loginSeconds = -1;

    HandlerClient(InvokeFn invoke, int method, int port)
    {
        invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, reinterpret_cast<void**>(&h));
        if (!h) return;
        const std::vector<char>& image = GameImage();
        YDRMeta* meta = h->LoadMetaFromBuffer(image.data(), static_cast<int>(image.size()), "GameMsg");
        h->SetCallback(&waiter);
        if (!meta || !h->Initialize(0, 65536, method, 0, 0, meta, meta, 1)) return;
        h->SetQueueLength(16 << 20);
        LoginInfo login = {};
        login.ulUin = 10001;
        memcpy(login.abGameKey, kGameKey, 16);
        char sig[256];
        int sigLength = sizeof sig;
        if (!h->BuildUnifiedSig(10001, kGameKey, 16, sig, &sigLength) || sigLength > 128) return;
        login.bSigLen = static_cast<uint8_t>(sigLength);
        memcpy(login.abSig, sig, sigLength);
        double start = Now();
        if (!h->CreateInitConnection(L"127.0.0.1", static_cast<unsigned short>(port), &login)) return;
        while (!waiter.done && Now() - start < 10) {
            PumpOnce();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        if (waiter.ok) loginSeconds = Now() - start;
    }
    ~HandlerClient()
    {
        if (!h) return;
        h->Close();
        h->Release();
    }

    // Messages per second echoed; -1 when a call failed or an echo was wrong.
    double Rate(int size, int count)
    {
        std::vector<char> body(size, 'h'), in(size + 64);
        int sent = 0, received = 0;
        double start = Now();
        while (received < count) {
            while (sent < count && sent - received < kWindow) {
                if (h->Send(body.data(), size) != 1) {
                    fprintf(stderr, "bench_link: handler Send failed: %d\n", h->GetLastErrorCode());
                    return -1;
                }
                ++sent;
            }
            int got = h->Recv(in.data(), static_cast<int>(in.size()));
            if (got == 0) {
                if (Now() - start > 60) return -1;
                continue;
            }
            if (got != size || memcmp(in.data(), body.data(), size) != 0) {
                fprintf(stderr, "bench_link: handler Recv gave %d for %d bytes\n", got, size);
                return -1;
            }
            ++received;
        }
        return count / (Now() - start);
    }
};

// The plain client: one blocking socket, the client API's framing and cipher.
struct RawClient {
    HWZCLT h = nullptr;
    double loginSeconds = -1;
    RawClient(const std::string& address, int method)
    {
        double start = Now();
        if (ywzapi_connect(address.c_str(), 3000, &h) < 0) return;
        ywzapi_set_metas(h, Meta(), Meta());
        // The server checks unified signatures under the handler's signature key.
        if (ywzapi_handshake(h, 10001, YWZAPI_UNIFIED_SIG_KEY, 3, 3000, method, 1) != 0) {
            fprintf(stderr, "bench_link: raw login failed: error %d\n", ywzapi_get_error(h));
            return;
        }
        loginSeconds = Now() - start;
    }
    ~RawClient() { ywzapi_free(&h); }

    double Rate(int size, int count)
    {
        std::vector<char> body(size, 'r'), in(size + 64);
        std::vector<unsigned char> head(sizeof(YPDUHEAD));
        int sent = 0, received = 0;
        double start = Now();
        while (received < count) {
            while (sent < count && sent - received < kWindow) {
                if (ywzapi_send_raw_msg(h, nullptr, body.data(), size, 1000) != 0) {
                    fprintf(stderr, "bench_link: raw send failed: error %d\n", ywzapi_get_error(h));
                    return -1;
                }
                ++sent;
            }
            int length = static_cast<int>(in.size());
            int r = ywzapi_recv_raw_msg(h, reinterpret_cast<YPDUHEAD*>(head.data()), in.data(), &length, 100);
            if (r < 0 || (r == 1 && (length != size || memcmp(in.data(), body.data(), size) != 0))) {
                fprintf(stderr, "bench_link: raw receive gave %d (%d bytes), error %d\n", r, length, ywzapi_get_error(h));
                return -1;
            }
            if (r == 1) ++received;
            else if (Now() - start > 60) return -1;
        }
        return count / (Now() - start);
    }
};

// A bare echo on loopback: a thread that sends back every byte it reads.
struct LoopbackEcho {
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET;
    HANDLE thread = nullptr;

    LoopbackEcho()
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int alen = sizeof a;
        if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &alen) != 0)
            return;
        thread = CreateThread(nullptr, 0, Serve, this, 0, nullptr);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(client);
            client = INVALID_SOCKET;
        }
        NoDelay(client);
    }
    ~LoopbackEcho()
    {
        if (client != INVALID_SOCKET) shutdown(client, SD_SEND);
        if (thread) WaitForSingleObject(thread, 5000), CloseHandle(thread);
        if (client != INVALID_SOCKET) closesocket(client);
        closesocket(listener);
    }
    static void NoDelay(SOCKET s)
    {
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    static DWORD WINAPI Serve(void* p)
    {
        LoopbackEcho* self = static_cast<LoopbackEcho*>(p);
        SOCKET s = accept(self->listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) return 1;
        NoDelay(s);
        std::vector<char> buffer(65536);
        for (;;) {
            int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0) break;
            for (int at = 0; at < n;) {
                int w = send(s, buffer.data() + at, n - at, 0);
                if (w <= 0) break;
                at += w;
            }
        }
        closesocket(s);
        return 0;
    }

    // Messages of `size` bytes per second, the same number in flight as the clients.
    double Rate(int size, int count)
    {
        if (client == INVALID_SOCKET) return -1;
        std::vector<char> body(size, 'e'), in(65536);
        long long sentBytes = 0, receivedBytes = 0, total = static_cast<long long>(size) * count;
        double start = Now();
        while (receivedBytes < total) {
            while (sentBytes < total && sentBytes - receivedBytes < static_cast<long long>(kWindow) * size) {
                for (int at = 0; at < size;) {
                    int w = send(client, body.data() + at, size - at, 0);
                    if (w <= 0) return -1;
                    at += w;
                }
                sentBytes += size;
            }
            int n = recv(client, in.data(), static_cast<int>(in.size()), 0);
            if (n <= 0) return -1;
            receivedBytes += n;
        }
        return count / (Now() - start);
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Line(const std::string& name, double value, const char* unit, const std::string& peer, double peerValue)
{
    printf("bench: %s %.1f %s vs %s %.1f %s ratio %.2f\n", name.c_str(), value, unit, peer.c_str(), peerValue, unit,
           peerValue > 0 ? value / peerValue : 0.0);
}

void Spread(const std::string& name, const std::vector<double>& a, const std::vector<double>& b)
{
    printf("  spread %s: %.0f-%.0f vs %.0f-%.0f over %d rounds\n", name.c_str(), *std::min_element(a.begin(), a.end()),
           *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
           *std::max_element(b.begin(), b.end()), static_cast<int>(a.size()));
}

const char* SizeName(int bytes) { return bytes == 64 ? "64B" : bytes == 1024 ? "1KiB" : "16KiB"; }

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int onlyMethod = argc > 2 ? atoi(argv[2]) : 0, onlySize = argc > 3 ? atoi(argv[3]) : 0;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    HMODULE dll = LoadLibraryA("Linkwright.dll");
    InvokeFn invoke = dll ? reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke")) : nullptr;
    if (!invoke) {
        fprintf(stderr, "bench_link: Linkwright.dll not loaded\n");
        return 1;
    }
    const int sizes[] = {64, 1024, 16384};
    std::vector<double> handlerLogins, rawLogins;
    std::vector<std::vector<double>> rawBySize(3);
    for (int method : {2, 3, 4}) {
        for (int s = 0; s < 3; ++s) {
            const int size = sizes[s];
            if ((onlyMethod && method != onlyMethod) || (onlySize && size != onlySize)) continue;
            const std::string tag = "m" + std::to_string(method) + "-" + SizeName(size);
            // a server each for the handler and the plain client (a server serves one
            // connection at a time), both in the same quiet echo
            const char* kServer = "--key Lw-UnifiedSig-K1 --conns 1 --life 600000 --script "
                                  "syn,ident,queinfo:1:1:0,chgskey,echo:quiet";
            connsvr::Process handlerServer(kServer), rawServer(kServer);
            if (handlerServer.port() == 0 || rawServer.port() == 0) {
                fprintf(stderr, "bench_link: connsvr.exe did not start\n");
                return 1;
            }
            HandlerClient handler(invoke, method, handlerServer.port());
            RawClient raw(rawServer.address(), method);
            if (handler.loginSeconds < 0 || raw.loginSeconds < 0) {
                fprintf(stderr, "bench_link: %s: login failed (handler %.3f s, raw %.3f s)\n", tag.c_str(),
                        handler.loginSeconds, raw.loginSeconds);
                return 1;
            }
            handlerLogins.push_back(handler.loginSeconds * 1000);
            rawLogins.push_back(raw.loginSeconds * 1000);
            double warm = raw.Rate(size, kWindow * 4);
            int count = warm > 0 ? CountFor(warm) : 0;
            std::vector<double> h, r;
            for (int round = 0; round < rounds && count > 0; ++round) {
                h.push_back(handler.Rate(size, count));
                r.push_back(raw.Rate(size, count));
                if (h.back() < 0 || r.back() < 0) count = 0;
            }
            if (count == 0) {
                fprintf(stderr, "bench_link: %s failed\n", tag.c_str());
                return 1;
            }
            Line("link-echo-" + tag, Median(h), "msg/s", "raw-winsock-client-" + tag, Median(r));
            Spread("link-echo-" + tag, h, r);
            rawBySize[s].insert(rawBySize[s].end(), r.begin(), r.end());
        }
    }
    // The road against the machine: the plain client (its median over all methods)
    // against a bare loopback echo of the same bytes.
    for (int s = 0; s < 3 && !onlyMethod && !onlySize; ++s) {
        const int size = sizes[s];
        LoopbackEcho echo;
        int count = CountFor(echo.Rate(size, kWindow * 4));
        std::vector<double> e;
        for (int round = 0; round < rounds; ++round) e.push_back(echo.Rate(size, count));
        if (*std::min_element(e.begin(), e.end()) < 0) {
            fprintf(stderr, "bench_link: loopback echo at %d bytes failed\n", size);
            return 1;
        }
        Line(std::string("raw-winsock-client-") + SizeName(size), Median(rawBySize[s]), "msg/s",
             std::string("loopback-echo-") + SizeName(size), Median(e));
        Spread(std::string("raw-winsock-client-") + SizeName(size), rawBySize[s], e);
    }
    if (!onlyMethod && !onlySize)
        Line("link-login", Median(handlerLogins), "ms", "raw-winsock-client-login", Median(rawLogins));
    FreeLibrary(dll);
    return 0;
}
