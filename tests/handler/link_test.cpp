// The connection-server link against a scripted loopback server: settings, the
// connection state machine and its watchdog, record delivery by window message before
// login and by Recv after it, sending, bounded queues and closing.
#include <gtest/gtest.h>

#include <direct.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "component/log.h"
#include "component/timer.h"
#include "fake_host_timers.h"
#include "handler/linkwright.h"
#include "scripted_peer.h"
#include "ycltapi/ywzapi.h"
#include "ydr/ydr.h"

#include "../support/api_bytes.h"
#include "../support/handler_frames.h"
#include "../support/handler_log_capture.h"
#include "../support/handler_message_loop.h"
#include "../support/link_fault_plan.h"

LW_USE_COMPONENT(CYdrLinkwright);

namespace {

using lwpeer::Step;

// ---- frames as the connection server sends them (plain method) ---------------------

using apibytes::be32;
using handlertest::Frame;


// The number makes each body unique, and the padding letter changes with it: GameFrame(27, 12) has
// the body "record-27bbb", as 27 % 26 is 1. A length below the text's own does not cut it, so 0
// means no padding. The frame puts a 12-byte head before the body.
std::string GameFrame(int i, int length = 0)
{
    std::string body = "record-" + std::to_string(i);
    if (length > static_cast<int>(body.size())) body.resize(length, char('a' + i % 26));
    return Frame(0, body);
}

// ---- the host's tick timer (fired by the test) and a tick count it sets --------------

DWORD g_now = 1000;
// The link reads this clock instead of the real one, so a test can pass the watchdog's limit
// without waiting. The value is not reset between tests.
DWORD WINAPI FakeNow() { return g_now; }

void FireTick() { fake_timers::FakeHostTimers::Fire(ITickTimer::COMPONENT_ID); }

// ---- the owner's side --------------------------------------------------------------

struct Event {
    std::string what;
    // For "pdu" this is the first byte of the head, for "failed" and "closed" the code the link
    // reported, for "connected" 0.
    int code;
    int cmd;
    std::string body;
};

// Plays both roles the link calls back: it notes each notification in order, and as the
// pre-handler decides by command what becomes of a record.
struct FakeOwner : IYdrLinkwrightSink, ILinkPduPreHandler {
    std::vector<Event> events;
    std::vector<int> dropCmds;  // pre-handler result 2
    std::vector<int> markCmds;  // pre-handler result -1
    // Counted with an interlocked add, so the total holds whichever thread the link calls from.
    volatile LONG preCalls = 0;
    // The comma operator notes the event and then returns 1.
    int OnConnected() override { return events.push_back({"connected", 0, 0, ""}), 1; }
    int OnConnectFailed(int code) override { return events.push_back({"failed", code, 0, ""}), 1; }
    bool throwOnPdu = false;  // the owner runs out of memory in each delivery
    int OnPdu(void* head, void* body, int) override
    {
        // The head arrives decoded: the body length at offset 8 is read in host byte order,
        // although the frame carries it high byte first. memcpy avoids relying on the alignment of
        // the head.
        const unsigned char* h = static_cast<const unsigned char*>(head);
        int32_t bodyLen;
        memcpy(&bodyLen, h + 8, 4);
        events.push_back({"pdu", h[0], h[2], std::string(static_cast<const char*>(body), bodyLen)});
        // Thrown only after the event is noted, so a delivery that fails this way still counts as
        // a "pdu".
        if (throwOnPdu) throw std::bad_alloc();
        return 1;
    }
    int OnClosed(int code) override { return events.push_back({"closed", code, 0, ""}), 1; }
    int PreHandlePdu(void* head, void*, int) override
    {
        InterlockedIncrement(&preCalls);
        // The command is the third byte of the head. A command in both lists is dropped, since
        // dropCmds is searched first.
        int cmd = static_cast<unsigned char*>(head)[2];
        for (int drop : dropCmds)
            if (drop == cmd) return 2;
        for (int mark : markCmds)
            if (mark == cmd) return -1;
        return 1;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const Event& e : events) n += e.what == what;
        return n;
    }
};

using handlertest::CapturingLogger;
// Made once for the suite and never deleted, so it outlives every link that logs. The lines add up
// over the tests, so a test that counts them calls Clear first.
CapturingLogger* g_log = nullptr;

using handlertest::Pump;

YDRMeta* TestMeta()
{
    // Looked up once. A failed lookup leaves null, which SetUp catches before a test passes it to
    // Init.
    static YDRMeta* meta = ydr_get_meta_by_name(ywzapi_get_metalib(), "YPDUHead");
    return meta;
}

// Each test starts with a new link that has a sink but is not yet initialized, so it can first
// write calvio.ini or try a refused Init. The logger, the host timers and the working folder are
// shared by the suite.
class Link : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A folder of this program's own, so that "./calvio.ini" is the test's.
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        // GetTempPathA ends its result with a backslash, so the name follows directly. The process
        // id keeps parallel runs from sharing one calvio.ini.
        std::string own = std::string(dir) + "lw_link_test_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(own.c_str(), nullptr);
        SetCurrentDirectoryA(own.c_str());
        g_log = new CapturingLogger;
        SetLogger(g_log);
        fake_timers::FakeHostTimers::Install();
        fake_timers::FakeHostTimers::Enable(true);
    }
    void SetUp() override
    {
        // Init reads this file, so one left over from a broken run would change the settings of
        // the next test.
        DeleteFileA("calvio.ini");
        ASSERT_NE(nullptr, TestMeta());
        IComponent* component = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        ASSERT_NE(nullptr, component);
        // The tests need the concrete class for members such as nFirstError and nLinkError.
        link = dynamic_cast<CYdrLinkwright*>(component);
        ASSERT_NE(nullptr, link);
        link->SetSink(&owner);
        CYdrLinkwright::SetTickSource(FakeNow);
        link->SetProxyTimeout(0);
        link->SetServerConnectTimeout(3000);
    }
    void TearDown() override
    {
        // Released first, while the owner still exists and the fake clock is still in place. The
        // tick source is static and would otherwise stay set for links of later tests.
        if (link) link->Release();
        CYdrLinkwright::SetTickSource(nullptr);
        DeleteFileA("calvio.ini");
    }
    void InitLink(int maxBody = 4096)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(1, link->Init(0, maxBody, 0, 0, 0, TestMeta(), TestMeta()));
    }
    // Connects to the peer and pumps until the connect result.
    void ConnectTo(const lwpeer::ScriptedPeer& peer)
    {
        // Both modes are set before Connect, because records can arrive as soon as the connection
        // stands.
        link->SetRecvWithHead(1);
        link->SetWindowMode(1);
        ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
        // Waits for either result, so a refused connect ends the wait at once and fails on the
        // next line. All events since the last clear are counted: a test that connects twice must
        // empty owner.events between the two, or the old "connected" would satisfy the wait.
        ASSERT_TRUE(Pump(5000, [&] { return owner.Count("connected") + owner.Count("failed") > 0; }));
        ASSERT_EQ(1, owner.Count("connected"));
    }
    // Logged in: bodies only, read by Recv (records that arrived before were
    // announced to the owner; the scripts send after a pause).
    void LogIn()
    {
        // From here the link posts no records to the owner and hands out bodies without their
        // head.
        link->SetRecvWithHead(0);
        link->SetWindowMode(0);
    }
    // Polls Recv until it gives something other than 0.
    int RecvNext(std::string* body, int capacity = 8192, int ms = 5000)
    {
        // At least one element, so that there is a real buffer even for a capacity of 0.
        std::vector<char> buffer(capacity > 0 ? capacity : 1);
        DWORD start = GetTickCount();
        for (;;) {
            // A positive result is the body length, a negative one an error, and 0 means nothing
            // to hand out yet. An empty record also gives 0 and is passed over here.
            int n = link->Recv(buffer.data(), capacity);
            if (n != 0) {
                if (n > 0 && body) body->assign(buffer.data(), n);
                return n;
            }
            // A timeout gives 0 as well. The unsigned difference stays right when the tick count
            // wraps.
            if (GetTickCount() - start > static_cast<DWORD>(ms)) return 0;
            Sleep(2);
        }
    }

    FakeOwner owner;
    CYdrLinkwright* link = nullptr;
};

// ---- settings ----------------------------------------------------------------------

TEST_F(Link, InitSizesTheRingForTheLargestRecord)
{
    // A largest body of 0 selects 51200. The rows show a ring of 20 bodies for the small sizes
    // (1000 gives 20000) and 4 for 200000 (800000). For 100, 20 bodies would be 2000 bytes, less
    // than one record with its head, so the ring becomes 2 * 4222 = 8444.
    struct Row { int maxBody; int body; int ring; };
    const Row rows[] = {
        {0, 51200, 1024000}, {1000, 1000, 20000}, {200000, 200000, 800000},
        {100, 100, 2 * (12 + 4110 + 100)},  // room for two records with their head
        {0x10000000, 0x10000000, CRingBuffer::kMaxCapacity},  // 4 times would pass the largest ring
    };
    for (const Row& row : rows) {
        // A new link for every row, because a link accepts only one successful Init.
        IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        CYdrLinkwright* l = dynamic_cast<CYdrLinkwright*>(c);
        ASSERT_EQ(1, l->Init(0, row.maxBody, 0, 0, 0, TestMeta(), TestMeta()));
        EXPECT_EQ(row.body, l->GetMaxBodySize());
        EXPECT_EQ(row.ring, l->GetQueueLength()) << row.maxBody;
        EXPECT_TRUE(IsWindow(l->GetWindow()));
        l->Release();
    }
}

TEST_F(Link, InitOnceOnlyAndNeedsBothMetas)
{
    // A refused Init leaves the link new, so the complete call after it can still succeed.
    EXPECT_EQ(0, link->Init(0, 1000, 0, 0, 0, nullptr, TestMeta()));
    EXPECT_EQ(LINK_STATE_NEW, link->GetState());
    InitLink(1000);
    EXPECT_EQ(LINK_STATE_IDLE, link->GetState());
    // Cleared first, so that the code read below must come from the second Init. That call must
    // also leave the largest body at 1000.
    SetLastError(0);
    EXPECT_EQ(0, link->Init(0, 2000, 0, 0, 0, TestMeta(), TestMeta()));
    EXPECT_EQ(0x2C000007u, GetLastError());
    EXPECT_EQ(1000, link->GetMaxBodySize());
}

TEST_F(Link, ReadsTheLogSectionOfCalvioIni)
{
    // One content of the file and the settings a new link must have after reading it. A missing
    // file and a file without the section give the same defaults.
    struct Row {
        const char* file;  // null: no file
        int interval, dontSend, port, id;
        std::string addr;
    };
    const std::string longAddr(100, 'q');
    // In the last row the port keeps its low 16 bits, 70000 - 65536 = 4464, and a switch of 5 is
    // read back as 1.
    const Row rows[] = {
        {nullptr, 0, 0, 8000, 4601, "localhost"},
        {"[Other]\nQosSvrPort=1\n", 0, 0, 8000, 4601, "localhost"},
        {"[Log]\nWriteStatInterval=10\nDontSendToQos=5\nQosSvrPort=70000\nYQosID=77\nQosSvrAddr=qos.example\n", 10, 1,
         70000 & 0xFFFF, 77, "qos.example"},
    };
    for (const Row& row : rows) {
        // Written before Init, which is the call that reads it.
        if (row.file) {
            FILE* f = fopen("calvio.ini", "w");
            fputs(row.file, f);
            fclose(f);
        }
        IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        CYdrLinkwright* l = dynamic_cast<CYdrLinkwright*>(c);
        l->Init(0, 0, 0, 0, 0, nullptr, nullptr);  // read even without metas
        EXPECT_EQ(row.interval, l->GetWriteStatInterval());
        EXPECT_EQ(row.dontSend, l->GetDontSendToQos());
        EXPECT_EQ(row.port, l->GetQosServerPort());
        EXPECT_EQ(row.id, l->GetQosId());
        EXPECT_EQ(row.addr, l->GetQosServerAddress());
        l->Release();
        DeleteFileA("calvio.ini");
    }
    FILE* f = fopen("calvio.ini", "w");
    fprintf(f, "[Log]\nQosSvrAddr=%s\n", longAddr.c_str());
    fclose(f);
    link->Init(0, 0, 0, 0, 0, nullptr, nullptr);
    // The address is cut to 79 characters: of the 100 written, the last 21 are lost.
    EXPECT_EQ(longAddr.substr(0, 79), link->GetQosServerAddress());
}

TEST_F(Link, SettersKeepTheirLimits)
{
    // With bodies of 51200 the ring must hold two of them, so 102400 is the smallest length
    // accepted and 99999 is refused.
    InitLink(51200);
    EXPECT_EQ(0, link->SetQueueLength(99999));
    EXPECT_EQ(1, link->SetQueueLength(102400));
    EXPECT_EQ(102400, link->GetQueueLength());
    // For small bodies another minimum decides: one record with its head, 12 + 4110 + 100 = 4222
    // bytes, is more than two bodies of 100.
    IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
    CYdrLinkwright* small = dynamic_cast<CYdrLinkwright*>(c);
    ASSERT_EQ(1, small->Init(0, 100, 0, 0, 0, TestMeta(), TestMeta()));
    EXPECT_EQ(0, small->SetQueueLength(4000));  // twice the body, but not one record with its head
    EXPECT_EQ(1, small->SetQueueLength(12 + 4110 + 100));
    small->Release();
    // Above the largest ring, whose positions would overflow: refused, nothing changes.
    for (int bytes : {CRingBuffer::kMaxCapacity + 1, 0x7FFFFFFF}) EXPECT_EQ(0, link->SetQueueLength(bytes)) << bytes;
    EXPECT_EQ(102400, link->GetQueueLength());
    EXPECT_EQ(1, link->SetQueueLength(CRingBuffer::kMaxCapacity));

    // The 25 characters are cut to 19.
    link->SetGateway(L"1234567890123456789012345", 9000);
    EXPECT_EQ(1, link->IsGatewayOn());
    EXPECT_STREQ(L"1234567890123456789", link->GetGatewayAddress());
    // A null address only switches the gateway off. The stored address and port stay, and the port
    // passed here is ignored.
    link->SetGateway(nullptr, 1);
    EXPECT_EQ(0, link->IsGatewayOn());
    EXPECT_STREQ(L"1234567890123456789", link->GetGatewayAddress());
    EXPECT_EQ(9000, link->GetGatewayPort());

    ProxyInfo proxy = {};
    proxy.nProxyType = PROXY_TYPE_SOCKS5;
    link->SetProxyInfo(&proxy);
    EXPECT_EQ(PROXY_TYPE_SOCKS5, link->GetProxyInfo().nProxyType);
    // Null clears the stored proxy, back to type 0.
    link->SetProxyInfo(nullptr);
    EXPECT_EQ(0, link->GetProxyInfo().nProxyType);
}

// ---- connecting --------------------------------------------------------------------

TEST_F(Link, ConnectRefusesBadArgumentsAndASecondAttempt)
{
    InitLink();
    // Refusals are reported through GetLastError, so an older value must not be taken for one.
    SetLastError(0);
    EXPECT_EQ(0, link->Connect(L"127.0.0.1", 0));
    EXPECT_EQ(static_cast<DWORD>(LINK_ERR_BAD_ARGUMENT), GetLastError());
    EXPECT_EQ(0, link->Connect(nullptr, 80));
    EXPECT_EQ(static_cast<DWORD>(LINK_ERR_BAD_ARGUMENT), GetLastError());

    lwpeer::ScriptedPeer peer({lwpeer::drain()});
    // No messages are pumped in this test, so the result cannot reach the link and it stays in the
    // connecting state. The second call must be refused without disturbing the attempt that is
    // running.
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
    EXPECT_EQ(LINK_STATE_CONNECTING, link->GetState());
    EXPECT_EQ(0, link->Connect(L"127.0.0.1", peer.port()));
    EXPECT_EQ(static_cast<DWORD>(LINK_ERR_NOT_IDLE), GetLastError());
    EXPECT_EQ(LINK_STATE_CONNECTING, link->GetState());
}

TEST_F(Link, ConnectResultReachesTheOwner)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::drain()});
    ConnectTo(peer);
    EXPECT_EQ(LINK_STATE_CONNECTED, link->GetState());
    EXPECT_NE(nullptr, link->GetApiHandle());

    // Nothing listens: connect failed, first error -2.
    IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
    CYdrLinkwright* refused = dynamic_cast<CYdrLinkwright*>(c);
    FakeOwner other;
    refused->SetSink(&other);
    ASSERT_EQ(1, refused->Init(0, 4096, 0, 0, 0, TestMeta(), TestMeta()));
    refused->SetWindowMode(1);
    // Connect only starts the attempt and returns 1 even though nobody listens. The failure comes
    // later by message: the owner gets 1, nFirstError holds -2, and the link is idle again, ready
    // for another Connect.
    ASSERT_EQ(1, refused->Connect(L"127.0.0.1", lwpeer::closed_port()));
    ASSERT_TRUE(Pump(5000, [&] { return other.Count("failed") > 0; }));
    EXPECT_EQ(1, other.events[0].code);
    EXPECT_EQ(LINK_STATE_IDLE, refused->GetState());
    EXPECT_EQ(-2, refused->nFirstError);
    refused->Release();
}

TEST_F(Link, WatchdogEndsAConnectWithoutResult)
{
    InitLink();
    g_log->Clear();
    lwpeer::ScriptedPeer peer({lwpeer::drain()});
    link->SetWindowMode(1);
    // Set before Connect, which starts the attempt at 5000. At 125000 exactly 120000 have passed,
    // which is still allowed; at 125001 the limit is exceeded.
    g_now = 5000;
    // Timers of earlier tests may still be listed, so only the difference shows that Connect
    // started exactly one.
    size_t ticksBefore = fake_timers::FakeHostTimers::Of(ITickTimer::COMPONENT_ID).size();
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
    ASSERT_EQ(1u, fake_timers::FakeHostTimers::Of(ITickTimer::COMPONENT_ID).size() - ticksBefore);
    g_now += 120000;  // not more than the limit yet
    // Nothing is pumped up to the last step, so the real connect result stays in the message queue
    // and only the tick can change the state.
    FireTick();
    EXPECT_EQ(LINK_STATE_CONNECTING, link->GetState());
    g_now += 1;
    FireTick();
    EXPECT_EQ(LINK_STATE_IDLE, link->GetState());
    ASSERT_EQ(1, owner.Count("failed"));
    EXPECT_EQ(-3, owner.events.back().code);
    EXPECT_EQ(-3, link->nFirstError);
    // The final report, made by the watchdog's Close, already names it: no stop reason, -3.
    EXPECT_EQ(1, g_log->CountContaining(L"[CYdrLinkwright::ReportStatistics] final:"));
    EXPECT_EQ(1, g_log->CountContaining(L",0,-3|"));
    // The connect result posted meanwhile belongs to no attempt any more.
    Pump(200, nullptr);
    EXPECT_EQ(0, owner.Count("connected"));
    EXPECT_EQ(LINK_STATE_IDLE, link->GetState());
}

TEST_F(Link, UnknownProxyTypeWithoutGatewayFails)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::drain()});
    ProxyInfo proxy = {};
    // A type the link does not know must not fall back to a direct connection: the owner is told
    // of the failure and the peer is never reached.
    proxy.nProxyType = 2;
    link->SetProxyInfo(&proxy);
    link->SetWindowMode(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("failed") > 0; }));
    EXPECT_EQ(1, owner.events.back().code);
    EXPECT_FALSE(peer.accepted());
}

// A proxy block for a proxy on 127.0.0.1.
ProxyInfo LoopbackProxy(int type, unsigned short port, const std::string& password = "")
{
    // The zeroed block ends every text that is shorter than its field. A password that fills
    // szPassword has no terminator and runs on into szPasswordExt; it must not be longer than the
    // field. "EXTRA" is always there, so a test can tell whether the extension was used.
    ProxyInfo proxy = {};
    proxy.nProxyType = type;
    wcscpy(proxy.szProxyHost, L"127.0.0.1");
    proxy.usProxyPort = port;
    memcpy(proxy.szUserName, "user", 4);
    memcpy(proxy.szPassword, password.data(), password.size());
    memcpy(proxy.szPasswordExt, "EXTRA", 5);
    return proxy;
}

TEST_F(Link, Socks5ProxyGetsTheUserAndTheFirstPasswordField)
{
    InitLink();
    // The proxy's part of the conversation, then the connection server's.
    lwpeer::ScriptedPeer proxyPeer({lwpeer::recv(4), lwpeer::send(lwpeer::bytes({5, 2})), lwpeer::recv(1 + 1 + 4 + 1 + 6),
                                    lwpeer::send(lwpeer::bytes({1, 0})), lwpeer::recv(10),
                                    lwpeer::send(lwpeer::bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1})),
                                    lwpeer::send(GameFrame(1)), lwpeer::drain()});
    ProxyInfo proxy = LoopbackProxy(PROXY_TYPE_SOCKS5, proxyPeer.port(), "secret");
    link->SetProxyInfo(&proxy);
    link->SetWindowMode(1);
    link->SetRecvWithHead(1);
    // Nobody needs to listen on 4321: the link connects to the proxy and names this port in its
    // request.
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", 4321));
    // Waiting for a record, not just for the connect, shows that the bytes after the proxy's last
    // reply are read as the connection server's.
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("pdu") > 0; }));
    EXPECT_EQ(1, owner.Count("connected"));
    std::string got = proxyPeer.received();
    // The 27 bytes are the greeting (4), the user and password message (1 + 1 + 4 + 1 + 6 = 13)
    // and the connect request (10). The checks below start at offset 4, after the greeting. The
    // password has length 6, so "EXTRA" was not sent.
    ASSERT_GE(got.size(), 27u);
    EXPECT_EQ(lwpeer::bytes({1, 4}) + "user" + lwpeer::bytes({6}) + "secret", got.substr(4, 13));
    EXPECT_EQ(lwpeer::bytes({5, 1, 0, 1, 127, 0, 0, 1, 4321 >> 8, 4321 & 0xFF}), got.substr(17, 10));
}

// Written out here so that the expected text does not come from the code under test. Three bytes
// become four letters, and a short last group is filled with "=": "user:secret" has 11 bytes,
// which gives 16 characters, the last one "=".
std::string Base64(const std::string& in)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < in.size() ? abc[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

TEST_F(Link, HttpProxyGetsThePasswordFieldFollowedByItsExtension)
{
    // credentials is the text expected before encoding. After "secret" a zero byte ends the field,
    // so the extension is left out; 64 characters leave no room for a zero, so the extension
    // follows.
    struct Row { std::string password; std::string credentials; };
    const Row rows[] = {
        {"secret", "user:secret"},                                       // the field ends the text
        {std::string(64, 'p'), "user:" + std::string(64, 'p') + "EXTRA"},  // a full field goes on
    };
    for (const Row& row : rows) {
        IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        CYdrLinkwright* l = dynamic_cast<CYdrLinkwright*>(c);
        FakeOwner other;
        l->SetSink(&other);
        ASSERT_EQ(1, l->Init(0, 4096, 0, 0, 0, TestMeta(), TestMeta()));
        // Built before the peer, whose first step must read exactly this many bytes before it
        // answers. The comparison is byte for byte, so the order and spelling of the headers
        // count.
        std::string request = "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nProxy-Authorization: Basic " + Base64(row.credentials) +
                              "\r\nAccept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
                              "Content-length: 0\r\n\r\n";
        lwpeer::ScriptedPeer proxyPeer({lwpeer::recv(static_cast<int>(request.size())),
                                        lwpeer::send("HTTP/1.1 200 Connection established\r\n\r\n"),
                                        lwpeer::send(GameFrame(1)), lwpeer::drain()});
        ProxyInfo proxy = LoopbackProxy(PROXY_TYPE_HTTP, proxyPeer.port(), row.password);
        l->SetProxyInfo(&proxy);
        l->SetWindowMode(1);
        l->SetRecvWithHead(1);
        ASSERT_EQ(1, l->Connect(L"127.0.0.1", 4321));
        EXPECT_TRUE(Pump(5000, [&] { return other.Count("pdu") > 0; }));
        EXPECT_EQ(request, proxyPeer.received().substr(0, request.size()));
        l->Release();
    }
}

TEST_F(Link, UnknownProxyTypeWithGatewayReachesTheGatewayDirectly)
{
    InitLink();
    // The gateway's route reply (command 202, result 0), then the server's first PDU.
    std::string reply = lwpeer::bytes({0x5F, 1, 202, 0}) + be32(16) + be32(0) + be32(0);
    // The reply's length field, 16, counts all of it: 4 bytes and three 32-bit values. The first
    // record goes out in the same send, so a link that read past the reply would lose it.
    lwpeer::ScriptedPeer gateway({lwpeer::recv(20), lwpeer::send(reply + GameFrame(1)), lwpeer::drain()});
    ProxyInfo proxy = {};
    // The same type that fails without a gateway; with one set, the type does not stop the link
    // from going to the gateway.
    proxy.nProxyType = 2;
    link->SetProxyInfo(&proxy);
    link->SetGateway(L"127.0.0.1", gateway.port());
    // 1234 is 0x04D2, found in the request as the bytes 0x04, 0xD2.
    link->nServiceID = 1234;
    link->SetWindowMode(1);
    link->SetRecvWithHead(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", 9000));
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("pdu") > 0; }));
    EXPECT_EQ(1, owner.Count("connected"));
    // Route request: the service id, address type 1, the real server's port and address.
    EXPECT_EQ(lwpeer::bytes({0x5F, 0x01, 0xC9, 0x00, 0, 0, 0, 0x14, 0, 0, 0x04, 0xD2, 0x01, 0x00, 0x23, 0x28, 0x7F, 0,
                             0, 1}),
              gateway.received().substr(0, 20));
}

TEST_F(Link, CloseDuringAStalledProxyIsBoundedAndSilent)
{
    InitLink();
    // An HTTP proxy that accepts and never answers.
    lwpeer::ScriptedPeer proxyPeer({lwpeer::sleep(10000)});
    ProxyInfo proxy = LoopbackProxy(PROXY_TYPE_HTTP, proxyPeer.port());
    link->SetProxyInfo(&proxy);
    // Bounds the wait for the proxy's answer. The peer stays silent for 10 seconds, so a Close
    // that returns within 5 cannot have waited for it.
    link->SetProxyTimeout(500);
    link->SetWindowMode(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.2", 4000));
    // Gives the attempt time to reach the wait for the proxy, so that Close meets it there.
    Sleep(100);
    DWORD start = GetTickCount();
    link->Close();
    EXPECT_LT(GetTickCount() - start, 5000u);
    // After Close the owner must hear nothing of the abandoned attempt, not even from a message
    // posted before it.
    Pump(200, nullptr);
    EXPECT_EQ(0, owner.Count("connected") + owner.Count("failed"));
    EXPECT_EQ(nullptr, link->GetApiHandle());
}

// ---- records -----------------------------------------------------------------------

TEST_F(Link, RecordsBeforeLoginArriveOnePerMessageInOrder)
{
    // A largest body of 100: the ring still holds whole records with their head.
    InitLink(100);
    // The pre-handler refuses command 5 and marks command 13; the other three frames have command
    // 0 and pass unchanged.
    owner.dropCmds = {5};
    owner.markCmds = {13};
    // All five frames leave in one send, so the link has to find the record borders itself.
    lwpeer::ScriptedPeer peer({lwpeer::send(GameFrame(1) + Frame(5, "dropped") + GameFrame(2) + Frame(13, "marked") +
                                            GameFrame(3)),
                               lwpeer::drain()});
    ConnectTo(peer);
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("pdu") == 4; }));
    std::vector<std::string> bodies;
    for (const Event& e : owner.events)
        if (e.what == "pdu") bodies.push_back(e.body);
    EXPECT_EQ((std::vector<std::string>{"record-1", "record-2", "marked", "record-3"}), bodies);
    // events[0] is "connected", so the records start at index 1, and index 3 is the third one
    // delivered, the marked one.
    EXPECT_EQ(0x55, owner.events[1].code);  // Magic as received
    EXPECT_EQ(0xFF, owner.events[3].code);  // the record the pre-handler marked
    // The pre-handler also saw the dropped record, so it was called five times for four
    // deliveries.
    EXPECT_EQ(5, owner.preCalls);
    // The four delivered records took the numbers 1 to 4.
    EXPECT_EQ(5u, link->GetExpectedSeq());  // the dropped record took no number
}

TEST_F(Link, RecvAfterLoginKeepsARecordForASmallBufferAndEndsWithTheError)
{
    InitLink();
    // The first pause lets the test log in before anything arrives; the second keeps the end of
    // the connection apart from the records.
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(GameFrame(1) + GameFrame(2) + GameFrame(3)),
                               lwpeer::sleep(200), lwpeer::close()});
    ConnectTo(peer);
    LogIn();
    std::string body;
    // The refused record stays at the front of the queue: a buffer of exactly 8 bytes then gets
    // the same one.
    ASSERT_EQ(LINK_ERR_BUFFER_SMALL, RecvNext(&body, 7));  // "record-1" is 8 bytes
    // The first error is kept although the reads after it succeed.
    EXPECT_EQ(LINK_ERR_BUFFER_SMALL, link->nFirstError);
    ASSERT_EQ(8, RecvNext(&body, 8));
    EXPECT_EQ("record-1", body);
    ASSERT_EQ(8, RecvNext(&body));
    EXPECT_EQ("record-2", body);
    ASSERT_EQ(8, RecvNext(&body));
    EXPECT_EQ("record-3", body);
    // The lost connection is reported only after all queued records have been read.
    EXPECT_EQ(LINK_ERR_NETWORK, RecvNext(&body));
    EXPECT_EQ(LINK_ERR_NETWORK, link->Recv(nullptr, 0));  // no record: nothing is too small
    EXPECT_EQ(0, owner.Count("pdu"));  // nothing announced after login
    // The thread has ended; the handle stays usable on this thread until Close.
    EXPECT_NE(nullptr, link->GetApiHandle());
    link->Close();
    EXPECT_EQ(nullptr, link->GetApiHandle());
}

// Once the network thread has ended, an empty record is no end of the link while
// records wait behind it; the error comes when nothing complete is left.
TEST_F(Link, EmptyRecordsAfterTheThreadEndedLeadToTheBodiesBehindThem)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(Frame(0, "") + GameFrame(1) + Frame(0, "")),
                               lwpeer::sleep(200), lwpeer::close()});
    ConnectTo(peer);
    LogIn();
    // Nothing is read until the server is gone and the link has noticed, so all three records are
    // still queued when the reads begin.
    ASSERT_TRUE(peer.wait_done(5000));
    DWORD start = GetTickCount();
    while (link->nLinkError != LINK_ERR_NETWORK && GetTickCount() - start < 5000) Sleep(10);
    ASSERT_EQ(LINK_ERR_NETWORK, link->nLinkError);
    Sleep(500);  // the thread leaves its loop after the failed receive
    char buffer[64];
    // Recv is called directly, because RecvNext takes 0 for "nothing yet" and would hide the empty
    // record.
    EXPECT_EQ(0, link->Recv(buffer, sizeof buffer));  // the first empty record
    EXPECT_EQ(8, link->Recv(buffer, sizeof buffer));
    EXPECT_EQ("record-1", std::string(buffer, 8));
    // Nothing complete waits behind this one, so the error is given in place of its 0.
    EXPECT_EQ(LINK_ERR_NETWORK, link->Recv(buffer, sizeof buffer));  // the last, empty, one
    EXPECT_EQ(LINK_ERR_NETWORK, link->Recv(buffer, sizeof buffer));
}

// Running out of memory inside the window procedure ends neither the host's message
// loop nor the process: without delivery buffers the record waits, and an owner whose
// notification runs out of memory loses only that notification.
TEST_F(Link, NoMemoryInTheWindowProcedureEndsNothing)
{
    IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
    CYdrLinkwright* huge = dynamic_cast<CYdrLinkwright*>(c);
    // Init succeeds because it does not yet need the body buffer; the lack of memory shows only
    // when a record is to be delivered.
    ASSERT_EQ(1, huge->Init(0, 0x7FFFFFF0, 0, 0, 0, TestMeta(), TestMeta()));  // no body buffer can be had
    EXPECT_EQ(0, huge->SetQueueLength(0x7FFFFFFF));
    g_log->Clear();
    // This link has no connection, so the test posts the data message itself, with the link's
    // address in WPARAM.
    ASSERT_TRUE(PostMessageW(huge->GetWindow(), WM_YDRLINK_DATA, reinterpret_cast<WPARAM>(huge), 0));
    Pump(200, nullptr);
    EXPECT_EQ(1, g_log->CountContaining(L"[CYdrLinkwright::DeliverRecords] no memory"));
    huge->Release();

    InitLink();
    owner.throwOnPdu = true;
    lwpeer::ScriptedPeer peer({lwpeer::send(GameFrame(1) + GameFrame(2)), lwpeer::drain()});
    ConnectTo(peer);
    // The second record still arrives after the first delivery threw, and each failed notification
    // leaves its own log line.
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("pdu") == 2; }));
    EXPECT_EQ(2, g_log->CountContaining(L"[LinkWindowProc] message 1494 failed"));
}

TEST_F(Link, ManyRecordsThroughASmallRingLoseNothing)
{
    const int kRecords = 3000;
    InitLink(512);
    // The ring is set to the smallest length allowed for this body size, while the flood is 3000 *
    // 312 = 936000 bytes, so records must keep waiting outside it.
    ASSERT_EQ(1, link->SetQueueLength(LinkRingMinimum(512)));
    std::string flood;
    for (int i = 1; i <= kRecords; ++i) flood += GameFrame(i, 300);
    // The pause lets the login come first, so that every record is left for Recv.
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(flood), lwpeer::drain()});
    ConnectTo(peer);
    LogIn();
    for (int i = 1; i <= kRecords; ++i) {
        std::string body;
        ASSERT_EQ(300, RecvNext(&body, 512)) << i;
        // The comparison leaves out the 12-byte head. Number and padding letter differ between
        // neighbours, so a lost, doubled or swapped record fails at its own index.
        ASSERT_EQ(GameFrame(i, 300).substr(12), body) << i;
    }
}

TEST_F(Link, AFloodingServerEndsTheLinkButQueuedRecordsStay)
{
    const int kRecords = 3000;  // 12 MB: more than the ring and the overflow limit
    InitLink(4096);
    std::string flood;
    for (int i = 1; i <= kRecords; ++i) flood += GameFrame(i, 4000);
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(flood), lwpeer::drain()});
    ConnectTo(peer);
    LogIn();
    // The host does not read meanwhile.
    DWORD start = GetTickCount();
    while (link->nLinkError != LINK_ERR_NO_MEMORY && GetTickCount() - start < 20000) Sleep(50);
    // The link gives up by itself once both the ring and the overflow queue are full.
    ASSERT_EQ(LINK_ERR_NO_MEMORY, link->nLinkError);
    int read = 0;
    std::string body;
    int n;
    // Everything accepted before the limit must still come out, in order and without gaps; only
    // then does the error appear.
    while ((n = RecvNext(&body, 4096)) > 0) {
        ++read;
        ASSERT_EQ(GameFrame(read, 4000).substr(12), body);
    }
    EXPECT_EQ(LINK_ERR_NO_MEMORY, n);
    // What the ring holds (with each record's 12-byte prefix) and the overflow limit.
    int accepted = link->GetQueueLength() / 4012 + LinkPendingLimit(link->GetQueueLength()) / 4000;
    EXPECT_GE(read, accepted - 3);
    EXPECT_LE(read, accepted + 3);
}

// A copy that cannot be made while records wait behind a full ring is made again a
// moment later: no record is lost or reordered, whichever copy fails.
TEST_F(Link, AnOverflowCopyWithoutMemoryIsRetried)
{
    const int kRecords = 400;
    // Copy 1 fails with an empty overflow queue, copy 50 after others have been made.
    for (int failAt : {1, 50}) {
        SCOPED_TRACE("copy " + std::to_string(failAt));
        InitLink(512);
        ASSERT_EQ(1, link->SetQueueLength(LinkRingMinimum(512)));
        g_log->Clear();
        std::string flood;
        for (int i = 1; i <= kRecords; ++i) flood += GameFrame(i, 300);
        lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(flood), lwpeer::drain()});
        // Planned before ConnectTo, since the flood can start to arrive once the connection
        // stands.
        handlertest::PlanFault(LINK_FAULT_OVERFLOW_COPY, failAt);
        ConnectTo(peer);
        LogIn();
        Sleep(1000);  // the host reads late: records wait in the overflow queue
        for (int i = 1; i <= kRecords; ++i) {
            std::string body;
            ASSERT_EQ(300, RecvNext(&body, 512)) << i;
            ASSERT_EQ(GameFrame(i, 300).substr(12), body) << i;
        }
        // Shows that the planned fault was really met; otherwise the records would arrive in order
        // without testing anything.
        EXPECT_EQ(LINK_FAULT_OVERFLOW_COPY, handlertest::CurrentFaultPlan().failed);
        EXPECT_EQ(1, g_log->CountContaining(L"no memory for an overflow copy"));
        handlertest::EndFaultPlan();
        // The next round calls Init, which a link accepts only once, so it needs a new link. The
        // sink must be set again, and the old "connected" removed, because ConnectTo counts it.
        link->Release();
        link = dynamic_cast<CYdrLinkwright*>(CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID));
        ASSERT_NE(nullptr, link);
        link->SetSink(&owner);
        owner.events.clear();
    }
}

// Connect without memory for the ring, the thread's argument or the thread itself:
// refused with -24, nothing announced, and the link connects once memory is there. A
// ring of the largest size is one such real case: this 32-bit process has no room for
// 2^30 bytes in one piece.
TEST_F(Link, ConnectWithoutMemoryIsRefusedWithMinus24)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::drain()});
    // The three planned faults are followed by 0, which stands for the real case without a fault.
    // The unary plus makes the constants plain integers, so that the list has one type.
    for (int site : {+LINK_FAULT_RING, +LINK_FAULT_THREAD_ARG, +LINK_FAULT_THREAD_START, 0}) {
        SCOPED_TRACE("site " + std::to_string(site));
        if (site) handlertest::PlanFault(site, 1);
        else ASSERT_EQ(1, link->SetQueueLength(CRingBuffer::kMaxCapacity));
        SetLastError(0);
        // The same link is refused four times, so each refusal must leave it idle and without a
        // handle, or the next round would fail for another reason.
        EXPECT_EQ(0, link->Connect(L"127.0.0.1", peer.port()));
        EXPECT_EQ(static_cast<DWORD>(LINK_ERR_NO_MEMORY), GetLastError());
        EXPECT_EQ(LINK_ERR_NO_MEMORY, link->nLinkError);
        EXPECT_EQ(LINK_ERR_NO_MEMORY, link->nFirstError);
        EXPECT_EQ(LINK_STATE_IDLE, link->GetState());
        EXPECT_EQ(nullptr, link->GetApiHandle());
        handlertest::EndFaultPlan();
        // The condition is never met, so this pumps for the full time and would catch a result
        // posted late.
        Pump(100, [] { return false; });
        EXPECT_TRUE(owner.events.empty());
    }
    // The last round left the ring at its largest size, with which the connect below would be
    // refused again.
    ASSERT_EQ(1, link->SetQueueLength(LinkRingSizeFor(4096)));
    ConnectTo(peer);
}

TEST_F(Link, SendFramesAGameMessage)
{
    InitLink();
    // The 21 bytes are the 12-byte head, a 4-byte sequence number and the 5 bytes of "hello".
    lwpeer::ScriptedPeer peer({lwpeer::recv(12 + 4 + 5)});
    ConnectTo(peer);
    LogIn();
    ASSERT_EQ(1, link->Send("hello", 5));
    ASSERT_TRUE(peer.wait_done(3000));
    std::string got = peer.received();
    ASSERT_EQ(21u, got.size());
    EXPECT_EQ(0x55, static_cast<unsigned char>(got[0]));
    EXPECT_EQ(0, got[2]);               // game message
    // The length leaves out the head but includes the sequence number: 4 + 5 = 9.
    EXPECT_EQ(be32(9), got.substr(8, 4));  // sequence + body
    EXPECT_EQ("hello", got.substr(16));
    EXPECT_EQ(0, link->Send(nullptr, 5));
}

TEST_F(Link, AFailedSendKeepsTheRecordsNotYetRead)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(GameFrame(1) + GameFrame(2)), lwpeer::close()});
    ConnectTo(peer);
    LogIn();
    Sleep(600);  // both records queued, the server gone
    int sent = 1;
    // TCP may accept a send or two after the peer has closed and refuse only when the reset has
    // come back, so the test repeats until Send fails, for 100 tries at most.
    for (int i = 0; i < 100 && sent; ++i) {
        sent = link->Send("ping", 4);
        Sleep(10);
    }
    ASSERT_EQ(0, sent);
    // A failed Send gives up the handle, so later sends fail at once, but the received records can
    // still be read. The error is reported after them.
    EXPECT_EQ(nullptr, link->GetApiHandle());
    EXPECT_EQ(0, link->Send("ping", 4));
    std::string body;
    ASSERT_EQ(8, RecvNext(&body));
    EXPECT_EQ("record-1", body);
    ASSERT_EQ(8, RecvNext(&body));
    EXPECT_EQ("record-2", body);
    EXPECT_LT(RecvNext(&body), 0);
}

TEST_F(Link, ALinkConnectsAgainAfterClose)
{
    InitLink();
    g_log->Clear();
    // The first connection ends with a first error (a read buffer too small).
    lwpeer::ScriptedPeer first({lwpeer::sleep(200), lwpeer::send(GameFrame(1)), lwpeer::drain()});
    // No login on this connection: RecvNext pumps no messages, so the record is still queued when
    // it is polled.
    ConnectTo(first);
    std::string body;
    ASSERT_EQ(LINK_ERR_BUFFER_SMALL, RecvNext(&body, 4));  // polled before the window message
    link->Close();
    // ConnectTo counts all noted events; with the first "connected" left in place it would not
    // wait for the second connection.
    owner.events.clear();
    lwpeer::ScriptedPeer second({lwpeer::sleep(200), lwpeer::send(GameFrame(1)), lwpeer::drain()});
    ConnectTo(second);
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("pdu") > 0; }));
    EXPECT_EQ("record-1", owner.events.back().body);
    // The second connection gets a final report of its own, without the first one's error.
    EXPECT_EQ(0, link->nFirstError);
    link->Close();
    EXPECT_EQ(2, g_log->CountContaining(L"[CYdrLinkwright::ReportStatistics] final:"));
    // Both final reports are in the log, but only the first may carry -20.
    EXPECT_EQ(1, g_log->CountContaining(L",0,-20|"));
}

TEST_F(Link, ThreadEndBeforeLoginIsAnnouncedOnce)
{
    InitLink();
    lwpeer::ScriptedPeer peer({lwpeer::sleep(100), lwpeer::close()});
    ConnectTo(peer);
    ASSERT_TRUE(Pump(5000, [&] { return owner.Count("closed") > 0; }));
    // By the time the owner hears "closed", the link is idle and its handle is gone, without a
    // call to Close.
    EXPECT_EQ(LINK_STATE_IDLE, link->GetState());
    EXPECT_EQ(nullptr, link->GetApiHandle());
    // Leaves time for a second announcement, which would raise the count.
    Pump(100, nullptr);
    EXPECT_EQ(1, owner.Count("closed"));
}

// A UDP socket on loopback that collects what the QoS client sends.
struct QosCollector {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned short port = 0;
    QosCollector()
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound to port 0, so the system picks a free port; getsockname then tells which, for use
        // in calvio.ini.
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~QosCollector() { closesocket(s); }
    // Listens for the whole time even after something has arrived, so that a second report would
    // be found too. Each entry is one datagram, as a UDP receive never joins two.
    std::vector<std::string> Collect(int ms)
    {
        std::vector<std::string> got;
        DWORD start = GetTickCount();
        while (GetTickCount() - start < static_cast<DWORD>(ms)) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            // Waits of 50 ms let the loop check the time even when nothing comes.
            timeval wait = {0, 50000};
            if (select(0, &set, nullptr, nullptr, &wait) != 1) continue;
            char buffer[65536];
            int n = recv(s, buffer, sizeof buffer, 0);
            if (n > 0) got.emplace_back(buffer, n);
        }
        return got;
    }
};

TEST_F(Link, OneFinalReportReachesTheQosServerUnlessSwitchedOff)
{
    // The same session is run with sending allowed and then switched off, so the empty result of
    // the second run comes from the switch alone.
    for (int dontSend = 0; dontSend <= 1; ++dontSend) {
        QosCollector qos;
        FILE* f = fopen("calvio.ini", "w");
        // The collector's port differs from round to round, so the file is written anew before
        // each Init.
        fprintf(f, "[Log]\nQosSvrAddr=localhost\nQosSvrPort=%u\nDontSendToQos=%d\n", qos.port, dontSend);
        fclose(f);
        IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        CYdrLinkwright* l = dynamic_cast<CYdrLinkwright*>(c);
        FakeOwner other;
        l->SetSink(&other);
        l->nServiceID = 321;
        ASSERT_EQ(1, l->Init(0, 4096, 0, 0, 0, TestMeta(), TestMeta()));
        lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(GameFrame(1)), lwpeer::drain()});
        l->SetWindowMode(1);
        ASSERT_EQ(1, l->Connect(L"127.0.0.1", peer.port()));
        ASSERT_TRUE(Pump(5000, [&] { return other.Count("connected") > 0; }));
        l->SetRecvWithHead(0);
        l->SetWindowMode(0);  // logged in: the first record opens the QoS client
        std::string body;
        std::vector<char> buffer(4096);
        DWORD start = GetTickCount();
        int n = 0;
        while ((n = l->Recv(buffer.data(), 4096)) == 0 && GetTickCount() - start < 5000) Sleep(5);
        ASSERT_EQ(8, n);
        l->Close();
        l->Close();  // the final report is made once
        // Collected after both Close calls, so a report made twice would give two datagrams.
        std::vector<std::string> got = qos.Collect(500);
        l->Release();
        if (dontSend) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(1u, got.size());
        const std::string& d = got[0];
        ASSERT_GT(d.size(), 16u);
        // The 16-bit fields have their high byte first: 30066 is 0x75, 0x72 at offsets 0 and 1.
        EXPECT_EQ(30066, (static_cast<unsigned char>(d[0]) << 8) | static_cast<unsigned char>(d[1]));
        EXPECT_EQ(5, (static_cast<unsigned char>(d[6]) << 8) | static_cast<unsigned char>(d[7]));  // report
        // The id set as nServiceID appears in the report as decimal text.
        EXPECT_NE(std::string::npos, d.find("321"));  // the server id text
    }
}

TEST_F(Link, NoRecordBodyReachesTheLog)
{
    g_log->Clear();
    InitLink();
    // Both directions carry a body that starts with "SECRET", so one search covers received and
    // sent data.
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(Frame(0, "SECRET-DOWN")), lwpeer::sleep(300),
                               lwpeer::close()});
    ConnectTo(peer);
    LogIn();
    std::string body;
    ASSERT_EQ(11, RecvNext(&body));
    int sent = 1;
    // Goes on to the refused send, so the log lines of a failing Send are checked as well.
    for (int i = 0; i < 100 && sent; ++i) {  // until the closed connection refuses
        sent = link->Send("SECRET-UP", 9);
        Sleep(10);
    }
    EXPECT_EQ(0, sent);
    link->Close();
    // Send must have logged something, or the check below would pass on an empty log.
    EXPECT_GT(g_log->CountContaining(L"[CYdrLinkwright::Send]"), 0);
    EXPECT_EQ(0, g_log->CountContaining(L"SECRET"));
}

TEST_F(Link, PeriodicStatisticsOnlyWhenAnIntervalIsSet)
{
    for (int interval = 0; interval <= 1; ++interval) {
        FILE* f = fopen("calvio.ini", "w");
        // The QoS switch keeps the reports in the log only, as no collector runs here.
        fprintf(f, "[Log]\nWriteStatInterval=%d\nDontSendToQos=1\n", interval);
        fclose(f);
        IComponent* c = CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID);
        CYdrLinkwright* l = dynamic_cast<CYdrLinkwright*>(c);
        FakeOwner other;
        l->SetSink(&other);
        ASSERT_EQ(1, l->Init(0, 4096, 0, 0, 0, TestMeta(), TestMeta()));
        lwpeer::ScriptedPeer peer({lwpeer::drain()});
        g_log->Clear();
        l->SetWindowMode(1);
        ASSERT_EQ(1, l->Connect(L"127.0.0.1", peer.port()));
        Pump(3500, nullptr);  // more than one whole interval of a live connection
        // The first text is also found in the final report's line, so the final ones are
        // subtracted and only the periodic ones remain.
        int periodic = g_log->CountContaining(L"[CYdrLinkwright::ReportStatistics] ") -
                       g_log->CountContaining(L"[CYdrLinkwright::ReportStatistics] final");
        if (interval == 0) EXPECT_EQ(0, periodic);
        else EXPECT_GE(periodic, 1);
        l->Release();
    }
}

TEST_F(Link, MessagesForAGoneLinkAreIgnored)
{
    // An address that belongs to no object. Using it would crash the test, so Dispatch has to look
    // the link up in the list before touching it.
    CYdrLinkwright* gone = reinterpret_cast<CYdrLinkwright*>(0x1234);
    LiveLinkList::Dispatch(WM_YDRLINK_DATA, gone, 0);
    LiveLinkList::Dispatch(WM_YDRLINK_CLOSE, nullptr, 0);
    EXPECT_TRUE(LiveLinkList::Contains(link));
    EXPECT_FALSE(LiveLinkList::Contains(gone));
}

}  // namespace
