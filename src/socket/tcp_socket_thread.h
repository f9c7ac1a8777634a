// The worker of one TCP client: for each connection a thread of its own connects,
// then receives until the connection ends or the worker is stopped, and posts every
// event to the client's window as WM_TCP_SOCKET_EVENT. Received data can be merged
// into larger blocks and the receive rate limited.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "component/helpers.h"
#include "socket/socket_client.h"

class CTCPClient;

// One event of the worker, posted as the wParam of WM_TCP_SOCKET_EVENT; made by the
// worker, freed (with its data) by the client's window procedure.
struct SocketEvent {
    CTCPClient* pClient;
    int bConnectOk;  // kind 0: 1 connected, 0 failed
    int nKind;       // 0 connect result, 1 data or close
    int bClosed;     // kind 1: 1 the connection ended, 0 data
    char* pData;     // kind 1 data: the received bytes
    int nLength;
};

enum {
    TCP_RECEIVE_CHUNK = 10240,
    TCP_MERGE_FLUSH_MS = 1000,
    TCP_LINGER_SECONDS = 1,
    TCP_STOP_WAIT_MS = 10000,  // longest wait of Stop for an ending thread
};

// Milliseconds to wait before the next receive so that `received` bytes over `elapsed`
// milliseconds stay within `limit` KB/s (0 or less: no limit).
unsigned TcpRateDelay(int limit, unsigned long long received, unsigned elapsed);

struct TcpWorkerShared;

class CTCPSocketThread {
public:
    CTCPSocketThread();
    ~CTCPSocketThread();  // stops the thread
    CTCPSocketThread(const CTCPSocketThread&) = delete;
    CTCPSocketThread& operator=(const CTCPSocketThread&) = delete;

    void Bind(CTCPClient* owner, HWND window);
    // Starts the thread for one connection; FALSE (with the thread's last error) when
    // the address is 0, a thread is still running, or the thread cannot be started.
    BOOL Start(unsigned long address, unsigned short port);
    // Stops the thread and waits for it; a thread inside connect or the rate-limit wait
    // sees the stop at once.
    void Stop();
    BOOL Send(const char* data, int length);
    void SetOptions(const SocketOptions* options);
    void SetRateLimit(int kilobytesPerSecond);
    void SetMergeSize(int thousandsOfBytes);
    SOCKET GetSocket();
    void KeepSocket();

private:
    void CloseFinishedThread();

    TcpWorkerShared* m_shared;  // shared with the threads (reference counted)
    HANDLE m_thread = nullptr;
    unsigned m_threadId = 0;
    CTCPClient* m_owner = nullptr;
    HWND m_window = nullptr;
    int m_keepSocket = 0;
};
