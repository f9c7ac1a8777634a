// The game-login handler's host interface: what a game client compiles against.
//
//   typedef int (__cdecl *InvokeFn)(int, void**);
//   IGameServerLinkwright* handler = nullptr;
//   invoke(1420, (void**)&handler);
//   handler->SetCallback(&myCallback);
//   handler->Initialize(0, maxBody, method, 0, 0, sendMeta, recvMeta, serviceId);
//   handler->CreateInitConnection(L"host", port, &login);   // then pump messages
//   ... OnLoginOk ... Send / Recv ... Close ... Release
//
// Every call is made from one thread that runs a message loop; every callback arrives
// on that thread. Strings are UTF-16 unless said otherwise; the data-representation
// services take 8-bit text. The slot order of both interfaces is fixed: never reorder.
//
// GetIdentInfo hands out the session key in the clear (the host needs it for a later
// relay connection); the host keeps it as carefully as the account's game key.
#pragma once

#include <stdint.h>
#include <stddef.h>

#include "handler/zev_codec.h"  // ZEV_ITEM, ZEV_VERIFY_REQ
#include "ycltapi/ypdu.h"       // YPDUEXTQUEINFO, YPDUIDENTINFO

struct YDRMeta;

enum { GAME_SERVER_LINKWRIGHT_COMPONENT_ID = 1420 };

// Codes of GetLastErrorCode, OnLoginError, OnRelayError and Recv.
enum {
    GSL_OK = 0,
    GSL_ERR_CONNECT = -2,        // connection failed, or lost before login
    GSL_ERR_TIMEOUT = -3,        // no progress for more than 300000 ms before login
    GSL_ERR_SEND = -4,           // sending AUTH, RELAY or SYNACK failed
    GSL_ERR_PACK = -5,           // packing the AUTH head failed
    GSL_ERR_STOPPED = -7,        // the server sent STOP (GetStopReason gives the reason)
    GSL_ERR_BUFFER_SMALL = -20,  // Recv: the buffer is smaller than the next body (it stays queued)
    GSL_ERR_NOTHING_YET = -21,   // nothing attempted yet
    GSL_ERR_CLOSED = -22,
    GSL_ERR_NETWORK = -23,
    GSL_ERR_NO_MEMORY = -24,
    GSL_ERR_IDENT = -25,
    GSL_ERR_CHGSKEY = -26,
    GSL_ERR_SYN = -27,
    GSL_ERR_NOT_SUPPORTED = -40,  // an operation this build does not offer
};

// The 444-byte login block, read at fixed offsets.
#pragma pack(push, 1)
struct LoginInfo {
    unsigned char abReserved0[4];
    uint32_t ulUin;               // must not be 0
    unsigned char abGameKey[16];  // the account's game key
    unsigned char abReserved1[28];
    uint8_t bSigLen;              // 1 to 128 for CreateInitConnection
    unsigned char abSig[128];
    unsigned char abReserved2[263];
};
#pragma pack(pop)
static_assert(sizeof(LoginInfo) == 444, "LoginInfo");
static_assert(offsetof(LoginInfo, ulUin) == 4 && offsetof(LoginInfo, abGameKey) == 8 &&
                  offsetof(LoginInfo, bSigLen) == 52 && offsetof(LoginInfo, abSig) == 53,
              "LoginInfo offsets");

struct ProxyInfo;
struct IGameServerLinkwright;

// The host's callback. Results are ignored.
struct IGameServerLinkwrightCallback {
    virtual int OnQueueInfo(IGameServerLinkwright* handler, const YPDUEXTQUEINFO* info) = 0;
    virtual int OnLoginOk(IGameServerLinkwright* handler) = 0;
    virtual int OnLoginError(IGameServerLinkwright* handler, int code) = 0;
    virtual int OnRelayOk(IGameServerLinkwright* handler) = 0;
    virtual int OnRelayError(IGameServerLinkwright* handler, int code) = 0;
    virtual int OnStop(IGameServerLinkwright* handler, int reason) = 0;
    // signature: 256 bytes; items: `count` entries (1 to 8)
    virtual int OnZevQuery(const unsigned char* signature, unsigned short signatureLength, int count,
                           const ZEV_ITEM* items, unsigned char commonItem) = 0;
    virtual int OnZevVerifyOk() = 0;
    // text: the server's message (may be null); valid only during the call
    virtual int OnZevVerifyFail(const wchar_t* text) = 0;
    virtual int OnPicture(const wchar_t* path, int capacity) = 0;
};

// A data buffer of PackData and UnpackData, laid out as the data representation's
// YDRBuffer: in, the room; out, the length used.
struct GslDataBuffer {
    char* ptr;
    int32_t len;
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
