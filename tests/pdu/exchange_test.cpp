// Login and relay exchanges end to end against the test connection server,
// for every encryption method and both signature kinds; game messages and
// ZEV messages under the session key; STOP, a dropped connection, frames in
// pieces, a silent server and malformed PDUs during the login.  Last, the
// server's own checks: a client whose PDUs carry a wrong version, HeadLen or
// EncHeadLen, a sequence number out of step, or a game signature with a
// stale time or another address is refused with the server's line.
#include <winsock2.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>

#include "connsvr_process.h"
#include "pdu_test_util.h"
#include "ycltapi/ywzapi_internal.h"

using namespace pdutest;

namespace {

// Each constant is sixteen characters plus the terminating zero. The test server is started
// without being told these values, so they have to equal its own defaults. A test that wants a
// mismatch overrides the server's side, as with --key WRONGKEY-0123456.
const char kKey[17] = "0123456789ABCDEF";
const char kSessionKey[17] = "SESSIONKEY-01234";
const char kIdent[17] = "IDENTIDENTIDENT1";

// Owns one connection handle for the length of a scope. When the connect fails, the metas are not
// set and the constructor reports nothing, so a test that needs the connection has to find out
// from h or from the login after it. The same meta serves both directions because the server
// echoes what it gets.
struct Client {
    HWZCLT h = nullptr;
    explicit Client(const connsvr::Process& srv) {
        if (ywzapi_connect(srv.address().c_str(), 2000, &h) >= 0) ywzapi_set_metas(h, game_meta(), game_meta());
    }
    // One test frees the handle itself before this runs, so ywzapi_free has to cope with being
    // called a second time through the same pointer.
    ~Client() { ywzapi_free(&h); }
};

// One head object shared by the tests of this file. A receive overwrites it, so its fields have to
// be read before the next call, and it needs ywzapi_init_head before it is filled for sending
// because it still holds the last PDU.
YPDUHEAD* head() {
    static YPDUHEAD h;
    return &h;
}

// One login combination. Auth type 3 is the unified signature, 1 and 2 are the game signature.
struct Login {
    int method;
    int auth_type;
};

class LoginExchange : public ::testing::TestWithParam<Login> {};

// Takes the handshake through challenge, queue notice, identity and session key, then checks the
// result from both ends: what the handle holds, and the lines the server printed.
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
    // The identity position the server hands out when it is not given --ident.
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(std::string(ident, 16), kIdent);
    char key[16];
    // Method 0 keeps no key, and ywzapi_get_gamekey answers -1 for it, so the session key can be
    // compared only for the encrypting methods.
    if (l.method) {
        ASSERT_EQ(ywzapi_get_gamekey(c.h, key), 0);
        EXPECT_EQ(std::string(key, 16), kSessionKey);
    }

    for (int i = 0; i < 3; ++i) {
        YPDUIDENTINFO m, back;
        // A different number in each round, 1000 to 1002, so a reply left over from an earlier
        // round cannot pass for the current one.
        m.iPos = 1000 + i;
        memcpy(m.szIdent, "game message ...", 16);
        ASSERT_EQ(ywzapi_send_msg(c.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
        int len = sizeof back, r = 0;
        // A result of 0 means no message yet and is tried again, while 1 or a negative value ends
        // the loop. With 20 rounds of 500 ms the wait is bounded at about ten seconds.
        for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_msg(c.h, head(), (char*)&back, &len, 500);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(head()->stBase.bCmd, YPDU_CMD_NONE);
        // The packed message: 4 bytes of iPos and 16 of szIdent. The sequence number in front of
        // it on the wire is not counted.
        EXPECT_EQ(len, 20);
        EXPECT_EQ(back.iPos, 1000 + i);
    }
    // The head still holds the last echo received, so it is set up afresh before it carries the
    // CLOSE.
    ywzapi_init_head(head())->stBase.bCmd = YPDU_CMD_CLOSE;
    ASSERT_EQ(ywzapi_send_msg(c.h, head(), nullptr, 0, 1000), 0);

    char expect[96];
    snprintf(expect, sizeof expect, "auth uin=10001 type=%d method=%d service=77 ok", l.auth_type, l.method);
    EXPECT_EQ(srv.wait_for("auth", 3000), expect);
    EXPECT_EQ(srv.wait_for("synack", 3000), "synack ok");
    // The number that follows depends on the connection's random first draw, so the comparison
    // stops after the nine characters of "game seq=".
    EXPECT_EQ(srv.wait_for("game", 3000).substr(0, 9), "game seq=");
    EXPECT_EQ(srv.wait_for("close", 3000), "close");
    EXPECT_EQ(srv.wait_for("stop", 200), "");  // the server found no fault, sequence numbers included
}

// Methods 0, 2, 3 and 4 run with auth types 1 and 3, and type 2 runs with method 2 alone. Login{2,
// 3} becomes the test name method2_auth3.
INSTANTIATE_TEST_SUITE_P(Methods, LoginExchange,
                         ::testing::Values(Login{0, 1}, Login{2, 1}, Login{3, 1}, Login{4, 1}, Login{0, 3},
                                           Login{2, 3}, Login{3, 3}, Login{4, 3}, Login{2, 2}),
                         [](const ::testing::TestParamInfo<Login>& i) {
                             return "method" + std::to_string(i.param.method) + "_auth" +
                                    std::to_string(i.param.auth_type);
                         });

class RelayExchange : public ::testing::TestWithParam<int> {};

// The first connection presents an identity the server does not hold and is refused, the second
// presents the right one and goes on to exchange a message. The two share one server process,
// hence --conns 2; the inner scope closes the first client before the second connects.
TEST_P(RelayExchange, ReconnectsWithTheSavedIdentity) {
    const int method = GetParam();
    connsvr::Process srv("--uin 10001 --ident 9:NEWIDENT-0123456 --conns 2 --script ident,echo");
    // the server takes identity 9 now; the client presents it on the second connection
    {
        Client c(srv);
        // Position 7 with kIdent is the identity of an ordinary login, while this server was
        // started with position 9 and another string.
        EXPECT_EQ(ywzapi_relay(c.h, 10001, 7, kSessionKey, kIdent, 3000, 2, method), -1);
        EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_INVALID_PKG);  // STOP came, not IDENT
        EXPECT_EQ(srv.wait_for("relay", 3000), "relay uin=10001 pos=7 type=2 method=" + std::to_string(method) + " bad");
        EXPECT_EQ(srv.wait_for("stop", 3000), "stop 14");
    }
    Client c(srv);
    // The script has no chgskey step, so the key given here remains the key for everything that
    // follows, the game message below included.
    ASSERT_EQ(ywzapi_relay(c.h, 10001, 9, kSessionKey, "NEWIDENT-0123456", 3000, 2, method), 0);
    int pos = 0;
    char ident[16];
    // The handle now reports the identity from the server's IDENT answer.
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

// One way for a login to fail: the server's script, the client's timeout in milliseconds, and the
// error index expected in the handle afterwards.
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
    // Only the sign of the result is checked here. The error index is what tells the failures
    // apart.
    EXPECT_LT(ywzapi_handshake(c.h, 10001, kKey, 3, f.timeout, 2, 77), 0);
    EXPECT_EQ(ywzapi_get_error(c.h), f.error);
}

// The silent case works by its two times: the server pauses 2000 ms after the identity while the
// client gives up after 500. In dropAfterSyn the connection ends in the middle of the login, which
// has to give the network error and not the timeout. SHORTKEY is 8 characters where a session key
// has 16.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FailingLogin,
    ::testing::Values(Failing{"stop", "queinfo:1:2:3,stop:5", 3000, YWZAPI_ERR_RECV_STOP},
                      Failing{"dropAfterSyn", "syn,drop", 3000, YWZAPI_ERR_RECV_NETWORK},
                      Failing{"silent", "ident,delay:2000", 500, YWZAPI_ERR_RECV_TIMEOUT},
                      Failing{"badMagic", "badmagic", 3000, YWZAPI_ERR_HEAD_NTOH},
                      Failing{"oversized", "oversize:2000000", 3000, YWZAPI_ERR_RECV_BUF_FULL},
                      Failing{"wrongSessionKeyLength", "chgskey:SHORTKEY", 3000, YWZAPI_ERR_DECRYPT_HEAD}),
    [](const ::testing::TestParamInfo<Failing>& i) { return std::string(i.param.name); });

// With pieces of 5 bytes even the 12-byte base head comes in three parts, 5, 5 and 2, so the
// client has to keep partial heads as well as partial bodies between reads.
TEST(Exchange, ALoginInSmallPiecesSucceeds) {
    connsvr::Process srv("--script split:5,syn,queinfo:1:1:1,ident,chgskey,expect:13");
    Client c(srv);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 1, 3000, 4, 0), 0) << ywzapi_get_error(c.h);
    ywzapi_init_head(head())->stBase.bCmd = YPDU_CMD_CLOSE;
    ASSERT_EQ(ywzapi_send_msg(c.h, head(), nullptr, 0, 1000), 0);
    // Command 13 is CLOSE. Its frame does carry an encrypted sequence number, but the length
    // printed is that of the message behind it, which is empty.
    EXPECT_EQ(srv.wait_for("got", 3000), "got cmd=13 len=0");
}

// The server is given another account key, so it cannot open the signature in the AUTH. It answers
// with STOP 8, the same reason a signature with a wrong time or address gets further down.
TEST(Exchange, AWrongAccountKeyIsRefusedByTheServer) {
    connsvr::Process srv("--key WRONGKEY-0123456 --script syn");
    Client c(srv);
    EXPECT_EQ(ywzapi_handshake(c.h, 10001, kKey, 3, 3000, 2, 0), -1);
    EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_RECV_STOP);
    EXPECT_EQ(srv.wait_for("stop", 3000), "stop 8");
}

// Where capture puts its lines. It points at a vector local to the test, so it is valid only until
// that test returns.
std::vector<std::string>* g_log;

// Keeps the priority, the raw format and the formatted text side by side, so a test can check the
// format itself and not just what it produced. Text beyond 511 characters is cut off by vsnprintf.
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
    // No whole frame is waiting in the receive buffer after the login, so the answer is 0 and not
    // an error.
    EXPECT_EQ(ywzapi_decode_raw_msg(c.h, head(), body, &len), 0);
    // Method 9 is unknown. The handle is left unable to encrypt, which makes the next send fail
    // and write a log line.
    ywzapi_set_gamekey(c.h, kKey, 9);
    EXPECT_EQ(ywzapi_send_msg(c.h, nullptr, nullptr, 0, 1000), -4);  // a failure is logged too
    // Makes sure the loop below has lines to look at, since it would pass on an empty log.
    ASSERT_GE(log.size(), 5u);
    for (const std::string& l : log) {
        // The searched text starts with the format and runs on into the formatted line, so it
        // matches only when the format ends right after %s:%d:%s(). A format with one more
        // argument, which might print data, would fail here.
        EXPECT_NE(l.find(" %s:%d:%s() ywzapi_msg.c:"), std::string::npos) << l;
        for (const char* secret : {kKey, kSessionKey, kIdent, "HHHH", "RANDSTR"})
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    // The last line comes from the failed send and has priority 300; the fourth character compared
    // is the space after the number.
    EXPECT_EQ(log.back().substr(0, 4), "300 ");
    // The vector was declared after the client and so is destroyed before it. Freeing the handle
    // here means that a line logged during the free still finds the vector alive.
    ywzapi_free(&c.h);
}

// Opens the encrypted ZEV data of a received head with the handle's current key. It is used for
// the query response too, although it reads the verify response's member, so it depends on the two
// being laid out alike in stExt. A failure gives "<bad>", which equals none of the expected
// strings.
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
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(zevra(c.h, head()), std::string("\x00\x02\x00\x21\xaa\xbb", 6));

    // A head of its own, as head() is the one that receives fill.
    static YPDUHEAD req;
    ywzapi_init_head(&req)->stBase.bCmd = YPDU_CMD_ZEV_VERIFYREQ;
    char* out = (char*)req.stExt.stZevVerifyReq.szZevraBuffer;
    // Room in the field on the way in, length of the encrypted data on the way out; that length
    // then becomes wLen.
    int olen = sizeof req.stExt.stZevVerifyReq.szZevraBuffer;
    // The literal is split before "AB" because A and B are hex digits and would otherwise be read
    // as part of \x02. The eight bytes are the six escapes and the two letters, which the server
    // prints as 41 and 42.
    ASSERT_EQ(ywzapi_encrypt(c.h, "\x00\x00\x00\x01\x00\x02" "AB", 8, &out, &olen, 1), 0);
    req.stExt.stZevVerifyReq.wLen = (uint16_t)olen;
    ASSERT_EQ(ywzapi_send_msg(c.h, &req, nullptr, 0, 1000), 0);
    EXPECT_EQ(srv.wait_for("zevverify", 3000), "zevverify 0000000100024142");

    // r has to go back to 0, since it is 1 from the first receive and the loop below would not run
    // at all. len was overwritten by that receive as well.
    len = sizeof body, r = 0;
    for (int n = 0; n < 20 && r == 0; ++n) r = ywzapi_recv_raw_msg(c.h, head(), body, &len, 500);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(head()->stBase.bCmd, YPDU_CMD_ZEV_VERIFYRSP);
    EXPECT_EQ(zevra(c.h, head()), std::string("\x03\x00\x11\x22\x33", 5));
}

// One body travels as it is and the other encrypted, and ywzapi_recv_raw_msg has to hand over both
// in the clear and in the order sent.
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

// ---- what the server refuses ---------------------------------------------------

YPDUIDENTINFO game_message(int pos) {
    YPDUIDENTINFO m;
    m.iPos = pos;
    memcpy(m.szIdent, "game message ...", 16);
    return m;
}

// A client logged in with the game signature under method 2.  Its frames are
// built as ywzapi_send_msg builds them (taking the next sequence number) and
// may be changed before they go out as they are.
struct LoggedIn : Client {
    bool ok = false;
    explicit LoggedIn(const connsvr::Process& srv) : Client(srv) {
        // The null check comes first, so a failed connect just leaves ok false. After a successful
        // login the frames below are built under the session key.
        ok = h && ywzapi_handshake(h, 10001, kKey, 1, 3000, 2, 0) == 0;
    }
    std::string frame(const YPDUHEAD* hd, const YPDUIDENTINFO* m) {
        int total = 0;
        // A null m gives a frame with no message, whose body is the sequence number alone. A
        // failed build returns an empty string, which the callers' size check catches.
        if (ywzapi_build_frame(h, hd, (const char*)m, m ? (int)sizeof *m : 0, 1, &total) != 0) return "";
        // A copy of the send buffer, so that a test can change the bytes without touching the
        // handle.
        return std::string(h->pszSendBuf, total);
    }
    bool send_raw(const std::string& b) {
        // Goes past the library straight to the socket. A partial send counts as a failure.
        return send((SOCKET)ywzapi_get_sock(h), b.data(), (int)b.size(), 0) == (int)b.size();
    }
    bool send_game(int pos) {
        YPDUIDENTINFO m = game_message(pos);
        return ywzapi_send_msg(h, nullptr, (const char*)&m, sizeof m, 1000) == 0;
    }
    // the reason of the STOP that comes next, -1 when none comes
    int stop_reason() {
        char body[64];
        // At most 20 waits of 200 ms, about four seconds. PDUs other than STOP, such as an echo
        // still under way, are passed over.
        for (int n = 0; n < 20; ++n) {
            int len = sizeof body, r = ywzapi_recv_raw_msg(h, head(), body, &len, 200);
            if (r < 0) return -1;
            if (r == 1 && head()->stBase.bCmd == YPDU_CMD_STOP) return head()->stExt.stStop.iStopReason;
        }
        return -1;
    }
};

// One change to a correct frame and the server's expected reaction. In rows where line is null the
// test returns before reason is looked at.
struct HeadFault {
    const char* name;
    int cmd;                                  // the PDU built: 0 game, 9 SYNACK, 11 ZEV request, 13 CLOSE
    std::function<void(std::string*, HWZCLT)> change;  // what is made wrong on the wire
    const char* line;                         // the beginning of the server's line; null: taken
    int reason;                               // the STOP's reason; -1: the connection is closed
};

// Overwrites four bytes in network order. In the base head HeadLen lies at offset 4 and BodyLen at
// 8, after the 0x55, version, command and EncHeadLen bytes, so set_be32(f, 4, 16) writes 00 00 00
// 10 over HeadLen.
void set_be32(std::string* f, size_t at, uint32_t v) { f->replace(at, 4, be32(v)); }

class ServerChecksHead : public ::testing::TestWithParam<HeadFault> {};

TEST_P(ServerChecksHead, AHeadLaidOutAgainstItsVersionIsRefused) {
    const HeadFault& row = GetParam();
    connsvr::Process srv("--script syn,ident,chgskey,echo");
    LoggedIn c(srv);
    ASSERT_TRUE(c.ok) << ywzapi_get_error(c.h);
    static YPDUHEAD hd;
    ywzapi_init_head(&hd)->stBase.bCmd = (uint8_t)row.cmd;
    // Gives a head of 12 + 1 + 16 = 29 bytes, the HeadLen in the expected error line.
    if (row.cmd == YPDU_CMD_SYNACK) hd.stExt.stSynAck.bLen = 16;
    // Gives a head of 12 + 2 + 2 = 16 bytes. At version 13 the same command lays out to the bare
    // 12, which is the contradiction the server reports.
    if (row.cmd == YPDU_CMD_ZEV_VERIFYREQ) hd.stExt.stZevVerifyReq.wLen = 2;
    YPDUIDENTINFO m = game_message(5);
    std::string f = c.frame(&hd, row.cmd == YPDU_CMD_NONE ? &m : nullptr);
    // The changes index and resize the string without checks of their own, so it must hold at
    // least a base head.
    ASSERT_GE(f.size(), 12u);
    row.change(&f, c.h);
    ASSERT_TRUE(c.send_raw(f));
    if (!row.line) {
        EXPECT_NE(srv.wait_for("game", 3000), "");
        ASSERT_TRUE(c.send_game(6));  // the numbers go on from the last one
        EXPECT_NE(srv.wait_for("game", 3000), "");
        EXPECT_EQ(srv.wait_for("error", 300), "");
        return;
    }
    const std::string line = srv.wait_for("error", 3000);
    // Only the beginning is compared; some rows stop at "bodylen=" and leave the length after it
    // open.
    EXPECT_EQ(line.substr(0, strlen(row.line)), row.line) << line;
    if (row.reason >= 0) {
        EXPECT_EQ(srv.wait_for("stop", 3000), "stop " + std::to_string(row.reason));
        EXPECT_EQ(c.stop_reason(), row.reason);
    } else {
        // With a version it does not accept, the server closes the connection and sends no STOP.
        EXPECT_EQ(srv.wait_for("done", 3000), "done");
        EXPECT_EQ(srv.wait_for("stop", 100), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerChecksHead,
    ::testing::Values(
        HeadFault{"version9", 0, [](std::string* f, HWZCLT) { (*f)[1] = 9; }, "error version 9 (accepted 10 to 14)", -1},
        HeadFault{"version15", 0, [](std::string* f, HWZCLT) { (*f)[1] = 15; }, "error version 15 (accepted 10 to 14)", -1},
        // the ZEV commands have no extension before version 14
        HeadFault{"zevRequestAtVersion13", 11, [](std::string* f, HWZCLT) { (*f)[1] = 13; },
                  "error headlen 16 cmd=11 version=13: the head lays out to 12 bytes", 4},
        HeadFault{"headLenLongerThanTheHead", 0,
                  [](std::string* f, HWZCLT) {
                      // HeadLen is raised along with the insertion, so the frame still adds up and
                      // the server can find the fault only by laying out the head itself.
                      f->insert(12, "JUNK");
                      set_be32(f, 4, 16);
                  },
                  "error headlen 16 cmd=0 version=14: the head lays out to 12 bytes", 4},
        HeadFault{"synAckCountBeyondItsArray", 9, [](std::string* f, HWZCLT) { (*f)[12] = (char)200; },
                  "error head cmd=9 version=14: a count beyond its array or past HeadLen 29", 4},
        HeadFault{"encHeadLen0WithABody", 0, [](std::string* f, HWZCLT) { (*f)[3] = 0; }, "error enchead 0 cmd=0 bodylen=", 4},
        HeadFault{"encHeadLen8WithABody", 0, [](std::string* f, HWZCLT) { (*f)[3] = 8; }, "error enchead 8 cmd=0 bodylen=", 4},
        HeadFault{"encHeadLen4WithoutABody", 13,
                  [](std::string* f, HWZCLT) {
                      // Cuts the body and sets BodyLen to 0 while EncHeadLen keeps the 4 it was
                      // built with, so that this mismatch is the one thing wrong.
                      f->resize(12);
                      set_be32(f, 8, 0);
                  },
                  "error enchead 4 cmd=13 bodylen=0: 4 with a body, 0 without", 4},
        // versions the head is laid out at alike are taken
        HeadFault{"gameMessageAtVersion13", 0, [](std::string* f, HWZCLT) { (*f)[1] = 13; }, nullptr, 0},
        // a base of version 10 has no EncHeadLen and its body no sequence number
        HeadFault{"gameMessageAtVersion10", 0,
                  [](std::string* f, HWZCLT h) {
                      // If the last number accepted was 100, the frame built took 101. As the
                      // replacement carries no number, the counter goes back to 100 and the
                      // message sent after it is again 101, which the server expects.
                      ywzapi_set_sequence(h, h->dwLastSeq - 1);  // the frame built took a number
                      std::string msg = be32(5) + "game message ...";
                      // Four bytes of position and sixteen of text, sealed with no sequence number
                      // in front. The head put before it is 3 + 4 + 4 = 11 bytes, one short of the
                      // usual twelve because the EncHeadLen byte is absent.
                      std::string body = seal_body(2, msg, kSessionKey);
                      *f = std::string{char(0x55), char(10), char(0)} + be32(11) + be32((uint32_t)body.size()) + body;
                  },
                  nullptr, 0}),
    [](const ::testing::TestParamInfo<HeadFault>& i) { return std::string(i.param.name); });

TEST(ServerChecks, TheFirstSequenceNumberOfAConnectionIsOneDrawOf0To32767) {
    connsvr::Process srv("--conns 2 --script syn,ident,chgskey,echo");
    {
        Client c(srv);
        // ywzapi_set_sequence sets the last number used, so the next frame carries one more.
        ywzapi_set_sequence(c.h, 32767);  // the AUTH carries 32768
        EXPECT_EQ(ywzapi_handshake(c.h, 10001, kKey, 1, 3000, 2, 0), -1);
        EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_RECV_STOP);
        EXPECT_EQ(srv.wait_for("error", 3000), "error seq 32768 first of the connection, above 32767");
        EXPECT_EQ(srv.wait_for("stop", 3000), "stop 11");
    }
    Client c(srv);
    // The AUTH now carries 32767, the highest first number accepted. The SYNACK after it goes on
    // to 32768 and is taken, so the limit holds for the first number alone.
    ywzapi_set_sequence(c.h, 32766);
    ASSERT_EQ(ywzapi_handshake(c.h, 10001, kKey, 1, 3000, 2, 0), 0) << ywzapi_get_error(c.h);
    EXPECT_EQ(srv.wait_for("synack", 3000), "synack ok");
    EXPECT_EQ(srv.wait_for("error", 300), "");
}

struct SeqFault {
    const char* name;
    int jump;            // the next number is the last one plus this
    const char* format;  // the server's line, from the number sent and the last one
};

class ServerChecksSequence : public ::testing::TestWithParam<SeqFault> {};

TEST_P(ServerChecksSequence, ANumberThatDoesNotAdvanceByOneIsRefused) {
    const SeqFault& row = GetParam();
    connsvr::Process srv("--script syn,ident,chgskey,echo");
    LoggedIn c(srv);
    ASSERT_TRUE(c.ok) << ywzapi_get_error(c.h);
    ASSERT_TRUE(c.send_game(1));
    // Waits until the server has handled the first message, so that its number is the one the next
    // is measured against.
    EXPECT_NE(srv.wait_for("game", 3000), "");
    // The jump is added in unsigned arithmetic, where -1 wraps around to one less. With 500 as the
    // last number the three rows send 500, 502 and 499.
    const uint32_t last = c.h->dwLastSeq, sent = last + (uint32_t)row.jump;
    // The send adds one itself, so the counter is set one below the number wanted.
    ywzapi_set_sequence(c.h, sent - 1);
    ASSERT_TRUE(c.send_game(2));
    char line[96];
    // Both numbers are passed for every row. The "repeated" format uses the first and printf
    // ignores the surplus argument.
    snprintf(line, sizeof line, row.format, sent, last);
    EXPECT_EQ(srv.wait_for("error", 3000), line);
    EXPECT_EQ(srv.wait_for("stop", 3000), "stop 11");
    EXPECT_EQ(c.stop_reason(), 11);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerChecksSequence,
                         ::testing::Values(SeqFault{"repeated", 0, "error seq %u repeated"},
                                           SeqFault{"skipped", 2, "error seq %u after %u"},
                                           SeqFault{"backwards", -1, "error seq %u after %u"}),
                         [](const ::testing::TestParamInfo<SeqFault>& i) { return std::string(i.param.name); });

struct SigFault {
    const char* name;
    int type;
    uint32_t address;     // the client address given to the builder
    int shift1, shift2;   // seconds added to the time of each signature part
    uint32_t address2;    // another address for the second part; 0: as built
    const char* line;     // the beginning of the server's line; null: the login is taken
};

class ServerChecksSignature : public ::testing::TestWithParam<SigFault> {};

// Builds a correct AUTH, opens its two signature parts, changes them and seals them again with the
// same key. The signature thus decrypts properly and the server can object only to its contents.
// The AUTH is sent by hand because ywzapi_handshake would build its own.
TEST_P(ServerChecksSignature, AGameSignatureCarriesAFreshTimeAndTheConnectionsAddress) {
    const SigFault& row = GetParam();
    connsvr::Process srv("--uin 10001 --script syn,ident,chgskey,echo");
    Client c(srv);
    ASSERT_NE(c.h, nullptr);
    YPDUHEAD* hd = head();
    ASSERT_EQ(ywzapi_build_auth_msg(c.h, hd, 10001, kKey, row.type, row.address, 2, 0), 0);
    YWZAUTHINFO* auth = &hd->stExt.stAuthInfo.stAuthData.stAuthWZV1;
    YRADOZASIG s1;
    YWZSIGFORS2 s2;
    // Opens both parts with the account key into s1 and s2, so the fields a row leaves alone keep
    // their built values.
    ASSERT_EQ(ywzapi_check_game_sig(&s1, &s2, nullptr, auth, kKey), 0);
    s1.dwTime += row.shift1;
    s2.dwTime += row.shift2;
    if (row.address2) s2.dwCltIP = row.address2;
    ASSERT_EQ(ywzapi_build_game_sig(auth, &s1, &s2, 10001, kKey), 0);
    ASSERT_EQ(ywzapi_send_msg(c.h, hd, nullptr, 0, 1000), 0);
    const std::string login = "auth uin=10001 type=" + std::to_string(row.type) + " method=2 service=0 ";
    if (!row.line) {
        EXPECT_EQ(srv.wait_for("auth", 3000), login + "ok");
        EXPECT_EQ(srv.wait_for("error", 300), "");
        return;
    }
    const std::string line = srv.wait_for("error", 3000);  // printed before the auth line
    EXPECT_EQ(line.substr(0, strlen(row.line)), row.line) << line;
    EXPECT_EQ(srv.wait_for("auth", 3000), login + "bad");
    EXPECT_EQ(srv.wait_for("stop", 3000), "stop 8");
}

const uint32_t kLoopback = 0x7F000001;

// Either part's time or address is enough for a refusal, so some rows spoil the second part alone.
// An hour off is refused in both directions, while 200 seconds back in one part and ahead in the
// other is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServerChecksSignature,
    ::testing::Values(
        SigFault{"staleTime", 1, kLoopback, -3600, -3600, 0, "error auth time "},
        SigFault{"timeAhead", 2, kLoopback, 3600, 3600, 0, "error auth time "},
        SigFault{"secondPartStale", 1, kLoopback, 0, -3600, 0, "error auth time "},
        SigFault{"anotherAddress", 1, 0x0A000001, 0, 0, 0, "error auth address 10.0.0.1, the connection comes from 127.0.0.1"},
        SigFault{"addressInTheWrongByteOrder", 2, 0x0100007F, 0, 0, 0,
                 "error auth address 1.0.0.127, the connection comes from 127.0.0.1"},
        SigFault{"anotherAddressInTheSecondPart", 1, kLoopback, 0, 0, 0x7F000002,
                 "error auth address 127.0.0.2, the connection comes from 127.0.0.1"},
        SigFault{"timeInsideTheWindow", 2, kLoopback, -200, 200, 0, nullptr}),
    [](const ::testing::TestParamInfo<SigFault>& i) { return std::string(i.param.name); });

}  // namespace
