/* Host form of the connection server's PDU head and of the records carried
 * in its encrypted fields, laid out byte for byte as the built-in "ywzapi"
 * metalib describes them (packed; variable arrays at their full size). */
#ifndef LW_YCLTAPI_YPDU_H
#define LW_YCLTAPI_YPDU_H

#include <stdint.h>

#include "linkwright_host.h" /* YPDUEXTQUEINFO, YPDUIDENTINFO: the host sees them too */

#ifdef __cplusplus
extern "C" {
#endif

#define YPDU_MAGIC 85
#define YPDU_VERSION 14
#define YPDU_BASE_LEN 12

/* These values and those of the next two enums are numbered explicitly because they are protocol
   values; new ones must not shift the old. */
enum {
    YCONN_SEC_NONE = 0, YCONN_SEC_TEA = 1, YCONN_SEC_WZ = 2, YCONN_SEC_AES = 3, YCONN_SEC_AES2 = 4
};
enum {
    YCONN_SEC_AUTH_NONE = 0, YCONN_SEC_AUTH_WZV1 = 1, YCONN_SEC_AUTH_WZV2 = 2,
    YCONN_SEC_AUTH_WZUNIFIED = 3, YCONN_SEC_AUTH_AP = 4
};
/* The command travels in the unsigned byte bCmd, so values must stay within 0 to 255; 210 would
   not fit a signed byte. */
enum {
    YPDU_CMD_NONE = 0, YPDU_CMD_CHGSKEY = 1, YPDU_CMD_QUEINFO = 2, YPDU_CMD_AUTH = 3, YPDU_CMD_IDENT = 4,
    YPDU_CMD_PLAIN = 5, YPDU_CMD_RELAY = 6, YPDU_CMD_STOP = 7, YPDU_CMD_SYN = 8, YPDU_CMD_SYNACK = 9,
    YPDU_CMD_ZEV_QUERYRSP = 10, YPDU_CMD_ZEV_VERIFYREQ = 11, YPDU_CMD_ZEV_VERIFYRSP = 12,
    YPDU_CMD_CLOSE = 13, YPDU_CMD_CLIENT_ADDR = 210
};

#pragma pack(push, 1)
/* Four single bytes and two 32-bit lengths make 12 bytes, matching YPDU_BASE_LEN. The lengths are
   signed, so a received value can be negative. */
typedef struct {
    uint8_t bMagic;
    uint8_t bVersion;
    uint8_t bCmd;
    uint8_t bEncHeadLen;
    int32_t iHeadLen;
    int32_t iBodyLen;
} YPDUBASE;

typedef struct { int16_t nType; int16_t nLen; int8_t szEncryptSkey[128]; } YPDUEXTCHGSKEY;
/* An 8-bit length can hold 255, more than either array here, so the type alone does not keep it in
   bounds. */
typedef struct {
    uint32_t dwUin;
    uint8_t bSignLen;
    uint8_t szSignData[128];
    uint8_t bSign2Len;
    uint8_t szSign2Data[64];
} YWZAUTHINFO;
/* Here the length byte stops at 255 and cannot exceed the 256-byte array. */
typedef struct { uint32_t dwUin; uint8_t bLen; uint8_t szSigInfo[256]; } YWZUNIFIEDAUTHINFO;
typedef struct { uint32_t dwUin; uint32_t dwLen; uint8_t szSigInfo[1024]; } TAPAUTHINFO;
/* The largest member sets the size: 4 + 4 + 1024 = 1032 bytes. The first two share one layout, so
   only the authentication type tells them apart. */
typedef union {
    YWZAUTHINFO stAuthWZV1;
    YWZAUTHINFO stAuthWZV2;
    YWZUNIFIEDAUTHINFO stAuthWZUnified;
    TAPAUTHINFO stAuthAP;
} YPDUEXTAUTHDATA;
typedef struct {
    int32_t iEncMethod;
    int32_t iServiceID;
    int32_t iAuthType;
    YPDUEXTAUTHDATA stAuthData;
} YPDUEXTAUTHINFO;
typedef struct { int32_t iLen; int8_t szEncryptIdent[64]; } YPDUEXTIDENT;
typedef struct {
    int32_t iEncMethod;
    int32_t iRelayType;
    int32_t iOldPos;
    int32_t iLen;
    int8_t szEncryptIdent[64];
} YPDUEXTRELAY;
typedef struct { int32_t iStopReason; } YPDUEXTSTOP;
typedef struct { uint8_t bLen; int8_t szEncryptSynInfo[128]; } YPDUEXTSYN;
typedef struct { uint8_t bLen; uint8_t szEncryptSynInfo[128]; } YPDUEXTSYNACK;
/* A 16-bit length reaches 65535, far beyond the 4096 bytes held. */
typedef struct { uint16_t wLen; uint8_t szZevraBuffer[4096]; } YPDUEXTZEVRA;
typedef struct { uint32_t dwUin; uint32_t dwIP; uint16_t wPort; int8_t szExtInfo[128]; } YPDUEXTCLIENTADDR;

/* Nothing in the union records which member is filled, so that has to come from the command in the
   base. */
typedef union {
    YPDUEXTCHGSKEY stChgSkey;
    YPDUEXTQUEINFO stQueInfo;
    YPDUEXTAUTHINFO stAuthInfo;
    YPDUEXTIDENT stIdent;
    YPDUEXTRELAY stRelay;
    YPDUEXTSTOP stStop;
    YPDUEXTSYN stSyn;
    YPDUEXTSYNACK stSynAck;
    YPDUEXTZEVRA stZevQueryRsp;
    YPDUEXTZEVRA stZevVerifyReq;
    YPDUEXTZEVRA stZevVerifyRsp;
    YPDUEXTCLIENTADDR stClientAddr;
} YPDUEXT;

/* Its sizeof is the largest head the host form can hold, not the length of a particular head. */
typedef struct {
    YPDUBASE stBase;
    YPDUEXT stExt;
} YPDUHEAD;

typedef struct { uint32_t dwUin; int32_t iPos; int8_t szIdent[16]; } YWZUSERIDENT;
typedef struct { int8_t szRandStr[16]; } YPDUSYNINFO;
typedef struct { uint32_t dwSequence; } YPDUENCHEAD;
#pragma pack(pop)

#ifdef __cplusplus
/* C++ and C11 spell the keyword differently, and this header serves both. */
#define YPDU_STATIC_ASSERT static_assert
#else
#define YPDU_STATIC_ASSERT _Static_assert
#endif
YPDU_STATIC_ASSERT(sizeof(YPDUBASE) == 12, "YPDUBase");
/* The 4096-byte buffer and its 2-byte length set this size. Without packing, the union's 4-byte
   alignment would round it up to 4100. */
YPDU_STATIC_ASSERT(sizeof(YPDUEXT) == 4098, "YPDUExt");
YPDU_STATIC_ASSERT(sizeof(YPDUHEAD) == 4110, "YPDUHead");
YPDU_STATIC_ASSERT(sizeof(YPDUEXTAUTHINFO) == 12 + 1032, "YPDUExtAuthInfo");
YPDU_STATIC_ASSERT(sizeof(YWZUSERIDENT) == 24, "YWZUserIdent");

#ifdef __cplusplus
}
#endif

#endif
