// The connector's receiving half: framing of the byte stream, packet dispatch to the
// listeners (directly or through the transfer window) and the close path.
#include <string.h>

#include <algorithm>

#include "component/log.h"
#include "connector/connector_impl.h"

namespace {

// Passes the two connector messages to the connector stored in the window's user data, which is
// null before it is set and after DestroyTransferWindow. The connector is not used again after the
// call, as a listener may have released it.
LRESULT CALLBACK TransferWindowWinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CConnector* connector = reinterpret_cast<CConnector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (connector && (message == WM_CONNECTOR_DATA || message == WM_CONNECTOR_CLOSE))
        connector->HandleTransferMessage(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

void FreeCopy(char* copy)
{
    if (copy) HeapFree(GetProcessHeap(), 0, copy);
}

}  // namespace

BOOL CConnector::EnableFraming(BOOL enable)
{
    m_framing = enable;
    return enable;
}

// Once a buffer exists, a later call changes only the length field; the new size is ignored and
// the result is still 1.
int CConnector::InitBuffer(int size, short lengthWidth, int lengthOffset)
{
    COMPONENT_CALL_GUARD();
    if (size <= 0 || lengthWidth < 0 || lengthOffset < 0) return 0;
    m_framer.SetLengthField(lengthWidth, lengthOffset);
    if (m_framer.HasBuffer()) return 1;
    if (m_framer.Allocate(Memory(), size)) {
        ClassLogTrace(this, L"Initialize buffer successful!");
        return 1;
    }
    ClassLogError(this, L"Initialize buffer Fail!");
    return 0;
}

int CConnector::SetLengthAdjust(int adjust)
{
    if (adjust >= 0) m_framer.SetAdjust(adjust);
    return adjust;
}

void CConnector::SetSecondLengthField(short width, int offset)
{
    if (width > 0 && offset >= 0) m_framer.SetSecondField(width, offset);
}

int CConnector::SetDispatchMode(int mode)
{
    m_dispatchMode = mode;
    return mode;
}

void CConnector::OnReceived(const char* data, int length)
{
    COMPONENT_CALL_GUARD();
    if (length > 0) m_receivedTotal = static_cast<int>(static_cast<unsigned>(m_receivedTotal) + length);  // wraps, log only
    ClassLogTrace(this, L"CConnector::OnReceived, 【 %d 】", m_receivedTotal);
    // Without framing, a received chunk goes to the listeners at once, whatever the dispatch mode.
    if (!m_framing) {
        DispatchPacket(data, length, true);
        return;
    }
    if (length <= 0 || !data) return;
    if (m_framer.IsBroken()) {
        if (m_framer.Next(&data) == CPacketFramer::BAD_LENGTH) ClassLogTrace(this, L"error: not valid package length");
        return;
    }
    // m_inDispatch is set here when a listener runs a message loop inside its OnReceived and more
    // bytes arrive. They are only stored; the ParsePackets loop further up the stack cuts them
    // after the listener returns.
    if (!m_framer.Append(data, length) || m_inDispatch || !m_framer.HasBuffer()) return;
    ParsePackets();
    // A close that came during a delivery was put aside by FireClose. It goes out here, after the
    // packets that were complete by then, and the two fields are cleared first because a listener
    // may start a new connection.
    if (m_closePending && IsAlive()) {
        m_closePending = 0;
        int code = m_pendingCloseCode;
        m_pendingCloseCode = 0;
        FireClose(code, m_dispatchMode != 0);
    }
}

inline void CConnector::FireReceived(const char* data, int length)
{
    if (m_listenerList.size() == 1) m_listenerList[0]->OnReceived(data, length);  // the snapshot is that one
    else FireReceivedToSnapshot(data, length);
}

// In direct mode a packet from ParsePackets lies in the framer's own buffer. Pin keeps Append and
// Refill from moving its bytes while a listener reads them, and m_inDispatch makes OnReceived and
// FireClose put off their work. In posted mode the data is a separate heap copy and needs neither.
inline void CConnector::DeliverPacket(const char* data, int length)
{
    bool guard = m_dispatchMode != 0;
    if (guard) {
        m_inDispatch = 1;
        m_framer.Pin(true);
    }
    if (LogMayWrite())
        ClassLogTrace(this, L"Receive One Packet, Length(%d), asy dispatch!time : 【 %d 】", length,
                      static_cast<int>(GetTickCount()));
    FireReceived(data, length);
    if (guard) {
        m_inDispatch = 0;
        m_framer.Pin(false);
    }
}

// Next only points at the front packet and Consume removes it after delivery, so the bytes stay in
// place during the call. With a 2-byte length at offset 0 and no adjust, the bytes 00 05 61 62 63
// 00 give one packet of 5 bytes and leave the last byte waiting.
void CConnector::ParsePackets()
{
    for (;;) {
        const char* packet = nullptr;
        int length = m_framer.Next(&packet);
        if (length == CPacketFramer::BAD_LENGTH) {
            ClassLogTrace(this, L"error: not valid package length");
            break;
        }
        if (length <= 0) break;
        if (m_dispatchMode != 0) DeliverPacket(packet, length);
        else DispatchPacket(packet, length, false);
        if (!IsAlive()) {
            // released by a listener: the buffer was kept for it until now
            m_framer.Free();
            break;
        }
        if (!m_framer.Consume(length)) break;
    }
}

void CConnector::DispatchPacket(const char* data, int length, bool direct)
{
    if (!data || length <= 0) return;
    if (!direct && !m_transferWindow && !CreateTransferWindow()) direct = true;  // never a thread message
    if (direct) {
        DeliverPacket(data, length);
        return;
    }
    // A posted packet needs its own copy, because ParsePackets removes the bytes from the framer
    // before the window message is handled.
    char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length));
    if (!copy) {
        ClassLogError(this, L"Alloc Memory For Back Up Packet Fail!");
        return;
    }
    memcpy(copy, data, length);
    // Queued before it is posted: HandleTransferMessage accepts a message only if it matches the
    // front entry here.
    m_posted.push_back(Posted{copy, length, 0, false, false});
    PostQueued();
    if (LogMayWrite())
        ClassLogTrace(this, L"Receive One Packet, Length(%d), syn dispatch!time : 【 %d 】", length,
                      static_cast<int>(GetTickCount()));
}

// Keeps a second list of the listeners beside the base class's set, sorted by pointer and without
// duplicates. FireReceived reads it to find the single listener or to take its snapshot.
int CConnector::AddListener(IConnectorListener* listener, int cookie)
{
    int added = TEventSource::AddListener(listener, cookie);
    if (added && !std::binary_search(m_listenerList.begin(), m_listenerList.end(), listener))
        m_listenerList.insert(std::lower_bound(m_listenerList.begin(), m_listenerList.end(), listener), listener);
    return added;
}

int CConnector::RemoveListener(IConnectorListener* listener)
{
    auto found = std::lower_bound(m_listenerList.begin(), m_listenerList.end(), listener);
    if (found != m_listenerList.end() && *found == listener) m_listenerList.erase(found);
    return TEventSource::RemoveListener(listener);
}

// FireEvent's delivery (a snapshot of the set, listeners removed meanwhile skipped),
// with the snapshot on the stack for the usual few listeners.
void CConnector::FireReceivedToSnapshot(const char* data, int length)
{
    size_t count = m_listenerList.size();
    enum { ON_STACK = 8 };
    IConnectorListener* local[ON_STACK];
    std::vector<IConnectorListener*> many;
    IConnectorListener** snapshot = local;
    // Up to 8 listeners are copied to the stack, so a packet costs no allocation; with 9 the
    // vector takes the copy.
    if (count > ON_STACK) {
        many = m_listenerList;
        snapshot = many.data();
    } else {
        for (size_t i = 0; i < count; ++i) local[i] = m_listenerList[i];
    }
    for (size_t i = 0; i < count; ++i)
        if (IsListener(snapshot[i])) snapshot[i]->OnReceived(data, length);
}

void CConnector::FireClose(int code, bool direct)
{
    if (m_inDispatch) {
        m_closePending = 1;
        m_pendingCloseCode = code;
        return;
    }
    if (!direct && !m_transferWindow && !CreateTransferWindow()) direct = true;
    if (direct) {
        // The state is idle and the socket gone before OnClosed runs, so a listener can call
        // Connect from it.
        m_state = CONNECTOR_STATE_IDLE;
        ReleaseSocket();
        FireEvent([](IConnectorListener* listener, int value) { listener->OnClosed(value); }, code);
        return;
    }
    // Goes through the same queue as the packets, so listeners get the data queued earlier before
    // they hear of the close.
    m_posted.push_back(Posted{nullptr, 0, code, true, false});
    PostQueued();
}

void CConnector::OnClose(int code)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"OnClose(%d), this = 0x%p", code, this);
    FireClose(code, m_dispatchMode != 0);
}

// Posts, in order, what is not in the window's queue yet. A post that fails (a full
// queue) is tried again after the next message of this window is handled or the next
// bytes arrive; nothing later is posted before it, so the order holds.
void CConnector::PostQueued()
{
    for (Posted& item : m_posted) {
        if (item.posted) continue;
        BOOL ok = item.close ? PostMessageW(m_transferWindow, WM_CONNECTOR_CLOSE, item.closeCode, 0)
                             : PostMessageW(m_transferWindow, WM_CONNECTOR_DATA, reinterpret_cast<WPARAM>(item.data),
                                            item.length);
        if (!ok) break;
        item.posted = true;
    }
}

void CConnector::HandleTransferMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The guard keeps the connector alive while its listeners run: one may release it.
    COMPONENT_CALL_GUARD();
    // Only the message at the front of what this connector posted is taken; any other
    // (a forged one, or one already drained) is ignored.
    if (m_posted.empty() || !m_posted.front().posted) return;
    Posted front = m_posted.front();
    if (message == WM_CONNECTOR_DATA) {
        if (front.close || reinterpret_cast<WPARAM>(front.data) != wParam || front.length != lParam || lParam <= 0)
            return;
        // Taken off the queue before delivery: a listener may call Disconnect, and
        // DrainTransferWindow frees every copy still queued, which would include the one being
        // read. From here on this method owns the copy and frees it.
        m_posted.pop_front();
        if (LogMayWrite())
            ClassLogTrace(this, L"TransferWindowWinProc, Process WM_CONNECTOR_DATA, time : 【 %d 】",
                          static_cast<int>(GetTickCount()));
        DispatchPacket(front.data, front.length, true);
        FreeCopy(front.data);
    } else {
        if (!front.close || static_cast<WPARAM>(front.closeCode) != wParam) return;
        m_posted.pop_front();
        FireClose(front.closeCode, true);
    }
    if (IsAlive()) PostQueued();
}

// Called by Disconnect and Uninitialize to drop what belongs to the old connection: unparsed
// bytes, a close put aside and packets posted but not yet delivered.
void CConnector::ClearReceiveState()
{
    m_closePending = 0;
    m_pendingCloseCode = 0;
    m_inDispatch = 0;
    m_framer.Pin(false);
    m_framer.Clear();
    DrainTransferWindow();
}

void CConnector::DrainTransferWindow()
{
    // The messages go before the copies they point to. A leftover message could otherwise match a
    // later packet of the same length whose copy the heap places at the same address.
    if (m_transferWindow) {
        MSG message;
        while (PeekMessageW(&message, m_transferWindow, 0, 0, PM_REMOVE)) {
        }
    }
    for (Posted& item : m_posted) FreeCopy(item.data);
    m_posted.clear();
}

int CConnector::CreateTransferWindow()
{
    int created = 0;
    if (!m_transferWindow) {
        // message-only: other programs cannot find it by enumeration
        HWND window = CreateWindowExW(0, L"static", L"", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (window) {
            m_savedWindowProc =
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TransferWindowWinProc));
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            m_transferWindow = window;
            created = 1;
        }
    }
    ClassLogTrace(this, L"Result(%d) : CConnector::CreateTransferWindow()", created);
    // Reports whether a window exists, not whether this call made it; created is only for the log.
    return m_transferWindow != nullptr;
}

void CConnector::DestroyTransferWindow()
{
    if (!m_transferWindow) return;
    HWND window = m_transferWindow;
    m_transferWindow = nullptr;
    // Clearing the user data first keeps messages sent during DestroyWindow away from the
    // connector. The saved procedure then handles the destruction.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (m_savedWindowProc) SetWindowLongPtrW(window, GWLP_WNDPROC, m_savedWindowProc);
    DestroyWindow(window);
}
