// The rule for tests that need the real proxies, over an environment given
// here and real loopback peers: they run when the ports are set and the
// proxies listen; otherwise they fail under CI=true and skip elsewhere.
#include <gtest/gtest.h>

#include <map>

#include "scripted_peer.h"
#include "tunnel_env.h"

using namespace lwtest;

namespace {

const char* const kProxyPorts[] = {"LW_TINYPROXY_PORT", "LW_TINYPROXY_AUTH_PORT", "LW_MICROSOCKS_PORT",
                                   "LW_MICROSOCKS_AUTH_PORT"};

TEST(ProxyRule, RunsSkipsOrFailsByTheEnvironmentAndThePeers) {
    lwpeer::EchoServer listening;
    const int open = listening.port(), closed = lwpeer::closed_port();
    ASSERT_GT(open, 0);
    ASSERT_GT(closed, 0);
    ASSERT_TRUE(loopback_reachable(open));
    ASSERT_FALSE(loopback_reachable(closed));
    const struct {
        const char* ci;     // null: unset
        int ports;          // proxy port variables set, of four
        bool listen;        // whether the proxies' ports have a listener
        ProxyVerdict verdict;
    } cases[] = {
        {"true", 4, true, ProxyVerdict::Run},    {"true", 4, false, ProxyVerdict::Fail},
        {"true", 0, false, ProxyVerdict::Fail},  {"true", 3, true, ProxyVerdict::Fail},
        {nullptr, 4, true, ProxyVerdict::Run},   {nullptr, 4, false, ProxyVerdict::Skip},
        {nullptr, 0, false, ProxyVerdict::Skip}, {nullptr, 3, true, ProxyVerdict::Skip},
        {"false", 0, false, ProxyVerdict::Skip}, {"1", 4, false, ProxyVerdict::Skip},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars = {{"LW_PROXY_TARGET_FIRST", "20000"},
                                                   {"LW_PROXY_TARGET_LAST", "20009"}};
        if (c.ci) vars["CI"] = c.ci;
        for (int i = 0; i < c.ports; ++i) vars[kProxyPorts[i]] = std::to_string(c.listen ? open : closed);
        EnvReader env = [&vars](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(proxy_verdict(env, loopback_reachable), c.verdict)
            << "CI=" << (c.ci ? c.ci : "(unset)") << " ports=" << c.ports << " listen=" << c.listen;
    }
}

}  // namespace
