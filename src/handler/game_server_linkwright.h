// The game-login handler `CGameServerLinkwright` (component 1420): logs one account into
// the connection server through one link at a time and carries its game messages.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <stdint.h>

#include "component/component.h"
#include "component/timer.h"
#include "connector/connector_manager.h"
#include "handler/linkwright.h"
#include "handler/zev_codec.h"
#include "linkwright_host.h"
#include "ycltapi/ypdu.h"

// Login states.
enum { GSL_STATE_IDLE = 1, GSL_STATE_CONNECTING = 2, GSL_STATE_AUTHENTICATING = 3 };

class CGameServerLinkwright : public IGameServerLinkwright,
                              public TComponent<IComponent>,
                              public IYdrLinkwrightSink,
                              public ILinkPduPreHandler,
                              public TTimerHolder<CGameServerLinkwright> {
public:
    CGameServerLinkwright();
    ~CGameServerLinkwright() override;

    // IComponent
    int GetComponentID() override { return GAME_SERVER_LINKWRIGHT_COMPONENT_ID; }
    using TComponent<IComponent>::Release;
    void Uninitialize() override;

    // IGameServerLinkwright
    int Initialize(int unused, int maxBodySize, int encMethod, int paramA, int paramB, YDRMeta* sendMeta,
                   YDRMeta* recvMeta, int serviceId) override;
    int SetQueueLength(int bytes) override;
    int CreateInitConnection(const wchar_t* host, unsigned short port, const LoginInfo* login) override;
    int SetProxyTimeout(int milliseconds) override;
    int SetProxyTimeout2(int milliseconds) override;
    int BuildUnifiedSig(uint32_t uin, const char* key, int keyLength, char* output, int* outputLength) override;
    int CreateRelayConnection(uint32_t uin, int relayType, const wchar_t* host, unsigned short port, const char* key,
                              int keyLength, const YPDUIDENTINFO* ident) override;
    int Close() override;
    int Abort() override;
    bool GetIdentInfo(YPDUIDENTINFO* ident, char* key, int* keyLength) override;
    int Send(const char* buffer, int length) override;
    int Recv(char* buffer, int capacity) override;
    int SetCallback(IGameServerLinkwrightCallback* callback) override;
    int Release() override { return Release(0); }
    void SetProxyInfo(const ProxyInfo* info) override;
    int GetApiErrorCode() override;
    const char* GetApiErrorText() override;
    int SendZevVerify(const ZEV_VERIFY_REQ* request, char* netBuffer, int* length) override;
    YDRMeta* LoadMetaFromFile(const char* path, const char* metaName) override;
    YDRMeta* LoadMetaFromBuffer(const char* buffer, int length, const char* metaName) override;
    int PackData(YDRMeta* meta, GslDataBuffer* net, GslDataBuffer* host, int version) override;
    int UnpackData(YDRMeta* meta, GslDataBuffer* host, GslDataBuffer* net, int version) override;
    const char* GetYdrErrorText(int code) override;
    int StartPicServer() override;
    int SetPicKey(const char* hexKey, int length) override;
    int GetSocket() override;
    int GetLastErrorCode() override { return nErrorCode; }
    int GetStopReason() override { return nStopReason; }
    int SetProxyTimeout3(int milliseconds) override;
    void SetGateway(const wchar_t* address, unsigned short port) override;
    void SetSendToQos(unsigned char flag) override;
    int CreateInitConnectionEx(const wchar_t* host, unsigned short port, const LoginInfo* login, uint32_t blobLength,
                               const char* blob) override;
    int SetServerConnectTimeout(int milliseconds) override;

    // IYdrLinkwrightSink (host thread)
    int OnConnected() override;
    int OnConnectFailed(int code) override;
    int OnPdu(void* head, void* body, int bodyCapacity) override;
    int OnClosed(int code) override;

    // ILinkPduPreHandler (network thread)
    int PreHandlePdu(void* head, void* body, int bodyLength) override;

    // The tick source of the inactivity watchdog (GetTickCount; tests replace it).
    typedef DWORD(WINAPI* TickSource)();
    static TickSource SetTickSource(TickSource source);

    // The picture server's connection events (the manager's listener face).
    void OnPicConnected();
    void OnPicConnectFailed(int code);
    void OnPicClosed(int code);
    void OnPicReceived(const char* data, int length);

    int GetState() const { return nState; }
    int GetPicState() const { return nPicState; }
    int IsLoggedIn() const { return bLoggedIn; }

private:
    // The host's connect calls share the checks and the start.
    int StartLogin(const wchar_t* host, unsigned short port, const LoginInfo* login, int authType, uint32_t blobLength,
                   const char* blob, const wchar_t* caller);
    int CheckReadyToConnect(const wchar_t* caller, uint32_t uin);
    void ArmWatchdog();
    void StopWatchdog();
    void OnWatchdogTick(int value);
    int SendAuth();
    int SendRelay();
    int SendSynAck(YPDUHEAD* syn);
    int PreHandleZev(YPDUHEAD* head);
    void DispatchZevQuery(YPDUHEAD* head);
    void DispatchZevVerify(YPDUHEAD* head);
    void EnterLoggedIn();
    void FailurePath();
    void ReportError(int code);
    void NotifyError();
    void ResetSession();
    void CloseSession();
    int EndLink(int sendClose);
    void RecordFirstError();
    // Sets the error code unless the server's STOP (-7) is already recorded; force
    // (a new login's reset, the connect failure, login) replaces it always.
    void SetError(int code, bool force = false);
    // Encrypts or decrypts ZEV bytes with the link's current key, never touching the
    // connection's own handle outside the link lock.
    int ZevCipher(const char* in, int length, char* out, int* outLength, bool encrypt);
    static void BuildBaseHead(YPDUHEAD* head, int cmd);

    int nRelayKeyLen = 0;
    unsigned char abRelayKey[256] = {};
    unsigned char abSessionKey[16] = {};
    YPDUIDENTINFO stIdentInfo = {};
    YPDUHEAD* pRelayHead = nullptr;
    CYdrLinkwright* pLink = nullptr;
    IGameServerLinkwrightCallback* pCallback = nullptr;
    int bInitialized = 0;
    int bWatchdogOn = 0;
    volatile LONG bLoggedIn = 0;
    volatile LONG bRelayMode = 0;
    int nRelayType = 0;
    volatile LONG nEncMethod = 0;
    uint32_t ulUin = 0;
    int nServiceID = 0;
    DWORD dwLastActivity = 0;
    LoginInfo stUserLogin = {};
    uint32_t nBlobLen = 0;
    unsigned char abBlob[1024] = {};
    volatile LONG nState = GSL_STATE_IDLE;
    int nAuthType = 3;
    volatile LONG nErrorCode = GSL_ERR_NOTHING_YET;
    volatile LONG nStopReason = 0;
    // Set on the network thread once the session key is installed: later records are
    // queued for Recv without a window announcement, so switching announcements off at
    // login delivers none of them to the dispatch.
    volatile LONG bKeyInstalled = 0;
    // The verification picture: the connector manager (component 1131) reaches the
    // picture server; its events arrive through this face on the host thread.
    class PicListenerFace : public IConnectorListener {
    public:
        explicit PicListenerFace(CGameServerLinkwright* owner) : m_owner(owner) {}
        int ListenerReady() override { return 1; }
        void OnConnected() override { m_owner->OnPicConnected(); }
        void OnConnectFailed(int code) override { m_owner->OnPicConnectFailed(code); }
        void OnClosed(int code) override { m_owner->OnPicClosed(code); }
        void OnReceived(const char* data, int length) override { m_owner->OnPicReceived(data, length); }

    private:
        CGameServerLinkwright* m_owner;
    };
    void EndPicture();
    IEventSource<IConnectorListener>* PicEvents();

    int nPicKeyLen = 0;
    char szPicKey[128] = {};
    int nPicState = 0;
    TCalvioPtr<ITimeoutTimer> ptrTimeoutTimer;
    TCalvioPtr<IConnectorManager> ptrPicManager;
    PicListenerFace m_picListener{this};
};
