// The metabase and the MIB on files in a fresh folder; a child process (this
// program in a role) attaches both as a process that did not create them.
#include <gtest/gtest.h>

#include "ydr/ydr_image.h"
#include "ylog/ylogdef_metalib.h"
#include "ymng/ymib.h"
#include "../support/ydr_capture.h"
#include "ymng_test_util.h"

namespace {

// a copy of the built-in image under another name and version
std::vector<char> Image(const char* name, int version, int extra = 0) {
  const YDRMetalib* lib = ylog_get_metalib();
  int n = ydr_get_metalib_size(lib);
  std::vector<char> v((const char*)lib, (const char*)lib + n);
  // The added zero bytes become part of the image through dwSize. The resize comes before p is
  // taken because it may move the buffer.
  v.resize(n + extra, 0);
  YDRMetalib* p = (YDRMetalib*)v.data();
  memset(p->szName, 0, sizeof p->szName);
  strcpy(p->szName, name);
  p->iVersion = version;
  p->dwSize = n + extra;
  // The checksum is set last, after the name, version and size have changed, so that it matches
  // the finished header.
  ydr_set_checksum(p);
  return v;
}
// The pointer borrows the vector's memory. Passing a temporary, as in Lib(Image("four", 1)), works
// because the vector lives until the end of the whole call expression.
const YDRMetalib* Lib(const std::vector<char>& v) { return (const YDRMetalib*)v.data(); }

YMIBData Query(const char* domain, const char* name, int size = 0) {
  YMIBData q{};
  strcpy(q.Domain, domain);
  strcpy(q.Name, name);
  q.Size = size;
  return q;
}

DWORD ProtectionOf(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  // If the query fails, info stays zero and the result is 0, which does not pass for
  // PAGE_READONLY.
  VirtualQuery(p, &info, sizeof info);
  return info.Protect;
}

// child: attach the MIB as a non-creator, read the parent's records, add one
const bool kMibChild = RegisterChildRole("mib", [](const std::vector<std::string>& a) {
  // Each return value from 2 to 7 names the step that failed. The parent expects 0, so a failing
  // run shows in its exit code how far the child came.
  YMib* mib = nullptr;
  if (ymib_attach(&mib, a.at(0).c_str()) != 0) return 2;
  YMIBData q = Query("app", "small");
  // The last argument decides the protection: with 1 the block stays read-only, with 0 it can be
  // written. The record of the parent is read in the first way, and the child's own is opened in
  // the second to store its text.
  if (ymib_find(mib, &q, 1) != 0 || strcmp(q.Data, "parent") != 0) return 3;
  if (ProtectionOf(q.Block) != PAGE_READONLY) return 4;  // kept protected
  YMIBData big = Query("app", "big");
  // Byte 1000000 lies far beyond the first page, so reading "far" there shows that the child has
  // mapped the separate external block, not just the head of the record.
  if (ymib_find(mib, &big, 0) != 0 || !big.Ext || strcmp(big.Data + 1000000, "far") != 0) return 5;
  YMIBData mine = Query("child", "rec", 100);
  mine.ProcID = (int)GetCurrentProcessId();
  if (ymib_register(mib, &mine) != 0) return 6;
  YMIBData again = Query("child", "rec");
  if (ymib_find(mib, &again, 0) != 0) return 7;
  strcpy(again.Data, "child");  // writable after an unprotected find
  ymib_free(&mib);
  return 0;
});

TEST(MibErrors, TwentyFourGbkTexts) {
  // An error number is accepted negative, as the calls return it, or positive. Number 23 still has
  // a text and 24 gives null.
  EXPECT_STREQ("\xC8\xDD\xC1\xBF\xD2\xD1\xC2\xFA", ymib_error_text(-3));
  EXPECT_STREQ("\xCA\xFD\xBE\xDD\xB6\xD4\xC6\xE4\xB4\xED\xCE\xF3", ymib_error_text(14));
  EXPECT_STREQ("ydr_input_file \xBA\xAF\xCA\xFD\xB5\xF7\xD3\xC3\xB3\xF6\xB4\xED", ymib_error_text(23));
  EXPECT_EQ(nullptr, ymib_error_text(24));
}

class Stores : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir.path() + "\\" + name; }
  TempDataDir dir;
};

TEST_F(Stores, MetabaseFindsAddsAndRefuses) {
  YMetaBase* mb = nullptr;
  // The header takes 16 bytes and the table of 4 offsets another 16, so a store of 16 bytes cannot
  // even hold its own bookkeeping.
  EXPECT_EQ(-1, ymetabase_create(&mb, Path("mb").c_str(), 4, 16));
  ASSERT_EQ(0, ymetabase_create(&mb, Path("mb").c_str(), 4, 1 << 20));
  std::vector<char> v3 = Image("lib", 3), v4 = Image("lib", 4);
  const YDRMetalib* ylog = ylog_get_metalib();
  EXPECT_EQ(0, ymetabase_add_lib(mb, Lib(v4)));
  EXPECT_EQ(0, ymetabase_add_lib(mb, Lib(v3)));
  EXPECT_EQ(0, ymetabase_add_lib(mb, ylog));
  EXPECT_EQ(0, ymetabase_add_lib(mb, ylog));  // stored already: nothing added
  std::vector<char> other_build = Image("LIB", 3);
  ((YDRMetalib*)other_build.data())->nBuild += 1;
  EXPECT_EQ(-2, ymetabase_add_lib(mb, Lib(other_build)));
  // Same name and version as a stored image but 64 bytes longer. The table has a free entry and
  // the area still takes another image below, so -10 here does not mean that the store is full.
  EXPECT_EQ(-10, ymetabase_add_lib(mb, Lib(Image("lib", 3, 64))));

  const YDRMetalib* found = ymetabase_find_lib(mb, "LIB", 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(4, ydr_get_metalib_version(found));
  found = ymetabase_find_lib(mb, "LIB", 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(3, ydr_get_metalib_version(found));
  EXPECT_EQ(nullptr, ymetabase_find_lib(mb, "lib", 2));
  EXPECT_EQ(nullptr, ymetabase_find_lib(mb, "none", 0));

  EXPECT_EQ(-13, ymetabase_select(mb, "none", 0));
  ASSERT_EQ(0, ymetabase_select(mb, "ylogdef", 0));
  const YDRMeta* meta = nullptr;
  EXPECT_EQ(0, ymetabase_meta(mb, "IntFilter", &meta));
  EXPECT_STREQ("IntFilter", ydr_get_meta_name(meta));
  // ymetabase_meta works on the selected library and takes the key as text, either a meta's name
  // or its id in decimal digits.
  int id = ydr_get_meta_id(ydr_get_meta_by_name(ylog, "YLOGBinBase"));
  EXPECT_EQ(0, ymetabase_meta(mb, std::to_string(id).c_str(), &meta));
  EXPECT_STREQ("YLOGBinBase", ydr_get_meta_name(meta));
  EXPECT_EQ(-6, ymetabase_meta(mb, "NoSuchMeta", &meta));

  // The 16 byte header, 4 table entries of 4 bytes and three images. The renamed copies are as
  // long as the built-in image. The repeated and the refused adds must not have used up space, or
  // this sum would be too small.
  int used = 16 + 16 + 3 * ydr_get_metalib_size(ylog);
  Capture info;
  EXPECT_EQ(0, ymetabase_info(mb, 0, info.get()));
  EXPECT_EQ("MetaBase Info:\nSize=1048576 Used=" + std::to_string(used) + " MaxLibs=4 CurLibs=3:\n\n", info.text());

  // one more fits the table, then it is full
  EXPECT_EQ(0, ymetabase_add_lib(mb, Lib(Image("four", 1))));
  EXPECT_EQ(-3, ymetabase_add_lib(mb, Lib(Image("five", 1))));

  // a reader sees the same images and cannot write
  YMetaBase* reader = nullptr;
  ASSERT_EQ(0, ymetabase_attach(&reader, Path("mb").c_str(), 1));
  EXPECT_TRUE(ymetabase_find_lib(reader, "four", 0));
  // A writer gets 0 for this image because it is stored already, so -1 comes from the read-only
  // handle and not from the image.
  EXPECT_EQ(-1, ymetabase_add_lib(reader, ylog));
  ymetabase_detach(&reader);
  ymetabase_detach(&mb);
  // the store outlives its handles
  ASSERT_EQ(0, ymetabase_attach(&reader, Path("mb").c_str(), 1));
  EXPECT_TRUE(ymetabase_find_lib(reader, "ylogdef", 2));
  ymetabase_detach(&reader);
}

TEST_F(Stores, MetabaseImageAreaRunsOut) {
  const YDRMetalib* ylog = ylog_get_metalib();
  // Space for the header, two table entries, one image and 100 spare bytes. The second image finds
  // a free entry but too few bytes, which gives -10, where a full table gives -3.
  int size = 16 + 8 + ydr_get_metalib_size(ylog) + 100;
  YMetaBase* mb = nullptr;
  ASSERT_EQ(0, ymetabase_create(&mb, Path("small").c_str(), 2, size));
  EXPECT_EQ(0, ymetabase_add_lib(mb, ylog));
  EXPECT_EQ(-10, ymetabase_add_lib(mb, Lib(Image("lib", 3))));
  ymetabase_detach(&mb);
}

// A stored image moved by another process leaves the metalibs this handle
// handed out (found or selected) intact.
TEST_F(Stores, MetalibsHandedOutOutliveAMovedImage) {
  YMetaBase* mb = nullptr;
  ASSERT_EQ(0, ymetabase_create(&mb, Path("mb").c_str(), 4, 1 << 20));
  std::vector<char> v4 = Image("lib", 4), v3 = Image("lib", 3);
  ASSERT_EQ(0, ymetabase_add_lib(mb, Lib(v4)));
  ASSERT_EQ(0, ymetabase_add_lib(mb, Lib(v3)));
  // Both ways of handing out a metalib are in use before the table changes: the selection, and the
  // pointer in found. Version 4 was added first, so its image starts at 32, behind the header and
  // four entries, and version 3 follows at 32 + v4.size().
  ASSERT_EQ(0, ymetabase_select(mb, "lib", 0));
  const YDRMetalib* found = ymetabase_find_lib(mb, "lib", 0);
  ASSERT_TRUE(found);
  // the first entry of the offset table now names the second image
  PatchWord(Path("mb"), 16, 16 + 4 * 4 + (int32_t)v4.size());
  // A new search follows the changed entry and gets version 3. The older pointer must still read
  // version 4, so what a handle gives out cannot depend on the table staying as it was.
  const YDRMetalib* now = ymetabase_find_lib(mb, "lib", 0);
  ASSERT_TRUE(now);
  EXPECT_EQ(3, ydr_get_metalib_version(now));
  EXPECT_EQ(4, ydr_get_metalib_version(found));
  const YDRMeta* meta = nullptr;
  EXPECT_EQ(0, ymetabase_meta(mb, "IntFilter", &meta));
  EXPECT_STREQ("IntFilter", ydr_get_meta_name(meta));
  ymetabase_detach(&mb);
}

TEST_F(Stores, MetabaseDumpStaysInItsFolder) {
  YMetaBase* mb = nullptr;
  ASSERT_EQ(0, ymetabase_create(&mb, Path("mb").c_str(), 4, 1 << 20));
  ASSERT_EQ(0, ymetabase_add_lib(mb, ylog_get_metalib()));
  // Used as a file name under out, this library name would lead to the parent folder. The dump
  // must skip it, report the refusal and still write the other library with result 0.
  ASSERT_EQ(0, ymetabase_add_lib(mb, Lib(Image("..\\escaped", 1))));
  std::string out = dir.path() + "\\out";
  CreateDirectoryA(out.c_str(), nullptr);
  for (const char* format : {"txt", "ydr", "xml"}) {
    SCOPED_TRACE(format);
    StdoutCapture so;
    EXPECT_EQ(0, ymetabase_dump(mb, 1, format, out.c_str()));
    std::string text = so.text();
    EXPECT_EQ(0u, text.find("MetaBase Info:\nSize=1048576 Used="));
    EXPECT_NE(std::string::npos, text.find("name(..\\escaped) refused...\n"));
    EXPECT_FALSE(dir.Has(std::string("escaped.") + format));
    std::string file = lwtest::ReadFileText(out + "\\ylogdef." + format);
    if (strcmp(format, "ydr") == 0) {
      YDRMetalib* back = nullptr;
      // The "ydr" file must hold nothing but the image, since an INFO line in front would keep it
      // from loading. The other formats start with that line, and its \r\n endings show that they
      // are written in text mode.
      ASSERT_EQ(0, ydr_load_metalib(&back, (out + "\\ylogdef.ydr").c_str()));  // the image alone
      EXPECT_EQ(ydr_get_metalib_size(ylog_get_metalib()), ydr_get_metalib_size(back));
      ydr_free_metalib(&back);
    } else {
      EXPECT_EQ(0u, file.find("INFO (index=0; name=ylogdef)\r\n\r\n"));  // a text file
    }
    // RemoveDirectoryA takes an empty folder only, so each format removes its file before the
    // next.
    DeleteFileA((out + "\\ylogdef." + format).c_str());
  }
  StdoutCapture so;
  EXPECT_EQ(0, ymetabase_dump(mb, 1, "ydr", nullptr));
  EXPECT_NE(std::string::npos, so.text().find("INFO (index=0; name=ylogdef)\n\nwarning: binary data print to stdout!\n"));
  RemoveDirectoryA(out.c_str());
  ymetabase_detach(&mb);
}

TEST_F(Stores, MibRowsBlocksAndRevival) {
  YMib* mib = nullptr;
  // The head with 100 rows takes all 20480 bytes, leaving no page for data, so the create is
  // refused. The next call adds three pages, giving the 32768 bytes that the dump shows.
  EXPECT_EQ(-10, ymib_create(&mib, Path("mib").c_str(), 100, 20480));
  ASSERT_EQ(0, ymib_create(&mib, Path("mib").c_str(), 100, 20480 + 3 * 4096));
  YMIBData small = Query("app", "small", 200);
  small.ProcID = 7;
  ASSERT_EQ(0, ymib_register(mib, &small));
  EXPECT_EQ(0, small.Index);
  // The 200 bytes and a block head of 128 are raised to one page, and the caller is told all that
  // is left for data: 4096 - 128 = 3968.
  EXPECT_EQ(3968, small.Size);
  EXPECT_EQ(0, small.Ext);
  EXPECT_EQ(0u, (uintptr_t)small.Block % 4096);
  EXPECT_EQ(small.Block + 128, small.Data);
  YMIBData big = Query("app", "big", 2 * 1024 * 1024);
  ASSERT_EQ(0, ymib_register(mib, &big));
  EXPECT_EQ(1, big.Ext);
  memset(big.Data, 1, big.Size);  // the whole external block is there
  // 5000 + 128 raised to pages is 8192, the last two of the three pages. This fits because the 2
  // MB record lives in its own external block and uses no data page here. The third record then
  // finds none left.
  YMIBData second = Query("app", "second", 5000);
  ASSERT_EQ(0, ymib_register(mib, &second));
  EXPECT_EQ(8192 - 128, second.Size);
  YMIBData third = Query("app", "third", 100);
  EXPECT_EQ(-10, ymib_register(mib, &third));  // past the end of the segment

  Capture head;
  ymib_dump_head(mib, head.get());
  const std::string expected =
      "\nMib Head Data:\n\t\t size     = 32768\n\t\t maxdatas = 100\n\t\t curdatas = 3\n"
      "\t\t headsize = 20480\n\t\t bCreate  = 1\n"
      "Data[0000]: Domain=\"app\" Name=\"small\" size=4096 exsize=0, exshm=0, ProcID=7  \n";
  EXPECT_EQ(expected, head.text().substr(0, expected.size()));
  EXPECT_NE(std::string::npos, head.text().find("Data[0002]: Domain=\"app\" Name=\"second\" size=8192 exsize=0"));

  YMIBData q = Query("APP", "Small");
  ASSERT_EQ(0, ymib_find(mib, &q, 0));
  EXPECT_EQ(small.Data, q.Data);
  // Deleting marks the row and keeps its block. Registering the name again revives the same row
  // and address, but the request must fit the old block: 5000 bytes need two pages and the block
  // has one, hence -2.
  EXPECT_EQ(0, ymib_delete(mib, &q));
  EXPECT_EQ(-16, ymib_find(mib, &q, 0));
  Capture deleted;
  ymib_dump_head(mib, deleted.get());
  EXPECT_NE(std::string::npos, deleted.text().find("ProcID=7  [deleted]\n"));
  YMIBData bigger = Query("app", "small", 5000);
  EXPECT_EQ(-2, ymib_register(mib, &bigger));  // the old block is smaller
  YMIBData again = Query("app", "small", 100);
  ASSERT_EQ(0, ymib_register(mib, &again));
  EXPECT_EQ(0, again.Index);
  EXPECT_EQ(small.Data, again.Data);
  EXPECT_EQ(0, ymib_touch(mib, &again));
  EXPECT_EQ(0, ymib_refresh(mib, &again, 0));
  // The domain is matched without regard to case, as names are, and its records can no longer be
  // found afterwards.
  EXPECT_EQ(0, ymib_delete_domain(mib, "APP"));
  EXPECT_EQ(-16, ymib_find(mib, &again, 0));
  ymib_free(&mib);
  EXPECT_EQ(nullptr, mib);
}

TEST_F(Stores, MibRecordsLaidOutByAMeta) {
  YMetaBase* mb = nullptr;
  ASSERT_EQ(0, ymetabase_create(&mb, Path("mb").c_str(), 4, 1 << 20));
  ASSERT_EQ(0, ymetabase_add_lib(mb, ylog_get_metalib()));
  YMib* mib = nullptr;
  ASSERT_EQ(0, ymib_create(&mib, Path("mib").c_str(), 10, 65536));
  YMIBData q = Query("log", "filter");
  strcpy(q.Lib, "ylogdef");
  strcpy(q.Meta, "IntFilter");
  EXPECT_EQ(0, ymib_register_meta(mib, mb, &q));
  // In numbers, 4096 + 128 = 4224 is raised to 8192, which leaves 8064 bytes. The dump below
  // prints the same size.
  EXPECT_EQ(8192 - 128, q.Size);  // the meta's size raised to a page, plus the head
  *(int32_t*)q.Data = 42;
  YMIBData none = q;
  strcpy(none.Meta, "NoSuchMeta");
  EXPECT_EQ(-6, ymib_register_meta(mib, mb, &none));
  // The library is looked up before the meta: with both names wrong the result is -13, no longer
  // the -6 of a missing meta.
  strcpy(none.Lib, "nolib");
  EXPECT_EQ(-13, ymib_register_meta(mib, mb, &none));
  Capture data;
  EXPECT_EQ(0, ymib_print_data(mb, &q, data.get()));
  EXPECT_NE(std::string::npos, data.text().find("42"));
  Capture all;
  EXPECT_EQ(0, ymib_dump_all(mib, Path("mb").c_str(), all.get()));
  EXPECT_EQ(0u, all.text().find("Data 0: Domain=\"log\" Name=\"filter\" Lib=\"ylogdef\", Meta=\"IntFilter\", "
                                "ProcID=0 size=8064, ext=0 \n        periods=0, update at , reprot at \n"));
  ymib_free(&mib);
  ymetabase_detach(&mb);
}

TEST_F(Stores, AChildThatDidNotCreateTheMibStillRegisters) {
  YMib* mib = nullptr;
  ASSERT_EQ(0, ymib_create(&mib, Path("mib").c_str(), 10, 65536));
  YMIBData small = Query("app", "small", 100);
  ASSERT_EQ(0, ymib_register(mib, &small));
  strcpy(small.Data, "parent");
  YMIBData big = Query("app", "big", 2 * 1024 * 1024);
  ASSERT_EQ(0, ymib_register(mib, &big));
  strcpy(big.Data + 1000000, "far");
  // The parent keeps its handle while the child works. The record found next was added by the
  // child and is still there after the child has ended, so it lives in the shared store and not in
  // the process that registered it.
  EXPECT_EQ(0u, RunChild("mib", {Path("mib")}));
  YMIBData q = Query("child", "rec");
  ASSERT_EQ(0, ymib_find(mib, &q, 0));
  EXPECT_STREQ("child", q.Data);
  ymib_free(&mib);
  EXPECT_EQ(0, ymib_remove(Path("mib").c_str()));
}

TEST_F(Stores, DamagedMetabasesAreRefused) {
  YMetaBase* mb = nullptr;
  ASSERT_EQ(0, ymetabase_create(&mb, Path("mb").c_str(), 4, 1 << 20));
  ASSERT_EQ(0, ymetabase_add_lib(mb, ylog_get_metalib()));
  // The handle is closed before the file is patched, so each attach below has to judge the header
  // anew. PatchWord returns the old word, which is put back after each case to keep the faults
  // apart.
  ymetabase_detach(&mb);
  struct Case {
    int offset;
    int32_t value;
  } cases[] = {{0, 0}, {4, 1 << 30}, {8, 0}, {8, 1 << 20}, {12, 5}, {12, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    int32_t saved = PatchWord(Path("mb"), c.offset, c.value);
    EXPECT_EQ(-12, ymetabase_attach(&mb, Path("mb").c_str(), 1));
    PatchWord(Path("mb"), c.offset, saved);
  }
  // stored images whose offset or size leave the segment, or that fail the image checks
  struct Image {
    // This local type hides the helper function Image for the rest of the test. Offset 16 is the
    // first table entry and 32 the start of the first image, behind four entries; the value 3
    // points into the header, and 1 << 30 far past the 1 MB store.
    int offset;
    int32_t value;
  } images[] = {{16, 1 << 30}, {16, 3}, {32 + 8, 1 << 30}, {32 + 88, 0x7FFFFFF}};
  for (const Image& c : images) {
    SCOPED_TRACE(c.offset);
    int32_t saved = PatchWord(Path("mb"), c.offset, c.value);
    // A damaged image does not stop the attach, unlike a damaged header. It is found when the
    // image is looked up, and the info call must get through the same damage without failing.
    ASSERT_EQ(0, ymetabase_attach(&mb, Path("mb").c_str(), 1));
    EXPECT_EQ(nullptr, ymetabase_find_lib(mb, "ylogdef", 0));
    Capture info;
    EXPECT_EQ(0, ymetabase_info(mb, 1, info.get()));
    ymetabase_detach(&mb);
    PatchWord(Path("mb"), c.offset, saved);
  }
  ASSERT_EQ(0, ymetabase_attach(&mb, Path("mb").c_str(), 1));
  EXPECT_TRUE(ymetabase_find_lib(mb, "ylogdef", 0));
  ymetabase_detach(&mb);
}

TEST_F(Stores, DamagedMibHeadsAreRefused) {
  YMib* mib = nullptr;
  ASSERT_EQ(0, ymib_create(&mib, Path("mib").c_str(), 10, 65536));
  YMIBData q = Query("a", "b", 10);
  ASSERT_EQ(0, ymib_register(mib, &q));
  ymib_free(&mib);
  // The store was made for 10 rows, so a count of 11 at offset 12 is one too many and -1 is below
  // the range. Any of these faults in the head makes the attach itself fail.
  struct Case {
    int offset;
    int32_t value;
  } cases[] = {{0, 2}, {4, 1 << 30}, {8, 100000}, {12, 11}, {12, -1}, {20, 8192}, {16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    int32_t saved = PatchWord(Path("mib"), c.offset, c.value);
    EXPECT_EQ(-1, ymib_attach(&mib, Path("mib").c_str()));
    PatchWord(Path("mib"), c.offset, saved);
  }
  // a row whose block lies outside the segment
  PatchWord(Path("mib"), 28 + 136, 1 << 20);  // Offset
  // The head is intact, so the attach succeeds; the row is checked when its block is wanted. The
  // patched offset of 1 << 20 lies beyond the 65536 bytes of the segment, and ymib_find returns
  // -10 instead of an address.
  ASSERT_EQ(0, ymib_attach(&mib, Path("mib").c_str()));
  YMIBData r = Query("a", "b");
  EXPECT_EQ(-10, ymib_find(mib, &r, 0));
  ymib_free(&mib);
}

}  // namespace
