/* Linkwright.dll for its host: the one header a game client compiles against.
 *
 *   typedef int (__cdecl *InvokeFn)(int, void**);
 *   IGameServerLinkwright* handler = nullptr;
 *   invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, (void**)&handler);
 *   handler->SetCallback(&myCallback);
 *   handler->Initialize(0, maxBody, method, 0, 0, sendMeta, recvMeta, serviceId);
 *   handler->CreateInitConnection(L"host", port, &login);   // then pump messages
 *   ... OnLoginOk ... Send / Recv ... Close ... Release
 *
 * Every call is made from one thread that runs a message loop; every callback arrives
 * on that thread. Strings are UTF-16 unless said otherwise; the data-representation
 * services take 8-bit text. The slot order of both interfaces is fixed: never reorder.
 *
 * GetIdentInfo hands out the session key in the clear (the host needs it for a later
 * relay connection); the host keeps it as carefully as the account's game key.
 *
 * The records are laid out byte for byte as the DLL reads and writes them (packed);
 * the checks at the end of each group hold their sizes and offsets. The records and
 * codes also compile as C; the interfaces need C++ (thiscall, pure virtual). */
#ifndef LINKWRIGHT_HOST_H
#define LINKWRIGHT_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define LW_LAYOUT_CHECK static_assert
#else
#define LW_LAYOUT_CHECK _Static_assert
#endif

/* a message description, handed out by LoadMetaFromFile and LoadMetaFromBuffer */
struct YDRMeta;

enum { GAME_SERVER_LINKWRIGHT_COMPONENT_ID = 1420 };

/* Codes of GetLastErrorCode, OnLoginError, OnRelayError and Recv. */
enum {
    GSL_OK = 0,
    GSL_ERR_CONNECT = -2,        /* connection failed, or lost before login */
    GSL_ERR_TIMEOUT = -3,        /* no progress for more than 300000 ms before login */
    GSL_ERR_SEND = -4,           /* sending AUTH, RELAY or SYNACK failed */
    GSL_ERR_PACK = -5,           /* packing the AUTH head failed */
    GSL_ERR_STOPPED = -7,        /* the server sent STOP (GetStopReason gives the reason) */
    GSL_ERR_BUFFER_SMALL = -20,  /* Recv: the buffer is smaller than the next body (it stays queued) */
    GSL_ERR_NOTHING_YET = -21,   /* nothing attempted yet */
    GSL_ERR_CLOSED = -22,
    GSL_ERR_NETWORK = -23,
    GSL_ERR_NO_MEMORY = -24,
    GSL_ERR_IDENT = -25,
    GSL_ERR_CHGSKEY = -26,
    GSL_ERR_SYN = -27,
    GSL_ERR_NOT_SUPPORTED = -40  /* an operation this build does not offer */
};

/* GetApiErrorCode when there is no connection (none was made, or the login ended):
 * GetApiErrorText then says "Handle Null". */
enum { GSL_API_ERR_NO_CONNECTION = 14 };

/* ProxyInfo.nProxyType */
enum { PROXY_TYPE_NONE = 0, PROXY_TYPE_SOCKS5 = 1, PROXY_TYPE_HTTP = 3 };

#pragma pack(push, 1)

/* The 444-byte login block, read at fixed offsets. */
typedef struct LoginInfo {
    unsigned char abReserved0[4];
    uint32_t ulUin;               /* must not be 0 */
    unsigned char abGameKey[16];  /* the account's game key */
    unsigned char abReserved1[28];
    uint8_t bSigLen;              /* 1 to 128 for CreateInitConnection */
    unsigned char abSig[128];
    unsigned char abReserved2[263];
} LoginInfo;

/* The host's 1632-byte proxy block (copied whole by SetProxyInfo). */
typedef struct ProxyInfo {
    int32_t nProxyType;           /* PROXY_TYPE_*; any other value: no proxy */
    wchar_t szProxyHost[32];      /* UTF-16, terminated within the field */
    uint16_t usProxyPort;
    char szUserName[64];          /* 8-bit, not necessarily terminated */
    unsigned char abReserved1[456];
    char szPassword[64];          /* 8-bit, not necessarily terminated */
    unsigned char abReserved2[456];
    char szPasswordExt[64];       /* appended to the password for the HTTP proxy only */
    unsigned char abReserved3[458];
} ProxyInfo;

/* A data buffer of PackData and UnpackData: in, the room; out, the length used. */
typedef struct GslDataBuffer {
    char* ptr;
    int32_t len;
} GslDataBuffer;

/* OnQueueInfo: the login's place in the server's queue. */
typedef struct YPDUEXTQUEINFO { int32_t iPos; int32_t iMax; int32_t iWaitTime; } YPDUEXTQUEINFO;
/* GetIdentInfo and CreateRelayConnection: the identity the server handed out. */
typedef struct YPDUIDENTINFO { int32_t iPos; int8_t szIdent[16]; } YPDUIDENTINFO;

/* ---- account verification (ZEV): OnZevQuery's items and SendZevVerify's request ---- */
enum {
    ZEV_ITEM_TYPE_QUES = 1, ZEV_ITEM_TYPE_MOBILE = 2, ZEV_ITEM_TYPE_CARD = 3, ZEV_ITEM_TYPE_MOBILE_TOKEN = 4,
    ZEV_ITEM_TYPE_TELE_IVR = 5, ZEV_ITEM_TYPE_HARDWARE_TOKEN = 6
};
#define ZEV_MAX_ITEMS 8

typedef struct ZEV_ITEM_MOBILE {
    uint8_t bMobileLen; uint8_t szMobile[64];
    uint8_t bAccessNumLen; uint8_t szAccessNum[64];
    uint8_t bSmsLen; uint8_t szSmsBuff[256];
} ZEV_ITEM_MOBILE;
typedef struct ZEV_ITEM_CARD_DETAIL { uint8_t bCoorNum, bCoorSize; uint8_t szCardCoor[6]; } ZEV_ITEM_CARD_DETAIL;
typedef struct ZEV_ITEM_CARD {
    uint8_t bUsePic;
    uint16_t wCardNoLen; uint8_t szCardNum[64];
    ZEV_ITEM_CARD_DETAIL stCardDetail; /* union of one member (UsePic 0) */
    uint16_t wCardSigLen; uint8_t szCardSigBuff[256];
} ZEV_ITEM_CARD;
typedef struct ZEV_ITEM_MOBILE_TOKEN { uint32_t dwServerTime; } ZEV_ITEM_MOBILE_TOKEN;
typedef struct ZEV_ITEM_HARDWARE_TOKEN {
    uint8_t bLimitCodeLen;
    uint16_t wInfoLen; uint8_t szInfoBuff[256];
    uint8_t bWZTokenSigLen; uint8_t szWZTokenSigBuff[256];
} ZEV_ITEM_HARDWARE_TOKEN;
typedef union ZEV_ITEM_CONTENT {
    ZEV_ITEM_MOBILE stMobile;
    ZEV_ITEM_CARD stCard;
    ZEV_ITEM_MOBILE_TOKEN stMobileToken;
    ZEV_ITEM_HARDWARE_TOKEN stHardwareToken;
} ZEV_ITEM_CONTENT;
typedef struct ZEV_ITEM {
    uint8_t bZvItemId, bUse;      /* ZEV_ITEM_TYPE_* */
    uint16_t wContentLen;         /* packed length of the content, set when packing */
    ZEV_ITEM_CONTENT stContentBuff;
} ZEV_ITEM;

typedef struct ZEV_VERIFY_MOBILE { uint8_t bMobileCodeLen; uint8_t szMobileCode[64]; } ZEV_VERIFY_MOBILE;
typedef struct ZEV_VERIFY_CARD {
    uint8_t bCardPwdLen; uint8_t szCardPwdBuff[64];
    uint16_t wCardSigLen; uint8_t szCardSigBuff[64];
} ZEV_VERIFY_CARD;
typedef struct ZEV_VERIFY_MOBILE_TOKEN { uint8_t bTokenCodeLen; uint8_t szTokenCodeBuff[64]; } ZEV_VERIFY_MOBILE_TOKEN;
typedef struct ZEV_VERIFY_HARDWARE_TOKEN {
    uint8_t bTokenCodeLen; uint8_t szTokenCodeBuff[64];
    uint8_t bWZTokenSigLen; uint8_t szWZTokenSigBuff[256];
} ZEV_VERIFY_HARDWARE_TOKEN;
typedef union ZEV_VERIFY_ITEMDETAIL {
    ZEV_VERIFY_MOBILE stZvMobile;
    ZEV_VERIFY_CARD stZvCard;
    ZEV_VERIFY_MOBILE_TOKEN stZvMobileToken;
    ZEV_VERIFY_HARDWARE_TOKEN stZvHardwareToken;
} ZEV_VERIFY_ITEMDETAIL;
typedef struct ZEV_VERIFY_ITEMINFO {
    uint8_t bZvItemId;
    uint16_t wContentLen;         /* packed length of the content, set when packing */
    ZEV_VERIFY_ITEMDETAIL stContentBuff;
} ZEV_VERIFY_ITEMINFO;
typedef struct ZEV_VERIFY_REQ {
    uint32_t dwOpId;
    uint16_t wQuerySigLen; uint8_t szQuerySigBuff[256];
    uint8_t bRetryTime, bZvItemNum;
    ZEV_VERIFY_ITEMINFO stZvItemInfo;
} ZEV_VERIFY_REQ;

#pragma pack(pop)

LW_LAYOUT_CHECK(sizeof(LoginInfo) == 444, "LoginInfo");
LW_LAYOUT_CHECK(offsetof(LoginInfo, ulUin) == 4 && offsetof(LoginInfo, abGameKey) == 8 &&
                    offsetof(LoginInfo, bSigLen) == 52 && offsetof(LoginInfo, abSig) == 53,
                "LoginInfo offsets");
LW_LAYOUT_CHECK(sizeof(wchar_t) == 2, "wchar_t is UTF-16");
LW_LAYOUT_CHECK(sizeof(ProxyInfo) == 1632, "ProxyInfo");
LW_LAYOUT_CHECK(offsetof(ProxyInfo, szProxyHost) == 4 && offsetof(ProxyInfo, usProxyPort) == 68 &&
                    offsetof(ProxyInfo, szUserName) == 70 && offsetof(ProxyInfo, szPassword) == 590 &&
                    offsetof(ProxyInfo, szPasswordExt) == 1110,
                "ProxyInfo offsets");
LW_LAYOUT_CHECK(sizeof(YPDUEXTQUEINFO) == 12, "YPDUEXTQUEINFO");
LW_LAYOUT_CHECK(sizeof(YPDUIDENTINFO) == 20, "YPDUIDENTINFO");
LW_LAYOUT_CHECK(sizeof(ZEV_ITEM_CONTENT) == 516 && sizeof(ZEV_ITEM) == 520, "ZEV_ITEM");
LW_LAYOUT_CHECK(offsetof(ZEV_ITEM, stContentBuff) == 4, "ZEV_ITEM offsets");
LW_LAYOUT_CHECK(sizeof(ZEV_VERIFY_ITEMDETAIL) == 322 && sizeof(ZEV_VERIFY_REQ) == 589, "ZEV_VERIFY_REQ");
LW_LAYOUT_CHECK(offsetof(ZEV_VERIFY_REQ, bRetryTime) == 262 && offsetof(ZEV_VERIFY_REQ, stZvItemInfo) == 264,
                "ZEV_VERIFY_REQ offsets");

#ifdef __cplusplus

struct IGameServerLinkwright;

/* The host's callback. Results are ignored. */
struct IGameServerLinkwrightCallback {
    virtual int OnQueueInfo(IGameServerLinkwright* handler, const YPDUEXTQUEINFO* info) = 0;
    virtual int OnLoginOk(IGameServerLinkwright* handler) = 0;
    virtual int OnLoginError(IGameServerLinkwright* handler, int code) = 0;
    virtual int OnRelayOk(IGameServerLinkwright* handler) = 0;
    virtual int OnRelayError(IGameServerLinkwright* handler, int code) = 0;
    virtual int OnStop(IGameServerLinkwright* handler, int reason) = 0;
    /* signature: 256 bytes; items: `count` entries (1 to ZEV_MAX_ITEMS) */
    virtual int OnZevQuery(const unsigned char* signature, unsigned short signatureLength, int count,
                           const ZEV_ITEM* items, unsigned char commonItem) = 0;
    virtual int OnZevVerifyOk() = 0;
    /* text: the server's message (may be null); valid only during the call */
    virtual int OnZevVerifyFail(const wchar_t* text) = 0;
    virtual int OnPicture(const wchar_t* path, int capacity) = 0;
};

struct IGameServerLinkwright {
    virtual int Initialize(int unused, int maxBodySize, int encMethod, int paramA, int paramB, YDRMeta* sendMeta,
                           YDRMeta* recvMeta, int serviceId) = 0;
    virtual int SetQueueLength(int bytes) = 0;
    virtual int CreateInitConnection(const wchar_t* host, unsigned short port, const LoginInfo* login) = 0;
    virtual int SetProxyTimeout(int milliseconds) = 0;
    virtual int SetProxyTimeout2(int milliseconds) = 0;
    virtual int BuildUnifiedSig(uint32_t uin, const char* key, int keyLength, char* output, int* outputLength) = 0;
    virtual int CreateRelayConnection(uint32_t uin, int relayType, const wchar_t* host, unsigned short port,
                                      const char* key, int keyLength, const YPDUIDENTINFO* ident) = 0;
    virtual int Close() = 0;
    virtual int Abort() = 0;
    virtual bool GetIdentInfo(YPDUIDENTINFO* ident, char* key, int* keyLength) = 0;
    virtual int Send(const char* buffer, int length) = 0;
    virtual int Recv(char* buffer, int capacity) = 0;
    virtual int SetCallback(IGameServerLinkwrightCallback* callback) = 0;
    virtual int Release() = 0;
    virtual void SetProxyInfo(const ProxyInfo* info) = 0;
    virtual int GetApiErrorCode() = 0;
    virtual const char* GetApiErrorText() = 0;
    virtual int SendZevVerify(const ZEV_VERIFY_REQ* request, char* netBuffer, int* length) = 0;
    virtual YDRMeta* LoadMetaFromFile(const char* path, const char* metaName) = 0;
    virtual YDRMeta* LoadMetaFromBuffer(const char* buffer, int length, const char* metaName) = 0;
    virtual int PackData(YDRMeta* meta, GslDataBuffer* net, GslDataBuffer* host, int version) = 0;
    virtual int UnpackData(YDRMeta* meta, GslDataBuffer* host, GslDataBuffer* net, int version) = 0;
    virtual const char* GetYdrErrorText(int code) = 0;
    virtual int StartPicServer() = 0;
    virtual int SetPicKey(const char* hexKey, int length) = 0;
    virtual int GetSocket() = 0;
    virtual int GetLastErrorCode() = 0;
    virtual int GetStopReason() = 0;
    virtual int SetProxyTimeout3(int milliseconds) = 0;
    virtual void SetGateway(const wchar_t* address, unsigned short port) = 0;
    virtual void SetSendToQos(unsigned char flag) = 0;
    virtual int CreateInitConnectionEx(const wchar_t* host, unsigned short port, const LoginInfo* login,
                                       uint32_t blobLength, const char* blob) = 0;
    virtual int SetServerConnectTimeout(int milliseconds) = 0;
};

#endif /* __cplusplus */

#endif
