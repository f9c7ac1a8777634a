// The connector's framing and dispatch: one table of layouts and streams fed whole,
// split at every byte and byte by byte; bad lengths; the back-up path; posted dispatch
// through the transfer window; re-entrant arrivals and closes in direct dispatch.
#include <gtest/gtest.h>

#include "connector_test_util.h"

// Feeds byte streams into a connected connector through the scripted socket and checks which
// packets its listener gets, in what order, and what stays behind. Rig applies a Layout, connects
// and drops the connected event, so the recorded events start with the test's own input. In direct
// mode the packets arrive within Receive; in posted mode they wait until Pump runs the window's
// messages. The counters behind Framer() show whether bytes are still held or a bad length has
// stopped the framing.
LW_USE_COMPONENT(CConnector);

namespace {

using namespace conntest;
using fake_timers::FakeHostTimers;

// The packet size is the value of the length field plus adjust. With a second field it is the sum
// of the two fields and adjust does not count; with width 0 it is adjust alone.
struct Layout {
    short width;
    int offset;
    int adjust;
    short secondWidth;
    int secondOffset;
    int capacity;
};

// A connector over a scripted socket, connected, with the given layout.
struct Rig {
    // The layout is applied before Connect, so the first byte received is already framed by it.
    // The socket pointer is taken straight after Connect, while the connector's new socket is the
    // newest one.
    explicit Rig(const Layout& layout, int mode = 1)
    {
        ScriptedSocket::Install();
        connector = NewConnector();
        Listen(connector, &listener);
        SocketParam param = {CONNECTOR_SOCKET_SOCKS5, nullptr};
        connector->SetSocketParam(&param);
        connector->SetDispatchMode(mode);
        connector->InitBuffer(layout.capacity, layout.width, layout.offset);
        connector->SetLengthAdjust(layout.adjust);
        connector->SetSecondLengthField(layout.secondWidth, layout.secondOffset);
        ServerAddress target = Target(L"127.0.0.1", L"");
        connector->Connect(&target);
        socket = ScriptedSocket::Live();
        socket->Connected();
        // Drops the connected event, so the tests count from zero.
        listener.events.clear();
    }
    ~Rig()
    {
        // Null when a listener has released the connector during the test.
        if (connector) connector->Release(0);
    }
    const CPacketFramer& Framer() { return Impl(connector)->Framer(); }

    IConnector* connector = nullptr;
    // Belongs to the connection made in the constructor. After a reconnect ask
    // ScriptedSocket::Live() instead.
    ScriptedSocket* socket = nullptr;
    Listener listener;
};

// Makes binary packets readable in failure messages. The loop variable must be unsigned: a
// negative char would print as eight digits and overrun the four-byte buffer.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        sprintf(two, "%02x", c);
        out += two;
    }
    return out;
}
std::vector<std::string> Hex(const std::vector<std::string>& packets)
{
    std::vector<std::string> out;
    for (auto& p : packets) out.push_back(Hex(p));
    return out;
}

// Packets of the given sizes with a 2-byte length at 0 counting the whole packet.
std::string Stream16(const std::vector<int>& sizes, std::vector<std::string>* packets)
{
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The length counts its own two bytes, so a size below 2 is not possible and a size of 2
        // gives a bare header. The index seeds the pattern and tells packets of equal size apart.
        std::string p = Be16(sizes[i]) + socktest::Pattern(sizes[i] - 2, unsigned(i));
        packets->push_back(p);
        stream += p;
    }
    return stream;
}

TEST(Framing, EveryLayoutCutsTheSamePacketsHoweverTheStreamArrives)
{
    struct Case {
        const char* name;
        Layout layout;
        std::string stream;
        std::vector<std::string> packets;  // delivered, in order
        // A packet that is nothing but its header is held until another byte arrives: after 0 3 A,
        // the bytes 0 2 stay behind as 2 held bytes.
        long long held;                    // bytes left waiting
        // Such lengths are 17 with a capacity of 16, 0x80000006 read as a signed number, and 0 or
        // 1 where the field alone takes 2 bytes. A 2-byte field at offset 3 cannot work with a
        // capacity of 4 either, as it ends at byte 5.
        bool bad;                          // the stream ends in a length no packet can have
    };
    std::vector<int> sizes;
    // The remainders run through 0 to 14 in four rounds, giving 2, 9, 16, 8 and so on. That makes
    // 540 bytes in total, far more than the capacity of 16 used with them, and the largest packet
    // fills that capacity exactly.
    for (int i = 0; i < 60; ++i) sizes.push_back(2 + (i * 7) % 15);  // 2 to 16 bytes
    std::vector<std::string> backupPackets;
    std::string backupStream = Stream16(sizes, &backupPackets);

    // Worked through for three layouts: with adjust 2, the bytes 0 3 a b c give 3 + 2 = 5, then 0
    // 0 gives a packet of 2 and z is held. With a second field, 0 3 2 b c gives 3 + 2 = 5 in spite
    // of the adjust of 100. Without a length field abcdefgh is cut after every third byte, so g
    // and h are held.
    std::vector<Case> cases = {
        {"2-byte length, second packet completed by its last byte", {2, 0, 0, 0, 0, 64},
         Bytes({0, 5, 'A', 'B', 'C', 0, 4, 'D', 'E'}),
         {Bytes({0, 5, 'A', 'B', 'C'}), Bytes({0, 4, 'D', 'E'})}, 0, false},
        {"a packet as long as its header waits for one more byte", {2, 0, 0, 0, 0, 64},
         Bytes({0, 3, 'A', 0, 2}), {Bytes({0, 3, 'A'})}, 2, false},
        {"4-byte length at offset 2", {4, 2, 0, 0, 0, 64},
         Bytes({7, 7, 0, 0, 0, 7, 'x', 9, 9, 0, 0, 0, 7}) + "y",
         {Bytes({7, 7, 0, 0, 0, 7, 'x'}), Bytes({9, 9, 0, 0, 0, 7}) + "y"}, 0, false},
        {"length counts the body, adjust adds the head", {2, 0, 2, 0, 0, 64},
         Bytes({0, 3, 'a', 'b', 'c', 0, 0}) + "z", {Bytes({0, 3, 'a', 'b', 'c'}), Bytes({0, 0})}, 1, false},
        {"second field of one byte at 2; the adjust is ignored", {2, 0, 100, 1, 2, 64},
         Bytes({0, 2, 2, 'a', 0, 3, 2, 'b', 'c'}), {Bytes({0, 2, 2, 'a'}), Bytes({0, 3, 2, 'b', 'c'})}, 0, false},
        {"second field of two bytes at 4 after a 4-byte length", {4, 0, 0, 2, 4, 64},
         Be32(5) + Be16(4) + "xyz", {Be32(5) + Be16(4) + "xyz"}, 0, false},
        {"no length field: fixed packets of the adjust", {0, 0, 3, 0, 0, 64}, "abcdefgh", {"abc", "def"}, 2, false},
        {"more than the capacity waits in back-up blocks", {2, 0, 0, 0, 0, 16}, backupStream, backupPackets, 0,
         false},
        {"length above the capacity", {2, 0, 0, 0, 0, 16}, Packet16("ok") + Be16(17) + std::string(15, 'x'),
         {Packet16("ok")}, 0, true},
        {"negative 4-byte length", {4, 0, 0, 0, 0, 64}, Be32(6) + "ab" + Be32(0x80000006u) + "cd",
         {Be32(6) + "ab"}, 0, true},
        {"length 0", {2, 0, 0, 0, 0, 64}, Packet16("ok") + Bytes({0, 0, 1}), {Packet16("ok")}, 0, true},
        {"length shorter than its own field", {2, 0, 0, 0, 0, 64}, Packet16("ok") + Bytes({0, 1, 1}),
         {Packet16("ok")}, 0, true},
        {"length field beyond the capacity", {2, 3, 0, 0, 0, 4}, "abcdefgh", {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One arrival in a single piece, one byte by byte, and one for each place where the stream
        // can be cut in two. A stream of 9 bytes is thus run 10 times, with a new connector for
        // each run.
        std::vector<std::vector<std::string>> arrivals;
        arrivals.push_back({c.stream});
        std::vector<std::string> bytewise;
        for (char ch : c.stream) bytewise.push_back(std::string(1, ch));
        arrivals.push_back(bytewise);
        for (size_t cut = 1; cut < c.stream.size(); ++cut)
            arrivals.push_back({c.stream.substr(0, cut), c.stream.substr(cut)});
        for (const auto& chunks : arrivals) {
            // A new logger for each run, so its count starts at zero.
            CapturingLogger logger;
            SetLogger(&logger);
            Rig rig(c.layout);
            for (const std::string& chunk : chunks) rig.socket->Receive(chunk);
            // Taken out before the assertions: a failing ASSERT leaves the function, and the log
            // would keep a pointer to a destroyed logger.
            SetLogger(nullptr);
            ASSERT_EQ(Hex(rig.listener.packets), Hex(c.packets)) << "in " << chunks.size() << " chunks";
            EXPECT_EQ(rig.Framer().IsBroken(), c.bad);
            // Compares presence and not the number, because pieces that arrive after the bad
            // length log the error again.
            EXPECT_EQ(logger.Count(L"error: not valid package length") > 0, c.bad);
            if (!c.bad) {
                EXPECT_EQ(rig.Framer().HeldBytes(), c.held);
                // Back-up blocks are for bytes beyond the capacity; once the packets are
                // delivered, the rest fits in the main buffer.
                EXPECT_EQ(rig.Framer().BackupBlocks(), 0);
            }
        }
    }
}

// After a bad length nothing more is delivered, each arrival logs the error once, and
// the bytes that keep coming are not stored.
TEST(Framing, ABadLengthStopsDeliveryWithoutStoringMore)
{
    CapturingLogger logger;
    SetLogger(&logger);
    Rig rig({2, 0, 0, 0, 0, 64});
    // 65 is one more than the capacity of 64, so the first packet goes out and the second length
    // stops the framing.
    rig.socket->Receive(Packet16("a") + Be16(65) + "zz");
    EXPECT_EQ(logger.Count(L"error: not valid package length"), 1);
    // The exact number does not matter here, just that it stays the same through the 200 arrivals
    // below.
    long long held = rig.Framer().HeldBytes();
    // Each arrival ends in a well-formed packet, which must not be picked up: framing does not
    // look for a new start within the same connection. The first error and these 200 make 201.
    for (int i = 0; i < 200; ++i) rig.socket->Receive(std::string(1000, 'q') + Packet16("b"));
    EXPECT_EQ(logger.Count(L"error: not valid package length"), 201);
    EXPECT_EQ(rig.Framer().HeldBytes(), held);
    EXPECT_EQ(rig.Framer().BackupBlocks(), 0);
    EXPECT_EQ(rig.listener.packets, (std::vector<std::string>{Packet16("a")}));
    // a new connection starts clean
    rig.connector->Disconnect();
    ServerAddress target = Target(L"127.0.0.1", L"");
    rig.connector->Connect(&target);
    // Live() is asked again, because rig.socket was taken at the first connection.
    ScriptedSocket::Live()->Connected();
    ScriptedSocket::Live()->Receive(Packet16("c"));
    EXPECT_EQ(rig.listener.packets.back(), Packet16("c"));
    SetLogger(nullptr);
}

TEST(Framing, WithoutAReceiveBufferChunksAreDropped)
{
    // A capacity of 0 gives the framer no room at all, so even a complete packet vanishes without
    // an event.
    Rig rig({2, 0, 0, 0, 0, 0});
    rig.socket->Receive(Packet16("x"));
    EXPECT_TRUE(rig.listener.events.empty());
}

TEST(Framing, UnframedChunksGoOutAsTheyCameEvenInPostedMode)
{
    Rig rig({2, 0, 0, 0, 0, 64}, 0);
    // Without framing a chunk is passed on inside Receive, which is why the mode is posted and yet
    // nothing is pumped before the check. The bytes 0 9 would otherwise be a length that waits for
    // 7 more bytes.
    rig.connector->EnableFraming(FALSE);
    rig.socket->Receive("abc");
    rig.socket->Receive(Bytes({0, 9}));
    EXPECT_EQ(rig.listener.packets, (std::vector<std::string>{"abc", Bytes({0, 9})}));
}

// Direct mode: a listener that lets messages run can see more bytes and a close arrive
// while it holds a packet. The packet it holds stays as it was, the new bytes are cut
// by the loop already running, and the close comes after the packets before it.
TEST(Framing, ArrivalsAndACloseDuringADirectDispatchKeepTheirOrder)
{
    // The three packets take 24 of the 32 bytes. The nested arrival brings 16 more, too many to
    // fit behind them.
    Rig rig({2, 0, 0, 0, 0, 32});
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back(Be16(8) + socktest::Pattern(6, i));
        stream += expected.back();
    }
    std::string more = Be16(8) + "later1" + Be16(8) + "later2";
    expected.push_back(Be16(8) + "later1");
    expected.push_back(Be16(8) + "later2");
    bool nested = false;
    std::string held, afterNested;
    rig.listener.hook = [&](const std::string& what) {
        // Acts during the second packet, while the third is still waiting, and just once. The
        // third must still come before the nested packets.
        if (what != "packet" || rig.listener.packets.size() != 2 || nested) return;
        nested = true;
        rig.socket->Receive(more);  // would move the bytes under the held packet
        // The close arrives during packet two but has to be reported after packet five.
        rig.socket->Closed(9);
    };
    rig.socket->Receive(stream);
    EXPECT_EQ(Hex(rig.listener.packets), Hex(expected));
    EXPECT_EQ(rig.listener.NonPacket(), (std::vector<std::string>{"closed:9"}));
    EXPECT_EQ(rig.listener.events.back(), "closed:9");
    EXPECT_EQ(Impl(rig.connector)->GetState(), CONNECTOR_STATE_IDLE);
}

// Each packet goes to the listeners there when it is delivered: one added during a
// packet sees only later packets; one removed during a packet (by itself or by another
// listener called before it) sees no more, not even the rest of that packet's turn.
TEST(Framing, ListenersChangedDuringAPacketSeeOnlyLaterPackets)
{
    std::string stream = Packet16("one") + Packet16("two") + Packet16("three");
    auto events = [](IConnector* connector) { return static_cast<IEventSource<IConnectorListener>*>(connector); };
    {
        Rig rig({2, 0, 0, 0, 0, 64});
        Listener late;
        rig.listener.hook = [&](const std::string&) {
            // Added during the first packet, the new listener starts with the second.
            if (rig.listener.packets.size() == 1) Listen(rig.connector, &late);
        };
        rig.socket->Receive(stream);
        EXPECT_EQ(rig.listener.packets.size(), 3u);
        EXPECT_EQ(late.packets, (std::vector<std::string>{Packet16("two"), Packet16("three")}));
    }
    {
        Rig rig({2, 0, 0, 0, 0, 64});
        rig.listener.hook = [&](const std::string&) {
            // The listener removes itself while it is being called; the third packet must pass it
            // by.
            if (rig.listener.packets.size() == 2) events(rig.connector)->RemoveListener(&rig.listener);
        };
        rig.socket->Receive(stream);
        EXPECT_EQ(rig.listener.packets, (std::vector<std::string>{Packet16("one"), Packet16("two")}));
    }
    {
        Rig rig({2, 0, 0, 0, 0, 64});
        events(rig.connector)->RemoveListener(&rig.listener);
        Listener pair[2];  // called in ascending address order: pair[0] first
        // Added in the opposite order, so that a call order taken from the order of adding would
        // make the test fail.
        Listen(rig.connector, &pair[1]);
        Listen(rig.connector, &pair[0]);
        pair[0].hook = [&](const std::string&) {
            // Happens during "two", before the turn of pair[1], which therefore keeps "one" alone.
            if (pair[0].packets.size() == 2) events(rig.connector)->RemoveListener(&pair[1]);
        };
        rig.socket->Receive(stream);
        EXPECT_EQ(pair[0].packets.size(), 3u);
        EXPECT_EQ(pair[1].packets, (std::vector<std::string>{Packet16("one")}));
        EXPECT_TRUE(rig.listener.packets.empty());
    }
}

TEST(Framing, AHeldPacketIsNotMovedByANestedArrival)
{
    Rig rig({2, 0, 0, 0, 0, 32});
    // Stays false if the second packet is not delivered, so the final check covers that as well.
    bool checked = false;
    struct Holder : IConnectorListener {
        Rig* rig;
        bool* checked;
        int seen = 0;
        int ListenerReady() override { return 1; }
        void OnConnected() override {}
        void OnConnectFailed(int) override {}
        void OnClosed(int) override {}
        void OnReceived(const char* data, int length) override
        {
            if (++seen != 2) return;
            // A copy made before the nested arrival, to compare with what the original pointer
            // shows afterwards.
            std::string before(data, length);
            // Twenty more bytes do not fit behind the 24 already received into a buffer of 32. The
            // framer must put them elsewhere and not shift or overwrite the bytes that data points
            // to.
            rig->socket->Receive(std::string(20, 'n'));
            *checked = std::string(data, length) == before;
        }
    } holder;
    holder.rig = &rig;
    holder.checked = &checked;
    Listen(rig.connector, &holder);
    rig.socket->Receive(Packet16("first1") + Packet16("second") + Packet16("third3") + "\x00");
    EXPECT_TRUE(checked);
}

// Posted mode: packets and closes are queued inside Receive and Closed and reach the listener when
// Pump runs the message loop.
class PostedDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHostTimers::Install();
        FakeHostTimers::Enable(false);
        // Made after the timer setting above, since the Rig constructor already connects.
        rig.reset(new Rig({2, 0, 0, 0, 0, 64}, 0));
    }
    std::unique_ptr<Rig> rig;
};

TEST_F(PostedDispatch, PacketsAndTheCloseArriveThroughTheWindowInOrder)
{
    // The last byte is the high half of the next length. Together with the 5 that opens the next
    // arrival it reads 5, which covers the two length bytes and "333".
    rig->socket->Receive(Packet16("one") + Packet16("two") + Bytes({0}));
    EXPECT_TRUE(rig->listener.events.empty());  // nothing before the window runs
    rig->socket->Receive(Bytes({5}) + "333" + Packet16("four"));
    rig->socket->Closed(3);
    EXPECT_TRUE(rig->listener.events.empty());
    // Five events are four packets and the close.
    Pump(2000, [&] { return rig->listener.events.size() == 5; });
    EXPECT_EQ(rig->listener.packets,
              (std::vector<std::string>{Packet16("one"), Packet16("two"), Packet16("333"), Packet16("four")}));
    EXPECT_EQ(rig->listener.events.back(), "closed:3");
}

TEST_F(PostedDispatch, DisconnectDropsWhatIsStillQueued)
{
    rig->socket->Receive(Packet16("one") + Packet16("two"));
    rig->socket->Closed(0);
    // The packets and the close are already queued here; Disconnect must discard them, so that
    // pumping afterwards finds nothing to deliver.
    rig->connector->Disconnect();
    Pump(200, nullptr);
    EXPECT_TRUE(rig->listener.events.empty());
}

TEST_F(PostedDispatch, ForgedWindowMessagesAreIgnored)
{
    HWND window = Impl(rig->connector)->GetTransferWindow();
    ASSERT_NE(window, nullptr);
    char bytes[] = "forged";
    // The pointer and length carried by the message must not be used: the listener gets data the
    // connector has queued itself, and this text was not queued. The forged close likewise gives
    // no event, and the real packet still arrives.
    PostMessageW(window, WM_CONNECTOR_DATA, reinterpret_cast<WPARAM>(bytes), 6);  // on the stack
    PostMessageW(window, WM_CONNECTOR_CLOSE, 7, 0);
    rig->socket->Receive(Packet16("real"));
    Pump(200, nullptr);
    EXPECT_EQ(rig->listener.packets, (std::vector<std::string>{Packet16("real")}));
    EXPECT_EQ(rig->listener.NonPacket(), std::vector<std::string>{});
}

TEST_F(PostedDispatch, PostedModeChosenAfterConnectMakesItsWindow)
{
    // Connected in direct mode, so it has no window at first; the switch comes when the connection
    // already stands.
    Rig direct({2, 0, 0, 0, 0, 64}, 1);
    EXPECT_EQ(Impl(direct.connector)->GetTransferWindow(), nullptr);
    direct.connector->SetDispatchMode(0);
    direct.socket->Receive(Packet16("p"));
    EXPECT_NE(Impl(direct.connector)->GetTransferWindow(), nullptr);
    EXPECT_TRUE(direct.listener.events.empty());
    MSG message;
    // A window handle of -1 makes PeekMessageW look at thread messages alone. A packet posted
    // while the window was still null would turn up there and reach nobody.
    EXPECT_FALSE(PeekMessageW(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));  // no thread message
    Pump(2000, [&] { return !direct.listener.packets.empty(); });
    EXPECT_EQ(direct.listener.packets, (std::vector<std::string>{Packet16("p")}));
}

TEST_F(PostedDispatch, AListenerMayReleaseTheConnectorFromTheWindow)
{
    for (std::string when : {"packet", "closed:0"}) {
        SCOPED_TRACE(when);
        // Separate from the fixture's rig, because the listener ends this one in each round.
        Rig one({2, 0, 0, 0, 0, 64}, 0);
        bool released = false;
        one.listener.hook = [&](const std::string& what) {
            if (what == when && !released) {
                released = true;
                one.connector->Release(0);
                // Keeps the Rig destructor from releasing a second time.
                one.connector = nullptr;
            }
        };
        one.socket->Receive(Packet16("a") + Packet16("b"));
        one.socket->Closed(0);
        Pump(2000, [&] { return released; });
        // Runs whatever messages remain after the release; they must not reach the listener or the
        // connector that is gone.
        Pump(100, nullptr);
        EXPECT_TRUE(released);
        EXPECT_EQ(one.listener.events.back(), when);
        // The connected event was cleared by Rig, so a release in the first packet leaves one
        // event, and a release in the close leaves two packets and the close.
        EXPECT_EQ(one.listener.events.size(), when == "packet" ? 1u : 3u);
    }
}

}  // namespace
