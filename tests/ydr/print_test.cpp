// Records as text, the metalib dump, saving images and the MD5 comparison.
#include <gtest/gtest.h>
#include <windows.h>
#include "../support/ydr_capture.h"
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "image_writer.h"
#include "ydr/ydr.h"
#include "ydr/ydr_image.h"

using namespace ydrtest;

namespace {

// Point has base version 10 and All has 1. The Point member lifts the current version of All to 10
// as well, which is why a print at version 0 is headed version 10 although the newest entry of All
// itself is from version 5.
TLib print_lib() {
    TLib t;
    t.name = "printlib";
    t.groups = {{"Color", {{"COLOR_RED", 3, ""}, {"COLOR_BLUE", 1, ""}}}};
    TMeta m;
    m.name = "Point"; m.version = 10;
    m.entries = {E("x", "int32"), E("y", "int16", 2)};
    t.metas.push_back(m);
    m = TMeta{}; m.name = "All"; m.version = 1;
    {
        TEntry c = E("color", "int32"); c.group = "Color";
        TEntry s = E("s", "string"); s.size = 8;
        TEntry ws = E("ws", "wstring"); ws.size = 4;
        TEntry strs = E("strs", "string", 2); strs.size = 4;
        TEntry var = E("var", "int32", 4); var.refer = "nvar";
        TEntry newer = E("newer", "int8"); newer.version = 5; newer.defval = {42};
        m.entries = {E("i8", "int8"), E("u8", "uint8"), E("i16", "int16"), E("u16", "uint16"), c,
                     E("u32", "uint32"), E("i64", "int64"), E("u64", "uint64"), E("d", "date"), E("t", "time"),
                     E("dt", "datetime"), E("m", "money"), E("f", "float"), E("db", "double"), E("ip", "ip"),
                     E("wc", "wchar"), s, ws, E("arr", "int16", 3), strs, E("pt", "Point"), E("nvar", "uint8"), var,
                     newer};
    }
    t.metas.push_back(m);
    return t;
}

// memcpy because the records are packed and their fields may lie on unaligned addresses. T sets
// how many bytes are written, so callers name it where the literal's type differs from the
// field's.
template <typename T> void put(std::vector<char>& h, size_t off, T v) { memcpy(&h[off], &v, sizeof v); }

class Print : public ::testing::Test {
  protected:
    static std::vector<char> img;
    static void SetUpTestSuite() { img = build_image(print_lib()); }
    const YDRMeta* meta(const char* n) { return ydr_get_meta_by_name(as_lib(img), n); }
    // Prints one record and returns what reached the buffer, also after a failure; the result code
    // goes to r. The vector has one byte more than the printer is told of.
    std::string print(const char* name, std::vector<char>& host, int version, const YDRPrintOptions* o, int* r,
                      int cap = 4096) {
        std::vector<char> out(cap + 1, 0);
        YDRBuffer ob{out.data(), cap}, hb{host.data(), (int32_t)host.size()};
        *r = o ? ydr_print_to_buffer_with_options(meta(name), &ob, &hb, version, o)
               : ydr_print_to_buffer(meta(name), &ob, &hb, version);
        return std::string(out.data(), ob.len);
    }
    // A record of All written in table order. p repeats the packed layout by hand, so a change in
    // print_lib has to be followed here and in s_off of OptionsAndLimits; the size check at the
    // end catches a mismatch.
    std::vector<char> all_record() {
        const YDRMeta* m = meta("All");
        std::vector<char> h(ydr_get_meta_size(m), 0);
        size_t p = 0;
        put<int8_t>(h, p, -3); p += 1;
        put<uint8_t>(h, p, 200); p += 1;
        put<int16_t>(h, p, -300); p += 2;
        put<uint16_t>(h, p, 65535); p += 2;
        put<int32_t>(h, p, 3); p += 4;
        put<uint32_t>(h, p, 4000000000u); p += 4;
        put<int64_t>(h, p, -1); p += 8;
        put<uint64_t>(h, p, UINT64_MAX); p += 8;
        put(h, p, ydr_date_t{2024, 3, 7}); p += 4;
        put(h, p, ydr_time_t{7, 5, 9}); p += 4;
        put(h, p, ydr_datetime_t{{1999, 12, 31}, {23, 59, 58}}); p += 8;
        // The printer writes the label of a money entry but not its value, so this 5 does not show
        // up in EveryType.
        put<int32_t>(h, p, 5); p += 4;
        put<float>(h, p, 1.5f); p += 4;
        put<double>(h, p, -2.25); p += 8;
        uint8_t ip[4] = {10, 1, 2, 3};
        memcpy(&h[p], ip, 4); p += 4;
        put<uint16_t>(h, p, 'A'); p += 2;
        strcpy(&h[p], "hi"); p += 8;
        put<uint16_t>(h, p, 'o'); put<uint16_t>(h, p + 2, 'k'); p += 8;
        put<int16_t>(h, p, 1); put<int16_t>(h, p + 2, 2); put<int16_t>(h, p + 4, 3); p += 6;
        strcpy(&h[p], "ab"); strcpy(&h[p + 4], "cd"); p += 8;
        put<int32_t>(h, p, 3); put<int16_t>(h, p + 4, 4); put<int16_t>(h, p + 6, 5); p += 8;
        // With a count of 0 the printer leaves var out, label included. Its 4 x 4 bytes still
        // exist in the record and have to be skipped to reach newer.
        h[p] = 0; p += 1;  // nvar
        p += 16;
        h[p] = 9;  // newer
        EXPECT_EQ(p + 1, h.size());
        return h;
    }
};
std::vector<char> Print::img;

// The printer walks a record as the encoder does: on hostile host records
// both stop with the same code.
TEST(PrintWalk, RefusesWhatTheEncoderRefuses) {
    TLib t;
    TMeta m;
    m.name = "U"; m.is_union = true;
    { TEntry a = E("a", "int8"); a.id = 1; m.entries = {a}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "R";
    { TEntry v = E("v", "int16", 2); v.refer = "n";
      TEntry ref = E("ref", "int32", 1); ref.reference = true;
      TEntry str = E("str", "string"); str.reference = true;
      TEntry u = E("u", "U"); u.select = "sel";
      // sel and u are the last 5 bytes of the record, 4 and 1, so a host length of size - 5 ends
      // right before the selector.
      m.entries = {E("n", "int8"), v, ref, str, E("sel", "int32"), u}; }
    t.metas.push_back(m);
    std::vector<char> img = build_image(t);
    const YDRMeta* r = ydr_get_meta_by_name(as_lib(img), "R");
    ASSERT_NE(r, nullptr);
    const int size = ydr_get_meta_size(r);
    int32_t value = 5;
    char text[4] = "ab";
    struct Case {
        const char* what;
        int n;
        bool ref_null, str_null;
        int host_len;
        int want;
    };
    // An n of 3 is more than the 2 values v has room for, while an n of 1 lets the walk get past
    // v.
    const Case cases[] = {
        {"refer above its count", 3, false, false, size, YDR_ERR_REFER},
        {"null reference", 1, true, false, size, YDR_ERR_HOST_NO_SPACE},
        {"unsized string reference", 1, false, false, size, YDR_ERR_HOST_NO_SPACE},
        {"selector outside the host record", 1, false, false, size - 5, YDR_ERR_HOST_NO_SPACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> host(size, 0);
        host[0] = (char)c.n;
        // The host field of a reference holds a 32-bit address, in line with platform 32 in the
        // library header. value and text are declared outside the loop, so they outlive both
        // calls.
        uint32_t a = c.ref_null ? 0 : (uint32_t)(uintptr_t)&value;
        memcpy(&host[ydr_get_entry_by_name(r, "ref")->iHOff], &a, 4);
        a = c.str_null ? 0 : (uint32_t)(uintptr_t)text;
        memcpy(&host[ydr_get_entry_by_name(r, "str")->iHOff], &a, 4);
        std::vector<char> net(256), out(1024);
        YDRBuffer nb{net.data(), 256}, hb{host.data(), c.host_len};
        EXPECT_EQ(ydr_host_to_net(r, &nb, &hb, 0), c.want);
        YDRBuffer ob{out.data(), 1024}, hb2{host.data(), c.host_len};
        EXPECT_EQ(ydr_print_to_buffer(r, &ob, &hb2, 0), c.want);
    }
}

TEST_F(Print, PointExample) {
    std::vector<char> h(8, 0);
    put<int32_t>(h, 0, 3);
    put<int16_t>(h, 4, 4);
    put<int16_t>(h, 6, 5);
    int r;
    EXPECT_EQ(print("Point", h, 10, nullptr, &r), "[Point version=\"10\"]:\n    x=3\n    y[2]=4 5\n");
    EXPECT_EQ(r, 0);
}

TEST_F(Print, EveryType) {
    std::vector<char> h = all_record();
    int r;
    std::string text = print("All", h, 0, nullptr, &r);
    ASSERT_EQ(r, 0);
    // Formats that are easy to break: uint8 prints in hex, so 200 is 0xc8; the 64-bit integers are
    // followed by a blank; string arrays get one line per element while number arrays share one; a
    // nested record indents its entries by four more.
    EXPECT_EQ(text,
              "[All version=\"10\"]:"
              "\n    i8=-3"
              "\n    u8=0xc8"
              "\n    i16=-300"
              "\n    u16=65535"
              "\n    color=RED"
              "\n    u32=4000000000"
              "\n    i64=-1 "
              "\n    u64=18446744073709551615 "
              "\n    d=2024-03-07"
              "\n    t=  7:05:09"
              "\n    dt=1999-12-31 23:59:58"
              "\n    m="
              "\n    f=1.500000"
              "\n    db=-2.250000"
              "\n    ip=10.1.2.3"
              "\n    wc=A"
              "\n    s=hi"
              "\n    ws=ok"
              "\n    arr[3]=1 2 3"
              "\n    strs=ab"
              "\n    strs=cd"
              "\n    [pt]"
              "\n        x=3"
              "\n        y[2]=4 5"
              "\n    nvar=0x0"
              "\n    newer=9"
              "\n");
    // an older version leaves the newer entry out; a group value without a macro prints in decimal
    put<int32_t>(h, 6, 4);
    // Version 1 is below the 5 of newer. The header shows the version asked for and not the
    // current one.
    text = print("All", h, 1, nullptr, &r);
    ASSERT_EQ(r, 0);
    EXPECT_NE(text.find("\n    color=4\n"), std::string::npos);
    EXPECT_EQ(text.find("newer"), std::string::npos);
    EXPECT_NE(text.find("[All version=\"1\"]:"), std::string::npos);
    text = print("All", h, 99, nullptr, &r);
    EXPECT_NE(text.find("newer=9"), std::string::npos);
}

TEST_F(Print, OptionsAndLimits) {
    std::vector<char> h(8, 0);
    put<int32_t>(h, 0, 3);
    put<int16_t>(h, 4, 4);
    put<int16_t>(h, 6, 5);
    YDRPrintOptions o;
    ASSERT_EQ(ydr_init_print_options(&o), 0);
    o.bare = 1;
    o.separator = "|";
    o.indent = '.';
    int r;
    // bare leaves out the header line and the entry names, the separator stands where the line
    // breaks were, and the indent character is repeated four times. The final line break stays.
    EXPECT_EQ(print("Point", h, 0, &o, &r), "|....3|....4 5\n");
    std::string header = "[Point version=\"10\"]:";
    // The header has 21 characters. With room for 21 nothing is written, with 22 all of it is: the
    // text goes in whole with a byte to spare or not at all. Both runs end with a full buffer.
    EXPECT_EQ(print("Point", h, 0, nullptr, &r, (int)header.size()), "");
    EXPECT_EQ(r, YDR_ERR_BUF_FULL);
    EXPECT_EQ(print("Point", h, 0, nullptr, &r, (int)header.size() + 1), header);
    EXPECT_EQ(r, YDR_ERR_BUF_FULL);
    // 9 is below the base version 10 of Point, so the print is refused before any text comes out.
    EXPECT_EQ(print("Point", h, 9, nullptr, &r), "");
    EXPECT_EQ(r, YDR_ERR_CUTVER);
    std::vector<char> shorth(6, 0);
    print("Point", shorth, 0, nullptr, &r);
    EXPECT_EQ(r, YDR_ERR_HOST_NO_SPACE);
    // a string slot without its NUL, and a wide string slot without its NUL
    std::vector<char> a = all_record();
    // Adds up the 16 entries ahead of s, from i8 to wc: 68. s takes 8 bytes there and ws the next
    // 8, 4 units of 2 bytes.
    size_t s_off = 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 4 + 8 + 4 + 4 + 8 + 4 + 2;
    memset(&a[s_off], 'x', 8);
    print("All", a, 0, nullptr, &r);
    EXPECT_EQ(r, YDR_ERR_STRING_LEN);
    // Starts again from a good record; otherwise s would fail first with the same code and ws
    // would not be reached.
    a = all_record();
    memset(&a[s_off + 8], 'y', 8);
    print("All", a, 0, nullptr, &r);
    EXPECT_EQ(r, YDR_ERR_STRING_LEN);
    YDRStream bad{3, h.data(), 10};
    EXPECT_EQ(ydr_stream_printf(&bad, "x"), YDR_ERR_IO_KIND);
    YDRBuffer hb{h.data(), 0}, ob{h.data(), 8};
    EXPECT_EQ(ydr_print_to_buffer(meta("Point"), &ob, &hb, 0), YDR_ERR_ARG);
}

TEST_F(Print, SingleValueCursor) {
    const YDRMeta* m = meta("All");
    char out[64];
    YDRStream st{YDR_STREAM_MEMORY, out, sizeof out};
    // Four characters fill the 4-byte slot of a strs element with no NUL among them. On this error
    // the cursor stays where it was.
    char slot[4] = {'a', 'b', 'c', 'd'};
    const char* cur = slot;
    EXPECT_EQ(ydr_print_entry_value(&st, as_lib(img), ydr_get_entry_by_name(m, "strs"), &cur, slot + 4),
              YDR_ERR_STRING_LEN);
    EXPECT_EQ(cur, slot);
    int32_t money = 12;
    cur = (const char*)&money;
    // A money value gives no error, but neither the input cursor nor the output target moves. A
    // caller that walks a record has to step over the 4 bytes itself.
    EXPECT_EQ(ydr_print_entry_value(&st, as_lib(img), ydr_get_entry_by_name(m, "m"), &cur, cur + 4), 0);
    EXPECT_EQ(cur, (const char*)&money);
    EXPECT_EQ(st.target, (void*)out);
    int64_t v = -1;
    cur = (const char*)&v;
    ASSERT_EQ(ydr_print_entry_value(&st, as_lib(img), ydr_get_entry_by_name(m, "i64"), &cur, cur + 8), 0);
    EXPECT_EQ(cur, (const char*)&v + 8);
    EXPECT_EQ(std::string(out, (char*)st.target - out), "-1 ");
}

TEST_F(Print, ToFile) {
    std::vector<char> h(8, 0);
    put<int32_t>(h, 0, -1);
    Capture f;
    ASSERT_NE(f.get(), nullptr);
    YDRBuffer hb{h.data(), 8};
    ASSERT_EQ(ydr_printf(meta("Point"), f.get(), &hb, 0), 0);
    EXPECT_EQ(f.text(), "[Point version=\"10\"]:\n    x=-1\n    y[2]=0 0\n");
}

std::string dump_text(const YDRMetalib* lib) {
    Capture f;
    ydr_dump_metalib(lib, f.get());
    return f.text();
}

TEST_F(Print, Dump) {
    const YDRMetalib* lib = as_lib(img);
    std::string d = dump_text(lib);
    char first[256];
    // Built from the header fields of the image, so the offsets need not be kept here by hand.
    snprintf(first, sizeof first,
             "\nMetalib(\"printlib\"): Magic: 2d6 Build: 11 PlatArch=32 ID=-1 ver=%d Metas 2/2 Macros:2/2 \n"
             "\t StringBuf<BeginPtr= %d EndPtr= %d FreeSize=%u  defaultalign:1\n\n",
             lib->iVersion, lib->ptrStrBuf, lib->ptrStrFree, lib->dwFreeStrBuf);
    EXPECT_EQ(d.substr(0, strlen(first)), first);
    EXPECT_NE(d.find("macrosgroup[0]: name=Color desc=  ptr:"), std::string::npos);
    // The value index is in rising value order, 1 before 3, while idx gives the place in the macro
    // table, where COLOR_BLUE comes second.
    EXPECT_NE(d.find("value index macro:\n\t idx: 1  id=1 Macro Name=\"COLOR_BLUE\"\n\t idx: 0  id=3 Macro Name=\"COLOR_RED\"\n"),
              std::string::npos);
    EXPECT_NE(d.find("\t\t uniqueentryname: true\n"), std::string::npos);
    // the database-flag label carries a full-width colon in GBK
    EXPECT_NE(d.find(" chDBFlag\xa3\xba" "0x0 chOrder: 0 ptrmacrosgroup: "), std::string::npos);
    EXPECT_NE(d.find("\t\t Refer<ptrEntry: "), std::string::npos);
    EXPECT_NE(d.find("len 1>\n\t\t defalutval:42\n"), std::string::npos);
    EXPECT_NE(d.find("<meta:Point ID:-1 metaptr:"), std::string::npos);
    EXPECT_NE(d.find("<nameptr:"), std::string::npos);
    // an image of another build stops after the second line
    std::vector<char> old = img;
    ((YDRMetalib*)old.data())->nBuild = 10;
    // The four line breaks are the one at the start, one after each of the two lines and the empty
    // line behind them.
    std::string o = dump_text(as_lib(old));
    EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 4);
    EXPECT_EQ(o.find("Macro Name"), std::string::npos);
}

TEST(Md5, DigestsAndHexTexts) {
    struct V { const char* in; const char* hex; };
    const V vs[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const V& v : vs) {
        unsigned char d[16];
        char hex[33];
        ydr_md5(d, v.in, (int)strlen(v.in));
        EXPECT_STREQ(ydr_md5_to_hex(d, hex), v.hex);
        unsigned char back[16];
        ASSERT_EQ(ydr_hex_to_md5(back, v.hex), 0);
        EXPECT_EQ(memcmp(back, d, 16), 0);
    }
    // in pieces across block boundaries
    const char* big = vs[6].in;
    YDRMD5Context ctx;
    ydr_md5_init(&ctx);
    // 80 bytes in steps of 7: the piece at 63 crosses the 64-byte block boundary, and the last
    // one, at 77, has only 3 bytes.
    for (int i = 0; i < 80; i += 7) ydr_md5_update(&ctx, big + i, i + 7 <= 80 ? 7 : 80 - i);
    unsigned char pieces[16];
    char hex[33];
    ydr_md5_final(pieces, &ctx);
    EXPECT_STREQ(ydr_md5_to_hex(pieces, hex), vs[6].hex);
    // one transform of the padded block of "abc" from the initial state is its digest
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char block[64] = {'a', 'b', 'c', 0x80};
    // 3 characters are 24 bits. MD5 keeps the length in the last 8 bytes of the block, from offset
    // 56, and 0x80 marks the end of the text.
    block[56] = 24;  // bit length, little-endian
    ydr_md5_transform(state, block);
    // Reading the state words as bytes gives the digest only on a little-endian machine.
    EXPECT_STREQ(ydr_md5_to_hex((const unsigned char*)state, hex), vs[2].hex);
    unsigned char d[16];
    // 31 digits give -1, a character that is no hex digit gives -2, and upper case is accepted.
    EXPECT_EQ(ydr_hex_to_md5(d, "d41d8cd98f00b204e9800998ecf8427"), -1);
    EXPECT_EQ(ydr_hex_to_md5(d, "d41d8cd98f00b204e9800998ecf8427g"), -2);
    ASSERT_EQ(ydr_hex_to_md5(d, "D41D8CD98F00B204E9800998ECF8427E"), 0);
    EXPECT_EQ(d[0], 0xd4);
}

TEST_F(Print, SaveWritesAPatchedCopyAndHashes) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "ydr_saved.bin";
    // the image sits in read-only memory with a wrong checksum
    SIZE_T n = img.size();
    // VirtualProtect works on whole pages, so the image gets pages of its own and no heap data is
    // locked with it. Once they are read-only, a write to the source would fault, so the save has
    // to patch a copy.
    char* ro = (char*)VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(ro, nullptr);
    memcpy(ro, img.data(), n);
    ((YDRMetalib*)ro)->dwChecksum ^= 0xDEADBEEF;
    DWORD old;
    ASSERT_TRUE(VirtualProtect(ro, n, PAGE_READONLY, &old));
    ASSERT_EQ(ydr_save_metalib((const YDRMetalib*)ro, path.c_str()), 0);
    EXPECT_NE(ydr_xor_checksum((const YDRMetalib*)ro), 0u);  // untouched
    VirtualFree(ro, 0, MEM_RELEASE);

    YDRMetalib* lib = nullptr;
    ASSERT_EQ(ydr_load_metalib(&lib, path.c_str()), 0);
    // Equal to the original image although the source had a wrong checksum: the file got a
    // recomputed one.
    EXPECT_EQ(memcmp(lib, img.data(), n), 0);
    unsigned char d[16];
    char hex[33];
    ydr_md5(d, img.data(), (int)n);
    ydr_md5_to_hex(d, hex);
    EXPECT_EQ(ydr_check_metalib_hash(lib, hex), 0);
    std::string wrong = hex;
    // Changes the last of the 32 digits to one that differs, so the text stays a well-formed hash.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    EXPECT_EQ(ydr_check_metalib_hash(lib, wrong.c_str()), YDR_ERR_HASH);
    ydr_free_metalib(&lib);

    ASSERT_EQ(ydr_load_metalib_with_hash(&lib, path.c_str(), hex), 0);
    ydr_free_metalib(&lib);
    ASSERT_EQ(ydr_load_metalib_with_hash(&lib, path.c_str(), nullptr), 0);
    ydr_free_metalib(&lib);
    // A non-null start value shows that a hash mismatch sets the pointer to null, unlike a failed
    // ydr_load_metalib, which leaves it as it was.
    lib = (YDRMetalib*)1;
    EXPECT_EQ(ydr_load_metalib_with_hash(&lib, path.c_str(), wrong.c_str()), YDR_ERR_HASH);
    EXPECT_EQ(lib, nullptr);
    remove(path.c_str());

    EXPECT_EQ(ydr_save_metalib(as_lib(img), nullptr), YDR_ERR_ARG);
    EXPECT_EQ(ydr_save_metalib(as_lib(img), (std::string(dir) + "no\\such\\dir\\x.bin").c_str()), YDR_ERR_OPEN_WRITE);
    EXPECT_EQ(ydr_save_metalib_fp(nullptr, stdout), YDR_ERR_ARG);
}

}  // namespace
