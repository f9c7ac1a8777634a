// Sockets over loopback: connect, accept, transfers and their time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ynet/ynet.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock does not jump when the system time is set. Parts of a millisecond are cut off.
long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Finds the port the system chose for a socket bound to port 0. The address holds it in network
// order, hence ntohs; -1 reports a failed lookup.
int LocalPort(int s) {
    sockaddr_in sa;
    int len = sizeof sa;
    if (getsockname((SOCKET)s, (sockaddr*)&sa, &len) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

std::string Url(const char* scheme, int port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// Gives each test a listener on a free loopback port and closes what is left. A socket field of -1
// means none, so a test that closes one itself must set it to -1 or TearDown closes it again.
class Sockets : public ::testing::Test {
protected:
    // Started once for the suite and cleaned up after its last test, when the sockets of each test
    // are already closed.
    static void SetUpTestSuite() { ASSERT_EQ(0, ynet_startup(2, 0)); }
    static void TearDownTestSuite() { ynet_cleanup(); }

    void SetUp() override {
        listener_ = ynet_listen("tcp://127.0.0.1:0", 8);
        ASSERT_GE(listener_, 0);
        port_ = LocalPort(listener_);
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        for (int s : {client_, server_, listener_})
            if (s >= 0)
                ynet_close(s);
    }
    // a connected pair: client_ from ynet_connect, server_ from ynet_accept
    void Connect() {
        // Connecting before accepting works on one thread because the listener's backlog completes
        // the connection.
        client_ = ynet_connect(Url("tcp", port_).c_str(), 2000);
        ASSERT_GE(client_, 0);
        sockaddr_in peer;
        int len = sizeof peer;
        server_ = ynet_accept(listener_, (sockaddr*)&peer, &len, 2000);
        ASSERT_GE(server_, 0);
        // Both sides are in network order, so they compare without conversion.
        EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    }
    // the client's buffers made small so that a peer that reads nothing stalls it
    void ShrinkBuffers() {
        // Unread bytes wait in the sender's send buffer and the receiver's receive buffer, so both
        // are limited.
        ASSERT_EQ(0, ynet_set_sendbuf(client_, 4096));
        ASSERT_EQ(0, ynet_set_recvbuf(server_, 4096));
    }

    int listener_ = -1, port_ = 0, client_ = -1, server_ = -1;
};

TEST_F(Sockets, ConnectSendReceive) {
    Connect();
    // the connected socket is left non-blocking: a receive without wait would block
    char buf[64];
    // 0 means that nothing has arrived; a closed peer would give -3.
    EXPECT_EQ(0, ynet_recv(client_, buf, sizeof buf, 0));

    EXPECT_EQ(5, ynet_send(client_, "hello", 5, 100));
    EXPECT_EQ(5, ynet_recvall(server_, buf, 5, 1000));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));

    const std::string reply = "a longer reply from the accepted side";
    EXPECT_EQ((int)reply.size(), ynet_sendall(server_, reply.data(), (int)reply.size(), -1));
    std::string got(reply.size(), '\0');
    EXPECT_EQ((int)reply.size(), ynet_recvall(client_, &got[0], (int)got.size(), -1));
    EXPECT_EQ(reply, got);

    int type = 0, listening = 0;
    EXPECT_EQ(0, ynet_get_socktype(client_, &type));
    EXPECT_EQ(SOCK_STREAM, type);
    EXPECT_EQ(0, ynet_is_listening(listener_, &listening));
    EXPECT_NE(0, listening);
    // The variable is non-zero from the call before, so the 0 checked next must have been written
    // by this one.
    EXPECT_EQ(0, ynet_is_listening(client_, &listening));
    EXPECT_EQ(0, listening);
}

TEST_F(Sockets, LargeTransferArrivesWhole) {
    Connect();
    // 4 MiB. The pattern shifts by one every 251 bytes, so it does not simply repeat every 256,
    // and a block lost or out of place shows up.
    std::vector<char> data(4 << 20), got(data.size());
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + i / 251);
    // A value the call is not expected to return, so a reader that stored nothing is noticed.
    int received = -100;
    // The receiver runs on its own thread because a sender of this much data may have to wait
    // until someone reads.
    std::thread reader([&] { received = ynet_recvall(server_, got.data(), (int)got.size(), 10000); });
    EXPECT_EQ((int)data.size(), ynet_sendall(client_, data.data(), (int)data.size(), 10000));
    reader.join();
    EXPECT_EQ((int)data.size(), received);
    EXPECT_TRUE(data == got);
}

TEST_F(Sockets, ConnectAndAcceptWithoutLimit) {
    std::thread late([&] {
        Sleep(150);
        client_ = ynet_connect(Url("tcp", port_).c_str(), -1);
    });
    auto t0 = Clock::now();
    server_ = ynet_accept(listener_, nullptr, nullptr, -1);
    // The clock starts after the thread does, so part of the 150 ms may already have passed; 100
    // still shows that accept waited.
    EXPECT_GE(MsSince(t0), 100);
    // client_ is set by the other thread and may be read only after the join.
    late.join();
    ASSERT_GE(server_, 0);
    ASSERT_GE(client_, 0);
    EXPECT_EQ(2, ynet_send(client_, "ok", 2, -1));
    char buf[2];
    EXPECT_EQ(2, ynet_recvall(server_, buf, 2, -1));
}

TEST_F(Sockets, ConnectToClosedPortFails) {
    int closed_port = port_;
    ynet_close(listener_);
    // Keeps TearDown from closing the listener a second time.
    listener_ = -1;
    auto t0 = Clock::now();
    EXPECT_EQ(-1, ynet_connect(Url("tcp", closed_port).c_str(), 3000));
    // Below the 3000 ms limit, so the refusal ended the connect and not the time-out.
    EXPECT_LT(MsSince(t0), 2500);
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
}

TEST_F(Sockets, OnlyTcpAndUdpConnect) {
    // yhttp listens but does not connect; unix and the other schemes do neither
    EXPECT_EQ(-1, ynet_connect(Url("yhttp", port_).c_str(), 500));
    EXPECT_EQ(-1, ynet_connect("unix://127.0.0.1:1", 500));
    EXPECT_EQ(-1, ynet_connect(Url("pipe", port_).c_str(), 500));
    EXPECT_EQ(-1, ynet_connect(Url("nosuch", port_).c_str(), 500));
    // Ports end at 65535.
    EXPECT_EQ(-1, ynet_connect("tcp://127.0.0.1:70000", 500));
    int s = ynet_listen("yhttp://127.0.0.1:0", 4);
    EXPECT_GE(s, 0);
    ynet_close(s);
    EXPECT_EQ(-1, ynet_listen("unix://x", 4));
    EXPECT_EQ(-1, ynet_listen("shm://127.0.0.1:0", 4));
    // 300 does not fit into one part of an IPv4 address.
    EXPECT_EQ(-1, ynet_listen("tcp://300.0.0.1:0", 4));
    // a second listener on a bound port fails and leaves the first working
    EXPECT_EQ(-1, ynet_listen(Url("tcp", port_).c_str(), 4));
    Connect();
}

TEST_F(Sockets, ReuseOptionAndOpen) {
    int s = ynet_listen("tcp://127.0.0.1:0?reuse=1", 4);
    ASSERT_GE(s, 0);
    int v = 0, len = sizeof v;
    // Reads the option back from the system to show that "?reuse=1" in the URL reached the socket.
    EXPECT_EQ(0, getsockopt((SOCKET)s, SOL_SOCKET, SO_REUSEADDR, (char*)&v, &len));
    EXPECT_NE(0, v);
    ynet_close(s);

    // Opening needs no peer: the scheme alone decides the socket type, and nothing has to listen
    // on port 1.
    s = ynet_open("udp://127.0.0.1:1");
    ASSERT_GE(s, 0);
    int type = 0;
    EXPECT_EQ(0, ynet_get_socktype(s, &type));
    EXPECT_EQ(SOCK_DGRAM, type);
    ynet_close(s);
    EXPECT_EQ(-1, ynet_open("pipe://x"));
    EXPECT_EQ(-1, ynet_open("://x"));
}

TEST_F(Sockets, AcceptTimeOut) {
    sockaddr_in sa;
    int len = sizeof sa;
    // Time-out 0 looks once and returns without waiting.
    EXPECT_EQ(-1, ynet_accept(listener_, (sockaddr*)&sa, &len, 0));
    auto t0 = Clock::now();
    EXPECT_EQ(-1, ynet_accept(listener_, (sockaddr*)&sa, &len, 100));
    // Somewhat less than 100, as timers may fire a little early; the other lower bounds leave such
    // room too.
    EXPECT_GE(MsSince(t0), 80);
}

TEST_F(Sockets, ReceiveTimeOuts) {
    Connect();
    char buf[16];
    auto t0 = Clock::now();
    EXPECT_EQ(0, ynet_recv(client_, buf, sizeof buf, 0));
    EXPECT_LT(MsSince(t0), 100);

    t0 = Clock::now();
    EXPECT_EQ(0, ynet_recv(client_, buf, sizeof buf, 150));
    // Measured once, so both bounds judge the same time.
    long long waited = MsSince(t0);
    EXPECT_GE(waited, 120);
    EXPECT_LT(waited, 1500);

    // -1 waits until the data comes
    std::thread late([&] {
        Sleep(200);
        ynet_send(server_, "xyz", 3, 100);
    });
    t0 = Clock::now();
    // Three bytes end the wait although the buffer holds 16: a plain receive does not wait for it
    // to fill.
    EXPECT_EQ(3, ynet_recv(client_, buf, sizeof buf, -1));
    EXPECT_GE(MsSince(t0), 150);
    late.join();

    // recvall with a time-out returns what came so far
    EXPECT_EQ(2, ynet_send(server_, "ab", 2, 100));
    t0 = Clock::now();
    // Ten bytes are wanted and two come, so the time-out ends the call with 2. They are consumed,
    // and the next call finds nothing.
    EXPECT_EQ(2, ynet_recvall(client_, buf, 10, 200));
    EXPECT_LT(MsSince(t0), 1500);
    EXPECT_EQ(0, ynet_recvall(client_, buf, 10, 0));
}

// One deadline over several reads: 0 has passed at once, -1 is without limit.
TEST_F(Sockets, ExactReceiveAgainstOneDeadline) {
    Connect();
    char buf[8];
    YNETDeadline d;
    ynet_deadline_start(&d, 0);
    EXPECT_EQ(0, ynet_deadline_left(&d));
    EXPECT_EQ(0, ynet_recv_exact(client_, buf, 4, &d));
    ynet_deadline_start(&d, -1);
    EXPECT_EQ(-1, ynet_deadline_left(&d));
    std::thread late([&] {
        Sleep(300);
        // Six bytes are sent and four taken, which leaves "ef" for the next read.
        ynet_send(server_, "abcdef", 6, 100);
    });
    EXPECT_EQ(4, ynet_recv_exact(client_, buf, 4, &d));  // waits for the late bytes
    late.join();
    EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    ynet_deadline_start(&d, 200);
    // A part is reported as 0, not as 2, unlike in ynet_recvall.
    EXPECT_EQ(0, ynet_recv_exact(client_, buf, 4, &d));  // two bytes come, two never do
    ynet_close(server_);
    server_ = -1;
    // The deadline has passed by now and must be started again, or the result could be a time-out
    // instead of the close.
    ynet_deadline_start(&d, 1000);
    EXPECT_EQ(-1, ynet_recv_exact(client_, buf, 4, &d));
}

TEST_F(Sockets, PeerClose) {
    Connect();
    char buf[16];
    ynet_close(server_);
    server_ = -1;
    // The plain receive reports the close as -3, while ynet_recvall gives -1 when nothing was read
    // before it.
    EXPECT_EQ(-3, ynet_recv(client_, buf, sizeof buf, 1000));
    EXPECT_EQ(-1, ynet_recvall(client_, buf, sizeof buf, 1000));
}

TEST_F(Sockets, PeerCloseAfterSomeBytes) {
    Connect();
    EXPECT_EQ(3, ynet_send(server_, "abc", 3, 100));
    ynet_close(server_);
    server_ = -1;
    char buf[10];
    // Bytes that came before the close are returned as a count, here 3 of 10, and not turned into
    // an error.
    EXPECT_EQ(3, ynet_recvall(client_, buf, sizeof buf, 1000));
    EXPECT_EQ(0, memcmp(buf, "abc", 3));
}

TEST_F(Sockets, SendAllToSilentPeerStopsAtTimeOut) {
    Connect();
    ShrinkBuffers();
    // 8 MiB is far more than the reduced buffers take, so the send has to stall partway.
    std::vector<char> data(8 << 20, 'x');
    auto t0 = Clock::now();
    int sent = ynet_sendall(client_, data.data(), (int)data.size(), 100);
    long long waited = MsSince(t0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, (int)data.size());
    EXPECT_GE(waited, 80);
    EXPECT_LT(waited, 2000);

    // time-out 0 is a single send that does not wait: would-block gives 0
    int more = 0;
    // Room may still be left after the time-out, so up to ten sends fill it until one returns 0.
    for (int i = 0; i < 10 && (more = ynet_sendall(client_, data.data(), (int)data.size(), 0)) > 0; i++) {
    }
    EXPECT_EQ(0, more);
    t0 = Clock::now();
    // The buffers are full now, so this send waits for its 100 ms and reports 0, not an error.
    EXPECT_EQ(0, ynet_send(client_, data.data(), (int)data.size(), 100));
    EXPECT_LT(MsSince(t0), 1500);
}

TEST_F(Sockets, SendAllTimeOutBoundsTheWholeCall) {
    // a peer that keeps reading a little: each wait succeeds, yet the call
    // must end once its time-out has passed
    Connect();
    ShrinkBuffers();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        char buf[512];
        while (!stop) {
            // At most 512 bytes per pass and about 10 ms of sleep give some 40 passes in 400 ms,
            // or 20 KB: enough to keep the sender going, far too little for 64 MiB.
            ynet_recv(server_, buf, sizeof buf, 20);
            Sleep(10);
        }
    });
    std::vector<char> data(64 << 20, 'y');
    auto t0 = Clock::now();
    int sent = ynet_sendall(client_, data.data(), (int)data.size(), 400);
    long long waited = MsSince(t0);
    // Must be set before the join, since the reader loops until it sees it.
    stop = true;
    trickle.join();
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, (int)data.size());
    // The lower bound shows that the sender used its time, the upper one that progress by the peer
    // did not restart the limit.
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 2500);
}

TEST_F(Sockets, SendErrors) {
    Connect();
    EXPECT_EQ(-1, ynet_send(-1, "x", 1, 100));
    // On an invalid socket a call with a wait gives -1 and one without gives -2; the receives
    // below follow the same rule.
    EXPECT_EQ(-2, ynet_send(-1, "x", 1, 0));
    EXPECT_EQ(-1, ynet_sendall(-1, "x", 1, 100));
    char buf[4];
    EXPECT_EQ(-1, ynet_recv(-1, buf, 4, 100));
    EXPECT_EQ(-2, ynet_recv(-1, buf, 4, 0));
    EXPECT_EQ(-1, ynet_recvall(-1, buf, 4, 100));
}

TEST_F(Sockets, UdpDatagrams) {
    int bound = ynet_listen("udp://127.0.0.1:0", 0);
    ASSERT_GE(bound, 0);
    int port = LocalPort(bound);
    // UDP needs no accept: connecting only sets where the datagrams go.
    int s = ynet_connect(Url("udp", port).c_str(), 100);
    ASSERT_GE(s, 0);
    EXPECT_EQ(4, ynet_send(s, "ping", 4, 0));
    char buf[16];
    // One datagram arrives as one receive, so 4 is returned although 16 bytes were offered.
    EXPECT_EQ(4, ynet_recv(bound, buf, sizeof buf, 1000));
    EXPECT_EQ(0, memcmp(buf, "ping", 4));
    ynet_close(s);
    ynet_close(bound);
}

}  // namespace
