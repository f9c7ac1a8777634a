// Writing a metalib back as a tag-set-1 description (encoding "GBK").
#include <inttypes.h>
#include <stdlib.h>

#include "ydr/ydr_internal.h"
#include "ydr/xml/desc_common.h"

using namespace ydrxml;

namespace {

// Turns a metalib into XML text through a YDRStream, so one walk serves memory buffers, open FILEs
// and file paths. write_lib emits the header, the macros outside groups, the macro groups and then
// the structs and unions, where meta_block calls member_line for each entry. On the way, stored
// offsets become dotted member paths and macro indexes become macro names. One Writer is shared by
// the whole walk and keeps the first error code. After an error its output methods do nothing, so
// callers need no check after each write, and write_lib returns the code at the end.
struct Writer {
  const YDRMetalib* lib;
  YDRStream* s;
  // Zero while all goes well, otherwise the first code from ydr_stream_printf or fail(). It is not
  // reset, so a Writer serves one document.
  int rc = 0;

  bool ok() const { return rc == 0; }
  // the first failure stops the writer with its code
  void fail(int code) {
    if (rc == 0) rc = code;
  }
  // Goes through "%s" so that a percent sign in the text is not taken as a format directive.
  void raw(const char* text) {
    if (rc == 0) rc = ydr_stream_printf(s, "%s", text);
  }
  // The format f must hold exactly one %s, which receives a.
  void fmt(const char* f, const char* a) {
    if (rc == 0) rc = ydr_stream_printf(s, f, a);
  }
  // texts are escaped so that the reader reads them back
  void text(const char* name, const char* value) {
    if (rc) return;
    std::string out;
    // The value must not be null, since the loop reads it at once. A greater-than sign and an
    // apostrophe pass unchanged because both are legal inside a double-quoted attribute.
    for (const char* p = value; *p; ++p) {
      if (*p == '&')
        out += "&amp;";
      else if (*p == '<')
        out += "&lt;";
      else if (*p == '"')
        out += "&quot;";
      else if (*p == '\t')  // blanks other than the space would be read back as spaces
        out += "&#9;";
      else if (*p == '\n')
        out += "&#10;";
      else if (*p == '\r')
        out += "&#13;";
      else
        out += *p;
    }
    // The leading space belongs to the attribute, so calls can follow a tag name or each other
    // without a separator.
    rc = ydr_stream_printf(s, " %s=\"%s\"", name, out.c_str());
  }
  void num(const char* name, int v) {
    if (rc == 0) rc = ydr_stream_printf(s, " %s=\"%d\"", name, v);
  }
  // a value held with a macro index is written as the macro's name
  void value(const char* name, int v, int macro_index) {
    // With three macros, index 2 writes the macro's name, while -1 or 3 falls back to the plain
    // number.
    if (macro_index >= 0 && macro_index < lib->iCurMacroNum)
      text(name, str_at(lib, ydr_lib_macros(lib)[macro_index].ptrName));
    else
      num(name, v);
  }
};

const char* str(const YDRMetalib* lib, int32_t off) { return str_at(lib, off); }
// Offset 0 is a valid position; only negative offsets mean that the item is absent.
bool has(int32_t off) { return off >= 0; }

void macro_line(Writer& w, const YDRMacro* m) {
  w.fmt("\t<%s", "macro");
  w.text("name", str(w.lib, m->ptrName));
  w.num("value", m->iValue);
  if (has(m->ptrDesc)) w.text("desc", str(w.lib, m->ptrDesc));
  w.raw(" />\n");
}

YDRMeta* meta_at(const YDRMetalib* lib, int32_t off) { return ydr_lib_meta_at(lib, off); }

// Rebuilds the dotted path of the sort key from its host offset and appends it to out. The first
// loop descends by offset, the second settles which nesting level is meant. With pos at offset 8,
// size 12, and its member y at 4, key offset 12 matches pos, leaves 4, matches y, leaves 0 and
// gives "pos.y".
int sortkey_path(const YDRMetalib* lib, const YDRMeta* m, std::string* out) {
  const YDRMeta* cur = m;
  int32_t off = m->stSortKey.iSortKeyOff;
  const YDREntry* last = nullptr;
  for (;;) {
    const YDREntry* found = nullptr;
    for (int i = 0; i < cur->iEntriesNum; i++) {
      const YDREntry* e = ydr_meta_entries(cur) + i;
      // A custom size replaces the natural one. The count is not multiplied in, so only the first
      // element of an array can match.
      int64_t unit = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : e->iHUnitSize;
      if (e->iHOff <= off && off < e->iHOff + unit) {
        // The first match wins, so entries with overlapping ranges resolve to the earliest one.
        found = e;
        break;
      }
    }
    if (!found) return err(0x3f);
    if (!out->empty()) *out += ".";
    *out += str(lib, found->ptrName);
    // From here the offset is relative to the entry just found, as the entries of its nested meta
    // expect.
    off -= found->iHOff;
    last = found;
    if (off == 0) break;
    // A pointer or reference does not hold its target inline, so the remaining offset cannot be
    // followed through it. The path ends at this entry.
    if (found->ptrMeta < 0 || (found->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) break;
    cur = meta_at(lib, found->ptrMeta);
  }
  // Offset zero is ambiguous, because a struct and its first member start at the same place. The
  // loop steps into first members until ydr_entry_meta of the entry matches ptrSortKeyMeta. If pos
  // starts with x and the key is x, the first loop stops at "pos" and this one adds ".x".
  if (off == 0) {
    while (ydr_entry_meta(last)->ptrMeta != m->stSortKey.ptrSortKeyMeta && last->ptrMeta >= 0 &&
           !(last->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) {
      const YDRMeta* sub = meta_at(lib, last->ptrMeta);
      if (sub->iEntriesNum <= 0) break;
      last = ydr_meta_entries(sub);
      *out += ".";
      *out += str(lib, last->ptrName);
    }
  }
  return 0;
}

// an integer default as decimal text: "%d" for the narrow types, "%u" for
// the 32-bit unsigned ones, 64-bit ones in full
template <typename T>
void load_int(const char* p, char* buf, size_t size) {
  T v;
  // Copying the bytes avoids a misaligned read, as the default may start at any offset in the
  // data.
  memcpy(&v, p, sizeof v);
  // Casting -1 to T gives a positive value only for unsigned types, which tells the signed and
  // unsigned formats apart. The 8- and 16-bit unsigned types can use "%d" because int holds their
  // full range, so 255 prints as 255.
  if (sizeof(T) == 8 && static_cast<T>(-1) > 0)
    snprintf(buf, size, "%" PRIu64, static_cast<uint64_t>(v));
  else if (sizeof(T) == 8)
    snprintf(buf, size, "%" PRId64, static_cast<int64_t>(v));
  else if (sizeof(T) == 4 && static_cast<T>(-1) > 0)
    snprintf(buf, size, "%u", static_cast<unsigned>(v));
  else
    snprintf(buf, size, "%d", static_cast<int>(v));
}

// Converts the stored binary default to text by the entry's type and writes it as one attribute.
// Types without a case write nothing.
void default_value(Writer& w, const YDREntry* e) {
  // An absent or zero-length default leaves the attribute out, which differs from writing an empty
  // one.
  if (!has(e->ptrDefaultVal) || e->iDefaultValLen == 0) return;
  const char* p = str(w.lib, e->ptrDefaultVal);
  char buf[64] = {0};
  std::string text;
  switch (e->iType) {
    case YDR_TYPE_INT8: load_int<int8_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_UINT8: load_int<uint8_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_INT16: load_int<int16_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_UINT16: load_int<uint16_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_INT32:
    case YDR_TYPE_LONG: load_int<int32_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_UINT32:
    case YDR_TYPE_ULONG: load_int<uint32_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_INT64: load_int<int64_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_UINT64: load_int<uint64_t>(p, buf, sizeof buf); break;
    case YDR_TYPE_DATE: {
      ydr_date_t d;
      memcpy(&d, p, sizeof d);
      // The year is padded with blanks and the month and day with zeros, so year 987, month 3, day
      // 5 gives " 987-03-05".
      snprintf(buf, sizeof buf, "%4d-%02d-%02d", d.nYear, d.bMonth, d.bDay);
      break;
    }
    case YDR_TYPE_TIME: {
      ydr_time_t t;
      memcpy(&t, p, sizeof t);
      // The width of 3 leaves room for hours above 99. Hour 5, minute 3, second 9 gives "
      // 5:03:09" with two leading blanks.
      snprintf(buf, sizeof buf, "%3d:%02d:%02d", t.nHour, t.bMinute, t.bSecond);
      break;
    }
    case YDR_TYPE_DATETIME: {
      ydr_datetime_t t;
      memcpy(&t, p, sizeof t);
      snprintf(buf, sizeof buf, "%4d-%02d-%02d %02d:%02d:%02d", t.stDate.nYear, t.stDate.bMonth, t.stDate.bDay,
               t.stTime.nHour, t.stTime.bMinute, t.stTime.bSecond);
      break;
    }
    case YDR_TYPE_FLOAT: {
      float f;
      memcpy(&f, p, 4);
      snprintf(buf, sizeof buf, "%f", f);
      break;
    }
    case YDR_TYPE_DOUBLE: {
      double d;
      memcpy(&d, p, 8);
      snprintf(buf, sizeof buf, "%f", d);
      break;
    }
    case YDR_TYPE_IP: {
      ydr_ip_t ip;
      memcpy(&ip, p, 4);
      // If the conversion fails, the attribute is still written, with an empty value.
      if (!ydr_ip_to_text_r(ip, buf, sizeof buf)) buf[0] = 0;
      break;
    }
    case YDR_TYPE_WCHAR: {
      // The second unit stays zero and ends the one-character wide string.
      ydr_wchar_t wc[2] = {0, 0};
      memcpy(wc, p, 2);
      int len = sizeof buf;
      if (ydr_wcs_to_mbs(buf, &len, wc) < 0) buf[0] = 0;
      break;
    }
    case YDR_TYPE_STRING:
      text = p;
      break;
    case YDR_TYPE_WSTRING: {
      // The extra zeroed unit ends the string even if the stored bytes have no terminator. A
      // length of 6 gives four units, three filled and the last zero.
      std::vector<ydr_wchar_t> wide(e->iDefaultValLen / 2 + 1, 0);
      memcpy(wide.data(), p, e->iDefaultValLen);
      // The converted string is allocated for this caller and released with free(). On null, text
      // stays empty.
      char* mb = ydr_wcs_to_mbs_alloc(wide.data());
      if (mb) {
        text = mb;
        free(mb);
      }
      break;
    }
    default: return;
  }
  // Strings bypass buf because its 64 bytes could cut them short; the other types are formatted
  // into it.
  if (e->iType != YDR_TYPE_STRING && e->iType != YDR_TYPE_WSTRING) text = buf;
  w.text("defaultvalue", text.c_str());
}

// Writes entry k of m as a single element. Attributes equal to their defaults are left out. If a
// refer or sizeinfo offset cannot be resolved, the function records the code and returns with the
// element unclosed, so output after an error is incomplete.
void member_line(Writer& w, const YDRMeta* m, int k) {
  const YDRMetalib* lib = w.lib;
  const YDREntry* e = ydr_meta_entries(m) + k;
  // Reused for each path lookup below; w.text writes the content out before the next lookup
  // overwrites it.
  char path[4128];
  w.fmt("\t\t<%s", "entry");
  if (has(e->ptrName)) w.text("name", str(lib, e->ptrName));
  std::string type;
  if (e->wFlag & YDR_ENTRY_FLAG_POINT) type = "*";
  // Plain assignment, so an entry with both flags gets only the "@" prefix.
  if (e->wFlag & YDR_ENTRY_FLAG_REFER) type = "@";
  if ((e->iType == YDR_TYPE_STRUCT || e->iType == YDR_TYPE_UNION) && e->ptrMeta >= 0) {
    type += str(lib, meta_at(lib, e->ptrMeta)->ptrName);
  } else {
    const YDRTypeInfo* ti = ydr_get_type_info(e->idxType);
    type += ti && ti->pszName ? ti->pszName : "";
  }
  w.text("type", type.c_str());
  // One is the default count and is left out, while zero is written.
  if (e->iCount != 1 && e->iCount >= 0) w.value("count", e->iCount, e->idxCount);
  // An entry with the version of its block inherits it and writes nothing. With a base version of
  // 1, an entry of version 3 writes 3. A version of -1 without a macro index counts as unset.
  if (e->iVersion != m->iBaseVersion && (e->idxVersion >= 0 || e->iVersion != -1))
    w.value("version", e->iVersion, e->idxVersion);
  if ((e->wFlag & YDR_ENTRY_FLAG_HAVE_ID) && (e->idxID >= 0 || e->iID != -1)) w.value("id", e->iID, e->idxID);
  // A size held through a macro must be tested first, since only the macro's name is written and
  // the division below does not apply to it.
  if (e->idxCustomHUnitSize >= 0 && e->idxCustomHUnitSize < lib->iCurMacroNum) {
    w.value("size", e->iCustomHUnitSize, e->idxCustomHUnitSize);
  } else if (e->iCustomHUnitSize > 0) {
    int v = e->iCustomHUnitSize;
    // For simple types the description gives the size in units. A custom size of 64 with a unit of
    // 2 is written as 32, while structs and unions keep 64.
    if (e->iType != YDR_TYPE_STRUCT && e->iType != YDR_TYPE_UNION && e->iHUnitSize > 0)
      v /= static_cast<int>(e->iHUnitSize);
    w.num("size", v);
  }
  if (has(e->ptrChineseName)) w.text("cname", str(lib, e->ptrChineseName));
  if (has(e->ptrDesc)) w.text("desc", str(lib, e->ptrDesc));
  if (e->chDBFlag & YDR_ENTRY_DB_UNIQUE) w.text("unique", "true");
  if (e->chDBFlag & YDR_ENTRY_DB_NOTNULL) w.text("notnull", "true");
  // A non-zero unit size marks the reference as present. Only negative results of the host lookup
  // are errors, whereas the net lookup for sizeinfo treats any non-zero result as one.
  if (e->stRefer.iUnitSize != 0) {
    int rc = ydr_host_off_to_path(m, k, e->stRefer.iHOff, path, sizeof path);
    if (rc < 0) {
      w.fail(rc);
      return;
    }
    w.text("refer", path);
  }
  default_value(w, e);
  if (e->stSizeInfo.iUnitSize != 0) {
    // The size is described either by a type index, written as a type name, or by the net offset
    // of a member, written as its path. A failed type lookup also takes the path form.
    const YDRTypeInfo* ti = e->stSizeInfo.idxSizeType >= 0 ? ydr_get_type_info(e->stSizeInfo.idxSizeType) : nullptr;
    bool is_str = e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING;
    if (ti) {
      // For strings an "int" size is implied and left out; other entry types state it.
      if (!(is_str && ieq(ti->pszName, "int"))) w.text("sizeinfo", ti->pszName);
    } else {
      int rc = ydr_net_off_to_path(m, k, e->stSizeInfo.iNOff, path, sizeof path);
      if (rc != 0) {
        w.fail(rc);
        return;
      }
      w.text("sizeinfo", path);
    }
  }
  // A sort order applies to arrays only, so entries with a count of 1 skip it.
  if (e->iCount != 1) {
    if (e->chOrder == 1) w.text("sortmethod", "asc");
    if (e->chOrder == 2) w.text("sortmethod", "desc");
  }
  static const char* io_words[] = {nullptr, "noinput", "nooutput", "noio"};
  // The range check keeps the null slot 0 and values beyond the table from being used.
  if (e->iIO >= 1 && e->iIO <= 3) w.text("io", io_words[e->iIO]);
  // The lookup in the condition also fills path. If it fails, the attribute is left out and the
  // writer goes on, unlike with refer.
  if (e->iType == YDR_TYPE_UNION && e->stSelector.iUnitSize != 0 &&
      ydr_host_off_to_path(m, k, e->stSelector.iHOff, path, sizeof path) == 0)
    w.text("select", path);
  // An id range belongs to union members only, and a minimum above the maximum means that there is
  // none.
  if (m->iType == YDR_META_KIND_UNION && e->iMinId <= e->iMaxId) {
    w.value("minid", e->iMinId, e->idxMinId);
    w.value("maxid", e->iMaxId, e->idxMaxId);
  }
  if (e->chDBFlag & YDR_ENTRY_DB_EXTENDTOTABLE) w.text("extendtotable", "true");
  if (has(e->ptrMacrosGroup)) {
    // The group is found by its offset from the metalib's data area.
    const YDRMacrosGroup* g = reinterpret_cast<const YDRMacrosGroup*>(ydr_lib_data(lib) + e->ptrMacrosGroup);
    w.text("bindmacrosgroup", g->szName);
  }
  if (e->chDBFlag & YDR_ENTRY_DB_AUTOINCREMENT) w.text("autoincrement", "true");
  if (e->chDBFlag & YDR_ENTRY_DB_COMPRESS) w.text("compress", "true");
  if (has(e->ptrCustomAttr)) w.text("customattr", str(lib, e->ptrCustomAttr));
  w.raw(" />\n");
}

// Joins the paths of n host offsets, each taken from the first int32 of a row of stride values.
// With a stride of 2, rows 0 and 1 read offs[0] and offs[2]. The function sets *rc only on
// failure, so the caller must start it at 0 and ignore the partial result after an error.
std::string joined_paths(const YDRMeta* m, const int32_t* offs, int n, int stride, const char* sep, int* rc) {
  std::string out;
  char path[4128];
  for (int i = 0; i < n; i++) {
    int r = ydr_host_off_to_path(m, -1, offs[i * stride], path, sizeof path);
    if (r < 0) {
      *rc = r;
      break;
    }
    if (i) out += sep;
    out += path;
  }
  return out;
}

// Writes one struct or union with its attributes, entries and, for a struct, its indexes. Anything
// that is not a struct is written as a union, so the caller must filter other kinds out first.
void meta_block(Writer& w, const YDRMeta* m) {
  const YDRMetalib* lib = w.lib;
  bool is_struct = m->iType == YDR_META_KIND_STRUCT;
  const char* t = is_struct ? "struct" : "union";
  char path[4128];
  w.fmt("\t<%s", t);
  if (has(m->ptrName)) w.text("name", str(lib, m->ptrName));
  w.value("version", m->iBaseVersion, m->idxVersion);
  if (m->dwFlag & YDR_META_FLAG_HAVE_ID) w.value("id", m->iID, m->idxID);
  if (has(m->ptrChineseName)) w.text("cname", str(lib, m->ptrChineseName));
  if (has(m->ptrDesc)) w.text("desc", str(lib, m->ptrDesc));
  if (!is_struct && m->iCustomAlign > 0 && m->iCustomAlign != 1) w.num("align", m->iCustomAlign);
  if (is_struct) {
    // Runs once. The loop form lets a failed lookup leave the attribute list with break, after
    // which w stays silent.
    do {
      if (m->idxCustomHUnitSize >= 0 && m->idxCustomHUnitSize < lib->iCurMacroNum)
        w.value("size", m->iCustomHUnitSize, m->idxCustomHUnitSize);
      else if (m->iCustomHUnitSize > 0)
        w.num("size", m->iCustomHUnitSize);
      if (m->iCustomAlign > 0 && m->iCustomAlign != 1) w.num("align", m->iCustomAlign);
      if (m->stVersionIndicator.iUnitSize != 0) {
        int rc = ydr_net_off_to_path(m, -1, m->stVersionIndicator.iNOff, path, sizeof path);
        if (rc != 0) {
          w.fail(rc);
          break;
        }
        w.text("versionindicator", path);
      }
      if (m->stSizeType.iUnitSize != 0) {
        const YDRTypeInfo* ti = m->stSizeType.idxSizeType >= 0 ? ydr_get_type_info(m->stSizeType.idxSizeType) : nullptr;
        if (ti) {
          w.text("sizeinfo", ti->pszName);
        } else {
          int rc = ydr_net_off_to_path(m, -1, m->stSizeType.iNOff, path, sizeof path);
          if (rc != 0) {
            w.fail(rc);
            break;
          }
          w.text("sizeinfo", path);
        }
      }
      if (m->stSortKey.idxSortEntry >= 0) {
        std::string sk;
        int rc = sortkey_path(lib, m, &sk);
        if (rc < 0) {
          w.fail(rc);
          break;
        }
        w.text("sortkey", sk.c_str());
      }
      // A struct that depends on another one does not write its own key; it names the other struct
      // in dependonstruct further down.
      if (m->nPrimayKeyMemberNum > 0 && m->ptrDependonStruct < 0) {
        int rc = 0;
        // This offset counts from the meta itself, not from the metalib's data area. Each row has
        // two int32 values, the host offset first.
        const int32_t* rows = reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(m) + m->ptrPrimayKey);
        std::string pk = joined_paths(m, rows, m->nPrimayKeyMemberNum, 2, ",", &rc);
        if (rc < 0) {
          w.fail(rc);
          break;
        }
        w.text("primarykey", pk.c_str());
      }
      if (m->idxSplitTableFactor >= 0 && m->idxSplitTableFactor < lib->iCurMacroNum)
        w.value("splittablefactor", m->iSplitTableFactor, m->idxSplitTableFactor);
      else if (m->iSplitTableFactor > 0)
        w.num("splittablefactor", m->iSplitTableFactor);
      // The split key needs a positive factor and, like the primary key, is left out for a
      // dependent struct.
      if (m->ptrSplitTableKeyEntry >= 0 && m->iSplitTableFactor > 0 && m->ptrDependonStruct < 0) {
        int rc = ydr_host_off_to_path(m, -1, m->iSplitTableKeyHOff, path, sizeof path);
        if (rc != 0) {
          w.fail(rc);
          break;
        }
        w.text("splittablekey", path);
      }
      if (m->nSplitTableRule == 1) w.text("splittablerule", "modulebyfactor");
      if (m->ptrDependonStruct >= 0) w.text("dependonstruct", str(lib, meta_at(lib, m->ptrDependonStruct)->ptrName));
      if (m->dwFlag & YDR_META_FLAG_NOT_UNIQUE_ENTRY_NAME) w.text("uniqueentryname", "false");
      if (m->dwFlag & YDR_META_FLAG_STRICT_INPUT) w.text("strictinput", "true");
    } while (false);
  }
  w.raw(" >\n");
  for (int k = 0; k < m->iEntriesNum && w.ok(); k++) member_line(w, m, k);
  if (is_struct && m->iIndexesNum > 0 && m->ptrIndex >= 0) {
    const char* base = reinterpret_cast<const char*>(m);
    for (int i = 0; i < m->iIndexesNum && w.ok(); i++) {
      // Index records are stepped by YDR_META_INDEX_SIZE bytes from the start of the meta, so the
      // stride does not rely on sizeof.
      const YDRMetaIndex* ix = reinterpret_cast<const YDRMetaIndex*>(base + m->ptrIndex + YDR_META_INDEX_SIZE * i);
      w.fmt("\t\t<%s", "index");
      w.text("name", str(lib, ix->ptrName));
      int rc = 0;
      const int32_t* cols = reinterpret_cast<const int32_t*>(base + ix->ptrColumns);
      // Column rows are four int32 values wide, again with the host offset first.
      std::string c = joined_paths(m, cols, ix->iColumnNum, 4, ", ", &rc);
      if (rc < 0) {
        w.fail(rc);
        break;
      }
      w.text("column", c.c_str());
      // reserved0 carries the version of the index here, written only when it differs from the
      // block's.
      if (ix->reserved0 != m->iBaseVersion) w.num("version", ix->reserved0);
      w.raw(" />\n");
    }
  }
  w.fmt("\t</%s>\n\n", t);
}

int write_lib(const YDRMetalib* lib, YDRStream* s) {
  Writer w{lib, s};
  w.raw("<?xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\" ?>\n");
  w.fmt("<%s", "metalib");
  // A stored zero is written as tag set 1.
  w.num("tagsetversion", lib->iTagSetVersion == 0 ? 1 : lib->iTagSetVersion);
  if (lib->szName[0]) w.text("name", lib->szName);
  w.num("version", lib->iVersion);
  if (lib->iID != -1) w.num("id", lib->iID);
  w.raw(" >\n");
  if (lib->iCurMacroNum > 0 && w.ok()) {
    // Marks the macros that belong to a group, so that they are written only inside it. With
    // macros 0 to 3 and a group listing 1 and 3, only 0 and 2 appear at the top level.
    std::vector<char> grouped(static_cast<size_t>(lib->iCurMacroNum), 0);
    const YDRIndexRow* map = ydr_lib_group_map(lib);
    for (int g = 0; g < lib->iCurMacrosGroupNum; g++) {
      const YDRMacrosGroup* grp = reinterpret_cast<const YDRMacrosGroup*>(ydr_lib_data(lib) + map[g].iKey);
      const int32_t* values = ydr_group_value_list(grp);
      for (int i = 0; i < grp->iCurMacroCount; i++)
        if (values[i] >= 0 && values[i] < lib->iCurMacroNum) grouped[values[i]] = 1;
    }
    for (int i = 0; i < lib->iCurMacroNum && w.ok(); i++)
      if (!grouped[i]) macro_line(w, ydr_lib_macros(lib) + i);
    for (int g = 0; g < lib->iCurMacrosGroupNum && w.ok(); g++) {
      const YDRMacrosGroup* grp = reinterpret_cast<const YDRMacrosGroup*>(ydr_lib_data(lib) + map[g].iKey);
      w.fmt("\t<%s", "macrosgroup");
      w.text("name", grp->szName);
      if (has(grp->ptrDesc)) w.text("desc", str(lib, grp->ptrDesc));
      w.raw(" >\n");
      const int32_t* values = ydr_group_value_list(grp);
      for (int i = 0; i < grp->iCurMacroCount && w.ok(); i++) {
        // Adds one tab to the one macro_line writes, indenting the macro inside its group.
        w.raw("\t");
        macro_line(w, ydr_lib_macros(lib) + values[i]);
      }
      w.fmt("\t</%s>\n", "macrosgroup");
    }
  }
  w.raw("\n");
  const YDRIndexRow* list = ydr_lib_meta_list(lib);
  for (int i = 0; i < lib->iCurMetaNum && w.ok(); i++) {
    const YDRMeta* m = meta_at(lib, list[i].iKey);
    // Skipping other kinds upholds what meta_block assumes about its argument.
    if (m->iType == YDR_META_KIND_STRUCT || m->iType == YDR_META_KIND_UNION) meta_block(w, m);
  }
  w.fmt("</%s>\n", "metalib");
  return w.rc;
}

}  // namespace

extern "C" {

// On entry *length is the capacity of buffer, on success the number of bytes written. After an
// error it keeps its old value.
static int ydr_lib_to_xml_buffer_body(const YDRMetalib* lib, char* buffer, int* length) {
  if (!lib || !buffer || !length || *length <= 0) return err(0x68);
  YDRStream s{YDR_STREAM_MEMORY, buffer, *length};
  int rc = write_lib(lib, &s);
  // The stream moves target forward as it writes, so its distance from the start of buffer is the
  // output length.
  if (rc == 0) *length = static_cast<int>(static_cast<char*>(s.target) - buffer);
  return rc;
}

// Strings and vectors in the walk can throw, so the body of this C entry point runs inside
// ydr_no_throw.
int ydr_lib_to_xml_buffer(const YDRMetalib* lib, char* buffer, int* length) {
  return ydr_no_throw([&] { return ydr_lib_to_xml_buffer_body(lib, buffer, length); });
}

// The caller keeps ownership of out, which is neither flushed nor closed here.
static int ydr_lib_to_xml_stream_body(const YDRMetalib* lib, FILE* out) {
  if (!lib || !out) return err(0x68);
  YDRStream s{YDR_STREAM_FILE, out, 0};
  return write_lib(lib, &s);
}

int ydr_lib_to_xml_stream(const YDRMetalib* lib, FILE* out) {
  return ydr_no_throw([&] { return ydr_lib_to_xml_stream_body(lib, out); });
}

static int ydr_lib_to_xml_file_body(const YDRMetalib* lib, const char* path) {
  if (!lib || !path) return err(0x68);
  // Opening with "w" empties an existing file at once, so a later error leaves partial output in
  // its place.
  FILE* f = fopen(path, "w");
  if (!f) return err(0x46);
  YDRStream s{YDR_STREAM_FILE, f, 0};
  int rc = write_lib(lib, &s);
  fclose(f);
  return rc;
}

int ydr_lib_to_xml_file(const YDRMetalib* lib, const char* path) {
  return ydr_no_throw([&] { return ydr_lib_to_xml_file_body(lib, path); });
}

}  // extern "C"
