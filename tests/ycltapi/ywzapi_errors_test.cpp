// The error index each failing call leaves: bad arguments, keys and methods
// that cannot serve, and loopback peers (a connection server or a gateway)
// that misbehave in chosen ways.  Before every call the handle holds a stale
// index, so a failure that sets none shows; a failure found inside another
// call keeps the index of what failed there.
#include <gtest/gtest.h>

#include <functional>

#include "../pdu/pdu_test_util.h"
#include "tunnel_env.h"
#include "ycltapi/ywzapi_internal.h"
#include "ynet/ynet.h"

using namespace pdutest;
using namespace lwpeer;

namespace {

// Sixteen key characters plus the literal's terminator. The calls that take it get no length with
// it.
const char kKey[17] = "0123456789ABCDEF";
const int kStale = 99;  // no index of the table

// All rows share this one static head, and what a call writes there stays for the next one. A row
// that depends on the head's contents must set them itself, as the session key row does with
// ywzapi_init_head.
YPDUHEAD* scratch() {
    static YPDUHEAD head;
    return &head;
}

// One row of the table: the peer's script, the call made on the connected handle, and the two
// values checked afterwards, the call's own return and the index then read from the handle.
struct Failure {
    const char* name;
    // An empty list is replaced in the test body by a peer that runs drain() alone.
    std::vector<Step> peer;  // what the connection's peer does
    std::function<int(HWZCLT)> call;
    int result;
    int index;
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// Calls again while the receive returns 0, up to the given number of tries, and hands back the
// first other result. The room in len is set once and not renewed between tries. A null body with
// a non-zero room is passed on as it is, which the row without a buffer relies on.
int decode_raw_into(HWZCLT h, char* body, int room, int tries = 10) {
    int len = room, r = 0;
    for (int i = 0; i < tries && r == 0; ++i) r = ywzapi_recv_raw_msg(h, scratch(), body, &len, 1000);
    return r;
}

// A route request over the handle's own connection to a gateway at the peer.
int route(HWZCLT h, int timeout = 1000) {
    YGWPROXYPARAM p = lwtest::gw_param(9, 9000, 1234, timeout);  // the gateway address is not dialled
    // The call gets the address of this function's own copy of the handle, so a value written
    // there would not reach the test, which goes on reading the index through conn.h.
    return ywzapi_connect_by_gw(&p, 1000, &h);
}
// Sixteen bytes in all: four single bytes, then length, result and a zero word, each big-endian. A
// len of 16 therefore matches what is sent, while 300 announces more than ever arrives. The brace
// list keeps the zero byte, at which a C string literal would end.
std::string route_reply(int cmd, uint32_t len, int32_t result) {
    return std::string{0x5F, 1, char(cmd), 0} + be32(len) + be32((uint32_t)result) + be32(0);
}

class ErrorIndex : public ::testing::TestWithParam<Failure> {};

TEST_P(ErrorIndex, IsTheOneThatNamesTheFailure) {
    const Failure& f = GetParam();
    // The peer's script has to be complete before the connection exists, because the call under
    // test starts as soon as the handle is there.
    Conn conn(f.peer.empty() ? std::vector<Step>{drain()} : f.peer);
    ASSERT_NE(conn.h, nullptr);
    // Planted only once the connection is up, so that nothing left by connecting can pass for the
    // index of the call.
    conn.h->iErr = kStale;
    EXPECT_EQ(f.call(conn.h), f.result);
    // The handle is read after the call, so a row may take away its socket but must not free the
    // handle itself.
    EXPECT_EQ(ywzapi_get_error(conn.h), f.index);
    // For these two indexes the text follows the stored iYdrErr code. The null check comes first
    // because EXPECT_STREQ also passes when both sides are null.
    if (f.index == YWZAPI_ERR_HEAD_NTOH || f.index == YWZAPI_ERR_MSG_NTOH) {
        ASSERT_NE(ywzapi_get_error_string(conn.h), nullptr);  // the data-representation text of the code kept
        EXPECT_STREQ(ywzapi_get_error_string(conn.h), ydr_error_text(conn.h->iYdrErr));
    }
}

// The length byte says 16 and exactly 16 bytes follow, so the extension is well formed and the
// failure is left to the decryption, as these bytes were never encrypted.
const std::string kSyn = frame(YPDU_CMD_SYN, std::string(1, char(16)) + std::string(16, 'g'));

// Each row's name becomes part of the test's name, so names must be unique and consist of letters
// and digits. The rows share no handle: the test body opens a new connection for each.
INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorIndex,
    ::testing::Values(
        // receiving: missing outputs, a body larger than the room, a peer that closes
        Failure{"decodeWithoutLength", {},
                [](HWZCLT h) { return ywzapi_decode_msg(h, scratch(), nullptr, nullptr); }, -1, YWZAPI_ERR_MSG_NTOH},
        Failure{"recvWithoutLength", {},
                [](HWZCLT h) { return ywzapi_recv_msg(h, nullptr, nullptr, nullptr, 100); }, -1, YWZAPI_ERR_MSG_NTOH},
        Failure{"decodeRawWithoutHead", {},
                [](HWZCLT h) {
                    // Length and buffer are valid and agree, which leaves the null head as the
                    // only bad argument.
                    int len = 8;
                    char b[8];
                    return ywzapi_decode_raw_msg(h, nullptr, b, &len);
                },
                -1, YWZAPI_ERR_HEAD_NTOH},
        Failure{"recvRawWithoutLength", {},
                [](HWZCLT h) { return ywzapi_recv_raw_msg(h, nullptr, nullptr, nullptr, 100); }, -1,
                YWZAPI_ERR_RECV_ROOM_SMALL},
        Failure{"plainBodyAboveTheRoom", {send(frame(YPDU_CMD_PLAIN, "", std::string(100, 'p'))), drain()},
                [](HWZCLT h) {
                    // One byte less than the 100-byte body, so the room check is tried right at
                    // its edge.
                    char b[99];
                    return decode_raw_into(h, b, sizeof b);
                },
                -3, YWZAPI_ERR_RECV_ROOM_SMALL},
        Failure{"plainBodyWithoutABuffer", {send(frame(YPDU_CMD_PLAIN, "", "body")), drain()},
                [](HWZCLT h) { return decode_raw_into(h, nullptr, 64); }, -3, YWZAPI_ERR_RECV_ROOM_SMALL},
        Failure{"bodyThatDoesNotDecrypt", {send(frame(0, "", std::string(16, 'x'))), drain()},
                [](HWZCLT h) {
                    // The key has to be set first: the frame carries command 0 rather than
                    // YPDU_CMD_PLAIN, and its 16 bytes of 'x' are no cipher text under this key.
                    ywzapi_set_gamekey(h, kKey, 2);
                    char b[64];
                    return decode_raw_into(h, b, sizeof b);
                },
                -3, YWZAPI_ERR_DECRYPT_MSG},
        Failure{"peerCloses", {close()},
                [](HWZCLT h) {
                    char b[64];
                    return decode_raw_into(h, b, sizeof b);
                },
                -1, YWZAPI_ERR_RECV_NETWORK},
        // keys and the public ciphers
        Failure{"keyUnderMethodOne", {}, [](HWZCLT h) { return ywzapi_set_gamekey(h, kKey, 1); }, -1,
                YWZAPI_ERR_ENCRYPT},
        Failure{"noKeyForAnEncryptingMethod", {}, [](HWZCLT h) { return ywzapi_set_gamekey(h, nullptr, 2); }, -1,
                YWZAPI_ERR_ENCRYPT},
        Failure{"encryptUnderAnUnknownMethod", {},
                [](HWZCLT h) {
                    // Refused as well, with an index of its own. Other refused keys in this table
                    // leave YWZAPI_ERR_ENCRYPT, the very index expected of the encryption, so
                    // without planting the stale value again the row could pass on the leftover.
                    ywzapi_set_gamekey(h, kKey, 5);
                    h->iErr = kStale;  // the refused key's own index
                    char out[64], *o = out;
                    int len = sizeof out;
                    return ywzapi_encrypt(h, "abcd", 4, &o, &len, 1);
                },
                -1, YWZAPI_ERR_ENCRYPT},
        Failure{"decryptBytesThatAreNoCipher", {},
                [](HWZCLT h) {
                    // With a usable key in place the input itself is what fails: 16 bytes of plain
                    // text, never encrypted.
                    ywzapi_set_gamekey(h, kKey, 2);
                    char out[64], *o = out;
                    int len = sizeof out;
                    return ywzapi_decrypt(h, "0123456789abcdef", 16, &o, &len, 0, 1);
                },
                -1, YWZAPI_ERR_DECRYPT_MSG},
        Failure{"decryptCopyAboveTheRoom", {},
                [](HWZCLT h) {
                    // Three bytes of room for a copy of four. No key is set, and the sixth
                    // argument is 1 where the row above passes 0.
                    char out[3], *o = out;
                    int len = sizeof out;
                    return ywzapi_decrypt(h, "abcd", 4, &o, &len, 1, 1);
                },
                -1, YWZAPI_ERR_RECV_ROOM_SMALL},
        // builders
        Failure{"synAckUnderAnUnknownMethod", {},
                [](HWZCLT h) {
                    // The stale index need not be planted again here, since a refused key leaves
                    // an index other than YWZAPI_ERR_BUILD_SYNACK.
                    ywzapi_set_gamekey(h, kKey, 5);
                    return ywzapi_build_synack_msg(h, scratch());
                },
                -3, YWZAPI_ERR_BUILD_SYNACK},
        Failure{"synAckWithoutHead", {}, [](HWZCLT h) { return ywzapi_build_synack_msg(h, nullptr); }, -1,
                YWZAPI_ERR_BUILD_SYNACK},
        Failure{"authTypeFour", {},
                [](HWZCLT h) { return ywzapi_build_auth_msg(h, scratch(), 1, kKey, 4, 0, 2, 0); }, -8,
                YWZAPI_ERR_BUILD_AUTH},
        Failure{"authTypeZero", {},
                [](HWZCLT h) { return ywzapi_build_auth_msg(h, scratch(), 1, kKey, 0, 0, 2, 0); }, -3,
                YWZAPI_ERR_BUILD_AUTH},
        Failure{"authUnderAnUnknownMethod", {},
                [](HWZCLT h) { return ywzapi_build_auth_msg(h, scratch(), 1, kKey, 1, 0, 9, 0); }, -2,
                YWZAPI_ERR_BUILD_AUTH},
        Failure{"authWithoutGameKey", {},
                [](HWZCLT h) { return ywzapi_build_auth_msg(h, scratch(), 1, nullptr, 1, 0, 2, 0); }, -1,
                YWZAPI_ERR_BUILD_AUTH},
        Failure{"relayWithoutIdentity", {},
                [](HWZCLT h) { return ywzapi_build_relay_msg(h, scratch(), 1, 2, kKey, nullptr, 2, 2); }, -1,
                YWZAPI_ERR_USERIDENT_HTON},
        Failure{"relayUnderAnUnknownMethod", {},
                [](HWZCLT h) { return ywzapi_build_relay_msg(h, scratch(), 1, 2, kKey, "IDENT-0123456789", 2, 5); },
                -3, YWZAPI_ERR_ENCRYPT},
        Failure{"sessionKeyFromAnIdentHead", {},
                [](HWZCLT h) {
                    char key[16];
                    // Clears what earlier rows left in the shared head, then gives it a command
                    // that carries no session key.
                    ywzapi_init_head(scratch())->stBase.bCmd = YPDU_CMD_IDENT;
                    return ywzapi_extract_Sessionkey(h, scratch(), key);
                },
                -1, YWZAPI_ERR_INVALID_PKG},
        Failure{"metasMissing", {}, [](HWZCLT h) { return ywzapi_set_metas(h, game_meta(), nullptr); }, -1,
                YWZAPI_ERR_INTERNAL},
        // login exchanges
        Failure{"handshakeWithAuthTypeFour", {},
                [](HWZCLT h) { return ywzapi_handshake(h, 1, kKey, 4, 1000, 2, 0); }, -8, YWZAPI_ERR_BUILD_AUTH},
        Failure{"synThatDoesNotDecrypt", {send(kSyn), drain()},
                [](HWZCLT h) { return ywzapi_handshake(h, 1, kKey, 3, 2000, 2, 0); }, -2, YWZAPI_ERR_DECRYPT_HEAD},
        Failure{"relayAnsweredByStop", {send(frame(YPDU_CMD_STOP, be32(14))), drain()},
                [](HWZCLT h) { return ywzapi_relay(h, 1, 2, kKey, "IDENT-0123456789", 2000, 2, 2); }, -1,
                YWZAPI_ERR_INVALID_PKG},
        // a route over the handle's own connection (the handle stays)
        Failure{"gatewayCloses", {recv(20), close()}, [](HWZCLT h) { return route(h); }, -206,
                YWZAPI_ERR_RECV_NETWORK},
        Failure{"gatewaySilent", {recv(20), sleep(1500)}, [](HWZCLT h) { return route(h, 200); }, -205,
                YWZAPI_ERR_RECV_TIMEOUT},
        Failure{"gatewayWrongCommand", {recv(20), send(route_reply(203, 16, 0)), drain()},
                [](HWZCLT h) { return route(h); }, -207, YWZAPI_ERR_INVALID_PKG},
        Failure{"gatewayReplyTooLong", {recv(20), send(route_reply(202, 300, 0)), drain()},
                [](HWZCLT h) { return route(h); }, -208, YWZAPI_ERR_RECV_BUF_FULL},
        Failure{"gatewayRefuses", {recv(20), send(route_reply(202, 16, 5)), drain()},
                [](HWZCLT h) { return route(h); }, -5, YWZAPI_ERR_RECV_STOP},
        Failure{"routeWithABadGatewayAddress", {},
                [](HWZCLT h) {
                    YGWPROXYPARAM p = lwtest::gw_param(9, 9000, 1234);
                    // Overwrites only the address, so the other parameters stay valid and the
                    // missing port decides the result.
                    strcpy(p.szProxyUrl, "no port");
                    return ywzapi_connect_by_gw(&p, 1000, &h);
                },
                -201, YWZAPI_ERR_INTERNAL},
        Failure{"routeWithoutSocket", {},
                [](HWZCLT h) {
                    // Detaching hands the socket to the caller, so it is closed here. The handle
                    // survives without one, and the route request fails when it tries to send.
                    ynet_close(ywzapi_detach_sock(h));
                    return route(h);
                },
                -3, YWZAPI_ERR_SEND_NETWORK}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// Only failures set the index: a later success leaves the last failure's.
TEST(ErrorIndex, ASuccessLeavesTheLastFailure) {
    Conn conn({drain()});
    ASSERT_NE(conn.h, nullptr);
    // Must run before the first failure: a new handle has index YWZAPI_ERR_NONE and a null text,
    // not an empty one.
    EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_NONE);
    EXPECT_EQ(ywzapi_get_error_string(conn.h), nullptr);
    EXPECT_EQ(ywzapi_build_synack_msg(conn.h, nullptr), -1);
    // No head, no body and length 0 still count as success, which puts a successful call between
    // the failure and the reading of its index.
    EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, nullptr, 0, 1000), 0);
    EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_BUILD_SYNACK);
    EXPECT_STREQ(ywzapi_get_error_string(conn.h), "Build SynAck Msg Failed");
}

}  // namespace
