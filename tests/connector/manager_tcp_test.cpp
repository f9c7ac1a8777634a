// The connector manager over the real connector and TCP client, against loopback
// peers: a refused port moves the attempt on, the working one is remembered, framed
// packets travel both ways, and a list of refused servers ends in one failure.
#include <gtest/gtest.h>

#include "connector/connector_manager.h"
#include "connector_test_util.h"
#include "scripted_peer.h"

#include "../support/temp_dir.h"

// Drives the manager end to end over sockets, with nothing faked below it. The fixture writes a
// two-server list into a temporary folder, loads it, and registers a listener that records events
// as strings. Results arrive while messages are pumped, so a test calls Connect, pumps until the
// expected events are recorded, then compares them with the peer's bytes and the saved ini values.
LW_USE_COMPONENT(CConnector);
LW_USE_COMPONENT(CTCPClient);
LW_USE_COMPONENT(CConnectorManager);

namespace {

using conntest::Listener;
using conntest::Packet16;
using conntest::Pump;

class ManagerOverTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Ok());
        manager = ComponentCast<IConnectorManager>(CreateComponentById(CONNECTOR_MANAGER_COMPONENT_ID, CALVIO_CREATOR_ID));
        ASSERT_NE(nullptr, manager);
        static_cast<IEventSource<IConnectorListener>*>(manager)->AddListener(&listener, 0);
        manager->EnableFraming(TRUE);
        manager->InitBuffer(0x10000, 2, 0);
    }
    void TearDown() override
    {
        // TearDown runs even after an ASSERT in SetUp has failed, when manager may still be null.
        if (manager) manager->Release(0);
    }
    int Load(const std::string& servers, const std::string& ports)
    {
        std::string xml = "<Server><Pic count='2'>" + servers + "<portlist " + ports + "/></Pic></Server>";
        EXPECT_TRUE(dir.Write(L"pic.xml", xml));
        return manager->LoadServers(dir.File(L"pic.xml").c_str(), L"Pic");
    }

    // Declared first, so Winsock is up before the other members exist and goes down after them.
    lwpeer::WinsockUse winsock;
    TempDir dir;
    Listener listener;
    IConnectorManager* manager = nullptr;
};

TEST_F(ManagerOverTcp, ARefusedPortMovesOnAndTheWorkingOneIsRemembered)
{
    // Six bytes are the two-byte length field plus the four letters of "ping".
    lwpeer::ScriptedPeer peer({lwpeer::recv(6), lwpeer::send(Packet16("pong")), lwpeer::close()});
    const int refused = lwpeer::closed_port();
    const std::string ports = "count='2' port1='" + std::to_string(refused) + "' port2='" + std::to_string(peer.port()) + "'";
    ASSERT_EQ(1, Load("<server1 host='127.0.0.1'/><server2 host='127.0.0.1'/>", ports));
    ASSERT_TRUE(manager->Connect());
    ASSERT_TRUE(Pump(20000, [&] { return !listener.events.empty(); }));
    ASSERT_EQ(std::vector<std::string>{"connected"}, listener.events);

    const std::wstring ini = dir.File(L"picdynamic.ini");
    // Server 1 fails on port1 and succeeds on port2, so id 1 is stored with the peer's port and
    // not the refused one.
    EXPECT_EQ(1, (int)GetPrivateProfileIntW(L"Pic", L"successfulserverid", 0, ini.c_str()));
    EXPECT_EQ(peer.port(), GetPrivateProfileIntW(L"Pic", L"successfulport", 0, ini.c_str()));

    const std::string ping = Packet16("ping");
    ASSERT_TRUE(manager->Send(ping.data(), int(ping.size())));
    ASSERT_TRUE(Pump(20000, [&] { return listener.events.size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"connected", "packet", "closed:0"}), listener.events);
    EXPECT_EQ(Packet16("pong"), listener.packets.at(0));
    EXPECT_TRUE(peer.wait_done(5000));
    EXPECT_EQ(ping, peer.received());
    manager->Disconnect();
}

TEST_F(ManagerOverTcp, EveryServerRefusedEndsInOneFailure)
{
    const int first = lwpeer::closed_port();
    const int second = lwpeer::closed_port();
    const std::string ports = "count='2' port1='" + std::to_string(first) + "' port2='" + std::to_string(second) + "'";
    // The .invalid domain is reserved and does not resolve, so a failed name lookup is covered
    // along with the refused port.
    ASSERT_EQ(1, Load("<server1 host='127.0.0.1'/><server2 host='localhost.invalid'/>", ports));
    ASSERT_TRUE(manager->Connect());
    ASSERT_TRUE(Pump(30000, [&] { return !listener.events.empty(); }));
    // Keeps pumping after the first event, so that a second failure would be recorded and break
    // the comparison.
    Pump(200, nullptr);
    char expected[32];
    sprintf(expected, "failed:%X", static_cast<unsigned>(MANAGER_ERR_NO_SERVER_LEFT));
    EXPECT_EQ(std::vector<std::string>{expected}, listener.events);
}

}  // namespace
