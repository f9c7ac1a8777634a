// Contexts from small configurations: magic and counts, parents and forward
// links, the forward check, tolerated device failures, cloning, reloading and
// the priority names.
#include <gtest/gtest.h>

#include "ylog_test_util.h"

namespace {

TEST(YlogInit, RefusesAWrongMagicAndLeavesTheContextAlone) {
  ConfPtr c = new_conf();
  // The rest of the configuration is left as new_conf made it, so the magic alone causes the
  // refusal.
  c->Magic = 1547;
  YLOGCtx* ctx = ylog_alloc_ctx();
  // The fill lets the checks below see whether the refused call wrote to the context before it
  // looked at the magic.
  memset(ctx, 0x5A, sizeof *ctx);
  EXPECT_EQ(-1, ylog_init(ctx, c.get()));
  EXPECT_EQ(0x5A5A5A5A, ctx->Count);
  EXPECT_EQ(0x5A, (unsigned char)ctx->Host[0]);
  // After the fill the pointers in the context are garbage, so it is given back with a plain free
  // and its handles are not released.
  free(ctx);
}

TEST(YlogInit, RefusesCountsAboveTheirArrays) {
  struct Case {
    const char* what;
    // Each function spoils one count in a configuration that is otherwise usable, so the refusal
    // can be traced to it. 129 is one more than the 128 categories a context can hold.
    void (*spoil)(YLOGConf*);
  } cases[] = {
      {"categories", [](YLOGConf* c) { c->Count = 129; }},
      {"negative categories", [](YLOGConf* c) { c->Count = -1; }},
      {"filters", [](YLOGConf* c) { c->CategoryList[0].Filter.Count = 33; }},
      {"vector elements",
       [](YLOGConf* c) {
         c->CategoryList[0].Device.Type = YLOG_DEV_VEC;
         c->CategoryList[0].Device.Device.Vec.Count = 33;
       }},
      {"element filters",
       [](YLOGConf* c) {
         c->CategoryList[0].Device.Type = YLOG_DEV_VEC;
         // The vector's own count is valid here, so the check has to go down into element 0 to
         // find the bad filter count.
         c->CategoryList[0].Device.Device.Vec.Count = 1;
         c->CategoryList[0].Device.Device.Vec.Elements[0].FilterVec.Count = 40;
       }},
  };
  for (const Case& k : cases) {
    ConfPtr c = new_conf();
    add_cat(c.get(), "a");
    k.spoil(c.get());
    Ctx ctx;
    EXPECT_EQ(-1, ctx.init(c.get())) << k.what;
  }
}

TEST(YlogInit, EmptyConfigurationAndDefaults) {
  ConfPtr c = new_conf();
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  EXPECT_EQ(0, ctx.ctx->Count);
  // A lookup in an empty context gives null, the same answer as for an unknown name.
  EXPECT_EQ(nullptr, ylog_get_category(ctx.ctx, "a"));
  EXPECT_STREQ("0.0.0.0", ctx.ctx->Host);
  EXPECT_STREQ("unknown", ctx.ctx->Module);

  ConfPtr d = new_conf();
  add_cat(d.get(), "a")->MaxMsgSize = 0;
  Ctx ctx2;
  ASSERT_EQ(0, ctx2.init(d.get()));
  // The default is written into the caller's configuration: the context works on that object and
  // not on a copy.
  EXPECT_EQ(8192, d->CategoryList[0].MaxMsgSize);
  // The handle points into the configuration, which must therefore outlive the context. Declaring
  // the configuration before the context, as these tests do, destroys them in the right order.
  EXPECT_EQ(&d->PriorityLow, ctx2.ctx->Handles[0].GlobalLow);
}

TEST(YlogInit, ParentsByDottedNameIgnoringCase) {
  ConfPtr c = new_conf();
  // The parent's name is the part before the last dot: "a.b.c" belongs to "a.b", and "A.B.d" finds
  // the same parent although its case differs. For ".x" that part is empty, so it has none.
  for (const char* n : {"a", "a.b", "a.b.c", ".x", "A.B.d", "zz"}) add_cat(c.get(), n);
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  struct {
    const char* name;
    const char* parent;
  } expect[] = {{"a", nullptr}, {"a.b", "a"}, {"a.b.c", "a.b"}, {".x", nullptr}, {"A.B.d", "a.b"}, {"zz", nullptr}};
  for (auto& e : expect) {
    YLOGCategoryInst* h = ylog_get_category(ctx.ctx, e.name);
    ASSERT_NE(nullptr, h) << e.name;
    if (e.parent)
      EXPECT_EQ(ylog_get_category(ctx.ctx, e.parent), h->Parent) << e.name;
    else
      EXPECT_EQ(nullptr, h->Parent) << e.name;
  }
  EXPECT_EQ(ylog_get_category(ctx.ctx, "a.b"), ylog_get_category(ctx.ctx, "A.b"));
}

TEST(YlogInit, ForwardLinksAndTheForwardCheck) {
  struct Cat {
    const char* name;
    int type;
    const char* fwd;
  };
  // In the loop behind a head, the walk from h goes a, b, c, a and never comes back to h, so a
  // check that looked just for its starting point would not end. Memory is refused as the target
  // of a forward but may start a chain.
  struct Case {
    const char* what;
    std::vector<Cat> cats;
    int result;
    // Both refusals share one message text; the number at its end tells a loop, 1, from a forward
    // into memory, 2.
    int printed_code;  // 0: nothing printed
  } cases[] = {
      {"self forward is not linked", {{"a", 0, "a"}}, 0, 0},
      {"chain a b c", {{"a", 0, "b"}, {"b", 0, "C"}, {"c", 0, ""}}, 0, 0},
      {"loop a b a", {{"a", 0, "b"}, {"b", 0, "a"}}, YLOG_ERR_FORWARD, 1},
      {"loop behind a head", {{"h", 0, "a"}, {"a", 0, "b"}, {"b", 0, "c"}, {"c", 0, "a"}}, YLOG_ERR_FORWARD, 1},
      {"memory after a file", {{"a", YLOG_DEV_FILE, "m"}, {"m", YLOG_DEV_MEM, ""}}, YLOG_ERR_FORWARD, 2},
      {"memory heads a chain", {{"m", YLOG_DEV_MEM, "a"}, {"a", 0, ""}}, 0, 0},
      {"unknown forward name", {{"a", 0, "nobody"}}, 0, 0},
  };
  for (const Case& k : cases) {
    ConfPtr c = new_conf();
    c->DelayInit = 1;  // the check alone: no device is opened
    for (const Cat& cat : k.cats) add_cat(c.get(), cat.name, cat.type, cat.fwd);
    Ctx ctx;
    // The check reports to standard output and not through the return value alone, so the output
    // is captured around the call.
    testing::internal::CaptureStdout();
    int r = ctx.init(c.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.result, r) << k.what;
    if (k.printed_code)
      EXPECT_EQ("ylog conf forward category form loop " + std::to_string(k.printed_code) + "\n", out) << k.what;
    else
      EXPECT_EQ("", out) << k.what;
    if (r == 0) {
      for (size_t i = 0; i < k.cats.size(); ++i) {
        YLOGCategoryInst* h = &ctx.ctx->Handles[i];
        // No link is expected for an empty name or a category's own name. An unknown name such as
        // "nobody" makes the lookup return null, which is the expected link as well, and "C" finds
        // "c".
        YLOGCategoryInst* want = *k.cats[i].fwd && strcmp(k.cats[i].fwd, k.cats[i].name)
                                     ? ylog_get_category(ctx.ctx, k.cats[i].fwd)
                                     : nullptr;
        EXPECT_EQ(want, h->Forward) << k.what << " " << k.cats[i].name;
      }
    } else {
      EXPECT_EQ(0, ctx.ctx->Count) << k.what;
      // Four is the size of the largest case, so this covers each handle a refused configuration
      // could have touched.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(nullptr, ctx.ctx->Handles[i].MsgBuf) << k.what;
    }
  }
}

// a folder in the way of the log file makes opening it fail
TEST(YlogInit, DeviceFailuresAreToleratedOnlyWhenAllowed) {
  LogDir dir;
  std::string file = dir / "blocked.log";
  CreateDirectoryA(file.c_str(), NULL);
  struct Case {
    // A failed open is let pass when errors are suppressed and the category does not insist on
    // success. With suppress 1 and must 1 the category's demand wins, and the start fails.
    int suppress, must;
    int result;
  } cases[] = {{0, 0, YLOG_ERR_FILE_OPEN}, {1, 1, YLOG_ERR_FILE_OPEN}, {1, 0, 0}};
  // The order of the cases matters: the tolerated one removes the blocking folder, so it has to
  // come last.
  for (const Case& k : cases) {
    ConfPtr c = new_conf();
    c->SuppressError = k.suppress;
    YLOGCategory* cat = add_cat(c.get(), "f");
    set_file(cat, file);
    cat->MustSucc = k.must;
    Ctx ctx;
    testing::internal::CaptureStdout();
    EXPECT_EQ(k.result, ctx.init(c.get()));
    std::string out = testing::internal::GetCapturedStdout();
    if (k.result) {
      EXPECT_EQ("open log file " + file + " fail\n", out);
      continue;
    }
    YLOGCategoryInst* h = ylog_get_category(ctx.ctx, "f");
    EXPECT_EQ(0, h->DevReady);
    // Writing to a device that is not ready tries to open it again. The folder is still there, so
    // the record is dropped and the category stays unready.
    ylog_category_info(h, 0, 0, "lost");
    EXPECT_EQ(0, h->DevReady);
    // the obstacle gone, the next record opens the file
    RemoveDirectoryA(file.c_str());
    ylog_category_info(h, 0, 0, "kept");
    EXPECT_EQ(1, h->DevReady);
    // The handles are released before the file is read, and ready is cleared to tell the helper
    // that this is done.
    ylog_release_handles(ctx.ctx);
    ctx.ready = false;
    // Exactly "kept" shows that the dropped record was not stored and written later.
    EXPECT_EQ("kept", lwtest::ReadFileText(file));
  }
}

TEST(YlogClone, FilePartsGoIntoPatterns) {
  struct Case {
    const char* pattern;
    // In the part after the last slash or backslash, the text from the last dot on is replaced by
    // "_net2.log": "c.d.e" gives "c.d_net2.log". Without a dot, or with nothing there, that whole
    // part becomes "net2.log". The dot in the folder "a.b" does not count.
    const char* cloned;
  } cases[] = {
      {"log/net.log", "log/net_net2.log"},
      {"log/", "log/net2.log"},
      {"plain", "net2.log"},
      {"c:\\x\\y", "c:\\x\\net2.log"},
      {"a.b/c.d.e", "a.b/c.d_net2.log"},
  };
  for (const Case& k : cases) {
    ConfPtr c = new_conf();
    c->DelayInit = 1;
    set_file(add_cat(c.get(), "net"), k.pattern);
    Ctx ctx;
    ASSERT_EQ(0, ctx.init(c.get()));
    ASSERT_EQ(0, ylog_clone_category(&ctx.ctx->Handles[0], "net2"));
    YLOGCategoryInst* h = ylog_get_category(ctx.ctx, "net2");
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ(k.cloned, h->Conf->Device.Device.File.Pattern) << k.pattern;
    EXPECT_STREQ(k.pattern, c->CategoryList[0].Device.Device.File.Pattern);
    // The clone is added to the configuration the context was started with, so the caller's own
    // count grows from 1 to 2.
    EXPECT_EQ(2, c->Count);
    EXPECT_EQ(&ctx.ctx->Handles[0], h->Origin);
    // Sharing the message buffer would let records of the clone and its origin overwrite each
    // other.
    EXPECT_NE(ctx.ctx->Handles[0].MsgBuf, h->MsgBuf);
  }
}

TEST(YlogClone, VectorFileElementsAndMemoryRings) {
  ConfPtr c = new_conf();
  c->DelayInit = 1;
  YLOGCategory* v = add_cat(c.get(), "vec", YLOG_DEV_VEC);
  v->Device.Device.Vec.Count = 3;
  YLOGDevElement* e = v->Device.Device.Vec.Elements;
  e[0].Type = YLOG_DEV_FILE;
  strcpy(e[0].Device.File.Pattern, "log/a.log");
  e[1].Type = YLOG_DEV_NET;
  strcpy(e[1].Device.Net.Url, "udp://127.0.0.1:9");
  e[2].Type = YLOG_DEV_FILE;
  strcpy(e[2].Device.File.Pattern, "log/b.log");
  YLOGCategory* m = add_cat(c.get(), "mem", YLOG_DEV_MEM);
  strcpy(m->Device.Device.Mem.uri, "ysm-data://12/test:1.3.5.7/log/app/memlog");
  strcpy(m->Device.Device.Mem.Pattern, "app.memlog");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  ASSERT_EQ(0, ylog_clone_category(ylog_get_category(ctx.ctx, "vec"), "v2"));
  ASSERT_EQ(0, ylog_clone_category(ylog_get_category(ctx.ctx, "mem"), "m2"));
  const YLOGDevElement* ce = ylog_get_category(ctx.ctx, "v2")->Conf->Device.Device.Vec.Elements;
  // File elements get a number besides the name, so two of them cannot end up in one file. It
  // counts files and not elements: the third element gets 1, because the net element between them
  // is copied unchanged and takes no number.
  EXPECT_STREQ("log/a_v2_0.log", ce[0].Device.File.Pattern);
  EXPECT_STREQ("udp://127.0.0.1:9", ce[1].Device.Net.Url);
  EXPECT_STREQ("log/b_v2_1.log", ce[2].Device.File.Pattern);
  // the clone's name is part of its block's identity: it gets a ring of its own
  const YLOGDevMem* cm = &ylog_get_category(ctx.ctx, "m2")->Conf->Device.Device.Mem;
  EXPECT_STREQ("ysm-data://12/test:1.3.5.7/log/m2/memlog", cm->uri);
  EXPECT_STREQ("app_m2.log", cm->Pattern);
}

TEST(YlogClone, RefusesNamesInUseOrUnfitAndAFullContext) {
  ConfPtr c = new_conf();
  c->DelayInit = 1;
  add_cat(c.get(), "a");
  add_cat(c.get(), "b");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  YLOGCategoryInst* a = &ctx.ctx->Handles[0];
  // A clone's name becomes part of a file name, so path separators, a colon, ".." and the empty
  // name are refused. "B" is refused because names in use are compared without regard to case.
  for (const char* bad : {"b", "B", "..", "..\\up", "x/y", "c:z", ""})
    EXPECT_EQ(-1, ylog_clone_category(a, bad)) << bad;
  EXPECT_EQ(-1, ylog_clone_category(nullptr, "n"));
  EXPECT_EQ(-1, ylog_clone_category(a, nullptr));
  // The count starts at 2 because a and b hold two of the 128 places, so 126 clones fill the
  // context. After that the result is -2, which callers can tell from the -1 for an unfit name.
  for (int i = 2; i < YLOG_MAX_CATEGORY; ++i) ASSERT_EQ(0, ylog_clone_category(a, ("c" + std::to_string(i)).c_str()));
  EXPECT_EQ(-2, ylog_clone_category(a, "more"));
  EXPECT_EQ(128, c->Count);
}

TEST(YlogReload, BoundsFiltersAndTheMemorySwitch) {
  ConfPtr c = new_conf();
  c->DelayInit = 1;
  add_cat(c.get(), "a");
  add_cat(c.get(), "m", YLOG_DEV_MEM);
  add_cat(c.get(), "keep")->PriorityLow = 123;
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  // The clone has settings of its own, and the new configuration below does not name it, so new
  // values can reach it just through its origin.
  ASSERT_EQ(0, ylog_clone_category(&ctx.ctx->Handles[0], "a2"));

  ConfPtr n = new_conf();
  n->PriorityHigh = 100;
  n->PriorityLow = 700;
  YLOGCategory* na = add_cat(n.get(), "a");
  na->PriorityHigh = 200;
  na->PriorityLow = 300;
  na->Filter.Count = 1;
  na->Filter.Filters[0].IDFilter.Start = 5;
  na->Filter.Filters[0].IDFilter.Count = 1;
  add_cat(n.get(), "m", YLOG_DEV_MEM)->Device.Device.Mem.enable = 1;
  add_cat(n.get(), "KEEP")->PriorityLow = 999;  // names match case-sensitively here
  ASSERT_EQ(0, ylog_reload_conf(ctx.ctx, n.get()));

  // The new values are copied into the configuration in use, so the pointers the handles hold into
  // it stay valid.
  EXPECT_EQ(100, c->PriorityHigh);
  EXPECT_EQ(700, c->PriorityLow);
  for (const char* name : {"a", "a2"}) {  // the clone follows its origin
    const YLOGCategory* k = ylog_get_category(ctx.ctx, name)->Conf;
    EXPECT_EQ(200, k->PriorityHigh) << name;
    EXPECT_EQ(300, k->PriorityLow) << name;
    EXPECT_EQ(1, k->Filter.Count) << name;
    EXPECT_EQ(5, k->Filter.Filters[0].IDFilter.Start) << name;
  }
  EXPECT_EQ(1, ylog_get_category(ctx.ctx, "m")->Conf->Device.Device.Mem.enable);
  // A category without a partner in the new configuration keeps its values, and the reload still
  // reports success.
  EXPECT_EQ(123, ylog_get_category(ctx.ctx, "keep")->Conf->PriorityLow);
}

TEST(YlogPriority, NamesAndValues) {
  struct {
    // Names stand for ranges, not single values: -1, 0 and 99 are all FATAL. From 1000 up, and far
    // below zero as at -150, there is no name.
    int value;
    const char* name;
  } names[] = {{0, "FATAL"},  {-1, "FATAL"},    {99, "FATAL"},      {300, "ERROR"}, {800, "TRACE"},
               {950, "NOTSET"}, {1000, "UNKNOWN"}, {5000, "UNKNOWN"}, {-150, "UNKNOWN"}};
  for (auto& k : names) EXPECT_STREQ(k.name, ylog_priority_name(k.value)) << k.value;
  struct {
    // Case is ignored, and a text matches if it begins with a known name, so "fatalism" gives 0
    // like FATAL. The empty text begins with none and gives 1000, the same as null.
    const char* text;
    int value;
  } values[] = {{"warning", 400}, {"WARN", 400}, {"info", 600}, {"x", 1000}, {"", 1000}, {"fatalism", 0}};
  for (auto& k : values) EXPECT_EQ(k.value, ylog_priority_from_name(k.text)) << k.text;
  EXPECT_EQ(1000, ylog_priority_from_name(nullptr));
}

TEST(YlogSetters, CategoryAndContextFields) {
  ConfPtr c = new_conf();
  c->DelayInit = 1;
  add_cat(c.get(), "a");
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  YLOGCategoryInst* a = &ctx.ctx->Handles[0];
  // At 300 characters the text is too long for either field. Both setters cut it to 127 and still
  // return 0, so a caller cannot learn of the cut from the result.
  std::string long_text(300, 'h');
  EXPECT_EQ(0, ylog_set_host(ctx.ctx, long_text.c_str()));
  EXPECT_EQ(127u, strlen(ctx.ctx->Host));
  EXPECT_EQ(-1, ylog_set_module(ctx.ctx, nullptr));
  EXPECT_EQ(0, ylog_set_priority(ctx.ctx, 1, 2));
  // The category sees the new bound at once, because its pointer leads to the value that was
  // changed.
  EXPECT_EQ(2, *a->GlobalLow);
  EXPECT_EQ(0, ylog_category_set_format(a, long_text.c_str()));
  EXPECT_EQ(127u, strlen(a->Conf->Format));
  EXPECT_EQ(-1, ylog_category_set_priority(nullptr, 1, 2));
  EXPECT_EQ(ctx.ctx, ylog_category_ctx(a));
  void* p = malloc(4);
  // The function takes the pointer's address so that it can set it to null; a second call then
  // finds null and returns -1 instead of freeing twice.
  EXPECT_EQ(0, ylog_free(&p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(-1, ylog_free(&p));
}

TEST(YlogPlainFile, OnlyUnfilteredPlainFiles) {
  ConfPtr c = new_conf();
  // Without this the context would create the log files in the working directory; the lookups
  // below depend on the configuration alone.
  c->DelayInit = 1;
  set_file(add_cat(c.get(), "plain"), "p.log");
  set_file(add_cat(c.get(), "rotating"), "r.log", 0, 2);
  YLOGCategory* f = add_cat(c.get(), "filtered");
  set_file(f, "f.log");
  // The count alone makes the category a filtered one; the filter's own fields are left as they
  // were.
  f->Filter.Count = 1;
  YLOGCategory* v = add_cat(c.get(), "vec", YLOG_DEV_VEC);
  // A vector qualifies too when, as here, it holds one file element without filters.
  v->Device.Device.Vec.Count = 1;
  v->Device.Device.Vec.Elements[0].Type = YLOG_DEV_FILE;
  v->Device.Device.Vec.Elements[0].Device.File.Precision = 1;
  Ctx ctx;
  ASSERT_EQ(0, ctx.init(c.get()));
  EXPECT_NE(nullptr, ylog_get_plain_file_category(ctx.ctx, "plain"));
  EXPECT_NE(nullptr, ylog_get_plain_file_category(ctx.ctx, "vec"));
  EXPECT_EQ(nullptr, ylog_get_plain_file_category(ctx.ctx, "rotating"));
  EXPECT_EQ(nullptr, ylog_get_plain_file_category(ctx.ctx, "filtered"));
}

}  // namespace
