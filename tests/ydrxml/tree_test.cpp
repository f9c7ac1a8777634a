// GBK XML reading: bytes survive whatever the declared encoding, trimming,
// failures with their messages, deep nesting.
#include <gtest/gtest.h>

#include <algorithm>

#include <string.h>

#include <string>

#include "test_util.h"
#include "ydr/xml/gbk_xml.h"

namespace {

// The code has its top bit set, so the cast makes it a negative int, the type the parse functions
// return and the checks compare.
const int kParseError = static_cast<int>(0x8201040a);

// "中文" in GBK
const std::string kGbk = "\xD6\xD0\xCE\xC4";

std::string doc(const std::string& decl, const std::string& body) { return decl + body; }

// The same body is parsed under three declarations and under none. D6 D0 is no valid UTF-8
// sequence and C0 is half a GBK pair, so a parser that acted on the declared encoding would fail
// or convert; equal bytes show that the declaration changes nothing.
TEST(GbkXml, NamesValuesAndTextKeepTheDocumentBytes) {
  const char* decls[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"GB2312\"?>",
                         "<?xml version=\"1.0\" encoding=\"gbk\"?>", ""};
  for (const char* d : decls) {
    std::string x = doc(d, "<root name=\"" + kGbk + "\" v=\"\xC0\">  " + kGbk + " \n<c/></root>");
    yxml_tree* t = nullptr;
    Capture msg;
    ASSERT_EQ(0, ydr_xml_parse_buffer(&t, x.data(), static_cast<int>(x.size()), msg.get())) << d << msg.text();
    yxml_element* r = yxml_tree_root(t);
    EXPECT_EQ(kGbk, yxml_attribute_value(yxml_attribute_by_name(r, "name"))) << d;
    EXPECT_EQ(std::string("\xC0"), yxml_attribute_value(yxml_attribute_by_name(r, "v"))) << d;
    EXPECT_EQ(kGbk, yxml_element_contents(r)) << d;
    // A parse that succeeds leaves the message stream empty.
    EXPECT_EQ(std::string(""), msg.text());
    yxml_tree_free(t);
  }
}

TEST(GbkXml, TextIsTrimmedAndBlankTextIsNone) {
  std::string x = "<r><a>  x y \n</a><b> \n\t </b><c>p<d/>q</c></r>";
  yxml_tree* t = nullptr;
  ASSERT_EQ(0, ydr_xml_parse_buffer(&t, x.data(), static_cast<int>(x.size()), stdout));
  yxml_element* r = yxml_tree_root(t);
  EXPECT_STREQ("x y", yxml_element_contents(yxml_element_by_name(r, "a")));
  // An element with nothing but blanks gives a null pointer, not an empty string, so callers must
  // test before they read it.
  EXPECT_EQ(nullptr, yxml_element_contents(yxml_element_by_name(r, "b")));
  // mixed content: the pieces of character data are joined
  EXPECT_STREQ("pq", yxml_element_contents(yxml_element_by_name(r, "c")));
  // children and attributes in document order
  EXPECT_EQ(3u, yxml_element_count(r));
  // Null asks for the first child, and passing a child gives the one after it.
  yxml_element* first = yxml_element_next(r, nullptr);
  EXPECT_STREQ("a", yxml_element_name(first));
  EXPECT_STREQ("b", yxml_element_name(yxml_element_next(r, first)));
  yxml_tree_free(t);
}

// A reference up to U+00FF becomes the single byte of that value, so E9 stays E9. Above that it
// becomes UTF-8: U+4E2D gives E4 B8 AD. The plain letter after some references shows that reading
// resumes at the right place.
TEST(GbkXml, CharacterReferenceAboveByteRangeIsKeptWithoutOverread) {
  std::string x = "<r a=\"&#x4E2D;z\" b=\"&#xE9;\" c=\"&#x100;x\" d=\"&#x13C;\" e=\"&#x7FF;\"/>";
  yxml_tree* t = nullptr;
  ASSERT_EQ(0, ydr_xml_parse_buffer(&t, x.data(), static_cast<int>(x.size()), stdout));
  yxml_element* r = yxml_tree_root(t);
  EXPECT_EQ(std::string("\xE4\xB8\xADz"), yxml_attribute_value(yxml_attribute_by_name(r, "a")));
  EXPECT_EQ(std::string("\xE9"), yxml_attribute_value(yxml_attribute_by_name(r, "b")));
  // two-byte forms above U+00FF stay whole: no NUL, no markup character
  EXPECT_EQ(std::string("\xC4\x80x"), yxml_attribute_value(yxml_attribute_by_name(r, "c")));
  // Cut to its low byte, 0x13C would be 3C, a '<'; encoded in full it is C4 BC.
  EXPECT_EQ(std::string("\xC4\xBC"), yxml_attribute_value(yxml_attribute_by_name(r, "d")));
  EXPECT_EQ(std::string("\xDF\xBF"), yxml_attribute_value(yxml_attribute_by_name(r, "e")));
  yxml_tree_free(t);
}

TEST(GbkXml, FailuresGiveOneMessageAndNoTree) {
  struct Case {
    std::string input;
    std::string prefix;
  } cases[] = {
      {"", "error: \t将XML缓冲区的信息加载到解析器失败: "},
      {"<a><b></a>", "error: \t将XML缓冲区的信息加载到解析器失败: mismatched tag, 位置<line:1, column:"},
  };
  for (const Case& c : cases) {
    // The tree pointer starts as a non-null dummy, so the null check below proves that a failed
    // parse clears it.
    yxml_tree* t = reinterpret_cast<yxml_tree*>(1);
    Capture msg;
    EXPECT_EQ(kParseError, ydr_xml_parse_buffer(&t, c.input.data(), static_cast<int>(c.input.size()), msg.get()));
    EXPECT_EQ(nullptr, t);
    std::string m = msg.text();
    // Position 0 means the message starts with the prefix; the column that follows is left open.
    EXPECT_EQ(0u, m.find(c.prefix)) << m;
    EXPECT_EQ(1, std::count(m.begin(), m.end(), '\n')) << m;
  }
}

TEST(GbkXml, MissingFileNamesTheFileAndATextForTheCause) {
  yxml_tree* t = nullptr;
  Capture msg;
  EXPECT_EQ(kParseError, ydr_xml_parse_file(&t, "no_such_dir/none.xml", msg.get()));
  EXPECT_EQ(nullptr, t);
  // The text for a file begins with a line break, which the text for a buffer lacks. Nothing was
  // read, so the position is still the start of the input.
  EXPECT_EQ("\nerror: \t将XML文件<no_such_dir/none.xml>的信息加载到解析器失败: Input/Output error, 位置<line:1, column:0>\n",
            msg.text());
}

TEST(GbkXml, StreamAndPathReadLargeDocumentsInPieces) {
  std::string x = "<r>";
  // At most 17 bytes an element, 3000 of them make about 50 KB, so a reader with a smaller buffer
  // meets tags and GBK pairs split between two pieces.
  for (int i = 0; i < 3000; i++) x += "<e n=\"" + kGbk + std::to_string(i) + "\"/>";
  x += "</r>";
  write_file("ydrxml_big.xml", x);
  yxml_tree* t = nullptr;
  ASSERT_EQ(0, ydr_xml_parse_file(&t, "ydrxml_big.xml", stdout));
  yxml_element* r = yxml_tree_root(t);
  EXPECT_EQ(3000u, yxml_element_count(r));
  yxml_element* last = nullptr;
  for (yxml_element* e = yxml_element_next(r, nullptr); e; e = yxml_element_next(r, e)) last = e;
  EXPECT_EQ(kGbk + "2999", yxml_attribute_value(yxml_attribute_by_name(last, "n")));
  yxml_tree_free(t);
  FILE* f = fopen("ydrxml_big.xml", "rb");
  ASSERT_NE(nullptr, f);
  // The parse leaves the stream open; closing it stays with the caller.
  ASSERT_EQ(0, ydr_xml_parse_stream(&t, f, stdout));
  fclose(f);
  EXPECT_EQ(3000u, yxml_element_count(yxml_tree_root(t)));
  yxml_tree_free(t);
  remove("ydrxml_big.xml");
}

TEST(GbkXml, DeepNestingIsRefusedNotOverflowingTheStack) {
  std::string ok, deep;
  // Exactly YXML_MAX_DEPTH open elements must still be accepted, which fixes the limit as
  // inclusive.
  for (int i = 0; i < YXML_MAX_DEPTH; i++) ok += "<a>";
  for (int i = 0; i < YXML_MAX_DEPTH; i++) ok += "</a>";
  yxml_tree* t = nullptr;
  ASSERT_EQ(0, ydr_xml_parse_buffer(&t, ok.data(), static_cast<int>(ok.size()), stdout));
  yxml_tree_free(t);
  for (int i = 0; i < 200000; i++) deep += "<a>";
  for (int i = 0; i < 200000; i++) deep += "</a>";
  Capture msg;
  EXPECT_EQ(kParseError, ydr_xml_parse_buffer(&t, deep.data(), static_cast<int>(deep.size()), msg.get()));
  EXPECT_EQ(nullptr, t);
  // This is expat's text for a parser stopped by a handler, so the refusal comes from the depth
  // check and not from a syntax error.
  EXPECT_NE(std::string::npos, msg.text().find("parsing aborted")) << msg.text();
}

TEST(GbkXml, SavedTreeReadsBack) {
  std::string x = "<r k=\"a&amp;b&quot;" + kGbk + "\"><c>t&lt;x</c><d/></r>";
  yxml_tree* t = nullptr;
  ASSERT_EQ(0, ydr_xml_parse_buffer(&t, x.data(), static_cast<int>(x.size()), stdout));
  // Saving reports success with 1, whereas the parse functions report it with 0.
  ASSERT_EQ(1, ydr_xml_save_tree_file(t, "ydrxml_saved.xml"));
  yxml_tree_free(t);
  FILE* f = fopen("ydrxml_saved.xml", "r");
  ASSERT_NE(nullptr, f);
  char head[80] = {0};
  fgets(head, sizeof head, f);
  fclose(f);
  EXPECT_STREQ("<?xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\"?>\n", head);
  ASSERT_EQ(0, ydr_xml_parse_file(&t, "ydrxml_saved.xml", stdout));
  yxml_element* r = yxml_tree_root(t);
  // The value holds a bare & and quote in memory, so it parses again only if saving escapes them
  // anew.
  EXPECT_EQ("a&b\"" + kGbk, yxml_attribute_value(yxml_attribute_by_name(r, "k")));
  EXPECT_STREQ("t<x", yxml_element_contents(yxml_element_by_name(r, "c")));
  yxml_tree_free(t);
  remove("ydrxml_saved.xml");
}

}  // namespace

namespace {

TEST(GbkXml, UnknownEncodingHandlerAcceptsOnlyGbkNames) {
  const char* yes[] = {"GBK", "gbk", "GB2312", "gb2312"};
  for (const char* n : yes) {
    XML_Encoding info;
    // The fill makes a field the handler forgets show up as 0x55 bytes instead of a lucky zero.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(1, ydr_xml_unknown_encoding(nullptr, n, &info)) << n;
    // Each byte maps to the code point of its own value, so a GBK pair passes through expat as two
    // characters. No entry is negative, which is why expat needs no convert function.
    for (int i = 0; i < 256; i++) ASSERT_EQ(i, info.map[i]);
    EXPECT_EQ(nullptr, info.data);
    EXPECT_EQ(nullptr, info.convert);
    EXPECT_EQ(nullptr, info.release);
  }
  XML_Encoding info;
  memset(&info, 0x55, sizeof info);
  EXPECT_EQ(0, ydr_xml_unknown_encoding(nullptr, "latin9", &info));
  EXPECT_EQ(0x55555555, info.map[0]);  // left alone
}

}  // namespace
