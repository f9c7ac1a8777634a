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

#ifdef __cplusplus
extern "C" {
#endif

enum { ZEV_MSG_QUERY_REQ = 1, ZEV_MSG_QUERY_RSP = 2, ZEV_MSG_VERIFY_REQ = 3, ZEV_MSG_VERIFY_RSP = 4 };
enum {
    ZEV_ITEM_TYPE_QUES = 1, ZEV_ITEM_TYPE_MOBILE = 2, ZEV_ITEM_TYPE_CARD = 3, ZEV_ITEM_TYPE_MOBILE_TOKEN = 4,
    ZEV_ITEM_TYPE_TELE_IVR = 5, ZEV_ITEM_TYPE_HARDWARE_TOKEN = 6
};
enum { ZEV_Query_Rsp_Result_Yes = 0, ZEV_Query_Rsp_Result_No = 1 };
#define ZEV_MAX_ITEMS 8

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
    uint8_t bMobileLen; uint8_t szMobile[64];
    uint8_t bAccessNumLen; uint8_t szAccessNum[64];
    uint8_t bSmsLen; uint8_t szSmsBuff[256];
} ZEV_ITEM_MOBILE;
typedef struct { uint8_t bCoorNum, bCoorSize; uint8_t szCardCoor[6]; } ZEV_ITEM_CARD_DETAIL;
typedef struct {
    uint8_t bUsePic;
    uint16_t wCardNoLen; uint8_t szCardNum[64];
    ZEV_ITEM_CARD_DETAIL stCardDetail; /* union of one member (UsePic 0) */
    uint16_t wCardSigLen; uint8_t szCardSigBuff[256];
} ZEV_ITEM_CARD;
typedef struct { uint32_t dwServerTime; } ZEV_ITEM_MOBILE_TOKEN;
typedef struct {
    uint8_t bLimitCodeLen;
    uint16_t wInfoLen; uint8_t szInfoBuff[256];
    uint8_t bWZTokenSigLen; uint8_t szWZTokenSigBuff[256];
} ZEV_ITEM_HARDWARE_TOKEN;
typedef union {
    ZEV_ITEM_MOBILE stMobile;
    ZEV_ITEM_CARD stCard;
    ZEV_ITEM_MOBILE_TOKEN stMobileToken;
    ZEV_ITEM_HARDWARE_TOKEN stHardwareToken;
} ZEV_ITEM_CONTENT;
typedef struct {
    uint8_t bZvItemId, bUse;
    uint16_t wContentLen; /* packed length of the content, set when packing */
    ZEV_ITEM_CONTENT stContentBuff;
} ZEV_ITEM;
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
typedef struct { uint8_t bMobileCodeLen; uint8_t szMobileCode[64]; } ZEV_VERIFY_MOBILE;
typedef struct {
    uint8_t bCardPwdLen; uint8_t szCardPwdBuff[64];
    uint16_t wCardSigLen; uint8_t szCardSigBuff[64];
} ZEV_VERIFY_CARD;
typedef struct { uint8_t bTokenCodeLen; uint8_t szTokenCodeBuff[64]; } ZEV_VERIFY_MOBILE_TOKEN;
typedef struct {
    uint8_t bTokenCodeLen; uint8_t szTokenCodeBuff[64];
    uint8_t bWZTokenSigLen; uint8_t szWZTokenSigBuff[256];
} ZEV_VERIFY_HARDWARE_TOKEN;
typedef union {
    ZEV_VERIFY_MOBILE stZvMobile;
    ZEV_VERIFY_CARD stZvCard;
    ZEV_VERIFY_MOBILE_TOKEN stZvMobileToken;
    ZEV_VERIFY_HARDWARE_TOKEN stZvHardwareToken;
} ZEV_VERIFY_ITEMDETAIL;
typedef struct {
    uint8_t bZvItemId;
    uint16_t wContentLen; /* packed length of the content, set when packing */
    ZEV_VERIFY_ITEMDETAIL stContentBuff;
} ZEV_VERIFY_ITEMINFO;
typedef struct {
    uint32_t dwOpId;
    uint16_t wQuerySigLen; uint8_t szQuerySigBuff[256];
    uint8_t bRetryTime, bZvItemNum;
    ZEV_VERIFY_ITEMINFO stZvItemInfo;
} ZEV_VERIFY_REQ;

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
ZEV_STATIC_ASSERT(sizeof(ZEV_VERIFY_REQ) == 589, "ZEV_Verify_Req");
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
