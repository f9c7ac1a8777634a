// Test helpers shared by the tunnel and client-API tests: parameter blocks
// for loopback peers and the ports of the real proxies from the environment.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// A port of the real proxies from the environment, or 0 when not running.
inline int env_port(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}
inline std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct RealProxies {
    int tinyproxy = env_port("LW_TINYPROXY_PORT");
    int tinyproxy_auth = env_port("LW_TINYPROXY_AUTH_PORT");
    int microsocks = env_port("LW_MICROSOCKS_PORT");
    int microsocks_auth = env_port("LW_MICROSOCKS_AUTH_PORT");
    int target_first = env_port("LW_PROXY_TARGET_FIRST");
    int target_last = env_port("LW_PROXY_TARGET_LAST");
    std::string user = env_text("LW_PROXY_USER");
    std::string pass = env_text("LW_PROXY_PASS");
    bool present() const {
        return tinyproxy && tinyproxy_auth && microsocks && microsocks_auth && target_first &&
               target_last >= target_first;
    }
};

inline bool under_ci() {
    const char* ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

// Without the real proxies a test skips, except under CI=true, where it fails.
#define LW_SKIP_WITHOUT_PROXIES(rp)                                                            \
    if (!(rp).present()) {                                                                     \
        if (under_ci()) FAIL() << "real proxies not running under CI=true";                    \
        GTEST_SKIP() << "real proxies not running (LW_TINYPROXY_PORT etc. unset); "            \
                        "scripts/test.sh starts them";                                         \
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
