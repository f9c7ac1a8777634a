// Receiving: frames built here byte by byte (not by the code under test) are
// fed into a handle.  Hostile heads are refused with error 2 and never
// decoded, every prefix of a stream decodes only its whole frames, flipped
// bytes never crash or move the read position outside the held bytes, a
// session key must be 16 bytes, frames in pieces and frames too large for
// the buffer.
#include <gtest/gtest.h>

#include "pdu_test_util.h"
#include "ycltapi/ywzapi_internal.h"

using namespace pdutest;
using namespace lwpeer;

namespace {

// Puts frames into a handle's receive buffer, either by writing there directly or through a
// scripted peer connection, and checks what the decoding calls return and what they leave in the
// buffer. A result of 1 delivers a frame, 0 asks for more bytes, and -3 means the frame was
// consumed but its body could not be delivered. Keys must be set on the handle before encrypted
// frames are taken, and the extract calls work on the head filled by the preceding take. One test
// compares the head codec with the head's description instead.
const char kKey[17] = "0123456789ABCDEF";

// Builds the 12-byte base: four single bytes, the last being EncHeadLen 0, then two lengths of
// four bytes each. The lengths are written as given, so a test can make them disagree with the
// bytes that follow. The braced list keeps zero bytes that a C string would end at.
std::string raw_head(int magic, int version, int cmd, int32_t head_len, int32_t body_len) {
    return std::string{char(magic), char(version), char(cmd), 0} + be32(head_len) + be32(body_len);
}

// Owns one handle for the length of a test; the same meta serves both directions. Use it as a
// local and do not copy it, because the destructor frees the handle.
struct Handle {
    HWZCLT h = nullptr;
    Handle() {
        ywzapi_create(&h);
        ywzapi_set_metas(h, game_meta(), game_meta());
    }
    ~Handle() { ywzapi_free(&h); }
    void feed(const std::string& b) {
        // A failed ASSERT returns from feed only: nothing is copied and the calling test runs on.
        ASSERT_LE(h->iRecvPos + h->iRecvLen + (int)b.size(), h->iRecvBufSize);
        // Appends behind the bytes still held, so a test can feed again after some frames have
        // been taken.
        memcpy(h->pszRecvBuf + h->iRecvPos + h->iRecvLen, b.data(), b.size());
        h->iRecvLen += (int)b.size();
    }
    // decode_raw_msg into a body buffer of `room` bytes
    int take(YPDUHEAD* head, std::string* body = nullptr, int room = 4096) {
        std::vector<char> buf(room);
        // Goes in as the room available and comes back as the body's length.
        int len = room;
        int r = ywzapi_decode_raw_msg(h, head, buf.data(), &len);
        // On any result but 1 the caller's string keeps its earlier content.
        if (body && r == 1) body->assign(buf.data(), len);
        return r;
    }
};

// One static head shared by all the tests. Its content lasts until the next decode into it, so
// extract from it before taking another frame.
YPDUHEAD* scratch() {
    static YPDUHEAD head;
    return &head;
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters and digits only.
struct Hostile {
    const char* name;
    std::string bytes;
};

class HostileHead : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileHead, IsRefusedWithErrorTwoAndNeverDecoded) {
    Handle c;
    const std::string& b = GetParam().bytes;
    c.feed(b);
    // The second attempt shows that a refusal consumes nothing: the bytes stay at position 0 and
    // give the same answer again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(c.take(scratch()), -2) << attempt;
        EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_HEAD_NTOH);
        EXPECT_NE(ywzapi_get_error_string(c.h), nullptr);
        EXPECT_EQ(c.h->iRecvPos, 0);
        EXPECT_EQ(c.h->iRecvLen, (int)b.size());
    }
    int len = 20;
    char msg[20];
    // For the same head the message call returns -1 where the raw call returns -2.
    EXPECT_EQ(ywzapi_decode_msg(c.h, scratch(), msg, &len), -1);
}

// The negative counts are all-ones fields: 0xFFFF read as a signed 16-bit number is -1. In the
// last case HeadLen 16 leaves 4 bytes after the 12-byte base, while the extension of command 2
// supplied here is three numbers, 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, HostileHead,
    ::testing::Values(Hostile{"magic", raw_head(0x54, 14, 0, 12, 0)}, Hostile{"version9", raw_head(0x55, 9, 0, 12, 0)},
                      Hostile{"version15", raw_head(0x55, 15, 0, 12, 0)},
                      Hostile{"version0", raw_head(0x55, 0, 0, 12, 0)},
                      Hostile{"headlen0", raw_head(0x55, 14, 0, 0, 0)},
                      Hostile{"headlen11", raw_head(0x55, 14, 0, 11, 0) + std::string(8, 'x')},
                      Hostile{"headlenNegative", raw_head(0x55, 14, 0, -12, 24) + std::string(24, 'x')},
                      Hostile{"headlenAboveLargestHead", raw_head(0x55, 14, 10, 4111, 0)},
                      Hostile{"bodylenNegative", raw_head(0x55, 14, 0, 12, -1) + std::string(8, 'x')},
                      Hostile{"bodylenMinimum", raw_head(0x55, 14, 0, 12, INT32_MIN)},
                      Hostile{"synCountAboveArray", frame(8, std::string(1, char(200)) + std::string(200, 's'))},
                      Hostile{"chgskeyCountNegative", frame(1, be16(0) + be16(0xFFFF))},
                      Hostile{"identCountNegative", frame(4, be32(0xFFFFFFFF))},
                      Hostile{"zevraCountAboveArray", frame(10, be16(4097) + std::string(4000, 'z'))},
                      Hostile{"headlenShortOfExtension", raw_head(0x55, 14, 2, 16, 0) + be32(3) + be32(10) + be32(5)}),
    [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

// A version-10 head has no EncHeadLen: an 11-byte base, HeadLen and BodyLen
// one byte earlier; it is decoded, and the frame's body taken after it.
TEST(Decode, AVersionTenHeadIsLaidOutWithoutEncHeadLen) {
    Handle c;
    // Three single bytes and two four-byte lengths make 3 + 4 + 4 = 11, the HeadLen written here.
    std::string v10 = std::string{char(0x55), char(10), char(YPDU_CMD_PLAIN)} + be32(11) + be32(5) + "plain";
    YPDUHEAD head;
    int used = 0;
    ASSERT_EQ(ywzapi_decode(v10.data(), (int)v10.size(), &head, &used), 0);
    // Only the head is counted, although the buffer passed in also holds the body.
    EXPECT_EQ(used, 11);
    EXPECT_EQ(head.stBase.bVersion, 10);
    // The field is not on the wire in this version, so the decoder has to set it to 0 itself.
    EXPECT_EQ(head.stBase.bEncHeadLen, 0);
    EXPECT_EQ(head.stBase.iHeadLen, 11);
    EXPECT_EQ(head.stBase.iBodyLen, 5);
    // The second frame has a 12-byte base. Taking the first body one byte too far along would
    // spoil both "plain" and the start of "next".
    c.feed(v10 + frame(5, "", "next"));
    std::string body;
    ASSERT_EQ(c.take(&head, &body), 1);
    EXPECT_EQ(body, "plain");
    ASSERT_EQ(c.take(&head, &body), 1);
    EXPECT_EQ(body, "next");
}

// QUEINFO, a PLAIN body and a game message without encryption.
std::string stream3() {
    return frame(2, be32(3) + be32(10) + be32(60)) + frame(5, "", "plain!") + frame(0, "", be32(7) + "ABCDEFGHIJKLMNOP");
}

TEST(Decode, EveryPrefixDecodesOnlyItsWholeFrames) {
    const std::string s = stream3();
    // Ends of the three frames: 12 + 12 = 24, then 12 + 6 = 18 more to 42, then 12 + 4 + 16 = 32
    // more to 74.
    const size_t ends[] = {24, 24 + 18, s.size()};
    for (size_t k = 0; k <= s.size(); ++k) {
        Handle c;
        c.feed(s.substr(0, k));
        int whole = 0;
        // Counts the frames that end within the prefix. For k = 30 only 24 <= 30 holds, so one
        // frame is due and 30 - 24 = 6 bytes must remain.
        for (size_t e : ends) whole += e <= k;
        int got = 0, r;
        while ((r = c.take(scratch())) == 1) ++got;
        // The loop must end with 0, a request for more bytes; an incomplete frame is not an error.
        ASSERT_EQ(r, 0) << "prefix " << k;
        ASSERT_EQ(got, whole) << "prefix " << k;
        ASSERT_EQ(c.h->iRecvPos, 0) << "prefix " << k;  // partial frame moved to the start
        ASSERT_EQ(c.h->iRecvLen, (int)(k - (whole ? ends[whole - 1] : 0))) << "prefix " << k;
    }
}

TEST(Decode, FlippedBytesNeverCrashOrLeaveTheHeldBytes) {
    const char key[17] = "0123456789ABCDEF";
    const std::string s = frame(2, be32(3) + be32(10) + be32(60)) + frame(0, "", seal_body(2, "game message", key)) +
                          frame(4, be32(24) + seal_body(2, be32(9) + "IDENTIDENTIDENT!", key));
    for (size_t i = 0; i < s.size(); ++i) {
        // Changes the lowest bit, the top bit or all eight; the top bit of a length's first byte
        // turns the length negative.
        for (int x : {0x01, 0x80, 0xFF}) {
            std::string f = s;
            f[i] = char(f[i] ^ x);
            Handle c;
            // Without the key the intact encrypted frames would not get as far as being decrypted
            // and unpacked.
            ywzapi_set_gamekey(c.h, key, 2);
            c.feed(f);
            int consumed = 0;
            // The stream holds three frames; the limit ends the loop even if a damaged length
            // makes the decoder find more.
            for (int n = 0; n < 8; ++n) {
                std::string body;
                int r = c.take(scratch(), &body, 64);
                // the read position only moves forward and stays inside the held bytes
                ASSERT_GE(c.h->iRecvPos, 0);
                ASSERT_GE(c.h->iRecvLen, 0);
                ASSERT_LE(c.h->iRecvPos + c.h->iRecvLen, (int)f.size());
                // Progress is measured by the bytes no longer held, not by iRecvPos, because a
                // partial frame is moved to the start and sets iRecvPos back to 0.
                ASSERT_GE((int)f.size() - c.h->iRecvLen, consumed) << i;
                consumed = (int)f.size() - c.h->iRecvLen;
                // After -3 the frame has been stepped over and the next can be tried; 0 and a
                // refused head end the stream.
                if (r != 1 && r != -3) break;
                // The command is read from the decoded head, since a flip may have turned another
                // frame into an IDENT or the IDENT into something else.
                if (r == 1 && scratch()->stBase.bCmd == YPDU_CMD_IDENT) {
                    YPDUIDENTINFO id;
                    ywzapi_extract_identinfo(c.h, scratch(), &id);  // must not crash on garbage
                }
            }
        }
    }
}

TEST(Decode, ABodyThatDoesNotDecryptIsSteppedOver) {
    Handle c;
    ywzapi_set_gamekey(c.h, kKey, 2);
    std::string bad = seal_body(2, "game", kKey);
    // Changes one bit of the last sealed byte and keeps the length, so the head is still valid and
    // only decryption can fail.
    bad[bad.size() - 1] ^= 0x40;
    c.feed(frame(0, "", bad) + frame(5, "", "plain under method 2") + frame(0, "", seal_body(2, "good", kKey)));
    std::string body;
    EXPECT_EQ(c.take(scratch(), &body), -3);
    EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_DECRYPT_MSG);
    // A PLAIN body is delivered as it stands even though method 2 is set for the handle.
    ASSERT_EQ(c.take(scratch(), &body), 1);
    EXPECT_EQ(body, "plain under method 2");
    ASSERT_EQ(c.take(scratch(), &body), 1);
    // Shows that the failed frame disturbed neither the position in the stream nor the key.
    EXPECT_EQ(body, "good");
    // a body larger than the room given
    c.feed(frame(5, "", std::string(100, 'b')));
    EXPECT_EQ(c.take(scratch(), &body, 99), -3);
    // The 100-byte body is dropped when 99 bytes are offered, so the call cannot be repeated with
    // a larger buffer.
    EXPECT_EQ(c.h->iRecvLen, 0);
}

TEST(Decode, AMessageBodyIsUnpackedWithTheReceiveMeta) {
    Handle c;
    // No key is set, so both bodies are taken unencrypted: the first has 4 + 16 = 20 bytes, the
    // second only 5.
    c.feed(frame(0, "", be32(0x01020304) + "ABCDEFGHIJKLMNOP") + frame(0, "", "short"));
    // Serves as the host form of the game message: a 32-bit number followed by 16 bytes.
    YPDUIDENTINFO m;
    int len = sizeof m;
    ASSERT_EQ(ywzapi_decode_msg(c.h, scratch(), (char*)&m, &len), 1);
    EXPECT_EQ(len, 20);
    // Four different bytes, so a mistake in byte order would show.
    EXPECT_EQ(m.iPos, 0x01020304);
    // The first call left 20 here; the full room has to be stated again before each call.
    len = sizeof m;
    // Five bytes are too few for the meta. The result is -3, as for a failed decryption, and the
    // error code tells the two apart.
    EXPECT_EQ(ywzapi_decode_msg(c.h, scratch(), (char*)&m, &len), -3);
    EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_MSG_NTOH);
}

// The count is taken from enc and so matches the bytes behind it; the case of a negative count
// among the hostile heads is written by hand instead.
std::string chgskey_ext(const std::string& enc) { return be16(0) + be16((uint16_t)enc.size()) + enc; }

TEST(Decode, ASessionKeyMustBeSixteenBytes) {
    struct {
        int method;
        std::string plain;
        int result;
    } cases[] = {{2, "SESSIONKEY-01234", 0}, {2, "SESSIONKEY-0123", -2}, {2, "SESSIONKEY-012345", -2},
                 {2, "", -2},               {0, "SESSIONKEY-01234", 0}, {0, "SESSIONKEY-0", -2}};
    for (auto& k : cases) {
        Handle c;
        ywzapi_set_gamekey(c.h, kKey, k.method);
        c.feed(frame(1, chgskey_ext(seal_body(k.method, k.plain, kKey))));
        // Decoding accepts every one of these frames; the key's length is judged only when it is
        // extracted.
        ASSERT_EQ(c.take(scratch()), 1);
        char key[16] = {};
        EXPECT_EQ(ywzapi_extract_Sessionkey(c.h, scratch(), key), k.result) << k.plain;
        if (k.result == 0) {
            // Exactly 16 bytes are written and no terminator, hence the explicit length.
            EXPECT_EQ(std::string(key, 16), k.plain);
        } else {
            EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_DECRYPT_HEAD);
        }
    }
}

TEST(Decode, ExtractionNeedsTheRightCommand) {
    Handle c;
    ywzapi_set_gamekey(c.h, kKey, 2);
    // The plain ident is 4 + 16 = 20 bytes; the number in front states its sealed length, 32.
    c.feed(frame(4, be32(32) + seal_body(2, be32(9) + "IDENTIDENTIDENT!", kKey)));
    ASSERT_EQ(c.take(scratch()), 1);
    char key[16];
    EXPECT_EQ(ywzapi_extract_Sessionkey(c.h, scratch(), key), -1);
    EXPECT_EQ(ywzapi_get_error(c.h), YWZAPI_ERR_INVALID_PKG);
    EXPECT_EQ(ywzapi_extract_syninfo(c.h, scratch()), -1);
    YPDUIDENTINFO id;
    // The refused extractions above left the head intact, so the right one still succeeds on it.
    ASSERT_EQ(ywzapi_extract_identinfo(c.h, scratch(), &id), 0);
    EXPECT_EQ(id.iPos, 9);
    EXPECT_EQ(std::string((char*)id.szIdent, 16), "IDENTIDENTIDENT!");
}

TEST(Receive, AFrameInThreePiecesIsTakenOnTheThirdReceive) {
    std::string f = frame(5, "", "three pieces");
    // The frame is 12 + 12 = 24 bytes. The first 5 stop inside the head, the next 9 complete it
    // and bring 2 bytes of body, and the last 10 finish it. The pauses keep the pieces from
    // arriving together.
    Conn conn({send(f.substr(0, 5)), sleep(150), send(f.substr(5, 9)), sleep(150), send(f.substr(14)),
               send(frame(5, "", "one") + frame(5, "", "two")), drain()});
    char body[64];
    int calls = 0, r = 0, len = 0;
    while (r == 0 && calls < 10) {
        // The length is both input and output, so it is reset before each call.
        len = sizeof body;
        r = ywzapi_recv_raw_msg(conn.h, scratch(), body, &len, 1000);
        ++calls;
    }
    ASSERT_EQ(r, 1);
    // The first two calls each return 0 after taking in one piece; a call does not wait for the
    // whole frame.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(std::string(body, len), "three pieces");
    // two frames of one segment: the second needs no receive of its own
    for (const char* want : {"one", "two"}) {
        len = sizeof body;
        // A 0 here only means that the frame has not fully arrived yet.
        do r = ywzapi_recv_raw_msg(conn.h, scratch(), body, &len, 1000);
        while (r == 0);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(std::string(body, len), want);
    }
    EXPECT_EQ(ywzapi_get_recv_pending(conn.h), 0);
}

// Heads of commands without an extension are read and written without the
// head's description; for every command, version and HeadLen the codec must
// give what the description gives: the same result, length and host head.
TEST(HeadCodec, AgreesWithTheHeadDescriptionForEveryCommand) {
    // Must come first: the description fetched on the next line is set up here.
    ASSERT_EQ(ywzapi_init_head_meta(), 0);
    YDRMeta* meta = ywzapi_get_head_meta();
    static YPDUHEAD a, b;
    int fast = 0;
    for (int cmd = 0; cmd < 256; ++cmd) {
        for (int version = 10; version <= 14; ++version)
            for (int32_t head_len : {11, 12, 16, 20})
                for (int32_t body_len : {0, 0x01020304}) {
                    const int base = version == 10 ? 11 : 12;
                    // A HeadLen shorter than the version's own base is left to the hostile heads.
                    if (head_len < base) continue;
                    std::string net = std::string{char(0x55), char(version), char(cmd)} +
                                      (version == 10 ? "" : std::string(1, char(4))) + be32(head_len) +
                                      be32(body_len);
                    // Adds 16 known bytes, so that HeadLen values up to 20 cover real data and any
                    // extension has something to read.
                    for (int i = 0; i < 16; ++i) net += char(i * 7);
                    // Both heads get the same non-zero fill, so the memcmp below also notices a
                    // byte that one decoder writes and the other leaves alone.
                    memset(&a, 0xA5, sizeof a);
                    memset(&b, 0xA5, sizeof b);
                    int used = -1;
                    int ra = ywzapi_decode(net.data(), (int)net.size(), &a, &used);
                    // The description is given exactly HeadLen bytes, while the codec sees the
                    // whole buffer and has to keep to HeadLen by itself.
                    YDRBuffer hb = {(char*)&b, (int)sizeof b}, nb = {(char*)net.data(), head_len};
                    int rb = ydr_net_to_host(meta, &hb, &nb, 0);
                    // The description may stop before HeadLen, which the codec treats as an error.
                    // If it uses just the 12-byte base of a head stating 16, then 12 != 16 and the
                    // expected result becomes YDR_ERR_SIZEINFO.
                    if (rb == 0 && nb.len != head_len) rb = YDR_ERR_SIZEINFO;
                    const std::string at = "cmd " + std::to_string(cmd) + " version " + std::to_string(version) +
                                           " HeadLen " + std::to_string(head_len);
                    ASSERT_EQ(ra, rb) << at;
                    if (ra != 0) continue;
                    EXPECT_EQ(used, head_len) << at;
                    ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << at;
                    // Counts successful decodes of a bare 12-byte base, so the check at the end
                    // proves that the loops reached such heads.
                    fast += head_len == 12 && version > 10;
                }
        // Room 11 is one byte short of a bare base and 12 fits it exactly; 0x54 is a wrong magic.
        // Failures have to agree as well as successes.
        for (int room : {11, 12, 64, 5000})
            for (int magic : {0x55, 0x54}) {
                memset(&a, 0, sizeof a);
                // Version 12 and HeadLen 999 do not fit the packed head. Both encoders must treat
                // them alike, and the comparison of the output bytes shows whether they do.
                a.stBase = {(uint8_t)magic, 12, (uint8_t)cmd, 4, 999, 0x01020304};
                b = a;
                std::vector<char> na(room, 'x'), nb(room, 'x');
                int len = room;
                int ra = ywzapi_encode(na.data(), &len, &a);
                YDRBuffer nbuf = {nb.data(), room}, hb = {(char*)&b, (int)sizeof b};
                int rb = ydr_host_to_net(meta, &nbuf, &hb, YPDU_VERSION);
                const std::string at = "cmd " + std::to_string(cmd) + " room " + std::to_string(room);
                ASSERT_EQ(ra, rb) << at;
                if (ra != 0) continue;
                ASSERT_EQ(len, nbuf.len) << at;
                EXPECT_EQ(std::string(na.data(), len), std::string(nb.data(), len)) << at;
            }
    }
    EXPECT_GT(fast, 0);  // game messages, PLAIN and CLOSE among them
}

TEST(Receive, AFrameLargerThanTheBufferFailsWithErrorThree) {
    for (int raw = 0; raw < 2; ++raw) {
        // 12 + 0x7FFFFFF0 still fits in a signed 32-bit number, so the frame is refused for its
        // size and not for a sum turned negative.
        Conn conn({send(raw_head(0x55, 14, 0, 12, 0x7FFFFFF0) + std::string(64, 'x')), drain()});
        char body[64];
        int len = sizeof body, r = 0;
        for (int i = 0; i < 10 && r == 0; ++i)
            r = raw ? ywzapi_recv_raw_msg(conn.h, scratch(), body, &len, 1000)
                    : ywzapi_recv_msg(conn.h, scratch(), body, &len, 1000);
        // The two calls number the same failure differently; the error code below is common to
        // both.
        EXPECT_EQ(r, raw ? -1 : -2);
        EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_RECV_BUF_FULL);
    }
}

TEST(Receive, APeerThatClosesIsAReceiveFailure) {
    Conn conn({close()});
    char body[64];
    int len = sizeof body, r = 0;
    for (int i = 0; i < 10 && r == 0; ++i) r = ywzapi_recv_raw_msg(conn.h, scratch(), body, &len, 1000);
    // The raw call also returns -1 for a full buffer, so only the error code identifies the closed
    // connection.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(ywzapi_get_error(conn.h), YWZAPI_ERR_RECV_NETWORK);
}

}  // namespace
