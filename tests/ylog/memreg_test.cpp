// The memory device in the shared-memory registry: records logged in one
// process and read from a second one, a ring taken over and dumped by a new
// context, a clone's own ring, and the dump of a configuration file's rings.
#include <gtest/gtest.h>

#include "../support/ydr_files.h"
#include "../ymng/ymng_test_util.h"
#include "ylog_test_util.h"
#include "ymng/ymib.h"
#include "ymng/ysm_ydr.h"

namespace {

// Logs into a ring held in a named shared-memory block, then checks the ring's fields and the text
// a dump of it writes. The fixture's conf() describes one category on the block kUri; initialising
// a context attaches the ring, log calls add records, and a dump made by a child process, a second
// context or an XML file is read back through dumped(). The last test instead loads its
// configuration from a registered memory entry.
const char kUri[] = "ysm-data://12/test:1.3.5.7/log/app/memlog";
const int kBlock = 64 * 1024;

// the child: dumps the ring named by its first argument into its second
const bool child_dumps = RegisterChildRole("dump", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  YLOGDevMem conf;
  memset(&conf, 0, sizeof conf);
  snprintf(conf.uri, sizeof conf.uri, "%s", args[0].c_str());
  snprintf(conf.Pattern, sizeof conf.Pattern, "%s", args[1].c_str());
  // The parent test sees this as the child's exit code: 0 for a dump, 1 for a failed one, 2 for a
  // wrong argument count.
  return ylogmem_dump_uri(&conf) == 0 ? 0 : 1;
});

// the record bodies of a dump file, in file order
std::vector<std::string> dumped(const std::string& path) {
  std::vector<std::string> out;
  std::string text = lwtest::ReadFileText(path);
  // The first line holds the totals, so reading starts after its newline; a text without one gives
  // an empty list.
  size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    // "[stamp]:[file:line][func()][PRIORITY]" then the body
    size_t func = line.find("()][");
    size_t prio = func == std::string::npos ? func : line.find(']', func + 3);
    out.push_back(prio == std::string::npos ? line : line.substr(prio + 1));
    at = end;
  }
  return out;
}

struct MemoryCategory : testing::Test {
  void SetUp() override { ysm_ydr_config(0x18790314, 10, 10); }
  // Each configuration made here names the same block, so a second context meets the ring of the
  // first; only the dump file and the size can differ.
  ConfPtr conf(const std::string& dump, int size = kBlock) {
    ConfPtr c = new_conf();
    YLOGCategory* m = add_cat(c.get(), "m", YLOG_DEV_MEM);
    YLOGDevMem* mem = &m->Device.Device.Mem;
    mem->enable = 1;
    snprintf(mem->uri, sizeof mem->uri, "%s", kUri);
    mem->BuffSize = size;
    snprintf(mem->Pattern, sizeof mem->Pattern, "%s", dump.c_str());
    return c;
  }
  TempDataDir data_;
  LogDir dir_;
};

TEST_F(MemoryCategory, RecordsAreReadFromASecondProcess) {
  ConfPtr c = conf(dir_ / "first.memlog");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  YLOGCategoryInst* m = &ctx.ctx->Handles[0];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, ylog_category_info(m, 0, 0, "record %d", i));
  const YLOGMemRing* ring = m->Dev.Dev.Mem.Ring;
  ASSERT_NE(nullptr, ring);
  EXPECT_EQ(3, ring->Count);
  // The ring's own head takes 36 bytes of the block: 65536 - 36 = 65500 are left for records.
  EXPECT_EQ(kBlock - 36, ring->Capacity);
  std::string out = dir_ / "child.memlog";
  ASSERT_EQ(0u, RunChild("dump", {kUri, out}));
  EXPECT_EQ((std::vector<std::string>{"record 2", "record 1", "record 0"}), dumped(out));
  // Each record counts 544 bytes besides its 8 characters of body, so three make 3 * 552 = 1656.
  EXPECT_NE(std::string::npos, lwtest::ReadFileText(out).find("#####TotalPacket(3) TotalBytes(" + std::to_string(3 * (544 + 8)) + ")####\n"));
  // a second process that names no block gets the message and -1
  EXPECT_EQ(1u, RunChild("dump", {"ysm-data://12/test:1.3.5.7/log/none/memlog", out}));
}

TEST_F(MemoryCategory, ANewContextDumpsTheOldRingAndStartsAfresh) {
  ConfPtr c = conf(dir_ / "first.memlog");
  Ctx first;
  ASSERT_EQ(0, first.init(c.get()));
  ylog_category_error(&first.ctx->Handles[0], 0, 0, "old one");
  ylog_category_error(&first.ctx->Handles[0], 0, 0, "old two");
  ConfPtr c2 = conf(dir_ / "taken.memlog");
  Ctx second;
  // The first context is still alive. This init writes the records it finds in the block to its
  // own Pattern file, newest first, and then empties the ring.
  ASSERT_EQ(0, second.init(c2.get()));
  EXPECT_EQ((std::vector<std::string>{"old two", "old one"}), dumped(dir_ / "taken.memlog"));
  const YLOGMemRing* ring = second.ctx->Handles[0].Dev.Dev.Mem.Ring;
  EXPECT_EQ(0, ring->Count);
  EXPECT_EQ(ring->Start, ring->End);
}

TEST_F(MemoryCategory, ACloneWritesARingOfItsOwn) {
  ConfPtr c = conf(dir_ / "m.memlog");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  ASSERT_EQ(0, ylog_clone_category(&ctx.ctx->Handles[0], "m2"));
  YLOGCategoryInst* m = ylog_get_category(ctx.ctx, "m");
  YLOGCategoryInst* m2 = ylog_get_category(ctx.ctx, "m2");
  ylog_category_info(m, 0, 0, "source");
  ylog_category_info(m2, 0, 0, "clone");
  // With one ring for both, each count below would be 2 instead of 1.
  ASSERT_NE(m->Dev.Dev.Mem.Ring, m2->Dev.Dev.Mem.Ring);
  EXPECT_EQ(1, m->Dev.Dev.Mem.Ring->Count);
  EXPECT_EQ(1, m2->Dev.Dev.Mem.Ring->Count);
}

TEST_F(MemoryCategory, BlocksTooSmallForARecordAreRefused) {
  // 36 + 544 = 580 bytes hold the ring head and the fixed part of one record, but no byte of a
  // body.
  ConfPtr c = conf(dir_ / "m.memlog", 36 + 544);
  Ctx ctx;
  EXPECT_EQ(-3, ctx.init(c.get()));
}

TEST_F(MemoryCategory, DumpsTheRingsOfAConfigurationFile) {
  ConfPtr c = conf(dir_ / "m.memlog");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  ylog_category_info(&ctx.ctx->Handles[0], 0, 0, "kept in the ring");
  std::string xml = dir_ / "conf.xml";
  // BuffSize is 0 in this file and the dump still succeeds: the uri finds the block and the
  // Pattern names the output.
  write_file(xml,
             "<YLOGConf><Count>1</Count><CategoryList type=\"YLOGCategory\"><Name>m</Name>"
             "<Device type=\"YLOGDevAny\"><Type>YLOG_DEV_MEM</Type><Device type=\"YLOGDevSelector\">"
             "<Mem type=\"YLOGDevMem\"><uri>" + std::string(kUri) + "</uri><BuffSize>0</BuffSize><Pattern>" +
                 (dir_ / "fromconf.memlog") + "</Pattern></Mem></Device></Device></CategoryList></YLOGConf>");
  EXPECT_EQ(0, ylogmem_dump_conf_file(xml.c_str()));
  EXPECT_EQ((std::vector<std::string>{"kept in the ring"}), dumped(dir_ / "fromconf.memlog"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, ylogmem_dump_conf_file((dir_ / "none.xml").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  // GBK: "从文件（" ... "）初始化日志配置失败，请检查文件是否正确"
  EXPECT_NE(std::string::npos, out.find("\xB4\xD3\xCE\xC4\xBC\xFE\xA3\xA8" + (dir_ / "none.xml") + "\xA3\xA9")) << out;
}

TEST_F(MemoryCategory, ConfigurationsKeptInAMib) {
  YMib* mib = nullptr;
  int size = ymib_align_page((int)sizeof(YLOGConf) + 128);
  ASSERT_EQ(0, ymib_create(&mib, (dir_ / "mib").c_str(), 4, 20480 + size + 4096));
  YMIBData q{};
  strcpy(q.Domain, "app");
  strcpy(q.Name, "log");
  q.Size = (int)sizeof(YLOGConf);
  // Registering has to come before the copy into q.Data, which is null until then.
  ASSERT_EQ(0, ymib_register(mib, &q));
  ConfPtr kept = new_conf();
  add_cat(kept.get(), "from_mib")->MaxMsgSize = 0;
  memcpy(q.Data, kept.get(), sizeof(YLOGConf));
  YMIBData small{};
  strcpy(small.Domain, "app");
  strcpy(small.Name, "small");
  small.Size = 100;
  ASSERT_EQ(0, ymib_register(mib, &small));

  // The domain matches although its case differs. The result is a heap copy, which ConfPtr frees.
  ConfPtr conf(ylog_conf_from_mib(mib, "APP", "log"));
  ASSERT_NE(nullptr, conf);
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(conf.get()));  // writes MaxMsgSize into the copy, not the shared block
  EXPECT_EQ(8192, conf->CategoryList[0].MaxMsgSize);
  EXPECT_EQ(0, ((YLOGConf*)q.Data)->CategoryList[0].MaxMsgSize);
  EXPECT_NE(nullptr, ylog_get_category(ctx.ctx, "from_mib"));
  // 100 bytes cannot hold a YLOGConf, so this entry gives null, as do an unknown name and a null
  // registry.
  EXPECT_EQ(nullptr, ylog_conf_from_mib(mib, "app", "small"));
  EXPECT_EQ(nullptr, ylog_conf_from_mib(mib, "app", "none"));
  EXPECT_EQ(nullptr, ylog_conf_from_mib(nullptr, "app", "log"));
  ymib_free(&mib);
}

}  // namespace
