// The TCP client against loopback peers: connect results, the state rules, the
// stream delivered whole and in order under every merge setting, the rate limit,
// look-ups through a stand-in component 66, stop and release at every point.
#include <gtest/gtest.h>

#include "component/log.h"
#include "scripted_peer.h"
#include "socket/tcp_client.h"
#include "socket_test_util.h"

#include "../support/fake_host_lookup.h"

// Runs the TCP client through ISocketClient against scripted loopback peers and checks what its
// handler recorded, its state and the last error. A test creates the client with a Recorder, sets
// options, connects, and then calls Pump so that queued socket events reach the handler on the
// test thread. A Sleep instead of a Pump lets events pile up undelivered, which the disconnect and
// release tests depend on. Peers live in the test body, so they are gone before TearDown releases
// the fixture's client.
LW_USE_COMPONENT(CTCPClient);

namespace {

using fake_lookup::FakeHostLookup;
using lwpeer::Step;
using socktest::Loopback;
using socktest::Pattern;
using socktest::Pump;
using socktest::Recorder;

class TcpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Install registers the creator once for the whole program, so the switch outlives a test.
        // Turning it off here makes each test start with a creator that yields null.
        FakeHostLookup::Install();
        FakeHostLookup::Enable(false);
        client = socktest::NewClient(TCP_CLIENT_COMPONENT_ID);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        // The Pump after the release dispatches messages still queued while rec exists, since
        // fixture members are destroyed only after TearDown.
        if (client) client->Release(0);
        Pump(50, nullptr);
    }
    CTCPClient* Impl() { return static_cast<CTCPClient*>(client); }
    // Has searches everything recorded so far, so an event left from an earlier attempt ends the
    // wait at once. A test that waits for the same event twice must clear rec.events in between.
    bool PumpFor(const std::string& event, int ms = 10000)
    {
        return Pump(ms, [&] { return rec.Has(event); });
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    lwpeer::WinsockUse winsock;
    ISocketClient* client = nullptr;
    Recorder rec;
};

// A refused connection is reported by event and not by Connect, which has already returned true.
// The state then falls back to created, so the second attempt needs no new Create.
TEST_F(TcpClient, RefusedConnectFailsAndTheSameClientConnectsAgain)
{
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->Connect(L"127.0.0.1", lwpeer::closed_port()));
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CONNECTING);
    ASSERT_TRUE(PumpFor("fail:-1"));
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CREATED);

    lwpeer::ScriptedPeer peer({lwpeer::send("hi")});
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(Pump(10000, [&] { return rec.data == "hi"; }));
    // Data events are left out because a stream may deliver even two bytes in more than one read.
    EXPECT_EQ(rec.NonData(), (std::vector<std::string>{"fail:-1", "connect"}));
}

// Walks one client through its states in order, so each step relies on the state the one before it
// left. The last error is read straight after each refusal, before another call can replace it.
TEST_F(TcpClient, CallsOutsideTheirStateAreRefused)
{
    EXPECT_FALSE(client->Connect(L"127.0.0.1", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    ASSERT_TRUE(client->Create(nullptr, &rec));
    EXPECT_FALSE(client->Create(nullptr, &rec));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_CREATED_TWICE));
    EXPECT_FALSE(client->Connect(nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(client->ConnectIP(0, 80));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CREATED);

    // Disconnect in the created state fails and still detaches the handler.
    EXPECT_FALSE(client->Disconnect());
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    // The peer waits for one byte before it closes, which holds the connection open until Send
    // below and lets the connected state be seen.
    lwpeer::ScriptedPeer peer({lwpeer::recv(1), lwpeer::close()});
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    // connecting: no second worker on the same socket
    EXPECT_FALSE(client->ConnectIP(Loopback(), peer.port()));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    // With the handler detached rec receives nothing, so these waits watch the state; PumpFor
    // would run into its time-out.
    ASSERT_TRUE(Pump(10000, [&] { return Impl()->GetState() == TCP_STATE_CONNECTED; }));
    EXPECT_FALSE(client->Connect(L"127.0.0.1", peer.port()));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    ASSERT_TRUE(client->Send("z", 1));
    ASSERT_TRUE(Pump(10000, [&] { return Impl()->GetState() == TCP_STATE_CLOSED; }));
    // A connection that was established and ended leaves the client closed for good, unlike a
    // refused one, which returns it to created.
    EXPECT_FALSE(client->ConnectIP(Loopback(), peer.port()));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(TcpClient, SendGoesOutWholeAndFailsOnceTheConnectionEnded)
{
    std::string big = Pattern(300000);
    // The peer answers only after 300000 + 5 = 300005 bytes, so the "ok" and the close also show
    // that both sends arrived in full.
    lwpeer::ScriptedPeer peer({lwpeer::recv(int(big.size()) + 5), lwpeer::send("ok"), lwpeer::close()});
    ASSERT_TRUE(client->Create(nullptr, &rec));
    EXPECT_FALSE(client->Send("x", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_NO_SOCKET));
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("connect"));
    EXPECT_NE(client->GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(client->Send("hello", 5));
    EXPECT_TRUE(client->Send(big.data(), int(big.size())));
    ASSERT_TRUE(PumpFor("close:0"));
    EXPECT_EQ(peer.received(), "hello" + big);
    EXPECT_EQ(rec.data, "ok");
    EXPECT_FALSE(client->Send("x", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_NO_SOCKET));
    EXPECT_EQ(client->GetSocket(), INVALID_SOCKET);
}

// Every byte arrives once, in order, and the close comes after the last of them,
// whatever the peer's chunking and the merge setting.
TEST_F(TcpClient, StreamArrivesWholeThenTheCloseUnderEveryMergeSetting)
{
    // merge counts units of 1000 bytes and largest is the most one OnReceived may carry: merge 20
    // gives 20000. In the last case 255 + 256 = 511, whose low 8 bits are 255, so the limit is
    // 255000.
    struct Case {
        int flags, merge, chunk, largest, size;
    } cases[] = {
        {0, 0, 7, TCP_RECEIVE_CHUNK, 30000},
        {0, 0, 65536, TCP_RECEIVE_CHUNK, 400000},
        {SOCKET_OPTION_MERGE, 10, 1000, TCP_RECEIVE_CHUNK, 400000},  // 10000 bytes: below a chunk, no merging
        {SOCKET_OPTION_MERGE, 20, 7, 20000, 30000},
        {SOCKET_OPTION_MERGE, 20, 65536, 20000, 400000},
        {SOCKET_OPTION_MERGE, 255 + 256, 1000, 255000, 400000},  // only the low 8 bits count
    };
    for (const Case& c : cases) {
        std::string stream = Pattern(c.size, 7);
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " merge " + std::to_string(c.merge) + " chunk " +
                     std::to_string(c.chunk));
        // Each case needs a client of its own because a closed one refuses to connect again, and a
        // Recorder of its own so that streams do not mix.
        ISocketClient* one = socktest::NewClient(TCP_CLIENT_COMPONENT_ID);
        Recorder r;
        auto script = lwpeer::trickle(stream, c.chunk, 0);
        script.push_back(lwpeer::close());
        lwpeer::ScriptedPeer peer(script);
        SocketOptions options = {c.flags, c.merge, 0};
        ASSERT_TRUE(one->Create(nullptr, &r));
        one->SetOptions(&options);
        ASSERT_TRUE(one->ConnectIP(Loopback(), peer.port()));
        EXPECT_TRUE(Pump(60000, [&] { return r.Has("close:0"); }));
        EXPECT_EQ(r.data.size(), stream.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 400000 bytes; the
        // size check above already gives the lengths.
        EXPECT_TRUE(r.data == stream);
        EXPECT_EQ(r.NonData(), (std::vector<std::string>{"connect", "close:0"}));
        // NonData shows that connect came before close but hides the data events, so this check is
        // the one that proves no data followed the close.
        EXPECT_EQ(r.events.back(), "close:0");
        // Only an upper bound holds, as the last block may be short: 30000 bytes in blocks of
        // 20000 leave 10000.
        EXPECT_LE(r.largestRead, c.largest);
        one->Release(0);
    }
}

TEST_F(TcpClient, MergedBytesOfAnIdleConnectionArriveAfterTheFlushInterval)
{
    // 5000 bytes never fill the 20000-byte block and the script has no close, so only the flush
    // interval can bring them out.
    lwpeer::ScriptedPeer peer({lwpeer::send(Pattern(5000))});
    SocketOptions options = {SOCKET_OPTION_MERGE, 20, 0};
    ASSERT_TRUE(client->Create(nullptr, &rec));
    client->SetOptions(&options);
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("connect"));
    DWORD connected = GetTickCount();
    ASSERT_TRUE(PumpFor("data"));
    // The 300 ms of slack is there because the clock starts when the test sees the connect event,
    // which can be later than the connection itself.
    EXPECT_GE(GetTickCount() - connected, DWORD(TCP_MERGE_FLUSH_MS - 300));
    EXPECT_EQ(rec.data, Pattern(5000));
    EXPECT_EQ(rec.reads, 1);
}

TEST(TcpRateDelay, WaitsUntilTheBytesFitTheLimit)
{
    // Limits are in KB/s, received in bytes, times in ms. 512000 bytes at 100 KB/s take 512000 /
    // 102400 = 5 s, so after 4000 ms 1000 remain, and from 5000 ms on the delay is 0. A limit of
    // zero or less means no delay. 2^40 bytes at 1 KB/s would need about 10^12 ms, which is capped
    // at the largest 32-bit value.
    struct Case {
        int limit;
        unsigned long long received;
        unsigned elapsed, delay;
    } cases[] = {
        {0, 512000, 0, 0},         {-5, 512000, 0, 0},   {100, 512000, 4000, 1000},
        {100, 512000, 5000, 0},    {100, 512000, 6000, 0}, {1, 1024, 0, 1000},
        {100, 0, 0, 0},            {1, 1ull << 40, 0, 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TcpRateDelay(c.limit, c.received, c.elapsed), c.delay)
            << c.limit << " " << c.received << " " << c.elapsed;
}

TEST_F(TcpClient, RateLimitSlowsTheReceive)
{
    std::string stream = Pattern(200 * 1024, 3);
    auto script = lwpeer::trickle(stream, 8192, 0);
    script.push_back(lwpeer::close());
    lwpeer::ScriptedPeer peer(script);
    SocketOptions options = {SOCKET_OPTION_RATE_LIMIT, 0, 100};
    ASSERT_TRUE(client->Create(nullptr, &rec));
    client->SetOptions(&options);
    DWORD start = GetTickCount();
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("close:0", 30000));
    // Only the lower bound tests the limit, with about 500 ms of slack; the wait above bounds the
    // time from the other side.
    EXPECT_GE(GetTickCount() - start, 1500u);  // 200 KB at 100 KB/s: about 2 s
    EXPECT_TRUE(rec.data == stream);
}

TEST_F(TcpClient, HostNamesGoThroughTheLookUpComponent)
{
    ASSERT_TRUE(client->Create(nullptr, &rec));
    // no look-up component: the attempt fails at once, with its event
    EXPECT_FALSE(client->Connect(L"server.test", 80));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_UNAVAILABLE));
    // Checked without a Pump, so the event must have been fired before Connect returned.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"fail:" + std::to_string(SOCKET_ERR_UNAVAILABLE)}));
    rec.events.clear();

    FakeHostLookup::Enable(true);
    lwpeer::ScriptedPeer peer({lwpeer::send("hi")});
    ASSERT_TRUE(client->Connect(L"server.test", peer.port()));
    // The client stays created while the look-up is pending and turns to connecting only when
    // Succeed hands it an address.
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CREATED);
    FakeHostLookup* lookup = FakeHostLookup::Last();
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->hosts, (std::vector<std::wstring>{L"server.test"}));
    // Fail calls the listeners directly on this thread, so the event can be checked on the next
    // line.
    lookup->Fail(1234);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"fail:1234"}));
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CREATED);

    ASSERT_TRUE(client->Connect(L"server.test", peer.port()));
    lookup->Succeed({});  // nothing found: no event
    // The one event is still the earlier fail:1234. The Connect that follows shows that an empty
    // answer leaves the client ready for another try.
    EXPECT_EQ(rec.events.size(), 1u);
    ASSERT_TRUE(client->Connect(L"server.test", peer.port()));
    EXPECT_EQ(FakeHostLookup::Last(), lookup);  // the same component, asked again
    lookup->Succeed({Loopback(), Loopback()});
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CONNECTING);
    ASSERT_TRUE(Pump(10000, [&] { return rec.data == "hi"; }));
    // One name for each of the three Connect calls made while the look-up was on; the first,
    // refused call never reached it.
    EXPECT_EQ(lookup->hosts.size(), 3u);
    FakeHostLookup::Enable(false);
}

TEST_F(TcpClient, DataAfterDisconnectReachesNoHandler)
{
    std::vector<Step> script;
    // Fifty sends 20 ms apart last about a second, so data is still coming when the client
    // disconnects.
    for (int i = 0; i < 50; ++i) {
        script.push_back(lwpeer::send(Pattern(3000, i)));
        script.push_back(lwpeer::sleep(20));
    }
    lwpeer::ScriptedPeer peer(script);
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("data"));
    Sleep(100);  // more data events wait in the queue
    EXPECT_TRUE(client->Disconnect());
    EXPECT_EQ(Impl()->GetState(), TCP_STATE_CLOSED);
    // Taken after Disconnect, so events already queued at that moment must be dropped when Pump
    // dispatches them.
    int reads = rec.reads;
    Pump(300, nullptr);
    EXPECT_EQ(rec.reads, reads);
    EXPECT_FALSE(rec.Has("close:0"));
}

// A handler may release the client from inside any of its callbacks.
TEST(TcpClientRelease, FromInsideEveryCallback)
{
    lwpeer::WinsockUse winsock;
    for (std::string when : {"connect", "data", "close:0", "fail:-1"}) {
        SCOPED_TRACE(when);
        ISocketClient* client = socktest::NewClient(TCP_CLIENT_COMPONENT_ID);
        Recorder rec;
        // Keeps a second matching event from releasing the client twice, and also ends the Pump
        // below.
        bool released = false;
        rec.hook = [&](const std::string& what) {
            if (what == when && !released) {
                released = true;
                client->Release(0);
            }
        };
        // The pause separates "a" from "b", so a release at the first data event still has more
        // data and a close to come.
        std::vector<Step> script = {lwpeer::send("a"), lwpeer::sleep(30), lwpeer::send("b"), lwpeer::close()};
        lwpeer::ScriptedPeer peer(script);
        ASSERT_TRUE(client->Create(nullptr, &rec));
        uint16_t port = when == "fail:-1" ? lwpeer::closed_port() : peer.port();
        ASSERT_TRUE(client->ConnectIP(Loopback(), port));
        ASSERT_TRUE(Pump(10000, [&] { return released; }));
        size_t count = rec.events.size();
        Pump(300, nullptr);
        EXPECT_EQ(rec.events.size(), count);
        EXPECT_EQ(rec.events.back(), when);
    }
}

TEST(TcpClientRelease, WhileConnectedWithEventsQueued)
{
    lwpeer::WinsockUse winsock;
    ISocketClient* client = socktest::NewClient(TCP_CLIENT_COMPONENT_ID);
    Recorder rec;
    auto script = lwpeer::trickle(Pattern(100000), 1000, 0);
    lwpeer::ScriptedPeer peer(script);
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(Pump(10000, [&] { return rec.Has("connect"); }));
    // Sleeping without a Pump lets events queue up, so the release comes from outside a callback
    // with messages still addressed to the client.
    Sleep(200);
    client->Release(0);
    Pump(300, nullptr);
    EXPECT_FALSE(rec.Has("close:0"));
}

TEST_F(TcpClient, KeptSocketStaysOpenAfterTheConnectionEnds)
{
    // the peer closes only after the client's byte, so the socket is read while it stands
    lwpeer::ScriptedPeer peer({lwpeer::recv(1), lwpeer::close()});
    client->KeepSocket();
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("connect"));
    // Read while connected, because GetSocket gives INVALID_SOCKET once the connection has ended.
    // From then on the handle is the caller's to close.
    SOCKET kept = client->GetSocket();
    ASSERT_NE(kept, INVALID_SOCKET);
    ASSERT_TRUE(client->Send("x", 1));
    ASSERT_TRUE(PumpFor("close:0"));
    EXPECT_EQ(client->GetSocket(), INVALID_SOCKET);
    int type = 0, size = sizeof type;
    // getsockopt fails on a closed handle, so success shows that the client gave the socket up
    // without closing it.
    EXPECT_EQ(getsockopt(kept, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    closesocket(kept);
}

// An event message that no worker posted (another program's, say) is never read.
TEST_F(TcpClient, ForgedEventMessagesAreIgnored)
{
    ASSERT_TRUE(client->Create(nullptr, &rec));
    lwpeer::ScriptedPeer peer({lwpeer::send("hi")});
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(Pump(10000, [&] { return rec.data == "hi"; }));
    char bytes[] = "forged";
    // The event names the real client and carries six readable bytes, so nothing in its contents
    // gives it away.
    SocketEvent forged = {Impl(), 0, 1, 0, bytes, 6};  // on the stack: freeing it would crash
    ASSERT_TRUE(PostMessageW(Impl()->GetWindow(), WM_TCP_SOCKET_EVENT, reinterpret_cast<WPARAM>(&forged), 0));
    Pump(200, nullptr);
    EXPECT_EQ(rec.data, "hi");
}

// A peer that never completes the handshake: the disconnect does not wait for connect.
TEST_F(TcpClient, DisconnectDuringAPendingConnectReturnsAtOnce)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = Loopback();
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<SOCKET> fillers;  // fill the accept queue, so later handshakes wait
    for (int i = 0; i < 4; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Non-blocking, so that connect returns at once; a blocking one would stall the test
        // itself when the queue is full.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(s);
    }
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->ConnectIP(Loopback(), ntohs(at.sin_port)));
    // Gives the client's attempt time to be under way before Disconnect.
    Sleep(300);
    DWORD start = GetTickCount();
    EXPECT_TRUE(client->Disconnect());
    EXPECT_LT(GetTickCount() - start, 5000u);
    for (SOCKET s : fillers) closesocket(s);
    closesocket(listener);
    Pump(300, nullptr);
    EXPECT_TRUE(rec.events.empty());
}

// A worker waiting out the rate limit is not waited for.
TEST_F(TcpClient, DisconnectDuringTheRateLimitWaitReturnsAtOnce)
{
    lwpeer::ScriptedPeer peer({lwpeer::send(Pattern(100000))});
    // By TcpRateDelay's rule, 10240 bytes at 1 KB/s call for a 10 s wait, well over the 3 s
    // allowed to Disconnect below.
    SocketOptions options = {SOCKET_OPTION_RATE_LIMIT, 0, 1};  // 1 KB/s: seconds between receives
    ASSERT_TRUE(client->Create(nullptr, &rec));
    client->SetOptions(&options);
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("data"));
    Sleep(200);
    DWORD start = GetTickCount();
    EXPECT_TRUE(client->Disconnect());
    EXPECT_LT(GetTickCount() - start, 3000u);
}

// A block size changed while bytes are merged: the block in hand is posted first, so
// nothing is written beyond it and every byte arrives once.
TEST_F(TcpClient, AMergeSizeChangedMidBlockKeepsTheStreamWhole)
{
    std::string first = Pattern(15000, 1), second = Pattern(15000, 2);
    // The first 15000 bytes leave the 20000-byte block part full. The size changes about 150 ms
    // after the connect, inside the 400 ms gap before the second part. Different seeds make
    // swapped or repeated parts show.
    lwpeer::ScriptedPeer peer({lwpeer::send(first), lwpeer::sleep(400), lwpeer::send(second), lwpeer::close()});
    SocketOptions options = {SOCKET_OPTION_MERGE, 20, 0};
    ASSERT_TRUE(client->Create(nullptr, &rec));
    client->SetOptions(&options);
    ASSERT_TRUE(client->ConnectIP(Loopback(), peer.port()));
    ASSERT_TRUE(PumpFor("connect"));
    Sleep(150);
    client->SetMergeSize(30);
    ASSERT_TRUE(PumpFor("close:0"));
    EXPECT_TRUE(rec.data == first + second);
    EXPECT_LE(rec.largestRead, 30000);
}

// Log formats take wide and narrow text explicitly.
TEST_F(TcpClient, LogLinesCarryTheWideHostAndTheNarrowAddress)
{
    socktest::CapturingLogger logger;
    SetLogger(&logger);
    lwpeer::ScriptedPeer peer({lwpeer::send("x")});
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->Connect(L"127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpFor("connect"));
    // The logger is a local object, so it is detached here, before the counts and before it goes
    // out of scope.
    SetLogger(nullptr);
    // Count looks for a substring, so text garbled by a wrong width in the format gives 0, and a
    // line logged twice gives 2.
    EXPECT_EQ(logger.Count(L"CTCPClient::Connect: 127.0.0.1:" + std::to_wstring(peer.port())), 1);
    EXPECT_EQ(logger.Count(L"CTCPClient::OnConnect, Connect 127.0.0.1 Success"), 1);
}

}  // namespace
