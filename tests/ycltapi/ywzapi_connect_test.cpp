// Client-API handle: error table, socket-library balance, buffers, logging,
// and the four ways of connecting (direct, SOCKS5, HTTP, gateway, gateway
// over a tunnel) against scripted peers and the real proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "scripted_peer.h"
#include "tunnel_env.h"
#include "ycltapi/ywzapi.h"
#include "ycltapi/ywzapi_internal.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"
#include "ywzapi_standin.h"

using namespace lwpeer;
using namespace lwtest;

namespace {

YDRMeta* meta(const char* name) { return ywzapi_meta(name); }

struct LogLine {
    HWZCLT h;
    int prio;
    std::string text;
};
std::vector<LogLine> g_log;

int capture(HWZCLT h, int prio, void*, const char* fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_log.push_back({h, prio, buf});
    return 0;
}

// socket works for plain WinSock calls of the test itself
bool winsock_alive() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

std::string gw_reply(int32_t result, const std::string& text = "") {
    auto be = [](uint32_t v) {
        return bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)});
    };
    return bytes({0x5F, 1, 202, 0}) + be(16 + (uint32_t)text.size()) + be((uint32_t)result) + be(0) + text;
}

}  // namespace

TEST(YwzapiErrors, TableOfTexts) {
    HWZCLT h = nullptr;
    ASSERT_EQ(0, ywzapi_create(&h));
    EXPECT_EQ(0, ywzapi_get_error(h));
    EXPECT_EQ(nullptr, ywzapi_get_error_string(h));
    EXPECT_EQ(14, ywzapi_get_error(nullptr));
    EXPECT_STREQ("Handle Null", ywzapi_get_error_string(nullptr));

    const char* texts[] = {
        nullptr, "Recv NetWork Failure", nullptr, "Not Enough Buff To Recv Msg", "Decrypt Head Info Failed!",
        nullptr, nullptr, nullptr, "Recv package Timeout", "Decrypt Msg Failed!", "INVALID package Recvied",
        "Convert Head UserIdent info Host to Net Failed!", "Build Auth Msg Failed", "Build SynAck Msg Failed",
        "Handle Null", "failed to encypt msg", "the free send buffer is not enough to send msg",
        "the size of recv buff is not enough to recv msg", "system interal error",
        "Send Pkg fail due to netWork failure", "Send Pkg fail due to socket sendBuf full",
        "Send Pkg uncomplete due to socket sendBuf inadequate", "Recv close connection msg"};
    for (int i = 1; i <= 22; ++i) {
        h->iErr = i;
        EXPECT_EQ(i, ywzapi_get_error(h));
        if (texts[i]) {
            EXPECT_STREQ(texts[i], ywzapi_get_error_string(h)) << i;
        }
    }
    // 2, 5, 6 and 7 give the data-representation text of the stored code
    h->iYdrErr = YDR_ERR_REFER;
    for (int i : {2, 5, 6, 7}) {
        h->iErr = i;
        EXPECT_STREQ(ydr_error_text(YDR_ERR_REFER), ywzapi_get_error_string(h)) << i;
        EXPECT_STRNE("Convert Msg Host to  Net Failed by YDR", ywzapi_get_error_string(h)) << i;
    }
    for (int i : {23, -1, 1000}) {
        h->iErr = i;
        EXPECT_EQ(nullptr, ywzapi_get_error_string(h)) << i;
    }
    EXPECT_EQ(0, ywzapi_free(&h));
    EXPECT_EQ(nullptr, h);
}

TEST(YwzapiHandle, VersionParamsIdentityAndBuffers) {
    EXPECT_STREQ("yconnd:version 2.3.11  build at 20130121.\n", ywzapi_get_version());
    EXPECT_EQ(0, ywzapi_init_head_meta());
    EXPECT_EQ(meta("YPDUHead"), ywzapi_get_head_meta());

    HWZCLT h = nullptr;
    ASSERT_EQ(0, ywzapi_create(&h));
    EXPECT_EQ(-1, ywzapi_get_sock(h));
    EXPECT_EQ(-1, ywzapi_init(nullptr));

    char ident[16] = "0123456789abcde", out[16] = {};
    int pos = 0;
    ywzapi_set_identinfo(h, 42, ident);
    ywzapi_get_identinfo(h, &pos, out);
    EXPECT_EQ(42, pos);
    EXPECT_EQ(0, std::memcmp(ident, out, 16));

    EXPECT_EQ(-1, ywzapi_set_metas(h, nullptr, meta("SmallMsg")));
    // buffers: host size + 4110 + 64, only ever grown, content kept
    ASSERT_EQ(0, ywzapi_set_metas(h, meta("BigMsg"), meta("SmallMsg")));
    EXPECT_EQ(3000 + 4110 + 64, h->iSendBufSize);
    EXPECT_EQ(3000 + 4110 + 64, h->iStageBufSize);
    EXPECT_EQ(4 + 4110 + 64, h->iRecvBufSize);
    EXPECT_EQ(4 + 4110 + 64, h->iDecryptBufSize);
    std::memcpy(h->pszRecvBuf, "held", 4);
    ASSERT_EQ(0, ywzapi_set_metas(h, meta("SmallMsg"), meta("BigMsg")));
    EXPECT_EQ(3000 + 4110 + 64, h->iSendBufSize);
    EXPECT_EQ(3000 + 4110 + 64, h->iRecvBufSize);
    EXPECT_EQ(0, std::memcmp(h->pszRecvBuf, "held", 4));
    EXPECT_EQ(0, h->pszRecvBuf[3000]);
    EXPECT_EQ(meta("SmallMsg"), h->pstSendMeta);
    EXPECT_EQ(meta("BigMsg"), h->pstRecvMeta);
    ywzapi_set_params(h, 7, 8);
    EXPECT_EQ(7, h->iParam1);
    EXPECT_EQ(0, ywzapi_free(&h));
}

TEST(YwzapiHandle, LoggingCallback) {
    HWZCLT h = nullptr;
    ASSERT_EQ(0, ywzapi_create(&h));
    EXPECT_EQ(-1, ywzapi_set_log_callback(nullptr, capture, -1, nullptr));
    EXPECT_EQ(-2, ywzapi_set_log_callback(h, nullptr, -1, nullptr));
    va_list none{};
    EXPECT_EQ(-1, ywzapi_default_log_callback(nullptr, 300, nullptr, "x", none));
    EXPECT_EQ(0, ywzapi_default_log_callback(h, 300, nullptr, "x", none));
    EXPECT_EQ(0, ywzapi_set_log_callback(h, capture, -1, nullptr));
    g_log.clear();
    HWZCLT seen = h;
    ywzapi_free(&h);
    ASSERT_EQ(1u, g_log.size());
    EXPECT_EQ(seen, g_log[0].h);
    EXPECT_EQ(200, g_log[0].prio);
    EXPECT_EQ(0u, g_log[0].text.find("ywzapi.c:")) << g_log[0].text;
    EXPECT_NE(std::string::npos, g_log[0].text.find(":nil()"));
}

TEST(YwzapiHandle, FreeBalancesTheSocketLibrary) {
    // This test holds exactly one use of WinSock itself; an extra cleanup by
    // the client API would end it and break the test's own sockets.
    WSADATA d;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &d));
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(listener, 4));
    int len = sizeof a;
    getsockname(listener, (sockaddr*)&a, &len);
    std::string url = "tcp://" + hostport(ntohs(a.sin_port));

    EXPECT_EQ(-1, ywzapi_free(nullptr));
    for (int i = 0; i < 3; ++i) {
        HWZCLT h = nullptr;
        ASSERT_GE(ywzapi_connect(url.c_str(), 1000, &h), 0);
        EXPECT_EQ(0, ywzapi_free(&h));
        EXPECT_EQ(0, ywzapi_free(&h));  // the pointer is null now: no second cleanup
        HWZCLT none = nullptr;
        EXPECT_EQ(-1, ywzapi_connect(("tcp://" + hostport(closed_port())).c_str(), 1000, &none));
        EXPECT_EQ(nullptr, none);
        HWZCLT plain = nullptr;
        ASSERT_EQ(0, ywzapi_create(&plain));
        EXPECT_EQ(0, ywzapi_free(&plain));  // a handle that started nothing ends nothing
    }
    EXPECT_TRUE(winsock_alive());
    len = sizeof a;
    EXPECT_EQ(0, getsockname(listener, (sockaddr*)&a, &len));  // still open
    closesocket(listener);
    WSACleanup();
}

TEST(YwzapiConnect, DirectAndOpenUrl) {
    EchoServer echo;
    HWZCLT h = nullptr;
    int s = ywzapi_connect(hostport(echo.port()).c_str(), 1000, &h);
    ASSERT_GE(s, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(s, ywzapi_get_sock(h));
    int sndbuf = 0, optlen = sizeof sndbuf;
    getsockopt(s, SOL_SOCKET, SO_SNDBUF, (char*)&sndbuf, &optlen);
    EXPECT_GT(sndbuf, 65536);
    EXPECT_TRUE(send_all(s, "direct"));
    EXPECT_EQ("direct", recv_n(s, 6, 1000));
    EXPECT_EQ(0, ywzapi_get_recv_pending(h));
    EXPECT_EQ(0u, ywzapi_get_recv_bytes(h));
    ywzapi_free(&h);

    EXPECT_EQ(-1, ywzapi_connect("://nothing", 1000, &h));
    EXPECT_EQ(nullptr, h);

    WinsockUse ws;
    int u = ywzapi_open_url("udp://127.0.0.1:5");
    EXPECT_GE(u, 0);
    closesocket(u);
    EXPECT_EQ(-2, ywzapi_open_url("gopher://127.0.0.1:5"));
    EXPECT_EQ(-1, ywzapi_open_url("://x"));
}

TEST(YwzapiConnect, ThroughScriptedHttpAndSocksProxies) {
    const std::string req =
        "CONNECT 127.0.0.1:9000 HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
        "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
    {
        ScriptedPeer proxy({recv((int)req.size()), send("HTTP/1.1 200 OK\r\n\r\n"), echo()});
        YHTTPPROXYPARAM prm = http_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        int s = ywzapi_connect_by_httpproxy(&prm, 1000, &h);
        ASSERT_GE(s, 0);
        EXPECT_EQ(YWZAPI_TUNNEL_HTTP, h->iTunnelKind);
        EXPECT_TRUE(send_all(s, "http"));
        EXPECT_EQ("http", recv_n(s, 4, 1000));
        ywzapi_free(&h);
    }
    {
        ScriptedPeer proxy({recv((int)req.size()), send("HTTP/1.1 403 No\r\n\r\n")});
        YHTTPPROXYPARAM prm = http_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(YHTTPPROXY_ERR_STATUS, ywzapi_connect_by_httpproxy(&prm, 1000, &h));
        EXPECT_EQ(nullptr, h);
        prm.szProxyAddr[0] = 0;
        EXPECT_EQ(YHTTPPROXY_ERR_PROXYADDR, ywzapi_connect_by_httpproxy(&prm, 1000, &h));
        EXPECT_EQ(nullptr, h);
    }
    {
        ScriptedPeer proxy({recv(4), send(bytes({5, 0})), recv(10), send(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80})), echo()});
        YSOCK5PROXYPARAM prm = socks_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        int s = ywzapi_connect_by_sock5(&prm, 1000, &h);
        ASSERT_GE(s, 0);
        EXPECT_EQ(YWZAPI_TUNNEL_SOCK5, h->iTunnelKind);
        EXPECT_TRUE(send_all(s, "socks"));
        EXPECT_EQ("socks", recv_n(s, 5, 1000));
        ywzapi_free(&h);
    }
    {
        ScriptedPeer proxy({recv(4), send(bytes({5, 0xFF}))});
        YSOCK5PROXYPARAM prm = socks_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(YSOCK5_ERR_METHOD, ywzapi_connect_by_sock5(&prm, 1000, &h));
        EXPECT_EQ(nullptr, h);
    }
    {
        YSOCK5PROXYPARAM prm = socks_param(closed_port(), 9000, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(YSOCK5_ERR_CONNECT, ywzapi_connect_by_sock5(&prm, 1000, &h));
        EXPECT_EQ(nullptr, h);
    }
}

TEST(YwzapiConnect, GatewayDirect) {
    struct Case {
        const char* name;
        std::string reply;
        int rc;
    } cases[] = {
        {"routed", gw_reply(0), 0},
        {"refused with 5", gw_reply(5, "down"), -5},
        {"negative result is no success", gw_reply(-2, "odd"), YGW_ERR_RESULT},
    };
    for (const Case& c : cases) {
        ScriptedPeer gw({recv(20), send(c.reply), echo()});
        YGWPROXYPARAM prm = gw_param(gw.port(), 9000, 77, 500);
        HWZCLT h = nullptr;
        int s = ywzapi_connect_by_gw(&prm, 1000, &h);
        if (c.rc == 0) {
            ASSERT_GE(s, 0) << c.name;
            EXPECT_EQ(YWZAPI_TUNNEL_NONE, h->iTunnelKind);
            EXPECT_NE(nullptr, h->pstGw);
            EXPECT_TRUE(send_all(s, "gw"));
            EXPECT_EQ("gw", recv_n(s, 2, 1000));
            ywzapi_free(&h);
        } else {
            EXPECT_EQ(c.rc, s) << c.name;
            EXPECT_EQ(nullptr, h) << c.name;
        }
    }
}

TEST(YwzapiConnect, GatewayOverATunnelKeepsTheHandleOnFailure) {
    // the gateway sits behind a scripted SOCKS5 proxy: one peer plays both
    const std::string socks_ok = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
    ScriptedPeer peer({recv(4), send(bytes({5, 0})), recv(10), send(socks_ok), recv(20), send(gw_reply(5, "busy")),
                       recv(20), send(gw_reply(0)), echo()});
    YSOCK5PROXYPARAM sp = socks_param(peer.port(), 9000, 500);
    HWZCLT h = nullptr;
    int s = ywzapi_connect_by_sock5(&sp, 1000, &h);
    ASSERT_GE(s, 0);
    YGWPROXYPARAM gp = gw_param(1, 9000, 77, 500);  // the gateway address is not used here
    HWZCLT kept = h;
    EXPECT_EQ(-5, ywzapi_connect_by_gw(&gp, 1000, &h));
    EXPECT_EQ(kept, h);
    EXPECT_EQ(s, ywzapi_get_sock(h));
    EXPECT_EQ(nullptr, h->pstGw);
    // the same connection tries again and is routed
    EXPECT_EQ(s, ywzapi_connect_by_gw(&gp, 1000, &h));
    EXPECT_NE(nullptr, h->pstGw);
    EXPECT_TRUE(send_all(s, "routed"));
    EXPECT_EQ("routed", recv_n(s, 6, 1000));
    // taken out, the socket outlives the handle and is closed by its taker
    EXPECT_EQ(s, ywzapi_detach_sock(h));
    EXPECT_EQ(-1, ywzapi_get_sock(h));
    EXPECT_EQ(-1, ((YSOCK5PROXY*)h->pvTunnel)->iSock);
    ywzapi_free(&h);
    EXPECT_TRUE(send_all(s, "after"));
    EXPECT_EQ("after", recv_n(s, 5, 1000));
    closesocket(s);

    HWZCLT empty = nullptr;
    ASSERT_EQ(0, ywzapi_create(&empty));
    EXPECT_EQ(-3, ywzapi_connect_by_gw(&gp, 1000, &empty));
    ywzapi_free(&empty);
}

TEST(YwzapiConnectRealProxies, TunnelsAndGatewayBehindMicrosocks) {
    RealProxies rp;
    LW_SKIP_WITHOUT_PROXIES(rp);
    EchoServer target(rp.target_first, rp.target_last);
    {
        YHTTPPROXYPARAM prm = http_param(rp.tinyproxy_auth, target.port(), 2000, rp.user.c_str(), rp.pass.c_str());
        HWZCLT h = nullptr;
        int s = ywzapi_connect_by_httpproxy(&prm, 2000, &h);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(send_all(s, "tiny"));
        EXPECT_EQ("tiny", recv_n(s, 4, 2000));
        ywzapi_free(&h);
    }
    {
        YSOCK5PROXYPARAM prm = socks_param(rp.microsocks_auth, target.port(), 2000, rp.user.c_str(), "bad");
        HWZCLT h = nullptr;
        EXPECT_EQ(YSOCK5_ERR_AUTH_REFUSED, ywzapi_connect_by_sock5(&prm, 2000, &h));
        EXPECT_EQ(nullptr, h);
    }
    {
        ScriptedPeer gw({recv(20), send(gw_reply(0)), echo()}, rp.target_first, rp.target_last);
        ASSERT_NE(0, gw.port());
        YSOCK5PROXYPARAM sp = socks_param(rp.microsocks, gw.port(), 2000);
        HWZCLT h = nullptr;
        int s = ywzapi_connect_by_sock5(&sp, 2000, &h);
        ASSERT_GE(s, 0);
        YGWPROXYPARAM gp = gw_param(gw.port(), 9000, 77, 2000);
        EXPECT_EQ(s, ywzapi_connect_by_gw(&gp, 2000, &h));
        EXPECT_TRUE(send_all(s, "via gw"));
        EXPECT_EQ("via gw", recv_n(s, 6, 2000));
        ywzapi_free(&h);
    }
}

TEST(YwzapiConnect, EverySocketIsClosedOnceByItsOwner) {
    // a refused negotiation: the handle goes and the proxy sees the close
    {
        ScriptedPeer proxy({recv(4), send(bytes({5, 0xFF})), drain()});
        YSOCK5PROXYPARAM prm = socks_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(YSOCK5_ERR_METHOD, ywzapi_connect_by_sock5(&prm, 1000, &h));
        EXPECT_TRUE(proxy.wait_done(1000));
    }
    {
        const std::string req =
            "CONNECT 127.0.0.1:9000 HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
            "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
        ScriptedPeer proxy({recv((int)req.size()), send("HTTP/1.1 502 Bad\r\n\r\n"), drain()});
        YHTTPPROXYPARAM prm = http_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(YHTTPPROXY_ERR_STATUS, ywzapi_connect_by_httpproxy(&prm, 1000, &h));
        EXPECT_TRUE(proxy.wait_done(1000));
    }
    {
        ScriptedPeer gw({recv(20), send(gw_reply(9)), drain()});
        YGWPROXYPARAM prm = gw_param(gw.port(), 9000, 77, 500);
        HWZCLT h = nullptr;
        EXPECT_EQ(-9, ywzapi_connect_by_gw(&prm, 1000, &h));
        EXPECT_TRUE(gw.wait_done(1000));
    }
    // a socket attached to a tunnelled handle replaces the tunnel's, and
    // both are closed: the old one at once, the new one with the handle
    {
        ScriptedPeer proxy({recv(4), send(bytes({5, 0})), recv(10), send(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80})),
                            drain()});
        ScriptedPeer other({drain()});
        YSOCK5PROXYPARAM prm = socks_param(proxy.port(), 9000, 500);
        HWZCLT h = nullptr;
        ASSERT_GE(ywzapi_connect_by_sock5(&prm, 1000, &h), 0);
        HWZCLT direct = nullptr;
        int s2 = ywzapi_connect(hostport(other.port()).c_str(), 1000, &direct);
        ASSERT_GE(s2, 0);
        EXPECT_EQ(s2, ywzapi_detach_sock(direct));
        ywzapi_free(&direct);
        ywzapi_attach_sock(h, s2);
        EXPECT_TRUE(proxy.wait_done(1000));
        EXPECT_FALSE(other.wait_done(100));
        ywzapi_free(&h);
        EXPECT_TRUE(other.wait_done(1000));
    }
}

// A socket given to the handle may be blocking: a receive then still waits for
// readiness first and ends with its time-out instead of blocking in recv (the
// handle's own sockets, which its connect leaves non-blocking, are tried first).
TEST(YwzapiConnect, AnAttachedBlockingSocketKeepsTheReceiveTimeOut) {
    ScriptedPeer silent({drain()});
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u_short)silent.port());
    ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
    HWZCLT h = nullptr;
    ASSERT_EQ(0, ywzapi_create(&h));
    ASSERT_EQ(0, ywzapi_set_metas(h, meta("YPDUHead"), meta("YPDUHead")));
    ywzapi_attach_sock(h, (int)s);
    auto receive = std::async(std::launch::async, [h] {
        YPDUHEAD head;
        std::vector<char> body(8192);
        int len = (int)body.size();
        return ywzapi_recv_raw_msg(h, &head, body.data(), &len, 200);
    });
    bool ended = receive.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) shutdown(s, SD_BOTH);  // unblocks the receive so that the test can end
    EXPECT_TRUE(ended) << "the receive blocked past its time-out";
    EXPECT_EQ(0, receive.get());
    ywzapi_free(&h);
    EXPECT_TRUE(silent.wait_done(1000));
}
