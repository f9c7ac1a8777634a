// Host records as XML: exact writer text per layout, round trips of every
// construct through each layout, the reader on hand-written documents, the
// value conversion, and bounds on crafted data.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "record_fixture.h"
#include "test_util.h"
#include "ydr/xml/ydr_record.h"
#include "ylog/ylogdef_metalib.h"

namespace {

using recfix::Lib;
using recfix::Rec;

// Writes one record to a 64 KiB buffer and returns the text. x.len goes in as the capacity and
// comes back as the length without the NUL, which the strlen check confirms, for failed calls too.
// Without rc the return code is dropped, so a caller that expects a failure must pass it. The
// const_cast is there because YDRBuffer has a plain char pointer.
std::string to_xml(const YDRMeta* m, const void* rec, int size, int version, int style, int* rc = nullptr) {
  std::vector<char> out(1 << 16);
  YDRBuffer x{out.data(), static_cast<int32_t>(out.size())};
  YDRBuffer h{static_cast<char*>(const_cast<void*>(rec)), size};
  int r = ydr_xml_output_buffer(m, &x, &h, version, style);
  if (rc) *rc = r;
  EXPECT_EQ(static_cast<size_t>(x.len), strlen(out.data()));
  return std::string(out.data(), static_cast<size_t>(x.len));
}

// The counterpart of to_xml. h.len goes in as the capacity of the record and comes back as the
// bytes used, stored in *used even when the call fails. The length passed for the text leaves out
// the terminating NUL.
int from_xml(const YDRMeta* m, void* rec, int size, const std::string& xml, int version, int style, int* used = nullptr) {
  YDRBuffer h{static_cast<char*>(rec), size};
  YDRBuffer x{const_cast<char*>(xml.data()), static_cast<int32_t>(xml.size())};
  int r = ydr_xml_input_buffer(m, &h, &x, version, style);
  if (used) *used = h.len;
  return r;
}

const char* kSmall =
    "<metalib name=\"small\" version=\"1\" tagsetversion=\"1\">"
    "<struct name=\"Pt\" version=\"1\"><entry name=\"x\" type=\"int16\"/><entry name=\"y\" type=\"int16\"/></struct>"
    "<struct name=\"Small\" version=\"1\"><entry name=\"a\" type=\"int32\"/><entry name=\"b\" type=\"uint8\"/>"
    "<entry name=\"s\" type=\"string\" size=\"8\"/><entry name=\"ids\" type=\"int32\" count=\"2\"/>"
    "<entry name=\"pt\" type=\"Pt\"/></struct></metalib>";

#pragma pack(push, 1)
// Host layout of the Small struct in kSmall, with Pt flattened to x and y. It must stay packed:
// ids starts at 4 + 1 + 8 = 13, and default alignment would move it away from where the library
// looks.
struct Small {
  int32_t a;
  uint8_t b;
  char s[8];
  int32_t ids[2];
  int16_t x, y;
};
#pragma pack(pop)

TEST(XmlRecordWriter, ExactTextPerLayout) {
  Lib L(kSmall);
  ASSERT_NE(nullptr, L.lib);
  // 31 is written as 0x1f because b is a uint8, while int32 values are decimal. Numbers are
  // followed by a blank and strings are not, and the expected texts depend on each of these
  // blanks.
  Small r{1, 31, "x<y", {5, -6}, 1, 2};
  const std::string type_tags =
      "<Small version=\"1\">\n    <a>1 </a>\n    <b>0x1f </b>\n    <s>x&lt;y</s>\n    <ids>5 -6 </ids>\n"
      "    <Pt>\n        <x>1 </x>\n        <y>2 </y>\n    </Pt>\n</Small>\n";
  const std::string entry_tags =
      "<Small version=\"1\">\n    <a>1 </a>\n    <b>0x1f </b>\n    <s>x&lt;y</s>\n    <ids>5 -6 </ids>\n"
      "    <pt type=\"Pt\">\n        <x>1 </x>\n        <y>2 </y>\n    </pt>\n</Small>\n";
  const std::string attributes =
      "<Small  a=\"1\"  b=\"0x1f\"  s=\"x&lt;y\"  __version=\"1\" >\n    <ids>5 -6 </ids>\n"
      "    <pt  x=\"1\"  y=\"2\"  />\n</Small>\n";
  // Style 1 names the nested element after its type, Pt. Style 2 uses the entry name and adds a
  // type attribute. Style 3 turns scalars into attributes but leaves the array as an element. The
  // cut version 0 comes out as version 1, the highest one in this description.
  EXPECT_EQ(type_tags, to_xml(L.meta("Small"), &r, sizeof r, 0, 1));
  // 0 and 7 give the same text as 2, so values other than 1 and 3 fall back to entry tags here.
  for (int style : {0, 2, 7}) EXPECT_EQ(entry_tags, to_xml(L.meta("Small"), &r, sizeof r, 0, style)) << style;
  EXPECT_EQ(attributes, to_xml(L.meta("Small"), &r, sizeof r, 0, 3));
}

TEST(XmlRecordWriter, BufferFileAndFailures) {
  Lib L(kSmall);
  const YDRMeta* m = L.meta("Small");
  Small r{1, 31, "x", {0, 0}, 0, 0};
  std::string whole = to_xml(m, &r, sizeof r, 0, 2);
  // one byte too few for the last closing tag and its NUL
  std::vector<char> out(whole.size());
  YDRBuffer x{out.data(), static_cast<int32_t>(out.size())};
  YDRBuffer h{reinterpret_cast<char*>(&r), sizeof r};
  EXPECT_EQ(static_cast<int>(0x82010440), ydr_xml_output_buffer(m, &x, &h, 0, 2));
  // On overflow x.len covers the pieces that fitted completely. Only the last closing tag is
  // missing, and no part of it is counted.
  EXPECT_EQ(whole.size() - strlen("</Small>\n"), static_cast<size_t>(x.len));
  // a cut version below the base version writes nothing
  x.len = static_cast<int32_t>(out.size());
  Lib V("<metalib name=\"v\" version=\"5\" tagsetversion=\"1\"><struct name=\"S\" version=\"3\">"
        "<entry name=\"a\" type=\"int32\"/></struct></metalib>");
  // S begins at version 3, so a cut at 2 leaves no record to write. h still describes a Small,
  // which does no harm because the call is refused on the version.
  EXPECT_EQ(static_cast<int>(0x82010401), ydr_xml_output_buffer(V.meta("S"), &x, &h, 2, 2));
  EXPECT_EQ(0, x.len);
  EXPECT_EQ(static_cast<int>(0x82010468), ydr_xml_output_buffer(nullptr, &x, &h, 0, 2));
  Lib U("<metalib name=\"u\" version=\"1\" tagsetversion=\"1\"><union name=\"U\" version=\"1\">"
        "<entry name=\"a\" type=\"int32\"/></union></metalib>");
  // A union cannot be the root of a record, and it gives the same code as a missing meta.
  EXPECT_EQ(static_cast<int>(0x82010468), ydr_xml_output_buffer(U.meta("U"), &x, &h, 0, 3));
  // the host buffer bounds every value
  x.len = static_cast<int32_t>(out.size());
  // Six bytes hold a (4) and b (1), but s would need bytes 5 to 12. The writer must stop there
  // instead of reading past the host length.
  h.len = 6;
  EXPECT_EQ(static_cast<int>(0x82010407), ydr_xml_output_buffer(m, &x, &h, 0, 2));
  // the file variant: declaration with the encoding name, then the record
  std::string path = "xml_record_writer_" + std::to_string(GetCurrentProcessId()) + ".xml";
  // Back to the full record, since the check above cut the length to 6.
  h.len = sizeof r;
  ASSERT_EQ(0, ydr_xml_output_file(m, path.c_str(), &h, 0, 2));
  // Opened in text mode, so that CR LF line ends in the file turn into the plain newlines of the
  // expected string.
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, f);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  remove(path.c_str());
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\" ?>\n" + whole, text);
}

TEST(XmlRecordWriter, SkipsVersionsIoZeroCountsAndUnmatchedUnions) {
  Lib L("<metalib name=\"k\" version=\"3\" tagsetversion=\"1\">"
        "<union name=\"U\" version=\"1\"><entry name=\"i\" type=\"int32\" id=\"1\"/></union>"
        "<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int32\"/>"
        "<entry name=\"late\" type=\"int32\" version=\"3\"/><entry name=\"hid\" type=\"int32\" io=\"nooutput\"/>"
        "<entry name=\"n\" type=\"int8\"/><entry name=\"arr\" type=\"int32\" count=\"4\" refer=\"n\"/>"
        "<entry name=\"k\" type=\"int32\"/><entry name=\"u\" type=\"U\" select=\"k\"/></struct></metalib>");
  ASSERT_NE(nullptr, L.lib);
  // Packed offsets in the host record: a at 0, late at 4, hid at 8, n at 12, arr from 13 to 28, k
  // at 29 and u at 33. Members left out of the text still take their place, so k stays at 29 for a
  // cut at version 2.
  char rec[64] = {0};
  rec[0] = 9;  // a
  int32_t k = 5;
  memcpy(rec + 29, &k, 4);  // no member of U has 5
  for (int style : {1, 2})
    EXPECT_EQ("<S version=\"2\">\n    <a>9 </a>\n    <n>0 </n>\n    <k>5 </k>\n</S>\n",
              to_xml(L.meta("S"), rec, 64, 2, style));
  // Four members are missing for four reasons: late is newer than the cut, hid is marked nooutput,
  // arr has a count of 0, and no member of u matches 5. The attribute layout must skip the same
  // ones.
  EXPECT_EQ("<S  a=\"9\"  n=\"0\"  k=\"5\"  __version=\"2\" />\n", to_xml(L.meta("S"), rec, 64, 2, 3));
  rec[12] = 5;  // n above the declared count of arr
  // A count above the declared 4 is an error and is not reduced to 4. The reader treats the same
  // situation differently, see CraftedCountsAndSmallBuffersStayInside.
  int rc = 0;
  to_xml(L.meta("S"), rec, 64, 0, 2, &rc);
  EXPECT_EQ(static_cast<int>(0x82010403), rc);
}

TEST(XmlRecordWriter, EscapesAndAttributeLayoutWithoutScalars) {
  Lib L("<metalib name=\"e\" version=\"2\" tagsetversion=\"1\">"
        "<struct name=\"S\" version=\"1\"><entry name=\"ids\" type=\"int32\" count=\"2\"/>"
        "<entry name=\"s\" type=\"string\" size=\"8\" version=\"2\"/></struct>"
        "<struct name=\"T\" version=\"1\"><entry name=\"s\" type=\"string\" size=\"8\" version=\"2\"/></struct>"
        "</metalib>");
  ASSERT_NE(nullptr, L.lib);
#pragma pack(push, 1)
  struct S { int32_t ids[2]; char s[8]; } rs{{1, 2}, "<>&\"'"};
#pragma pack(pop)
  // T has s as its only member, so a bare char array serves as its whole record.
  char t[8] = "<>&\"'";
  const char* esc = "&lt;&gt;&amp;&quot;&apos;";
  EXPECT_EQ(std::string("<S version=\"2\">\n    <ids>1 2 </ids>\n    <s>") + esc + "</s>\n</S>\n",
            to_xml(L.meta("S"), &rs, sizeof rs, 2, 2));
  // Both quote characters must be escaped here, or the value would end the attribute that holds
  // it.
  EXPECT_EQ(std::string("<T  s=\"") + esc + "\"  __version=\"2\" />\n", to_xml(L.meta("T"), t, sizeof t, 2, 3));
  // no simple scalar at the cut version: the name, two blanks and __version
  EXPECT_EQ("<S  __version=\"1\" >\n    <ids>1 2 </ids>\n</S>\n", to_xml(L.meta("S"), &rs, sizeof rs, 1, 3));
  // The only member of T is newer than the cut, so nothing but the version remains and the element
  // closes itself.
  EXPECT_EQ("<T  __version=\"1\" />\n", to_xml(L.meta("T"), t, sizeof t, 1, 3));
}

// The parameter is the layout style, passed alike to writer and reader.
class XmlRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(XmlRoundTrip, EveryConstructComesBack) {
  Lib L(recfix::kLib);
  ASSERT_NE(nullptr, L.lib);
  const YDRMeta* m = L.meta("Rec");
  // The C++ struct and the description must agree in size, because Rec is handed over as raw bytes
  // and compared as a whole.
  ASSERT_EQ(static_cast<int>(sizeof(Rec)), ydr_get_meta_size(m));
  Rec in = recfix::sample();
  // Each pass selects another member of the union, so every branch of Val goes through the text.
  for (int kind : {1, 2, 3}) {
    in.kind = kind;
    // The text carries only the selected member. With kind 1 that is 4 of the 8 bytes, and
    // leftovers in the rest could not come back and would break the memcmp below.
    memset(&in.val, 0, sizeof in.val);
    if (kind == 1) in.val.ui = -77;
    if (kind == 2) strcpy(in.val.us, "u&v");
    if (kind == 3) in.val.box = recfix::Box{640, 480};
    std::string xml = to_xml(m, &in, sizeof in, 0, GetParam());
    Rec out;
    // Starts from zeros, like the unused parts of the sample, such as the ids beyond n. Nothing in
    // the text would fill those.
    memset(&out, 0, sizeof out);
    int used = 0;
    ASSERT_EQ(0, from_xml(m, &out, sizeof out, xml, 0, GetParam(), &used)) << xml;
    EXPECT_EQ(static_cast<int>(sizeof out), used);
    EXPECT_EQ(0, memcmp(&in, &out, sizeof out)) << xml;
  }
  // cut at version 2: the version-3 member is not written and reads back as its default
  std::string xml = to_xml(m, &in, sizeof in, 2, GetParam());
  EXPECT_EQ(std::string::npos, xml.find("v3")) << xml;
  Rec out;
  memset(&out, 0, sizeof out);
  // The text was cut at 2 but is read at version 0, so v3 is expected, not found, and takes its
  // default. v2 is in the text and keeps 42, not its default of 7.
  ASSERT_EQ(0, from_xml(m, &out, sizeof out, xml, 0, GetParam()));
  EXPECT_STREQ("new", out.v3);
  EXPECT_EQ(42, out.v2);
  // and a read cut at version 1 leaves v2 at its default although the text holds it
  // (the attribute layout neither reads nor fills a newer scalar)
  ASSERT_EQ(0, from_xml(m, &out, sizeof out, xml, 1, GetParam()));
  // out is not cleared before this read and still holds the 42 from the one above. Styles 1 and 2
  // overwrite it with the default 7, while style 3 leaves the member alone, so the old 42 remains.
  EXPECT_EQ(GetParam() == 3 ? 42 : 7, out.v2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, XmlRoundTrip, ::testing::Values(1, 2, 3));

TEST(XmlRecordReader, FindsTheRecordAndTakesMembersInAnyOrder) {
  Lib L(kSmall);
  const YDRMeta* m = L.meta("Small");
  // The cases show how a record is found: below another root and after a sibling, by tag without
  // regard to case, by the type attribute of an element with another name, and in the attribute
  // layout. Unknown elements and attributes are skipped, blanks around a number are accepted, and
  // members may come in any order.
  struct Case {
    const char* xml;
    int style;
    int a, x;
  } cases[] = {
      {"<DataSet><Other/><Small><a>4</a></Small></DataSet>", 2, 4, 0},
      {"<sMALL><zz>1</zz><pt type=\"Pt\"><y>3</y><x>8</x></pt><a>5</a></sMALL>", 2, 5, 8},
      {"<root><thing type=\"small\"><Pt><x>9</x></Pt><a>6</a></thing></root>", 1, 6, 9},
      {"<root><small a=\" 7 \" unknown=\"1\"><pt x=\"3\"/></small></root>", 3, 7, 3},
  };
  for (const Case& c : cases) {
    Small r;
    // Filled with a pattern, so that the 0 expected for x in the first case proves the reader
    // writes members the text does not have.
    memset(&r, 0xAA, sizeof r);
    ASSERT_EQ(0, from_xml(m, &r, sizeof r, c.xml, 0, c.style)) << c.xml;
    EXPECT_EQ(c.a, r.a) << c.xml;
    EXPECT_EQ(c.x, r.x) << c.xml;
  }
  Small r;
  // 99 must be replaced by 0: when no record is found, no bytes of the host buffer count as used.
  int used = 99;
  EXPECT_EQ(static_cast<int>(0x8201040b), from_xml(m, &r, sizeof r, "<other><x/></other>", 0, 2, &used));
  EXPECT_EQ(0, used);
  // Here a is never closed, so the parser rejects the text and the code differs from that of a
  // record not found.
  EXPECT_EQ(static_cast<int>(0x8201040a), from_xml(m, &r, sizeof r, "<Small><a>1</Small>", 0, 2));
}

TEST(XmlRecordReader, FillsDefaultsCountsAndStructArrays) {
  Lib L("<metalib name=\"f\" version=\"1\" tagsetversion=\"1\">"
        "<struct name=\"P\" version=\"1\"><entry name=\"v\" type=\"int32\"/></struct>"
        "<struct name=\"S\" version=\"1\"><entry name=\"d\" type=\"int32\" defaultvalue=\"-3\"/>"
        "<entry name=\"names\" type=\"string\" size=\"6\" count=\"2\" defaultvalue=\"dflt\"/>"
        "<entry name=\"n\" type=\"int16\"/><entry name=\"arr\" type=\"int8\" count=\"4\" refer=\"n\" defaultvalue=\"9\"/>"
        "<entry name=\"pn\" type=\"int32\"/><entry name=\"ps\" type=\"P\" count=\"3\" refer=\"pn\"/>"
        "<entry name=\"vn\" type=\"int32\"/><entry name=\"var\" type=\"int32\" count=\"0\" refer=\"vn\"/></struct>"
        "</metalib>");
  ASSERT_NE(nullptr, L.lib);
#pragma pack(push, 1)
  // Packed to match the description. var is declared with count 0, so its length depends on vn
  // alone; the five elements here are merely room for it at the end of the record.
  struct S {
    int32_t d;
    char names[2][6];
    int16_t n;
    int8_t arr[4];
    int32_t pn;
    int32_t ps[3];
    int32_t vn;
    int32_t var[5];
  } r;
#pragma pack(pop)
  // The pattern makes sure that the defaults and zeros checked below were written by the reader.
  memset(&r, 0xAA, sizeof r);
  const char* xml = "<S><names>one</names><arr>1 2</arr><ps><v>5</v></ps><ps><v>6</v></ps>"
                    "<var>1 2 3</var></S>";
  int used = 0;
  ASSERT_EQ(0, from_xml(L.meta("S"), &r, sizeof r, xml, 0, 2, &used));
  EXPECT_EQ(-3, r.d);
  EXPECT_STREQ("one", r.names[0]);
  // The default applies per element: the text has one name, and the second slot gets "dflt".
  EXPECT_STREQ("dflt", r.names[1]);
  EXPECT_EQ(2, r.n);  // the count member takes the number of values read
  EXPECT_EQ(1, r.arr[0]);
  EXPECT_EQ(2, r.arr[1]);
  // The slots of arr beyond the two values read take the default as well, although n says 2.
  EXPECT_EQ(9, r.arr[2]);
  EXPECT_EQ(9, r.arr[3]);
  // The text has no pn. The reader sets it from the two ps elements it found.
  EXPECT_EQ(2, r.pn);
  EXPECT_EQ(5, r.ps[0]);
  EXPECT_EQ(6, r.ps[1]);
  EXPECT_EQ(0, r.ps[2]);  // the missing instance is zeros
  EXPECT_EQ(3, r.vn);
  EXPECT_EQ(3, r.var[2]);
  // var starts at 42 and three values take 12 bytes, so 54 are used out of the 62 in the struct. A
  // variable array ends the record after its last value, not at the room available.
  EXPECT_EQ(static_cast<int>(offsetof(S, var) + 12), used);
}

TEST(XmlRecordReader, SameTypeMembersInTypeTags) {
  // without strictinput both members read the first element of their type;
  // with it they read consecutive elements
  for (bool strict : {false, true}) {
    std::string lib = std::string("<metalib name=\"t\" version=\"1\" tagsetversion=\"1\">"
                                  "<struct name=\"P\" version=\"1\"><entry name=\"v\" type=\"int32\"/></struct>"
                                  "<struct name=\"S\" version=\"1\"") +
                      (strict ? " strictinput=\"true\"" : "") +
                      "><entry name=\"a\" type=\"P\"/><entry name=\"b\" type=\"P\"/></struct></metalib>";
    Lib L(lib.c_str());
    ASSERT_NE(nullptr, L.lib);
    int32_t r[2] = {0, 0};
    // Style 1 is needed here: its tags carry the type name, so a and b share the tag P and only
    // their order could tell them apart.
    ASSERT_EQ(0, from_xml(L.meta("S"), r, sizeof r, "<S><P><v>1</v></P><P><v>2</v></P></S>", 0, 1));
    EXPECT_EQ(1, r[0]);
    EXPECT_EQ(strict ? 2 : 1, r[1]);
  }
}

TEST(XmlRecordReader, CraftedCountsAndSmallBuffersStayInside) {
  Lib L(recfix::kLib);
  const YDRMeta* m = L.meta("Rec");
  Rec in = recfix::sample();
  std::string xml = to_xml(m, &in, sizeof in, 0, 2);
  // every capacity below the record's size: a clean failure and nothing past it
  for (int cap = 1; cap < static_cast<int>(sizeof(Rec)); cap += 7) {
    // The buffer is 16 bytes longer than a record and filled with a marker. Each byte from cap
    // onwards must still hold it, so a single write past the stated capacity is caught.
    std::vector<char> buf(sizeof(Rec) + 16, '\x5A');
    int used = -1;
    int rc = from_xml(m, buf.data(), cap, xml, 0, 2, &used);
    EXPECT_EQ(static_cast<int>(0x82010407), rc) << cap;
    EXPECT_LE(used, cap);
    for (size_t k = static_cast<size_t>(cap); k < buf.size(); ++k) ASSERT_EQ('\x5A', buf[k]) << cap;
  }
  // a count above the declared count is capped by it
  Rec out;
  memset(&out, 0, sizeof out);
  std::string big = "<Rec><n>200</n><ids>1 2 3 4 5 6</ids><sn>-1</sn></Rec>";
  // The negative sn is what fails here. The next text is the same without it and is accepted.
  EXPECT_EQ(static_cast<int>(0x82010403), from_xml(m, &out, sizeof out, big, 0, 2));
  big = "<Rec><n>200</n><ids>1 2 3 4 5 6</ids></Rec>";
  ASSERT_EQ(0, from_xml(m, &out, sizeof out, big, 0, 2));
  // n says 200 and the text has six values, but only the four declared slots are filled. n then
  // takes the number really stored, 4, so the record can be written again without exceeding its
  // count.
  EXPECT_EQ(4, out.n);
  EXPECT_EQ(4, out.ids[3]);
}

TEST(XmlRecordReader, ReadsALoggingConfigurationFromAFile) {
  const YDRMeta* m = ydr_get_meta_by_name(reinterpret_cast<const YDRMetalib*>(ylog_get_metalib()), "YLOGConf");
  ASSERT_NE(nullptr, m);
  int size = ydr_get_meta_size(m);
  // The offsets below rest on this size: 24 leading bytes plus 128 categories of 39652 bytes give
  // 5075480. If the logging description changes, this check fails first and the offsets must be
  // worked out anew.
  ASSERT_EQ(5075480, size);
  std::string path = "xml_record_ylog_" + std::to_string(GetCurrentProcessId()) + ".xml";
  // The file sets only a few members and gives two categories, the second with just a name.
  // Everything else has to come from defaults or be zero.
  write_file(path,
             "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<YLOGConf>\n  <PriorityHigh>700</PriorityHigh>\n"
             "  <CategoryList type=\"YLOGCategory\">\n    <Name>net</Name>\n"
             "    <Device type=\"YLOGDevAny\"><Type>1</Type><Device type=\"YLOGDevSelector\">"
             "<File type=\"YLOGDevFile\"><Pattern>log/net.log</Pattern><MaxRotate>3</MaxRotate></File>"
             "</Device></Device>\n  </CategoryList>\n  <CategoryList type=\"YLOGCategory\"><Name>\xD6\xD0</Name>"
             "</CategoryList>\n</YLOGConf>\n");
  // The record is about 5 MB, too much for a usual thread stack, so it lives on the heap. The \x11
  // fill keeps an unwritten member from passing as a zero or a default.
  std::vector<char> conf(static_cast<size_t>(size), '\x11');
  YDRBuffer h{conf.data(), size};
  ASSERT_EQ(0, ydr_input_file(m, &h, path.c_str(), 0, 2));
  remove(path.c_str());
  EXPECT_EQ(size, h.len);
  // Offsets count from the start of the whole record, so those inside the first category add 24.
  // cat0 already includes that. memcpy avoids any demand on alignment.
  auto i32 = [&](size_t off) {
    int32_t v;
    memcpy(&v, conf.data() + off, 4);
    return v;
  };
  EXPECT_EQ(1548, i32(0));   // Magic: its default
  EXPECT_EQ(700, i32(4));    // PriorityHigh
  EXPECT_EQ(-1, i32(8));     // PriorityLow: its default
  EXPECT_EQ(2, i32(20));     // Count: the categories read
  const char* cat0 = conf.data() + 24;
  EXPECT_STREQ("net", cat0);
  EXPECT_EQ(8192, i32(24 + 1108));  // MaxMsgSize default
  EXPECT_STREQ("[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n", cat0 + 1112);
  EXPECT_STREQ("log/net.log", cat0 + 1368 + 4);
  // SizeLimit lies 132 bytes after the start of Pattern and is not in the text, whereas MaxRotate,
  // 8 bytes further, is. A default between two given members must not shift what follows.
  EXPECT_EQ(10000000, i32(24 + 1368 + 4 + 132));  // SizeLimit default
  EXPECT_EQ(3, i32(24 + 1368 + 4 + 140));
  // One category further, at a distance of 39652. The two GBK bytes come back unchanged.
  EXPECT_STREQ("\xD6\xD0", cat0 + 39652);
  EXPECT_EQ(0, i32(24 + 2 * 39652));  // the third category is zeros
}

TEST(ParseEntryValue, ConvertsByTypeWithRangesAndMacros) {
  Lib L("<metalib name=\"p\" version=\"1\" tagsetversion=\"1\"><macro name=\"TEN\" value=\"10\"/>"
        "<macrosgroup name=\"Color\"><macro name=\"RED\" value=\"1\"/><macro name=\"COLOR_BLUE\" value=\"2\"/>"
        "<macro name=\"COLOR_BIG\" value=\"300\"/></macrosgroup>"
        "<struct name=\"S\" version=\"1\"><entry name=\"c8\" type=\"int8\" bindmacrosgroup=\"Color\"/>"
        "<entry name=\"u8\" type=\"uint8\"/><entry name=\"i32\" type=\"int32\"/><entry name=\"u32\" type=\"uint32\" "
        "bindmacrosgroup=\"Color\"/><entry name=\"u64\" type=\"uint64\"/><entry name=\"i64\" type=\"int64\"/>"
        "<entry name=\"f\" type=\"float\"/><entry name=\"s\" type=\"string\" size=\"8\"/>"
        "<entry name=\"ws\" type=\"wstring\" size=\"6\"/><entry name=\"dt\" type=\"date\"/>"
        "<entry name=\"ip\" type=\"ip\"/></struct></metalib>");
  ASSERT_NE(nullptr, L.lib);
  const YDRMeta* m = L.meta("S");
  // Two failures are kept apart: 0x82010460 for a value outside the type's range and 0x8201042c
  // for text that is neither a complete number nor a known macro. In the Color group, RED is found
  // as it stands, BLUE as COLOR_BLUE, and TEN among the macros outside the group. BIG resolves to
  // 300, too much for an int8. "010" is octal and gives 8, and "-1" is refused for unsigned types,
  // not wrapped.
  struct Case {
    const char* entry;
    const char* text;
    int rc;
    int64_t value;  // integers: the stored value
  } cases[] = {
      {"c8", "RED", 0, 1},        {"c8", "BLUE", 0, 2},          {"c8", "TEN", 0, 10},
      {"c8", "BIG", static_cast<int>(0x82010460), 0},             {"c8", "GREEN", static_cast<int>(0x8201042c), 0},
      {"u8", "0x1f", 0, 31},      {"u8", "256", static_cast<int>(0x82010460), 0},
      {"u8", "-1", static_cast<int>(0x82010460), 0},              {"u8", "12abc", static_cast<int>(0x8201042c), 0},
      {"i32", "-2147483648", 0, INT32_MIN},                       {"i32", "2147483648", static_cast<int>(0x82010460), 0},
      {"i32", "99999999999999999999", static_cast<int>(0x82010460), 0}, {"i32", "010", 0, 8},
      {"u32", "4294967295", 0, 4294967295ll},                     {"u32", "4294967296", static_cast<int>(0x82010460), 0},
      {"u32", "-1", static_cast<int>(0x82010460), 0},             {"u32", "BLUE", 0, 2},
      {"u64", "18446744073709551615", 0, -1},                     {"u64", "-1", static_cast<int>(0x82010460), 0},
      {"i64", "-9223372036854775808", 0, INT64_MIN},              {"i64", "x", static_cast<int>(0x8201042c), 0},
  };
  for (const Case& c : cases) {
    const YDREntry* e = ydr_get_entry_by_name(m, c.entry);
    char buf[16] = {0};
    // room goes in as the space available and comes back as the bytes written, so it is set anew
    // before every call.
    int room = sizeof buf;
    ASSERT_EQ(c.rc, ydr_parse_entry_value(L.lib, e, buf, &room, c.text)) << c.entry << " " << c.text;
    if (c.rc) continue;
    EXPECT_EQ(static_cast<int>(e->iHUnitSize), room);
    int64_t v = 0;
    // Copies only the bytes of the value into a zeroed int64, which gives the right number on a
    // little-endian host.
    memcpy(&v, buf, e->iHUnitSize);
    // The copied bytes carry no sign yet: an int32 of -2147483648 reads as 2147483648 until it is
    // cast back. A table entry of a two-byte type would need a line of its own here. The largest
    // uint64 appears as -1 in the table because value is signed.
    if (e->iHUnitSize == 1) v = e->iType == YDR_TYPE_INT8 ? static_cast<int64_t>(static_cast<int8_t>(v)) : static_cast<int64_t>(static_cast<uint8_t>(v));
    if (e->iHUnitSize == 4) v = e->iType == YDR_TYPE_INT32 ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(static_cast<uint32_t>(v));
    EXPECT_EQ(c.value, v) << c.entry << " " << c.text;
  }
  char buf[16];
  int room = sizeof buf;
  EXPECT_EQ(0, ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "f"), buf, &room, " 2.5 "));
  float f;
  memcpy(&f, buf, 4);
  EXPECT_EQ(2.5f, f);
  room = sizeof buf;
  // The Windows text for infinity begins like a number, but what follows the point is not one, so
  // it counts as unreadable, not as 1.
  EXPECT_EQ(static_cast<int>(0x8201042c), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "f"), buf, &room, "1.#INF00"));
  room = sizeof buf;
  // The size includes the NUL: eight characters need nine bytes and fail in a string of size 8,
  // while seven fit exactly.
  EXPECT_EQ(static_cast<int>(0x82010406), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "s"), buf, &room, "12345678"));
  room = sizeof buf;
  EXPECT_EQ(0, ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "s"), buf, &room, "1234567"));
  EXPECT_EQ(8, room);
  // "a" would fit in 4 bytes, but the whole declared field of 8 must have room, whatever the
  // length of the text.
  room = 4;
  EXPECT_EQ(static_cast<int>(0x82010407), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "s"), buf, &room, "a"));
  room = sizeof buf;
  // A marker to show that a failed wstring conversion still empties the output: ten characters are
  // more than the six of ws, and buf[0] ends up 0.
  buf[0] = 'x';
  EXPECT_EQ(static_cast<int>(0x8201044b), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "ws"), buf, &room, "abcdefghij"));
  EXPECT_EQ(0, buf[0]);
  room = sizeof buf;
  // The text has the right form, but February has no 30th, so the calendar is checked as well.
  EXPECT_EQ(static_cast<int>(0x8201042f), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "dt"), buf, &room, "2001-02-30"));
  room = sizeof buf;
  EXPECT_EQ(static_cast<int>(0x82010431), ydr_parse_entry_value(L.lib, ydr_get_entry_by_name(m, "ip"), buf, &room, "x.y"));
}

TEST(ParseEntryValue, BuilderDefaultsUseTheGroupRule) {
  // Defaults are converted while the metalib is built. a gives the full macro name, and b the
  // short MOVE, found by putting the group name in capitals and an underscore in front. c has no
  // group bound and still finds the macro by its full name.
  Lib L("<metalib name=\"g\" version=\"1\" tagsetversion=\"1\">"
        "<macrosgroup name=\"PktKind\"><macro name=\"PKTKIND_MOVE\" value=\"5\"/></macrosgroup>"
        "<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int32\" bindmacrosgroup=\"PktKind\" "
        "defaultvalue=\"PKTKIND_MOVE\"/><entry name=\"b\" type=\"int16\" bindmacrosgroup=\"PktKind\" "
        "defaultvalue=\"MOVE\"/><entry name=\"c\" type=\"int32\" defaultvalue=\"PKTKIND_MOVE\"/></struct></metalib>");
  ASSERT_NE(nullptr, L.lib);
  const YDRMeta* m = L.meta("S");
  int32_t a = 0;
  int16_t b = 0;
  // The stored default is already in host form, not text, so each copy takes the width of its
  // member: 4 bytes for a, 2 for b.
  memcpy(&a, ydr_lib_str(L.lib, ydr_get_entry_by_name(m, "a")->ptrDefaultVal), 4);
  memcpy(&b, ydr_lib_str(L.lib, ydr_get_entry_by_name(m, "b")->ptrDefaultVal), 2);
  EXPECT_EQ(5, a);
  EXPECT_EQ(5, b);
  memcpy(&a, ydr_lib_str(L.lib, ydr_get_entry_by_name(m, "c")->ptrDefaultVal), 4);
  EXPECT_EQ(5, a);
}

}  // namespace
