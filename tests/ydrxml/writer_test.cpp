// Description writer: the text it writes, and writer -> reader round trips
// that give the same image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"

namespace {

// A failed build is recorded but does not stop the test, so callers assert on the result before
// using it. The caller owns the library and frees it with ydr_free_metalib. The tag set picks the
// element names: 1 for metalib, struct and entry, 0 for typelib, type and item.
YDRMetalib* make(const std::string& xml, int tagset = 1) {
  YDRMetalib* lib = nullptr;
  Capture c;
  int rc = ydr_create_lib_buffer(&lib, xml.data(), static_cast<int>(xml.size()), tagset, c.get());
  EXPECT_EQ(0, rc) << c.text();
  return lib;
}

// The length goes in as the buffer's capacity and comes back as the length of the text without its
// NUL. A description whose text needs more than 1 MB fails here.
std::string write(const YDRMetalib* lib) {
  std::vector<char> buf(1 << 20);
  int len = static_cast<int>(buf.size());
  EXPECT_EQ(0, ydr_lib_to_xml_buffer(lib, buf.data(), &len));
  return std::string(buf.data(), static_cast<size_t>(len));
}

// the offset of the first differing byte of two images of one size, or -1
// (the checksum field follows from the rest)
long first_difference(const YDRMetalib* a, const YDRMetalib* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  // Bytes 12 to 15 are passed over. The loop runs to the size of the first image, so callers
  // assert equal sizes before they call this.
  for (uint32_t i = 0; i < a->dwSize; i++)
    if (x[i] != y[i] && (i < 12 || i >= 16)) return static_cast<long>(i);
  return -1;
}

// a description touching every construct the writer knows, its group
// members in value order (the order the writer writes them in) ("中" in GBK in texts)
const std::string kCorpus =
    "<metalib name=\"corpus\" version=\"7\" id=\"12\">"
    "<macro name=\"MAX_N\" value=\"4\" desc=\"\xD6\xD0 &amp; &lt;x&gt; &quot;q&quot;\"/>"
    "<macro name=\"V2\" value=\"2\"/>"
    "<macrosgroup name=\"Color\" desc=\"colours\"><macro name=\"COLOR_RED\" value=\"1\"/><macro name=\"COLOR_BLUE\" value=\"2\"/>"
    "<macro name=\"COLOR_GREEN\" value=\"3\"/></macrosgroup>"
    "<struct name=\"Inner\" version=\"1\" cname=\"\xD6\xD0\"><entry name=\"x\" type=\"int\"/>"
    "<entry name=\"y\" type=\"smallint\" notnull=\"true\" autoincrement=\"true\"/></struct>"
    "<union name=\"Body\" version=\"1\" align=\"4\"><entry name=\"none\" type=\"tinyint\"/>"
    "<entry name=\"i\" type=\"int\" id=\"1\"/><entry name=\"r\" type=\"uint\" minid=\"MAX_N\" maxid=\"9\"/></union>"
    "<struct name=\"Rec\" version=\"1\" id=\"3\" align=\"4\" desc=\"rec\" primarykey=\"in.x,key\" splittablefactor=\"MAX_N\""
    " splittablekey=\"key\" strictinput=\"true\" sortkey=\"key\" versionindicator=\"ver\">"
    "<entry name=\"ver\" type=\"smallint\" defaultvalue=\"2\"/><entry name=\"key\" type=\"uint\" version=\"V2\" bindmacrosgroup=\"Color\"/>"
    "<entry name=\"in\" type=\"Inner\" extendtotable=\"true\"/>"
    "<entry name=\"kind\" type=\"int\" unique=\"true\"/><entry name=\"body\" type=\"Body\" select=\"kind\" compress=\"true\"/>"
    "<entry name=\"name\" type=\"string\" size=\"32\" defaultvalue=\"\xD6\xD0\" customattr=\"c=1\"/>"
    "<entry name=\"wide\" type=\"wstring\" size=\"16\" defaultvalue=\"\xD6\xD0" "a\"/>"
    "<entry name=\"wc\" type=\"wchar\" defaultvalue=\"\xD6\xD0\"/>"
    "<entry name=\"f\" type=\"double\" defaultvalue=\"1.500000\" io=\"noinput\"/>"
    "<entry name=\"d\" type=\"datetime\" defaultvalue=\"2020-01-02 03:04:05\"/>"
    "<entry name=\"p\" type=\"*Inner\"/>"
    "<entry name=\"n\" type=\"tinyuint\"/>"
    "<entry name=\"arr\" type=\"int\" count=\"MAX_N\" refer=\"n\" sortmethod=\"desc\"/>"
    "<index name=\"ix\" column=\"key, in.y\"/></struct>"
    "<struct name=\"Dep\" version=\"1\" dependonstruct=\"Inner\"><entry name=\"x\" type=\"int\"/></struct>"
    "</metalib>";

// The description is pasted into the attribute as it stands, so markup characters and control
// characters must come in already escaped.
std::string lib_with_desc(const std::string& desc) {
  return "<metalib name=\"t\" version=\"1\"><struct name=\"S\" version=\"1\" desc=\"" + desc +
         "\"><entry name=\"x\" type=\"int\"/></struct></metalib>";
}

TEST(DescriptionWriter, RoundTripGivesTheSameImage) {
  YDRMetalib* a = make(kCorpus);
  ASSERT_NE(nullptr, a);
  std::string text = write(a);
  YDRMetalib* b = make(text);
  ASSERT_NE(nullptr, b) << text;
  // This has to stop the test on a mismatch, because the comparison below reads both images up to
  // the size of the first.
  ASSERT_EQ(a->dwSize, b->dwSize) << text;
  EXPECT_EQ(-1, first_difference(a, b)) << text;
  // and once more: the text is stable
  EXPECT_EQ(text, write(b));
  // wide defaults hold UTF-16 and are written back as GBK
  YDREntry* w = ydr_get_entry_by_name(ydr_get_meta_by_name(a, "Rec"), "wide");
  // The character U+4E2D is stored low byte first as 2D 4E, the letter a as 61 00, and the
  // terminator as 00 00: six bytes, so the length counts the terminator too.
  ASSERT_EQ(6u, w->iDefaultValLen);
  EXPECT_EQ(0, memcmp(ydr_lib_str(a, w->ptrDefaultVal), "\x2d\x4e\x61\x00\x00\x00", 6));
  EXPECT_NE(std::string::npos, text.find("defaultvalue=\"\xD6\xD0\"")) << text;
  ydr_free_metalib(&a);
  ydr_free_metalib(&b);
}

// A path that cannot be formed ends the write with its code; nothing is
// silently left out.
TEST(DescriptionWriter, PathThatCannotBeFormedFailsTheWrite) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer. Each one
    // overwrites a single stored offset in the finished image with 9999, far beyond the end of
    // Rec, where no entry starts and hence no path can be found.
    void (*damage)(YDRMeta*);
  } cases[] = {
      {"versionindicator", [](YDRMeta* m) { m->stVersionIndicator.iNOff = 9999; }},
      {"sortkey", [](YDRMeta* m) { m->stSortKey.iSortKeyOff = 9999; }},
      {"primarykey", [](YDRMeta* m) { reinterpret_cast<int32_t*>(reinterpret_cast<char*>(m) + m->ptrPrimayKey)[0] = 9999; }},
      {"splittablekey", [](YDRMeta* m) { m->iSplitTableKeyHOff = 9999; }},
      {"index column", [](YDRMeta* m) {
         // Both offsets count from the start of the meta; the column table is not relative to its
         // index. The first int32 in that table is the one spoiled.
         YDRMetaIndex* ix = reinterpret_cast<YDRMetaIndex*>(reinterpret_cast<char*>(m) + m->ptrIndex);
         reinterpret_cast<int32_t*>(reinterpret_cast<char*>(m) + ix->ptrColumns)[0] = 9999; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The damage stays in the image, so each case builds a fresh one; otherwise a later case could
    // fail because of an earlier one.
    YDRMetalib* a = make(kCorpus);
    ASSERT_NE(nullptr, a);
    // Rec is used because it carries every one of the damaged attributes: version indicator, sort
    // key, primary key, split key and an index.
    c.damage(ydr_get_meta_by_name(a, "Rec"));
    std::vector<char> buf(1 << 20);
    int len = static_cast<int>(buf.size());
    EXPECT_EQ(static_cast<int>(0x8201043f), ydr_lib_to_xml_buffer(a, buf.data(), &len));
    ydr_free_metalib(&a);
  }
}

// Tabs, line feeds and carriage returns in texts are written as character
// references, so the text builds the same image.
TEST(DescriptionWriter, BlanksInTextsReadBackUnchanged) {
  // XML turns a literal tab or line break inside an attribute into a space. Had the writer put the
  // characters out raw, the second library would hold "a b c d".
  YDRMetalib* a = make(lib_with_desc("a&#9;b&#10;c&#13;d"));
  ASSERT_NE(nullptr, a);
  std::string text = write(a);
  YDRMetalib* b = make(text);
  ASSERT_NE(nullptr, b) << text;
  EXPECT_STREQ("a\tb\nc\rd", ydr_get_meta_desc(ydr_get_meta_by_name(b, "S")));
  ydr_free_metalib(&a);
  ydr_free_metalib(&b);
}

TEST(DescriptionWriter, TagSetZeroIsWrittenAsTagSetOne) {
  // In tag set 0 the macro's value stands in id and the string's length in count. The writer must
  // turn these into value and size, along with the element names, while the length keeps its macro
  // name N instead of the number 8.
  YDRMetalib* a = make(
      "<typelib name=\"t\" version=\"1\"><macros><macro name=\"N\" id=\"8\"/></macros>"
      "<type name=\"S\" version=\"1\"><item name=\"s\" type=\"string\" count=\"N\"/><item name=\"v\" type=\"int\"/></type></typelib>",
      0);
  ASSERT_NE(nullptr, a);
  std::string text = write(a);
  // The whole text is compared, so the blank before each closing bracket, the tabs and the empty
  // lines after the macros and after each struct are part of the format.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\" ?>\n"
      "<metalib tagsetversion=\"1\" name=\"t\" version=\"1\" >\n"
      "\t<macro name=\"N\" value=\"8\" />\n"
      "\n"
      "\t<struct name=\"S\" version=\"1\" >\n"
      "\t\t<entry name=\"s\" type=\"string\" size=\"N\" />\n"
      "\t\t<entry name=\"v\" type=\"int\" />\n"
      "\t</struct>\n\n"
      "</metalib>\n",
      text);
  ydr_free_metalib(&a);
}

TEST(DescriptionWriter, GroupsKeyAndIndexText) {
  // The group's members are declared as 3, 1, 2 to show that the writer puts them out by value,
  // while the macro without a group stands outside it.
  YDRMetalib* a = make(
      "<metalib name=\"g\" version=\"1\"><macro name=\"LONE\" value=\"9\"/>"
      "<macrosgroup name=\"G\"><macro name=\"C\" value=\"3\"/><macro name=\"A\" value=\"1\"/><macro name=\"B\" value=\"2\"/></macrosgroup>"
      "<struct name=\"S\" version=\"1\" primarykey=\"a,b\"><entry name=\"a\" type=\"int\"/><entry name=\"b\" type=\"int\"/>"
      "<index name=\"i\" column=\"a,b\"/></struct></metalib>");
  ASSERT_NE(nullptr, a);
  std::string text = write(a);
  EXPECT_NE(std::string::npos,
            text.find("\t<macro name=\"LONE\" value=\"9\" />\n\t<macrosgroup name=\"G\" >\n"
                      "\t\t<macro name=\"A\" value=\"1\" />\n\t\t<macro name=\"B\" value=\"2\" />\n"
                      "\t\t<macro name=\"C\" value=\"3\" />\n\t</macrosgroup>\n\n"))
      << text;
  // The same two columns are joined differently: a bare comma in a primary key, a comma and a
  // blank in an index.
  EXPECT_NE(std::string::npos, text.find(" primarykey=\"a,b\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\t\t<index name=\"i\" column=\"a, b\" />\n")) << text;
  ydr_free_metalib(&a);
}

TEST(DescriptionWriter, ShortBufferFailsAndKeepsTheLength) {
  YDRMetalib* a = make("<metalib name=\"s\" version=\"1\"><macro name=\"A\" value=\"1\"/></metalib>");
  ASSERT_NE(nullptr, a);
  std::string full = write(a);
  std::vector<char> buf(full.size());  // one byte short: no room for the NUL
  int len = static_cast<int>(buf.size());
  EXPECT_EQ(static_cast<int>(0x82010440), ydr_lib_to_xml_buffer(a, buf.data(), &len));
  // On failure the length still holds the capacity passed in, so it must not be taken for the
  // length of a text.
  EXPECT_EQ(static_cast<int>(buf.size()), len);
  // The file writer is given the library and a path alone, so it has to find its own room for the
  // text the short buffer could not hold.
  ASSERT_EQ(0, ydr_lib_to_xml_file(a, "ydrxml_out.xml"));
  YDRMetalib* b = nullptr;
  Capture c;
  ASSERT_EQ(0, ydr_create_lib_file(&b, "ydrxml_out.xml", 1, c.get())) << c.text();
  // Unlike first_difference, this compares the checksum bytes as well.
  EXPECT_EQ(0, memcmp(a, b, a->dwSize));
  remove("ydrxml_out.xml");
  ydr_free_metalib(&a);
  ydr_free_metalib(&b);
}

}  // namespace

namespace {

// the built-in descriptions of the product survive a write and a rebuild:
// the rebuilt image writes the same text and lays out every meta alike
// (its bytes may differ where the source's union members or group macros
// were not in the order the writer puts them in)
TEST(DescriptionWriter, BuiltInDescriptionsRoundTrip) {
  const char* files[] = {"src/handler/yss_zev_proto.xml", "src/ycltapi/ywzapi.xml", "src/ylog/ylogdef.xml",
                         "src/yqos/qos_cs.xml", "src/yqos/qos_ss.xml"};
  for (const char* f : files) {
    std::string path = std::string(LW_SOURCE_DIR) + "/" + f;
    YDRMetalib* a = nullptr;
    Capture c;
    ASSERT_EQ(0, ydr_create_lib_file(&a, path.c_str(), 1, c.get())) << f << c.text();
    std::string text = write(a);
    YDRMetalib* b = make(text);
    ASSERT_NE(nullptr, b) << f;
    // Reordered members change where bytes lie but not how many there are, so the sizes must agree
    // even where the contents may not.
    ASSERT_EQ(a->dwSize, b->dwSize) << f;
    EXPECT_EQ(text, write(b)) << f;
    ASSERT_EQ(ydr_get_meta_num(a), ydr_get_meta_num(b));
    for (int i = 0; i < ydr_get_meta_num(a); i++) {
      YDRMeta* x = ydr_get_meta_by_index(a, i);
      // The partner is looked up by name, so the comparison does not depend on the two libraries
      // holding their metas in the same order.
      YDRMeta* y = ydr_get_meta_by_name(b, ydr_get_meta_name(x));
      ASSERT_NE(nullptr, y) << f << " " << ydr_get_meta_name(x);
      EXPECT_EQ(x->iHUnitSize, y->iHUnitSize) << ydr_get_meta_name(x);
      EXPECT_EQ(x->iNUnitSize, y->iNUnitSize) << ydr_get_meta_name(x);
      EXPECT_EQ(x->dwFlag, y->dwFlag) << ydr_get_meta_name(x);
      for (int k = 0; k < x->iEntriesNum; k++) {
        YDREntry* ex = ydr_get_entry_by_index(x, k);
        YDREntry* ey = ydr_get_entry_by_index(y, k);
        EXPECT_STREQ(ydr_get_entry_name(ex), ydr_get_entry_name(ey));
        // Offsets reveal losses elsewhere: an alignment, size or count dropped from the text would
        // shift the entries that follow it, even if their own attributes were intact.
        EXPECT_EQ(ex->iHOff, ey->iHOff);
        EXPECT_EQ(ex->iNOff, ey->iNOff);
        EXPECT_EQ(ex->iHRealSize, ey->iHRealSize);
      }
    }
    ydr_free_metalib(&a);
    ydr_free_metalib(&b);
  }
}

}  // namespace
