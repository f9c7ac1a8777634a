// The registry's handle API: metalibs and data blocks, queries, deletion, and
// two processes sharing one registry (this program runs again as the child).
#include <gtest/gtest.h>

#include "ylog/ylogdef_metalib.h"
#include "ymng/yoffset.h"
#include "ymng/ysm_index_internal.h"
#include "ymng/ysm_shm.h"
#include "ymng/ysm_uri.h"
#include "ymng/ysm_ydr.h"
#include "ymng_test_util.h"

namespace {

// The last part, "memlog", does not identify the block: the row's own URI ends at "/log/app", and
// another ending finds the same row.
const char kUri[] = "ysm-data://12/test:1.3.5.7/log/app/memlog";

// The small tables make row numbers predictable and easy to exhaust: 20 data rows, numbered 0 to
// 19, are handed out from 19 downwards. The 10 and 8 also enter the slot arithmetic of the
// looped-chain test.
void SmallConf() { ysm_conf_set_keys(YSM_MAGIC, 8, 10, 8, 20); }

// Owns one registry handle for a scope. The null initializer of h runs before the constructor
// body, which matters because ysm_ydr_create returns 1 and keeps the pointer when it is given an
// existing handle. A copy would destroy the same handle twice.
struct Handle {
  Handle() { EXPECT_EQ(0, ysm_ydr_create(&h)); }
  ~Handle() {
    if (h) ysm_ydr_destroy(&h);
  }
  YSMHandle* h = nullptr;
};

// Adds 1 for each name ending in ".mmf"; the length test keeps the subtraction from wrapping on
// short names. The registry's index is such a file too, so one data block gives a count of 2.
int MmfCount(const TempDataDir& dir) {
  int n = 0;
  for (const std::string& f : dir.Files()) n += f.size() > 4 && f.substr(f.size() - 4) == ".mmf";
  return n;
}

// Takes name, version and build from the library itself, so the URI keeps matching when the
// metalib is rebuilt. The 12 must be the number given to ysm_ydr_register_lib.
std::string MetaUri(const char* meta) {
  const YDRMetalib* lib = ylog_get_metalib();
  char text[128];
  snprintf(text, sizeof text, "ysm-meta://12/%s:%d:%d/%s:1/", ydr_get_metalib_name(lib),
           ydr_get_metalib_version(lib), ydr_get_metalib_build(lib), meta);
  return text;
}

// child: open the parent's block, check it, answer in it, and register a row
const bool kReader = RegisterChildRole("reader", [](const std::vector<std::string>&) {
  YSMHandle* h = nullptr;
  // The child binds no size: 1000 has to come from the row the parent registered. The bind must
  // therefore come before the size is asked for.
  if (ysm_ydr_create(&h) != 0 || ysm_ydr_bind_data(h, kUri) != 0 || ysm_ydr_get_size(h) != 1000) return 2;
  void* row = ysm_ydr_open(h, 0);
  // Null means the open failed and YSM_ROW_NONE that there is no such row; neither may be passed
  // on to ysm_ydr_at.
  char* p = row && row != YSM_ROW_NONE ? (char*)ysm_ydr_at(row, 0) : nullptr;
  if (!p || strcmp(p, "from the parent") != 0) return 3;
  // Offset 500 leaves the parent's text at the start untouched and is where the parent looks for
  // the answer.
  strcpy(p + 500, "from the child");
  ysm_ydr_dt(p);
  YSMHandle* other = nullptr;
  ysm_ydr_create(&other);
  // Bind the URI, bind the size, then fill with create: the row needs both before it can be made.
  // The parent later finds it with its 64 bytes.
  if (ysm_ydr_bind_data(other, "ysm-data://12/child:1/log/x") != 0 || ysm_ydr_bind_size(other, 64) != 0 ||
      ysm_ydr_fill(other, nullptr, YSM_OPEN_CREATE) != 0)
    return 4;
  ysm_ydr_destroy(&other);
  ysm_ydr_destroy(&h);
  return 0;
});

// child: die while registering a row, holding the registry's lock
const bool kDier = RegisterChildRole("die", [](const std::vector<std::string>&) {
  void* base = ysm_index_at();
  if (!base) return 2;
  YSeg s = ysmi::seg_of(base);
  // The guard's destructor does not run, because ExitProcess ends the process without unwinding
  // the stack.
  ysmi::Guard guard(&s);
  int row = ysmi::alloc_row(s, YSM_KIND_DATA);
  YSMUri uri;
  ysm_uri_parse(&uri, "ysm-data://12/half:made/log/x");
  // The URI text carries no size, so it is set here before the data part is copied into the row.
  uri.u.Data.Size = 32;
  YSMDataRow* r = (YSMDataRow*)ysmi::row_at(s, YSM_KIND_DATA, row);
  r->Data = uri.u.Data;
  // The block is made first and the row then entered in the hash, so the parent meets a row that
  // can be reached by its keys but was never finished. Exit codes 2 and 3 report a failed setup, 7
  // the intended death.
  if (ysm_head_init(r, YSM_KIND_DATA, nullptr, 32) != 0 || ysm_hash_set(base, &uri, nullptr, row) != 0) return 3;
  ExitProcess(7);  // no Valid mark, the lock not released
});

class Registry : public ::testing::Test {
 protected:
  // Runs after dir is built, so the index made with these table sizes lies in the new folder.
  void SetUp() override {
    SmallConf();
    ysm_err_clear(nullptr);
  }
  TempDataDir dir;
};

TEST_F(Registry, CreateTwiceKeepsTheFirstHandle) {
  YSMHandle* h = nullptr;
  ASSERT_EQ(0, ysm_ydr_create(&h));
  YSMHandle* first = h;
  // A handle that exists already is reported with 1 and left as it is, not replaced.
  EXPECT_EQ(1, ysm_ydr_create(&h));
  EXPECT_EQ(first, h);
  EXPECT_EQ(1, ysm_ydr_init(h));
  // Closing does not free the handle: later calls on it answer -2, and it still has to be
  // destroyed.
  EXPECT_EQ(0, ysm_ydr_fini(h));
  EXPECT_EQ(-2, ysm_ydr_bind_data(h, kUri));  // closed
  EXPECT_EQ(0, ysm_ydr_destroy(&h));
  EXPECT_EQ(nullptr, h);
  // Destroying set h to null, so a repeat is told apart (-2) from a missing pointer argument (-1).
  EXPECT_EQ(-2, ysm_ydr_destroy(&h));
  EXPECT_EQ(-1, ysm_ydr_destroy(nullptr));
}

TEST_F(Registry, DataBlocksAreCreatedOpenedAndFilled) {
  Handle a;
  // The comma operator runs the two binds first and compares the open's result. Without the create
  // flag a missing row gives YSM_ROW_NONE, not null.
  EXPECT_EQ(YSM_ROW_NONE, (ysm_ydr_bind_data(a.h, kUri), ysm_ydr_bind_size(a.h, 1000), ysm_ydr_open(a.h, 0)));
  void* row = ysm_ydr_open(a.h, YSM_OPEN_CREATE);
  ASSERT_TRUE(row && row != YSM_ROW_NONE);
  unsigned char* p = (unsigned char*)ysm_ydr_at(row, 0);
  ASSERT_TRUE(p);
  // A new block starts as zeros over its full length.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(0, p[i]);
  p[999] = 0xAB;
  EXPECT_EQ(0, ysm_ydr_dt(p));
  // An exclusive create on an existing row gives YSM_ROW_NONE here, while ysm_ydr_fill reports the
  // same case as 1.
  EXPECT_EQ(YSM_ROW_NONE, ysm_ydr_open(a.h, YSM_OPEN_CREATE | YSM_OPEN_EXCL));
  EXPECT_EQ(row, ysm_ydr_open(a.h, 0));
  EXPECT_STREQ("ysm-data://12/test:1.3.5.7/log/app", ysm_ydr_data_uri(a.h));

  // a second handle finds the row and its size by the URI alone
  Handle b;
  ASSERT_EQ(0, ysm_ydr_bind_data(b.h, "ysm-data://12/test:1.3.5.7/log/app/other-extra"));
  EXPECT_EQ(1000, ysm_ydr_get_size(b.h));
  // Binding the size the row already has is accepted; another size gives -6.
  EXPECT_EQ(0, ysm_ydr_bind_size(b.h, 1000));
  EXPECT_EQ(-6, ysm_ydr_bind_size(b.h, 999));
  // ysm_ydr_fill takes no length, so the buffer must hold as many bytes as the bound size, here
  // 1000.
  std::string data(1000, 'z');
  EXPECT_EQ(0, ysm_ydr_fill(b.h, data.data(), 0));
  p = (unsigned char*)ysm_ydr_at(ysm_ydr_open(a.h, 0), YSM_AT_RDONLY);
  ASSERT_TRUE(p);
  // The last byte was 0xAB, so 'z' shows that the fill through b reached the end of the block that
  // a reads.
  EXPECT_EQ('z', p[999]);
  ysm_ydr_dt(p);
  EXPECT_EQ(1, ysm_ydr_fill(b.h, nullptr, YSM_OPEN_CREATE | YSM_OPEN_EXCL));

  Handle c;
  EXPECT_EQ(-4, ysm_ydr_bind_size(c.h, 10));  // no data URI yet
  // Null marks a handle that is not ready to open, unlike YSM_ROW_NONE for a row that is absent.
  EXPECT_EQ(nullptr, ysm_ydr_open(c.h, YSM_OPEN_CREATE));
  // Text that does not parse gives -3; a well-formed URI of the wrong kind gives -4.
  EXPECT_EQ(-3, ysm_ydr_bind_data(c.h, "ysm-data:/x"));
  EXPECT_EQ(-4, ysm_ydr_bind_data(c.h, "ysm-meta://1/a:1:1/"));
}

// An entry read through a read-only mapping can still be written afterwards.
TEST_F(Registry, AnEntryReadFirstCanStillBeWritten) {
  Handle a;
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, kUri));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 100));
  ASSERT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
  ASSERT_EQ(1, ysm_ydr_query(a.h, kUri));
  YSMResult* e = ysm_ydr_result_single(a.h);
  const char* seen = (const char*)ysm_ydr_result_at(e, YSM_AT_RDONLY);
  ASSERT_TRUE(seen);
  // A repeated read-only request returns the same address.
  EXPECT_EQ(seen, ysm_ydr_result_at(e, YSM_AT_RDONLY));
  char* w = (char*)ysm_ydr_result_at(e, 0);
  ASSERT_TRUE(w);
  strcpy(w, "written");
  // The pointer from the read-only request must stay valid after the writable one and show what
  // was written through w.
  EXPECT_STREQ("written", seen);
  EXPECT_EQ(w, ysm_ydr_result_at(e, 0));
}

TEST_F(Registry, MetalibsAreRegisteredOnceAndBoundByMeta) {
  Handle a;
  const YDRMetalib* lib = ylog_get_metalib();
  ASSERT_EQ(0, ysm_ydr_register_lib(a.h, lib, 12));
  // The second registration succeeds too but adds nothing: the query below still counts 1.
  ASSERT_EQ(0, ysm_ydr_register_lib(a.h, lib, 12));
  EXPECT_EQ(1, ysm_ydr_query(a.h, "ysm-meta://12/ylogdef:*:*/"));
  // a query that names a meta finds the metalib it belongs to
  EXPECT_EQ(1, ysm_ydr_query(a.h, MetaUri("IntFilter").c_str()));
  EXPECT_EQ(0, ysm_ydr_query(a.h, "ysm-meta://13/ylogdef:*:*/"));
  EXPECT_EQ(-3, ysm_ydr_register_lib(a.h, nullptr, 12));
  // a name that is not one URI field would be registered under another name
  const int n = ydr_get_metalib_size(lib);
  // The rename is done on a full copy, so the library's own metalib stays intact for the rest of
  // the test.
  std::vector<char> renamed((const char*)lib, (const char*)lib + n);
  strcpy((char*)renamed.data() + 148, "a:b");
  EXPECT_EQ(-4, ysm_ydr_register_lib(a.h, (const YDRMetalib*)renamed.data(), 12));
  // Had "a:b" been accepted, its colon would have split the field and this query for "a" would
  // find it.
  EXPECT_EQ(0, ysm_ydr_query(a.h, "ysm-meta://12/a:*:*/"));

  int filter_size = ydr_get_meta_size(ydr_get_meta_by_name(lib, "IntFilter"));
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, "ysm-data://12/meta:bound/log/f"));
  EXPECT_EQ(0, ysm_ydr_bind_meta(a.h, MetaUri("IntFilter").c_str()));
  // Binding a meta sets the size as well, so a different size is refused afterwards with -5.
  EXPECT_EQ(filter_size, ysm_ydr_get_size(a.h));
  EXPECT_EQ(-5, ysm_ydr_bind_size(a.h, filter_size + 1));
  // The same meta may be bound again; a different one gives -6.
  EXPECT_EQ(0, ysm_ydr_bind_meta(a.h, MetaUri("IntFilter").c_str()));
  EXPECT_EQ(-6, ysm_ydr_bind_meta(a.h, MetaUri("YLOGFilter").c_str()));
  void* row = ysm_ydr_open(a.h, YSM_OPEN_CREATE);
  ASSERT_TRUE(row && row != YSM_ROW_NONE);

  Handle b;
  ASSERT_EQ(0, ysm_ydr_bind_data(b.h, "ysm-data://12/sized:first/log/f"));
  // The opposite order: a size 4 bytes too large is bound first, so the meta that follows does not
  // fit and gives -11.
  ASSERT_EQ(0, ysm_ydr_bind_size(b.h, filter_size + 4));
  // Emptied so that the top message below can only come from the next call.
  ysm_err_clear(nullptr);
  EXPECT_EQ(-11, ysm_ydr_bind_meta(b.h, MetaUri("IntFilter").c_str()));
  EXPECT_EQ("\xBE\xE4\xB1\xFA\xD6\xD0\xB3\xDF\xB4\xE7\xD3\xEB\xB4\xFD\xB0\xF3\xB6\xA8\xB5\xC4 Meta "
            "\xB2\xBB\xC6\xA5\xC5\xE4",
            TopMessage());
  // An unknown meta in a registered metalib gives -10, an unregistered metalib -7.
  EXPECT_EQ(-10, ysm_ydr_bind_meta(b.h, MetaUri("NoSuchMeta").c_str()));
  EXPECT_EQ(-7, ysm_ydr_bind_meta(b.h, "ysm-meta://12/other:1:1/X:1/"));

  // the data entry knows its meta
  ASSERT_EQ(1, ysm_ydr_query(a.h, "ysm-data://12/meta:bound/log/f"));
  // The entry belongs to the result set held by a.h, and the handle's next query frees that set.
  YSMResult* e = ysm_ydr_result_single(a.h);
  ASSERT_TRUE(e);
  EXPECT_TRUE(ysm_ydr_result_is_data(e));
  EXPECT_EQ(filter_size, ysm_ydr_result_size(e));
  EXPECT_EQ(MetaUri("IntFilter"), ysm_ydr_result_meta_uri(e));
  ASSERT_TRUE(ysm_ydr_result_meta_head(e));
  const YDRMeta* meta = ysm_ydr_result_meta(e);
  ASSERT_TRUE(meta);
  EXPECT_STREQ("IntFilter", ydr_get_meta_name(meta));
}

TEST_F(Registry, QueriesByUri) {
  Handle a;
  // Registered in this order they take rows 19, 18, 17 and 16. They share some parts and differ in
  // others, so each pattern below picks its own subset.
  const char* uris[] = {"ysm-data://12/a:1/log/x", "ysm-data://12/b:1/log/y", "ysm-data://12/c:1/net/x",
                        "ysm-data://13/d:1/log/x"};
  for (const char* u : uris) {
    ASSERT_EQ(0, ysm_ydr_bind_data(a.h, u));
    ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 16));
    ASSERT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
  }
  void* base = ysm_index_at();
  // Asks the hash directly and returns row numbers; an error becomes an empty list. Ten places are
  // more than the four rows that exist.
  auto rows = [&](const char* text) {
    YSMUri q;
    EXPECT_EQ(0, ysm_uri_parse(&q, text));
    int r[10];
    int n = ysm_hash_query(base, &q, r, 10);
    return std::vector<int>(r, r + (n > 0 ? n : 0));
  };
  // rows are taken from the top of the array: 19, 18, 17, 16
  EXPECT_EQ(std::vector<int>({18}), rows("ysm-data://12/b:1/log/y"));
  // Rows 19 (a) and 17 (c) end in x; row 16 does too but lies under 13.
  EXPECT_EQ(std::vector<int>({17, 19}), rows("ysm-data://12/*:*/*/x"));
  EXPECT_EQ(std::vector<int>({18, 19}), rows("ysm-data://12/*:1/log/*"));
  EXPECT_EQ(std::vector<int>({17, 18, 19}), rows("ysm-data://12/*"));
  EXPECT_EQ(std::vector<int>({16, 17, 18, 19}), rows("ysm-data://*"));  // newest first
  // Each part occurs in some row but not all in the same one, so the parts have to match together.
  EXPECT_EQ(std::vector<int>(), rows("ysm-data://12/b:1/log/x"));
  YSMUri q;
  ysm_uri_parse(&q, "ysm-data://12/*");
  int r[1];
  // No room for results is an error, while room for one returns 1 although three rows match.
  EXPECT_EQ(-3, ysm_hash_query(base, &q, r, 0));
  EXPECT_EQ(1, ysm_hash_query(base, &q, r, 1));

  EXPECT_EQ(3, ysm_ydr_query(a.h, "ysm-data://12/*:*/*/*"));
  ysm_err_clear(nullptr);
  // A single result is given only for exactly one match; with three there is none.
  EXPECT_EQ(nullptr, ysm_ydr_result_single(a.h));
  EXPECT_EQ(2, ysm_ydr_query(a.h, "ysm-data://12/*:*/*/x"));
  EXPECT_EQ(nullptr, ysm_ydr_result_single(a.h));
  EXPECT_EQ("count(2)", TopMessage());
  // Taking the set moves it out of the handle, which then has no results, and the caller must free
  // it.
  YSMResultSet* set = ysm_ydr_take_results(a.h);
  EXPECT_EQ(nullptr, ysm_ydr_result_first(a.h));
  EXPECT_EQ(2, ysm_ydr_result_count(set));
  std::vector<std::string> texts;
  while (YSMResult* e = ysm_ydr_result_next(set)) texts.push_back(ysm_ydr_result_uri(e));
  EXPECT_EQ(std::vector<std::string>({"ysm-data://12/c:1/net/x", "ysm-data://12/a:1/log/x"}), texts);
  // Two results have positions 0 and 1, so 2 is out of range. Seeking to 1 makes the next call
  // return the second entry.
  EXPECT_EQ(-2, ysm_ydr_result_seek(set, 2));
  EXPECT_EQ(0, ysm_ydr_result_seek(set, 1));
  EXPECT_STREQ("ysm-data://12/a:1/log/x", ysm_ydr_result_uri(ysm_ydr_result_next(set)));
  ysm_ydr_free_results(set);
  // Pairs with ysm_index_at above; this mapping is separate from the handle's.
  ysm_index_dt(base);
}

// A bucket chain that another process made loop still ends every query.
TEST_F(Registry, QueriesEndOnALoopedChain) {
  Handle a;
  for (const char* u : {"ysm-data://12/a:1/log/x", "ysm-data://12/b:1/log/y"}) {
    ASSERT_EQ(0, ysm_ydr_bind_data(a.h, u));
    ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 16));
    ASSERT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
  }
  void* base = ysm_index_at();
  ASSERT_TRUE(base);
  // rows 19 then 18; the key of BusinessId (slot 1) chains 18 -> 19 -> bucket
  int32_t* nodes = (int32_t*)((char*)base + ((int32_t*)base)[27]);
  // Slots of the 10 other rows come first, 8 each, then 8 per data row. Row 18 has slot 80 + 144 +
  // 1 = 225 and row 19 slot 233.
  auto slot1 = [](int row) { return 10 * 8 + row * 8 + 1; };
  // A node is two int32, the second being the link, stored as a byte offset from base. Checking it
  // first makes sure that the next line overwrites the intended link.
  ASSERT_EQ(((int32_t*)base)[27] + 8 * slot1(19), nodes[2 * slot1(18) + 1]);
  nodes[2 * slot1(19) + 1] = ((int32_t*)base)[27] + 8 * slot1(18);  // 19 -> 18 again
  // Each row is counted once although the chain now leads back to 18.
  EXPECT_EQ(2, ysm_ydr_query(a.h, "ysm-data://12/*"));
  EXPECT_EQ(1, ysm_ydr_query(a.h, "ysm-data://12/*:1/log/y"));
  EXPECT_EQ(1, ysm_ydr_query(a.h, "ysm-data://12/a:1/log/x"));
  ysm_index_dt(base);
}

TEST_F(Registry, DeletingAnEntryRemovesItsBlockWithTheLastMapping) {
  Handle a;
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, kUri));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 100));
  ASSERT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
  EXPECT_EQ(2, MmfCount(dir));  // the index and the block
  ASSERT_EQ(1, ysm_ydr_query(a.h, kUri));
  YSMResult* e = ysm_ydr_result_single(a.h);
  // Maps the block through the entry; this mapping is what keeps the file alive after the delete.
  ASSERT_TRUE(ysm_ydr_result_at(e, 0));
  EXPECT_EQ(0, ysm_ydr_delete(e, a.h));
  EXPECT_EQ(2, MmfCount(dir));  // still mapped by the entry
  EXPECT_EQ(0, ysm_ydr_query(a.h, kUri));  // frees the old set and its mapping
  EXPECT_EQ(1, MmfCount(dir));
  // The row is gone from the index, so an open without create finds nothing.
  EXPECT_EQ(YSM_ROW_NONE, ysm_ydr_open(a.h, 0));
  // the row is free again
  void* row = ysm_ydr_open(a.h, YSM_OPEN_CREATE);
  EXPECT_TRUE(row && row != YSM_ROW_NONE);
}

// A failing creation leaves no row behind.
TEST_F(Registry, FailedOpensLeaveNoRow) {
  Handle a;
  char uri[64];
  // Fills all 20 data rows, so that the next creation fails for want of a row.
  for (int i = 0; i < 20; ++i) {
    snprintf(uri, sizeof uri, "ysm-data://12/n:%d/log/x", i);
    ASSERT_EQ(0, ysm_ydr_bind_data(a.h, uri));
    ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 8));
    ASSERT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
  }
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, "ysm-data://12/n:full/log/x"));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 8));
  EXPECT_EQ(nullptr, ysm_ydr_open(a.h, YSM_OPEN_CREATE));
  EXPECT_EQ(20, ysm_ydr_query(a.h, "ysm-data://*"));
  ASSERT_EQ(1, ysm_ydr_query(a.h, "ysm-data://12/n:3/log/x"));
  // Frees one row, so the next failure comes from the block and not from a full table.
  EXPECT_EQ(0, ysm_ydr_delete(ysm_ydr_result_single(a.h), a.h));
  // the block cannot be made: the row and its keys are undone
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, "ysm-data://12/n:huge/log/x"));
  // Binding accepts nearly 2 GiB; it is the open that fails when it tries to make the block.
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 0x7FFFFF00));
  EXPECT_EQ(nullptr, ysm_ydr_open(a.h, YSM_OPEN_CREATE));
  // 20 rows less the deleted one: the failed creation added none.
  EXPECT_EQ(19, ysm_ydr_query(a.h, "ysm-data://*"));
  EXPECT_EQ(0, ysm_ydr_query(a.h, "ysm-data://12/n:huge/log/x"));
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, "ysm-data://12/n:fits/log/x"));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 8));
  // Takes the one free row, which would be missing had the failed open kept it.
  EXPECT_EQ(0, ysm_ydr_fill(a.h, nullptr, YSM_OPEN_CREATE));
}

TEST_F(Registry, TwoProcessesShareOneRegistry) {
  Handle a;
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, kUri));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 1000));
  void* row = ysm_ydr_open(a.h, YSM_OPEN_CREATE);
  char* p = (char*)ysm_ydr_at(row, 0);
  ASSERT_TRUE(p);
  // Written before the child starts, since the child checks this text first.
  strcpy(p, "from the parent");
  // Without a handle argument RunChild waits for the child to end, so its answer and its new row
  // can be checked right away.
  EXPECT_EQ(0u, RunChild("reader", {}));
  EXPECT_STREQ("from the child", p + 500);
  ysm_ydr_dt(p);
  EXPECT_EQ(1, ysm_ydr_query(a.h, "ysm-data://12/child:1/log/x"));
  EXPECT_EQ(64, ysm_ydr_result_size(ysm_ydr_result_single(a.h)));
}

// A child that dies mid-registration leaves a row that nobody sees; the next
// writer takes over the lock and reclaims the row and its block.
TEST_F(Registry, ARowLeftHalfMadeIsNeverSeenAndIsReclaimed) {
  Handle a;
  EXPECT_EQ(7u, RunChild("die", {}));
  EXPECT_EQ(2, MmfCount(dir));  // the index and the half-made block
  // The row's keys are in the hash, yet queries leave it out because it was not marked valid.
  EXPECT_EQ(0, ysm_ydr_query(a.h, "ysm-data://12/half:made/log/x"));
  EXPECT_EQ(0, ysm_ydr_query(a.h, "ysm-data://*"));
  ASSERT_EQ(0, ysm_ydr_bind_data(a.h, "ysm-data://12/half:made/log/x"));
  // The URI binds, but with no visible row there is no size to take over, so one must be bound
  // before creating.
  EXPECT_EQ(0, ysm_ydr_get_size(a.h));
  ASSERT_EQ(0, ysm_ydr_bind_size(a.h, 32));
  void* row = ysm_ydr_open(a.h, YSM_OPEN_CREATE);
  ASSERT_TRUE(row && row != YSM_ROW_NONE);
  EXPECT_EQ(1, ysm_ydr_query(a.h, "ysm-data://*"));
  void* base = ysm_index_at();
  // One of 20 rows is in use; had the half-made row been kept, 18 would be free.
  EXPECT_EQ(19, yoffset_array_free_count(base, ysmi::kDataCtl));
  ysm_index_dt(base);
  // The index and the new block; a leftover block would make it 3.
  EXPECT_EQ(2, MmfCount(dir));
}

}  // namespace
