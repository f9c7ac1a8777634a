// The connector's implementation class (component 322): the connection state machine
// (connector.cpp) and the receive path with its dispatch (connector_dispatch.cpp).
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "component/memory.h"
#include "component/timer.h"
#include "connector/connector.h"
#include "connector/connector_framer.h"

enum { CONNECTOR_CONNECT_TIMEOUT_MS = 120000 };

class CConnector : public TEventSource<IConnector, IConnectorListener>,
                   public TTimerHolder<CConnector>,
                   public ISocketEventHandler,
                   public IHostLookupSink {
public:
    CConnector();
    ~CConnector() override;

    int GetComponentID() override { return CONNECTOR_COMPONENT_ID; }

    // IEventSource (the set is mirrored in a list, walked per packet without a copy on the heap)
    int AddListener(IConnectorListener* listener, int cookie) override;
    int RemoveListener(IConnectorListener* listener) override;

    // IConnector
    BOOL SetSocketParam(const SocketParam* param) override;
    BOOL EnableFraming(BOOL enable) override;
    int InitBuffer(int size, short lengthWidth, int lengthOffset) override;
    void Connect(const ServerAddress* target) override;
    void Disconnect() override;
    BOOL Send(const char* data, int length) override;
    void SetRateLimit(int kilobytesPerSecond) override;
    void SetMergeSize(int thousandsOfBytes) override;
    int SetLengthAdjust(int adjust) override;
    void SetSecondLengthField(short width, int offset) override;
    int SetDispatchMode(int mode) override;
    SOCKET GetSocket() override;
    void SetKeepSocket() override;
    void Uninitialize() override;

    // ISocketEventHandler
    int HandlerReady() override { return 1; }
    void OnConnect() override;
    void OnConnectFail(int error) override;
    void OnReceived(const char* data, int length) override;
    void OnClose(int code) override;

    // IHostLookupSink
    int SinkReady() override { return 1; }
    void OnHostLookupSuccess(const unsigned long* addresses, int count) override;
    void OnHostLookupFail(int error) override;

    int GetState() const { return m_state; }
    HWND GetTransferWindow() const { return m_transferWindow; }
    const CPacketFramer& Framer() const { return m_framer; }
    const ServerAddress& Target() const { return m_target; }

    // The transfer window's hand-over of one of its messages.
    void HandleTransferMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    typedef void (CConnector::*Action)();
    struct Transition {
        Action action;
        int nextState;
    };
    // A packet or a close handed to the transfer window, in delivery order.
    struct Posted {
        char* data;  // the packet copy (null for a close)
        int length;
        int closeCode;
        bool close;
        bool posted;  // the message is in the window's queue
    };

    // connection (connector.cpp)
    void PrepareStateMachine();
    void RunKey(int key);
    void ConnectByAddress();
    void StartHostLookup();
    void ConnectFail();
    void OnConnectTimeout(int value);
    BOOL CreateSocket();
    void ReleaseSocket();
    void FreeProxyCopy();
    IMemoryManager* Memory();

    // receiving and dispatch (connector_dispatch.cpp)
    void ParsePackets();
    void DispatchPacket(const char* data, int length, bool direct);
    void DeliverPacket(const char* data, int length);
    void FireReceived(const char* data, int length);
    void FireReceivedToSnapshot(const char* data, int length);
    void FireClose(int code, bool direct);
    void ClearReceiveState();
    void DrainTransferWindow();
    int CreateTransferWindow();
    void DestroyTransferWindow();
    void PostQueued();

    std::map<int, Transition> m_stateMachine;
    int m_state = CONNECTOR_STATE_IDLE;
    int m_attemptActive = 0;
    int m_keepSocket = 0;
    int m_failureCode = 0;
    int m_rateLimit = 0;
    unsigned char m_mergeSize = 0;
    ServerAddress m_target = {};
    int m_socketType = CONNECTOR_SOCKET_TCP;
    void* m_proxyCopy = nullptr;
    ISocketClient* m_socket = nullptr;
    IHostLookup* m_hostLookup = nullptr;
    unsigned m_socketEvents = 0;  // connect results from the socket, counted

    int m_framing = 1;
    int m_inDispatch = 0;
    int m_dispatchMode = 0;
    int m_closePending = 0;
    int m_pendingCloseCode = 0;
    int m_receivedTotal = 0;
    CPacketFramer m_framer;
    HWND m_transferWindow = nullptr;
    LONG_PTR m_savedWindowProc = 0;
    std::deque<Posted> m_posted;
    std::vector<IConnectorListener*> m_listenerList;  // ascending, as FireEvent calls them
};
