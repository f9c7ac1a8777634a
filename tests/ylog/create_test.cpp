// Ready contexts: the built-in default configuration, one file category,
// destruction; and the client API's own log through ywzapi_log_init.
#include <gtest/gtest.h>
#include <process.h>

#include "ycltapi/ywzapi.h"
#include "../support/ydr_files.h"
#include "../ymng/ymng_test_util.h"
#include "ymng/ysm_ydr.h"
#include "ylog_test_util.h"

namespace {

// The result has no trailing backslash, so callers put one in front of the leaf name.
std::string exe_folder() {
  char exe[MAX_PATH];
  GetModuleFileNameA(NULL, exe, MAX_PATH);
  return std::string(exe, strrchr(exe, '\\') - exe);
}

TEST(YlogCreate, DefaultConfigurationOpensItsFilesAndRoutesRecords) {
  TempDataDir registry;  // the "text" category's ring lives there
  // Comes before ylog_create_default because that call already makes the "text" ring, even with
  // the ring switched off.
  ysm_ydr_config(0x18790314, 10, 10);
  // These files land beside the executable, not in a temporary folder. The process id keeps two
  // test runs at the same time from sharing them.
  std::string name = "ylogdef" + std::to_string(_getpid());
  std::string base = exe_folder() + "\\" + name;
  const char* suffixes[] = {".log", ".error", "_ybus.log", "_rundata.log", ".bill"};
  YLOGCtx* ctx = ylog_create_default(name.c_str());
  ASSERT_NE(nullptr, ctx);
  // Six categories but five files: "text" has a memory ring as its device and so no suffix in the
  // list.
  EXPECT_EQ(6, ctx->Count);
  for (const char* s : suffixes) EXPECT_TRUE(file_exists(base + s)) << s;
  YLOGCategoryInst* text = ylog_get_category(ctx, "text");
  ASSERT_NE(nullptr, text);
  // This link is why "via text" turns up in the .log file further down although "text" itself
  // writes to no file.
  EXPECT_EQ(ylog_get_category(ctx, "texttrace"), text->Forward);
  EXPECT_STREQ(("ysm-data://12/test:1.3.5.7/log/" + name + "/memlog").c_str(),
               text->Conf->Device.Device.Mem.uri);
  EXPECT_EQ(0, text->Conf->Device.Device.Mem.enable);
  ASSERT_EQ(1, text->DevReady);  // the ring is made although it is switched off
  const YLOGMemRing* ring = text->Dev.Dev.Mem.Ring;
  // The ring's head takes 36 bytes of the 10000000-byte block; the rest is record space.
  EXPECT_EQ(10000000 - 36, ring->Capacity);
  ylog_category_info(text, 1, 1, "via text");
  ylog_category_error(ylog_get_category(ctx, "texttrace.bus"), 0, 0, "bus");
  ylog_category_error(ylog_get_category(ctx, "bill"), 0, 0, "bill");
  // Dropped by priority before it reaches the device, which is why _rundata.log must be empty at
  // the end.
  ylog_category_debug(ylog_get_category(ctx, "data"), 0, 0, "above the context bound");
  EXPECT_EQ(0, ring->Count);
  // switched on by a reload, the ring takes the text and texttrace still
  // gets it scrambled once
  ConfPtr on(ylog_alloc_conf());
  // Starting from the same defaults and name leaves the ring's enable flag as the one difference
  // the reload brings.
  ASSERT_EQ(0, ylog_default_conf(on.get(), name.c_str()));
  on->CategoryList[0].Device.Device.Mem.enable = 1;
  ASSERT_EQ(0, ylog_reload_conf(ctx, on.get()));
  ylog_category_info(text, 1, 1, "into the ring");
  // The ring pointer was taken before the reload, so this also needs the reload to keep the
  // existing ring. Count goes from 0 to 1 because "via text" never entered it.
  EXPECT_EQ(1, ring->Count);
  // The ring was empty, so its first record starts directly behind the ring head.
  const YLOGMemRecord* rec = (const YLOGMemRecord*)((const char*)ring + YLOGMEM_RING_HEAD);
  // The body is the bare message, readable without unscrambling; BodyLen bounds it, not a
  // terminating zero.
  EXPECT_EQ("into the ring", std::string((const char*)rec + YLOGMEM_REC_HEAD, rec->BodyLen));
  // A successful destroy clears the caller's pointer, so the repeated call below gets a null
  // context and reports -1 instead of freeing twice.
  EXPECT_EQ(0, ylog_destroy(&ctx));
  EXPECT_EQ(nullptr, ctx);
  EXPECT_EQ(-1, ylog_destroy(&ctx));
  EXPECT_EQ(-1, ylog_destroy(nullptr));

  // The files are read only after the destroy, when the context has finished with them.
  std::string trace = join(unscramble_pieces(lwtest::ReadFileText(base + ".log")));
  EXPECT_NE(std::string::npos, trace.find("via text")) << trace;
  // The closing bracket and the line end show that the file copy carries the formatted prefix,
  // unlike the ring's copy of the same record. One unscrambling is enough to read it.
  EXPECT_NE(std::string::npos, trace.find("] into the ring\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("bus")) << "by LevelDispatch";
  EXPECT_NE(std::string::npos, join(unscramble_pieces(lwtest::ReadFileText(base + "_ybus.log"))).find("ERROR    bus"));
  // Two records of error level were logged, to "texttrace.bus" and "bill", yet this file stays
  // empty: the level alone does not send a record here.
  EXPECT_EQ("", lwtest::ReadFileText(base + ".error"));
  EXPECT_EQ("", lwtest::ReadFileText(base + "_rundata.log"));
  std::vector<std::string> bill = unscramble_pieces(lwtest::ReadFileText(base + ".bill"));
  // A record is scrambled in separate pieces, and the message is the middle one of three, so it
  // can be compared exactly.
  ASSERT_EQ(3u, bill.size());
  EXPECT_EQ("bill", bill[1]);
  for (const char* s : suffixes) DeleteFileA((base + s).c_str());

  // A name that steps out of the folder is refused, as is a null name.
  EXPECT_EQ(nullptr, ylog_create_default("..\\up"));
  EXPECT_EQ(nullptr, ylog_create_default(nullptr));
}

TEST(YlogCreate, FileCategoryKeepsPrioritiesUpToItsBound) {
  LogDir dir;
  // 0 stands for no bound, so both records are kept; 300 still admits error but drops trace.
  for (int priority : {0, 300}) {
    std::string path = dir / ("p" + std::to_string(priority) + ".log");
    YLOGCtx* ctx = ylog_create_file_category("one", priority, path.c_str(), 1, 0x800000, 1);
    ASSERT_NE(nullptr, ctx);
    YLOGCategoryInst* h = ylog_get_category(ctx, "one");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, h->Conf->MustSucc);
    EXPECT_EQ(10, h->Conf->Device.Device.File.Precision);
    ylog_category_error(h, 0, 0, "E;");
    ylog_category_trace(h, 0, 0, "T;");
    ylog_destroy(&ctx);
    std::string all;
    // The pieces around each message vary from run to run, so just the two known messages are
    // collected, in file order.
    for (auto& p : unscramble_pieces(lwtest::ReadFileText(path)))
      if (p == "E;" || p == "T;") all += p;
    EXPECT_EQ(priority ? "E;" : "E;T;", all) << priority;
  }
  std::string blocked = dir / "blocked.log";
  // A folder at the log's path makes opening the file fail, and the whole creation fails with it.
  CreateDirectoryA(blocked.c_str(), NULL);
  // Keeps the expected complaint out of the test output; the captured text is discarded.
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, ylog_create_file_category("one", 0, blocked.c_str(), 1, 0x800000, 1));
  testing::internal::GetCapturedStdout();

  YLOGConf* conf = ylog_make_file_conf("n", 0, "x.log", 2, 100, 0);
  ASSERT_NE(nullptr, conf);
  // The priority 0 passed in is stored as -1, the value for "no bound".
  EXPECT_EQ(-1, conf->PriorityLow);
  EXPECT_EQ(1, conf->Count);
  EXPECT_EQ(100, conf->CategoryList[0].Device.Device.File.SizeLimit);
  // The configuration belongs to the caller, who releases it with free; no context was made from
  // it.
  free(conf);
}

// a configuration file as a user writes it: only the members that matter
std::string conf_xml(const std::string& file, const char* fwd_b) {
  // fwd_b ends the forward chain when empty; "app" closes it into the loop app, app.sub, app. The
  // first category leaves out its PriorityLow, so tests can see the default.
  return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
         "<YLOGConf>\n"
         "  <PriorityLow>700</PriorityLow>\n"
         "  <Count>2</Count>\n"
         "  <CategoryList type=\"YLOGCategory\">\n"
         "    <Name>app</Name>\n"
         "    <ForwardCat>app.sub</ForwardCat>\n"
         "    <Device type=\"YLOGDevAny\">\n"
         "      <Type>YLOG_DEV_FILE</Type>\n"
         "      <Device type=\"YLOGDevSelector\">\n"
         "        <File type=\"YLOGDevFile\"><Pattern>" + file + "</Pattern><Precision>1</Precision></File>\n"
         "      </Device>\n"
         "    </Device>\n"
         "  </CategoryList>\n"
         "  <CategoryList type=\"YLOGCategory\">\n"
         "    <Name>app.sub</Name>\n"
         "    <PriorityLow>300</PriorityLow>\n"
         "    <ForwardCat>" + std::string(fwd_b) + "</ForwardCat>\n"
         "  </CategoryList>\n"
         "</YLOGConf>\n";
}

TEST(YlogCreate, FromAnXmlConfigurationFile) {
  LogDir dir;
  std::string xml = dir / "conf.xml", log = dir / "app.log";
  write_file(xml, conf_xml(log, ""));
  ConfPtr conf(ylog_alloc_conf());
  ASSERT_EQ(0, ylog_load_conf_file(conf.get(), xml.c_str()));
  // From here on, members absent from the XML, such as Magic, PriorityHigh, Format and SizeLimit,
  // must hold their defaults, while those written there keep the file's values.
  EXPECT_EQ(1548, conf->Magic);
  EXPECT_EQ(-1, conf->PriorityHigh);
  EXPECT_EQ(700, conf->PriorityLow);
  EXPECT_EQ(2, conf->Count);
  const YLOGCategory& app = conf->CategoryList[0];
  EXPECT_STREQ("app", app.Name);
  EXPECT_STREQ("[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n", app.Format);
  EXPECT_EQ(8192, app.MaxMsgSize);
  EXPECT_EQ(-1, app.PriorityLow);
  EXPECT_EQ(YLOG_DEV_FILE, app.Device.Type);
  EXPECT_STREQ(log.c_str(), app.Device.Device.File.Pattern);
  EXPECT_EQ(10000000, app.Device.Device.File.SizeLimit);
  EXPECT_EQ(300, conf->CategoryList[1].PriorityLow);

  YLOGCtx* ctx = ylog_create_from_file(xml.c_str());
  ASSERT_NE(nullptr, ctx);
  YLOGCategoryInst* a = ylog_get_category(ctx, "app");
  // Forward and Parent run in opposite directions here: "app" forwards to "app.sub" by
  // configuration, while "app.sub" has "app" as parent by its dotted name.
  EXPECT_EQ(ylog_get_category(ctx, "app.sub"), a->Forward);
  EXPECT_EQ(a, ylog_get_category(ctx, "app.sub")->Parent);
  ylog_category_info(a, 0, 0, "from xml");
  // "app" sets no bound of its own, so the context's 700 decides: info passes and trace does not.
  ylog_category_trace(a, 0, 0, "above the bound");
  ylog_destroy(&ctx);
  std::string text = join(unscramble_pieces(lwtest::ReadFileText(log)));
  EXPECT_NE(std::string::npos, text.find("] from xml\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("above")) << text;

  // a forward loop, a missing file and a broken file give no context
  write_file(xml, conf_xml(log, "app"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, ylog_create_from_file(xml.c_str()));
  EXPECT_EQ("ylog conf forward category form loop 1\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, ylog_create_from_file((dir / "none.xml").c_str()));
  // The text stops inside the Name element, so the category is never closed.
  write_file(xml, "<YLOGConf><Count>2</Count><CategoryList type=\"YLOGCategory\"><Name>x");
  EXPECT_EQ(nullptr, ylog_create_from_file(xml.c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("input ylog conf file err:")) << out;
  // a count is what the file holds, whatever its Count says
  std::string big = conf_xml(log, "");
  // 16 is the length of "<Count>2</Count>", so exactly that element is replaced.
  big.replace(big.find("<Count>2</Count>"), 16, "<Count>200</Count>");
  write_file(xml, big);
  YLOGCtx* over = ylog_create_from_file(xml.c_str());
  ASSERT_NE(nullptr, over);
  // The file has two CategoryList elements, so the claimed 200 is ignored.
  EXPECT_EQ(2, over->Count);
  if (over) ylog_destroy(&over);
}

// The callback takes a va_list, so this wraps a variable argument list for it the way a
// printf-like caller would.
int log_through(HWZCLT h, int priority, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = ywzapi_default_log_callback(h, priority, nullptr, format, ap);
  va_end(ap);
  return r;
}

TEST(YwzapiLog, InitWritesTheClientApisRecordsThroughItsCategory) {
  LogDir dir;
  HWZCLT h = nullptr;
  ASSERT_EQ(0, ywzapi_create(&h));
  EXPECT_EQ(0, log_through(h, 300, "%s:%d:%s()", "before.c", 1, "nil"));  // no category yet: nothing
  EXPECT_EQ(-1, ywzapi_log_init(nullptr, 0, nullptr));
  std::string blocked = dir / "blocked.log";
  CreateDirectoryA(blocked.c_str(), NULL);
  testing::internal::CaptureStdout();
  // -2 tells a log that could not be opened from the -1 for a null handle. The handle stays
  // usable: the next init on it succeeds.
  EXPECT_EQ(-2, ywzapi_log_init(h, 0, blocked.c_str()));
  testing::internal::GetCapturedStdout();
  std::string path = dir / "api.log";
  ASSERT_EQ(0, ywzapi_log_init(h, 300, path.c_str()));
  EXPECT_EQ(0, log_through(h, 300, "%s:%d:%s()", "ywzapi.c", 42, "nil"));
  // A record dropped by the bound counts as success, not as an error.
  EXPECT_EQ(0, log_through(h, 700, "%s:%d:%s()", "frame.c", 7, "nil"));  // above the bound
  EXPECT_EQ(-1, log_through(nullptr, 300, "x"));
  EXPECT_EQ(0, ywzapi_free(&h));  // frees the log context: the file is complete and closed
  std::string text = join(unscramble_pieces(lwtest::ReadFileText(path)));
  EXPECT_NE(std::string::npos, text.find("ywzapi.c:42:nil()")) << text;
  EXPECT_EQ(std::string::npos, text.find("frame.c")) << text;
  // Windows refuses to delete a file that is open without delete sharing, so this also checks that
  // ywzapi_free closed it.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

}  // namespace
