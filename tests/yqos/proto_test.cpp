// QoS messages against bytes written by hand, scores and speed statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qos_wire.h"
#include "yqos/yqos_internal.h"

using namespace qoswire;

namespace {

// Googletest builds a new fixture for each test, so p is loaded afresh and pkg starts zeroed. A
// field that a test leaves alone therefore counts as 0, such as SpdFlag in the first server-list
// request.
struct Proto : ::testing::Test {
    YQOSProto p;
    std::unique_ptr<QOSCSPkg> pkg{new QOSCSPkg()};
    void SetUp() override { ASSERT_EQ(0, yqos_init_proto(&p)); }

    // b.len goes in as the room in net and comes back as the number of bytes written, which is
    // what hex() prints. The check is EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string Pack() {
        static char net[YQOS_PKG_ROOM];
        YDRBuffer b = {net, (int)sizeof net};
        EXPECT_EQ(0, yqos_pack_cs(&p, 0, &b, pkg.get()));
        return hex((const uint8_t*)net, (size_t)b.len);
    }
    // The package is cleared first so that nothing from an earlier call can pass for decoded data.
    // The code is returned unchecked because some tests expect success and others a negative
    // value.
    int Unpack(std::vector<uint8_t> bytes) {
        memset(pkg.get(), 0, sizeof *pkg);
        YDRBuffer b = {(char*)bytes.data(), (int)bytes.size()};
        return yqos_unpack_cs(&p, 0, &b, pkg.get());
    }
};

// a server-list reply as a QoS server writes it
std::vector<uint8_t> ListReply(uint32_t seq, uint32_t protover = 10) {
    Bytes body;
    body.u16(55).u16(1).u16(9).u16(24);           // Score, QosNum, GroupID, QosResFlag
    body.u32(4601).u32(3).u32(600);               // QosList[0]
    body.u32(1).str("10.0.0.5").u32(8003);        // ConndIPPortList
    body.str("255.255.255.0").u32(2).str("10.0.0.77").str("192.168.1.9");
    auto m = message(kGetRes, seq, body.b);
    // The head is Magic, HeadLen, BodyLen and Cmd at two bytes each, then the version at bytes 8
    // to 11 and Seq at 12 to 15. Numbers are big-endian, so byte 11 is the low byte of the
    // version.
    m[11] = uint8_t(protover);
    return m;
}

}  // namespace

TEST_F(Proto, HostRecordsMatchTheImages) {
    EXPECT_EQ((int)sizeof(QOSCSPkg), ydr_get_meta_size(p.pstCSPkg));
    EXPECT_EQ((int)sizeof(QOSCSPkgHead), ydr_get_meta_size(p.pstCSHead));
    EXPECT_EQ((int)sizeof(QOSCSPkgBody), ydr_get_meta_size(p.pstCSBody));
    EXPECT_EQ((int)sizeof(QOSRep), ydr_get_meta_size(ydr_get_meta_by_name(p.pstCSLib, "QOSRep")));
    EXPECT_EQ((int)sizeof(QOSGetRes), ydr_get_meta_size(ydr_get_meta_by_name(p.pstCSLib, "QOSGetRes")));
    EXPECT_EQ((int)sizeof(QOSSSPkg), ydr_get_meta_size(p.pstSSPkg));
    EXPECT_EQ((int)sizeof(QOSSSPkgHead), ydr_get_meta_size(p.pstSSHead));
    EXPECT_EQ(10, ydr_get_metalib_version(p.pstCSLib));
    EXPECT_EQ(11, ydr_get_metalib_version(p.pstSSLib));
}

TEST_F(Proto, ServerListRequestBytes) {
    // The two zeros are HeadLen and BodyLen, which the packer works out: 16 bytes of head, and a
    // body of 4 + 2 + 2 = 8. With speed data the body grows by four 16-bit fields to 16.
    pkg->Head = {QOS_CS_MAGIC, 0, 0, QOS_GET_REQ, 10, 0x01020304};
    pkg->Body.QOSGetReq.BusinessID = 100;
    pkg->Body.QOSGetReq.QosResFlag = 24;
    EXPECT_EQ("7572" "0010" "0008" "0003" "0000000a" "01020304"
              "00000064" "0018" "0000",
              Pack());
    // with speed data: the four 16-bit fields follow
    pkg->Body.QOSGetReq.SpdFlag = 1;
    pkg->Body.QOSGetReq.SpdData = {120, 15, 3, 0};
    EXPECT_EQ("7572" "0010" "0010" "0003" "0000000a" "01020304"
              "00000064" "0018" "0001" "0078" "000f" "0003" "0000",
              Pack());
}

// A string travels as a 32-bit length that counts the terminator, then its bytes, so an empty one
// is 00000001 00. The body adds up to 4 + 5 + 9 + 4 + 12 + 8 + 8 + 5 = 55, which is 0x37.
TEST_F(Proto, ReportBytes) {
    pkg->Head = {QOS_CS_MAGIC, 0, 0, QOS_REP, 10, 0xfffffffe};
    QOSRep& r = pkg->Body.QOSRep;
    r.BusinessID = 1001;
    strcpy(r.ServerID, "1001");
    r.QosNum = 1;
    r.QosList[0].QosID = 4601;
    r.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
    // StrNum is 2 but just the first string is filled; the second is still sent, as an empty
    // string. IntNum stays 0, so no integers stand between the counts and the strings.
    r.QosList[0].AppendDesc.Comm.StrNum = 2;
    strcpy(r.QosList[0].AppendDesc.Comm.StrList[0], "a,b");
    EXPECT_EQ("7572" "0010" "0037" "0005" "0000000a" "fffffffe"
              "000003e9"                    // BusinessID
              "0000000100"                  // CltID ""
              "000000053130303100"          // ServerID "1001"
              "00000001"                    // QosNum
              "000011f9" "00000000" "00000002"  // QosID, QosVal, AppendDescFlag
              "00000000" "00000002"         // IntNum, StrNum
              "00000004612c6200" "0000000100",
              Pack());
}

TEST_F(Proto, ServerListReplyUnpacks) {
    ASSERT_EQ(0, Unpack(ListReply(77)));
    EXPECT_EQ(QOS_GET_RES, pkg->Head.Cmd);
    EXPECT_EQ(77u, pkg->Head.Seq);
    const QOSGetRes& g = pkg->Body.QOSGetRes;
    EXPECT_EQ(55, g.Score);
    EXPECT_EQ(9, g.GroupID);
    EXPECT_EQ(600, g.QosList[0].DurationTime);
    // The count is asserted before the entry is read, so a wrong decode stops the test here
    // instead of comparing an unused slot.
    ASSERT_EQ(1u, g.ConndIPPortNum);
    EXPECT_STREQ("10.0.0.5", g.ConndIPPortList[0].ConndIP);
    EXPECT_EQ(8003u, g.ConndIPPortList[0].ConndPort);
    EXPECT_STREQ("255.255.255.0", g.GameSvrList.Mask);
    ASSERT_EQ(2, g.GameSvrList.GameSvrNum);
    EXPECT_STREQ("192.168.1.9", g.GameSvrList.GameSvrIPList[1]);
}

TEST_F(Proto, TruncatedRepliesRefused) {
    auto full = ListReply(5);
    // The cuts run from a single byte up to one byte short of the whole, so they fall inside the
    // head, between fields and within strings. The test above shows that the uncut layout is
    // accepted.
    for (size_t n = 1; n < full.size(); n++)
        EXPECT_LT(Unpack(std::vector<uint8_t>(full.begin(), full.begin() + n)), 0) << "cut at " << n;
}

TEST_F(Proto, MalformedRepliesRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto badMagic = ListReply(5);
    badMagic[0] = 0x12;
    auto oldVersion = ListReply(5, 9);
    auto shortHead = ListReply(5);
    shortHead[3] = 8;  // HeadLen 8: less than the head's 16 bytes
    auto shortBody = ListReply(5);
    shortBody[4] = 0, shortBody[5] = 4;  // BodyLen 4
    auto longBody = ListReply(5);
    // This is the high byte of BodyLen, which makes it at least 0x7f00, or 32512.
    longBody[4] = 0x7f;  // BodyLen beyond the datagram
    Bytes longIp;  // a server address longer than its 32-byte slot
    // With QosNum 0 and flag value 16 the server count comes right after the four 16-bit fields.
    // The address needs 41 bytes with its terminator, against a slot of 32.
    longIp.u16(0).u16(0).u16(0).u16(16).u32(1).str(std::string(40, '1')).u32(1).str("0.0.0.0").u32(0);
    Bytes tooMany;  // 33 servers announced, 32 fit
    tooMany.u16(0).u16(0).u16(0).u16(16).u32(33);
    // All 33 entries are really present and well formed, so the refusal has to come from the count
    // and not from missing data.
    for (int i = 0; i < 33; i++) tooMany.str("1.1.1.1").u32(1);
    tooMany.str("0.0.0.0").u32(0);
    Bytes noNul;  // string whose last byte is no terminator
    // The length 3 covers a, b and c and leaves no place for the zero byte that a host string must
    // end with.
    noNul.u16(0).u16(0).u16(0).u16(16).u32(1).u32(3).u8('a').u8('b').u8('c').u32(1).str("0.0.0.0").u32(0);
    Case cases[] = {
        {"wrong magic", badMagic},
        {"protocol version below 10", oldVersion},
        {"head length below the head", shortHead},
        {"body length below the body", shortBody},
        {"body length beyond the datagram", longBody},
        {"address longer than its slot", message(kGetRes, 5, longIp.b)},
        {"more servers than fit", message(kGetRes, 5, tooMany.b)},
        {"unterminated string", message(kGetRes, 5, noNul.b)},
    };
    for (auto& c : cases) EXPECT_LT(Unpack(c.bytes), 0) << c.what;
}

TEST(QosScore, Table) {
    // The rows give the three inputs in argument order, then the score. With the other two at 0, a
    // first input of 2000, a second of 500 or a third of 60 is enough to bring the score to 0, and
    // the last row checks that values beyond these do not push it below.
    struct Case { uint16_t r, d, l, score; } cases[] = {
        {50, 10, 0, 100}, {100, 30, 2, 64}, {300, 10, 0, 80}, {1000, 10, 0, 50},
        {0, 0, 10, 80},   {0, 0, 30, 50},   {0, 100, 0, 60},  // 0.6 x 100 rounds to 60 in doubles
        {2000, 0, 0, 0},  {0, 500, 0, 0},   {0, 0, 60, 0},    {3000, 3000, 100, 0},
    };
    for (auto& c : cases) EXPECT_EQ(c.score, yqos_score(c.r, c.d, c.l)) << c.r << "," << c.d << "," << c.l;
}

TEST(QosSpeedStats, LostAnsweredAndLeftOut) {
    YQOSProbe pr[10] = {};
    for (int i = 0; i < 10; i++) {
        pr[i].iState = i < 5 ? YQOS_PROBE_LOST : YQOS_PROBE_ANSWERED;
        pr[i].iRtt = 100;
    }
    QOSSpdData s = {};
    ASSERT_EQ(0, yqos_speed_stats(pr, 10, &s));
    EXPECT_EQ(50, s.LostRate);
    // A lost probe enters the mean as 3000 ms: (5 x 3000 + 5 x 100) / 10 = 1550. Both groups lie
    // 1450 away from that, which is the deviation.
    EXPECT_EQ(1550, s.Rtt);
    EXPECT_EQ(1450, s.StdDev);

    // answers outside 0..6000 ms are left out of the mean; none left: no result
    YQOSProbe odd[2] = {{0, {0, 0}, -5, YQOS_PROBE_ANSWERED}, {0, {0, 0}, 7000, YQOS_PROBE_ANSWERED}};
    EXPECT_EQ(-1, yqos_speed_stats(odd, 2, &s));
    // LostRate held 50 from the call before, so the 0 shows that the result is overwritten even
    // when the call returns -1.
    EXPECT_EQ(0, s.LostRate);
    // Now one answer lies within range; -5 is still left out, so the mean is 40 and not an average
    // over two probes.
    odd[1].iRtt = 40;
    ASSERT_EQ(0, yqos_speed_stats(odd, 2, &s));
    EXPECT_EQ(40, s.Rtt);
    EXPECT_EQ(0, s.StdDev);
}

TEST(QosSpeedStats, ManySlowProbesNeitherOverflowNorGoNegative) {
    std::vector<YQOSProbe> pr(1000);
    for (auto& p : pr) p = {0, {0, 0}, 6000, YQOS_PROBE_ANSWERED};
    QOSSpdData s = {};
    // The squares add up to 1000 x 6000 x 6000 = 36,000,000,000, which does not fit in 32 bits.
    // Equal times must still give a deviation of exactly 0.
    ASSERT_EQ(0, yqos_speed_stats(pr.data(), 1000, &s));
    EXPECT_EQ(6000, s.Rtt);
    EXPECT_EQ(0, s.StdDev);
    // 1, 2, 2: mean 1 (cut), mean square 3: deviation sqrt(3 - 1) cut to 1
    YQOSProbe small[3] = {{0, {0, 0}, 1, 3}, {0, {0, 0}, 2, 3}, {0, {0, 0}, 2, 3}};
    ASSERT_EQ(0, yqos_speed_stats(small, 3, &s));
    EXPECT_EQ(1, s.Rtt);
    EXPECT_EQ(1, s.StdDev);
}

TEST(QosAddrFits, Table) {
    YQOSEntryInfo e = {};
    strcpy(e.szAddr, "10.1.2.3");
    strcpy(e.szMask, "255.255.255.0");
    e.iGameSvrNum = 1;
    strcpy(e.aszGameSvr[0], "172.16.0.9");
    struct Case { const char* mask; const char* addr; int fits; } cases[] = {
        {"255.255.255.0", "10.1.2.99", 1}, {"255.255.255.0", "10.1.3.1", 0},
        {"255.255.255.0", "172.16.0.9", 1}, {"255.255.255.255", "10.1.2.4", 0},
        {"0.0.0.0", "8.8.8.8", 1},
    };
    for (auto& c : cases) {
        strcpy(e.szMask, c.mask);
        EXPECT_EQ(c.fits, yqos_addr_fits(&e, c.addr)) << c.mask << " " << c.addr;
    }
}

TEST_F(Proto, ServerSideMessagesOfBothHeadVersions) {
    std::unique_ptr<QOSSSPkg> ss(new QOSSSPkg()), back(new QOSSSPkg());
    static char net[YQOS_PKG_ROOM];
    for (int version : {10, 11}) {
        memset(ss.get(), 0, sizeof *ss);
        ss->Head.Magic = QOS_SS_MAGIC;
        ss->Head.Cmd = QOS_SS_GET_REQ;
        // Len is the count of Buff bytes: two are sent, 00 and 09. They bring the head from 8 to 8
        // + 4 + 2 = 14 bytes in version 11.
        ss->Head.Len = 2;
        ss->Head.Buff[1] = 9;
        ss->Body.QosGetReq.BusinessID = 100;
        ss->Body.QosGetReq.Seq = 0x0a0b0c0d;
        YDRBuffer b = {net, (int)sizeof net};
        ASSERT_EQ(0, yqos_pack_ss(&p, version, &b, ss.get())) << version;
        // head: Magic, HeadLen, BodyLen, Cmd (and since 11 Len, Buff)
        std::string head = version == 10 ? "7573" "0008" "0018" "0001" : "7573" "000e" "0018" "0001" "00000002" "0009";
        EXPECT_EQ(head, hex((const uint8_t*)net, head.size() / 2)) << version;
        memset(back.get(), 0, sizeof *back);
        // The same b is passed on, its len now being the packed size. Version 0 is given for both
        // messages, so the reader has to tell the two heads apart from the bytes themselves.
        ASSERT_EQ(0, yqos_unpack_ss(&p, 0, &b, back.get())) << version;
        EXPECT_EQ(0x0a0b0c0du, back->Body.QosGetReq.Seq);
        // Version 10 has no place for Len on the wire, so the 2 set above is dropped and the
        // reader yields 0.
        EXPECT_EQ(version == 10 ? 0 : 2, back->Head.Len);
    }
}
