// CYdrLinkwright on the host thread: construction, Init with the hidden window and the
// "./calvio.ini" settings, the connection state machine with its connect watchdog,
// record delivery, Recv and Send, window mode, Close and Uninitialize.
#include "handler/linkwright.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "handler/link_faults.h"
#include "handler/link_log.h"
#include "handler/link_thread.h"

namespace {

const wchar_t kWindowTitle[] = L"YdrLinkwrightWindow";
const char kSettingsFile[] = "./calvio.ini";
const char kSettingsSection[] = "Log";
const char kDefaultQosHost[] = "localhost";
// The limit is two minutes and must be exceeded: at exactly 120000 ms the attempt is still left
// running.
const DWORD kConnectWatchdogMs = 120000;
const int kDefaultTimeoutMs = 10000;

// Shared by every link in the process. The initial 0 is not a time-out of zero: GetProxyTimeout
// turns it into kDefaultTimeoutMs, so the working default is 10000 ms.
volatile LONG g_proxyTimeout = 0;
volatile LONG g_serverConnectTimeout = kDefaultTimeoutMs;
CYdrLinkwright::TickSource volatile g_tickSource = GetTickCount;

DWORD TickNow() { return g_tickSource(); }

// Chained through the links themselves: entering the list allocates nothing.
struct LiveLinks {
    // Guards the head pointer and the pNextLive field of the links in the list, so nothing may
    // follow the chain without holding it.
    CLock lock;
    CYdrLinkwright* first = nullptr;
};
LiveLinks g_liveLinks;

// Replaces the procedure of the hidden window that Init creates. wParam carries the address of the
// link and lParam the connect result. The address may be stale by the time the message is handled,
// so it goes through LiveLinkList::Dispatch and is not used here directly.
LRESULT CALLBACK LinkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // No exception crosses into the host's message loop: one there ends the process.
    if (message >= WM_YDRLINK_CONNECT && message <= WM_YDRLINK_CLOSE) {
        try {
            LiveLinkList::Dispatch(message, reinterpret_cast<CYdrLinkwright*>(wParam), lParam);
        } catch (...) {
            LinkLog(LOG_LEVEL_ERROR, L"[LinkWindowProc] message %u failed (no memory)", message);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// ---- live-link list ----------------------------------------------------------------

namespace LiveLinkList {

// Puts the link at the front of the chain. There is no check for a link that is already listed,
// and adding one twice would make the chain loop, so the constructor is the place that calls it.
void Add(CYdrLinkwright* link)
{
    CAutoLock hold(g_liveLinks.lock);
    link->pNextLive = g_liveLinks.first;
    g_liveLinks.first = link;
}

void Remove(CYdrLinkwright* link)
{
    CAutoLock hold(g_liveLinks.lock);
    // Walks over the pointers that lead to each link instead of the links themselves, so removing
    // the first link and removing a middle one are the same assignment. With A -> B -> C and B to
    // remove, the loop stops at A's pNextLive and makes it point to C.
    for (CYdrLinkwright** at = &g_liveLinks.first; *at; at = &(*at)->pNextLive) {
        if (*at == link) {
            *at = link->pNextLive;
            link->pNextLive = nullptr;
            return;
        }
    }
}

bool Contains(CYdrLinkwright* link)
{
    // Compares addresses only: a link that is gone is never touched.
    CAutoLock hold(g_liveLinks.lock);
    for (CYdrLinkwright* live = g_liveLinks.first; live; live = live->pNextLive)
        if (live == link) return true;
    return false;
}

// Hands a window message to its link. A message can still be queued when its link is destroyed, so
// the address is looked up before the first member call.
void Dispatch(UINT message, CYdrLinkwright* link, LPARAM lParam)
{
    if (!Contains(link)) {
        LinkLog(LOG_LEVEL_NOTICE, L"[LiveLinkList::Dispatch] message %u for a link that is gone: 0x%p", message, link);
        return;
    }
    switch (message) {
    case WM_YDRLINK_CONNECT: link->OnConnectResult(lParam != 0); break;
    // The argument 0 hands over at most one record, so each waiting record needs a data message of
    // its own.
    case WM_YDRLINK_DATA: link->DeliverRecords(0); break;
    case WM_YDRLINK_CLOSE: link->OnThreadEnded(); break;
    default: break;
    }
}

}  // namespace LiveLinkList

// ---- construction ----------------------------------------------------------------

CYdrLinkwright::CYdrLinkwright() : TTimerHolder<CYdrLinkwright>(this)
{
    // One reading of the clock serves all time stamps and statistics windows, so they start from
    // the same second.
    time_t now = time(nullptr);
    tmLastRecv = tmLastSend = tmConnect = tmFirstError = tmLastStat = now;
    tmRecvWindow = tmSendWindow = now;
    for (StatWindow* windows : {astRecvWindow, astSendWindow})
        for (int i = 0; i < 3; ++i)
            windows[i].tmStart = windows[i].tmHighCount = windows[i].tmHighBytes = static_cast<int32_t>(now);
    memset(&stProxyInfo, 0, sizeof stProxyInfo);
    // Stays in force unless the settings file names another host, because ReadSettings passes the
    // current value as the default.
    strcpy(szQosSvrAddr, kDefaultQosHost);
    LiveLinkList::Add(this);
}

CYdrLinkwright::~CYdrLinkwright()
{
    // Leaves the list before any member is released: from here on, Dispatch drops messages that
    // still carry this address.
    LiveLinkList::Remove(this);
    stRing.Free();
    // SecureZeroMemory is used because a compiler may drop a plain memset on an object that is
    // about to go away.
    SecureZeroMemory(&stProxyInfo, sizeof stProxyInfo);
}

LW_REGISTER_COMPONENT(CYdrLinkwright, YDRLINKWRIGHT_COMPONENT_ID, []() -> IComponent* {
    // The nothrow form turns a failed allocation into a null component instead of an exception,
    // and the fault point produces the same result on demand.
    CYdrLinkwright* link = LinkFaultAt(LINK_FAULT_CREATE) ? nullptr : new (std::nothrow) CYdrLinkwright;
    return link ? static_cast<IComponent*>(link) : nullptr;
});

// ---- Init and settings ----------------------------------------------------------------

int CYdrLinkwright::Init(int packWithMeta, int maxBodySize, int encMethod, int paramA, int paramB,
                         LPYDRMETA sendMeta, LPYDRMETA recvMeta)
{
    COMPONENT_CALL_GUARD();
    int result = 0;
    // Only a link in the new state is accepted. When a meta is missing or the window cannot be
    // created the state stays new, so Init can be called again.
    if (nState != LINK_STATE_NEW) {
        SetLastError(0x2C000007);
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Init] already initialised, this = 0x%p", this);
    } else {
        if (sendMeta && recvMeta) {
            pSendMeta = sendMeta;
            pRecvMeta = recvMeta;
            nEncMethod = encMethod;
            bPackWithMeta = packWithMeta != 0;
            nParamA = paramA;
            nParamB = paramB;
            // A size of zero or below keeps the value the link already has.
            if (maxBodySize > 0) nMaxBodySize = maxBodySize;
            // Derived from the final body size, so it must follow the line above. It also replaces
            // an earlier SetQueueLength value, which is why that call belongs after Init.
            nQueueLength = LinkRingSizeFor(nMaxBodySize);
            // The link becomes idle, and so ready for Connect, only once its window is complete.
            if (CreateHiddenWindow()) {
                nState = LINK_STATE_IDLE;
                result = 1;
            }
        } else {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Init] a meta is missing, this = 0x%p", this);
        }
        // Runs even when the steps above failed, and does not change the result.
        ReadSettings();
    }
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::Init] result = %d, QueueLength = %d, MaxBodySize = %d, this = 0x%p",
            result, nQueueLength, nMaxBodySize, this);
    return result;
}

int CYdrLinkwright::CreateHiddenWindow()
{
    HWND window = CreateWindowExW(0, L"static", kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Init] CreateWindowExW failed: %lu, this = 0x%p", GetLastError(),
                this);
        return 0;
    }
    // SetWindowLongW returns the previous value, and 0 can be either a failure or a previous value
    // of 0. Clearing the last error first lets the check below tell them apart.
    SetLastError(0);
    LONG previous = SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG>(LinkWindowProc));
    DWORD error = GetLastError();
    if (previous == 0 && error != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Init] SetWindowLongW(GWL_WNDPROC) failed: %lu", error);
        DestroyWindow(window);
        return 0;
    }
    // Cleared again for the same reason, and here a previous value of 0 is the normal case, since
    // a new window has no user data.
    SetLastError(0);
    previous = SetWindowLongW(window, GWL_USERDATA, reinterpret_cast<LONG>(this));
    error = GetLastError();
    if (previous == 0 && error != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Init] SetWindowLongW(GWL_USERDATA) failed: %lu", error);
        DestroyWindow(window);
        return 0;
    }
    // Stored only after both settings succeeded, so a failed attempt leaves no window handle
    // behind in the link.
    hWnd = window;
    return 1;
}

void CYdrLinkwright::ReadSettings()
{
    // The present value is passed as the default, so a missing key or a missing file leaves the
    // setting as it was.
    nWriteStatInterval = GetPrivateProfileIntA(kSettingsSection, "WriteStatInterval", nWriteStatInterval, kSettingsFile);
    bDontSendToQos = GetPrivateProfileIntA(kSettingsSection, "DontSendToQos", 0, kSettingsFile) != 0;
    usQosSvrPort = static_cast<unsigned short>(
        GetPrivateProfileIntA(kSettingsSection, "QosSvrPort", usQosSvrPort, kSettingsFile));
    nQosID = GetPrivateProfileIntA(kSettingsSection, "YQosID", nQosID, kSettingsFile);
    // The default text is copied first, because the call writes its answer into szQosSvrAddr and
    // would otherwise read and write the same buffer.
    char current[sizeof szQosSvrAddr];
    memcpy(current, szQosSvrAddr, sizeof current);
    GetPrivateProfileStringA(kSettingsSection, "QosSvrAddr", current, szQosSvrAddr, sizeof szQosSvrAddr, kSettingsFile);
    szQosSvrAddr[sizeof szQosSvrAddr - 1] = 0;
}

int CYdrLinkwright::SetQueueLength(int bytes)
{
    COMPONENT_CALL_GUARD();
    // A ring that cannot hold one whole record with its head is refused as well, and so
    // is one above the largest ring.
    long long body = nMaxBodySize;
    // The sums are made in 64 bits, so a very large body size cannot overflow them. With a body
    // size of 1000, a length of 1999 is refused by the first test. An accepted length takes effect
    // at the next Connect, which allocates the ring.
    if (bytes < 2 * body || bytes < RING_RECORD_PREFIX + LINK_PDU_HEAD_LEN + body || bytes > CRingBuffer::kMaxCapacity)
        return 0;
    nQueueLength = bytes;
    return 1;
}

int CYdrLinkwright::SetRecvWithHead(int flag)
{
    COMPONENT_CALL_GUARD();
    InterlockedExchange(&bRecvWithHead, flag);
    return 1;
}

int CYdrLinkwright::SetProxyTimeout(int milliseconds)
{
    InterlockedExchange(&g_proxyTimeout, milliseconds);
    return 1;
}

int CYdrLinkwright::SetServerConnectTimeout(int milliseconds)
{
    InterlockedExchange(&g_serverConnectTimeout, milliseconds);
    return 1;
}

int CYdrLinkwright::GetProxyTimeout()
{
    // Read once into a local, so the value tested is the value returned even if another thread
    // sets it in between. Zero and negative values both give the default.
    LONG value = g_proxyTimeout;
    return value > 0 ? value : kDefaultTimeoutMs;
}

int CYdrLinkwright::GetServerConnectTimeout()
{
    // A wait without limit would leave Close without a bound.
    LONG value = g_serverConnectTimeout;
    // Zero is passed on as it is, unlike in GetProxyTimeout; only a negative value falls back to
    // 10000 ms.
    return value >= 0 ? value : kDefaultTimeoutMs;
}

CYdrLinkwright::TickSource CYdrLinkwright::SetTickSource(TickSource source)
{
    // The previous source is returned so that a caller can put it back later; null selects
    // GetTickCount.
    TickSource previous = g_tickSource;
    g_tickSource = source ? source : GetTickCount;
    return previous;
}

int CYdrLinkwright::SetProxyInfo(const ProxyInfo* info)
{
    // The link keeps its own copy, which the next Connect passes to the network thread. Null wipes
    // that copy. The return value is 0, where the neighbouring setters return 1.
    if (info) memcpy(&stProxyInfo, info, sizeof stProxyInfo);
    else SecureZeroMemory(&stProxyInfo, sizeof stProxyInfo);
    return 0;
}

int CYdrLinkwright::SetGateway(const wchar_t* address, unsigned short port)
{
    if (!address) {
        // Null only switches the gateway off; the stored address and port stay but are marked as
        // not in use.
        bGateway = 0;
        return 1;
    }
    usGatewayPort = port;
    bGateway = 1;
    // At most 19 characters are taken, which leaves the last place for the terminator. A text of
    // 25 characters is cut to its first 19.
    size_t length = wcsnlen(address, 19);
    memcpy(szGatewayAddr, address, length * sizeof(wchar_t));
    szGatewayAddr[length] = 0;
    szGatewayAddr[19] = 0;
    return 1;
}

int CYdrLinkwright::SetSink(IYdrLinkwrightSink* sink)
{
    // The pre-handler is an optional second interface of the same sink object. It is looked up on
    // every change, so it cannot go on pointing to the former sink.
    pPreHandler = sink ? dynamic_cast<ILinkPduPreHandler*>(sink) : nullptr;
    pSink = sink;
    return 1;
}

void CYdrLinkwright::RecordFirstError(int code)
{
    // The first error wins: later ones are usually consequences of it. Nothing is recorded once a
    // stop reason is set, or while recording is off.
    if (bRecordError && nFirstError == 0 && nStopReason == 0) {
        nFirstError = code;
        tmFirstError = time(nullptr);
    }
}

// ---- connecting -----------------------------------------------------------------

int CYdrLinkwright::Connect(const wchar_t* host, unsigned short port)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::Connect] host = %ls, port = %u, state = %d, this = 0x%p",
            host ? host : L"(null)", port, nState, this);
    int result = 0;
    if (!host || port == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        nLinkError = LINK_ERR_BAD_ARGUMENT;
    } else if (nState != LINK_STATE_IDLE) {
        nLinkError = LINK_ERR_NOT_IDLE;
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Connect] the link is not idle: state = %d, this = 0x%p", nState,
                this);
    } else {
        // The thread of a failed attempt has ended or is ending; a link may then carry
        // a further connection: the thread flags start anew.
        if (hThread) StopNetworkThread();
        // These resets must come after StopNetworkThread: it raises bStopThread itself, and until
        // it returns the old thread may still be running.
        nLinkError = 0;
        bStopThread = 0;
        bThreadEnded = 0;
        // The new connection gets a final report of its own, with its own first error.
        InterlockedExchange(&bFinalReported, 0);
        InterlockedExchange(&nFirstError, 0);
        InterlockedExchange(&nStopReason, 0);
        InterlockedExchange(&bRecordError, 1);
        bKeyReceived = 0;
        // Zero means that no number is expected yet; ReadRecord then takes the first record's
        // number as its starting point.
        nExpectedSeq = 0;
        // A fresh ring drops unread records of the former connection and puts a changed queue
        // length into effect.
        stRing.Free();
        if (!stRing.Alloc(nQueueLength)) {
            nLinkError = LINK_ERR_NO_MEMORY;
            RecordFirstError(LINK_ERR_NO_MEMORY);
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Connect] no memory for a ring of %d bytes", nQueueLength);
        } else {
            hThread = StartLinkThread(this, hWnd, host, port, stProxyInfo, &nThreadId);
            if (!hThread) {
                nLinkError = LINK_ERR_NO_MEMORY;
                RecordFirstError(LINK_ERR_NO_MEMORY);
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Connect] the network thread did not start: errno = %d",
                        errno);
            } else {
                // The state may be set after the thread has started, because the thread's window
                // messages are handled only when the host's message loop runs again.
                nState = LINK_STATE_CONNECTING;
                dwConnectStart = TickNow();
                // A tick that is still armed from an earlier attempt goes on serving this one;
                // only its start time is renewed.
                if (!bWatchdogOn) {
                    ArmTick(1000, &CYdrLinkwright::OnConnectWatchdog);
                    bWatchdogOn = 1;
                }
                result = 1;
            }
        }
    }
    if (nLinkError != 0) SetLastError(static_cast<DWORD>(nLinkError));
    return result;
}

void CYdrLinkwright::StopWatchdog()
{
    // The flag makes a repeated call harmless, so every path that ends an attempt can call this
    // without knowing whether the tick runs.
    if (bWatchdogOn) {
        StopTick();
        bWatchdogOn = 0;
    }
}

void CYdrLinkwright::OnConnectWatchdog(int)
{
    COMPONENT_CALL_GUARD();
    if (nState != LINK_STATE_CONNECTING || dwConnectStart == 0) return;
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFF00 and a
    // present value of 0x00000100 give 0x200, which is 512 ms.
    if (TickNow() - dwConnectStart <= kConnectWatchdogMs) return;
    LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::OnConnectWatchdog] no connect result within %lu ms, this = 0x%p",
            kConnectWatchdogMs, this);
    // Recorded before Close, whose final report carries the first error.
    if (pSink) RecordFirstError(-3);
    Close();
    // The sink is read after Close, because Close can call OnPdu and the owner may have changed
    // the sink there.
    if (IYdrLinkwrightSink* sink = pSink) sink->OnConnectFailed(-3);
}

void CYdrLinkwright::OnConnectResult(int success)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::OnConnectResult] success = %d, state = %d, this = 0x%p", success,
            nState, this);
    StopWatchdog();
    if (nState != LINK_STATE_CONNECTING) {
        // A result that arrives after Close or the watchdog belongs to no attempt.
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::OnConnectResult] ignored in state %d", nState);
        return;
    }
    IYdrLinkwrightSink* sink = pSink;
    if (!success) {
        // Set before the callback, so the owner can call Connect from inside OnConnectFailed. The
        // ended thread's handle is not closed here; the next Connect or Close does that.
        nState = LINK_STATE_IDLE;
        if (sink) {
            RecordFirstError(-2);
            sink->OnConnectFailed(1);
        }
    } else {
        nState = LINK_STATE_CONNECTED;
        if (sink) sink->OnConnected();
    }
}

void CYdrLinkwright::OnThreadEnded()
{
    // Guarded as well: the owner may release the link from inside Close's delivery.
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::OnThreadEnded] state = %d, LinkError = %ld, this = 0x%p", nState,
            nLinkError, this);
    // Keeps OnClosed from being called for a link that Close, the watchdog or a failed Send has
    // already ended.
    if (nState != LINK_STATE_CONNECTING && nState != LINK_STATE_CONNECTED) return;
    nState = LINK_STATE_IDLE;
    // Close first hands over the records still queued, so the owner gets them before OnClosed.
    Close();
    if (IYdrLinkwrightSink* sink = pSink) sink->OnClosed(0);
}

void CYdrLinkwright::EndWithoutMemory()
{
    COMPONENT_CALL_GUARD();
    if (nState != LINK_STATE_CONNECTING && nState != LINK_STATE_CONNECTED) return;
    LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EndWithoutMemory] state = %d, this = 0x%p", nState, this);
    RecordFirstError(LINK_ERR_NO_MEMORY);
    nState = LINK_STATE_IDLE;
    // Close drains the queue without handing the records over: a login record among
    // them must not log the owner in on a connection that is already closed.
    IYdrLinkwrightSink* sink = pSink;
    pSink = nullptr;
    Close();
    pSink = sink;
    // A link that was stopped on purpose keeps that code; any other is marked as ended for lack of
    // memory.
    if (nLinkError != LINK_ERR_STOPPED) InterlockedExchange(&nLinkError, LINK_ERR_NO_MEMORY);
    if (sink) sink->OnClosed(LINK_ERR_NO_MEMORY);
}

// ---- closing --------------------------------------------------------------------

void CYdrLinkwright::FreeApiHandle()
{
    // Send and GetGameKey use the handle under this same lock, so they find either a usable handle
    // or null. A second call finds null and does nothing.
    CAutoLock hold(csLock);
    tagYWZCLT* handle = pApiHandle;
    pApiHandle = nullptr;
    if (handle) LinkFreeApiHandle(this, handle);
}

void CYdrLinkwright::StopNetworkThread()
{
    InterlockedExchange(&bStopThread, 1);
    if (hThread) {
        // The thread sees the flag within one pass of its loop, or when its connect
        // attempt ends; every connect step is bounded by the time-outs.
        DWORD bound = static_cast<DWORD>(GetServerConnectTimeout()) + 4u * static_cast<DWORD>(GetProxyTimeout()) + 5000u;
        // With the default time-outs the bound is 10000 + 4 * 10000 + 5000 = 55000 ms. Passing it
        // is only logged; the wait then goes on without limit, because the thread works on this
        // link and must not outlive it.
        if (WaitForSingleObject(hThread, bound) == WAIT_TIMEOUT) {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Close] the network thread did not end within %lu ms", bound);
            WaitForSingleObject(hThread, INFINITE);
        }
        CloseHandle(hThread);
        hThread = nullptr;
        nThreadId = 0;
    }
    // Comes after the wait, so the handle is not taken away from a thread that is still running.
    FreeApiHandle();
}

int CYdrLinkwright::Close()
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::Close] state = %d, this = 0x%p", nState, this);
    // The report and the draining come first, while the connection handle still exists. Draining
    // calls the sink, so the owner can get OnPdu from inside Close.
    ReportStatistics(1);
    DeliverRecords(1);
    dwConnectStart = 0;
    // A link that was never initialised stays new, so that Init still accepts it.
    if (nState != LINK_STATE_NEW) nState = LINK_STATE_IDLE;
    bKeyReceived = 0;
    StopWatchdog();
    StopNetworkThread();
    // What the ended thread still announced is settled by this Close: its messages
    // must not reach a later connection of the link.
    if (hWnd) {
        MSG message;
        // Removes the messages without dispatching them. The thread has ended by now, so it can
        // add no more behind this loop.
        while (PeekMessageW(&message, hWnd, WM_YDRLINK_CONNECT, WM_YDRLINK_CLOSE, PM_REMOVE)) {
        }
    }
    return 1;
}

void CYdrLinkwright::DrainLinkMessages()
{
    if (!hWnd) return;
    MSG message;
    // hWnd is tested again on every pass, because a dispatched message can run owner code that
    // gives up the window. With a null window PeekMessageW would take messages of every window of
    // this thread.
    while (hWnd && PeekMessageW(&message, hWnd, WM_YDRLINK_CONNECT, WM_YDRLINK_CLOSE, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CYdrLinkwright::Uninitialize()
{
    // Must come first: it ends the network thread, which could otherwise still use the window, the
    // metas or the QoS client released below.
    Close();
    if (hWnd) {
        DrainLinkMessages();
        CAutoLock hold(csLock);
        if (hWnd && IsWindow(hWnd)) DestroyWindow(hWnd);
        hWnd = nullptr;
    }
    FreeApiHandle();
    pSendMeta = nullptr;
    pRecvMeta = nullptr;
    // Comes last because the final report made by Close uses the QoS client.
    LinkCloseQos(this);
}

void CYdrLinkwright::SetWindowMode(int flag)
{
    // Switching the mode on only sets the flag. A window destroyed by switching it off is not
    // created again here.
    if (flag) {
        InterlockedExchange(&bWindowMode, 1);
        return;
    }
    InterlockedExchange(&bWindowMode, 0);
    // The pending link messages are handled outside the lock: a thread-end message
    // closes the link, which waits for the network thread, which may need the lock.
    DrainLinkMessages();
    CAutoLock hold(csLock);
    if (hWnd && IsWindow(hWnd)) DestroyWindow(hWnd);
    hWnd = nullptr;
}

// ---- records ---------------------------------------------------------------------

ReadOutcome CYdrLinkwright::ReadRecord(void* headOut, char* body, int capacity, int* result)
{
    if (nState != LINK_STATE_CONNECTED && nState != 4)
        LinkLog(LOG_LEVEL_TRACE, L"[CYdrLinkwright::ReadRecord] state = %d, this = 0x%p", nState, this);
    ReadOutcome outcome = ReadRingRecord(stRing, headOut, body, capacity);
    // Stays 0 while the network thread runs; after it has ended, a reader that finds nothing more
    // gets the link error instead.
    int endResult = bThreadEnded ? static_cast<int>(nLinkError) : 0;
    switch (outcome.status) {
    case READ_NONE:
        *result = endResult;
        break;
    case READ_TOO_SMALL:
        RecordFirstError(LINK_ERR_BUFFER_SMALL);
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ReadRecord] buffer of %d bytes too small for a body of %d bytes",
                capacity, outcome.nBodyLen);
        *result = LINK_ERR_BUFFER_SMALL;
        break;
    case READ_RECORD:
        // If the first record has number 7, then 8 is expected next, and reading 8 moves that on
        // to 9. A number that does not match is only logged, and the record is still handed over.
        if (nExpectedSeq == 0) {
            nExpectedSeq = outcome.ulSeq + 1;
        } else if (nExpectedSeq == outcome.ulSeq) {
            ++nExpectedSeq;
        } else {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ReadRecord] sequence %u read where %u was expected",
                    outcome.ulSeq, nExpectedSeq);
        }
        // An empty record while others wait is no end of the link.
        if (outcome.nBodyLen > 0) *result = outcome.nBodyLen;
        else *result = stRing.GetUsed() > 0 ? 0 : endResult;
        break;
    }
    return outcome;
}

// Takes one record without its head. A positive result is the body length; 0 means that no body
// was read and there is no error to report. It can also be used after the connection has ended, to
// read what is left.
int CYdrLinkwright::Recv(char* buffer, int capacity)
{
    COMPONENT_CALL_GUARD();
    int result = 0;
    ReadRecord(nullptr, buffer, capacity, &result);
    return result;
}

// Hands queued records to the sink: one for a data message (all = 0), or every complete one when
// Close drains the ring (all = 1).
void CYdrLinkwright::DeliverRecords(int all)
{
    COMPONENT_CALL_GUARD();
    int capacity = nMaxBodySize;
    if (capacity <= 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::DeliverRecords] MaxBodySize = %d", capacity);
        return;
    }
    // Without the buffers the record stays queued (for Recv, or for Close to drain).
    unsigned char* head = static_cast<unsigned char*>(LinkCalloc(LINK_FAULT_DELIVERY_HEAD, 1, LINK_PDU_HEAD_LEN));
    char* body = head ? static_cast<char*>(LinkCalloc(LINK_FAULT_DELIVERY_BODY, 1, static_cast<size_t>(capacity))) : nullptr;
    if (!head || !body) {
        // While draining, this failure must not lead to EndWithoutMemory: that calls Close, which
        // would come back here. free accepts null, so it does not matter which of the two buffers
        // is missing.
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::DeliverRecords] no memory for a body of %d bytes", capacity);
        free(head);
        free(body);
        // The owner waits for this record, and no later message would hand it over:
        // the connection ends for lack of memory instead of stalling.
        if (!all && bWindowMode) EndWithoutMemory();
        return;
    }
    for (;;) {
        int result = 0;
        ReadOutcome outcome = ReadRecord(head, body, capacity, &result);
        if (outcome.status == READ_RECORD && outcome.nHeadLen > 0) {
            // The sink is read for each record, since OnPdu may change it. Without a sink the
            // record is taken from the ring and dropped, which EndWithoutMemory relies on. The
            // last argument is the size of the buffer, not the length of this body.
            if (IYdrLinkwrightSink* sink = pSink) sink->OnPdu(head, body, capacity);
        }
        // Draining takes every complete record, whatever its command.
        if (!all || outcome.status != READ_RECORD) break;
    }
    free(head);
    free(body);
}

// Called before the send, so the windows count attempts, while ullSendCount and ullSendBytes count
// only successes. The caller holds csLock.
void CYdrLinkwright::CountSend(int length)
{
    time_t now = time(nullptr);
    for (StatWindow& window : astSendWindow) {
        window.nCount += 1;
        window.nBytes += length;
    }
    // The clock has whole seconds, so the windows are brought up to date at most once a second: of
    // three sends within one second all are counted, but at most one gets past this test.
    if (now > tmSendWindow) {
        LinkUpdateWindows(astSendWindow, now);
        tmSendWindow = now;
    }
}

int CYdrLinkwright::Send(const char* buffer, int length)
{
    COMPONENT_CALL_GUARD();
    if (!buffer || length <= 0) return 0;
    {
        // Held while the handle is in use, and released at the end of this block: the failure path
        // below waits for the network thread, which may need the lock to finish.
        CAutoLock hold(csLock);
        if (!pApiHandle) {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::Send] no connection, len = %d, this = 0x%p", length, this);
            return 0;
        }
        CountSend(length);
        int sent = LinkSendGameMessage(this, pApiHandle, bPackWithMeta, buffer, length);
        if (sent == 0) {
            tmLastSend = time(nullptr);
            LinkCountAdd(ullSendCount, 1);
            LinkCountAdd(ullSendBytes, static_cast<uint64_t>(length));
            return 1;
        }
        // Read before anything else, because later calls, the logging among them, may change the
        // error code.
        int wsaError = WSAGetLastError();
        if (bRecordError) {
            nFirstError = wsaError;
            tmFirstError = time(nullptr);
        }
        LinkLog(LOG_LEVEL_ERROR,
                L"[CYdrLinkwright::Send] send failed: len = %d, return = %d, ErrorCode = %d, OSErrCode = %d", length,
                sent, LinkApiErrorIndex(pApiHandle), wsaError);
    }
    // The connection is ended, but records received and not yet read stay readable
    // until Recv reports the end.
    ReportStatistics(1);
    dwConnectStart = 0;
    // With the state idle, the thread's end message is ignored by OnThreadEnded, so the owner
    // learns of the failure from the result 0 and gets no OnClosed.
    if (nState != LINK_STATE_NEW) nState = LINK_STATE_IDLE;
    StopWatchdog();
    // Unlike Close, this path neither drains the ring nor removes window messages, so data
    // messages already queued still deliver their records.
    StopNetworkThread();
    return 0;
}

// ---- keys -------------------------------------------------------------------------

int CYdrLinkwright::SetGameKey(const char* key, int, int method)
{
    COMPONENT_CALL_GUARD();
    // No connection handle is passed, so a key can be set before the link is connected. The second
    // parameter is not used.
    return YwzapiSetGamekey(key, method);
}

int CYdrLinkwright::GetGameKey(char* key)
{
    COMPONENT_CALL_GUARD();
    // Keeps the handle from being freed between the test and the call. Without a connection the
    // result is -1 and key is left untouched.
    CAutoLock hold(csLock);
    return pApiHandle ? LinkGetGameKey(pApiHandle, key) : -1;
}
