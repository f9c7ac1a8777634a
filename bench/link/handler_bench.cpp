// Game messages per second through the game-login handler (Send -> test connection
// server echo -> Recv, bodies under AES, method 3) for 64 B, 1 KiB and 16 KiB bodies,
// against a plain client on one WinSock socket that frames and ciphers the same
// messages with the client API, in the same run; and the login time of both.
//
//   bench_link.exe [messages per figure at 1 KiB, default 5000]
//
// Run from the build's bin folder (it loads Linkwright.dll and starts connsvr.exe).
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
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
const int kMethod = 3;
const int kWindow = 64;  // messages in flight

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

// Logs in through the handler; the seconds it took, or a negative value.
double HandlerLogin(IGameServerLinkwright* h, Waiter* waiter, YDRMeta* meta, int port)
{
    h->SetCallback(waiter);
    if (!h->Initialize(0, 65536, kMethod, 0, 0, meta, meta, 1)) return -1;
    h->SetQueueLength(16 << 20);
    LoginInfo login = {};
    login.ulUin = 10001;
    memcpy(login.abGameKey, kGameKey, 16);
    char sig[256];
    int sigLength = sizeof sig;
    if (!h->BuildUnifiedSig(10001, kGameKey, 16, sig, &sigLength)) return -1;
    login.bSigLen = static_cast<uint8_t>(sigLength);
    memcpy(login.abSig, sig, sigLength);
    double start = Now();
    if (!h->CreateInitConnection(L"127.0.0.1", static_cast<unsigned short>(port), &login)) return -1;
    while (!waiter->done && Now() - start < 10) {
        PumpOnce();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return waiter->ok ? Now() - start : -1;
}

// Messages per second echoed through the handler.
double HandlerRate(IGameServerLinkwright* h, int size, int count)
{
    std::vector<char> body(size, 'h'), in(size + 64);
    int sent = 0, received = 0;
    double start = Now();
    while (received < count) {
        while (sent < count && sent - received < kWindow) {
            if (h->Send(body.data(), size) != 1) return -1;
            ++sent;
        }
        int got = h->Recv(in.data(), static_cast<int>(in.size()));
        if (got < 0) return -1;
        if (got == 0) {
            if (Now() - start > 60) return -1;
            Sleep(0);
            continue;
        }
        ++received;
    }
    return count / (Now() - start);
}

// The plain client: one blocking socket, the client API's framing and cipher.
struct RawClient {
    HWZCLT h = nullptr;
    double loginSeconds = -1;
    explicit RawClient(const std::string& address)
    {
        double start = Now();
        if (ywzapi_connect(address.c_str(), 3000, &h) < 0) return;
        ywzapi_set_metas(h, Meta(), Meta());
        // The server checks unified signatures under the handler's signature key.
        if (ywzapi_handshake(h, 10001, YWZAPI_UNIFIED_SIG_KEY, 3, 3000, kMethod, 1) != 0) {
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
            if (r < 0) {
                fprintf(stderr, "bench_link: raw receive failed: %d, error %d\n", r, ywzapi_get_error(h));
                return -1;
            }
            if (r == 1) ++received;
            else if (Now() - start > 60) return -1;
        }
        return count / (Now() - start);
    }
};

void Line(const char* name, double value, const char* unit, double peer, const char* peerUnit)
{
    printf("bench: %s %.1f %s vs raw-winsock-client %.1f %s ratio %.2f\n", name, value, unit, peer, peerUnit,
           peer > 0 ? value / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    int base = argc > 1 ? atoi(argv[1]) : 5000;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    HMODULE dll = LoadLibraryA("Linkwright.dll");
    InvokeFn invoke = dll ? reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke")) : nullptr;
    if (!invoke) {
        fprintf(stderr, "bench_link: Linkwright.dll not loaded\n");
        return 1;
    }
    // The handler loads the game's message description itself.
    std::vector<char> image = GameImage();
    int imageLength = static_cast<int>(image.size());

    struct Size {
        const char* name;
        int bytes;
        int count;
    };
    const Size sizes[] = {{"link-echo-64B", 64, base * 2}, {"link-echo-1KiB", 1024, base}, {"link-echo-16KiB", 16384, base / 8}};
    double handlerLogin = 0, rawLogin = 0;
    int logins = 0;
    for (const Size& size : sizes) {
        connsvr::Process server("--key Lw-UnifiedSig-K1 --conns 2 --life 300000 --script "
                                "syn,ident,queinfo:1:1:0,chgskey,echo");
        if (server.port() == 0) {
            fprintf(stderr, "bench_link: connsvr.exe did not start\n");
            return 1;
        }
        IGameServerLinkwright* h = nullptr;
        invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, reinterpret_cast<void**>(&h));
        YDRMeta* meta = h ? h->LoadMetaFromBuffer(image.data(), imageLength, "GameMsg") : nullptr;
        Waiter waiter;
        double login = h && meta ? HandlerLogin(h, &waiter, meta, server.port()) : -1;
        double rate = login >= 0 ? HandlerRate(h, size.bytes, size.count) : -1;
        if (h) {
            h->Close();
            h->Release();
        }
        RawClient raw(server.address());
        double rawRate = raw.loginSeconds >= 0 ? raw.Rate(size.bytes, size.count) : -1;
        if (rate < 0 || rawRate < 0) {
            fprintf(stderr, "bench_link: %s failed (handler %.1f, raw %.1f)\n", size.name, rate, rawRate);
            return 1;
        }
        Line(size.name, rate, "msg/s", rawRate, "msg/s");
        handlerLogin += login;
        rawLogin += raw.loginSeconds;
        ++logins;
    }
    Line("link-login", handlerLogin / logins * 1000, "ms", rawLogin / logins * 1000, "ms");
    FreeLibrary(dll);
    return 0;
}
