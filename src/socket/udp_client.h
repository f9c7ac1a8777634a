// The UDP client (component 54): one IPv4 datagram socket in non-blocking mode whose
// notifications arrive through WSAAsyncSelect on a hidden window of the creating
// thread. Connect only resolves and stores the remote address; Send sends to it; each
// datagram from that remote is handed to the event handler.
#pragma once

#include "socket/socket_client.h"

enum { UDP_STATE_NONE = 0, UDP_STATE_CREATED = 1, UDP_STATE_CONNECTED = 3, UDP_STATE_DISCONNECTED = 4 };

// The face stored in the window's user data.
struct ISocketSelectSink {
    virtual void OnRead(SOCKET socket, int error) = 0;
    virtual void OnClose(SOCKET socket, int error) = 0;
    virtual void OnConnect(SOCKET socket, int error) = 0;
};

// Owns the hidden window, the socket and the receive buffer.
class CSocketBase : public TComponent<ISocketClient>, public CWinSockInit, public ISocketSelectSink {
public:
    ~CSocketBase() override;

    SOCKET GetSocket() override { return m_socket; }
    int GetLastErrorCode() const { return m_lastError; }
    HWND GetWindow() const { return m_window; }

protected:
    // Creates the window of the select class; 0 when it cannot be made.
    int CreateSelectWindow();
    // Closes the socket, returns the buffer, destroys the window (each only when there).
    void ReleaseResources();
    void* AllocBuffer(int size);

    int m_lastError = 0;
    SOCKET m_socket = INVALID_SOCKET;
    HWND m_window = nullptr;
    ISocketEventHandler* m_handler = nullptr;
    int m_receiveSize = 1024;
    int m_sendSize = 1024;
    char* m_receiveBuffer = nullptr;
    wchar_t m_remoteAddress[16] = {};
    unsigned short m_remotePort = 0;
    int m_state = UDP_STATE_NONE;
};

class CUDPClient : public CSocketBase {
public:
    CUDPClient() = default;
    ~CUDPClient() override;

    int GetComponentID() override { return UDP_CLIENT_COMPONENT_ID; }

    BOOL Create(const ProxyInfo* proxy, ISocketEventHandler* handler) override;
    BOOL ConnectIP(unsigned long address, unsigned short port) override;
    BOOL Connect(const wchar_t* host, unsigned short port) override;
    BOOL Disconnect() override;
    BOOL Send(const char* data, int length) override;
    void SetRateLimit(int) override {}
    void SetMergeSize(int) override {}
    void SetOptions(const SocketOptions*) override {}
    void KeepSocket() override {}
    void Uninitialize() override;

    void OnRead(SOCKET socket, int error) override;
    void OnClose(SOCKET socket, int error) override;
    void OnConnect(SOCKET socket, int error) override;

    int GetState() const { return m_state; }
    int GetSendSize() const { return m_sendSize; }
    int GetReceiveSize() const { return m_receiveSize; }

private:
    BOOL Fail(int error);
    // The socket's buffer size of that option (1024 when it cannot be read).
    int ReadBufferSize(int option, const wchar_t* failure);
    void CleanUp();
};
