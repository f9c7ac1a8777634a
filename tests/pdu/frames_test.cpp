// Frames the client sends, against bytes written out by hand from the
// protocol's tables: game messages per method, CLOSE, AUTH with both kinds
// of signature, RELAY and SYNACK.  Random bytes are fixed (every byte 0x12:
// sequence 0x1212, random key "HHHHHHHHHHHHHHHH"); bodies and encrypted
// fields are opened with the cipher module.
#include <windows.h>
#include <gtest/gtest.h>

#include <ctime>

#include "pdu_test_util.h"
#include "ycltapi/ywzapi_internal.h"

using namespace pdutest;
using lwpeer::drain;

namespace {

const char kKey[17] = "0123456789ABCDEF";
const char kRandomKey[17] = "HHHHHHHHHHHHHHHH";
// The first frame of a connection carries this number when the random bytes are fixed, and the
// next one 0x1213.
const uint32_t kSeq = 0x1212;

// The four bytes of iPos all differ, so a wrong byte order shows up in the packed message.
YPDUIDENTINFO game_message() {
    YPDUIDENTINFO m;
    m.iPos = 0x01020304;
    memcpy(m.szIdent, "ABCDEFGHIJKLMNOP", 16);
    return m;
}
// 4 bytes of sequence, 4 of position and 16 of text make 24 in all. The literal is split after
// \x04 because the letters A to F would be read as further hex digits.
const std::string kGamePlain = be32(kSeq) + "\x01\x02\x03\x04" "ABCDEFGHIJKLMNOP";

// body_len is the length on the wire of the 24-byte plaintext: unchanged under method 0, and
// longer under the others by what each cipher adds.
struct MethodCase {
    int method;
    int body_len;
};

class GameFrame : public ::testing::TestWithParam<MethodCase> {};

// Sends the same message twice and takes the stream apart by offset, so it also shows that the
// second frame starts right where the first ends.
TEST_P(GameFrame, HeadIsTwelveBytesAndBodyIsTheSequencedMessageUnderTheKey) {
    const MethodCase c = GetParam();
    // Set up before anything is sent, because the first sequence number is drawn from the random
    // source.
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    ASSERT_NE(conn.h, nullptr);
    if (c.method) {
        ASSERT_EQ(ywzapi_set_gamekey(conn.h, kKey, c.method), 0);
    }
    YPDUIDENTINFO m = game_message();
    ASSERT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
    ASSERT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
    std::string got = conn.close_and_take();

    // Bytes 55, version 14, command 0 and EncHeadLen 4, then HeadLen and BodyLen as 32-bit
    // numbers. The explicit length 4 keeps the zero byte in the string.
    const std::string head = std::string("\x55\x0E\x00\x04", 4) + be32(12) + be32(c.body_len);
    ASSERT_EQ(got.size(), 2 * (12 + (size_t)c.body_len));
    EXPECT_EQ(got.substr(0, 12), head);
    EXPECT_EQ(open_body(c.method, got.substr(12, c.body_len), kKey), kGamePlain);
    // the second frame carries the next sequence number
    std::string second = got.substr(12 + c.body_len);
    EXPECT_EQ(second.substr(0, 12), head);
    // The same plaintext with its first four bytes, the sequence number, replaced by the next one.
    EXPECT_EQ(open_body(c.method, second.substr(12), kKey), be32(kSeq + 1) + kGamePlain.substr(4));
}

INSTANTIATE_TEST_SUITE_P(Methods, GameFrame,
                         ::testing::Values(MethodCase{0, 24}, MethodCase{2, 40}, MethodCase{3, 32},
                                           MethodCase{4, 48}),
                         [](const ::testing::TestParamInfo<MethodCase>& i) {
                             return "method" + std::to_string(i.param.method);
                         });

// A PDU without a message still has a body: the 4-byte sequence number, which method 2 seals into
// 16 bytes. That makes 12 + 16 = 28.
TEST(Frames, CloseIsAHeadAndTheEncryptedSequence) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    ASSERT_EQ(ywzapi_set_gamekey(conn.h, kKey, 2), 0);
    YPDUHEAD head;
    ywzapi_init_head(&head)->stBase.bCmd = YPDU_CMD_CLOSE;
    ASSERT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
    std::string got = conn.close_and_take();
    ASSERT_EQ(got.size(), 28u);
    EXPECT_EQ(got.substr(0, 12), std::string("\x55\x0E\x0D\x04\x00\x00\x00\x0C\x00\x00\x00\x10", 12));
    EXPECT_EQ(open_body(2, got.substr(12), kKey), be32(kSeq));
}

// Setting method 1 reports failure, yet the handle goes on sending unencrypted as under method 0.
// This differs from the unknown methods in the next test, after which nothing can be sent.
TEST(Frames, MethodOneAnswersMinusOneAndTravelsPlain) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    EXPECT_EQ(ywzapi_set_gamekey(conn.h, kKey, 1), -1);
    YPDUIDENTINFO m = game_message();
    ASSERT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), 0);
    EXPECT_EQ(conn.close_and_take(), std::string("\x55\x0E\x00\x04", 4) + be32(12) + be32(24) + kGamePlain);
}

TEST(Frames, AMethodOutsideTheKnownOnesSendsNothing) {
    for (int method : {5, 7, -1}) {
        Conn conn({drain()});
        // Although the call fails, it does change the handle: the sends that follow are refused
        // and do not fall back to plain text.
        EXPECT_EQ(ywzapi_set_gamekey(conn.h, kKey, method), -1) << method;
        YPDUIDENTINFO m = game_message();
        EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), -4) << method;
        EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_ENCRYPT);
        // The peer received no byte at all, not even a head.
        EXPECT_EQ(conn.close_and_take(), "") << method;
    }
}

TEST(Frames, AMessageThatDoesNotPackGivesTheDataRepresentationText) {
    Conn conn({drain()});
    YPDUIDENTINFO m = game_message();
    EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, 3, 1000), -3);  // shorter than the meta
    EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_MSG_HTON);
    ASSERT_NE(ywzapi_get_error_string(conn.h), nullptr);
    // For a packing failure the text comes from the iYdrErr code kept in the handle, which says
    // more than the general text for the error index, ruled out on the next line.
    EXPECT_STREQ(ywzapi_get_error_string(conn.h), ydr_error_text(conn.h->iYdrErr));
    EXPECT_STRNE(ywzapi_get_error_string(conn.h), "Convert Msg Host to  Net Failed by YDR");
    EXPECT_EQ(conn.close_and_take(), "");
}

// A signature whose length says more than its field holds is refused before
// anything past the field is read, even where the bytes there would decrypt:
// the ciphertext of a sound record is laid over the field and on past it,
// into the record's next fields or into bytes after the record that end at
// an inaccessible page.  Read past its field, each would be taken.
TEST(GameSignature, LengthsAboveTheirFieldsAreRefused) {
    FixedRandom fixed(0x12);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // Two pages in one piece. The second is made inaccessible below, so a read past the end of the
    // first faults at once.
    char* pages = (char*)VirtualAlloc(nullptr, 2 * si.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pages, nullptr);
    // VirtualProtect fails without a place to store the former protection, although the value is
    // not used again.
    DWORD old;
    VirtualProtect(pages + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old);
    // the packed records: YRADozaSig (56 bytes) and YWZSigForS2 (17), uin 777
    const std::string sig1 = std::string(16, 'K') + std::string(20, '\0') + be32(0) + be32(777) + be32(1) + be32(0) +
                             be32(0x7F000001);
    // 1 + 4 + 4 + 4 + 4 = 17 bytes. The zeros added to both records in the table only lengthen the
    // ciphertext: 56 + 64 = 120 bytes seal to 136, and 17 + 43 = 60 seal to 72.
    const std::string sig2 = std::string(1, '\0') + be32(0) + be32(777) + be32(1) + be32(0x7F000001);
    const struct {
        bool first;
        std::string cipher;
        size_t tail;  // cipher bytes that lie after the record
        int result;
    } cases[] = {
        {true, seal_body(2, sig1 + std::string(64, '\0'), kKey), 0, -1},   // 136 bytes for a 128-byte field
        {false, seal_body(2, sig2 + std::string(43, '\0'), kKey), 8, -3},  // 72 bytes for a 64-byte field
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.cipher.size(), c.first ? 136u : 72u);
        // The overlong ciphertext does open under the key, so a refusal below can come only from
        // its length.
        ASSERT_NE(open_body(2, c.cipher, kKey), "<bad>");
        char* end = pages + si.dwPageSize;
        // Places the record so that the last ciphertext byte still lies on the readable page. In
        // the second case the 72 bytes overrun the record by 8, and those 8 are the tail left
        // before the page boundary.
        YWZAUTHINFO* auth = (YWZAUTHINFO*)(end - c.tail - sizeof(YWZAUTHINFO));
        YRADOZASIG s1, c1;
        YWZSIGFORS2 s2, c2;
        memset(&s1, 0x21, sizeof s1);
        memset(&s2, 0x43, sizeof s2);
        // Starts from a sound signature, proved by the check on the next line, so the field
        // overwritten afterwards is the sole difference.
        ASSERT_EQ(ywzapi_build_game_sig(auth, &s1, &s2, 77, kKey), 0);
        ASSERT_EQ(ywzapi_check_game_sig(&c1, &c2, nullptr, auth, kKey), 0);
        uint8_t* field = c.first ? auth->szSignData : auth->szSign2Data;
        // Deliberately writes 8 bytes more than the field holds. For the first part they fall into
        // the record's following fields, for the second into the tail reserved behind it.
        memcpy(field, c.cipher.data(), c.cipher.size());
        (c.first ? auth->bSignLen : auth->bSign2Len) = (uint8_t)c.cipher.size();
        // Fills the outputs with a marker. Had a part been taken, its dwUin would read 777 and no
        // longer 0x5A5A5A5A.
        memset(&c1, 0x5A, sizeof c1);
        memset(&c2, 0x5A, sizeof c2);
        // The result names the part refused: -1 for the first, -3 for the second.
        EXPECT_EQ(ywzapi_check_game_sig(&c1, &c2, nullptr, auth, kKey), c.result) << c.first;
        EXPECT_EQ(c.first ? c1.dwUin : c2.dwUin, 0x5A5A5A5Au) << c.first;  // nothing of it was taken
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(pages, 0, MEM_RELEASE);
}

// A send that fails before any byte goes out leaves the sequence where it was.
TEST(Frames, AFailedSendKeepsItsSequenceNumber) {
    Conn conn({drain()});
    // A known starting point: the next number due is 101.
    ywzapi_set_sequence(conn.h, 100);
    YPDUIDENTINFO m = game_message();
    EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, 3, 1000), -3);  // does not pack
    EXPECT_EQ(ywzapi_set_gamekey(conn.h, kKey, 5), -1);
    EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), -4);  // cannot be encrypted
    // Still 101, so neither the send that failed in packing nor the one that failed in encryption
    // used up a number.
    EXPECT_EQ(ywzapi_next_sequence(conn.h), 101u);
    EXPECT_EQ(conn.close_and_take(), "");
}

TEST(Frames, AnEncryptingMethodWithoutAKeySendsNothing) {
    Conn conn({drain()});
    // Without a key method 2 is refused, and the handle then refuses to send. The message does not
    // go out in plain text.
    EXPECT_EQ(ywzapi_set_gamekey(conn.h, nullptr, 2), -1);
    YPDUIDENTINFO m = game_message();
    EXPECT_EQ(ywzapi_send_msg(conn.h, nullptr, (const char*)&m, sizeof m, 1000), -4);
    EXPECT_EQ(conn.close_and_take(), "");
}

// bytes 1, 2, 3, ... in turn
void counting(void* ctx, void* buf, size_t len) {
    // The context is the last byte given out. It is raised before use, so a counter starting at 0
    // yields 1 first, and it carries on from one call to the next.
    unsigned char* n = static_cast<unsigned char*>(ctx);
    for (size_t i = 0; i < len; ++i) static_cast<unsigned char*>(buf)[i] = ++*n;
}

TEST(Frames, EachConnectionStartsItsSequenceFromAFreshDraw) {
    unsigned char n = 0;
    std::string got[2];
    for (std::string& g : got) {
        Conn conn({drain()});
        // Installed after the connect and before the first send, which is where the sequence
        // number is drawn.
        ycipher_set_random_source(counting, &n);
        YPDUHEAD head;
        ywzapi_init_head(&head)->stBase.bCmd = YPDU_CMD_CLOSE;
        EXPECT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
        EXPECT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
        // Back to the default source before n goes out of scope, as the source holds a pointer to
        // it.
        ycipher_set_random_source(nullptr, nullptr);
        g = conn.close_and_take();
    }
    // Two CLOSE frames of 12 + 4 bytes. No key is set, so the numbers stand in the clear at
    // offsets 12 and 28.
    ASSERT_EQ(got[0].size(), 32u);
    ASSERT_EQ(got[1].size(), 32u);
    EXPECT_EQ(rd32(got[0], 12), 0x0102u);
    EXPECT_EQ(rd32(got[0], 28), 0x0103u);
    // The counter runs on across the connections: the first drew bytes 1 and 2, the second 3 and
    // 4. The second therefore made its own draw and did not continue from 0x0103.
    EXPECT_EQ(rd32(got[1], 12), 0x0304u);
    EXPECT_EQ(rd32(got[1], 28), 0x0305u);
}

// Runs on a handle that has no connection, as keys need none. Method 0 succeeds but keeps no key,
// so a result of 0 from ywzapi_set_gamekey does not mean that one can be read back.
TEST(Frames, KeysByMethod) {
    struct {
        int method, result, key_kept;
    } cases[] = {{0, 0, 0}, {1, -1, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, -1, 0}};
    for (auto& c : cases) {
        HWZCLT h = nullptr;
        ASSERT_EQ(ywzapi_create(&h), 0);
        char key[16];
        EXPECT_EQ(ywzapi_get_gamekey(h, key), -1);
        EXPECT_EQ(ywzapi_set_gamekey(h, kKey, c.method), c.result) << c.method;
        EXPECT_EQ(ywzapi_get_gamekey(h, key), c.key_kept ? 0 : -1) << c.method;
        if (c.key_kept) {
            EXPECT_EQ(0, memcmp(key, kKey, 16));
        }
        ywzapi_free(&h);
    }
}

uint32_t now32() { return (uint32_t)time(nullptr); }

// AUTH of both signature kinds, under method 2, uin 10001, service 77,
// client 127.0.0.1, the account's game key kKey.
TEST(Frames, AuthWithAUnifiedSignature) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    static YPDUHEAD head;
    ASSERT_EQ(ywzapi_build_auth_msg(conn.h, &head, 10001, kKey, 3, 0x7F000001, 2, 77), 0);
    char key[16];
    ASSERT_EQ(ywzapi_get_gamekey(conn.h, key), 0);
    EXPECT_EQ(std::string(key, 16), kRandomKey);  // the random key is the current key
    ASSERT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
    std::string got = conn.close_and_take();

    // The head is 12 + 17 + 72 = 101 bytes: base, then method, service, type and uin with a length
    // byte, then the signature. The 16 behind it are the sealed sequence number.
    ASSERT_EQ(got.size(), 101u + 16);
    EXPECT_EQ(got.substr(0, 12), std::string("\x55\x0E\x03\x04", 4) + be32(101) + be32(16));
    EXPECT_EQ(got.substr(12, 17), be32(2) + be32(77) + be32(3) + be32(10001) + "\x48");
    std::string sig = got.substr(29, 72);
    EXPECT_EQ(sig.substr(0, 2), be16(1));
    uint32_t t = rd32(sig, 2);
    // The difference is unsigned, so a time ahead of the clock wraps to a huge value and fails as
    // well.
    EXPECT_LE(now32() - t, 5u);
    EXPECT_EQ(rd16(sig, 6), 64);
    // The signature is sealed under the account key and carries the random key inside, which is
    // how the server learns the key for the body. The 50 bytes here seal to the 64 announced
    // before them.
    std::string inner = open_body(2, sig.substr(8), kKey);
    EXPECT_EQ(inner, be32(0) + be16(1) + be32(10001) + be32(t) + be32(0) + be32(0) + be32(0) + be32(0x7F000001) +
                         kRandomKey + be16(0) + be16(0));
    EXPECT_EQ(open_body(2, got.substr(101), kRandomKey), be32(kSeq));
}

TEST(Frames, AuthWithAGameSignature) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    static YPDUHEAD head;
    ASSERT_EQ(ywzapi_build_auth_msg(conn.h, &head, 10001, kKey, 1, 0x7F000001, 2, 77), 0);
    ASSERT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
    std::string got = conn.close_and_take();

    // 134 bytes: base head, method with service and type, uin, then each signature part behind its
    // own length byte.
    const int hl = 12 + 12 + 4 + 1 + 72 + 1 + 32;
    ASSERT_EQ(got.size(), (size_t)hl + 16);
    EXPECT_EQ(got.substr(0, 12), std::string("\x55\x0E\x03\x04", 4) + be32(hl) + be32(16));
    EXPECT_EQ(got.substr(12, 17), be32(2) + be32(77) + be32(1) + be32(10001) + "\x48");
    std::string s1 = open_body(2, got.substr(29, 72), kKey);
    ASSERT_EQ(s1.size(), 56u);
    // The time follows 16 bytes of random key, 20 zeros, 4 more zeros and the 4-byte uin, so it is
    // at 44. The second part has to carry the same value.
    uint32_t t = rd32(s1, 44);
    EXPECT_LE(now32() - t, 5u);
    EXPECT_EQ(s1, kRandomKey + std::string(20, '\0') + be32(0) + be32(10001) + be32(t) + be32(0) + be32(0x7F000001));
    EXPECT_EQ(got.substr(101, 1), "\x20");
    // The second part begins after its length byte at 101. Its 17 bytes seal to 32.
    EXPECT_EQ(open_body(2, got.substr(102, 32), kKey), std::string(1, '\0') + be32(0) + be32(10001) + be32(t) +
                                                           be32(0x7F000001));
}

TEST(Frames, AuthTypesOutsideTheBuiltOnesFailAfterTheKeyIsSet) {
    HWZCLT h = nullptr;
    ASSERT_EQ(ywzapi_create(&h), 0);
    static YPDUHEAD head;
    char key[16];
    // An unsupported type is found after the random key has been put into the handle, so a failed
    // build can still leave a new current key behind, as the next line confirms.
    EXPECT_EQ(ywzapi_build_auth_msg(h, &head, 1, kKey, 4, 0, 2, 0), -8);
    EXPECT_EQ(ywzapi_get_gamekey(h, key), 0);
    EXPECT_EQ(ywzapi_build_auth_msg(h, &head, 1, kKey, 0, 0, 2, 0), -3);
    EXPECT_EQ(ywzapi_build_auth_msg(h, &head, 1, kKey, 1, 0, 9, 0), -2);
    EXPECT_EQ(ywzapi_build_auth_msg(h, nullptr, 1, kKey, 1, 0, 2, 0), -1);
    ywzapi_free(&h);
}

// 12 + 16 + 40 = 68 bytes of head. The uin and identity position are repeated inside the sealed
// part, so the server can hold the open position against the encrypted one.
TEST(Frames, RelayCarriesTheIdentityUnderTheRelayKey) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    static YPDUHEAD head;
    const char relay_key[17] = "RELAYKEY-0123456";
    ASSERT_EQ(ywzapi_build_relay_msg(conn.h, &head, 10001, 5, relay_key, "IDENT-0123456789", 2, 2), 0);
    ASSERT_EQ(ywzapi_send_msg(conn.h, &head, nullptr, 0, 1000), 0);
    std::string got = conn.close_and_take();
    ASSERT_EQ(got.size(), 68u + 16);
    EXPECT_EQ(got.substr(0, 12), std::string("\x55\x0E\x06\x04", 4) + be32(68) + be32(16));
    EXPECT_EQ(got.substr(12, 16), be32(2) + be32(2) + be32(5) + be32(40));
    EXPECT_EQ(open_body(2, got.substr(28, 40), relay_key), be32(10001) + be32(5) + "IDENT-0123456789");
    // The sequence number is sealed under the relay key too, so building the message also made
    // that key the handle's current one.
    EXPECT_EQ(open_body(2, got.substr(68), relay_key), be32(kSeq));
}

TEST(Frames, SynAckReturnsTheChallengeUnderTheCurrentKey) {
    FixedRandom fixed(0x12);
    Conn conn({drain()});
    ASSERT_EQ(ywzapi_set_gamekey(conn.h, kKey, 2), 0);
    static YPDUHEAD syn;
    ywzapi_init_head(&syn)->stBase.bCmd = YPDU_CMD_SYN;
    std::string c = seal_body(2, "RANDSTR-ABCDEFGH", kKey);
    syn.stExt.stSyn.bLen = (uint8_t)c.size();
    memcpy(syn.stExt.stSyn.szEncryptSynInfo, c.data(), c.size());
    // Opens the challenge with the current key and keeps it in the handle, where
    // ywzapi_build_synack_msg finds it. The order of the two calls therefore matters.
    ASSERT_EQ(ywzapi_extract_syninfo(conn.h, &syn), 0);

    static YPDUHEAD ack;
    ASSERT_EQ(ywzapi_build_synack_msg(conn.h, &ack), 0);
    EXPECT_EQ(ack.stExt.stSynAck.bLen, 32);
    ASSERT_EQ(ywzapi_send_msg(conn.h, &ack, nullptr, 0, 1000), 0);
    std::string got = conn.close_and_take();
    // 12 + 1 + 32 = 45 bytes of head: the 16-byte challenge seals to 32, the 0x20 in the length
    // byte.
    ASSERT_EQ(got.size(), 45u + 16);
    EXPECT_EQ(got.substr(0, 13), std::string("\x55\x0E\x09\x04", 4) + be32(45) + be32(16) + "\x20");
    EXPECT_EQ(open_body(2, got.substr(13, 32), kKey), "RANDSTR-ABCDEFGH");
}

TEST(Frames, QueueInfoHeadsByVersion) {
    static YPDUHEAD head;
    ywzapi_init_head(&head)->stBase.bCmd = YPDU_CMD_QUEINFO;
    head.stExt.stQueInfo.iPos = 3, head.stExt.stQueInfo.iMax = 10, head.stExt.stQueInfo.iWaitTime = 60;
    char net[64];
    int len = sizeof net;
    ASSERT_EQ(ywzapi_encode(net, &len, &head), 0);
    // Three 32-bit fields after the base give 12 + 12 = 24. EncHeadLen is 0 because this head is
    // encoded without a body.
    EXPECT_EQ(std::string(net, len), std::string("\x55\x0E\x02\x00", 4) + be32(24) + be32(0) + be32(3) + be32(10) +
                                         be32(60));
    // a version-12 head from the server carries no WaitTime
    std::string v12 = std::string("\x55\x0C\x02\x00", 4) + be32(20) + be32(0) + be32(3) + be32(10);
    static YPDUHEAD back;
    // Cleared first, so the field that version 12 lacks reads as 0 whether or not the decoder
    // writes to it.
    memset(&back, 0, sizeof back);
    int used = 0;
    ASSERT_EQ(ywzapi_decode(v12.data(), (int)v12.size(), &back, &used), 0);
    // Two fields after the base, 12 + 8 = 20: the decoder goes by the version in the head and does
    // not look for a third.
    EXPECT_EQ(used, 20);
    EXPECT_EQ(back.stExt.stQueInfo.iPos, 3);
    EXPECT_EQ(back.stExt.stQueInfo.iWaitTime, 0);
}

}  // namespace
