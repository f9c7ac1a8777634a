// The game-login handler driven as a host drives it, against the scripted test
// connection server on loopback: every road of a login, the game messages after it,
// and the ways it ends.
//
// Built three times from this file:
//   test_host_dll     loads Linkwright.dll by path and takes the handler from Invoke,
//                     exactly as a game client does, and compiles as one does: against
//                     the DLL's public header alone (the server's bytes come from
//                     host_server_bytes.h, which hides the library behind standard types);
//   test_host_timers  links the handler library into the program (LW_HOST_STATIC) so
//                     that fake host timers can be registered with the same registry
//                     the handler uses: the inactivity and connect watchdogs, and the
//                     leak and thread checks after Close and Abort;
//   test_host_log     the same linking (LW_HOST_LOG), run from a folder with a fake
//                     "log.dll": the texts the handler logs, and no secret among them.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connsvr_process.h"
#include "host_server_bytes.h"
#include "linkwright_host.h"
#include "peers/loopback_listener.h"

#include "../support/handler_frames.h"
#include "../support/handler_game_meta.h"
#include "../support/handler_message_loop.h"

#if defined(LW_HOST_STATIC) || defined(LW_HOST_LOG)
#include "../component/fake_host_timers.h"
#include "component/component.h"
#include "handler/game_server_linkwright.h"
#include "../support/handler_log_capture.h"
#include "../support/link_fault_plan.h"
LW_USE_COMPONENT(CGameServerLinkwright);
using fake_timers::FakeHostTimers;
#endif

namespace {

const char kSigKey[] = "Lw-UnifiedSig-K1";   // the key the DLL seals unified signatures under
const char kGameKey[] = "GAMEKEY-01234567";
const char kApKey[] = "APKEY-0123456789";    // what connsvr takes a blob login to stand for
const char kSessionKey[] = "SESSIONKEY-01234";
const char kLogin[] = "syn,ident,queinfo:3:10:5,queinfo:1:10:0,chgskey";

[[maybe_unused]] std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// ---- the handler as the host gets it ----------------------------------------------

typedef int(__cdecl* InvokeFn)(int, void**);

IGameServerLinkwright* NewHandler()
{
    void* out = nullptr;
#if defined(LW_HOST_STATIC) || defined(LW_HOST_LOG)
    HandlerFactory factory = GetHandlerFactory();
    out = factory ? factory() : nullptr;
#else
    static HMODULE dll = LoadLibraryA("Linkwright.dll");
    static InvokeFn invoke = dll ? reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke")) : nullptr;
    if (invoke) invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, &out);
#endif
    return static_cast<IGameServerLinkwright*>(out);
}

using handlertest::GameMeta;
using handlertest::Pump;

// A loopback port where nothing listens: one that was listening a moment ago.
[[maybe_unused]] unsigned short UnusedLoopbackPort()
{
    unsigned short port = 0;
    SOCKET listener = ListenOnLoopback(&port);
    if (listener != INVALID_SOCKET) closesocket(listener);
    return port;
}

struct Recorder : IGameServerLinkwrightCallback {
    std::vector<std::string> events;
    IGameServerLinkwright* handler = nullptr;
    // A verification request to answer each query with (null: none).
    const ZEV_VERIFY_REQ* answer = nullptr;
    int answerResult = 1;
    std::string answerBytes;

    void Add(const std::string& e) { events.push_back(e); }
    bool Has(const std::string& e) const
    {
        for (const std::string& x : events)
            if (x == e) return true;
        return false;
    }
    bool Ended() const
    {
        for (const std::string& x : events)
            if (x == "loginok" || x == "relayok" || x.rfind("loginerror", 0) == 0 || x.rfind("relayerror", 0) == 0)
                return true;
        return false;
    }
    int OnQueueInfo(IGameServerLinkwright*, const YPDUEXTQUEINFO* q) override
    {
        Add("queue " + std::to_string(q->iPos) + "/" + std::to_string(q->iMax) + "/" + std::to_string(q->iWaitTime));
        return 1;
    }
    int OnLoginOk(IGameServerLinkwright*) override { Add("loginok"); return 1; }
    int OnLoginError(IGameServerLinkwright* h, int code) override
    {
        Add("loginerror " + std::to_string(code));
        if (onError) onError(h);
        if (releaseOnError) {
            h->Release();
            handler = nullptr;
        }
        return 1;
    }
    bool releaseOnError = false;
    std::function<void(IGameServerLinkwright*)> onError;  // run inside OnLoginError
    int OnRelayOk(IGameServerLinkwright*) override { Add("relayok"); return 1; }
    int OnRelayError(IGameServerLinkwright*, int code) override { Add("relayerror " + std::to_string(code)); return 1; }
    int OnStop(IGameServerLinkwright*, int reason) override { Add("stop " + std::to_string(reason)); return 1; }
    int OnZevQuery(const unsigned char* sig, unsigned short sigLength, int count, const ZEV_ITEM* items,
                   unsigned char common) override
    {
        std::string e = "zevquery " + std::to_string(count) + " sig=" +
                        std::string(reinterpret_cast<const char*>(sig), sigLength) + " common=" + std::to_string(common);
        for (int i = 0; i < count; ++i) e += " item" + std::to_string(items[i].bZvItemId);
        Add(e);
        if (answer) {
            std::vector<char> net(4096);
            int length = static_cast<int>(net.size());
            answerResult = handler->SendZevVerify(answer, net.data(), &length);
            answerBytes.assign(net.data(), length > 0 ? length : 0);
        }
        return 1;
    }
    int OnZevVerifyOk() override { Add("zevok"); return 1; }
    int OnZevVerifyFail(const wchar_t* text) override
    {
        char narrow[600] = {};
        if (text) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
        Add(std::string("zevfail ") + (text ? narrow : "(null)"));
        return 1;
    }
    int OnPicture(const wchar_t*, int) override { return 1; }
};

// The answer to the test server's query: one mobile-token factor, code "123456".
[[maybe_unused]] ZEV_VERIFY_REQ TokenAnswer()
{
    ZEV_VERIFY_REQ request = {};
    request.dwOpId = 77;
    request.wQuerySigLen = 6;
    memcpy(request.szQuerySigBuff, "QSIG-1", 6);
    request.bZvItemNum = 1;
    request.stZvItemInfo.bZvItemId = ZEV_ITEM_TYPE_MOBILE_TOKEN;
    request.stZvItemInfo.stContentBuff.stZvMobileToken.bTokenCodeLen = 6;
    memcpy(request.stZvItemInfo.stContentBuff.stZvMobileToken.szTokenCodeBuff, "123456", 6);
    return request;
}

// One handler with its recorder and (optionally) a server.
class Host : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void SetUp() override
    {
        h = NewHandler();
        ASSERT_NE(nullptr, h);
        rec.handler = h;
        h->SetCallback(&rec);
        meta = GameMeta(h);
        ASSERT_NE(nullptr, meta);
    }
    void TearDown() override
    {
        if (h) h->Release();
        h = nullptr;
        server.reset();
    }
    void Serve(const std::string& args) { server.reset(new connsvr::Process("--key " + std::string(kSigKey) + " " + args)); }
    unsigned short Port() const { return static_cast<unsigned short>(server ? server->port() : 0); }
    bool Init(int method) { return h->Initialize(0, 65536, method, 0, 0, meta, meta, 7) != 0; }

    LoginInfo Login(uint32_t uin = 10001)
    {
        LoginInfo login = {};
        login.ulUin = uin;
        memcpy(login.abGameKey, kGameKey, 16);
        char sig[256];
        int length = sizeof sig;
        EXPECT_EQ(1, h->BuildUnifiedSig(uin, kGameKey, 16, sig, &length));
        login.bSigLen = static_cast<uint8_t>(length);
        memcpy(login.abSig, sig, length);
        return login;
    }
    bool StartLogin(int method)
    {
        if (!Init(method)) return false;
        LoginInfo login = Login();
        return h->CreateInitConnection(L"127.0.0.1", Port(), &login) != 0;
    }
    bool WaitEnd(int ms = 10000) { return Pump(ms, [&] { return rec.Ended(); }); }
    // The callbacks of one login against a server running this script.
    std::vector<std::string> LoginEvents(const std::string& script, int method)
    {
        rec.events.clear();
        Serve("--script " + script);
        if (!StartLogin(method)) return {"(not started)"};
        if (!WaitEnd()) rec.events.push_back("(no end)");
        return rec.events;
    }
    // Sends `count` texts (prefix and a number) one by one, each expected back through Recv.
    void ExpectEchoes(const std::string& prefix, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::string text = prefix + std::to_string(i);
            ASSERT_EQ(1, h->Send(text.data(), static_cast<int>(text.size())));
            EXPECT_EQ(text, Next());
        }
    }
    // The next body through Recv, "" after ms without one; *code gets a non-positive result.
    std::string Next(int ms = 5000, int* code = nullptr, int capacity = 65536)
    {
        std::vector<char> buffer(capacity);
        int got = 0;
        Pump(ms, [&] { return (got = h->Recv(buffer.data(), capacity)) != 0; });
        if (code) *code = got;
        return got > 0 ? std::string(buffer.data(), got) : std::string();
    }

    IGameServerLinkwright* h = nullptr;
    YDRMeta* meta = nullptr;
    Recorder rec;
    std::unique_ptr<connsvr::Process> server;
};

#if !defined(LW_HOST_STATIC) && !defined(LW_HOST_LOG)

// ---- logins, one row per road ---------------------------------------------------------

struct LoginRow {
    const char* name;
    int method;
    bool blob;
};

TEST_F(Host, EveryMethodLogsInWithQueueProgressAndEchoesMessages)
{
    const LoginRow rows[] = {
        {"plain", 0, false}, {"salted TEA", 2, false}, {"AES-CBC", 3, false}, {"salted AES", 4, false},
        {"AES blob", 3, true}, {"TEA blob", 2, true},
    };
    for (const LoginRow& row : rows) {
        SCOPED_TRACE(row.name);
        rec.events.clear();
        Serve("--script " + std::string(kLogin) + ",echo");
        ASSERT_TRUE(Init(row.method));
        LoginInfo login = Login();
        if (row.blob) {
            memcpy(login.abGameKey, kApKey, 16);
            const char blob[] = "a-blob";
            ASSERT_NE(0, h->CreateInitConnectionEx(L"127.0.0.1", Port(), &login, 6, blob));
        } else {
            ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", Port(), &login));
        }
        ASSERT_TRUE(WaitEnd());
        // SYN and IDENT never reach the host; the queue does, in order, before the login.
        ASSERT_EQ((std::vector<std::string>{"queue 3/10/5", "queue 1/10/0", "loginok"}), rec.events);
        EXPECT_EQ(0, h->GetLastErrorCode());
        EXPECT_NE(-1, h->GetSocket());
        std::string auth = server->wait_for("auth", 3000);
        EXPECT_EQ("synack ok", server->wait_for("synack", 3000));
        EXPECT_NE(std::string::npos, auth.find(row.blob ? "type=4" : "type=3")) << auth;
        EXPECT_NE(std::string::npos, auth.find("method=" + std::to_string(row.method) + " service=7 ok")) << auth;
        ASSERT_NO_FATAL_FAILURE(ExpectEchoes("message ", 3));
        EXPECT_EQ(1, h->Close());
        EXPECT_EQ("close", server->wait_for("close", 3000));
        EXPECT_EQ(-22, h->GetLastErrorCode());
        EXPECT_EQ(1, h->Close());  // a second Close has nothing left to send
    }
}

// The benchmarks' echo: the same echo without a line per message, and the count at the end.
TEST_F(Host, QuietEchoSaysOnlyHowManyItEchoed)
{
    Serve("--script " + std::string(kLogin) + ",echo:quiet");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    ASSERT_NO_FATAL_FAILURE(ExpectEchoes("quiet ", 3));
    EXPECT_EQ(1, h->Close());
    EXPECT_EQ("echoed 3", server->wait_for("echoed", 3000));
    EXPECT_EQ("close", server->wait_for("close", 3000));
    for (const std::string& line : server->lines()) EXPECT_NE(0u, line.find("game ")) << line;
}

TEST_F(Host, BlobThenSignatureLoginSendsTheSignature)
{
    Serve("--conns 2 --script " + std::string(kLogin) + ",echo");
    ASSERT_TRUE(Init(3));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnectionEx(L"127.0.0.1", Port(), &login, 4, "blob"));
    ASSERT_TRUE(WaitEnd());
    h->Close();
    rec.events.clear();
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    EXPECT_TRUE(rec.Has("loginok"));
    EXPECT_NE(std::string::npos, server->wait_for("auth", 3000).find("type=4"));
    EXPECT_NE(std::string::npos, server->wait_for("auth", 3000).find("type=3 method=3 service=7 ok"));
}

TEST_F(Host, RelayWithTheKeptIdentityAndKey)
{
    Serve("--conns 2 --script " + std::string(kLogin) + "|ident,echo");
    YPDUIDENTINFO ident;
    memset(&ident, 0xCC, sizeof ident);
    char key[16];
    memset(key, 0xCC, sizeof key);
    int keyLength = 16;
    EXPECT_FALSE(h->GetIdentInfo(&ident, key, &keyLength));  // nothing before login
    EXPECT_EQ(0xCC, static_cast<unsigned char>(key[0]));
    ASSERT_TRUE(StartLogin(4));
    ASSERT_TRUE(WaitEnd());
    ASSERT_TRUE(rec.Has("loginok"));
    keyLength = 15;
    EXPECT_FALSE(h->GetIdentInfo(&ident, key, &keyLength));
    keyLength = 16;
    ASSERT_TRUE(h->GetIdentInfo(&ident, key, &keyLength));
    EXPECT_EQ(16, keyLength);
    EXPECT_EQ(7, ident.iPos);
    EXPECT_EQ(0, memcmp(ident.szIdent, "IDENTIDENTIDENT1", 16));
    EXPECT_EQ(0, memcmp(key, kSessionKey, 16));
    h->Close();

    rec.events.clear();
    ASSERT_TRUE(Init(4));
    ASSERT_NE(0, h->CreateRelayConnection(10001, 2, L"127.0.0.1", Port(), key, 16, &ident));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ((std::vector<std::string>{"relayok"}), rec.events);
    EXPECT_NE(std::string::npos, server->wait_for("relay", 3000).find("uin=10001 pos=7 type=2 method=4 ok"));
    char relayKey[16];
    keyLength = 16;
    ASSERT_TRUE(h->GetIdentInfo(&ident, relayKey, &keyLength));
    EXPECT_EQ(0, memcmp(relayKey, kSessionKey, 16));
    ASSERT_EQ(1, h->Send("after relay", 11));
    EXPECT_EQ("after relay", Next());
}

TEST_F(Host, AShortRelayKeyIsNotCompletedWithAnEarlierKeysBytes)
{
    Serve("--conns 3 --script " + std::string(kLogin) + "|ident,echo|ident,echo");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    YPDUIDENTINFO ident;
    char key[16];
    int keyLength = 16;
    ASSERT_TRUE(h->GetIdentInfo(&ident, key, &keyLength));
    h->Close();
    rec.events.clear();
    ASSERT_TRUE(Init(3));
    ASSERT_NE(0, h->CreateRelayConnection(10001, 1, L"127.0.0.1", Port(), key, 16, &ident));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ((std::vector<std::string>{"relayok"}), rec.events);
    h->Close();
    // Only the first 8 bytes of the right key: the relay must not pass with the rest of
    // the earlier key filled in behind them.
    rec.events.clear();
    ASSERT_TRUE(Init(3));
    ASSERT_NE(0, h->CreateRelayConnection(10001, 1, L"127.0.0.1", Port(), key, 8, &ident));
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"stop 14", "relayerror -7"}), rec.events);
    EXPECT_NE(std::string::npos, server->wait_for("relay", 3000).find(" ok"));
    EXPECT_NE(std::string::npos, server->wait_for("relay", 3000).find(" bad"));
}

// ---- the ways a login ends before it is in -----------------------------------------------

struct FailRow {
    const char* name;
    const char* script;
    std::vector<std::string> events;
    int code;
    int reason;
};

TEST_F(Host, LoginsThatEndBeforeTheyAreIn)
{
    const FailRow rows[] = {
        {"STOP before login", "syn,queinfo:2:9:1,stop:5", {"queue 2/9/1", "stop 5", "loginerror -7"}, -7, 5},
        {"connection lost", "syn,ident,drop", {"loginerror -2"}, -2, 0},
        {"bad signature", "", {"stop 8", "loginerror -7"}, -7, 8},
        {"SYNACK refused by a wrong key", "chgskey:WRONGWRONGWRONG1,syn", {"loginok"}, 0, 0},
    };
    for (const FailRow& row : rows) {
        SCOPED_TRACE(row.name);
        rec.events.clear();
        std::string keyArg = std::string(row.name) == "bad signature" ? " --key WRONGSIGNATUREK1" : "";
        server.reset(new connsvr::Process(std::string("--script ") + (row.script[0] ? row.script : "drop") +
                                          (keyArg.empty() ? " --key " + std::string(kSigKey) : keyArg)));
        ASSERT_TRUE(StartLogin(3));
        ASSERT_TRUE(WaitEnd());
        Pump(100, [] { return false; });  // a STOP's close follows its record
        EXPECT_EQ(row.events, rec.events);
        if (row.code != 0) {
            EXPECT_EQ(row.code, h->GetLastErrorCode());
            EXPECT_EQ(row.reason, h->GetStopReason());
            EXPECT_EQ(row.code, h->Recv(nullptr, 0));
        }
        h->Close();
    }
}

// Replies that do not decode end the login (after it was closed) with the code of
// what failed; a ZEV reply of no bytes or of a whole 4096 is dropped unread, one of
// 4095 is read. The plain method lets the frames go out as written here.
TEST_F(Host, RepliesThatDoNotDecodeEndTheLoginWithTheirCode)
{
    using handlertest::Frame;
    auto zev = [](int length) {
        std::string payload = hostbytes::ZevQueryReply(0, 3);
        payload.resize(length, '\0');
        return Frame(10, "", apibytes::be16(static_cast<uint16_t>(length)) + payload);
    };
    const std::string query = "zevquery 3 sig=QSIG-1 common=4 item4 item4 item4";
    struct Row {
        const char* name;
        std::string frames;
        std::vector<std::string> events;
        int code;
    };
    const Row rows[] = {
        {"IDENT", Frame(4, "", apibytes::be32(0)), {"loginerror -25"}, -25},
        {"CHGSKEY", Frame(1, "", std::string(4, '\0')), {"loginerror -26"}, -26},
        {"SYN", Frame(8, "", std::string(1, '\0')), {"loginerror -27"}, -27},
        {"ZEV of 0 bytes", zev(0), {"loginok"}, 0},
        {"ZEV of 4096 bytes", zev(4096), {"loginok"}, 0},
        {"ZEV of 4095 bytes", zev(4095), {query, "loginok"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.events, LoginEvents("raw:" + Hex(row.frames) + ",chgskey,echo", 0));
        EXPECT_EQ(row.code, h->GetLastErrorCode());
        h->Close();
    }
}

TEST_F(Host, ConnectRefusedAndANewLoginStartsWithoutTheOldStop)
{
    Serve("--conns 2 --script syn,stop:5|drop");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(-7, h->GetLastErrorCode());
    rec.events.clear();
    ASSERT_TRUE(StartLogin(3));
    EXPECT_EQ(-21, h->GetLastErrorCode());  // the new login owns the codes
    EXPECT_EQ(0, h->GetStopReason());
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"loginerror -2"}), rec.events);
    EXPECT_EQ(-2, h->GetLastErrorCode());

    // nothing listens: the connect fails on the network thread
    server.reset();
    const unsigned short nobody = UnusedLoopbackPort();
    ASSERT_NE(0, nobody);
    rec.events.clear();
    ASSERT_TRUE(Init(3));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", nobody, &login));
    ASSERT_TRUE(WaitEnd(20000));
    EXPECT_EQ((std::vector<std::string>{"loginerror -2"}), rec.events);
}

// A server that resets the connection as soon as it has accepted it: the connect
// succeeded, but the AUTH that follows cannot be sent (-4).
TEST_F(Host, AuthThatCannotBeSentEndsTheLoginWithMinus4)
{
    unsigned short port = 0;
    SOCKET listener = ListenOnLoopback(&port);
    ASSERT_NE(INVALID_SOCKET, listener);
    ASSERT_TRUE(Init(3));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", port, &login));
    SOCKET accepted = accept(listener, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, accepted);
    linger hard = {1, 0};
    setsockopt(accepted, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(accepted);
    Sleep(500);  // the reset has arrived before the connect result is handled
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"loginerror -4"}), rec.events);
    EXPECT_EQ(-4, h->GetLastErrorCode());
    closesocket(listener);
}

TEST_F(Host, RefusedConnectCallsChangeNothing)
{
    LoginInfo login = Login();
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &login));  // before Initialize
    EXPECT_EQ(-21, h->GetLastErrorCode());
    EXPECT_EQ(-21, h->Recv(nullptr, 0));
    EXPECT_EQ(14, h->GetApiErrorCode());
    EXPECT_STREQ("Handle Null", h->GetApiErrorText());
    EXPECT_EQ(-1, h->GetSocket());
    ASSERT_TRUE(Init(3));
    LoginInfo noUin = login;
    noUin.ulUin = 0;
    LoginInfo noSig = login;
    noSig.bSigLen = 0;
    LoginInfo longSig = login;
    longSig.bSigLen = 129;
    EXPECT_EQ(0, h->CreateInitConnection(nullptr, 1, &login));
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 0, &login));
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, nullptr));
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &noUin));
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &noSig));
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &longSig));
    std::vector<char> blob(1025, 'b');
    EXPECT_EQ(0, h->CreateInitConnectionEx(L"127.0.0.1", 1, &login, 0, blob.data()));
    EXPECT_EQ(0, h->CreateInitConnectionEx(L"127.0.0.1", 1, &login, 5, nullptr));
    EXPECT_EQ(0, h->CreateInitConnectionEx(L"127.0.0.1", 1, &login, 1025, blob.data()));
    YPDUIDENTINFO ident = {};
    EXPECT_EQ(0, h->CreateRelayConnection(1, 1, L"127.0.0.1", 1, blob.data(), 0, &ident));
    EXPECT_EQ(0, h->CreateRelayConnection(1, 1, L"127.0.0.1", 1, blob.data(), 257, &ident));
    EXPECT_EQ(0, h->CreateRelayConnection(1, 0, L"127.0.0.1", 1, blob.data(), 16, &ident));
    EXPECT_EQ(0, h->CreateRelayConnection(0, 1, L"127.0.0.1", 1, blob.data(), 16, &ident));
    EXPECT_EQ(-21, h->GetLastErrorCode());
    // After Close there is no link: a connect call is refused, it does not crash.
    EXPECT_EQ(1, h->Close());
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &login));
    EXPECT_EQ(0, h->CreateRelayConnection(1, 1, L"127.0.0.1", 1, blob.data(), 16, &ident));
    EXPECT_EQ(0, h->Send("x", 1));
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Host, AConnectCallDuringALiveSessionIsRefused)
{
    Serve("--script " + std::string(kLogin) + ",echo");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    ASSERT_TRUE(rec.Has("loginok"));
    LoginInfo login = Login();
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", Port(), &login));
    EXPECT_EQ(0, h->GetLastErrorCode());
    ASSERT_EQ(1, h->Send("still here", 10));
    EXPECT_EQ("still here", Next());
}

// ---- account verification -------------------------------------------------------------------

using hostbytes::ZevVerifyReply;
using hostbytes::ZevQueryReply;

TEST_F(Host, VerificationQueryAnsweredThenAcceptedOrRefused)
{
    const ZEV_VERIFY_REQ request = TokenAnswer();
    rec.answer = &request;

    struct Row {
        const char* name;
        int method;
        std::string reply;
        std::string outcome;
    };
    const std::string refusal = "\xE5\xAF\x86\xE7\xA0\x81 wrong code";  // UTF-8, with two Chinese characters
    const Row rows[] = {
        {"accepted, AES", 3, ZevVerifyReply(0, ""), "zevok"},
        {"refused with a text, TEA", 2, ZevVerifyReply(2, refusal), "zevfail " + refusal},
        {"refused without a text", 4, ZevVerifyReply(3, ""), "zevfail (null)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rec.events.clear();
        rec.answerBytes.clear();
        Serve("--script syn,ident,zevquery:" + Hex(ZevQueryReply(0, 3)) + ",zevverify:" + Hex(row.reply) +
              ",chgskey,echo");
        ASSERT_TRUE(StartLogin(row.method));
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ((std::vector<std::string>{"zevquery 3 sig=QSIG-1 common=4 item4 item4 item4", row.outcome,
                                            "loginok"}),
                  rec.events);
        EXPECT_EQ(0, rec.answerResult);
        // The server opened the request under the account's key and got the packed record.
        EXPECT_EQ("zevverify " + Hex(rec.answerBytes), server->wait_for("zevverify", 3000));
    }
}

TEST_F(Host, VerificationQueriesThatAskNothing)
{
    struct Row {
        const char* name;
        std::string reply;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"not needed", ZevQueryReply(1, 0), {"loginok"}},
        {"no factors", ZevQueryReply(0, 0), {"loginok"}},
        {"all eight item slots", ZevQueryReply(0, 8),
         {"zevquery 8 sig=QSIG-1 common=4 item4 item4 item4 item4 item4 item4 item4 item4", "loginok"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.events, LoginEvents("syn,zevquery:" + Hex(row.reply) + ",chgskey", 3));
        h->Close();
    }
}

// ---- after login --------------------------------------------------------------------------------

TEST_F(Host, RecordsThatArriveWithTheSessionKeyAllReachRecv)
{
    // CHGSKEY, then game data, a QUEINFO and more game data back to back.
    Serve("--script syn,ident,chgskey,game:first,game:second,queinfo:1:1:1,game:third,zevquery:00,game:fourth");
    ASSERT_TRUE(StartLogin(3));
    // All of them are queued before the host thread takes the CHGSKEY record.
    ASSERT_TRUE(Pump(5000, [&] { return !server->wait_for("synack", 0).empty(); }));
    Sleep(500);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ((std::vector<std::string>{"loginok"}), rec.events);
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(Next());
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third", "fourth"}), got);
}

TEST_F(Host, SmallBufferKeepsTheRecordAndTheServerClosingEndsRecvAfterIt)
{
    Serve("--script " + std::string(kLogin) + ",game:0123456789,game:last,delay:200,drop");
    ASSERT_TRUE(StartLogin(2));
    ASSERT_TRUE(WaitEnd());
    int code = 0;
    EXPECT_EQ("", Next(3000, &code, 9));
    EXPECT_EQ(-20, code);
    EXPECT_EQ("0123456789", Next(3000, &code, 10));
    EXPECT_EQ("last", Next());
    char buffer[64];
    Pump(5000, [&] { return (code = h->Recv(buffer, sizeof buffer)) < 0; });
    EXPECT_LT(code, 0);
    EXPECT_NE(-20, code);
    // no callback after login
    EXPECT_EQ((std::vector<std::string>{"queue 3/10/5", "queue 1/10/0", "loginok"}), rec.events);
}

TEST_F(Host, TenThousandMessagesEachWayInOrder)
{
    Serve("--life 120000 --script " + std::string(kLogin) + ",echo");
    ASSERT_TRUE(Init(3));
    ASSERT_EQ(1, h->SetQueueLength(8 << 20));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", Port(), &login));
    ASSERT_TRUE(WaitEnd());
    const int kCount = 10000;
    int sent = 0, received = 0;
    std::vector<char> buffer(65536);
    DWORD start = GetTickCount();
    while (received < kCount && GetTickCount() - start < 120000) {
        // keep a window of messages in flight
        while (sent < kCount && sent - received < 200) {
            char text[32];
            int n = snprintf(text, sizeof text, "m%05d", sent);
            ASSERT_EQ(1, h->Send(text, n)) << sent;
            ++sent;
        }
        int got = h->Recv(buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GE(got, 0);
        if (got == 0) {
            Pump(0, [] { return true; });
            Sleep(0);
            continue;
        }
        char expected[32];
        int n = snprintf(expected, sizeof expected, "m%05d", received);
        ASSERT_EQ(std::string(expected, n), std::string(buffer.data(), got));
        ++received;
    }
    EXPECT_EQ(kCount, received);
    h->Close();
    EXPECT_EQ("close", server->wait_for("close", 5000));
    auto lines = server->lines();
    int games = 0;
    for (const std::string& l : lines)
        if (l.rfind("game ", 0) == 0) ++games;
    EXPECT_EQ(kCount, games);
}

TEST_F(Host, InitializeAgainClosesTheLiveLogin)
{
    Serve("--script " + std::string(kLogin) + ",echo");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(0, h->Initialize(0, 65536, 3, 0, 0, meta, nullptr, 7));  // a missing meta changes nothing
    ASSERT_EQ(1, h->Send("kept", 4));
    EXPECT_EQ("kept", Next());
    ASSERT_TRUE(Init(3));
    EXPECT_EQ("close", server->wait_for("close", 3000));
    EXPECT_EQ(-22, h->Recv(nullptr, 0));
}

TEST_F(Host, ReleaseDuringALoginSendsCloseAndCallsBackNothing)
{
    Serve("--script syn,ident,expect:13");
    ASSERT_TRUE(StartLogin(3));
    Pump(5000, [&] { return !server->wait_for("synack", 0).empty(); });
    h->Release();
    h = nullptr;
    Pump(700, [] { return false; });
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ("got cmd=13 len=0", server->wait_for("got", 3000));
}

TEST_F(Host, ReleaseFromInsideTheErrorCallback)
{
    Serve("--script syn,ident,stop:3");
    rec.releaseOnError = true;
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(WaitEnd());
    h = nullptr;  // released by the callback
    Pump(200, [] { return false; });
    EXPECT_EQ((std::vector<std::string>{"stop 3", "loginerror -7"}), rec.events);
}

TEST(HostServices, DataRepresentationWithoutALogin)
{
    IGameServerLinkwright* h = NewHandler();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(nullptr, h->LoadMetaFromFile("no-such-file.meta", "YPDUHead"));
    YDRMeta* meta = GameMeta(h);
    ASSERT_NE(nullptr, meta);
    const std::vector<char>& image = handlertest::ProtocolImage();
    EXPECT_EQ(nullptr, h->LoadMetaFromBuffer(image.data(), static_cast<int>(image.size()), "NoSuchMeta"));

    // The host record of "YPDUHead" (4110 bytes): magic, version and command in its
    // first bytes; a STOP's reason, a 32-bit host-order number, right after the 12-byte base.
    const int32_t reason = 0x01020304;
    std::vector<char> head(4110, 0);
    head[0] = 85;
    head[1] = 14;
    head[2] = 7;  // STOP
    memcpy(&head[12], &reason, 4);
    std::vector<char> a(8192), b(8192);
    GslDataBuffer net{a.data(), 8192}, host{head.data(), static_cast<int32_t>(head.size())};
    GslDataBuffer net5{b.data(), 8192}, host5{head.data(), static_cast<int32_t>(head.size())};
    ASSERT_GE(h->PackData(meta, &net, &host, 0), 0);
    ASSERT_GE(h->PackData(meta, &net5, &host5, 5), 0);  // the version is not used
    ASSERT_EQ(net.len, net5.len);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), net.len));
    std::vector<char> back(4110, 0);
    GslDataBuffer backHost{back.data(), static_cast<int32_t>(back.size())};
    GslDataBuffer in{a.data(), net.len};
    ASSERT_GE(h->UnpackData(meta, &backHost, &in, 0), 0);
    EXPECT_EQ(std::string(&head[0], 3), std::string(&back[0], 3));
    int32_t backReason = 0;
    memcpy(&backReason, &back[12], 4);
    EXPECT_EQ(reason, backReason);
    EXPECT_EQ(hostbytes::YdrErrorText(0x82010402), h->GetYdrErrorText(0x82010402));

    char sig[256];
    int sigLength = 127;
    EXPECT_EQ(0, h->BuildUnifiedSig(1, kGameKey, 16, sig, &sigLength));
    sigLength = 128;
    EXPECT_EQ(0, h->BuildUnifiedSig(1, kGameKey, 15, sig, &sigLength));
    sigLength = 256;
    EXPECT_EQ(1, h->BuildUnifiedSig(1, kGameKey, 16, sig, &sigLength));
    EXPECT_GT(sigLength, 0);
    EXPECT_LE(sigLength, 128);
    h->Release();
}

#elif defined(LW_HOST_LOG)

// ---- what reaches the host's log ----------------------------------------------------------------

// Every line written so far through the fake "log.dll" beside this program.
std::vector<std::wstring> LogLines()
{
    typedef int(__cdecl * CountFn)();
    typedef const wchar_t*(__cdecl * EntryFn)(int, int*, int*);
    HMODULE log = GetModuleHandleA("log.dll");
    CountFn count = log ? reinterpret_cast<CountFn>(GetProcAddress(log, "FakeLogEntryCount")) : nullptr;
    EntryFn entry = log ? reinterpret_cast<EntryFn>(GetProcAddress(log, "FakeLogEntry")) : nullptr;
    std::vector<std::wstring> lines;
    for (int i = 0; count && entry && i < count(); ++i) {
        int category = 0, level = 0;
        lines.push_back(entry(i, &category, &level));
    }
    return lines;
}

TEST_F(Host, NotInitialisedLoginWritesItsText)
{
    LoginInfo login = Login(4321);
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &login));
    std::vector<std::wstring> lines = LogLines();
    ASSERT_FALSE(lines.empty()) << "no log.dll beside the program";
    const std::wstring& last = lines.back();
    EXPECT_NE(std::wstring::npos, last.find(L"[CGameServerLinkwright::CreateInitConnection][4321::0x")) << last;
    EXPECT_NE(std::wstring::npos,
              last.find(L"] CGameServerLinkwright组件初始化工作没有成功，不能执行登录操作！"))
        << last;
}

TEST_F(Host, NoKeySignatureIdentityOrBodyReachesTheLog)
{
    Serve("--conns 2 --script " + std::string(kLogin) + ",game:SERVER-BODY-TEXT,echo|ident,echo");
    ASSERT_TRUE(StartLogin(2));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ("SERVER-BODY-TEXT", Next());
    ASSERT_EQ(1, h->Send("CLIENT-BODY-TEXT", 16));
    ASSERT_EQ("CLIENT-BODY-TEXT", Next());
    YPDUIDENTINFO ident;
    char key[16];
    int keyLength = 16;
    ASSERT_TRUE(h->GetIdentInfo(&ident, key, &keyLength));
    h->Close();
    ASSERT_TRUE(Init(2));
    rec.events.clear();
    ASSERT_NE(0, h->CreateRelayConnection(10001, 1, L"127.0.0.1", Port(), key, 16, &ident));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(1, h->Send("RELAY-BODY-TEXT1", 16));
    ASSERT_EQ("RELAY-BODY-TEXT1", Next());
    h->Close();

    std::vector<std::wstring> lines = LogLines();
    ASSERT_GT(lines.size(), 10u);
    for (const wchar_t* secret : {L"GAMEKEY-01234567", L"SESSIONKEY-01234", L"Lw-UnifiedSig-K1", L"IDENTIDENTIDENT1",
                                  L"SERVER-BODY-TEXT", L"CLIENT-BODY-TEXT", L"RELAY-BODY-TEXT1", L"GAMEKEY",
                                  L"SESSIONKEY"})
        for (const std::wstring& line : lines) EXPECT_EQ(std::wstring::npos, line.find(secret)) << line;
}

#else  // LW_HOST_STATIC

// ---- watchdogs with fake host timers -----------------------------------------------------------

DWORD g_fakeTick = 0;
DWORD WINAPI FakeTick() { return g_fakeTick; }

class Watchdogs : public Host {
protected:
    static void SetUpTestSuite()
    {
        Host::SetUpTestSuite();
        FakeHostTimers::Install();
        FakeHostTimers::Enable(true);
    }
    void SetUp() override
    {
        g_fakeTick = 1000000;
        CGameServerLinkwright::SetTickSource(&FakeTick);
        CYdrLinkwright::SetTickSource(&FakeTick);
        Host::SetUp();
    }
    void TearDown() override
    {
        Host::TearDown();
        CGameServerLinkwright::SetTickSource(nullptr);
        CYdrLinkwright::SetTickSource(nullptr);
    }
};

TEST_F(Watchdogs, ASilentServerEndsTheLoginAfterThreeHundredSeconds)
{
    Serve("--script syn,ident,delay:20000");
    ASSERT_TRUE(StartLogin(3));
    ASSERT_TRUE(Pump(5000, [&] { return !server->wait_for("synack", 0).empty(); }));
    Pump(200, [] { return false; });
    g_fakeTick += 300000;
    FakeHostTimers::Fire(50);
    Pump(50, [] { return false; });
    EXPECT_TRUE(rec.events.empty());  // exactly the limit: not yet
    g_fakeTick += 1;
    FakeHostTimers::Fire(50);
    ASSERT_TRUE(WaitEnd(2000));
    EXPECT_EQ((std::vector<std::string>{"loginerror -3"}), rec.events);
    EXPECT_EQ(-3, h->GetLastErrorCode());
    for (auto& timer : FakeHostTimers::Of(50)) {
        if (timer->milliseconds == 1000 && timer->sink) {
            EXPECT_FALSE(timer->Running());
        }
    }
}

TEST_F(Watchdogs, AConnectWithoutResultEndsAfterTwoMinutes)
{
    // A SOCKS5 proxy that accepts and never answers keeps the connect open; its own
    // time-out (4 s) comes long after the ticks below.
    unsigned short proxyPort = 0;
    SOCKET listener = ListenOnLoopback(&proxyPort);
    ASSERT_NE(INVALID_SOCKET, listener);
    handlertest::CapturingLogger* log = new handlertest::CapturingLogger;
    SetLogger(log);
    ASSERT_TRUE(Init(3));
    h->SetProxyTimeout(4000);
    std::vector<unsigned char> block(1640, 0);
    const int32_t socks5 = 1;
    memcpy(block.data(), &socks5, 4);
    memcpy(block.data() + 4, L"127.0.0.1", 20);
    memcpy(block.data() + 68, &proxyPort, 2);
    h->SetProxyInfo(reinterpret_cast<const ProxyInfo*>(block.data()));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", 9, &login));
    Pump(200, [] { return false; });
    g_fakeTick += 120000;  // exactly the limit: not yet
    FakeHostTimers::Fire(50);
    Pump(50, [] { return false; });
    EXPECT_TRUE(rec.events.empty());
    g_fakeTick += 1;
    FakeHostTimers::Fire(50);
    // Reported from inside that tick (the link's Close waits for its thread), not by
    // the proxy's time-out later; the link's final report names the watchdog's -3.
    EXPECT_EQ((std::vector<std::string>{"loginerror -2"}), rec.events);
    EXPECT_EQ(1, log->CountContaining(L"[CYdrLinkwright::ReportStatistics] final:"));
    EXPECT_EQ(1, log->CountContaining(L",0,-3|"));
    h->Release();
    h = nullptr;
    SetLogger(nullptr);
    closesocket(listener);
    CYdrLinkwright::SetTickSource(nullptr);
}

// ---- Close and Abort: the thread joined, nothing left in the registry -----------------------

int ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

std::wstring g_debugText;
void CaptureDebug(const wchar_t* text) { g_debugText += text; }

// Neither a link, nor a handler, nor one of their timers is left in the registry.
void ExpectNoLinkHandlerOrTimerLeft()
{
    g_debugText.clear();
    DebugOutputHook previous = SetDebugOutputHook(&CaptureDebug);
    DumpLeakedComponents();
    SetDebugOutputHook(previous);
    for (const wchar_t* id : {L"ComponentID:0x00000591", L"ComponentID:0x0000058c", L"ComponentID:0x00000032",
                              L"ComponentID:0x00000033"})
        EXPECT_EQ(std::wstring::npos, g_debugText.find(id)) << id;
}

// SetQueueLength is a guarded operation: on a handler whose release is deferred (the
// host released it from inside a callback) the call is signalled like any other.
TEST_F(Watchdogs, SetQueueLengthIsGuarded)
{
    const unsigned short nobody = UnusedLoopbackPort();
    ASSERT_NE(0, nobody);
    bool signalled = false;
    rec.onError = [&](IGameServerLinkwright* handler) {
        handler->Release();  // deferred: the handler's notification is still running
        g_debugText.clear();
        DebugOutputHook previous = SetDebugOutputHook(&CaptureDebug);
        handler->SetQueueLength(1 << 20);
        SetDebugOutputHook(previous);
        signalled = g_debugText.find(L"no longer alive") != std::wstring::npos;
    };
    ASSERT_TRUE(Init(3));
    LoginInfo login = Login();
    ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", nobody, &login));
    ASSERT_TRUE(WaitEnd(20000));
    h = nullptr;  // released by the callback
    EXPECT_TRUE(signalled);
}

TEST_F(Watchdogs, CloseAndAbortJoinTheThreadAndLeaveNoComponent)
{
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "Abort" : "Close");
        rec.events.clear();
        Serve("--script " + std::string(kLogin) + ",echo");
        int before = ThreadCount();
        ASSERT_TRUE(StartLogin(3));
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(1, h->Send("x", 1));
        ASSERT_EQ("x", Next());
        EXPECT_GT(ThreadCount(), before);
        EXPECT_EQ(1, abort ? h->Abort() : h->Close());
        EXPECT_LE(ThreadCount(), before);
        EXPECT_EQ(abort ? "end" : "close", server->wait_for(abort ? "end" : "close", 3000));
    }
    h->Release();
    h = nullptr;
    ExpectNoLinkHandlerOrTimerLeft();
}

// ---- allocation failures in the link and the handler ------------------------------------------

using handlertest::CurrentFaultPlan;
using handlertest::EndFaultPlan;
using handlertest::PlanFault;

// How a login ends when one allocation fails: whether the connect call started, the
// last callback ("" for none), GetLastErrorCode, and the first error that the link's
// final report names.
struct FaultOutcome {
    int site;
    const char* name;
    bool started;
    const char* last;
    int code;
    int firstError;
};

const FaultOutcome kLoginFaults[] = {
    {LINK_FAULT_RING, "ring", false, "", -2, -24},
    {LINK_FAULT_THREAD_ARG, "thread argument", false, "", -2, -24},
    {LINK_FAULT_THREAD_START, "thread start", false, "", -2, -24},
    {LINK_FAULT_RECV_HEAD, "receive head", true, "loginerror -2", -2, -24},
    {LINK_FAULT_RECV_BODY, "receive body", true, "loginerror -2", -2, -24},
    {LINK_FAULT_DELIVERY_HEAD, "delivery head", true, "loginerror -2", -2, -24},
    {LINK_FAULT_DELIVERY_BODY, "delivery body", true, "loginerror -2", -2, -24},
    {GSL_FAULT_AUTH_HEAD, "AUTH head", true, "loginerror -24", -24, -24},
    {GSL_FAULT_AUTH_BUFFER, "AUTH bytes", true, "loginerror -24", -24, -24},
    {GSL_FAULT_AUTH_PACK, "AUTH packing", true, "loginerror -5", -5, -5},
    {GSL_FAULT_SYNACK_COPY, "SYNACK copy", true, "loginerror -24", -24, -24},
};

class Faults : public Watchdogs {
protected:
    void SetUp() override
    {
        Watchdogs::SetUp();
        log = new handlertest::CapturingLogger;
        SetLogger(log);
    }
    void TearDown() override
    {
        EndFaultPlan();
        Watchdogs::TearDown();
        SetLogger(nullptr);
    }
    // The one final report of the connection that just ended names this first error.
    void ExpectFinalReport(int firstError)
    {
        EXPECT_EQ(1, log->CountContaining(L"[CYdrLinkwright::ReportStatistics] final:"));
        std::wstring part = L",0," + std::to_wstring(firstError) + L"|";
        EXPECT_EQ(1, log->CountContaining(part.c_str())) << "first error " << firstError;
    }
    // After a failure the same handler logs in again (the server's next connection).
    void ExpectLoginAgain()
    {
        EndFaultPlan();
        rec.events.clear();
        ASSERT_TRUE(Init(3));
        h->SetSendToQos(0);
        LoginInfo login = Login();
        ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", Port(), &login));
        ASSERT_TRUE(WaitEnd());
        EXPECT_EQ((std::vector<std::string>{"queue 3/10/5", "queue 1/10/0", "loginok"}), rec.events);
        ASSERT_EQ(1, h->Send("again", 5));
        EXPECT_EQ("again", Next());
        h->Close();
    }

    handlertest::CapturingLogger* log = nullptr;
};

// Fails the first, second, ... allocation of a whole login (connect, login, a message
// each way, Close) until a login makes no more: each failure ends the login with its
// code, one final report names it, no thread stays behind, and the handler logs in
// again afterwards.
TEST_F(Faults, EachAllocationOfALoginFailsCleanly)
{
    std::vector<int> hit;
    Serve("--script " + std::string(kLogin) + ",echo");
    ExpectLoginAgain();  // the first login starts the threads and handles Wine keeps
    const DWORD handles = [] {
        DWORD count = 0;
        GetProcessHandleCount(GetCurrentProcess(), &count);
        return count;
    }();
    // One login that fails the failAt-th allocation of `site` (of any site for 0);
    // *past when nothing failed at all.
    auto attempt = [&](int site, int failAt, bool* past) {
        SCOPED_TRACE("site " + std::to_string(site) + ", allocation " + std::to_string(failAt));
        EndFaultPlan();  // the last count's plan may still wait for an allocation
        rec.events.clear();
        log->Clear();
        Serve("--conns 2 --script " + std::string(kLogin) + ",echo");
        const int threads = ThreadCount();
        ASSERT_TRUE(Init(3));
        h->SetSendToQos(0);
        LoginInfo login = Login();
        PlanFault(site, failAt);
        const bool started = h->CreateInitConnection(L"127.0.0.1", Port(), &login) != 0;
        if (started) {
            ASSERT_TRUE(WaitEnd());
        }
        const int failed = CurrentFaultPlan().failed;
        if (failed == 0) {
            // Logged in: a message each way, then Close (whose drain allocates too).
            ASSERT_EQ("loginok", rec.events.back());
            ASSERT_EQ(1, h->Send("hello", 5));
            EXPECT_EQ("hello", Next());
            h->Close();
            ExpectFinalReport(0);
            const int late = CurrentFaultPlan().failed;
            if (late == 0) {  // past the last allocation
                *past = true;
                return;
            }
            // Only a delivery can fail that late: Close drains the queue without one.
            EXPECT_TRUE(late == LINK_FAULT_DELIVERY_HEAD || late == LINK_FAULT_DELIVERY_BODY) << late;
        } else {
            const FaultOutcome* want = nullptr;
            for (const FaultOutcome& outcome : kLoginFaults)
                if (outcome.site == failed) want = &outcome;
            ASSERT_NE(nullptr, want) << "site " << failed;
            SCOPED_TRACE(want->name);
            hit.push_back(failed);
            EXPECT_EQ(want->started, started);
            EXPECT_EQ(want->last, rec.events.empty() ? std::string() : rec.events.back());
            // One end; only a failed delivery comes after queue progress.
            const bool delivery = failed == LINK_FAULT_DELIVERY_HEAD || failed == LINK_FAULT_DELIVERY_BODY;
            const std::vector<std::string> progress = {"queue 3/10/5", "queue 1/10/0"};
            if (!rec.events.empty()) {
                std::vector<std::string> before(rec.events.begin(), rec.events.end() - 1);
                if (!delivery) {
                    EXPECT_TRUE(before.empty());
                }
                EXPECT_LE(before.size(), progress.size());
                EXPECT_TRUE(std::equal(before.begin(), before.end(), progress.begin()));
            }
            EXPECT_EQ(want->code, h->GetLastErrorCode());
            if (want->site == GSL_FAULT_AUTH_PACK) {
                EXPECT_EQ(1, log->CountContaining(L"[CGameServerLinkwright::SendAuth] encoding AUTH failed: "));
            }
            h->Close();
            ExpectFinalReport(want->firstError);
        }
        EXPECT_LE(ThreadCount(), threads);
        ExpectLoginAgain();
        EXPECT_LE(ThreadCount(), threads);
    };
    int n = 1;
    for (; n < 64; ++n) {
        bool past = false;
        attempt(0, n, &past);
        if (HasFatalFailure()) return;
        if (past) break;
    }
    EXPECT_LT(n, 64);
    // The network thread takes its receive buffers while the host thread takes the AUTH
    // blocks, in either order: a site that the count passed over is failed on its own.
    for (const FaultOutcome& outcome : kLoginFaults) {
        if (std::find(hit.begin(), hit.end(), outcome.site) != hit.end()) continue;
        bool past = false;
        attempt(outcome.site, 1, &past);
        if (HasFatalFailure()) return;
    }
    for (const FaultOutcome& outcome : kLoginFaults)
        EXPECT_NE(hit.end(), std::find(hit.begin(), hit.end(), outcome.site)) << outcome.name << " never failed";
    h->Release();
    h = nullptr;
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    EXPECT_LE(handlesAfter, handles + 4);
    ExpectNoLinkHandlerOrTimerLeft();
}

// Without memory for the handler there is none; without memory for its link,
// Initialize fails and no login starts; both work once memory is there.
TEST_F(Faults, CreationWithoutMemory)
{
    PlanFault(GSL_FAULT_CREATE, 1);
    EXPECT_EQ(nullptr, NewHandler());
    EndFaultPlan();
    PlanFault(LINK_FAULT_CREATE, 1);
    EXPECT_FALSE(Init(3));
    EXPECT_EQ(LINK_FAULT_CREATE, CurrentFaultPlan().failed);
    EndFaultPlan();
    LoginInfo login = Login();
    EXPECT_EQ(0, h->CreateInitConnection(L"127.0.0.1", 1, &login));
    EXPECT_EQ(-21, h->GetLastErrorCode());
    EXPECT_TRUE(rec.events.empty());
    Serve("--script " + std::string(kLogin) + ",echo");
    ExpectLoginAgain();
}

// The sites a plain login does not reach: a RELAY without its head ends with -24; a
// verification reply that cannot be decrypted or unpacked for lack of memory is
// dropped and the login goes on; an answer without memory is refused and not sent.
TEST_F(Faults, RelayAndVerificationWithoutMemory)
{
    const ZEV_VERIFY_REQ request = TokenAnswer();
    const std::string zev = "syn,ident,zevquery:" + Hex(hostbytes::ZevQueryReply(0, 3)) + ",chgskey,echo";
    const std::string query = "zevquery 3 sig=QSIG-1 common=4 item4 item4 item4";
    struct Row {
        const char* name;
        int site;
        std::string script;
        bool relay;
        bool answer;
        std::vector<std::string> events;
        int code;
        int firstError;
    };
    const Row rows[] = {
        {"RELAY head", GSL_FAULT_RELAY_HEAD, "ident,echo", true, false, {"relayerror -24"}, -24, -24},
        {"ZEV decryption", GSL_FAULT_ZEV_PLAIN, zev, false, false, {"loginok"}, 0, 0},
        {"ZEV query", GSL_FAULT_ZEV_QUERY, zev, false, false, {"loginok"}, 0, 0},
        {"ZEV answer", GSL_FAULT_ZEV_VERIFY, zev, false, true, {query, "loginok"}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rec.events.clear();
        log->Clear();
        rec.answer = row.answer ? &request : nullptr;
        rec.answerResult = 1;
        Serve("--conns 2 --script " + row.script + "|" + kLogin + ",echo");
        ASSERT_TRUE(Init(3));
        h->SetSendToQos(0);
        PlanFault(row.site, 1);
        if (row.relay) {
            YPDUIDENTINFO ident = {};
            ident.iPos = 7;
            ASSERT_NE(0, h->CreateRelayConnection(10001, 1, L"127.0.0.1", Port(), kSessionKey, 16, &ident));
        } else {
            LoginInfo login = Login();
            ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", Port(), &login));
        }
        ASSERT_TRUE(WaitEnd());
        EXPECT_EQ(row.site, CurrentFaultPlan().failed);
        EXPECT_EQ(row.events, rec.events);
        EXPECT_EQ(row.code, h->GetLastErrorCode());
        if (row.answer) {
            EXPECT_EQ(-1, rec.answerResult);
        }
        h->Close();
        ExpectFinalReport(row.firstError);
        rec.answer = nullptr;
        ExpectLoginAgain();
    }
}

#endif

}  // namespace
