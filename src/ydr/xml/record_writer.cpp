// Host records as XML: the writer of the three layouts.
#include <stdlib.h>

#include "ydr/ydr_internal.h"
#include "ydr/xml/record_common.h"

using namespace ydrrec;

namespace {

// Writes a host record as XML text in one of three layouts, walking the metadata with a stack of
// levels, one per open struct or union. record() writes the root tag, then steps through the top
// level's entries: simple ones are written on the spot, composite ones push a level whose
// instances are framed by open_instance() and close_instance(). In layout 3 the scalars go into
// the opening tag, so attributes() also has to find out whether child elements will follow.
// Entries that are too new, not for output, pointers or empty are left out. An error stops the
// walk and leaves the text written so far.
struct WLevel {
  const YDRMeta* meta;
  int left;            // instances still to write
  int idx, end_idx;    // current entry, end (a union level: its chosen member only)
  int indent;          // indentation level of the members
  const char* inst;    // host address of the current instance
  const char* name;    // element name of an instance
  bool tags;           // the instance has an element of its own
  bool children;       // layout 3: the current element has child elements
};

// ind() returns a pointer into the tail of this run, so level 3, 12 spaces, is kSpaces + 116 and
// needs no buffer of its own.
const char kSpaces[] =
    "                                                                "
    "                                                                ";
static_assert(sizeof kSpaces == 129, "a run of 128 spaces");

// Host bytes are read up to hend. version is the one prepare_write() settled, so a caller's 0 has
// already become the current version.
struct XmlWriter {
  const YDRMetalib* lib;
  YDRStream* s;
  const char* hend;
  int version;
  int style;
  WLevel st[YDR_MAX_LEVEL];
  int depth = 0;

  const char* ind(int level) const {
    // Level 32 uses all 128 spaces. Deeper levels keep that indent, since a larger n would point
    // before the array.
    int n = 4 * level;
    if (n > 128) n = 128;
    return kSpaces + 128 - n;
  }
  const char* ename(const YDREntry* e) const { return ydr_lib_str(lib, e->ptrName); }

  // skips shared by every layout: version, io, pointers
  bool skipped(const YDREntry* e) const { return e->iVersion > version || !io_allows_output(e) || is_pointer(e); }

  // output_count() refuses a count above a positive declared one, where the reader's member()
  // clamps it.
  int count(const YDREntry* e, const char* inst, int* n) const { return output_count(e, inst, hend, n); }

  // the member a union entry writes, -1 for none
  int chosen(const YDREntry* e, const char* inst, int* member) const {
    const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
    int r = selected_member(e, sub, inst, hend, member);
    if (r) return r;
    // A selected member that is too new is treated like no selection, so the whole union is left
    // out.
    if (*member >= 0 && ydr_meta_entries(sub)[*member].iVersion > version) *member = -1;
    return 0;
  }

  // a text with the five XML escapes; in attribute values tabs and line
  // ends as character references, so that they read back unchanged
  int escaped(const char* t, size_t n, bool attribute) {
    // from marks the start of the text not yet written, so plain runs go out in one piece: a<b
    // becomes a, the escape, then b. Going byte by byte suits GBK text, because second bytes start
    // at 0x40 and the characters replaced here all lie below that.
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      const char* rep = nullptr;
      switch (t[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\'': rep = "&apos;"; break;
        // These three are copied as they are in element content; in an attribute value an XML
        // parser would turn them into spaces.
        case '\t': if (attribute) rep = "&#9;"; break;
        case '\n': if (attribute) rep = "&#10;"; break;
        case '\r': if (attribute) rep = "&#13;"; break;
        default: break;
      }
      if (!rep) continue;
      int r = put(s, t + from, i - from);
      if (!r) r = put(s, rep);
      if (r) return r;
      from = i + 1;
    }
    return put(s, t + from, n - from);
  }

  // one value as text; the cursor moves past it
  int value(const YDREntry* e, const char** cur, bool attribute) {
    // These types need conversion or escaping, so they go through string_value(); the other types
    // are printed directly by ydr_print_entry_value(), which is handed the cursor.
    if (e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING || e->iType == YDR_TYPE_WCHAR) {
      const char* text;
      size_t len;
      char* owned;
      int64_t slot;
      int r = string_value(e, *cur, hend, &text, &len, &owned, &slot);
      if (!r) r = escaped(text, len, attribute);
      // Runs on failure too, so string_value() has to set owned, if only to null, on each of its
      // paths.
      free(owned);
      // The step is the slot, not the text length: ab in a 32-byte slot moves the cursor by 32.
      if (!r) *cur += slot;
      return r;
    }
    return ydr_print_entry_value(s, lib, e, cur, hend);
  }

  int simple(const WLevel& L, const YDREntry* e, int n, const char* p) {
    const char* in = ind(L.indent);
    const char* nm = ename(e);
    int r;
    // The whole array is checked before its tag is written: five values of 4 bytes need 20 bytes
    // from p. The product is taken in 64 bits so that a large count cannot wrap. Strings without a
    // slot size have no fixed total and are checked one by one in string_value().
    if (e->iType != YDR_TYPE_STRING && e->iType != YDR_TYPE_WSTRING) {
      if (!fits(p, hend, (int64_t)n * e->iHUnitSize)) return YDR_ERR_HOST_NO_SPACE;
    } else if (e->iCustomHUnitSize > 0 && !fits(p, hend, (int64_t)n * e->iCustomHUnitSize)) {
      return YDR_ERR_HOST_NO_SPACE;
    }
    // One element per value, the form in which the reader's simple() looks for these types.
    if (e->iType == YDR_TYPE_DATETIME || is_string(e)) {
      for (int k = 0; k < n; ++k) {
        if ((r = ydr_stream_printf(s, "%s<%s>", in, nm)) != 0) return r;
        if ((r = value(e, &p, false)) != 0) return r;
        if ((r = ydr_stream_printf(s, "</%s>\n", nm)) != 0) return r;
      }
      return 0;
    }
    // The other types share one element, each value followed by a space, as in 1 2 3 with a space
    // at the end; the reader skips the blanks.
    if ((r = ydr_stream_printf(s, "%s<%s>", in, nm)) != 0) return r;
    for (int k = 0; k < n; ++k) {
      if ((r = value(e, &p, false)) != 0) return r;
      if ((r = put(s, " ", 1)) != 0) return r;
    }
    return ydr_stream_printf(s, "</%s>\n", nm);
  }

  // layout 3: the simple scalars of an instance as attributes; *children
  // tells whether anything is left for child elements
  int attributes(const YDRMeta* m, int from, int to, const char* inst, bool* children) {
    *children = false;
    // The tests here have to agree with those in record(): children decides whether the tag is
    // closed at once, and an element written after that would land outside its parent.
    const YDREntry* es = ydr_meta_entries(m);
    for (int i = from; i < to; ++i) {
      const YDREntry* e = es + i;
      if (skipped(e)) continue;
      int n, r;
      if ((r = count(e, inst, &n)) != 0) return r;
      if (n == 0) continue;
      if (is_composite(e)) {
        // Starts at 0 so that a struct counts as a child; a union counts when chosen() leaves it a
        // member to write.
        int member = 0;
        if (ydr_lib_meta_at(lib, e->ptrMeta)->iType == YDR_META_KIND_UNION && (r = chosen(e, inst, &member)) != 0)
          return r;
        if (member >= 0) *children = true;
        continue;
      }
      // Arrays stay out of the tag and are written by simple() as child elements.
      if (e->iCount != 1) {
        *children = true;
        continue;
      }
      const char* p = inst + e->iHOff;
      if ((r = ydr_stream_printf(s, " %s=\"", ename(e))) != 0) return r;
      if ((r = value(e, &p, true)) != 0) return r;
      if ((r = put(s, "\" ", 2)) != 0) return r;
    }
    return 0;
  }

  // the opening tag of the current instance of the top level
  int open_instance() {
    // Must run while idx still stands on the first entry of the instance, because layout 3 takes
    // its attribute range from idx to end_idx.
    WLevel& L = st[depth - 1];
    // Layout-1 unions have no tag, so their member appears directly among the parent's elements.
    if (!L.tags) return 0;
    // indent belongs to the members, so the instance's own tag stands one level further out.
    const char* in = ind(L.indent - 1);
    int r;
    if (style == YDR_XML_STYLE_TYPE_TAGS) return ydr_stream_printf(s, "%s<%s>\n", in, L.name);
    if (style != YDR_XML_STYLE_ATTRIBUTES) return ydr_stream_printf(s, "%s<%s type=\"%s\">\n", in, L.name, ydr_lib_str(lib, L.meta->ptrName));
    if ((r = ydr_stream_printf(s, "%s<%s ", in, L.name)) != 0) return r;
    if ((r = attributes(L.meta, L.idx, L.end_idx, L.inst, &L.children)) != 0) return r;
    return put(s, L.children ? " >\n" : " />\n");
  }

  // Without child elements the layout-3 tag already ended in a slash, so a closing tag would be
  // one too many.
  int close_instance() {
    const WLevel& L = st[depth - 1];
    if (!L.tags || (style == YDR_XML_STYLE_ATTRIBUTES && !L.children)) return 0;
    return ydr_stream_printf(s, "%s</%s>\n", ind(L.indent - 1), L.name);
  }

  // member matters for unions alone: member 2 gives idx 2 and end_idx 3, a range of one entry. The
  // name and host pointers are kept, not copied, so the host buffer must outlive the walk.
  int push(const YDRMeta* m, int n, int member, int indent, const char* inst, const char* name, bool tags) {
    if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
    WLevel& c = st[depth++];
    c.meta = m;
    c.left = n;
    c.idx = m->iType == YDR_META_KIND_UNION ? member : 0;
    c.end_idx = m->iType == YDR_META_KIND_UNION ? member + 1 : m->iEntriesNum;
    c.indent = indent;
    c.inst = inst;
    c.name = name;
    c.tags = tags;
    c.children = false;
    return 0;
  }

  int record(const YDRMeta* meta, const char* host) {
    const char* mname = ydr_lib_str(lib, meta->ptrName);
    int r;
    // The record's own level has tags off, as its tag carries the version and is written here and
    // closed after the loop. The push meets an empty stack, so its result is not tested.
    push(meta, 1, -1, 1, host, mname, false);
    // Stays true in layouts 1 and 2, whose root is closed by a tag of its own even when it is
    // empty.
    bool children = true;
    if (style == YDR_XML_STYLE_ATTRIBUTES) {
      if ((r = ydr_stream_printf(s, "<%s ", mname)) != 0) return r;
      if ((r = attributes(meta, 0, meta->iEntriesNum, host, &children)) != 0) return r;
      // In layout 3 members are attributes as well, so the version has a different name here; a
      // member called version would otherwise give the tag the same attribute twice.
      r = ydr_stream_printf(s, children ? " __version=\"%d\" >\n" : " __version=\"%d\" />\n", version);
    } else {
      r = ydr_stream_printf(s, "<%s version=\"%d\">\n", mname, version);
    }
    if (r) return r;
    while (depth > 0) {
      WLevel& L = st[depth - 1];
      if (L.idx >= L.end_idx) {
        // the instance is complete
        if (depth > 1 && (r = close_instance()) != 0) return r;
        L.inst += ydr_get_meta_size(L.meta);
        if (--L.left > 0) {
          // Back to the first entry for the next instance. For a union that is the chosen member
          // again, as the selector is read once per entry and not once per instance.
          L.idx = L.meta->iType == YDR_META_KIND_UNION ? L.end_idx - 1 : 0;
          if ((r = open_instance()) != 0) return r;
          continue;
        }
        // The parent's idx has stayed on the composite entry while this level was open and moves
        // on now.
        if (--depth > 0) st[depth - 1].idx++;
        continue;
      }
      const YDREntry* e = ydr_meta_entries(L.meta) + L.idx;
      int n = 0;
      if (skipped(e)) {
        L.idx++;
        continue;
      }
      if ((r = count(e, L.inst, &n)) != 0) return r;
      if (n == 0) {
        L.idx++;
        continue;
      }
      if (!is_composite(e)) {
        // Layout 3 has already written these scalars in the opening tag.
        if (!(style == YDR_XML_STYLE_ATTRIBUTES && e->iCount == 1) &&
            (r = simple(L, e, n, L.inst + e->iHOff)) != 0)
          return r;
        L.idx++;
        continue;
      }
      if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
      const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
      int member = -1;
      bool is_union = sub->iType == YDR_META_KIND_UNION;
      if (is_union) {
        if ((r = chosen(e, L.inst, &member)) != 0) return r;
        if (member < 0) {
          L.idx++;
          continue;
        }
      }
      // The same choice of tag name as in the reader's member(), type name or entry name; the two
      // must stay alike for a record to read back.
      const char* name = style == YDR_XML_STYLE_TYPE_TAGS ? ydr_lib_str(lib, sub->ptrName) : ename(e);
      bool tags = !(style == YDR_XML_STYLE_TYPE_TAGS && is_union);
      // The new level starts at the member's offset in the current instance and moves on by the
      // size of its own meta.
      if ((r = push(sub, n, member, L.indent + 1, L.inst + e->iHOff, name, tags)) != 0) return r;
      if ((r = open_instance()) != 0) return r;
    }
    if (style != YDR_XML_STYLE_ATTRIBUTES || children) return ydr_stream_printf(s, "</%s>\n", mname);
    return 0;
  }
};

// Unknown styles fall back to layout 2, as in ydr_xml_read_record(), so both sides agree on the
// layout for any style value.
int write_record(const YDRMeta* meta, YDRStream* s, const YDRBuffer* host, int version, int style) {
  XmlWriter w;
  w.lib = ydr_meta_lib(meta);
  w.s = s;
  w.hend = host->ptr + host->len;
  w.version = version;
  w.style = style == YDR_XML_STYLE_TYPE_TAGS || style == YDR_XML_STYLE_ATTRIBUTES ? style : YDR_XML_STYLE_ENTRY_TAGS;
  return w.record(meta, host->ptr);
}

}  // namespace

extern "C" {

// On entry xml->len is the room for the text, on return the length written, also when the writer
// fails part way. The lambda takes v, the settled version, in place of the caller's argument.
static int ydr_xml_output_buffer_body(const YDRMeta* meta, YDRBuffer* xml, const YDRBuffer* host, int version, int style) {
  return write_to_buffer(meta, xml, host, version,
                         [&](YDRStream* s, int v) { return write_record(meta, s, host, v, style); });
}

int ydr_xml_output_buffer(const YDRMeta* meta, YDRBuffer* xml, const YDRBuffer* host, int version, int style) {
  return ydr_no_throw([&] { return ydr_xml_output_buffer_body(meta, xml, host, version, style); });
}

// The stream gets the record without an XML declaration and is left open for the caller.
static int ydr_xml_output_stream_body(const YDRMeta* meta, FILE* out, const YDRBuffer* host, int version, int style) {
  return write_to_stream(meta, out, host, version,
                         [&](YDRStream* s, int v) { return write_record(meta, s, host, v, style); });
}

int ydr_xml_output_stream(const YDRMeta* meta, FILE* out, const YDRBuffer* host, int version, int style) {
  return ydr_no_throw([&] { return ydr_xml_output_stream_body(meta, out, host, version, style); });
}

// The file is created after the arguments and version have been checked, so a version below the
// base leaves an existing file as it was. When writing fails later, the partial file remains.
static int ydr_xml_output_file_body(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version, int style) {
  return write_to_file(meta, path, host, version, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\" ?>\n",
                       [&](YDRStream* s, int v) { return write_record(meta, s, host, v, style); });
}

int ydr_xml_output_file(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version, int style) {
  return ydr_no_throw([&] { return ydr_xml_output_file_body(meta, path, host, version, style); });
}

}  // extern "C"
