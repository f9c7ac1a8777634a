// Crafted images: every word of the header and the meta area set to values
// chosen to overflow, go negative, point outside or refer back to itself.
// Each image is refused at load or can be packed, unpacked, printed and
// dumped without touching memory outside the caller's buffers: every buffer
// ends at an inaccessible page and starts after guard bytes.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "../support/file_bytes.h"
#include "image_writer.h"
#include "ydr/ydr.h"
#include "ydr/ydr_image.h"

using namespace ydrtest;

namespace {

TLib crafted_lib() {
    TLib t;
    t.name = "crafted";
    t.macros = {{"MAX", 4, ""}};
    t.groups = {{"Kind", {{"KIND_A", 1, ""}, {"KIND_B", 2, ""}}}};
    TMeta m;
    m.name = "Leaf";
    { TEntry s = E("s", "string"); s.size = 6; m.entries = {E("k", "int16"), s}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "U"; m.is_union = true;
    { TEntry a = E("a", "int8"); a.id = 1; TEntry b = E("b", "Leaf"); b.id = 2; TEntry d = E("d", "int32");
      m.entries = {d, a, b}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "Top"; m.version = 1; m.versionindicator = "ver"; m.sizetype = "len";
    { TEntry arr = E("vals", "int32", 4); arr.refer = "n";
      TEntry leaves = E("leaves", "Leaf", 2); leaves.refer = "n";
      leaves.sizeinfo = "len";
      TEntry u = E("u", "U"); u.select = "sel";
      TEntry w = E("w", "wstring"); w.size = 3;
      TEntry late = E("late", "int32"); late.version = 2; late.defval = {7, 0, 0, 0}; late.group = "Kind";
      TEntry ptr = E("ptr", "Leaf"); ptr.pointer = true;
      m.entries = {E("ver", "uint16"), E("len", "uint32"), E("n", "uint8"), arr, E("sel", "int8"), u, leaves, w,
                   E("dt", "datetime"), late, ptr}; }
    t.metas.push_back(m);
    return t;
}

// A buffer whose last byte lies just before an inaccessible page, with
// guard bytes before it.
class Guarded {
  public:
    static constexpr int kGuard = 64;
    explicit Guarded(size_t len) : len_(len) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        size_t body = (len + kGuard + page - 1) / page * page;
        base_ = (char*)VirtualAlloc(nullptr, body + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + body, page, PAGE_NOACCESS, &old);
        ptr_ = base_ + body - len;
        memset(base_, 0xA5, body - len);
    }
    ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
    char* ptr() { return ptr_; }
    int len() const { return (int)len_; }
    bool guard_intact() const {
        for (int k = 1; k <= kGuard; ++k)
            if ((uint8_t)ptr_[-k] != 0xA5) return false;
        return true;
    }

  private:
    size_t len_;
    char* base_;
    char* ptr_;
};

// packs, unpacks and prints one meta of a loaded image over guarded buffers
void exercise(const YDRMeta* m, const std::vector<char>& net_sample, const std::string& where) {
    int size = ydr_get_meta_size(m);
    int hlen = size <= 0 ? 16 : (size > 2048 ? 2048 : size);
    for (int fill : {0x00, 0x01}) {
        Guarded host(hlen), net(4 * hlen + 64), text(1024);
        memset(host.ptr(), fill, hlen);
        YDRBuffer nb{net.ptr(), net.len()}, hb{host.ptr(), hlen};
        int r = ydr_host_to_net(m, &nb, &hb, 0);
        ASSERT_TRUE(net.guard_intact() && host.guard_intact()) << where << " pack";
        if (r == 0) {
            YDRBuffer nb2{net.ptr(), nb.len}, hb2{host.ptr(), hlen};
            ydr_net_to_host(m, &hb2, &nb2, 0);
            ASSERT_TRUE(net.guard_intact() && host.guard_intact()) << where << " unpack";
        }
        Guarded in((int)net_sample.size());
        memcpy(in.ptr(), net_sample.data(), net_sample.size());
        YDRBuffer nb3{in.ptr(), in.len()}, hb3{host.ptr(), hlen};
        ydr_net_to_host(m, &hb3, &nb3, 0);
        ASSERT_TRUE(in.guard_intact() && host.guard_intact()) << where << " unpack sample";
        for (int e = 0; e < ydr_get_entry_num(m); ++e) {
            YDRBuffer nb4{net.ptr(), net.len()}, hb4{host.ptr(), hlen};
            ydr_entry_net_to_host(m, e, &hb4, &nb4, 0);
            YDRBuffer nb5{net.ptr(), net.len()}, hb5{host.ptr(), hlen};
            ydr_entry_host_to_net(m, e, &nb5, &hb5, 0);
            ASSERT_TRUE(net.guard_intact() && host.guard_intact()) << where << " entry " << e;
        }
        YDRBuffer ob{text.ptr(), text.len()}, hb6{host.ptr(), hlen};
        ydr_print_to_buffer(m, &ob, &hb6, 0);
        ASSERT_TRUE(text.guard_intact() && host.guard_intact()) << where << " print";
        char path[64];
        Guarded pbuf(sizeof path);
        ydr_host_off_to_path(m, -1, 4, pbuf.ptr(), pbuf.len());
        ydr_net_off_to_path(m, -1, 4, pbuf.ptr(), pbuf.len());
        ASSERT_TRUE(pbuf.guard_intact()) << where << " path";
    }
}

// a loaded image decodes the sample and its prefixes as the same bytes do in
// place: same result, lengths and host bytes for every meta
void same_in_place(const YDRMetalib* lib, const std::vector<char>& bytes, const std::vector<char>& sample,
                   const std::string& where) {
    for (int k = 0; k < ydr_get_meta_num(lib); ++k) {
        const YDRMeta* m = ydr_get_meta_by_index(lib, k);
        const YDRMeta* in_place = (const YDRMeta*)(bytes.data() + ((const char*)m - (const char*)lib));
        int size = ydr_get_meta_size(m);
        int hlen = size <= 0 ? 16 : (size > 2048 ? 2048 : size);
        for (size_t len : {sample.size(), sample.size() / 2, (size_t)3}) {
            std::vector<char> net_a(sample.begin(), sample.begin() + len), net_b = net_a;
            std::vector<char> host_a(hlen, 0x11), host_b(hlen, 0x11);
            YDRBuffer na{net_a.data(), (int32_t)len}, ha{host_a.data(), hlen};
            YDRBuffer nb{net_b.data(), (int32_t)len}, hb{host_b.data(), hlen};
            int ra = ydr_net_to_host(in_place, &ha, &na, 0);
            int rb = ydr_net_to_host(m, &hb, &nb, 0);
            ASSERT_TRUE(ra == rb && na.len == nb.len && ha.len == hb.len && host_a == host_b)
                << where << " meta " << k << " length " << len << ": " << std::hex << ra << " vs " << rb;
        }
    }
}

TEST(CraftedImage, EveryMutatedWordIsRefusedOrSafe) {
    const std::vector<char> img = build_image(crafted_lib());
    const YDRMetalib* orig = as_lib(img);
    // a valid record of the top meta on the wire, for unpacking
    std::vector<char> sample(512);
    {
        const YDRMeta* top = ydr_get_meta_by_name(orig, "Top");
        ASSERT_NE(top, nullptr);
        std::vector<char> host(ydr_get_meta_size(top), 0);
        host[ydr_get_entry_by_name(top, "n")->iHOff] = 2;
        host[ydr_get_entry_by_name(top, "sel")->iHOff] = 2;
        YDRBuffer nb{sample.data(), (int32_t)sample.size()}, hb{host.data(), (int32_t)host.size()};
        ASSERT_EQ(ydr_host_to_net(top, &nb, &hb, 0), 0);
        sample.resize(nb.len);
    }
    char dump_path[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "ydc", 0, dump_path);
    FILE* sink = fopen(dump_path, "w");
    ASSERT_NE(sink, nullptr);

    // the words to change: the header's counts and offsets, then the meta area
    std::vector<int32_t> at;
    for (int32_t off = 40; off < 148; off += 4) at.push_back(off);
    for (int32_t off = YDR_HEADER_SIZE + orig->ptrMeta; off < YDR_HEADER_SIZE + orig->ptrMetaFree; off += 4)
        at.push_back(off);
    int loaded = 0, tried = 0;
    for (int32_t off : at) {
        // the data-area offsets of the record holding the word, to point it at itself
        int32_t self = off - YDR_HEADER_SIZE, meta_self = -1;
        const YDRIndexRow* list = ydr_lib_meta_list(orig);
        for (int k = 0; k < orig->iCurMetaNum; ++k)
            if (list[k].iKey <= self && self < list[k].iKey + list[k].iValue) meta_self = list[k].iKey;
        const int32_t values[] = {-1,         -2,          INT32_MIN,          INT32_MAX,       0x40000000,
                                  0x7ffffff0, 0x3ffffffe, (int32_t)img.size(), self,            meta_self,
                                  self - 180, 0x10000,    255,                 0};
        for (int32_t v : values) {
            std::vector<char> mut = img;
            int32_t old;
            memcpy(&old, &mut[off], 4);
            if (old == v) continue;
            memcpy(&mut[off], &v, 4);
            ydr_set_checksum((YDRMetalib*)mut.data());
            YDRMetalib* lib = nullptr;
            int len = (int)mut.size();
            ++tried;
            if (ydr_load_metalib_from_buffer(&lib, mut.data(), &len) != 0) {
                EXPECT_EQ(lib, nullptr);
                continue;
            }
            ++loaded;
            std::string where = "word " + std::to_string(off) + " = " + std::to_string(v);
            // a word that makes an entry a reference declares host bytes to be
            // addresses: such records are the caller's to fill, not the test's
            bool reference = false;
            for (int k = 0; k < ydr_get_meta_num(lib); ++k)
                for (int e = 0; e < ydr_get_entry_num(ydr_get_meta_by_index(lib, k)); ++e)
                    if (ydr_get_entry_by_index(ydr_get_meta_by_index(lib, k), e)->wFlag & YDR_ENTRY_FLAG_REFER)
                        reference = true;
            for (int k = 0; k < ydr_get_meta_num(lib) && !reference; ++k) {
                exercise(ydr_get_meta_by_index(lib, k), sample, where);
                if (HasFatalFailure()) break;
            }
            if (!reference && !HasFatalFailure()) same_in_place(lib, mut, sample, where);
            rewind(sink);
            ydr_dump_metalib(lib, sink);
            ydr_free_metalib(&lib);
            if (HasFatalFailure()) break;
        }
        if (HasFatalFailure()) break;
    }
    fclose(sink);
    DeleteFileA(dump_path);
    EXPECT_GT(tried, 1000);
    EXPECT_GT(loaded, 0);  // texts, values and harmless fields still load
}

}  // namespace

// Primary-key rows and index columns are refused unless they lie in their
// meta and name an entry of the image; valid ones are dumped by name.
TEST(CraftedImage, KeyRowsAndIndexColumnsAreChecked) {
    const std::vector<char> img = build_image(crafted_lib());
    // the last entry of Top (a pointer nothing refers to) becomes room for rows
    struct Case {
        const char* what;
        int32_t pk_at, pk_entry;     // primary-key row place (-1: none) and its entry
        int32_t col_entry;           // index column entry (0: no index)
        bool loads;
    };
    auto top_of = [](std::vector<char>& v) { return ydr_get_meta_by_name((YDRMetalib*)v.data(), "Top"); };
    std::vector<char> probe = img;
    YDRMeta* t0 = top_of(probe);
    const int32_t spare = YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * (t0->iEntriesNum - 1);
    const int32_t entry_n = ydr_get_entry_by_name(t0, "n")->iOffToMeta + t0->ptrMeta;
    const Case cases[] = {
        {"rows outside the meta", 0x7ffffff0, entry_n, 0, false},
        {"row entry outside", spare, 0x7fff0000, 0, false},
        {"row names a meta", spare, t0->ptrMeta, 0, false},
        {"column entry outside", -1, 0, 0x7fff0000, false},
        {"valid rows", spare, entry_n, entry_n, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> v = img;
        YDRMeta* top = top_of(v);
        top->iEntriesNum -= 1;
        char* rec = (char*)top;
        memset(rec + spare, 0, YDR_ENTRY_SIZE);
        if (c.pk_at != -1) {
            top->nPrimayKeyMemberNum = 1;
            top->ptrPrimayKey = c.pk_at;
            YDRPrimaryKeyRow row{0, c.pk_entry};
            memcpy(rec + spare, &row, sizeof row);
        }
        if (c.col_entry != 0) {
            YDRMetaIndex ix;
            memset(&ix, 0, sizeof ix);
            ix.ptrName = -1;
            ix.iColumnNum = 1;
            ix.ptrColumns = spare + 8 + YDR_META_INDEX_SIZE;
            YDRIndexColumn col{0, c.col_entry, {0, 0}};
            memcpy(rec + spare + 8, &ix, sizeof ix);
            memcpy(rec + ix.ptrColumns, &col, sizeof col);
            top->iIndexesNum = 1;
            top->ptrIndex = spare + 8;
        }
        ydr_set_checksum((YDRMetalib*)v.data());
        YDRMetalib* lib = nullptr;
        int len = (int)v.size();
        int r = ydr_load_metalib_from_buffer(&lib, v.data(), &len);
        EXPECT_EQ(r, c.loads ? 0 : YDR_ERR_LIB_FILE);
        if (r != 0) continue;
        char path[MAX_PATH], dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "ydk", 0, path);
        ydr_dump_metalib_file(lib, path);
        ydr_free_metalib(&lib);
        std::string text = lwtest::ReadFileText(path);
        DeleteFileA(path);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("primarykey: 1"), std::string::npos);
        EXPECT_NE(text.find("name: n, HOff"), std::string::npos);
        EXPECT_NE(text.find("name: n HOff"), std::string::npos);
    }
}
