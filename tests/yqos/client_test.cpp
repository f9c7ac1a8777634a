// The QoS client against the test QoS server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "qos_wire.h"
#include "qossvr_process.h"
#include "yqos/yqos_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string Hex32(uint32_t v) {
    char b[9];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// the report the link sends: eight texts in the Comm description
void FillReport(QOSRep* r, int service) {
    // Zeroing the whole struct gives the fields not set below a known value, which the exact byte
    // comparison of the report relies on.
    memset(r, 0, sizeof *r);
    r->BusinessID = service;
    snprintf(r->ServerID, sizeof r->ServerID, "%u", (unsigned)service);
    r->QosNum = 1;
    r->QosList[0].QosID = 4601;
    r->QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
    r->QosList[0].AppendDesc.Comm.StrNum = 2;
    strcpy(r->QosList[0].AppendDesc.Comm.StrList[0], "7,1");
    strcpy(r->QosList[0].AppendDesc.Comm.StrList[1], "x");
}

// BusinessID 1001 .. StrList {"7,1", "x"}: 56 bytes of body
const char kReportBody[] =
    "000003e9" "0000000100" "000000053130303100" "00000001"
    "000011f9" "00000000" "00000002" "00000000" "00000002"
    "00000004372c3100" "000000027800";

// googletest builds a new fixture for each test and calls TearDown before the members are
// destroyed, so the client goes away while svr still exists. TearDown also runs with h null, after
// tests whose creation failed.
struct Client : ::testing::Test {
    QosServerProcess svr;
    HYQOS h = nullptr;
    char err[256] = "";
    void TearDown() override { yqos_destroy(&h); }
    std::string Port() { return std::to_string(svr.Port()); }
    int Create(const char* host, int port) { return yqos_create(&h, 1001, host, (unsigned short)port, err, sizeof err); }
};

}  // namespace

TEST_F(Client, HostNameIsTheOnlyServerAndTheReportBytesAreExact) {
    ASSERT_TRUE(svr.Start(""));
    ASSERT_EQ(0, Create("localhost", svr.Port())) << err;
    EXPECT_EQ(1, h->iEntryNum);
    EXPECT_EQ(0, h->iCurEntry);
    EXPECT_EQ(QOS_RESFLAG_GAMESVR_LIST, h->ushReqFlags);  // as after a server list
    // Each report takes the next sequence number, so the two packets below must carry first + 1
    // and first + 2.
    uint32_t first = h->dwSeq;
    Sleep(200);
    EXPECT_TRUE(svr.Reports().empty());  // nothing exchanged before the report

    QOSRep rep;
    FillReport(&rep, 1001);
    int sent = yqos_report(h, nullptr, &rep);
    EXPECT_EQ(16 + 56, sent);
    // Filling rep again makes the second packet's expected bytes independent of anything the first
    // call may have done to the struct.
    FillReport(&rep, 1001);
    EXPECT_EQ(16 + 56, yqos_report(h, "10.9.9.9", &rep));  // mask 0.0.0.0: every game server fits
    // The server is another process and records reports in its own time, so this polls for up to
    // 50 * 20 ms, one second.
    for (int i = 0; i < 50 && svr.Reports().size() < 2; i++) Sleep(20);
    auto reports = svr.Reports();
    ASSERT_EQ(2u, reports.size());
    // The third group is the body length: 0038 is 56 in hexadecimal, matching the 16 + 56 bytes
    // returned above.
    EXPECT_EQ("7572" "0010" "0038" "0005" "0000000a" + Hex32(first + 1) + kReportBody, reports[0]);
    EXPECT_EQ("7572" "0010" "0038" "0005" "0000000a" + Hex32(first + 2) + kReportBody, reports[1]);
}

TEST_F(Client, ServerListRetriedPastTwoDroppedRequests) {
    ASSERT_TRUE(svr.Start("--drop 2 --gamesvr 10.0.0.8"));
    auto t0 = Clock::now();
    ASSERT_EQ(0, Create("127.0.0.1", svr.Port())) << err;
    double s = SecondsSince(t0);
    // Two dropped requests cost 2 * 2 = 4 s and the third is answered. The upper limit leaves room
    // for slow machines.
    EXPECT_GT(s, 3.5);  // two waits of 2 s
    EXPECT_LT(s, 6.5);
    ASSERT_EQ(1, h->iEntryNum);
    EXPECT_STREQ("127.0.0.1", h->astInfo[0].szAddr);
    EXPECT_EQ(7, h->astInfo[0].ushGroupID);
    EXPECT_EQ(uint32_t(QOS_RESFLAG_CONNDIP_LIST | QOS_RESFLAG_GAMESVR_LIST), h->astInfo[0].dwFlags);
    EXPECT_EQ(1, h->astInfo[0].iGameSvrNum);
    EXPECT_STREQ("10.0.0.8", h->astInfo[0].aszGameSvr[0]);

    QOSRep rep;
    FillReport(&rep, 1001);
    EXPECT_GT(yqos_report(h, "10.0.0.8", &rep), 0);
    for (int i = 0; i < 50 && svr.Reports().empty(); i++) Sleep(20);
    EXPECT_EQ(1u, svr.Reports().size());
}

TEST_F(Client, ReportGoesToTheListedPort) {
    QosServerProcess target;
    ASSERT_TRUE(target.Start(""));
    // target must be running first, because its port goes into the arguments of svr. svr then
    // hands out the list, and the report must reach target alone.
    ASSERT_TRUE(svr.Start("--connd-port " + std::to_string(target.Port())));
    ASSERT_EQ(0, Create("127.0.0.1", svr.Port())) << err;
    QOSRep rep;
    FillReport(&rep, 1001);
    EXPECT_GT(yqos_report(h, nullptr, &rep), 0);
    for (int i = 0; i < 50 && target.Reports().empty(); i++) Sleep(20);
    EXPECT_EQ(1u, target.Reports().size());
    EXPECT_TRUE(svr.Reports().empty());
}

TEST_F(Client, RepliesOfAnotherSequenceOrCommandAreSkipped) {
    for (const char* mode : {"badseq-once", "badcmd-once"}) {
        QosServerProcess s;
        ASSERT_TRUE(s.Start(std::string("--reply ") + mode));
        auto t0 = Clock::now();
        EXPECT_EQ(0, yqos_create(&h, 5, "127.0.0.1", (unsigned short)s.Port(), err, sizeof err)) << mode << err;
        // One full wait for a reply is 2 s, so staying below 1.5 s shows that the wrong reply was
        // not followed by a timeout.
        EXPECT_LT(SecondsSince(t0), 1.5) << mode;  // the next try goes out at once
        // h is reused by the next round, and a handle still open here would be lost when it is
        // overwritten.
        yqos_destroy(&h);
    }
}

TEST_F(Client, BadServerListsFailTheCreation) {
    struct Case { const char* args; const char* error; } cases[] = {
        {"--reply truncated", "yqos_get_qosconnd_iplist fail"},
        {"--reply badmagic", "yqos_get_qosconnd_iplist fail"},
        {"--reply badstring", "yqos_get_qosconnd_iplist fail"},
        {"--reply bigcount", "yqos_get_qosconnd_iplist fail"},
        {"--reply noconnd", "yqos_get_qosconnd_iplist fail"},
        {"--connd 127.0.0.2", "yqos_find_connd_by_ip fail"},
    };
    for (auto& c : cases) {
        QosServerProcess s;
        ASSERT_TRUE(s.Start(c.args));
        auto t0 = Clock::now();
        // Most rows expect the same text, so without clearing, a message left by the row before
        // could satisfy the comparison.
        strcpy(err, "");
        EXPECT_EQ(-1, yqos_create(&h, 5, "127.0.0.1", (unsigned short)s.Port(), err, sizeof err)) << c.args;
        EXPECT_STREQ(c.error, err) << c.args;
        EXPECT_EQ(nullptr, h);
        EXPECT_LT(SecondsSince(t0), 1.5) << c.args;
    }
}

TEST_F(Client, SilentOrAbsentServerCostsABoundedTime) {
    ASSERT_TRUE(svr.Start("--reply silent"));
    auto t0 = Clock::now();
    EXPECT_EQ(-1, Create("127.0.0.1", svr.Port()));
    double s = SecondsSince(t0);
    EXPECT_STREQ("yqos_get_qosconnd_iplist fail", err);
    EXPECT_GT(s, 5.5);  // three waits of 2 s
    EXPECT_LT(s, 7.5);

    // The port is read while the server still runs, then used once nothing listens on it. There is
    // no lower time limit, since a closed port may be noticed before the waits run out.
    int closed = svr.Port();
    svr.Stop();
    Sleep(100);
    t0 = Clock::now();
    EXPECT_EQ(-1, Create("127.0.0.1", closed));
    EXPECT_LT(SecondsSince(t0), 7.5);

    // a name that does not resolve: creation stands, the report fails
    t0 = Clock::now();
    // A host name skips the server list, so creation succeeds without any server. The .invalid
    // domain is reserved and never resolves; the lookup may use its timeout, plus half a second of
    // slack.
    ASSERT_EQ(0, Create("no-such-host.invalid", 9));
    EXPECT_LT(SecondsSince(t0), YQOS_LOOKUP_TIMEOUT_MS / 1000.0 + 0.5);
    QOSRep rep;
    FillReport(&rep, 1);
    EXPECT_LT(yqos_report(h, nullptr, &rep), 0);
}

TEST_F(Client, ErrorTextIsCutToItsBuffer) {
    // Five bytes hold four characters and the terminator, so "yqos_get_qosconnd_iplist fail" must
    // arrive as "yqos". The starting "zzzz" shows that the text was replaced.
    char small[5] = "zzzz";
    EXPECT_EQ(-1, yqos_create(&h, 1, nullptr, 1, small, sizeof small));
    EXPECT_STREQ("call", small);
    ASSERT_TRUE(svr.Start("--reply noconnd"));
    EXPECT_EQ(-1, yqos_create(&h, 1, "127.0.0.1", (unsigned short)svr.Port(), small, sizeof small));
    EXPECT_STREQ("yqos", small);
}

TEST_F(Client, SpeedTestScoresTheServer) {
    ASSERT_TRUE(svr.Start("--gamesvr 10.0.0.8"));
    ASSERT_EQ(0, yqos_create(&h, 5, "127.0.0.1", (unsigned short)svr.Port(), err, sizeof err)) << err;
    ASSERT_EQ(0, yqos_speed_test(3, h));
    // the server answers every probe and then its score (77) to the GET
    EXPECT_TRUE(h->astInfo[0].dwFlags & QOS_RESFLAG_SCORE);
    EXPECT_EQ(0u, h->astInfo[0].dwFlags & YQOS_FLAG_TIMEOUT);
    uint16_t score = 0;
    ASSERT_EQ(0, yqos_get_score(h, "10.0.0.8", &score));
    EXPECT_EQ(77, score);
}

TEST_F(Client, UnansweredScoreRequestFallsBackToTheMeasuredScore) {
    ASSERT_TRUE(svr.Start("--reply silent"));  // answers probes, never a GET
    ASSERT_EQ(0, Create("localhost", svr.Port())) << err;
    auto t0 = Clock::now();
    ASSERT_EQ(0, yqos_speed_test(4, h));
    double s = SecondsSince(t0);
    EXPECT_GT(s, 2.9);  // the GET is given up after 3 s
    EXPECT_LT(s, 4.5);
    EXPECT_TRUE(h->astInfo[0].dwFlags & YQOS_FLAG_TIMEOUT);
    EXPECT_EQ(0, h->astSock[0].stSpd.LostRate);  // every probe answered on loopback
    EXPECT_LT(h->astSock[0].stSpd.Rtt, 50);
    uint16_t score = 0;
    ASSERT_EQ(0, yqos_get_score(h, "10.1.1.1", &score));
    EXPECT_EQ(yqos_score(h->astSock[0].stSpd.Rtt, h->astSock[0].stSpd.StdDev, 0), score);
    EXPECT_GE(score, 90);
}

// The server keeps each probe 400 ms and says so with its receive and send times: the
// measured RTT is the round trip less that hold, a few milliseconds on loopback.
TEST_F(Client, TheServersHoldTimeIsTakenOffTheRtt) {
    ASSERT_TRUE(svr.Start("--hold 400"));
    ASSERT_EQ(0, Create("localhost", svr.Port())) << err;
    // With the hold taken off, a round trip of 403 ms would count as 3. Left in, the RTT would be
    // at least 400 and miss the limit of 150 clearly.
    ASSERT_EQ(0, yqos_speed_test(1, h));
    EXPECT_EQ(0, h->astSock[0].stSpd.LostRate);
    EXPECT_LT(h->astSock[0].stSpd.Rtt, 150);  // the round trip itself took 400 ms or more
}
