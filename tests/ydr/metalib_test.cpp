// Images: layout, loading and its refusals, and every look-up.
#include <windows.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "image_writer.h"
#include "ydr/ydr.h"
#include "ydr/ydr_image.h"

using namespace ydrtest;

namespace {

// An int32 union member picked by selector values minid to maxid. id stays at -1, as E leaves it,
// because the range only counts then. A pair with minid above maxid, such as 1 and 0, covers no
// value and makes a member without an ID.
TEntry member(const char* name, int minid, int maxid) {
    TEntry e = E(name, "int32");
    e.minid = minid;
    e.maxid = maxid;
    return e;
}

// The tests below hard-code the insertion order, offsets and IDs of this table, so an addition in
// the middle shifts the numbers they expect. A meta has to come after the metas its entries use as
// types.
TLib lookup_lib() {
    TLib t;
    t.name = "looks";
    t.id = 7;
    t.macros = {{"MAX_NAME", 32, "longest name"}, {"ZERO", 0, ""}};
    // The group macros follow the two plain ones, so COLOR_RED has index 2 and the library holds
    // 6. Their values 3, 1, 9, 5 are out of order, which makes the group's value index matter.
    // COLOR equals the group name and COLORX lacks the underscore; both are edge cases of the
    // label look-up.
    t.groups = {{"Color", {{"COLOR_RED", 3, ""}, {"COLOR_BLUE", 1, ""}, {"COLOR", 9, ""}, {"COLORX", 5, ""}}}};
    TMeta m;
    m.name = "Base"; m.id = 10;
    // Packed, this gives Magic at 0, Cmd at 2, HeadLen at 4 and Version at 5, 6 bytes in all. The
    // path and offset tests use these numbers.
    m.entries = {E("Magic", "uint16"), E("Cmd", "uint16"), E("HeadLen", "uint8"), E("Version", "uint8")};
    t.metas.push_back(m);
    // Base fills bytes 0 to 5 of Head, Seq starts at 6 and the four bytes of Ext at 10, so the
    // record is 14 bytes long.
    m = TMeta{}; m.name = "Head"; m.id = 3;
    { TEntry ext = E("Ext", "uint8", 4); m.entries = {E("Base", "Base"), E("Seq", "int32"), ext}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "apple"; m.id = -1;
    { TEntry c = E("c", "int32"); c.group = "Color"; TEntry s = E("s", "string"); s.size = 4;
      TEntry ptr = E("p", "int32"); ptr.pointer = true;
      m.entries = {c, s, ptr, E("after", "int8")}; }
    t.metas.push_back(m);
    // 15 and 16 members, first without an ID in U15N, with an ID in U16
    m = TMeta{}; m.name = "U15N"; m.is_union = true;
    m.entries.push_back(member("none", 1, 0));
    // Member k takes 10k to 10k+4: m3 takes 30 to 34, and 35 to 39 belong to no member. With the
    // one above this makes 15 members.
    for (int k = 0; k < 14; ++k) m.entries.push_back(member(("m" + std::to_string(k)).c_str(), 10 * k, 10 * k + 4));
    t.metas.push_back(m);
    m = TMeta{}; m.name = "U16"; m.is_union = true;
    for (int k = 0; k < 16; ++k) m.entries.push_back(member(("m" + std::to_string(k)).c_str(), 10 * k, 10 * k + 4));
    t.metas.push_back(m);
    m = TMeta{}; m.name = "U15"; m.is_union = true;
    for (int k = 0; k < 15; ++k) m.entries.push_back(member(("m" + std::to_string(k)).c_str(), 10 * k, 10 * k + 4));
    t.metas.push_back(m);
    m = TMeta{}; m.name = "B"; m.id = -5; m.entries = {E("x", "int8")}; t.metas.push_back(m);
    return t;
}

// Shares one image between the tests, which only read it and apply any damage to a copy. The metas
// and entries found by the look-ups point into img, so changing it in place would affect the tests
// that follow.
class Metalib : public ::testing::Test {
  protected:
    static std::vector<char> img;
    static void SetUpTestSuite() { img = build_image(lookup_lib()); }
    const YDRMetalib* lib() { return as_lib(img); }
    const YDRMeta* meta(const char* n) { return ydr_get_meta_by_name(lib(), n); }
};
std::vector<char> Metalib::img;

std::string temp_path(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + name;
}

// Binary mode keeps a byte of value 10 from being written as two. The ASSERT leaves only this
// helper, not the calling test, and it is the reason why the helper returns void.
void write_file(const std::string& path, const std::vector<char>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

TEST(MetalibInit, LaysOutTheAreas) {
    YDRMetalibParam p;
    memset(&p, 0, sizeof p);
    p.iID = 5;
    p.iTagSetVersion = 1;
    p.iMaxMacros = 3;
    p.iMaxMetas = 2;
    p.iMaxMacrosGroupNum = 1;
    p.iMetaSize = 500;
    p.iStrBufSize = 77;
    p.iMacrosGroupSize = 160;
    p.iVersion = 9;
    // The field gets no NUL: the library has to cut the name to 127 characters and end it itself.
    memset(p.szName, 'n', sizeof p.szName);
    // Header 276, macros 3 x 16, then for 2 metas an ID index, a name index and a meta list of 8
    // bytes per item (48), metas 500, strings 77, group map 8 and groups 160: 1117 bytes. The area
    // offsets checked below count from the end of the header, so the last area, 681 + 160, plus
    // 276 gives 1117 again.
    uint32_t need = 276 + 48 + 48 + 500 + 77 + 8 + 160;
    std::vector<char> block(need + 3, 0x55);
    p.iSize = need - 1;
    EXPECT_EQ(ydr_init_metalib(block.data(), &p), YDR_ERR_LIB_PARAM);
    p.iSize = need;
    ASSERT_EQ(ydr_init_metalib(block.data(), &p), 0);
    const YDRMetalib* h = (const YDRMetalib*)block.data();
    EXPECT_EQ(h->wMagic, 0x02D6);
    EXPECT_EQ(h->nBuild, 11);
    EXPECT_EQ(h->dwPlatform, 32u);
    EXPECT_EQ(h->dwSize, need);
    EXPECT_EQ(h->ptrMacro, 0);
    EXPECT_EQ(h->ptrID, 48);
    EXPECT_EQ(h->ptrName, 64);
    EXPECT_EQ(h->ptrMetaList, 80);
    EXPECT_EQ(h->ptrMeta, 96);
    EXPECT_EQ(h->ptrMetaFree, 96);
    EXPECT_EQ(h->ptrStrBuf, 596);
    EXPECT_EQ(h->ptrStrFree, 596);
    EXPECT_EQ(h->dwFreeStrBuf, 77u);
    EXPECT_EQ(h->ptrGroupMap, 673);
    EXPECT_EQ(h->ptrGroup, 681);
    EXPECT_EQ(h->iGroupSize, 160);
    EXPECT_EQ(h->reserved124, -1);
    EXPECT_EQ(h->reserved128, -1);
    EXPECT_EQ(h->reserved136[2], -1);
    EXPECT_EQ(block[275], 0);
    EXPECT_EQ(strlen(h->szName), 127u);
    EXPECT_EQ(block[need], 0x55);  // nothing past the block
    // iSize is now more than such a library needs, so the error comes from the two zero counts.
    p.iMaxMacros = 0;
    p.iMaxMetas = 0;
    EXPECT_EQ(ydr_init_metalib(block.data(), &p), YDR_ERR_LIB_PARAM);
    EXPECT_EQ(ydr_init_metalib(nullptr, &p), YDR_ERR_ARG);
}

TEST_F(Metalib, LoadsFromFileAndBuffer) {
    std::string path = temp_path("ydr_load_ok.bin");
    write_file(path, img);
    YDRMetalib* l = nullptr;
    ASSERT_EQ(ydr_load_metalib(&l, path.c_str()), 0);
    EXPECT_EQ(memcmp(l, img.data(), img.size()), 0);
    ydr_free_metalib(&l);
    EXPECT_EQ(l, nullptr);
    ydr_free_metalib(&l);
    ydr_free_metalib(nullptr);

    // The buffer loader takes len as the bytes available and returns in it the bytes the image
    // used, so 9 trailing bytes are accepted. The file loader refuses the same bytes further down,
    // because a file must be exactly as long as its image.
    std::vector<char> longer = img;
    longer.resize(img.size() + 9, 'x');
    int len = (int)longer.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&l, longer.data() + 0, &len), 0);
    EXPECT_EQ(len, (int)img.size());
    EXPECT_STREQ(ydr_get_metalib_name(l), "looks");
    ydr_free_metalib(&l);
    // an unaligned buffer
    std::vector<char> odd(img.size() + 1);
    memcpy(odd.data() + 1, img.data(), img.size());
    len = (int)img.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&l, odd.data() + 1, &len), 0);
    ydr_free_metalib(&l);

    write_file(path, longer);
    // A made-up address that is never dereferenced: finding it unchanged shows that the failed
    // load left the caller's pointer alone.
    YDRMetalib* untouched = (YDRMetalib*)0x1234;
    EXPECT_EQ(ydr_load_metalib(&untouched, path.c_str()), YDR_ERR_LIB_FILE);
    EXPECT_EQ(untouched, (YDRMetalib*)0x1234);
    EXPECT_EQ(ydr_load_metalib(&l, nullptr), YDR_ERR_ARG);
    EXPECT_EQ(ydr_load_metalib(&l, temp_path("ydr_no_such_file.bin").c_str()), YDR_ERR_OPEN_READ);
    remove(path.c_str());
}

// Each damaged image is refused with its code, from a buffer and from a file.
TEST_F(Metalib, RefusesDamagedImages) {
    // reseal is set when the damage should get past the checksum and reach the check behind it.
    // The two checksum cases leave it off, as a fresh checksum would hide what they test. want is
    // the same for buffer and file.
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
        bool reseal;  // recompute the checksum after the damage
        int want;
    };
    auto hdr = [](std::vector<char>& v) { return (YDRMetalib*)v.data(); };
    std::vector<Case> cases = {
        {"magic", [&](std::vector<char>& v) { hdr(v)->wMagic = 0x02D7; }, true, YDR_ERR_BUILD},
        {"build", [&](std::vector<char>& v) { hdr(v)->nBuild = 10; }, true, YDR_ERR_BUILD},
        {"platform", [&](std::vector<char>& v) { hdr(v)->dwPlatform = 64; }, true, YDR_ERR_PLATFORM},
        {"checksum", [&](std::vector<char>& v) { hdr(v)->dwChecksum ^= 1; }, false, YDR_ERR_CHECKSUM},
        {"byte flip", [&](std::vector<char>& v) { v[400] ^= 0x10; }, false, YDR_ERR_CHECKSUM},
        {"meta count", [&](std::vector<char>& v) { hdr(v)->iCurMetaNum = hdr(v)->iMaxMetaNum + 1; }, true, YDR_ERR_LIB_FILE},
        {"area outside", [&](std::vector<char>& v) { hdr(v)->ptrName = 0x7fff0000; }, true, YDR_ERR_LIB_FILE},
        {"meta offset", [&](std::vector<char>& v) { ydr_lib_meta_list(hdr(v))[1].iKey += 100000; }, true, YDR_ERR_LIB_FILE},
        {"name offset", [&](std::vector<char>& v) { ydr_lib_macros(hdr(v))[0].ptrName = -7; }, true, YDR_ERR_LIB_FILE},
        {"entry count", [&](std::vector<char>& v) { ydr_lib_meta_at(hdr(v), ydr_lib_meta_list(hdr(v))[0].iKey)->iEntriesNum = 1000; }, true, YDR_ERR_LIB_FILE},
        {"sub-meta", [&](std::vector<char>& v) {
             // Moves the type reference of the first entry 8 bytes on, off the start of the meta
             // it named. It still lies within the image, so a plain bounds check would not catch
             // it.
             YDRMeta* m = ydr_lib_meta_at(hdr(v), ydr_lib_meta_list(hdr(v))[1].iKey);
             ydr_meta_entries(m)[0].ptrMeta += 8; }, true, YDR_ERR_LIB_FILE},
        {"group list", [&](std::vector<char>& v) {
             // The value list holds macro indexes in value order. The library has 6 macros, so 99
             // is out of range.
             YDRMacrosGroup* g = (YDRMacrosGroup*)ydr_lib_ptr(hdr(v), ydr_lib_group_map(hdr(v))[0].iKey);
             ydr_group_value_list(g)[0] = 99; }, true, YDR_ERR_LIB_FILE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps the damages from adding up. The checksum is recomputed last
        // because it has to cover the damaged bytes.
        std::vector<char> v = img;
        c.damage(v);
        if (c.reseal) ydr_set_checksum(hdr(v));
        YDRMetalib* l = nullptr;
        int len = (int)v.size();
        EXPECT_EQ(ydr_load_metalib_from_buffer(&l, v.data(), &len), c.want);
        EXPECT_EQ(l, nullptr);
        std::string path = temp_path("ydr_bad.bin");
        write_file(path, v);
        EXPECT_EQ(ydr_load_metalib(&l, path.c_str()), c.want);
        EXPECT_EQ(l, nullptr);
        remove(path.c_str());
    }
    // too short for the header or for the image
    YDRMetalib* l = nullptr;
    // The image size is the 4-byte field at offset 8, so 11 bytes are too few even to read it.
    int len = 11;
    EXPECT_EQ(ydr_load_metalib_from_buffer(&l, img.data(), &len), YDR_ERR_BUF_SHORT);
    len = (int)img.size() - 1;
    EXPECT_EQ(ydr_load_metalib_from_buffer(&l, img.data(), &len), YDR_ERR_BUF_SHORT);
    // The size field is set to 100 and 100 bytes are there, so the two agree, but the 276-byte
    // header doesn't fit. The buffer loader calls this a short buffer, the file loader a bad
    // library file.
    std::vector<char> tiny(img.begin(), img.begin() + 100);
    uint32_t sz = 100;
    memcpy(&tiny[8], &sz, 4);
    len = 100;
    EXPECT_EQ(ydr_load_metalib_from_buffer(&l, tiny.data(), &len), YDR_ERR_BUF_SHORT);
    std::string path = temp_path("ydr_tiny.bin");
    write_file(path, tiny);
    EXPECT_EQ(ydr_load_metalib(&l, path.c_str()), YDR_ERR_LIB_FILE);
    remove(path.c_str());
}

// An image changed anywhere and resealed with a valid checksum either is
// refused or can be used by every reader without leaving the image.
TEST_F(Metalib, ResealedCorruptionIsRefusedOrSafe) {
    FILE* sink = fopen("NUL", "w");
    ASSERT_NE(sink, nullptr);
    int loaded = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        for (uint8_t x : {0x01, 0xFF}) {
            std::vector<char> v = img;
            v[i] ^= x;
            // ydr_set_checksum gets no length and so depends on dwSize; a changed size would send
            // it past the vector. The checksum field is left out too, as resealing would only
            // write it again.
            if (i >= 8 && i < 16) continue;  // the size and the checksum: refused above
            ydr_set_checksum((YDRMetalib*)v.data());
            YDRMetalib* l = nullptr;
            int len = (int)v.size();
            // A refusal is a good outcome. Past this point the results of the readers are ignored,
            // since names, IDs and types may be nonsense; what counts is that the calls return.
            if (ydr_load_metalib_from_buffer(&l, v.data(), &len) != 0) continue;
            ++loaded;
            for (int k = 0; k < ydr_get_meta_num(l); ++k) {
                const YDRMeta* m = ydr_get_meta_by_index(l, k);
                ydr_get_meta_by_name(l, ydr_get_meta_name(m));
                ydr_get_meta_by_id(l, ydr_get_meta_id(m));
                char path[256];
                ydr_host_off_to_path(m, -1, 2, path, sizeof path);
                int size = ydr_get_meta_size(m);
                // The size comes from the damaged image, so it is bounded before anything is
                // allocated from it.
                if (size <= 0 || size > 8192) continue;
                std::vector<char> host(size, 0), net(4 * size + 64);
                YDRBuffer nb{net.data(), (int32_t)net.size()}, hb{host.data(), size};
                // After a successful encode nb.len holds the bytes written, and nb2 passes just
                // these to the decoder.
                if (ydr_get_meta_type(m) == 1 && ydr_host_to_net(m, &nb, &hb, 0) == 0) {
                    YDRBuffer nb2{net.data(), nb.len}, hb2{host.data(), size};
                    ydr_net_to_host(m, &hb2, &nb2, 0);
                }
                std::vector<char> text(4096);
                YDRBuffer ob{text.data(), 4096}, hb3{host.data(), size};
                ydr_print_to_buffer(m, &ob, &hb3, 0);
            }
            if (loaded % 64 == 0) ydr_dump_metalib(l, sink);  // the dump is slow; a sample of them
            ydr_free_metalib(&l);
        }
    }
    fclose(sink);
    EXPECT_GT(loaded, 0);  // changes to texts and values still load
}

TEST_F(Metalib, ChecksumLeavesATrailingRemainderUncovered) {
    std::vector<char> v = img;
    ASSERT_EQ(v.size() % 2, 0u);
    // Afterwards the size leaves remainder 2 when divided by 4. The checksum is an XOR of 32-bit
    // words, so of 1002 bytes it would cover 1000 and miss the last two.
    if (v.size() % 4 == 0) v.resize(v.size() + 2, 0);  // make the size even but not a multiple of 4
    ((YDRMetalib*)v.data())->dwSize = (uint32_t)v.size();
    ydr_set_checksum((YDRMetalib*)v.data());
    // The stored checksum takes part in the XOR and is chosen so that a sealed image comes out as
    // zero.
    EXPECT_EQ(ydr_xor_checksum((const YDRMetalib*)v.data()), 0u);
    v[v.size() - 1] ^= 0x5A;
    YDRMetalib* l = nullptr;
    int len = (int)v.size();
    ASSERT_EQ(ydr_load_metalib_from_buffer(&l, v.data(), &len), 0);
    ydr_free_metalib(&l);
}

TEST_F(Metalib, CopyAndHeaderAccessors) {
    std::vector<char> dst(img.size());
    int len = (int)img.size() - 1;
    EXPECT_EQ(ydr_copy_metalib(dst.data(), &len, lib()), nullptr);
    len = (int)img.size();
    EXPECT_EQ(ydr_copy_metalib(dst.data(), &len, lib()), dst.data());
    EXPECT_EQ(dst, img);
    EXPECT_EQ(ydr_get_metalib_size(lib()), (int)img.size());
    EXPECT_EQ(ydr_get_metalib_size(nullptr), 0);
    EXPECT_EQ(ydr_get_metalib_size_or_error(nullptr), -1);
    EXPECT_EQ(ydr_get_metalib_build(lib()), 11);
    EXPECT_EQ(ydr_get_metalib_build(nullptr), -1);
    std::vector<char> bad = img;
    ((YDRMetalib*)bad.data())->nBuild = 10;
    // Cleared so that the code read afterwards comes from this call and not from an earlier
    // failure. The accessors check the build number themselves, which matters for an image that
    // did not go through a loader.
    ydr_set_last_error(0);
    EXPECT_STREQ(ydr_get_metalib_name((YDRMetalib*)bad.data()), "");
    EXPECT_EQ(ydr_get_last_error(), YDR_ERR_BUILD);
    EXPECT_EQ(ydr_get_metalib_version((YDRMetalib*)bad.data()), -1);
    ydr_set_last_error(0);
    EXPECT_EQ(ydr_get_meta_by_name((YDRMetalib*)bad.data(), "Head"), nullptr);
    EXPECT_EQ(ydr_get_last_error(), YDR_ERR_BUILD);
}

TEST_F(Metalib, MetasByNameAndId) {
    for (const char* n : {"Base", "Head", "apple", "U15N", "U16", "U15", "B"}) {
        const YDRMeta* m = meta(n);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_STREQ(ydr_get_meta_name(m), n);
        EXPECT_EQ(ydr_get_meta_metalib(m), lib());
        EXPECT_EQ(ydr_get_meta_by_name_linear(lib(), n), m);
    }
    EXPECT_EQ(meta("AAA"), nullptr);  // sorts before the first
    EXPECT_EQ(meta("zzz"), nullptr);
    EXPECT_EQ(meta("Hea"), nullptr);
    EXPECT_EQ(ydr_get_meta_by_name(nullptr, "Head"), nullptr);
    EXPECT_EQ(ydr_get_meta_by_id(lib(), 3), meta("Head"));
    EXPECT_EQ(ydr_get_meta_by_id(lib(), 10), meta("Base"));
    EXPECT_EQ(ydr_get_meta_by_id(lib(), -5), meta("B"));
    // Several metas here hold -1, which stands for no ID, so asking for it finds nothing, while -5
    // above is found.
    EXPECT_EQ(ydr_get_meta_by_id(lib(), -1), nullptr);
    EXPECT_EQ(ydr_get_meta_by_id(lib(), 4), nullptr);
    // an image without metas
    TLib empty;
    // The macro has to be there, since ydr_init_metalib refuses a library with room for neither
    // macros nor metas.
    empty.macros = {{"ONLY", 1, ""}};
    std::vector<char> e = build_image(empty);
    EXPECT_EQ(ydr_get_meta_by_name(as_lib(e), "x"), nullptr);
    EXPECT_EQ(ydr_get_meta_by_id(as_lib(e), 0), nullptr);

    const YDRMeta* h = meta("Head");
    EXPECT_EQ(ydr_get_entry_num(h), 3);
    EXPECT_EQ(ydr_get_meta_size(h), 6 + 4 + 4);
    EXPECT_EQ(ydr_get_entry_num(nullptr), -1);
    EXPECT_EQ(ydr_get_meta_size(nullptr), 0);
    EXPECT_STREQ(ydr_get_meta_name(nullptr), "");
    EXPECT_EQ(ydr_get_entry_by_index(h, 3), nullptr);
    EXPECT_EQ(ydr_get_entry_by_index(h, -1), nullptr);
    EXPECT_STREQ(ydr_get_entry_name(ydr_get_entry_by_index(h, 2)), "Ext");
    EXPECT_EQ(ydr_get_entry_count(ydr_get_entry_by_index(h, 2)), 4);
    EXPECT_EQ(ydr_get_entry_count(nullptr), 1);
    EXPECT_EQ(ydr_get_entry_type_meta(ydr_get_entry_by_index(h, 0)), meta("Base"));
    EXPECT_EQ(ydr_get_entry_unit_size(ydr_get_entry_by_name(meta("apple"), "s")), 4);
    EXPECT_EQ(ydr_get_meta_max_id(nullptr), -1);
}

TEST_F(Metalib, EntriesByNameAndId) {
    const YDRMeta* h = meta("Head");
    int idx = 99;
    EXPECT_EQ(ydr_get_entry_index_by_name(&idx, h, "Seq"), 0);
    EXPECT_EQ(idx, 1);
    // Names are case-sensitive. A miss returns -1 and also overwrites idx, which held 1.
    EXPECT_EQ(ydr_get_entry_index_by_name(&idx, h, "seq"), -1);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(ydr_get_entry_index_by_name(&idx, nullptr, "Seq"), YDR_ERR_ARG);
    EXPECT_EQ(ydr_get_entry_by_name(h, "Ext"), ydr_get_entry_by_index(h, 2));
    // The second argument is the number of entries to search: with 0 even the matching first entry
    // is not found.
    EXPECT_EQ(ydr_find_entry_index(ydr_get_entry_by_index(h, 0), 0, "Base"), -1);
    EXPECT_EQ(ydr_get_entry_by_id(&idx, h, 1), -1);
    EXPECT_EQ(ydr_get_entry_by_id(&idx, meta("U16"), 41), 0);
    EXPECT_EQ(idx, 4);
}

// Union member selection: direct slot, binary search from 16 members, linear
// below; the member without an ID is the fallback only when it comes first.
TEST_F(Metalib, UnionMemberBySelector) {
    const YDRMeta* u16 = meta("U16");
    const YDRMeta* u15 = meta("U15");
    const YDRMeta* u15n = meta("U15N");
    for (int v = -20; v < 180; ++v) {
        // 34 gives 3, while 37 falls in a gap and gives -1. The test for v >= 0 is needed because
        // % keeps the sign in C++: -18 % 10 is -8 and would pass as <= 4.
        int want = (v >= 0 && v % 10 <= 4) ? v / 10 : -1;
        EXPECT_EQ(ydr_union_select_index(u16, v), want < 16 ? want : -1) << v;
        EXPECT_EQ(ydr_union_select_index(u15, v), want < 15 ? want : -1) << v;
        // In U15N the member without an ID has index 0, so m0 to m13 move up by one: 34 gives 4.
        // Gaps, negative values and 140 upwards end at 0 instead of -1.
        int wn = want >= 0 && want < 14 ? want + 1 : 0;
        EXPECT_EQ(ydr_union_select_index(u15n, v), wn) << v;
    }
    EXPECT_EQ(ydr_union_select_index(u16, INT32_MIN), -1);
    EXPECT_EQ(ydr_union_select_index(u16, INT32_MAX), -1);
    EXPECT_EQ(ydr_union_select_index(u15n, INT32_MIN), 0);
}

TEST_F(Metalib, Paths) {
    char comp[128];
    EXPECT_STREQ(ydr_split_path(comp, sizeof comp, "a.b.c"), "b.c");
    EXPECT_STREQ(comp, "a");
    // 128 characters and their NUL need one byte more than comp has. The function then returns
    // null and empties comp instead of cutting the name.
    std::string longc(128, 'x');
    EXPECT_EQ(ydr_split_path(comp, sizeof comp, (longc + ".b").c_str()), nullptr);
    EXPECT_STREQ(comp, "");
    EXPECT_EQ(ydr_split_path(comp, sizeof comp, "nodot"), nullptr);

    const YDRMeta* h = meta("Head");
    YDREntryLocation loc;
    ASSERT_EQ(ydr_resolve_entry_path(h, &loc, -1, "this.Base.Cmd"), 0);
    EXPECT_EQ(loc.iHOff, 2);
    EXPECT_EQ(loc.iUnitSize, 2u);
    ASSERT_EQ(ydr_resolve_entry_path(h, &loc, -1, " Base . Version "), 0);
    EXPECT_EQ(loc.iHOff, 5);
    // The third argument is the index of an entry in the meta, and a bare "this" stands for that
    // entry: index 1 is Seq at offset 6. With a path behind it, as above, "this" is the meta
    // itself.
    ASSERT_EQ(ydr_resolve_entry_path(h, &loc, 1, "this"), 0);
    EXPECT_EQ(loc.iHOff, 6);
    EXPECT_EQ(ydr_resolve_entry_path(h, &loc, -1, "Base.Nope"), YDR_ERR_PATH);
    EXPECT_EQ(ydr_resolve_entry_path(h, &loc, -1, "Seq.More"), YDR_ERR_PATH);
    EXPECT_EQ(ydr_resolve_entry_path(meta("apple"), &loc, -1, "p"), YDR_ERR_PATH);  // a pointer
    YDREntry* e;
    int hoff;
    ASSERT_EQ(ydr_entry_path_to_off(h, &e, &hoff, "Base.HeadLen"), 0);
    EXPECT_STREQ(ydr_get_entry_name(e), "HeadLen");
    EXPECT_EQ(hoff, 4);
    EXPECT_EQ(ydr_get_entry_by_path(h, "Base.Magic"), ydr_get_entry_by_index(meta("Base"), 0));
    EXPECT_EQ(ydr_get_entry_by_path(h, "this"), nullptr);
    int sk[3];
    ASSERT_EQ(ydr_sortkey_path_to_off(sk, h, "Base.Cmd"), 0);
    EXPECT_EQ(sk[0], 1);
    EXPECT_EQ(sk[1], 2);
    EXPECT_EQ(sk[2], ydr_get_meta_offset(meta("Base")));
    EXPECT_EQ(ydr_sortkey_path_to_off(sk, h, "Base.X"), YDR_ERR_SORTKEY);

    // A sizeinfo text is a type name or the path of an entry. A type gives the width of the size,
    // an entry gives its offsets as well.
    YDRSizeInfo si = {-1, -1, 0, -1};
    ASSERT_EQ(ydr_sizeinfo_to_off(&si, h, -1, "SmallInt"), 0);
    EXPECT_EQ(si.iUnitSize, 2u);
    EXPECT_EQ(si.idxSizeType, 4);
    EXPECT_EQ(ydr_sizeinfo_to_off(&si, h, -1, "bigint"), YDR_ERR_SIZEINFO);
    ASSERT_EQ(ydr_sizeinfo_to_off(&si, h, -1, "Base.HeadLen"), 0);
    EXPECT_EQ(si.iNOff, 4);
    EXPECT_EQ(si.iHOff, 4);
    EXPECT_EQ(si.iUnitSize, 1u);
    EXPECT_EQ(ydr_sizeinfo_to_off(&si, h, -1, "Ext"), YDR_ERR_SIZEINFO_ENTRY);  // an array
    EXPECT_EQ(ydr_sizeinfo_to_off(&si, h, -1, "Nope"), YDR_ERR_SIZEINFO);
}

TEST_F(Metalib, OffsetsToPaths) {
    const YDRMeta* h = meta("Head");
    char buf[64];
    // The search goes down to the innermost entry: offset 2 lies in Base, and within Base in Cmd.
    ASSERT_EQ(ydr_host_off_to_path(h, -1, 2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Base.Cmd");
    ASSERT_EQ(ydr_host_off_to_path(h, -1, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Base.Magic");
    ASSERT_EQ(ydr_host_off_to_path(h, 1, 6, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "this");
    ASSERT_EQ(ydr_net_off_to_path(h, -1, 10, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Ext");
    ASSERT_EQ(ydr_host_off_to_path(h, -1, 3, buf, sizeof buf), 0);  // inside Cmd: the entry that holds it
    EXPECT_STREQ(buf, "Base.Cmd");
    EXPECT_EQ(ydr_host_off_to_path(h, -1, 14, buf, sizeof buf), YDR_ERR_OFFSET);  // past the record
    EXPECT_EQ(ydr_host_off_to_path(h, -1, 11, buf, sizeof buf), YDR_ERR_OFFSET);  // second element of Ext
    EXPECT_EQ(ydr_host_off_to_path(h, -1, 2, buf, 5), YDR_ERR_BUF_FULL);
    EXPECT_STREQ(ydr_host_off_to_path_text(h, 4), "Base.HeadLen");
    // The text form has no error code. A negative offset or a null meta gives Unknow, while an
    // offset without an entry gives UnKnow with a capital K.
    EXPECT_STREQ(ydr_host_off_to_path_text(h, -1), "Unknow");
    EXPECT_STREQ(ydr_host_off_to_path_text(nullptr, 0), "Unknow");
    EXPECT_STREQ(ydr_host_off_to_path_text(h, 14), "UnKnow");
}

// A meta made its own by-value member under an empty name: the loader
// refuses it, and the path conversions end on the image in memory.
TEST_F(Metalib, SelfContainingMetaIsRefusedAndPathsEnd) {
    std::vector<char> v = img;
    YDRMetalib* l = (YDRMetalib*)v.data();
    YDRMeta* b = ydr_get_meta_by_name(l, "B");
    ASSERT_NE(b, nullptr);
    YDREntry* x = ydr_meta_entries(b);
    // Turns the single int8 entry of B into a struct of type B. Its unit sizes are set to the size
    // of B so that the sizes still agree, and the name offset -1 gives the empty name. The new
    // checksum then lets the loader get as far as the cycle.
    x->iType = YDR_TYPE_STRUCT;
    x->ptrMeta = b->ptrMeta;
    x->ptrName = -1;
    x->iHUnitSize = x->iNUnitSize = (uint32_t)ydr_get_meta_size(b);
    ydr_set_checksum(l);
    YDRMetalib* loaded = nullptr;
    int len = (int)v.size();
    EXPECT_EQ(ydr_load_metalib_from_buffer(&loaded, v.data(), &len), YDR_ERR_LIB_FILE);
    EXPECT_EQ(loaded, nullptr);
    char buf[64];
    // Offset 0 lies inside B, and so inside its member again and again; a descent without a bound
    // would not end. Offset 1 is just past the one-byte record.
    for (int off : {0, 1}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(ydr_host_off_to_path(b, -1, off, buf, sizeof buf), YDR_ERR_OFFSET);
        EXPECT_EQ(ydr_net_off_to_path(b, -1, off, buf, sizeof buf), YDR_ERR_OFFSET);
    }
}

TEST_F(Metalib, MacrosAndGroups) {
    int v = -1, mi = 7;
    struct Case { const char* text; int value; int index; int result; };
    // Numbers follow C notation: 0x10 is 16 and 010 is octal 8. A lone minus counts as 0, and
    // values beyond 32 bits are clamped to the int limits. A macro name gives its value and its
    // index; a number sets the index to -1.
    const Case cases[] = {
        {"0x10", 16, -1, 0}, {"-", 0, -1, 0}, {"010", 8, -1, 0}, {"99999999999", INT32_MAX, -1, 0},
        {"-99999999999", INT32_MIN, -1, 0}, {"MAX_NAME", 32, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ydr_text_to_int(&v, &mi, lib(), c.text), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(mi, c.index) << c.text;
    }
    EXPECT_EQ(ydr_text_to_int(&v, &mi, lib(), "NOPE"), YDR_ERR_MACRO_UNDEF);
    EXPECT_EQ(ydr_get_macro_num(lib()), 6);
    EXPECT_EQ(ydr_get_macro_index_by_name(lib(), "ZERO"), 1);
    EXPECT_EQ(ydr_get_macro_value_by_name(&v, lib(), "COLOR_RED"), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ydr_get_macro_value_by_name(&v, lib(), "nope"), YDR_ERR_MACRO_UNDEF);
    const YDRMacro* m = ydr_get_macro_by_name(lib(), "MAX_NAME");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(ydr_get_macro_desc(lib(), m), "longest name");
    EXPECT_STREQ(ydr_get_macro_desc(lib(), ydr_get_macro_by_index(lib(), 1)), "");
    EXPECT_EQ(ydr_get_macro_by_index(lib(), 6), nullptr);
    EXPECT_STREQ(ydr_get_macro_name_by_index(lib(), 2), "COLOR_RED");
    EXPECT_STREQ(ydr_get_macro_name_by_index(lib(), 60), "");

    const YDRMacrosGroup* g = ydr_get_macrosgroup_by_name(lib(), "Color");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ydr_get_macrosgroup_by_index(lib(), 0), g);
    EXPECT_EQ(ydr_get_macrosgroup_by_index(lib(), 1), nullptr);
    EXPECT_EQ(ydr_get_macrosgroup_macro_num(g), 4);
    EXPECT_STREQ(ydr_get_macrosgroup_name(g), "Color");
    EXPECT_EQ(ydr_get_macro_macrosgroup(lib(), ydr_get_macro_by_name(lib(), "COLOR_BLUE")), g);
    EXPECT_EQ(ydr_get_macro_macrosgroup(lib(), m), nullptr);
    int prev = INT32_MIN;
    // Walks the group through its value index, so the values must rise as 1, 3, 5, 9, although the
    // macros were added as 3, 1, 9, 5.
    for (int k = 0; k < 4; ++k) {
        int val;
        ydr_get_macro_value(&val, ydr_get_macrosgroup_macro_by_index(lib(), g, k));
        EXPECT_GT(val, prev);
        prev = val;
    }
    const YDREntry* c = ydr_get_entry_by_name(meta("apple"), "c");
    EXPECT_EQ(ydr_group_find_macro(lib(), c, "COLORX"), ydr_get_macro_by_name(lib(), "COLORX"));
    EXPECT_EQ(ydr_group_find_macro(lib(), c, "COLOR_GREEN"), nullptr);
    EXPECT_EQ(ydr_group_find_macro_by_value(lib(), c, 1), ydr_get_macro_by_name(lib(), "COLOR_BLUE"));
    // The label is the macro name without the group name and underscore, so COLOR_RED gives RED.
    // COLORX starts with COLOR but has no underscore, and its label is the empty text. Null means
    // that no macro has the value or that the entry has no group.
    EXPECT_STREQ(ydr_group_macro_label(lib(), c, 3), "RED");
    EXPECT_STREQ(ydr_group_macro_label(lib(), c, 9), "COLOR");  // equal to the group name: the full name
    EXPECT_STREQ(ydr_group_macro_label(lib(), c, 5), "");
    EXPECT_EQ(ydr_group_macro_label(lib(), c, 4), nullptr);
    EXPECT_EQ(ydr_group_macro_label(lib(), ydr_get_entry_by_name(meta("apple"), "s"), 3), nullptr);
}

}  // namespace
