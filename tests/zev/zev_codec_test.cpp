// ZEV message codec: the codes before and after initialisation, exact bytes
// of a verification request and of query replies written out by hand, the
// size fields of the unions, the array bound of the items, and round trips
// of every message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "handler/zev_codec.h"

namespace {

// Bytes are appended one by one because the messages are full of zeros, at which a string built
// from a plain literal would end. The int list also takes values above 127, such as 0xA0, without
// a narrowing error.
std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// F is deduced, so one helper serves the pack function of every message type. len goes in as the
// room and comes back as the packed size, to which the string is cut; the guard keeps a negative
// length out of resize.
template <class T, class F>
std::string packed(F fn, const T& host, int room = 8192) {
    std::string out(room, '\0');
    int len = room;
    EXPECT_EQ(fn(&host, &out[0], &len), 0);
    out.resize(len > 0 ? len : 0);
    return out;
}

// Declared first: runs before any test initialises the codec.
TEST(ZevCodec, EveryFunctionAnswersMinus2BeforeInit) {
    // All pointers and lengths passed here are usable, so -2 can only mean that the codec is not
    // initialised; a missing argument would give -1. The test depends on running before the Zev
    // suite, whose set-up initialises the codec for the rest of the process.
    static YSSZEVPKG pkg;
    static ZEV_QUERY_REQ qreq;
    static ZEV_QUERY_RSP qrsp;
    static ZEV_VERIFY_REQ vreq;
    static ZEV_VERIFY_RSP vrsp;
    char buf[16] = {1};
    int n = sizeof buf;
    EXPECT_EQ(zev_pkg_pack(&pkg, buf, &n), -2);
    EXPECT_EQ(zev_pkg_unpack(&pkg, buf, &n), -2);
    EXPECT_EQ(zev_query_req_pack(&qreq, buf, &n), -2);
    EXPECT_EQ(zev_query_req_unpack(&qreq, buf, &n), -2);
    EXPECT_EQ(zev_query_rsp_pack(&qrsp, buf, &n), -2);
    EXPECT_EQ(zev_query_rsp_unpack(&qrsp, buf, &n), -2);
    EXPECT_EQ(zev_verify_req_pack(&vreq, buf, &n), -2);
    EXPECT_EQ(zev_verify_req_unpack(&vreq, buf, &n), -2);
    EXPECT_EQ(zev_verify_rsp_pack(&vrsp, buf, &n), -2);
    EXPECT_EQ(zev_verify_rsp_unpack(&vrsp, buf, &n), -2);
}

class Zev : public ::testing::Test {
  protected:
    // Googletest calls this once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { ASSERT_EQ(zev_proto_init(), 0); }
};

TEST_F(Zev, MissingArgumentsAnswerMinus1) {
    ZEV_VERIFY_REQ req = {};
    char buf[64];
    int n = sizeof buf;
    EXPECT_EQ(zev_verify_req_pack(nullptr, buf, &n), -1);
    EXPECT_EQ(zev_verify_req_pack(&req, nullptr, &n), -1);
    EXPECT_EQ(zev_verify_req_pack(&req, buf, nullptr), -1);
    EXPECT_EQ(zev_verify_req_unpack(nullptr, buf, &n), -1);
    // An empty input counts as a missing argument and gives -1, unlike a message that is merely
    // cut short, which gives -3.
    n = 0;
    EXPECT_EQ(zev_verify_req_unpack(&req, buf, &n), -1);
}

ZEV_VERIFY_REQ card_request() {
    ZEV_VERIFY_REQ r;
    memset(&r, 0, sizeof r);
    r.dwOpId = 1;
    r.wQuerySigLen = 2;
    // The signature and password buffers are counted by their length fields and need no
    // terminator, hence memcpy rather than strcpy.
    memcpy(r.szQuerySigBuff, "AB", 2);
    r.bRetryTime = 0;
    r.bZvItemNum = 1;
    r.stZvItemInfo.bZvItemId = ZEV_ITEM_TYPE_CARD;
    r.stZvItemInfo.wContentLen = 0xEEEE;  // filled by the encoder
    ZEV_VERIFY_CARD& c = r.stZvItemInfo.stContentBuff.stZvCard;
    c.bCardPwdLen = 3;
    memcpy(c.szCardPwdBuff, "123", 3);
    c.wCardSigLen = 2;
    memcpy(c.szCardSigBuff, "xy", 2);
    return r;
}

TEST_F(Zev, CardVerificationRequestCarriesOnlyTheCardFieldsAndTheirLength) {
    ZEV_VERIFY_REQ r = card_request();
    // ContentLen is 8, not the 0xEEEE left in the host struct: 1 + 3 for the password and 2 + 2
    // for the card signature. The whole request is 21 bytes, so the room of 20 tried below is the
    // largest that must fail.
    const std::string want = B({0, 0, 0, 1, 0, 2, 'A', 'B', 0, 1, 3, 0, 8, 3, '1', '2', '3', 0, 2, 'x', 'y'});
    EXPECT_EQ(packed(zev_verify_req_pack, r), want);

    // one byte short of room fails
    char buf[32];
    int n = 20;
    EXPECT_EQ(zev_verify_req_pack(&r, buf, &n), -3);

    ZEV_VERIFY_REQ back;
    // The filler makes sure that a field the decoder fails to write shows up as a wrong value
    // instead of a harmless zero.
    memset(&back, 0x5A, sizeof back);
    // For unpacking, n goes in as the bytes available and comes back as the bytes consumed.
    n = (int)want.size();
    ASSERT_EQ(zev_verify_req_unpack(&back, want.data(), &n), 0);
    EXPECT_EQ(n, 21);
    EXPECT_EQ(back.stZvItemInfo.wContentLen, 8);
    EXPECT_EQ(back.stZvItemInfo.stContentBuff.stZvCard.bCardPwdLen, 3);
    EXPECT_EQ(0, memcmp(back.stZvItemInfo.stContentBuff.stZvCard.szCardSigBuff, "xy", 2));
    EXPECT_EQ(0, memcmp(back.szQuerySigBuff, "AB", 2));

    // a request cut short does not unpack
    n = 20;
    EXPECT_EQ(zev_verify_req_unpack(&back, want.data(), &n), -3);
}

// Result 0, one phone-token item: written out from the message tables.
const std::string kQueryYes = B({
    0x00, 0x02, 0x00, 0x21,                          // Result, ValidateID, BodyLen 33
    0, 0, 0, 1, 0x00, 0, 0, 0, 1, 0, 0, 0, 7,        // OpId, Compatible, ConfId, ConfSeq
    0, 0, 0, 2, 'q', 's',                            // UserConfSigLen 0, QuerySigLen 2
    0, 0, 0, 0x3C, 0x04, 0x01,                       // ValidTime, CommZvItem, ZvItemNum
    0x04, 0x02, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04,  // item: id 4, Use 2, ContentLen 4, ServerTime
    0x00, 0x00, 0x00});                              // AddOpType, AddInfoLen 0

TEST_F(Zev, QueryReplyWithAnItemUnpacksFromHandWrittenBytesAndPacksBack) {
    static ZEV_QUERY_RSP q;
    memset(&q, 0, sizeof q);
    int n = (int)kQueryYes.size();
    ASSERT_EQ(zev_query_rsp_unpack(&q, kQueryYes.data(), &n), 0);
    EXPECT_EQ(n, (int)kQueryYes.size());
    EXPECT_EQ(q.chResult, 0);
    EXPECT_EQ(q.wBodyLen, 33);
    // Result 0 selects the stCheckYes member of the body. Its 33 bytes are 25 for the fields up to
    // ZvItemNum, including the signature qs, and 8 for the single item.
    const ZEV_QUERY_RSP_BODY_YES& y = q.stBody.stCheckYes;
    EXPECT_EQ(y.dwConfSeq, 7u);
    EXPECT_EQ(y.wQuerySigLen, 2);
    EXPECT_EQ(y.dwValidTime, 60u);
    ASSERT_EQ(y.bZvItemNum, 1);
    EXPECT_EQ(y.astItems[0].bZvItemId, ZEV_ITEM_TYPE_MOBILE_TOKEN);
    EXPECT_EQ(y.astItems[0].wContentLen, 4);
    EXPECT_EQ(y.astItems[0].stContentBuff.stMobileToken.dwServerTime, 0x01020304u);

    // Both size fields are wiped before packing, so the comparison holds only if the encoder
    // computes 33 and 4 again by itself.
    q.wBodyLen = 0;  // size fields are the encoder's
    q.stBody.stCheckYes.astItems[0].wContentLen = 0;
    EXPECT_EQ(packed(zev_query_rsp_pack, q), kQueryYes);
}

TEST_F(Zev, QueryReplyItemCountIsBoundedByTheArray) {
    std::string bad = kQueryYes;
    // Four bytes come before the body and 24 body bytes before the count, so it sits at index 28.
    bad[4 + 24] = 9;  // ZvItemNum
    static ZEV_QUERY_RSP q;
    int n = (int)bad.size();
    EXPECT_EQ(zev_query_rsp_unpack(&q, bad.data(), &n), -3);

    memset(&q, 0, sizeof q);
    // The decoder above could also have run out of bytes after the first item. Here the whole
    // struct is in memory and the room is 8192 bytes, so the count itself is what gets refused.
    q.stBody.stCheckYes.bZvItemNum = 9;
    char buf[8192];
    n = sizeof buf;
    EXPECT_EQ(zev_query_rsp_pack(&q, buf, &n), -3);
}

TEST_F(Zev, QueryReplyWithAnotherResultCarriesTheErrorBody) {
    // BodyLen is 0x0D: two 32-bit fields, a 16-bit text length and the three letters, 4 + 4 + 2 +
    // 3 = 13. The last three bytes are the additional information after the body, which BodyLen
    // leaves out.
    const std::string err = B({0x07, 0x02, 0x00, 0x0D, 0, 0, 0, 5, 0, 0, 0, 0, 0, 3, 'b', 'a', 'd', 0x00, 0x00, 0x00});
    static ZEV_QUERY_RSP q;
    int n = (int)err.size();
    ASSERT_EQ(zev_query_rsp_unpack(&q, err.data(), &n), 0);
    EXPECT_EQ(q.chResult, 7);
    // Any result other than 0 tried here, such as this 7, is read through stCheckError. The body
    // members share storage, so chResult must be checked before one of them is used.
    EXPECT_EQ(q.stBody.stCheckError.dwErrorCode, 5u);
    ASSERT_EQ(q.stBody.stCheckError.wErrInfoLen, 3);
    EXPECT_EQ(0, memcmp(q.stBody.stCheckError.szErrInfo, "bad", 3));
    EXPECT_EQ(packed(zev_query_rsp_pack, q), err);
}

TEST_F(Zev, QueryReplyItemsOfEveryKindRoundTripWithTheirContentLengths) {
    static ZEV_QUERY_RSP q, back;
    memset(&q, 0, sizeof q);
    q.chResult = 0;
    ZEV_QUERY_RSP_BODY_YES& y = q.stBody.stCheckYes;
    y.bZvItemNum = 3;
    y.astItems[0].bZvItemId = ZEV_ITEM_TYPE_MOBILE;
    ZEV_ITEM_MOBILE& m = y.astItems[0].stContentBuff.stMobile;
    m.bMobileLen = 3, m.bAccessNumLen = 2, m.bSmsLen = 4;
    memcpy(m.szSmsBuff, "sms!", 4);
    y.astItems[1].bZvItemId = ZEV_ITEM_TYPE_CARD;
    ZEV_ITEM_CARD& c = y.astItems[1].stContentBuff.stCard;
    c.bUsePic = 0, c.wCardNoLen = 5, c.wCardSigLen = 7;
    // The coordinates take bCoorNum x bCoorSize bytes, here 3 x 2 = 6, so the detail is 8 bytes
    // with its two counts. That is the 8 in the expected card length of 25.
    c.stCardDetail.bCoorNum = 3, c.stCardDetail.bCoorSize = 2;
    memcpy(c.stCardDetail.szCardCoor, "A1B2C3", 6);
    y.astItems[2].bZvItemId = ZEV_ITEM_TYPE_HARDWARE_TOKEN;
    ZEV_ITEM_HARDWARE_TOKEN& t = y.astItems[2].stContentBuff.stHardwareToken;
    // bLimitCodeLen adds just its own byte to the content and no six bytes follow it, while the
    // other two lengths each bring their data along: 1 + 2 + 10 + 1 + 20 = 34.
    t.bLimitCodeLen = 6, t.wInfoLen = 10, t.bWZTokenSigLen = 20;

    std::string net = packed(zev_query_rsp_pack, q);
    memset(&back, 0, sizeof back);
    int n = (int)net.size();
    ASSERT_EQ(zev_query_rsp_unpack(&back, net.data(), &n), 0);
    const ZEV_QUERY_RSP_BODY_YES& b = back.stBody.stCheckYes;
    ASSERT_EQ(b.bZvItemNum, 3);
    EXPECT_EQ(b.astItems[0].wContentLen, 1 + 3 + 1 + 2 + 1 + 4);
    EXPECT_EQ(0, memcmp(b.astItems[0].stContentBuff.stMobile.szSmsBuff, "sms!", 4));
    EXPECT_EQ(b.astItems[1].wContentLen, 1 + 2 + 5 + 8 + 2 + 7);
    EXPECT_EQ(0, memcmp(b.astItems[1].stContentBuff.stCard.stCardDetail.szCardCoor, "A1B2C3", 6));
    EXPECT_EQ(b.astItems[2].wContentLen, 1 + 2 + 10 + 1 + 20);
    // Each item costs 4 bytes before its content: id, use and a 16-bit length. With 23 bytes of
    // fixed fields the body is 23 + 16 + 29 + 38 = 106, and the whole reply 4 + 106 + 3 = 113.
    EXPECT_EQ(back.wBodyLen, 4 + 1 + 4 + 4 + 2 + 2 + 4 + 1 + 1 + (4 + 12) + (4 + 25) + (4 + 34));
    EXPECT_EQ((int)net.size(), 4 + back.wBodyLen + 3);
}

TEST_F(Zev, VerifyReplyBodyFollowsTheResult) {
    static ZEV_VERIFY_RSP r, back;
    memset(&r, 0, sizeof r);
    r.bZvItemId = 3;
    r.dwTokenSvrTime = 0x11223344;
    r.bResult = 0;
    // wCardLen is a plain number in this body; no nine bytes follow it. wNextFieldLen does count
    // data, so the body is 2 + 2 + 4 + 2 + 2 = 12, the 0x0C in the expected bytes.
    r.stBodyInfo.stVerifyOk.wCardLen = 9;
    r.stBodyInfo.stVerifyOk.wTgtVersion = 2;
    r.stBodyInfo.stVerifyOk.dwTime = 77;
    r.stBodyInfo.stVerifyOk.wNextFieldLen = 2;
    memcpy(r.stBodyInfo.stVerifyOk.szFieldBuff, "ok", 2);
    const std::string ok = B({3, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x00, 0x0C, 0, 9, 0, 2, 0, 0, 0, 77, 0, 2, 'o',
                              'k', 0, 0, 0});
    EXPECT_EQ(packed(zev_verify_rsp_pack, r), ok);

    // The two results share storage, so the success fields are cleared first; otherwise their
    // leftovers could be sent as part of the failure body.
    memset(&r.stBodyInfo, 0, sizeof r.stBodyInfo);
    r.bResult = 2;
    r.stBodyInfo.stVerifyFail.dwErrorCode = 1;
    r.stBodyInfo.stVerifyFail.wErrInfoLen = 5;
    memcpy(r.stBodyInfo.stVerifyFail.szErrInfo, "wrong", 5);
    r.wAddInfoLen = 1;
    r.szAddInfoBuff[0] = '!';
    std::string net = packed(zev_verify_rsp_pack, r);
    memset(&back, 0, sizeof back);
    int n = (int)net.size();
    ASSERT_EQ(zev_verify_rsp_unpack(&back, net.data(), &n), 0);
    EXPECT_EQ(back.bResult, 2);
    // The body length covers the two 32-bit fields, the text length and the five letters, 15 in
    // all. The one byte of additional information comes after the body and is not counted.
    EXPECT_EQ(back.wBodyLen, 4 + 4 + 2 + 5);
    EXPECT_EQ(back.stBodyInfo.stVerifyFail.dwErrorCode, 1u);
    EXPECT_EQ(0, memcmp(back.stBodyInfo.stVerifyFail.szErrInfo, "wrong", 5));
    EXPECT_EQ(back.szAddInfoBuff[0], '!');
}

TEST_F(Zev, QueryRequestRoundTrips) {
    ZEV_QUERY_REQ q, back;
    // Both structs are zeroed as a whole because the memcmp at the end also compares padding and
    // the unused tail of the signature buffer.
    memset(&q, 0, sizeof q);
    q.bVersion = 2, q.dwOpId = 1, q.dwConfId = 1, q.dwConfSeq = 0xA0B0C0D0;
    q.wZvSigLen = 3;
    memcpy(q.szZvSig, "sig", 3);
    std::string net = packed(zev_query_req_pack, q);
    EXPECT_EQ(net, B({2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 3, 's', 'i', 'g'}));
    memset(&back, 0, sizeof back);
    int n = (int)net.size();
    ASSERT_EQ(zev_query_req_unpack(&back, net.data(), &n), 0);
    EXPECT_EQ(0, memcmp(&back, &q, sizeof q));
}

TEST_F(Zev, PackageFillsItsLengthAndChecksItsVersion) {
    static YSSZEVPKG p, back;
    memset(&p, 0, sizeof p);
    p.stHead.wVersion = 1;
    p.stHead.wMagic = 1;
    // The command picks the body member to pack, so it has to agree with the stVerifyReq filled
    // below.
    p.stHead.stBusinessHead.dwCmdID = ZEV_MSG_VERIFY_REQ;
    p.stHead.stBusinessHead.dwUin = 10001;
    p.stHead.stBusinessHead.dwSeq = 42;
    p.stBody.stVerifyReq.wDataLen = 3;
    memcpy(p.stBody.stVerifyReq.szData, "abc", 3);
    std::string net = packed(zev_pkg_pack, p);
    // The package is 6 bytes of version, magic and length, 47 of business head, then 2 + 3 of
    // data. The 58 in PkgLen counts all of it, the length field included, although
    // p.stHead.wPkgLen was left at 0.
    ASSERT_EQ(net.size(), 6u + 47 + 2 + 3);
    EXPECT_EQ(net.substr(0, 6), B({0, 1, 0, 1, 0, 58}));  // Version, Magic, PkgLen

    memset(&back, 0, sizeof back);
    int n = (int)net.size();
    ASSERT_EQ(zev_pkg_unpack(&back, net.data(), &n), 0);
    EXPECT_EQ(back.stHead.wPkgLen, 58);
    EXPECT_EQ(back.stHead.stBusinessHead.dwSeq, 42u);
    EXPECT_EQ(0, memcmp(back.stBody.stVerifyReq.szData, "abc", 3));

    std::string v2 = net;
    // The version is the first 16-bit field, so byte 1 is its low half. Everything else stays as
    // in the package just accepted, which ties the refusal to the version.
    v2[1] = 2;  // a version the metalib does not know
    n = (int)v2.size();
    EXPECT_EQ(zev_pkg_unpack(&back, v2.data(), &n), -3);
}

}  // namespace
