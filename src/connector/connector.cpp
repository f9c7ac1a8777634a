// The connector's connection side: socket creation, the state machine, Connect,
// Disconnect, Send, the time-out and the host look-up.
#include "connector/connector_impl.h"

#include <string.h>

#include "component/log.h"
#include "handler/linkwright.h"  // ProxyInfo

namespace {

// Keys into m_stateMachine. 0 has no entry, so Connect can use it to mean that the target names no
// server.
enum {
    KEY_CONNECT_ADDRESS = 1,
    KEY_LOOKUP = 3,
    KEY_LOOKUP_SAME = 5,
    KEY_LOOKUP_NEW = 6,
    KEY_LOOKUP_FAILED = 7,
    KEY_SECOND_FAILED = 9,
    KEY_TIMEOUT = 10,
};

int SocketComponentOf(int socketType)
{
    switch (socketType) {
    case CONNECTOR_SOCKET_TCP: return TCP_CLIENT_COMPONENT_ID;
    case CONNECTOR_SOCKET_UDP: return UDP_CLIENT_COMPONENT_ID;
    case CONNECTOR_SOCKET_SOCKS5: return SOCKS5_PROXY_SOCKET_COMPONENT_ID;
    case CONNECTOR_SOCKET_HTTP: return HTTP_PROXY_SOCKET_COMPONENT_ID;
    default: return 0;
    }
}

}  // namespace

CConnector::CConnector() : TTimerHolder<CConnector>(this)
{
    // The table is fixed; filling it here too lets a Connect without SetSocketParam
    // use the default socket type instead of running keys that are not there.
    PrepareStateMachine();
}

CConnector::~CConnector() { FreeProxyCopy(); }

IMemoryManager* CConnector::Memory()
{
    IMemoryManager* memory = nullptr;
    GetComponent(&memory);
    return memory;
}

// Each key pairs the method to run with the state that holds while it runs. A target whose address
// fails and whose name gives another one passes through keys 1, 3, 6 and, if that address fails
// too, 9.
void CConnector::PrepareStateMachine()
{
    ClassLogTrace(this, L"Prepare Connector Finite State Machine");
    m_stateMachine.clear();
    m_stateMachine[KEY_CONNECT_ADDRESS] = {&CConnector::ConnectByAddress, CONNECTOR_STATE_FIRST_CONNECT};
    m_stateMachine[KEY_LOOKUP] = {&CConnector::StartHostLookup, CONNECTOR_STATE_HOST_LOOKUP};
    m_stateMachine[KEY_LOOKUP_SAME] = {&CConnector::ConnectFail, CONNECTOR_STATE_FAILING};
    m_stateMachine[KEY_LOOKUP_NEW] = {&CConnector::ConnectByAddress, CONNECTOR_STATE_SECOND_CONNECT};
    m_stateMachine[KEY_LOOKUP_FAILED] = {&CConnector::ConnectFail, CONNECTOR_STATE_FAILING};
    m_stateMachine[KEY_SECOND_FAILED] = {&CConnector::ConnectFail, CONNECTOR_STATE_FAILING};
    m_stateMachine[KEY_TIMEOUT] = {&CConnector::ConnectFail, CONNECTOR_STATE_FAILING};
}

// The new state is stored before the action runs, because the action may get its result at once:
// ConnectByAddress can end in OnConnectFail before it returns, and OnConnectFail chooses the next
// key by m_state. Calls can therefore nest. A key without an entry changes nothing.
void CConnector::RunKey(int key)
{
    auto found = m_stateMachine.find(key);
    if (found == m_stateMachine.end()) return;
    m_state = found->second.nextState;
    (this->*found->second.action)();
}

BOOL CConnector::SetSocketParam(const SocketParam* param)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"SetSocketParam initialize Connector");
    if (!param) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_socketType = param->nSocketType;
    if (param->pProxy) {
        FreeProxyCopy();
        IMemoryManager* memory = Memory();
        void* copy = memory ? memory->Alloc(CONNECTOR_COMPONENT_ID, CONNECTOR_PROXY_BLOCK_SIZE) : nullptr;
        if (copy) {
            // the host's block is sizeof (ProxyInfo) bytes; the rest of the copy stays zero
            memset(copy, 0, CONNECTOR_PROXY_BLOCK_SIZE);
            memcpy(copy, param->pProxy, sizeof(ProxyInfo));
            m_proxyCopy = copy;
        }
    }
    PrepareStateMachine();
    return TRUE;
}

// SecureZeroMemory is used because a plain memset just before the block is freed may be optimised
// away. The pointer is null afterwards, so Uninitialize and the destructor can both call this.
void CConnector::FreeProxyCopy()
{
    if (!m_proxyCopy) return;
    // the block holds the proxy's user name and password
    SecureZeroMemory(m_proxyCopy, CONNECTOR_PROXY_BLOCK_SIZE);
    IMemoryManager* memory = Memory();
    if (memory) memory->Free(m_proxyCopy);
    m_proxyCopy = nullptr;
}

// Starts an attempt only from the idle state; a call while one is running or while connected is
// ignored. The result goes to the listeners, possibly before this method returns.
void CConnector::Connect(const ServerAddress* target)
{
    COMPONENT_CALL_GUARD();
    if (!target || m_state != CONNECTOR_STATE_IDLE) return;
    if (m_dispatchMode == 0) CreateTransferWindow();
    m_target = *target;
    m_target.szAddress[15] = 0;
    m_target.szHostName[31] = 0;
    ClassLogTrace(this, L"Start Connect to Server, IP(%ls), Port(%d), HostName(%ls)", m_target.szAddress,
                  static_cast<int>(m_target.usPort), m_target.szHostName);
    // StartHostLookup fills in its own code only when this is still 0, so a code from an earlier
    // attempt must not remain.
    m_failureCode = 0;
    // An address wins over a host name: with both given, the address is tried first and the name
    // serves the second attempt.
    int key = m_target.szAddress[0] ? KEY_CONNECT_ADDRESS : m_target.szHostName[0] ? KEY_LOOKUP : 0;
    if (!key) {
        m_failureCode = ERROR_INVALID_PARAMETER;
        ConnectFail();
        return;
    }
    // The timer and m_attemptActive must be set before the key runs. ConnectByAddress asks for the
    // timer when it gets no socket, and the handlers start a follow-up key only while
    // m_attemptActive is 1.
    ArmTimeout(CONNECTOR_CONNECT_TIMEOUT_MS, &CConnector::OnConnectTimeout);
    m_attemptActive = 1;
    RunKey(key);
}

void CConnector::Disconnect()
{
    COMPONENT_CALL_GUARD();
    // Idle before the socket is touched, so a connect result that arrives during the shutdown
    // finds no attempt to continue. The timer is not stopped here; if it fires while the connector
    // is idle, OnConnectTimeout runs no key.
    m_state = CONNECTOR_STATE_IDLE;
    m_attemptActive = 0;
    ClearReceiveState();
    ClassLogTrace(this, L"Disconnect Server, this = 0x%p", this);
    if (m_socket) {
        m_socket->Disconnect();
        ReleaseSocket();
    }
}

BOOL CConnector::Send(const char* data, int length)
{
    COMPONENT_CALL_GUARD();
    if (!m_socket) return FALSE;
    if (m_state == CONNECTOR_STATE_CONNECTED) {
        ClassLogTrace(this, L"Send Data to Server, length(%d)", length);
        return m_socket->Send(data, length);
    }
    ClassLogTrace(this, L"Not Connected, Can't Send Data!");
    SetLastError(SOCKET_ERR_BAD_STATE);
    return FALSE;
}

void CConnector::SetRateLimit(int kilobytesPerSecond)
{
    COMPONENT_CALL_GUARD();
    if (m_socket) m_socket->SetRateLimit(kilobytesPerSecond);
    m_rateLimit = kilobytesPerSecond;
}

void CConnector::SetMergeSize(int thousandsOfBytes)
{
    COMPONENT_CALL_GUARD();
    if (m_socket) m_socket->SetMergeSize(thousandsOfBytes);
    m_mergeSize = static_cast<unsigned char>(thousandsOfBytes & 0xFF);
}

void CConnector::SetKeepSocket() { m_keepSocket = 1; }

SOCKET CConnector::GetSocket() { return m_socket ? m_socket->GetSocket() : INVALID_SOCKET; }

// Assigns m_socket only after Create has succeeded and the stored settings are applied, so
// ConnectByAddress can judge the outcome by m_socket alone. A setting of 0 leaves its flag out of
// the options.
BOOL CConnector::CreateSocket()
{
    int componentId = SocketComponentOf(m_socketType);
    if (!componentId) return FALSE;
    ISocketClient* created = nullptr;
    if (!CreateInstance(&created, componentId) || !created) return FALSE;
    if (!created->Create(static_cast<const ProxyInfo*>(m_proxyCopy), static_cast<ISocketEventHandler*>(this))) {
        ReleaseComponent(&created);
        return FALSE;
    }
    SocketOptions options = {0, 0, 0};
    if (m_rateLimit) {
        options.nFlags |= SOCKET_OPTION_RATE_LIMIT;
        options.nRateLimit = m_rateLimit;
    }
    if (m_mergeSize) {
        options.nFlags |= SOCKET_OPTION_MERGE;
        options.nMergeSize = m_mergeSize;
    }
    created->SetOptions(&options);
    if (m_keepSocket) created->KeepSocket();
    m_socket = created;
    return TRUE;
}

void CConnector::ReleaseSocket()
{
    ISocketClient* socket = m_socket;
    m_socket = nullptr;
    if (socket) ReleaseComponent(&socket);
}

// Serves both attempts. After a refused first connect the same socket is used again; after a
// time-out Disconnect has released it and a new one is made here.
void CConnector::ConnectByAddress()
{
    if (!m_socket) CreateSocket();
    if (!m_socket) {
        // Only a time-out could end this attempt: without a timer it fails now.
        if (!TimeoutTimer()) {
            m_failureCode = SOCKET_ERR_UNAVAILABLE;
            ConnectFail();
        }
        return;
    }
    ClassLogTrace(this, L"Connect to Server(%ls : %d)", m_target.szAddress, static_cast<int>(m_target.usPort));
    // OnConnect and OnConnectFail count up m_socketEvents. If either ran inside the Connect call
    // below, the counter differs and the FALSE is not reported a second time, which could end a
    // second attempt that has just begun.
    unsigned events = m_socketEvents;
    int state = m_state;
    BOOL started = m_socket->Connect(m_target.szAddress, m_target.usPort);
    // A connect refused at once, with no result of its own, counts as a failed connect.
    if (!started && m_socketEvents == events && m_state == state && IsAlive())
        OnConnectFail(static_cast<int>(GetLastError()));
}

void CConnector::StartHostLookup()
{
    if (m_target.szHostName[0] && !m_hostLookup && CreateInstance(&m_hostLookup, HOST_LOOKUP_COMPONENT_ID))
        static_cast<IEventSource<IHostLookupSink>*>(m_hostLookup)->AddListener(this, 0);
    // For a target with an address and no name, a refused connect ends here with
    // SOCKET_ERR_UNAVAILABLE, while one that timed out keeps the SOCKET_ERR_CONNECT_FAILED set by
    // OnConnectTimeout.
    if (!m_target.szHostName[0] || !m_hostLookup) {
        // No name to look up, or nothing to look it up with: no second address can come.
        if (!m_failureCode) m_failureCode = SOCKET_ERR_UNAVAILABLE;
        ConnectFail();
        return;
    }
    ClassLogTrace(this, L"Start Parse DNS, HostName(%ls)", m_target.szHostName);
    m_hostLookup->LookupHost(m_target.szHostName);
}

void CConnector::ConnectFail()
{
    StopTimeout();
    ClassLogNotice(this, L"Connect Fail");
    // State, flag and socket are reset before the listeners are told, so a listener can call
    // Connect from within OnConnectFailed.
    m_state = CONNECTOR_STATE_IDLE;
    m_attemptActive = 0;
    // The socket of a failed attempt goes: a late result of it cannot reach anyone, and
    // the next Connect starts on a fresh one.
    ReleaseSocket();
    int code = m_failureCode;
    FireEvent([](IConnectorListener* listener, int value) { listener->OnConnectFailed(value); }, code);
}

void CConnector::OnConnect()
{
    COMPONENT_CALL_GUARD();
    ++m_socketEvents;
    if (m_state != CONNECTOR_STATE_FIRST_CONNECT && m_state != CONNECTOR_STATE_SECOND_CONNECT) {
        ClassLogTrace(this, L"Connect Server Successful, but no attempt waits for it (state %d)", m_state);
        return;
    }
    ClassLogNotice(this, L"Connect Server Successful!");
    // Set before OnConnected goes out, because Send refuses data in other states and a listener
    // may send from the callback.
    m_state = CONNECTOR_STATE_CONNECTED;
    m_attemptActive = 0;
    StopTimeout();
    FireEvent([](IConnectorListener* listener, int) { listener->OnConnected(); }, 0);
}

// The error value is not used; the state decides. A failed first connect leads to the host
// look-up, a failed second one ends the attempt, and in other states the report is only logged.
void CConnector::OnConnectFail(int /*error*/)
{
    COMPONENT_CALL_GUARD();
    ++m_socketEvents;
    if (m_state == CONNECTOR_STATE_FIRST_CONNECT) {
        ClassLogTrace(this, L"Connect Server Fail, First Time");
        if (m_attemptActive) RunKey(KEY_LOOKUP);
    } else if (m_state == CONNECTOR_STATE_SECOND_CONNECT) {
        m_failureCode = SOCKET_ERR_CONNECT_FAILED;
        ClassLogTrace(this, L"Connect Server Fail, Second Time");
        if (m_attemptActive) RunKey(KEY_SECOND_FAILED);
    } else {
        ClassLogTrace(this, L"Timeout, no retry!");
    }
}

// The attempt goes on only if none of the results equals the address already tried. After A has
// failed, a result of B and A counts as the same and ends it, while B and C lead to a second
// connect to B, the first entry. An empty szAddress skips the comparison.
void CConnector::OnHostLookupSuccess(const unsigned long* addresses, int count)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"OnHostLookupSuccess");
    bool same = !addresses || count < 1;
    if (!same && m_target.szAddress[0]) {
        char text[16];
        WideToAnsi(m_target.szAddress, text, sizeof text);
        unsigned long current = inet_addr(text);
        for (int i = 0; i < count; ++i) same = same || addresses[i] == current;
    }
    if (same) {
        m_failureCode = SOCKET_ERR_UNAVAILABLE;
        ClassLogTrace(this, L"DNS 探测后, IP 不变");
        if (m_attemptActive) RunKey(KEY_LOOKUP_SAME);
        return;
    }
    ClassLogTrace(this, L"DNS 探测后, IP 变化");
    in_addr address;
    address.s_addr = addresses[0];
    AnsiToWide(inet_ntoa(address), m_target.szAddress, 16);
    if (m_attemptActive) RunKey(KEY_LOOKUP_NEW);
}

void CConnector::OnHostLookupFail(int /*error*/)
{
    COMPONENT_CALL_GUARD();
    ClassLogTrace(this, L"OnHostLookupFail");
    m_failureCode = SOCKET_ERR_UNAVAILABLE;
    if (m_attemptActive) RunKey(KEY_LOOKUP_FAILED);
}

void CConnector::OnConnectTimeout(int /*value*/)
{
    COMPONENT_CALL_GUARD();
    m_failureCode = SOCKET_ERR_CONNECT_FAILED;
    if (m_state == CONNECTOR_STATE_FIRST_CONNECT) {
        ClassLogTrace(this, L"Connect ip Timeout");
        // Disconnect drops the slow socket so that a late result cannot disturb the second
        // attempt. It also sets m_attemptActive to 0, which is why the flag is set again before
        // the key runs.
        Disconnect();
        m_attemptActive = 1;
        RunKey(KEY_LOOKUP);
    } else if (m_state != CONNECTOR_STATE_CONNECTED) {
        ClassLogTrace(this, L"Connect Timeout");
        if (m_attemptActive) RunKey(KEY_TIMEOUT);
    }
}

void CConnector::Uninitialize()
{
    StopTimeout();
    ReleaseSocket();
    if (m_hostLookup) {
        IHostLookup* lookup = m_hostLookup;
        m_hostLookup = nullptr;
        // The look-up was given a pointer to this connector, so it is unregistered before the
        // reference is given up.
        static_cast<IEventSource<IHostLookupSink>*>(lookup)->RemoveListener(this);
        ReleaseComponent(&lookup);
    }
    // a packet handed to a listener that released the connector stays readable until
    // the listener returns; the parse loop gives the buffer back then
    if (!m_inDispatch) m_framer.Free();
    FreeProxyCopy();
    // Must follow the m_inDispatch test above, because it sets that flag to 0.
    ClearReceiveState();
    DestroyTransferWindow();
}

LW_REGISTER_COMPONENT(CConnector, CONNECTOR_COMPONENT_ID,
                      [] { return static_cast<IComponent*>(static_cast<IConnector*>(new CConnector)); });
