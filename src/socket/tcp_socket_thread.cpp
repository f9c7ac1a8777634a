#include "socket/tcp_socket_thread.h"

#include <process.h>
#include <stdlib.h>
#include <string.h>

#include "component/log.h"
#include "socket/tcp_client.h"

// State shared by the worker object and its threads. A thread holds a reference, so a
// thread that is still ending when its worker goes touches only this block.
struct TcpWorkerShared {
    volatile LONG refs = 1;
    volatile LONG stop = 0;           // set by Stop, never cleared
    volatile LONG insideConnect = 0;  // the thread is connecting
    volatile LONG sleeping = 0;       // the thread waits for the rate limit
    volatile LONG optionFlags = 0;
    volatile LONG mergeSize = 0;
    LONG rateLimit = 0;               // under rateLock
    CLock rateLock;
    CLock socketLock;                 // the socket field, Send and the thread's close
    SOCKET socket = INVALID_SOCKET;
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // wakes the thread's waits

    ~TcpWorkerShared()
    {
        if (stopEvent) CloseHandle(stopEvent);
    }
};

namespace {

void AddRef(TcpWorkerShared* shared) { InterlockedIncrement(&shared->refs); }
void Unref(TcpWorkerShared* shared)
{
    if (InterlockedDecrement(&shared->refs) == 0) delete shared;
}

struct StartBlock {
    TcpWorkerShared* shared;
    CTCPClient* owner;
    HWND window;
    unsigned long address;
    unsigned short port;
    int keepSocket;
};

enum { CONNECT_POLL_US = 20000, POST_RETRY_MS = 10, WINDOW_CHECK_MS = 100 };

// Connects without blocking the stop: the attempt is polled in short slices. The
// socket stays non-blocking: the receive loop reads until it is drained.
bool ConnectUnlessStopped(SOCKET s, const sockaddr_in& target, TcpWorkerShared* shared, int* error)
{
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool connected = connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    *error = connected ? 0 : WSAGetLastError();
    if (!connected && *error == WSAEWOULDBLOCK) {
        while (!shared->stop) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait = {0, CONNECT_POLL_US};
            int ready = select(0, nullptr, &writable, &failed, &wait);
            if (ready == SOCKET_ERROR) {
                *error = WSAGetLastError();
                break;
            }
            if (ready == 0) continue;
            int socketError = 0;
            int size = sizeof socketError;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size);
            if (FD_ISSET(s, &writable) && socketError == 0) {
                connected = true;
                *error = 0;
            } else {
                *error = socketError ? socketError : WSAECONNREFUSED;
            }
            break;
        }
    }
    return connected;
}

// Hands one event to the client's window. A full message queue is waited out (the
// connection's bytes are never dropped from the middle of the stream); FALSE when the
// window is gone or the worker stops while waiting; the event is then freed.
bool PostEvent(const StartBlock& start, SocketEvent* event)
{
    event->pClient = start.owner;
    for (;;) {
        if (PostTcpSocketEvent(start.window, event)) return true;
        if (!start.window || !IsWindow(start.window) || start.shared->stop) break;
        WaitForSingleObject(start.shared->stopEvent, POST_RETRY_MS);
    }
    FreeTcpSocketEvent(event);
    return false;
}

// Posts a block of received bytes (the block goes with the event, or is freed).
bool PostData(const StartBlock& start, char* block, int length)
{
    SocketEvent* event = static_cast<SocketEvent*>(calloc(1, sizeof(SocketEvent)));
    if (!event) {
        free(block);
        return false;
    }
    event->nKind = 1;
    event->pData = block;
    event->nLength = length;
    return PostEvent(start, event);
}

void ReceiveLoop(const StartBlock& start, SOCKET s)
{
    TcpWorkerShared* shared = start.shared;
    // made now, so that the end of the connection can always be told
    SocketEvent* closeEvent = static_cast<SocketEvent*>(calloc(1, sizeof(SocketEvent)));
    char* buffer = static_cast<char*>(malloc(TCP_RECEIVE_CHUNK));
    LONG flags = shared->optionFlags;
    bool rateOn;
    {
        CAutoLock hold(shared->rateLock);
        rateOn = (flags & SOCKET_OPTION_RATE_LIMIT) && shared->rateLimit != 0;
    }
    DWORD rateStart = GetTickCount();
    DWORD lastPost = rateStart;
    unsigned long long received = 0;
    LONG limit = 0;
    char* block = nullptr;
    int blockCapacity = 0;
    int merged = 0;

    bool drained = true;  // the last read came short: wait for readability first
    DWORD windowChecked = GetTickCount();
    while (buffer) {
        int ready = 1;
        if (drained) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            timeval wait = {0, 500};
            ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready > 0 && !FD_ISSET(s, &readable)) ready = 0;
        }

        flags = shared->optionFlags;
        int blockSize = (shared->mergeSize & 0xFF) * 1000;
        bool mergeNow = (flags & SOCKET_OPTION_MERGE) && blockSize >= TCP_RECEIVE_CHUNK;
        // flush by time, when full, when merging was switched off, or when the block
        // size changed (the block in hand has the old size)
        if (merged > 0 && block &&
            (GetTickCount() - lastPost > TCP_MERGE_FLUSH_MS || merged >= blockSize || !mergeNow ||
             blockCapacity != blockSize)) {
            char* full = block;
            block = nullptr;
            int length = merged;
            merged = 0;
            lastPost = GetTickCount();
            if (!PostData(start, full, length)) break;
        }

        if (ready == SOCKET_ERROR) break;
        if (ready == 0) {
            if (shared->stop) break;
            continue;
        }
        if (rateOn) {
            {
                CAutoLock hold(shared->rateLock);
                if (shared->optionFlags & SOCKET_OPTION_RATE_LIMIT) limit = shared->rateLimit;
            }
            unsigned delay = TcpRateDelay(limit, received, GetTickCount() - rateStart);
            if (delay > 0) {
                InterlockedExchange(&shared->sleeping, 1);
                WaitForSingleObject(shared->stopEvent, delay);
                InterlockedExchange(&shared->sleeping, 0);
            }
        }
        int n = recv(s, buffer, TCP_RECEIVE_CHUNK, 0);
        if (n > 0) received += n;
        if (shared->stop) break;
        if (n == SOCKET_ERROR && (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAETIMEDOUT)) {
            drained = true;
            continue;
        }
        drained = n < TCP_RECEIVE_CHUNK;
        if (n <= 0) break;
        // (a window of another thread is a costly question: asked now and then, and
        // whenever a post fails)
        DWORD now = GetTickCount();
        if (now - windowChecked >= WINDOW_CHECK_MS) {
            windowChecked = now;
            if (!IsWindow(start.window)) break;
        }

        if (mergeNow) {
            if (merged + n >= blockSize) {
                bool consumed = merged + n == blockSize && block;
                if (consumed) {
                    memcpy(block + merged, buffer, n);
                    merged += n;
                }
                char* full = block;
                int length = merged;
                block = nullptr;
                merged = 0;
                lastPost = GetTickCount();
                if (full && length > 0 && !PostData(start, full, length)) break;
                if (full && length <= 0) free(full);
                if (consumed) continue;
            }
            if (!block) {
                block = static_cast<char*>(calloc(1, blockSize));
                blockCapacity = blockSize;
                if (!block) break;
            }
            memcpy(block + merged, buffer, n);
            merged += n;
        } else {
            char* copy = static_cast<char*>(malloc(n));
            if (!copy) break;
            memcpy(copy, buffer, n);
            if (!PostData(start, copy, n)) break;
        }
    }
    // the end: merged bytes first, then the close
    if (block && merged > 0) PostData(start, block, merged);
    else free(block);
    free(buffer);
    if (!closeEvent) closeEvent = static_cast<SocketEvent*>(calloc(1, sizeof(SocketEvent)));
    if (closeEvent) {
        closeEvent->nKind = 1;
        closeEvent->bClosed = 1;
        PostEvent(start, closeEvent);
    }
}

unsigned __stdcall ConnAndRecvThread(void* argument)
{
    StartBlock start = *static_cast<StartBlock*>(argument);
    free(argument);
    TcpWorkerShared* shared = start.shared;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = start.address;
    target.sin_port = htons(start.port);

    if (shared->stop) {
        if (s != INVALID_SOCKET) closesocket(s);
        Unref(shared);
        return 0;
    }
    int error = WSAGetLastError();
    InterlockedExchange(&shared->insideConnect, 1);
    bool connected = s != INVALID_SOCKET && ConnectUnlessStopped(s, target, shared, &error);
    InterlockedExchange(&shared->insideConnect, 0);
    if (!connected && !shared->stop) {
        in_addr address;
        address.s_addr = start.address;
        ClassLogError(nullptr, L"CTCPSocketThread::ConnAndRecvThread, Connect %hs:%d Failed, ErrorCode=%d",
                      inet_ntoa(address), static_cast<int>(start.port), error);
    }
    if (shared->stop) {
        if (s != INVALID_SOCKET) closesocket(s);
        Unref(shared);
        return 0;
    }
    if (connected) {
        CAutoLock hold(shared->socketLock);
        shared->socket = s;
    }
    SocketEvent* event = static_cast<SocketEvent*>(calloc(1, sizeof(SocketEvent)));
    if (event) {
        event->nKind = 0;
        event->bConnectOk = connected ? 1 : 0;
        PostEvent(start, event);
    }
    if (event && connected) {
        linger lingerOption = {1, TCP_LINGER_SECONDS};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOption), sizeof lingerOption);
        ReceiveLoop(start, s);
    }
    {
        CAutoLock hold(shared->socketLock);
        shared->socket = INVALID_SOCKET;
        if (s != INVALID_SOCKET && connected && start.keepSocket) {
            u_long blocking = 0;  // handed on as it was made
            ioctlsocket(s, FIONBIO, &blocking);
        } else if (s != INVALID_SOCKET) {
            closesocket(s);
        }
    }
    Unref(shared);
    return 0;
}

}  // namespace

unsigned TcpRateDelay(int limit, unsigned long long received, unsigned elapsed)
{
    if (limit <= 0) return 0;
    double expected = static_cast<double>(received) / (limit * 1.024);
    if (expected >= 4294967295.0) expected = 4294967295.0;
    unsigned whole = static_cast<unsigned>(expected);
    return whole > elapsed ? whole - elapsed : 0;
}

CTCPSocketThread::CTCPSocketThread() : m_shared(new TcpWorkerShared) {}

CTCPSocketThread::~CTCPSocketThread()
{
    Stop();
    Unref(m_shared);
}

void CTCPSocketThread::Bind(CTCPClient* owner, HWND window)
{
    m_owner = owner;
    m_window = window;
}

void CTCPSocketThread::CloseFinishedThread()
{
    if (m_thread && WaitForSingleObject(m_thread, 0) == WAIT_OBJECT_0) {
        CloseHandle(m_thread);
        m_thread = nullptr;
        m_threadId = 0;
    }
}

BOOL CTCPSocketThread::Start(unsigned long address, unsigned short port)
{
    if (address == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A thread still here has already delivered its last event (the client is back in
    // its created state only after that, and Stop joins the others): it is only ending,
    // so a connect made right after OnConnectFail or OnClose waits for it.
    if (m_thread) WaitForSingleObject(m_thread, TCP_STOP_WAIT_MS);
    CloseFinishedThread();
    if (m_thread) {
        SetLastError(SOCKET_ERR_BAD_STATE);
        return FALSE;
    }
    StartBlock* start = static_cast<StartBlock*>(malloc(sizeof(StartBlock)));
    if (!start) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *start = {m_shared, m_owner, m_window, address, port, m_keepSocket};
    AddRef(m_shared);
    uintptr_t thread = _beginthreadex(nullptr, 0, ConnAndRecvThread, start, 0, &m_threadId);
    if (!thread) {
        Unref(m_shared);
        free(start);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    m_thread = reinterpret_cast<HANDLE>(thread);
    return TRUE;
}

void CTCPSocketThread::Stop()
{
    InterlockedExchange(&m_shared->stop, 1);
    if (m_shared->stopEvent) SetEvent(m_shared->stopEvent);
    if (!m_thread) return;
    // The thread sees the stop within a poll slice wherever it is (connect, the rate
    // wait, the receive loop). Should it still not end, it is left to finish on its own:
    // it touches nothing but the shared block.
    WaitForSingleObject(m_thread, TCP_STOP_WAIT_MS);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_threadId = 0;
}

BOOL CTCPSocketThread::Send(const char* data, int length)
{
    CAutoLock hold(m_shared->socketLock);
    SOCKET s = m_shared->socket;
    if (s == INVALID_SOCKET) {
        SetLastError(SOCKET_ERR_NO_SOCKET);
        return FALSE;
    }
    if (m_shared->stop) {
        SetLastError(SOCKET_ERR_STOPPING);
        return FALSE;
    }
    if ((!data && length > 0) || length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // all of it or a failure: a frame cut short would leave the peer out of step
    int sent = 0;
    while (sent < length) {
        int n = send(s, data + sent, length - sent, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && !m_shared->stop) {
            // the socket is non-blocking for the worker: wait until it takes more
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            timeval wait = {0, 50000};
            if (select(0, nullptr, &writable, nullptr, &wait) != SOCKET_ERROR) continue;
        }
        if (n == SOCKET_ERROR || n == 0) {
            SetLastError(WSAGetLastError());
            return FALSE;
        }
        sent += n;
    }
    return TRUE;
}

void CTCPSocketThread::SetOptions(const SocketOptions* options)
{
    if (!options) return;
    InterlockedExchange(&m_shared->optionFlags, options->nFlags);
    InterlockedExchange(&m_shared->mergeSize, options->nMergeSize);
    CAutoLock hold(m_shared->rateLock);
    m_shared->rateLimit = options->nRateLimit;
}

void CTCPSocketThread::SetRateLimit(int kilobytesPerSecond)
{
    if (!(m_shared->optionFlags & SOCKET_OPTION_RATE_LIMIT)) return;
    CAutoLock hold(m_shared->rateLock);
    m_shared->rateLimit = kilobytesPerSecond;
}

void CTCPSocketThread::SetMergeSize(int thousandsOfBytes)
{
    if (!(m_shared->optionFlags & SOCKET_OPTION_MERGE)) return;
    InterlockedExchange(&m_shared->mergeSize, thousandsOfBytes);
}

SOCKET CTCPSocketThread::GetSocket()
{
    CAutoLock hold(m_shared->socketLock);
    return m_shared->socket;
}

void CTCPSocketThread::KeepSocket() { m_keepSocket = 1; }
