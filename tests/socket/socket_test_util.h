// Shared by the socket and connector tests: a recording event handler, client creation,
// a loopback datagram peer and a logger that keeps the lines.
#pragma once

#include <winsock2.h>

#include <functional>
#include <string>
#include <vector>

#include "component/log.h"
#include "socket/socket_client.h"

#include "../support/handler_message_loop.h"

namespace socktest {

using handlertest::Pump;

// Records every event; `hook` runs after each one is recorded (a test may release the
// client there).
struct Recorder : ISocketEventHandler {
    std::vector<std::string> events;  // "connect", "fail:<code>", "data", "close:<reason>"
    std::string data;
    int reads = 0;
    int largestRead = 0;
    std::function<void(const std::string&)> hook;

    int HandlerReady() override { return 1; }
    void OnConnect() override { Note("connect"); }
    void OnConnectFail(int error) override { Note("fail:" + std::to_string(error)); }
    void OnReceived(const char* bytes, int length) override
    {
        data.append(bytes, length);
        ++reads;
        if (length > largestRead) largestRead = length;
        Note("data");
    }
    void OnClose(int reason) override { Note("close:" + std::to_string(reason)); }

    bool Has(const std::string& what) const
    {
        for (auto& e : events)
            if (e == what) return true;
        return false;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (auto& e : events) n += e == what;
        return n;
    }
    // Events other than "data", in order.
    std::vector<std::string> NonData() const
    {
        std::vector<std::string> out;
        for (auto& e : events)
            if (e != "data") out.push_back(e);
        return out;
    }

private:
    void Note(const std::string& what)
    {
        events.push_back(what);
        if (hook) hook(what);
    }
};

inline ISocketClient* NewClient(int componentId)
{
    IComponent* component = CreateComponentById(componentId, CALVIO_CREATOR_ID);
    return static_cast<ISocketClient*>(component);
}

inline unsigned long Loopback() { return inet_addr("127.0.0.1"); }

// A deterministic byte pattern of n bytes.
inline std::string Pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A datagram socket on 127.0.0.1 with an ephemeral port.
struct UdpPeer {
    UdpPeer()
    {
        s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        int size = sizeof at;
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        DWORD timeout = 5000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~UdpPeer() { closesocket(s); }
    // Receives one datagram (empty on time-out) and remembers its sender.
    std::string Receive()
    {
        std::string buffer(70000, '\0');
        int size = sizeof from;
        int n = recvfrom(s, &buffer[0], int(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &size);
        return n > 0 ? buffer.substr(0, n) : std::string();
    }
    void SendTo(const sockaddr_in& to, const std::string& bytes)
    {
        sendto(s, bytes.data(), int(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    SOCKET s;
    uint16_t port = 0;
    sockaddr_in from = {};
};

// The log front end's lines (SetLogger (&logger) ... SetLogger (nullptr)).
struct CapturingLogger : TComponent<ILogger> {
    int GetComponentID() override { return ILogger::COMPONENT_ID; }
    void Uninitialize() override {}
    int Write(int, int, const wchar_t* text) override
    {
        lines.push_back(text);
        return 1;
    }
    int Count(const std::wstring& part) const
    {
        int n = 0;
        for (auto& line : lines) n += line.find(part) != std::wstring::npos;
        return n;
    }
    std::vector<std::wstring> lines;
};

}  // namespace socktest
