// The connector manager (component 1131): a list of up to 32 servers (from a
// server-list XML file, or added by the caller), tried one server and port after
// another through a fresh connector per attempt until one connects, with a time-out
// per attempt and one for the whole Connect. The server that connected is
// remembered beside the list and tried first next time.
//
// Everything runs on the creating thread, which must run a message loop. Its
// listeners get the connection's events through IConnectorListener (connector.h):
// OnConnected once a server answered, OnConnectFailed (MANAGER_ERR_NO_SERVER_LEFT or
// MANAGER_ERR_TOTAL_TIMEOUT) when none did, then OnReceived and OnClosed.
//
//   IConnectorManager* m = ... CreateComponentById(CONNECTOR_MANAGER_COMPONENT_ID, ...) ...;
//   static_cast<IEventSource<IConnectorListener>*>(m)->AddListener(listener, 0);
//   m->EnableFraming(TRUE);
//   m->InitBuffer(0x500000, 2, 0);          // 2-byte big-endian length at offset 0
//   m->LoadServers(L"ZEVPicServer.xml", L"ZEVPicServer");
//   m->Connect();                            // OnConnected or OnConnectFailed follows
//   ... m->Send(bytes, length) ...; m->Disconnect();
//
// The server-list file (a name without ':' or a leading '\' is taken in the host
// executable's folder):
//   <Server>
//     <ZEVPicServer count="2" SectionTimeOut="60000" TotalTimeOut="300000" DetectPort="0">
//       <server1 catalog="0" host="10.0.0.1"/>
//       <server2 catalog="0" host="pic.example"/>
//       <portlist count="2" port1="8000" port2="443"/>
//     </ZEVPicServer>
//   </Server>
// A list that does not load is replaced by the same name followed by ".backup" and
// loaded once more. The remembered server lives in "<folder>\<name>dynamic.ini"
// (for ZEVPicServer.xml: ZEVPicServerdynamic.ini), section = the list's section,
// keys "successfulserverid" and "successfulport".
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "component/component.h"
#include "connector/connector.h"

enum {
    CONNECTOR_MANAGER_COMPONENT_ID = 1131,
    PORT_DETECTOR_COMPONENT_ID = 39,
    MANAGER_MAX_SERVERS = 32,
    MANAGER_MAX_PORTS = 10,
    MANAGER_HOST_CAPACITY = 32,    // characters of a server's host, terminator included
    MANAGER_DEFAULT_PORT = 443,    // tried for a server without a port
};

// Codes fired with OnConnectFailed.
enum : int {
    MANAGER_ERR_TOTAL_TIMEOUT = SOCKET_ERR_CONNECT_FAILED,  // 0x2C000001: TotalTimeOut elapsed
    MANAGER_ERR_NO_SERVER_LEFT = 0x2C00016A,                // every usable server and port failed
};

// One server of a caller's list (AddServers) or of a detection request.
struct ServerEndpoint {
    wchar_t szHost[66];
    unsigned short usPort;
    unsigned short usPadding;
};
static_assert(sizeof(ServerEndpoint) == 136, "ServerEndpoint layout");

// usCount entries follow the head, 136 bytes apart.
struct ServerEndpointList {
    unsigned short usCount;
    unsigned short usReserved;  // 0
    ServerEndpoint entries[1];  // usCount entries
};
static_assert(sizeof(ServerEndpointList) == 4 + 136, "ServerEndpointList layout");

// The port detector's answer: hosts best first.
struct DetectResultList {
    int nCount;
    wchar_t szHosts[128][22];
};
static_assert(sizeof(DetectResultList) == 4 + 128 * 44, "DetectResultList layout");

// ---- the host platform's port detector (component 39) -------------------------------

// After StartDetect, exactly one of the two notifications arrives on the host thread.
struct IDetectSink {
    virtual int SinkReady() = 0;  // returns 1
    virtual int OnDetectReply(const wchar_t* text, int value1, int value2) = 0;
    virtual int OnDetectTimeout() = 0;
};

struct IPortDetector : IComponent {
    enum { COMPONENT_ID = PORT_DETECTOR_COMPONENT_ID };
    virtual int SetDetectSink(IDetectSink* sink) = 0;                        // 8
    virtual int HostSlot9() = 0;
    virtual int HostSlot10() = 0;
    virtual BOOL StartDetect(const ServerEndpointList* servers, int value) = 0;  // 11 (value 200)
    virtual int GetDetectResult(DetectResultList* out) = 0;                  // 12
};

// ---- the manager ---------------------------------------------------------------------

// Listeners register through the second face: static_cast<IEventSource<IConnectorListener>*>.
struct IConnectorManager : IComponent, IEventSource<IConnectorListener> {
    enum { COMPONENT_ID = CONNECTOR_MANAGER_COMPONENT_ID };
    // Reads the server list; 1 loaded, 0 failed (the servers are then unchanged).
    virtual int LoadServers(const wchar_t* file, const wchar_t* section) = 0;       // 8
    // Only servers of this catalog are used (0 by default).
    virtual int SetCatalogID(int catalog) = 0;                                      // 9
    // Server ids tried first, in this order (at most 32).
    virtual BOOL SetPriorityList(int count, const int* ids) = 0;                    // 10
    // Server ids never used (at most 32).
    virtual BOOL SetExcludeList(int count, const int* ids) = 0;                     // 11
    // Appends servers after the valid ones (each with its one port).
    virtual BOOL AddServers(const ServerEndpointList* servers) = 0;                 // 12
    // The proxy for later connections (nProxyType 0 none, 1 SOCKS5, 3 HTTP CONNECT).
    virtual void SetProxy(const ProxyInfo* proxy) = 0;                              // 13
    // Order the servers by the host's port detector (component 39) before trying them.
    virtual void EnableDetect(BOOL enable) = 0;                                     // 14
    // Settings handed to every connector (connector.h).
    virtual void EnableFraming(BOOL enable) = 0;                                    // 15
    virtual void InitBuffer(int size, short lengthWidth, int lengthOffset) = 0;     // 16
    // Shuffles the servers (priority and remembered servers still go first).
    virtual int Shuffle() = 0;                                                      // 17
    // Tries the servers from the first; FALSE when no attempt could be started.
    virtual BOOL Connect() = 0;                                                     // 18
    // Drops the connection or attempt; no event follows.
    virtual int Disconnect() = 0;                                                   // 19
    // Goes on with the next port or server.
    virtual BOOL ConnectNext() = 0;                                                 // 20
    virtual BOOL Send(const char* data, int length) = 0;                            // 21
    virtual SOCKET GetSocket() = 0;                                                 // 22 (INVALID_SOCKET without a connector)
    virtual int SetLengthAdjust(int adjust) = 0;                                    // 23
    virtual void SetSecondLengthField(short width, int offset) = 0;                 // 24
    virtual void SetKeepSocket() = 0;                                               // 25
    // then Uninitialize and GetModulePath (TComponent)
};
