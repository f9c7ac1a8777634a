// The handler's logins against the test connection server with the test QoS server
// running: each way a login ends gives exactly one QoS report, with the records the
// server sent and the messages the client sent; none when the report is switched off.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "connsvr_process.h"
#include "handler/game_server_linkwright.h"
#include "linkwright_host.h"
#include "report_fixture.h"
#include "../support/handler_game_meta.h"
#include "ycltapi/ywzapi.h"
#include "ydr/ydr.h"

LW_USE_COMPONENT(CGameServerLinkwright);

namespace {

using qoslink::Report;

const char kSigKey[] = "Lw-UnifiedSig-K1";  // the key the handler seals unified signatures under
// Exactly 16 characters without the terminator, the length given to both memcpy and
// BuildUnifiedSig below.
const char kGameKey[] = "GAMEKEY-01234567";
// SYN, IDENT, two QUEINFO and CHGSKEY: five records before the login is in
const char kLogin[] = "syn,ident,queinfo:3:10:5,queinfo:1:10:0,chgskey";

// Keeps the login results and stops in order of arrival; the other callbacks just return 1, so
// queue news never shows up in events.
struct Callback : IGameServerLinkwrightCallback {
    std::vector<std::string> events;
    bool Ended() const
    {
        // Matches loginerror as a prefix, since the code follows it in the string. A stop alone
        // does not count as the end of a login.
        for (const std::string& e : events)
            if (e == "loginok" || e.rfind("loginerror", 0) == 0) return true;
        return false;
    }
    int OnQueueInfo(IGameServerLinkwright*, const YPDUEXTQUEINFO*) override { return 1; }
    // push_back returns nothing, so the comma operator supplies the 1 that the callback returns.
    int OnLoginOk(IGameServerLinkwright*) override { return events.push_back("loginok"), 1; }
    int OnLoginError(IGameServerLinkwright*, int code) override
    {
        return events.push_back("loginerror " + std::to_string(code)), 1;
    }
    int OnRelayOk(IGameServerLinkwright*) override { return 1; }
    int OnRelayError(IGameServerLinkwright*, int) override { return 1; }
    int OnStop(IGameServerLinkwright*, int reason) override { return events.push_back("stop " + std::to_string(reason)), 1; }
    int OnZevQuery(const unsigned char*, unsigned short, int, const ZEV_ITEM*, unsigned char) override { return 1; }
    int OnZevVerifyOk() override { return 1; }
    int OnZevVerifyFail(const wchar_t*) override { return 1; }
    int OnPicture(const wchar_t*, int) override { return 1; }
};

using qoslink::Pump;

using handlertest::GameMeta;

// Chooses how the test drives a row after the login result; STOPPED and LOST_BEFORE_LOGIN share
// the branch that expects a login error.
enum Ending { CLOSED, LOST_AFTER_LOGIN, STOPPED, LOST_BEFORE_LOGIN };

// One login and what its report must hold. With reports at 0 the figures after it are not checked.
struct Row {
    const char* name;
    std::string script;
    Ending ending;
    std::string settings;
    bool switchOff;             // SetSendToQos(0)
    size_t reports;
    unsigned long long records;  // records the server sent
    unsigned long long sends;    // AUTH, SYNACK, the game messages, CLOSE
    int stopReason;
    // text 4: the network thread's report after a failed receive names its Winsock
    // error (0 for the server's orderly close); STOP and CLOSE record nothing
    int firstError;
};

class HandlerReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qoslink::UseOwnFolder("lw_qoslink_handler_"); }
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override
    {
        DeleteFileA("calvio.ini");
        WSACleanup();
    }
};

// Each row runs a complete login against fresh servers, ends it in its own way and then compares
// the QoS report with the row. The order matters: the QoS server must be up before its port can go
// into the settings, and the handler is closed and released before the reports are counted.
TEST_F(HandlerReport, EachLoginEndsWithOneReportOfItsTraffic)
{
    const std::string login = kLogin;
    // The sums follow the scripts. In the first row 5 login records and 2 echoed messages make 7
    // received, and AUTH, SYNACK, 2 messages and CLOSE make 5 sent. In the STOP row syn, queinfo
    // and stop make 3, and the 5 in stop:5 comes back as the stop reason.
    const Row rows[] = {
        {"logged in, then Close", login + ",echo", CLOSED, "", false, 1, 5 + 2, 2 + 2 + 1, 0, 0},
        {"connection lost after login", login + ",game:one,game:two,delay:300,drop", LOST_AFTER_LOGIN, "", false, 1,
         5 + 2, 2, 0, 0},
        {"STOP before login", "syn,queinfo:2:9:1,stop:5", STOPPED, "", false, 1, 3, 2, 5, 0},
        {"connection lost before login", "syn,ident,drop", LOST_BEFORE_LOGIN, "", false, 1, 2, 2, 0, 0},
        {"DontSendToQos", login + ",echo", CLOSED, "DontSendToQos=1\n", false, 0, 0, 0, 0, 0},
        {"SetSendToQos(0)", login + ",echo", CLOSED, "", true, 0, 0, 0, 0, 0},
    };
    const std::vector<std::string> messages = {"hello server", std::string(2000, 'g')};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row starts with an empty report list, so reports of earlier rows
        // cannot enter the count.
        QosServerProcess qos;
        ASSERT_TRUE(qos.Start(""));
        qoslink::WriteSettings("QosSvrPort=" + std::to_string(qos.Port()) + "\n" + row.settings);
        connsvr::Process server("--key " + std::string(kSigKey) + " --script " + row.script);
        ASSERT_NE(0, server.port());

        IGameServerLinkwright* h = static_cast<IGameServerLinkwright*>(GetHandlerFactory()());
        ASSERT_NE(nullptr, h);
        Callback events;
        // Set before the connection is made, so that no login event is missed. The object lives on
        // the stack, and the handler is released before it goes out of scope.
        h->SetCallback(&events);
        YDRMeta* meta = GameMeta(h);
        ASSERT_NE(nullptr, meta);
        // The final 7 is the business id that the report is checked for below.
        ASSERT_NE(0, h->Initialize(0, 65536, 3, 0, 0, meta, meta, 7));
        if (row.switchOff) h->SetSendToQos(0);
        LoginInfo info = {};
        info.ulUin = 10001;
        memcpy(info.abGameKey, kGameKey, 16);
        char sig[256];
        // Goes in as the size of the buffer and comes back as the length of the signature, which
        // must fit the single byte of bSigLen.
        int length = sizeof sig;
        ASSERT_EQ(1, h->BuildUnifiedSig(10001, kGameKey, 16, sig, &length));
        info.bSigLen = static_cast<uint8_t>(length);
        memcpy(info.abSig, sig, length);
        ASSERT_NE(0, h->CreateInitConnection(L"127.0.0.1", static_cast<unsigned short>(server.port()), &info));
        // Either login result ends the wait, so an unexpected failure shows up in the branches
        // below instead of as a timeout.
        ASSERT_TRUE(Pump(10000, [&] { return events.Ended(); }));

        std::vector<char> buffer(65536);
        if (row.ending == CLOSED) {
            ASSERT_EQ("loginok", events.events.back());
            for (const std::string& m : messages) {
                ASSERT_EQ(1, h->Send(m.data(), static_cast<int>(m.size())));
                int got = 0;
                // Any nonzero result stops the pump. A timeout leaves got at 0 and a lost
                // connection makes it negative, so the length check catches both.
                Pump(5000, [&] { return (got = h->Recv(buffer.data(), 65536)) != 0; });
                EXPECT_EQ(static_cast<int>(m.size()), got);
            }
        } else if (row.ending == LOST_AFTER_LOGIN) {
            ASSERT_EQ("loginok", events.events.back());
            int got = 0, bodies = 0;
            // Reads on until Recv turns negative, the sign that the connection has ended. The
            // bodies of game:one and game:two have to come out before that, hence the 2.
            Pump(5000, [&] {
                got = h->Recv(buffer.data(), 65536);
                if (got > 0) ++bodies;
                return got < 0;
            });
            EXPECT_EQ(2, bodies);
            EXPECT_LT(got, 0);
        } else {
            EXPECT_NE(std::string::npos, events.events.back().find("loginerror"));
        }
        h->Close();
        h->Release();

        std::vector<Report> got = qoslink::WaitReports(qos, row.reports, 3000);
        // An exact count, so a second report made by Close after the connection was already lost
        // would fail here too.
        ASSERT_EQ(row.reports, got.size());
        if (!row.reports) continue;
        const Report& r = got[0];
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(7, r.businessId);
        EXPECT_EQ(row.records, r.recvCount);
        // Each record has a 12-byte head, so 7 records give more than 84 bytes as soon as one of
        // them has a body.
        EXPECT_GT(r.recvBytes, 12 * row.records);
        EXPECT_EQ(row.sends, r.sendCount);
        if (row.ending == CLOSED) {
            // The two messages alone are 12 + 2000 = 2012 bytes; the login messages and CLOSE come
            // on top. Other endings send no game messages, so this holds for CLOSED only.
            EXPECT_GT(r.sendBytes, messages[0].size() + messages[1].size());
        }
        EXPECT_EQ(row.stopReason, r.stopReason);
        EXPECT_EQ(row.firstError, r.firstError);
        // The text must carry the business id, the uin from the login info and, last, the address
        // with the port of this row's server.
        EXPECT_NE(std::string::npos, r.texts[0].find("7,10001,127.0.0.1,127.0.0.1:" + std::to_string(server.port())))
            << r.texts[0];
    }
}

}  // namespace
