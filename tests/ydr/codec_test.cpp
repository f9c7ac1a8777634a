// Network encoding: exact bytes written out from the wire rules, round trips
// per construct, refusals of hostile input, and corruption of valid data.
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include "image_writer.h"
#include "pdu_schema.h"
#include "ydr/plan.h"
#include "ydr/ydr.h"

using namespace ydrtest;

namespace {

// Low byte first, as a little-endian host stores an int32: le32(77) gives 77, 0, 0, 0. Default
// values are given in host form, and decoding puts these four bytes into the host field unchanged.
std::vector<uint8_t> le32(int32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// Builds the library of record types the tests look up by name. One local m is reused: push_back
// stores a copy, and assigning TMeta{} first clears flags such as is_union or versionindicator
// that would otherwise leak into the next type. A type shown here that is nested in another is
// pushed before the one that uses it.
TLib codec_lib() {
    TLib t;
    t.name = "codec";
    TMeta m;

    m = TMeta{}; m.name = "Int1"; m.entries = {E("a", "int32")}; t.metas.push_back(m);

    m = TMeta{}; m.name = "Str8";
    { TEntry s = E("s", "string"); s.size = 8; m.entries = {s}; }
    t.metas.push_back(m);

    // Up to eight int16 elements, with the live count taken from n. Host space is reserved for all
    // eight, so the record is 4 + 16 bytes whatever n says, while the network form carries just n
    // elements.
    m = TMeta{}; m.name = "Arr";
    { TEntry v = E("v", "int16", 8); v.refer = "n"; m.entries = {E("n", "int32"), v}; }
    t.metas.push_back(m);

    // A count of 0 makes v a variable array: no bound is declared, so n is limited only by the
    // bytes left in the buffers. The overflow checks in ReferCountsAreChecked depend on that.
    m = TMeta{}; m.name = "Var";
    { TEntry v = E("v", "int32", 0); v.refer = "n"; m.entries = {E("n", "int32"), v}; }
    t.metas.push_back(m);

    // Both members have an ID, so a selector other than 1 or 2 picks nothing. The members overlap
    // in the host record, and the union takes the 4 bytes of the larger one.
    m = TMeta{}; m.name = "U"; m.is_union = true;
    { TEntry a = E("a", "int8"); a.id = 1; TEntry b = E("b", "int32"); b.id = 2; m.entries = {a, b}; }
    t.metas.push_back(m);

    // The second member has no ID and so serves as the fallback when the selector matches nothing
    // else.
    m = TMeta{}; m.name = "UDef"; m.is_union = true;
    { TEntry a = E("a", "int8"); a.id = 1; TEntry d = E("other", "int16"); m.entries = {a, d}; }
    t.metas.push_back(m);

    // Both unions read the same selector. Host offsets are packed without padding: sel at 0, u at
    // 4, w at 8, tail at 10, 11 bytes in total. The tests below index into the record by these
    // numbers.
    m = TMeta{}; m.name = "UHolder";
    { TEntry u = E("u", "U"); u.select = "sel"; TEntry w = E("w", "UDef"); w.select = "sel";
      m.entries = {E("sel", "int32"), u, w, E("tail", "int8")}; }
    t.metas.push_back(m);

    // Version 1 data holds just a (4 bytes), version 2 adds b (8 bytes), version 3 adds c (10
    // bytes). Only b has a default, so the tests can tell a filled-in default from plain zeroing.
    m = TMeta{}; m.name = "Ver"; m.version = 1;
    { TEntry b = E("b", "int32"); b.version = 2; b.defval = le32(77);
      TEntry c = E("c", "int16"); c.version = 3;
      m.entries = {E("a", "int32"), b, c}; }
    t.metas.push_back(m);

    // The size here is a prefix that exists only on the wire. The host record has no field for it,
    // and the value does not count its own two bytes.
    m = TMeta{}; m.name = "Pref"; m.sizetype = "smallint";
    m.entries = {E("a", "int32"), E("b", "int32"), E("c", "int16")};
    t.metas.push_back(m);

    m = TMeta{}; m.name = "Dates";
    m.entries = {E("d", "date"), E("t", "time"), E("dt", "datetime"), E("ip", "ip"), E("f", "float"),
                 E("w", "wchar")};
    t.metas.push_back(m);

    m = TMeta{}; m.name = "VI"; m.version = 1; m.versionindicator = "ver";
    { TEntry x = E("x", "int32"); x.version = 3; m.entries = {E("ver", "int16"), E("a", "int8"), x}; }
    t.metas.push_back(m);

    // Unlike Pref, the size goes into a field of the record itself, and it counts the whole packed
    // record including that field. As len is one byte it can state at most 255, while 300 data
    // elements may be asked for.
    m = TMeta{}; m.name = "Len1"; m.sizetype = "len";
    m.entries = {E("len", "uint8"), E("n", "uint16"), E("data", "uint8", 300)};
    m.entries[2].refer = "n";
    t.metas.push_back(m);

    // The host record holds a 4-byte address in place of the two values, so it is 1 + 4 bytes
    // long. Packing follows the address and sends the values.
    m = TMeta{}; m.name = "Ref";
    { TEntry p = E("p", "int32", 2); p.reference = true; m.entries = {E("x", "int8"), p}; }
    t.metas.push_back(m);

    // For a wstring the size counts characters of two bytes, so this slot takes 8 host bytes,
    // terminator included.
    m = TMeta{}; m.name = "WStr";
    { TEntry s = E("s", "wstring"); s.size = 4; m.entries = {s}; }
    t.metas.push_back(m);

    // a struct carrying its element size in the enclosing record
    m = TMeta{}; m.name = "Item"; m.entries = {E("k", "int8"), E("name", "string")};
    // One Item is 1 + 16 = 17 host bytes. That 17 is the stride between items in the hand-computed
    // offsets of the tests.
    m.entries[1].size = 16;
    t.metas.push_back(m);
    m = TMeta{}; m.name = "Sized";
    { TEntry it = E("item", "Item"); it.sizeinfo = "len"; m.entries = {E("len", "uint16"), it, E("after", "int32")}; }
    t.metas.push_back(m);

    // the element's size field moves forward when an earlier entry is cut
    m = TMeta{}; m.name = "CutSized"; m.version = 1;
    { TEntry x = E("x", "int32"); x.version = 2; TEntry nm = E("name", "string"); nm.size = 8;
      TEntry it = E("item", "Item"); it.sizeinfo = "len";
      // In the host record len is at offset 4, after x. In version 1 data x is gone and len comes
      // first, at offset 0. The name between len and the item also has a variable packed length,
      // so neither position can be derived from the host layout.
      m.entries = {x, E("len", "uint16"), nm, it}; }
    t.metas.push_back(m);

    // a mixed record for round trips and corruption
    m = TMeta{}; m.name = "Mixed"; m.sizetype = "int";
    { TEntry s = E("name", "string"); s.size = 12;
      TEntry arr = E("vals", "int32", 4); arr.refer = "cnt";
      TEntry items = E("items", "Item", 3); items.refer = "ni";
      TEntry u = E("u", "U"); u.select = "sel";
      m.entries = {E("cnt", "uint8"), arr, s, E("sel", "int16"), u, E("ni", "int32"), items, E("d", "datetime")}; }
    t.metas.push_back(m);

    add_pdu_metas(t);

    // plain records inside a record: one element, an array of them, and one
    // that data of the base version does not carry
    m = TMeta{}; m.name = "Pair"; m.entries = {E("a", "int16"), E("b", "int32")}; t.metas.push_back(m);
    // Version 1 data goes straight from x to ps, so the fixed-size entries here do not form one
    // unbroken run at each version. LoadedImageDecodesLikeTheBytesInPlace decodes it with and
    // without p.
    m = TMeta{}; m.name = "Flats"; m.version = 1;
    { TEntry p = E("p", "Pair"); p.version = 2;
      m.entries = {E("x", "int8"), p, E("ps", "Pair", 2), E("q", "Pair"), E("tail", "uint16")}; }
    t.metas.push_back(m);

    // a nested record with its own version indicator, an absent string with a
    // default, and an array of unions sharing one selector
    m = TMeta{}; m.name = "Inner"; m.version = 2; m.versionindicator = "v";
    { TEntry nm = E("nm", "string"); nm.size = 6; nm.version = 4; nm.defval = {'d', 'e', 'f', 0};
      // The host size is 1 + 2 + 6 = 9. The default for nm is four bytes with its terminator,
      // shorter than the slot of six, so the test can see what happens to the remainder.
      m.entries = {E("v", "uint8"), E("k", "int16"), nm}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "Outer"; m.version = 2;
    { TEntry us = E("us", "U", 3); us.select = "sel";
      // Host offsets are in at 0, sel at 9 and us at 10, with 4 bytes for each of the three
      // unions: 22 in total. The two record types have separate base versions and may be decoded
      // at different versions within one call.
      m.entries = {E("in", "Inner"), E("sel", "uint8"), us}; }
    t.metas.push_back(m);

    // 33 levels of nesting: N1 is innermost
    m = TMeta{}; m.name = "N1"; m.entries = {E("x", "int8")}; t.metas.push_back(m);
    // Each level adds one int8, so Ni is i bytes long. N32 is the deepest type the codec accepts
    // and N33 the first it refuses, which is why both are built.
    for (int i = 2; i <= 33; ++i) {
        m = TMeta{};
        m.name = "N" + std::to_string(i);
        std::string sub = "N" + std::to_string(i - 1);
        m.entries = {E("x", "int8"), E("in", sub.c_str())};
        t.metas.push_back(m);
    }
    return t;
}

// The image is built once and shared by the whole suite, so a test must not write to it. Tests
// that rewrite a library do so on a copy obtained from the loader.
class Codec : public ::testing::Test {
  protected:
    static std::vector<char> img;
    static void SetUpTestSuite() { img = build_image(codec_lib()); }
    // Records a failure and still returns the pointer, since a fatal gtest assertion cannot be
    // used in a function that returns a value. A misspelt name is reported with its text and the
    // caller then goes on with null.
    const YDRMeta* meta(const char* name) {
        const YDRMeta* m = ydr_get_meta_by_name(as_lib(img), name);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    // pack host bytes, return the network bytes (r receives the result)
    std::vector<uint8_t> pack(const char* name, std::vector<char> host, int* r, int version = 0, int cap = 4096) {
        // The host record was taken by value because packing may write into it, for instance the
        // version into an indicator field. Such changes stay out of the caller's copy, so a test
        // that wants to see them calls ydr_host_to_net directly.
        std::vector<char> net(cap);
        YDRBuffer nb{net.data(), cap}, hb{host.data(), (int32_t)host.size()};
        *r = ydr_host_to_net(meta(name), &nb, &hb, version);
        // After the call nb.len is the number of bytes written, no longer the capacity. On failure
        // the returned vector therefore holds whatever was packed before the stop, and a test must
        // look at r as well.
        return std::vector<uint8_t>(net.begin(), net.begin() + nb.len);
    }
    // The host record comes by reference, so its former contents matter: tests fill it with a
    // pattern to see which bytes decoding leaves alone. Through used the caller learns how many
    // network bytes were consumed, which can be fewer than were given.
    int unpack(const char* name, std::vector<char>& host, const std::vector<uint8_t>& net, int version = 0,
               int* used = nullptr) {
        std::vector<char> n(net.begin(), net.end());
        // data() of an empty vector may be null, which would be refused as a bad argument for the
        // wrong reason. One dummy byte gives a real pointer, while the length passed on stays 0.
        if (n.empty()) n.push_back(0);
        YDRBuffer nb{n.data(), (int32_t)net.size()}, hb{host.data(), (int32_t)host.size()};
        if (net.empty()) nb.len = 0;
        int r = ydr_net_to_host(meta(name), &hb, &nb, version);
        if (used) *used = nb.len;
        return r;
    }
};
std::vector<char> Codec::img;

// Takes ints so that callers can list plain numbers without a narrowing error for each element;
// values above 127 wrap into char.
std::vector<char> hostbytes(std::initializer_list<int> b) {
    std::vector<char> v;
    for (int x : b) v.push_back((char)x);
    return v;
}

TEST_F(Codec, ExactBytesOfSimpleRecords) {
    int r;
    EXPECT_EQ(pack("Int1", hostbytes({4, 3, 2, 1}), &r), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(r, 0);
    // A string travels as a 4-byte length that counts the terminator, then its characters. The 9s
    // after the terminator must not appear, or stale host memory would go out on the wire.
    EXPECT_EQ(pack("Str8", hostbytes({'a', 'b', 'c', 0, 9, 9, 9, 9}), &r),
              (std::vector<uint8_t>{0, 0, 0, 4, 'a', 'b', 'c', 0}));
    // An empty string still sends its terminator, so the smallest valid length is 1.
    // StringRefusals checks the other side: length 0 is refused.
    EXPECT_EQ(pack("Str8", hostbytes({0, 1, 1, 1, 1, 1, 1, 1}), &r), (std::vector<uint8_t>{0, 0, 0, 1, 0}));
    // Eight characters fill the slot and leave no terminator. The packer has to stop at the slot's
    // end and report it, not search on into the next field.
    pack("Str8", hostbytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), &r);
    EXPECT_EQ(r, YDR_ERR_STRING_LEN);
    // refer 3 of a fixed count of 8: exactly three elements
    std::vector<char> arr(4 + 16, 0);
    arr[0] = 3;
    for (int i = 0; i < 8; ++i) arr[4 + 2 * i] = (char)(0x10 + i);
    EXPECT_EQ(pack("Arr", arr, &r), (std::vector<uint8_t>{0, 0, 0, 3, 0, 0x10, 0, 0x11, 0, 0x12}));
    // a 2-byte size prefix around 10 packed bytes
    std::vector<char> pref(10, 0);
    pref[0] = 1;
    auto net = pack("Pref", pref, &r);
    ASSERT_EQ(net.size(), 12u);
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[1], 10);
    // With the prefix in bytes 0 and 1, a takes bytes 2 to 5, and its low byte comes last.
    EXPECT_EQ(net[5], 1);
}

TEST_F(Codec, SpecialValuesTravelAsWholeUnitsReversed) {
    // Host offsets: d 0, t 4, dt 8, ip 16, f 20, w 24, 26 bytes together.
    std::vector<char> h(4 + 4 + 8 + 4 + 4 + 2);
    ydr_date_t d{2024, 5, 17};
    ydr_time_t t{13, 7, 9};
    ydr_datetime_t dt{{2001, 2, 3}, {4, 5, 6}};
    memcpy(&h[0], &d, 4);
    memcpy(&h[4], &t, 4);
    memcpy(&h[8], &dt, 8);
    uint8_t ip[4] = {10, 1, 2, 3};
    memcpy(&h[16], ip, 4);
    float f = 1.0f;  // 0x3f800000
    memcpy(&h[20], &f, 4);
    h[24] = 0x34;
    h[25] = 0x12;
    int r;
    auto net = pack("Dates", h, &r);
    ASSERT_EQ(r, 0);
    // Each value is reversed as one unit, not field by field. The date in host order is E8 07 05
    // 11 and goes out as 11 05 07 E8. The datetime is reversed over all 8 bytes, so its time part
    // comes before its date part; reversing two halves of 4 would give another order. The ip
    // address is turned round too.
    std::vector<uint8_t> want = {17, 5, 0x07, 0xE8,  9, 7, 0, 13,  6, 5, 0, 4, 3, 2, 0x07, 0xD1,
                                 3, 2, 1, 10,  0x3f, 0x80, 0, 0,  0x12, 0x34};
    EXPECT_EQ(net, want);
    std::vector<char> back(h.size(), 0);
    ASSERT_EQ(unpack("Dates", back, net), 0);
    EXPECT_EQ(back, h);
}

TEST_F(Codec, RoundTripsPerConstruct) {
    struct Case {
        const char* meta;
        std::vector<char> host;
    };
    std::vector<char> mixed(200, 0);
    {
        const YDRMeta* m = meta("Mixed");
        // Guards the literal offsets that follow. If the layout of Mixed changes, the test stops
        // here instead of filling the wrong fields.
        ASSERT_EQ(ydr_get_meta_size(m), 1 + 16 + 12 + 2 + 4 + 4 + 3 * 17 + 8);
        mixed.resize(ydr_get_meta_size(m));
        char* p = mixed.data();
        p[0] = 2;                                    // cnt
        // A negative number and the largest int32 show that sign and top bits survive the byte
        // swap. With cnt at 2, the last two slots of vals are not sent.
        int32_t v1 = -5, v2 = 0x7fffffff;
        memcpy(p + 1, &v1, 4);
        memcpy(p + 5, &v2, 4);
        strcpy(p + 17, "hello");                     // name
        p[29] = 2;                                   // sel = 2 -> member b (int32)
        int32_t ub = 123456;
        memcpy(p + 31, &ub, 4);
        p[35] = 2;                                   // ni
        p[39] = 7;
        strcpy(p + 40, "first");
        p[56] = 8;
        strcpy(p + 57, "second item");
        ydr_datetime_t dt{{1999, 12, 31}, {23, 59, 58}};
        memcpy(p + 90, &dt, 8);
    }
    std::vector<char> uh(4 + 4 + 2 + 1, 0);
    // Selector 1 picks the int8 member in both unions, so u sends one of its four host bytes and w
    // one of its two.
    uh[0] = 1;
    uh[4] = 0x55;
    uh[10] = 9;
    std::vector<char> deep(ydr_get_meta_size(meta("N32")), 0);
    // The 32 bytes get the values 1 to 32. As no two are alike, a level that is swapped, skipped
    // or read twice shows up in the comparison.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = (char)(i + 1);
    std::vector<char> sized(2 + 17 + 4, 0);
    sized[2] = 4;
    strcpy(&sized[3], "xyz");
    sized[19] = 1;
    std::vector<char> w(8, 0);
    w[0] = 'h';
    w[2] = 'i';
    std::vector<Case> cases = {
        {"Int1", hostbytes({1, 2, 3, 4})},
        {"Str8", hostbytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0})},
        {"Arr", hostbytes({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {"UHolder", uh},
        {"Pref", hostbytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"Mixed", mixed},
        {"N32", deep},
        {"Sized", sized},
        {"WStr", w},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.meta);
        int r;
        auto net = pack(c.meta, c.host, &r);
        ASSERT_EQ(r, 0);
        std::vector<char> back(c.host.size(), 0);
        int used = 0;
        ASSERT_EQ(unpack(c.meta, back, net, 0, &used), 0);
        // Decoding has to consume exactly what packing produced; a mismatch would put a following
        // record at the wrong offset even though this one compares equal.
        EXPECT_EQ(used, (int)net.size());
        // bytes of host fields that the network form does not carry stay zero
        if (strcmp(c.meta, "Str8") == 0 || strcmp(c.meta, "UHolder") == 0 || strcmp(c.meta, "Mixed") == 0 ||
            strcmp(c.meta, "Sized") == 0 || strcmp(c.meta, "WStr") == 0) {
            // These records can differ from the source and still be right, so they are compared by
            // packing again. In Sized, for example, len is 0 in the source but comes back as 9:
            // one byte for k, four for the string length and four for "xyz" with its terminator.
            auto again = pack(c.meta, back, &r);
            EXPECT_EQ(again, net);
        } else {
            EXPECT_EQ(back, c.host);
        }
    }
}

TEST_F(Codec, SizeInfoOfAStructElementLiesInTheEnclosingRecord) {
    std::vector<char> h(2 + 17 + 4, 0);
    h[2] = 4;
    strcpy(&h[3], "ab");
    int r;
    auto net = pack("Sized", h, &r);
    ASSERT_EQ(r, 0);
    // len = packed bytes of item: 1 + (4 + 3)
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 8, 4, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 0}));
    // a newer writer appended 2 bytes to the element: they are skipped
    std::vector<uint8_t> newer = {0, 10, 4, 0, 0, 0, 3, 'a', 'b', 0, 0xEE, 0xEE, 0, 0, 0, 5};
    std::vector<char> back(h.size(), 0);
    int used;
    ASSERT_EQ(unpack("Sized", back, newer, 0, &used), 0);
    // 2 bytes of len, 10 of item and 4 of after make 16. The item itself uses 8 bytes, and the two
    // extra ones must be stepped over so that after is read from offset 12, where its value 5
    // lies.
    EXPECT_EQ(used, 16);
    EXPECT_EQ(back[19], 5);
    // a size value below what the element already used is refused
    std::vector<uint8_t> shrunk = {0, 3, 4, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 5};
    EXPECT_EQ(unpack("Sized", back, shrunk), YDR_ERR_NET_NO_SPACE);
}

TEST_F(Codec, SizeFieldOfAnElementFollowsTheCutVersion) {
    // Host offsets: x 0, len 4, name 6, item 14 with its own name at 15.
    std::vector<char> h(4 + 2 + 8 + 17, 0);
    h[0] = 9;  // x, left out at version 1
    strcpy(&h[6], "ab");
    h[14] = 4;
    strcpy(&h[15], "cd");
    int r;
    auto net = pack("CutSized", h, &r, 1);
    ASSERT_EQ(r, 0);
    // The first two bytes are len = 8, the size of the item alone: 1 + 4 + 3. The 7 bytes of name
    // between len and the item are not counted. Using the host offset 4 for len would overwrite
    // part of the string length of name.
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 8, 0, 0, 0, 3, 'a', 'b', 0, 4, 0, 0, 0, 3, 'c', 'd', 0}));
    std::vector<char> back(h.size(), 0);
    int used;
    ASSERT_EQ(unpack("CutSized", back, net, 1, &used), 0);
    EXPECT_EQ(used, (int)net.size());
    EXPECT_STREQ(&back[6], "ab");
    EXPECT_STREQ(&back[15], "cd");
    EXPECT_EQ(back[0], 0);  // x is not in version 1 data
    EXPECT_EQ(back[4], 8);
}

TEST_F(Codec, PrefixSizeSkipsAppendedBytesAndNeverMovesBack) {
    std::vector<uint8_t> net = {0, 14, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0xAA, 0xBB, 0xCC, 0xDD};
    std::vector<char> h(10, 0);
    int used;
    ASSERT_EQ(unpack("Pref", h, net, 0, &used), 0);
    // The prefix says 14, of which 10 are known fields and 4 were appended: 2 + 14 = 16 consumed.
    EXPECT_EQ(used, 16);
    EXPECT_EQ(h[8], 3);
    net[1] = 9;  // below the 10 bytes read
    EXPECT_EQ(unpack("Pref", h, net), YDR_ERR_NET_NO_SPACE);
    net[1] = 15;  // beyond the data
    // 2 + 15 is 17, one more than the 16 bytes at hand, so skipping to the stated end would leave
    // the buffer.
    EXPECT_EQ(unpack("Pref", h, net), YDR_ERR_NET_NO_SPACE);
}

TEST_F(Codec, ReferCountsAreChecked) {
    std::vector<char> arr(20, 0);
    int r;
    arr[0] = -1;
    // Four bytes of 0xFF make the count -1. Compared as a signed number it lies below the bound of
    // 8, so a check against the upper bound alone would let it through.
    arr[1] = arr[2] = arr[3] = -1;
    pack("Arr", arr, &r);
    EXPECT_EQ(r, YDR_ERR_REFER);
    arr[0] = 9;
    arr[1] = arr[2] = arr[3] = 0;
    pack("Arr", arr, &r);
    EXPECT_EQ(r, YDR_ERR_REFER);
    // unpacking: a count from the data above the bound
    std::vector<uint8_t> net = {0, 0, 0, 9};
    // All nine int16 elements are present, so the data is long enough and the refusal can only
    // come from the count exceeding the declared 8.
    for (int i = 0; i < 18; ++i) net.push_back(0);
    EXPECT_EQ(unpack("Arr", arr, net), YDR_ERR_REFER);
    // a variable array whose count times unit overflows 32 bits
    std::vector<uint8_t> huge = {0x40, 0, 0, 1, 1, 2, 3, 4};
    std::vector<char> small(64, 0);
    // The count is 0x40000001 and an element takes 4 bytes. The true product is 0x100000004, but
    // in 32 bits it wraps to 4, which is just the number of bytes that follow. Arithmetic that
    // wraps would accept this input.
    EXPECT_EQ(unpack("Var", small, huge), YDR_ERR_NET_NO_SPACE);
    std::vector<char> big(16, 0);
    // The same wrap on the packing side: 12 host bytes follow n, so a product wrapped to 4 would
    // seem to fit.
    big[0] = 1; big[3] = 0x40;  // host count 0x40000001
    pack("Var", big, &r);
    EXPECT_EQ(r, YDR_ERR_HOST_NO_SPACE);
}

TEST_F(Codec, StringRefusals) {
    std::vector<char> h(8, 0x7F);
    struct Case { std::vector<uint8_t> net; int want; };
    std::vector<Case> cases = {
        {{0, 0, 0, 0}, YDR_ERR_NET_NO_SPACE},                    // length 0
        {{0, 0, 0, 5, 'a', 'b', 0}, YDR_ERR_NET_NO_SPACE},       // beyond the data
        {{0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0}, YDR_ERR_STRING_LEN},  // longer than the slot
        {{0, 0, 0, 3, 'a', 'b', 'c'}, YDR_ERR_STRING_LEN},       // no terminator
        {{0, 0, 0}, YDR_ERR_NET_NO_SPACE},                       // prefix cut
    };
    for (auto& c : cases) {
        // Each case starts from a fresh copy, as a refused decode may already have written to the
        // record.
        std::vector<char> g = h;
        EXPECT_EQ(unpack("Str8", g, c.net), c.want);
    }
    std::vector<char> w(8, 0);
    // Lengths of a wstring count bytes, so 2 is an empty string with just its terminator.
    EXPECT_EQ(unpack("WStr", w, {0, 0, 0, 2, 0, 0}), 0);
    EXPECT_EQ(unpack("WStr", w, {0, 0, 0, 4, 'a', 0, 'b', 1}), YDR_ERR_STRING_LEN);
    // Ten bytes are four characters and a proper terminator, one unit more than the slot holds.
    // The data is complete and terminated, so only the slot size can cause the refusal.
    EXPECT_EQ(unpack("WStr", w, {0, 0, 0, 10, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0}), YDR_ERR_STRING_LEN);
}

TEST_F(Codec, UnionSelection) {
    // selector 3 matches no member of U (whose first member has an ID): nothing packed;
    // UDef falls back to its member without an ID
    std::vector<char> h(11, 0);
    h[0] = 3;
    h[4] = 0x11;
    h[8] = 0x22;
    h[9] = 0x33;
    h[10] = 0x44;
    int r;
    auto net = pack("UHolder", h, &r);
    ASSERT_EQ(r, 0);
    // The four selector bytes are followed directly by w as an int16, 0x3322, and then by tail.
    // The 0x11 in u is dropped without an error.
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 0, 0, 3, 0x33, 0x22, 0x44}));
    // A non-zero fill makes a field that was skipped distinguishable from one that was set to
    // zero.
    std::vector<char> back(11, 0x5A);
    ASSERT_EQ(unpack("UHolder", back, net), 0);
    EXPECT_EQ(back[4], 0x5A);  // U left as it was
    EXPECT_EQ(back[8], 0x22);
}

TEST_F(Codec, VersionCutsAndDefaults) {
    std::vector<char> h = hostbytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
    int r;
    auto net = pack("Ver", h, &r, 1);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 0, 0, 1}));
    std::vector<char> back(10, 0x5A);
    ASSERT_EQ(unpack("Ver", back, net, 1), 0);
    // Entries newer than the data are written, not skipped: b gets its default 77 and c, which has
    // none, is zeroed. The 0x5A fill would show through if either were left alone.
    EXPECT_EQ(back, hostbytes({1, 0, 0, 0, 77, 0, 0, 0, 0, 0}));
    net = pack("Ver", h, &r, 2);
    EXPECT_EQ(net.size(), 8u);
    EXPECT_EQ(pack("Ver", h, &r, 0).size(), 10u);
    // Version 0 stands for the current version, and a version above the current one is treated the
    // same way, so both give the full 10 bytes.
    EXPECT_EQ(pack("Ver", h, &r, 99).size(), 10u);
    // below the base version: refused, both lengths 0
    std::vector<char> out(16);
    YDRBuffer nb{out.data(), 16}, hb{h.data(), 10};
    const YDRMeta* vi = meta("VI");
    std::vector<char> vh(7, 0);
    YDRBuffer vhb{vh.data(), 7};
    EXPECT_EQ(ydr_host_to_net(vi, &nb, &vhb, -3), YDR_ERR_CUTVER);
    EXPECT_EQ(nb.len, 0);
    EXPECT_EQ(vhb.len, 0);
    (void)hb;
}

TEST_F(Codec, VersionIndicator) {
    std::vector<char> h = hostbytes({0, 0, 9, 1, 2, 3, 4});
    int r;
    auto net = pack("VI", h, &r, 1);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 1, 9}));  // the cut version is carried
    {
        std::vector<char> out(8);
        YDRBuffer nb{out.data(), 8}, hb{h.data(), 7};
        // Called directly and not through pack, which would hide the change to the host record in
        // its own copy.
        ASSERT_EQ(ydr_host_to_net(meta("VI"), &nb, &hb, 1), 0);
        EXPECT_EQ(h[0], 1);  // the version is written into the host record
    }
    std::vector<char> back(7, 0x5A);
    // The caller asks for 3, but the indicator in the data says 1 and wins. Without that, decoding
    // would look for the four bytes of x that were never sent.
    ASSERT_EQ(unpack("VI", back, net, 3), 0);         // data says version 1: x absent
    EXPECT_EQ(back, hostbytes({1, 0, 9, 0, 0, 0, 0}));
    // an indicator of 0 proceeds at the caller's version
    ASSERT_EQ(unpack("VI", back, {0, 0, 9}, 1), 0);
    // outside [base, current]
    int used = -1;
    // 7 is above 3, the newest version an entry of VI has. All seven bytes of the record are
    // supplied, so the refusal is due to the version and not to missing data, and no input counts
    // as consumed.
    EXPECT_EQ(unpack("VI", back, {0, 7, 9, 0, 0, 0, 0}, 0, &used), YDR_ERR_NET_VERSION);
    EXPECT_EQ(used, 0);
}

TEST_F(Codec, NestingLimit) {
    std::vector<char> h(ydr_get_meta_size(meta("N33")), 1);
    int r;
    pack("N32", std::vector<char>(ydr_get_meta_size(meta("N32")), 1), &r);
    EXPECT_EQ(r, 0);
    pack("N33", h, &r);
    EXPECT_EQ(r, YDR_ERR_TOO_COMPLEX);
    // 40 bytes are more than the 33 that N33 needs, so running out of data cannot be mistaken for
    // the nesting check.
    std::vector<uint8_t> net(40, 1);
    EXPECT_EQ(unpack("N33", h, net), YDR_ERR_TOO_COMPLEX);
}

TEST_F(Codec, ShortOutputReportsWhatWasWritten) {
    std::vector<char> h = hostbytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
    std::vector<char> out(9);
    YDRBuffer nb{out.data(), 9}, hb{h.data(), 10};
    EXPECT_EQ(ydr_host_to_net(meta("Ver"), &nb, &hb, 0), YDR_ERR_NET_NO_SPACE);
    // After a and b there is 1 byte of room, and c needs 2. An entry that does not fit is not
    // counted in part, so both lengths stop at the end of b.
    EXPECT_EQ(nb.len, 8);
    EXPECT_EQ(hb.len, 8);  // stopped at entry c
    // host buffer shorter than the record
    YDRBuffer nb2{out.data(), 9}, hb2{h.data(), 6};
    EXPECT_EQ(ydr_host_to_net(meta("Ver"), &nb2, &hb2, 0), YDR_ERR_HOST_NO_SPACE);
    // With 6 host bytes only a is complete, as b occupies offsets 4 to 7. The output length covers
    // a alone.
    EXPECT_EQ(nb2.len, 4);
}

TEST_F(Codec, LengthsThatDoNotFitTheirFieldAreRefused) {
    std::vector<char> h(3 + 300, 0);
    h[1] = (char)44;
    h[2] = 1;  // n = 300 elements -> 303 bytes under a 1-byte size field
    int r;
    pack("Len1", h, &r);
    EXPECT_EQ(r, YDR_ERR_NET_NO_SPACE);
    h[1] = 100;
    h[2] = 0;
    auto net = pack("Len1", h, &r);
    ASSERT_EQ(r, 0);
    // 1 for len, 2 for n and 100 elements: the field counts itself, whereas the prefix of Pref
    // does not.
    EXPECT_EQ(net[0], 103);
}

TEST_F(Codec, NullReferenceIsRefused) {
    std::vector<char> h(5, 0);
    int r;
    pack("Ref", h, &r);
    EXPECT_EQ(r, YDR_ERR_HOST_NO_SPACE);
    int32_t vals[2] = {0x01020304, 5};
    // The address is stored in the record's 4-byte slot, so it must be representable in 32 bits
    // for the codec to reach vals.
    uint32_t addr = (uint32_t)(uintptr_t)vals;
    memcpy(&h[1], &addr, 4);
    auto net = pack("Ref", h, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(net, (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 5}));
    int32_t got[2] = {0, 0};
    uint32_t gaddr = (uint32_t)(uintptr_t)got;
    std::vector<char> back(5, 0);
    // When decoding, the caller supplies the destination: the record must already hold the address
    // of space for both values, and the codec writes through it. With a zero address, as in
    // nullback below, the call is refused.
    memcpy(&back[1], &gaddr, 4);
    ASSERT_EQ(unpack("Ref", back, net), 0);
    EXPECT_EQ(got[1], 5);
    std::vector<char> nullback(5, 0);
    EXPECT_EQ(unpack("Ref", nullback, net), YDR_ERR_HOST_NO_SPACE);
}

TEST_F(Codec, RefusedArguments) {
    char buf[8];
    YDRBuffer nb{buf, 8}, hb{buf, 8}, zero{buf, 0}, null{nullptr, 8};
    EXPECT_EQ(ydr_host_to_net(nullptr, &nb, &hb, 0), YDR_ERR_ARG);
    // A union on its own has no enclosing record and so no selector to say which member is live.
    EXPECT_EQ(ydr_host_to_net(meta("U"), &nb, &hb, 0), YDR_ERR_ARG);
    EXPECT_EQ(ydr_host_to_net(meta("Int1"), &zero, &hb, 0), YDR_ERR_ARG);
    EXPECT_EQ(ydr_net_to_host(meta("Int1"), &null, &nb, 0), YDR_ERR_ARG);
    EXPECT_EQ(zero.len, 0);
    // A refused argument leaves the lengths as the caller set them. A refused cut version behaves
    // differently: VersionCutsAndDefaults expects both to become 0.
    EXPECT_EQ(nb.len, 8);
}

TEST_F(Codec, SingleEntryVariants) {
    const YDRMeta* m = meta("Mixed");
    int idx;
    ASSERT_EQ(ydr_get_entry_index_by_name(&idx, m, "items"), 0);
    // The buffer holds only the bytes of the entry, not the whole record. The count field ni is
    // thus out of reach, and the entry is packed with its full declared count of three.
    std::vector<char> h(3 * 17, 0);
    h[0] = 1; strcpy(&h[1], "a");
    h[17] = 2; strcpy(&h[18], "bb");
    h[34] = 3; strcpy(&h[35], "ccc");
    std::vector<char> net(200);
    YDRBuffer nb{net.data(), 200}, hb{h.data(), (int32_t)h.size()};
    ASSERT_EQ(ydr_entry_host_to_net(m, idx, &nb, &hb, 0), 0);
    // Each item has 1 byte for k and 4 for the string length, and the strings with their
    // terminators take 2, 3 and 4 bytes: 24 in all.
    EXPECT_EQ(nb.len, 3 * 5 + 2 + 3 + 4);
    // Ten spare bytes make sure that the host length reported afterwards, 51, is not merely the
    // capacity handed in.
    std::vector<char> back(h.size() + 10, 0);
    YDRBuffer nb2{net.data(), nb.len}, hb2{back.data(), (int32_t)back.size()};
    ASSERT_EQ(ydr_entry_net_to_host(m, idx, &hb2, &nb2, 0), 0);
    EXPECT_EQ(nb2.len, nb.len);
    EXPECT_EQ(hb2.len, (int32_t)h.size());  // the host length becomes the bytes written
    EXPECT_EQ(memcmp(back.data(), h.data(), h.size()), 0);
    // simple values and strings the same
    for (auto c : {std::make_pair("vals", 16), std::make_pair("name", 12)}) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(ydr_get_entry_index_by_name(&idx, m, c.first), 0);
        std::vector<char> src(64, 0), dst(64, 0);
        src[0] = 'x';
        YDRBuffer nb3{net.data(), 200}, hb3{src.data(), 64};
        ASSERT_EQ(ydr_entry_host_to_net(m, idx, &nb3, &hb3, 0), 0);
        YDRBuffer nb4{net.data(), nb3.len}, hb4{dst.data(), 64};
        ASSERT_EQ(ydr_entry_net_to_host(m, idx, &hb4, &nb4, 0), 0);
        // The figure is the host space of the entry: 4 * 4 for vals and the whole slot of 12 for
        // name, although the string "x" sends only two characters.
        EXPECT_EQ(hb4.len, c.second);
        EXPECT_EQ(dst[0], 'x');
    }
}

TEST_F(Codec, PduHeadCarriesItsLengthAndVersion) {
    const YDRMeta* m = meta("PHead");
    // 12 bytes of base, 2 of length and a buffer of 4096, the largest extension; the literal
    // offsets below rely on this layout.
    ASSERT_EQ(ydr_get_meta_size(m), 4110);
    ASSERT_EQ(ydr_get_meta_current_version(m), 14);
    struct Case { int cmd; int version; std::vector<uint8_t> want; };
    const Case cases[] = {
        // QUEINFO at 12: no WaitTime; at 14 with it
        {2, 12, {0x55, 12, 2, 4, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9}},
        {2, 14, {0x55, 14, 2, 4, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 60}},
        // CLOSE: no extension member
        {13, 14, {0x55, 14, 13, 4, 0, 0, 0, 12, 0, 0, 0, 0}},
        // at version 10 EncHeadLen is left out
        {13, 10, {0x55, 10, 13, 0, 0, 0, 11, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd * 100 + c.version);
        std::vector<char> h(4110, 0);
        h[0] = 0x55;
        h[1] = 99;  // replaced by the version packed
        h[2] = (char)c.cmd;
        h[3] = 4;
        h[4] = 77;  // HeadLen: replaced by the packed length
        h[12] = 5;
        h[16] = 9;
        h[20] = 60;
        int r;
        auto net = pack("PHead", h, &r, c.version);
        ASSERT_EQ(r, 0);
        // The length at the front covers the whole head, itself and the extension included, and
        // can only be filled in once the rest is packed: 12 for the base alone, 12 + 8 = 20 with
        // the shorter QUEINFO. Without EncHeadLen the base shrinks to 11 and the length moves one
        // byte forward.
        EXPECT_EQ(net, c.want);
        std::vector<char> back(4110, 0);
        int used;
        ASSERT_EQ(unpack("PHead", back, net, 0, &used), 0);  // the version comes from the data
        EXPECT_EQ(used, (int)net.size());
        EXPECT_EQ(back[1], c.version);
        EXPECT_EQ(back[2], c.cmd);
    }
    // a ZEV-like reply with its 4096-byte buffer, followed by a body
    std::vector<char> h(4110, 0);
    h[0] = 0x55;
    h[2] = 10;
    h[12] = 0x00;
    h[13] = 0x10;  // Len = 4096 (little-endian host)
    for (int i = 0; i < 4096; ++i) h[14 + i] = (char)i;
    int r;
    // The head needs 4110 bytes, more than the default capacity of pack, hence the larger one.
    auto net = pack("PHead", h, &r, 0, 8192);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(net.size(), 12u + 2 + 4096);
    EXPECT_EQ(net[7], (12 + 2 + 4096) & 0xFF);
    net.push_back(0xAB);  // the body after the head is not consumed
    std::vector<char> back(4110, 0);
    int used;
    ASSERT_EQ(unpack("PHead", back, net, 0, &used), 0);
    EXPECT_EQ(used, 12 + 2 + 4096);
    EXPECT_EQ(memcmp(back.data() + 12, h.data() + 12, 4098), 0);
    // a head whose HeadLen claims less than its base and extension
    net[7] = 13;
    // Only the low byte of the length was changed. 4110 is 0x100E, so setting it to 13 gives
    // 0x100D = 4109, a single byte too few.
    EXPECT_EQ(unpack("PHead", back, net), YDR_ERR_NET_NO_SPACE);
}

TEST_F(Codec, NestedVersionIndicatorDefaultsAndUnionArrays) {
    const YDRMeta* o = meta("Outer");
    ASSERT_EQ(ydr_get_meta_size(o), 9 + 1 + 12);
    std::vector<char> h(22, 0);
    h[1] = 0x34; h[2] = 0x12;
    strcpy(&h[3], "abc");
    h[9] = 2;  // selector: member b (int32) for all three elements
    for (int k = 0; k < 3; ++k) h[10 + 4 * k] = (char)(k + 1);
    int r;
    auto net = pack("Outer", h, &r, 3);  // nm (since 4) left out
    ASSERT_EQ(r, 0);
    // Three bytes of Inner come first, with its indicator set to 3 although the host field was 0.
    // Then come the selector, sent once, and three int32 values that all follow it.
    EXPECT_EQ(net, (std::vector<uint8_t>{3, 0x12, 0x34, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    // the outer level is read at 4, the inner one at the 3 its indicator carries
    std::vector<char> back(22, 0x5A);
    ASSERT_EQ(unpack("Outer", back, net, 4), 0);
    EXPECT_EQ(back[0], 3);
    EXPECT_STREQ(&back[3], "def");
    EXPECT_EQ(back[7], 0x5A);  // the rest of the slot stays
    // Offset 18 is the low byte of the third union, 10 + 2 * 4.
    EXPECT_EQ(back[18], 3);
    // an inner indicator below the inner meta's base version
    net[0] = 1;
    EXPECT_EQ(unpack("Outer", back, net, 4), YDR_ERR_CUTVER);
}

// Host records of random bytes: packing and printing stay inside the buffers
// and end with success or a ydr code.
TEST_F(Codec, RandomHostRecordsStayInsideTheBuffers) {
    uint32_t seed = 2024;
    // A linear congruential generator with a fixed seed, so a failure repeats exactly. The top
    // byte is used because the low bits of such a generator have short periods.
    auto rnd = [&] { seed = seed * 1664525u + 1013904223u; return (uint8_t)(seed >> 24); };
    const int guard = 32;
    // Ref has to stay out of this list: its random bytes would be followed as an address.
    for (const char* name : {"Mixed", "UHolder", "Arr", "Var", "Sized", "PHead", "Outer", "Str8", "WStr", "Len1"}) {
        const YDRMeta* m = meta(name);
        int size = ydr_get_meta_size(m);
        for (int round = 0; round < 200; ++round) {
            std::vector<char> host(size + guard);
            for (auto& c : host) c = (char)rnd();
            if (round % 2) host[0] = (char)(rnd() & 7);  // small counts reach the arrays more often
            // Packing may write lengths and versions into the host record, so the record itself
            // can change. The bytes behind it must not, and they are kept here for comparison.
            std::vector<char> keep(host.end() - guard, host.end());
            std::vector<char> net(2 * size + 64 + guard, 0x33);
            // The codec is told a length that ends before the guard bytes, which makes a write
            // past the end visible in the 0x33 pattern.
            YDRBuffer nb{net.data(), (int32_t)net.size() - guard}, hb{host.data(), size};
            int r = ydr_host_to_net(m, &nb, &hb, 0);
            // The codes have their top bit set and are negative as an int, so the range is
            // compared unsigned.
            EXPECT_TRUE(r == 0 || ((unsigned)r >= 0x82010401u && (unsigned)r <= 0x82010478u)) << name;
            EXPECT_LE(nb.len, (int32_t)net.size() - guard);
            for (int g = 0; g < guard; ++g) ASSERT_EQ(net[net.size() - guard + g], 0x33) << name;
            ASSERT_TRUE(std::equal(keep.begin(), keep.end(), host.end() - guard)) << name;
            std::vector<char> text(512);
            YDRBuffer ob{text.data(), 512}, hb2{host.data(), size};
            ydr_print_to_buffer(m, &ob, &hb2, 0);
            EXPECT_LE(ob.len, 512);
        }
    }
}

// Every prefix and every single-byte corruption of valid data: a ydr code or
// success, never a write outside the host buffer.
void corrupt_everywhere(const YDRMeta* m, const std::vector<uint8_t>& net, size_t host_size) {
    const int guard = 64;
    // Decodes one input into a fresh host buffer with guard bytes behind it and checks what holds
    // for valid and broken data alike: the guard is intact, and the result is either success
    // within the input or a code in the ydr range.
    auto run = [&](const std::vector<uint8_t>& data) {
        std::vector<char> host(host_size + guard, 0x6B);
        std::vector<char> n(data.begin(), data.end());
        // The extra byte is storage only and is not part of the length passed on.
        n.push_back(0);
        YDRBuffer nb{n.data(), (int32_t)data.size()}, hb{host.data(), (int32_t)host_size};
        // Empty input is given the result of a refused argument without a call, so that the prefix
        // of length 0 also counts as refused.
        int res = data.empty() ? YDR_ERR_ARG : ydr_net_to_host(m, &hb, &nb, 0);
        bool intact = true;
        for (int g = 0; g < guard; ++g) intact = intact && host[host_size + g] == 0x6B;
        EXPECT_TRUE(intact);
        if (res == 0) {
            EXPECT_LE(nb.len, (int32_t)data.size());
        } else {
            EXPECT_TRUE((unsigned)res >= 0x82010401u && (unsigned)res <= 0x82010478u) << std::hex << res;
        }
        return res;
    };
    // every prefix is refused: each of these records needs all its bytes
    for (size_t len = 0; len < net.size(); ++len) {
        SCOPED_TRACE(len);
        EXPECT_NE(run(std::vector<uint8_t>(net.begin(), net.begin() + len)), 0);
    }
    for (size_t i = 0; i < net.size(); ++i) {
        // These masks flip the lowest bit, the highest bit or all bits. Being non-zero, they
        // change the byte in each case.
        for (uint8_t x : {0x01, 0x80, 0xFF}) {
            auto bad = net;
            bad[i] ^= x;
            // The result is ignored on purpose: a changed byte inside a string or number may still
            // decode. The checks inside run are the ones that count.
            run(bad);
        }
    }
}

TEST_F(Codec, CorruptedDataNeverEscapesTheBuffers) {
    const YDRMeta* m = meta("Mixed");
    std::vector<char> h(ydr_get_meta_size(m), 0);
    // Counts, selector and strings are filled in so that the valid data contains array elements, a
    // union member and nested items. Corruption then reaches the length and count bytes of each of
    // these constructs.
    h[0] = 3;
    strcpy(&h[17], "corrupt me");
    h[29] = 1;
    h[31] = 0x42;
    h[35] = 3;
    for (int i = 0; i < 3; ++i) {
        h[39 + 17 * i] = (char)i;
        strcpy(&h[40 + 17 * i], "item");
    }
    int r;
    auto net = pack("Mixed", h, &r);
    ASSERT_EQ(r, 0);
    corrupt_everywhere(m, net, h.size());

    std::vector<char> ph(4110, 0);
    ph[0] = 0x55;
    ph[2] = 1;  // CHGSKEY with a 16-byte key
    ph[14] = 16;
    for (int i = 0; i < 16; ++i) ph[16 + i] = (char)(0xA0 + i);
    net = pack("PHead", ph, &r);
    ASSERT_EQ(r, 0);
    corrupt_everywhere(meta("PHead"), net, ph.size());

    std::vector<char> oh(22, 0);
    // Selector 1 makes each union a single byte. Flipping bits in it can change the size of all
    // three elements at once.
    oh[9] = 1;
    strcpy(&oh[3], "xy");
    net = pack("Outer", oh, &r);
    ASSERT_EQ(r, 0);
    corrupt_everywhere(meta("Outer"), net, oh.size());
}

// Decoding through a loaded copy of the image (which follows the copy's
// plan) gives what decoding the image bytes in place gives: the same result,
// the same lengths and the same host bytes, for valid data at every version
// and host length, for every truncation and single-byte corruption of it,
// and for random bytes.
TEST_F(Codec, LoadedImageDecodesLikeTheBytesInPlace) {
    YDRMetalib* loaded = nullptr;
    int img_len = (int)img.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&loaded, img.data(), &img_len), 0);
    uint32_t seed = 99;
    auto rnd = [&] { seed = seed * 1664525u + 1013904223u; return (uint8_t)(seed >> 24); };
    const int guard = 16;
    int failures = 0;
    long compared = 0;
    // Decodes the same input twice, once through the shared image and once through the loaded
    // copy, and compares the outcome. Both sides get separate buffers with equal contents, so
    // bytes that neither decode touches compare equal and a stray write by one of them, even into
    // the guard, shows up.
    auto same = [&](const char* name, const std::vector<uint8_t>& data, int version, int host_len) {
        const YDRMeta* in_place = meta(name);
        const YDRMeta* planned = ydr_get_meta_by_name(loaded, name);
        ASSERT_NE(planned, nullptr);
        int size = ydr_get_meta_size(in_place);
        std::vector<char> host_a(size + guard, 0x6B), host_b(size + guard, 0x6B);
        std::vector<char> net_a(data.begin(), data.end()), net_b(data.begin(), data.end());
        net_a.push_back(0);
        net_b.push_back(0);
        // host_len may be smaller than the record, so that the two decodes must also stop at the
        // same place and report the same lengths when host space runs out.
        YDRBuffer na{net_a.data(), (int32_t)data.size()}, ha{host_a.data(), host_len};
        YDRBuffer nb{net_b.data(), (int32_t)data.size()}, hb{host_b.data(), host_len};
        int ra = ydr_net_to_host(in_place, &ha, &na, version);
        int rb = ydr_net_to_host(planned, &hb, &nb, version);
        ++compared;
        if (ra != rb || na.len != nb.len || ha.len != hb.len || host_a != host_b) {
            ADD_FAILURE() << name << ": " << data.size() << " bytes at version " << version << ", host " << host_len
                          << ": in place " << std::hex << ra << std::dec << " " << na.len << "/" << ha.len
                          << ", loaded " << std::hex << rb << std::dec << " " << nb.len << "/" << hb.len;
            // The loops below end once five differences have been seen, because one wrong type
            // would otherwise produce thousands of messages.
            ++failures;
        }
    };
    const char* names[] = {"Int1", "Str8", "Arr", "Var", "UHolder", "Ver", "Pref", "Dates", "VI", "Len1",
                           "WStr", "Sized", "CutSized", "Mixed", "PHead", "Outer", "Flats", "N32", "N33"};
    for (const char* name : names) {
        const YDRMeta* m = meta(name);
        int size = ydr_get_meta_size(m);
        const int cur = ydr_get_meta_current_version(m);
        std::vector<std::vector<uint8_t>> valid;
        for (int round = 0; round < 40 && failures < 5; ++round) {
            std::vector<char> host(size, 0);
            if (round % 2) {
                for (auto& c : host) c = (char)rnd();
                host[0] = (char)(rnd() & 3);
            } else {  // mostly zeros: counts and selectors stay small
                for (int k = 0; k < 6; ++k) host[rnd() % size] = (char)(rnd() & 3);
            }
            if (!strcmp(name, "PHead")) {  // a short extension of each kind
                host[2] = (char)(round % 3 == 0 ? 1 : round % 3 == 1 ? 2 : 10);
                // The high bytes of both lengths are zeroed below, which keeps the packed heads
                // short. The later loops decode a head about four times per byte, so a 4096-byte
                // extension would make them very slow.
                host[12] = (char)(rnd() & 31);
                host[13] = 0;
                host[14] = (char)(rnd() & 15);
                host[15] = 0;
            }
            int r;
            std::vector<uint8_t> net = pack(name, host, &r, round % 4 == 3 ? cur - 1 : 0, 8192);
            // Random records often have counts or strings that cannot be packed; those are dropped
            // and the rest serve as valid input.
            if (r == 0 && !net.empty()) valid.push_back(net);
        }
        for (size_t k = 0; k < valid.size() && failures < 5; ++k) {
            const std::vector<uint8_t>& net = valid[k];
            // The small versions straddle the changes in Ver, VI, CutSized, Flats and Outer, and
            // 10 to 14 those of PHead. The host lengths range from the full record down to a
            // single byte.
            for (int version : {0, 1, 2, 3, 4, 10, 11, 13, 14})
                for (int host_len : {size, size - 1, size / 2, 3, 1}) same(name, net, version, host_len);
            if (k >= 8) continue;  // truncations and corruptions of a few of them
            for (size_t len = 0; len < net.size(); ++len)
                same(name, std::vector<uint8_t>(net.begin(), net.begin() + len), 0, size);
            for (size_t i = 0; i < net.size(); ++i)
                for (uint8_t x : {0x01, 0x80, 0xFF}) {
                    auto bad = net;
                    bad[i] ^= x;
                    same(name, bad, 0, size);
                }
        }
        for (int round = 0; round < 100 && failures < 5; ++round) {
            std::vector<uint8_t> junk(rnd() % 64 + 1);
            // About three bytes in four are between 0 and 3. Purely random lengths and counts
            // would nearly always be refused at once, and decoding would seldom get past the first
            // field.
            for (auto& c : junk) c = rnd() % 4 ? rnd() % 4 : rnd();
            same(name, junk, round % 3 ? 0 : 1, size);
        }
        if (strcmp(name, "N33")) {  // too deep to pack
            EXPECT_GT(valid.size(), 0u) << name;
        }
    }
    // Guards against passing with hardly anything compared, for example if packing began to fail
    // for most records.
    EXPECT_GT(compared, 10000);
    ydr_free_metalib(&loaded);
}

// An image rewritten over a loaded one is decoded from its new bytes, and a
// freed and reloaded image from its own plan; only images the loader handed
// out and that are still theirs have plans.
TEST_F(Codec, RewrittenAndReloadedImagesDecodeFromTheirOwnBytes) {
    TLib other;
    // The replacement has a type of the same name and the same 4-byte size but with two int16 in
    // place of one int32. Decoding with an outdated plan would therefore succeed and be noticed
    // only in the byte order.
    other.name = "other";
    TMeta m;
    m.name = "Int1";
    m.entries = {E("a", "int16"), E("b", "int16")};
    other.metas.push_back(m);
    std::vector<char> img2 = build_image(other);
    ASSERT_LE(img2.size(), img.size());
    const std::vector<uint8_t> net = {1, 2, 3, 4};
    // Repeated because a freed block may be handed out again at the same address, where a plan
    // left over from an earlier round could be found by mistake.
    for (int round = 0; round < 3; ++round) {
        YDRMetalib* lib = nullptr;
        int len = (int)img.size();
        ASSERT_EQ(ydr_load_metalib_from_buffer(&lib, img.data(), &len), 0);
        const YDRMeta* wide = ydr_get_meta_by_name(lib, "Int1");
        EXPECT_NE(ydr_plan::find(wide), nullptr);
        EXPECT_EQ(ydr_plan::find(meta("Int1")), nullptr);  // the same bytes in the test's memory
        std::vector<char> host(4, 0);
        YDRBuffer nb{(char*)net.data(), 4}, hb{host.data(), 4};
        ASSERT_EQ(ydr_net_to_host(wide, &hb, &nb, 0), 0);
        EXPECT_EQ(host, hostbytes({4, 3, 2, 1}));  // one int32
        int room = (int)img.size();
        ASSERT_EQ(ydr_copy_metalib(lib, &room, as_lib(img2)), lib);
        const YDRMeta* two = ydr_get_meta_by_name(lib, "Int1");
        ASSERT_NE(two, nullptr);
        EXPECT_EQ(ydr_plan::find(two), nullptr);
        // The first decode replaced both lengths with the bytes it used, so they are set again
        // before the buffers are reused.
        nb.len = 4;
        hb.len = 4;
        ASSERT_EQ(ydr_net_to_host(two, &hb, &nb, 0), 0);
        EXPECT_EQ(host, hostbytes({2, 1, 4, 3}));  // two int16
        ydr_free_metalib(&lib);
    }
    // laid out anew in the block of a loaded image
    YDRMetalib* lib = nullptr;
    int len = (int)img.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&lib, img.data(), &len), 0);
    const YDRMeta* int1 = ydr_get_meta_by_name(lib, "Int1");
    ASSERT_NE(ydr_plan::find(int1), nullptr);
    YDRMetalibParam param;
    memset(&param, 0, sizeof param);
    param.iSize = (uint32_t)len;
    param.iMaxMetas = 1;
    ASSERT_EQ(ydr_init_metalib(lib, &param), 0);
    // The block under the old pointer now holds a new, empty library, so looking it up must not
    // yield the plan of the former contents.
    EXPECT_EQ(ydr_plan::find(int1), nullptr);
    ydr_free_metalib(&lib);
}

// Threads that load, decode and free their own copies while others decode a
// shared loaded copy all get the decoded record of the data.
TEST_F(Codec, PlansUnderConcurrentLoadsDecodesAndFrees) {
    YDRMetalib* shared = nullptr;
    int len = (int)img.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&shared, img.data(), &len), 0);
    std::vector<char> ph(4110, 0);
    ph[0] = 0x55;
    ph[2] = 10;
    ph[12] = 100;
    for (int i = 0; i < 100; ++i) ph[14 + i] = (char)(i * 3);
    int r;
    const std::vector<uint8_t> net = pack("PHead", ph, &r);
    ASSERT_EQ(r, 0);
    // The threads only count mismatches; the one assertion on the total comes after they have
    // ended.
    std::atomic<int> wrong{0};
    auto decode = [&](const YDRMeta* m) {
        std::vector<char> back(4110, 0);
        YDRBuffer nb{(char*)net.data(), (int32_t)net.size()}, hb{back.data(), 4110};
        // The 102 bytes from offset 12 are the 2-byte length and the 100 bytes of buffer, the part
        // that depends on following the selected member correctly. The null test covers a failed
        // lookup.
        if (!m || ydr_net_to_host(m, &hb, &nb, 0) != 0 || nb.len != (int)net.size() ||
            memcmp(back.data() + 12, ph.data() + 12, 102) != 0)
            ++wrong;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Odd threads keep decoding the shared copy while even ones load, decode and free
                // their own. Plans are thus added and removed during lookups of one that must
                // remain valid.
                if (t % 2) {
                    decode(ydr_get_meta_by_name(shared, "PHead"));
                    continue;
                }
                YDRMetalib* own = nullptr;
                int n = (int)img.size();
                if (ydr_load_metalib_from_buffer(&own, img.data(), &n) != 0) {
                    ++wrong;
                    continue;
                }
                decode(ydr_get_meta_by_name(own, "PHead"));
                ydr_free_metalib(&own);
            }
        });
    // The threads refer to locals of this function and to the shared library, so they have to be
    // joined before the total is read and the library freed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    ydr_free_metalib(&shared);
}

}  // namespace
