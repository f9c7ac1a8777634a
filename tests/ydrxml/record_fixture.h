// A metalib with every construct a host record can hold, and a record of it
// filled with values that survive every text form; shared by the XML and
// JSON record tests.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"

namespace recfix {

// Rec: every built-in type, a fixed array, a refer array, string arrays, a
// nested struct, a struct array with refer, a union by selector (a struct
// member of its own type), and members added in versions 2 and 3.
inline const char* kLib =
    "<metalib name=\"rec\" version=\"3\" tagsetversion=\"1\">"
    "<macro name=\"MAXN\" value=\"4\"/>"
    "<macrosgroup name=\"Color\"><macro name=\"COLOR_RED\" value=\"1\"/><macro name=\"COLOR_BLUE\" value=\"2\"/>"
    "</macrosgroup>"
    "<struct name=\"Pt\" version=\"1\"><entry name=\"x\" type=\"int16\"/><entry name=\"y\" type=\"int16\"/></struct>"
    "<struct name=\"Seg\" version=\"1\"><entry name=\"len\" type=\"uint32\"/><entry name=\"tag\" type=\"string\" size=\"6\"/>"
    "</struct>"
    "<struct name=\"Box\" version=\"1\"><entry name=\"w\" type=\"int32\"/><entry name=\"h\" type=\"int32\"/></struct>"
    "<union name=\"Val\" version=\"1\"><entry name=\"ui\" type=\"int32\" id=\"1\"/>"
    "<entry name=\"us\" type=\"string\" size=\"8\" id=\"2\"/><entry name=\"box\" type=\"Box\" id=\"3\"/></union>"
    "<struct name=\"Rec\" version=\"1\">"
    "<entry name=\"i8\" type=\"int8\" bindmacrosgroup=\"Color\"/><entry name=\"u8\" type=\"uint8\"/>"
    "<entry name=\"i16\" type=\"int16\"/><entry name=\"u16\" type=\"uint16\"/>"
    "<entry name=\"i32\" type=\"int32\"/><entry name=\"u32\" type=\"uint32\"/>"
    "<entry name=\"i64\" type=\"int64\"/><entry name=\"u64\" type=\"uint64\"/>"
    "<entry name=\"f\" type=\"float\"/><entry name=\"d\" type=\"double\"/>"
    "<entry name=\"dt\" type=\"date\"/><entry name=\"tm\" type=\"time\"/><entry name=\"dtm\" type=\"datetime\"/>"
    "<entry name=\"ip\" type=\"ip\"/><entry name=\"wc\" type=\"wchar\"/>"
    "<entry name=\"s\" type=\"string\" size=\"16\"/><entry name=\"ws\" type=\"wstring\" size=\"16\"/>"
    "<entry name=\"fix\" type=\"int32\" count=\"3\"/>"
    "<entry name=\"n\" type=\"uint8\"/><entry name=\"ids\" type=\"uint16\" count=\"MAXN\" refer=\"n\"/>"
    "<entry name=\"names\" type=\"string\" size=\"8\" count=\"2\"/>"
    "<entry name=\"pt\" type=\"Pt\"/>"
    "<entry name=\"sn\" type=\"int32\"/><entry name=\"segs\" type=\"Seg\" count=\"3\" refer=\"sn\"/>"
    "<entry name=\"kind\" type=\"int32\"/><entry name=\"val\" type=\"Val\" select=\"kind\"/>"
    "<entry name=\"v2\" type=\"int32\" version=\"2\" defaultvalue=\"7\"/>"
    "<entry name=\"v3\" type=\"string\" size=\"8\" version=\"3\" defaultvalue=\"new\"/>"
    "</struct></metalib>";

#pragma pack(push, 1)
struct Pt { int16_t x, y; };
struct Seg { uint32_t len; char tag[6]; };
struct Box { int32_t w, h; };
union Val { int32_t ui; char us[8]; Box box; };
struct Rec {
  int8_t i8; uint8_t u8; int16_t i16; uint16_t u16; int32_t i32; uint32_t u32;
  int64_t i64; uint64_t u64; float f; double d;
  ydr_date_t dt; ydr_time_t tm; ydr_datetime_t dtm; uint32_t ip; uint16_t wc;
  char s[16]; uint16_t ws[16]; int32_t fix[3]; uint8_t n; uint16_t ids[4]; char names[2][8];
  Pt pt; int32_t sn; Seg segs[3]; int32_t kind; Val val; int32_t v2; char v3[8];
};
#pragma pack(pop)

inline YDRMetalib* make_lib(const char* xml) {
  YDRMetalib* lib = nullptr;
  if (ydr_create_lib_buffer(&lib, xml, static_cast<int>(strlen(xml)), 1, nullptr) != 0) return nullptr;
  return lib;
}

// a metalib built from a description for one test
struct Lib {
  YDRMetalib* lib;
  explicit Lib(const char* xml) : lib(make_lib(xml)) {}
  ~Lib() { ydr_free_metalib(&lib); }
  const YDRMeta* meta(const char* name) const { return ydr_get_meta_by_name(lib, name); }
};

// a record with a value in every member, the union holding its struct member
inline Rec sample() {
  Rec r;
  memset(&r, 0, sizeof r);
  r.i8 = 2;  // COLOR_BLUE
  r.u8 = 200; r.i16 = -12345; r.u16 = 65535; r.i32 = -2000000000; r.u32 = 4000000000u;
  r.i64 = -9000000000000000000ll; r.u64 = 18000000000000000000ull;
  r.f = 1.5f; r.d = -3.125;
  r.dt = ydr_date_t{2024, 2, 29}; r.tm = ydr_time_t{23, 59, 58};
  r.dtm = ydr_datetime_t{{1999, 12, 31}, {1, 2, 3}};
  r.ip = 0x0100000A;  // 10.0.0.1
  r.wc = 0x4E2D;      // 中
  strcpy(r.s, "a<b&\"c'\td>");  // a tab: kept by every layout
  r.ws[0] = 0x4E2D; r.ws[1] = 'w';
  r.fix[0] = 1; r.fix[1] = -2; r.fix[2] = 3;
  r.n = 3; r.ids[0] = 10; r.ids[1] = 20; r.ids[2] = 30;
  strcpy(r.names[0], "one"); strcpy(r.names[1], "two");
  r.pt = Pt{-1, 7};
  r.sn = 2; r.segs[0].len = 5; strcpy(r.segs[0].tag, "s0"); r.segs[1].len = 6; strcpy(r.segs[1].tag, "s1");
  r.kind = 3; r.val.box = Box{640, 480};
  r.v2 = 42; strcpy(r.v3, "v3");
  return r;
}

}  // namespace recfix
