// Shared by the socket tests: a recording event handler and client creation.
#pragma once

#include <winsock2.h>

#include <functional>
#include <string>
#include <vector>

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

}  // namespace socktest
