// The socket components' common interface: a socket client (TCP 53, UDP 54, or the
// host platform's proxy sockets 55 HTTP and 56 SOCKS5) connects to one server and
// reports to the one event handler given at Create. Every event arrives on the thread
// that created the client, which must run a message loop.
//
// Also the host-name look-up component (66, the host platform's) as the clients use it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "component/component.h"

struct ProxyInfo;  // the host's proxy block (handler/linkwright.h)

enum {
    TCP_CLIENT_COMPONENT_ID = 53,
    UDP_CLIENT_COMPONENT_ID = 54,
    HTTP_PROXY_SOCKET_COMPONENT_ID = 55,
    SOCKS5_PROXY_SOCKET_COMPONENT_ID = 56,
    HOST_LOOKUP_COMPONENT_ID = 66,
};

// Codes of the socket and connector layer (the thread's last error, or an event's code).
enum : int {
    SOCKET_ERR_CONNECT_FAILED = 0x2C000001,  // the (second) connect failed or timed out
    SOCKET_ERR_CREATED_TWICE = 0x2C000007,   // Create on a created client, or a socket already exists
    SOCKET_ERR_BAD_STATE = 0x2C000008,       // not allowed in the current state
    SOCKET_ERR_NO_SOCKET = 0x2C00000A,       // Send without a connected socket
    SOCKET_ERR_STOPPING = 0x2C00000B,        // Send while the worker is stopping
    SOCKET_ERR_UNAVAILABLE = 0x2C00000E,     // a needed window, component or address is not there
};

// Window messages of the socket clients (posted to their hidden windows).
enum {
    WM_TCP_SOCKET_EVENT = WM_USER + 467,  // 1491: wParam = SocketEvent*, lParam = 0
    WM_SOCKET_SELECT = 0x3344,            // the UDP client's WSAAsyncSelect notification
};

// What a socket client reports, on the creating thread. OnReceived's data is valid only
// during the call.
struct ISocketEventHandler {
    virtual int HandlerReady() = 0;  // returns 1
    virtual void OnConnect() = 0;
    virtual void OnConnectFail(int error) = 0;
    virtual void OnReceived(const char* data, int length) = 0;
    virtual void OnClose(int reason) = 0;
};

enum { SOCKET_OPTION_MERGE = 1, SOCKET_OPTION_RATE_LIMIT = 2 };

// Receive options (copied by SetOptions).
struct SocketOptions {
    int nFlags;      // SOCKET_OPTION_MERGE | SOCKET_OPTION_RATE_LIMIT
    int nMergeSize;  // merge block size in thousands of bytes; only the low 8 bits are used
    int nRateLimit;  // receive rate limit in KB/s (1 KB = 1024 bytes)
};

struct ISocketClient : IComponent {
    // The proxy block is used by the proxy sockets only; a null handler is accepted.
    virtual BOOL Create(const ProxyInfo* proxy, ISocketEventHandler* handler) = 0;
    virtual BOOL ConnectIP(unsigned long address, unsigned short port) = 0;  // address in network order
    virtual BOOL Connect(const wchar_t* host, unsigned short port) = 0;      // dotted address or name
    virtual BOOL Disconnect() = 0;  // no event follows
    virtual BOOL Send(const char* data, int length) = 0;
    virtual void SetRateLimit(int kilobytesPerSecond) = 0;
    virtual void SetMergeSize(int thousandsOfBytes) = 0;
    virtual void SetOptions(const SocketOptions* options) = 0;
    virtual SOCKET GetSocket() = 0;  // INVALID_SOCKET when none
    virtual void KeepSocket() = 0;   // the socket is left open when the connection ends
    // then Uninitialize and GetModulePath (TComponent)
};

// ---- the host platform's host-name look-up (component 66) ------------------------

// After each LookupHost, exactly one of the two results arrives on the host thread.
struct IHostLookupSink {
    virtual int SinkReady() = 0;  // returns 1
    virtual void OnHostLookupSuccess(const unsigned long* addresses, int count) = 0;  // network order
    virtual void OnHostLookupFail(int error) = 0;
};

// Its listener face comes second: static_cast<IEventSource<IHostLookupSink>*>(lookup).
struct IHostLookup : IComponent, IEventSource<IHostLookupSink> {
    enum { COMPONENT_ID = HOST_LOOKUP_COMPONENT_ID };
    virtual int LookupHost(const wchar_t* host) = 0;
};
