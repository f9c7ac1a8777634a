// Test helpers shared by the tunnel and client-API tests: parameter blocks
// for loopback peers and the ports of the real proxies from the environment.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ycltapi/ygwproxy.h"
#include "ycltapi/yhttpproxy.h"
#include "ycltapi/ysock5proxy.h"

namespace lwtest {

inline uint32_t loopback_ip() { return htonl(0x7F000001); }

inline std::string hostport(int port) { return "127.0.0.1:" + std::to_string(port); }

// A parameter block of the HTTP or SOCKS5 tunnel for loopback peers.
template <class P>
P proxy_param(int proxy_port, int dst_port, int timeout, const char* user, const char* pass) {
    P p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.szProxyAddr, hostport(proxy_port).c_str(), sizeof p.szProxyAddr - 1);
    p.dwDstIP = loopback_ip();
    p.wDstPort = htons(static_cast<u_short>(dst_port));
    p.iTimeout = timeout;
    std::strncpy(p.szUser, user, sizeof p.szUser - 1);
    std::strncpy(p.szPasswd, pass, sizeof p.szPasswd - 1);
    return p;
}

inline YHTTPPROXYPARAM http_param(int proxy_port, int dst_port, int timeout = 1000,
                                  const char* user = "", const char* pass = "") {
    return proxy_param<YHTTPPROXYPARAM>(proxy_port, dst_port, timeout, user, pass);
}

inline YSOCK5PROXYPARAM socks_param(int proxy_port, int dst_port, int timeout = 1000,
                                    const char* user = "", const char* pass = "") {
    return proxy_param<YSOCK5PROXYPARAM>(proxy_port, dst_port, timeout, user, pass);
}

inline YGWPROXYPARAM gw_param(int gw_port, int dst_port, uint32_t service_id, int timeout = 1000,
                              YGWLOGCALLBACK cb = nullptr, void* user = nullptr) {
    YGWPROXYPARAM p;
    std::memset(&p, 0, sizeof p);
    p.dwServiceID = htonl(service_id);
    p.dwDstIP = loopback_ip();
    p.wDstPort = htons(static_cast<u_short>(dst_port));
    p.bAddrType = 1;
    p.iTimeout = timeout;
    std::strncpy(p.szProxyUrl, hostport(gw_port).c_str(), sizeof p.szProxyUrl - 1);
    p.pfnLog = cb;
    p.pvLogData = user;
    return p;
}

// The environment a test reads: a variable's value, or null when unset.
using EnvReader = std::function<const char*(const char*)>;
inline const char* process_env(const char* name) { return std::getenv(name); }

// The ports of the real proxies (0 when a variable is unset) and their user.
struct RealProxies {
    explicit RealProxies(const EnvReader& env = process_env)
        : tinyproxy(port(env, "LW_TINYPROXY_PORT")),
          tinyproxy_auth(port(env, "LW_TINYPROXY_AUTH_PORT")),
          microsocks(port(env, "LW_MICROSOCKS_PORT")),
          microsocks_auth(port(env, "LW_MICROSOCKS_AUTH_PORT")),
          target_first(port(env, "LW_PROXY_TARGET_FIRST")),
          target_last(port(env, "LW_PROXY_TARGET_LAST")),
          user(text(env, "LW_PROXY_USER")),
          pass(text(env, "LW_PROXY_PASS")) {}
    int tinyproxy, tinyproxy_auth, microsocks, microsocks_auth, target_first, target_last;
    std::string user, pass;
    bool present() const {
        return tinyproxy && tinyproxy_auth && microsocks && microsocks_auth && target_first &&
               target_last >= target_first;
    }

  private:
    static int port(const EnvReader& env, const char* name) {
        const char* v = env(name);
        return v ? std::atoi(v) : 0;
    }
    static std::string text(const EnvReader& env, const char* name) {
        const char* v = env(name);
        return v ? v : "";
    }
};

// Whether something accepts a TCP connection on 127.0.0.1:port (plain
// WinSock, independent of the code under test).
inline bool loopback_reachable(int port) {
    WSADATA wsa;
    if (port <= 0 || port > 65535 || WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u_short)port);
    bool ok = s != INVALID_SOCKET && connect(s, (sockaddr*)&a, sizeof a) == 0;
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return ok;
}

enum class ProxyVerdict { Run, Skip, Fail };

// What a test that needs the real proxies does: it runs when their ports are
// set and each proxy accepts a connection; otherwise it fails under CI=true
// and skips elsewhere.
inline ProxyVerdict proxy_verdict(const EnvReader& env, const std::function<bool(int)>& reachable) {
    RealProxies rp(env);
    if (rp.present() && reachable(rp.tinyproxy) && reachable(rp.tinyproxy_auth) && reachable(rp.microsocks) &&
        reachable(rp.microsocks_auth))
        return ProxyVerdict::Run;
    const char* ci = env("CI");
    return ci && std::strcmp(ci, "true") == 0 ? ProxyVerdict::Fail : ProxyVerdict::Skip;
}

// The rule for the process's own environment and the real proxies.
#define LW_SKIP_WITHOUT_PROXIES(rp)                                                            \
    (void)(rp);                                                                                \
    switch (lwtest::proxy_verdict(lwtest::process_env, lwtest::loopback_reachable)) {          \
    case lwtest::ProxyVerdict::Fail:                                                           \
        FAIL() << "real proxies not running under CI=true";                                    \
    case lwtest::ProxyVerdict::Skip:                                                           \
        GTEST_SKIP() << "real proxies not running (LW_TINYPROXY_PORT etc. unset or nothing "   \
                        "listening); scripts/test.sh starts them";                             \
    case lwtest::ProxyVerdict::Run:                                                            \
        break;                                                                                 \
    }

class Stopwatch {
  public:
    int ms() const {
        return (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace lwtest
