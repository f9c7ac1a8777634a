// Gateway route request and reply through a scripted fake gateway: exact
// request bytes, results, bad and split replies, the deadline, and log lines.
#include <gtest/gtest.h>

#include <cstdio>

#include "../support/api_bytes.h"
#include "scripted_peer.h"
#include "tunnel_env.h"

using namespace lwpeer;
using namespace lwtest;

namespace {

WinsockUse g_ws;

// Each entry keeps the priority beside the formatted line, so a test can check the level as well
// as the text. all() joins the lines for substring searches.
struct LogSink {
    std::vector<std::pair<int, std::string>> lines;
    std::string all() const {
        std::string s;
        for (auto& l : lines) s += l.second + "\n";
        return s;
    }
};

int capture(int prio, void* user, const char* fmt, va_list ap) {
    // A longer line is cut to 2047 characters and still terminated, so any text a test looks for
    // must lie within that.
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<LogSink*>(user)->lines.emplace_back(prio, buf);
    return 0;
}

using apibytes::be32;

// a route reply: command, length field, result, OS error, text
std::string reply(int cmd, uint32_t len, int32_t result, int32_t oserr, const std::string& text) {
    // The casts keep the two's complement pattern, so a result of -3 goes out as 0xFFFFFFFD.
    // Nothing ties len to the size of text, which lets a test announce a false length.
    std::string r = bytes({0x5F, 1, cmd, 0}) + be32(len) + be32((uint32_t)result) + be32((uint32_t)oserr) + text;
    return r;
}
std::string reply(int32_t result, const std::string& text = "") {
    // The length field counts the 16 header bytes too: "no route" gives 16 + 8 = 24.
    return reply(202, 16 + (uint32_t)text.size(), result, 0, text);
}

// 0xC9 is command 201, 0x14 the whole length of 20, 0x04D2 service 1234, 0x2328 port 9000, then
// comes 127.0.0.1. The values must agree with the arguments run_gw gives to gw_param.
const std::string kRequest =
    bytes({0x5F, 0x01, 0xC9, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x04, 0xD2, 0x01, 0x00, 0x23, 0x28, 0x7F, 0x00, 0x00, 0x01});

struct GwRun {
    int rc = 1;
    int elapsed_ms = 0;
    std::string sent_by_client;
    std::string after;
    LogSink log;
};

GwRun run_gw(std::vector<Step> script, int timeout = 1000, int read_after = 0) {
    ScriptedPeer peer(std::move(script));
    GwRun out;
    // The block holds a pointer to out.log, so the log must outlive gw; gw is freed before out is
    // returned.
    YGWPROXYPARAM prm = gw_param(peer.port(), 9000, 1234, timeout, capture, &out.log);
    YGWPROXY* gw = nullptr;
    // Only the EXPECT macros work here, since ASSERT returns without a value and this function has
    // one to return.
    EXPECT_EQ(0, ygw_create(&gw, &prm));
    EXPECT_GE(ygw_connect(gw, 1000), 0);
    // Started after the connect, so elapsed_ms covers the route exchange alone and can be held
    // against its deadline.
    Stopwatch sw;
    out.rc = ygw_do_tcpconnect(gw, 0);
    out.elapsed_ms = sw.ms();
    if (read_after) out.after = recv_n(ygw_get_sock(gw), read_after, 1000);
    ygw_free(&gw);
    EXPECT_EQ(nullptr, gw);
    peer.wait_done(500);
    out.sent_by_client = peer.received();
    return out;
}

}  // namespace

TEST(Gateway, RouteRequestBytesAndSuccess) {
    // The reply and the first tunnel bytes leave in one send. A client that read past the 16 reply
    // bytes would leave nothing for the later read of 3.
    GwRun r = run_gw({recv(20), send(reply(0) + "PDU")}, 1000, 3);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(kRequest, r.sent_by_client);
    EXPECT_EQ("PDU", r.after);  // nothing after the reply was taken
    std::string log = r.log.all();
    EXPECT_NE(std::string::npos, log.find("[ygw_do_tcpconnect] Success to send route request msg to proxy: Cmd = 201, "
                                          "ServiceID = 1234, AddrType = 1, MsgLen = 20, SvrAddr = 127.0.0.1:9000"));
    EXPECT_NE(std::string::npos,
              log.find("[ygw_do_tcpconnect] Success to connect to real server: SvrAddr = 127.0.0.1:9000"));
}

TEST(Gateway, Replies) {
    // In "length 300" only the 16 header bytes are sent, so the refusal has to come from the
    // length field without waiting for text. The longest text of 256 bytes makes a length of 272.
    // The cut at 14 bytes falls inside the OS error field, which takes bytes 12 to 15.
    struct Case {
        const char* name;
        std::vector<Step> script;
        int rc;
    } cases[] = {
        {"result 5", {recv(20), send(reply(5, "no route"))}, -5},
        {"negative result is a failure", {recv(20), send(reply(-3, "bad"))}, YGW_ERR_RESULT},
        {"length 300", {recv(20), send(reply(202, 300, 0, 0, ""))}, YGW_ERR_TOOLONG},
        {"command 203", {recv(20), send(reply(203, 16, 0, 0, ""))}, YGW_ERR_CMD},
        {"pieces of 4 bytes", {}, 0},
        {"closed inside the reply", {recv(20), send(reply(5, "no route").substr(0, 14)), close()}, YGW_ERR_RECV},
        {"closed before the reply", {recv(20), close()}, YGW_ERR_RECV},
        {"longest text", {recv(20), send(reply(7, std::string(256, 't')))}, -7},
    };
    auto pieces = trickle(reply(0, "ok"), 4, 20);
    // Index 4 is the "pieces of 4 bytes" row, so a row added or moved above it must change this
    // index. The 18-byte reply goes out as four pieces of 4 and one of 2.
    cases[4].script = {recv(20)};
    cases[4].script.insert(cases[4].script.end(), pieces.begin(), pieces.end());
    for (Case& c : cases) {
        GwRun r = run_gw(c.script);
        EXPECT_EQ(c.rc, r.rc) << c.name;
    }
}

TEST(Gateway, FailureLogsCarryTheTextEscapedAndBounded) {
    // The literal has 11 characters; a length of 12 takes in its terminating NUL as well, and
    // matches the 16 + 12 announced.
    GwRun r = run_gw({recv(20), send(reply(202, 16 + 12, 5, 111, std::string("no\r\nroute\x01\\", 12)))});
    EXPECT_EQ(-5, r.rc);
    std::string log = r.log.all();
    EXPECT_NE(std::string::npos,
              log.find("[ygw_do_tcpconnect] Failed to connect to real server: SvrAddr = 127.0.0.1:9000, Result = 5, "
                       "OSErrCode = 111, ErrMsg = no\\x0d\\x0aroute\\x01\\\\"))
        << log;
    for (auto& l : r.log.lines) {
        if (l.second.find("Failed") != std::string::npos) {
            EXPECT_EQ(YGW_LOG_FAIL, l.first);
        }
    }
}

TEST(Gateway, OneDeadlineForTheWholeReply) {
    GwRun silent = run_gw({recv(20)}, 150);
    EXPECT_EQ(YGW_ERR_TIMEOUT, silent.rc);
    // The deadline is 2 * 150 = 300 ms; the bound of 250 leaves room for timer error.
    EXPECT_GE(silent.elapsed_ms, 250);  // twice the block's time-out
    EXPECT_LT(silent.elapsed_ms, 1500);
    EXPECT_NE(std::string::npos, silent.log.all().find("[ygw_do_tcpconnect] Recv from proxy timeouted"));

    std::vector<Step> script{recv(20)};
    // 56 bytes at one per 30 ms need about 1.7 s. A clock restarted by each byte would let the
    // reply finish with 0 instead of timing out.
    auto slow = trickle(reply(0, std::string(40, 'x')), 1, 30);
    script.insert(script.end(), slow.begin(), slow.end());
    GwRun trickled = run_gw(script, 150);
    EXPECT_EQ(YGW_ERR_TIMEOUT, trickled.rc);
    EXPECT_LT(trickled.elapsed_ms, 1500);
}

TEST(Gateway, CreateSocketsAndRefusals) {
    LogSink log;
    YGWPROXYPARAM prm = gw_param(1, 9000, 1, 0, capture, &log);
    prm.szProxyUrl[0] = 0;
    YGWPROXY* gw = nullptr;
    EXPECT_EQ(YGW_ERR_PROXYADDR, ygw_create(&gw, &prm));
    std::strcpy(prm.szProxyUrl, "127.0.0.1:1");
    prm.dwDstIP = 0;
    EXPECT_EQ(YGW_ERR_DSTADDR, ygw_create(&gw, &prm));
    EXPECT_EQ(nullptr, gw);
    EXPECT_NE(std::string::npos, log.all().find("[ygw_create] Invalid proxy url: "));
    EXPECT_NE(std::string::npos, log.all().find("[ygw_create] Invalid server addr: DstIP = 0, DstPort = "));

    prm = gw_param(closed_port(), 9000, 1, 0, capture, &log);
    ASSERT_EQ(0, ygw_create(&gw, &prm));
    // The block was made with a time-out of 0, which create replaces with 3000.
    EXPECT_EQ(3000, gw->stParam.iTimeout);
    EXPECT_EQ(YGW_ERR_CONNECT, ygw_connect(gw, 1000));
    EXPECT_EQ(-1, ygw_detach_sock(gw));
    // 77 is just a number to store and give back. It is detached again before ygw_free, so the
    // object holds no handle by then.
    ygw_attach_sock(gw, 77);
    EXPECT_EQ(77, ygw_get_sock(gw));
    EXPECT_EQ(77, ygw_detach_sock(gw));
    EXPECT_EQ(-1, ygw_get_sock(gw));
    ygw_free(&gw);

    // no callback: nothing is called, nothing breaks
    prm.pfnLog = nullptr;
    ygw_log(&prm, 300, "x %d", 1);
    ygw_log(nullptr, 300, "x %d", 1);
}
