// Host records as XML: the reader of the three layouts.
#include <stdlib.h>
#include <strings.h>

#include "ydr/ydr_internal.h"
#include "ydr/xml/gbk_xml.h"
#include "ydr/xml/record_common.h"

using namespace ydrrec;

namespace {

// Fills a host record from a parsed XML tree, led by the record's metadata: elements that no entry
// asks for are passed over. The walk keeps its own stack of levels, one per open struct or union.
// run() hands the top level's current entry to member(), which stores simple values in the host
// buffer or pushes a level for a composite entry. When an instance is done, run() looks for the
// next one, and at the end puts the number read into the entry's refer field. Layout 3 takes
// scalars from attributes as soon as an instance opens. The entry points check, parse, read, then
// free the tree.
struct RLevel {
  const YDRMeta* meta;
  const YDREntry* member;  // the parent's entry that opened the level; null for the record
  int64_t left;            // instances still to read
  bool unbounded;          // a variable array without a count: every instance present
  bool union_l1;           // a layout-1 union: read from the parent's element, continuing its cursor
  int idx, start_idx, end_idx;
  char* inst;              // host address of the current instance
  yxml_element* elem;      // element of the current instance
  yxml_element* cursor;    // last child consumed, or null
  int64_t nread;           // instances read
  const char* name;        // element name of an instance
};

// The characters that separate the values of a simple array; simple() takes what lies between them
// as one token.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// the first child after `after` (the first child when null) named exactly `name`
yxml_element* find_child(const yxml_element* parent, const yxml_element* after, const char* name) {
  // With `after` given, the search goes on among its later siblings and parent is not looked at,
  // which is why next_instance() may pass a null parent.
  yxml_element* c = after ? yxml_element_next(nullptr, after) : yxml_element_next(parent, nullptr);
  for (; c; c = yxml_element_next(nullptr, c))
    if (strcmp(yxml_element_name(c), name) == 0) return c;
  return nullptr;
}

// In strict mode a level's cursor carries over from member to member, so elements have to follow
// the order of the entries. Otherwise run() resets it before each member, except in a layout-1
// union, and the search starts again at the first child.
struct XmlReader : HostFill {
  int style;    // 1, 2 or 3
  bool strict;
  RLevel st[YDR_MAX_LEVEL];
  int depth = 0;

  const char* ename(const YDREntry* e) const { return ydr_lib_str(lib, e->ptrName); }
  // the count member of an array set to the array's declared count
  int set_declared_count(const YDREntry* e, char* inst) {
    // Until the array itself is read, its declared count stands in for the missing one, so that
    // member() reads up to that many values. With 10 declared and three present, the field holds
    // 10 first and 3 after set_refer(). Without a linked array the count member gets its own
    // default.
    const YDREntry* arr = (const YDREntry*)ydr_lib_ptr(lib, e->stRefer.ptrEntry);
    if (!arr) return fill_at(e, inst + e->iHOff, 1);
    return set_field(inst, e->iHOff, e->iHUnitSize, arr->iCount);
  }

  // one simple member from the children of `parent`: k values (every value
  // present when unbounded); *got: the values read
  int simple(const YDREntry* e, int64_t k, bool unbounded, const yxml_element* parent, yxml_element** cursor,
             char* inst, int64_t* got) {
    const char* name = ename(e);
    char* pos = inst + e->iHOff;
    *got = 0;
    int r;
    // One element per value, because such text may itself contain blanks. With k = 3 and two
    // elements found, got is 2 and the third slot gets the default.
    if (e->iType == YDR_TYPE_DATETIME || is_string(e)) {
      while (unbounded || *got < k) {
        yxml_element* el = find_child(parent, *cursor, name);
        if (!el) break;
        const char* text = yxml_element_contents(el);
        // An empty element still counts as a value and is converted from an empty text.
        if ((r = convert(e, &pos, text ? text : "")) != 0) return r;
        *cursor = el;
        ++*got;
      }
      return unbounded ? 0 : fill_at(e, pos, k - *got);
    }
    // Other types keep all their values in one element: the text 1 2 3 with k = 5 stores three
    // values, fills two slots with the default and leaves got at 3.
    yxml_element* el = find_child(parent, *cursor, name);
    if (!el) {
      if (e->wFlag & YDR_ENTRY_FLAG_REFERED) return set_declared_count(e, inst);
      return unbounded ? 0 : fill_at(e, pos, k);
    }
    const char* t = yxml_element_contents(el);
    char small[512];
    while (t && *t && (unbounded || *got < k)) {
      while (blank(*t)) ++t;
      if (!*t) break;
      const char* b = t;
      while (*t && !blank(*t)) ++t;
      size_t n = (size_t)(t - b);
      // Tokens of up to 511 characters use the stack buffer, as the NUL needs the last byte. A
      // longer one gets its own block, released before r is tested so that a failed conversion
      // does not leak it.
      char* tok = n < sizeof small ? small : (char*)malloc(n + 1);
      if (!tok) return YDR_ERR_NO_MEMORY;
      memcpy(tok, b, n);
      tok[n] = '\0';
      r = convert(e, &pos, tok);
      if (tok != small) free(tok);
      if (r) return r;
      ++*got;
    }
    *cursor = el;
    return unbounded ? 0 : fill_at(e, pos, k - *got);
  }

  // layout 3: the simple scalars of an instance from its element's attributes
  int attributes(const YDRMeta* m, const yxml_element* el, int from, int to, char* inst) {
    if (inst >= end) return YDR_ERR_HOST_NO_SPACE;
    const YDREntry* es = ydr_meta_entries(m);
    for (int i = from; i < to; ++i) {
      const YDREntry* e = es + i;
      if (too_new(e) || !io_allows_input(e) || is_pointer(e)) continue;
      int64_t n;
      // Entries are handled in order, so a count attribute is already in the host record when an
      // entry further on refers to it.
      int r = refer_count(e, inst, end, &n);
      if (r) return r;
      // A count above the declared one is an error here, for composites too, whereas member()
      // clamps it.
      if (n < 0 || (e->iCount > 0 && n > e->iCount)) return YDR_ERR_REFER;
      // Composites and arrays are left for member(), which in turn skips simple entries with a
      // declared count of 1.
      if (is_composite(e) || n == 0 || e->iCount != 1) continue;
      const char* v = yxml_attribute_value(yxml_attribute_by_name(el, ename(e)));
      char* pos = inst + e->iHOff;
      if (v)
        r = convert(e, &pos, v);
      else if (e->wFlag & YDR_ENTRY_FLAG_REFERED)
        r = set_declared_count(e, inst);
      else
        r = fill_at(e, pos, 1);
      if (r) return r;
    }
    return 0;
  }
  int level_attributes(const RLevel& L) {
    return style == YDR_XML_STYLE_ATTRIBUTES ? attributes(L.meta, L.elem, L.start_idx, L.end_idx, L.inst) : 0;
  }

  // Opens a level for n instances starting at inst. A union level covers the chosen entry alone,
  // as idx runs from chosen to chosen + 1, while a struct level runs over all its entries. In
  // layout 3 the first instance's attributes are stored before this returns.
  int push(const YDRMeta* m, const YDREntry* member, int64_t n, bool unbounded, int chosen, char* inst,
           yxml_element* elem, yxml_element* cursor, const char* name, bool union_l1) {
    if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
    RLevel& c = st[depth++];
    c.meta = m;
    c.member = member;
    c.left = n;
    c.unbounded = unbounded;
    c.union_l1 = union_l1;
    c.start_idx = c.idx = m->iType == YDR_META_KIND_UNION ? chosen : 0;
    c.end_idx = m->iType == YDR_META_KIND_UNION ? chosen + 1 : m->iEntriesNum;
    c.inst = inst;
    c.elem = elem;
    c.cursor = cursor;
    c.nread = 0;
    c.name = name;
    return level_attributes(c);
  }

  // one member of the current instance of the top level; *pushed when a level was opened
  int member(RLevel& L, const YDREntry* e, bool* pushed) {
    *pushed = false;
    if (is_pointer(e)) return 0;
    if (style == YDR_XML_STYLE_ATTRIBUTES && !is_composite(e) && e->iCount == 1) return 0;  // an attribute
    int64_t n;
    int r = refer_count(e, L.inst, end, &n);
    if (r) return r;
    if (n < 0) return YDR_ERR_REFER;
    // A count of 12 for 10 declared slots reads 10, so the values stay inside the member.
    if (e->iCount > 0 && n > e->iCount) n = e->iCount;
    // Count 0 with nothing declared means the number is unknown, so the elements present decide
    // it. A refer value of 3 on such an array reads at most three.
    bool unbounded = n == 0 && e->iCount == 0;
    char* pos = L.inst + e->iHOff;
    if (!io_allows_input(e)) {
      if (e->wFlag & YDR_ENTRY_FLAG_REFERED) {
        // A count that may not be input still has to cover an array that may, so it gets the
        // declared count, which set_refer() replaces once the array has been read.
        const YDREntry* arr = (const YDREntry*)ydr_lib_ptr(lib, e->stRefer.ptrEntry);
        if (arr && !too_new(arr) && io_allows_input(arr)) return set_declared_count(e, L.inst);
      }
      return unbounded ? 0 : fill_at(e, pos, n);
    }
    // Members newer than the cut version get defaults in all their declared slots, whatever the
    // refer field says.
    if (too_new(e)) return fill_at(e, pos, e->iCount);
    if (!is_composite(e)) {
      int64_t got;
      if ((r = simple(e, n, unbounded, L.elem, &L.cursor, L.inst, &got)) != 0) return r;
      // The refer field ends up with the number of values found, without the slots filled by
      // default.
      return set_refer(e, L.inst, got);
    }
    if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
    const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
    bool is_union = sub->iType == YDR_META_KIND_UNION;
    int chosen = -1;
    if (is_union) {
      if ((r = selected_member(e, sub, L.inst, end, &chosen)) != 0) return r;
      // With no member selected, or one newer than the cut version, the union's host bytes stay as
      // they were.
      if (chosen < 0 || too_new(ydr_meta_entries(sub) + chosen)) return 0;
    }
    if (n == 0 && !unbounded) return 0;
    // A layout-1 union has no tag of its own: its level borrows the parent's element and cursor
    // and looks for the chosen member there.
    if (style == YDR_XML_STYLE_TYPE_TAGS && is_union) {
      *pushed = true;
      return push(sub, e, n, unbounded, chosen, pos, L.elem, L.cursor, nullptr, true);
    }
    const char* name = style == YDR_XML_STYLE_TYPE_TAGS ? ydr_lib_str(lib, sub->ptrName) : ename(e);
    yxml_element* el = find_child(L.elem, L.cursor, name);
    // An absent composite counts as zero instances. Layouts 1 and 2 still fill the declared slots
    // with defaults; layout 3 leaves them alone.
    if (!el) {
      if ((r = set_refer(e, L.inst, 0)) != 0) return r;
      return style == YDR_XML_STYLE_ATTRIBUTES ? 0 : fill_at(e, pos, e->iCount);
    }
    if (strict) L.cursor = el;
    *pushed = true;
    return push(sub, e, n, unbounded, chosen, pos, el, nullptr, name, false);
  }

  // the element of the next instance of the top level, or null
  yxml_element* next_instance(RLevel& L) {
    // An instance with its own element is followed by a later sibling of the same name. A layout-1
    // union searches the borrowed element for the tag its member uses: the type name of a
    // composite, else the entry name.
    if (!L.union_l1) return find_child(nullptr, L.elem, L.name);
    const YDREntry* m = ydr_meta_entries(L.meta) + L.start_idx;
    const char* name = is_composite(m) ? ydr_lib_str(lib, ydr_lib_meta_at(lib, m->ptrMeta)->ptrName) : ename(m);
    return find_child(L.elem, L.cursor, name);
  }

  // Steps the top level until the stack is empty. A parent's idx stays on the composite entry
  // while that entry's level is open and moves on when the level is popped.
  int run() {
    int r;
    while (depth > 0) {
      RLevel& L = st[depth - 1];
      if (L.idx < L.end_idx) {
        const YDREntry* e = ydr_meta_entries(L.meta) + L.idx;
        if (!strict && !L.union_l1) L.cursor = nullptr;
        bool pushed;
        if ((r = member(L, e, &pushed)) != 0) return r;
        if (!pushed) L.idx++;
        continue;
      }
      // the instance is complete
      int64_t size = ydr_get_meta_size(L.meta);
      L.inst += size;
      L.left--;
      if (depth > 1) L.nread++;
      // An unbounded level starts with left at 0 and goes negative, so left alone cannot tell
      // whether to look further.
      if (depth > 1 && (L.left > 0 || L.unbounded)) {
        yxml_element* el = next_instance(L);
        if (el) {
          if (!L.union_l1) {
            L.elem = el;
            L.cursor = nullptr;
            // The parent's cursor follows to the latest instance, so that the member after the
            // array is searched behind it.
            if (strict) st[depth - 2].cursor = el;
          }
          L.idx = L.start_idx;
          if ((r = level_attributes(L)) != 0) return r;
          continue;
        }
        // With 4 instances of 16 bytes expected and one read, left is 3 and 48 bytes are cleared,
        // or fewer when end comes first.
        if (!L.unbounded && L.inst < end) {
          // the instances the data lacks are zeros
          int64_t n = L.left * size, room = end - L.inst;
          memset(L.inst, 0, (size_t)(n < room ? n : room));
          mark(L.inst + (n < room ? n : room));
        }
        L.left = 0;
      }
      if (L.left > 0 && !L.unbounded) continue;
      RLevel done = L;
      if (--depth == 0) break;
      RLevel& P = st[depth - 1];
      // Hands the borrowed cursor back, so that a strict parent goes on behind the elements the
      // union used.
      if (done.union_l1) P.cursor = done.cursor;
      if ((r = set_refer(done.member, P.inst, done.nread)) != 0) return r;
      P.idx++;
    }
    return 0;
  }
};

}  // namespace

// the element that holds the record
extern "C" yxml_element* ydr_xml_find_record_element(yxml_element* root, const char* name) {
  if (!root) return nullptr;
  // Under a dataset root an exact match among the children comes first. If there is none, the
  // looser tests below still apply, so a child rec can serve the record Rec.
  if (strcasecmp(yxml_element_name(root), "dataset") == 0) {
    yxml_element* c = find_child(root, nullptr, name);
    if (c) return c;
  }
  if (strcasecmp(yxml_element_name(root), name) == 0) return root;
  for (yxml_element* c = yxml_element_next(root, nullptr); c; c = yxml_element_next(nullptr, c)) {
    if (strcasecmp(yxml_element_name(c), name) == 0) return c;
    // The writer's layout 2 puts the type name of nested elements in this attribute, so an element
    // named after an entry can be found by its type.
    const char* t = yxml_attribute_value(yxml_attribute_by_name(c, "type"));
    if (t && strcasecmp(t, name) == 0) return c;
  }
  return nullptr;
}

extern "C" int ydr_xml_read_record(const YDRMeta* meta, YDRBuffer* host, yxml_element* root, int version, int style) {
  if (!meta || !host || !host->ptr || host->len <= 0 || !root) return YDR_ERR_ARG;
  if (meta->iType != YDR_META_KIND_STRUCT) return YDR_ERR_ARG;
  const char* mname = ydr_lib_str(ydr_meta_lib(meta), meta->ptrName);
  yxml_element* el = ydr_xml_find_record_element(root, mname);
  if (!el) {
    host->len = 0;
    return YDR_ERR(0x0B);
  }
  XmlReader rd;
  rd.lib = ydr_meta_lib(meta);
  // hi moves up with mark(), so the length reported below reaches to the highest byte written,
  // even when the read fails half way. Bytes skipped beneath it, such as pointer members, keep
  // their old contents.
  rd.start = rd.hi = host->ptr;
  rd.end = host->ptr + host->len;
  rd.cut = version;
  // An unknown style counts as layout 2, as in the writer; layout 3 ignores the strict flag.
  rd.style = style == YDR_XML_STYLE_TYPE_TAGS || style == YDR_XML_STYLE_ATTRIBUTES ? style : YDR_XML_STYLE_ENTRY_TAGS;
  rd.strict = rd.style != YDR_XML_STYLE_ATTRIBUTES && (meta->dwFlag & YDR_META_FLAG_STRICT_INPUT);
  int r = rd.push(meta, nullptr, 1, false, -1, host->ptr, el, nullptr, mname, false);
  if (!r) r = rd.run();
  host->len = (int32_t)(rd.hi - rd.start);
  return r;
}

namespace {

// checks shared by the entry points; 1 when the read may go on
int prepare(const YDRMeta* meta, YDRBuffer* host, const void* source, int version) {
  if (!meta || !source || !host || !host->ptr || host->len <= 0) return YDR_ERR_ARG;
  // Version 0 sets no limit and skips this test. The result is 0 when the caller may go on.
  if (version != 0 && version < meta->iBaseVersion) {
    host->len = 0;
    return YDR_ERR_CUTVER;
  }
  return 0;
}

// Takes over the tree and frees it whether or not the read succeeds, so callers must not use it
// afterwards.
int read_tree(const YDRMeta* meta, YDRBuffer* host, yxml_tree* tree, int version, int style) {
  yxml_element* root = yxml_tree_root(tree);
  int r;
  if (!root) {
    host->len = 0;
    r = YDR_ERR(0x0B);
  } else {
    r = ydr_xml_read_record(meta, host, root, version, style);
  }
  yxml_tree_free(tree);
  return r;
}

}  // namespace

extern "C" {

static int ydr_xml_input_buffer_body(const YDRMeta* meta, YDRBuffer* host, const YDRBuffer* xml, int version, int style) {
  // A null meta is let through here because prepare() rejects it.
  if (!xml || !xml->ptr || xml->len <= 0 || (meta && meta->iType != YDR_META_KIND_STRUCT)) return YDR_ERR_ARG;
  int r = prepare(meta, host, xml, version);
  if (r) return r;
  yxml_tree* tree = nullptr;
  // When parsing fails, host->len still holds the size the caller passed in, not 0.
  if ((r = ydr_xml_parse_buffer(&tree, xml->ptr, xml->len, stderr)) != 0) return r;
  return read_tree(meta, host, tree, version, style);
}

int ydr_xml_input_buffer(const YDRMeta* meta, YDRBuffer* host, const YDRBuffer* xml, int version, int style) {
  return ydr_no_throw([&] { return ydr_xml_input_buffer_body(meta, host, xml, version, style); });
}

// Unlike the buffer form, this one turns down a meta that is not a struct after parsing, in
// ydr_xml_read_record().
static int ydr_xml_input_stream_body(const YDRMeta* meta, YDRBuffer* host, FILE* in, int version, int style) {
  int r = prepare(meta, host, in, version);
  if (r) return r;
  yxml_tree* tree = nullptr;
  if ((r = ydr_xml_parse_stream(&tree, in, stderr)) != 0) return r;
  return read_tree(meta, host, tree, version, style);
}

int ydr_xml_input_stream(const YDRMeta* meta, YDRBuffer* host, FILE* in, int version, int style) {
  return ydr_no_throw([&] { return ydr_xml_input_stream_body(meta, host, in, version, style); });
}

// As with the stream, the struct test comes after the parse, so a file that cannot be parsed is
// reported before a wrong meta.
static int ydr_input_file_body(const YDRMeta* meta, YDRBuffer* host, const char* path, int version, int style) {
  int r = prepare(meta, host, path, version);
  if (r) return r;
  yxml_tree* tree = nullptr;
  if ((r = ydr_xml_parse_file(&tree, path, stderr)) != 0) return r;
  return read_tree(meta, host, tree, version, style);
}

int ydr_input_file(const YDRMeta* meta, YDRBuffer* host, const char* path, int version, int style) {
  return ydr_no_throw([&] { return ydr_input_file_body(meta, host, path, version, style); });
}

}  // extern "C"
