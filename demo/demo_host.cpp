// The login demo: a game-client host that loads Linkwright.dll by path, takes the
// game-login handler from Invoke (1420), logs an account into a connection server,
// exchanges a few game messages and closes, printing each step as it happens.
//
//   demo_host.exe --port N [options]      (--help lists them)
//
// It compiles against the DLL's public header alone. Exit status 0 when every step the
// options ask for succeeded.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "linkwright_host.h"

// The game's message description: an image built into the demo at build time.
extern "C" const unsigned char demo_game_metalib[];
// The array has no length in its type here, so the size has to travel in the separate variable
// below; main passes both to LoadMetaFromBuffer.
extern "C" const unsigned int demo_game_metalib_size;

namespace {

// GetProcAddress returns an untyped pointer, so nothing checks this signature: calling convention
// and parameters must match the DLL's export exactly. main takes a nonzero return as success and
// the second parameter as the place for the handler pointer.
typedef int(__cdecl* InvokeFn)(int, void**);

// 17 is 16 key characters plus the terminating zero; the users of the key pass or copy 16 bytes,
// without the zero.
const char kGameKey[17] = "GAMEKEY-01234567";  // the account's game key (the server's unified-sig check holds it)
// An array rather than a pointer, so that sizeof kBlob - 1 gives the text length: 25 - 1 = 24
// bytes.
const char kBlob[] = "demo-authentication-blob";

struct Options {
    // 0 stands for "not given"; Parse refuses to go on with it.
    int port = 0;
    int method = 3;
    bool blob = false;
    bool relay = false;
    int messages = 3;
    uint32_t uin = 10001;
    std::string socks;
    std::string dll = "Linkwright.dll";
    // Milliseconds, applied afresh to the login, the relay and the picture, so a run using all
    // three can wait up to three times this long.
    int wait = 15000;
    int expectError = 0;  // a login the server refuses: success when it fails with this code
    int picturePort = 0;  // a picture server on this loopback port: fetch the verification picture
};

// Links the DLL's callbacks to the waits in main and FetchPicture: a handler prints its event and
// may set a flag, and the condition given to Pump reads that flag. Flags are not cleared between
// login and relay, so the relay needs its own flag: loggedIn is already true by then.
struct Progress : IGameServerLinkwrightCallback {
    bool loggedIn = false, relayed = false, failed = false;
    int error = 0;
    int OnQueueInfo(IGameServerLinkwright*, const YPDUEXTQUEINFO* info) override
    {
        printf("demo: in the queue: position %d of %d, about %d s to wait\n", info->iPos, info->iMax, info->iWaitTime);
        return 1;
    }
    int OnLoginOk(IGameServerLinkwright*) override
    {
        printf("demo: login ok\n");
        loggedIn = true;
        return 1;
    }
    int OnLoginError(IGameServerLinkwright*, int code) override
    {
        printf("demo: login failed: error code %d\n", code);
        failed = true;
        error = code;
        return 1;
    }
    int OnRelayOk(IGameServerLinkwright*) override
    {
        printf("demo: relay ok\n");
        relayed = true;
        return 1;
    }
    int OnRelayError(IGameServerLinkwright*, int code) override
    {
        printf("demo: relay failed: error code %d\n", code);
        failed = true;
        error = code;
        return 1;
    }
    // Sets no flag, so a stop alone does not end the login wait; that takes OnLoginOk,
    // OnLoginError or the timeout. main prints the reason again from GetStopReason when the login
    // did not succeed.
    int OnStop(IGameServerLinkwright*, int reason) override
    {
        printf("demo: the server stopped the login: reason %d\n", reason);
        return 1;
    }
    int OnZevQuery(const unsigned char*, unsigned short, int count, const ZEV_ITEM*, unsigned char) override
    {
        printf("demo: the server asks for account verification (%d factors)\n", count);
        return 1;
    }
    int OnZevVerifyOk() override
    {
        printf("demo: account verification ok\n");
        return 1;
    }
    int OnZevVerifyFail(const wchar_t* text) override
    {
        printf("demo: account verification failed: %ls\n", text ? text : L"");
        return 1;
    }
    // Copies the path, because FetchPicture uses it after this call has returned. wcsnlen stops at
    // capacity if no terminator comes earlier, and a null path becomes an empty string. The flag
    // is set last, once the path is in place.
    int OnPicture(const wchar_t* path, int capacity) override
    {
        picture.assign(path ? path : L"", path ? wcsnlen(path, capacity) : 0);
        gotPicture = true;
        return 1;
    }
    std::wstring picture;
    bool gotPicture = false;
};

const char kUsage[] =
    "usage: demo_host --port N [options]\n"
    "  Logs an account into the connection server on 127.0.0.1:N through Linkwright.dll,\n"
    "  exchanges game messages with the server's echo and closes.\n"
    "  --method M         body cipher: 0 none, 2 salted TEA, 3 AES-CBC (default), 4 salted AES\n"
    "  --auth unified|blob  unified signature (default) or an authentication blob\n"
    "  --relay            log in, keep the identity, close, come back with a relay connection\n"
    "  --messages N       game messages to exchange (default 3)\n"
    "  --uin N            the account (default 10001)\n"
    "  --socks HOST:PORT  connect through a SOCKS5 proxy\n"
    "  --dll PATH         the DLL to load (default Linkwright.dll)\n"
    "  --wait MS          how long to wait for the login (default 15000)\n"
    "  --expect-error C   the server refuses the login: succeed when it fails with code C\n"
    "  --picture PORT     after the messages, fetch the verification picture from the picture\n"
    "                     server on 127.0.0.1:PORT (ZEVPicServer.xml is written beside the demo)\n"
    "  --help             this text\n";

// 1 parsed, 0 help asked for, -1 bad arguments
int Parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--help" || k == "-h") return 0;
        // Takes the next argument and moves the loop's own i past it, so the value is not read as
        // an option. If nothing follows, the result is empty: a final "--port" gives atoi("") = 0,
        // which the check at the end rejects.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (k == "--port") o->port = atoi(value().c_str());
        else if (k == "--method") o->method = atoi(value().c_str());
        else if (k == "--auth") o->blob = value() == "blob";
        else if (k == "--relay") o->relay = true;
        else if (k == "--messages") o->messages = atoi(value().c_str());
        else if (k == "--uin") o->uin = strtoul(value().c_str(), nullptr, 10);
        else if (k == "--socks") o->socks = value();
        else if (k == "--dll") o->dll = value();
        else if (k == "--wait") o->wait = atoi(value().c_str());
        else if (k == "--expect-error") o->expectError = atoi(value().c_str());
        else if (k == "--picture") o->picturePort = atoi(value().c_str());
        else return -1;
    }
    return o->port > 0 ? 1 : -1;
}

// Runs the thread's message loop until done() or the time is up.
template <class Done>
bool Pump(Done done, int milliseconds)
{
    // The condition may have side effects (Exchange receives data in it), so once it has returned
    // true it must not be called again; both ways out of the loop on success keep to that.
    DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, that is 32 ms.
        if (GetTickCount() - start > static_cast<DWORD>(milliseconds)) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // The messages just dispatched may have met the condition; testing here saves a further
        // wait.
        if (done()) break;
        // Sleeps until input arrives, but at most 10 ms, so that a condition no window message
        // announces is still polled.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Sets the handler up for one connection. The relay path calls it a second time on the same
// handler after Close, so whatever a connection needs, proxy included, belongs here.
bool Prepare(IGameServerLinkwright* h, const Options& o, YDRMeta* meta)
{
    if (!h->Initialize(0, 65536, o.method, 0, 0, meta, meta, 1)) {
        printf("demo: Initialize failed\n");
        return false;
    }
    if (!o.socks.empty()) {
        ProxyInfo proxy = {};
        proxy.nProxyType = 1;
        size_t colon = o.socks.find(':');
        std::string host = o.socks.substr(0, colon);
        MultiByteToWideChar(CP_ACP, 0, host.c_str(), -1, proxy.szProxyHost, 31);
        proxy.usProxyPort = static_cast<uint16_t>(atoi(o.socks.substr(colon + 1).c_str()));
        h->SetProxyInfo(&proxy);
        printf("demo: through the SOCKS5 proxy %s\n", o.socks.c_str());
    }
    return true;
}

// Sends the game messages and reads their echoes; true when each came back in order.
bool Exchange(IGameServerLinkwright* h, int count)
{
    std::vector<char> buffer(65536);
    for (int i = 1; i <= count; ++i) {
        char text[64];
        // The length leaves out the terminating zero, so "game message 1" is sent as 14 bytes.
        int length = snprintf(text, sizeof text, "game message %d", i);
        if (h->Send(text, length) <= 0) {
            printf("demo: Send failed\n");
            return false;
        }
        printf("demo: sent \"%s\"\n", text);
        int got = 0;
        // A result of 0 keeps the wait going; a positive or negative one ends it and stays in got.
        // Pump's own result is not needed, since a timeout leaves got at 0 and the next test
        // catches that.
        Pump([&] { return (got = h->Recv(buffer.data(), static_cast<int>(buffer.size()))) != 0; }, 5000);
        if (got <= 0) {
            printf("demo: Recv gave %d\n", got);
            return false;
        }
        // The precision bounds the print to the bytes received, which need not end in a zero.
        printf("demo: received \"%.*s\"\n", got, buffer.data());
        // Lengths are compared first, so memcmp runs only over bytes that were received. Sending
        // the next message only after this match is what checks the order.
        if (got != length || memcmp(buffer.data(), text, length) != 0) return false;
    }
    return true;
}

// The picture server's list beside the executable, then the picture: true when
// OnPicture named a file that exists.
bool FetchPicture(IGameServerLinkwright* h, Progress* progress, int port, int wait)
{
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string folder(exe, n);
    // Cuts at the last backslash: "C:\demo\demo_host.exe" becomes "C:\demo".
    folder = folder.substr(0, folder.rfind('\\'));
    std::string list = folder + "\\ZEVPicServer.xml";
    // Replaces a list left by an earlier run, since the port may differ. It is written and closed
    // before StartPicServer, so the complete list is on disk by then.
    FILE* f = fopen(list.c_str(), "wb");
    if (!f) {
        printf("demo: cannot write %s\n", list.c_str());
        return false;
    }
    fprintf(f, "<Server>\n  <ZEVPicServer count=\"1\" SectionTimeOut=\"10000\" TotalTimeOut=\"20000\">\n"
               "    <server1 catalog=\"0\" host=\"127.0.0.1\"/>\n"
               "    <portlist count=\"1\" port1=\"%d\"/>\n  </ZEVPicServer>\n</Server>\n", port);
    fclose(f);
    h->SetPicKey("0A1B2C3D", 8);
    int started = h->StartPicServer();
    printf("demo: StartPicServer gave %d (picture server 127.0.0.1:%d)\n", started, port);
    if (started != 1) return false;
    // The flag, not Pump's result, decides below; a picture reported before the wait starts is
    // seen by Pump's first test.
    Pump([&] { return progress->gotPicture; }, wait);
    if (!progress->gotPicture) {
        printf("demo: no picture within %d ms\n", wait);
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(progress->picture.c_str(), GetFileExInfoStandard, &data)) {
        printf("demo: OnPicture named %ls, which does not exist\n", progress->picture.c_str());
        return false;
    }
    // The low 32 bits of the size are enough for a file below 4 GiB.
    printf("demo: picture written: %ls (%lu bytes)\n", progress->picture.c_str(), data.nFileSizeLow);
    return true;
}

}  // namespace

// After setup, ok carries the outcome: a later step runs only while it is true, and a failure
// falls through to the common Close and Release at the end. Exit status is 2 for bad arguments and
// 1 for a failed step.
int main(int argc, char** argv)
{
    // Unbuffered, so that steps show at once even when the output goes to a pipe or file.
    setvbuf(stdout, nullptr, _IONBF, 0);
    Options o;
    int parsed = Parse(argc, argv, &o);
    if (parsed <= 0) {
        fputs(kUsage, parsed == 0 ? stdout : stderr);
        return parsed == 0 ? 0 : 2;
    }
    printf("demo: loading %s\n", o.dll.c_str());
    HMODULE dll = LoadLibraryA(o.dll.c_str());
    if (!dll) {
        printf("demo: LoadLibrary failed (%lu)\n", GetLastError());
        return 1;
    }
    InvokeFn invoke = reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke"));
    IGameServerLinkwright* h = nullptr;
    if (!invoke || !invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, reinterpret_cast<void**>(&h)) || !h) {
        printf("demo: the DLL gave no game-login handler\n");
        return 1;
    }
    printf("demo: Invoke(1420) gave the game-login handler\n");

    // The game's message description (here the protocol's own head record, 4110 bytes).
    YDRMeta* meta = h->LoadMetaFromBuffer(reinterpret_cast<const char*>(demo_game_metalib),
                                          static_cast<int>(demo_game_metalib_size), "YPDUHead");
    if (!meta) {
        printf("demo: no message description\n");
        return 1;
    }

    Progress progress;
    // The handler is given a pointer to a local, so progress has to outlive it; both ways out
    // after this point call Release before main returns.
    h->SetCallback(&progress);
    bool ok = Prepare(h, o, meta);

    LoginInfo login = {};
    login.ulUin = o.uin;
    const wchar_t* host = L"127.0.0.1";
    int started = 0;
    if (ok && o.blob) {
        memcpy(login.abGameKey, "APKEY-0123456789", 16);
        printf("demo: logging in account %u (blob authentication, method %d)\n", o.uin, o.method);
        started = h->CreateInitConnectionEx(host, static_cast<unsigned short>(o.port), &login, sizeof kBlob - 1, kBlob);
    } else if (ok) {
        memcpy(login.abGameKey, kGameKey, 16);
        char sig[256];
        // Holds the buffer's capacity on the way in and the signature's length on the way out.
        int sigLength = sizeof sig;
        // The limit of 128 also guarantees that the length fits the uint8_t bSigLen below.
        if (!h->BuildUnifiedSig(o.uin, kGameKey, 16, sig, &sigLength) || sigLength > 128) {
            printf("demo: BuildUnifiedSig failed\n");
            ok = false;
        } else {
            login.bSigLen = static_cast<uint8_t>(sigLength);
            memcpy(login.abSig, sig, sigLength);
            printf("demo: logging in account %u (unified signature, method %d)\n", o.uin, o.method);
            started = h->CreateInitConnection(host, static_cast<unsigned short>(o.port), &login);
        }
    }
    if (ok && !started) {
        printf("demo: the login did not start: error code %d\n", h->GetLastErrorCode());
        ok = false;
    }
    if (ok) {
        Pump([&] { return progress.loggedIn || progress.failed; }, o.wait);
        if (!progress.loggedIn) {
            if (!progress.failed) printf("demo: no answer within %d ms\n", o.wait);
            printf("demo: error code %d, stop reason %d\n", h->GetLastErrorCode(), h->GetStopReason());
            // the client API's own error, while its connection still exists
            int api = h->GetApiErrorCode();
            if (api != GSL_API_ERR_NO_CONNECTION)
                printf("demo: client API error %d (%s)\n", api, h->GetApiErrorText() ? h->GetApiErrorText() : "");
            ok = false;
        }
        // Ends the run whichever way the login went: a login that succeeds, times out or fails
        // with another code counts as FAILED here. Relay, messages and picture are skipped.
        if (o.expectError) {
            bool expected = progress.failed && progress.error == o.expectError;
            printf("demo: the login ended with %d as expected: %s\n", o.expectError, expected ? "yes" : "no");
            h->Close();
            h->Release();
            FreeLibrary(dll);
            printf("demo: %s\n", expected ? "done" : "FAILED");
            return expected ? 0 : 1;
        }
    }
    if (ok && o.relay) {
        YPDUIDENTINFO ident = {};
        char key[16];
        int keyLength = sizeof key;
        // Identity and key are fetched before Close, because the relay connection is built from
        // them afterwards.
        ok = h->GetIdentInfo(&ident, key, &keyLength);
        printf("demo: identity position %d kept; closing and relaying\n", ident.iPos);
        h->Close();
        // Short-circuiting stops the chain at the first failure, so no relay is tried without an
        // identity or a prepared handler.
        ok = ok && Prepare(h, o, meta) &&
             h->CreateRelayConnection(o.uin, 1, host, static_cast<unsigned short>(o.port), key, keyLength, &ident);
        // The key is wiped as soon as the relay call has used it; unlike a plain memset, this call
        // is not optimised away.
        SecureZeroMemory(key, sizeof key);
        if (ok) Pump([&] { return progress.relayed || progress.failed; }, o.wait);
        ok = ok && progress.relayed;
    }
    if (ok) ok = Exchange(h, o.messages);
    if (ok && o.picturePort) ok = FetchPicture(h, &progress, o.picturePort, o.wait);
    h->Close();
    printf("demo: closed\n");
    // Release must come before FreeLibrary, because the handler's code lives in the DLL and is
    // gone once that is unloaded.
    h->Release();
    FreeLibrary(dll);
    printf("demo: %s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}
