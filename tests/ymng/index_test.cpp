// The registry index (layout, header checks, rows, blocks) and URIs.
#include <gtest/gtest.h>

#include "ymng/ysm_index.h"
#include "ymng/ysm_shm.h"
#include "ymng/ysm_uri.h"
#include "ymng_test_util.h"

namespace {

// a small index, so that each test does not make 13.5 MB
void SmallConf(int metas = 10, int datas = 20) { ysm_conf_set_keys(YSM_MAGIC, 8, metas, 8, datas); }

TEST(IndexLayout, Defaults) {
  // The result of a change depends on the values already set: equal values give 0 and two new
  // capacities give 2 below. The configuration is shared by the tests of this process, so this
  // first call is just required not to be negative.
  ASSERT_LE(0, ysm_conf_set_keys(YSM_MAGIC, 8, 3000, 8, 10000));
  // The hash area ends the layout: 104000 nodes need 2404904 bytes, which round up to 588 pages or
  // 2408448 bytes, and HashOffset 11157504 + 2408448 = 13565952. The nodes are one for each key
  // slot, 3000 x 8 + 10000 x 8.
  EXPECT_EQ(13565952, ysm_index_layout());
  YSMConf* c = ysm_conf();
  EXPECT_EQ(4096, c->MetaOffset);
  EXPECT_EQ(1433600, c->DataOffset);
  EXPECT_EQ(11157504, c->HashOffset);
  EXPECT_EQ(104000, c->HashNodes);
  EXPECT_EQ(0, ysm_conf_set(YSM_MAGIC, 3000, 10000));
  EXPECT_EQ(2, ysm_conf_set(0, 100, 200));
  EXPECT_EQ(100, c->MaxMetas);
  // refused: too few key slots, a layout beyond 2 GiB, negative counts
  EXPECT_EQ(-1, ysm_conf_set_keys(0, 4, 0, 0, 0));
  EXPECT_EQ(-1, ysm_conf_set(0, 0, 0x7FFFFFFF));
  EXPECT_EQ(-1, ysm_conf_set(0, -1, 0));
  EXPECT_EQ(100, c->MaxMetas);
}

TEST(IndexLayout, NodeMapping) {
  ysm_conf_set_keys(YSM_MAGIC, 8, 3000, 8, 10000);
  // Nodes are numbered with the meta slots first, then the data slots. With 3000 x 8 = 24000 meta
  // nodes, node 24013 is 24000 + 1 x 8 + 5, so data row 1, slot 5. The cases take both ends of
  // each range.
  struct Case {
    int node, kind, row, slot;
  } cases[] = {{0, 1, 0, 0}, {23999, 1, 2999, 7}, {24000, 2, 0, 0}, {24013, 2, 1, 5}, {103999, 2, 9999, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    // The same call maps both ways: Kind 0 asks for the row of a node, while Node -1 asks for the
    // node of a kind, row and slot. Feeding the result of one into the other must give the first
    // node back.
    YSMNodeMap m{0, 0, 0, c.node};
    ASSERT_EQ(0, ysm_base_map(&m));
    EXPECT_EQ(c.kind, m.Kind);
    EXPECT_EQ(c.row, m.Row);
    EXPECT_EQ(c.slot, m.Slot);
    YSMNodeMap back{c.kind, c.row, c.slot, -1};
    ASSERT_EQ(0, ysm_base_map(&back));
    EXPECT_EQ(c.node, back.Node);
  }
  ysm_err_clear(nullptr);
  // Nodes run from 0 to 103999, so 104000 is the first one past the end. Meta row 3000 must be
  // refused by its own bound, since 3000 x 8 + 0 = 24000 is a valid number that belongs to data
  // row 0.
  YSMNodeMap out{0, 0, 0, 104000};
  EXPECT_EQ(-2, ysm_base_map(&out));
  EXPECT_EQ("\xCB\xF7\xD2\xFD\xC9\xCF\xD4\xBD\xBD\xE7", TopMessage());
  YSMNodeMap bad{1, 3000, 0, -1};
  EXPECT_EQ(-2, ysm_base_map(&bad));
}

class Index : public ::testing::Test {
 protected:
  void SetUp() override { SmallConf(); }
  TempDataDir dir;
};

TEST_F(Index, FreshIndexAndItsConfiguration) {
  void* base = ysm_index_at();
  ASSERT_TRUE(base);
  // Word 4 holds the checksum, which is the XOR of words 0, 5 and 6. DamagedHeadersAreRefused
  // recomputes it by that rule, so a change to the covered words must be made there too.
  EXPECT_EQ(0x187903D9, ((int32_t*)base)[4]);
  EXPECT_EQ(0x187903D9, ysm_index_checksum(base));
  EXPECT_EQ(0, ysm_index_check(base));
  EXPECT_EQ(0, ysm_index_dt(base));
  // a process configured otherwise takes the configuration of the index
  SmallConf(100, 200);
  // The index outlives the detach above, so this attaches the existing one with 10 and 20 rows
  // instead of making one for 100 and 200. Rows and nodes are located by the capacities, which is
  // why the process must take over those of the index.
  base = ysm_index_at();
  ASSERT_TRUE(base);
  EXPECT_EQ(10, ysm_conf()->MaxMetas);
  EXPECT_EQ(20, ysm_conf()->MaxDatas);
  ysm_index_dt(base);
}

TEST_F(Index, FullArraysAndRowBounds) {
  void* base = ysm_index_at();
  ASSERT_TRUE(base);
  for (int kind : {YSM_KIND_META, YSM_KIND_DATA}) {
    SCOPED_TRACE(kind);
    int n = kind == YSM_KIND_META ? 10 : 20;
    // Rows are handed out from the top down: the 10 meta rows come as 9, 8 and so on to 0. The row
    // freed last is the next one given out, so freeing row 3 of a full array makes the next
    // allocation return 3.
    for (int i = 0; i < n; ++i) EXPECT_EQ(n - 1 - i, ysm_index_alloc_row(base, kind));
    ysm_err_clear(nullptr);
    EXPECT_EQ(-2, ysm_index_alloc_row(base, kind));
    EXPECT_EQ("Meta: yoffset_array_alloc \xCA\xA7\xB0\xDC", TopMessage());
    EXPECT_EQ(0, ysm_index_free_row(base, kind, 3));
    EXPECT_EQ(3, ysm_index_alloc_row(base, kind));
    EXPECT_EQ(-3, ysm_index_free_row(base, kind, n));
  }
  EXPECT_EQ(-2, ysm_index_alloc_row(base, 3));
  EXPECT_EQ(nullptr, ysm_head_meta(base, 3, -1));
  // node 1 x 8 + 2 is meta row 1, slot 2; it is not a data node
  EXPECT_EQ(ysm_index_row(base, YSM_KIND_META, 1), ysm_head_meta(base, 10, 2));
  // The slot is an expectation checked against the node, not a way to choose one. Here nodes 0 to
  // 79 belong to metas and 80 to 239 to datas, so ysm_head_data refuses 10 for its kind and 240
  // for its range.
  EXPECT_EQ(nullptr, ysm_head_meta(base, 10, 3));
  EXPECT_EQ(nullptr, ysm_head_data(base, 10, 2));
  EXPECT_EQ(nullptr, ysm_head_data(base, 8 * 10 + 8 * 20, 0));
  ysm_index_dt(base);
}

TEST_F(Index, BlocksOfRows) {
  void* base = ysm_index_at();
  ASSERT_TRUE(base);
  int row = ysm_index_alloc_row(base, YSM_KIND_DATA);
  YSMDataRow* r = (YSMDataRow*)ysm_index_row(base, YSM_KIND_DATA, row);
  EXPECT_EQ(-3, ysm_head_init(r, YSM_KIND_DATA, nullptr, 0));
  EXPECT_EQ(-4, ysm_head_init(r, 3, nullptr, 10));
  // The size counts the closing NUL, so "payload" takes 8 bytes. ysm_head_at returns the address
  // of the payload behind the block head, whose last two words are the kind and the magic; that is
  // where the checks at p - 8 and p - 4 look.
  ASSERT_EQ(0, ysm_head_init(r, YSM_KIND_DATA, "payload", 8));
  EXPECT_EQ(YSM_BLOCK_HEAD_SIZE, r->Head.HeadSize);
  EXPECT_EQ(8, r->Head.Size);
  char* p = (char*)ysm_head_at(r);
  ASSERT_TRUE(p);
  EXPECT_STREQ("payload", p);
  EXPECT_EQ(YSM_KIND_DATA, *(int32_t*)(p - 8));
  EXPECT_EQ(YSM_MAGIC, *(int32_t*)(p - 4));
  EXPECT_EQ(1, r->Head.Count);
  EXPECT_EQ(0, ysm_head_dt(p));
  // a row that does not match its block is refused
  r->Head.Size = 9;
  EXPECT_EQ(nullptr, ysm_head_at(r));
  r->Head.Size = 8;
  // Destroying sets ShmId to -1, which makes a later attach or a second destroy fail with an
  // error. The forged id 5 with key 1 then shows that an id that is not -1 is not enough for
  // either call.
  EXPECT_EQ(0, ysm_head_destroy(r));
  EXPECT_EQ(-1, r->Head.ShmId);
  ysm_err_clear(nullptr);
  EXPECT_EQ(nullptr, ysm_head_at(r));
  EXPECT_EQ("\xC8\xA1\xB5\xC3\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\xD6\xB8\xD5\xEB\xB4\xED\xCE\xF3", TopMessage());
  EXPECT_EQ(-2, ysm_head_destroy(r));
  r->Head.ShmId = 5;
  r->Head.IndexKey = 1;
  EXPECT_EQ(nullptr, ysm_head_at(r));
  EXPECT_EQ(-3, ysm_head_destroy(r));
  EXPECT_EQ(-1, ysm_head_dt(base));  // not a block
  ysm_index_dt(base);
}

// Every header field out of range: the index is not attached, nothing crashes.
TEST_F(Index, DamagedHeadersAreRefused) {
  void* base = ysm_index_at();
  ASSERT_TRUE(base);
  int32_t* h = (int32_t*)base;
  const int32_t big = 0x40000000;
  struct Case {
    const char* what;
    int word;  // int32 index into the header
    int32_t value;
  } cases[] = {
      {"magic", 0, 0x12345678},       {"version", 5, 2},
      {"head size", 6, 100},          {"checksum", 4, 7},
      {"meta start", 7, big},         {"meta end", 8, 9000},
      {"meta element size", 10, 100}, {"meta keys", 9, 2},
      {"meta capacity", 11, big},     {"meta used", 12, 11},
      {"meta start in header", 7, 0}, {"data start", 17, big},
      {"data end", 18, 100},          {"data element size", 20, 8},
      {"data keys", 19, 99},          {"data capacity", 21, 1000},
      {"hash nodes", 27, 8},          {"hash end", 28, big},
      {"hash node count", 29, 5},     {"hash bucket count", 30, 54},
      {"hash bucket count zero", 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t saved = h[c.word];
    h[c.word] = c.value;
    // Words 0, 5 and 6 are covered by the checksum. It is recomputed after damaging one of them,
    // or the attach could fail on the checksum and say nothing about the field itself. Word 4 is
    // left alone because there the wrong checksum is the case.
    if (c.word != 4 && c.word <= 6) h[4] = h[0] ^ h[5] ^ h[6];
    ysm_err_clear(nullptr);
    // The damage is written through base, which stays attached, and this second attach sees it in
    // the same shared memory. Both the word and the checksum are put back before the next case, so
    // each case has one fault.
    void* other = ysm_index_at();
    EXPECT_EQ(nullptr, other);
    if (c.word == 5) {
      EXPECT_TRUE(StackHas("\xB0\xE6\xB1\xBE\xB2\xBB\xC6\xA5\xC5\xE4"));
    }
    if (other) ysm_index_dt(other);
    h[c.word] = saved;
    h[4] = h[0] ^ h[5] ^ h[6];
  }
  void* again = ysm_index_at();
  EXPECT_TRUE(again);
  ysm_index_dt(again);
  ysm_index_dt(base);
}

// Parsing, text forms and standard forms of URIs.
TEST(Uri, ParseTable) {
  // The text form writes out parts left off and drops the last part of a data URI. A lone "*"
  // fills the remaining fields with wildcards, "a/b" leaves the field after the colon empty, and
  // -1 in a number is written as "*".
  struct Case {
    const char* text;
    int result;
    const char* form;  // text form on success
  } cases[] = {
      {"YSM-DATA://12/a:b/c/d", 0, "ysm-data://12/a:b/c/d"},
      {"ysm-data://12/test:1.3.5.7/log/app/memlog", 0, "ysm-data://12/test:1.3.5.7/log/app"},
      {"ysm-data://12/*", 0, "ysm-data://12/*:*/*/*"},
      {"ysm-data://12/a/b", 0, "ysm-data://12/a:/b/"},
      {"ysm-data://12", 0, "ysm-data://12/://"},
      {"ysm-data://12/a:b:c/d", -3, nullptr},
      {"ysm-data://12/0123456789012345678901234567890123/x", -4, nullptr},
      {"ysm-data:/12/a", -2, nullptr},
      {"ysm-foo://12/a", -5, nullptr},
      {"ysm-meta://12/lib:3:*/", 0, "ysm-meta://12/lib:3:*/*:*/*"},
      {"ysm-meta://12/lib:3:5/Head:2/x", 0, "ysm-meta://12/lib:3:5/Head:2/x"},
      {"ysm-meta://-1/lib:3:5/", 0, "ysm-meta://*/lib:3:5/:0/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    YSMUri u;
    // The fill pattern shows whether a failed parse wrote to the result: Kind must still read
    // 0x77777777. A caller can therefore keep its earlier URI when the new text is refused.
    memset(&u, 0x77, sizeof u);
    int r = ysm_uri_parse(&u, c.text);
    EXPECT_EQ(c.result, r);
    if (r != 0) {
      EXPECT_EQ(0x77777777, u.Kind);  // untouched
      continue;
    }
    EXPECT_STREQ(c.form, ysm_uri_text(&u));
  }
  YSMUri u;
  ysm_err_clear(nullptr);
  EXPECT_EQ(-3, ysm_uri_parse(&u, "ysm-data://12/a:b:c/d"));
  EXPECT_EQ("Uri \xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3: \xB7\xD6\xB8\xF4\xB4\xED\xCE\xF3", TopMessage());
  // A text field has room for 31 characters and the NUL. This one has 32 digits and is refused
  // rather than cut short; the 31 digits below fit.
  EXPECT_EQ(-4, ysm_uri_parse(&u, "ysm-data://12/01234567890123456789012345678901/x"));
  EXPECT_EQ("Uri \xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3: \xD7\xD6\xB6\xCE\xCC\xAB\xB3\xA4", TopMessage());
  EXPECT_EQ(0, ysm_uri_parse(&u, "ysm-data://12/0123456789012345678901234567890/x"));  // 31 fit
  EXPECT_EQ(-1, ysm_uri_parse(&u, nullptr));
}

TEST(Uri, FieldsWildcardsAndStandardForms) {
  YSMUri u;
  ASSERT_EQ(0, ysm_uri_parse(&u, "ysm-data://12/test:1.3.5.7/log/app/memlog"));
  EXPECT_EQ(12, u.u.Data.BusinessId);
  EXPECT_STREQ("app", u.u.Data.Text4);
  EXPECT_STREQ("memlog", u.u.Data.Extra);
  EXPECT_TRUE(ysm_uri_is_specific(&u));
  ASSERT_EQ(0, ysm_uri_parse(&u, "ysm-data://12/a/b"));
  EXPECT_STREQ("a", u.u.Data.Text1);
  EXPECT_STREQ("", u.u.Data.Text2);
  EXPECT_STREQ("b", u.u.Data.Text3);
  ASSERT_EQ(0, ysm_uri_parse(&u, "ysm-meta://12/lib:3:*/"));
  // A "*" in a number field is stored as -1, and one such field is enough to make the URI not
  // specific.
  EXPECT_EQ(-1, u.u.Meta.LibBuild);
  EXPECT_EQ(3, u.u.Meta.LibVersion);
  EXPECT_FALSE(ysm_uri_is_specific(&u));
  ASSERT_EQ(0, ysm_uri_parse(&u, "ysm-meta://12/lib:3:5/Head:2/x"));
  YSMUri s;
  // The standard form of a meta URI keeps the business id and the library with its version and
  // build, and empties the rest, so "Head:2/x" becomes ":0/". For a data URI the Extra part is
  // emptied. Comparing with the full URI therefore gives -1.
  ASSERT_EQ(0, ysm_uri_standard(&s, &u));
  EXPECT_STREQ("ysm-meta://12/lib:3:5/:0/", ysm_uri_text(&s));
  EXPECT_EQ(0, ysm_uri_compare(&s, &s));
  EXPECT_EQ(-1, ysm_uri_compare(&s, &u));
  EXPECT_EQ(-2, ysm_uri_compare(nullptr, &u));
  YSMUri d;
  ASSERT_EQ(0, ysm_uri_parse(&d, "ysm-data://12/a:b/c/d/extra"));
  ASSERT_EQ(0, ysm_uri_standard(&s, &d));
  EXPECT_STREQ("", s.u.Data.Extra);
  EXPECT_EQ(0, ysm_uri_is_empty(&s));
  ysm_uri_clear(&s);
  EXPECT_EQ(1, ysm_uri_is_empty(&s));
  // An unknown kind is an error for both calls, not an empty URI: callers must tell -2 from the
  // answers 0 and 1.
  s.Kind = 7;
  EXPECT_EQ(-2, ysm_uri_is_empty(&s));
  EXPECT_EQ(-2, ysm_uri_make_text(&s));
}

}  // namespace
