// Shared by the connector manager tests: a connector double registered as component
// 322 (so the test program must not contain the real connector), a port-detector
// double (39), server-list files in a temporary folder, and the fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connector/connector_manager.h"
#include "connector_test_util.h"
#include "handler/linkwright.h"

#include "../support/temp_dir.h"

namespace managertest {

using conntest::CapturingLogger;
using conntest::Listener;
using fake_timers::FakeHostTimers;

// ---- the connector double --------------------------------------------------------

// What one connector saw; kept after it is released.
struct ConnectorRecord {
    // The -1 defaults keep "never set" apart from a 0 the manager really passed.
    int socketType = -1;
    std::string proxy;  // the first bytes of the proxy block it was given
    int framing = -1;
    int bufferSize = 0, lengthWidth = 0, lengthOffset = 0;
    int secondWidth = 0, secondOffset = 0;
    int lengthAdjust = -1;
    bool keepSocket = false;
    std::vector<ServerAddress> connects;
    int disconnects = 0;
    bool released = false;
    // The bytes of successive Send calls run together, without a mark between them.
    std::string sent;
};

// Each instance shares its record with the list in All(), so a test can still read what a
// connector saw after the manager has released it. Events are fired only by the test, apart from
// the immediate failure inside Connect.
class FakeConnector : public TEventSource<IConnector, IConnectorListener> {
public:
    // Registration lasts for the whole process while SetUp runs before each test, so the static
    // flag makes later calls do nothing.
    static void Install()
    {
        static bool installed = false;
        if (installed) return;
        installed = true;
        RegisterComponentCreator(CONNECTOR_COMPONENT_ID, &Create);
    }
    // Compares the registered creator with this class's own. Another creator under the same id
    // would give the tests connectors that leave no records.
    static bool Installed() { return FindComponentCreator(CONNECTOR_COMPONENT_ID) == &Create; }
    static std::vector<std::shared_ptr<ConnectorRecord>>& All()
    {
        static std::vector<std::shared_ptr<ConnectorRecord>> all;
        return all;
    }
    // The connector constructed last, or null once that one is destroyed. Returned by reference so
    // that the constructor and destructor can write it.
    static FakeConnector*& Live()
    {
        static FakeConnector* live = nullptr;
        return live;
    }
    // Every connect of every connector, as "address|host:port".
    static std::vector<std::string> Attempts()
    {
        // The order is by creation of the connector, then by its own connects. Attempts made in
        // turn on two connectors alive together would therefore not be listed by time.
        std::vector<std::string> out;
        for (auto& record : All())
            for (auto& target : record->connects) out.push_back(Text(target));
        return out;
    }
    static std::string Text(const ServerAddress& target)
    {
        std::string text;
        for (const wchar_t* c = target.szAddress; *c; ++c) text += static_cast<char>(*c);
        text += "|";
        for (const wchar_t* c = target.szHostName; *c; ++c) text += static_cast<char>(*c);
        return text + ":" + std::to_string(target.usPort);
    }

    FakeConnector()
    {
        // The member initializer has already made the record when this body runs.
        All().push_back(record);
        Live() = this;
    }
    ~FakeConnector() override
    {
        record->released = true;
        // If a newer connector was made before this one went, Live() already names the newer one
        // and must keep doing so.
        if (Live() == this) Live() = nullptr;
    }
    int GetComponentID() override { return CONNECTOR_COMPONENT_ID; }
    void Uninitialize() override {}

    BOOL SetSocketParam(const SocketParam* param) override
    {
        record->socketType = param->nSocketType;
        // The block is copied as raw bytes, zeros included. Without a proxy the string stays
        // empty.
        if (param->pProxy) record->proxy.assign(reinterpret_cast<const char*>(param->pProxy), 1640);
        return TRUE;
    }
    BOOL EnableFraming(BOOL enable) override { return record->framing = enable; }
    int InitBuffer(int size, short width, int offset) override
    {
        record->bufferSize = size;
        record->lengthWidth = width;
        record->lengthOffset = offset;
        return 1;
    }
    // As the real connector: a target without an address or a host name fails at once (87).
    void Connect(const ServerAddress* target) override
    {
        COMPONENT_CALL_GUARD();
        // Recorded before the failure is fired: a listener may answer with a new attempt from
        // inside the event, and that one must stand after this one.
        record->connects.push_back(*target);
        if (!target->szAddress[0] && !target->szHostName[0])
            FireEvent([](IConnectorListener* l, int code) { l->OnConnectFailed(code); }, 87);
    }
    void Disconnect() override { ++record->disconnects; }
    BOOL Send(const char* data, int length) override
    {
        record->sent.append(data, length);
        return TRUE;
    }
    void SetRateLimit(int) override {}
    void SetMergeSize(int) override {}
    int SetLengthAdjust(int adjust) override { return record->lengthAdjust = adjust; }
    void SetSecondLengthField(short width, int offset) override
    {
        record->secondWidth = width;
        record->secondOffset = offset;
    }
    int SetDispatchMode(int mode) override { return mode; }
    // A fixed number for comparisons only; no socket stands behind it, so nothing may be sent or
    // read through it.
    SOCKET GetSocket() override { return 4242; }
    void SetKeepSocket() override { record->keepSocket = true; }

    // The events a real connector reports, made by the test (guarded as the real ones).
    void Fail(int code = 0x2C00000E)
    {
        COMPONENT_CALL_GUARD();
        FireEvent([](IConnectorListener* l, int value) { l->OnConnectFailed(value); }, code);
    }
    void Succeed()
    {
        COMPONENT_CALL_GUARD();
        FireEvent([](IConnectorListener* l, int) { l->OnConnected(); }, 0);
    }
    // Pointer and length are passed on separately, so zero bytes inside the data reach the
    // listener.
    void Receive(const std::string& bytes)
    {
        COMPONENT_CALL_GUARD();
        FireEvent([&](IConnectorListener* l, int n) { l->OnReceived(bytes.data(), n); }, int(bytes.size()));
    }
    void Close(int code)
    {
        COMPONENT_CALL_GUARD();
        FireEvent([](IConnectorListener* l, int value) { l->OnClosed(value); }, code);
    }

    std::shared_ptr<ConnectorRecord> record = std::make_shared<ConnectorRecord>();

private:
    static IComponent* Create() { return static_cast<IConnector*>(new FakeConnector); }
};

// ---- the port-detector double ------------------------------------------------------------

struct DetectorLog {
    // While false, Create returns null, so a test can run the manager without any port detector.
    bool enabled = false;
    // Not owned. StartDetect does not call it, so the test decides when a detection reports.
    IDetectSink* sink = nullptr;
    std::vector<std::string> asked;  // "host:port" of the StartDetect list
    std::vector<std::wstring> answer;  // what GetDetectResult gives, best first
    int starts = 0;
};
// One log for the whole process, which therefore outlives each FakeDetector. SetUp puts a fresh
// one in its place before every test.
inline DetectorLog& Detector()
{
    static DetectorLog log;
    return log;
}

struct FakeDetector : TComponent<IPortDetector> {
    static void Install()
    {
        static bool installed = false;
        if (installed) return;
        installed = true;
        RegisterComponentCreator(PORT_DETECTOR_COMPONENT_ID, &Create);
    }
    int GetComponentID() override { return PORT_DETECTOR_COMPONENT_ID; }
    void Uninitialize() override {}
    int SetDetectSink(IDetectSink* sink) override
    {
        Detector().sink = sink;
        return 1;
    }
    int HostSlot9() override { return 0; }
    int HostSlot10() override { return 0; }
    BOOL StartDetect(const ServerEndpointList* servers, int) override
    {
        DetectorLog& log = Detector();
        ++log.starts;
        // Only the list of the latest start is kept, while starts goes on counting.
        log.asked.clear();
        for (int i = 0; i < servers->usCount; ++i) {
            const ServerEndpoint& entry = servers->entries[i];
            std::string host;
            for (const wchar_t* c = entry.szHost; *c; ++c) host += static_cast<char>(*c);
            log.asked.push_back(host + ":" + std::to_string(entry.usPort));
        }
        return TRUE;
    }
    int GetDetectResult(DetectResultList* out) override
    {
        const DetectorLog& log = Detector();
        out->nCount = static_cast<int>(log.answer.size());
        // An IPv4 text has at most 15 characters, so copying 21 fills the rest with zeros and
        // leaves it terminated. At most 128 hosts are written.
        for (size_t i = 0; i < log.answer.size() && i < 128; ++i) wcsncpy(out->szHosts[i], log.answer[i].c_str(), 21);
        return 1;
    }
    // The flag is read at each creation, not at registration, so it can change from test to test;
    // it must be set before the manager asks for the component.
    static IComponent* Create() { return Detector().enabled ? static_cast<IComponent*>(new FakeDetector) : nullptr; }
};

// ---- server lists ------------------------------------------------------------------------------

// A list of section "S": hosts become server1..N, ports the port list (none: no port list).
inline std::string ListXml(const std::vector<std::string>& hosts, const std::vector<int>& ports,
                           const std::string& sectionAttributes = "")
{
    // Two hosts and the ports 80 and 443 give a section with count 2 holding server1 and server2,
    // then a port list with count 2, port1 80 and port2 443. Text goes in unescaped, and
    // sectionAttributes must begin with its own space.
    std::string xml = "<Server>\n<S count=\"" + std::to_string(hosts.size()) + "\"" + sectionAttributes + ">\n";
    for (size_t i = 0; i < hosts.size(); ++i)
        xml += "<server" + std::to_string(i + 1) + " catalog=\"0\" host=\"" + hosts[i] + "\"/>\n";
    if (!ports.empty()) {
        xml += "<portlist count=\"" + std::to_string(ports.size()) + "\"";
        for (size_t j = 0; j < ports.size(); ++j)
            xml += " port" + std::to_string(j + 1) + "=\"" + std::to_string(ports[j]) + "\"";
        xml += "/>\n";
    }
    return xml + "</S>\n</Server>\n";
}

// Matches FakeConnector::Text for a target whose host name is empty.
inline std::string Attempt(const std::string& address, int port) { return address + "|:" + std::to_string(port); }

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The doubles must be registered before NewManager, so that whatever the manager creates
        // by component id is already a double.
        FakeConnector::Install();
        ASSERT_TRUE(FakeConnector::Installed()) << "the real connector is linked into this program";
        FakeDetector::Install();
        FakeHostTimers::Install();
        FakeHostTimers::Enable(true);
        FakeHostTimers::Clear();
        // The records are static and would otherwise carry attempts of an earlier test into
        // Attempts().
        FakeConnector::All().clear();
        Detector() = DetectorLog();
        SetLogger(&logger);
        ASSERT_TRUE(dir.Ok());
        manager = NewManager();
        ASSERT_NE(nullptr, manager);
        Events(manager)->AddListener(&listener, 0);
    }
    void TearDown() override
    {
        // Released while the logger and listener members still exist, and before the logger is
        // taken away. The pointer is null if SetUp stopped at an earlier assertion, since TearDown
        // runs even then.
        if (manager) manager->Release(0);
        SetLogger(nullptr);
        FakeHostTimers::Enable(false);
    }

    static IConnectorManager* NewManager()
    {
        return ComponentCast<IConnectorManager>(CreateComponentById(CONNECTOR_MANAGER_COMPONENT_ID, CALVIO_CREATOR_ID));
    }
    static IEventSource<IConnectorListener>* Events(IConnectorManager* m)
    {
        return static_cast<IEventSource<IConnectorListener>*>(m);
    }
    // Section "S" is the one ListXml writes. The result of LoadServers is handed back unchecked,
    // so tests can also load lists that must be refused.
    int Load(const std::string& xml, const std::wstring& name = L"list.xml")
    {
        EXPECT_TRUE(dir.Write(name, xml));
        return manager->LoadServers(dir.File(name).c_str(), L"S");
    }
    static FakeConnector* Live() { return FakeConnector::Live(); }
    // Fails every attempt as it comes until the manager gives up; the attempts made.
    std::vector<std::string> FailAll(int limit = 400)
    {
        // Live() is asked again each round because the manager may answer a failure by replacing
        // the connector. The loop ends when no connector is left or the live one has not
        // connected; the limit stops a manager that retries forever. The result also holds
        // attempts made before this call.
        for (int i = 0; i < limit && Live() && !Live()->record->connects.empty(); ++i) Live()->Fail();
        return FakeConnector::Attempts();
    }
    std::shared_ptr<fake_timers::TimerState> Tick()
    {
        // The tick timer listed last, or null when there is none.
        auto ticks = FakeHostTimers::Of(ITickTimer::COMPONENT_ID);
        return ticks.empty() ? nullptr : ticks.back();
    }

    TempDir dir;
    CapturingLogger logger;
    Listener listener;
    IConnectorManager* manager = nullptr;
};

}  // namespace managertest
