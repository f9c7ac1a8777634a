/*
 * Runs one TCP connection for its creating thread while a worker thread does the connecting and
 * receiving. The worker posts its events to the client's hidden window; the window procedure
 * checks each against g_live, and DispatchEvent passes it to OnConnect, OnRead or OnClose, which
 * check or move m_state and call the handler. Create must come first, as a connect is accepted
 * only in the created state. A host name takes a detour through the look-up component, whose
 * answer comes back to ConnectIP. Uninitialize takes the client off the live list before it stops
 * the worker and empties the window's queue.
 */
#include "socket/tcp_client.h"

#include <stdlib.h>
#include <time.h>

#include <set>

#include "component/log.h"

namespace {

// The live clients and the events posted to their windows and not yet handled. An
// event is dereferenced only when it is one the workers posted, so a message forged by
// another program is ignored; an event of a client that is no longer live is freed
// without a call.
struct LiveClientList {
    // Guards both sets: the worker threads add to posted while the creating thread looks events
    // up.
    CLock lock;
    std::set<CTCPClient*> clients;
    std::set<SocketEvent*> posted;
};
LiveClientList g_live;

const wchar_t kWindowTitle[] = L"TCPModuleWindow";

LRESULT CALLBACK TcpEventDispatcher(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TCP_SOCKET_EVENT) {
        SocketEvent* event = reinterpret_cast<SocketEvent*>(wParam);
        CTCPClient* client = nullptr;
        bool known = false;
        {
            // Held for the look-up only. A worker needs the same lock to post, so holding it
            // during DispatchEvent would stall the workers for as long as a handler runs.
            CAutoLock hold(g_live.lock);
            // The pointer is compared by value before anything is read through it. Erasing also
            // claims the event, so a second message with the same pointer finds nothing and cannot
            // free it twice.
            known = event && g_live.posted.erase(event) != 0;
            if (known && g_live.clients.count(event->pClient)) client = event->pClient;
        }
        if (known) {
            if (client) client->DispatchEvent(event);
            FreeTcpSocketEvent(event);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL PostTcpSocketEvent(HWND window, SocketEvent* event)
{
    {
        // Listed before posting: the window's thread may handle the message before PostMessageW
        // returns, and would then ignore an unlisted event and leave it unfreed.
        CAutoLock hold(g_live.lock);
        g_live.posted.insert(event);
    }
    if (window && PostMessageW(window, WM_TCP_SOCKET_EVENT, reinterpret_cast<WPARAM>(event), 0)) return TRUE;
    CAutoLock hold(g_live.lock);
    // Not posted, so the entry is taken back. The caller still owns the event and may offer the
    // same pointer again, as the worker does when the queue is full.
    g_live.posted.erase(event);
    return FALSE;
}

void FreeTcpSocketEvent(SocketEvent* event)
{
    if (!event) return;
    // Connect and close events carry no data; free accepts their null pointer.
    free(event->pData);
    free(event);
}

CTCPClient::CTCPClient()
{
    {
        CAutoLock hold(g_live.lock);
        g_live.clients.insert(this);
    }
    CreateTCPWindow();
    // Seeds the rand() with which OnHostLookupSuccess picks an address.
    srand(static_cast<unsigned>(time(nullptr)));
}

CTCPClient::~CTCPClient()
{
    // the worker stops in its own destructor; the look-up component goes with the cache
    if (m_hostLookup) {
        IHostLookup* lookup = m_hostLookup;
        m_hostLookup = nullptr;
        ReleaseComponent(&lookup);
    }
}

int CTCPClient::CreateTCPWindow()
{
    // A message-only window: not visible to other programs' window enumeration.
    HWND window = CreateWindowExW(0, L"static", kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        ClassLogError(this, L"CTCPClient::CreateTCPWindow, CreateWindow Failed, Error: %d",
                      static_cast<int>(GetLastError()));
        return 0;
    }
    // The window uses the system's "static" class, so no class is registered; its procedure is
    // replaced here.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TcpEventDispatcher));
    // SetWindowLongPtrW returns the previous value, which is 0 for a new window as well as on
    // failure. Only a last error cleared beforehand tells the two apart.
    SetLastError(0);
    if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)) == 0 && GetLastError() != 0)
        ClassLogError(this, L"CTCPClient::CreateTCPWindow, SetWindowLong Failed, Error: %d",
                      static_cast<int>(GetLastError()));
    m_window = window;
    return 1;
}

BOOL CTCPClient::Create(const ProxyInfo* /*proxy*/, ISocketEventHandler* handler)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"CTCPClient::Create");
    if (m_state != TCP_STATE_NONE) {
        m_lastError = SOCKET_ERR_CREATED_TWICE;
        ClassLogError(this, L"CTCPClient::Create, please don't create twice!");
        SetLastError(m_lastError);
        return FALSE;
    }
    // Without its window no event could ever reach the handler.
    if (!m_window && !CreateTCPWindow()) {
        m_lastError = SOCKET_ERR_UNAVAILABLE;
        SetLastError(m_lastError);
        return FALSE;
    }
    if (!handler) ClassLogError(this, L"CTCPClient::Create, create with null eventhandler");
    m_handler = handler;
    // Must precede any connect: the worker copies the owner and window into each thread's start
    // block.
    m_worker.Bind(this, m_window);
    m_state = TCP_STATE_CREATED;
    return TRUE;
}

// TRUE means only that the attempt has begun. With a host name the state stays TCP_STATE_CREATED
// until the look-up answers and ConnectIP runs.
BOOL CTCPClient::Connect(const wchar_t* host, unsigned short port)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"CTCPClient::Connect: %ls:%u", host ? host : L"(null)", static_cast<unsigned>(port));
    m_lastError = 0;
    BOOL result = FALSE;
    if (!host) {
        m_lastError = ERROR_INVALID_PARAMETER;
    } else if (m_state != TCP_STATE_CREATED) {
        m_lastError = SOCKET_ERR_BAD_STATE;
        ClassLogError(this, L"CTCPClient::Connect, Status Error: %d", m_state);
    } else {
        char text[260];
        WideToAnsi(host, text, sizeof text);
        unsigned long address = inet_addr(text);
        if (address != INADDR_NONE && text[0]) {
            result = static_cast<ISocketClient*>(this)->ConnectIP(address, port);
        } else {
            // The look-up answer carries addresses only, so the port waits here for
            // OnHostLookupSuccess.
            m_port = port;
            if (!m_hostLookup) CreateInstance(&m_hostLookup, HOST_LOOKUP_COMPONENT_ID);
            if (m_hostLookup) {
                static_cast<IEventSource<IHostLookupSink>*>(m_hostLookup)->AddListener(this, 0);
                m_hostLookup->LookupHost(host);
                result = TRUE;
            } else {
                // No look-up component: the name can never be resolved, so the attempt
                // fails now instead of waiting for an answer that cannot come.
                m_lastError = SOCKET_ERR_UNAVAILABLE;
                // The handler is called before Connect returns, and the caller gets FALSE as well.
                FireOnConnectFail(SOCKET_ERR_UNAVAILABLE);
            }
        }
    }
    if (m_lastError) SetLastError(m_lastError);
    return result;
}

BOOL CTCPClient::ConnectIP(unsigned long address, unsigned short port)
{
    COMPONENT_CALL_GUARD();
    // One worker thread per socket: a second connect while one runs is refused.
    if (m_state != TCP_STATE_CREATED) {
        m_lastError = SOCKET_ERR_BAD_STATE;
        ClassLogError(this, L"CTCPClient::ConnectIP, Status Error: %d", m_state);
        SetLastError(m_lastError);
        return FALSE;
    }
    if (address == 0) {
        m_lastError = ERROR_INVALID_PARAMETER;
        SetLastError(m_lastError);
        return FALSE;
    }
    m_port = port;
    m_address = address;
    // OnConnect accepts a result only in this state. If the worker cannot start, the state goes
    // back so that another attempt is allowed.
    m_state = TCP_STATE_CONNECTING;
    if (m_worker.Start(address, port)) return TRUE;
    m_state = TCP_STATE_CREATED;
    // Start leaves its reason in the thread's last error; it is read before another call can
    // replace it.
    m_lastError = static_cast<int>(GetLastError());
    return FALSE;
}

BOOL CTCPClient::Disconnect()
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"CTCPClient::Disconnect");
    // Cleared even when the state is refused below, so a client still waiting for a look-up also
    // falls silent. After a successful Disconnect the state is closed, which neither Create nor
    // Connect accepts.
    m_handler = nullptr;
    if (m_state == TCP_STATE_CONNECTING || m_state == TCP_STATE_CONNECTED) {
        m_state = TCP_STATE_CLOSED;
        // Waits a limited time for the thread. The worker posts its messages and does not send
        // them, so it cannot be waiting for this thread in turn.
        m_worker.Stop();
        return TRUE;
    }
    m_lastError = SOCKET_ERR_BAD_STATE;
    ClassLogError(this, L"CTCPClient::Disconnect, Status Error: %d", m_state);
    SetLastError(m_lastError);
    return FALSE;
}

BOOL CTCPClient::Send(const char* data, int length)
{
    COMPONENT_CALL_GUARD();
    // Runs on the caller's thread and returns once all bytes are taken or the send fails. The
    // error code is in the thread's last error, not in m_lastError.
    return m_worker.Send(data, length);
}

void CTCPClient::SetRateLimit(int kilobytesPerSecond)
{
    COMPONENT_CALL_GUARD();
    // Ignored unless SetOptions has switched on SOCKET_OPTION_RATE_LIMIT. A connection that began
    // receiving without a limit stays unlimited to its end.
    m_worker.SetRateLimit(kilobytesPerSecond);
}

void CTCPClient::SetMergeSize(int thousandsOfBytes)
{
    COMPONENT_CALL_GUARD();
    // Ignored unless SOCKET_OPTION_MERGE is on. The worker keeps the low 8 bits: 64 gives blocks
    // of 64000 bytes, 300 becomes 44 and gives 44000.
    m_worker.SetMergeSize(thousandsOfBytes);
}

void CTCPClient::SetOptions(const SocketOptions* options)
{
    COMPONENT_CALL_GUARD();
    m_worker.SetOptions(options);
}

SOCKET CTCPClient::GetSocket() { return m_worker.GetSocket(); }

// Copied into the thread's start block, so it counts only for connects made after it.
void CTCPClient::KeepSocket() { m_worker.KeepSocket(); }

void CTCPClient::CloseSocket()
{
    ClassLogTrace(this, L"CTCPClient::CloseSocket");
    // The thread closes the socket itself on its way out. The stop flag stays set, so this worker
    // makes no further connection.
    m_worker.Stop();
}

void CTCPClient::Uninitialize()
{
    {
        CAutoLock hold(g_live.lock);
        g_live.clients.erase(this);
    }
    CleanUp();
}

void CTCPClient::CleanUp()
{
    ClassLogTrace(this, L"CTCPClient::CleanUp");
    if (m_state == TCP_STATE_CONNECTING || m_state == TCP_STATE_CONNECTED) {
        Disconnect();
        ClassLogTrace(this, L"CTCPClient::CleanUp, connection is alive when clan up!");
    }
    // Comes before the queue is emptied: an event posted after that would be lost with the window
    // and its memory not freed. Stopping again after Disconnect is harmless, as the thread handle
    // is already gone.
    CloseSocket();
    m_state = TCP_STATE_NONE;
    if (m_window) {
        // Events still queued are freed by the dispatcher: the client is out of the list.
        MSG message;
        // Takes only the socket events and leaves other messages alone. It must run on the thread
        // that created the window, since PeekMessageW sees no other thread's messages.
        while (PeekMessageW(&message, m_window, WM_TCP_SOCKET_EVENT, WM_TCP_SOCKET_EVENT, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        DestroyWindow(m_window);
        m_window = nullptr;
    } else {
        ClassLogError(this, L"窗口句柄没有了，可能会造成内存泄漏!");
    }
    m_handler = nullptr;
}

void CTCPClient::DispatchEvent(const SocketEvent* event)
{
    // The guard keeps the client alive while its handler runs: a handler may release it.
    COMPONENT_CALL_GUARD();
    // Kind 0 is the connect result, turned round here: bConnectOk 1 becomes error 0. Other events
    // are a close or a block of data.
    if (event->nKind == 0) OnConnect(!event->bConnectOk);
    else if (event->bClosed) OnClose();
    else OnRead(event->pData, event->nLength);
}

void CTCPClient::OnConnect(int error)
{
    ClassLogTrace(this, L"CTCPClient::OnConnect, Error %d", error);
    if (m_state != TCP_STATE_CONNECTING) {
        // A result that arrives after Disconnect belongs to an attempt already given up.
        ClassLogError(this, L"CTCPClient::OnConnect, Status Error: %d", m_state);
        return;
    }
    if (error) {
        // Set before the handler is told, so that it can call Connect again from within
        // OnConnectFail.
        m_state = TCP_STATE_CREATED;
        // The event says only whether the connect worked; the Winsock code stays in the worker's
        // log line, and the handler gets -1.
        FireOnConnectFail(-1);
        return;
    }
    m_state = TCP_STATE_CONNECTED;
    if (m_handler) {
        in_addr address;
        address.s_addr = m_address;
        ClassLogTrace(this, L"CTCPClient::OnConnect, Connect %hs Success", inet_ntoa(address));
        m_handler->OnConnect();
    }
}

void CTCPClient::OnRead(const char* data, int length)
{
    ClassLogTrace(this, L"CTCPClient::OnRead, Len: %d", length);
    // A wrong state is recorded but does not hold the data back. Blocks still queued at Disconnect
    // arrive in the closed state and find no handler.
    if (m_state != TCP_STATE_CONNECTED && m_state != TCP_STATE_CLOSED) {
        m_lastError = SOCKET_ERR_BAD_STATE;
        ClassLogError(this, L"CTCPClient::OnRead, Status Error: %d", m_state);
    }
    if (m_handler) m_handler->OnReceived(data, length);
}

void CTCPClient::OnClose()
{
    ClassLogTrace(this, L"CTCPClient::OnClose");
    if (m_state == TCP_STATE_CONNECTING || m_state == TCP_STATE_CONNECTED) {
        // Set before the handler runs, so a Disconnect from within OnClose is refused with a
        // bad-state error. The worker reports an orderly close and a receive error alike, hence
        // the fixed reason 0.
        m_state = TCP_STATE_CLOSED;
        CloseSocket();
        FireOnDisconnect(0);
        return;
    }
    m_lastError = SOCKET_ERR_BAD_STATE;
    ClassLogError(this, L"CTCPClient::OnClose, Status Error: %d", m_state);
}

void CTCPClient::FireOnConnectFail(int error)
{
    ClassLogTrace(this, L"CTCPClient::FireOnConnectFail, Error %d", error);
    if (m_handler) m_handler->OnConnectFail(error);
}

void CTCPClient::FireOnDisconnect(int reason)
{
    ClassLogTrace(this, L"CTCPClient::FireOnDisconnect");
    if (m_handler) m_handler->OnClose(reason);
}

void CTCPClient::OnHostLookupSuccess(const unsigned long* addresses, int count)
{
    COMPONENT_CALL_GUARD();
    if (!addresses || count < 1) {
        ClassLogError(this, L"CTCPClient::OnHostLookupSuccess nIPNum=%d", count);
        return;
    }
    // Picks one of the addresses at random: with 3 addresses, a rand() of 7 gives index 1. The
    // check above keeps count from being zero here.
    unsigned long address = addresses[rand() % count];
    ClassLogTrace(this, L"CTCPClient::OnHostLookupSuccess ulIP=%u", static_cast<unsigned>(address));
    // A connect that cannot start is reported, so the attempt does not wait for nothing.
    if (!ConnectIP(address, static_cast<unsigned short>(m_port))) FireOnConnectFail(m_lastError);
}

void CTCPClient::OnHostLookupFail(int error)
{
    COMPONENT_CALL_GUARD();
    // The state is still TCP_STATE_CREATED, so the handler may try another host at once.
    FireOnConnectFail(error);
}

LW_REGISTER_COMPONENT(CTCPClient, TCP_CLIENT_COMPONENT_ID, [] { return static_cast<IComponent*>(new CTCPClient); });
