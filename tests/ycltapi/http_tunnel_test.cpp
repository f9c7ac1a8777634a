// HTTP CONNECT tunnel: request bytes, reply handling through scripted peers
// (split, slow, surplus bytes, deadline), base64, and real tinyproxy.
#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "tunnel_env.h"
#include "ynet/ynet.h"

using namespace lwpeer;
using namespace lwtest;

namespace {

WinsockUse g_ws;

// rc and elapsed_ms describe the handshake alone; sent_by_client is what the peer received over
// the whole connection.
struct HttpRun {
    int rc = 0;
    int elapsed_ms = 0;
    std::string sent_by_client;
    std::string after;  // bytes read from the tunnel after the handshake
};

// Runs connect + handshake(0) against a scripted proxy.
HttpRun run_http(std::vector<Step> script, int timeout = 1000, const char* user = "",
                 const char* pass = "", int read_after = 0) {
    ScriptedPeer peer(std::move(script));
    YHTTPPROXYPARAM prm = http_param(peer.port(), 9000, timeout, user, pass);
    YHTTPPROXY* px = nullptr;
    HttpRun out;
    EXPECT_EQ(0, yhttpproxy_create(&px, &prm));
    EXPECT_GE(yhttpproxy_connect(px, 1000), 0);
    // The connect is left out of the measurement, because the deadline tests compare elapsed_ms
    // with the handshake's own limit.
    Stopwatch sw;
    out.rc = yhttpproxy_handshake(px, 0);
    out.elapsed_ms = sw.ms();
    // The tunnel has to be read before the free below, which ends the use of its socket. With
    // read_after at 0 no read is tried, so after stays empty.
    if (read_after) out.after = recv_n(yhttpproxy_get_sock(px), read_after, 1000);
    yhttpproxy_free(&px);
    EXPECT_EQ(nullptr, px);
    // The peer gets up to 500 ms to finish its script before its received bytes are collected.
    peer.wait_done(500);
    out.sent_by_client = peer.received();
    return out;
}

// Kept as an array, not a pointer, so that sizeof minus 1 gives the length without the terminating
// NUL. The scripts use it to take the whole request before they answer.
const char kPlainRequest[] =
    "CONNECT 127.0.0.1:9000 HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
    "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
// The token belongs to the credentials "user" and "pass", so a test that expects this request must
// set exactly those two. The authorization line comes right after the request line.
const char kAuthRequest[] =
    "CONNECT 127.0.0.1:9000 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\n"
    "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
const char k200[] = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace

TEST(HttpTunnel, RequestBytesWithAndWithoutAuthorization) {
    HttpRun plain = run_http({recv(sizeof kPlainRequest - 1), send(k200)});
    EXPECT_EQ(0, plain.rc);
    EXPECT_EQ(kPlainRequest, plain.sent_by_client);

    HttpRun auth = run_http({recv(sizeof kAuthRequest - 1), send(k200)}, 1000, "user", "pass");
    EXPECT_EQ(0, auth.rc);
    EXPECT_EQ(kAuthRequest, auth.sent_by_client);
}

// The basic handshake's time-out of -1 waits without limit.
TEST(HttpTunnel, BasicHandshakeWithoutLimitWaitsForALateReply) {
    // The block's time-out is 100 ms, and even twice that ends before the 300 ms pause does.
    // Success therefore shows that -1 overrides the block.
    ScriptedPeer peer({recv(sizeof kAuthRequest - 1), sleep(300), send(k200)});
    YHTTPPROXYPARAM prm = http_param(peer.port(), 9000, 100, "user", "pass");
    YHTTPPROXY* px = nullptr;
    ASSERT_EQ(0, yhttpproxy_create(&px, &prm));
    ASSERT_GE(yhttpproxy_connect(px, 1000), 0);
    EXPECT_EQ(0, yhttpproxy_handshake_basic(px, -1));
    yhttpproxy_free(&px);
    peer.wait_done(500);
}

TEST(HttpTunnel, LongCredentialsAreSentWholeNotCut) {
    // a 64-byte user with no terminator and a 128-byte password: nothing is
    // read beyond the fields and nothing of them is dropped
    YHTTPPROXYPARAM prm = http_param(1, 9000);
    std::memset(prm.szUser, 'u', sizeof prm.szUser);
    std::memset(prm.szPasswd, 'p', sizeof prm.szPasswd);
    // 64 + 1 + 128 = 193 bytes, which makes 65 base64 groups or 260 characters, well within b64.
    std::string cred = std::string(64, 'u') + ":" + std::string(128, 'p');
    char b64[400] = {};
    // Goes in as the capacity and comes back as the encoded length, which is why the text below is
    // built from b64 and blen.
    int blen = sizeof b64;
    ASSERT_EQ(0, yhttpproxy_base64_encode((const unsigned char*)cred.data(), (int)cred.size(), b64, &blen, 0));
    std::string expect = std::string("CONNECT 127.0.0.1:9000 HTTP/1.1\r\nProxy-Authorization: Basic ") +
                         std::string(b64, blen) +
                         "\r\nAccept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
                         "Content-length: 0\r\n\r\n";
    // The peer needs the size of the expected request for its first step, so it can only be made
    // now. The port 1 given to http_param above is a placeholder that the next line replaces.
    ScriptedPeer peer({recv((int)expect.size()), send(k200)});
    std::strcpy(prm.szProxyAddr, hostport(peer.port()).c_str());
    YHTTPPROXY* px = nullptr;
    ASSERT_EQ(0, yhttpproxy_create(&px, &prm));
    ASSERT_GE(yhttpproxy_connect(px, 1000), 0);
    EXPECT_EQ(0, yhttpproxy_handshake(px, 0));
    yhttpproxy_free(&px);
    peer.wait_done(500);
    EXPECT_EQ(expect, peer.received());
}

TEST(HttpTunnel, ReplyStatusAndSchemes) {
    // A 407 is sorted by the scheme in its Proxy-Authenticate header, with header name and scheme
    // matched in either case and the blank after the colon optional. Any other status but 200, and
    // a reply that is not HTTP, gives YHTTPPROXY_ERR_STATUS.
    struct Case {
        const char* name;
        std::string reply;
        int rc;
    } cases[] = {
        {"200", k200, 0},
        {"200 of HTTP/1.0 with headers", "HTTP/1.0 200 OK\r\nProxy-agent: x/1\r\n\r\n", 0},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", YHTTPPROXY_ERR_STATUS},
        {"500", "HTTP/1.1 500 Unable to connect\r\n\r\n", YHTTPPROXY_ERR_STATUS},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", YHTTPPROXY_ERR_STATUS},
        {"407 NTLM", "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: NTLM\r\n\r\n", YHTTPPROXY_ERR_AUTH_NTLM},
        {"407 basic lower case with realm",
         "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: basic realm=\"x\"\r\n\r\n", YHTTPPROXY_ERR_AUTH_BASIC},
        {"407 Digest", "HTTP/1.1 407 X\r\nServer: y\r\nProxy-Authenticate: Digest realm=a, nonce=b\r\n\r\n",
         YHTTPPROXY_ERR_AUTH_DIGEST},
        {"407 Negotiate", "HTTP/1.1 407 X\r\nProxy-Authenticate: Negotiate\r\n\r\n", YHTTPPROXY_ERR_AUTH_OTHER},
        {"407 header name in other case, no blank", "HTTP/1.1 407 X\r\nproxy-authenticate:Basic\r\n\r\n",
         YHTTPPROXY_ERR_AUTH_BASIC},
        // reading goes on after the head until the header comes: here it never does
        {"407 without the header", "HTTP/1.1 407 X\r\nServer: y\r\n\r\n", YHTTPPROXY_ERR_TIMEOUT},
        {"407 header after the head", "HTTP/1.1 407 X\r\n\r\nProxy-Authenticate: NTLM\r\n", YHTTPPROXY_ERR_AUTH_NTLM},
        {"bare line feeds", "HTTP/1.1 200 OK\nVia: x\n\n", 0},
    };
    // The row without the header runs into the full deadline of twice 1000 ms, so it alone adds
    // about 2 s to this test.
    for (const Case& c : cases) {
        HttpRun r = run_http({recv(sizeof kPlainRequest - 1), send(c.reply)});
        EXPECT_EQ(c.rc, r.rc) << c.name;
    }
    // NTLM whether or not a user is set
    HttpRun r = run_http({recv(sizeof kAuthRequest - 1), send("HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM\r\n\r\n")},
                         1000, "user", "pass");
    EXPECT_EQ(YHTTPPROXY_ERR_AUTH_NTLM, r.rc);
}

TEST(HttpTunnel, SplitAndSlowRepliesAreReadWhole) {
    const std::string ok = "HTTP/1.1 200 Connection established\r\nProxy-agent: tiny/1\r\n\r\n";
    // The 45-byte cut falls after the 37 bytes of the status line, 8 characters into
    // "Proxy-agent". The other rows cut inside the status code, between every two bytes, and
    // between the 407 line and its header.
    struct Case {
        const char* name;
        std::vector<Step> reply;
    } cases[] = {
        {"status split inside the code", {send("HTTP/1.1 2"), sleep(50), send("00 OK\r\n\r\n")}},
        {"one byte at a time", trickle(ok, 1, 2)},
        {"split inside the headers", {send(ok.substr(0, 45)), sleep(80), send(ok.substr(45))}},
        {"407 header late", {send("HTTP/1.1 407 X\r\n"), sleep(60), send("Proxy-Authenticate: Basic\r\n\r\n")}},
    };
    for (Case& c : cases) {
        std::vector<Step> script{recv(sizeof kPlainRequest - 1)};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        HttpRun r = run_http(script);
        // The name decides the expected result: the 407 row wants the Basic error, the others 0.
        // Renaming that row without changing the string here would make it fail.
        EXPECT_EQ(std::string(c.name) == "407 header late" ? YHTTPPROXY_ERR_AUTH_BASIC : 0, r.rc) << c.name;
    }
}

TEST(HttpTunnel, BytesAfterTheHeadersStayInTheStream) {
    // the first PDU bytes arrive in the same segment as the end of the reply
    HttpRun r = run_http({recv(sizeof kPlainRequest - 1), send("HTTP/1.1 200 OK\r\nVia: p\r\n\r\nPDU1"),
                          sleep(30), send("PDU2")},
                         1000, "", "", 8);
    // A handshake that read in large blocks would still return 0 here; only the 8 bytes read
    // afterwards show whether "PDU1" was swallowed.
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("PDU1PDU2", r.after);
}

TEST(HttpTunnel, FailuresOfTheProxy) {
    // The close comes after 11 bytes, inside the status code, so the partial reply must end as a
    // receive error and not as a bad status.
    HttpRun closed = run_http({recv(sizeof kPlainRequest - 1), send("HTTP/1.1 20"), close()});
    EXPECT_EQ(YHTTPPROXY_ERR_RECV, closed.rc);

    // 600 bytes without a line end: the size limit has to stop the reading, since no status line
    // ever completes.
    HttpRun junk = run_http({recv(sizeof kPlainRequest - 1), send(std::string(600, 'x'))});
    EXPECT_EQ(YHTTPPROXY_ERR_TOOLONG, junk.rc);

    // This head is well formed with status 200 but 17 + 3 + 520 + 4 = 544 bytes long. The limit
    // covers the headers too, and a good status does not lift it.
    HttpRun long_headers = run_http({recv(sizeof kPlainRequest - 1),
                                     send("HTTP/1.1 200 OK\r\nX: " + std::string(520, 'a') + "\r\n\r\n")});
    EXPECT_EQ(YHTTPPROXY_ERR_TOOLONG, long_headers.rc);
}

TEST(HttpTunnel, OneDeadlineForTheWholeReply) {
    // silent proxy: twice the block's time-out
    HttpRun silent = run_http({recv(sizeof kPlainRequest - 1)}, 150);
    EXPECT_EQ(YHTTPPROXY_ERR_TIMEOUT, silent.rc);
    // Twice 150 is 300 ms; the lower bound of 250 allows for timer error, the upper one for a slow
    // machine.
    EXPECT_GE(silent.elapsed_ms, 250);
    EXPECT_LT(silent.elapsed_ms, 1500);

    // a proxy that trickles a byte every 40 ms never resets the clock
    std::vector<Step> script{recv(sizeof kPlainRequest - 1)};
    // The 228 bytes would take about 9 s to arrive, so a limit applied to each read separately
    // would go far past the 1500 ms bound below.
    auto slow = trickle("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n", 1, 40);
    script.insert(script.end(), slow.begin(), slow.end());
    HttpRun trickled = run_http(script, 150);
    EXPECT_EQ(YHTTPPROXY_ERR_TIMEOUT, trickled.rc);
    EXPECT_LT(trickled.elapsed_ms, 1500);
}

TEST(HttpTunnel, CreateRefusesBadBlocks) {
    // Each edit spoils one field of a block that is otherwise valid, so the code returned can be
    // traced to that field. In "unterminated" a colon is put at index 3, so that a missing colon
    // cannot be the reason for the refusal.
    struct Case {
        const char* name;
        void (*edit)(YHTTPPROXYPARAM*);
        int rc;
    } cases[] = {
        {"empty proxy", [](YHTTPPROXYPARAM* p) { p->szProxyAddr[0] = 0; }, YHTTPPROXY_ERR_PROXYADDR},
        {"no colon", [](YHTTPPROXYPARAM* p) { std::strcpy(p->szProxyAddr, "127.0.0.1"); }, YHTTPPROXY_ERR_PROXYADDR},
        {"unterminated", [](YHTTPPROXYPARAM* p) { std::memset(p->szProxyAddr, '1', 64); p->szProxyAddr[3] = ':'; },
         YHTTPPROXY_ERR_PROXYADDR},
        {"target 0", [](YHTTPPROXYPARAM* p) { p->dwDstIP = 0; }, YHTTPPROXY_ERR_DSTADDR},
        {"target none", [](YHTTPPROXYPARAM* p) { p->dwDstIP = 0xFFFFFFFFu; }, YHTTPPROXY_ERR_DSTADDR},
        {"port 0", [](YHTTPPROXYPARAM* p) { p->wDstPort = 0; }, YHTTPPROXY_ERR_DSTADDR},
    };
    for (const Case& c : cases) {
        // Made anew for every row, so one edit does not carry over to the next. Port 8080 is never
        // contacted, as create opens no connection.
        YHTTPPROXYPARAM prm = http_param(8080, 9000);
        c.edit(&prm);
        // A non-null start value shows that a failed create itself sets the pointer to null. The
        // value is never dereferenced.
        YHTTPPROXY* px = reinterpret_cast<YHTTPPROXY*>(1);
        EXPECT_EQ(c.rc, yhttpproxy_create(&px, &prm)) << c.name;
        EXPECT_EQ(nullptr, px) << c.name;
    }
    // A time-out of 0 is accepted and becomes 3000, and the socket stays -1 until a connect
    // succeeds.
    YHTTPPROXYPARAM prm = http_param(8080, 9000, 0);
    YHTTPPROXY* px = nullptr;
    ASSERT_EQ(0, yhttpproxy_create(&px, &prm));
    EXPECT_EQ(3000, px->stParam.iTimeout);
    EXPECT_EQ(-1, yhttpproxy_get_sock(px));
    yhttpproxy_free(&px);
}

TEST(HttpTunnel, ConnectToClosedProxyPort) {
    // Create succeeds because the address is well formed; the closed port only shows at the
    // connect.
    YHTTPPROXYPARAM prm = http_param(closed_port(), 9000);
    YHTTPPROXY* px = nullptr;
    ASSERT_EQ(0, yhttpproxy_create(&px, &prm));
    EXPECT_EQ(YHTTPPROXY_ERR_CONNECT, yhttpproxy_connect(px, 1000));
    yhttpproxy_free(&px);
}

TEST(HttpTunnel, HandshakeBasicAlwaysAuthorizes) {
    ScriptedPeer peer({recv(sizeof kAuthRequest - 1), send("HTTP/1.1 407 X\r\nProxy-Authenticate: Basic\r\n\r\n")});
    YHTTPPROXYPARAM prm = http_param(peer.port(), 9000, 500, "user", "pass");
    YHTTPPROXY* px = nullptr;
    ASSERT_EQ(0, yhttpproxy_create(&px, &prm));
    ASSERT_GE(yhttpproxy_connect(px, 1000), 0);
    // The same 407 makes yhttpproxy_handshake return YHTTPPROXY_ERR_AUTH_BASIC. The basic variant
    // has already sent the credentials and reports its own status error instead.
    EXPECT_EQ(YHTTPPROXY_ERR_B_STATUS, yhttpproxy_handshake_basic(px, 500));
    yhttpproxy_free(&px);
    peer.wait_done(500);
    EXPECT_EQ(kAuthRequest, peer.received());

    // Without a user the basic handshake has nothing to send, so it is refused before any traffic.
    YHTTPPROXYPARAM nouser = http_param(1, 9000);
    ASSERT_EQ(0, yhttpproxy_create(&px, &nouser));
    px->iSock = 0;  // never used: the check comes first
    EXPECT_EQ(YHTTPPROXY_ERR_AUTH_BASIC, yhttpproxy_handshake_basic(px, 500));
    // Back to -1, the value for no socket, so that the free below does not get descriptor 0, which
    // this object does not own.
    px->iSock = -1;
    yhttpproxy_free(&px);
}

TEST(Base64, EncodeVectors) {
    // The inputs cover remainders of 0, 1 and 2 bytes, which give no, two and one "=". The bytes
    // above 0x7F show that input is taken as unsigned, and "//4=" also reaches the last character
    // of the alphabet.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="}, {"\xE4\xBD\xA0", "5L2g"},
    };
    for (const Case& c : cases) {
        char out[64];
        // Set again for every row, since the call overwrites the capacity with the length written.
        int len = sizeof out;
        ASSERT_EQ(0, yhttpproxy_base64_encode((const unsigned char*)c.in.data(), (int)c.in.size(), out, &len, 0));
        EXPECT_EQ(c.out, std::string(out, len)) << c.in;
    }
    char small[8];
    // One byte needs 4 characters, so a capacity of 3 is refused.
    int len = 3;
    EXPECT_EQ(-1, yhttpproxy_base64_encode((const unsigned char*)"a", 1, small, &len, 0));
    // Four bytes need 8 characters. The array has room for them, but the capacity passed in is
    // what counts.
    len = 7;
    EXPECT_EQ(-1, yhttpproxy_base64_encode((const unsigned char*)"abcd", 4, small, &len, 0));

    // line flag: "\r\n" after every 76 output characters
    std::string in(114, 'a');  // 152 output characters
    char out[300];
    len = sizeof out;
    ASSERT_EQ(0, yhttpproxy_base64_encode((const unsigned char*)in.data(), (int)in.size(), out, &len, 1));
    std::string s(out, len);
    // 114 bytes make 152 characters, two full lines of 76, and each gets its break, the last one
    // too: 152 + 4 = 156. This must be an ASSERT, because substr throws when its start lies beyond
    // the end.
    ASSERT_EQ(156, len);
    EXPECT_EQ("\r\n", s.substr(76, 2));
    EXPECT_EQ("\r\n", s.substr(154, 2));
}

TEST(Base64, DecodeVectorsAndRefusals) {
    // The 76 characters "A" decode to 57 zero bytes and "Zm9v" to "foo", 60 in all. "Zg==Zg=="
    // shows that padding does not end the input. A foreign character or an early break gives -2,
    // one character left over -3 and two left over -1. Expected strings with zero bytes need an
    // explicit length, or they would stop at the first one.
    struct Case {
        std::string in;
        int rc;
        std::string out;
    } cases[] = {
        // every group gives 3 bytes, "=" counting as 0
        {"Zm9vYmFy", 0, "foobar"}, {"Zg==", 0, std::string("f\0\0", 3)}, {"Zm8=", 0, std::string("fo\0", 3)},
        {"//4=", 0, std::string("\xFF\xFE\0", 3)}, {"Zg==Zg==", 0, std::string("f\0\0f\0\0", 6)},
        // a line break only after 76 characters
        {"Zm9v\r\nYmFy", -2, ""}, {std::string(76, 'A') + "\r\nZm9v", 0, std::string(57, '\0') + "foo"},
        {"Zm9v!mFy", -2, ""}, {"Zm9vY", -3, ""}, {"Zg", -1, ""},
    };
    for (const Case& c : cases) {
        unsigned char out[128];
        // Reset for each row, because the call replaces the capacity with the decoded length.
        int len = sizeof out;
        EXPECT_EQ(c.rc, yhttpproxy_base64_decode(c.in.data(), (int)c.in.size(), out, &len)) << c.in;
        // The output is compared only on success; the empty strings in the refused rows are
        // fillers.
        if (c.rc == 0) {
            EXPECT_EQ(c.out, std::string((char*)out, len)) << c.in;
        }
    }
    unsigned char out[4];
    // Eight characters decode to 6 bytes, so room for 4 is refused.
    int len = 4;
    EXPECT_EQ(-1, yhttpproxy_base64_decode("Zm9vYmFy", 8, out, &len));
}

// ---- real tinyproxy ----

namespace {

// Returns the handshake result. With echo set and the tunnel open, it also sends 18 bytes through
// and stores what comes back; callers that expect a refusal pass nullptr. The object is freed on
// both paths.
int tiny_handshake(int proxy_port, int target_port, const char* user, const char* pass, std::string* echo) {
    YHTTPPROXYPARAM prm = http_param(proxy_port, target_port, 2000, user, pass);
    YHTTPPROXY* px = nullptr;
    EXPECT_EQ(0, yhttpproxy_create(&px, &prm));
    EXPECT_GE(yhttpproxy_connect(px, 2000), 0);
    int rc = yhttpproxy_handshake(px, 0);
    if (rc == 0 && echo) {
        send_all(yhttpproxy_get_sock(px), "through the tunnel");
        *echo = recv_n(yhttpproxy_get_sock(px), 18, 2000);
    }
    yhttpproxy_free(&px);
    return rc;
}

}  // namespace

TEST(HttpTunnelTinyproxy, OpensTunnelToEchoTarget) {
    RealProxies rp;
    LW_SKIP_WITHOUT_PROXIES(rp);
    // The target listens on a port between target_first and target_last, the range the proxy lets
    // CONNECT reach. A port of 0 means that none was obtained.
    EchoServer target(rp.target_first, rp.target_last);
    ASSERT_NE(0, target.port());
    std::string echo;
    EXPECT_EQ(0, tiny_handshake(rp.tinyproxy, target.port(), "", "", &echo));
    EXPECT_EQ("through the tunnel", echo);
    // Cleared so that the second comparison cannot pass on the text left by the first tunnel.
    echo.clear();
    EXPECT_EQ(0, tiny_handshake(rp.tinyproxy_auth, target.port(), rp.user.c_str(), rp.pass.c_str(), &echo));
    EXPECT_EQ("through the tunnel", echo);
}

TEST(HttpTunnelTinyproxy, RefusalsOfTheRealProxy) {
    RealProxies rp;
    LW_SKIP_WITHOUT_PROXIES(rp);
    // The target is really listening, so the first two refusals come from the proxy's credential
    // check and not from a dead port.
    EchoServer target(rp.target_first, rp.target_last);
    ASSERT_NE(0, target.port());
    // no credentials: 407 asking for Basic
    EXPECT_EQ(YHTTPPROXY_ERR_AUTH_BASIC, tiny_handshake(rp.tinyproxy_auth, target.port(), "", "", nullptr));
    // a wrong password: tinyproxy answers 401, a status other than 200 and 407
    EXPECT_EQ(YHTTPPROXY_ERR_STATUS, tiny_handshake(rp.tinyproxy_auth, target.port(), rp.user.c_str(), "wrong", nullptr));
    // closed target port inside the allowed range: 500
    uint16_t closed = closed_port(rp.target_first, rp.target_last);
    // 0 would mean that no closed port was found in the range, and the next check would then test
    // something else.
    ASSERT_NE(0, closed);
    EXPECT_EQ(YHTTPPROXY_ERR_STATUS, tiny_handshake(rp.tinyproxy, closed, "", "", nullptr));
    // a port the proxy does not allow for CONNECT: 403
    EXPECT_EQ(YHTTPPROXY_ERR_STATUS, tiny_handshake(rp.tinyproxy, rp.target_last + 1, "", "", nullptr));
}
