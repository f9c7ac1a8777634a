// The game-login handler: host interface, login and relay road, ZEV verification and
// the data-representation services.
//
// Threads: every operation runs on the host thread except PreHandlePdu, which the
// link's network thread calls for every received PDU before the record is queued. The
// fields both threads touch are interlocked or written before the window message that
// makes the host thread read them.
#include "handler/game_server_linkwright.h"

#include <stdlib.h>
#include <string.h>

#include "handler/link_faults.h"
#include "handler/link_log.h"
#include "ycltapi/ywzapi.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"

// Drives a single login over a link component and then passes bytes between host and link.
// Initialize creates the link and makes this object its sink; one of the three connect calls
// stores the credentials and starts connecting, and OnConnected then sends AUTH or, in relay mode,
// RELAY. A reply passes first through PreHandlePdu on the network thread, which installs keys and
// decrypts, then through OnPdu on the host thread, which moves the state on and calls the host's
// callback. Failures after that end the link before the callback hears of them, so the next login
// needs a new Initialize. nState, bRelayMode, bKeyInstalled and nErrorCode tie the two threads
// together.
LW_USE_COMPONENT(CYdrLinkwright);

namespace {

// Five minutes. The watchdog compares against this once per tick, so with 1000 ms ticks a silent
// login ends up to about a second after the limit.
const DWORD kInactivityLimitMs = 300000;
const int kWatchdogTickMs = 1000;
// Some of these sends run inside host-thread handlers such as OnConnected, so a longer value would
// hold up the host's message loop for that long.
const int kSendTimeoutMs = 100;
const int kAuthBufferSize = 10240;
// Bounds both the sealed and the plain bytes of a ZEV message. SendZevVerify also uses it as the
// offset of the head that follows the sealed bytes in the same block.
const int kZevBlockSize = 4096;

// Shared by all handlers of the process. Activity stamps and the watchdog's comparison both read
// it through TickNow, so the two are measured on one clock even when it is replaced.
CGameServerLinkwright::TickSource g_tickSource = &GetTickCount;

DWORD TickNow() { return g_tickSource(); }

// OnPdu takes a marked CHGSKEY, IDENT or SYN as the end of the login and ignores a marked ZEV
// reply.
bool IsMarked(const YPDUHEAD* head) { return head->stBase.bMagic == 0xFF; }

}  // namespace

// Null restores GetTickCount. The previous source is returned so that a caller who replaced the
// clock can put it back.
CGameServerLinkwright::TickSource CGameServerLinkwright::SetTickSource(TickSource source)
{
    TickSource previous = g_tickSource;
    g_tickSource = source ? source : &GetTickCount;
    return previous;
}

// ---- construction and release ----------------------------------------------------

CGameServerLinkwright::CGameServerLinkwright()
    : TTimerHolder<CGameServerLinkwright>(this),
      ptrTimeoutTimer(ITimeoutTimer::COMPONENT_ID),
      ptrPicManager(IConnectorManager::COMPONENT_ID)
{
    // A failure is only logged: a constructor has no result to return, and construction goes on.
    if (ywzapi_init_head_meta() != 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CGameServerLinkwright] YPDUHead meta missing");
}

// SecureZeroMemory is used because a compiler may drop an ordinary memset on memory that is about
// to go away. This body wipes secrets only; closing the link and freeing the relay head is the
// work of Uninitialize.
CGameServerLinkwright::~CGameServerLinkwright()
{
    SecureZeroMemory(abRelayKey, sizeof abRelayKey);
    SecureZeroMemory(abSessionKey, sizeof abSessionKey);
    SecureZeroMemory(&stUserLogin, sizeof stUserLogin);
    SecureZeroMemory(abBlob, sizeof abBlob);
    SecureZeroMemory(&stIdentInfo, sizeof stIdentInfo);
}

namespace {
// The nothrow form turns a lack of memory into a null result, which both factories below pass on,
// instead of an exception crossing the component boundary. The fault point forces the same outcome
// on demand.
CGameServerLinkwright* NewHandler()
{
    return LinkFaultAt(GSL_FAULT_CREATE) ? nullptr : new (std::nothrow) CGameServerLinkwright;
}
IComponent* CreateHandlerComponent()
{
    CGameServerLinkwright* handler = NewHandler();
    return handler ? static_cast<TComponent<IComponent>*>(handler) : nullptr;
}
// The result travels as void*, which carries no type to adjust by. The cast to
// IGameServerLinkwright* must therefore happen here, and the receiver must cast back to exactly
// that type, because base classes of one object can lie at different addresses.
void* MakeHandler()
{
    CGameServerLinkwright* handler = NewHandler();
    return handler ? static_cast<IGameServerLinkwright*>(handler) : nullptr;
}
// Registers the factory while static objects are constructed, before any code can ask for a
// handler by this road.
CHandlerFactoryRegistration g_handlerFactory(&MakeHandler);
}  // namespace

LW_REGISTER_COMPONENT(CGameServerLinkwright, GAME_SERVER_LINKWRIGHT_COMPONENT_ID, &CreateHandlerComponent);

// Close comes first because it still needs the link to send CLOSE; the credentials are wiped after
// that. The relay head is kept from one relay login to the next and is freed only here. Its
// pointer is cleared, so a second call frees nothing twice and a later SendRelay allocates a new
// head.
void CGameServerLinkwright::Uninitialize()
{
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::Uninitialize] this = 0x%p", this);
    Close();
    ResetSession();
    StopWatchdog();
    bInitialized = 0;
    free(pRelayHead);
    pRelayHead = nullptr;
    EndPicture();
}

// ---- Initialize and settings -----------------------------------------------------

int CGameServerLinkwright::Initialize(int, int maxBodySize, int encMethod, int paramA, int paramB,
                                      YDRMeta* sendMeta, YDRMeta* recvMeta, int serviceId)
{
    COMPONENT_CALL_GUARD();
    nServiceID = serviceId;
    // This return comes before Close, so a link from an earlier Initialize stays in place when a
    // meta is missing.
    if (!sendMeta || !recvMeta) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::Initialize] a meta is missing: send = 0x%p, recv = 0x%p",
                sendMeta, recvMeta);
        return 0;
    }
    // Ends an earlier link and wipes its credentials. Both calls clear bInitialized, which is why
    // it is set only further down, from the result of the new link's Init.
    Close();
    ResetSession();

    int result = 0;
    TCalvioPtr<IComponent> holder(YDRLINKWRIGHT_COMPONENT_ID);
    // The component is created by number, so its real type is checked before use. Detach follows
    // only once the cast has succeeded: from then on pLink owns the reference, and EndLink gives
    // it back with Release. On a failed cast it stays with the holder.
    CYdrLinkwright* link = dynamic_cast<CYdrLinkwright*>(holder.Get());
    if (link) {
        holder.Detach();
        pLink = link;
        // The sink is in place before the link is initialized or connected, so no notification of
        // this link can come up without a receiver.
        link->SetSink(this);
        InterlockedExchange(&nEncMethod, encMethod);
        link->nServiceID = serviceId;
        result = link->Init(0, maxBodySize, encMethod, paramA, paramB, sendMeta, recvMeta);
        // During the login OnPdu picks its action from the command in the head, so records must
        // arrive with their heads. EnterLoggedIn turns this off again.
        link->SetRecvWithHead(1);
    } else {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::Initialize] the link could not be created");
    }
    // With 0 here CheckReadyToConnect refuses a login, even though pLink may be set.
    bInitialized = result;
    // A failure is logged but does not change the result: a login can go on without the ZEV
    // exchange.
    int zev = zev_proto_init();
    if (zev != 0) LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::Initialize] zev_proto_init failed: %d", zev);
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::Initialize] MaxBodySize = %d, EncMethod = %d, "
            L"ServiceID = %d, result = %d", maxBodySize, encMethod, serviceId, result);
    return result;
}

// Needs a link, so it has to follow Initialize. Without one it returns 0, unlike the time-out
// setters below, which return 1.
int CGameServerLinkwright::SetQueueLength(int bytes)
{
    COMPONENT_CALL_GUARD();
    if (!pLink) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SetQueueLength] no link: %d", bytes);
        return 0;
    }
    return pLink->SetQueueLength(bytes);
}

// Nothing is stored in the handler. Without a link the value is dropped and 1 is returned, so this
// belongs after Initialize, and again after each further Initialize, which brings a new link.
// SetServerConnectTimeout works the same way.
int CGameServerLinkwright::SetProxyTimeout(int milliseconds)
{
    return pLink ? pLink->SetProxyTimeout(milliseconds) : 1;
}
// This and the next call set the same link value as SetProxyTimeout, so among the three the last
// call wins.
int CGameServerLinkwright::SetProxyTimeout2(int milliseconds) { return SetProxyTimeout(milliseconds); }
int CGameServerLinkwright::SetProxyTimeout3(int milliseconds) { return SetProxyTimeout(milliseconds); }

int CGameServerLinkwright::SetServerConnectTimeout(int milliseconds)
{
    return pLink ? pLink->SetServerConnectTimeout(milliseconds) : 1;
}

void CGameServerLinkwright::SetProxyInfo(const ProxyInfo* info)
{
    if (pLink) pLink->SetProxyInfo(info);
}

void CGameServerLinkwright::SetGateway(const wchar_t* address, unsigned short port)
{
    if (pLink) pLink->SetGateway(address, port);
}

void CGameServerLinkwright::SetSendToQos(unsigned char flag)
{
    // The meaning is turned round: a nonzero flag stores 0 in bDontSendToQos and a zero flag
    // stores 1.
    if (pLink) InterlockedExchange(&pLink->bDontSendToQos, flag ? 0 : 1);
}

// The callback is not owned and must outlive its registration. Null is allowed and silences the
// notifications, since each use tests the pointer first.
int CGameServerLinkwright::SetCallback(IGameServerLinkwrightCallback* callback)
{
    pCallback = callback;
    return 1;
}

// ---- queries ----------------------------------------------------------------------

bool CGameServerLinkwright::GetIdentInfo(YPDUIDENTINFO* ident, char* key, int* keyLength)
{
    COMPONENT_CALL_GUARD();
    // keyLength goes in as the room in key and comes out as 16; less room than 16 is refused. On
    // false, none of the outputs has been written. The values exist only after a login: the ident
    // came with IDENT, the key with CHGSKEY or, for a relay, from the relay key.
    if (!bLoggedIn || !ident || !key || !keyLength || *keyLength < 16) return false;
    memcpy(ident, &stIdentInfo, sizeof stIdentInfo);
    memcpy(key, abSessionKey, 16);
    *keyLength = 16;
    return true;
}

// The connection handle is freed only on this (the host) thread, by the link's Close,
// Uninitialize or a failed Send, so reading its error index and socket here is safe.
int CGameServerLinkwright::GetApiErrorCode()
{
    return ywzapi_get_error(pLink ? pLink->GetApiHandle() : nullptr);
}

const char* CGameServerLinkwright::GetApiErrorText()
{
    return ywzapi_get_error_string(pLink ? pLink->GetApiHandle() : nullptr);
}

int CGameServerLinkwright::GetSocket()
{
    // A link can exist without a connection handle, so both are tested; -1 stands for either one
    // missing.
    HWZCLT handle = pLink ? pLink->GetApiHandle() : nullptr;
    return handle ? ywzapi_get_sock(handle) : -1;
}

// ---- error code -----------------------------------------------------------------------

void CGameServerLinkwright::SetError(int code, bool force)
{
    // Both threads write the code, so it is exchanged only if it is still the one just examined.
    // Suppose 0 was read and the network thread then stores GSL_ERR_STOPPED: the exchange fails,
    // the loop reads the code again and leaves it alone. The server's stop thus outlasts the
    // connect or close errors that follow it. Force is for a new login, a successful one, a failed
    // Connect and the stop itself.
    for (;;) {
        LONG current = nErrorCode;
        if (!force && current == GSL_ERR_STOPPED) return;
        if (InterlockedCompareExchange(&nErrorCode, code, current) == current) return;
    }
}

// Hands the handler's current code to the link. It has to run before CloseSession, which sets
// pLink to null and would turn this into a call without effect.
void CGameServerLinkwright::RecordFirstError()
{
    if (pLink) pLink->RecordFirstError(nErrorCode);
}

// ---- connect calls ------------------------------------------------------------------

int CGameServerLinkwright::CheckReadyToConnect(const wchar_t* caller, uint32_t uin)
{
    // EndLink clears both, so after a closed or failed session a new login is refused until
    // Initialize has run again.
    if (!bInitialized || !pLink) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::%ls][%u::0x%p] "
                L"CGameServerLinkwright组件初始化工作没有成功，不能执行登录操作！", caller, uin, this);
        return 0;
    }
    // A second login would overwrite credentials and keys that the running one still uses. The
    // callers ask here before they change any field, so a refusal leaves the current login as it
    // was.
    if (nState != GSL_STATE_IDLE || bLoggedIn) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::%ls][%u::0x%p] a login is under way or logged in "
                L"(state %ld): refused", caller, uin, this, nState);
        return 0;
    }
    return 1;
}

// Restarts the inactivity time on each call but arms the timer only once; bWatchdogOn keeps a
// second tick from being started.
void CGameServerLinkwright::ArmWatchdog()
{
    dwLastActivity = TickNow();
    if (!bWatchdogOn) {
        ArmTick(kWatchdogTickMs, &CGameServerLinkwright::OnWatchdogTick);
        bWatchdogOn = 1;
    }
}

// May be called at any time and repeatedly, which the closing paths do: the flag makes further
// calls do nothing.
void CGameServerLinkwright::StopWatchdog()
{
    if (bWatchdogOn) {
        StopTick();
        bWatchdogOn = 0;
    }
}

// Common end of the two direct logins; the arguments have been checked by the caller. All fields
// are filled before Connect, because notifications may follow as soon as it has started, and they
// read the state, the mode and the credentials. If Connect fails, the state returns to idle but
// the link stays, so another attempt needs no new Initialize. No callback is made then: the caller
// has the result.
int CGameServerLinkwright::StartLogin(const wchar_t* host, unsigned short port, const LoginInfo* login, int authType,
                                      uint32_t blobLength, const char* blob, const wchar_t* caller)
{
    // A new login starts without the codes of the previous one.
    SetError(GSL_ERR_NOTHING_YET, true);
    InterlockedExchange(&nStopReason, 0);
    // Left at 1 by an earlier login, this would make PreHandlePdu turn the results of the new
    // login's records to 0, the CHGSKEY among them.
    InterlockedExchange(&bKeyInstalled, 0);
    memcpy(&stUserLogin, login, sizeof stUserLogin);
    nAuthType = authType;
    if (authType == YCONN_SEC_AUTH_AP) {
        // Clearing first keeps the tail of a longer earlier blob out of the buffer. blobLength
        // cannot exceed abBlob, as CreateInitConnectionEx has checked.
        SecureZeroMemory(abBlob, sizeof abBlob);
        memcpy(abBlob, blob, blobLength);
        nBlobLen = blobLength;
    }
    pLink->ulUin = ulUin;
    pLink->nRelayType = 0;
    pLink->SetWindowMode(1);
    // Makes OnConnected send AUTH and NotifyError use the login callback, even if the login before
    // was a relay.
    InterlockedExchange(&bRelayMode, 0);
    InterlockedExchange(&nState, GSL_STATE_CONNECTING);
    int result = pLink->Connect(host, port);
    if (result) {
        ArmWatchdog();
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::%ls][%u] connecting to %ls:%u, AuthType = %d", caller,
                ulUin, host, port, authType);
    } else {
        InterlockedExchange(&nState, GSL_STATE_IDLE);
        SetError(GSL_ERR_CONNECT, true);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::%ls][%u] the link's Connect failed", caller, ulUin);
    }
    return result;
}

int CGameServerLinkwright::CreateInitConnection(const wchar_t* host, unsigned short port, const LoginInfo* login)
{
    COMPONENT_CALL_GUARD();
    // Has a log line of its own because the general message below does not show the signature
    // length.
    if (login && login->bSigLen == 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateInitConnection] signature length is 0");
    // The signature field holds 128 bytes: a longer length would announce bytes never copied.
    if (!host || port == 0 || !login || login->ulUin == 0 || login->bSigLen == 0 || login->bSigLen > 128) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateInitConnection] bad arguments: host = 0x%p, "
                L"port = %u, login = 0x%p", host, port, login);
        return 0;
    }
    if (!CheckReadyToConnect(L"CreateInitConnection", login->ulUin)) return 0;
    // Set only once the login is accepted, so a refused call leaves the number of the running
    // session alone.
    ulUin = login->ulUin;
    return StartLogin(host, port, login, YCONN_SEC_AUTH_WZUNIFIED, 0, nullptr, L"CreateInitConnection");
}

// The login with a blob in place of the signature, which is why bSigLen is not checked here. The
// blob's length is tested against abBlob before anything else, since StartLogin copies that many
// bytes without a check of its own.
int CGameServerLinkwright::CreateInitConnectionEx(const wchar_t* host, unsigned short port, const LoginInfo* login,
                                                  uint32_t blobLength, const char* blob)
{
    COMPONENT_CALL_GUARD();
    if (blobLength > sizeof abBlob) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateInitConnectionEx] blob length %u above %u",
                blobLength, static_cast<unsigned>(sizeof abBlob));
        return 0;
    }
    if (!host || port == 0 || !login || login->ulUin == 0 || blobLength == 0 || !blob) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateInitConnectionEx] bad arguments: host = 0x%p, "
                L"port = %u, login = 0x%p, blob = 0x%p (%u)", host, port, login, blob, blobLength);
        return 0;
    }
    if (!CheckReadyToConnect(L"CreateInitConnectionEx", login->ulUin)) return 0;
    ulUin = login->ulUin;
    return StartLogin(host, port, login, YCONN_SEC_AUTH_AP, blobLength, blob, L"CreateInitConnectionEx");
}

// Goes on with an ident and key the caller already holds, so no signature is needed. The key may
// have 1 to 256 bytes and the relay type must be above 0, because the direct logins use 0 on the
// link. Unlike StartLogin it fills only the uin of stUserLogin: SendRelay reads nothing else from
// it.
int CGameServerLinkwright::CreateRelayConnection(uint32_t uin, int relayType, const wchar_t* host, unsigned short port,
                                                 const char* key, int keyLength, const YPDUIDENTINFO* ident)
{
    COMPONENT_CALL_GUARD();
    if (uin == 0 || relayType <= 0 || !host || port == 0 || !key || keyLength < 1 || keyLength > 256 || !ident) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateRelayConnection] bad arguments: uin = %u, "
                L"RelayType = %d, host = 0x%p, port = %u, KeyLen = %d", uin, relayType, host, port, keyLength);
        return 0;
    }
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::CreateRelayConnection] host = %ls, port = %u, Pos = %d, "
            L"RelayType = %d", host, port, ident->iPos, relayType);
    if (!CheckReadyToConnect(L"CreateRelayConnection", uin)) return 0;

    SetError(GSL_ERR_NOTHING_YET, true);
    InterlockedExchange(&nStopReason, 0);
    InterlockedExchange(&bKeyInstalled, 0);
    ulUin = uin;
    // Everything the relay needs is in place before the network thread starts, and a
    // short key is completed with zeros, never with an earlier key's bytes.
    stUserLogin.ulUin = uin;
    nRelayType = relayType;
    // SendRelay hands this buffer on without nRelayKeyLen, so the bytes behind a short key matter.
    // With a 16-byte key, bytes 0 to 15 are the caller's and the rest are zero.
    SecureZeroMemory(abRelayKey, sizeof abRelayKey);
    memcpy(abRelayKey, key, keyLength);
    nRelayKeyLen = keyLength;
    memcpy(&stIdentInfo, ident, sizeof stIdentInfo);
    // OnConnected reads this to choose RELAY over AUTH, and PreHandlePdu to decide whether an
    // IDENT completes the login.
    InterlockedExchange(&bRelayMode, 1);
    pLink->SetWindowMode(1);
    pLink->ulUin = uin;
    pLink->nRelayType = relayType;
    InterlockedExchange(&nState, GSL_STATE_CONNECTING);
    int result = pLink->Connect(host, port);
    if (result) {
        ArmWatchdog();
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::CreateRelayConnection][%u] connecting", uin);
    } else {
        InterlockedExchange(&nState, GSL_STATE_IDLE);
        SetError(GSL_ERR_CONNECT, true);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::CreateRelayConnection][%u] the link's Connect failed",
                uin);
    }
    return result;
}

// ---- AUTH, RELAY, SYNACK --------------------------------------------------------------

void CGameServerLinkwright::BuildBaseHead(YPDUHEAD* head, int cmd)
{
    // Fills only the base part. The extension keeps what it holds, which SendSynAck relies on to
    // send the SYN's contents back.
    head->stBase.bMagic = YPDU_MAGIC;
    head->stBase.bVersion = YPDU_VERSION;
    head->stBase.bCmd = static_cast<uint8_t>(cmd);
    head->stBase.bEncHeadLen = 0;
    head->stBase.iHeadLen = 0;
    head->stBase.iBodyLen = 0;
}

// Runs from OnConnected. It returns 1 only when the whole message has left; each failure first
// stores a code and returns 0, and OnConnected then closes the session and reports that code.
int CGameServerLinkwright::SendAuth()
{
    CLinkBlock headBlock(GSL_FAULT_AUTH_HEAD, sizeof(YPDUHEAD));
    if (!headBlock) {
        SetError(GSL_ERR_NO_MEMORY);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendAuth] no memory for the head");
        return 0;
    }
    YPDUHEAD* head = headBlock.As<YPDUHEAD>();
    BuildBaseHead(head, YPDU_CMD_AUTH);
    YPDUEXTAUTHINFO& auth = head->stExt.stAuthInfo;
    auth.iEncMethod = nEncMethod;
    auth.iServiceID = nServiceID;
    auth.iAuthType = nAuthType;
    if (nAuthType == YCONN_SEC_AUTH_WZUNIFIED) {
        auth.stAuthData.stAuthWZUnified.dwUin = stUserLogin.ulUin;
        // The whole signature field is copied, but bLen tells how much of it counts.
        // CreateInitConnection has limited it to 1 to 128.
        auth.stAuthData.stAuthWZUnified.bLen = stUserLogin.bSigLen;
        memcpy(auth.stAuthData.stAuthWZUnified.szSigInfo, stUserLogin.abSig, sizeof stUserLogin.abSig);
    } else if (nAuthType == YCONN_SEC_AUTH_AP) {
        auth.stAuthData.stAuthAP.dwUin = stUserLogin.ulUin;
        auth.stAuthData.stAuthAP.dwLen = nBlobLen;
        memcpy(auth.stAuthData.stAuthAP.szSigInfo, abBlob, nBlobLen);
    } else {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendAuth] unknown AuthType %d", nAuthType);
        SetError(GSL_ERR_PACK);
        return 0;
    }
    int result = 0;
    if (!bInitialized || !pLink) {
        SetError(GSL_ERR_SEND);
    } else {
        // Allocated separately for the encoded message, which carries the login's credentials. It
        // is therefore wiped before free on each way out below, failed packing included.
        char* buffer = static_cast<char*>(LinkCalloc(GSL_FAULT_AUTH_BUFFER, 1, kAuthBufferSize));
        if (!buffer) {
            SetError(GSL_ERR_NO_MEMORY);
            LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendAuth] no memory");
        } else {
            // (A test may leave the packer room for one byte only: the packing then fails.)
            int length = LinkFaultAt(GSL_FAULT_AUTH_PACK) ? 1 : kAuthBufferSize;
            // length goes in as the room in the buffer and comes out as the encoded size, which is
            // the number of bytes to send and to check against.
            int encoded = pLink->YwzapiEncode(buffer, &length, head);
            if (encoded != 0) {
                SetError(GSL_ERR_PACK);
                LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendAuth] encoding AUTH failed: %hs",
                        ydr_error_text(encoded));
            } else {
                // The key is installed before the bytes leave, because the server's answer can
                // reach the network thread before the send returns and is read with this key.
                pLink->YwzapiSetGamekey(reinterpret_cast<const char*>(stUserLogin.abGameKey), nEncMethod);
                int sent = pLink->YnetSendAll(buffer, length, kSendTimeoutMs);
                // A short count is a failure too: the server could do nothing with part of an
                // AUTH, and the rest is not sent again.
                if (sent == length) {
                    // Here the state may follow the send, unlike in SendRelay: PreHandlePdu and
                    // OnPdu accept the CHGSKEY that ends a direct login without looking at the
                    // state.
                    InterlockedExchange(&nState, GSL_STATE_AUTHENTICATING);
                    dwLastActivity = TickNow();
                    InterlockedExchange(&bRelayMode, 0);
                    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::SendAuth][%u] AUTH sent: %d bytes",
                            stUserLogin.ulUin, length);
                    result = 1;
                } else {
                    SetError(GSL_ERR_SEND);
                    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendAuth] sent %d of %d bytes", sent, length);
                }
            }
            SecureZeroMemory(buffer, kAuthBufferSize);
            free(buffer);
        }
    }
    return result;
}

int CGameServerLinkwright::SendRelay()
{
    if (!pLink) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendRelay] no link");
        SetError(GSL_ERR_SEND);
        return 0;
    }
    // Must come before the send, since the IDENT that answers is read with this key. PreHandlePdu
    // later takes the same key back from the link as the session key.
    pLink->YwzapiSetGamekey(reinterpret_cast<const char*>(abRelayKey), nEncMethod);
    // Allocated on the first relay and used again by later ones; Uninitialize frees it. The memset
    // below removes what the last relay left.
    if (!pRelayHead) pRelayHead = static_cast<YPDUHEAD*>(LinkMalloc(GSL_FAULT_RELAY_HEAD, sizeof(YPDUHEAD)));
    if (!pRelayHead) {
        SetError(GSL_ERR_NO_MEMORY);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendRelay] no memory: %lu", GetLastError());
        return 0;
    }
    memset(pRelayHead, 0, sizeof(YPDUHEAD));
    // The server may answer IDENT before the send returns: the state says so first.
    DWORD previousActivity = dwLastActivity;
    dwLastActivity = TickNow();
    InterlockedExchange(&nState, GSL_STATE_AUTHENTICATING);
    int result = pLink->YwzapiBuildRelayMsg(pRelayHead, stUserLogin.ulUin, stIdentInfo.iPos,
                                            reinterpret_cast<const char*>(abRelayKey),
                                            reinterpret_cast<const char*>(stIdentInfo.szIdent), nRelayType,
                                            nEncMethod);
    // Both calls report success with 0, so the message is sent only if it was built, and one test
    // below covers both.
    if (result == 0) result = pLink->YwzapiSendMsg(pRelayHead, nullptr, 0, kSendTimeoutMs);
    if (result == 0) {
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::SendRelay][%u] RELAY sent", stUserLogin.ulUin);
        return 1;
    }
    // The state goes back only if it is still the one set above, so a change made in the meantime
    // is not overwritten.
    InterlockedCompareExchange(&nState, GSL_STATE_CONNECTING, GSL_STATE_AUTHENTICATING);
    dwLastActivity = previousActivity;
    SetError(GSL_ERR_SEND);
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendRelay] building or sending RELAY failed: %d", result);
    return 0;
}

// Called by PreHandlePdu, thus on the network thread, so a SYN is answered without waiting for the
// host's message loop. Returns 1 when the answer was sent, 0 otherwise.
int CGameServerLinkwright::SendSynAck(YPDUHEAD* syn)
{
    CYdrLinkwright* link = pLink;
    if (!link) return 0;
    if (link->YwzapiExtractSyninfo(syn) < 0) {
        SetError(GSL_ERR_SYN);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendSynAck] the SYN could not be read");
        return 0;
    }
    YPDUHEAD* copy = static_cast<YPDUHEAD*>(LinkMalloc(GSL_FAULT_SYNACK_COPY, sizeof(YPDUHEAD)));
    if (!copy) {
        SetError(GSL_ERR_NO_MEMORY);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendSynAck] no memory");
        return 0;
    }
    // The extension filled in by the extraction travels back to the server; only the base head is
    // rebuilt with the new command. Working on a copy leaves the command of the received record as
    // SYN, which OnPdu still needs to recognise it.
    memcpy(copy, syn, sizeof(YPDUHEAD));
    BuildBaseHead(copy, YPDU_CMD_SYNACK);
    int sent = link->YwzapiSendMsg(copy, nullptr, 0, kSendTimeoutMs);
    if (sent < 0) {
        SetError(GSL_ERR_SEND);
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendSynAck] sending SYNACK failed: %d", sent);
    }
    free(copy);
    return sent >= 0 ? 1 : 0;
}

// ---- network thread: the pre-handler ---------------------------------------------------

int CGameServerLinkwright::PreHandlePdu(void* headData, void*, int)
{
    // Result 1 goes with records OnPdu has to act on, and 2 with those finished here: an answered
    // SYN, an IDENT outside a relay login, a ZEV reply that could not be decrypted. -1 means the
    // record could not be read or answered, with the reason already in nErrorCode.
    COMPONENT_CALL_GUARD();
    YPDUHEAD* head = static_cast<YPDUHEAD*>(headData);
    CYdrLinkwright* link = pLink;
    if (!head || !link) return 0;
    int result = 0;
    bool keyNow = false;
    switch (head->stBase.bCmd) {
    case YPDU_CMD_CHGSKEY:
        if (link->YwzapiExtractSessionkey(head, reinterpret_cast<char*>(abSessionKey)) < 0) {
            SetError(GSL_ERR_CHGSKEY);
            LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::PreHandlePdu] CHGSKEY could not be read");
            result = -1;
        } else {
            // Installed at once on this thread, because the very next record may already be
            // ciphered with the new key; waiting for OnPdu on the host thread would be too late.
            link->YwzapiSetGamekey(reinterpret_cast<const char*>(abSessionKey), nEncMethod);
            InterlockedExchange(&link->bKeyReceived, 1);
            LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::PreHandlePdu] session key installed");
            keyNow = true;
            result = 1;
        }
        break;
    case YPDU_CMD_QUEINFO:
        LinkLog(LOG_LEVEL_DEBUG, L"[CGameServerLinkwright::PreHandlePdu] QUEINFO");
        result = 1;
        break;
    case YPDU_CMD_IDENT: {
        // Read into a local first, so a record that cannot be read leaves the stored ident as it
        // was. The local copy is wiped once it has been taken over.
        YPDUIDENTINFO ident = {};
        if (link->YwzapiExtractIdentinfo(head, &ident) != 0) {
            SetError(GSL_ERR_IDENT);
            LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::PreHandlePdu] IDENT could not be read");
            result = -1;
        } else {
            memcpy(&stIdentInfo, &ident, sizeof ident);
            SecureZeroMemory(&ident, sizeof ident);
            // Only a relay login ends with IDENT. No CHGSKEY comes first there, so the relay key
            // that SendRelay installed is fetched from the link as the session key, where
            // GetIdentInfo finds it. In a direct login the ident is just stored and the login
            // waits for CHGSKEY.
            if (nState == GSL_STATE_AUTHENTICATING && bRelayMode) {
                link->GetGameKey(reinterpret_cast<char*>(abSessionKey));
                InterlockedExchange(&link->bKeyReceived, 1);
                keyNow = true;
                result = 1;
            } else {
                result = 2;
            }
            LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::PreHandlePdu] IDENT: Pos = %d, result = %d",
                    stIdentInfo.iPos, result);
        }
        break;
    }
    case YPDU_CMD_STOP:
        // Forced, so the stop replaces whatever code was there. From then on SetError keeps it
        // against unforced codes, and the connection's end that follows is still reported as a
        // stop.
        SetError(GSL_ERR_STOPPED, true);
        InterlockedExchange(&nStopReason, head->stExt.stStop.iStopReason);
        InterlockedExchange(&link->nLinkError, GSL_ERR_STOPPED);
        InterlockedExchange(&link->nStopReason, head->stExt.stStop.iStopReason);
        InterlockedExchange(&link->bRecordError, 0);
        LinkLog(LOG_LEVEL_WARN, L"[CGameServerLinkwright::PreHandlePdu] STOP: reason = %d",
                head->stExt.stStop.iStopReason);
        result = 0;
        break;
    case YPDU_CMD_SYN:
        result = SendSynAck(head) ? 2 : -1;
        LinkLog(LOG_LEVEL_DEBUG, L"[CGameServerLinkwright::PreHandlePdu] SYN answered: %d", result);
        break;
    case YPDU_CMD_ZEV_QUERYRSP:
    case YPDU_CMD_ZEV_VERIFYRSP:
        // The payload is decrypted here, in the record itself, so the host thread gets plain bytes
        // to unpack.
        result = PreHandleZev(head);
        break;
    default:
        result = 0;
        break;
    }
    // Once the session key is in, records go to Recv only: none is announced, so none
    // can be taken by the dispatch when announcements are switched off at login.
    if (bKeyInstalled && result != 2) result = 0;
    // Set after the test above, so the record that brought the key still keeps its own result. A
    // CHGSKEY finds 0, returns 1 and reaches OnPdu to finish the login; a record after it that
    // would give 1 gives 0 instead, while a 2 stays 2.
    if (keyNow) InterlockedExchange(&bKeyInstalled, 1);
    return result;
}

// Encrypts for SendZevVerify on the host thread and decrypts for PreHandleZev on the network
// thread. outLength goes in as the room in out and comes back as the length produced; 0 means
// success. The callers check that length again before they use it.
int CGameServerLinkwright::ZevCipher(const char* in, int length, char* out, int* outLength, bool encrypt)
{
    CYdrLinkwright* link = pLink;
    if (!link) return -1;
    const int method = nEncMethod;
    const bool ciphered = method == YCONN_SEC_WZ || method == YCONN_SEC_AES || method == YCONN_SEC_AES2;
    // The current key is copied under the link lock; the bytes are ciphered with a handle
    // of their own, so the connection's handle is never used outside that lock.
    char key[16] = {};
    // Failing to get the key ends the call only for the three methods that cipher with it; for any
    // other method the work goes on.
    if (link->GetGameKey(key) != 0 && ciphered) return -1;
    HWZCLT handle = nullptr;
    if (ywzapi_create(&handle) != 0) {
        SecureZeroMemory(key, sizeof key);
        return -1;
    }
    ywzapi_set_gamekey(handle, key, method);
    SecureZeroMemory(key, sizeof key);
    char* target = out;
    int result = encrypt ? ywzapi_encrypt(handle, in, length, &target, outLength, 1)
                         : ywzapi_decrypt(handle, in, length, &target, outLength, 0, 1);
    // Reached after success and failure alike, so the temporary handle does not outlive the call.
    ywzapi_free(&handle);
    return result;
}

int CGameServerLinkwright::PreHandleZev(YPDUHEAD* head)
{
    // Both ZEV replies are read and rewritten through stZevQueryRsp, while DispatchZevVerify later
    // reads its reply through stZevVerifyRsp. The two members must keep the same layout.
    YPDUEXTZEVRA& zev = head->stExt.stZevQueryRsp;
    int length = zev.wLen;
    // The length comes from the network and must lie between 1 and 4095. A reply outside that
    // range is dropped with result 2, and the login goes on without it.
    if (length < 1 || length >= kZevBlockSize || !pLink || !pLink->GetApiHandle()) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::PreHandleZev] Cmd %d dropped: Len = %d",
                head->stBase.bCmd, length);
        return 2;
    }
    CLinkBlock block(GSL_FAULT_ZEV_PLAIN, kZevBlockSize);
    int plainLength = kZevBlockSize;
    // The block is tested first because the cipher call writes into it. Decrypting into a separate
    // block also means that a failed attempt leaves the record unchanged.
    if (!block ||
        ZevCipher(reinterpret_cast<const char*>(zev.szZevraBuffer), length, block.As<char>(), &plainLength, false) != 0 ||
        plainLength < 0 || plainLength > kZevBlockSize) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::PreHandleZev] Cmd %d not decrypted: Len = %d%ls",
                head->stBase.bCmd, length, block ? L"" : L" (no memory)");
        return 2;
    }
    // Plain bytes replace the sealed ones and wLen follows them, so the dispatch methods need to
    // know nothing of the cipher.
    memcpy(zev.szZevraBuffer, block.As<char>(), plainLength);
    zev.wLen = static_cast<uint16_t>(plainLength);
    LinkLog(LOG_LEVEL_DEBUG, L"[CGameServerLinkwright::PreHandleZev] Cmd %d decrypted: %d bytes",
            head->stBase.bCmd, plainLength);
    return 1;
}

// ---- host thread: link notifications ----------------------------------------------------

int CGameServerLinkwright::OnConnected()
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnConnected][%u] relay = %ld", ulUin, bRelayMode);
    int sent = bRelayMode ? SendRelay() : SendAuth();
    if (!sent) {
        // The order matters: the code goes to the link while there is one, then the session ends,
        // and the callback comes last, when the state is idle again. The code outlasts the close
        // because EndLink replaces only a 0.
        RecordFirstError();
        CloseSession();
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnConnected] the login could not be sent: %ld",
                nErrorCode);
        NotifyError();
    }
    return 1;
}

int CGameServerLinkwright::OnConnectFailed(int code)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnConnectFailed] code = %d", code);
    ReportError(GSL_ERR_CONNECT);
    return 1;
}

int CGameServerLinkwright::OnClosed(int code)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnClosed] code = %d, state = %ld, logged in = %ld", code,
            nState, bLoggedIn);
    // After a login there is no callback: the close is noted only if no other code is stored.
    // During a login it counts as a failed connect. In the idle state nothing is left to report.
    if (bLoggedIn) {
        InterlockedCompareExchange(&nErrorCode, GSL_ERR_CLOSED, 0);
    } else if (nState == GSL_STATE_CONNECTING || nState == GSL_STATE_AUTHENTICATING) {
        // After a server's stop, nErrorCode already holds GSL_ERR_STOPPED. SetError inside
        // ReportError then refuses GSL_ERR_CONNECT, and the callback gets the stop code.
        ReportError(GSL_ERR_CONNECT);
    }
    return 1;
}

int CGameServerLinkwright::OnPdu(void* headData, void*, int bodyCapacity)
{
    COMPONENT_CALL_GUARD();
    YPDUHEAD* head = static_cast<YPDUHEAD*>(headData);
    // Once logged in, the host takes records through Recv, so an announcement still on its way is
    // only logged.
    if (bLoggedIn) {
        LinkLog(LOG_LEVEL_DEBUG, L"[CGameServerLinkwright::OnPdu] after login: Cmd = %d, capacity = %d",
                head ? head->stBase.bCmd : -1, bodyCapacity);
        return 1;
    }
    // Any record before login counts as progress, so a player waiting in the queue is not timed
    // out as long as messages keep coming within the five minutes.
    dwLastActivity = TickNow();
    // A notification can still arrive after the link has been given up; it is dropped.
    if (!head || !pLink) return 1;
    switch (head->stBase.bCmd) {
    case YPDU_CMD_CHGSKEY:
        if (IsMarked(head)) {
            FailurePath();
        } else {
            // The login state is complete before the callback runs, so the host may already call
            // Recv or GetIdentInfo from inside it.
            EnterLoggedIn();
            LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnPdu][%u] logged in", ulUin);
            if (pCallback) pCallback->OnLoginOk(this);
        }
        break;
    case YPDU_CMD_QUEINFO: {
        // The callback gets a pointer to this local copy, which is gone once the call returns; a
        // host that wants the numbers later has to copy them.
        YPDUEXTQUEINFO info = head->stExt.stQueInfo;
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnPdu] QUEINFO: Pos = %d, Max = %d, WaitTime = %d",
                info.iPos, info.iMax, info.iWaitTime);
        if (pCallback) pCallback->OnQueueInfo(this, &info);
        break;
    }
    case YPDU_CMD_IDENT:
        if (IsMarked(head)) {
            FailurePath();
        } else if (nState == GSL_STATE_AUTHENTICATING && bRelayMode) {
            EnterLoggedIn();
            LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnPdu][%u] relayed", ulUin);
            if (pCallback) pCallback->OnRelayOk(this);
        }
        break;
    case YPDU_CMD_STOP:
        LinkLog(LOG_LEVEL_WARN, L"[CGameServerLinkwright::OnPdu] STOP: reason = %d", head->stExt.stStop.iStopReason);
        // Only passes the reason on. The session is not ended here; that follows when the link
        // reports the close.
        if (pCallback) pCallback->OnStop(this, head->stExt.stStop.iStopReason);
        break;
    case YPDU_CMD_SYN:
        if (IsMarked(head)) FailurePath();
        break;
    case YPDU_CMD_ZEV_QUERYRSP:
        // An unreadable verification reply is ignored rather than ending the login, unlike a
        // failed key exchange.
        if (!IsMarked(head)) DispatchZevQuery(head);
        break;
    case YPDU_CMD_ZEV_VERIFYRSP:
        if (!IsMarked(head)) DispatchZevVerify(head);
        break;
    default:
        LinkLog(LOG_LEVEL_DEBUG, L"[CGameServerLinkwright::OnPdu] Cmd = %d before login", head->stBase.bCmd);
        break;
    }
    return 1;
}

void CGameServerLinkwright::DispatchZevQuery(YPDUHEAD* head)
{
    CLinkBlock block(GSL_FAULT_ZEV_QUERY, sizeof(ZEV_QUERY_RSP));
    if (!block) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::DispatchZevQuery] no memory");
        return;
    }
    ZEV_QUERY_RSP* response = block.As<ZEV_QUERY_RSP>();
    // A local copy, because the unpacker takes the length by address. DispatchZevVerify does the
    // same.
    int length = head->stExt.stZevQueryRsp.wLen;
    int unpacked = zev_query_rsp_unpack(response, reinterpret_cast<const char*>(head->stExt.stZevQueryRsp.szZevraBuffer),
                                        &length);
    if (unpacked != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::DispatchZevQuery] not unpacked: %d", unpacked);
        return;
    }
    // Any other result means that there is nothing to verify; the callback is not called and the
    // login goes on.
    if (response->chResult != ZEV_Query_Rsp_Result_Yes) {
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::DispatchZevQuery] Result = %d: no verification",
                response->chResult);
        return;
    }
    const ZEV_QUERY_RSP_BODY_YES& yes = response->stBody.stCheckYes;
    int count = yes.bZvItemNum;
    // Every one of the record's item slots may carry a factor.
    if (count < 1 || count > ZEV_MAX_ITEMS || yes.wQuerySigLen > sizeof yes.szQuerySigBuff) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::DispatchZevQuery] ZvItemNum = %d, QuerySigLen = %u",
                count, yes.wQuerySigLen);
        return;
    }
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::DispatchZevQuery] %d factors", count);
    // The signature and the items point into the block that belongs to this call. They are valid
    // only until the callback returns.
    if (pCallback) pCallback->OnZevQuery(yes.szQuerySigBuff, yes.wQuerySigLen, count, yes.astItems, yes.bCommZvItem);
}

void CGameServerLinkwright::DispatchZevVerify(YPDUHEAD* head)
{
    // Decodes the answer to SendZevVerify; a bResult of 0 means verified. A refusal does not end
    // the session here: the host gets the server's text, or null if there is none.
    ZEV_VERIFY_RSP response = {};
    int length = head->stExt.stZevVerifyRsp.wLen;
    int unpacked =
        zev_verify_rsp_unpack(&response, reinterpret_cast<const char*>(head->stExt.stZevVerifyRsp.szZevraBuffer), &length);
    if (unpacked != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::DispatchZevVerify] not unpacked: %d", unpacked);
        return;
    }
    if (response.bResult == 0) {
        LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::DispatchZevVerify] verified");
        if (pCallback) pCallback->OnZevVerifyOk();
        return;
    }
    const ZEV_VERIFY_RSP_FAIL& fail = response.stBodyInfo.stVerifyFail;
    // The announced length is cut to the field's size, so a larger number from the server cannot
    // lead to reading past it.
    int textLength = fail.wErrInfoLen;
    if (textLength > static_cast<int>(sizeof fail.szErrInfo)) textLength = sizeof fail.szErrInfo;
    // The server's UTF-8 text goes straight to UTF-16: nothing is lost to a code page.
    wchar_t text[sizeof fail.szErrInfo + 1];
    // MultiByteToWideChar fails for a source length of 0, so an empty text skips it. With an
    // explicit length it adds no terminator, which is why one is written below.
    int converted = textLength > 0 ? MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(fail.szErrInfo),
                                                         textLength, text, sizeof fail.szErrInfo)
                                   : 0;
    if (converted < 0) converted = 0;
    text[converted] = L'\0';
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::DispatchZevVerify] refused: Result = %d", response.bResult);
    if (pCallback) pCallback->OnZevVerifyFail(converted > 0 ? text : nullptr);
}

// ---- login state ---------------------------------------------------------------------------

void CGameServerLinkwright::EnterLoggedIn()
{
    // From here on bLoggedIn, not nState, keeps a second login out: the state returns to idle
    // because no connect is under way any more.
    InterlockedExchange(&bLoggedIn, 1);
    InterlockedExchange(&nState, GSL_STATE_IDLE);
    StopWatchdog();
    // Zero tells the watchdog that there is nothing to measure.
    dwLastActivity = 0;
    SetError(GSL_OK, true);
    // Undoes the login settings: Recv now yields records without heads, and the link stops
    // announcing them through the window. pLink is set, as OnPdu checked it before coming here.
    pLink->SetRecvWithHead(0);
    pLink->SetWindowMode(0);
}

// For records that PreHandlePdu has marked as failed. It sets no code of its own, because the
// reason was stored on the network thread; ReportError is the counterpart for failures first seen
// on the host thread.
void CGameServerLinkwright::FailurePath()
{
    RecordFirstError();
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::FailurePath] code = %ld", nErrorCode);
    CloseSession();
    NotifyError();
}

void CGameServerLinkwright::NotifyError()
{
    if (!pCallback) return;
    // Works after CloseSession because closing changes neither bRelayMode nor a code already set.
    if (bRelayMode) pCallback->OnRelayError(this, nErrorCode);
    else pCallback->OnLoginError(this, nErrorCode);
}

void CGameServerLinkwright::ReportError(int code)
{
    // The code is recorded before the link closes, so that its final report carries it.
    if (pLink) pLink->RecordFirstError(code);
    CloseSession();
    // Not forced, so a stop from the server stays the reported reason. The link has been given the
    // plain code above, hence the two may differ.
    SetError(code);
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::ReportError] code = %d, reported = %ld", code, nErrorCode);
    NotifyError();
}

void CGameServerLinkwright::OnWatchdogTick(int)
{
    COMPONENT_CALL_GUARD();
    if (nState == GSL_STATE_IDLE || dwLastActivity == 0) return;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, or 512 ms. Exactly 300000 ms is still within the limit.
    if (TickNow() - dwLastActivity <= kInactivityLimitMs) return;
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnWatchdogTick] no progress within %lu ms",
            kInactivityLimitMs);
    ReportError(GSL_ERR_TIMEOUT);
}

// Wipes what belongs to one session and demands a new Initialize. nErrorCode and bRelayMode are
// left alone, since NotifyError still reads them after the close.
void CGameServerLinkwright::ResetSession()
{
    SecureZeroMemory(&stIdentInfo, sizeof stIdentInfo);
    SecureZeroMemory(abSessionKey, sizeof abSessionKey);
    SecureZeroMemory(&stUserLogin, sizeof stUserLogin);
    bInitialized = 0;
    StopWatchdog();
    InterlockedExchange(&nState, GSL_STATE_IDLE);
}

// Closes first, so the link has lost its sink before the fields that PreHandlePdu writes are
// wiped.
void CGameServerLinkwright::CloseSession()
{
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::CloseSession] this = 0x%p", this);
    Close();
    ResetSession();
}

// ---- Close, Abort, Send, Recv ---------------------------------------------------------------

int CGameServerLinkwright::EndLink(int sendClose)
{
    CYdrLinkwright* link = pLink;
    if (link) {
        // CLOSE can be sent only while the connection handle exists. Abort passes 0 and leaves it
        // out; a failed send does not stop the teardown.
        if (sendClose && link->GetApiHandle()) {
            YPDUHEAD head = {};
            BuildBaseHead(&head, YPDU_CMD_CLOSE);
            InterlockedExchange(&link->bRecordError, 0);
            int sent = link->YwzapiSendMsg(&head, nullptr, 0, kSendTimeoutMs);
            LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::Close] CLOSE sent: %d", sent);
        }
        // Detached before closing, so the link's own closing notice does not come back into
        // OnClosed and report an error for an intended end.
        link->SetSink(nullptr);
        link->Close();
        // Cleared before the reference is given back, so no later call can reach the link through
        // this pointer.
        pLink = nullptr;
        link->Release(0);
    }
    // This part runs without a link too, which makes repeated calls harmless. The exchange at the
    // end stores GSL_ERR_CLOSED only over a 0, so an earlier error stays readable.
    InterlockedExchange(&bLoggedIn, 0);
    // Without a link no login can go on: the next one needs a new Initialize, and a
    // watchdog of the ended attempt must not fire later.
    bInitialized = 0;
    StopWatchdog();
    InterlockedExchange(&nState, GSL_STATE_IDLE);
    InterlockedCompareExchange(&nErrorCode, GSL_ERR_CLOSED, 0);
    return 1;
}

int CGameServerLinkwright::Close()
{
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::Close] link = 0x%p", pLink);
    return EndLink(1);
}

// Ends the link like Close but sends the server no CLOSE message.
int CGameServerLinkwright::Abort()
{
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::Abort] link = 0x%p", pLink);
    return EndLink(0);
}

int CGameServerLinkwright::Send(const char* buffer, int length)
{
    // Only the link is required, not a finished login; 0 is returned without one.
    if (!pLink) return 0;
    int result = pLink->Send(buffer, length);
    LinkLog(LOG_LEVEL_TRACE, L"[CGameServerLinkwright::Send] len = %d, result = %d", length, result);
    return result;
}

// Before the login, and after the link is gone, the result is the stored error code and the buffer
// stays untouched. Otherwise it is whatever the link's Recv returns.
int CGameServerLinkwright::Recv(char* buffer, int capacity)
{
    if (!bLoggedIn || !pLink) return nErrorCode;
    return pLink->Recv(buffer, capacity);
}

// ---- ZEV verification request ----------------------------------------------------------------

int CGameServerLinkwright::SendZevVerify(const ZEV_VERIFY_REQ* request, char* netBuffer, int* length)
{
    if (!request || !netBuffer || !length) return -1;
    if (!pLink || !pLink->GetApiHandle()) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendZevVerify] no connection");
        return -1;
    }
    // length goes in as the room in netBuffer and comes out as the packed size, which the
    // encryption below then uses. netBuffer is the caller's working space and still holds the
    // plain request after the call.
    int result = zev_verify_req_pack(request, netBuffer, length);
    if (result != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendZevVerify] not packed: %d", result);
        return result;
    }
    // The sealed bytes and the head in one block.
    CLinkBlock block(GSL_FAULT_ZEV_VERIFY, kZevBlockSize + sizeof(YPDUHEAD));
    if (!block) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendZevVerify] no memory");
        return -1;
    }
    char* sealed = block.As<char>();
    int sealedLength = kZevBlockSize;
    result = ZevCipher(netBuffer, *length, sealed, &sealedLength, true);
    if (result != 0 || sealedLength < 0 || sealedLength > kZevBlockSize) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendZevVerify] not encrypted: %d", result);
        return result != 0 ? result : -1;
    }
    // The head starts at byte 4096, right behind the room for the sealed bytes, so filling it
    // cannot overwrite what is copied into it next.
    YPDUHEAD* head = reinterpret_cast<YPDUHEAD*>(sealed + kZevBlockSize);
    BuildBaseHead(head, YPDU_CMD_ZEV_VERIFYREQ);
    // The check above limits the value to 4096, so nothing is lost in 16 bits.
    head->stExt.stZevVerifyReq.wLen = static_cast<uint16_t>(sealedLength);
    memcpy(head->stExt.stZevVerifyReq.szZevraBuffer, sealed, sealedLength);
    result = pLink->YwzapiSendMsg(head, nullptr, 0, kSendTimeoutMs);
    if (result < 0) LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::SendZevVerify] not sent: %d", result);
    return result;
}

// ---- data-representation services ------------------------------------------------------------

YDRMeta* CGameServerLinkwright::LoadMetaFromFile(const char* path, const char* metaName)
{
    YDRMetalib* lib = nullptr;
    int result = ydr_load_metalib(&lib, path);
    if (result != 0 || !lib) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::LoadMetaFromFile] %hs not loaded: %hs",
                path ? path : "(null)", ydr_error_text(result));
        return nullptr;
    }
    // The library is not freed, because the meta handed out was looked up in it. Without a name
    // the result is null even though the file was loaded.
    return metaName ? ydr_get_meta_by_name(lib, metaName) : nullptr;
}

YDRMeta* CGameServerLinkwright::LoadMetaFromBuffer(const char* buffer, int length, const char* metaName)
{
    YDRMetalib* lib = nullptr;
    // The loader takes the length by address, so it gets a copy; the rest works as in
    // LoadMetaFromFile.
    int used = length;
    int result = ydr_load_metalib_from_buffer(&lib, buffer, &used);
    if (result != 0 || !lib) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::LoadMetaFromBuffer] not loaded: %hs",
                ydr_error_text(result));
        return nullptr;
    }
    return metaName ? ydr_get_meta_by_name(lib, metaName) : nullptr;
}

// The casts in the two methods below depend on this: they pass the caller's buffer as the
// library's own type, so length changes made by the library show up in the caller's structure.
static_assert(sizeof(GslDataBuffer) == sizeof(YDRBuffer) && offsetof(GslDataBuffer, len) == offsetof(YDRBuffer, len),
              "GslDataBuffer mirrors YDRBuffer");

// Converts from host to network form, UnpackData the other way round. In both the destination
// comes before the source, and the last argument is ignored: the library is given 0.
int CGameServerLinkwright::PackData(YDRMeta* meta, GslDataBuffer* net, GslDataBuffer* host, int)
{
    return ydr_host_to_net(meta, reinterpret_cast<YDRBuffer*>(net), reinterpret_cast<YDRBuffer*>(host), 0);
}

int CGameServerLinkwright::UnpackData(YDRMeta* meta, GslDataBuffer* host, GslDataBuffer* net, int)
{
    return ydr_net_to_host(meta, reinterpret_cast<YDRBuffer*>(host), reinterpret_cast<YDRBuffer*>(net), 0);
}

const char* CGameServerLinkwright::GetYdrErrorText(int code) { return ydr_error_text(code); }

// ---- unified signature -------------------------------------------------------------------------

int CGameServerLinkwright::BuildUnifiedSig(uint32_t uin, const char* key, int keyLength, char* output,
                                           int* outputLength)
{
    // The number is stored even if the arguments are refused below, and it reaches the link too if
    // there is one.
    ulUin = uin;
    if (pLink) pLink->ulUin = uin;
    // The output needs room for at least 128 bytes and the key at least 16; keyLength is not
    // passed any further.
    if (!output || !outputLength || *outputLength < 128 || !key || keyLength < 16) return 0;
    CWinSockInit winsock;  // balanced, unlike a bare WSAStartup
    char name[256] = {};
    // Only 255 of the 256 zeroed bytes are offered, so the name stays terminated even if it fills
    // them.
    if (gethostname(name, 255) != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::BuildUnifiedSig] gethostname failed: %d",
                WSAGetLastError());
        return 0;
    }
    hostent* entry = gethostbyname(name);
    if (!entry) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::BuildUnifiedSig] gethostbyname(%hs) failed: %d", name,
                WSAGetLastError());
        return 0;
    }
    // The address list ends with a null entry, so a null first entry means that the host has no
    // address.
    if (!entry->h_addr_list || !entry->h_addr_list[0]) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::BuildUnifiedSig] no address for %hs", name);
        return 0;
    }
    uint32_t address = 0;
    // gethostbyname yields IPv4 addresses, 4 bytes each in network order. They are copied as they
    // are, without swapping, and only the first one goes into the signature.
    memcpy(&address, entry->h_addr_list[0], 4);
    YWZUNIFIEDAUTHINFO info = {};
    int result = ywzapi_build_unified_sig(&info, uin, YWZAPI_UNIFIED_SIG_KEY, key, address);
    if (result != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::BuildUnifiedSig] not built: %d", result);
        SecureZeroMemory(&info, sizeof info);
        return 0;
    }
    int built = 0;
    // The real length is known only now. With room for 128 and a signature of 120 bytes, 120 are
    // copied and outputLength becomes 120. If the room is too small, nothing is written,
    // outputLength keeps its value and the result is 0.
    if (*outputLength >= info.bLen) {
        memcpy(output, info.szSigInfo, info.bLen);
        *outputLength = info.bLen;
        built = 1;
    }
    LinkLog(built ? LOG_LEVEL_NOTICE : LOG_LEVEL_ERROR,
            L"[CGameServerLinkwright::BuildUnifiedSig][%u] length %d, room %d", uin, info.bLen, *outputLength);
    SecureZeroMemory(&info, sizeof info);
    return built;
}
