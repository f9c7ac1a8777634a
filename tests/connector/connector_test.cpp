// The connector's state machine, driven deterministically: a scripted socket (socket
// type 2, component 56), stand-ins for the host's time-out timer (51) and host look-up
// (66), and a recording listener.
#include <gtest/gtest.h>

#include "connector_test_util.h"
#include "handler/linkwright.h"

// Walks the connector through its states without a network or a real clock: the test raises the
// socket, look-up and timer events itself and checks the state and the listener events that
// follow. The longest path runs from first connect over look-up to second connect, and moves on
// when the test calls Failed, Succeed or Fire. The fakes keep their settings and records in static
// state that outlives a test. SetUp therefore resets them before it creates the connector, and a
// test that changes a setting relies on that.
LW_USE_COMPONENT(CConnector);

namespace {

using namespace conntest;
using fake_lookup::FakeHostLookup;
using fake_timers::FakeHostTimers;

// Must match the text that Listener::OnConnectFailed builds, since the two are compared as
// strings. The format is upper-case hex without padding: code 87 becomes "failed:57".
std::string Hex(int code)
{
    char text[32];
    sprintf(text, "failed:%X", static_cast<unsigned>(code));
    return text;
}

class Connector : public ::testing::Test {
protected:
    // The fakes are installed and enabled before the connector exists, so whatever it asks for,
    // now or later, comes from them.
    void SetUp() override
    {
        ScriptedSocket::Install();
        FakeHostLookup::Install();
        FakeHostTimers::Install();
        FakeHostLookup::Enable(true);
        FakeHostTimers::Enable(true);
        FakeHostTimers::Clear();
        ScriptedSocket::All().clear();
        // Both results go back to TRUE because a test may have left a refusal behind, as
        // AConnectRefusedWithoutAnEventCountsAsAFailure does.
        ScriptedSocket::CreateResult() = TRUE;
        ScriptedSocket::ConnectResult() = TRUE;
        connector = NewConnector();
        ASSERT_NE(connector, nullptr);
        Listen(connector, &listener);
        SocketParam param = {CONNECTOR_SOCKET_SOCKS5, nullptr};
        ASSERT_TRUE(connector->SetSocketParam(&param));
    }
    // The connector is released while the fakes are still enabled, and before the listener member
    // is destroyed. The pointer is null when the test has released it already.
    void TearDown() override
    {
        if (connector) connector->Release(0);
        FakeHostLookup::Enable(false);
        FakeHostTimers::Enable(false);
    }
    int State() { return Impl(connector)->GetState(); }
    // Null once the socket has been released. Take the record's shared pointer before an event
    // that may end the socket, not the socket itself.
    ScriptedSocket* Socket() { return ScriptedSocket::Live(); }
    // The newest time-out timer, or null when none has been made.
    std::shared_ptr<fake_timers::TimerState> Timer()
    {
        auto timers = FakeHostTimers::Of(ITimeoutTimer::COMPONENT_ID);
        return timers.empty() ? nullptr : timers.back();
    }
    void Connect(const wchar_t* address, const wchar_t* host)
    {
        ServerAddress target = Target(address, host);
        connector->Connect(&target);
    }

    IConnector* connector = nullptr;
    Listener listener;
};

TEST_F(Connector, RefusedAddressWithTheSameLookedUpAddressFailsOnce)
{
    Connect(L"10.0.0.1", L"server.test");
    EXPECT_EQ(State(), CONNECTOR_STATE_FIRST_CONNECT);
    ASSERT_NE(Socket(), nullptr);
    EXPECT_EQ(Socket()->record->connects, (std::vector<std::wstring>{L"10.0.0.1"}));
    EXPECT_EQ(Socket()->record->ports, (std::vector<unsigned short>{4000}));
    ASSERT_TRUE(Timer() && Timer()->Running());
    EXPECT_EQ(Timer()->milliseconds, CONNECTOR_CONNECT_TIMEOUT_MS);
    // A host name is known, so this first failure is not reported; it starts the look-up instead,
    // and the listener hears nothing until that is done.
    Socket()->Failed();
    EXPECT_EQ(State(), CONNECTOR_STATE_HOST_LOOKUP);
    ASSERT_NE(FakeHostLookup::Last(), nullptr);
    EXPECT_EQ(FakeHostLookup::Last()->hosts, (std::vector<std::wstring>{L"server.test"}));
    FakeHostLookup::Last()->Succeed({inet_addr("10.0.0.3"), inet_addr("10.0.0.1")});
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_UNAVAILABLE)}));
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);
    EXPECT_FALSE(Timer()->Running());
    EXPECT_EQ(Socket(), nullptr);  // the failed attempt's socket is gone
}

TEST_F(Connector, ANewLookedUpAddressGetsASecondConnect)
{
    // Both rounds use the same connector, so the second also shows that a failed attempt leaves it
    // ready for another.
    for (bool secondSucceeds : {false, true}) {
        SCOPED_TRACE(secondSucceeds);
        listener.events.clear();
        ScriptedSocket::All().clear();
        Connect(L"10.0.0.1", L"server.test");
        Socket()->Failed();
        FakeHostLookup::Last()->Succeed({inet_addr("10.0.0.2"), inet_addr("10.0.0.3")});
        EXPECT_EQ(State(), CONNECTOR_STATE_SECOND_CONNECT);
        ASSERT_EQ(ScriptedSocket::All().size(), 1u);  // the same socket, asked again
        EXPECT_EQ(Socket()->record->connects, (std::vector<std::wstring>{L"10.0.0.1", L"10.0.0.2"}));
        if (secondSucceeds) {
            Socket()->Connected();
            EXPECT_EQ(listener.events, (std::vector<std::string>{"connected"}));
            EXPECT_EQ(State(), CONNECTOR_STATE_CONNECTED);
            connector->Disconnect();
        } else {
            Socket()->Failed();
            // A failed second connect is reported as SOCKET_ERR_CONNECT_FAILED, while an attempt
            // that ends without a new address to try gives SOCKET_ERR_UNAVAILABLE.
            EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_CONNECT_FAILED)}));
            EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);
        }
        EXPECT_FALSE(Timer()->Running());
    }
}

TEST_F(Connector, AHostNameAloneIsLookedUpFirst)
{
    Connect(L"", L"server.test");
    EXPECT_EQ(State(), CONNECTOR_STATE_HOST_LOOKUP);
    // With no address there is nothing to connect to yet, so no socket is made before the look-up
    // answers.
    EXPECT_TRUE(ScriptedSocket::All().empty());
    FakeHostLookup::Last()->Succeed({inet_addr("127.0.0.9")});
    EXPECT_EQ(State(), CONNECTOR_STATE_SECOND_CONNECT);
    EXPECT_EQ(Socket()->record->connects, (std::vector<std::wstring>{L"127.0.0.9"}));
    Socket()->Connected();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"connected"}));

    // a failed look-up of a name alone
    connector->Disconnect();
    listener.events.clear();
    Connect(L"", L"server.test");
    // The look-up's own error code does not reach the listener, which gets SOCKET_ERR_UNAVAILABLE
    // whatever the number here.
    FakeHostLookup::Last()->Fail(11001);
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_UNAVAILABLE)}));
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);
}

TEST_F(Connector, ConnectIsIgnoredOutsideIdleAndNeedsATarget)
{
    // Between them, the null target and the target with both texts empty give a single event, and
    // neither moves the connector out of idle.
    connector->Connect(nullptr);
    Connect(L"", L"");
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(ERROR_INVALID_PARAMETER)}));
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);
    listener.events.clear();

    Connect(L"10.0.0.1", L"");
    Connect(L"10.0.0.2", L"");  // connecting: ignored
    Socket()->Connected();
    Connect(L"10.0.0.3", L"");  // connected: ignored
    EXPECT_EQ(Socket()->record->connects, (std::vector<std::wstring>{L"10.0.0.1"}));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"connected"}));
    // The ignored calls must not create timers of their own either, so one is the full count after
    // three connects.
    EXPECT_EQ(FakeHostTimers::Of(ITimeoutTimer::COMPONENT_ID).size(), 1u);
}

TEST_F(Connector, TimeOutsInEveryState)
{
    // first connect: the socket goes, the look-up starts, a new socket connects
    Connect(L"10.0.0.1", L"server.test");
    // The shared pointer keeps the record readable after the time-out has released the socket that
    // wrote it.
    std::shared_ptr<SocketRecord> first = Socket()->record;
    FakeHostTimers::Fire(ITimeoutTimer::COMPONENT_ID);
    EXPECT_EQ(first->disconnects, 1);
    EXPECT_TRUE(first->released);
    EXPECT_EQ(State(), CONNECTOR_STATE_HOST_LOOKUP);
    FakeHostLookup::Last()->Succeed({inet_addr("10.0.0.2")});
    // A time-out drops the socket, so the second connect needs a new one. After a refusal the
    // first socket is asked again, and ANewLookedUpAddressGetsASecondConnect expects a count of 1
    // there.
    ASSERT_EQ(ScriptedSocket::All().size(), 2u);
    EXPECT_EQ(Socket()->record->connects, (std::vector<std::wstring>{L"10.0.0.2"}));
    // second connect: the attempt ends
    FakeHostTimers::Fire(ITimeoutTimer::COMPONENT_ID);
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_CONNECT_FAILED)}));
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);

    // look-up: the attempt ends
    listener.events.clear();
    Connect(L"", L"server.test");
    FakeHostTimers::Fire(ITimeoutTimer::COMPONENT_ID);
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_CONNECT_FAILED)}));
    // The answer to an abandoned look-up must not revive the attempt or add an event.
    FakeHostLookup::Last()->Succeed({inet_addr("10.0.0.2")});  // too late: nothing happens
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);

    // connected: nothing changes
    listener.events.clear();
    Connect(L"10.0.0.1", L"");
    Socket()->Connected();
    // Called on the sink directly, like a tick that arrives although the connect has already
    // succeeded. It must not tear down a working connection.
    Timer()->sink->OnTimer(0);
    EXPECT_EQ(State(), CONNECTOR_STATE_CONNECTED);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"connected"}));
}

// What the Parts leave hanging (no name to look up, no look-up component, no socket
// and no timer) ends the attempt at once with its failure event.
TEST_F(Connector, AttemptsThatCouldNeverEndFailAtOnce)
{
    // The two flags switch the fake look-up and the fake timer on or off, and code is the single
    // failure expected. With neither a socket nor a timer no event could ever arrive, so the
    // connector has to end the attempt itself.
    struct Case {
        const wchar_t* address;
        const wchar_t* host;
        bool lookup, timer;
        int socketType;
        int code;
    } cases[] = {
        {L"10.0.0.1", L"", true, true, CONNECTOR_SOCKET_SOCKS5, SOCKET_ERR_UNAVAILABLE},  // refused, no name
        {L"10.0.0.1", L"server.test", false, true, CONNECTOR_SOCKET_SOCKS5, SOCKET_ERR_UNAVAILABLE},
        {L"", L"server.test", false, true, CONNECTOR_SOCKET_SOCKS5, SOCKET_ERR_UNAVAILABLE},
        {L"10.0.0.1", L"", true, false, 3, SOCKET_ERR_UNAVAILABLE},  // no socket type 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lookup << c.timer << c.socketType);
        // A connector of its own for each case, so that nothing left by the previous one can hide
        // a failure.
        IConnector* one = NewConnector();
        Listener l;
        Listen(one, &l);
        SocketParam param = {c.socketType, nullptr};
        one->SetSocketParam(&param);
        FakeHostLookup::Enable(c.lookup);
        FakeHostTimers::Enable(c.timer);
        ServerAddress target = Target(c.address, c.host);
        one->Connect(&target);
        // Just the first two cases get this far and need a refusal. In the others Connect has
        // already failed by the time it returns, and there is no live socket to call.
        if (Impl(one)->GetState() == CONNECTOR_STATE_FIRST_CONNECT) ScriptedSocket::Live()->Failed();
        EXPECT_EQ(l.events, (std::vector<std::string>{Hex(c.code)}));
        EXPECT_EQ(Impl(one)->GetState(), CONNECTOR_STATE_IDLE);
        one->Release(0);
    }
    // with a timer, a missing socket waits for the time-out, which then ends it
    FakeHostTimers::Enable(true);
    SocketParam param = {3, nullptr};
    connector->SetSocketParam(&param);
    Connect(L"10.0.0.1", L"");
    EXPECT_EQ(State(), CONNECTOR_STATE_FIRST_CONNECT);
    EXPECT_TRUE(listener.events.empty());
    FakeHostTimers::Fire(ITimeoutTimer::COMPONENT_ID);
    // The code differs from the case without a timer: a time-out gives SOCKET_ERR_CONNECT_FAILED,
    // an attempt given up at once SOCKET_ERR_UNAVAILABLE.
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_CONNECT_FAILED)}));
}

TEST_F(Connector, AConnectRefusedWithoutAnEventCountsAsAFailure)
{
    // Connect now returns FALSE and raises no event, so the connector must act on the return
    // value. The first refusal leads to the look-up and the second ends the attempt, just as two
    // Failed events would.
    ScriptedSocket::ConnectResult() = FALSE;
    Connect(L"10.0.0.1", L"server.test");
    EXPECT_EQ(State(), CONNECTOR_STATE_HOST_LOOKUP);
    FakeHostLookup::Last()->Succeed({inet_addr("10.0.0.2")});
    EXPECT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_CONNECT_FAILED)}));
}

TEST_F(Connector, ALateConnectResultAfterAFailureIsIgnored)
{
    Connect(L"10.0.0.1", L"");
    // Taken before the failure, because afterwards the socket is gone and Socket() is null.
    ISocketEventHandler* handler = Socket()->record->handler;
    Socket()->Failed();
    ASSERT_EQ(listener.events, (std::vector<std::string>{Hex(SOCKET_ERR_UNAVAILABLE)}));
    handler->OnConnect();
    EXPECT_EQ(State(), CONNECTOR_STATE_IDLE);
    EXPECT_EQ(listener.events.size(), 1u);
}

TEST_F(Connector, SendOnlyWhileConnected)
{
    // Send fails in two different ways. With no socket the last error stays as it was, so it is
    // zeroed first to make that visible; with a socket that is still connecting it becomes
    // SOCKET_ERR_BAD_STATE.
    SetLastError(0);
    EXPECT_FALSE(connector->Send("x", 1));  // no socket: no error
    EXPECT_EQ(GetLastError(), 0u);
    Connect(L"10.0.0.1", L"");
    EXPECT_FALSE(connector->Send("x", 1));
    EXPECT_EQ(GetLastError(), DWORD(SOCKET_ERR_BAD_STATE));
    Socket()->Connected();
    EXPECT_TRUE(connector->Send("abc", 3));
    EXPECT_EQ(Socket()->record->sent, "abc");
    // 777 is the fixed handle that ScriptedSocket::GetSocket returns.
    EXPECT_EQ(connector->GetSocket(), SOCKET(777));
    connector->Disconnect();
    EXPECT_EQ(connector->GetSocket(), INVALID_SOCKET);
    SetLastError(0);
    EXPECT_FALSE(connector->Send("x", 1));
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(Connector, SocketSettingsReachTheCurrentAndLaterSockets)
{
    connector->SetRateLimit(50);
    // 276 arrives at the socket as 20, which is 276 - 256: just the low byte of the size is kept.
    connector->SetMergeSize(20 + 256);
    connector->SetKeepSocket();
    Connect(L"10.0.0.1", L"");
    // The settings were made before any socket existed. The connector remembers them and hands the
    // rate and merge values over together through SetOptions.
    SocketOptions options = Socket()->record->options;
    EXPECT_EQ(options.nFlags, SOCKET_OPTION_MERGE | SOCKET_OPTION_RATE_LIMIT);
    EXPECT_EQ(options.nRateLimit, 50);
    EXPECT_EQ(options.nMergeSize, 20);
    EXPECT_TRUE(Socket()->record->kept);
    // With a live socket the new limit is passed on at once, as a single SetRateLimit call, and it
    // is also remembered for the socket of the next connection.
    connector->SetRateLimit(70);
    EXPECT_EQ(Socket()->record->rateLimits, (std::vector<int>{70}));
    connector->Disconnect();
    Connect(L"10.0.0.1", L"");
    EXPECT_EQ(Socket()->record->options.nRateLimit, 70);
}

TEST_F(Connector, TheProxyBlockIsCopiedForTheSocket)
{
    CapturingLogger logger;
    SetLogger(&logger);
    ProxyInfo proxy;
    // A non-zero value in every byte, padding included, makes a byte lost in the copy visible in
    // the comparison.
    memset(&proxy, 0x5A, sizeof proxy);
    proxy.nProxyType = PROXY_TYPE_SOCKS5;
    SocketParam param = {CONNECTOR_SOCKET_HTTP, &proxy};
    ASSERT_TRUE(connector->SetSocketParam(&param));
    ASSERT_TRUE(connector->SetSocketParam(&param));  // a second copy replaces the first
    Connect(L"10.0.0.1", L"");
    ASSERT_NE(Socket(), nullptr);
    EXPECT_EQ(Socket()->record->componentId, HTTP_PROXY_SOCKET_COMPONENT_ID);
    // A copy of the text, so it stays valid after the socket is released.
    std::string block = Socket()->record->proxy;
    ASSERT_EQ(block.size(), size_t(CONNECTOR_PROXY_BLOCK_SIZE));
    // the host's block, then zeros: nothing is read beyond the host's record
    EXPECT_EQ(block.substr(0, sizeof proxy), std::string(reinterpret_cast<char*>(&proxy), sizeof proxy));
    EXPECT_EQ(block.substr(sizeof proxy), std::string(CONNECTOR_PROXY_BLOCK_SIZE - sizeof proxy, '\0'));
    // Released while the logger is still installed, so that a complaint about freeing the copied
    // block would be counted. The null pointer then keeps TearDown from releasing again.
    connector->Release(0);
    connector = nullptr;
    EXPECT_EQ(logger.Count(L"not alloced by me"), 0);
    // The logger is a local variable, so it has to be taken out before the test returns.
    SetLogger(nullptr);
}

// A listener may release the connector from inside any of its callbacks.
TEST_F(Connector, ReleaseFromInsideEveryListenerCallback)
{
    for (std::string when : {"connected", "failed", "closed", "packet"}) {
        SCOPED_TRACE(when);
        IConnector* one = NewConnector();
        Listener l;
        bool released = false;
        l.hook = [&](const std::string& what) {
            // Compares the beginning only, since the failed and closed events carry a code after
            // their name. The flag keeps the second packet or a later event from releasing twice.
            if (what.compare(0, when.size(), when) == 0 && !released) {
                released = true;
                one->Release(0);
            }
        };
        Listen(one, &l);
        SocketParam param = {CONNECTOR_SOCKET_SOCKS5, nullptr};
        one->SetSocketParam(&param);
        // Direct mode delivers packets inside Receive, so the release happens while the socket and
        // the framing loop are still on the call stack.
        one->SetDispatchMode(1);
        one->InitBuffer(64, 2, 0);
        ServerAddress target = Target(L"10.0.0.1", L"");
        one->Connect(&target);
        // Usable until the release. The socket keeps itself alive for the callback it is in, but
        // may be gone once that returns, which is why the steps below test the flag and the final
        // check reads the record.
        ScriptedSocket* socket = ScriptedSocket::Live();
        std::shared_ptr<SocketRecord> record = socket->record;
        if (when == "failed") {
            socket->Failed();
        } else {
            socket->Connected();
            if (!released) socket->Receive(Packet16("one") + Packet16("two"));
            if (!released) socket->Closed(5);
        }
        EXPECT_TRUE(released);
        EXPECT_EQ(l.events.back().compare(0, when.size(), when), 0);
        // Nothing may follow the event that released. For "packet" that means connected and the
        // first packet, with "two" dropped; for "closed" it means connected, two packets and the
        // close.
        EXPECT_EQ(l.events.size(), when == "failed" ? 1u : when == "connected" ? 1u : when == "packet" ? 2u : 4u);
        EXPECT_TRUE(record->released);
    }
}

}  // namespace
