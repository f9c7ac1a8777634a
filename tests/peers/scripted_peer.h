// Loopback test peers on plain WinSock, independent of the code under test:
// a scripted TCP peer that plays one side of a conversation step by step, and
// an echo target.  Each runs on a thread of its own and is stopped and joined
// by its destructor.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lwpeer {

// Starts WinSock for the lifetime of the object (tests hold one in main scope
// or in each peer).
struct WinsockUse {
    WinsockUse();
    ~WinsockUse();
};

struct Step {
    enum Kind { Recv, Send, Sleep, Close, Echo, Drain } kind;
    std::string bytes;  // Send: what to send
    int n = 0;          // Recv: how many bytes to read
    int ms = 0;         // Sleep: how long
};

// Builders for scripts.
Step recv(int n);                  // read exactly n bytes (recorded)
Step send(const std::string& b);   // one send of b
Step sleep(int ms);
Step close();                      // close the connection now
Step echo();                       // echo everything until the client closes
Step drain();                      // read (and record) until the client closes
// b sent in pieces of `chunk` bytes with `gap_ms` between them.
std::vector<Step> trickle(const std::string& b, int chunk, int gap_ms);
std::string bytes(std::initializer_list<int> v);

// Accepts one connection on 127.0.0.1 and plays the script on it.  After the
// last step the connection stays open until the peer is destroyed.
class ScriptedPeer {
  public:
    // Binds an ephemeral port, or the first free port of [first, last].
    explicit ScriptedPeer(std::vector<Step> script, int first = 0, int last = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const { return port_; }
    // Waits up to ms for the script to end; true when it did.
    bool wait_done(int ms);
    // Bytes received so far.
    std::string received();
    bool accepted() const { return accepted_; }

  private:
    void run();
    WinsockUse ws_;
    std::vector<Step> script_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET conn_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> accepted_{false};
    std::mutex mu_;
    std::string received_;
    std::thread thread_;
};

// Echoes every byte on every connection until destroyed.
class EchoServer {
  public:
    explicit EchoServer(int first = 0, int last = 0);
    ~EchoServer();
    uint16_t port() const { return port_; }

  private:
    void run();
    WinsockUse ws_;
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port on which nothing listens (bound, then closed again), from
// [first, last] when given, searched from the top of the range.
uint16_t closed_port(int first = 0, int last = 0);

// Plain blocking helpers on a connected socket of the code under test.
bool send_all(int sock, const std::string& b);
// Reads n bytes within ms; returns what arrived.
std::string recv_n(int sock, int n, int ms);

}  // namespace lwpeer
