// Metalib builder: layouts, macros and groups, members, table mapping, and
// the exact message and code of each refused description.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"

namespace {

// Owns the library that one build hands back, so an ASSERT that leaves a test early still releases
// it. The destructor also runs after a refused description, when lib is still null. Copying a
// Built would leave two owners of the same library, so the tests keep each one in place and pass
// its address.
struct Built {
  int rc = 0;
  YDRMetalib* lib = nullptr;
  std::string msg;
  ~Built() { ydr_free_metalib(&lib); }
};

// Runs one description through the builder and keeps the return code, the library and everything
// written to the captured stream. The length is passed explicitly, so the parser gets the byte
// count of the string and not a terminator. The argument tagset matters when the root element
// carries no tagsetversion attribute; where the root has one, the refused rows below show that the
// attribute decides.
void build(Built* b, const std::string& xml, int tagset = 1) {
  Capture c;
  b->rc = ydr_create_lib_buffer(&b->lib, xml.data(), static_cast<int>(xml.size()), tagset, c.get());
  b->msg = c.text();
}

// Wraps a body in a tag set 1 root. The default library version 10 is high enough for the struct
// and member versions used here, because a library older than one of its structs is refused, as
// the row with library version 2 and struct version 3 shows.
std::string lib1(const std::string& body, const std::string& ver = "10") {
  return "<metalib name=\"t\" version=\"" + ver + "\" tagsetversion=\"1\">" + body + "</metalib>";
}

// Looks up the struct first and then the member inside it. Most callers dereference the result at
// once, so a wrong name ends the run with a crash and not with a failed expectation.
YDREntry* entry(YDRMetalib* lib, const char* meta, const char* name) {
  return ydr_get_entry_by_name(ydr_get_meta_by_name(lib, meta), name);
}

TEST(Builder, StructLayoutFollowsAlignment) {
  // Host offsets of an int8, an int32 and an int16, followed by the host size. Packed, they start
  // at 0, 1 and 5 and end at 7. With align 4, the int32 moves from 1 to 4, the int16 lands on 8,
  // and the end at 10 is rounded up to 12. A size of 16 moves no member and just pads the tail.
  struct Case {
    const char* attrs;
    int h0, h1, h2, hsize;
  } cases[] = {
      {"", 0, 1, 5, 7},
      {" align=\"1\"", 0, 1, 5, 7},
      {" align=\"4\"", 0, 4, 8, 12},
      {" size=\"16\"", 0, 1, 5, 16},
  };
  for (const Case& c : cases) {
    Built b;
    build(&b, lib1(std::string("<struct name=\"S\" version=\"1\"") + c.attrs +
                   "><entry name=\"a\" type=\"int8\"/><entry name=\"b\" type=\"int32\"/>"
                   "<entry name=\"c\" type=\"int16\"/></struct>"));
    ASSERT_EQ(0, b.rc) << b.msg;
    YDRMeta* m = ydr_get_meta_by_name(b.lib, "S");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.h0, entry(b.lib, "S", "a")->iHOff) << c.attrs;
    EXPECT_EQ(c.h1, entry(b.lib, "S", "b")->iHOff) << c.attrs;
    EXPECT_EQ(c.h2, entry(b.lib, "S", "c")->iHOff) << c.attrs;
    EXPECT_EQ(c.hsize, ydr_get_meta_size(m)) << c.attrs;
    // The network form stays packed whatever align or size say: 1 + 4 + 2 = 7 bytes, with the
    // members at 0, 1 and 5. That is why these expectations are constants and not columns of the
    // table.
    EXPECT_EQ(1, entry(b.lib, "S", "b")->iNOff);
    EXPECT_EQ(5, entry(b.lib, "S", "c")->iNOff);
    EXPECT_EQ(7u, m->iNUnitSize);
    EXPECT_TRUE(m->dwFlag & YDR_META_FLAG_FIXSIZE);
    EXPECT_TRUE(m->dwFlag & YDR_META_FLAG_RESOLVED);
    EXPECT_EQ(0u, ydr_xor_checksum(b.lib));
  }
}

TEST(Builder, UnionLayoutAndMemberOrder) {
  // The members are declared x, y, z but stored y, z, x: y has no identity at all, z starts at 1
  // and x starts at 5. Code that keeps a declaration index across the build would therefore point
  // at the wrong member.
  Built b;
  build(&b, lib1("<union name=\"U\" version=\"1\" align=\"4\"><entry name=\"x\" type=\"int32\" minid=\"5\" maxid=\"9\"/>"
                 "<entry name=\"y\" type=\"int8\"/><entry name=\"z\" type=\"int8\" id=\"1\" minid=\"1\" maxid=\"2\"/>"
                 "</union>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMeta* m = ydr_get_meta_by_name(b.lib, "U");
  // The widest member, the int32, sets the size to 4, which already meets the alignment of 4.
  EXPECT_EQ(4, ydr_get_meta_size(m));
  EXPECT_STREQ("y", ydr_get_entry_name(ydr_get_entry_by_index(m, 0)));
  EXPECT_STREQ("z", ydr_get_entry_name(ydr_get_entry_by_index(m, 1)));
  EXPECT_STREQ("x", ydr_get_entry_name(ydr_get_entry_by_index(m, 2)));
  for (int k = 0; k < 3; k++) EXPECT_EQ(0, ydr_get_entry_by_index(m, k)->iHOff);
  // Starting from -1 shows that the lookup wrote the index itself. Identity 7 equals no minid or
  // maxid; it matches x because it lies within 5 to 9, and the answer 2 is the position after
  // ordering, not the declared position 0.
  int idx = -1;
  ASSERT_EQ(0, ydr_get_entry_by_id(&idx, m, 7));
  EXPECT_EQ(2, idx);
}

TEST(Builder, MacrosGroupsAndNameIndex) {
  Built b;
  // Macro B takes its value from macro A, which has to be defined before it here, and A is written
  // in hexadecimal, so both resolve to 16. The structs are declared b, a, B to give the name index
  // something to sort.
  build(&b, lib1("<macro name=\"A\" value=\"0x10\"/><macro name=\"B\" value=\"A\"/>"
                 "<macrosgroup name=\"G\"><macro name=\"a\" value=\"2\"/><macro name=\"B2\" value=\"1\"/></macrosgroup>"
                 "<struct name=\"b\" version=\"1\"><entry name=\"v\" type=\"int\" count=\"B\"/></struct>"
                 "<struct name=\"a\" version=\"1\"><entry name=\"v\" type=\"int\"/></struct>"
                 "<struct name=\"B\" version=\"1\"><entry name=\"v\" type=\"int\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  int v = 0;
  ASSERT_EQ(0, ydr_get_macro_value_by_name(&v, b.lib, "B"));
  EXPECT_EQ(16, v);
  YDREntry* e = entry(b.lib, "b", "v");
  EXPECT_EQ(16, e->iCount);
  EXPECT_EQ(1, e->idxCount);  // given as the macro B
  // The name index is sorted by byte value, so the upper case B (0x42) comes before a (0x61) and b
  // (0x62). A sort that ignored case would not guarantee this order.
  YDRIndexRow* names = ydr_lib_name_index(b.lib);
  EXPECT_STREQ("B", ydr_lib_str(b.lib, names[0].iKey));
  EXPECT_STREQ("a", ydr_lib_str(b.lib, names[1].iKey));
  EXPECT_STREQ("b", ydr_lib_str(b.lib, names[2].iKey));
  YDRMacrosGroup* g = ydr_get_macrosgroup_by_name(b.lib, "G");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(2, g->iCurMacroCount);
  // A group list holds positions in the library's macro table, not names or values, hence the two
  // steps from list to macro to name. By name, B2 sorts before a because of its upper case letter;
  // by value, B2 with 1 sorts before a with 2. The declared order is the reverse in both cases.
  EXPECT_STREQ("B2", ydr_get_macro_name(b.lib, ydr_get_macro_by_index(b.lib, ydr_group_name_list(g)[0])));
  EXPECT_STREQ("a", ydr_get_macro_name(b.lib, ydr_get_macro_by_index(b.lib, ydr_group_name_list(g)[1])));
  EXPECT_STREQ("B2", ydr_get_macro_name(b.lib, ydr_get_macro_by_index(b.lib, ydr_group_value_list(g)[0])));
}

// A second macro of the same name is no error: the build returns 0, the table keeps a single entry
// and the later value 3 wins over 1. The warning counts macros from 1, so it names the second one.
TEST(Builder, RepeatedMacroReplacesTheValueWithAWarning) {
  Built b;
  build(&b, lib1("<macro name=\"A\" value=\"1\"/><macro name=\"A\" value=\"3\"/>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  EXPECT_EQ(1, ydr_get_macro_num(b.lib));
  int v = 0;
  ydr_get_macro_value_by_name(&v, b.lib, "A");
  EXPECT_EQ(3, v);
  EXPECT_EQ("\nwarning:\t  第2个(从最前面开始)macro宏定义元素<name=A> 和前面的macro同名,则当前宏的值会取代前面定义的值\n", b.msg);
}

TEST(Builder, ReplacedGroupMacroKeepsTheGroupOrderedByValue) {
  Built b;
  // Inside the group the values start as A=1, B=2. The later top-level A raises the shared macro
  // to 3, so the value list has to be put in order again and reads B=2, A=3. A list left as first
  // sorted would still begin with A.
  build(&b, lib1("<macrosgroup name=\"G\"><macro name=\"A\" value=\"1\"/><macro name=\"B\" value=\"2\"/></macrosgroup>"
                 "<macro name=\"A\" value=\"3\"/>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMacrosGroup* g = ydr_get_macrosgroup_by_name(b.lib, "G");
  EXPECT_STREQ("B", ydr_get_macro_name(b.lib, ydr_get_macro_by_index(b.lib, ydr_group_value_list(g)[0])));
  EXPECT_STREQ("A", ydr_get_macro_name(b.lib, ydr_get_macro_by_index(b.lib, ydr_group_value_list(g)[1])));
}

TEST(Builder, MembersReferSelectStringsAndPointers) {
  Built b;
  // P points to Later before Later is defined, which is accepted because the member is a pointer.
  // The same forward use by value is refused in the table of refused descriptions. U, which is
  // used by value, is defined ahead of Later for that reason.
  build(&b, lib1("<struct name=\"P\" version=\"1\"><entry name=\"n\" type=\"*Later\"/><entry name=\"v\" type=\"*void\"/></struct>"
                 "<union name=\"U\" version=\"1\"><entry name=\"i\" type=\"int\" id=\"1\"/><entry name=\"s\" type=\"string\" size=\"8\" id=\"2\"/></union>"
                 "<struct name=\"Later\" version=\"1\"><entry name=\"cnt\" type=\"smallint\"/><entry name=\"sel\" type=\"int\"/>"
                 "<entry name=\"u\" type=\"U\" select=\"sel\"/><entry name=\"w\" type=\"wstring\" size=\"16\"/>"
                 "<entry name=\"arr\" type=\"int\" count=\"10\" refer=\"cnt\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDREntry* arr = entry(b.lib, "Later", "arr");
  // The refer record describes the member that holds the element count: cnt is a smallint, so 2
  // bytes at host offset 0. The referred member is flagged as well, so the link can be seen from
  // both ends.
  EXPECT_EQ(2u, arr->stRefer.iUnitSize);
  EXPECT_EQ(0, arr->stRefer.iHOff);
  YDREntry* cnt = entry(b.lib, "Later", "cnt");
  EXPECT_TRUE(cnt->wFlag & YDR_ENTRY_FLAG_REFERED);
  YDREntry* u = entry(b.lib, "Later", "u");
  EXPECT_EQ(4u, u->stSelector.iUnitSize);
  // With no align the members are packed, so sel follows the 2 bytes of cnt. The union takes 8
  // bytes because its string of size 8 is wider than its int.
  EXPECT_EQ(2, u->stSelector.iHOff);
  EXPECT_EQ(8u, u->iHRealSize);
  YDREntry* w = entry(b.lib, "Later", "w");
  // The size of a wstring counts characters of 2 bytes, so 16 becomes 32 bytes of host storage.
  EXPECT_EQ(32, w->iCustomHUnitSize);
  EXPECT_EQ(32u, w->iHRealSize);
  EXPECT_EQ(4u, w->stSizeInfo.iUnitSize);  // the default length prefix "int"
  YDREntry* n = entry(b.lib, "P", "n");
  EXPECT_TRUE(n->wFlag & YDR_ENTRY_FLAG_POINT);
  // A pointer member takes 4 bytes in the host form, a fixed figure and not sizeof(void*), and
  // nothing in the network form.
  EXPECT_EQ(4u, n->iHRealSize);
  EXPECT_EQ(0u, n->iNRealSize);
}

TEST(Builder, DefaultValuesAreStoredInHostForm) {
  Built b;
  // The spaces around -5 must be trimmed before the number is read. The ip member has no
  // expectation of its own; it takes part through the return code, which shows that its default is
  // accepted.
  build(&b, lib1("<struct name=\"D\" version=\"1\"><entry name=\"i\" type=\"int\" defaultvalue=\" -5 \"/>"
                 "<entry name=\"s\" type=\"string\" size=\"8\" defaultvalue=\"ab\"/>"
                 "<entry name=\"ip\" type=\"ip\" defaultvalue=\"0.0.0.0\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDREntry* i = entry(b.lib, "D", "i");
  ASSERT_EQ(4u, i->iDefaultValLen);
  int32_t v = 0;
  // The default is stored as the raw 4 bytes of the int, not as text. Copying them out avoids
  // assuming that the place in the library is aligned for int32_t.
  memcpy(&v, ydr_lib_str(b.lib, i->ptrDefaultVal), 4);
  EXPECT_EQ(-5, v);
  YDREntry* s = entry(b.lib, "D", "s");
  // A string default is stored with its terminator, so "ab" takes 3 bytes.
  EXPECT_EQ(3u, s->iDefaultValLen);
  EXPECT_STREQ("ab", ydr_lib_str(b.lib, s->ptrDefaultVal));
}

// The pre-scan counts a default's room from the same trimmed texts as the build.
TEST(Builder, DefaultRoomIsCountedFromTrimmedTexts) {
  // One type has its space in front and the other behind, so trimming a single end would not
  // satisfy both. The stored lengths may differ between int and bigint, so the check asks for a
  // length above zero.
  for (const char* member : {"<entry name=\"i\" type=\" int\" defaultvalue=\"5\"/>",
                             "<entry name=\"i\" type=\"bigint \" defaultvalue=\"5\"/>"}) {
    SCOPED_TRACE(member);
    Built b;
    build(&b, lib1(std::string("<struct name=\"D\" version=\"1\">") + member + "</struct>"));
    ASSERT_EQ(0, b.rc) << b.msg;
    YDREntry* e = entry(b.lib, "D", "i");
    ASSERT_NE(e, nullptr);
    EXPECT_GT(e->iDefaultValLen, 0u);
  }
}

// A sort key inside a union keeps naming its member after the members are
// ordered by identity.
TEST(Builder, SortKeyFollowsTheUnionMemberOrder) {
  Built b;
  // The member late is declared first but has identity 5, so it moves from position 0 to position
  // 1 behind early. A sort key index taken at declaration and left alone would end up naming
  // early.
  build(&b, lib1("<union name=\"U\" version=\"1\"><entry name=\"late\" type=\"int\" id=\"5\"/>"
                 "<entry name=\"early\" type=\"int8\" id=\"1\"/></union>"
                 "<struct name=\"S\" version=\"1\" sortkey=\"u.late\"><entry name=\"k\" type=\"int\"/>"
                 "<entry name=\"u\" type=\"U\" select=\"k\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  const YDRMeta* s = ydr_get_meta_by_name(b.lib, "S");
  const YDRMeta* u = ydr_get_meta_by_name(b.lib, "U");
  // The index in the sort key has a meaning within one meta alone, here the union and not S, so
  // the owner is checked before the index is used on it.
  ASSERT_EQ(u->ptrMeta, s->stSortKey.ptrSortKeyMeta);
  EXPECT_STREQ("early", ydr_get_entry_name(ydr_get_entry_by_index(u, 0)));  // ordered by identity
  EXPECT_STREQ("late", ydr_get_entry_name(ydr_get_entry_by_index(u, s->stSortKey.idxSortEntry)));
}

TEST(Builder, TableMapping) {
  Built b;
  // The key list " a , b ,," must give two columns: spaces are trimmed and the empty pieces after
  // the last commas are dropped. A splittablefactor of 0 asks for no table split, so no
  // splittablekey is needed, whereas 8 without a key is refused below.
  build(&b, lib1("<struct name=\"K\" version=\"1\" primarykey=\" a , b ,,\" splittablefactor=\"0\">"
                 "<entry name=\"a\" type=\"int\"/><entry name=\"b\" type=\"string\" size=\"4\"/>"
                 "<entry name=\"c\" type=\"int\" autoincrement=\"false\"/>"
                 "<index name=\"ix\" column=\"a,c\"/></struct>"
                 "<struct name=\"E\" version=\"1\" primarykey=\"k.a\"><entry name=\"k\" type=\"K\" extendtotable=\"true\"/>"
                 "<entry name=\"z\" type=\"int\" autoincrement=\"true\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMeta* k = ydr_get_meta_by_name(b.lib, "K");
  EXPECT_EQ(2, k->nPrimayKeyMemberNum);
  EXPECT_EQ(1, k->iIndexesNum);
  EXPECT_FALSE(k->dwFlag & YDR_META_FLAG_HAS_AUTOINCREMENT);  // "false" leaves it off
  EXPECT_FALSE(entry(b.lib, "K", "c")->chDBFlag & YDR_ENTRY_DB_AUTOINCREMENT);
  // Being in the primary key also marks a column as not null, though the description does not say
  // so.
  EXPECT_TRUE(entry(b.lib, "K", "a")->chDBFlag & YDR_ENTRY_DB_PRIMARYKEY);
  EXPECT_TRUE(entry(b.lib, "K", "a")->chDBFlag & YDR_ENTRY_DB_NOTNULL);
  // Here ptrIndex is an offset in bytes from the start of the meta, not an address, so it is added
  // to k as a char pointer. The column list below is also counted from k, not from the index
  // record, while the index name is resolved against the library.
  YDRMetaIndex* ix = reinterpret_cast<YDRMetaIndex*>(reinterpret_cast<char*>(k) + k->ptrIndex);
  EXPECT_EQ(2, ix->iColumnNum);
  EXPECT_STREQ("ix", ydr_lib_str(b.lib, ix->ptrName));
  YDRIndexColumn* cols = reinterpret_cast<YDRIndexColumn*>(reinterpret_cast<char*>(k) + ix->ptrColumns);
  EXPECT_EQ(entry(b.lib, "K", "c")->iHOff, cols[1].iHOff);
  YDRMeta* e = ydr_get_meta_by_name(b.lib, "E");
  // The key path k.a may reach into the nested struct because member k is extended to the table.
  // Without extendtotable, the same kind of path is refused with 0x82010461.
  EXPECT_EQ(1, e->nPrimayKeyMemberNum);
  EXPECT_TRUE(e->dwFlag & YDR_META_FLAG_HAS_AUTOINCREMENT);
}

// one refused description per row: the exact messages and the code
TEST(Builder, RefusedDescriptions) {
  struct Case {
    // Most rows put the defect inside a sound root built by lib1. The last three write the root
    // themselves, since there the tag set version, the root tag or the missing name is what gets
    // refused.
    std::string xml;
    // The codes have their top bit set, so they are written as unsigned hexadecimal and cast to
    // int to compare with the negative return code.
    int code;
    // The whole text is compared, including tabs, line ends and odd spellings, so rewording a
    // message means changing its row too. Some figures in the texts are computed: the struct with
    // size 6 needs 1 + 4 + 2 = 7 bytes. In the row with two large counts, 65536 ints fit, but
    // 65536 strings of 65536 bytes make 2^32 bytes, which is more than 32 bits can hold, so the
    // count of b is refused.
    std::string msg;
  } cases[] = {
      {lib1("<macro name=\"B\" value=\"NOPE\"/>"), static_cast<int>(0x8201041d),
       "macro宏定义元素<name=B> 的属性值<NOPE>无效,目前宏定义属性值仅支持整数和已定于宏名两种方式\n"},
      {lib1("<macro value=\"1\"/>"), static_cast<int>(0x8201040e), "\nerror:\t 第1个(从最前面开始)macro元素没有name属性\n"},
      {lib1("<struct name=\"S\"><entry name=\"a\" type=\"int\"/></struct>"), static_cast<int>(0x82010410),
       "\nerror:\t <struct>类型<name = S>必须包含version属性，以指定此类型加入元数据库时的基准版本\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"Later\"/></struct>"
            "<struct name=\"Later\" version=\"1\"><entry name=\"a\" type=\"int\"/></struct>"),
       static_cast<int>(0x82010420),
       "error:\t 自定义类型<name = S>的成员元素<name = a>的类型<type=Later>没有定义,除指针和引用外，成员的数据类型不支持后向引用。\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"void\"/></struct>"), static_cast<int>(0x82010420),
       "error:\t 自定义类型<name = S>的成员元素<name = a>的类型为<type=void>，目前只支持通用指针（*void）数据类型。\n"},
      {lib1("<union name=\"U\" version=\"1\"><entry name=\"a\" type=\"int\" id=\"1\"/><entry name=\"a\" type=\"short\" id=\"2\"/></union>"),
       static_cast<int>(0x8201041c), "error:\t U元素存在两个名字<name = a>相同的成员,union结构中只容许出现类型相同的同名成员.\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" io=\"4\"/></struct>"), static_cast<int>(0x82010421),
       "\nerror:\t entry元素<name = a>的io属性值<4>无效,请确定其值是整数或宏"},
      {lib1("<struct name=\"S\" version=\"1\" strictinput=\"yes\"><entry name=\"a\" type=\"int\"/></struct>"),
       static_cast<int>(0x8201043c), "error:\t 结构体<name = S>的strictinput属性值<yes>无效,其值为\"false\"或者\"true\"\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"n\" type=\"int\"/><entry name=\"s\" type=\"string\" sizeinfo=\"n\"/></struct>"),
       static_cast<int>(0x82010443), "\nerror:\t 自定义类型<name = S>的成员<name=s>为string类型，其sizeinfo属性值只能为<tinyuint-uint>\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" count=\"0\"/><entry name=\"b\" type=\"int\"/></struct>"),
       static_cast<int>(0x82010449), "error:\t S结构的成员<name = a>为可变数组，必须通过refer属性确定其实际大小\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"n\" type=\"int\"/><entry name=\"a\" type=\"int\" count=\"0\" refer=\"n\"/>"
            "<entry name=\"b\" type=\"int\"/></struct>"),
       static_cast<int>(0x8201046b), "error:\t 非union类型<name = S>只能最后一个成员<3>为可变数组,但第2个成员<name = a>就不符合此约束\n"},
      {lib1("<struct name=\"S\" version=\"1\" size=\"6\"><entry name=\"a\" type=\"int8\"/><entry name=\"b\" type=\"int32\"/>"
            "<entry name=\"c\" type=\"int16\"/></struct>"),
       static_cast<int>(0x82010433), "error:\t 自定义类型<name = S>指定的存储空间<6>不能比实际需要的存储空间<7>小\n"},
      {lib1("<struct name=\"S\" version=\"3\"><entry name=\"a\" type=\"int\"/></struct>", "2"), static_cast<int>(0x8201045c),
       "Error: 按照元数据描述规则,元数据库的版本应该不低于此库中任何结构和成员的版本.但是结构<S>的版本<3>比库的版本<2>要大\n"},
      {lib1("<struct name=\"S\" version=\"1\" splittablefactor=\"8\"><entry name=\"a\" type=\"int\"/></struct>"),
       static_cast<int>(0x8201043a),
       "Error:\t 结构<name=S>生成建表语句时需分成8个数据库表进行存储，但没有指定splittablekey属性，即进行分表映射的成员。\n"},
      {lib1("<struct name=\"S\" version=\"1\" primarykey=\"a,b\"><entry name=\"a\" type=\"int\"/><entry name=\"b\" type=\"int\" unique=\"true\"/></struct>"),
       static_cast<int>(0x82010438),
       "Error:\t 结构<name=S>的成员<name=b>设置了<unique>属性，这与此结构对应的数据库表由多列数据<2>组成联合主键的特性冲突。\n"},
      {lib1("<struct name=\"I\" version=\"1\"><entry name=\"x\" type=\"int\"/></struct>"
            "<struct name=\"S\" version=\"1\" primarykey=\"i.x\"><entry name=\"i\" type=\"I\"/></struct>"),
       static_cast<int>(0x82010461),
       "error:\t 存储结构<name = S>的属性<primarykey=i.x>目前只支持定义在可扩展的结构体非数组成员之中,而成员<name=i>不符合此此约定.\n"},
      {lib1("<struct name=\"I\" version=\"1\"><entry name=\"x\" type=\"int\"/></struct>"
            "<struct name=\"S\" version=\"1\"><entry name=\"i\" type=\"I\" extendtotable=\"true\"/>"
            "<entry name=\"j\" type=\"I\" extendtotable=\"true\"/></struct>"),
       static_cast<int>(0x82010467),
       "Error:\t 按照元数据描述，结构<name=S>的成员<name=j>将展开来生成建表语句，但展开后会出现两个相同名字<x>的成员。\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" autoincrement=\"true\"/>"
            "<entry name=\"b\" type=\"int\" autoincrement=\"true\"/></struct>"),
       static_cast<int>(0x82010464),
       "\nerror:\t 结构体中只能有一个成员定义autoincrement属性，结构体<name=S>中已经包含了定义autoincrement属性的成员，成员<name = b>不能再定义此属性\n"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" defaultvalue=\"abc\"/></struct>"),
       static_cast<int>(0x8201042c),
       "\nerror:\t 自定义类型<name = S>的成员<name = a>的数据类型为<type=int>，读取其缺省值<abc>失败"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"tinyint\" defaultvalue=\"300\"/></struct>"),
       static_cast<int>(0x82010460),
       "\nerror:\t 自定义类型<name = S>的成员<name = a>的数据类型为<type=tinyint>，其缺省值<300>与类型不匹配"},
      {lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" count=\"65536\"/>"
            "<entry name=\"b\" type=\"string\" size=\"65536\" count=\"65536\"/></struct>"),
       static_cast<int>(0x8201042a), "\nerror:\t entry元素<name = b>的count属性值<65536>无效,请确定其值是整数或宏\n"},
      {lib1("<struct name=\"A\" version=\"1\"><entry name=\"a\" type=\"int\"/></struct>"
            "<Struct name=\"A\" version=\"1\"><entry name=\"b\" type=\"int\"/><entry name=\"c\" type=\"int\"/></Struct>"),
       static_cast<int>(0x8201041b), "error:\t 元数据库中没有名字为<A>的元数据\n"},
      {lib1("<include file=\"x.xml\"/>"), static_cast<int>(0x82010413),
       "error:\t 此XML元素树中没有定义任何宏元素和union/struct元素\n"},
      {"<metalib tagsetversion=\"0\" name=\"t\" version=\"1\"/>", static_cast<int>(0x8201040c),
       "error:\tXML元素树的根元素标签不正确,按照元数据描述标签版本0的定义: \n正确的根元素标签应该是:typelib ，"
       "而实际的根元素标签是: metalib,请检查输入的元数据描述xml标签集版本是否正确\n"},
      {"<metalib tagsetversion=\"2\" name=\"t\" version=\"1\"/>", static_cast<int>(0x82010412),
       "error:\t不支持的元数据描述XML标签集版本<2>，目前支持的最小版本号: 0, 最大版本号是: 1,"
       "请检查传入的版本参数或XML信息根元素的tagsetversion属性.\n"},
      {"<metalib version=\"1\"><macro name=\"A\" value=\"1\"/></metalib>", static_cast<int>(0x82010418),
       "error:\t 从元数据描述标签集版本1开始，根元素必须指定name属性\n"},
  };
  for (const Case& c : cases) {
    Built b;
    // Tag set 1 is passed for every row, yet the row whose root says tagsetversion 0 is judged by
    // the rules of version 0 and told to use typelib. This is what shows that the root attribute
    // beats the argument.
    build(&b, c.xml);
    EXPECT_EQ(c.code, b.rc) << c.xml;
    // A refused description must hand back no library, not a partly built one.
    EXPECT_EQ(nullptr, b.lib);
    EXPECT_EQ(c.msg, b.msg) << c.xml;
  }
}

TEST(Builder, TagSetZeroDescriptionGivesTheSameLayout) {
  Built one, zero;
  build(&one, lib1("<macro name=\"N\" value=\"4\"/><struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int8\"/>"
                   "<entry name=\"b\" type=\"int\" count=\"N\"/><entry name=\"s\" type=\"string\" size=\"8\"/></struct>",
                   "1"));
  // This root has no tagsetversion attribute, so the argument 0 selects the older tags. There a
  // macro carries its number in id, a member is an item, and a string gives its length in count
  // and not in size.
  build(&zero,
        "<typelib name=\"t\" version=\"1\"><macros><macro name=\"N\" id=\"4\"/></macros>"
        "<type name=\"S\" class=\"struct\" version=\"1\"><item name=\"a\" type=\"int8\"/>"
        "<item name=\"b\" type=\"int\" count=\"N\"/><item name=\"s\" type=\"string\" count=\"8\"/></type></typelib>",
        0);
  ASSERT_EQ(0, one.rc) << one.msg;
  ASSERT_EQ(0, zero.rc) << zero.msg;
  YDRMeta* a = ydr_get_meta_by_name(one.lib, "S");
  YDRMeta* b = ydr_get_meta_by_name(zero.lib, "S");
  EXPECT_EQ(a->iHUnitSize, b->iHUnitSize);
  EXPECT_EQ(a->iNUnitSize, b->iNUnitSize);
  // Member s tells the most: its count of 8 in tag set 0 must become the string's size, as size 8
  // does in tag set 1. If it were taken as an array length, iCount would differ between the two
  // libraries.
  for (int k = 0; k < 3; k++) {
    YDREntry* x = ydr_get_entry_by_index(a, k);
    YDREntry* y = ydr_get_entry_by_index(b, k);
    EXPECT_EQ(x->iHOff, y->iHOff);
    EXPECT_EQ(x->iHRealSize, y->iHRealSize);
    EXPECT_EQ(x->iCount, y->iCount);
  }
  EXPECT_EQ(0, zero.lib->iTagSetVersion);
}

}  // namespace

namespace {

TEST(Builder, DependentStructTakesTheKeyByName) {
  const std::string base =
      "<struct name=\"Base\" version=\"1\" primarykey=\"a,b\"><entry name=\"a\" type=\"int\"/><entry name=\"b\" type=\"int\"/></struct>";
  {
    // the own key is replaced by the depended one and stays inside the reserved rows
    Built b;
    // D lists its key as b,a and also declares its members in that order, the reverse of Base. A
    // key left as D wrote it would give offsets 0 and 4; the key taken from Base, matched by name,
    // gives 4 and 0.
    build(&b, lib1(base + "<struct name=\"D\" version=\"1\" primarykey=\"b,a\" dependonstruct=\"Base\">"
                          "<entry name=\"b\" type=\"int\"/><entry name=\"a\" type=\"int\"/>"
                          "<index name=\"i\" column=\"a\"/></struct>"));
    ASSERT_EQ(0, b.rc) << b.msg;
    YDRMeta* d = ydr_get_meta_by_name(b.lib, "D");
    EXPECT_EQ(2, d->nPrimayKeyMemberNum);
    YDRPrimaryKeyRow* rows = reinterpret_cast<YDRPrimaryKeyRow*>(reinterpret_cast<char*>(d) + d->ptrPrimayKey);
    EXPECT_EQ(4, rows[0].iHOff);  // a
    EXPECT_EQ(0, rows[1].iHOff);  // b
    YDRMetaIndex* ix = reinterpret_cast<YDRMetaIndex*>(reinterpret_cast<char*>(d) + d->ptrIndex);
    EXPECT_STREQ("i", ydr_lib_str(b.lib, ix->ptrName));  // the index record was not overwritten
    EXPECT_EQ(1, ix->iColumnNum);
  }
  {
    Built b;
    // D has a but no b, so one of the two key columns is found and the message reports 1 against
    // 2.
    build(&b, lib1(base + "<struct name=\"D\" version=\"1\" dependonstruct=\"Base\"><entry name=\"a\" type=\"int\"/></struct>"));
    EXPECT_EQ(static_cast<int>(0x82010438), b.rc);
    EXPECT_EQ("error:\t 结构体<name = D>的主键数(1)不等于其依赖的结构体<name=Base>的主键数(2).\n", b.msg);
  }
  {
    Built b;
    // No member of D bears the name of a key column of Base, which gives a different code from the
    // partial match above.
    build(&b, lib1(base + "<struct name=\"D\" version=\"1\" dependonstruct=\"Base\"><entry name=\"z\" type=\"int\"/></struct>"));
    EXPECT_EQ(static_cast<int>(0x8201043d), b.rc);
  }
}

TEST(Builder, GbkNamesAndTextsSurviveByteForByte) {
  // Two characters of two bytes each, all above 0x7F. The description declares no encoding, so the
  // bytes have to pass through names, desc and default unchanged, and the lookup by name has to
  // match them as they are.
  const std::string name = "\xD6\xD0\xCE\xC4";  // GBK
  Built b;
  build(&b, lib1("<struct name=\"" + name + "\" version=\"1\" desc=\"" + name + name + "\"><entry name=\"" + name +
                 "\" type=\"string\" size=\"8\" defaultvalue=\"" + name + "\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMeta* m = ydr_get_meta_by_name(b.lib, name.c_str());
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(name + name, ydr_get_meta_desc(m));
  YDREntry* e = ydr_get_entry_by_name(m, name.c_str());
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(name, ydr_lib_str(b.lib, e->ptrDefaultVal));
}

TEST(Builder, TagSetZeroUnionsTargetsAndSizeTypes) {
  Built b;
  build(&b,
        "<typelib name=\"t\" version=\"2\"><type name=\"U\" class=\"union\" version=\"1\" sizetype=\"smallint\">"
        "<item name=\"a\" type=\"int\" id=\"1\"/><item name=\"b\" type=\"short\" id=\"2\"/></type>"
        "<type name=\"S\" version=\"1\"><item name=\"k\" type=\"int\"/><item name=\"n\" type=\"smallint\"/>"
        "<item name=\"u\" type=\"U\" select=\"k\"/><item name=\"s\" type=\"string\" count=\"8\" target=\"smallint\"/>"
        "</type></typelib>",
        0);
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMeta* u = ydr_get_meta_by_name(b.lib, "U");
  EXPECT_EQ(YDR_META_KIND_UNION, u->iType);
  // The smallint given as sizetype makes the union's size field 2 bytes. For the string below,
  // target plays the same part for its length prefix, which would be 4 bytes with the default int
  // seen in tag set 1.
  EXPECT_EQ(2u, u->stSizeType.iUnitSize);
  EXPECT_EQ(2, ydr_get_metalib_version(b.lib));
  YDREntry* s = entry(b.lib, "S", "s");
  EXPECT_EQ(2u, s->stSizeInfo.iUnitSize);
  EXPECT_EQ(8, s->iCustomHUnitSize);
}

TEST(Builder, VersionIndicatorAndItsRefusal) {
  Built b;
  build(&b, lib1("<struct name=\"S\" version=\"1\" versionindicator=\"v\"><entry name=\"a\" type=\"int\"/>"
                 "<entry name=\"v\" type=\"smallint\" version=\"3\"/></struct>"));
  ASSERT_EQ(0, b.rc) << b.msg;
  YDRMeta* m = ydr_get_meta_by_name(b.lib, "S");
  // The indicator v follows the 4 bytes of a in the network form and is a 2-byte smallint. The
  // minimum version 3 comes from v's own version attribute, not from the struct's version 1.
  EXPECT_EQ(4, m->stVersionIndicator.iNOff);
  EXPECT_EQ(2u, m->stVersionIndicator.iUnitSize);
  EXPECT_EQ(3, m->iVersionIndicatorMinVer);
  // A second Built is needed because b still owns the library from the accepted description.
  Built bad;
  build(&bad, lib1("<struct name=\"S\" version=\"1\" versionindicator=\"nope\"><entry name=\"a\" type=\"int\"/></struct>"));
  EXPECT_EQ(static_cast<int>(0x82010435), bad.rc);
  EXPECT_EQ("\nerror:\t 自定义类型<name = S>的versionindicator属性值<nope>无效\n"
            "根据其属性值无法定位到指定元素,请确定指定正确的元素数据路径，且路径中涉及的各元素不是指针或引用类型.\n"
            "其指向成员的数据类型只能为<char-uint>,且此元素不能为数组,此成员前面的成员存储空间必须是固定的\n",
            bad.msg);
}

}  // namespace

namespace {

TEST(Builder, LongTextsAreCutWithAWarningAndNeverInsideACharacter) {
  struct Case {
    std::string desc, cname;
    // The limits of 1024 and 512 bytes include the terminator, leaving 1023 and 511. In the second
    // row the 750 two-byte characters make 1500 bytes; a cut at 1023 would split a pair, so the
    // text ends at 1022. The cname x is below its limit and stays whole.
    size_t desc_len, cname_len;
  } cases[] = {
      {std::string(1500, 'd'), std::string(600, 'c'), 1023, 511},
      {[] {
         std::string s;
         for (int i = 0; i < 750; i++) s += "\xD6\xD0";
         return s;
       }(),
       "x", 1022, 1},
  };
  for (const Case& c : cases) {
    Built b;
    build(&b, lib1("<struct name=\"S\" version=\"1\" desc=\"" + c.desc + "\" cname=\"" + c.cname +
                   "\"><entry name=\"a\" type=\"int\"/></struct>"));
    ASSERT_EQ(0, b.rc) << b.msg;
    YDRMeta* m = ydr_get_meta_by_name(b.lib, "S");
    EXPECT_EQ(c.desc_len, strlen(ydr_lib_str(b.lib, m->ptrDesc)));
    EXPECT_EQ(c.cname_len, strlen(ydr_lib_str(b.lib, m->ptrChineseName)));
    // The warning has to come first and quotes the text in full, before the cut. Just the start of
    // the output is compared, because the first row also has a cname that is too long.
    EXPECT_EQ(0u, b.msg.find("\nwarning:\t <desc = " + c.desc + ">属性值超过最大长度<1024>,将会截断"));
  }
}

}  // namespace

namespace {

// limits and words at their edges: accepted on one side, refused on the other
TEST(Builder, EdgesOfNamesWordsAndLengths) {
  // The longest accepted name is 127 bytes and the longest customattr 2047, one below 128 and
  // 2048, which leaves room for a terminator. The longer strings are the first lengths refused.
  std::string n127(127, 'n'), n128(128, 'n'), c2047(2047, 'c'), c2048(2048, 'c');
  struct Case {
    // A fragment placed inside the struct; it can hold more than one element, as the row with two
    // members sharing identity 1 does.
    std::string entry;
    // The code 0 marks an accepted row. Some pairs differ in one detail: an unknown
    // bindmacrosgroup is refused on an int but passes on a float, and count 2 goes with sortmethod
    // ASC while the word up is refused.
    int code;
  } cases[] = {
      {"<entry name=\"" + n127 + "\" type=\"int\"/>", 0},
      {"<entry name=\"" + n128 + "\" type=\"int\"/>", static_cast<int>(0x8201046d)},
      {"<entry name=\"a\" type=\"int\" io=\"NOIO\"/>", 0},
      {"<entry name=\"a\" type=\"int\" io=\"3\"/>", 0},
      {"<entry name=\"a\" type=\"int\" customattr=\"" + c2047 + "\"/>", 0},
      {"<entry name=\"a\" type=\"int\" customattr=\"" + c2048 + "\"/>", static_cast<int>(0x82010465)},
      {"<entry name=\"a\" type=\"*void\"/>", 0},
      {"<entry name=\"a\" type=\"int\" sortmethod=\"ASC\" count=\"2\"/>", 0},
      {"<entry name=\"a\" type=\"int\" sortmethod=\"up\"/>", static_cast<int>(0x8201042d)},
      {"<entry name=\"a\" type=\"int\" size=\"4\"/>", static_cast<int>(0x82010424)},
      {"<entry name=\"a\" type=\"string\" size=\"0\"/>", static_cast<int>(0x82010424)},
      {"<entry name=\"a\" type=\"int\" count=\"-1\"/>", static_cast<int>(0x8201042a)},
      {"<entry name=\"a\" type=\"int\" id=\"-1\"/>", static_cast<int>(0x8201041e)},
      {"<entry name=\"a\" type=\"int\" id=\"1\"/><entry name=\"b\" type=\"int\" id=\"1\"/>", static_cast<int>(0x8201041e)},
      {"<entry name=\"a\" type=\"int\" bindmacrosgroup=\"nope\"/>", static_cast<int>(0x8201045f)},
      {"<entry name=\"a\" type=\"float\" bindmacrosgroup=\"nope\"/>", 0},
      {"<entry name=\"a\" type=\"int\" unique=\"maybe\"/>", static_cast<int>(0x82010422)},
      {"<entry name=\"a\" type=\"int\" extendtotable=\"no\"/>", static_cast<int>(0x82010432)},
      {"<entry name=\"a\" type=\"struct\"/>", static_cast<int>(0x82010420)},
      {"<entry type=\"int\"/>", static_cast<int>(0x8201041b)},
      {"<entry name=\"a\"/>", static_cast<int>(0x8201041f)},
  };
  for (const Case& c : cases) {
    Built b;
    // The upper case FALSE shows that the word is matched without regard to case. It must be read
    // as false and leave the strict input flag unset, not merely be accepted.
    build(&b, lib1("<struct name=\"S\" version=\"1\" strictinput=\"FALSE\">" + c.entry + "</struct>"));
    // The texts are shortened because some rows carry more than 2000 characters. EXPECT does not
    // stop the loop, so the next check tests lib before using it.
    EXPECT_EQ(c.code, b.rc) << c.entry.substr(0, 80) << "\n" << b.msg.substr(0, 300);
    if (c.code == 0 && b.lib) {
      EXPECT_FALSE(ydr_get_meta_by_name(b.lib, "S")->dwFlag & YDR_META_FLAG_STRICT_INPUT);
    }
  }
  Built io;
  build(&io, lib1("<struct name=\"S\" version=\"1\"><entry name=\"a\" type=\"int\" io=\"NoIo\"/></struct>"));
  ASSERT_EQ(0, io.rc);
  // NoIo in mixed case gives 3, the highest number accepted for io, since 4 is refused above.
  EXPECT_EQ(3, entry(io.lib, "S", "a")->iIO);
  Built u;
  // Two union members may share a name when their types agree, here int and int. The pair int and
  // short is refused above with 0x8201041c.
  build(&u, lib1("<union name=\"U\" version=\"1\"><entry name=\"a\" type=\"int\" id=\"1\"/><entry name=\"a\" type=\"int\" id=\"2\"/></union>"));
  EXPECT_EQ(0, u.rc) << u.msg;
}

}  // namespace
