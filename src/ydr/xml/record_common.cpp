// Counts, selectors, refer fields and fills of host records, and one value
// from text into host form.
#include "ydr/xml/record_common.h"
#include "ydr/walker.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

namespace ydrrec {

// Works on host records as raw bytes, reaching a member by its offset from inst or by a moving
// cursor, with end as the limit. Counts and selectors are read through read_field. For input,
// parse_value_at passes the remaining room to ydr_parse_entry_value, which resolves integers
// through group_integer and whole_integer, and then moves the cursor. For output, prepare_write
// settles the version, string_value yields a string member's text and put appends text to the
// stream.
int read_field(const char* inst, const char* end, int32_t off, uint32_t w, int64_t* v) {
  uint32_t bytes = (w == 2 || w == 4) ? w : w == 8 ? 4 : 1;
  if (off < 0 || !fits(inst + off, end, bytes) || inst + off < inst) return YDR_ERR_HOST_NO_SPACE;
  *v = ydr_walk::read_host_int(inst + off, bytes == 1 ? 1 : w);
  return 0;
}

// Stores the low bytes of v, lowest first, on any machine: 0x1234 with w = 2 gives 34 12. A width
// other than 2, 4 or 8 writes one byte. Higher bytes are dropped, so v has to fit.
int write_field(char* inst, const char* end, int32_t off, uint32_t w, int64_t v) {
  uint32_t bytes = (w == 2 || w == 4 || w == 8) ? w : 1;
  if (off < 0 || !fits(inst + off, end, bytes)) return YDR_ERR_HOST_NO_SPACE;
  char* p = inst + off;
  for (uint32_t k = 0; k < bytes; ++k) p[k] = (char)((uint64_t)v >> (8 * k));
  return 0;
}

// A unit size of 0 means the count is the entry's fixed iCount. A count read from the record is
// returned unchecked and may be negative or above iCount.
int refer_count(const YDREntry* e, const char* inst, const char* end, int64_t* n) {
  if (e->stRefer.iUnitSize == 0) {
    *n = e->iCount;
    return 0;
  }
  return read_field(inst, end, e->stRefer.iHOff, e->stRefer.iUnitSize, n);
}

// Applies the limits that refer_count leaves out: with iCount 10, a stored 11 or -1 gives
// YDR_ERR_REFER. An iCount of 0 sets no upper limit.
int output_count(const YDREntry* e, const char* inst, const char* end, int* n) {
  int64_t v;
  int r = refer_count(e, inst, end, &v);
  if (r) return r;
  if (v < 0 || (e->iCount > 0 && v > e->iCount)) return YDR_ERR_REFER;
  *n = (int)v;
  return 0;
}

int selected_member(const YDREntry* e, const YDRMeta* sub, const char* inst, const char* end, int* member) {
  int64_t v = 0;
  int r = read_field(inst, end, e->stSelector.iHOff, e->stSelector.iUnitSize, &v);
  if (r) return r;
  *member = ydr_select_member(sub, v);
  return 0;
}

// Writes n elements at *pos, zeroed or starting with the entry's default value, and moves *pos
// past them. On an error *pos stays; n of 0 or less succeeds and writes nothing.
int fill(const YDRMetalib* lib, const YDREntry* e, char** pos, const char* end, int64_t n) {
  if (n <= 0) return 0;
  char* p = *pos;
  if (p > end) return YDR_ERR_HOST_NO_SPACE;
  int64_t left = end - p;
  bool has_default = !is_composite(e) && e->ptrDefaultVal >= 0 && e->iDefaultValLen > 0;
  if (!has_default) {
    int64_t unit = element_size(lib, e);
    // Dividing left avoids an overflow in unit * n: with left 100 and unit 8, at most 12 elements
    // pass.
    if (unit <= 0 || n > left / unit) return YDR_ERR_HOST_NO_SPACE;
    memset(p, 0, (size_t)(unit * n));
    *pos = p + unit * n;
    return 0;
  }
  // A string without a fixed slot takes all that is left, so only n = 1 can pass the test below,
  // and the cursor then lands on end.
  int64_t unit = is_string(e) ? (e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : left) : (int64_t)e->iHUnitSize;
  if (unit <= 0 || n > left / unit || unit < (int64_t)e->iDefaultValLen) return YDR_ERR_HOST_NO_SPACE;
  const char* dv = (const char*)ydr_lib_ptr(lib, e->ptrDefaultVal);
  for (int64_t k = 0; k < n; ++k) memcpy(p + k * unit, dv, e->iDefaultValLen);
  *pos = p + unit * n;
  return 0;
}

int parse_value_at(const YDRMetalib* lib, const YDREntry* e, char** pos, const char* end, const char* text) {
  int64_t left = *pos <= end ? end - *pos : 0;
  int room = left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
  int r = ydr_parse_entry_value(lib, e, *pos, &room, text);
  if (r) return r;
  // For these two types ydr_parse_entry_value succeeds without setting room, which still holds all
  // that is left; the cursor must move by one unit instead.
  if (e->iType == YDR_TYPE_MONEY || e->iType == YDR_TYPE_VOID) room = (int)e->iHUnitSize;
  *pos += room;
  return 0;
}

int prepare_write(const YDRMeta* meta, const YDRBuffer* host, int* version) {
  // a record is a struct: a union meta has no record of its own to walk
  if (!meta || meta->iType != YDR_META_KIND_STRUCT || !host || !host->ptr || host->len <= 0) return YDR_ERR_ARG;
  // With base version 2 and current version 5, a request of 0 or 9 becomes 5, 3 stays 3, and 1 is
  // refused with YDR_ERR_CUTVER.
  int v = *version <= 0 || *version > meta->iCurVersion ? meta->iCurVersion : *version;
  if (v < meta->iBaseVersion) return YDR_ERR_CUTVER;
  *version = v;
  return 0;
}

int put(YDRStream* s, const char* text, size_t n) {
  if (s->kind == YDR_STREAM_FILE) {
    if (!s->target) return YDR_ERR_WRITE_FILE;
    if (n && fwrite(text, 1, n, (FILE*)s->target) != n) return YDR_ERR_WRITE_FILE;
    return 0;
  }
  if (s->kind != YDR_STREAM_MEMORY) return YDR_ERR_IO_KIND;
  char* pos = (char*)s->target;
  // The NUL needs a byte, but remaining drops only by n because the next put overwrites it. With 6
  // bytes left, "abc" leaves 3, "ab" leaves 1, and "x" then needs 2 and fails.
  if (!pos || s->remaining < 0 || (uint64_t)n + 1 > (uint64_t)s->remaining) return YDR_ERR_BUF_FULL;
  memcpy(pos, text, n);
  pos[n] = '\0';
  s->target = pos + n;
  s->remaining -= (int32_t)n;
  return 0;
}

// For YDR_TYPE_STRING *text points into the record. For the wide types it points at *owned, which
// the caller must free, or at an empty literal when the conversion returned null. *slot_out is the
// size of the member's slot, not of its text.
int string_value(const YDREntry* e, const char* p, const char* end, const char** text, size_t* len, char** owned,
                 int64_t* slot_out) {
  *owned = nullptr;
  if (e->iType == YDR_TYPE_WCHAR) {
    if (!fits(p, end, 2)) return YDR_ERR_HOST_NO_SPACE;
    ydr_wchar_t w[2] = {0, 0};
    memcpy(&w[0], p, 2);
    *owned = ydr_wcs_to_mbs_alloc(w);
    *text = *owned ? *owned : "";
    *len = strlen(*text);
    *slot_out = 2;
    return 0;
  }
  int64_t slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : (p <= end ? end - p : 0);
  if (slot <= 0 || !fits(p, end, slot)) return YDR_ERR_HOST_NO_SPACE;
  *slot_out = slot;
  if (e->iType == YDR_TYPE_STRING) {
    const char* z = (const char*)memchr(p, 0, (size_t)slot);
    if (!z) return YDR_ERR_STRING_LEN;
    *text = p;
    *len = (size_t)(z - p);
    return 0;
  }
  // Units are compared by bytes because p may be unaligned. A slot of 10 bytes has 5 units, and
  // one must be the zero, so at most 4 are text.
  int64_t units = slot / 2, n = 0;
  for (; n < units; ++n)
    if (p[2 * n] == 0 && p[2 * n + 1] == 0) break;
  if (n >= units) return YDR_ERR_STRING_LEN;
  ydr_wchar_t* tmp = (ydr_wchar_t*)malloc((size_t)(2 * (n + 1)));
  if (!tmp) return YDR_ERR_NO_MEMORY;
  memcpy(tmp, p, (size_t)(2 * n));
  tmp[n] = 0;
  *owned = ydr_wcs_to_mbs_alloc(tmp);
  free(tmp);
  *text = *owned ? *owned : "";
  *len = strlen(*text);
  return 0;
}

namespace {

const int kBadValue = YDR_ERR(0x2C);
const int kRange = YDR_ERR(0x60);

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole text as one integer (blanks around it allowed; 0x hexadecimal,
// leading 0 octal, else decimal).  1: *v holds it; 0: not a number;
// -1: a number beyond the 64-bit range.
int whole_integer(const char* t, bool is_unsigned, int64_t* v, uint64_t* u) {
  while (blank(*t)) ++t;
  const char* digits = t;
  bool neg = false;
  if (*digits == '+' || *digits == '-') neg = *digits++ == '-';
  // A digit must follow the optional sign directly, so "-", "+-5" and "- 5" are refused before the
  // conversion.
  if (!isdigit((unsigned char)*digits)) return 0;
  char* end = nullptr;
  uint64_t mag = ydr_strtoull(digits, &end, 0);
  if (!end || end == digits) return 0;
  bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  // ydr_strtoull stops before a digit that would overflow
  if (hex ? ydr_hex_digit(*end) >= 0 : isdigit((unsigned char)*end)) return -1;
  const char* rest = end;
  while (blank(*rest)) ++rest;
  if (*rest) return 0;
  if (is_unsigned) {
    if (neg && mag != 0) return -1;
    *u = mag;
    return 1;
  }
  // A negative number may reach 2^63, one more than a positive one, so "-9223372036854775808" is
  // valid. The negation is done unsigned because that magnitude does not fit int64_t.
  if (neg ? mag > (uint64_t)INT64_MAX + 1 : mag > (uint64_t)INT64_MAX) return -1;
  *v = neg ? (int64_t)(0 - mag) : (int64_t)mag;
  return 1;
}

// the integer of a member by the group rule: the bound group's macro of
// that name, the group's macro GROUPNAME_text, any macro of the metalib, or
// a number
int group_integer(const YDRMetalib* lib, const YDREntry* e, const char* text, int64_t* v) {
  // For a group named "color" and the text "Red", the second look-up asks for "COLOR_Red": the
  // group name is upper-cased, the text is not.
  if (lib && e->ptrMacrosGroup >= 0) {
    const YDRMacro* m = ydr_group_find_macro(lib, e, text);
    if (!m) {
      const YDRMacrosGroup* g = (const YDRMacrosGroup*)ydr_lib_ptr(lib, e->ptrMacrosGroup);
      char name[257];
      int k = 0;
      for (; g->szName[k] && k < 255; ++k) name[k] = (char)toupper((unsigned char)g->szName[k]);
      name[k++] = '_';
      for (const char* t = text; *t && k < 256; ++t) name[k++] = *t;
      name[k] = '\0';
      m = ydr_group_find_macro(lib, e, name);
    }
    if (m) {
      *v = m->iValue;
      return 0;
    }
  }
  uint64_t u = 0;
  // A number is tried before the metalib-wide macro look-up, and one beyond 64 bits ends the
  // search with kRange.
  int w = whole_integer(text, false, v, &u);
  if (w == 1) return 0;
  if (w < 0) return kRange;
  int i = lib ? ydr_get_macro_index_by_name(lib, text) : -1;
  if (i < 0) return kBadValue;
  *v = ydr_lib_macros(lib)[i].iValue;
  return 0;
}

// memcpy is used because dest may be unaligned. T sets how many bytes are written, so callers cast
// to the member's width first.
template <class T>
void store(char* dest, T v) {
  memcpy(dest, &v, sizeof v);
}

}  // namespace

}  // namespace ydrrec

// On entry *room is the space at dest; after a conversion it is the size of the entry's slot, and
// on an error it is unchanged. Types up to YDR_TYPE_STRUCT, YDR_TYPE_MONEY and YDR_TYPE_VOID
// return 0 with dest and *room untouched.
extern "C" int ydr_parse_entry_value(const YDRMetalib* lib, const YDREntry* e, char* dest, int* room,
                                     const char* text) {
  using namespace ydrrec;
  if (!e || !dest || !room || !text) return YDR_ERR_ARG;
  int t = e->iType;
  if (t == YDR_TYPE_MONEY || t == YDR_TYPE_VOID || t <= YDR_TYPE_STRUCT) return 0;
  int have = *room;
  if (have <= 0) return YDR_ERR_HOST_NO_SPACE;
  if (t == YDR_TYPE_STRING) {
    int slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : have;
    size_t n = strlen(text);
    // The NUL counts, so a slot of 8 takes up to 7 bytes of text; longer text is refused, not cut.
    if ((int64_t)n + 1 > slot) return YDR_ERR_STRING_LEN;
    if (slot > have) return YDR_ERR_HOST_NO_SPACE;
    memcpy(dest, text, n + 1);
    *room = slot;
    return 0;
  }
  if (t == YDR_TYPE_WSTRING) {
    int slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : have;
    if (slot < 2 || slot > have) return YDR_ERR_HOST_NO_SPACE;
    int len = slot;
    ydr_wchar_t* w = (ydr_wchar_t*)dest;
    // the slot may be unaligned: convert into an aligned copy when it is
    if (((uintptr_t)dest & 1) == 0) {
      if (ydr_mbs_to_wcs(w, &len, text, slot / 2) != 0) {
        dest[0] = dest[1] = 0;
        return YDR_ERR_MBS_TO_WCS;
      }
    } else {
      ydr_wchar_t* tmp = (ydr_wchar_t*)malloc((size_t)slot);
      if (!tmp) return YDR_ERR_NO_MEMORY;
      int rc = ydr_mbs_to_wcs(tmp, &len, text, slot / 2);
      if (rc == 0) memcpy(dest, tmp, (size_t)len);
      free(tmp);
      if (rc != 0) {
        dest[0] = dest[1] = 0;
        return YDR_ERR_MBS_TO_WCS;
      }
    }
    *room = slot;
    return 0;
  }
  int size = (int)e->iHUnitSize;
  if (have < size) return YDR_ERR_HOST_NO_SPACE;
  int r = 0;
  switch (t) {
    case YDR_TYPE_INT8: case YDR_TYPE_UINT8: case YDR_TYPE_INT16: case YDR_TYPE_UINT16:
    case YDR_TYPE_INT32: case YDR_TYPE_LONG: case YDR_TYPE_UINT32: case YDR_TYPE_ULONG: {
      int64_t v = 0;
      if ((r = group_integer(lib, e, text, &v)) != 0) return r;
      // The limits start as those of the signed 32-bit types and change by type. They are tested
      // before the value is narrowed, so "300" for YDR_TYPE_UINT8 gives kRange instead of being
      // stored as 44.
      int64_t lo = INT32_MIN, hi = INT32_MAX;
      switch (t) {
        case YDR_TYPE_INT8: lo = -128; hi = 127; break;
        case YDR_TYPE_UINT8: lo = 0; hi = 255; break;
        case YDR_TYPE_INT16: lo = -32768; hi = 32767; break;
        case YDR_TYPE_UINT16: lo = 0; hi = 65535; break;
        case YDR_TYPE_UINT32: case YDR_TYPE_ULONG: lo = 0; hi = UINT32_MAX; break;
        default: break;
      }
      if (v < lo || v > hi) return kRange;
      if (size == 1) store(dest, (uint8_t)v);
      else if (size == 2) store(dest, (uint16_t)v);
      else store(dest, (uint32_t)v);
      break;
    }
    case YDR_TYPE_INT64: case YDR_TYPE_UINT64: {
      int64_t v = 0;
      uint64_t u = 0;
      // 64-bit members take numbers only; a macro name is not looked up here and gives kBadValue.
      int w = whole_integer(text, t == YDR_TYPE_UINT64, &v, &u);
      if (w == 0) return kBadValue;
      if (w < 0) return kRange;
      if (t == YDR_TYPE_UINT64) store(dest, u);
      else store(dest, v);
      break;
    }
    case YDR_TYPE_DATE: { ydr_date_t d; if ((r = ydr_date_from_text(&d, text)) < 0) return r; store(dest, d); break; }
    case YDR_TYPE_TIME: { ydr_time_t d; if ((r = ydr_time_from_text(&d, text)) < 0) return r; store(dest, d); break; }
    case YDR_TYPE_DATETIME: {
      ydr_datetime_t d;
      if ((r = ydr_datetime_from_text(&d, text)) < 0) return r;
      store(dest, d);
      break;
    }
    case YDR_TYPE_IP: { ydr_ip_t ip; if ((r = ydr_ip_from_text(&ip, text)) < 0) return r; store(dest, ip); break; }
    case YDR_TYPE_FLOAT: case YDR_TYPE_DOUBLE: {
      const char* s = text;
      while (blank(*s)) ++s;
      char* end = nullptr;
      double d = strtod(s, &end);
      // No number at all is refused here, and text left after the number and its blanks, as in
      // "1.5x", is refused below.
      if (!end || end == s) return kBadValue;
      while (blank(*end)) ++end;
      if (*end) return kBadValue;
      if (t == YDR_TYPE_FLOAT) store(dest, (float)d);
      else store(dest, d);
      break;
    }
    case YDR_TYPE_WCHAR: {
      // The text is converted as a whole, but only its first unit is stored.
      ydr_wchar_t w[9] = {0};
      int len = sizeof w;
      if (ydr_mbs_to_wcs(w, &len, text, 9) != 0) return YDR_ERR_MBS_TO_WCS;
      store(dest, w[0]);
      break;
    }
    default:
      return YDR_ERR_ARG;
  }
  *room = size;
  return 0;
}
