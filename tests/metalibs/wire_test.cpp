// The built-in schemas on the wire: records laid out by hand at the host
// offsets of their definitions, packed with the embedded metas, compared with
// the bytes the connection server, the ZEV service and the QoS server speak.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "handler/yss_zev_proto_metalib.h"
#include "ycltapi/ywzapi_metalib.h"
#include "ydr/ydr.h"
#include "yqos/qos_metalib.h"

namespace {

using Bytes = std::vector<uint8_t>;

const YDRMetalib* lib(const struct YDRMetalib* p) { return reinterpret_cast<const YDRMetalib*>(p); }

// a host record filled field by field at its host offsets
struct Record {
    explicit Record(size_t size) : b(size, 0) {}
    Record& u8(int off, uint8_t v) { b[off] = v; return *this; }
    Record& u16(int off, uint16_t v) { memcpy(&b[off], &v, 2); return *this; }
    Record& u32(int off, uint32_t v) { memcpy(&b[off], &v, 4); return *this; }
    Record& bytes(int off, const char* s) { memcpy(&b[off], s, strlen(s)); return *this; }
    Record& text(int off, const char* s) { memcpy(&b[off], s, strlen(s) + 1); return *this; }
    Bytes b;
};

int pack(const YDRMetalib* l, const char* meta, Record& r, Bytes* out, int version = 0) {
    YDRMeta* m = ydr_get_meta_by_name(l, meta);
    if (!m) return -1;
    out->assign(65536, 0xEE);
    YDRBuffer net = {reinterpret_cast<char*>(out->data()), (int32_t)out->size()};
    YDRBuffer host = {reinterpret_cast<char*>(r.b.data()), (int32_t)r.b.size()};
    int rc = ydr_host_to_net(m, &net, &host, version);
    out->resize(rc == 0 ? net.len : 0);
    return rc;
}

int unpack(const YDRMetalib* l, const char* meta, const Bytes& in, Record* r) {
    YDRMeta* m = ydr_get_meta_by_name(l, meta);
    if (!m) return -1;
    Bytes copy(in);
    YDRBuffer net = {reinterpret_cast<char*>(copy.data()), (int32_t)copy.size()};
    YDRBuffer host = {reinterpret_cast<char*>(r->b.data()), (int32_t)r->b.size()};
    return ydr_net_to_host(m, &host, &net, 0);
}

Bytes hex(const char* s) {
    Bytes v;
    for (const char* p = s; *p;) {
        if (*p == ' ') { p++; continue; }
        unsigned x;
        sscanf(p, "%2x", &x);
        v.push_back((uint8_t)x);
        p += 2;
    }
    return v;
}

// ---- PDU heads ----

TEST(PduHeadOnTheWire, QueueInfoCarriesWaitTimeFromVersion13On) {
    const YDRMetalib* l = lib(ywzapi_get_metalib());
    Record head(4110);
    head.u8(0, 85).u8(2, 2).u32(12, 1).u32(16, 2).u32(20, 3);  // Magic, Cmd QUEINFO, Pos, Max, WaitTime
    Bytes out;
    ASSERT_EQ(pack(l, "YPDUHead", head, &out, 12), 0);
    // the encoder writes the cut version and the packed length into the base
    EXPECT_EQ(out, hex("55 0c 02 00 00000014 00000000 00000001 00000002"));
    ASSERT_EQ(pack(l, "YPDUHead", head, &out, 14), 0);
    EXPECT_EQ(out, hex("55 0e 02 00 00000018 00000000 00000001 00000002 00000003"));
}

TEST(PduHeadOnTheWire, CloseHasNoExtensionAndStopCarriesItsReason) {
    const YDRMetalib* l = lib(ywzapi_get_metalib());
    Record close(4110);
    close.u8(0, 85).u8(2, 13).u8(3, 4).u32(8, 16);  // EncHeadLen 4, BodyLen 16
    Bytes out;
    ASSERT_EQ(pack(l, "YPDUHead", close, &out), 0);
    EXPECT_EQ(out, hex("55 0e 0d 04 0000000c 00000010"));

    Record stop(4110);
    Bytes wire = hex("55 0e 07 00 00000010 00000000 00000008");  // STOP, reason 8
    ASSERT_EQ(unpack(l, "YPDUHead", wire, &stop), 0);
    uint32_t reason;
    memcpy(&reason, &stop.b[12], 4);
    EXPECT_EQ(reason, 8u);
}

TEST(PduHeadOnTheWire, SynAndZevraCountsAreBoundedByTheirArrays) {
    const YDRMetalib* l = lib(ywzapi_get_metalib());
    Record r(4110);
    // SYN with Len 129 over a 128-byte array
    Bytes syn = hex("55 0e 08 00 0000008e 00000000 81");
    syn.resize(syn.size() + 129, 0x11);
    EXPECT_NE(unpack(l, "YPDUHead", syn, &r), 0);
    // a Zevra buffer of 4097 bytes
    Bytes zev = hex("55 0e 0a 00 0000100f 00000000 1001");
    zev.resize(zev.size() + 4097, 0x22);
    EXPECT_NE(unpack(l, "YPDUHead", zev, &r), 0);
}

// ---- ZEV messages ----

TEST(ZevOnTheWire, CardVerificationRequestCarriesOnlyTheCardFields) {
    const YDRMetalib* l = lib(zev_proto_get_metalib());
    Record req(589);
    req.u32(0, 1).u16(4, 2).bytes(6, "AB").u8(262, 0).u8(263, 1)  // OpId, QuerySig, RetryTime, ZvItemNum
        .u8(264, 3)                                               // ZvItemId: card
        .u8(267, 3).bytes(268, "123").u16(332, 2).bytes(334, "xy");  // CardPwd, CardSig
    Bytes out;
    ASSERT_EQ(pack(l, "ZEV_Verify_Req", req, &out), 0);
    // ContentLen is the packed length of the card fields
    EXPECT_EQ(out, hex("00000001 0002 4142 00 01 03 0008 03 313233 0002 7879"));
}

TEST(ZevOnTheWire, QueryReplyBodiesAreChosenByResult) {
    const YDRMetalib* l = lib(zev_proto_get_metalib());
    // Result 7: the error body (ErrorCode, Reserved, ErrInfo "no")
    Bytes err = hex("07 02 000c 00000005 00000000 0002 6e6f 00 0000");
    Record r(4703);
    ASSERT_EQ(unpack(l, "ZEV_Query_Rsp", err, &r), 0);
    uint32_t code;
    memcpy(&code, &r.b[4], 4);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.b[4 + 10]), 2), "no");

    // Result 0 with nine items: the array holds eight
    Bytes nine = hex("00 02 0000 00000001 00 00000001 00000000 0000 0000 00000000 00 09");
    Record r2(4703);
    EXPECT_NE(unpack(l, "ZEV_Query_Rsp", nine, &r2), 0);
}

// ---- QoS report ----

TEST(QosOnTheWire, ReportHeadCarriesItsOwnAndTheBodyLength) {
    const YDRMetalib* l = lib(yqos_get_cs_metalib());
    Record pkg(20152);
    pkg.u16(0, 30066).u16(6, 5).u32(8, 10).u32(12, 7);  // Magic, Cmd QOS_REP, ProtoVer, Seq
    int rep = 16;                                        // the report inside the body
    pkg.u32(rep + 0, 42).text(rep + 4, "").text(rep + 36, "9").u32(rep + 68, 1);
    int q = rep + 72;  // one QOSCSQosRep: QosID, QosVal, AppendDescFlag 0 (No), Res
    pkg.u32(q + 0, 4601).u32(q + 4, 3).u32(q + 8, 0).u32(q + 12, 0);
    Bytes out;
    ASSERT_EQ(pack(l, "QOSCSPkg", pkg, &out), 0);
    Bytes body = hex("0000002a 00000001 00 00000002 3900 00000001 000011f9 00000003 00000000 00000000");
    Bytes head = hex("7572 0010 0000 0005 0000000a 00000007");
    head[4] = 0;
    head[5] = (uint8_t)body.size();
    Bytes want(head);
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(out, want);
}

}  // namespace
