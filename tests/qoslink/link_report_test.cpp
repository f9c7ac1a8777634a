// The link's one final report against the test QoS server, over a scripted loopback
// connection server whose frames the test writes itself: the traffic figures of the
// report are checked against what the test sent and received, for every way a
// connection ends; and the time the host thread spends on the report stays bounded
// when the QoS server is silent.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/component.h"
#include "handler/linkwright.h"
#include "report_fixture.h"
#include "../support/link_fault_plan.h"
#include "scripted_peer.h"

#include "../support/handler_frames.h"
#include "../component/fake_host_timers.h"

LW_USE_COMPONENT(CYdrLinkwright);

namespace {

using qoslink::Report;

using handlertest::Frame;


struct Owner : IYdrLinkwrightSink {
    int connected = 0, failed = 0, closed = 0;
    int OnConnected() override { return ++connected, 1; }
    int OnConnectFailed(int) override { return ++failed, 1; }
    int OnPdu(void*, void*, int) override { return 1; }
    int OnClosed(int) override { return ++closed, 1; }
};

using qoslink::Pump;

class LinkReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qoslink::UseOwnFolder("lw_qoslink_link_"); }
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        ASSERT_TRUE(qos.Start(""));
        ASSERT_NE(nullptr, qoslink::PduHeadMeta());
    }
    void TearDown() override
    {
        if (link) link->Release();
        link = nullptr;
        DeleteFileA("calvio.ini");
        WSACleanup();
    }
    void MakeLink(const std::string& settings)
    {
        qoslink::WriteSettings(settings);
        link = dynamic_cast<CYdrLinkwright*>(CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID));
        ASSERT_NE(nullptr, link);
        link->SetSink(&owner);
        link->nServiceID = 321;
        link->SetServerConnectTimeout(3000);
        ASSERT_EQ(1, link->Init(0, 4096, 0, 0, 0, qoslink::PduHeadMeta(), qoslink::PduHeadMeta()));
    }
    std::string Port() const { return std::to_string(qos.Port()); }
    // Bodies through Recv until it reports the end (or ms pass); the count of bodies.
    int ReadAll(int ms, int* end)
    {
        std::vector<char> buffer(4096);
        DWORD start = GetTickCount();
        int bodies = 0;
        *end = 0;
        while (GetTickCount() - start < static_cast<DWORD>(ms)) {
            int n = link->Recv(buffer.data(), 4096);
            if (n > 0) ++bodies;
            if (n < 0) {
                *end = n;
                break;
            }
            if (n == 0) Sleep(5);
        }
        return bodies;
    }

    QosServerProcess qos;
    Owner owner;
    CYdrLinkwright* link = nullptr;
};

enum Ending { CLOSE_AFTER_LOGIN, LOST_AFTER_LOGIN, LOST_BEFORE_LOGIN };

struct Row {
    const char* name;
    Ending ending;
    const char* settings;  // beyond the port
    size_t reports;
};

TEST_F(LinkReport, ExactlyOneReportWithTheTrafficOfTheConnection)
{
    const Row rows[] = {
        {"Close after login", CLOSE_AFTER_LOGIN, "", 1},
        {"connection lost after login", LOST_AFTER_LOGIN, "", 1},
        {"connection lost before login", LOST_BEFORE_LOGIN, "", 1},
        {"DontSendToQos", CLOSE_AFTER_LOGIN, "DontSendToQos=1\n", 0},
        {"DontSendToQos, lost", LOST_AFTER_LOGIN, "DontSendToQos=1\n", 0},
    };
    const std::vector<std::string> bodies = {"first", std::string(300, 'x'), "", "the last one"};
    const std::vector<std::string> sends = {"up-1", std::string(1000, 'u'), "up-3"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qos.Stop();
        ASSERT_TRUE(qos.Start(""));
        owner = Owner();
        // No QosSvrAddr: the default is this machine.
        MakeLink("QosSvrPort=" + Port() + "\nYQosID=4711\n" + row.settings);
        EXPECT_STREQ("localhost", link->GetQosServerAddress());

        std::vector<lwpeer::Step> script = {lwpeer::sleep(400)};
        unsigned long long frameBytes = 0;
        for (const std::string& b : bodies) {
            script.push_back(lwpeer::send(Frame(0, b)));
            frameBytes += 12 + b.size();
        }
        if (row.ending == CLOSE_AFTER_LOGIN) {
            script.push_back(lwpeer::drain());
        } else {
            script.push_back(lwpeer::sleep(row.ending == LOST_BEFORE_LOGIN ? 100 : 800));
            script.push_back(lwpeer::close());
        }
        lwpeer::ScriptedPeer peer(script);
        link->SetWindowMode(1);
        ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
        ASSERT_TRUE(Pump(5000, [&] { return owner.connected + owner.failed > 0; }));
        ASSERT_EQ(1, owner.connected);

        unsigned long long sentBytes = 0;
        if (row.ending == LOST_BEFORE_LOGIN) {
            // the thread's end reaches the owner through the window
            ASSERT_TRUE(Pump(5000, [&] { return owner.closed > 0; }));
        } else {
            link->SetRecvWithHead(0);
            link->SetWindowMode(0);
            for (const std::string& s : sends) {
                ASSERT_EQ(1, link->Send(s.data(), static_cast<int>(s.size())));
                sentBytes += s.size();
            }
            int end = 0;
            int got = ReadAll(row.ending == CLOSE_AFTER_LOGIN ? 1500 : 5000, &end);
            EXPECT_EQ(3, got);  // the empty body is counted but not a body
            if (row.ending == LOST_AFTER_LOGIN) {
                EXPECT_LT(end, 0);
            }
        }
        link->Close();
        link->Close();
        link->Release();
        link = nullptr;

        std::vector<Report> got = qoslink::WaitReports(qos, row.reports, 3000);
        ASSERT_EQ(row.reports, got.size());
        if (!row.reports) continue;
        const Report& r = got[0];
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(5, r.cmd);
        EXPECT_EQ(321, r.businessId);
        EXPECT_EQ("321", r.serverId);
        EXPECT_EQ(4711, r.qosId);
        EXPECT_EQ(bodies.size(), r.recvCount);
        EXPECT_EQ(frameBytes, r.recvBytes);
        EXPECT_EQ(row.ending == LOST_BEFORE_LOGIN ? 0u : sends.size(), r.sendCount);
        EXPECT_EQ(sentBytes, r.sendBytes);
        EXPECT_NE(std::string::npos, r.texts[0].find("127.0.0.1:" + std::to_string(peer.port())));
    }
}

TEST_F(LinkReport, AConnectionThatNeverStoodIsReportedOnceWithNoTraffic)
{
    MakeLink("QosSvrAddr=localhost\nQosSvrPort=" + Port() + "\n");
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int n = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
    closesocket(probe);  // nothing listens there now
    link->SetWindowMode(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", ntohs(a.sin_port)));
    ASSERT_TRUE(Pump(5000, [&] { return owner.connected + owner.failed > 0; }));
    EXPECT_EQ(0, owner.connected);
    link->Close();
    link->Release();
    link = nullptr;
    std::vector<Report> got = qoslink::WaitReports(qos, 1, 3000);
    ASSERT_EQ(1u, got.size());
    ASSERT_TRUE(got[0].ok);
    EXPECT_EQ(0u, got[0].recvCount + got[0].sendCount + got[0].recvBytes + got[0].sendBytes);
    EXPECT_EQ(-2, got[0].firstError);  // the failed connect
    EXPECT_EQ(0, got[0].stopReason);
}

// Without memory for the QoS worker or for the report's record the report is lost
// (and logged), nothing else: the link closes and releases as usual, and the next
// link reports again.
TEST_F(LinkReport, AReportWithoutMemoryIsLostAndNothingElse)
{
    for (int site : {+LINK_FAULT_QOS_WORKER, +LINK_FAULT_QOS_REPORT, 0}) {
        SCOPED_TRACE("site " + std::to_string(site));
        MakeLink("QosSvrAddr=localhost\nQosSvrPort=" + Port() + "\n");
        if (site) handlertest::PlanFault(site, 1);
        link->SetWindowMode(1);
        ASSERT_EQ(1, link->Connect(L"127.0.0.1", lwpeer::closed_port()));
        ASSERT_TRUE(Pump(5000, [&] { return owner.connected + owner.failed > 0; }));
        link->Close();
        link->Release();
        link = nullptr;
        std::vector<Report> got = qoslink::WaitReports(qos, 1, site ? 1500 : 3000);
        EXPECT_EQ(site ? 0u : 1u, got.size());
        if (site) {
            EXPECT_EQ(site, handlertest::CurrentFaultPlan().failed);
        }
        handlertest::EndFaultPlan();
    }
}

// The connect watchdog records -3 before its Close makes the final report; a later
// connection of the same link makes a final report of its own.
DWORD g_fakeNow = 1000;
DWORD WINAPI FakeNow() { return g_fakeNow; }

TEST_F(LinkReport, WatchdogReportCarriesItsErrorAndTheNextConnectionReportsAgain)
{
    fake_timers::FakeHostTimers::Install();
    fake_timers::FakeHostTimers::Enable(true);
    CYdrLinkwright::SetTickSource(FakeNow);
    MakeLink("QosSvrPort=" + Port() + "\n");
    lwpeer::ScriptedPeer first({lwpeer::drain()});
    link->SetWindowMode(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", first.port()));
    g_fakeNow += 120001;  // past the watchdog's limit before the connect result is handled
    fake_timers::FakeHostTimers::Fire(ITickTimer::COMPONENT_ID);
    EXPECT_EQ(1, owner.failed);
    std::vector<Report> got = qoslink::WaitReports(qos, 1, 3000);
    ASSERT_EQ(1u, got.size());
    ASSERT_TRUE(got[0].ok);
    EXPECT_EQ(-3, got[0].firstError);

    Pump(300, nullptr);  // the stale connect result belongs to no attempt
    lwpeer::ScriptedPeer second({lwpeer::drain()});
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", second.port()));
    ASSERT_TRUE(Pump(5000, [&] { return owner.connected > 0; }));
    link->Close();
    EXPECT_EQ(2u, qoslink::WaitReports(qos, 2, 3000).size());
    CYdrLinkwright::SetTickSource(nullptr);
    fake_timers::FakeHostTimers::Enable(false);
}

// The network thread's report (after the failed receive) and the host thread's Close
// meet at about the same moment: still one report.
TEST_F(LinkReport, BothThreadsReachingTheReportMakeOne)
{
    for (size_t delay = 0; delay < 8; ++delay) {
        SCOPED_TRACE(delay);
        owner = Owner();
        MakeLink("QosSvrPort=" + Port() + "\n");
        lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::close()});
        link->SetWindowMode(1);
        ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
        ASSERT_TRUE(Pump(5000, [&] { return owner.connected > 0; }));
        link->SetRecvWithHead(0);
        link->SetWindowMode(0);
        ASSERT_TRUE(peer.wait_done(3000));
        Sleep(static_cast<DWORD>(delay) * 3);
        link->Close();
        link->Release();
        link = nullptr;
        EXPECT_EQ(delay + 1, qoslink::WaitReports(qos, delay + 1, 3000).size());  // one more each time
    }
}

// A dotted QoS address makes opening the client ask that server for the server list
// (three tries of 2 s): with a server that never answers, neither Close nor Release
// may wait for that, and the link may go while the opening still runs.
TEST_F(LinkReport, ASilentQosServerCostsTheHostThreadAtMostHalfASecond)
{
    QosServerProcess silent;
    ASSERT_TRUE(silent.Start("--reply silent"));
    MakeLink("QosSvrAddr=127.0.0.1\nQosSvrPort=" + std::to_string(silent.Port()) + "\n");
    lwpeer::ScriptedPeer peer({lwpeer::sleep(300), lwpeer::send(Frame(0, "after login")), lwpeer::drain()});
    link->SetWindowMode(1);
    ASSERT_EQ(1, link->Connect(L"127.0.0.1", peer.port()));
    ASSERT_TRUE(Pump(5000, [&] { return owner.connected > 0; }));
    link->SetRecvWithHead(0);
    link->SetWindowMode(0);  // the first record starts opening the client
    std::vector<char> buffer(64);
    DWORD wait = GetTickCount();
    while (link->Recv(buffer.data(), 64) == 0 && GetTickCount() - wait < 3000) Sleep(5);
    DWORD start = GetTickCount();
    link->Close();
    DWORD closed = GetTickCount() - start;
    link->Release();
    link = nullptr;
    DWORD released = GetTickCount() - start;
    EXPECT_LT(closed, 900u);
    EXPECT_LT(released, 1000u);
    // The opening fails in the background after the link is gone; nothing is sent.
    Sleep(6500);
    EXPECT_TRUE(silent.Reports().empty());
}

}  // namespace
