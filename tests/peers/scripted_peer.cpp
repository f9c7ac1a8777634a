/*
 * Plays the far end of TCP conversations on loopback, each peer on a thread of its own. A
 * constructor binds and listens before it starts the thread, so port() is valid and a client can
 * connect as soon as the object exists. run() then waits in short slices, so that stop_, set by
 * the destructor, is soon noticed. The sockets belong to that thread until it is joined; only
 * received_ is shared under a mutex. The free functions build scripts or drive the test's own end
 * of a connection.
 */
#include "scripted_peer.h"

#include <ws2tcpip.h>

#include <chrono>

namespace lwpeer {

WinsockUse::WinsockUse() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
}
WinsockUse::~WinsockUse() { WSACleanup(); }

Step recv(int n) { Step s{Step::Recv}; s.n = n; return s; }
Step send(const std::string& b) { Step s{Step::Send}; s.bytes = b; return s; }
Step sleep(int ms) { Step s{Step::Sleep}; s.ms = ms; return s; }
Step close() { return Step{Step::Close}; }
Step echo() { return Step{Step::Echo}; }
Step drain() { return Step{Step::Drain}; }

// The pause goes before each piece but the first, so nothing is waited for after the last: 10
// bytes in chunks of 4 become send 4, sleep, send 4, sleep, send 2. The loop advances by chunk,
// which must be positive; an empty string gives no steps.
std::vector<Step> trickle(const std::string& b, int chunk, int gap_ms) {
    std::vector<Step> v;
    for (size_t i = 0; i < b.size(); i += chunk) {
        if (i) v.push_back(sleep(gap_ms));
        v.push_back(send(b.substr(i, chunk)));
    }
    return v;
}

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    // The cast keeps the low eight bits, so 0xFF and 0 both go in as one raw byte.
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

namespace {

// Returns INVALID_SOCKET and leaves *port untouched when no port can be bound or listened on.
SOCKET listen_on(int first, int last, uint16_t* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    if (first <= 0) {
        a.sin_port = 0;
        bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        // A failed bind leaves the socket unbound, so the same one can try the next port.
        for (int p = first; p <= last && !bound; ++p) {
            a.sin_port = htons(static_cast<u_short>(p));
            bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    if (!bound || listen(s, 8) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int len = sizeof a;
    // With port 0 the system picks the number during bind, so it has to be read back here.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// readable within ms (or stop requested)
bool readable(SOCKET s, int ms) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, &r, nullptr, nullptr, &tv) == 1;
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::vector<Step> script, int first, int last)
    : script_(std::move(script)) {
    listener_ = listen_on(first, last, &port_);
    // Started last, because run() reads listener_ without a lock.
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    // The join must come before the closes: until then the thread may still be using either
    // socket.
    thread_.join();
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
}

bool ScriptedPeer::wait_done(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done_ && std::chrono::steady_clock::now() < end) Sleep(5);
    // Reads the flag once more, so a script that ends right at the deadline still counts.
    return done_;
}

std::string ScriptedPeer::received() {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

void ScriptedPeer::run() {
    // Sets done_ even without a listener, so wait_done() does not sit out its full time.
    if (listener_ == INVALID_SOCKET) { done_ = true; return; }
    while (!stop_ && !readable(listener_, 20)) {}
    if (stop_) { done_ = true; return; }
    conn_ = accept(listener_, nullptr, nullptr);
    accepted_ = true;
    char buf[4096];
    for (const Step& st : script_) {
        // After a Close step conn_ is invalid, so the steps behind it are skipped.
        if (stop_ || conn_ == INVALID_SOCKET) break;
        switch (st.kind) {
        case Step::Recv: {
            int got = 0;
            while (got < st.n && !stop_) {
                if (!readable(conn_, 20)) continue;
                // Never asks for more than the step still needs: for n = 5000 the first read takes
                // at most 4096 bytes, and later bytes stay in the socket for the next step.
                int want = st.n - got < (int)sizeof buf ? st.n - got : (int)sizeof buf;
                int r = ::recv(conn_, buf, want, 0);
                // A close or an error ends this step early, and the script goes on with the next
                // one.
                if (r <= 0) { got = st.n; break; }
                std::lock_guard<std::mutex> g(mu_);
                received_.append(buf, r);
                got += r;
            }
            break;
        }
        case Step::Send:
            ::send(conn_, st.bytes.data(), (int)st.bytes.size(), 0);
            break;
        case Step::Sleep: {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.ms);
            while (!stop_ && std::chrono::steady_clock::now() < end) Sleep(5);
            break;
        }
        case Step::Close:
            closesocket(conn_);
            conn_ = INVALID_SOCKET;
            break;
        case Step::Echo:
        case Step::Drain:
            while (!stop_) {
                if (!readable(conn_, 20)) continue;
                int r = ::recv(conn_, buf, sizeof buf, 0);
                if (r <= 0) break;
                {
                    // The inner block releases the lock before the echo, so a send that blocks
                    // does not hold up received().
                    std::lock_guard<std::mutex> g(mu_);
                    received_.append(buf, r);
                }
                if (st.kind == Step::Echo) ::send(conn_, buf, r, 0);
            }
            break;
        }
    }
    // Only the script is over here; without a Close step the connection stays open for the
    // destructor to close.
    done_ = true;
}

EchoServer::EchoServer(int first, int last) {
    listener_ = listen_on(first, last, &port_);
    thread_ = std::thread([this] { run(); });
}

EchoServer::~EchoServer() {
    stop_ = true;
    thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
}

void EchoServer::run() {
    if (listener_ == INVALID_SOCKET) return;
    std::vector<SOCKET> conns;
    char buf[4096];
    while (!stop_) {
        // select overwrites the set with the ready sockets, so it is rebuilt on each pass.
        fd_set r;
        FD_ZERO(&r);
        FD_SET(listener_, &r);
        for (SOCKET c : conns) FD_SET(c, &r);
        timeval tv{0, 20000};
        if (select(0, &r, nullptr, nullptr, &tv) <= 0) continue;
        if (FD_ISSET(listener_, &r)) {
            SOCKET c = accept(listener_, nullptr, nullptr);
            if (c != INVALID_SOCKET && conns.size() < 60) conns.push_back(c);
        }
        for (size_t i = 0; i < conns.size();) {
            if (FD_ISSET(conns[i], &r)) {
                int n = ::recv(conns[i], buf, sizeof buf, 0);
                if (n <= 0) {
                    closesocket(conns[i]);
                    conns.erase(conns.begin() + i);
                    continue;
                }
                ::send(conns[i], buf, n, 0);
            }
            // Reached only when nothing was erased; erasing moves the next connection into slot i,
            // which must then be looked at without advancing.
            ++i;
        }
    }
    for (SOCKET c : conns) closesocket(c);
}

uint16_t closed_port(int first, int last) {
    // Holds WinSock itself, so the function also works before the caller has started it.
    WinsockUse ws;
    uint16_t port = 0;
    SOCKET s = INVALID_SOCKET;
    if (first <= 0) {
        s = listen_on(0, 0, &port);
    } else {
        // from the top of the range: the peers of other tests bind from its bottom
        for (int p = last; p >= first && s == INVALID_SOCKET; --p) s = listen_on(p, p, &port);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    // s is only compared here, as a mark that a port was found; 0 means none was.
    return s != INVALID_SOCKET ? port : 0;
}

bool send_all(int sock, const std::string& b) {
    size_t off = 0;
    // Each send call counts as a try, successful or not; with 5 ms per blocked try the pauses add
    // up to about a second. On false, part of b may already have gone out.
    for (int tries = 0; off < b.size() && tries < 200; ++tries) {
        int r = ::send(static_cast<SOCKET>(sock), b.data() + off, (int)(b.size() - off), 0);
        if (r > 0) off += r;
        else if (WSAGetLastError() == WSAEWOULDBLOCK) Sleep(5);
        else return false;
    }
    return off == b.size();
}

// A close, an error or the deadline gives a shorter string, so callers compare the length or
// content. Bytes beyond n are left in the socket.
std::string recv_n(int sock, int n, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while ((int)out.size() < n && std::chrono::steady_clock::now() < end) {
        if (!readable(static_cast<SOCKET>(sock), 10)) continue;
        int want = n - (int)out.size() < (int)sizeof buf ? n - (int)out.size() : (int)sizeof buf;
        int r = ::recv(static_cast<SOCKET>(sock), buf, want, 0);
        if (r <= 0) break;
        out.append(buf, r);
    }
    return out;
}

}  // namespace lwpeer
