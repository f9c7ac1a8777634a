/*
 * Runs a UDP client on a hidden window. Create makes the window, the socket and the receive
 * buffer; Connect turns a host into a stored IPv4 address and port without any handshake on the
 * network; Send passes data to that address. Winsock posts WM_SOCKET_SELECT to the window, whose
 * procedure finds the object through the window's user data and calls OnRead, which gives matching
 * datagrams to the handler. m_state ties the calls together: Create comes first, and Send needs a
 * Connect that succeeded. The thread that ran Create must pump messages, or nothing is received.
 */
#include "socket/udp_client.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "component/log.h"
#include "component/memory.h"

namespace {

const wchar_t kClassName[] = L"RADOZA_SOCKET_BASE_CLASS_NAME";
enum { SEND_ZERO_LIMIT = 5, SOCKET_TIMEOUT_MS = 2000 };

// Windows finds a window class by name and instance together, so registering and unregistering
// both take the instance from here. The fallback is the module of the running program.
HINSTANCE ClassInstance()
{
    HINSTANCE instance = GetModuleInstance();
    return instance ? instance : GetModuleHandleW(nullptr);
}

LRESULT CALLBACK SelectWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SOCKET_SELECT) {
        ISocketSelectSink* sink = reinterpret_cast<ISocketSelectSink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Null until CreateSelectWindow has stored the object and again once ReleaseResources has
        // cleared it; messages at both ends of the window's life then get only the default
        // handling.
        if (sink) {
            SOCKET socket = static_cast<SOCKET>(wParam);
            int error = WSAGETSELECTERROR(lParam);
            switch (WSAGETSELECTEVENT(lParam)) {
            case FD_READ: sink->OnRead(socket, error); break;
            case FD_CONNECT: sink->OnConnect(socket, error); break;
            case FD_CLOSE: sink->OnClose(socket, error); break;
            default: break;
            }
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// One address of a host entry, at random when there are several.
unsigned long RandomAddress(const hostent* entry)
{
    int count = 0;
    while (entry->h_addr_list[count]) ++count;
    int pick = 0;
    if (count >= 2) {
        // The seed is the clock in seconds, so calls within one second make the same pick. With 3
        // addresses and a rand() of 41 the pick is 41 % 3 = 2, the last one.
        srand(static_cast<unsigned>(time(nullptr)));
        pick = rand() % count;
    }
    unsigned long address;
    memcpy(&address, entry->h_addr_list[pick], sizeof address);
    return address;
}

}  // namespace

CSocketBase::~CSocketBase() { ReleaseResources(); }

int CSocketBase::CreateSelectWindow()
{
    HINSTANCE instance = ClassInstance();
    // Fails while a window of this class exists; the registration below then fails too, and the
    // window is made from the class already there.
    UnregisterClassW(kClassName, instance);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SelectWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);  // already there while another client's window lives
    // message-only: other programs cannot find it by enumeration
    HWND window = CreateWindowExW(0, kClassName, kClassName, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) return 0;
    // The cast to ISocketSelectSink* matters: the object has several bases, and SelectWindowProc
    // casts the stored number back to exactly this type. Storing plain `this` would give it the
    // address of another base.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<ISocketSelectSink*>(this)));
    m_window = window;
    return 1;
}

// The block comes zero-filled from the memory component and has to go back through that
// component's Free, as ReleaseResources does. Null when the component or the block cannot be had.
void* CSocketBase::AllocBuffer(int size)
{
    IMemoryManager* memory = nullptr;
    if (!GetComponent(&memory) || !memory) return nullptr;
    void* block = memory->Alloc(UDP_CLIENT_COMPONENT_ID, size);
    if (block) memset(block, 0, size);
    return block;
}

// Every step tests its member and resets it afterwards, so repeated calls do no harm. That is
// needed: ~CUDPClient gets here through CleanUp, and ~CSocketBase calls it once more.
void CSocketBase::ReleaseResources()
{
    if (m_socket != INVALID_SOCKET) {
        if (closesocket(m_socket) == SOCKET_ERROR) ClassLogError(this, L"closesocket function fail!");
        m_socket = INVALID_SOCKET;
    }
    if (m_receiveBuffer) {
        IMemoryManager* memory = nullptr;
        if (GetComponent(&memory) && memory) memory->Free(m_receiveBuffer);
        m_receiveBuffer = nullptr;
    }
    m_state = UDP_STATE_NONE;
    if (m_window) {
        // Cleared before DestroyWindow, so that a message arriving during the destruction finds no
        // sink.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = nullptr;
        UnregisterClassW(kClassName, ClassInstance());
    }
}

CUDPClient::~CUDPClient() { CleanUp(); }

// With an error of 0 the code stored earlier in m_lastError is kept and reported. The result is
// FALSE in every case, so callers can return it directly.
BOOL CUDPClient::Fail(int error)
{
    if (error) m_lastError = error;
    if (m_lastError) SetLastError(m_lastError);
    return FALSE;
}

// A size that cannot be read does not fail Create: the error is noted in m_lastError and the
// client goes on with 1024 bytes.
int CUDPClient::ReadBufferSize(int option, const wchar_t* failure)
{
    int value = 0, size = sizeof value;
    if (getsockopt(m_socket, SOL_SOCKET, option, reinterpret_cast<char*>(&value), &size) != SOCKET_ERROR &&
        value > 0)
        return value;
    ClassLogError(this, L"%ls", failure);
    m_lastError = WSAGetLastError();
    return 1024;
}

BOOL CUDPClient::Create(const ProxyInfo* /*proxy*/, ISocketEventHandler* handler)
{
    COMPONENT_CALL_GUARD();
    if (m_state != UDP_STATE_NONE) {
        ClassLogError(this, L"please don't create twice!");
        return Fail(SOCKET_ERR_BAD_STATE);
    }
    // A null handler is logged but accepted, which is why the handler is tested before each
    // callback.
    if (!handler) ClassLogError(this, L"create with null eventhandler");
    m_handler = handler;
    if (m_window) return Fail(SOCKET_ERR_UNAVAILABLE);
    if (!CreateSelectWindow()) return Fail(SOCKET_ERR_UNAVAILABLE);

    // Any failure from here on undoes the steps before it, so that Create can be tried again.
    int error = 0;
    if (m_socket == INVALID_SOCKET) {
        m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (m_socket == INVALID_SOCKET) {
            ClassLogError(this, L"socket function error");
            error = WSAGetLastError();
        }
    } else {
        ClassLogError(this, L"create socket when socket already exist");
        error = SOCKET_ERR_CREATED_TWICE;
    }
    u_long nonBlocking = 1;
    // The steps below run only while error is still 0, so the first failure is the one that gets
    // reported.
    if (!error && ioctlsocket(m_socket, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        ClassLogError(this, L"ioctlsocket fail!");
        error = WSAGetLastError();
    }
    if (!error) {
        m_receiveSize = ReadBufferSize(SO_RCVBUF, L"getsockopt to get receive buf len fail!");
        ClassLogTrace(this, L"getsockopt SO_RCVBUF:%d", m_receiveSize);
        m_receiveBuffer = static_cast<char*>(AllocBuffer(m_receiveSize));
        if (!m_receiveBuffer) {
            ClassLogError(this, L"Alloc receive buffer fail");
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (!error) {
        m_sendSize = ReadBufferSize(SO_SNDBUF, L"getsockopt to get send buf len fail!");
        ClassLogTrace(this, L"getsockopt receive buffer len : %d\n", m_sendSize);
        DWORD timeout = SOCKET_TIMEOUT_MS;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        // The window must exist by now, as it is the target of the notifications. From here on
        // OnRead can be reached as soon as the thread handles messages.
        if (WSAAsyncSelect(m_socket, m_window, WM_SOCKET_SELECT, FD_READ | FD_CONNECT | FD_CLOSE) == SOCKET_ERROR) {
            ClassLogError(this, L"WSAAsyncSelect function fail!");
            error = WSAGetLastError();
        }
    }
    if (error) {
        ReleaseResources();
        m_handler = nullptr;
        return Fail(error);
    }
    m_state = UDP_STATE_CREATED;
    return TRUE;
}

BOOL CUDPClient::Connect(const wchar_t* host, unsigned short port)
{
    COMPONENT_CALL_GUARD();
    m_lastError = 0;
    bool ok = false;
    if (!host || port == 0) {
        m_lastError = ERROR_INVALID_PARAMETER;
    } else if (m_state == UDP_STATE_NONE) {
        m_lastError = SOCKET_ERR_BAD_STATE;  // not created: there is no socket to send on
    } else {
        char text[260];
        WideToAnsi(host, text, sizeof text);
        unsigned long address = inet_addr(text);
        // inet_addr returns INADDR_NONE for text that is not a dotted address; such text goes to
        // the name lookup, which blocks the calling thread until it ends.
        bool found = text[0] && address != INADDR_NONE;
        if (!found) {
            hostent* entry = text[0] ? gethostbyname(text) : nullptr;
            if (entry && entry->h_addrtype == AF_INET && entry->h_addr_list[0]) {
                address = RandomAddress(entry);
                found = true;
            } else {
                ClassLogError(this, L"gethostbyname fail!");
                m_lastError = WSAGetLastError();
                if (!m_lastError) m_lastError = WSAHOST_NOT_FOUND;
            }
        }
        if (found) {
            m_remotePort = port;
            in_addr in;
            in.s_addr = address;
            const char* dotted = inet_ntoa(in);
            if (dotted && strlen(dotted) < 16) {
                AnsiToWide(dotted, m_remoteAddress, 16);
                ok = true;
            } else {
                m_lastError = SOCKET_ERR_UNAVAILABLE;
            }
        }
    }
    if (ok) {
        // Set before the callback, so that the handler can already call Send from inside
        // OnConnect.
        m_state = UDP_STATE_CONNECTED;
        if (m_handler) m_handler->OnConnect();
        return TRUE;
    }
    // A failed Connect also ends an earlier connection: the state drops back to created and Send
    // refuses until another Connect succeeds.
    if (m_state != UDP_STATE_NONE) m_state = UDP_STATE_CREATED;
    // Copied first, because the handler may call into the client and change m_lastError before
    // Fail reports it.
    int error = m_lastError;
    if (m_handler) m_handler->OnConnectFail(error);
    return Fail(error);
}

// The address is in network byte order and takes the way through text, so that Connect does the
// rest. A zero address or port is refused here without a call of OnConnectFail, unlike in Connect.
BOOL CUDPClient::ConnectIP(unsigned long address, unsigned short port)
{
    COMPONENT_CALL_GUARD();
    if (address == 0 || port == 0) return Fail(ERROR_INVALID_PARAMETER);
    in_addr in;
    in.s_addr = address;
    wchar_t text[32];
    AnsiToWide(inet_ntoa(in), text, 32);
    return Connect(text, port);
}

// Only forgets the remote; socket, window and buffer stay, so Connect can be called again without
// Create.
BOOL CUDPClient::Disconnect()
{
    COMPONENT_CALL_GUARD();
    m_remoteAddress[0] = 0;
    m_remotePort = 0;
    m_state = UDP_STATE_DISCONNECTED;
    return TRUE;
}

BOOL CUDPClient::Send(const char* data, int length)
{
    COMPONENT_CALL_GUARD();
    if (!data || length < 1) {
        ClassLogError(this, L"CUDPClient::Send() error");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (m_state != UDP_STATE_CONNECTED) {
        ClassLogError(this, L"CUDPClient::Send() error");
        return Fail(SOCKET_ERR_BAD_STATE);
    }
    char text[16];
    WideToAnsi(m_remoteAddress, text, sizeof text);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = inet_addr(text);
    remote.sin_port = htons(m_remotePort);
    int sent = 0, zeros = 0;
    while (sent < length) {
        // Each pass sends a datagram of its own. With m_sendSize 8192, a length of 20000 goes out
        // as 8192, 8192 and 3616 bytes, and the receiver is not told that they belong together.
        int chunk = length - sent < m_sendSize ? length - sent : m_sendSize;
        int n = sendto(m_socket, data + sent, chunk, 0, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        if (n > 0) {
            sent += n;
            zeros = 0;
        } else if (n == 0) {
            // Only zeros in a row count, since any progress resets the counter; the sixth one
            // gives up.
            if (++zeros > SEND_ZERO_LIMIT) {
                ClassLogError(this, L"send return 0 more than %d times", SEND_ZERO_LIMIT);
                break;
            }
        } else {
            ClassLogError(this, L"send function fail");
            break;
        }
    }
    if (sent >= length) return TRUE;
    return Fail(WSAGetLastError());
}

void CUDPClient::OnRead(SOCKET socket, int error)
{
    COMPONENT_CALL_GUARD();
    if (m_state != UDP_STATE_CONNECTED && m_state != UDP_STATE_DISCONNECTED) {
        m_lastError = SOCKET_ERR_BAD_STATE;
        ClassLogError(this, L"error to onread : %d", m_state);
    }
    if (error != 0 || socket != m_socket || !m_receiveBuffer) return;
    u_long pending = 0;
    if (ioctlsocket(m_socket, FIONREAD, &pending) == SOCKET_ERROR) ClassLogError(this, L"ioctlsocket FIONREAD fail!");
    ClassLogTrace(this, L"GetPendingDataLen:%d", static_cast<int>(pending));
    // Reads no more than is pending when that is known and smaller than the buffer: 100 pending
    // bytes ask for 100, while 0 or 70000 pending with a 65536 byte buffer ask for 65536.
    int wanted = pending > 0 && pending < static_cast<u_long>(m_receiveSize) ? static_cast<int>(pending) : m_receiveSize;
    sockaddr_in sender = {};
    int senderSize = sizeof sender;
    int n = recvfrom(m_socket, m_receiveBuffer, wanted, 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (n == SOCKET_ERROR) {
        m_lastError = WSAGetLastError();
        ClassLogError(this, L"recv function fail");
        return;
    }
    // The state is tested only after the read, because Winsock posts the next FD_READ only after a
    // receive call. Datagrams that come in after Disconnect are thus taken off the socket and
    // dropped.
    if (n < 1 || m_state != UDP_STATE_CONNECTED) return;
    char text[16];
    WideToAnsi(m_remoteAddress, text, sizeof text);
    // only the connected remote is heard
    if (sender.sin_addr.s_addr != inet_addr(text) || ntohs(sender.sin_port) != m_remotePort) return;
    // The handler gets the receive buffer itself, which the next OnRead overwrites; data needed
    // for longer has to be copied.
    if (m_handler) m_handler->OnReceived(m_receiveBuffer, n);
}

void CUDPClient::OnClose(SOCKET socket, int error)
{
    COMPONENT_CALL_GUARD();
    ClassLogError(this, L"CUDPClient::OnClose() never be invoked, it`s error,socket:%d,error code=%d",
                  static_cast<int>(socket), error);
}

void CUDPClient::OnConnect(SOCKET socket, int error)
{
    COMPONENT_CALL_GUARD();
    ClassLogError(this, L"CUDPClient::OnConnect() never be invoked, it`s error,socket:%d,error code=%d",
                  static_cast<int>(socket), error);
}

// Reached from Uninitialize and from the destructor, normally one after the other, so it must stay
// repeatable.
void CUDPClient::CleanUp()
{
    if (m_state == UDP_STATE_CONNECTED) {
        Disconnect();
        ClassLogTrace(this, L"connection is alive when clan up!");
    }
    ReleaseResources();
    m_handler = nullptr;
}

void CUDPClient::Uninitialize() { CleanUp(); }

LW_REGISTER_COMPONENT(CUDPClient, UDP_CLIENT_COMPONENT_ID, [] { return static_cast<IComponent*>(new CUDPClient); });
