// Stand-in for the host platform's host-name look-up (component 66), for tests of the
// socket clients and the connector. Nothing answers by itself: the test answers the
// last look-up with Succeed or Fail on the thread that asked.
//
//   FakeHostLookup::Install();   // once per program: registers the creator for 66
//   FakeHostLookup::Enable(true);  // the creator now yields look-ups (false: null)
//   ... the component looks a name up ...
//   FakeHostLookup::Last()->Succeed({inet_addr("127.0.0.1")});
#pragma once

#include <winsock2.h>

#include <string>
#include <vector>

#include "component/component.h"
#include "socket/socket_client.h"

namespace fake_lookup {

class FakeHostLookup : public TEventSource<IHostLookup, IHostLookupSink> {
public:
    static void Install()
    {
        static bool installed = false;
        if (installed) return;
        installed = true;
        RegisterComponentCreator(HOST_LOOKUP_COMPONENT_ID, &Create);
    }
    static void Enable(bool enabled) { Data().enabled = enabled; }
    // The latest live instance, or null.
    static FakeHostLookup* Last() { return Data().live.empty() ? nullptr : Data().live.back(); }
    static int Created() { return Data().created; }
    static void Reset() { Data().created = 0; }

    int GetComponentID() override { return HOST_LOOKUP_COMPONENT_ID; }
    void Uninitialize() override {}
    int LookupHost(const wchar_t* host) override
    {
        hosts.push_back(host ? host : L"");
        return 1;
    }
    // Answers on every registered listener.
    void Succeed(const std::vector<unsigned long>& addresses)
    {
        FireEvent([&](IHostLookupSink* sink, int) {
            sink->OnHostLookupSuccess(addresses.empty() ? nullptr : addresses.data(), int(addresses.size()));
        }, 0);
    }
    void Fail(int error)
    {
        FireEvent([&](IHostLookupSink* sink, int) { sink->OnHostLookupFail(error); }, 0);
    }

    std::vector<std::wstring> hosts;  // every name asked for

    FakeHostLookup()
    {
        Data().live.push_back(this);
        ++Data().created;
    }
    ~FakeHostLookup() override
    {
        auto& live = Data().live;
        for (auto it = live.begin(); it != live.end(); ++it)
            if (*it == this) {
                live.erase(it);
                break;
            }
    }

private:
    struct Shared {
        bool enabled = false;
        int created = 0;
        std::vector<FakeHostLookup*> live;
    };
    static Shared& Data()
    {
        static Shared shared;
        return shared;
    }
    static IComponent* Create()
    {
        return Data().enabled ? static_cast<IComponent*>(static_cast<IHostLookup*>(new FakeHostLookup)) : nullptr;
    }
};

}  // namespace fake_lookup
