// The TCP client (component 53): one TCP connection made and received on a worker
// thread of its own; every event of the worker is handed over on the creating thread
// through the client's hidden window.
#pragma once

#include "socket/socket_client.h"
#include "socket/tcp_socket_thread.h"

enum { TCP_STATE_NONE = 0, TCP_STATE_CREATED = 1, TCP_STATE_CONNECTING = 2, TCP_STATE_CONNECTED = 3, TCP_STATE_CLOSED = 4 };

// Adds the look-up result face and holds the look-up component.
class CTCPClientBase : public TComponent<ISocketClient>, public IHostLookupSink {
protected:
    IHostLookup* m_hostLookup = nullptr;
};

class CTCPClient : public CTCPClientBase, public CWinSockInit {
public:
    CTCPClient();
    ~CTCPClient() override;

    int GetComponentID() override { return TCP_CLIENT_COMPONENT_ID; }

    BOOL Create(const ProxyInfo* proxy, ISocketEventHandler* handler) override;
    BOOL ConnectIP(unsigned long address, unsigned short port) override;
    BOOL Connect(const wchar_t* host, unsigned short port) override;
    BOOL Disconnect() override;
    BOOL Send(const char* data, int length) override;
    void SetRateLimit(int kilobytesPerSecond) override;
    void SetMergeSize(int thousandsOfBytes) override;
    void SetOptions(const SocketOptions* options) override;
    SOCKET GetSocket() override;
    void KeepSocket() override;
    void Uninitialize() override;

    int SinkReady() override { return 1; }
    void OnHostLookupSuccess(const unsigned long* addresses, int count) override;
    void OnHostLookupFail(int error) override;

    int GetState() const { return m_state; }
    HWND GetWindow() const { return m_window; }

    // The window procedure's hand-over of one posted event (the client is alive).
    void DispatchEvent(const SocketEvent* event);

private:
    int CreateTCPWindow();
    void CleanUp();
    void CloseSocket();
    void OnConnect(int error);
    void OnRead(const char* data, int length);
    void OnClose();
    void FireOnConnectFail(int error);
    void FireOnDisconnect(int reason);

    ISocketEventHandler* m_handler = nullptr;
    int m_state = TCP_STATE_NONE;
    unsigned long m_address = 0;
    int m_port = 0;
    CTCPSocketThread m_worker;
    HWND m_window = nullptr;
    int m_lastError = 0;
};

// Posts one worker event to a client window: TRUE when the window took it (it is then
// the window procedure's), FALSE when it could not be posted (still the caller's).
BOOL PostTcpSocketEvent(HWND window, SocketEvent* event);
// Frees an event record and its data.
void FreeTcpSocketEvent(SocketEvent* event);
