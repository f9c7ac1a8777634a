/* ZEV message codec: the account-protection messages of the login, packed
 * in the network encoding by the built-in "yss_zev_proto" metalib.
 *
 * zev_proto_init looks the five message metas up once; then each message has
 * a pack and an unpack function:
 *   pack   (host record, network buffer, *len: in room, out packed length)
 *   unpack (host record out, network bytes, *len: in available, out used)
 * Both answer 0; -1 an argument missing; -2 zev_proto_init has not
 * succeeded; -3 the encoding failed.
 * Packing uses the meta's current version and the record's full host size;
 * unpacking the version in the data where the meta has a version indicator
 * (only the package), else the current version.
 *
 * The host records below are laid out as the metalib gives them (packed,
 * variable arrays at full size). */
#ifndef LW_HANDLER_ZEV_CODEC_H
#define LW_HANDLER_ZEV_CODEC_H

#include <stdint.h>

/* ZEV_ITEM, ZEV_VERIFY_REQ and their parts, ZEV_ITEM_TYPE_*, ZEV_MAX_ITEMS: the host sees them too */
#include "linkwright_host.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ZEV_MSG_QUERY_REQ = 1, ZEV_MSG_QUERY_RSP = 2, ZEV_MSG_VERIFY_REQ = 3, ZEV_MSG_VERIFY_RSP = 4 };
enum { ZEV_Query_Rsp_Result_Yes = 0, ZEV_Query_Rsp_Result_No = 1 };

#pragma pack(push, 1)
/* ---- package ---- */
typedef struct {
    uint32_t dwCmdID, dwUin, dwAppID, dwClientIP, dwSeq, dwConnIP;
    uint16_t wConnPort;
    uint32_t dwLocalID;
    uint16_t wTimeZoneOffSetMin, wSystype;
    uint32_t dwClientVer, dwSendSvrIP;
    uint16_t wSendSvrPort, wVersion;
    uint8_t bRetry;
} ZEVBUSINESSHEAD;
typedef struct {
    uint16_t wVersion, wMagic, wPkgLen;
    ZEVBUSINESSHEAD stBusinessHead;
} YSSZEVPKGHEAD;
typedef struct { uint16_t wDataLen; uint8_t szData[4096]; } ZEVBUSINESSDATA;
typedef struct { int32_t iErrorCode; ZEVBUSINESSDATA stBusinessBody; } YSSZEVBRSP;
typedef union {
    ZEVBUSINESSDATA stQueryReq;
    YSSZEVBRSP stQueryRsp;
    ZEVBUSINESSDATA stVerifyReq;
    YSSZEVBRSP stVerifyRsp;
} YSSZEVPKGBODY;
typedef struct { YSSZEVPKGHEAD stHead; YSSZEVPKGBODY stBody; } YSSZEVPKG;

/* ---- query request ---- */
typedef struct {
    uint8_t bVersion;
    uint32_t dwOpId;
    uint8_t bRetryTimes;
    uint32_t dwConfId, dwConfSeq;
    uint16_t wUserConfSigLen;
    uint8_t szUserConfSig[256];
    uint16_t wZvSigLen;
    uint8_t szZvSig[256];
} ZEV_QUERY_REQ;

/* ---- query reply ---- */
typedef struct {
    uint32_t dwOpId;
    uint8_t bCompatible;
    uint32_t dwConfId, dwConfSeq;
    uint16_t wUserConfSigLen; uint8_t szUserConfSig[256];
    uint16_t wQuerySigLen; uint8_t szQuerySigBuff[256];
    uint32_t dwValidTime;
    uint8_t bCommZvItem, bZvItemNum;
    ZEV_ITEM astItems[ZEV_MAX_ITEMS];
} ZEV_QUERY_RSP_BODY_YES;
typedef struct { uint16_t wTGT_MCARD_LEN; uint8_t szTGT_MCARD_Info[256]; } ZEV_QUERY_RSP_BODY_NO;
typedef struct {
    uint32_t dwErrorCode, dwReserved;
    uint16_t wErrInfoLen; uint8_t szErrInfo[256];
} ZEV_QUERY_RSP_BODY_ERROR;
typedef union {
    ZEV_QUERY_RSP_BODY_YES stCheckYes;
    ZEV_QUERY_RSP_BODY_NO stCheckNo;
    ZEV_QUERY_RSP_BODY_ERROR stCheckError;
} ZEV_QUERY_RSP_BODY;
typedef struct {
    int8_t chResult, chValidateID;
    uint16_t wBodyLen; /* packed length of the body, set when packing */
    ZEV_QUERY_RSP_BODY stBody;
    int8_t chAddOpType;
    uint16_t wAddInfoLen;
    int8_t szAddInfo[1];
} ZEV_QUERY_RSP;

/* ---- verification request ---- */
/* ---- verification reply ---- */
typedef struct {
    uint16_t wCardLen, wTgtVersion;
    uint32_t dwTime;
    uint16_t wNextFieldLen; uint8_t szFieldBuff[256];
} ZEV_VERIFY_RSP_OK;
typedef struct {
    uint32_t dwErrorCode, dwReserved;
    uint16_t wErrInfoLen; uint8_t szErrInfo[256];
} ZEV_VERIFY_RSP_FAIL;
typedef union { ZEV_VERIFY_RSP_OK stVerifyOk; ZEV_VERIFY_RSP_FAIL stVerifyFail; } ZEV_VERIFY_RSP_BODY;
typedef struct {
    uint8_t bZvItemId, bZvkExpired;
    uint32_t dwTokenSvrTime;
    uint8_t bResult, bValidateID;
    uint16_t wBodyLen; /* packed length of the body, set when packing */
    ZEV_VERIFY_RSP_BODY stBodyInfo;
    uint8_t bAddOpType;
    uint16_t wAddInfoLen; uint8_t szAddInfoBuff[256];
} ZEV_VERIFY_RSP;
#pragma pack(pop)

#ifdef __cplusplus
#define ZEV_STATIC_ASSERT static_assert
#else
#define ZEV_STATIC_ASSERT _Static_assert
#endif
ZEV_STATIC_ASSERT(sizeof(YSSZEVPKG) == 4155, "YSSZEVPkg");
ZEV_STATIC_ASSERT(sizeof(ZEV_QUERY_REQ) == 530, "ZEV_Query_Req");
ZEV_STATIC_ASSERT(sizeof(ZEV_QUERY_RSP) == 4703, "ZEV_Query_Rsp");
ZEV_STATIC_ASSERT(sizeof(ZEV_VERIFY_RSP) == 535, "ZEV_Verify_Rsp");

/* 0; -1 ZEV_Query_Req, -2 ZEV_Query_Rsp, -3 ZEV_Verify_Req, -4
 * ZEV_Verify_Rsp, -5 YSSZEVPkg missing (the look-ups stop at the first) */
int zev_proto_init(void);

int zev_pkg_pack(const YSSZEVPKG* a_pstHost, char* a_pszNet, int* a_piLen);
int zev_pkg_unpack(YSSZEVPKG* a_pstHost, const char* a_pszNet, int* a_piLen);
int zev_query_req_pack(const ZEV_QUERY_REQ* a_pstHost, char* a_pszNet, int* a_piLen);
int zev_query_req_unpack(ZEV_QUERY_REQ* a_pstHost, const char* a_pszNet, int* a_piLen);
int zev_query_rsp_pack(const ZEV_QUERY_RSP* a_pstHost, char* a_pszNet, int* a_piLen);
int zev_query_rsp_unpack(ZEV_QUERY_RSP* a_pstHost, const char* a_pszNet, int* a_piLen);
int zev_verify_req_pack(const ZEV_VERIFY_REQ* a_pstHost, char* a_pszNet, int* a_piLen);
int zev_verify_req_unpack(ZEV_VERIFY_REQ* a_pstHost, const char* a_pszNet, int* a_piLen);
int zev_verify_rsp_pack(const ZEV_VERIFY_RSP* a_pstHost, char* a_pszNet, int* a_piLen);
int zev_verify_rsp_unpack(ZEV_VERIFY_RSP* a_pstHost, const char* a_pszNet, int* a_piLen);

#ifdef __cplusplus
}
#endif

#endif
