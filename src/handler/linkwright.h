// The connection-server link `CYdrLinkwright` (component 1425): one connection to the
// game's connection server, run on a network thread of its own, whose received records
// reach the host thread through a lock-free ring and the link's hidden window.
//
// The owner (the game-login handler) creates one link per login, gives it its sink,
// calls Init, the settings and Connect, and reads records with Recv once logged in.
// Every operation but the client-API wrappers and the pre-handler runs on the host
// thread (the one that called Init and runs the message loop).
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <stdint.h>
#include <time.h>

#include "component/component.h"
#include "component/helpers.h"
#include "component/timer.h"
#include "handler/record_queue.h"
#include "handler/ring_buffer.h"
#include "linkwright_host.h"  // ProxyInfo, PROXY_TYPE_*, GSL_ERR_*

struct YDRMeta;
typedef YDRMeta* LPYDRMETA;
struct tagYWZCLT;

enum {
    YDRLINKWRIGHT_COMPONENT_ID = 1425,
    WM_YDRLINK_CONNECT = 1493,  // lParam 1 connected, 0 failed
    WM_YDRLINK_DATA = 1494,     // one record was queued
    WM_YDRLINK_CLOSE = 1495,    // the network thread ended before a session key
};

// Link error codes; the first five are the handler's codes of the same name.
enum {
    LINK_ERR_STOPPED = GSL_ERR_STOPPED,
    LINK_ERR_BUFFER_SMALL = GSL_ERR_BUFFER_SMALL,
    LINK_ERR_CLOSED = GSL_ERR_CLOSED,
    LINK_ERR_NETWORK = GSL_ERR_NETWORK,
    LINK_ERR_NO_MEMORY = GSL_ERR_NO_MEMORY,
    LINK_ERR_BAD_ARGUMENT = -30,
    LINK_ERR_NOT_IDLE = -31,
};

// Link states.
enum { LINK_STATE_NEW = 0, LINK_STATE_IDLE = 1, LINK_STATE_CONNECTING = 2, LINK_STATE_CONNECTED = 3 };

// The owner's notifications, all on the host thread.
struct IYdrLinkwrightSink {
    virtual int OnConnected() = 0;
    virtual int OnConnectFailed(int code) = 0;  // 1 connect failed, -3 connect watchdog
    virtual int OnPdu(void* head, void* body, int bodyCapacity) = 0;
    virtual int OnClosed(int code) = 0;
};

// The owner's look at every received PDU, on the network thread. Results: 2 drop the
// record; 1 queue and announce it; 0 queue it and announce it only before the session
// key; -1 queue it with its head's Magic set to 0xFF. A sink that also implements this
// face is asked for every PDU.
struct ILinkPduPreHandler {
    virtual int PreHandlePdu(void* head, void* body, int bodyLength) = 0;
};

struct IYdrLinkwright {
    enum { COMPONENT_ID = YDRLINKWRIGHT_COMPONENT_ID };
    virtual int Init(int packWithMeta, int maxBodySize, int encMethod, int paramA, int paramB, LPYDRMETA sendMeta,
                     LPYDRMETA recvMeta) = 0;
    virtual int SetQueueLength(int bytes) = 0;
    virtual int SetGameKey(const char* key, int keyLength, int method) = 0;
    virtual int SetRecvWithHead(int flag) = 0;
    virtual int Connect(const wchar_t* host, unsigned short port) = 0;
    virtual int SetProxyTimeout(int milliseconds) = 0;
    virtual int SetServerConnectTimeout(int milliseconds) = 0;
    virtual int SetProxyInfo(const ProxyInfo* info) = 0;
    virtual int Close() = 0;
    virtual int Send(const char* buffer, int length) = 0;
    virtual int Recv(char* buffer, int capacity) = 0;
    virtual int SetSink(IYdrLinkwrightSink* sink) = 0;
    virtual int Release() = 0;
    virtual tagYWZCLT* GetApiHandle() = 0;
    virtual int SetGateway(const wchar_t* address, unsigned short port) = 0;
    virtual int GetGameKey(char* key) = 0;
};

// One window of the link's traffic statistics.
struct StatWindow {
    int32_t nCount, nBytes, nHighCount, nHighBytes;
    int32_t tmStart, tmHighCount, tmHighBytes;
};

class CYdrLinkwright : public IYdrLinkwright,
                       public TComponent<IComponent>,
                       public TTimerHolder<CYdrLinkwright>,
                       public CWinSockInit {
public:
    CYdrLinkwright();
    ~CYdrLinkwright() override;

    // IComponent
    int GetComponentID() override { return YDRLINKWRIGHT_COMPONENT_ID; }
    using TComponent<IComponent>::Release;
    void Uninitialize() override;

    // IYdrLinkwright
    int Init(int packWithMeta, int maxBodySize, int encMethod, int paramA, int paramB, LPYDRMETA sendMeta,
             LPYDRMETA recvMeta) override;
    int SetQueueLength(int bytes) override;
    int SetGameKey(const char* key, int keyLength, int method) override;
    int SetRecvWithHead(int flag) override;
    int Connect(const wchar_t* host, unsigned short port) override;
    int SetProxyTimeout(int milliseconds) override;
    int SetServerConnectTimeout(int milliseconds) override;
    int SetProxyInfo(const ProxyInfo* info) override;
    int Close() override;
    int Send(const char* buffer, int length) override;
    int Recv(char* buffer, int capacity) override;
    int SetSink(IYdrLinkwrightSink* sink) override;
    int Release() override { return Release(0); }
    // The connection handle. Only the host thread frees it (Close, a failed Send,
    // Uninitialize), and always after the network thread has been joined: it stays
    // valid on the network thread for the thread's whole life, and on the host
    // thread until one of those calls.
    tagYWZCLT* GetApiHandle() override { return pApiHandle; }
    int SetGateway(const wchar_t* address, unsigned short port) override;
    int GetGameKey(char* key) override;

    // Window notifications on (1, from the connect call) or off (0, at login: pending
    // link messages are delivered, then the window is destroyed).
    void SetWindowMode(int flag);

    // Client-API wrappers, both threads, under the link lock; -1 without a handle.
    int YwzapiExtractSessionkey(void* head, char* key);
    int YwzapiSetGamekey(const char* key, int method);
    int YwzapiExtractSyninfo(void* head);
    int YwzapiSendMsg(void* head, const char* body, int length, int timeout);
    int YnetSendAll(const char* data, int length, int timeout);
    int YwzapiBuildRelayMsg(void* head, uint32_t uin, int oldPos, const char* key, const char* ident, int relayType,
                            int method);
    int YwzapiExtractIdentinfo(void* head, void* identInfo);
    int YwzapiEncode(char* buffer, int* length, void* head);

    // Statistics (final 0: the periodic line; 1: the final report, once per link).
    void ReportStatistics(int final);

    // Process-wide time-outs of every link's network thread.
    static int GetProxyTimeout();
    static int GetServerConnectTimeout();
    // The tick source of the connect watchdog (GetTickCount; tests replace it).
    typedef DWORD(WINAPI* TickSource)();
    static TickSource SetTickSource(TickSource source);

    // Read by tests and the owner.
    int GetState() const { return nState; }
    int GetQueueLength() const { return nQueueLength; }
    int GetMaxBodySize() const { return nMaxBodySize; }
    HWND GetWindow() const { return hWnd; }
    uint32_t GetExpectedSeq() const { return nExpectedSeq; }
    const ProxyInfo& GetProxyInfo() const { return stProxyInfo; }
    int IsGatewayOn() const { return bGateway; }
    const wchar_t* GetGatewayAddress() const { return szGatewayAddr; }
    unsigned short GetGatewayPort() const { return usGatewayPort; }
    int GetWriteStatInterval() const { return nWriteStatInterval; }
    int GetDontSendToQos() const { return bDontSendToQos; }
    unsigned short GetQosServerPort() const { return usQosSvrPort; }
    int GetQosId() const { return nQosID; }
    const char* GetQosServerAddress() const { return szQosSvrAddr; }

    // Fields the owner writes directly.
    volatile uint32_t ulUin = 0;
    volatile int nRelayType = 0;
    volatile int nServiceID = 0;
    volatile LONG bRecordError = 1;
    volatile LONG bKeyReceived = 0;
    volatile LONG nLinkError = 0;
    volatile LONG nStopReason = 0;
    volatile LONG nFirstError = 0;
    volatile LONG bDontSendToQos = 0;
    time_t tmFirstError = 0;
    // The live-link list's chain (under the list's lock).
    CYdrLinkwright* pNextLive = nullptr;

    // Records the first error (when recording is on and neither a first error nor a
    // stop reason is there yet).
    void RecordFirstError(int code);

    // Window-message entry (LiveLinkList dispatch).
    void OnConnectResult(int success);
    void OnThreadEnded();
    void DeliverRecords(int all);
    // A record for the owner could not be delivered: before login the connection ends
    // (first error and link error -24) and the owner hears OnClosed (-24).
    void EndWithoutMemory();

private:
    friend struct LinkThreadAccess;
    friend struct LinkQos;

    int CreateHiddenWindow();
    void ReadSettings();
    void OnConnectWatchdog(int value);
    void StopWatchdog();
    // Stops and joins the network thread, then frees the connection handle.
    void StopNetworkThread();
    void FreeApiHandle();
    void DrainLinkMessages();
    ReadOutcome ReadRecord(void* headOut, char* body, int capacity, int* result);
    void CountSend(int length);

    tagYWZCLT* volatile pApiHandle = nullptr;
    LPYDRMETA pSendMeta = nullptr;
    LPYDRMETA pRecvMeta = nullptr;
    int bPackWithMeta = 0;
    volatile LONG bRecvWithHead = 0;
    volatile LONG bWindowMode = 0;
    int nParamA = 0, nParamB = 0;
    volatile int nMaxBodySize = 51200;
    int nEncMethod = 0;
    uint32_t nExpectedSeq = 0;
    CLock csLock;
    CRingBuffer stRing;
    int bGateway = 0;
    unsigned short usGatewayPort = 0;
    wchar_t szGatewayAddr[20] = {};
    volatile LONG bFinalReported = 0;
    int nWriteStatInterval = 0;
    time_t tmLastRecv, tmLastSend, tmConnect, tmLastStat;
    PendingStats stPending;
    wchar_t szLocalIP[20] = {};
    wchar_t szServerAddr[100] = {};
    uint64_t ullRecvCount = 0, ullRecvBytes = 0, ullEmptyCount = 0, ullEmptyBytes = 0;
    uint64_t ullSendCount = 0, ullSendBytes = 0;
    time_t tmRecvWindow, tmSendWindow;
    StatWindow astRecvWindow[3] = {};
    StatWindow astSendWindow[3] = {};
    char szQosSvrAddr[80] = {};
    unsigned short usQosSvrPort = 8000;
    int nQosID = 4601;
    void* volatile pQosHandle = nullptr;
    CLock csQosLock;  // opening and using the QoS client
    volatile LONG bThreadEnded = 0;
    int bWatchdogOn = 0;
    HWND hWnd = nullptr;
    DWORD dwConnectStart = 0;
    volatile LONG bStopThread = 0;
    HANDLE hThread = nullptr;
    unsigned nThreadId = 0;
    int nQueueLength = 0x200000;
    ProxyInfo stProxyInfo;
    int nState = LINK_STATE_NEW;
    IYdrLinkwrightSink* volatile pSink = nullptr;
    ILinkPduPreHandler* volatile pPreHandler = nullptr;
};

// The live-link list: a window message reaches only a link that is still alive.
namespace LiveLinkList {
void Add(CYdrLinkwright* link);
void Remove(CYdrLinkwright* link);
bool Contains(CYdrLinkwright* link);
void Dispatch(UINT message, CYdrLinkwright* link, LPARAM lParam);
}  // namespace LiveLinkList
