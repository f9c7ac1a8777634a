// The UDP client against loopback datagram peers: the state rules, delivery from the
// connected remote only, name resolution, and release from inside a notification.
#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "socket/udp_client.h"
#include "socket_test_util.h"

// Runs the UDP client against plain datagram sockets on loopback. Connect fires its event before
// it returns, while received datagrams reach the Recorder only as Pump runs the message loop. A
// peer learns the client's address from the first datagram it receives, so the client has to send
// before a peer can answer.
LW_USE_COMPONENT(CUDPClient);

namespace {

using socktest::Pump;
using socktest::Recorder;
using socktest::UdpPeer;

class UdpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = socktest::NewClient(UDP_CLIENT_COMPONENT_ID);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        if (client) client->Release(0);
    }
    CUDPClient* Impl() { return static_cast<CUDPClient*>(client); }
    lwpeer::WinsockUse winsock;
    ISocketClient* client = nullptr;
    Recorder rec;
};

TEST_F(UdpClient, StateRules)
{
    ASSERT_TRUE(client->Create(nullptr, &rec));
    EXPECT_EQ(Impl()->GetState(), UDP_STATE_CREATED);
    // The socket exists from Create on, unlike the TCP client's, where a Send in the created state
    // fails for want of a socket.
    EXPECT_NE(client->GetSocket(), INVALID_SOCKET);
    EXPECT_FALSE(client->Create(nullptr, &rec));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    EXPECT_FALSE(client->Send("x", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    // The state is as wrong as for the call above, yet the error differs: the null buffer is
    // checked before the state.
    EXPECT_FALSE(client->Send(nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // a missing host or port fails with its event and leaves the client created
    EXPECT_FALSE(client->Connect(L"127.0.0.1", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // 87 is the value of ERROR_INVALID_PARAMETER, so the event and the last error agree.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"fail:87"}));
    EXPECT_EQ(Impl()->GetState(), UDP_STATE_CREATED);

    UdpPeer peer;
    EXPECT_TRUE(client->Connect(L"localhost", peer.port));  // by name
    EXPECT_EQ(rec.events.back(), "connect");
    EXPECT_TRUE(client->Send("one", 3));
    EXPECT_EQ(peer.Receive(), "one");
    EXPECT_TRUE(client->Disconnect());
    EXPECT_FALSE(client->Send("x", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    // Disconnect leaves the client able to connect again without a new Create, which the TCP
    // client refuses once closed.
    EXPECT_TRUE(client->ConnectIP(inet_addr("127.0.0.1"), peer.port));  // again after Disconnect
    EXPECT_TRUE(client->Send("two", 3));
    EXPECT_EQ(peer.Receive(), "two");
}

TEST_F(UdpClient, OnlyTheConnectedRemoteIsHeard)
{
    UdpPeer peer, stranger;
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->Connect(L"127.0.0.1", peer.port));
    std::string big = socktest::Pattern(20000);
    ASSERT_TRUE(client->Send(big.data(), int(big.size())));
    // Receive returns a single datagram, so equality shows that the 20000 bytes were not split.
    ASSERT_EQ(peer.Receive(), big);  // one datagram
    sockaddr_in client_at = peer.from;
    // Sent ahead of the real replies, so a client that accepted it would have it in rec.data by
    // the time both replies are in.
    stranger.SendTo(client_at, "intruder");
    peer.SendTo(client_at, "reply");
    peer.SendTo(client_at, big);
    ASSERT_TRUE(Pump(5000, [&] { return rec.reads == 2; }));
    // Leaves time for an unwanted third delivery before the counts are checked.
    Pump(200, nullptr);
    EXPECT_EQ(rec.data, "reply" + big);
    EXPECT_EQ(rec.reads, 2);

    // after Disconnect nothing is delivered
    client->Disconnect();
    peer.SendTo(client_at, "late");
    Pump(200, nullptr);
    EXPECT_EQ(rec.reads, 2);
}

TEST(UdpClientRelease, FromInsideTheReceiveNotification)
{
    lwpeer::WinsockUse winsock;
    UdpPeer peer;
    ISocketClient* client = socktest::NewClient(UDP_CLIENT_COMPONENT_ID);
    Recorder rec;
    bool released = false;
    rec.hook = [&](const std::string& what) {
        if (what == "data" && !released) {
            released = true;
            client->Release(0);
        }
    };
    ASSERT_TRUE(client->Create(nullptr, &rec));
    ASSERT_TRUE(client->Connect(L"127.0.0.1", peer.port));
    ASSERT_TRUE(client->Send("hi", 2));
    // Receive must come before the replies because it fills in peer.from, the address they go to.
    ASSERT_EQ(peer.Receive(), "hi");
    peer.SendTo(peer.from, "a");
    // The second datagram is there to be lost: the client is released while handling the first, so
    // reads must stay at 1.
    peer.SendTo(peer.from, "b");
    ASSERT_TRUE(Pump(5000, [&] { return released; }));
    Pump(200, nullptr);
    EXPECT_EQ(rec.reads, 1);
}

}  // namespace
