// The five built-in metalib images against the record layouts the protocols
// and the logging configuration are defined with: every meta's host size and
// every entry's host offset, the versions, selector values, count, selector
// and size fields, and default values that callers and peers rely on.
//
// The images are read here through their raw format (header, meta list, meta
// and entry records), independently of the library's lookups, and once more
// through the library's loader and lookups.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "handler/yss_zev_proto_metalib.h"
#include "ycltapi/ywzapi_metalib.h"
#include "ydr/ydr.h"
#include "ylog/ylogdef_metalib.h"
#include "yqos/qos_metalib.h"

namespace {

// ---- a minimal reader of the image format ----
class Image {
public:
    // The wrapper keeps the pointer and copies nothing, so the image must outlive it. Null is
    // accepted here, but the other accessors add offsets to the pointer, so valid() has to be
    // checked before any of them is used.
    explicit Image(const YDRMetalib* lib) : p_(reinterpret_cast<const unsigned char*>(lib)) {}
    bool valid() const { return p_ != nullptr; }
    // Header offsets are byte positions from the start of the image. The ones read in these tests
    // are 8 (total size), 44 (meta count), 52 (macro count), 72 (version), 76 (macro table) and 88
    // (meta list).
    int32_t hdr(int off) const { return rd(p_ + off); }
    uint16_t hdr16(int off) const { uint16_t v; memcpy(&v, p_ + off, 2); return v; }
    const char* name() const { return reinterpret_cast<const char*>(p_ + 148); }
    const unsigned char* bytes() const { return p_; }
    // Offsets stored inside the image count from the data area, which starts at byte 276, and not
    // from the start of the image. A stored offset of 0 is therefore byte 276, and 100 is byte
    // 376. Mixing up the two bases would read unrelated bytes without any error.
    const unsigned char* data(int32_t off) const { return p_ + 276 + off; }
    const char* text(int32_t off) const { return reinterpret_cast<const char*>(data(off)); }
    uint32_t size() const { return (uint32_t)hdr(8); }

    // meta record by name, through the meta list (definition order)
    const unsigned char* meta(const std::string& name) const {
        // The list holds 8 bytes for each meta. The first four are the data-area offset of the
        // meta record, and the other four are not used here. The lookup is a plain scan, so it
        // does not depend on any sorted index in the image.
        const unsigned char* list = data(hdr(88));
        for (int i = 0; i < hdr(44); i++) {
            const unsigned char* m = data(rd(list + 8 * i));
            // A record refers to its name by an offset at +132. Comparing against a std::string
            // makes this a match on the whole, case-sensitive text rather than a comparison of
            // pointers.
            if (name == text(rd(m + 132))) return m;
        }
        return nullptr;
    }
    // The entry count sits at +44 of the meta record. The image header happens to keep its meta
    // count at the same distance from its own start, so the two must not be confused when offsets
    // are edited.
    static int entries(const unsigned char* m) { return rd(m + 44); }
    // Entry records follow their meta record directly: 184 bytes for the meta, then 180 for each
    // entry. Entry 2 starts at 184 + 360 = 544. The index is not checked, so it must lie between 0
    // and entries(m) - 1.
    static const unsigned char* entry(const unsigned char* m, int i) { return m + 184 + 180 * i; }
    // Returns the first entry whose name matches, or null. It looks at the direct entries of this
    // meta and does not go down into nested records, so "Cmd" is not found in YPDUHead, where it
    // belongs to Base.
    const unsigned char* entry(const unsigned char* m, const std::string& name) const {
        for (int i = 0; i < entries(m); i++)
            if (name == text(rd(entry(m, i) + 12))) return entry(m, i);
        return nullptr;
    }
    // Copying through memcpy allows a read at any address, aligned or not, without breaking the
    // aliasing rules. The value is taken in the byte order of the machine that runs the test.
    static int32_t rd(const unsigned char* at) { int32_t v; memcpy(&v, at, 4); return v; }

private:
    const unsigned char* p_;
};

// One row of expected header values for an image. The name serves both as the key the other tables
// use and as the text the image itself must carry.
struct Lib {
    const char* name;
    const YDRMetalib* (*get)();
    int version;
    // This must also equal the number of rows that layouts() has for the image, because the layout
    // test compares its tally of rows with it. Adding a meta means changing both places.
    int metas;
    int macros;
};

// The five wrappers give the getters one common signature, so that their addresses can stand in a
// single table. The cast changes the pointer type and leaves the image as it is.
const YDRMetalib* get_ywzapi() { return reinterpret_cast<const YDRMetalib*>(ywzapi_get_metalib()); }
const YDRMetalib* get_zev() { return reinterpret_cast<const YDRMetalib*>(zev_proto_get_metalib()); }
const YDRMetalib* get_qos_cs() { return reinterpret_cast<const YDRMetalib*>(yqos_get_cs_metalib()); }
const YDRMetalib* get_qos_ss() { return reinterpret_cast<const YDRMetalib*>(yqos_get_ss_metalib()); }
const YDRMetalib* get_ylogdef() { return reinterpret_cast<const YDRMetalib*>(ylog_get_metalib()); }

// The layout test keeps its counters in the order of this array and uses a fixed length of 5 for
// them. A sixth image needs that array and its loops to be extended too.
const Lib kLibs[] = {
    {"ywzapi", get_ywzapi, 14, 28, 61},
    {"yss_zev_proto", get_zev, 1, 32, 29},
    {"qos_cs", get_qos_cs, 10, 19, 24},
    {"qos_ss", get_qos_ss, 11, 13, 17},
    {"ylogdef", get_ylogdef, 2, 18, 38},
};

// An unknown name gives null instead of a test failure. Reporting is left to callers such as
// meta_of, which can say what was being looked for.
const YDRMetalib* lib_named(const std::string& name) {
    for (const Lib& l : kLibs)
        if (name == l.name) return l.get();
    return nullptr;
}

// the meta or entry record of an image, null (and a failure) when missing
const unsigned char* meta_of(const char* lib, const char* meta) {
    // ADD_FAILURE records a failure but does not end the test, so one wrong name does not hide the
    // rows after it. In return, callers have to test the result for null before they read from it.
    Image img(lib_named(lib));
    if (!img.valid()) { ADD_FAILURE() << "no image " << lib; return nullptr; }
    const unsigned char* m = img.meta(meta);
    if (!m) ADD_FAILURE() << "no meta " << lib << "." << meta;
    return m;
}
// A null from meta_of has already been reported there, so it is passed on silently and the same
// cause is not reported twice. A failure is added here only when the meta exists but the entry
// does not.
const unsigned char* entry_of(const char* lib, const char* meta, const char* entry) {
    const unsigned char* m = meta_of(lib, meta);
    if (!m) return nullptr;
    // The image is looked up a second time without a validity check. That holds because meta_of
    // has just returned a record from the same image name, which it cannot do for a null image.
    const unsigned char* e = Image(lib_named(lib)).entry(m, entry);
    if (!e) ADD_FAILURE() << "no entry " << lib << "." << meta << "." << entry;
    return e;
}

// The offset is in bytes from the start of the record that directly holds the entry. Ext is 12 in
// YPDUHead because the 12-byte Base comes before it.
struct Field { const char* name; int hoff; };
struct MetaLayout {
    const char* lib;
    const char* meta;
    uint32_t size;  // host size of one record
    std::vector<Field> fields;  // every entry; a union's members all sit at 0
};

// Host layouts, written out from the protocol and configuration definitions.
const std::vector<MetaLayout>& layouts() {
    // The table is built on the first call and then shared by the tests that walk it. Each meta
    // needs exactly one row, listing its entries in full. Sizes and offsets have to agree across
    // rows: YPDUHead is 12 + 4098 = 4110, where 4098 is the size of its largest extension,
    // YPDUExtZevra. YPDUFrame then adds one byte of body for 4111, although a real body may be
    // longer.
    static const std::vector<MetaLayout> t = {
        // ---- ywzapi: the PDU head and what travels in it ----
        {"ywzapi", "YPDUBase", 12, {{"Magic", 0}, {"Version", 1}, {"Cmd", 2}, {"EncHeadLen", 3}, {"HeadLen", 4}, {"BodyLen", 8}}},
        {"ywzapi", "YPDUHead", 4110, {{"Base", 0}, {"Ext", 12}}},
        {"ywzapi", "YPDUExt", 4098, {{"ChgSkey", 0}, {"QueInfo", 0}, {"AuthInfo", 0}, {"Ident", 0}, {"Relay", 0}, {"Stop", 0},
                                     {"Syn", 0}, {"SynAck", 0}, {"ZevQueryRsp", 0}, {"ZevVerifyReq", 0}, {"ZevVerifyRsp", 0}, {"ClientAddr", 0}}},
        {"ywzapi", "YPDUExtChgSkey", 132, {{"Type", 0}, {"Len", 2}, {"EncryptSkey", 4}}},
        {"ywzapi", "YPDUExtQueInfo", 12, {{"Pos", 0}, {"Max", 4}, {"WaitTime", 8}}},
        {"ywzapi", "YPDUExtAuthInfo", 1044, {{"EncMethod", 0}, {"ServiceID", 4}, {"AuthType", 8}, {"AuthData", 12}}},
        {"ywzapi", "YPDUExtAuthData", 1032, {{"AuthWZV1", 0}, {"AuthWZV2", 0}, {"AuthWZUnified", 0}, {"AuthAP", 0}}},
        {"ywzapi", "YPDUExtIdent", 68, {{"Len", 0}, {"EncryptIdent", 4}}},
        {"ywzapi", "YPDUExtRelay", 80, {{"EncMethod", 0}, {"RelayType", 4}, {"OldPos", 8}, {"Len", 12}, {"EncryptIdent", 16}}},
        {"ywzapi", "YPDUExtStop", 4, {{"StopReason", 0}}},
        {"ywzapi", "YPDUExtSyn", 129, {{"Len", 0}, {"EncryptSynInfo", 1}}},
        {"ywzapi", "YPDUExtSynAck", 129, {{"Len", 0}, {"EncryptSynInfo", 1}}},
        {"ywzapi", "YPDUExtZevra", 4098, {{"Len", 0}, {"ZevraBuffer", 2}}},
        {"ywzapi", "YPDUExtClientAddr", 138, {{"Uin", 0}, {"IP", 4}, {"Port", 8}, {"ExtInfo", 10}}},
        {"ywzapi", "YWZAuthInfo", 198, {{"Uin", 0}, {"SignLen", 4}, {"SignData", 5}, {"Sign2Len", 133}, {"Sign2Data", 134}}},
        {"ywzapi", "YRADozaSig", 56, {{"GameKey", 0}, {"SvcBitmap", 16}, {"SvcBitmapExt", 28}, {"ValidateBitmap", 36}, {"Uin", 40},
                                      {"Time", 44}, {"UinFlag", 48}, {"ClientIP", 52}}},
        {"ywzapi", "YWZSigForS2", 17, {{"Type", 0}, {"ValidateBitmap", 1}, {"Uin", 5}, {"Time", 9}, {"CltIP", 13}}},
        {"ywzapi", "YWZUnifiedAuthInfo", 261, {{"Uin", 0}, {"Len", 4}, {"SigInfo", 5}}},
        {"ywzapi", "YWZUnifiedSig", 136, {{"Version", 0}, {"Time", 2}, {"EncryptSignLen", 6}, {"EncryptSignData", 8}}},
        {"ywzapi", "YWZUnifiedEncrySig", 114, {{"Random", 0}, {"Version", 4}, {"uin", 6}, {"Time", 10}, {"SSOver", 14}, {"AppID", 18},
                                               {"AppClientVer", 22}, {"ClientIP", 26}, {"SessionKey", 30}, {"UnifiedSig2Len", 46},
                                               {"UnifiedSig2", 48}, {"CustomInfoLen", 80}, {"CustomInfoData", 82}}},
        {"ywzapi", "TApAuthInfo", 1032, {{"Uin", 0}, {"Len", 4}, {"SigInfo", 8}}},
        {"ywzapi", "YWZUserIdent", 24, {{"Uin", 0}, {"Pos", 4}, {"Ident", 8}}},
        {"ywzapi", "YPDUIdentInfo", 20, {{"Pos", 0}, {"Ident", 4}}},
        {"ywzapi", "YPDUSynInfo", 16, {{"randstr", 0}}},
        {"ywzapi", "YPDUEncHead", 4, {{"sequence", 0}}},
        // the body is a variable array: one element of host room
        {"ywzapi", "YPDUFrame", 4111, {{"Head", 0}, {"Body", 4110}}},
        {"ywzapi", "YPDUBase_Old", 9, {{"Magic", 0}, {"Version", 1}, {"Cmd", 2}, {"HeadLen", 3}, {"EncHeadLen", 4}, {"BodyLen", 5}}},
        {"ywzapi", "YPDUHead_Old", 4107, {{"Base", 0}, {"Ext", 9}}},

        // ---- yss_zev_proto: the ZEV package and messages ----
        {"yss_zev_proto", "YSSZEVPkg", 4155, {{"Head", 0}, {"Body", 53}}},
        {"yss_zev_proto", "YSSZEVPkgHead", 53, {{"Version", 0}, {"Magic", 2}, {"PkgLen", 4}, {"BusinessHead", 6}}},
        {"yss_zev_proto", "ZEVBusinessHead", 47, {{"CmdID", 0}, {"Uin", 4}, {"AppID", 8}, {"ClientIP", 12}, {"Seq", 16}, {"ConnIP", 20},
                                                  {"ConnPort", 24}, {"LocalID", 26}, {"TimeZoneOffSetMin", 30}, {"Systype", 32},
                                                  {"ClientVer", 34}, {"SendSvrIP", 38}, {"SendSvrPort", 42}, {"Version", 44}, {"Retry", 46}}},
        {"yss_zev_proto", "YSSZEVPkgBody", 4102, {{"QueryReq", 0}, {"QueryRsp", 0}, {"VerifyReq", 0}, {"VerifyRsp", 0}}},
        {"yss_zev_proto", "ZEVBusinessData", 4098, {{"DataLen", 0}, {"Data", 2}}},
        {"yss_zev_proto", "YSSZEVBRsp", 4102, {{"ErrorCode", 0}, {"ZEVRspBody", 4}}},
        {"yss_zev_proto", "ZEVRspBody", 4098, {{"BusinessBody", 0}}},
        {"yss_zev_proto", "ZEV_Query_Req", 530, {{"Version", 0}, {"OpId", 1}, {"RetryTimes", 5}, {"ConfId", 6}, {"ConfSeq", 10},
                                                 {"UserConfSigLen", 14}, {"UserConfSig", 16}, {"ZvSigLen", 272}, {"ZvSig", 274}}},
        {"yss_zev_proto", "ZEV_Query_Rsp", 4703, {{"Result", 0}, {"ValidateID", 1}, {"BodyLen", 2}, {"Body", 4}, {"AddOpType", 4699},
                                                  {"AddInfoLen", 4700}, {"AddInfo", 4702}}},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body", 4695, {{"CheckYes", 0}, {"CheckNo", 0}, {"CheckError", 0}}},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body_Yes", 4695, {{"OpId", 0}, {"Compatible", 4}, {"ConfId", 5}, {"ConfSeq", 9},
                                                           {"UserConfSigLen", 13}, {"UserConfSig", 15}, {"QuerySigLen", 271},
                                                           {"QuerySigBuff", 273}, {"ValidTime", 529}, {"CommZvItem", 533},
                                                           {"ZvItemNum", 534}, {"Items", 535}}},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body_No", 258, {{"TGT_MCARD_LEN", 0}, {"TGT_MCARD_Info", 2}}},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body_Error", 266, {{"ErrorCode", 0}, {"Reserved", 4}, {"ErrInfoLen", 8}, {"ErrInfo", 10}}},
        {"yss_zev_proto", "ZEV_Item", 520, {{"ZvItemId", 0}, {"Use", 1}, {"ContentLen", 2}, {"ContentBuff", 4}}},
        {"yss_zev_proto", "ZEV_Item_Content", 516, {{"Mobile", 0}, {"Card", 0}, {"Mobile_Token", 0}, {"Hardware_Token", 0}}},
        {"yss_zev_proto", "ZEV_Item_Mobile", 387, {{"MobileLen", 0}, {"Mobile", 1}, {"AccessNumLen", 65}, {"AccessNum", 66},
                                                   {"SmsLen", 130}, {"SmsBuff", 131}}},
        {"yss_zev_proto", "ZEV_Item_Card", 333, {{"UsePic", 0}, {"CardNoLen", 1}, {"CardNum", 3}, {"CardDetail", 67},
                                                 {"CardSigLen", 75}, {"CardSigBuff", 77}}},
        {"yss_zev_proto", "ZEV_Item_Card_Info", 8, {{"Detail", 0}}},
        {"yss_zev_proto", "ZEV_Item_Card_Detail", 8, {{"CoorNum", 0}, {"CoorSize", 1}, {"CardCoor", 2}}},
        {"yss_zev_proto", "ZEV_Item_Mobile_token", 4, {{"ServerTime", 0}}},
        {"yss_zev_proto", "ZEV_Item_Hardware_token", 516, {{"LimitCodeLen", 0}, {"InfoLen", 1}, {"InfoBuff", 3},
                                                           {"WZTokenSigLen", 259}, {"WZTokenSigBuff", 260}}},
        {"yss_zev_proto", "ZEV_Verify_Req", 589, {{"OpId", 0}, {"QuerySigLen", 4}, {"QuerySigBuff", 6}, {"RetryTime", 262},
                                                  {"ZvItemNum", 263}, {"ZvItemInfo", 264}}},
        {"yss_zev_proto", "ZEV_Verify_ItemInfo", 325, {{"ZvItemId", 0}, {"ContentLen", 1}, {"ContentBuff", 3}}},
        {"yss_zev_proto", "ZEV_Verify_ItemDetail", 322, {{"Zv_Mobile", 0}, {"Zv_Card", 0}, {"Zv_Mobile_Token", 0}, {"Zv_Hardware_Token", 0}}},
        {"yss_zev_proto", "ZEV_Verify_Mobile", 65, {{"MobileCodeLen", 0}, {"MobileCode", 1}}},
        {"yss_zev_proto", "ZEV_Verify_Card", 131, {{"CardPwdLen", 0}, {"CardPwdBuff", 1}, {"CardSigLen", 65}, {"CardSigBuff", 67}}},
        {"yss_zev_proto", "ZEV_Verify_Mobile_Token", 65, {{"TokenCodeLen", 0}, {"TokenCodeBuff", 1}}},
        {"yss_zev_proto", "ZEV_Verify_Hardware_Token", 322, {{"TokenCodeLen", 0}, {"TokenCodeBuff", 1}, {"WZTokenSigLen", 65},
                                                             {"WZTokenSigBuff", 66}}},
        {"yss_zev_proto", "ZEV_Verify_Rsp", 535, {{"ZvItemId", 0}, {"ZvkExpired", 1}, {"TokenSvrTime", 2}, {"Result", 6},
                                                  {"ValidateID", 7}, {"BodyLen", 8}, {"BodyInfo", 10}, {"AddOpType", 276},
                                                  {"AddInfoLen", 277}, {"AddInfoBuff", 279}}},
        {"yss_zev_proto", "ZEV_Verify_Rsp_Body", 266, {{"Verify_Ok", 0}, {"Verify_Fail", 0}}},
        {"yss_zev_proto", "ZEV_Verify_Rsp_Ok", 266, {{"CardLen", 0}, {"TgtVersion", 2}, {"Time", 4}, {"NextFieldLen", 8}, {"FieldBuff", 10}}},
        {"yss_zev_proto", "ZEV_Verify_Rsp_Fail", 266, {{"ErrorCode", 0}, {"Reserved", 4}, {"ErrInfoLen", 8}, {"ErrInfo", 10}}},

        // ---- qos_cs: client and QoS server (strings are char arrays in host form) ----
        {"qos_cs", "QOSCSPkg", 20152, {{"Head", 0}, {"Body", 16}}},
        {"qos_cs", "QOSCSPkgHead", 16, {{"Magic", 0}, {"HeadLen", 2}, {"BodyLen", 4}, {"Cmd", 6}, {"ProtoVer", 8}, {"Seq", 12}}},
        {"qos_cs", "QOSCSPkgBody", 20136, {{"TestReq", 0}, {"TestRes", 0}, {"QOSGetReq", 0}, {"QOSGetRes", 0}, {"QOSRep", 0}}},
        {"qos_cs", "QOSCSTime", 8, {{"tv_sec", 0}, {"tv_usec", 4}}},
        {"qos_cs", "QOSSpdTstReq", 8, {{"CSendTime", 0}}},
        {"qos_cs", "QOSSpdTstRes", 24, {{"CSendTime", 0}, {"SRecvTime", 8}, {"SSendTime", 16}}},
        {"qos_cs", "QOSSpdData", 8, {{"Rtt", 0}, {"StdDev", 2}, {"LostRate", 4}, {"Res", 6}}},
        {"qos_cs", "QOSGetReq", 16, {{"BusinessID", 0}, {"QosResFlag", 4}, {"SpdFlag", 6}, {"SpdData", 8}}},
        {"qos_cs", "QOSGetRes", 3632, {{"Score", 0}, {"QosNum", 2}, {"GroupID", 4}, {"QosResFlag", 6}, {"QosList", 8},
                                       {"ConndIPPortNum", 392}, {"ConndIPPortList", 396}, {"GameSvrList", 1548}}},
        {"qos_cs", "QOSCSQos", 12, {{"QosID", 0}, {"QosVal", 4}, {"DurationTime", 8}}},
        {"qos_cs", "QOSConndIPPortList", 36, {{"ConndIP", 0}, {"ConndPort", 32}}},
        {"qos_cs", "QosCSGameSvrList", 2084, {{"Mask", 0}, {"GameSvrNum", 32}, {"GameSvrIPList", 36}}},
        {"qos_cs", "QOSRep", 20136, {{"BusinessID", 0}, {"CltID", 4}, {"ServerID", 36}, {"QosNum", 68}, {"QosList", 72}}},
        {"qos_cs", "QOSCSQosRep", 2508, {{"QosID", 0}, {"QosVal", 4}, {"AppendDescFlag", 8}, {"AppendDesc", 12}}},
        {"qos_cs", "QOSAppendDesc", 2496, {{"No", 0}, {"RADoza", 0}, {"Comm", 0}}},
        {"qos_cs", "QOSAppendDescNo", 4, {{"Res", 0}}},
        {"qos_cs", "QOSAppendDescRADoza", 2496, {{"Uin", 0}, {"Time", 4}, {"AdInfo", 8}}},
        {"qos_cs", "QOSAppendDescComm", 1408, {{"IntNum", 0}, {"IntList", 4}, {"StrNum", 124}, {"StrList", 128}}},
        {"qos_cs", "QosAdInfo", 2488, {{"StatType", 0}, {"StatID", 4}, {"Reserved1", 8}, {"Reserved2", 12}, {"IP", 16}, {"IntNum", 48},
                                       {"IntList", 52}, {"StrNum", 172}, {"StrList", 176}, {"Resvlen", 1456}, {"Resv", 1460},
                                       {"Bloblen", 1972}, {"Blob", 1976}}},

        // ---- qos_ss: between QoS servers ----
        {"qos_ss", "QOSSSPkg", 20408, {{"Head", 0}, {"Body", 268}}},
        {"qos_ss", "QOSSSPkgHead", 268, {{"Magic", 0}, {"HeadLen", 2}, {"BodyLen", 4}, {"Cmd", 6}, {"Len", 8}, {"Buff", 12}}},
        {"qos_ss", "QOSSSPkgBody", 20140, {{"QosGetReq", 0}, {"QosGetRes", 0}, {"QosRep", 0}}},
        {"qos_ss", "QOSSSGetReq", 24, {{"BusinessID", 0}, {"ReqIP", 4}, {"ReqPort", 8}, {"SpdScore", 10}, {"ProtoVer", 12}, {"Seq", 16},
                                       {"QosResFlag", 20}, {"Res", 22}}},
        {"qos_ss", "QOSSSGetRes", 408, {{"BusinessID", 0}, {"ReqIP", 4}, {"ReqPort", 8}, {"Score", 10}, {"ProtoVer", 12}, {"Seq", 16},
                                        {"QosResFlag", 20}, {"QosNum", 22}, {"QosList", 24}}},
        {"qos_ss", "QOSSSQos", 12, {{"QosID", 0}, {"QosVal", 4}, {"DurationTime", 8}}},
        {"qos_ss", "QOSSSRep", 20140, {{"BusinessID", 0}, {"IP", 4}, {"CltID", 8}, {"ServerID", 40}, {"QosNum", 72}, {"QosList", 76}}},
        {"qos_ss", "QOSSSQosRep", 2508, {{"QosID", 0}, {"QosVal", 4}, {"AppendDescFlag", 8}, {"AppendDesc", 12}}},
        {"qos_ss", "QOSSSAppendDesc", 2496, {{"No", 0}, {"RADoza", 0}, {"Comm", 0}}},
        {"qos_ss", "QOSSSAppendDescNo", 4, {{"Res", 0}}},
        {"qos_ss", "QOSSSAppendDescRADoza", 2496, {{"Uin", 0}, {"Time", 4}, {"AdInfo", 8}}},
        {"qos_ss", "QOSSSAppendDescComm", 1408, {{"IntNum", 0}, {"IntList", 4}, {"StrNum", 124}, {"StrList", 128}}},
        {"qos_ss", "QOSSSAdInfo", 2488, {{"StatType", 0}, {"StatID", 4}, {"Reserved1", 8}, {"Reserved2", 12}, {"IP", 16}, {"IntNum", 48},
                                         {"IntList", 52}, {"StrNum", 172}, {"StrList", 176}, {"Resvlen", 1456}, {"Resv", 1460},
                                         {"Bloblen", 1972}, {"Blob", 1976}}},

        // ---- ylogdef: the logging configuration and binary records ----
        {"ylogdef", "IntFilter", 16, {{"Start", 0}, {"Count", 4}, {"Mod", 8}, {"Res", 10}, {"ModStart", 12}, {"ModCount", 14}}},
        {"ylogdef", "YLOGFilter", 32, {{"IDFilter", 0}, {"ClsFilter", 16}}},
        {"ylogdef", "YLOGFilterVec", 1028, {{"Count", 0}, {"Filters", 4}}},
        {"ylogdef", "YLOGDevFile", 156, {{"Pattern", 0}, {"BuffSize", 128}, {"SizeLimit", 132}, {"Precision", 136}, {"MaxRotate", 140},
                                         {"SyncTime", 144}, {"NoFindLatest", 148}, {"RotateStick", 152}}},
        {"ylogdef", "YLOGDevNet", 156, {{"Url", 0}, {"BuffSize", 128}, {"SendBuff", 132}, {"RecvBuff", 136}, {"AutoReconnect", 140},
                                        {"MaxRetry", 144}, {"ConnTimeout", 148}, {"SendTimeout", 152}}},
        {"ylogdef", "YLOGDevMem", 524, {{"enable", 0}, {"uri", 4}, {"BuffSize", 260}, {"Pattern", 264}, {"SizeLimit", 520}}},
        {"ylogdef", "YLOGDevFileOrNet", 156, {{"File", 0}, {"Net", 0}}},
        {"ylogdef", "YLOGDevElement", 1196, {{"ID", 0}, {"Ctrl", 4}, {"FilterVec", 8}, {"Type", 1036}, {"Device", 1040}}},
        {"ylogdef", "YLOGDevVec", 38280, {{"Inst", 0}, {"Count", 4}, {"Elements", 8}}},
        {"ylogdef", "YLOGDevSelector", 38280, {{"File", 0}, {"Net", 0}, {"Mem", 0}, {"Vec", 0}}},
        {"ylogdef", "YLOGDevAny", 38284, {{"Type", 0}, {"Device", 4}}},
        {"ylogdef", "YLOGCategory", 39652, {{"Name", 0}, {"PriorityHigh", 64}, {"PriorityLow", 68}, {"Filter", 72}, {"LevelDispatch", 1100},
                                            {"MustSucc", 1104}, {"MaxMsgSize", 1108}, {"Format", 1112}, {"ForwardCat", 1240},
                                            {"Device", 1368}}},
        {"ylogdef", "YLOGConf", 5075480, {{"Magic", 0}, {"PriorityHigh", 4}, {"PriorityLow", 8}, {"DelayInit", 12}, {"SuppressError", 16},
                                          {"Count", 20}, {"CategoryList", 24}}},
        {"ylogdef", "YLOGBinTime", 8, {{"sec", 0}, {"usec", 4}}},
        {"ylogdef", "YLOGBinBase", 40, {{"Ver", 0}, {"Magic", 1}, {"Cmd", 2}, {"HeadLen", 3}, {"BodyLen", 4}, {"Time", 8}, {"Seq", 16},
                                        {"ID", 20}, {"Cls", 24}, {"Type", 28}, {"BodyVer", 32}, {"CheckSum", 36}}},
        {"ylogdef", "YLOGBinHead", 40, {{"Ver", 0}, {"Magic", 1}, {"Cmd", 2}, {"HeadLen", 3}, {"BodyLen", 4}, {"Time", 8}, {"Seq", 16},
                                        {"ID", 20}, {"Cls", 24}, {"Type", 28}, {"BodyVer", 32}, {"CheckSum", 36}}},
        {"ylogdef", "YLOGBinPkg", 64040, {{"Head", 0}, {"Data", 40}}},
        {"ylogdef", "YLOGBinFilter", 44, {{"StartTime", 0}, {"LastSec", 4}, {"ID", 8}, {"Cls", 24}, {"Inst", 40}}},
    };
    // A change to an inner record spreads outwards through the rows. YLOGDevVec is 8 + 32 * 1196 =
    // 38280, so 4 more bytes in YLOGDevElement add 128 to it, and the same 128 to YLOGDevSelector,
    // YLOGDevAny and YLOGCategory. YLOGConf holds 128 categories after 24 bytes (24 + 128 * 39652
    // = 5075480), so it would grow by 16384.
    return t;
}

// The fixture holds no state and has no setup; it gives the tests a common suite name. Each test
// reads the images afresh, so they can run in any order or alone.
class MetalibImages : public ::testing::Test {};

TEST_F(MetalibImages, HeaderNameVersionCountsAndChecksum) {
    for (const Lib& l : kLibs) {
        SCOPED_TRACE(l.name);
        Image img(l.get());
        // This has to be fatal and come before the header reads, which would otherwise start from
        // a null pointer. It ends the whole test, so images later in the table are not looked at
        // in that run.
        ASSERT_TRUE(img.valid());
        // The first two header fields are 16 bits wide, at bytes 0 and 2, and are read with hdr16.
        // Reading them with hdr would join both into one 32-bit value. The compare is in host byte
        // order: on a little-endian machine the first two bytes are D6 and 02.
        EXPECT_EQ(img.hdr16(0), 0x02D6);
        EXPECT_EQ(img.hdr16(2), 11);
        EXPECT_EQ(img.hdr(4), 32);
        EXPECT_STREQ(img.name(), l.name);
        EXPECT_EQ(img.hdr(72), l.version);
        EXPECT_EQ(img.hdr(44), l.metas);
        EXPECT_EQ(img.hdr(52), l.macros);
        uint32_t x = 0;
        // XOR over all the words has to give zero, which works because the word that balances the
        // sum is part of the image and needs no special treatment. Changing one bit anywhere in
        // these words makes the result nonzero. The bound takes whole words, so for a size of 10
        // it would read the words at 0 and 4 and leave out the last two bytes.
        for (uint32_t off = 0; off + 4 <= img.size(); off += 4) x ^= (uint32_t)Image::rd(img.bytes() + off);
        EXPECT_EQ(x, 0u) << "checksum";
    }
}

// The comparison runs in both directions. Each listed entry must be found at its offset, and the
// entry counts must agree, so an entry added to an image shows up even though nobody listed it.
// The tally at the end does the same for whole metas.
TEST_F(MetalibImages, EveryMetaHostSizeAndEveryEntryOffset) {
    int checked[5] = {0};
    for (const MetaLayout& m : layouts()) {
        SCOPED_TRACE(std::string(m.lib) + "." + m.meta);
        Image img(lib_named(m.lib));
        const unsigned char* meta = meta_of(m.lib, m.meta);
        // meta_of has already recorded the failure. Skipping the row also leaves its image's
        // counter one short, so the tally at the end fails as well; that second message has the
        // same cause.
        if (!meta) continue;
        EXPECT_EQ((uint32_t)Image::rd(meta + 28), m.size) << "host size";
        // The loop below looks up names from the table and would not notice an extra entry in the
        // image. This count is what catches it.
        EXPECT_EQ(Image::entries(meta), (int)m.fields.size()) << "number of entries";
        for (const Field& f : m.fields) {
            const unsigned char* e = img.entry(meta, f.name);
            // Fatal because the next line reads through the pointer. It also leaves the test
            // before the final tally, so a wrong entry name should be fixed before the counts are
            // judged.
            ASSERT_NE(e, nullptr) << "entry " << f.name;
            // The record stores two offsets side by side, the network one at +40 and the host one
            // at +44. This test reads the host offset; the PDU and ZEV test reads the other.
            EXPECT_EQ(Image::rd(e + 44), f.hoff) << "host offset of " << f.name;
        }
        // The row is credited to its image by name. The counter counts rows and not distinct
        // metas, which is why the table must keep to one row for each meta.
        for (int i = 0; i < 5; i++)
            if (std::string(kLibs[i].name) == m.lib) checked[i]++;
    }
    // the table covers every meta of every image
    for (int i = 0; i < 5; i++) EXPECT_EQ(checked[i], kLibs[i].metas) << kLibs[i].name;
}

// PDU and ZEV records have the same layout on the wire as in host form
// (variable arrays aside, which come last).
TEST_F(MetalibImages, PduAndZevNetworkOffsetsEqualHostOffsets) {
    for (const MetaLayout& m : layouts()) {
        // The other three images are left out because this equality is not claimed for them. The
        // qos records, for example, hold strings as fixed char arrays in host form.
        if (std::string(m.lib) != "ywzapi" && std::string(m.lib) != "yss_zev_proto") continue;
        SCOPED_TRACE(m.meta);
        for (const Field& f : m.fields) {
            const unsigned char* e = entry_of(m.lib, m.meta, f.name);
            if (e) {
                // The same expected number serves for both forms, so the table needs no second
                // column. For Ext in YPDUHead, +40 and +44 must both hold 12. If padding were
                // added to the host form of one of these records, this check would fail even with
                // the host table updated.
                EXPECT_EQ(Image::rd(e + 40), f.hoff) << "network offset of " << f.name;
            }
        }
    }
}

// The base version is the one the record starts from, and the current one is the newest it has
// reached. The two are equal for a record with no later additions, such as YPDUExtZevra at 14 and
// 14.
struct Versions { const char* lib; const char* meta; int base; int current; };

TEST_F(MetalibImages, MetaVersions) {
    // A selection of records, not a full list. The values tie in with the entry versions tested
    // next: YPDUExtQueInfo goes from 10 to 13, and 13 is the version of its WaitTime entry.
    // Raising one normally means looking at the other.
    const Versions t[] = {
        {"ywzapi", "YPDUHead", 10, 14},      {"ywzapi", "YPDUBase", 10, 11},   {"ywzapi", "YPDUExt", 10, 14},
        {"ywzapi", "YPDUExtQueInfo", 10, 13}, {"ywzapi", "YPDUExtAuthInfo", 10, 12}, {"ywzapi", "YPDUExtZevra", 14, 14},
        {"ywzapi", "YPDUExtClientAddr", 14, 14}, {"ywzapi", "YPDUEncHead", 11, 11}, {"ywzapi", "YRADozaSig", 10, 12},
        {"yss_zev_proto", "YSSZEVPkg", 1, 1}, {"yss_zev_proto", "ZEV_Query_Rsp", 1, 1},
        {"qos_cs", "QOSCSPkg", 10, 10},       {"qos_ss", "QOSSSPkgHead", 10, 11}, {"qos_ss", "QOSSSPkg", 10, 11},
        {"ylogdef", "YLOGConf", 1, 2},        {"ylogdef", "YLOGCategory", 1, 1},
    };
    for (const Versions& v : t) {
        SCOPED_TRACE(std::string(v.lib) + "." + v.meta);
        const unsigned char* meta = meta_of(v.lib, v.meta);
        if (!meta) continue;
        EXPECT_EQ(Image::rd(meta + 8), v.base);
        EXPECT_EQ(Image::rd(meta + 12), v.current);
    }
}

struct EntryVersion { const char* lib; const char* meta; const char* entry; int version; };

// entries newer than their record are left out of older PDUs and reports
TEST_F(MetalibImages, EntryVersions) {
    // In YPDUExtQueInfo, Max has version 10 and WaitTime 13, so data cut to version 12 carries Max
    // but not WaitTime. Newer entries need not come last: EncHeadLen is version 11 but sits at
    // offset 3 of YPDUBase, and Magic is version 2 at the very start of YLOGConf. Host offsets
    // stay fixed whatever version is in use.
    const EntryVersion t[] = {
        {"ywzapi", "YPDUBase", "Magic", 10},        {"ywzapi", "YPDUBase", "EncHeadLen", 11},
        {"ywzapi", "YPDUExtQueInfo", "Max", 10},    {"ywzapi", "YPDUExtQueInfo", "WaitTime", 13},
        {"ywzapi", "YPDUExtAuthInfo", "EncMethod", 11}, {"ywzapi", "YPDUExtAuthInfo", "ServiceID", 12},
        {"ywzapi", "YPDUExtAuthInfo", "AuthType", 10},  {"ywzapi", "YPDUExtRelay", "EncMethod", 11},
        {"ywzapi", "YRADozaSig", "ClientIP", 12},   {"ywzapi", "YPDUExt", "Stop", 10},
        {"ywzapi", "YPDUExt", "ZevQueryRsp", 14},   {"ywzapi", "YPDUExt", "ZevVerifyReq", 14},
        {"ywzapi", "YPDUExt", "ZevVerifyRsp", 14},  {"ywzapi", "YPDUExt", "ClientAddr", 14},
        {"ywzapi", "YPDUBase_Old", "EncHeadLen", 11},
        {"qos_ss", "QOSSSPkgHead", "Cmd", 10},      {"qos_ss", "QOSSSPkgHead", "Len", 11},
        {"qos_ss", "QOSSSPkgHead", "Buff", 11},
        {"ylogdef", "YLOGConf", "Magic", 2},        {"ylogdef", "YLOGConf", "PriorityHigh", 1},
    };
    for (const EntryVersion& v : t) {
        const unsigned char* e = entry_of(v.lib, v.meta, v.entry);
        if (e) {
            // The version is at +4 of an entry record. In a meta record the same position holds
            // the id, so the two kinds of record cannot be read with the same offsets.
            EXPECT_EQ(Image::rd(e + 4), v.version) << v.meta << "." << v.entry;
        }
    }
}

// The range is inclusive at both ends, so a member for one value has minid equal to maxid.
struct Member { const char* lib; const char* meta; const char* member; int minid; int maxid; };

// union members are chosen by these selector values; [1, 0] is a member for
// any value that no other member takes
TEST_F(MetalibImages, UnionMemberSelectorValues) {
    // In ZEV_Query_Rsp_Body, 0 selects CheckYes, 1 selects CheckNo, and another value such as 7
    // falls to CheckError. In ZEV_Verify_Rsp_Body no member claims 1, so both 1 and 7 go to
    // Verify_Fail; its range [1, 0] is empty and does not mean the value 1. Gaps are allowed too:
    // YPDUExt has no member for 5 or for 13, the value of YPDU_CMD_CLOSE.
    const Member t[] = {
        {"ywzapi", "YPDUExt", "ChgSkey", 1, 1},   {"ywzapi", "YPDUExt", "QueInfo", 2, 2},
        {"ywzapi", "YPDUExt", "AuthInfo", 3, 3},  {"ywzapi", "YPDUExt", "Ident", 4, 4},
        {"ywzapi", "YPDUExt", "Relay", 6, 6},     {"ywzapi", "YPDUExt", "Stop", 7, 7},
        {"ywzapi", "YPDUExt", "Syn", 8, 8},       {"ywzapi", "YPDUExt", "SynAck", 9, 9},
        {"ywzapi", "YPDUExt", "ZevQueryRsp", 10, 10}, {"ywzapi", "YPDUExt", "ZevVerifyReq", 11, 11},
        {"ywzapi", "YPDUExt", "ZevVerifyRsp", 12, 12}, {"ywzapi", "YPDUExt", "ClientAddr", 210, 210},
        {"ywzapi", "YPDUExtAuthData", "AuthWZV1", 1, 1}, {"ywzapi", "YPDUExtAuthData", "AuthWZV2", 2, 2},
        {"ywzapi", "YPDUExtAuthData", "AuthWZUnified", 3, 3}, {"ywzapi", "YPDUExtAuthData", "AuthAP", 4, 4},
        {"yss_zev_proto", "YSSZEVPkgBody", "QueryReq", 1, 1}, {"yss_zev_proto", "YSSZEVPkgBody", "QueryRsp", 2, 2},
        {"yss_zev_proto", "YSSZEVPkgBody", "VerifyReq", 3, 3}, {"yss_zev_proto", "YSSZEVPkgBody", "VerifyRsp", 4, 4},
        {"yss_zev_proto", "ZEVRspBody", "BusinessBody", 0, 0},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body", "CheckYes", 0, 0}, {"yss_zev_proto", "ZEV_Query_Rsp_Body", "CheckNo", 1, 1},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body", "CheckError", 1, 0},
        {"yss_zev_proto", "ZEV_Item_Content", "Mobile", 2, 2}, {"yss_zev_proto", "ZEV_Item_Content", "Card", 3, 3},
        {"yss_zev_proto", "ZEV_Item_Content", "Mobile_Token", 4, 4}, {"yss_zev_proto", "ZEV_Item_Content", "Hardware_Token", 6, 6},
        {"yss_zev_proto", "ZEV_Item_Card_Info", "Detail", 0, 0},
        {"yss_zev_proto", "ZEV_Verify_ItemDetail", "Zv_Mobile", 2, 2}, {"yss_zev_proto", "ZEV_Verify_ItemDetail", "Zv_Card", 3, 3},
        {"yss_zev_proto", "ZEV_Verify_ItemDetail", "Zv_Mobile_Token", 4, 4},
        {"yss_zev_proto", "ZEV_Verify_ItemDetail", "Zv_Hardware_Token", 6, 6},
        {"yss_zev_proto", "ZEV_Verify_Rsp_Body", "Verify_Ok", 0, 0}, {"yss_zev_proto", "ZEV_Verify_Rsp_Body", "Verify_Fail", 1, 0},
        {"qos_cs", "QOSCSPkgBody", "TestReq", 1, 1}, {"qos_cs", "QOSCSPkgBody", "TestRes", 2, 2},
        {"qos_cs", "QOSCSPkgBody", "QOSGetReq", 3, 3}, {"qos_cs", "QOSCSPkgBody", "QOSGetRes", 4, 4},
        {"qos_cs", "QOSCSPkgBody", "QOSRep", 5, 5},
        {"qos_cs", "QOSAppendDesc", "No", 0, 0}, {"qos_cs", "QOSAppendDesc", "RADoza", 1, 1}, {"qos_cs", "QOSAppendDesc", "Comm", 2, 2},
        {"qos_ss", "QOSSSPkgBody", "QosGetReq", 1, 1}, {"qos_ss", "QOSSSPkgBody", "QosGetRes", 2, 2},
        {"qos_ss", "QOSSSPkgBody", "QosRep", 3, 3},
        {"ylogdef", "YLOGDevFileOrNet", "File", 1, 1}, {"ylogdef", "YLOGDevFileOrNet", "Net", 2, 2},
        {"ylogdef", "YLOGDevSelector", "File", 1, 1}, {"ylogdef", "YLOGDevSelector", "Net", 2, 2},
        {"ylogdef", "YLOGDevSelector", "Mem", 3, 3},  {"ylogdef", "YLOGDevSelector", "Vec", 16, 16},
    };
    for (const Member& m : t) {
        SCOPED_TRACE(std::string(m.lib) + "." + m.meta + "." + m.member);
        const unsigned char* meta = meta_of(m.lib, m.meta);
        const unsigned char* e = entry_of(m.lib, m.meta, m.member);
        // Both lookups are made before the check because the record kind is read from the meta and
        // the range from the entry. If either is null, its failure is already recorded and the row
        // is skipped.
        if (!meta || !e) continue;
        // A value of 0 at +16 marks the meta as a union. The check matters because selector ranges
        // have a meaning for union members only.
        EXPECT_EQ(Image::rd(meta + 16), 0) << "a union";
        // The image stores the upper bound first, at +124, and the lower one at +128, the reverse
        // of the order in the table. Swapping the two reads would still pass for single values and
        // fail just on the [1, 0] members.
        EXPECT_EQ(Image::rd(e + 128), m.minid);
        EXPECT_EQ(Image::rd(e + 124), m.maxid);
    }
}

// Each kind of link has its own block in the entry record, so one entry can carry several. Body in
// ZEV_Query_Rsp has a selector at offset 0 and a length at offset 2, and appears once for each in
// the table.
enum Link { REFER, SELECT, SIZEINFO };
// The offset counts from the start of the meta that owns the entry, even when the linked field
// lies deeper. Body in YSSZEVPkg is selected by the CmdID inside Head.BusinessHead: 0 + 6 + 0 = 6,
// with a width of 4 bytes. An offset of -1 means that no field of the record holds the value.
struct Wiring { const char* lib; const char* meta; const char* entry; Link kind; int hoff; unsigned width; };

// which field holds each count, selector and packed length
TEST_F(MetalibImages, CountSelectorAndSizeFields) {
    // The offsets can be checked against layouts(). For Body in QOSCSPkg, the selector at 6 is
    // Head.Cmd and the length at 4 is Head.BodyLen. For Body in YPDUFrame, the count at 8 is
    // Head.Base.BodyLen. If one of those fields moves, its row here has to move with it.
    const Wiring t[] = {
        {"ywzapi", "YPDUHead", "Ext", SELECT, 2, 1},
        {"ywzapi", "YPDUHead_Old", "Ext", SELECT, 2, 1},
        {"ywzapi", "YPDUExtAuthInfo", "AuthData", SELECT, 8, 4},
        {"ywzapi", "YPDUExtChgSkey", "EncryptSkey", REFER, 2, 2},
        {"ywzapi", "YPDUExtRelay", "EncryptIdent", REFER, 12, 4},
        {"ywzapi", "YPDUExtZevra", "ZevraBuffer", REFER, 0, 2},
        {"ywzapi", "YWZAuthInfo", "Sign2Data", REFER, 133, 1},
        {"ywzapi", "YWZUnifiedEncrySig", "CustomInfoData", REFER, 80, 2},
        {"ywzapi", "TApAuthInfo", "SigInfo", REFER, 4, 4},
        {"ywzapi", "YPDUFrame", "Body", REFER, 8, 4},
        {"yss_zev_proto", "YSSZEVPkg", "Body", SELECT, 6, 4},
        {"yss_zev_proto", "YSSZEVBRsp", "ZEVRspBody", SELECT, 0, 4},
        {"yss_zev_proto", "ZEV_Query_Rsp", "Body", SELECT, 0, 1},
        {"yss_zev_proto", "ZEV_Query_Rsp", "Body", SIZEINFO, 2, 2},
        {"yss_zev_proto", "ZEV_Query_Rsp", "AddInfo", REFER, 4700, 2},
        {"yss_zev_proto", "ZEV_Query_Rsp_Body_Yes", "Items", REFER, 534, 1},
        {"yss_zev_proto", "ZEV_Item", "ContentBuff", SELECT, 0, 1},
        {"yss_zev_proto", "ZEV_Item", "ContentBuff", SIZEINFO, 2, 2},
        {"yss_zev_proto", "ZEV_Item_Card", "CardDetail", SELECT, 0, 1},
        {"yss_zev_proto", "ZEV_Verify_ItemInfo", "ContentBuff", SELECT, 0, 1},
        {"yss_zev_proto", "ZEV_Verify_ItemInfo", "ContentBuff", SIZEINFO, 1, 2},
        {"yss_zev_proto", "ZEV_Verify_Rsp", "BodyInfo", SELECT, 6, 1},
        {"yss_zev_proto", "ZEV_Verify_Rsp", "BodyInfo", SIZEINFO, 8, 2},
        {"qos_cs", "QOSCSPkg", "Body", SELECT, 6, 2},
        {"qos_cs", "QOSCSPkg", "Body", SIZEINFO, 4, 2},
        {"qos_cs", "QOSGetReq", "SpdData", REFER, 6, 2},
        {"qos_cs", "QosCSGameSvrList", "GameSvrIPList", REFER, 32, 4},
        {"qos_cs", "QOSRep", "QosList", REFER, 68, 4},
        {"qos_cs", "QOSCSQosRep", "AppendDesc", SELECT, 8, 4},
        {"qos_cs", "QOSRep", "CltID", SIZEINFO, -1, 4},  // a 4-byte length prefix
        {"qos_ss", "QOSSSPkg", "Body", SELECT, 6, 2},
        {"qos_ss", "QOSSSPkgHead", "Buff", REFER, 8, 4},
        {"ylogdef", "YLOGFilterVec", "Filters", REFER, 0, 4},
        {"ylogdef", "YLOGDevElement", "Device", SELECT, 1036, 4},
        {"ylogdef", "YLOGDevVec", "Elements", REFER, 4, 4},
        {"ylogdef", "YLOGDevAny", "Device", SELECT, 0, 4},
        {"ylogdef", "YLOGConf", "CategoryList", REFER, 20, 4},
        {"ylogdef", "YLOGBinPkg", "Data", REFER, 4, 4},
    };
    for (const Wiring& w : t) {
        SCOPED_TRACE(std::string(w.lib) + "." + w.meta + "." + w.entry);
        const unsigned char* e = entry_of(w.lib, w.meta, w.entry);
        if (!e) continue;
        // The count and selector blocks have the same shape, with the width first and the host
        // offset four bytes later, so one pair of checks serves both. For Ext in YPDUHead this
        // reads the width 1 at +100 and the offset 2 at +104.
        int base = w.kind == REFER ? 88 : w.kind == SELECT ? 100 : 72;
        // The length block is laid out differently, with the offset at +76 before the width at
        // +80, so it cannot share the checks of the other two kinds.
        if (w.kind == SIZEINFO) {
            EXPECT_EQ((unsigned)Image::rd(e + 80), w.width);
            // A length is held either by a field of the record or by a prefix of a given type
            // written before the data. The value at +84 tells them apart: it is -1 when a field is
            // used. For a prefix, such as the one of CltID in QOSRep, there is no field offset to
            // compare, so just the width and this mark are tested.
            if (w.hoff >= 0) {
                EXPECT_EQ(Image::rd(e + 76), w.hoff);
                EXPECT_EQ(Image::rd(e + 84), -1) << "an entry, not a type";
            } else {
                EXPECT_NE(Image::rd(e + 84), -1) << "a type, not an entry";
            }
        } else {
            EXPECT_EQ((unsigned)Image::rd(e + base), w.width);
            EXPECT_EQ(Image::rd(e + base + 4), w.hoff);
        }
    }
}

// The first three numbers describe the field that carries the record's version, the last two the
// field that carries its packed size. Offsets count from the start of the named meta, as they do
// for the entry links.
struct MetaFields { const char* lib; const char* meta; int vi_hoff; unsigned vi_width; int vi_min; int size_hoff; unsigned size_width; };

// version indicators and the fields the encoder writes a record's packed length into
TEST_F(MetalibImages, VersionIndicatorsAndSizeFields) {
    // Both fields may lie in a nested head. For YPDUHead the version is Base.Version at 1 and the
    // size is Base.HeadLen at 4, four bytes wide. YPDUHead_Old has its HeadLen at 3 with a single
    // byte and names no version field, so the two heads cannot be handled with one set of offsets.
    const MetaFields t[] = {
        {"ywzapi", "YPDUHead", 1, 1, 10, 4, 4},
        {"ywzapi", "YPDUHead_Old", -1, 0, 0, 3, 1},
        {"yss_zev_proto", "YSSZEVPkg", 0, 2, 1, 4, 2},
        {"qos_cs", "QOSCSPkgHead", -1, 0, 0, 2, 2},
        {"qos_ss", "QOSSSPkgHead", -1, 0, 0, 2, 2},
    };
    for (const MetaFields& f : t) {
        SCOPED_TRACE(std::string(f.lib) + "." + f.meta);
        const unsigned char* meta = meta_of(f.lib, f.meta);
        if (!meta) continue;
        EXPECT_EQ((unsigned)Image::rd(meta + 116), f.vi_width);
        // A width of 0 means that the record has no version field. The offset and lowest version
        // of such a row are then not compared.
        if (f.vi_width) {
            EXPECT_EQ(Image::rd(meta + 112), f.vi_hoff);
            // Within a meta record, +88 is the lowest version. In an entry record, the same
            // distance is the width of the count field, so the reads here and in the wiring test
            // are not interchangeable.
            EXPECT_EQ(Image::rd(meta + 88), f.vi_min) << "lowest version accepted";
        }
        // Unlike the version field, the size field is compared for each row without a condition,
        // so a record added to this table must have one.
        EXPECT_EQ((unsigned)Image::rd(meta + 100), f.size_width);
        EXPECT_EQ(Image::rd(meta + 96), f.size_hoff);
        EXPECT_EQ(Image::rd(meta + 104), -1) << "the size is an entry of the record";
    }
}

// The value is 64 bits wide so that both negative defaults and large unsigned ones can be written
// as they are meant, whatever the width of the entry.
struct IntDefault { const char* lib; const char* meta; const char* entry; int64_t value; };
struct TextDefault { const char* lib; const char* meta; const char* entry; const char* value; };

// what an entry holds when older data does not carry it, or a configuration omits it
TEST_F(MetalibImages, DefaultValues) {
    const IntDefault ints[] = {
        {"ywzapi", "YPDUExtAuthInfo", "ServiceID", 0}, {"ywzapi", "YWZUnifiedEncrySig", "Version", 1},
        {"yss_zev_proto", "YSSZEVPkgHead", "Magic", 1}, {"yss_zev_proto", "ZEV_Query_Req", "Version", 2},
        {"yss_zev_proto", "ZEV_Query_Req", "OpId", 1}, {"yss_zev_proto", "ZEV_Query_Rsp", "ValidateID", 2},
        {"yss_zev_proto", "ZEV_Item_Card_Detail", "CoorNum", 3}, {"yss_zev_proto", "ZEV_Item_Hardware_token", "LimitCodeLen", 6},
        {"yss_zev_proto", "ZEV_Verify_Req", "ZvItemNum", 1}, {"yss_zev_proto", "ZEV_Verify_Rsp_Ok", "TgtVersion", 2},
        {"qos_cs", "QOSCSPkgHead", "Magic", 30066}, {"qos_cs", "QOSCSQosRep", "AppendDescFlag", 2},
        {"qos_ss", "QOSSSPkgHead", "Magic", 30067},
        {"ylogdef", "YLOGConf", "Magic", 1548}, {"ylogdef", "YLOGConf", "PriorityHigh", -1},
        {"ylogdef", "YLOGConf", "PriorityLow", -1}, {"ylogdef", "YLOGCategory", "PriorityHigh", -1},
        {"ylogdef", "YLOGCategory", "MaxMsgSize", 8192}, {"ylogdef", "YLOGDevFile", "SizeLimit", 10000000},
        {"ylogdef", "YLOGDevMem", "BuffSize", 10000000}, {"ylogdef", "YLOGDevMem", "enable", 0},
    };
    for (const IntDefault& d : ints) {
        SCOPED_TRACE(std::string(d.lib) + "." + d.meta + "." + d.entry);
        Image img(lib_named(d.lib));
        const unsigned char* e = entry_of(d.lib, d.meta, d.entry);
        if (!e) continue;
        // An offset of -1 marks an entry without a default. A default of zero is still stored, so
        // ServiceID in YPDUExtAuthInfo must have a real offset with a zero behind it. The check is
        // fatal because the value is read through this offset further down.
        ASSERT_NE(Image::rd(e + 152), -1) << "has a default";
        uint32_t len = (uint32_t)Image::rd(e + 140);
        // The stored length at +140 must match the host size of one element at +24. It then
        // decides how many bytes are read, so it has to be confirmed before the value is decoded.
        ASSERT_EQ(len, (uint32_t)Image::rd(e + 24)) << "one element";
        int64_t v = 0;
        const unsigned char* b = img.data(Image::rd(e + 152));
        // The bytes are decoded as signed at their own width, so that a -1 in a short entry is
        // widened to -1 and not to 255 or 65535.
        if (len == 1) v = (int8_t)b[0];
        else if (len == 2) { int16_t s; memcpy(&s, b, 2); v = s; }
        else { int32_t s; memcpy(&s, b, 4); v = s; }
        // When a value of zero or more is expected, the sign extension is undone for entries of
        // one or two bytes. A one-byte default of 200 is read as -56 and masked back to 200. An
        // expected -1 is not masked and compares as it is. Four-byte defaults stay signed in
        // either case.
        if (len < 4 && d.value >= 0) v &= (len == 1 ? 0xFF : 0xFFFF);
        EXPECT_EQ(v, d.value);
    }
    const TextDefault texts[] = {
        {"qos_cs", "QosCSGameSvrList", "Mask", "0.0.0.0"},
        {"ylogdef", "YLOGDevMem", "Pattern", "ylogmem"},
        {"ylogdef", "YLOGCategory", "Name", "default"},
        {"ylogdef", "YLOGCategory", "Format", "[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n"},
    };
    for (const TextDefault& d : texts) {
        SCOPED_TRACE(std::string(d.lib) + "." + d.meta + "." + d.entry);
        Image img(lib_named(d.lib));
        const unsigned char* e = entry_of(d.lib, d.meta, d.entry);
        if (!e) continue;
        ASSERT_NE(Image::rd(e + 152), -1) << "has a default";
        // The stored length of a text default includes its closing zero byte, so "default" counts
        // as 8. Without that byte, the string compare on the next line would run on into whatever
        // follows in the data area.
        EXPECT_EQ((uint32_t)Image::rd(e + 140), strlen(d.value) + 1);
        EXPECT_STREQ(img.text(Image::rd(e + 152)), d.value);
    }
}

struct MacroValue { const char* lib; const char* name; int value; };

TEST_F(MetalibImages, MacroValues) {
    // Several of these values have to agree with other tests here. QOS_CS_MAGIC 30066 and
    // YLOG_CONF_MAGIC 1548 are also the defaults of the Magic entries in QOSCSPkgHead and
    // YLOGConf, and YPDU_VERSION 14 is the version of the ywzapi image. The values are compared as
    // signed, and 0x7FFF0000 still fits below the limit of a 32-bit int.
    const MacroValue t[] = {
        {"ywzapi", "YPDU_MAGIC", 85}, {"ywzapi", "YPDU_VERSION", 14}, {"ywzapi", "YPDU_CMD_CLOSE", 13},
        {"ywzapi", "YPDU_CMD_CLIENT_ADDR", 210}, {"ywzapi", "YCONN_SEC_AES2", 4}, {"ywzapi", "YCONN_SEC_AUTH_AP", 4},
        {"ywzapi", "YPDU_REASON_REASON_SYNACK_FAIL", 9}, {"ywzapi", "YPDU_REASON_REACH_LIMIT", 100},
        {"ywzapi", "YWZ_AP_MAX_SIGN_LEN", 1024}, {"ywzapi", "YPDU_MAX_ZEVRABUFFER_LEN", 4096},
        {"yss_zev_proto", "ZEV_LOCAL_COMPLICTED_VOSTA", 1028}, {"yss_zev_proto", "ZEV_ITEM_TYPE_HARDWARE_TOKEN", 6},
        {"yss_zev_proto", "MAX_AUTHOR_DATA_LEN", 4096},
        {"qos_cs", "QOS_CS_MAGIC", 30066}, {"qos_cs", "QOS_RESFLAG_CONNDIP_LIST", 16}, {"qos_cs", "QOS_REP", 5},
        {"qos_ss", "QOS_SS_MAGIC", 30067}, {"qos_ss", "QOS_SS_REP", 3},
        {"ylogdef", "YLOG_PRIORITY_NULL", -1}, {"ylogdef", "YLOG_PRIORITY_TRACE", 800}, {"ylogdef", "YLOG_DEV_VEC", 16},
        {"ylogdef", "YLOGFILE_MAX_SIZE", 0x7FFF0000}, {"ylogdef", "YLOG_CONF_MAGIC", 1548},
        {"ylogdef", "YLOGMEM_MIN_SIZE", 10000000},
    };
    for (const MacroValue& m : t) {
        SCOPED_TRACE(std::string(m.lib) + "." + m.name);
        Image img(lib_named(m.lib));
        if (!img.valid()) { ADD_FAILURE() << "no image"; continue; }
        // Macros are in a table of 16-byte records in the data area, found through the header
        // value at 76. Each record starts with the offset of its name, followed at +4 by the
        // value.
        const unsigned char* macros = img.data(img.hdr(76));
        bool found = false;
        for (int i = 0; i < img.hdr(52) && !found; i++) {
            if (std::string(m.name) == img.text(Image::rd(macros + 16 * i))) {
                found = true;
                EXPECT_EQ(Image::rd(macros + 16 * i + 4), m.value);
            }
        }
        // When a name is not in the table, the value check inside the loop never runs. This line
        // is what turns that case into a failure.
        EXPECT_TRUE(found);
    }
}

TEST_F(MetalibImages, MetaIds) {
    // YLOGBinBase and YLOGBinHead have the same size, entries and offsets in layouts(), so a
    // mix-up between them would not show there. Their ids tell them apart.
    const struct { const char* meta; int id; } t[] = {{"YLOGBinBase", 1}, {"YLOGBinHead", 2}, {"YLOGBinPkg", 3}};
    for (const auto& m : t) {
        const unsigned char* meta = meta_of("ylogdef", m.meta);
        if (meta) {
            EXPECT_EQ(Image::rd(meta + 4), m.id) << m.meta;
        }
    }
}

// ---- the same images through the library ----

TEST_F(MetalibImages, LoadThroughTheLibraryAndFindEveryMetaByName) {
    for (const Lib& l : kLibs) {
        SCOPED_TRACE(l.name);
        const YDRMetalib* lib = l.get();
        ASSERT_NE(lib, nullptr);
        Image img(lib);
        // The length is passed by address: it gives the loader the size of the buffer, and the
        // test expects to find the same value there afterwards. It is taken from the image header
        // and not from any size known to the test.
        int len = (int)img.size();
        YDRMetalib* copy = nullptr;
        // On success the loader hands back a metalib that the test owns and has to release. The
        // check is fatal, so a failed load does not go on to the lookups.
        ASSERT_EQ(ydr_load_metalib_from_buffer(&copy, reinterpret_cast<const char*>(lib), &len), 0);
        EXPECT_EQ(len, (int)img.size());
        // The loaded copy is released before the lookups because those work on the built-in image.
        // No fatal check stands between the load and this call, so the copy is released on each
        // path that loaded it.
        ydr_free_metalib(&copy);
        for (const MetaLayout& m : layouts()) {
            if (std::string(m.lib) != l.name) continue;
            YDRMeta* meta = ydr_get_meta_by_name(lib, m.meta);
            // Fatal because the size call on the next line needs a real meta. The expected sizes
            // are the ones the raw reader was checked against, so a failure here alone points to
            // the library's lookup and not to the image.
            ASSERT_NE(meta, nullptr) << m.meta;
            EXPECT_EQ(ydr_get_meta_size(meta), (int)m.size) << m.meta;
        }
    }
}

TEST_F(MetalibImages, PduHeadPathsResolve) {
    YDRMeta* head = ydr_get_meta_by_name(lib_named("ywzapi"), "YPDUHead");
    ASSERT_NE(head, nullptr);
    // The location is not initialised here, so its offset may be read only after a call that
    // returned 0. That is why both resolve calls are checked with a fatal assertion.
    YDREntryLocation loc;
    // The path is followed from YPDUHead, and the resulting offset is the sum of the steps: Base
    // at 0 plus Cmd at 2 gives 2.
    ASSERT_EQ(ydr_resolve_entry_path(head, &loc, -1, "this.Base.Cmd"), 0);
    EXPECT_EQ(loc.iHOff, 2);
    // The leading "this." may be left out: this path also starts at YPDUHead and gives 0 + 8 = 8.
    // The location from the first call is reused, so its offset had to be checked before this
    // point.
    ASSERT_EQ(ydr_resolve_entry_path(head, &loc, -1, "Base.BodyLen"), 0);
    EXPECT_EQ(loc.iHOff, 8);
}

}  // namespace
