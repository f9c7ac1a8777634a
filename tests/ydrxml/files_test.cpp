// Several description files: include order, cycles, tag sets per file,
// file counts, names and versions across files, and extending a metalib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"

namespace {

// Owns the description files of one test. The destructor deletes what add() recorded, so the files
// vanish at the end of the test even when a failed ASSERT returns early.
struct Files {
  std::vector<std::string> paths;
  ~Files() {
    for (auto& p : paths) remove(p.c_str());
  }
  // The path is stored as given and used again for the removal, so it must still resolve from the
  // working directory when the test ends.
  void add(const std::string& path, const std::string& text) {
    write_file(path, text);
    paths.push_back(path);
  }
};

// Builds a metalib from paths in the order given. The char pointers point into the strings of
// paths and hold only while that vector lives, here for the length of the call. *msg receives the
// printed text on success as well as on failure, so callers can stream it into an assertion.
int create(YDRMetalib** lib, const std::vector<std::string>& paths, std::string* msg, int tagset = 1) {
  std::vector<const char*> p;
  for (auto& s : paths) p.push_back(s.c_str());
  Capture c;
  int rc = ydr_create_lib_files(lib, p.data(), static_cast<int>(p.size()), tagset, c.get());
  *msg = c.text();
  return rc;
}

TEST(DescriptionFiles, IncludedFilesAreBuiltFirst) {
  Files f;
  f.add("ydrxml_a.xml",
        "<metalib name=\"n\" version=\"3\"><include file=\"ydrxml_b.xml\"/>"
        "<struct name=\"A\" version=\"1\"><entry name=\"b\" type=\"B\"/></struct></metalib>");
  f.add("ydrxml_b.xml",
        "<metalib name=\"n\" version=\"5\"><struct name=\"B\" version=\"1\"><entry name=\"x\" type=\"int\"/></struct></metalib>");
  YDRMetalib* lib = nullptr;
  std::string msg;
  // File a is listed first but includes b, and the "./" of the listed paths is absent from the
  // include. The build succeeds only if the include still finds its listed file and b is built
  // before a, whose entry needs type B.
  ASSERT_EQ(0, create(&lib, {"./ydrxml_a.xml", "./ydrxml_b.xml"}, &msg)) << msg;
  // 5 comes from b, the file built first. Building a afterwards with version 3 does not lower it.
  EXPECT_EQ(5, ydr_get_metalib_version(lib));
  EXPECT_STREQ("B", ydr_get_meta_name(ydr_get_meta_by_index(lib, 0)));
  EXPECT_STREQ("A", ydr_get_meta_name(ydr_get_meta_by_index(lib, 1)));
  EXPECT_EQ(0u, ydr_xor_checksum(lib));
  ydr_free_metalib(&lib);
}

TEST(DescriptionFiles, IncludeErrors) {
  Files f;
  f.add("ydrxml_c1.xml", "<metalib name=\"n\" version=\"1\"><include file=\"ydrxml_c2.xml\"/></metalib>");
  f.add("ydrxml_c2.xml", "<metalib name=\"n\" version=\"1\"><include file=\"ydrxml_c1.xml\"/></metalib>");
  f.add("ydrxml_self.xml", "<metalib name=\"n\" version=\"1\"><include file=\"ydrxml_self.xml\"/></metalib>");
  f.add("ydrxml_tail.xml", "<metalib name=\"n\" version=\"1\"><include file=\"ail.xml\"/></metalib>");
  // A non-null start value, so that the nullptr check below proves the call cleared the pointer.
  // It must never be dereferenced or freed.
  YDRMetalib* lib = reinterpret_cast<YDRMetalib*>(1);
  std::string msg;
  EXPECT_EQ(static_cast<int>(0x8201046f), create(&lib, {"ydrxml_c1.xml", "ydrxml_c2.xml"}, &msg));
  EXPECT_EQ(nullptr, lib);
  // The report names c2's include before c1's, although c1 is listed first. Only the text up to
  // the failure header is compared. If that header were absent, npos plus its length would wrap to
  // a small number and the comparison would fail on a short prefix.
  EXPECT_EQ("error: 如下include节点之间存在环形包含关系：\n"
            "       文件 ydrxml_c2.xml 中的 <include file=\"ydrxml_c1.xml\" /> 节点;\n"
            "       文件 ydrxml_c1.xml 中的 <include file=\"ydrxml_c2.xml\" /> 节点;\n"
            "error: 初始化元数据库失败: ",
            msg.substr(0, msg.find("失败: ") + strlen("失败: ")));
  // A file that includes itself is a cycle of one, reported with a single line.
  EXPECT_EQ(static_cast<int>(0x8201046f), create(&lib, {"ydrxml_self.xml"}, &msg));
  EXPECT_EQ(0u, msg.find("error: 如下include节点之间存在环形包含关系：\n"
                         "       文件 ydrxml_self.xml 中的 <include file=\"ydrxml_self.xml\" /> 节点;\nerror: "));
  // "ail.xml" is the tail of "ydrxml_tail.xml". Matching includes by bare suffix would take the
  // file for its own include and report a cycle. The return code is the same for both errors, so
  // only the message tells them apart.
  EXPECT_EQ(static_cast<int>(0x8201046f), create(&lib, {"ydrxml_tail.xml"}, &msg));
  EXPECT_EQ(0u, msg.find("error: 在文件ydrxml_tail.xml中，<include file=\"ail.xml\" ...>包含的文件未找到。\n"));
}

TEST(DescriptionFiles, EachFileIsReadUnderItsOwnTagSet) {
  Files f;
  // create() passes tag set 1, yet this root says tagsetversion 0 and uses typelib, type and item.
  // The build works only if the root's own attribute decides how the file is read.
  f.add("ydrxml_t0.xml",
        "<typelib tagsetversion=\"0\" name=\"n\" version=\"1\"><macros><macro name=\"N\" id=\"2\"/></macros>"
        "<type name=\"Old\" version=\"1\"><item name=\"x\" type=\"int\" count=\"N\"/></type></typelib>");
  f.add("ydrxml_t1.xml",
        "<metalib tagsetversion=\"1\" name=\"n\" version=\"1\"><struct name=\"New\" version=\"1\">"
        "<entry name=\"o\" type=\"Old\"/></struct></metalib>");
  YDRMetalib* lib = nullptr;
  std::string msg;
  ASSERT_EQ(0, create(&lib, {"ydrxml_t0.xml", "ydrxml_t1.xml"}, &msg)) << msg;
  YDRMeta* old = ydr_get_meta_by_name(lib, "Old");
  ASSERT_NE(nullptr, old);
  // N is 2 and an int takes 4 bytes, so Old has 8. New holds a single Old and has the same size,
  // which shows that a type read under tag set 0 serves a struct read under tag set 1.
  EXPECT_EQ(8, ydr_get_meta_size(old));
  EXPECT_EQ(8, ydr_get_meta_size(ydr_get_meta_by_name(lib, "New")));
  EXPECT_EQ(1, lib->iTagSetVersion);  // the last file's
  ydr_free_metalib(&lib);
}

TEST(DescriptionFiles, NamesMustAgreeAndCountIsBounded) {
  Files f;
  // The macros have different names, so the metalib names are the only conflict between the two
  // files.
  f.add("ydrxml_n1.xml", "<metalib name=\"one\" version=\"1\"><macro name=\"A\" value=\"1\"/></metalib>");
  f.add("ydrxml_n2.xml", "<metalib name=\"two\" version=\"1\"><macro name=\"B\" value=\"1\"/></metalib>");
  YDRMetalib* lib = nullptr;
  std::string msg;
  EXPECT_EQ(static_cast<int>(0x8201040d), create(&lib, {"ydrxml_n1.xml", "ydrxml_n2.xml"}, &msg));
  EXPECT_NE(std::string::npos, msg.find("\t\t已经处理了<name = one>名字空间的元数据描述，现在要处理<name = two>名字空间\n"));
  // 128 is the largest accepted count. The same path is repeated, and the macro count of 1 below
  // shows that repeats add nothing and are not taken for redefinitions.
  std::vector<std::string> many(128, "ydrxml_n1.xml");
  ASSERT_EQ(0, create(&lib, many, &msg)) << msg.substr(0, 300);
  EXPECT_EQ(1, ydr_get_macro_num(lib));
  ydr_free_metalib(&lib);
  // One path more makes 129. The whole message is compared, so the refusal must be the only thing
  // printed.
  many.push_back("ydrxml_n1.xml");
  EXPECT_EQ(static_cast<int>(0x82010412), create(&lib, many, &msg));
  EXPECT_EQ("\nerror:\t 一次最多能解析128个文件,而需要解析的文件数129\n", msg);
}

TEST(DescriptionFiles, WarningPassRunsUnderTagSetOne) {
  Files f;
  f.add("ydrxml_w.xml",
        "<metalib name=\"n\" version=\"1\"><macrosgroup name=\"G\" id=\"1\"><macro name=\"M\" value=\"1\" cname=\"c\"/></macrosgroup>"
        "<union name=\"U\" version=\"1\"><entry name=\"a\" type=\"int\" refer=\"x\" id=\"1\"/></union>"
        "<struct name=\"S\" version=\"1\" sizetype=\"int\"><entry name=\"b\" type=\"int\" minid=\"1\"/></struct>"
        "<Struct name=\"X\"/></metalib>");
  YDRMetalib* lib = nullptr;
  std::string msg;
  // The return code is left unchecked because only the printed warnings matter here. lib starts as
  // null, so the free below never gets an indeterminate pointer.
  create(&lib, {"ydrxml_w.xml"}, &msg);
  ydr_free_metalib(&lib);
  // One warning for each kind of misplaced item: an id on a macrosgroup, refer in a union entry,
  // sizetype on a struct, minid in a struct entry, and a child tag that differs from struct only
  // in case. Each is searched for separately, so their order does not matter.
  const char* expected[] = {
      "warning:\n <macrosgroup name=\"G\" ... id=\"1\" ...>\n 属性 id 无效，请查阅ydr元数据描述规则关于 macrosgroup 的属性的部分\n",
      "warning:\n <union ... name=\"U\" ...>的子元素\n   <entry name=\"a\" ... refer=\"x\" ...>\n 属性 refer 无效， 请查阅ydr元数据描述规则关于 union/entry 的属性的部分\n",
      "warning:\n <struct name=\"S\" ... sizetype=\"int\" ...>\n 属性 sizetype 无效，请查阅ydr元数据描述规则关于 struct 的属性的部分\n",
      "warning:\n <struct ... name=\"S\" ...>的子元素\n   <entry name=\"b\" ... minid=\"1\" ...>\n 属性 minid 无效， 请查阅ydr元数据描述规则关于 struct/entry 的属性的部分\n",
      "warning:\n <metalib name=\"n\" ...>的子元素\n   <Struct ...>无效\n 请查阅ydr元数据描述规则关于 metalib 的子元素的部分\n",
  };
  for (const char* e : expected) EXPECT_NE(std::string::npos, msg.find(e)) << e << "\n---\n" << msg;
  // The cname attribute sits on a macro inside the macrosgroup, and the pass does not report it.
  EXPECT_EQ(std::string::npos, msg.find("cname")) << msg;
}

TEST(DescriptionFiles, ExtensionAddsMetasOrLeavesTheMetalibAsItWas) {
  const std::string base =
      "<metalib name=\"n\" version=\"2\"><struct name=\"Z\" version=\"1\"><entry name=\"a\" type=\"int\"/></struct></metalib>";
  YDRMetalib* lib = nullptr;
  Capture c;
  ASSERT_EQ(0, ydr_create_lib_buffer(&lib, base.data(), static_cast<int>(base.size()), 1, c.get())) << c.text();
  // no spare room: refused, unchanged
  std::vector<char> before(reinterpret_cast<char*>(lib), reinterpret_cast<char*>(lib) + lib->dwSize);
  const std::string more =
      "<metalib name=\"n\" version=\"2\"><struct name=\"A\" version=\"1\"><entry name=\"a\" type=\"int\"/></struct></metalib>";
  Capture c2;
  // The image was built for exactly one type and holds one, so a second does not fit. The
  // comparison below covers the dwSize bytes saved before the call, so even a changed header field
  // would show.
  EXPECT_EQ(static_cast<int>(0x82010413), ydr_extend_lib_buffer(lib, more.data(), static_cast<int>(more.size()), 1, c2.get()));
  EXPECT_EQ(0u, c2.text().find("error: 元素数据库最多能存储1个自定义类型，目前已经存取了1个,不能再加入1个"));
  EXPECT_EQ(0, memcmp(before.data(), lib, before.size()));
  ydr_free_metalib(&lib);

  // a roomy image: a failed extension (version check) leaves it sorted and valid
  YDRMetalibParam p;
  ydr_xml_init_param(&p);
  p.iMaxMetas = 8;
  p.iMaxMacros = 8;
  p.iMetaSize = 8192;
  p.iStrBufSize = 4096;
  p.iVersion = 2;
  snprintf(p.szName, sizeof p.szName, "n");
  // The size must cover all areas: 276 + 16 * 8 + 24 * 8 + 8192 + 4096 = 12884 bytes. The two
  // eights are iMaxMetas and iMaxMacros, so changing a limit above means changing this sum too.
  p.iSize = 276 + 16 * 8 + 24 * 8 + 8192 + 4096;
  // block owns the image and room only points into it. The vector must not be resized while room
  // is in use, and room must not go to ydr_free_metalib.
  std::vector<char> block(p.iSize);
  YDRMetalib* room = reinterpret_cast<YDRMetalib*>(block.data());
  ASSERT_EQ(0, ydr_init_metalib(room, &p));
  const std::string first =
      "<metalib name=\"n\" version=\"2\"><struct name=\"Z\" version=\"1\"><entry name=\"a\" type=\"int\"/></struct></metalib>";
  ASSERT_EQ(0, ydr_extend_lib_buffer(room, first.data(), static_cast<int>(first.size()), 1, c.get())) << c.text();
  EXPECT_EQ(0u, ydr_xor_checksum(room));
  // The reference is copied after a successful extension. Comparing it with the whole block later
  // also covers the spare space, so a failed call may not leave traces even there.
  std::vector<char> good(block);
  // Version 9 of the struct is above version 2 of its metalib, which is what makes this extension
  // fail.
  const std::string bad =
      "<metalib name=\"n\" version=\"2\"><struct name=\"A\" version=\"9\"><entry name=\"a\" type=\"int\"/></struct></metalib>";
  Capture c3;
  EXPECT_EQ(static_cast<int>(0x8201045c), ydr_extend_lib_buffer(room, bad.data(), static_cast<int>(bad.size()), 1, c3.get()));
  EXPECT_EQ(good, block);
  EXPECT_NE(nullptr, ydr_get_meta_by_name(room, "Z"));
  EXPECT_EQ(nullptr, ydr_get_meta_by_name(room, "A"));
  // The entry has type Z, which came with an earlier extension, so names must resolve against
  // metas already in the image. Z is one int, hence the size of 4 below.
  const std::string ok =
      "<metalib name=\"n\" version=\"2\"><struct name=\"A\" version=\"1\"><entry name=\"z\" type=\"Z\"/></struct></metalib>";
  ASSERT_EQ(0, ydr_extend_lib_buffer(room, ok.data(), static_cast<int>(ok.size()), 1, c3.get())) << c3.text();
  EXPECT_EQ(0u, ydr_xor_checksum(room));
  EXPECT_STREQ("A", ydr_get_meta_name(ydr_get_meta_by_name(room, "A")));
  EXPECT_EQ(4, ydr_get_meta_size(ydr_get_meta_by_name(room, "A")));
}

TEST(DescriptionFiles, FileAndStreamFormsClearTheOutPointerOnFailure) {
  Files f;
  f.add("ydrxml_bad.xml", "<metalib name=\"n\" version=\"1\"><struct name=\"S\" version=\"1\"/></metalib>");
  YDRMetalib* lib = reinterpret_cast<YDRMetalib*>(1);
  Capture c;
  EXPECT_EQ(static_cast<int>(0x82010441), ydr_create_lib_file(&lib, "ydrxml_bad.xml", 1, c.get()));
  EXPECT_EQ(nullptr, lib);
  EXPECT_NE(std::string::npos, c.text().find("error:\t 自定义类型《name = S> 没有包含任何\"entry\"子元素成员.\n\nerror: 初始化元数据库失败: "));
  // Set to non-null again, since the first failure has already cleared it and the second check
  // would otherwise prove nothing.
  lib = reinterpret_cast<YDRMetalib*>(1);
  Capture c2;
  EXPECT_EQ(static_cast<int>(0x8201040a), ydr_create_lib_file(&lib, "ydrxml_missing.xml", 1, c2.get()));
  EXPECT_EQ(nullptr, lib);
}

}  // namespace

namespace {

TEST(DescriptionFiles, WarningPassIsSilentForARootWithoutName) {
  // The same kind of <Struct> child draws a warning in WarningPassRunsUnderTagSetOne, where the
  // root has a name. Here the missing name alone keeps the pass quiet.
  std::string x = "<metalib version=\"1\" bogus=\"1\"><Struct/><macro name=\"A\" value=\"1\" what=\"2\"/></metalib>";
  yxml_tree* t = nullptr;
  // Parser messages go to stdout, so the capture below holds only what the check itself prints.
  // The tree belongs to the test and is released with yxml_tree_free.
  ASSERT_EQ(0, ydr_xml_parse_buffer(&t, x.data(), static_cast<int>(x.size()), stdout));
  Capture c;
  ydr_xml_check_description(t, c.get());
  EXPECT_EQ("", c.text());
  yxml_tree_free(t);
}

}  // namespace

namespace {

TEST(DescriptionFiles, DependentStructTakesTheKeyOfAStructInAnEarlierFile) {
  Files f;
  f.add("ydrxml_k1.xml",
        "<metalib name=\"n\" version=\"1\"><struct name=\"Base\" version=\"1\" primarykey=\"a,b\">"
        "<entry name=\"a\" type=\"int\"/><entry name=\"b\" type=\"int\"/></struct></metalib>");
  f.add("ydrxml_k2.xml",
        "<metalib name=\"n\" version=\"1\"><include file=\"ydrxml_k1.xml\"/>"
        "<struct name=\"D\" version=\"1\" dependonstruct=\"Base\"><entry name=\"b\" type=\"int\"/>"
        "<entry name=\"a\" type=\"int\"/></struct></metalib>");
  YDRMetalib* lib = nullptr;
  std::string msg;
  // k2 is listed first, but its include puts Base before D. D gives no primarykey and declares b
  // before a; it still ends up with the two key members of Base.
  ASSERT_EQ(0, create(&lib, {"ydrxml_k2.xml", "ydrxml_k1.xml"}, &msg)) << msg;
  YDRMeta* d = ydr_get_meta_by_name(lib, "D");
  EXPECT_EQ(2, d->nPrimayKeyMemberNum);
  ydr_free_metalib(&lib);
}

}  // namespace
