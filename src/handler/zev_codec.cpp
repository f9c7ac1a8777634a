// ZEV message codec over the built-in yss_zev_proto metalib.
#include "handler/zev_codec.h"

#include "handler/yss_zev_proto_metalib.h"
#include "ydr/ydr.h"

namespace {

// Indexes both g_metas and the name list in zev_proto_init, so the two orders must stay the same.
enum { kQueryReq, kQueryRsp, kVerifyReq, kVerifyRsp, kPkg, kCount };

// Set once by zev_proto_init; read-only afterwards.
YDRMeta* g_metas[kCount];

// *len changes only on success, from the room available to the packed length; after an error it
// still holds the room.
int pack(int which, const void* host, int host_size, char* net, int* len) {
    if (!host || !net || !len || *len <= 0) return -1;
    const YDRMeta* meta = g_metas[which];
    if (!meta) return -2;
    YDRBuffer n = {net, *len};
    // The cast is needed because YDRBuffer holds a non-const pointer; the record is the source
    // here.
    YDRBuffer h = {static_cast<char*>(const_cast<void*>(host)), host_size};
    if (ydr_host_to_net(meta, &n, &h, 0) < 0) return -3;
    *len = n.len;
    return 0;
}

// The mirror of pack: the destination buffer comes first in both ydr calls, so here h stands
// before n. On success *len becomes the bytes used, which lets a caller find what follows the
// message.
int unpack(int which, void* host, int host_size, const char* net, int* len) {
    if (!host || !net || !len || *len <= 0) return -1;
    const YDRMeta* meta = g_metas[which];
    if (!meta) return -2;
    YDRBuffer n = {const_cast<char*>(net), *len};
    YDRBuffer h = {static_cast<char*>(host), host_size};
    if (ydr_net_to_host(meta, &h, &n, 0) < 0) return -3;
    *len = n.len;
    return 0;
}

}  // namespace

extern "C" {

int zev_proto_init(void) {
    static const char* const names[kCount] = {"ZEV_Query_Req", "ZEV_Query_Rsp", "ZEV_Verify_Req",
                                              "ZEV_Verify_Rsp", "YSSZEVPkg"};
    const YDRMetalib* lib = zev_proto_get_metalib();
    for (int i = 0; i < kCount; ++i) {
        YDRMeta* m = lib ? ydr_get_meta_by_name(lib, names[i]) : nullptr;
        // ZEV_Verify_Req has index 2 and gives -3; a missing metalib gives -1. Metas found before
        // the failure stay set, so their messages work while the others answer -2.
        if (!m) return -(i + 1);
        g_metas[i] = m;
    }
    return 0;
}

// sizeof does not evaluate its operand, so a null record is not touched here and pack answers -1
// for it.
int zev_pkg_pack(const YSSZEVPKG* a_pstHost, char* a_pszNet, int* a_piLen) {
    return pack(kPkg, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_pkg_unpack(YSSZEVPKG* a_pstHost, const char* a_pszNet, int* a_piLen) {
    return unpack(kPkg, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_query_req_pack(const ZEV_QUERY_REQ* a_pstHost, char* a_pszNet, int* a_piLen) {
    return pack(kQueryReq, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_query_req_unpack(ZEV_QUERY_REQ* a_pstHost, const char* a_pszNet, int* a_piLen) {
    return unpack(kQueryReq, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
// The size is that of the whole record, 4703 bytes with its arrays at full length, not of the part
// in use.
int zev_query_rsp_pack(const ZEV_QUERY_RSP* a_pstHost, char* a_pszNet, int* a_piLen) {
    return pack(kQueryRsp, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_query_rsp_unpack(ZEV_QUERY_RSP* a_pstHost, const char* a_pszNet, int* a_piLen) {
    return unpack(kQueryRsp, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_verify_req_pack(const ZEV_VERIFY_REQ* a_pstHost, char* a_pszNet, int* a_piLen) {
    return pack(kVerifyReq, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_verify_req_unpack(ZEV_VERIFY_REQ* a_pstHost, const char* a_pszNet, int* a_piLen) {
    return unpack(kVerifyReq, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
int zev_verify_rsp_pack(const ZEV_VERIFY_RSP* a_pstHost, char* a_pszNet, int* a_piLen) {
    return pack(kVerifyRsp, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}
// The record must offer all 535 bytes, however short the network data is.
int zev_verify_rsp_unpack(ZEV_VERIFY_RSP* a_pstHost, const char* a_pszNet, int* a_piLen) {
    return unpack(kVerifyRsp, a_pstHost, sizeof *a_pstHost, a_pszNet, a_piLen);
}

}  // extern "C"
