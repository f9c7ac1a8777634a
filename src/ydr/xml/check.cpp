// Warning pass over a tag-set-1 description: child elements and attributes
// that the description language does not define.
#include "ydr/xml/desc_common.h"

using namespace ydrxml;

namespace {

// Prints a warning for each attribute or top-level element that the description language does not
// define, without changing the tree or returning a result. ydr_xml_check_description walks the
// children of the root, maps each tag to a kind and passes it to check_element; named entries of
// structs and unions go on to check_member. What is permitted is held in tables: attributes shared
// between kinds carry a mask of these bits, the rest are listed per kind.
enum Kind { kRoot = 0x01, kMacro = 0x02, kGroup = 0x04, kStruct = 0x08, kUnion = 0x10, kInclude = 0x40 };

struct AttrMask {
  const char* name;
  int mask;
};

// An attribute passes if its mask includes the bit of the element's kind. "cname" lacks the root
// and group bits, so it is reported on those two and accepted on a struct.
const AttrMask kCommon[] = {
    {"id", kRoot | kStruct | kUnion | kInclude},
    {"name", kRoot | kMacro | kGroup | kStruct | kUnion | kInclude},
    {"cname", kMacro | kStruct | kUnion | kInclude},
    {"desc", kMacro | kGroup | kStruct | kUnion | kInclude},
};

const char* const kRootList[] = {"tagsetversion", "version", nullptr};
const char* const kMacroList[] = {"value", nullptr};
// Holds only the terminator, so a group accepts just the shared attributes whose mask includes it,
// "name" and "desc".
const char* const kGroupList[] = {nullptr};
const char* const kStructList[] = {"size", "version", "align", "versionindicator", "sizeinfo", "sortkey", "primarykey",
                                   "splittablefactor", "splittablekey", "splittablerule", "dependonstruct",
                                   "uniqueentryname", "strictinput", nullptr};
const char* const kUnionList[] = {"align", "version", nullptr};
const char* const kIncludeList[] = {"file", nullptr};

// These masks do not use the Kind bits: 1 means an entry of a struct, 2 an entry of a union, 3
// both. So "refer" is reported inside a union, and "maxid" and "minid" inside a struct.
const AttrMask kMember[] = {
    {"type", 3}, {"bindmacrosgroup", 3}, {"size", 3}, {"count", 3}, {"refer", 1}, {"defaultvalue", 3},
    {"sizeinfo", 3}, {"sortmethod", 3}, {"io", 3}, {"select", 3}, {"customattr", 3}, {"unique", 3},
    {"notnull", 3}, {"autoincrement", 3}, {"extendtotable", 3}, {"compress", 3}, {"maxid", 2}, {"minid", 2},
    {"version", 3},
};

const char* kind_tag(int k) {
  switch (k) {
    case kRoot: return "metalib";
    case kMacro: return "macro";
    case kGroup: return "macrosgroup";
    case kStruct: return "struct";
    case kUnion: return "union";
    default: return "include";
  }
}

// Each list ends with a null pointer, which is how check_element finds its end; a new list needs
// one as well.
const char* const* kind_list(int k) {
  switch (k) {
    case kRoot: return kRootList;
    case kMacro: return kMacroList;
    case kGroup: return kGroupList;
    case kStruct: return kStructList;
    case kUnion: return kUnionList;
    default: return kIncludeList;
  }
}

bool in_common(const char* n, int mask) {
  for (const AttrMask& a : kCommon)
    if (strcmp(a.name, n) == 0 && (a.mask & mask)) return true;
  return false;
}

void check_element(const yxml_element* e, int kind, FILE* msg) {
  const char* t = kind_tag(kind);
  // May be null, because the element's name is not checked beforehand. The message then uses the
  // form without a name.
  const char* ename = attr(e, "name");
  for (yxml_attribute* a = yxml_attribute_next(e, nullptr); a; a = yxml_attribute_next(e, a)) {
    const char* n = yxml_attribute_name(a);
    if (in_common(n, kind)) continue;
    bool ok = false;
    for (const char* const* l = kind_list(kind); *l; ++l)
      if (strcmp(*l, n) == 0) ok = true;
    if (ok) continue;
    const char* v = yxml_attribute_value(a);
    if (ename)
      fprintf(msg, "warning:\n <%s name=\"%s\" ... %s=\"%s\" ...>\n 属性 %s 无效，请查阅ydr元数据描述规则关于 %s 的属性的部分\n", t,
              ename, n, v, n, t);
    else
      fprintf(msg, "warning:\n <%s ... %s=\"%s\" ...>\n 属性 %s 无效，请查阅ydr元数据描述规则关于 %s 的属性的部分\n", t, n, v, n, t);
  }
}

// The entry must have a name, since it is printed without a null check; the caller filters for
// that. A missing name on the parent is allowed and printed as empty.
void check_member(const yxml_element* parent, int parent_kind, const yxml_element* e, FILE* msg) {
  int p = parent_kind == kStruct ? 1 : 2;
  const char* pt = kind_tag(parent_kind);
  for (yxml_attribute* a = yxml_attribute_next(e, nullptr); a; a = yxml_attribute_next(e, a)) {
    const char* n = yxml_attribute_name(a);
    // With all bits set, a shared attribute is accepted whatever kinds it is listed for, so "id"
    // passes on an entry.
    if (in_common(n, ~0)) continue;
    bool ok = false;
    for (const AttrMask& m : kMember)
      if (strcmp(m.name, n) == 0 && (m.mask & p)) ok = true;
    if (ok) continue;
    fprintf(msg,
            "warning:\n <%s ... name=\"%s\" ...>的子元素\n   <%s name=\"%s\" ... %s=\"%s\" ...>\n 属性 %s 无效， 请查阅ydr元数据描述规则关于 %s/%s 的属性的部分\n",
            pt, attr(parent, "name") ? attr(parent, "name") : "", "entry", attr(e, "name"), n, yxml_attribute_value(a), n,
            pt, "entry");
  }
}

}  // namespace

extern "C" void ydr_xml_check_description(yxml_tree* tree, FILE* msg) {
  if (!tree) return;
  if (!msg) msg = stdout;
  yxml_element* root = yxml_tree_root(tree);
  // A root without a name ends the pass silently. This also guarantees the name printed in the
  // message for unknown child elements.
  if (!root || !attr(root, "name")) return;
  check_element(root, kRoot, msg);
  for (yxml_element* c = first_child(root); c; c = next_sibling(c)) {
    const char* t = tag(c);
    // No Kind has the value 0, so it marks a tag that none of the comparisons recognised.
    int kind = 0;
    if (ieq(t, "macro"))
      kind = kMacro;
    else if (ieq(t, "macrosgroup"))
      kind = kGroup;
    else if (strcmp(t, "struct") == 0)
      kind = kStruct;
    else if (strcmp(t, "union") == 0)
      kind = kUnion;
    else if (strcmp(t, "include") == 0)
      kind = kInclude;
    if (!kind) {
      fprintf(msg, "warning:\n <%s name=\"%s\" ...>的子元素\n   <%s ...>无效\n 请查阅ydr元数据描述规则关于 %s 的子元素的部分\n",
              "metalib", attr(root, "name"), t, "metalib");
      // The contents of an unknown element are not examined, so it causes one warning however much
      // it contains.
      continue;
    }
    check_element(c, kind, msg);
    if (kind == kStruct || kind == kUnion)
      for (yxml_element* m = first_child(c); m; m = next_sibling(m))
        if (ieq(tag(m), "entry") && attr(m, "name")) check_member(c, kind, m, msg);
  }
}
