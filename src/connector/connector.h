// The connector (component 322): one client connection to one server over a socket
// component of a chosen type, with a connect time-out, a second attempt at a looked-up
// address, packet framing by a length field and delivery of each packet to its
// listeners, either at once or through a hidden window of the creating thread.
//
// Everything runs on the creating thread, which must run a message loop.
//
//   IConnector* c = ... CreateComponentById(CONNECTOR_COMPONENT_ID, ...) ...;
//   c->AddListener(listener, 0);                 // through the IEventSource face
//   SocketParam param = {CONNECTOR_SOCKET_TCP, nullptr};
//   c->SetSocketParam(&param);
//   c->InitBuffer(0x500000, 2, 0);               // 2-byte big-endian length at offset 0
//   ServerAddress target = {};  wcscpy(target.szAddress, L"127.0.0.1");  target.usPort = 80;
//   c->Connect(&target);                          // OnConnected or OnConnectFailed follows
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "component/component.h"
#include "socket/socket_client.h"

enum { CONNECTOR_COMPONENT_ID = 322 };

// Socket types of SocketParam: the socket component each one selects.
enum {
    CONNECTOR_SOCKET_TCP = 0,     // component 53
    CONNECTOR_SOCKET_UDP = 1,     // component 54
    CONNECTOR_SOCKET_SOCKS5 = 2,  // component 56 (host platform)
    CONNECTOR_SOCKET_HTTP = 4,    // component 55 (host platform)
};

// Messages of the connector's transfer window (posted dispatch).
enum {
    WM_CONNECTOR_DATA = WM_USER + 468,   // 1492: wParam = the connector's copy of one packet, lParam = length
    WM_CONNECTOR_CLOSE = WM_USER + 469,  // 1493: wParam = close code
};

// Connection states (GetState of the implementation; listed for logs and tests).
enum {
    CONNECTOR_STATE_IDLE = 1,
    CONNECTOR_STATE_FIRST_CONNECT = 2,
    CONNECTOR_STATE_HOST_LOOKUP = 4,
    CONNECTOR_STATE_SECOND_CONNECT = 8,
    CONNECTOR_STATE_FAILING = 11,
    CONNECTOR_STATE_CONNECTED = 13,
};

// The connector layer's copy of a proxy block, handed to the socket's Create: the
// host's ProxyInfo, zero-padded to this size.
enum { CONNECTOR_PROXY_BLOCK_SIZE = 1640 };

struct SocketParam {
    int nSocketType;          // CONNECTOR_SOCKET_*; any other value: no socket can be made
    const ProxyInfo* pProxy;  // may be null; copied and handed to the socket's Create
};

// The connect target (copied whole by Connect).
struct ServerAddress {
    int nReserved;            // 0
    wchar_t szAddress[16];    // dotted IPv4 address text, empty when not given
    unsigned short usPort;    // host order
    wchar_t szHostName[32];   // host name, empty when not given
};
static_assert(sizeof(ServerAddress) == 104, "ServerAddress layout");

// The listeners' callbacks, on the creating thread. OnReceived gets one packet (or one
// received chunk when framing is off); its data is valid only during the call.
struct IConnectorListener {
    virtual int ListenerReady() = 0;  // returns 1
    virtual void OnConnected() = 0;
    virtual void OnConnectFailed(int code) = 0;
    virtual void OnClosed(int code) = 0;
    virtual void OnReceived(const char* data, int length) = 0;
};

// Listeners register through the second face: static_cast<IEventSource<IConnectorListener>*>.
struct IConnector : IComponent, IEventSource<IConnectorListener> {
    enum { COMPONENT_ID = CONNECTOR_COMPONENT_ID };
    virtual BOOL SetSocketParam(const SocketParam* param) = 0;
    virtual BOOL EnableFraming(BOOL enable) = 0;                              // returns the value stored
    virtual int InitBuffer(int size, short lengthWidth, int lengthOffset) = 0;  // width 2 or 4, big-endian
    virtual void Connect(const ServerAddress* target) = 0;
    virtual void Disconnect() = 0;  // no event follows
    virtual BOOL Send(const char* data, int length) = 0;
    virtual void SetRateLimit(int kilobytesPerSecond) = 0;
    virtual void SetMergeSize(int thousandsOfBytes) = 0;
    virtual int SetLengthAdjust(int adjust) = 0;  // added to the length when there is no second field
    virtual void SetSecondLengthField(short width, int offset) = 0;  // width 1, 2 or 4, big-endian
    virtual int SetDispatchMode(int mode) = 0;  // 0 posted through the window (default), other direct
    virtual SOCKET GetSocket() = 0;
    virtual void SetKeepSocket() = 0;
    // then Uninitialize and GetModulePath (TComponent)
};
