// SOCKS5 tunnel: exact bytes, every reply address type, method choice,
// split and slow replies, deadlines through scripted peers; real microsocks.
#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "tunnel_env.h"

using namespace lwpeer;
using namespace lwtest;

namespace {

WinsockUse g_ws;

const std::string kGreeting = bytes({5, 2, 0, 2});
const std::string kConnect = bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x23, 0x28});  // 127.0.0.1:9000
const std::string kReplyV4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x30, 0x39});

struct SocksRun {
    int negotiate = 1;
    int request = 1;
    int elapsed_ms = 0;
    std::string sent_by_client;
    std::string after;
};

// connect, negotiate(0) and, when that succeeded, request(0)
SocksRun run_socks(std::vector<Step> script, int timeout = 1000, const char* user = "",
                   const char* pass = "", int read_after = 0) {
    ScriptedPeer peer(std::move(script));
    YSOCK5PROXYPARAM prm = socks_param(peer.port(), 9000, timeout, user, pass);
    YSOCK5PROXY* px = nullptr;
    SocksRun out;
    EXPECT_EQ(0, ysock5proxy_create(&px, &prm));
    EXPECT_GE(ysock5proxy_connect(px, 1000), 0);
    Stopwatch sw;
    out.negotiate = ysock5proxy_negotiate(px, 0);
    if (out.negotiate == 0) out.request = ysock5proxy_request(px, 0);
    out.elapsed_ms = sw.ms();
    if (read_after) out.after = recv_n(ysock5proxy_get_sock(px), read_after, 1000);
    ysock5proxy_free(&px);
    EXPECT_EQ(nullptr, px);
    peer.wait_done(500);
    out.sent_by_client = peer.received();
    return out;
}

}  // namespace

TEST(Socks5Tunnel, ExactBytesWithoutAuthentication) {
    SocksRun r = run_socks({recv(4), send(bytes({5, 0})), recv(10), send(kReplyV4)});
    EXPECT_EQ(0, r.negotiate);
    EXPECT_EQ(0, r.request);
    EXPECT_EQ(kGreeting + kConnect, r.sent_by_client);
}

TEST(Socks5Tunnel, EveryReplyAddressTypeIsReadWhole) {
    // each reply is followed at once by the first bytes of the stream
    std::string v6 = bytes({5, 0, 0, 4});
    v6 += std::string(16, '\x01') + bytes({0x12, 0x34});
    std::string name = bytes({5, 0, 0, 3, 11}) + "example.org" + bytes({0x00, 0x50});
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {{"IPv4", kReplyV4}, {"IPv6", v6}, {"name", name}};
    for (const Case& c : cases) {
        SocksRun r = run_socks({recv(4), send(bytes({5, 0})), recv(10), send(c.reply + "PDU")}, 1000, "", "", 3);
        EXPECT_EQ(0, r.request) << c.name;
        EXPECT_EQ("PDU", r.after) << c.name;
    }
    // and the same replies one byte at a time
    for (const Case& c : cases) {
        std::vector<Step> script{recv(4), send(bytes({5, 0})), recv(10)};
        auto slow = trickle(c.reply, 1, 3);
        script.insert(script.end(), slow.begin(), slow.end());
        SocksRun r = run_socks(script);
        EXPECT_EQ(0, r.request) << c.name << " byte by byte";
    }
}

TEST(Socks5Tunnel, BadReplies) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        int negotiate;
        int request;
    } cases[] = {
        {"greeting answered with 3 bytes", {recv(4), send(bytes({5, 0, 0}))}, YSOCK5_ERR_GREET_REPLY, 1},
        {"greeting version 4", {recv(4), send(bytes({4, 0}))}, YSOCK5_ERR_GREET_REPLY, 1},
        {"closed after greeting", {recv(4), close()}, YSOCK5_ERR_GREET_RECV, 1},
        {"CONNECT refused", {recv(4), send(bytes({5, 0})), recv(10), send(bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
         0, YSOCK5_ERR_REQ_REFUSED},
        {"CONNECT reply version 4", {recv(4), send(bytes({5, 0})), recv(10), send(bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}))},
         0, YSOCK5_ERR_REQ_REPLY},
        {"unknown address type", {recv(4), send(bytes({5, 0})), recv(10), send(bytes({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}))},
         0, YSOCK5_ERR_REQ_REPLY},
        {"closed inside the CONNECT reply", {recv(4), send(bytes({5, 0})), recv(10), send(bytes({5, 0, 0, 1, 1})), close()},
         0, YSOCK5_ERR_REQ_RECV},
    };
    for (Case& c : cases) {
        SocksRun r = run_socks(c.script);
        EXPECT_EQ(c.negotiate, r.negotiate) << c.name;
        EXPECT_EQ(c.request, r.request) << c.name;
    }
}

TEST(Socks5Tunnel, CredentialsOnlyWhenTheProxyChoseUserPassword) {
    // no acceptable method: refused, and nothing but the greeting was sent
    SocksRun ff = run_socks({recv(4), send(bytes({5, 0xFF})), drain()}, 300, "user", "pass");
    EXPECT_EQ(YSOCK5_ERR_METHOD, ff.negotiate);
    EXPECT_EQ(kGreeting, ff.sent_by_client);
    SocksRun gss = run_socks({recv(4), send(bytes({5, 1})), drain()}, 300, "user", "pass");
    EXPECT_EQ(YSOCK5_ERR_METHOD, gss.negotiate);
    EXPECT_EQ(kGreeting, gss.sent_by_client);

    // user/password chosen but none set
    SocksRun none = run_socks({recv(4), send(bytes({5, 2})), drain()}, 300);
    EXPECT_EQ(YSOCK5_ERR_NOCRED, none.negotiate);
    EXPECT_EQ(kGreeting, none.sent_by_client);

    // chosen and set: RFC 1929 bytes, then the status decides
    std::string auth = bytes({1, 4}) + "user" + bytes({4}) + "pass";
    SocksRun ok = run_socks({recv(4), send(bytes({5, 2})), recv((int)auth.size()), send(bytes({1, 0})), recv(10),
                             send(kReplyV4)},
                            1000, "user", "pass");
    EXPECT_EQ(0, ok.negotiate);
    EXPECT_EQ(0, ok.request);
    EXPECT_EQ(kGreeting + auth + kConnect, ok.sent_by_client);
    SocksRun refused =
        run_socks({recv(4), send(bytes({5, 2})), recv((int)auth.size()), send(bytes({1, 1}))}, 1000, "user", "pass");
    EXPECT_EQ(YSOCK5_ERR_AUTH_REFUSED, refused.negotiate);
    SocksRun longer = run_socks({recv(4), send(bytes({5, 2})), recv((int)auth.size()), send(bytes({1, 0, 0}))}, 1000,
                                "user", "pass");
    EXPECT_EQ(YSOCK5_ERR_AUTH_REPLY, longer.negotiate);
}

// A time-out of -1 waits without limit (here for a reply that comes late).
TEST(Socks5Tunnel, AuthWithoutLimitWaitsForALateReply) {
    std::string auth = bytes({1, 4}) + "user" + bytes({4}) + "pass";
    ScriptedPeer peer({recv((int)auth.size()), sleep(300), send(bytes({1, 0}))});
    YSOCK5PROXYPARAM prm = socks_param(peer.port(), 9000, 100, "user", "pass");
    YSOCK5PROXY* px = nullptr;
    ASSERT_EQ(0, ysock5proxy_create(&px, &prm));
    ASSERT_GE(ysock5proxy_connect(px, 1000), 0);
    EXPECT_EQ(0, ysock5proxy_auth(px, -1));
    ysock5proxy_free(&px);
    peer.wait_done(500);
}

TEST(Socks5Tunnel, FullSixtyFourByteFieldsAreSentWithLength64) {
    const std::string user(64, 'U'), pass(64, 'P');
    std::string auth = bytes({1, 64}) + user + bytes({64}) + pass;
    ScriptedPeer peer({recv(4), send(bytes({5, 2})), recv((int)auth.size()), send(bytes({1, 0})), drain()});
    YSOCK5PROXYPARAM prm = socks_param(peer.port(), 9000, 500);
    std::memcpy(prm.szUser, user.data(), 64);  // no terminator in either field
    std::memcpy(prm.szPasswd, pass.data(), 64);
    YSOCK5PROXY* px = nullptr;
    ASSERT_EQ(0, ysock5proxy_create(&px, &prm));
    ASSERT_GE(ysock5proxy_connect(px, 1000), 0);
    EXPECT_EQ(0, ysock5proxy_negotiate(px, 0));
    ysock5proxy_free(&px);
    peer.wait_done(500);
    EXPECT_EQ(kGreeting + auth, peer.received());
}

TEST(Socks5Tunnel, DeadlinesCoverTheWholeReply) {
    // silence after the greeting: the block's time-out
    SocksRun g = run_socks({recv(4)}, 200);
    EXPECT_EQ(YSOCK5_ERR_GREET_TIMEOUT, g.negotiate);
    EXPECT_GE(g.elapsed_ms, 150);
    EXPECT_LT(g.elapsed_ms, 1200);

    // silence after the CONNECT: twice the block's time-out
    SocksRun c = run_socks({recv(4), send(bytes({5, 0})), recv(10)}, 200);
    EXPECT_EQ(YSOCK5_ERR_REQ_TIMEOUT, c.request);
    EXPECT_GE(c.elapsed_ms, 350);
    EXPECT_LT(c.elapsed_ms, 1500);

    // a CONNECT reply trickled a byte every 60 ms does not reset the clock
    std::string v6 = bytes({5, 0, 0, 4}) + std::string(18, '\0');
    std::vector<Step> script{recv(4), send(bytes({5, 0})), recv(10)};
    auto slow = trickle(v6, 1, 60);
    script.insert(script.end(), slow.begin(), slow.end());
    SocksRun t = run_socks(script, 200);
    EXPECT_EQ(YSOCK5_ERR_REQ_TIMEOUT, t.request);
    EXPECT_LT(t.elapsed_ms, 1500);

    // silence after the credentials: the negotiation's single deadline
    std::string auth = bytes({1, 1}) + "u" + bytes({1}) + "p";
    SocksRun a = run_socks({recv(4), send(bytes({5, 2})), recv((int)auth.size())}, 200, "u", "p");
    EXPECT_EQ(YSOCK5_ERR_AUTH_TIMEOUT, a.negotiate);
    EXPECT_LT(a.elapsed_ms, 1200);
}

TEST(Socks5Tunnel, CreateRefusesBadBlocks) {
    struct Case {
        const char* name;
        void (*edit)(YSOCK5PROXYPARAM*);
        int rc;
    } cases[] = {
        {"empty proxy", [](YSOCK5PROXYPARAM* p) { p->szProxyAddr[0] = 0; }, YSOCK5_ERR_PROXYADDR},
        {"no colon", [](YSOCK5PROXYPARAM* p) { std::strcpy(p->szProxyAddr, "localhost"); }, YSOCK5_ERR_PROXYADDR},
        {"target 0", [](YSOCK5PROXYPARAM* p) { p->dwDstIP = 0; }, YSOCK5_ERR_DSTADDR},
        {"port 0", [](YSOCK5PROXYPARAM* p) { p->wDstPort = 0; }, YSOCK5_ERR_DSTADDR},
    };
    for (const Case& c : cases) {
        YSOCK5PROXYPARAM prm = socks_param(1080, 9000);
        c.edit(&prm);
        YSOCK5PROXY* px = reinterpret_cast<YSOCK5PROXY*>(1);
        EXPECT_EQ(c.rc, ysock5proxy_create(&px, &prm)) << c.name;
        EXPECT_EQ(nullptr, px) << c.name;
    }
    YSOCK5PROXYPARAM prm = socks_param(closed_port(), 9000, 0);
    YSOCK5PROXY* px = nullptr;
    ASSERT_EQ(0, ysock5proxy_create(&px, &prm));
    EXPECT_EQ(3000, px->stParam.iTimeout);
    EXPECT_EQ(YSOCK5_ERR_CONNECT, ysock5proxy_connect(px, 1000));
    ysock5proxy_free(&px);
}

// ---- real microsocks ----

namespace {

struct MsResult {
    int negotiate = 1, request = 1;
    std::string echo;
};

MsResult via_microsocks(int proxy_port, int target_port, const std::string& user, const std::string& pass) {
    YSOCK5PROXYPARAM prm = socks_param(proxy_port, target_port, 2000, user.c_str(), pass.c_str());
    YSOCK5PROXY* px = nullptr;
    MsResult r;
    EXPECT_EQ(0, ysock5proxy_create(&px, &prm));
    EXPECT_GE(ysock5proxy_connect(px, 2000), 0);
    r.negotiate = ysock5proxy_negotiate(px, 0);
    if (r.negotiate == 0) r.request = ysock5proxy_request(px, 0);
    if (r.request == 0) {
        send_all(ysock5proxy_get_sock(px), "socks echo");
        r.echo = recv_n(ysock5proxy_get_sock(px), 10, 2000);
    }
    ysock5proxy_free(&px);
    return r;
}

}  // namespace

TEST(Socks5TunnelMicrosocks, TunnelsToEchoTarget) {
    RealProxies rp;
    LW_SKIP_WITHOUT_PROXIES(rp);
    EchoServer target(rp.target_first, rp.target_last);
    ASSERT_NE(0, target.port());
    MsResult plain = via_microsocks(rp.microsocks, target.port(), "", "");
    EXPECT_EQ(0, plain.request);
    EXPECT_EQ("socks echo", plain.echo);
    MsResult auth = via_microsocks(rp.microsocks_auth, target.port(), rp.user, rp.pass);
    EXPECT_EQ(0, auth.negotiate);
    EXPECT_EQ(0, auth.request);
    EXPECT_EQ("socks echo", auth.echo);
}

TEST(Socks5TunnelMicrosocks, RefusalsOfTheRealProxy) {
    RealProxies rp;
    LW_SKIP_WITHOUT_PROXIES(rp);
    EchoServer target(rp.target_first, rp.target_last);
    EXPECT_EQ(YSOCK5_ERR_AUTH_REFUSED, via_microsocks(rp.microsocks_auth, target.port(), rp.user, "wrong").negotiate);
    EXPECT_EQ(YSOCK5_ERR_NOCRED, via_microsocks(rp.microsocks_auth, target.port(), "", "").negotiate);
    MsResult closed = via_microsocks(rp.microsocks, closed_port(rp.target_first, rp.target_last), "", "");
    EXPECT_EQ(0, closed.negotiate);
    EXPECT_EQ(YSOCK5_ERR_REQ_REFUSED, closed.request);
}
