// The link's network thread: connecting (direct, HTTP CONNECT, SOCKS5, gateway), the
// receive loop that hands every PDU to the owner's pre-handler and queues the records
// for the host thread, and the client-API wrappers that both threads use under the
// link lock.
#include "handler/link_thread.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "handler/link_faults.h"
#include "handler/link_log.h"
#include "ycltapi/ywzapi.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"
#include "ynet/ynet.h"

namespace {

// The argument block handed to the thread (freed, wiped, by the thread).
#pragma pack(push, 1)
struct LinkThreadArg {
    CYdrLinkwright* link;
    HWND window;
    wchar_t host[260];
    int32_t port;
    ProxyInfo proxy;
};
#pragma pack(pop)
// Packed, with 4-byte pointers and 2-byte characters, the fields before the proxy take 4 + 4 + 520
// + 4 = 532 bytes, which leaves 1632 for ProxyInfo. A change to either structure stops the build
// here.
static_assert(sizeof(LinkThreadArg) == 2164, "LinkThreadArg");

// Byte offsets into a received head: the command is a single byte, the two lengths are 32-bit
// values read in host byte order.
enum { PDU_OFFSET_CMD = 2, PDU_OFFSET_HEADLEN = 4, PDU_OFFSET_BODYLEN = 8 };

// The network thread waits for its socket on an event rather than in select: a thread
// blocked in select on a socket makes every send on it from the host thread about
// twice as slow (Wine). Without the event, receives wait in select as before.
class CReadableEvent {
public:
    // Any failure leaves m_event invalid and Ready false, and the receive loop then lets the
    // receive call do the waiting. A successful WSAEventSelect also makes the socket non-blocking.
    explicit CReadableEvent(int socket) : m_socket(socket)
    {
        if (socket < 0) return;
        m_event = WSACreateEvent();
        if (m_event != WSA_INVALID_EVENT && WSAEventSelect(socket, m_event, FD_READ | FD_CLOSE) != 0) {
            WSACloseEvent(m_event);
            m_event = WSA_INVALID_EVENT;
        }
    }
    ~CReadableEvent() { Stop(); }
    bool Ready() const { return m_event != WSA_INVALID_EVENT; }
    // Up to `milliseconds` for bytes (or the end of the stream); re-armed by the next receive.
    void Wait(int milliseconds)
    {
        // A signal that arrives between the wait and the reset is wiped, but no bytes are lost:
        // the loop calls receive again before its next wait, and that call finds them.
        WaitForSingleObject(m_event, milliseconds);
        WSAResetEvent(m_event);
    }
    // The socket goes back to plain use (it stays non-blocking).
    void Stop()
    {
        // Makes a second call harmless: Run stops the event before draining, and the destructor
        // calls Stop again.
        if (!Ready()) return;
        // The socket is detached from the event before the event is closed, so that Winsock does
        // not signal a closed handle.
        WSAEventSelect(m_socket, nullptr, 0);
        WSACloseEvent(m_event);
        m_event = WSA_INVALID_EVENT;
    }

private:
    int m_socket;
    WSAEVENT m_event = WSA_INVALID_EVENT;
};

int HeadCmd(const unsigned char* head) { return head[PDU_OFFSET_CMD]; }
int32_t HeadField(const unsigned char* head, int offset)
{
    int32_t value;
    // Copied bytewise because the head may lie in the ring at an address that is not aligned for a
    // 32-bit read.
    memcpy(&value, head + offset, sizeof value);
    return value;
}

int MapApiLevel(int priority)
{
    switch (priority) {
    case 200: return LOG_LEVEL_FATAL;
    case 300: return LOG_LEVEL_ERROR;
    case 600: return LOG_LEVEL_NOTICE;
    case 700: return LOG_LEVEL_DEBUG;
    // Priorities outside the four above, 400 for example, become trace lines instead of being
    // dropped.
    default: return LOG_LEVEL_TRACE;
    }
}

int WriteApiLog(int priority, const char* format, va_list args)
{
    if (!LogMayWrite()) return 0;  // no logger: the line is not worth forming
    char text[2048];
    // A longer line is cut to 2047 characters.
    vsnprintf(text, sizeof text, format, args);
    text[sizeof text - 1] = 0;
    wchar_t wide[2048];
    AnsiToWide(text, wide, 2048);
    // The finished text goes in as an argument, not as the format, so a percent sign in it is not
    // interpreted again.
    LinkLog(MapApiLevel(priority), L"%ls", wide);
    return 0;
}

int YwzapiLogCallback(HWZCLT, int priority, void* user, const char* format, va_list args)
{
    // The user pointer is the link given at registration. It is only tested here, so the callback
    // does not touch the link's state.
    if (!user || !format) return -1;
    return WriteApiLog(priority, format, args);
}

int GatewayLogCallback(int priority, void* user, const char* format, va_list args)
{
    if (!user || !format) return -1;
    return WriteApiLog(priority, format, args);
}

}  // namespace

// Access to the link's private fields for the thread.
struct LinkThreadAccess {
    static void SetSocketBuffer(int socket, int option, int wanted, CYdrLinkwright* link);
    static int ConfigureHandle(CYdrLinkwright* link, HWZCLT handle);
    static HWZCLT ConnectServer(CYdrLinkwright* link, const wchar_t* host, int port, const ProxyInfo* proxy);
    static int CallPreHandler(CYdrLinkwright* link, void* head, void* body, int bodyLength);
    static void PostToWindow(CYdrLinkwright* link, UINT message);
    static void ServiceStatistics(CYdrLinkwright* link, time_t now);
    // One WM_YDRLINK_DATA per record that entered the ring to be announced, while
    // window mode is on.
    static void AnnounceRecords(CYdrLinkwright* link, CRecordWriter& writer);
    static unsigned Run(LinkThreadArg* argument);
};

void LinkThreadAccess::SetSocketBuffer(int socket, int option, int wanted, CYdrLinkwright* link)
{
    const bool send = option == SO_SNDBUF;
    const wchar_t* where = send ? L"[CYdrLinkwright::SetSendBufferLength]" : L"[CYdrLinkwright::SetReceiveBufferLength]";
    const wchar_t* what = send ? L"SendBuf" : L"RecvBuf";
    int current = 0;
    int length = sizeof current;
    if (getsockopt(socket, SOL_SOCKET, option, reinterpret_cast<char*>(&current), &length) != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"%ls Get TCP %ls using getsockopt fail: OSErrCode = %d, this = 0x%x", where, what,
                WSAGetLastError(), link);
        return;
    }
    // Buffers are only ever raised: with 65536 wanted, a socket that already has 131072 keeps it.
    if (static_cast<unsigned>(current) >= static_cast<unsigned>(wanted)) return;
    if (setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&wanted), sizeof wanted) != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"%ls Set TCP %ls len [%d] using setsockopt fail: OSErrCode = %d, this = 0x%x", where,
                what, wanted, WSAGetLastError(), link);
        return;
    }
    length = sizeof current;
    if (getsockopt(socket, SOL_SOCKET, option, reinterpret_cast<char*>(&current), &length) != 0)
        LinkLog(LOG_LEVEL_ERROR, L"%ls Get TCP %ls using getsockopt fail: OSErrCode = %d, this = 0x%x", where, what,
                WSAGetLastError(), link);
}

// Applies the owner's settings to a fresh connection. Returns 0 for a missing handle or refused
// metas, but ConnectServer only logs that result and keeps the connection.
int LinkThreadAccess::ConfigureHandle(CYdrLinkwright* link, HWZCLT handle)
{
    if (!handle) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConfigureHandle] no handle, this = 0x%p", link);
        return 0;
    }
    // Parameters are passed on only as a positive pair, and the metas below only when both are
    // present; otherwise the handle keeps what it was created with.
    if (link->nParamA > 0 && link->nParamB > 0) ywzapi_set_params(handle, link->nParamA, link->nParamB);
    if (link->pSendMeta && link->pRecvMeta) {
        if (ywzapi_set_metas(handle, link->pSendMeta, link->pRecvMeta) != 0) {
            const char* text = ywzapi_get_error_string(handle);
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConfigureHandle] ywzapi_set_metas fail: ErrorCode = %d, "
                    L"ErrorString = %hs", ywzapi_get_error(handle), text ? text : "");
            return 0;
        }
    }
    return 1;
}

// Tries one of four routes: direct, through a proxy tunnel, through the gateway, or through a
// tunnel to the gateway. Returns a connected handle that the caller owns, or null after freeing
// whatever a failed attempt left. It blocks for as long as the connect calls take, so it belongs
// on the network thread.
HWZCLT LinkThreadAccess::ConnectServer(CYdrLinkwright* link, const wchar_t* host, int port, const ProxyInfo* proxy)
{
    if (!link || !host || !host[0] || port == 0) {
        LinkLog(LOG_LEVEL_TRACE, L"[CYdrLinkwright::ConnectServer] nothing to connect to");
        return nullptr;
    }
    wchar_t target[260];
    SafeSnwprintf(target, 260, 259, L"%ls:%d", host, port);
    char targetAnsi[260];
    WideToAnsi(target, targetAnsi, sizeof targetAnsi);
    char hostAnsi[260];
    WideToAnsi(host, hostAnsi, sizeof hostAnsi);
    char gateway[20];
    WideToAnsi(link->szGatewayAddr, gateway, sizeof gateway);
    const int connectTimeout = CYdrLinkwright::GetServerConnectTimeout();
    const int proxyTimeout = CYdrLinkwright::GetProxyTimeout();
    const int proxyType = proxy ? proxy->nProxyType : 0;

    HWZCLT handle = nullptr;
    int result = -1;
    if (!link->bGateway && proxyType == PROXY_TYPE_NONE) {
        result = ywzapi_connect(targetAnsi, connectTimeout, &handle);
    } else {
        bool failed = false;
        // With a gateway set, the tunnel leads to the gateway and not to the server; the gateway
        // step further down then names the server.
        if (proxyType != PROXY_TYPE_NONE) {
            uint32_t dstIp;
            uint16_t dstPort;
            if (link->bGateway) {
                dstIp = inet_addr(gateway);
                // Both the address and the port are in network byte order: port 8000 (0x1F40) is
                // stored as the bytes 1F 40.
                dstPort = htons(link->usGatewayPort);
            } else {
                dstIp = inet_addr(hostAnsi);
                dstPort = htons(static_cast<uint16_t>(port));
            }
            wchar_t proxyHost[33] = {};
            memcpy(proxyHost, proxy->szProxyHost, sizeof proxy->szProxyHost);
            char proxyHostAnsi[64];
            WideToAnsi(proxyHost, proxyHostAnsi, sizeof proxyHostAnsi);
            char proxyAddr[64];
            snprintf(proxyAddr, sizeof proxyAddr, "%s:%d", proxyHostAnsi, proxy->usProxyPort);
            if (dstIp == INADDR_NONE) {
                // A host name cannot be named to the tunnel: it takes dotted addresses.
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] the tunnel target is not a dotted address: "
                        L"proxy = %hs, target = %ls", proxyAddr, target);
                failed = true;
            } else if (proxyType == PROXY_TYPE_HTTP) {
                YHTTPPROXYPARAM param = {};
                memcpy(param.szProxyAddr, proxyAddr, sizeof proxyAddr);
                param.dwDstIP = dstIp;
                param.wDstPort = dstPort;
                param.iTimeout = proxyTimeout;
                memcpy(param.szUser, proxy->szUserName, sizeof param.szUser);
                // The password field: the 64 bytes of the password, then the 64 further bytes.
                memcpy(param.szPasswd, proxy->szPassword, 64);
                memcpy(param.szPasswd + 64, proxy->szPasswordExt, 64);
                result = ywzapi_connect_by_httpproxy(&param, connectTimeout, &handle);
                // The parameter block holds the proxy password, so it is wiped as soon as the
                // connect call returns, whatever its result.
                SecureZeroMemory(&param, sizeof param);
            } else if (proxyType == PROXY_TYPE_SOCKS5) {
                YSOCK5PROXYPARAM param = {};
                memcpy(param.szProxyAddr, proxyAddr, sizeof proxyAddr);
                param.dwDstIP = dstIp;
                param.wDstPort = dstPort;
                param.iTimeout = proxyTimeout;
                memcpy(param.szUser, proxy->szUserName, sizeof param.szUser);
                // SOCKS5 takes the password from szPassword alone; the further bytes in
                // szPasswordExt go into the HTTP form only.
                memcpy(param.szPasswd, proxy->szPassword, sizeof param.szPasswd);
                result = ywzapi_connect_by_sock5(&param, connectTimeout, &handle);
                SecureZeroMemory(&param, sizeof param);
            } else {
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] unknown proxy type %d", proxyType);
                // With a gateway, an unknown proxy type is passed over and the gateway is tried
                // without a tunnel. Without one no route is left, so the attempt fails.
                if (!link->bGateway) failed = true;
                result = 0;
            }
            if (proxyType == PROXY_TYPE_HTTP || proxyType == PROXY_TYPE_SOCKS5) {
                if (result < 0) {
                    LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] proxy connect fail: proxy = %hs, "
                            L"target = %ls, return = %d", proxyAddr, target, result);
                    // Also keeps the gateway step from running, since the way to the gateway was
                    // not opened.
                    failed = true;
                } else {
                    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ConnectServer] proxy connected: proxy = %hs", proxyAddr);
                }
            }
        }
        if (!failed && link->bGateway) {
            // A handle exists at this point only when a tunnel was made. Setting the callback now
            // lets the gateway exchange on that handle be logged too; the call at the end covers
            // the other routes.
            if (handle) ywzapi_set_log_callback(handle, YwzapiLogCallback, -1, link);
            YGWPROXYPARAM param = {};
            param.dwServiceID = htonl(static_cast<uint32_t>(link->nServiceID));
            param.dwDstIP = inet_addr(hostAnsi);
            param.wDstPort = htons(static_cast<uint16_t>(port));
            param.bAddrType = 1;
            param.iTimeout = proxyTimeout;
            snprintf(param.szProxyUrl, sizeof param.szProxyUrl, "%s:%d", gateway, link->usGatewayPort);
            param.pfnLog = GatewayLogCallback;
            param.pvLogData = link;
            // The gateway is told the server as a 32-bit address, so a host name cannot be passed
            // on and ends the attempt before any call.
            if (param.dwDstIP == INADDR_NONE) {
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] the gateway target is not a dotted address: "
                        L"%ls", target);
                result = -1;
            } else {
                result = ywzapi_connect_by_gw(&param, connectTimeout, &handle);
            }
            LinkLog(result < 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_NOTICE,
                    L"[CYdrLinkwright::ConnectServer] gateway %hs: return = %d", param.szProxyUrl, result);
        }
        // Overrides a result left at 0 or above by an earlier step, so that the check below takes
        // the failure branch and frees any handle.
        if (failed) result = -1;
    }

    // Both are needed: a result of 0 or more without a handle counts as a failure.
    if (result >= 0 && handle) {
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ConnectServer] connected to %ls, this = 0x%p", target, link);
        int socket = ywzapi_get_sock(handle);
        if (socket > 0) {
            // Turns off the delay that TCP uses to gather small writes, so short messages leave at
            // once. A failure is logged and the connection is still used.
            int on = 1;
            if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
                const char* text = ywzapi_get_error_string(handle);
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] TCP_NODELAY fail: ErrorCode = %d, "
                        L"ErrorString = %hs, OSErrCode = %d", ywzapi_get_error(handle), text ? text : "",
                        WSAGetLastError());
            }
            SetSocketBuffer(socket, SO_SNDBUF, YWZAPI_SOCKBUF_SIZE, link);
            SetSocketBuffer(socket, SO_RCVBUF, YWZAPI_SOCKBUF_SIZE, link);
            int configured = ConfigureHandle(link, handle);
            LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ConnectServer] ConfigureHandle = %d", configured);
        }
    } else {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] connect fail: address = %ls, return = %d, "
                L"handle = 0x%p, OSErrCode = %d", target, result, handle, WSAGetLastError());
        // Freed here because the caller receives only null and could not release it.
        if (handle && ywzapi_free(&handle) != 0) LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ConnectServer] ywzapi_free fail");
        handle = nullptr;
    }
    if (handle) ywzapi_set_log_callback(handle, YwzapiLogCallback, -1, link);
    return handle;
}

// The answer steers the receive loop: -1 marks the head, 2 keeps the PDU out of the queue, any
// nonzero value asks for an announcement. Without a sink or a pre-handler it is 0, so the PDU is
// queued as an ordinary record.
int LinkThreadAccess::CallPreHandler(CYdrLinkwright* link, void* head, void* body, int bodyLength)
{
    ILinkPduPreHandler* preHandler = link->pPreHandler;
    if (!link->pSink || !preHandler) return 0;
    return preHandler->PreHandlePdu(head, body, bodyLength);
}

void LinkThreadAccess::PostToWindow(CYdrLinkwright* link, UINT message)
{
    // The lock covers both the reading of hWnd and the post, so other code that holds it cannot
    // change the window in between.
    CAutoLock hold(link->csLock);
    if (link->hWnd && IsWindow(link->hWnd))
        PostMessageW(link->hWnd, message, reinterpret_cast<WPARAM>(link), 0);
    else
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ThreadProc] no window for message %u, this = 0x%p", message, link);
}

void LinkThreadAccess::AnnounceRecords(CYdrLinkwright* link, CRecordWriter& writer)
{
    // The count is taken even when window mode is off, and those announcements are then dropped.
    // The mode is read anew for each message because it may change while the loop runs.
    for (int count = writer.TakeAnnouncements(); count > 0; --count)
        if (link->bWindowMode) PostToWindow(link, WM_YDRLINK_DATA);
}

void LinkThreadAccess::ServiceStatistics(CYdrLinkwright* link, time_t now)
{
    // An interval of 0 or less turns the periodic line off. The comparison is strict on whole
    // seconds: with 60, the line comes once 61 seconds have passed.
    if (link->nWriteStatInterval > 0 && now - link->tmLastStat > link->nWriteStatInterval) {
        link->tmLastStat = now;
        link->ReportStatistics(0);
    }
    // At most once per second, however many PDUs arrive, since the loop calls this on every round.
    if (now > link->tmRecvWindow) {
        LinkUpdateWindows(link->astRecvWindow, now);
        link->tmRecvWindow = now;
    }
}

// The network thread's whole life: take over the arguments, connect, publish the handle, receive
// until an error or a stop, move waiting records into the ring, then report the end. The connect
// result is posted once, unless a stop came first.
unsigned LinkThreadAccess::Run(LinkThreadArg* argument)
{
    LinkThreadArg arg;
    // The block is copied to the stack, then wiped and freed at once, because it carries the proxy
    // password and this thread is its only owner.
    memcpy(&arg, argument, sizeof arg);
    SecureZeroMemory(argument, sizeof *argument);
    free(argument);
    CYdrLinkwright* link = arg.link;
    arg.host[259] = 0;

    link->tmConnect = time(nullptr);
    SafeSnwprintf(link->szServerAddr, 100, 99, L"%ls:%d", arg.host, arg.port);
    link->szServerAddr[99] = 0;

    HWZCLT handle = ConnectServer(link, arg.host, arg.port, &arg.proxy);
    // ConnectServer was the only user of the proxy data, so the stack copy is wiped here and not
    // at the end of the thread, which may be hours away.
    SecureZeroMemory(&arg.proxy, sizeof arg.proxy);
    if (handle) {
        sockaddr_in local = {};
        int length = sizeof local;
        if (getsockname(ywzapi_get_sock(handle), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            char dotted[20];
            // inet_ntoa returns a shared buffer that a later call on this thread overwrites, so
            // the text is copied immediately.
            snprintf(dotted, sizeof dotted, "%s", inet_ntoa(local.sin_addr));
            AnsiToWide(dotted, link->szLocalIP, 20);
        }
    }
    // A stop cannot interrupt the connect calls, so it is checked as soon as they return. The
    // handle has not been stored in the link yet, which is why this thread must free it.
    if (link->bStopThread) {
        // Closed while connecting: nothing is announced.
        if (handle && ywzapi_free(&handle) != 0) {
            const char* text = ywzapi_get_error_string(handle);
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ThreadProc] ywzapi_free fail: ErrorCode = %d, ErrorString = %hs",
                    ywzapi_get_error(handle), text ? text : "");
        }
        return 0;
    }
    {
        CAutoLock hold(link->csLock);
        // Stored before the message is posted and under the same lock, so the host finds the
        // handle when it handles the message. The message's last argument is 1 for a connection
        // and 0 for a failure.
        link->pApiHandle = handle;
        if (arg.window && IsWindow(arg.window))
            PostMessageW(arg.window, WM_YDRLINK_CONNECT, reinterpret_cast<WPARAM>(link), handle ? 1 : 0);
        else
            LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ThreadProc] no window for the connect result, this = 0x%p", link);
    }
    // The failure has already been posted; with no connection there is nothing to receive or
    // drain.
    if (!handle) return 0;

    const int maxBody = link->nMaxBodySize;
    // The private buffers are needed even when records go straight into the ring: they take the
    // head when it is not kept, and the whole PDU when the ring has no room. A body size of 0 or
    // less counts as a failed allocation.
    unsigned char* privateHead = static_cast<unsigned char*>(LinkCalloc(LINK_FAULT_RECV_HEAD, LINK_PDU_HEAD_LEN, 1));
    unsigned char* privateBody =
        (maxBody > 0 && privateHead) ? static_cast<unsigned char*>(LinkCalloc(LINK_FAULT_RECV_BODY, maxBody, 1)) : nullptr;
    // Records that find the ring full wait in stPending, up to a limit derived from the queue
    // length.
    CRecordWriter writer(&link->stRing, &link->stPending, LinkPendingLimit(link->nQueueLength));
    bool errorFlag = false;
    bool drain = false;
    uint32_t sequence = 0;
    bool qosOpened = false;

    unsigned char* head = privateHead;
    unsigned char* body = privateBody;
    bool inPlace = false;
    bool withHead = link->bRecvWithHead != 0;
    // Points the next receive at the ring when the queue is empty and the ring has
    // room for a whole record in one piece, else at the private buffers.
    auto setUpReceive = [&](bool first) -> bool {
        // Read once per receive, so that the reserved space and the later enqueue agree on whether
        // the head is part of the record.
        withHead = link->bRecvWithHead != 0;
        unsigned char* ringHead = nullptr;
        unsigned char* ringBody = nullptr;
        // Receiving into the ring is allowed only when nothing waits in the pending list;
        // otherwise the new record would overtake older ones.
        if (writer.PendingEmpty() &&
            writer.ReserveRecord(&ringHead, withHead ? LINK_PDU_HEAD_LEN : 0, &ringBody, maxBody)) {
            inPlace = true;
            head = withHead ? ringHead : privateHead;
            body = ringBody;
            return true;
        }
        inPlace = false;
        head = privateHead;
        body = privateBody;
        // Only the first call can fail: a ring that cannot take one full record at the start is
        // too small. Later it may just be full, and the private buffers serve instead.
        return !first;
    };

    if (!privateHead || !privateBody) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ThreadProc] no receive buffers, MaxBodySize = %d", maxBody);
        link->nLinkError = LINK_ERR_NO_MEMORY;
        link->RecordFirstError(LINK_ERR_NO_MEMORY);
        // Skips the receive loop but still runs the closing steps below, so the end of the thread
        // is signalled as usual.
        errorFlag = true;
    } else if (!setUpReceive(true)) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ThreadProc] the ring of %d bytes cannot hold one record of %d bytes",
                link->nQueueLength, RING_RECORD_PREFIX + (withHead ? LINK_PDU_HEAD_LEN : 0) + maxBody);
        link->nLinkError = LINK_ERR_NO_MEMORY;
        link->RecordFirstError(LINK_ERR_NO_MEMORY);
        errorFlag = true;
    }

    // Starts as true because a round that queues nothing, being idle or with a PDU the pre-handler
    // took, must not end the loop.
    bool lastQueued = true;
    CReadableEvent readable(ywzapi_get_sock(handle));
    while (!errorFlag) {
        time_t now = time(nullptr);
        ServiceStatistics(link, now);
        // In and out: the room on the way in, the received length on the way out. It is therefore
        // reset on every round.
        int bodyLength = maxBody;
        // A negative result is a failure, 1 a complete PDU, anything else means none is complete
        // yet. With the event the call does not wait, as Wait does that; without it the call
        // itself waits up to 100 ms.
        int result = ywzapi_recv_raw_msg(handle, reinterpret_cast<YPDUHEAD*>(head), reinterpret_cast<char*>(body),
                                         &bodyLength, readable.Ready() ? 0 : 100);
        if (result < 0) {
            // Fetched first, before another call can overwrite the thread's last error.
            int wsaError = WSAGetLastError();
            if (link->bRecordError) {
                link->nFirstError = wsaError;
                link->tmFirstError = now;
            }
            int index = ywzapi_get_error(handle);
            const char* text = ywzapi_get_error_string(handle);
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ThreadProc] ywzapi_recv_raw_msg fail: return = %d, "
                    L"ErrorCode = %d, ErrorString = %hs, OSErrCode = %d", result, index, text ? text : "", wsaError);
            errorFlag = true;
            if (index == YWZAPI_ERR_RECV_NETWORK) {
                // A stop sent by the server keeps its own code, since losing the connection
                // afterwards is only its consequence.
                if (link->nLinkError != LINK_ERR_STOPPED) link->nLinkError = LINK_ERR_NETWORK;
                // After a lost connection the records already received still have value, so they
                // are moved to the ring before the thread ends. Other receive errors skip that
                // step.
                drain = true;
            }
            link->ReportStatistics(1);
        } else if (result == 1) {
            const bool keepHead = withHead;
            int32_t headLen = HeadField(head, PDU_OFFSET_HEADLEN);
            link->tmLastRecv = now;
            LinkCountAdd(link->ullRecvCount, 1);
            // Traffic counts head and body together: a 12-byte head with a 100-byte body adds 112.
            LinkCountAdd(link->ullRecvBytes, static_cast<uint64_t>(headLen) + static_cast<uint64_t>(bodyLength));
            for (StatWindow& window : link->astRecvWindow) {
                window.nCount += 1;
                window.nBytes += headLen + bodyLength;
            }
            // With no head kept, such a PDU would be a record without content. It is counted
            // separately but still goes to the pre-handler and, unless that returns 2, into the
            // queue.
            if (!keepHead && bodyLength == 0) {
                LinkCountAdd(link->ullEmptyCount, 1);
                LinkCountAdd(link->ullEmptyBytes, static_cast<uint64_t>(headLen));
                LinkLog(LOG_LEVEL_TRACE, L"[CYdrLinkwright::ThreadProc] empty PDU: Cmd = %d, HeadLen = %d, BodyLen = %d",
                        HeadCmd(head), headLen, HeadField(head, PDU_OFFSET_BODYLEN));
            }
            int pre = CallPreHandler(link, head, body, bodyLength);
            // Marks the PDU as refused. The mark reaches the host only in records that keep their
            // head.
            if (pre == -1) head[0] = 0xFF;
            // Tested after the pre-handler has run, so a key it has just accepted already counts.
            // Until the key is there each queued record is announced; afterwards only those with a
            // nonzero answer.
            const int announce = !link->bKeyReceived || pre != 0;
            if (pre != 2) {
                ++sequence;
                lastQueued = false;
                // The PDU stays in its buffer until it is queued, so a failed attempt can be
                // repeated without loss. Three things end the loop: success, a full queue, or a
                // stop request.
                for (;;) {
                    EnqueueResult queued = writer.EnqueueRecord(keepHead ? head : nullptr, body, bodyLength, inPlace,
                                                                sequence, announce);
                    if (queued == ENQUEUE_OK) {
                        lastQueued = true;
                        break;
                    }
                    if (queued == ENQUEUE_QUEUE_FULL) {
                        // The host does not read while the server keeps sending: the
                        // link ends, everything already queued stays readable.
                        --sequence;
                        if (link->nLinkError != LINK_ERR_STOPPED) link->nLinkError = LINK_ERR_NO_MEMORY;
                        errorFlag = true;
                        drain = true;
                        break;
                    }
                    LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ThreadProc] queueing record %u failed, retrying", sequence);
                    // Keeps the periodic statistics going during a long series of retries, when
                    // the outer loop does not turn.
                    ServiceStatistics(link, time(nullptr));
                    Sleep(30);
                    if (link->bStopThread) break;
                }
                if (lastQueued) {
                    LinkLog(LOG_LEVEL_TRACE, L"[CYdrLinkwright::ThreadProc] queued: seq = %u, Cmd = %d, HeadLen = %d, "
                            L"BodyLen = %d", sequence, HeadCmd(head), headLen, bodyLength);
                }
                AnnounceRecords(link, writer);
            }
            // Done at most once per thread, and only after window mode has been switched off. The
            // call just starts a worker, so receiving is not held up while the client opens.
            if (lastQueued && !qosOpened && !link->bDontSendToQos && !link->bWindowMode) {
                qosOpened = true;
                LinkOpenQos(link);
            }
            // The enqueue used up the reserved space, so a new place must be chosen before the
            // next receive. After an error there is no next receive.
            if (!errorFlag) setUpReceive(false);
        } else {
            if (readable.Ready()) readable.Wait(100);
            // Runs on idle rounds as well, so that records waiting behind a full ring move up as
            // the host reads, even when the server is silent.
            writer.FlushPending();
            AnnounceRecords(link, writer);
        }
        // Leaves before the next line, so that an error code set in this round is not replaced by
        // the closed state.
        if (!lastQueued || errorFlag) break;
        // Each good round sets the code in advance, so a thread that ends on a stop request
        // reports a closed link. A receive error that is not a network error also keeps this value
        // from an earlier round.
        if (link->nLinkError != LINK_ERR_STOPPED) link->nLinkError = LINK_ERR_CLOSED;
        errorFlag = link->bStopThread != 0;
    }

    readable.Stop();
    if (drain) {
        // Moves the waiting records into the ring in passes 100 ms apart, until none is left, a
        // pass returns 0, or a stop is requested.
        while (!link->bStopThread && !writer.PendingEmpty()) {
            int flushed = writer.FlushPending();
            AnnounceRecords(link, writer);
            if (!flushed || writer.PendingEmpty()) break;
            Sleep(100);
        }
    }
    // Set after the drain: whoever sees the flag knows that this thread adds no more records to
    // the ring.
    InterlockedExchange(&link->bThreadEnded, 1);
    // Posted only while the host still works by window messages and has no key.
    if (link->bWindowMode && !link->bKeyReceived) PostToWindow(link, WM_YDRLINK_CLOSE);
    // The connection handle stays with the link until the host thread's Close, so
    // that no host-thread use of it can meet a freed handle.
    free(privateHead);
    free(privateBody);
    return 0;
}

namespace {
unsigned __stdcall LinkThreadProc(void* argument)
{
    return LinkThreadAccess::Run(static_cast<LinkThreadArg*>(argument));
}
}  // namespace

// Returns the thread handle, which the caller must close, or null when the memory or the thread
// was not to be had. From a successful start on, the argument block belongs to the thread and must
// not be touched here.
HANDLE StartLinkThread(CYdrLinkwright* link, HWND window, const wchar_t* host, unsigned short port,
                       const ProxyInfo& proxy, unsigned* threadId)
{
    LinkThreadArg* arg = static_cast<LinkThreadArg*>(LinkCalloc(LINK_FAULT_THREAD_ARG, 1, sizeof(LinkThreadArg)));
    if (!arg) return nullptr;
    arg->link = link;
    arg->window = window;
    // A host of 260 or more characters is left empty rather than cut. ConnectServer refuses an
    // empty host, so the caller sees an ordinary failed connect.
    if (wcslen(host) < 260) wcscpy(arg->host, host);
    arg->port = port;
    memcpy(&arg->proxy, &proxy, sizeof proxy);
    // _beginthreadex, unlike CreateThread, sets up the C runtime's data for the new thread, which
    // uses runtime functions throughout.
    uintptr_t thread = LinkFaultAt(LINK_FAULT_THREAD_START) ? 0 : _beginthreadex(nullptr, 0, LinkThreadProc, arg, 0, threadId);
    if (!thread) {
        // No thread took the block over, so the proxy password is wiped and the memory freed on
        // this side.
        SecureZeroMemory(arg, sizeof *arg);
        free(arg);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(thread);
}

void LinkFreeApiHandle(CYdrLinkwright*, tagYWZCLT*& handle)
{
    // The free call gets a copy of the pointer, so the original can still be used to ask for the
    // error. The caller's pointer becomes null whatever the result, which makes the wrappers below
    // return -1.
    HWZCLT freed = handle;
    if (ywzapi_free(&freed) != 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Uninitialize] ywzapi_free fail: ErrorCode = %d",
                ywzapi_get_error(handle));
    handle = nullptr;
}

// Takes no lock, counts no traffic and does not test the handle: all three are left to the caller.
// packWithMeta selects packing by the connection's metas; otherwise the bytes go out as they are.
int LinkSendGameMessage(CYdrLinkwright*, tagYWZCLT* handle, int packWithMeta, const char* buffer, int length)
{
    return packWithMeta ? ywzapi_send_msg(handle, nullptr, buffer, length, 100)
                        : ywzapi_send_raw_msg(handle, nullptr, buffer, length, 100);
}

int LinkApiErrorIndex(tagYWZCLT* handle) { return ywzapi_get_error(handle); }

int LinkGetGameKey(tagYWZCLT* handle, char* key) { return ywzapi_get_gamekey(handle, key); }

void LinkUpdateWindows(StatWindow* windows, time_t now)
{
    static const int kLengths[3] = {5, 10, 30};
    for (int i = 0; i < 3; ++i) {
        StatWindow& window = windows[i];
        // A window closes only after its full length: a 5-second one begun at 100 stays open at
        // 105 and closes at 106. If calls come late it covers more time, as the totals are not
        // scaled.
        if (now <= window.tmStart + kLengths[i]) continue;
        // Strictly greater, so of two equal peaks the earlier time is kept. Count and bytes are
        // judged separately and may peak in different windows.
        if (window.nCount > window.nHighCount) {
            window.nHighCount = window.nCount;
            window.tmHighCount = static_cast<int32_t>(now);
        }
        if (window.nBytes > window.nHighBytes) {
            window.nHighBytes = window.nBytes;
            window.tmHighBytes = static_cast<int32_t>(now);
        }
        // The new window starts at the time of this call, not at the old end, so seconds without a
        // call do not produce empty windows.
        window.nCount = 0;
        window.nBytes = 0;
        window.tmStart = static_cast<int32_t>(now);
    }
}

// ---- client-API wrappers (both threads, under the link lock) ----------------------

int CYdrLinkwright::YwzapiExtractSessionkey(void* head, char* key)
{
    // In this and the following wrappers the lock spans both the handle test and the API call, and
    // is released on every return. A result of -1 can therefore also mean that there is no
    // connection, in which case nothing is logged.
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_extract_Sessionkey(pApiHandle, static_cast<const YPDUHEAD*>(head), key);
    if (result < 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiExtractSessionkey] ywzapi_extract_Sessionkey fail with "
                L"ErrorCode: %d", ywzapi_get_error(pApiHandle));
    return result;
}

// Hands the key and its method to the connection's handle. It needs a live connection, so a key
// cannot be set in advance.
int CYdrLinkwright::YwzapiSetGamekey(const char* key, int method)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_set_gamekey(pApiHandle, key, method);
    if (result < 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiSetGamekey] ywzapi_set_gamekey fail with ErrorCode: %d",
                ywzapi_get_error(pApiHandle));
    return result;
}

int CYdrLinkwright::YwzapiExtractSyninfo(void* head)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_extract_syninfo(pApiHandle, static_cast<const YPDUHEAD*>(head));
    if (result < 0) {
        const char* text = ywzapi_get_error_string(pApiHandle);
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiExtractSyninfo] ywzapi_extract_syninfo fail: return = %d, "
                L"ErrorCode = %d, ErrorString = %hs", result, ywzapi_get_error(pApiHandle), text ? text : "");
    }
    return result;
}

// The lock is held for the whole send, up to the timeout, so messages from the two threads do not
// mix on the stream. The other thread's wrappers wait meanwhile.
int CYdrLinkwright::YwzapiSendMsg(void* head, const char* body, int length, int timeout)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_send_msg(pApiHandle, static_cast<const YPDUHEAD*>(head), body, length, timeout);
    if (result < 0) {
        const char* text = ywzapi_get_error_string(pApiHandle);
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiSendMsg] ywzapi_send_msg fail: return = %d, ErrorCode = %d, "
                L"ErrorString = %hs", result, ywzapi_get_error(pApiHandle), text ? text : "");
    } else {
        tmLastSend = time(nullptr);
        LinkCountAdd(ullSendCount, 1);
        int headLen = 0;
        if (head) {
            headLen = HeadField(static_cast<const unsigned char*>(head), PDU_OFFSET_HEADLEN);
            // A head length of 0 is counted as 12 bytes: a 100-byte body then adds 112. Without a
            // head, only the body is counted.
            if (headLen == 0) headLen = 12;
        }
        LinkCountAdd(ullSendBytes, static_cast<uint64_t>(length > 0 ? length : 0) + static_cast<uint64_t>(headLen));
    }
    return result;
}

// Writes bytes to the socket directly, with no head added and no packing, so the data must already
// be in wire form. It shares the lock with the other sends and cannot cut into one of their
// messages.
int CYdrLinkwright::YnetSendAll(const char* data, int length, int timeout)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int socket = ywzapi_get_sock(pApiHandle);
    if (socket == 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YnetSendAll] ywzapi_get_sock return: %d", socket);
        return -1;
    }
    if (!data) return -1;
    int result = ynet_sendall(socket, data, length, timeout);
    if (result < 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YnetSendAll] ynet_sendall fail: OSErrCode = %d", WSAGetLastError());
    } else {
        tmLastSend = time(nullptr);
        LinkCountAdd(ullSendCount, 1);
        // The whole length is counted on success, including any head bytes that the caller put
        // into the data.
        LinkCountAdd(ullSendBytes, static_cast<uint64_t>(length));
    }
    return result;
}

int CYdrLinkwright::YwzapiBuildRelayMsg(void* head, uint32_t uin, int oldPos, const char* key, const char* ident,
                                        int relayType, int method)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_build_relay_msg(pApiHandle, static_cast<YPDUHEAD*>(head), uin, oldPos, key, ident, relayType, method);
    // Here any nonzero result is a failure, whereas the key and send wrappers above test for a
    // negative one.
    if (result != 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiBuildRelayMsg] ywzapi_build_relay_msg fail whith ErrorCode: %d",
                ywzapi_get_error(pApiHandle));
    return result;
}

// Fills the caller's identInfo, which must have room for a full YPDUIDENTINFO, as the cast gives
// the API no size to check.
int CYdrLinkwright::YwzapiExtractIdentinfo(void* head, void* identInfo)
{
    CAutoLock hold(csLock);
    if (!pApiHandle) return -1;
    int result = ywzapi_extract_identinfo(pApiHandle, static_cast<const YPDUHEAD*>(head), static_cast<YPDUIDENTINFO*>(identInfo));
    if (result != 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiExtractIdentinfo] ywzapi_extract_identinfo fail: return = %d, "
                L"ErrorCode = %d", result, ywzapi_get_error(pApiHandle));
    return result;
}

int CYdrLinkwright::YwzapiEncode(char* buffer, int* length, void* head)
{
    CAutoLock hold(csLock);
    // The encoding itself does not use the handle, but the call is still refused when there is no
    // connection.
    if (!pApiHandle) return -1;
    // length is in and out: the buffer's room before the call, the encoded size after it. The
    // error text comes from the result code, because no handle is involved that could hold it.
    int result = ywzapi_encode(buffer, length, static_cast<const YPDUHEAD*>(head));
    if (result != 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::YwzapiEncode] ywzapi_encode fail: return = %d, ErrorString : %hs",
                result, ydr_error_text(result));
    return result;
}
