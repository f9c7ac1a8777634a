// Host records as JSON: exact writer text, round trips of every construct,
// the reader on hand-written objects (order, unknown keys, unions, counts,
// escapes, comments), cut documents, and bounds.
#include <gtest/gtest.h>

#include <windows.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "../support/ydr_files.h"
#include "../ydrxml/record_fixture.h"
#include "ydr/json/jsp.h"
#include "ydr/json/ydr_json.h"

namespace {

using recfix::Lib;
using recfix::Rec;

// Writes a record into a 65536-byte buffer. The length in the JSON buffer goes in as capacity and
// comes back as the bytes written, and the text up to there is returned even on failure, so a
// caller that expects an error has to pass rc.
std::string to_json(const YDRMeta* m, const void* rec, int size, int version = 0, int* rc = nullptr) {
  std::vector<char> out(1 << 16);
  YDRBuffer j{out.data(), static_cast<int32_t>(out.size())};
  YDRBuffer h{static_cast<char*>(const_cast<void*>(rec)), size};
  int r = ydr_json_output_buffer(m, &j, &h, version);
  if (rc) *rc = r;
  return std::string(out.data(), static_cast<size_t>(j.len));
}

// Reads text into a record. The host length goes in as the capacity of rec and comes back as the
// bytes reached, which used reports. Members absent from the text keep what rec held, so callers
// fill it first.
int from_json(const YDRMeta* m, void* rec, int size, const std::string& text, int version = 0, int* used = nullptr) {
  YDRBuffer h{static_cast<char*>(rec), size};
  YDRBuffer j{const_cast<char*>(text.data()), static_cast<int32_t>(text.size())};
  int r = ydr_json_input_buffer(m, &h, &j, version);
  if (used) *used = h.len;
  return r;
}

// the text is one whole JSON document for the push parser
bool well_formed(const std::string& text) {
  JSPParser* p = jsp_create(nullptr);
  bool ok = true;
  // Once a character is refused, the short circuit stops further feeding and skips the finish,
  // while the parser is still destroyed below.
  for (char c : text) ok = ok && jsp_feed(p, static_cast<unsigned char>(c));
  ok = ok && jsp_finish(p);
  jsp_destroy(p);
  return ok;
}

// Only member a carries version 2, so a cut at version 1 drops it. The count of pts is taken from
// n, and the layout has to match struct Small byte for byte.
const char* kSmall =
    "<metalib name=\"small\" version=\"2\" tagsetversion=\"1\">"
    "<struct name=\"Pt\" version=\"1\"><entry name=\"x\" type=\"int16\"/><entry name=\"y\" type=\"int16\"/></struct>"
    "<struct name=\"Small\" version=\"1\"><entry name=\"a\" type=\"int32\" version=\"2\"/><entry name=\"b\" type=\"uint8\"/>"
    "<entry name=\"s\" type=\"string\" size=\"12\"/><entry name=\"ids\" type=\"int32\" count=\"3\"/>"
    "<entry name=\"v\" type=\"int64\"/><entry name=\"m\" type=\"money\"/>"
    "<entry name=\"pt\" type=\"Pt\"/><entry name=\"n\" type=\"int8\"/><entry name=\"pts\" type=\"Pt\" count=\"2\" refer=\"n\"/>"
    "</struct></metalib>";

#pragma pack(push, 1)
// Packed so that offsets follow the description without padding: a at 0, b at 4, s at 5, ids at
// 17, v at 29, m at 37. The nested Pt is laid out flat as x and y.
struct Small {
  int32_t a;
  uint8_t b;
  char s[12];
  int32_t ids[3];
  int64_t v;
  int32_t m;
  int16_t x, y;
  int8_t n;
  int16_t pts[2][2];
};
#pragma pack(pop)

TEST(JsonRecordWriter, ExactText) {
  Lib L(kSmall);
  ASSERT_NE(nullptr, L.lib);
  Small r{1, 200, "a\"b/c\t\x01", {1, 2, 3}, 5, 9, 7, -8, 2, {{1, 2}, {3, 4}}};
  std::string text = to_json(L.meta("Small"), &r, sizeof r);
  EXPECT_EQ("{\"a\":1,\"b\":200,\"s\":\"a\\\"b\\/c\\t\\u0001\",\"ids\":[1,2,3],\"v\":5 ,"
            "\"pt\":{\"x\":7,\"y\":-8},\"n\":2,\"pts\":[{\"x\":1,\"y\":2},{\"x\":3,\"y\":4}]}",
            text);
  EXPECT_TRUE(well_formed(text));
  // a cut that drops the first member leaves no comma before the next
  r.n = 1;
  EXPECT_EQ("{\"b\":200,\"s\":\"a\\\"b\\/c\\t\\u0001\",\"ids\":[1,2,3],\"v\":5 ,"
            "\"pt\":{\"x\":7,\"y\":-8},\"n\":1,\"pts\":[{\"x\":1,\"y\":2}]}",
            to_json(L.meta("Small"), &r, sizeof r, 1));
  // one byte short of the closing brace
  std::vector<char> out(text.size());
  YDRBuffer j{out.data(), static_cast<int32_t>(out.size())};
  YDRBuffer h{reinterpret_cast<char*>(&r), sizeof r};
  // Puts the record back to the state that produced text, so its size is the right measure for the
  // buffer. h points at r and sees the change.
  r.n = 2;
  EXPECT_EQ(static_cast<int>(0x82010440), ydr_json_output_buffer(L.meta("Small"), &j, &h, 0));
  // A buffer of exactly the text's length is not enough: the writer stops before the last
  // character and reports what it wrote until then.
  EXPECT_EQ(text.size() - 1, static_cast<size_t>(j.len));
  // A count of 3 exceeds the two declared elements and must be an error, not a read past pts.
  r.n = 3;
  int rc = 0;
  to_json(L.meta("Small"), &r, sizeof r, 0, &rc);
  EXPECT_EQ(static_cast<int>(0x82010403), rc);
}

TEST(JsonRecord, EveryConstructComesBack) {
  Lib L(recfix::kLib);
  ASSERT_NE(nullptr, L.lib);
  const YDRMeta* m = L.meta("Rec");
  Rec in = recfix::sample();
  // Kinds 1 to 3 each fill a different union member; 9 fills none, so the union stays all zero and
  // must still come back.
  for (int kind : {1, 2, 3, 9}) {
    in.kind = kind;
    // The members differ in size, so clearing first removes what the previous kind left behind,
    // which the byte comparison would otherwise see.
    memset(&in.val, 0, sizeof in.val);
    if (kind == 1) in.val.ui = -77;
    if (kind == 2) strcpy(in.val.us, "u\\v");
    if (kind == 3) in.val.box = recfix::Box{640, 480};
    std::string text = to_json(m, &in, sizeof in);
    EXPECT_TRUE(well_formed(text)) << text;
    Rec out;
    // The comparison covers bytes the reader does not write, such as those of an unselected union
    // member, so both sides must start from zero.
    memset(&out, 0, sizeof out);
    int used = 0;
    ASSERT_EQ(0, from_json(m, &out, sizeof out, text, 0, &used)) << text;
    EXPECT_EQ(static_cast<int>(sizeof out), used);
    EXPECT_EQ(0, memcmp(&in, &out, sizeof out)) << text;
  }
  // through a file, cut at version 2: the newer member reads back as its default
  std::string path = "json_record_" + std::to_string(GetCurrentProcessId()) + ".json";
  YDRBuffer h{reinterpret_cast<char*>(&in), sizeof in};
  ASSERT_EQ(0, ydr_json_output_file(m, path.c_str(), &h, 2));
  Rec out;
  // The zero fill tells a kept member from a defaulted one: the default of v3 is "new", so an
  // empty v3 after this read shows that the reader left it alone.
  memset(&out, 0, sizeof out);
  YDRBuffer o{reinterpret_cast<char*>(&out), sizeof out};
  ASSERT_EQ(0, ydr_json_input_file(m, &o, path.c_str(), 2));
  remove(path.c_str());
  EXPECT_STREQ("", out.v3);  // absent members keep what the buffer held
  EXPECT_EQ(42, out.v2);
  memset(&out, 0, sizeof out);
  // This text was written without a cut, so it does contain v2 as 42. Reading at version 1 still
  // gives 7, so the default wins over the value in the text.
  ASSERT_EQ(0, from_json(m, &out, sizeof out, to_json(m, &in, sizeof in), 1));
  EXPECT_EQ(7, out.v2);  // newer than the read's version: its default
  EXPECT_STREQ("new", out.v3);
}

TEST(JsonRecordReader, HandWrittenObjects) {
  Lib L(kSmall);
  const YDRMeta* m = L.meta("Small");
  struct Case {
    const char* text;
    int rc;
    int a, b, x, n;  // expected values when rc is 0 (0xAA bytes stand for "kept")
  } cases[] = {
      {"{\"b\":2,\"a\":1}", 0, 1, 2, -1, -1},
      {"{\"a\":1,\"zz\":{\"q\":[1,{\"r\":[]}],\"s\":\"}\"},\"b\":2}", 0, 1, 2, -1, -1},
      {"{ /* note */ \"a\" : 3 /* x */ , \"pt\" : { \"y\" : 1 , \"x\" : 4 } }", 0, 3, -1, 4, -1},
      {"{\"pt\":{\"x\":5},\"a\":6}", 0, 6, -1, 5, -1},  // keys after a struct member
      {"{\"n\":1,\"pts\":[{\"x\":1,\"y\":2}]}", 0, -1, -1, -1, 1},
      {"{\"a\":null}", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"a\":true}", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"a\":[1]}", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"ids\":[1,2],\"b\":1}", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"ids\":[1,2,3,4]}", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"a\":1.5}", static_cast<int>(0x8201042c), 0, 0, 0, 0},
      {"{\"a\":\"abc\"}", static_cast<int>(0x8201042c), 0, 0, 0, 0},
      {"{\"b\":256}", static_cast<int>(0x82010460), 0, 0, 0, 0},
      {"{\"n\":5,\"pts\":[]}", static_cast<int>(0x82010403), 0, 0, 0, 0},
      {"{\"a\":1", static_cast<int>(0x82010476), 0, 0, 0, 0},
      {"{\"a\":1,", static_cast<int>(0x82010476), 0, 0, 0, 0},
      {"[1]", static_cast<int>(0x82010477), 0, 0, 0, 0},
      {"{\"a\":1}}", 0, 1, -1, -1, -1},  // nothing after the record is read
      {"{\"s\":\"a\\u0000b\"}", static_cast<int>(0x82010477), 0, 0, 0, 0},
  };
  // Failures are told apart by code: text that breaks off, as in {"a":1, returns 0x82010476, while
  // a complete value of the wrong kind, as in {"a":[1]}, returns 0x82010477.
  for (const Case& c : cases) {
    Small r;
    memset(&r, 0xAA, sizeof r);
    r.n = 0;
    int rc = from_json(m, &r, sizeof r, c.text);
    ASSERT_EQ(c.rc, rc) << c.text;
    // Members are compared only for accepted text; the zeros in the failing rows are fillers.
    if (rc) continue;
    // A want of -1 means the fill must still be there. The pattern depends on width and sign once
    // widened to int: 0xAA is -86 as int8 and 170 as uint8, and 0xAAAA as int16 is negative.
    auto kept = [](int want, int got, int size) { return want == -1 ? (size == 1 ? got == (int8_t)0xAA || got == 0xAA : got == (int32_t)0xAAAAAAAA || got == (int16_t)0xAAAA) : want == got; };
    EXPECT_TRUE(kept(c.a, r.a, 4)) << c.text << " a=" << r.a;
    EXPECT_TRUE(kept(c.b, r.b, 1)) << c.text << " b=" << r.b;
    EXPECT_TRUE(kept(c.x, r.x, 2)) << c.text << " x=" << r.x;
    if (c.n >= 0) {
      EXPECT_EQ(c.n, r.n) << c.text;
    }
  }
  // a money member stores nothing, and the bytes reached end after its host size
  Small r;
  memset(&r, 0xAA, sizeof r);
  int used = 0;
  ASSERT_EQ(0, from_json(m, &r, sizeof r, "{\"m\":5}", 0, &used));
  // The offset 37 plus 4 bytes gives 41, although the value 5 was not stored and m still holds its
  // fill.
  EXPECT_EQ(static_cast<int>(offsetof(Small, m) + sizeof r.m), used);
  EXPECT_EQ(static_cast<int32_t>(0xAAAAAAAA), r.m);
}

TEST(JsonRecordReader, StringsUnionsAndNestedArrays) {
  Lib L("<metalib name=\"u\" version=\"1\" tagsetversion=\"1\">"
        "<struct name=\"In\" version=\"1\"><entry name=\"k\" type=\"int8\"/>"
        "<entry name=\"v\" type=\"int16\" count=\"2\" refer=\"k\"/></struct>"
        "<struct name=\"Out\" version=\"1\"><entry name=\"c\" type=\"int8\"/>"
        "<entry name=\"ins\" type=\"In\" count=\"2\" refer=\"c\"/></struct>"
        "<union name=\"U\" version=\"1\"><entry name=\"i\" type=\"int32\" id=\"1\"/>"
        "<entry name=\"j\" type=\"int32\" id=\"2\"/></union>"
        "<struct name=\"S\" version=\"1\"><entry name=\"s\" type=\"string\" size=\"8\"/>"
        "<entry name=\"t\" type=\"int32\"/><entry name=\"u\" type=\"U\" select=\"t\"/>"
        "<entry name=\"on\" type=\"int8\"/><entry name=\"outs\" type=\"Out\" count=\"2\" refer=\"on\"/></struct>"
        "</metalib>");
  ASSERT_NE(nullptr, L.lib);
#pragma pack(push, 1)
  struct In { int8_t k; int16_t v[2]; };
  struct Out { int8_t c; In ins[2]; };
  // Both union members are int32, so one field u stands for either. The nested arrays keep their
  // full declared size in memory whatever their counts say: In is 5 bytes, Out 11 and S 39.
  struct S { char s[8]; int32_t t; int32_t u; int8_t on; Out outs[2]; } r;
#pragma pack(pop)
  memset(&r, 0, sizeof r);
  const char* text =
      "{\"s\":\"\xD6\xD0\\u00e9\",\"t\":2,\"u\":{\"i\":5,\"j\":6},\"on\":2,\"outs\":["
      "{\"c\":1,\"ins\":[{\"k\":1,\"v\":[7]}]},{\"c\":2,\"ins\":[{\"k\":0},{\"k\":2,\"v\":[8,9]}]}]}";
  // Element 1 of outs has a first ins entry with k 0 and no v at all, which is complete because
  // its count is zero. The second entry then has to land at its own fixed slot.
  ASSERT_EQ(0, from_json(L.meta("S"), &r, sizeof r, text));
  EXPECT_STREQ("\xD6\xD0\xC3\xA9", r.s);  // GBK bytes as they are, the escape as UTF-8
  // t is 2, which selects j. The key i comes first in the text and is passed over, so its 5 must
  // not end up in the shared storage.
  EXPECT_EQ(6, r.u);                        // only the chosen member's key is read
  EXPECT_EQ(7, r.outs[0].ins[0].v[0]);
  EXPECT_EQ(2, r.outs[1].c);
  EXPECT_EQ(2, r.outs[1].ins[1].k);
  EXPECT_EQ(9, r.outs[1].ins[1].v[1]);
  // a string longer than its slot
  EXPECT_EQ(static_cast<int>(0x82010406), from_json(L.meta("S"), &r, sizeof r, "{\"s\":\"12345678\"}"));
  // nesting beyond the parser's 20 collections
  std::string deep = "{\"zz\":" + std::string(20, '[') + std::string(20, ']') + "}";
  // The record's own object is one collection and the 20 arrays make 21. The bound holds even
  // though zz is an unknown key whose value is skipped.
  EXPECT_EQ(static_cast<int>(0x82010477), from_json(L.meta("S"), &r, sizeof r, deep));
}

TEST(JsonRecordReader, ArraysBeforeTheirCounts) {
  // an array whose count member has not been read yet takes its length from
  // the text (up to its declared count) and sets the count member
  Lib L("<metalib name=\"a\" version=\"1\" tagsetversion=\"1\">"
        "<struct name=\"P\" version=\"1\"><entry name=\"x\" type=\"int8\"/></struct>"
        "<struct name=\"A\" version=\"1\"><entry name=\"n\" type=\"int16\"/>"
        "<entry name=\"v\" type=\"int32\" count=\"4\" refer=\"n\"/><entry name=\"pn\" type=\"int8\"/>"
        "<entry name=\"ps\" type=\"P\" count=\"2\" refer=\"pn\"/><entry name=\"m\" type=\"int8\"/>"
        "<entry name=\"var\" type=\"int32\" count=\"0\" refer=\"m\"/></struct></metalib>");
  ASSERT_NE(nullptr, L.lib);
#pragma pack(push, 1)
  // var is declared with count 0, so it has no upper limit of its own; this struct gives it room
  // for three elements. A fourth runs past the buffer and returns 0x82010407, unlike v and ps,
  // whose declared counts give 0x82010477.
  struct A {
    int16_t n;
    int32_t v[4];
    int8_t pn;
    int8_t ps[2];
    int8_t m;
    int32_t var[3];
  };
#pragma pack(pop)
  struct Case {
    const char* text;
    int rc;
    int n, v2, pn, ps1, m;  // -1: not checked
  } cases[] = {
      {"{\"v\":[1,2,3]}", 0, 3, 3, -1, -1, -1},
      {"{\"v\":[1,2,3],\"n\":3}", 0, 3, 3, -1, -1, -1},
      {"{\"v\":[]}", 0, 0, -1, -1, -1, -1},
      {"{\"ps\":[{\"x\":4},{\"x\":5}],\"pn\":2}", 0, -1, -1, 2, 5, -1},
      {"{\"ps\":[]}", 0, -1, -1, 0, -1, -1},
      {"{\"var\":[7,8]}", 0, -1, -1, -1, -1, 2},
      {"{\"n\":2,\"v\":[1,2]}", 0, 2, -1, -1, -1, -1},
      {"{\"n\":3,\"v\":[1,2]}", static_cast<int>(0x82010476), 0, 0, 0, 0, 0},
      {"{\"v\":[1,2,3,4,5]}", static_cast<int>(0x82010477), 0, 0, 0, 0, 0},
      {"{\"ps\":[{\"x\":1},{\"x\":2},{\"x\":3}]}", static_cast<int>(0x82010477), 0, 0, 0, 0, 0},
      {"{\"var\":[1,2,3,4]}", static_cast<int>(0x82010407), 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    A a;
    // Leaves unread counts at implausible values, 0x5555 or 21845 for n and 85 for pn. A reader
    // that trusted them would fail, and a right count afterwards must have been set from the text.
    memset(&a, 0x55, sizeof a);
    ASSERT_EQ(c.rc, from_json(L.meta("A"), &a, sizeof a, c.text)) << c.text;
    if (c.rc) continue;
    // want and got list the members in the same order, since they are compared by index. v2 and
    // ps1 are the third element of v and the second of ps, which shows that later elements were
    // stored too.
    const int want[] = {c.n, c.v2, c.pn, c.ps1, c.m};
    const int got[] = {a.n, a.v[2], a.pn, a.ps[1], a.m};
    for (int k = 0; k < 5; ++k) {
      if (want[k] >= 0) {
        EXPECT_EQ(want[k], got[k]) << c.text << " field " << k;
      }
    }
  }
}

TEST(JsonRecordReader, CutDocumentsAndSmallBuffers) {
  Lib L(recfix::kLib);
  const YDRMeta* m = L.meta("Rec");
  Rec in = recfix::sample();
  std::string text = to_json(m, &in, sizeof in);
  // every prefix is refused, never taken as a whole record
  for (size_t n = 1; n < text.size(); ++n) {
    Rec out;
    memset(&out, 0, sizeof out);
    int rc = from_json(m, &out, sizeof out, text.substr(0, n));
    EXPECT_EQ(static_cast<int>(0x82010476), rc) << n;
  }
  // a FILE that ends early
  std::string path = "json_cut_" + std::to_string(GetCurrentProcessId()) + ".json";
  // Goes through the file reader, which must report the early end with the same code as the buffer
  // reader.
  write_file(path, text.substr(0, text.size() / 2));
  Rec out;
  YDRBuffer o{reinterpret_cast<char*>(&out), sizeof out};
  EXPECT_EQ(static_cast<int>(0x82010476), ydr_json_input_file(m, &o, path.c_str(), 0));
  remove(path.c_str());
  // every capacity below the record's size: a clean failure, nothing written past it
  for (int cap = 1; cap < static_cast<int>(sizeof(Rec)); cap += 5) {
    // The 16 extra bytes catch writes beyond even a full record, and the fill marks whatever lies
    // past cap.
    std::vector<char> buf(sizeof(Rec) + 16, '\x5A');
    memcpy(buf.data(), &in, static_cast<size_t>(cap));
    int used = -1;
    // The text is complete here and only the space is short, so the code must differ from that of
    // cut text.
    EXPECT_EQ(static_cast<int>(0x82010407), from_json(m, buf.data(), cap, text, 0, &used)) << cap;
    // On failure the reported length must still stay within the capacity given.
    EXPECT_LE(used, cap);
    // Checks from the first byte past the capacity to the end of the guard area, and stops at the
    // first changed byte.
    for (size_t k = static_cast<size_t>(cap); k < buf.size(); ++k) ASSERT_EQ('\x5A', buf[k]) << cap;
  }
}

}  // namespace
