// Login and relay exchanges end to end against the test connection server,
// for every encryption method and both signature kinds; game messages and
// ZEV messages under the session key; STOP, a dropped connection, frames in
// pieces, a silent server and malformed PDUs during the login.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "connsvr_process.h"
#include "pdu_test_util.h"

using namespace pdutest;

namespace {

const char kKey[17] = "0123456789ABCDEF";
const char kSessionKey[17] = "SESSIONKEY-01234";
const char kIdent[17] = "IDENTIDENTIDENT1";

struct Client {
    HWZCLT h = nullptr;
    explicit Client(const connsvr::Process& srv) {
        if (ywzapi_connect(srv.address().c_str(), 2000, &h) >= 0) ywzapi_set_metas(h, game_meta(), game_meta());
    }
    ~Client() { ywzapi_free(&h); }
};

YPDUHEAD* head() {
    static YPDUHEAD h;
    return &h;
}

struct Login {
    int method;
    int auth_type;
};

class LoginExchange : public ::testing::TestWithParam<Login> {};

TEST_P(LoginExchange, LogsInAndEchoesGameMessagesUnderTheSessionKey) {
    const Login l = GetParam();
    connsvr::Process srv("--uin 10001 --script syn,queinfo:3:10:5,ident,chgskey,echo");
    ASSERT_NE(srv.port(), 0);
    Client c(srv);
    ASSERT_NE(c.h, nullptr);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, l.auth_type, 3000, l.method, 77), 0)
        << ywzapi_get_error(c.h);
    int pos = 0;
    char ident[16];
    ywzapi_get_identinfo(c.h, &pos, ident);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(std::string(ident, 16), kIdent);
    char key[16];
    if (l.method) {
        ASSERT_EQ(ywzapi_get_gamekey(c.h, key), 0);
        EXPECT_EQ(std::string(key, 16), kSessionKey);
    }

    for (int i = 0; i < 3; ++i) {
        YPDUIDENTINFO m, back;
        m.iPos = 1000 + i;
        memcpy(m.szIdent, "game message ...", 16);
        ASSERT_EQ(ywzapi_send_msg(c.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
        int len = sizeof back, r = 0;
        for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_msg(c.h, head(), (char*)&back, &len, 500);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(head()->stBase.bCmd, YPDU_CMD_NONE);
        EXPECT_EQ(len, 20);
        EXPECT_EQ(back.iPos, 1000 + i);
    }
    ywzapi_init_head(head())->stBase.bCmd = YPDU_CMD_CLOSE;
    ASSERT_EQ(ywzapi_send_msg(c.h, head(), nullptr, 0, 1000), 0);

    char expect[96];
    snprintf(expect, sizeof expect, "auth uin=10001 type=%d method=%d service=77 ok", l.auth_type, l.method);
    EXPECT_EQ(srv.wait_for("auth", 3000), expect);
    EXPECT_EQ(srv.wait_for("synack", 3000), "synack ok");
    EXPECT_EQ(srv.wait_for("game", 3000).substr(0, 9), "game seq=");
    EXPECT_EQ(srv.wait_for("close", 3000), "close");
    EXPECT_EQ(srv.wait_for("stop", 200), "");  // the server found no fault, sequence numbers included
}

INSTANTIATE_TEST_SUITE_P(Methods, LoginExchange,
                         ::testing::Values(Login{0, 1}, Login{2, 1}, Login{3, 1}, Login{4, 1}, Login{0, 3},
                                           Login{2, 3}, Login{3, 3}, Login{4, 3}, Login{2, 2}),
                         [](const ::testing::TestParamInfo<Login>& i) {
                             return "method" + std::to_string(i.param.method) + "_auth" +
                                    std::to_string(i.param.auth_type);
                         });

class RelayExchange : public ::testing::TestWithParam<int> {};

TEST_P(RelayExchange, ReconnectsWithTheSavedIdentity) {
    const int method = GetParam();
    connsvr::Process srv("--uin 10001 --ident 9:NEWIDENT-0123456 --conns 2 --script ident,echo");
    // the server takes identity 9 now; the client presents it on the second connection
    {
        Client c(srv);
        EXPECT_EQ(ywzapi_relay(c.h, 10001, 7, kSessionKey, kIdent, 3000, 2, method), -1);
        EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_INVALID_PKG);  // STOP came, not IDENT
        EXPECT_EQ(srv.wait_for("relay", 3000), "relay uin=10001 pos=7 type=2 method=" + std::to_string(method) + " bad");
        EXPECT_EQ(srv.wait_for("stop", 3000), "stop 14");
    }
    Client c(srv);
    ASSERT_EQ(ywzapi_relay(c.h, 10001, 9, kSessionKey, "NEWIDENT-0123456", 3000, 2, method), 0);
    int pos = 0;
    char ident[16];
    ywzapi_get_identinfo(c.h, &pos, ident);
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(std::string(ident, 16), "NEWIDENT-0123456");
    EXPECT_EQ(srv.wait_for("relay", 3000), "relay uin=10001 pos=9 type=2 method=" + std::to_string(method) + " ok");
    // game messages continue under the relay key
    YPDUIDENTINFO m = {42, {}}, back;
    ASSERT_EQ(ywzapi_send_msg(c.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
    int len = sizeof back, r = 0;
    for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_msg(c.h, head(), (char*)&back, &len, 500);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(back.iPos, 42);
}

INSTANTIATE_TEST_SUITE_P(Methods, RelayExchange, ::testing::Values(0, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "method" + std::to_string(i.param); });

struct Failing {
    const char* name;
    const char* script;
    int timeout;
    int error;
};

class FailingLogin : public ::testing::TestWithParam<Failing> {};

TEST_P(FailingLogin, EndsWithAnErrorIndex) {
    const Failing f = GetParam();
    connsvr::Process srv(std::string("--script ") + f.script);
    Client c(srv);
    EXPECT_LT(ywzapi_handshake(c.h, 10001, kKey, 3, f.timeout, 2, 77), 0);
    EXPECT_EQ(ywzapi_get_error(c.h), f.error);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FailingLogin,
    ::testing::Values(Failing{"stop", "queinfo:1:2:3,stop:5", 3000, YWZAPI_ERR_RECV_STOP},
                      Failing{"dropAfterSyn", "syn,drop", 3000, YWZAPI_ERR_RECV_NETWORK},
                      Failing{"silent", "ident,delay:2000", 500, YWZAPI_ERR_RECV_TIMEOUT},
                      Failing{"badMagic", "badmagic", 3000, YWZAPI_ERR_HEAD_NTOH},
                      Failing{"oversized", "oversize:2000000", 3000, YWZAPI_ERR_RECV_BUF_FULL},
                      Failing{"wrongSessionKeyLength", "chgskey:SHORTKEY", 3000, YWZAPI_ERR_DECRYPT_HEAD}),
    [](const ::testing::TestParamInfo<Failing>& i) { return std::string(i.param.name); });

TEST(Exchange, ALoginInSmallPiecesSucceeds) {
    connsvr::Process srv("--script split:5,syn,queinfo:1:1:1,ident,chgskey,expect:13");
    Client c(srv);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 1, 3000, 4, 0), 0) << ywzapi_get_error(c.h);
    ywzapi_init_head(head())->stBase.bCmd = YPDU_CMD_CLOSE;
    ASSERT_EQ(ywzapi_send_msg(c.h, head(), nullptr, 0, 1000), 0);
    EXPECT_EQ(srv.wait_for("got", 3000), "got cmd=13 len=0");
}

TEST(Exchange, AWrongAccountKeyIsRefusedByTheServer) {
    connsvr::Process srv("--key WRONGKEY-0123456 --script syn");
    Client c(srv);
    EXPECT_EQ(ywzapi_handshake(c.h, 10001, kKey, 3, 3000, 2, 0), -1);
    EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_RECV_STOP);
    EXPECT_EQ(srv.wait_for("stop", 3000), "stop 8");
}

std::vector<std::string>* g_log;

int capture(HWZCLT, int priority, void*, const char* format, va_list ap) {
    char line[512];
    vsnprintf(line, sizeof line, format, ap);
    g_log->push_back(std::to_string(priority) + " " + format + " " + line);
    return 0;
}

TEST(Exchange, LogLinesCarryOnlyASourceLocation) {
    connsvr::Process srv("--script syn,ident,chgskey,echo");
    Client c(srv);
    std::vector<std::string> log;
    g_log = &log;
    ASSERT_EQ(ywzapi_set_log_callback(c.h, capture, -1, nullptr), 0);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 3, 3000, 2, 0), 0);
    char body[8];
    int len = sizeof body;
    EXPECT_EQ(ywzapi_decode_raw_msg(c.h, head(), body, &len), 0);
    ywzapi_set_gamekey(c.h, kKey, 9);
    EXPECT_EQ(ywzapi_send_msg(c.h, nullptr, nullptr, 0, 1000), -4);  // a failure is logged too
    ASSERT_GE(log.size(), 5u);
    for (const std::string& l : log) {
        EXPECT_NE(l.find(" %s:%d:%s() ywzapi_msg.c:"), std::string::npos) << l;
        for (const char* secret : {kKey, kSessionKey, kIdent, "HHHH", "RANDSTR"})
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    EXPECT_EQ(log.back().substr(0, 4), "300 ");
    ywzapi_free(&c.h);
}

std::string zevra(HWZCLT h, const YPDUHEAD* hd) {
    char buf[4096];
    char* out = buf;
    int len = sizeof buf;
    if (ywzapi_decrypt(h, (const char*)hd->stExt.stZevVerifyRsp.szZevraBuffer, hd->stExt.stZevVerifyRsp.wLen, &out,
                       &len, 0, 1) != 0)
        return "<bad>";
    return std::string(out, len);
}

TEST(Exchange, ZevQueryAndVerificationTravelUnderTheSessionKey) {
    connsvr::Process srv("--script ident,chgskey,zevquery:00020021aabb,zevverify:0300112233,echo");
    Client c(srv);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 3, 3000, 3, 0), 0);
    char body[64];
    int len = sizeof body, r = 0;
    for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_raw_msg(c.h, head(), body, &len, 500);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(head()->stBase.bCmd, YPDU_CMD_ZEV_QUERYRSP);
    EXPECT_EQ(zevra(c.h, head()), std::string("\x00\x02\x00\x21\xaa\xbb", 6));

    static YPDUHEAD req;
    ywzapi_init_head(&req)->stBase.bCmd = YPDU_CMD_ZEV_VERIFYREQ;
    char* out = (char*)req.stExt.stZevVerifyReq.szZevraBuffer;
    int olen = sizeof req.stExt.stZevVerifyReq.szZevraBuffer;
    ASSERT_EQ(ywzapi_encrypt(c.h, "\x00\x00\x00\x01\x00\x02" "AB", 8, &out, &olen, 1), 0);
    req.stExt.stZevVerifyReq.wLen = (uint16_t)olen;
    ASSERT_EQ(ywzapi_send_msg(c.h, &req, nullptr, 0, 1000), 0);
    EXPECT_EQ(srv.wait_for("zevverify", 3000), "zevverify 0000000100024142");

    len = sizeof body, r = 0;
    for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_raw_msg(c.h, head(), body, &len, 500);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(head()->stBase.bCmd, YPDU_CMD_ZEV_VERIFYRSP);
    EXPECT_EQ(zevra(c.h, head()), std::string("\x03\x00\x11\x22\x33", 5));
}

TEST(Exchange, PlainAndGameBodiesFromTheServer) {
    connsvr::Process srv("--script ident,chgskey,plain:as-is,game:sealed,delay:300");
    Client c(srv);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 3, 3000, 2, 0), 0);
    for (const char* want : {"as-is", "sealed"}) {
        char body[64];
        int len = sizeof body, r = 0;
        for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_raw_msg(c.h, head(), body, &len, 500);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(std::string(body, len), want);
    }
}

}  // namespace
