// The call path: bounds and filters before formatting, the layout letters
// compared with exact text, scrambling, forward chains and parents, binary
// records read back through the metalib, hex and record texts.
#include <gtest/gtest.h>
#include <time.h>

#include "ydr/ydr.h"
#include "ylog_test_util.h"
#include "yos/yos.h"

namespace {

// Logs through categories that mostly write to files and compares the resulting bytes with exact
// expectations. FileCats carries most tests: add() describes a category, start() initialises the
// context and pins the record time, the log calls run, and bytes() closes the files and returns
// one of them, after which reread() can fetch the others. Text written under a format is scrambled
// piece by piece and has to be unscrambled for comparison, while an empty format leaves raw bytes.
// The layout, filter and binary-head functions are also called directly, without a context.
const int kSec = 1700000000;  // a fixed record time
const int kUsec = 42;

// The expected stamp is made in local time, as %d is, so the comparison holds in any time zone.
std::string local_stamp(int sec) {
  time_t t = sec;
  struct tm tm;
  yos_localtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return buf;
}

// one file category (or more) in a private folder, with a fixed time
struct FileCats {
  // Member order matters: destruction runs in reverse, so the context releases its handles before
  // the configuration is freed and the folder goes away.
  LogDir dir;
  ConfPtr conf = new_conf();
  Ctx ctx;
  YLOGCategory* add(const char* name, const char* format, const char* fwd = "") {
    YLOGCategory* k = add_cat(conf.get(), name, YLOG_DEV_FILE, fwd);
    set_file(k, dir / (std::string(name) + ".log"));
    snprintf(k->Format, sizeof k->Format, "%s", format);
    return k;
  }
  // The time is set on the category instances, which are ready only after init; without it the
  // stamps and binary heads could not be predicted.
  void start() {
    ASSERT_EQ(0, ctx.init(conf.get()));
    for (int i = 0; i < ctx.ctx->Count; ++i) ylog_category_set_time(&ctx.ctx->Handles[i], kSec, kUsec);
  }
  YLOGCategoryInst* cat(const char* name) { return ylog_get_category(ctx.ctx, name); }
  std::string bytes(const char* name) {
    ylog_release_handles(ctx.ctx);  // closes the files
    // Keeps the Ctx destructor from releasing the handles a second time. Nothing may be logged
    // through this context afterwards.
    ctx.ready = false;
    return lwtest::ReadFileText(dir / (std::string(name) + ".log"));
  }
  std::string reread(const char* name) { return lwtest::ReadFileText(dir / (std::string(name) + ".log")); }
};

TEST(YlogLayout, PiecesWithExactText) {
  const std::string stamp = local_stamp(kSec);
  struct Case {
    const char* format;
    // The pieces are the text before %m, the message and the text after it; without %m the message
    // follows the header. In the fourth row %%, the unknown letter %q and the lone % at the end
    // all produce nothing, which leaves "|||" after "unknown".
    std::vector<std::string> pieces;  // as written, unscrambled; empty format: raw bytes
  } cases[] = {
      {"[%p]%m%n", {"[INFO    ]", "hi", "\n"}},
      {"%d %p ", {stamp + " INFO     ", "hi"}},
      {"[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n",
       {"[" + stamp + ".000042][0.0.0.0][(:) ()][unknown][INFO    ] ", "hi", "\n"}},
      {"<%c|%M|%%|%q|%m|%u%", {"<lay|unknown|||", "hi", "|000042"}},
      {"%m", {"hi"}},
  };
  for (const Case& k : cases) {
    FileCats f;
    f.add("lay", k.format);
    f.start();
    EXPECT_EQ(0, ylog_category_info(f.cat("lay"), 0, 0, "%s", "hi"));
    std::string bytes = f.bytes("lay");
    EXPECT_EQ(k.pieces, unscramble_pieces(bytes)) << k.format;
    // Each piece is followed by a NUL: in the first row 10 + 1, 2 + 1 and 1 + 1 make 16 bytes.
    size_t total = 0;
    for (auto& p : k.pieces) total += p.size() + 1;
    EXPECT_EQ(total, bytes.size()) << k.format;
    EXPECT_EQ(std::string::npos, bytes.find("hi")) << "scrambled: " << k.format;
  }
  FileCats raw;
  raw.add("raw", "");
  raw.start();
  ylog_category_info(raw.cat("raw"), 0, 0, "h%c", 'i');
  // the old Z length modifier, which the runtime's formatter would fault on
  const char* old_style = "|%Zd|%-3Zu|%%Z|%.2s";
  // %Zd prints 5, %-3Zu pads 6 to three columns, %%Z is a literal percent sign before a Z, and
  // %.2s cuts "Zed" to "Ze".
  ylog_category_info(raw.cat("raw"), 0, 0, old_style, (size_t)5, (size_t)6, "Zed");
  EXPECT_EQ("hi|5|6  |%Z|Ze", raw.bytes("raw"));
}

TEST(YlogLayout, OverlongExpansionsAreDroppedWhole) {
  YLOGDispatch* d = (YLOGDispatch*)calloc(1, sizeof(YLOGDispatch));
  std::string host(150, 'h');  // each %h adds 150 characters
  d->Host = host.c_str();
  d->Module = "m";
  std::string format;
  for (int i = 0; i < 14; ++i) format += "%h";  // 2100 characters do not fit into 2047
  format += "%M";
  ylog_layout_format(d, format.c_str());
  // HeaderLen counts the closing NUL. Thirteen %h make 1950 characters, the fourteenth would reach
  // 2100 and is left out, and the short %M after it still fits. Scrambling a second time restores
  // the text.
  std::string header(d->Header, d->HeaderLen);
  ylog_scramble(&header[0], (int)header.size());
  EXPECT_EQ(std::string(13 * 150, 'h') + "m" + std::string(1, '\0'), header);
  EXPECT_EQ(0, d->TailLen);
  ylog_layout_format(d, "");
  EXPECT_EQ(0, d->HeaderLen);
  free(d);
}

TEST(YlogCall, BoundsAndFiltersComeBeforeFormatting) {
  FileCats f;
  YLOGCategory* k = f.add("a", "");
  // A smaller number is a more urgent priority. With 200 and 700 as bounds, error at 300 is
  // inside, alert lies before 200 and trace beyond 700. The filter's Start 10 and Count 5 pass ids
  // 10 to 14.
  k->PriorityHigh = 200;
  k->Filter.Count = 1;
  k->Filter.Filters[0].IDFilter.Start = 10;
  k->Filter.Filters[0].IDFilter.Count = 5;
  f.conf->PriorityLow = 700;
  f.start();
  YLOGCategoryInst* a = f.cat("a");
  const char* poison = (const char*)1;  // faults if formatting ever reads it
  // A refused record returns 0 just as a written one does, so the file's content at the end is
  // what shows which were kept.
  EXPECT_EQ(0, ylog_category_trace(a, 10, 0, "%s", poison));   // context bound
  EXPECT_EQ(0, ylog_category_alert(a, 10, 0, "%s", poison));   // the category's own bound
  EXPECT_EQ(0, ylog_category_error(a, 15, 0, "%s", poison));   // its filter
  EXPECT_EQ(0, ylog_category_is_enabled(a, 300, 15, 0));
  EXPECT_EQ(1, ylog_category_is_enabled(a, 300, 14, 0));
  EXPECT_EQ(1, ylog_category_priority_ok(a, 300));
  EXPECT_EQ(0, ylog_category_filter_ok(a, 9, 0));
  // Priority 300 and id 12 pass the bounds and the filter, so the null format is reached and gives
  // -1; a null category gives 0.
  EXPECT_EQ(-1, ylog_category_log(a, 300, 12, 0, nullptr));
  EXPECT_EQ(0, ylog_category_log(nullptr, 300, 12, 0, "x"));
  EXPECT_EQ(0, ylog_category_error(a, 12, 0, "kept"));
  EXPECT_EQ(0, ylog_category_error_noid(a, "noid"));  // id 0 fails the filter
  EXPECT_EQ("kept", f.bytes("a"));
}

TEST(YlogFilter, IntFilterRules) {
  struct Case {
    // Start and Count set a range of values, and Mod with the last two numbers a range of
    // remainders. {0, 0, 4, 0, 1, 2} passes remainders 1 and 2, so 5 and 6 but not 7 or 8; its
    // Count of 0 sets no value range. In the last row Start + Count exceeds an int, and INT32_MIN
    // must still fail.
    IntFilter f;
    std::vector<int> pass, fail;
  } cases[] = {
      {{10, 5, 0, 0, 0, 0}, {10, 14}, {9, 15, -1}},
      {{0, 0, 4, 0, 1, 2}, {5, 6, 1, 2}, {7, 8, 0}},
      {{0, 0, 4, 0, 1, 0}, {7, 8}, {}},  // ModCount 0: no remainder rule
      {{0, 0, 0, 0, 0, 0}, {-5, 0, 1 << 30}, {}},
      {{10, 20, 2, 0, 0, 1}, {10, 12}, {11, 8, 30}},
      {{0, 0, -1, 0, 0, 1}, {INT32_MIN, 5}, {}},  // -1 as Mod does not trap
      {{INT32_MAX - 1, 10, 0, 0, 0, 0}, {INT32_MAX}, {INT32_MIN}},
  };
  for (const Case& k : cases) {
    for (int v : k.pass) EXPECT_EQ(1, ylog_int_filter_match(&k.f, v)) << v;
    for (int v : k.fail) EXPECT_EQ(0, ylog_int_filter_match(&k.f, v)) << v;
  }
  YLOGFilterVec v;
  memset(&v, 0, sizeof v);
  EXPECT_EQ(1, ylog_filter_vec_match(&v, 123, 456));
  // Several filters are alternatives: id 1 satisfies the first, class 7 the second, and id 99 with
  // class 8 neither.
  v.Count = 2;
  v.Filters[0].IDFilter = {1, 1, 0, 0, 0, 0};
  v.Filters[1].ClsFilter = {7, 1, 0, 0, 0, 0};
  EXPECT_EQ(1, ylog_filter_vec_match(&v, 1, 0));
  EXPECT_EQ(1, ylog_filter_vec_match(&v, 99, 7));
  EXPECT_EQ(0, ylog_filter_vec_match(&v, 99, 8));
}

TEST(YlogCall, LevelDispatchWritesToParentsUnderTheirBoundsNotTheirFilters) {
  for (int level : {1, 0}) {
    FileCats f;
    YLOGCategory* a = f.add("a", "");
    a->Filter.Count = 1;  // would refuse id 0
    a->Filter.Filters[0].IDFilter = {5, 1, 0, 0, 0, 0};
    a->PriorityLow = 600;
    // The dotted name makes "a" the parent. Info lies within its bound of 600 and debug beyond it,
    // so at level 1 only "one;" gets there.
    f.add("a.b", "")->LevelDispatch = level;
    f.start();
    ylog_category_info(f.cat("a.b"), 0, 0, "one;");
    ylog_category_debug(f.cat("a.b"), 0, 0, "two;");  // above a's bound
    EXPECT_EQ("one;two;", f.bytes("a.b"));
    EXPECT_EQ(level ? "one;" : "", f.reread("a"));
  }
}

// every formatted category of a chain writes the message scrambled once
TEST(YlogCall, ForwardChainScramblesEachCopyOnce) {
  FileCats f;
  f.add("a", "[%p]%m", "b");
  f.add("b", "<%c>%m%n", "c");
  // Without a format this category writes the message raw, so any scrambling carried along the
  // chain from "a" or "b" would show in its file.
  f.add("c", "");
  f.start();
  ylog_category_warn(f.cat("a"), 0, 0, "message %d", 7);
  f.bytes("a");
  EXPECT_EQ((std::vector<std::string>{"[WARN    ]", "message 7"}), unscramble_pieces(f.reread("a")));
  EXPECT_EQ((std::vector<std::string>{"<b>", "message 7", "\n"}), unscramble_pieces(f.reread("b")));
  EXPECT_EQ("message 7", f.reread("c"));
}

TEST(YlogCall, MemoryHeadKeepsItsRingRecordReadable) {
  FileCats f;
  YLOGCategory* m = add_cat(f.conf.get(), "m", YLOG_DEV_MEM, "b");
  m->Device.Device.Mem.enable = 1;
  // The memory device has no uri, so init cannot attach a block; this setting lets start() succeed
  // all the same.
  f.conf->SuppressError = 1;  // the ring is attached below
  f.add("b", "[%p]%m");
  f.start();
  YLOGCategoryInst* h = f.cat("m");
  const int size = 64 * 1024;
  std::vector<char> block(size);
  YLOGMemRing* ring = (YLOGMemRing*)block.data();
  ASSERT_EQ(0, ylogmem_ring_reset(ring, size));
  h->Dev.Type = YLOG_DEV_MEM;
  h->Dev.Dev.Mem.Conf = &m->Device.Device.Mem;
  h->Dev.Dev.Mem.Ring = ring;
  h->Dev.Dev.Mem.Size = size;
  h->DevReady = 1;
  ylog_category_error(h, 0, 0, "in the ring");
  ASSERT_EQ(1, ring->Count);
  // The first record follows the ring head directly. It is read after "b" has written its
  // scrambled copy, so plain text here shows that forwarding left the ring alone.
  const YLOGMemRecord* rec = (const YLOGMemRecord*)(block.data() + YLOGMEM_RING_HEAD);
  EXPECT_EQ(11, rec->BodyLen);
  EXPECT_EQ(300, rec->Priority);
  EXPECT_EQ(std::string("in the ring"), std::string((const char*)rec + YLOGMEM_REC_HEAD, 11));
  EXPECT_STREQ("ylog_category", rec->File);
  // This has to precede bytes(), which releases the handles.
  h->DevReady = 0;  // the block is the test's
  f.bytes("b");
  EXPECT_EQ((std::vector<std::string>{"[ERROR   ]", "in the ring"}), unscramble_pieces(f.reread("b")));
}

TEST(YlogCall, LongMessagesAreCutWithoutAStrayNul) {
  FileCats f;
  // A limit of 16 keeps 14 of the 40 characters, in the raw file and in the formatted one alike.
  f.add("a", "")->MaxMsgSize = 16;
  f.add("b", "%m")->MaxMsgSize = 16;
  f.start();
  std::string forty(40, 'x');
  ylog_category_info(f.cat("a"), 0, 0, "%s", forty.c_str());
  ylog_category_info(f.cat("b"), 0, 0, "%s", forty.c_str());
  EXPECT_EQ(std::string(14, 'x'), f.bytes("a"));
  EXPECT_EQ((std::vector<std::string>{std::string(14, 'x')}), unscramble_pieces(f.reread("b")));
}

TEST(YlogBinary, RecordsCarryANetworkOrderHead) {
  FileCats f;
  f.add("bin", "[%p]%m");  // no layout for binary records
  f.start();
  YLOGCategoryInst* h = f.cat("bin");
  const char body[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  YLOGEvent ev = {YLOG_PRIORITY_INFO, body, 10, nullptr, 1, 77, 5, 9, 3};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, ylog_category_dispatch(h, &ev));
  std::string bytes = f.bytes("bin");
  // Three records, each with 40 bytes of head and 10 of body; the loop below steps through them by
  // 50.
  ASSERT_EQ(150u, bytes.size());

  const YDRMetalib* lib = ylog_get_metalib();
  YDRMeta* pkg = ydr_get_meta_by_name(lib, "YLOGBinPkg");
  ASSERT_NE(nullptr, pkg);
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<YLOGBinPkg> host(new YLOGBinPkg());
    YDRBuffer hb = {(char*)host.get(), (int)sizeof(YLOGBinPkg)};
    YDRBuffer nb = {&bytes[50 * i], 50};
    ASSERT_GE(ydr_net_to_host(pkg, &hb, &nb, 0), 0);
    const YLOGBinHead& hd = host->Head;
    EXPECT_EQ(1, hd.Ver);
    EXPECT_EQ(55, hd.Magic);
    EXPECT_EQ(40, hd.HeadLen);
    EXPECT_EQ(10, hd.BodyLen);
    EXPECT_EQ(kSec, hd.Time.sec);
    EXPECT_EQ(kUsec, hd.Time.usec);
    EXPECT_EQ(i + 1, hd.Seq);
    EXPECT_EQ(77, hd.ID);
    EXPECT_EQ(5, hd.Cls);
    EXPECT_EQ(9, hd.Type);
    EXPECT_EQ(3, hd.BodyVer);
    EXPECT_EQ(0, memcmp(body, host->Data, 10));
  }
  EXPECT_EQ(0x00, (unsigned char)bytes[4]);  // BodyLen, big-endian
  EXPECT_EQ(0x0A, (unsigned char)bytes[7]);
}

TEST(YlogBinary, HeadOperations) {
  YLOGBinHead h = {1, 55, 0, 0, 0, {100, 5}, 7, 8, 9, 10, 11, 0};
  char buf[64];
  EXPECT_EQ(-1, ylogbin_hton(buf, 39, &h));
  const char body[4] = {'a', 'b', 'c', 'd'};
  errno = 0;
  // One byte short: 40 of head and 4 of body need 44.
  EXPECT_EQ(-1, ylogbin_pack(buf, 43, &h, body, 4));
  EXPECT_EQ(ERANGE, errno);
  EXPECT_EQ(-1, ylogbin_pack(buf, 64, &h, nullptr, 4));
  // Packing also fills in the lengths of h, which started at 0; the memcmp with the unpacked head
  // relies on that.
  ASSERT_EQ(44, ylogbin_pack(buf, 64, &h, body, 4));
  YLOGBinHead back;
  int total = 0, head_len = 0;
  EXPECT_EQ(-1, ylogbin_unpack_head(&back, buf, 39, &total));
  EXPECT_EQ(40, ylogbin_unpack_head(&back, buf, 44, &total));
  EXPECT_EQ(44, total);
  EXPECT_EQ(44, ylogbin_total_len(buf, 40, &head_len));
  EXPECT_EQ(40, head_len);
  EXPECT_EQ(0, memcmp(&h, &back, sizeof h));
  // crafted heads: shorter than their fields, or a negative body
  char bad[40];
  memcpy(bad, buf, 40);
  // The low byte of the head length, which now claims 8 bytes instead of 40.
  bad[3] = 8;
  EXPECT_EQ(-1, ylogbin_ntoh(&back, bad, 40));
  memcpy(bad, buf, 40);
  // The top byte of the big-endian body length, so 0x80 sets the sign bit.
  bad[4] = (char)0x80;
  EXPECT_EQ(-1, ylogbin_total_len(bad, 40, &head_len));

  YLOGBinFilter f;
  memset(&f, 0, sizeof f);
  EXPECT_EQ(0, ylogbin_filter_match(&h, &f));
  f.StartTime = 100;
  f.LastSec = 1;
  EXPECT_EQ(0, ylogbin_filter_match(&h, &f));
  f.StartTime = 101;
  EXPECT_EQ(-1, ylogbin_filter_match(&h, &f));
  // A LastSec of 0 turns the time rule off although StartTime is still 101, so the id alone
  // decides from here on.
  f.LastSec = 0;
  f.ID = {9, 1, 0, 0, 0, 0};
  EXPECT_EQ(-1, ylogbin_filter_match(&h, &f));
  f.ID = {8, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, ylogbin_filter_match(&h, &f));
}

TEST(YlogCall, HexAndRecordTexts) {
  FileCats f;
  f.add("hex", "")->MaxMsgSize = 8;
  f.add("rec", "");
  f.start();
  const unsigned char bytes[] = {0x01, 0xAB, 0xFF, 0x10, 0x22};
  YLOGEvent ev = {YLOG_PRIORITY_INFO, (const char*)bytes, 2, nullptr, 0, 0, 0, 0, 0};
  ylog_category_log_hex(f.cat("hex"), &ev);
  // Three bytes give 6 digits and a NUL, 7 in all; a fourth would need 9.
  ev.Length = 5;  // 11 bytes of text do not fit into 8: 3 bytes are kept
  ylog_category_log_hex(f.cat("hex"), &ev);
  YLOGBinTime t = {12345, 678};
  const YDRMeta* meta = ydr_get_meta_by_name(ylog_get_metalib(), "YLOGBinTime");
  EXPECT_EQ(-1, ylog_category_log_record(f.cat("rec"), &ev, meta, nullptr, sizeof t, 0));
  EXPECT_EQ(0, ylog_category_log_record(f.cat("rec"), &ev, meta, &t, sizeof t, 0));
  EXPECT_EQ("01AB01ABFF", f.bytes("hex"));
  std::string rec = f.reread("rec");
  EXPECT_NE(std::string::npos, rec.find("12345")) << rec;
  EXPECT_NE(std::string::npos, rec.find("678")) << rec;
}

}  // namespace
