// Metalib builder: the size pre-scan, the build passes, the version check
// and the sorts of the index tables.
#include <stdlib.h>

#include <algorithm>

#include "ydr/ydr_internal.h"
#include "ydr/xml/desc_common.h"

namespace ydrxml {

// Returns a copy without blanks at either end. A null pointer gives an empty string, and so does a
// text of blanks, since the second loop stops where the first one ended.
std::string trimmed(const char* s) {
  if (!s) return std::string();
  size_t b = 0, n = strlen(s);
  while (b < n && is_blank(s[b])) b++;
  while (n > b && is_blank(s[n - 1])) n--;
  return std::string(s + b, n - b);
}

// Splits at commas, trims each part and drops the empty ones, so "a, ,b," gives "a" and "b". Null
// gives an empty list, which lets callers pass a missing attribute directly.
std::vector<std::string> split_list(const char* s) {
  std::vector<std::string> parts;
  if (!s) return parts;
  const char* p = s;
  for (;;) {
    const char* c = strchr(p, ',');
    std::string part = trimmed(std::string(p, c ? static_cast<size_t>(c - p) : strlen(p)).c_str());
    if (!part.empty()) parts.push_back(part);
    if (!c) break;
    p = c + 1;
  }
  return parts;
}

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. A text without
// a leading number gives 0.
static long number_with_prefix(const char* s) { return strtol(s, nullptr, 0); }

// The attribute on the root element wins over the argument, which serves only as a fallback.
int effective_tagset(const yxml_tree* tree, int tagset_arg) {
  const char* v = attr(yxml_tree_root(tree), "tagsetversion");
  return v ? static_cast<int>(number_with_prefix(v)) : tagset_arg;
}

// Appends raw bytes, with no terminator, at the free end of the string buffer and returns their
// offset from the data area. When the space is short it returns false and leaves both the image
// and *off as they were. ptrStrFree and dwFreeStrBuf must move together.
bool store_bytes(YDRMetalib* lib, const void* s, size_t n, int32_t* off) {
  if (n > lib->dwFreeStrBuf) return false;
  char* dst = ydr_lib_data(lib) + lib->ptrStrFree;
  if (n) memcpy(dst, s, n);
  *off = lib->ptrStrFree;
  lib->ptrStrFree += static_cast<int32_t>(n);
  lib->dwFreeStrBuf -= static_cast<uint32_t>(n);
  return true;
}

// n leaves out the terminator, so n + 1 bytes are needed: "abc" with n = 3 takes 4. A caller may
// pass a shorter n to store just the start of a text.
bool store_text(YDRMetalib* lib, const char* s, size_t n, int32_t* off) {
  if (n + 1 > lib->dwFreeStrBuf) return false;
  char* dst = ydr_lib_data(lib) + lib->ptrStrFree;
  memcpy(dst, s, n);
  dst[n] = 0;
  *off = lib->ptrStrFree;
  lib->ptrStrFree += static_cast<int32_t>(n + 1);
  lib->dwFreeStrBuf -= static_cast<uint32_t>(n + 1);
  return true;
}

// Returns the longest prefix within max_bytes that does not split a two-byte character. For one
// ASCII letter followed by a two-byte character, a limit of 3 gives 3 but a limit of 2 gives 1.
size_t gbk_cut(const char* s, size_t max_bytes) {
  size_t i = 0;
  while (i < max_bytes && s[i]) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte directly before the terminator counts as one byte, so the scan cannot step over
    // the end of the string.
    size_t w = (c >= 0x81 && c <= 0xFE && s[i + 1]) ? 2 : 1;
    if (i + w > max_bytes) break;
    i += w;
  }
  return i;
}

// Trims first and cuts afterwards, so blanks at the ends do not use up the 1023 bytes.
std::string default_text(const char* value) {
  std::string text = trimmed(value);
  if (text.size() > 1023) text.resize(gbk_cut(text.c_str(), 1023));
  return text;
}

// Byte count of a stored default value, with the terminator for strings. "abc" needs 4 bytes as a
// string and 8 as a wide string; the wide size reserves two bytes for each byte of the source
// text.
size_t default_value_bytes(int type, int type_size, const std::string& text) {
  if (type == YDR_TYPE_MONEY || type == YDR_TYPE_VOID) return 0;  // stored without a value
  if (type >= 2 && type <= 20) return static_cast<size_t>(type_size);
  if (type == YDR_TYPE_STRING) return text.size() + 1;
  if (type == YDR_TYPE_WSTRING) return 2 * text.size() + 2;
  return 0;
}

// Trims and cuts the value through default_text before measuring it, so an overlong default is
// counted at its shortened length. A missing type or value counts as 0.
int count_default_bytes(const char* type, const char* value) {
  if (!type || !value) return 0;
  int row = ydr_get_type_index(trimmed(type).c_str());
  const YDRTypeInfo* t = row >= 0 ? ydr_get_type_info(row) : nullptr;
  if (!t) return 0;  // pointers, references and metas store no default
  return static_cast<int>(default_value_bytes(t->iType, t->iSize, default_text(value)));
}

// Counts the terminator, and cap limits the total including it: a text of 10 characters counts as
// 11, or as 8 under a cap of 8. A missing attribute takes no space.
static uint64_t text_bytes(const char* s, uint64_t cap) {
  if (!s) return 0;
  uint64_t n = strlen(s) + 1;
  return n < cap ? n : cap;
}

static const uint64_t kNoCap = ~0ull;

// Returns the first struct with this name. The tag must match in exact case, and the name is
// compared after trimming.
static const yxml_element* find_struct(const yxml_element* root, const std::string& name) {
  for (yxml_element* c = first_child(root); c; c = next_sibling(c)) {
    if (strcmp(tag(c), "struct") != 0) continue;
    const char* n = attr(c, "name");
    if (n && trimmed(n) == name) return c;
  }
  return nullptr;
}

// Finds the largest key size along a chain of dependonstruct links, or -1 if no root has the
// struct. If A has 1 key part and depends on B with 3, the result for A is 3. The first root that
// holds the name decides.
int tree_key_parts(const std::vector<const yxml_element*>& roots, const std::string& name, int depth) {
  // The depth limit ends chains that lead back to themselves. The -1 returned here loses against
  // the caller's own count in std::max.
  if (depth > YDR_MAX_LEVEL) return -1;
  for (const yxml_element* r : roots) {
    const yxml_element* s = find_struct(r, name);
    if (!s) continue;
    int own = static_cast<int>(split_list(attr(s, "primarykey")).size());
    const char* dep = attr(s, "dependonstruct");
    int other = dep ? tree_key_parts(roots, trimmed(dep), depth + 1) : -1;
    return std::max(own, other);
  }
  return -1;
}

// The returned function keeps the bare lib pointer, so the image must outlive it. An unknown name
// gives -1, the same answer as tree_key_parts, and count_key_parts relies on that.
KeyLookup image_key_lookup(const YDRMetalib* lib) {
  return [lib](const std::string& name) {
    YDRMeta* d = ydr_get_meta_by_name_linear(lib, name.c_str());
    return d ? static_cast<int>(d->nPrimayKeyMemberNum) : -1;
  };
}

// rows reserved for a struct's primary key: its own parts, or those of the
// struct it depends on when that has more (the depended key replaces the own one)
static int count_key_parts(const yxml_element* meta, const yxml_element* root, const KeyLookup* outside) {
  int own = static_cast<int>(split_list(attr(meta, "primarykey")).size());
  const char* dep = attr(meta, "dependonstruct");
  if (!dep) return own;
  std::string want = trimmed(dep);
  // The struct's own tree is asked first; the outside lookup is used only when the name is not
  // found there. If neither knows it, -1 leaves the own count in force.
  int other = tree_key_parts({root}, want, 1);
  if (other < 0 && outside) other = (*outside)(want);
  return std::max(own, other);
}

// Adds up the record bytes and text bytes one struct, union or type needs. The sums are kept in a
// local and copied to *out on success alone, so a failed count leaves the caller's value
// untouched.
int count_meta(MetaCount* out, const yxml_element* meta, const yxml_element* root, int tagset, FILE* msg,
               const KeyLookup* outside) {
  // Tag set 0 calls a member "item" and later sets call it "entry". Tag set 0 also has no cname,
  // customattr, default values or indexes in this count.
  const char* member_tag = tagset == 0 ? "item" : "entry";
  MetaCount c;
  const char* name = attr(meta, "name");
  c.strings += text_bytes(name, kNoCap);
  if (tagset != 0) {
    c.strings += text_bytes(attr(meta, "cname"), kCNameMax);
    c.strings += text_bytes(attr(meta, "desc"), kDescMax);
  }
  bool is_struct = ieq(tag(meta), tagset == 0 ? "type" : "struct");
  if (tagset == 0) is_struct = !ieq(attr(meta, "class"), "union");
  for (yxml_element* ch = first_child(meta); ch; ch = next_sibling(ch)) {
    if (ieq(tag(ch), member_tag)) {
      c.entries++;
      c.strings += text_bytes(attr(ch, "name"), kNoCap);
      c.strings += text_bytes(attr(ch, "desc"), kDescMax);
      if (tagset != 0) {
        c.strings += text_bytes(attr(ch, "cname"), kCNameMax);
        c.strings += text_bytes(attr(ch, "customattr"), kNoCap);
        c.strings += static_cast<uint64_t>(count_default_bytes(attr(ch, "type"), attr(ch, "defaultvalue")));
      }
    } else if (tagset != 0 && is_struct && ieq(tag(ch), "index")) {
      // split_list drops empty parts, so a column attribute made of commas and blanks is refused
      // like a missing one.
      std::vector<std::string> cols = split_list(attr(ch, "column"));
      if (cols.empty()) {
        const char* iname = attr(ch, "name");
        fprintf(stderr, "error: 索引<name=%s>的column属性值不正确，必须包含至少一个有效的<entry>元素\n",
                iname ? iname : "");
        return err(0x39);
      }
      // Space for one index row and its columns. These bytes are already in the sum when the head,
      // the entries and the key rows are added after the loop.
      c.bytes += YDR_META_INDEX_SIZE + YDR_INDEX_COLUMN_SIZE * static_cast<uint64_t>(cols.size());
      c.strings += text_bytes(attr(ch, "name"), kNoCap);
    }
  }
  // A meta without members is an error, so metas that pass the count have at least one entry.
  if (c.entries == 0) {
    char nbuf[128];
    snprintf(nbuf, sizeof nbuf, "%s", name ? name : "");
    if (tagset == 0)
      fprintf(msg, "\nerror:\t 自定义类型《name = %s> 没有包含任何\"item\"子元素成员", nbuf);
    else
      fprintf(msg, "error:\t 自定义类型《name = %s> 没有包含任何\"entry\"子元素成员.\n", nbuf);
    return err(0x41);
  }
  if (tagset != 0 && is_struct) c.key_parts = count_key_parts(meta, root, outside);
  c.bytes += YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * static_cast<uint64_t>(c.entries) +
             YDR_INDEX_ROW_SIZE * static_cast<uint64_t>(c.key_parts);
  *out = c;
  return 0;
}

}  // namespace ydrxml

using namespace ydrxml;

namespace {

// the pieces of the image one description needs, added up with 64-bit sums
struct Totals {
  // 64-bit sums let a large description be added up in full before add_totals compares it with the
  // 31-bit limit.
  uint64_t macros = 0, metas = 0, groups = 0, meta_bytes = 0, group_bytes = 0, strings = 0;
};

// Checks the root element and merges its attributes into param, which may already carry values
// from earlier trees. Fields are written as they are read, so a call that fails later, for
// instance on the root tag, can leave param partly updated.
int read_root(YDRMetalibParam* param, const yxml_tree* tree, int tagset_arg, FILE* msg, int* tagset_out) {
  yxml_element* root = yxml_tree_root(tree);
  if (!root) {
    fprintf(msg, "error:\t此XML元素树中没有根元素\n");
    return err(0x0b);
  }
  int ts = effective_tagset(tree, tagset_arg);
  param->iTagSetVersion = ts;
  if (ts < 0 || ts > 1) {
    fprintf(msg,
            "error:\t不支持的元数据描述XML标签集版本<%d>，目前支持的最小版本号: %d, 最大版本号是: %d,", ts, 0, 1);
    fprintf(msg, "请检查传入的版本参数或XML信息根元素的tagsetversion属性.\n");
    return err(0x12);
  }
  const char* name = attr(root, "name");
  if (!name) {
    if (ts == 1) {
      fprintf(msg, "error:\t 从元数据描述标签集版本%d开始，根元素必须指定name属性\n", 1);
      return err(0x18);
    }
  } else if (name[0]) {
    // The name is cut to the size of the field before it is compared, so a long name matches the
    // cut copy stored from an earlier tree. An empty name skips this branch and sets nothing.
    char cut[YDR_NAME_LEN];
    snprintf(cut, sizeof cut, "%s", name);
    if (!param->szName[0]) {
      memcpy(param->szName, cut, sizeof cut);
    } else if (strcmp(param->szName, cut) != 0) {
      fprintf(msg,
              "error:\t不能将不同名字空间的元数据描述加到同一个元数据库中, "
              "请检查多个XML信息中根元素的name属性值是否相同:\n");
      fprintf(msg, "\t\t已经处理了<name = %s>名字空间的元数据描述，现在要处理<name = %s>名字空间\n", param->szName,
              name);
      return err(0x0d);
    }
  }
  const char* ver = attr(root, "version");
  // A missing version counts as -1 and the highest value is kept: trees with versions 3 and 5 give
  // 5 in either order. The id works differently, as the last tree that has one wins.
  int v = ver ? static_cast<int>(number_with_prefix(ver)) : -1;
  if (v > param->iVersion) param->iVersion = v;
  const char* id = attr(root, "id");
  if (id) param->iID = static_cast<int>(strtol(id, nullptr, 10));
  const char* want = ts == 1 ? "metalib" : "typelib";
  if (strcmp(tag(root), want) != 0) {
    fprintf(msg, "error:\tXML元素树的根元素标签不正确,按照元数据描述标签版本%d的定义: \n", ts);
    fprintf(msg,
            "正确的根元素标签应该是:%s ，而实际的根元素标签是: %s,请检查输入的元数据描述xml标签集版本是否正确\n",
            want, tag(root));
    return err(0x0c);
  }
  if (tagset_out) *tagset_out = ts;
  return 0;
}

int count_tree(Totals* t, const yxml_tree* tree, int ts, FILE* msg, const KeyLookup* outside) {
  yxml_element* root = yxml_tree_root(tree);
  for (yxml_element* c = first_child(root); c; c = next_sibling(c)) {
    const char* tg = tag(c);
    if (ts == 1 && ieq(tg, "macro")) {
      t->macros++;
      t->strings += text_bytes(attr(c, "name"), kNoCap) + text_bytes(attr(c, "desc"), kDescMax);
    } else if (ts == 1 && ieq(tg, "macrosgroup")) {
      t->groups++;
      // A group takes its head plus 8 bytes per macro, for the name index and the value index.
      // Three macros add 24 bytes to the head here and also three rows to the macro table, because
      // group macros are stored there as well.
      t->group_bytes += YDR_GROUP_HEAD_SIZE;
      t->strings += text_bytes(attr(c, "desc"), kDescMax);
      for (yxml_element* m = first_child(c); m; m = next_sibling(m)) {
        if (!ieq(tag(m), "macro")) continue;
        t->group_bytes += 8;
        t->macros++;
        t->strings += text_bytes(attr(m, "name"), kNoCap) + text_bytes(attr(m, "desc"), kDescMax);
      }
    } else if (ts == 0 && ieq(tg, "macros")) {
      for (yxml_element* m = first_child(c); m; m = next_sibling(m)) {
        // Other tags are reported and skipped without failing the count; the build pass ignores
        // them in the same way.
        if (!ieq(tag(m), "macro")) {
          fprintf(msg, "warning:无效的宏定义标签<%s>,请使用标签<%s>来定义宏\n", tag(m), "macro");
          continue;
        }
        t->macros++;
        t->strings += text_bytes(attr(m, "name"), kNoCap) + text_bytes(attr(m, "desc"), kDescMax);
      }
    } else if ((ts == 1 && (ieq(tg, "struct") || ieq(tg, "union"))) || (ts == 0 && ieq(tg, "type"))) {
      MetaCount mc;
      int rc = count_meta(&mc, c, root, ts, msg, outside);
      if (rc < 0) return rc;
      t->metas++;
      t->meta_bytes += mc.bytes;
      t->strings += mc.strings;
    }
  }
  return 0;
}

// adds totals to the record, refusing sums that leave the 32-bit range
int add_totals(YDRMetalibParam* p, const Totals& t) {
  const uint64_t lim = 0x7fffffffull;
  uint64_t macros = static_cast<uint64_t>(p->iMaxMacros) + t.macros;
  uint64_t metas = static_cast<uint64_t>(p->iMaxMetas) + t.metas;
  uint64_t groups = static_cast<uint64_t>(p->iMaxMacrosGroupNum) + t.groups;
  uint64_t mb = static_cast<uint64_t>(p->iMetaSize) + t.meta_bytes;
  uint64_t gb = static_cast<uint64_t>(p->iMacrosGroupSize) + t.group_bytes;
  uint64_t sb = static_cast<uint64_t>(p->iStrBufSize) + t.strings;
  // Each macro takes a 16-byte row. Each meta takes 24 bytes, one 8-byte row in the id index, the
  // name index and the meta list; each group takes 8 in the group map. For 2 macros, 3 metas and 1
  // group these tables need 32 + 72 + 8 = 112 bytes.
  uint64_t total = YDR_HEADER_SIZE + 16 * macros + 24 * metas + 8 * groups + mb + gb + sb;
  // total contains all the parts, so once it fits in 31 bits the casts below cannot overflow.
  // Nothing has been written to p yet, so a refused tree leaves its totals unchanged.
  if (total > lim) return err(0x13);
  p->iMaxMacros = static_cast<int32_t>(macros);
  p->iMaxMetas = static_cast<int32_t>(metas);
  p->iMaxMacrosGroupNum = static_cast<int32_t>(groups);
  p->iMetaSize = static_cast<int32_t>(mb);
  p->iMacrosGroupSize = static_cast<int32_t>(gb);
  p->iStrBufSize = static_cast<int32_t>(sb);
  p->iSize = static_cast<uint32_t>(total);
  return 0;
}

// ---- version check and sorts ----

int version_check(Build& b) {
  // Raises the current version of each meta to the highest version among its members and compares
  // the overall highest with the library. This changes the metas even when the check then fails.
  YDRMetalib* lib = b.lib;
  if (lib->iVersion < 0) {
    fprintf(b.msg,
            "Error: 未指定元数据库的version属性，或指定的属性值为负值。按照元数据描述规则，"
            "元数据库的version属性值必须为非负数。\n");
    return err(0x5c);
  }
  int high = -1;
  YDRMeta* high_meta = nullptr;
  YDRIndexRow* list = ydr_lib_meta_list(lib);
  for (int i = 0; i < lib->iCurMetaNum; i++) {
    YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
    for (int k = 0; k < m->iEntriesNum; k++) {
      YDREntry* en = entry_at(m, k);
      int v = en->iVersion;
      // A struct or union member counts with the current version of its meta in place of its own
      // version.
      if ((en->iType == YDR_TYPE_STRUCT || en->iType == YDR_TYPE_UNION) && en->ptrMeta >= 0)
        v = ydr_lib_meta_at(lib, en->ptrMeta)->iCurVersion;
      if (m->iCurVersion < v) m->iCurVersion = v;
      // The strict comparison keeps the first meta that reached the highest version, and that one
      // is named in the error message.
      if (v > high) {
        high = v;
        high_meta = m;
      }
    }
  }
  // Tag set 1 treats a library version below its members as an error, while tag set 0 raises the
  // library version. With library version 3 and a member at 5, the first fails and the second ends
  // with 5.
  if (b.tagset == 1) {
    if (high_meta && lib->iVersion < high) {
      fprintf(b.msg,
              "Error: 按照元数据描述规则,元数据库的版本应该不低于此库中任何结构和成员的版本."
              "但是结构<%s>的版本<%d>比库的版本<%d>要大\n",
              str_at(lib, high_meta->ptrName), high_meta->iCurVersion, lib->iVersion);
      return err(0x5c);
    }
  } else if (high > lib->iVersion) {
    lib->iVersion = high;
  }
  return 0;
}

int cmp_id_row(const void* a, const void* b) {
  int32_t x = static_cast<const YDRIndexRow*>(a)->iKey, y = static_cast<const YDRIndexRow*>(b)->iKey;
  // Compares instead of subtracting, since the difference of two 32-bit ids can overflow.
  return x < y ? -1 : x > y ? 1 : 0;
}

// Puts members without an id range (minimum above maximum) first, then the others by rising
// minimum. Ranges 5-9, 1-0 and 2-4 end up as 1-0, 2-4, 5-9.
void sort_union_members(YDRMeta* m) {
  int n = m->iEntriesNum;
  std::vector<YDREntry> v(ydr_meta_entries(m), ydr_meta_entries(m) + n);
  std::stable_sort(v.begin(), v.end(), [](const YDREntry& a, const YDREntry& b) {
    bool ea = a.iMinId > a.iMaxId, eb = b.iMinId > b.iMaxId;
    if (ea != eb) return ea;
    // Two members without a range count as equal and keep their order. Comparing their minimums
    // would give meaning to ids that select nothing.
    if (ea) return false;
    return a.iMinId < b.iMinId;
  });
  for (int k = 0; k < n; k++) {
    // The distance to the head belongs to the slot, not to the member that moved into it, so it is
    // written again; ydr_verify_image refuses an image where the two disagree.
    v[k].iOffToMeta = YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * k;
    ydr_meta_entries(m)[k] = v[k];
  }
}

// Sorts union members in place and then the rows of the two indexes. The meta list keeps its
// order, so the caller can walk it again afterwards.
void sort_indexes(YDRMetalib* lib) {
  YDRIndexRow* list = ydr_lib_meta_list(lib);
  for (int i = 0; i < lib->iCurMetaNum; i++) {
    YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
    if (m->iType == YDR_META_KIND_UNION) sort_union_members(m);
  }
  ydr_qsort(ydr_lib_id_index(lib), lib->iCurMetaNum, sizeof(YDRIndexRow), cmp_id_row);
  YDRIndexRow* names = ydr_lib_name_index(lib);
  // The rows hold text offsets, so the comparison goes through the texts. Equal names keep the
  // order in which they stood.
  std::stable_sort(names, names + lib->iCurMetaNum, [lib](const YDRIndexRow& a, const YDRIndexRow& b) {
    return strcmp(str_at(lib, a.iKey), str_at(lib, b.iKey)) < 0;  // byte-wise: strcmp compares unsigned
  });
}

}  // namespace

// Adds the needs of one tree to param and can be called again for further trees. param must have
// been set up by ydr_xml_init_param before the first call. If counting fails, the size totals stay
// as they were, though read_root may already have changed the name, id and versions.
int ydrxml::prescan_tree(YDRMetalibParam* param, yxml_tree* tree, int tagset, FILE* msg, const KeyLookup* outside) {
  if (!param || !tree) return err(0x68);
  if (!msg) msg = stdout;
  int ts = 1;
  int rc = read_root(param, tree, tagset, msg, &ts);
  if (rc < 0) return rc;
  Totals t;
  rc = count_tree(&t, tree, ts, msg, outside);
  if (rc < 0) return rc;
  return add_totals(param, t);
}

// entry references inside union members move with the sort: fix the ones
// that point into a moved union (refer back-pointers, selectors, sort keys)
static void fix_moved_entries(YDRMetalib* lib, const std::map<int32_t, int32_t>& moved) {
  if (moved.empty()) return;
  YDRIndexRow* list = ydr_lib_meta_list(lib);
  for (int i = 0; i < lib->iCurMetaNum; i++) {
    YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
    for (int k = 0; k < m->iEntriesNum; k++) {
      YDREntry* en = entry_at(m, k);
      // Each reference is looked up once by its old offset. The map goes straight from old to
      // final position, so two members that changed places are both corrected without one result
      // being mapped again.
      auto f = moved.find(en->stRefer.ptrEntry);
      if (f != moved.end()) en->stRefer.ptrEntry = f->second;
      f = moved.find(en->stSelector.ptrEntry);
      if (f != moved.end()) en->stSelector.ptrEntry = f->second;
    }
    // a sort key names its entry by index in the meta that holds it
    YDRSortKeyInfo& sk = m->stSortKey;
    // The index is turned into the old entry offset, looked up and turned back into an index. If
    // entry 2 of a union moved to slot 0, the key changes from 2 to 0.
    if (sk.idxSortEntry >= 0 && sk.ptrSortKeyMeta >= 0) {
      int32_t base = sk.ptrSortKeyMeta + YDR_META_HEAD_SIZE;
      auto f = moved.find(base + YDR_ENTRY_SIZE * sk.idxSortEntry);
      if (f != moved.end()) sk.idxSortEntry = (f->second - base) / YDR_ENTRY_SIZE;
    }
  }
}

extern "C" {

// Prepares the record before the first tree is added. The totals must start at zero because
// add_totals adds to them, and an empty szName tells read_root that no name has been taken yet.
void ydr_xml_init_param(YDRMetalibParam* param) {
  if (!param) return;
  memset(param, 0, sizeof *param);
  param->iID = -1;
  // Lies below every valid version, so a tree with version 0 still replaces it, while trees
  // without a version leave it negative and version_check can report that.
  param->iVersion = -1;
  param->iTagSetVersion = 1;
}

static int ydr_xml_prescan_body(YDRMetalibParam* param, yxml_tree* tree, int tagset, FILE* msg) {
  return prescan_tree(param, tree, tagset, msg, nullptr);
}

// The body uses strings and vectors, which can throw, so it runs inside ydr_no_throw because this
// function is called through C linkage.
int ydr_xml_prescan(YDRMetalibParam* param, yxml_tree* tree, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_xml_prescan_body(param, tree, tagset, msg); });
}

// Fills an image whose tables were sized beforehand, in three passes over the same root elements.
// Macros and groups come first, then the heads of all metas, then their bodies, which find their
// meta by name and so need the heads. The version check and the sorts need complete members and
// come last. An error stops the work at once and leaves the image partly built.
static int ydr_xml_build_lib_body(YDRMetalib* lib, yxml_tree* tree, FILE* msg) {
  if (!lib || !tree) return err(0x68);
  if (!msg) msg = stdout;
  Build b{lib, msg, lib->iTagSetVersion == 0 ? 0 : 1, {}};
  yxml_element* root = yxml_tree_root(tree);
  if (!root) return err(0x0b);
  int rc = 0;
  // pass 1: macros and groups
  for (yxml_element* c = first_child(root); c && rc >= 0; c = next_sibling(c)) {
    if (b.tagset == 1) {
      if (ieq(tag(c), "macro"))
        rc = build_macro(b, c, nullptr);
      else if (ieq(tag(c), "macrosgroup"))
        rc = build_group(b, c);
    } else if (ieq(tag(c), "macros")) {
      for (yxml_element* m = first_child(c); m && rc >= 0; m = next_sibling(m)) {
        if (!ieq(tag(m), "macro")) continue;
        // The macro table has a fixed capacity set before the build, so a full table ends the pass
        // with an error.
        if (lib->iCurMacroNum >= lib->iMaxMacroNum) {
          fprintf(msg, "error:\t metalib最多能存储%d个宏定义，目前已存储%d个,不能再加入宏定义.\n", lib->iMaxMacroNum,
                  lib->iCurMacroNum);
          rc = err(0x15);
          break;
        }
        rc = build_macro(b, m, nullptr);
      }
    }
  }
  if (rc < 0) return rc;
  // pass 2: meta heads
  for (yxml_element* c = first_child(root); c && rc >= 0; c = next_sibling(c)) {
    bool meta = b.tagset == 1 ? (strcmp(tag(c), "struct") == 0 || strcmp(tag(c), "union") == 0) : ieq(tag(c), "type");
    if (meta) rc = build_meta_head(b, c, root);
  }
  if (rc < 0) return rc;
  // pass 3: members, attributes, indexes, completion
  for (yxml_element* c = first_child(root); c && rc >= 0; c = next_sibling(c)) {
    // Matches tags in any capitals, more loosely than pass 2, so that an element which got no head
    // there is reported below and not silently passed over.
    bool meta = b.tagset == 1 ? (ieq(tag(c), "struct") || ieq(tag(c), "union")) : ieq(tag(c), "type");
    if (!meta) continue;
    const char* n = attr(c, "name");
    if (!n) {
      fprintf(msg, "error:\t 要处理的meta没有名字属性值\n");
      return err(0x1b);
    }
    std::string name = trimmed(n);
    YDRMeta* m = ydr_get_meta_by_name_linear(lib, name.c_str());
    // a tag in other capitals made no meta of its own: never build it into
    // a meta of the same name (whose record has room for its own members only)
    bool own = b.tagset == 0 || strcmp(tag(c), "struct") == 0 || strcmp(tag(c), "union") == 0;
    // A meta already marked as resolved is refused too, so that a second element of the same name
    // does not fill the record again.
    if (!m || !own || (m->dwFlag & YDR_META_FLAG_RESOLVED)) {
      fprintf(msg, "error:\t 元数据库中没有名字为<%s>的元数据\n", name.c_str());
      return err(0x1b);
    }
    rc = build_meta_body(b, m, c);
  }
  if (rc < 0) return rc;
  rc = version_check(b);
  if (rc < 0) return rc;
  // union members move in the sort: remember where each entry went
  std::map<int32_t, int32_t> moved;
  YDRIndexRow* list = ydr_lib_meta_list(lib);
  for (int i = 0; i < lib->iCurMetaNum; i++) {
    YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
    if (m->iType != YDR_META_KIND_UNION) continue;
    for (int k = 0; k < m->iEntriesNum; k++) {
      YDREntry* en = entry_at(m, k);
      // The sort copies whole entries, so this value travels with its member and still tells the
      // old offset afterwards.
      en->reserved168[2] = data_off(lib, en);  // scratch: old position
    }
  }
  sort_indexes(lib);
  for (int i = 0; i < lib->iCurMetaNum; i++) {
    YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
    if (m->iType != YDR_META_KIND_UNION) continue;
    for (int k = 0; k < m->iEntriesNum; k++) {
      YDREntry* en = entry_at(m, k);
      // Only members that really changed place are recorded; the map stays empty if no union was
      // reordered. The scratch field is then reset to -1.
      if (en->reserved168[2] != data_off(lib, en)) moved[en->reserved168[2]] = data_off(lib, en);
      en->reserved168[2] = -1;
    }
  }
  // Runs after all unions have been recorded, because an entry in one meta can refer to a member
  // of another.
  fix_moved_entries(lib, moved);
  return 0;
}

int ydr_xml_build_lib(YDRMetalib* lib, yxml_tree* tree, FILE* msg) {
  return ydr_no_throw([&] { return ydr_xml_build_lib_body(lib, tree, msg); });
}

}  // extern "C"
