// Host records as JSON: the writer.
#include <math.h>
#include <stdlib.h>

#include "ydr/json/ydr_json.h"
#include "ydr/xml/record_common.h"

using namespace ydrrec;

namespace {

// One open object, or array of objects, on the explicit stack that JsonWriter::run uses in place
// of recursion.
struct JLevel {
  const YDRMeta* meta;
  const YDREntry* member;  // the entry that opened the level; null for the record
  // Elements still to write, the current one included; the level closes when this reaches 0.
  int left;
  // idx is the current entry, and start_idx is where it returns for the next array element. A
  // union's range holds just the chosen entry.
  int idx, start_idx, end_idx;
  const char* inst;
  bool wrote;  // a member of the current object was written
};

// run skips these types before writing a name, because value has no case for them and would leave
// a name with no value after it.
bool money_or_void(const YDREntry* e) { return e->iType == YDR_TYPE_MONEY || e->iType == YDR_TYPE_VOID; }

struct JsonWriter {
  const YDRMetalib* lib;
  YDRStream* s;
  const char* hend;
  int version;
  JLevel st[YDR_MAX_LEVEL];
  int depth = 0;

  // a JSON string: the two-character escapes, \u00XX for other control bytes,
  // every other byte (GBK included) as it is
  int string(const char* t, size_t n) {
    int r = put(s, "\"", 1);
    // Start of the bytes not yet written. Plain bytes go out in runs: for a"b the loop puts a,
    // then the escape, sets from to 2, and the final put writes b.
    size_t from = 0;
    for (size_t i = 0; i < n && !r; ++i) {
      unsigned char c = (unsigned char)t[i];
      char rep[8] = {0};
      switch (c) {
        case '\b': memcpy(rep, "\\b", 3); break;
        case '\t': memcpy(rep, "\\t", 3); break;
        case '\n': memcpy(rep, "\\n", 3); break;
        case '\f': memcpy(rep, "\\f", 3); break;
        case '\r': memcpy(rep, "\\r", 3); break;
        case '"': memcpy(rep, "\\\"", 3); break;
        case '/': memcpy(rep, "\\/", 3); break;
        case '\\': memcpy(rep, "\\\\", 3); break;
        default:
          // This continue belongs to the for loop, so the byte stays in the pending run and the
          // puts below are skipped.
          if (c >= 0x20) continue;
          snprintf(rep, sizeof rep, "\\u%04x", c);
      }
      r = put(s, t + from, i - from);
      if (!r) r = put(s, rep);
      from = i + 1;
    }
    if (!r) r = put(s, t + from, n - from);
    if (!r) r = put(s, "\"", 1);
    return r;
  }

  // one value's JSON text; *cur moves past it
  int value(const YDREntry* e, const char** cur) {
    const char* p = *cur;
    char buf[48];
    int r = 0;
    int64_t iv;
    switch (e->iType) {
      case YDR_TYPE_INT8: r = ydr_stream_printf(s, "%d", (int8_t)p[0]); break;
      case YDR_TYPE_UINT8: r = ydr_stream_printf(s, "%u", (unsigned)(uint8_t)p[0]); break;
      // memcpy lets the host field sit at an unaligned address.
      case YDR_TYPE_INT16: { int16_t v; memcpy(&v, p, 2); r = ydr_stream_printf(s, "%d", v); break; }
      case YDR_TYPE_UINT16: { uint16_t v; memcpy(&v, p, 2); r = ydr_stream_printf(s, "%u", (unsigned)v); break; }
      case YDR_TYPE_INT32: case YDR_TYPE_LONG: { int32_t v; memcpy(&v, p, 4); r = ydr_stream_printf(s, "%d", v); break; }
      case YDR_TYPE_UINT32: case YDR_TYPE_ULONG: { uint32_t v; memcpy(&v, p, 4); r = ydr_stream_printf(s, "%u", v); break; }
      // The text ends in a blank, so 7 followed by another member gives "7 ,", which JSON permits.
      case YDR_TYPE_INT64: memcpy(&iv, p, 8); r = ydr_stream_printf(s, "%lld ", (long long)iv); break;
      case YDR_TYPE_UINT64: { uint64_t v; memcpy(&v, p, 8); r = ydr_stream_printf(s, "%llu ", (unsigned long long)v); break; }
      case YDR_TYPE_FLOAT: case YDR_TYPE_DOUBLE: {
        double d;
        if (e->iType == YDR_TYPE_FLOAT) {
          float f;
          memcpy(&f, p, 4);
          d = f;
        } else {
          memcpy(&d, p, 8);
        }
        // JSON has no text for infinities and NaN
        if (!isfinite(d)) return YDR_ERR(0x60);
        r = ydr_stream_printf(s, "%f", d);
        break;
      }
      case YDR_TYPE_DATE: { ydr_date_t v; memcpy(&v, p, 4); r = ydr_stream_printf(s, "\"%s\"", ydr_date_to_text_r(&v, buf, sizeof buf)); break; }
      case YDR_TYPE_TIME: { ydr_time_t v; memcpy(&v, p, 4); r = ydr_stream_printf(s, "\"%s\"", ydr_time_to_text_r(&v, buf, sizeof buf)); break; }
      case YDR_TYPE_DATETIME: {
        ydr_datetime_t v;
        memcpy(&v, p, 8);
        r = ydr_stream_printf(s, "\"%s\"", ydr_datetime_to_text_r(&v, buf, sizeof buf));
        break;
      }
      case YDR_TYPE_IP: {
        uint32_t v;
        memcpy(&v, p, 4);
        const char* t = ydr_ip_to_text_r(v, buf, sizeof buf);
        r = ydr_stream_printf(s, "\"%s\"", t ? t : "");
        break;
      }
      case YDR_TYPE_WCHAR: case YDR_TYPE_STRING: case YDR_TYPE_WSTRING: {
        const char* text;
        size_t len;
        char* owned;
        int64_t slot;
        // slot is the distance to the next string and can differ from e->iHUnitSize. free runs on
        // every path, so string_value must set owned even when it fails.
        r = string_value(e, p, hend, &text, &len, &owned, &slot);
        if (!r) r = string(text, len);
        free(owned);
        if (!r) *cur = p + slot;
        return r;
      }
      default:
        return 0;
    }
    if (!r) *cur = p + e->iHUnitSize;
    return r;
  }

  int count(const YDREntry* e, const char* inst, int* n) const { return output_count(e, inst, hend, n); }

  // Writes the comma between members as well as the name, so call it only once a value is certain
  // to follow.
  int name(JLevel& L, const YDREntry* e) {
    int r = L.wrote ? put(s, ",", 1) : 0;
    L.wrote = true;
    if (!r) r = ydr_stream_printf(s, "\"%s\":", ydr_lib_str(lib, e->ptrName));
    return r;
  }

  int simple(JLevel& L, const YDREntry* e, int n) {
    const char* p = L.inst + e->iHOff;
    // A string without a custom size counts as 0 here, since its extent is known only when
    // string_value reads it against hend. Other types are checked in full: 3 elements of 4 bytes
    // need 12.
    int64_t unit = is_string(e) && e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : is_string(e) ? 0 : e->iHUnitSize;
    // Checked before name, so a member that does not fit leaves no partial text.
    if (!fits(p, hend, unit * n)) return YDR_ERR_HOST_NO_SPACE;
    int r = name(L, e);
    // The declared count decides the brackets, not n: an array declared with 5 elements but
    // holding one is still written as [7].
    if (!r && e->iCount != 1) r = put(s, "[", 1);
    for (int k = 0; k < n && !r; ++k) {
      if (k > 0) r = put(s, ",", 1);
      if (!r) r = value(e, &p);
    }
    if (!r && e->iCount != 1) r = put(s, "]", 1);
    return r;
  }

  int push(const YDRMeta* m, const YDREntry* member, int n, int chosen, const char* inst) {
    if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
    JLevel& c = st[depth++];
    c.meta = m;
    c.member = member;
    c.left = n;
    // For a union with chosen 2, idx runs from 2 up to end_idx 3, so one member is visited; a
    // struct runs from 0 through all its entries.
    c.start_idx = c.idx = m->iType == YDR_META_KIND_UNION ? chosen : 0;
    c.end_idx = m->iType == YDR_META_KIND_UNION ? chosen + 1 : m->iEntriesNum;
    c.inst = inst;
    c.wrote = false;
    return 0;
  }

  // Walks the record depth first and writes its members without the outermost braces. Any error
  // returns at once, leaving the text already put in the stream.
  int run(const YDRMeta* meta, const char* host) {
    // The record has no opening entry, hence the null member; the depth > 1 test below keeps it
    // from being read.
    push(meta, nullptr, 1, -1, host);
    int r;
    while (depth > 0) {
      // Fetched anew each turn, because push and the closing branch both change the top level.
      JLevel& L = st[depth - 1];
      if (L.idx >= L.end_idx) {
        L.inst += ydr_get_meta_size(L.meta);
        if (--L.left > 0) {
          // The next element starts again at the first entry, and wrote is cleared so that its
          // first member gets no comma.
          L.idx = L.start_idx;
          L.wrote = false;
          if ((r = put(s, "},{", 3)) != 0) return r;
          continue;
        }
        if (depth > 1 && (r = put(s, L.member->iCount == 1 ? "}" : "}]")) != 0) return r;
        // The parent's idx stays on the composite entry while the child is open and moves on only
        // here.
        if (--depth > 0) st[depth - 1].idx++;
        continue;
      }
      const YDREntry* e = ydr_meta_entries(L.meta) + L.idx;
      int n = 0;
      if (e->iVersion > version || !io_allows_output(e) || is_pointer(e) || money_or_void(e)) {
        L.idx++;
        continue;
      }
      if ((r = count(e, L.inst, &n)) != 0) return r;
      // An empty array is left out entirely, name included, rather than written as [].
      if (n == 0) {
        L.idx++;
        continue;
      }
      if (!is_composite(e)) {
        if ((r = simple(L, e, n)) != 0) return r;
        L.idx++;
        continue;
      }
      // push makes the same test, but by then the name and opening brace would already be written.
      if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
      const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
      int chosen = -1;
      if (sub->iType == YDR_META_KIND_UNION) {
        if ((r = selected_member(e, sub, L.inst, hend, &chosen)) != 0) return r;
        // A union with no selected member, or one newer than the requested version, is dropped
        // before its name is written.
        if (chosen < 0 || ydr_meta_entries(sub)[chosen].iVersion > version) {
          L.idx++;
          continue;
        }
      }
      if ((r = name(L, e)) != 0) return r;
      if ((r = put(s, e->iCount == 1 ? "{" : "[{")) != 0) return r;
      // The child becomes the top level, so the next turn writes its members. n is at least 1
      // here, as run closes a level only after counting one element off.
      if ((r = push(sub, e, n, chosen, L.inst + e->iHOff)) != 0) return r;
    }
    return 0;
  }
};

// Adds the outer braces that ydr_json_write_record leaves out, making a complete JSON object.
int whole(const YDRMeta* meta, YDRStream* s, const YDRBuffer* host, int version) {
  int r = put(s, "{", 1);
  if (!r) r = ydr_json_write_record(meta, s, host, version);
  if (!r) r = put(s, "}", 1);
  return r;
}

}  // namespace

extern "C" {

int ydr_json_write_record(const YDRMeta* meta, YDRStream* s, const YDRBuffer* host, int version) {
  if (!s || !meta || meta->iType != YDR_META_KIND_STRUCT) return YDR_ERR_ARG;
  // prepare_write receives the address of version and may change it, so w.version is set only
  // afterwards.
  int r = prepare_write(meta, host, &version);
  if (r) return r;
  JsonWriter w;
  w.lib = ydr_meta_lib(meta);
  w.s = s;
  w.hend = host->ptr + host->len;
  w.version = version;
  return w.run(meta, host->ptr);
}

int ydr_json_output_buffer(const YDRMeta* meta, YDRBuffer* json, const YDRBuffer* host, int version) {
  // The lambda uses the version handed to it as v, not the outer argument.
  return write_to_buffer(meta, json, host, version, [&](YDRStream* s, int v) { return whole(meta, s, host, v); });
}

int ydr_json_output_stream(const YDRMeta* meta, FILE* out, const YDRBuffer* host, int version) {
  return write_to_stream(meta, out, host, version, [&](YDRStream* s, int v) { return whole(meta, s, host, v); });
}

int ydr_json_output_file(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version) {
  return write_to_file(meta, path, host, version, nullptr,
                       [&](YDRStream* s, int v) { return whole(meta, s, host, v); });
}

}  // extern "C"
