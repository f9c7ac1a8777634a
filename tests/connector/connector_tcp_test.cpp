// The connector over the real TCP client against loopback peers: a burst of 10,000
// packets delivered once and in order in every dispatch mode, a peer that closes in
// the middle of a packet, a silent peer and a refused port; and one over the UDP client.
#include <gtest/gtest.h>

#include "connector_test_util.h"
#include "scripted_peer.h"

// Runs a connector over real sockets on the loopback address and checks what its listener hears.
// TcpRig joins a connector, a recording listener and a dispatch mode; the TCP tests start a
// ScriptedPeer with a list of steps, connect to its port and pump messages until an awaited event
// is recorded. Numbered supplies packets whose content depends on their index, so that loss,
// repetition or reordering shows up as a mismatch. The UDP test does the same wiring by hand
// against a UdpPeer.
LW_USE_COMPONENT(CConnector);
LW_USE_COMPONENT(CTCPClient);
LW_USE_COMPONENT(CUDPClient);

namespace {

using namespace conntest;

struct TcpRig {
    // Everything is set before Connect is called. The buffer takes 0x500000 bytes (5 MiB) and
    // expects a 2-byte length at offset 0, which is the layout Packet16 writes. A merge of 0
    // leaves the connector's merge size untouched.
    explicit TcpRig(int mode, int merge = 0)
    {
        connector = NewConnector();
        Listen(connector, &listener);
        SocketParam param = {CONNECTOR_SOCKET_TCP, nullptr};
        connector->SetSocketParam(&param);
        connector->SetDispatchMode(mode);
        if (merge) connector->SetMergeSize(merge);
        connector->InitBuffer(0x500000, 2, 0);
    }
    ~TcpRig()
    {
        // A test that releases the connector itself sets the pointer to null, which prevents a
        // second release here.
        if (connector) connector->Release(0);
    }
    void Connect(uint16_t port)
    {
        ServerAddress target = Target(L"127.0.0.1", L"", port);
        connector->Connect(&target);
    }
    // The whole event history is searched at each check, so an event recorded before the call
    // counts too.
    bool PumpFor(const std::string& event, int ms = 30000)
    {
        return Pump(ms, [&] {
            for (auto& e : listener.events)
                if (e == event) return true;
            return false;
        });
    }
    // Declared first, so it is destroyed last; the connector is released in the destructor body,
    // before any member goes.
    lwpeer::WinsockUse winsock;
    IConnector* connector = nullptr;
    Listener listener;
};

// The index as eight digits, then 0 to 22 filler letters, so neighbouring packets differ in length
// as well. Numbered(1) is "00000001" and "b", 9 bytes, and Packet16 puts the length 11 in front.
std::string Numbered(int i)
{
    char body[16];
    sprintf(body, "%08d", i);
    return Packet16(std::string(body) + std::string(i % 23, char('a' + i % 26)));
}

TEST(ConnectorOverTcp, ABurstOfTenThousandPacketsArrivesOnceAndInOrder)
{
    const int count = 10000;
    std::string burst;
    for (int i = 0; i < count; ++i) burst += Numbered(i);
    struct Mode {
        const char* name;
        int dispatch, merge;
    } modes[] = {{"posted", 0, 0}, {"direct", 1, 0}, {"posted, merged", 0, 255}, {"direct, merged", 1, 64}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        TcpRig rig(m.dispatch, m.merge);
        lwpeer::ScriptedPeer peer({lwpeer::send(burst), lwpeer::close()});
        rig.Connect(peer.port());
        ASSERT_TRUE(rig.PumpFor("closed:0", 120000));
        ASSERT_EQ(rig.listener.packets.size(), size_t(count));
        // Mismatches are counted, so a shifted sequence gives one failure and not thousands.
        int wrong = 0;
        for (int i = 0; i < count; ++i) wrong += rig.listener.packets[i] != Numbered(i);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(rig.listener.NonPacket(), (std::vector<std::string>{"connected", "closed:0"}));
        EXPECT_EQ(rig.listener.events.back(), "closed:0");
    }
}

TEST(ConnectorOverTcp, APeerThatClosesMidPacketDeliversTheWholeOnesThenTheClose)
{
    TcpRig rig(0);
    std::string whole = Numbered(1) + Numbered(2) + Numbered(3);
    // Numbered(4) has 14 bytes; these five hold its length and three digits, so the packet stays
    // incomplete when the peer closes.
    std::string part = Numbered(4).substr(0, 5);
    lwpeer::ScriptedPeer peer({lwpeer::send(whole), lwpeer::sleep(50), lwpeer::send(part), lwpeer::close()});
    rig.Connect(peer.port());
    ASSERT_TRUE(rig.PumpFor("closed:0"));
    EXPECT_EQ(rig.listener.packets, (std::vector<std::string>{Numbered(1), Numbered(2), Numbered(3)}));
    EXPECT_EQ(Impl(rig.connector)->GetState(), CONNECTOR_STATE_IDLE);
    EXPECT_EQ(rig.connector->GetSocket(), INVALID_SOCKET);
}

TEST(ConnectorOverTcp, ASilentPeerDeliversNothingAndDisconnectEndsQuietly)
{
    TcpRig rig(0);
    lwpeer::ScriptedPeer peer({lwpeer::recv(4), lwpeer::sleep(200)});
    rig.Connect(peer.port());
    ASSERT_TRUE(rig.PumpFor("connected"));
    EXPECT_NE(rig.connector->GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(rig.connector->Send("ping", 4));
    ASSERT_TRUE(peer.wait_done(10000));
    EXPECT_EQ(peer.received(), "ping");
    rig.connector->Disconnect();
    // The extra pumping gives a late close event time to show up: a Disconnect by the user must
    // not be reported to the listener.
    Pump(300, nullptr);
    EXPECT_EQ(rig.listener.events, (std::vector<std::string>{"connected"}));
}

TEST(ConnectorOverTcp, ARefusedPortWithoutAHostNameFails)
{
    TcpRig rig(0);
    rig.Connect(lwpeer::closed_port());
    ASSERT_TRUE(Pump(10000, [&] { return !rig.listener.events.empty(); }));
    char expected[32];
    sprintf(expected, "failed:%X", static_cast<unsigned>(SOCKET_ERR_UNAVAILABLE));
    EXPECT_EQ(rig.listener.events, (std::vector<std::string>{expected}));
    // and the next attempt starts afresh
    lwpeer::ScriptedPeer peer({lwpeer::send(Numbered(5))});
    // The same connector is used again, which works only if the failure took it back to idle.
    rig.Connect(peer.port());
    ASSERT_TRUE(Pump(10000, [&] { return !rig.listener.packets.empty(); }));
    EXPECT_EQ(rig.listener.packets, (std::vector<std::string>{Numbered(5)}));
}

TEST(ConnectorOverTcp, ReleasedFromItsCloseNotification)
{
    TcpRig rig(0);
    // Runs inside OnClosed. The listener records the event before it calls the hook, so PumpFor
    // still finds "closed:0" after the release.
    rig.listener.hook = [&](const std::string& what) {
        if (what == "closed:0") {
            rig.connector->Release(0);
            rig.connector = nullptr;
        }
    };
    lwpeer::ScriptedPeer peer({lwpeer::send(Numbered(1)), lwpeer::close()});
    rig.Connect(peer.port());
    ASSERT_TRUE(rig.PumpFor("closed:0"));
    Pump(200, nullptr);
    EXPECT_EQ(rig.listener.packets.size(), 1u);
}

TEST(ConnectorOverUdp, DatagramsAreFramedLikeAStream)
{
    lwpeer::WinsockUse winsock;
    socktest::UdpPeer peer;

    IConnector* connector = NewConnector();
    Listener listener;
    Listen(connector, &listener);
    SocketParam param = {CONNECTOR_SOCKET_UDP, nullptr};
    connector->SetSocketParam(&param);
    connector->InitBuffer(4096, 2, 0);
    ServerAddress target = Target(L"127.0.0.1", L"", peer.port);
    connector->Connect(&target);
    // No messages are pumped before this check: over UDP the connected event arrives within the
    // Connect call.
    ASSERT_EQ(listener.events, (std::vector<std::string>{"connected"}));
    ASSERT_TRUE(connector->Send("hello", 5));
    ASSERT_EQ(peer.Receive(), "hello");
    // Packet 2 has 12 bytes. Its first 4 share a datagram with packet 1 and the other 8 follow, so
    // the connector must join bytes across datagrams.
    peer.SendTo(peer.from, Numbered(1) + Numbered(2).substr(0, 4));
    peer.SendTo(peer.from, Numbered(2).substr(4));
    Pump(5000, [&] { return listener.packets.size() == 2; });
    EXPECT_EQ(listener.packets, (std::vector<std::string>{Numbered(1), Numbered(2)}));
    connector->Release(0);
}

}  // namespace
