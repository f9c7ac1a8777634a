// Shared by the connector tests: a scripted socket component (registered as the proxy
// socket ids 55 and 56, which the DLL does not contain), a recording listener and small byte helpers.
#pragma once

#include <winsock2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/log.h"
#include "component/memory.h"
#include "connector/connector_impl.h"

#include "../socket/socket_test_util.h"
#include "../support/fake_host_lookup.h"
#include "../support/handler_message_loop.h"
#include "fake_host_timers.h"

namespace conntest {

using socktest::CapturingLogger;

using handlertest::Pump;

// ---- the scripted socket ----------------------------------------------------------

// What one scripted socket saw; kept after the socket is released.
struct SocketRecord {
    int componentId = 0;
    ISocketEventHandler* handler = nullptr;
    std::string proxy;  // the block handed to Create (empty when null)
    std::vector<std::wstring> connects;  // host text of every Connect
    std::vector<unsigned short> ports;
    // The -1 values stay until SetOptions is called, so a missing call can be told from options
    // set to 0.
    SocketOptions options = {-1, -1, -1};
    // Calls made on the socket itself; values passed in through SetOptions are not listed here.
    std::vector<int> rateLimits, mergeSizes;
    int disconnects = 0;
    bool kept = false;
    bool released = false;
    std::string sent;
};

// Takes the place of a real socket: it writes what the connector asks of it into a SocketRecord
// and touches no network, while the test raises the events through Connected, Failed, Receive and
// Closed. Records are shared, so the list in All keeps them after the socket is deleted.
class ScriptedSocket : public TComponent<ISocketClient> {
public:
    // The tests call this again and again in one process; the static flag makes the registration
    // happen once.
    static void Install()
    {
        static bool installed = false;
        if (installed) return;
        installed = true;
        RegisterComponentCreator(SOCKS5_PROXY_SOCKET_COMPONENT_ID, &Create56);
        RegisterComponentCreator(HTTP_PROXY_SOCKET_COMPONENT_ID, &Create55);
    }
    // Grows with each socket made, across tests too, until a test clears it. Clear it first where
    // the count matters.
    static std::vector<std::shared_ptr<SocketRecord>>& All()
    {
        static std::vector<std::shared_ptr<SocketRecord>> all;
        return all;
    }
    // The newest socket while it lives, otherwise null. It is returned by reference so that the
    // constructor and destructor can change it.
    static ScriptedSocket*& Live()
    {
        static ScriptedSocket* live = nullptr;
        return live;
    }
    // Settings for the sockets made from now on.
    static BOOL& CreateResult()
    {
        static BOOL result = TRUE;
        return result;
    }
    static BOOL& ConnectResult()
    {
        static BOOL result = TRUE;
        return result;
    }

    explicit ScriptedSocket(int id)
    {
        record->componentId = id;
        All().push_back(record);
        Live() = this;
    }
    ~ScriptedSocket() override
    {
        record->released = true;
        // An older socket that dies after a newer one was made must not wipe out the newer one's
        // entry.
        if (Live() == this) Live() = nullptr;
    }
    int GetComponentID() override { return record->componentId; }
    void Uninitialize() override {}

    BOOL Create(const ProxyInfo* proxy, ISocketEventHandler* handler) override
    {
        record->handler = handler;
        // Reads the full block size and not just sizeof(ProxyInfo), so a pointer passed here must
        // lead to that many readable bytes. This is what lets a test check the zeros behind the
        // record.
        if (proxy) record->proxy.assign(reinterpret_cast<const char*>(proxy), CONNECTOR_PROXY_BLOCK_SIZE);
        return CreateResult();
    }
    // Fails without leaving a trace in the record; tests see connects made with a host text.
    BOOL ConnectIP(unsigned long, unsigned short) override { return FALSE; }
    BOOL Connect(const wchar_t* host, unsigned short port) override
    {
        record->connects.push_back(host ? host : L"");
        record->ports.push_back(port);
        // Leaves a non-zero last error with the refusal, as a failing socket call would.
        if (!ConnectResult()) SetLastError(1234);
        return ConnectResult();
    }
    BOOL Disconnect() override
    {
        ++record->disconnects;
        return TRUE;
    }
    BOOL Send(const char* data, int length) override
    {
        // Appends, so several sends read back as one run of bytes.
        record->sent.append(data, length);
        return TRUE;
    }
    void SetRateLimit(int n) override { record->rateLimits.push_back(n); }
    void SetMergeSize(int n) override { record->mergeSizes.push_back(n); }
    void SetOptions(const SocketOptions* options) override { record->options = *options; }
    SOCKET GetSocket() override { return 777; }
    void KeepSocket() override { record->kept = true; }

    // The events a real socket would report, made by the test.
    void Connected() { Guarded([&] { record->handler->OnConnect(); }); }
    void Failed(int error = -1) { Guarded([&] { record->handler->OnConnectFail(error); }); }
    void Receive(const std::string& bytes)
    {
        Guarded([&] { record->handler->OnReceived(bytes.data(), int(bytes.size())); });
    }
    void Closed(int code = 0) { Guarded([&] { record->handler->OnClose(code); }); }

    // This initialiser runs before the constructor body, which already writes to the record.
    std::shared_ptr<SocketRecord> record = std::make_shared<SocketRecord>();

private:
    // as a real socket does: alive across its own callback, which may release it
    template <class F>
    void Guarded(F f)
    {
        COMPONENT_CALL_GUARD();
        f();
    }
    static IComponent* Create56() { return new ScriptedSocket(SOCKS5_PROXY_SOCKET_COMPONENT_ID); }
    static IComponent* Create55() { return new ScriptedSocket(HTTP_PROXY_SOCKET_COMPONENT_ID); }
};

// ---- the connector's user ------------------------------------------------------------------

struct Listener : IConnectorListener {
    std::vector<std::string> events;  // "connected", "failed:<hex>", "closed:<code>", "packet"
    std::vector<std::string> packets;
    // Called inside the connector's callback, after the event has been stored. It may change
    // listeners, feed the socket or release the connector.
    std::function<void(const std::string&)> hook;

    int ListenerReady() override { return 1; }
    void OnConnected() override { Note("connected"); }
    void OnConnectFailed(int code) override
    {
        char text[32];
        sprintf(text, "failed:%X", static_cast<unsigned>(code));
        Note(text);
    }
    void OnClosed(int code) override { Note("closed:" + std::to_string(code)); }
    void OnReceived(const char* data, int length) override
    {
        // Stored before Note runs the hook, so a hook that looks at packets.size() counts the
        // current packet: it sees 2 during the second one.
        packets.emplace_back(data, length);
        Note("packet");
    }
    std::vector<std::string> NonPacket() const
    {
        std::vector<std::string> out;
        for (auto& e : events)
            if (e != "packet") out.push_back(e);
        return out;
    }

private:
    void Note(const std::string& what)
    {
        events.push_back(what);
        // The last step, because the hook may release the connector.
        if (hook) hook(what);
    }
};

// The caller owns the result and ends it with Release(0).
inline IConnector* NewConnector() { return static_cast<IConnector*>(CreateComponentById(CONNECTOR_COMPONENT_ID, 361)); }
// Valid for connectors made by NewConnector, since the cast is not checked.
inline CConnector* Impl(IConnector* connector) { return static_cast<CConnector*>(connector); }
inline void Listen(IConnector* connector, IConnectorListener* listener)
{
    static_cast<IEventSource<IConnectorListener>*>(connector)->AddListener(listener, 0);
}

inline ServerAddress Target(const wchar_t* address, const wchar_t* host, unsigned short port = 4000)
{
    ServerAddress target = {};
    wcsncpy(target.szAddress, address, 15);
    wcsncpy(target.szHostName, host, 31);
    target.usPort = port;
    return target;
}

// Builds strings that may contain zero bytes, at which a plain literal would end when converted.
inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}
// High byte first: 260 becomes 01 04.
inline std::string Be16(int v) { return Bytes({(v >> 8) & 0xFF, v & 0xFF}); }
inline std::string Be32(unsigned v) { return Bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}); }

// One packet with a 2-byte big-endian length at offset 0 that counts the whole packet.
inline std::string Packet16(const std::string& body) { return Be16(int(body.size()) + 2) + body; }

}  // namespace conntest
