// Metalib builder: macros, macro groups, meta heads, members and their layout.
#include <stdlib.h>

#include <algorithm>

#include "ydr/xml/desc_common.h"

namespace ydrxml {

namespace {

// Linear search with an exact, case-sensitive compare, giving -1 when the name is absent.
// build_macro uses the result to choose between replacing a slot and appending one.
int find_macro(YDRMetalib* lib, const char* name) {
  for (int i = 0; i < lib->iCurMacroNum; i++)
    if (strcmp(str_at(lib, macro_at(lib, i)->ptrName), name) == 0) return i;
  return -1;
}

// a name attribute: trimmed, at most 127 characters
enum NameResult { kNameOk, kNameMissing, kNameEmpty, kNameLong };
// The trimmed text is left in out even for kNameLong, so that callers can print it or, as
// build_group does, cut it. When the attribute is missing, out is not touched. The limit counts
// bytes, not characters of a multi-byte text.
NameResult read_name(const char* raw, std::string* out) {
  if (!raw) return kNameMissing;
  *out = trimmed(raw);
  if (out->empty()) return kNameEmpty;
  if (out->size() > static_cast<size_t>(kNameMax)) return kNameLong;
  return kNameOk;
}

// These helpers compare type codes as plain numbers, so they depend on the numeric order of the
// codes. Code 4 lies inside the range but is left out on purpose of the test.
bool is_int_type(int t) { return t >= 2 && t <= 12 && t != 4; }
// Narrower than is_int_type, ending at 8. member_path demands it of the targets of refer and
// select, and version_indicator of the field that holds the version.
bool is_sel_type(int t) { return t >= 2 && t <= 8 && t != 4; }
// Unlike the two tests above, this one includes 4 and runs up to 20. member_set1 uses it to refuse
// a size attribute, member_sizeinfo to ignore a sizeinfo.
bool is_fixed_builtin(int t) { return t >= 2 && t <= 20; }
bool is_string(int t) { return t == YDR_TYPE_STRING || t == YDR_TYPE_WSTRING; }
bool is_composite(int t) { return t == YDR_TYPE_STRUCT || t == YDR_TYPE_UNION; }

int bool_word(const char* v) {  // 1 true, 0 false, -1 other
  if (ieq(v, "true")) return 1;
  if (ieq(v, "false")) return 0;
  return -1;
}

const char* meta_name(YDRMetalib* lib, const YDRMeta* m) { return str_at(lib, m->ptrName); }
const char* entry_name(YDRMetalib* lib, const YDREntry* en) { return str_at(lib, en->ptrName); }

// Gives an empty string instead of null, so the result can go straight into a %s of fprintf.
const char* type_name_of(const YDREntry* en) {
  const YDRTypeInfo* t = ydr_get_type_info(en->idxType);
  return t && t->pszName ? t->pszName : "";
}

// a macro whose value was replaced keeps the value lists of its groups in
// order (look-ups by value search them)
void resort_groups_holding(YDRMetalib* lib, int macro) {
  YDRIndexRow* map = ydr_lib_group_map(lib);
  for (int g = 0; g < lib->iCurMacrosGroupNum; g++) {
    // iKey is the offset of the group from the start of the library data, as build_group writes
    // it.
    YDRMacrosGroup* grp = reinterpret_cast<YDRMacrosGroup*>(ydr_lib_data(lib) + map[g].iKey);
    int32_t* values = ydr_group_value_list(grp);
    int n = grp->iCurMacroCount;
    // A group that doesn't list the macro has no changed value, so its order still holds.
    if (std::find(values, values + n, macro) == values + n) continue;
    // Only the value list is sorted again. The name list stays right because a replaced macro
    // keeps its name. The sort is stable, so macros with equal values keep their former order.
    std::stable_sort(values, values + n,
                     [lib](int32_t a, int32_t b) { return macro_at(lib, a)->iValue < macro_at(lib, b)->iValue; });
  }
}

}  // namespace

// An absent attribute returns 0 and leaves *off alone, so the -1 that the callers set beforehand
// remains as the mark for no description. Text that is too long is cut with a warning; only a full
// string area is an error.
int store_desc(Build& b, const char* value, int32_t* off) {
  if (!value) return 0;
  size_t n = strlen(value);
  if (n + 1 > static_cast<size_t>(kDescMax)) {
    fprintf(b.msg, "\nwarning:\t <desc = %s>属性值超过最大长度<%d>,将会截断", value, kDescMax);
    // The cut is one below kDescMax because the limit tested above includes the terminator.
    n = gbk_cut(value, kDescMax - 1);
  }
  if (!store_text(b.lib, value, n, off)) {
    fprintf(b.msg, "\nerror:\t metalib字符串缓冲区剩余空间<freeSpace = %u>, 不能存储desc属性: %s", b.lib->dwFreeStrBuf,
            value);
    return err(0x1a);
  }
  return 0;
}

// Same contract as store_desc, with kCNameMax as the limit: null leaves *off unchanged, long text
// is cut, and a full string area fails.
int store_cname(Build& b, const char* value, int32_t* off) {
  if (!value) return 0;
  size_t n = strlen(value);
  if (n + 1 > static_cast<size_t>(kCNameMax)) {
    fprintf(b.msg, "\nwarning:\t <cname = %s>超过最大长度<%d>,将会截断", value, kCNameMax);
    n = gbk_cut(value, kCNameMax - 1);
  }
  if (!store_text(b.lib, value, n, off)) {
    fprintf(b.msg, "\nerror:\t metalib字符串缓冲区剩余空间<freeSpace = %u>, 不能存储cname属性: %s",
            b.lib->dwFreeStrBuf, value);
    return err(0x1a);
  }
  return 0;
}

// ---- macros ----

int build_macro(Build& b, const yxml_element* e, int* index_out) {
  // The macro is put together in tmp and copied into the array only when all its attributes have
  // been accepted, so a failed macro leaves the array and its count as they were.
  YDRMetalib* lib = b.lib;
  int pos = lib->iCurMacroNum + 1;
  std::string name;
  switch (read_name(attr(e, "name"), &name)) {
    case kNameMissing:
      fprintf(b.msg, "\nerror:\t 第%d个(从最前面开始)macro元素没有name属性\n", pos);
      return err(0x0e);
    case kNameLong:
      fprintf(b.msg, "\nerror:\t 第%d个(从最前面开始)macro元素的name属性(%s)太长，超过了支持的最大字符数(%d)\n", pos,
              name.c_str(), kNameMax);
      return err(0x6d);
    case kNameEmpty:
      fprintf(b.msg, "\nerror:\t 第%d个(从最前面开始)macro元素的name属性值为空串\n", pos);
      return err(0x0e);
    case kNameOk: break;
  }
  // A repeated name reuses its old slot, so the indices that groups hold for it stay valid and now
  // lead to the new value. The room check applies only to new names: with a full array, a
  // redefinition still passes.
  int idx = find_macro(lib, name.c_str());
  if (idx >= 0) {
    fprintf(b.msg, "\nwarning:\t  第%d个(从最前面开始)macro宏定义元素<name=%s> 和前面的macro同名,则当前宏的值会取代前面定义的值\n",
            pos, name.c_str());
  } else if (lib->iCurMacroNum >= lib->iMaxMacroNum) {
    // never write past the macro array, whatever the pre-scan reserved
    fprintf(b.msg, "error:\t metalib最多能存储%d个宏定义，目前已存储%d个,不能再加入宏定义.\n", lib->iMaxMacroNum,
            lib->iCurMacroNum);
    return err(0x15);
  }
  YDRMacro tmp{-1, 0, -1, 0};
  if (!store_text(lib, name.data(), name.size(), &tmp.ptrName)) {
    fprintf(b.msg, "\nwarning:\t 元数据字符串缓冲区剩余空间<%u>不足以存储宏定义<name=%s>", lib->dwFreeStrBuf, name.c_str());
    return err(0x1a);
  }
  // Tag set 0 carries the number of a macro in its id attribute, other tag sets in value.
  const char* vattr = b.tagset == 0 ? "id" : "value";
  const char* v = attr(e, vattr);
  if (!v) {
    fprintf(b.msg, "\nerror:\t  第%d个(从最前面开始)macro宏定义元素<name=%s> 没有定义%s属性\n", pos, name.c_str(), vattr);
    return err(0x16);
  }
  int value = 0, vidx = -1;
  // The value may be an integer or the name of a macro. The macro being built is not in the array
  // yet, so it can refer only to macros stored before it.
  int rc = ydr_text_to_int(&value, &vidx, lib, v);
  if (rc < 0) {
    fprintf(b.msg, "macro宏定义元素<name=%s> 的属性值<%s>无效,目前宏定义属性值仅支持整数和已定于宏名两种方式\n",
            name.c_str(), v);
    return rc;
  }
  tmp.iValue = value;
  rc = store_desc(b, attr(e, "desc"), &tmp.ptrDesc);
  if (rc < 0) return rc;
  bool replaced = idx >= 0;
  if (idx < 0) idx = lib->iCurMacroNum++;
  *macro_at(lib, idx) = tmp;
  // A replaced value can upset the order in finished groups, while a newly added index can't be in
  // one of them yet.
  if (replaced) resort_groups_holding(lib, idx);
  if (index_out) *index_out = idx;
  return 0;
}

// ---- macro groups ----

int build_group(Build& b, const yxml_element* e) {
  // Goes over the children twice. The first pass counts macros and string bytes, so that the room
  // checks are done before the group is written; the second builds the macros and fills the two
  // index lists.
  YDRMetalib* lib = b.lib;
  int n = 0;
  uint64_t strings = 0;
  const char* gdesc = attr(e, "desc");
  // store_desc cuts longer text, so at most kDescMax bytes are counted for a description.
  if (gdesc) strings += std::min<uint64_t>(strlen(gdesc) + 1, kDescMax);
  for (yxml_element* m = first_child(e); m; m = next_sibling(m)) {
    if (!ieq(tag(m), "macro")) continue;
    n++;
    const char* mn = attr(m, "name");
    const char* md = attr(m, "desc");
    if (mn) strings += strlen(mn) + 1;
    if (md) strings += std::min<uint64_t>(strlen(md) + 1, kDescMax);
  }
  if (lib->iCurMacrosGroupNum >= lib->iMaxMacrosGroupNum) {
    fprintf(b.msg, "Error:元数据库最多能存储%d个宏定义组，目前以达到这个数目，不能再添加宏定义组", lib->iMaxMacrosGroupNum);
    return err(0x5e);
  }
  YDRIndexRow* map = ydr_lib_group_map(lib);
  uint64_t used = 0;
  // The iValue of a row is the size of that group in bytes, so the sum is also the place in the
  // group area where the next group starts.
  for (int i = 0; i < lib->iCurMacrosGroupNum; i++) used += static_cast<uint32_t>(map[i].iValue);
  // Each macro takes 4 bytes in the name list and 4 in the value list: a group of 3 needs its head
  // plus 24 bytes.
  uint64_t need = YDR_GROUP_HEAD_SIZE + 8ull * n;
  // The comparison keeps the unsigned subtraction from wrapping to a huge remainder when the area
  // is used up.
  uint64_t rest = static_cast<uint64_t>(lib->iGroupSize) > used ? lib->iGroupSize - used : 0;
  if (rest < need) {
    fprintf(b.msg, "Error:元数据库用于存储宏定义组的剩余空间为%u字节，新的宏定义组需要%u个字节的存储空间",
            static_cast<unsigned>(rest), static_cast<unsigned>(need));
    return err(0x5e);
  }
  if (strings > lib->dwFreeStrBuf) {
    fprintf(b.msg, "\nerror:\t 处理宏定义组失败，元数据描述库字符串缓冲区剩余空间为%u字节，但实际需要%u个字节\n",
            lib->dwFreeStrBuf, static_cast<unsigned>(strings));
    return err(0x1a);
  }
  int gi = lib->iCurMacrosGroupNum;
  std::string name;
  NameResult nr = read_name(attr(e, "name"), &name);
  if (nr == kNameMissing || nr == kNameEmpty) {
    fprintf(b.msg, "error:\t 第%d个宏定义组<%s>元素没有定义name属性或其值为空串\n", gi + 1, "macrosgroup");
    return err(0x5e);
  }
  // A group name that is too long is cut, while build_macro and build_meta_head refuse theirs. The
  // duplicate test below sees the cut name and ignores case, so two long names with the same first
  // kNameMax bytes clash.
  if (name.size() > static_cast<size_t>(kNameMax)) name.resize(kNameMax);
  for (int i = 0; i < gi; i++) {
    YDRMacrosGroup* g = reinterpret_cast<YDRMacrosGroup*>(ydr_lib_data(lib) + map[i].iKey);
    if (strcasecmp(g->szName, name.c_str()) == 0) {
      fprintf(b.msg, "error:\t 元数据描述库<%s>存在两个名字<name = %s>相同的宏定义组(%s)元素\n", lib->szName, name.c_str(),
              "macrosgroup");
      return err(0x5e);
    }
  }
  // The row is written now but doesn't count until iCurMacrosGroupNum is raised at the end. An
  // early return therefore leaves the group unlisted, and the next group starts at the same place.
  map[gi].iKey = lib->ptrGroup + static_cast<int32_t>(used);
  map[gi].iValue = static_cast<int32_t>(need);
  YDRMacrosGroup* g = reinterpret_cast<YDRMacrosGroup*>(ydr_lib_data(lib) + map[gi].iKey);
  memset(g, 0, sizeof *g);
  g->iCurMacroCount = 0;
  g->iMaxMacroCount = n;
  g->ptrDesc = -1;
  // Both list offsets are relative to the group, not to the library data. With n = 3 the value
  // list starts 12 bytes after the name list.
  g->ptrNameIdxMap = YDR_GROUP_HEAD_SIZE;
  g->ptrValueIdxMap = YDR_GROUP_HEAD_SIZE + 4 * n;
  int32_t* names = ydr_group_name_list(g);
  int32_t* values = ydr_group_value_list(g);
  for (int i = 0; i < n; i++) names[i] = values[i] = -1;
  // No terminator is copied: the memset above has already zeroed the whole struct.
  memcpy(g->szName, name.data(), name.size());
  int rc = store_desc(b, gdesc, &g->ptrDesc);
  if (rc < 0) return rc;
  for (yxml_element* m = first_child(e); m; m = next_sibling(m)) {
    if (!ieq(tag(m), "macro")) continue;
    if (lib->iCurMacroNum >= lib->iMaxMacroNum) {
      fprintf(b.msg, "error:\t metalib最多能存储%d个宏定义，目前已存储%d个,不能再加入宏定义.\n", lib->iMaxMacroNum,
              lib->iCurMacroNum);
      return err(0x15);
    }
    if (g->iCurMacroCount >= g->iMaxMacroCount) {
      fprintf(b.msg, "error:\t 宏定义组<name=%s>最多能存储%d个宏定义，目前已存储%d个,不能再加入宏定义.\n", g->szName,
              g->iMaxMacroCount, g->iCurMacroCount);
      return err(0x5e);
    }
    int idx = -1;
    // The index may belong to a macro defined earlier under the same name, in which case
    // build_macro has replaced its value and not added a new one.
    rc = build_macro(b, m, &idx);
    if (rc < 0) return rc;
    YDRMacro* mac = macro_at(lib, idx);
    // Values must differ within a group, so that a look-up by value has one answer. A macro named
    // twice in the group fails here too, since both entries share one index and so one value.
    for (int i = 0; i < g->iCurMacroCount; i++) {
      YDRMacro* o = macro_at(lib, names[i]);
      if (o->iValue == mac->iValue) {
        fprintf(b.msg, "error:\t 宏定义组<name=%s>中宏定义<name=%s>的值<value=%d>与宏定义<name=%s>的值相同\n", g->szName,
                str_at(lib, o->ptrName), o->iValue, str_at(lib, mac->ptrName));
        return err(0x5e);
      }
    }
    names[g->iCurMacroCount] = values[g->iCurMacroCount] = idx;
    g->iCurMacroCount++;
  }
  int cnt = g->iCurMacroCount;
  // The lists hold macro indices, so only these are swapped and the macros stay where they are.
  // After the round for i, position i of each list holds the smallest of the remaining elements.
  for (int i = 0; i < cnt; i++) {  // exchange sorts: by name (unsigned bytes), by value (signed)
    for (int j = i + 1; j < cnt; j++) {
      if (strcmp(str_at(lib, macro_at(lib, names[j])->ptrName), str_at(lib, macro_at(lib, names[i])->ptrName)) < 0)
        std::swap(names[i], names[j]);
      if (macro_at(lib, values[j])->iValue < macro_at(lib, values[i])->iValue) std::swap(values[i], values[j]);
    }
  }
  // Raised last. While the loop above runs, resort_groups_holding doesn't see this group, so a
  // macro redefined on the way can't reorder its half-filled lists; the sorts then work on the
  // final values.
  lib->iCurMacrosGroupNum++;
  return 0;
}

// ---- meta heads ----

int build_meta_head(Build& b, const yxml_element* e, const yxml_element* root) {
  // count_meta sizes the meta first, the head is then written at ptrMetaFree, and the meta is
  // registered at the very end. Until iCurMetaNum and ptrMetaFree move, an error return leaves it
  // unlisted and its room open for the next one. The members are left to build_meta_body.
  YDRMetalib* lib = b.lib;
  MetaCount mc;
  // a depended struct outside this tree is already in the image
  KeyLookup from_image = image_key_lookup(lib);
  int rc = count_meta(&mc, e, root, b.tagset, b.msg, &from_image);
  if (rc < 0) return rc;
  if (lib->iCurMetaNum >= lib->iMaxMetaNum) {
    fprintf(b.msg, "\nerror:\t 元数据描述库最多能存储%d个自定义类型，目前已经添加了%d个", lib->iMaxMetaNum, lib->iCurMetaNum);
    return err(0x19);
  }
  int32_t area_end = lib->ptrMeta + (lib->ptrStrBuf - lib->ptrMeta);  // the string area follows the meta area
  // Gives 0 when the area is used up, so that a negative difference is not cast to a huge unsigned
  // number.
  uint64_t rest = area_end > lib->ptrMetaFree ? static_cast<uint64_t>(area_end - lib->ptrMetaFree) : 0;
  if (rest < mc.bytes) {
    fprintf(b.msg, "\nerror:\t 元数据描述库存储meta信息剩余空间为%u字节，但实际需要%u个字节\n", static_cast<unsigned>(rest),
            static_cast<unsigned>(mc.bytes));
    return err(0x19);
  }
  // The string bytes of the meta are tested here in one go, before the head is written.
  if (lib->dwFreeStrBuf < mc.strings) {
    fprintf(b.msg, "\nerror:\t 元数据描述库字符串缓冲区剩余空间为%u字节，但实际需要%u个字节\n", lib->dwFreeStrBuf,
            static_cast<unsigned>(mc.strings));
    return err(0x1a);
  }
  int32_t own = lib->ptrMetaFree;
  YDRMeta* m = reinterpret_cast<YDRMeta*>(ydr_lib_data(lib) + own);
  // Clears the head and the first entry; build_member clears each entry when it gets to it. The
  // zeros matter for unions, where member_layout grows iHUnitSize and iNUnitSize from 0 to the
  // largest member.
  memset(m, 0, YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE);
  m->iMemSize = static_cast<uint32_t>(mc.bytes);
  m->iType = -1;
  m->iID = -1;
  m->idx = lib->iCurMetaNum;
  m->ptrMeta = own;
  // With the default of 1 a meta without an align attribute is packed, since member_layout takes
  // the smaller of this and the member's own alignment. iValidAlign grows with the members and is
  // limited by iCustomAlign in complete_meta.
  m->iCustomAlign = 1;
  m->iValidAlign = 1;
  m->iMaxSubID = -1;
  // The key area starts right behind the entries. build_meta_body works the number of entry slots
  // back from this offset, so the two formulas must stay in step.
  m->ptrPrimayKey = YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * mc.entries;
  m->ptrIndex = m->ptrColumn = -1;
  m->idxCustomHUnitSize = m->idxID = m->idxType = m->idxVersion = -1;
  // A unit size of 0 means that no size information is set; member_sizeinfo and complete_meta test
  // for that.
  m->stSizeType = YDRSizeInfo{-1, -1, 0, -1};
  m->stVersionIndicator = YDRVersionIndicator{-1, -1, 0};
  m->stSortKey = YDRSortKeyInfo{-1, -1, -1};
  m->ptrName = m->ptrDesc = m->ptrChineseName = -1;
  m->idxSplitTableFactor = -1;
  m->iSplitTableKeyHOff = -1;
  m->ptrSplitTableKeyEntry = -1;
  m->ptrDependonStruct = -1;
  m->reserved172[0] = m->reserved172[1] = m->reserved172[2] = -1;
  // In tag set 0 the version of the library is the starting value, which a version attribute below
  // can override. Tag set 1 has no such default and demands the attribute.
  if (b.tagset == 0) m->iBaseVersion = m->iCurVersion = lib->iVersion;
  b.key_room[own] = mc.key_parts;

  int pos = lib->iCurMetaNum + 1;
  // kind
  const char* kind_text = b.tagset == 1 ? tag(e) : attr(e, "class");
  if (!kind_text) kind_text = "struct";
  int row = ydr_get_type_index(kind_text);
  const YDRTypeInfo* ti = row >= 0 ? ydr_get_type_info(row) : nullptr;
  if (!ti || !is_composite(ti->iType)) {
    // a class naming a simple built-in type is refused as well: such a meta means nothing to the encoders
    fprintf(b.msg, "\nerror:\t 不支持第%d个自定义结构<name = %s>的数据类型: %s", pos,
            attr(e, "name") ? attr(e, "name") : "", kind_text);
    return err(0x17);
  }
  m->iType = ti->iType;
  m->idxType = row;
  const char* kind_name = ti->pszName;
  // name
  std::string name;
  switch (read_name(attr(e, "name"), &name)) {
    case kNameMissing:
    case kNameEmpty:
      fprintf(b.msg, "error:\t 第%d个自定义<type =%s>数据元素没有定义name属性或其值为空串\n", pos, kind_name);
      return err(0x1b);
    case kNameLong:
      fprintf(b.msg, "error:复合数据的(name:%s)名字串太长，目前成员名最多支持%d个字符\n", name.c_str(), kNameMax);
      return err(0x6d);
    case kNameOk: break;
  }
  if (ydr_get_meta_by_name_linear(lib, name.c_str())) {
    fprintf(b.msg, "error:\t 元数据描述库<%s>存在两个名字<name = %s>相同的%s元素\n", lib->szName, name.c_str(), kind_name);
    return err(0x1c);
  }
  if (!store_text(lib, name.data(), name.size(), &m->ptrName)) {
    fprintf(b.msg, "error: 字符串缓冲区的剩余空间(%u)不够，不能存储复合数据成员的name属性(%s)\n", lib->dwFreeStrBuf,
            name.c_str());
    return err(0x1a);
  }
  // id
  const char* id = attr(e, "id");
  // The id is optional. YDR_META_FLAG_HAVE_ID tells a given id from the default of -1.
  if (id) {
    int v = 0, idx = -1;
    if (ydr_text_to_int(&v, &idx, lib, id) < 0) {
      fprintf(b.msg, "error:\t不正确的ID属性值<id = %s>,如果此属性值为宏，请确定此宏已经定义.\n", id);
      return err(0x2b);
    }
    // Negative ids must be refused because -1 stands for "no id" in the id index filled below.
    if (v < 0) {
      fprintf(b.msg, "error:\t %s元素<name = %s>的ID<%d>不能为负数\n", kind_name, name.c_str(), v);
      return err(0x1e);
    }
    if (b.tagset == 1) {
      YDRIndexRow* list = ydr_lib_meta_list(lib);
      // Only tag set 1 demands unique ids. Metas without the flag are passed over, so their -1
      // doesn't take part in the compare.
      for (int i = 0; i < lib->iCurMetaNum; i++) {
        YDRMeta* o = ydr_lib_meta_at(lib, list[i].iKey);
        if ((o->dwFlag & YDR_META_FLAG_HAVE_ID) && o->iID == v) {
          fprintf(b.msg, "error:\t %s元素<name = %s>的ID<%d>与前面定义的元素相同\n", kind_name, name.c_str(), v);
          return err(0x1e);
        }
      }
    }
    m->iID = v;
    m->idxID = idx;
    m->dwFlag |= YDR_META_FLAG_HAVE_ID;
  }
  // version
  const char* ver = attr(e, "version");
  if (!ver && b.tagset == 1) {
    fprintf(b.msg, "\nerror:\t <%s>类型<name = %s>必须包含version属性，以指定此类型加入元数据库时的基准版本\n", kind_name,
            name.c_str());
    return err(0x10);
  }
  if (ver) {
    int v = 0, idx = -1;
    rc = ydr_text_to_int(&v, &idx, lib, ver);
    if (rc < 0) {
      fprintf(b.msg, "\nerror:\t不正确的version属性值<version = %s>,如果此属性值为宏，请确定此宏已经定义.", ver);
      // Tag set 1 reports a bad version with the same code as a missing one, while tag set 0
      // passes on the code of the conversion.
      return b.tagset == 1 ? err(0x10) : rc;
    }
    m->iBaseVersion = m->iCurVersion = v;
    m->idxVersion = idx;
  }
  // For a struct this is the starting value, which version_indicator may raise. A union can't have
  // a version indicator and keeps 0.
  m->iVersionIndicatorMinVer = m->iType == YDR_META_KIND_STRUCT ? m->iBaseVersion : 0;
  if (b.tagset == 1) {
    rc = store_desc(b, attr(e, "desc"), &m->ptrDesc);
    if (rc < 0) return rc;
    rc = store_cname(b, attr(e, "cname"), &m->ptrChineseName);
    if (rc < 0) return rc;
    // The alignment has to be known before the members are built, because member_layout uses it
    // for the offset of each one.
    const char* al = attr(e, "align");
    if (al) {
      int v = 0, idx = -1;
      if (ydr_text_to_int(&v, &idx, lib, al) < 0 || v <= 0) {
        fprintf(b.msg, "error:\t 自定义类型<name = %s>的align属性值<%s>无效,请确定其值是正整数或已定义的宏\n", name.c_str(),
                al);
        return err(0x34);
      }
      m->iCustomAlign = v;
    }
  }
  // register
  int n = lib->iCurMetaNum;
  // The three lists get their rows at the same position n: offset and size, name offset and meta
  // offset, id and meta offset. A meta without an id still takes a row in the id index, with -1 as
  // its key.
  ydr_lib_meta_list(lib)[n] = YDRIndexRow{own, static_cast<int32_t>(mc.bytes)};
  ydr_lib_name_index(lib)[n] = YDRIndexRow{m->ptrName, own};
  ydr_lib_id_index(lib)[n] = YDRIndexRow{(m->dwFlag & YDR_META_FLAG_HAVE_ID) ? m->iID : -1, own};
  // From here on the meta counts as listed although it has no members yet. member_type tells this
  // state from a finished one by YDR_META_FLAG_RESOLVED.
  lib->iCurMetaNum++;
  lib->ptrMetaFree += static_cast<int32_t>(mc.bytes);
  return 0;
}

// ---- members ----

namespace {

// The state that build_member hands from one member_ step to the next. Steps read what earlier
// ones left in en: the layout, for example, needs type, count and size, so their order can't be
// changed freely.
struct Member {
  Build& b;
  YDRMeta* m;
  YDREntry* en;
  int k;                 // index of the member
  const yxml_element* e;
  std::string name;
  int size_given = 0;    // the description's size (characters for strings)
  bool has_size = false;
  const char* sortmethod = nullptr;
};

// Built-in type names are looked up first and metas second, so a meta that shares its name with a
// built-in type is not reached from here. On success en holds the type, both unit sizes and, for a
// meta, its offset.
int member_type(Member& mb) {
  YDRMetalib* lib = mb.b.lib;
  YDREntry* en = mb.en;
  const char* t = attr(mb.e, "type");
  if (!t) {
    fprintf(mb.b.msg, "error:\t 自定义类型<name = %s>的成员元素<name = %s>没有包含type属性.\n", meta_name(lib, mb.m),
            mb.name.c_str());
    return err(0x1f);
  }
  std::string tt = trimmed(t);
  if (tt.empty()) {
    fprintf(mb.b.msg, "error:\t 结构<name = %s>的成员元素<name = %s>的type属性不能为空串.\n", meta_name(lib, mb.m),
            mb.name.c_str());
    return err(0x1f);
  }
  const char* tn = tt.c_str();
  bool ptr = false, ref = false;
  // "*int" becomes a pointer to "int" and "@int" a reference. In other tag sets the sign stays
  // part of the name that is looked up.
  if (mb.b.tagset == 1 && (*tn == '*' || *tn == '@')) {
    ptr = *tn == '*';
    ref = *tn == '@';
    tn++;
  }
  int row = ydr_get_type_index(tn);
  if (row >= 0) {
    const YDRTypeInfo* ti = ydr_get_type_info(row);
    if (ti->iType < 2) {
      fprintf(mb.b.msg, "error:\t 结构<name = %s>的成员元素<name = %s>的type属性值<%s>无效.\n", meta_name(lib, mb.m),
              mb.name.c_str(), t);
      return err(0x20);
    }
    // Void has to be reached through a pointer: plain "void" and "@void" are both refused.
    if (ti->iType == YDR_TYPE_VOID && !ptr) {
      fprintf(mb.b.msg, "error:\t 自定义类型<name = %s>的成员元素<name = %s>的类型为<type=%s>，目前只支持通用指针（*void）数据类型。\n",
              meta_name(lib, mb.m), mb.name.c_str(), t);
      return err(0x20);
    }
    en->iType = ti->iType;
    en->idxType = row;
    en->iHUnitSize = static_cast<uint32_t>(ti->iSize);
    en->iNUnitSize = static_cast<uint32_t>(ti->iSize);
  } else {
    YDRMeta* sub = ydr_get_meta_by_name_linear(lib, tn);
    // a member's meta must be complete, unless the member only points to it
    if (!sub || (!(ptr || ref) && !(sub->dwFlag & YDR_META_FLAG_RESOLVED))) {
      fprintf(mb.b.msg,
              "error:\t 自定义类型<name = %s>的成员元素<name = %s>的类型<type=%s>没有定义,除指针和引用外，成员的数据类型不支持后向引用。\n",
              meta_name(lib, mb.m), mb.name.c_str(), t);
      return err(0x20);
    }
    // The sizes are copied now and not looked up later, so a member held by value needs a finished
    // meta: complete_meta may still enlarge iHUnitSize at its end.
    en->iType = sub->iType;
    en->idxType = sub->idxType;
    en->iHUnitSize = sub->iHUnitSize;
    en->iNUnitSize = sub->iNUnitSize;
    en->ptrMeta = sub->ptrMeta;
  }
  // In host form a pointer or reference takes 4 bytes whatever it leads to. A pointer has an
  // iNUnitSize of 0, while a reference keeps that of its target type.
  if (ptr || ref) {
    en->wFlag |= ptr ? YDR_ENTRY_FLAG_POINT : YDR_ENTRY_FLAG_REFER;
    en->iHUnitSize = 4;
    if (ptr) en->iNUnitSize = 0;
  }
  return 0;
}

// Runs after member_type because the union rule compares types. Only tag set 1 is checked; names
// are compared with case.
int member_name_unique(Member& mb) {
  if (mb.b.tagset != 1) return 0;
  YDRMetalib* lib = mb.b.lib;
  for (int i = 0; i < mb.k; i++) {
    YDREntry* o = entry_at(mb.m, i);
    if (strcmp(entry_name(lib, o), mb.name.c_str()) != 0) continue;
    if (mb.m->iType == YDR_META_KIND_UNION) {
      // For built-in types ptrMeta is -1 on both sides, so iType alone decides. For two structs,
      // the meta must be the same as well.
      if (o->iType == mb.en->iType && o->ptrMeta == mb.en->ptrMeta) continue;
      fprintf(mb.b.msg, "error:\t %s元素存在两个名字<name = %s>相同的成员,union结构中只容许出现类型相同的同名成员.\n",
              meta_name(lib, mb.m), mb.name.c_str());
    } else {
      fprintf(mb.b.msg, "error:\t %s元素存在两个名字<name = %s>相同的成员.\n", meta_name(lib, mb.m), mb.name.c_str());
    }
    return err(0x1c);
  }
  return 0;
}

int member_id(Member& mb) {
  const char* id = attr(mb.e, "id");
  if (!id) return 0;
  YDRMetalib* lib = mb.b.lib;
  int v = 0, idx = -1;
  if (ydr_text_to_int(&v, &idx, lib, id) < 0) {
    fprintf(mb.b.msg, "error:\t不正确的ID属性值<id = %s>,如果此属性值为宏，请确定此宏已经定义.\n", id);
    return err(0x2b);
  }
  if (mb.b.tagset == 1) {
    // Both tests run before the return, so an id that is negative and already taken gets both
    // messages.
    bool bad = false;
    for (int i = 0; i < mb.k; i++) {
      YDREntry* o = entry_at(mb.m, i);
      if ((o->wFlag & YDR_ENTRY_FLAG_HAVE_ID) && o->iID == v) {
        fprintf(mb.b.msg, "error:\t %s元素成员<name=%s>的ID属性值<%d>不容许另一个成员<name=%s>的ID属性值相同.\n",
                meta_name(lib, mb.m), mb.name.c_str(), v, entry_name(lib, o));
        bad = true;
        break;
      }
    }
    if (v < 0) {
      fprintf(mb.b.msg, "error:\t %s元素成员<name=%s>其ID属性值<%d>不正确，其属性值只能为非负数.\n", meta_name(lib, mb.m),
              mb.name.c_str(), v);
      bad = true;
    }
    if (bad) return err(0x1e);
  }
  mb.en->iID = v;
  mb.en->idxID = idx;
  // A single id is also a range of one: id 5 gives the range 5 to 5. In a union, minid and maxid
  // may replace this range later, in member_set1.
  mb.en->iMinId = mb.en->iMaxId = v;
  mb.en->idxMinId = mb.en->idxMaxId = idx;
  mb.en->wFlag |= YDR_ENTRY_FLAG_HAVE_ID;
  return 0;
}

int member_count_io(Member& mb) {
  YDRMetalib* lib = mb.b.lib;
  YDREntry* en = mb.en;
  const char* c = attr(mb.e, "count");
  if (c) {
    int v = 0, idx = -1;
    if (ydr_text_to_int(&v, &idx, lib, c) < 0) {
      fprintf(mb.b.msg, "\nerror:\t entry元素<name = %s>的count属性值<%s>无效,请确定其值是整数或宏\n", mb.name.c_str(), c);
      return err(0x2a);
    }
    // A count of 0 is accepted here and stands for a variable array; member_end_checks then asks
    // for a refer that gives the real number.
    if (v < 0) {
      fprintf(mb.b.msg, "error:\t entry元素<name = %s>的count属性值<count = %d>不能小于0\n", mb.name.c_str(), v);
      return err(0x2a);
    }
    // A string size of 0 has to be refused because later code reads an iCustomHUnitSize of 0 as
    // "no size given".
    if (mb.b.tagset == 0 && en->iType == YDR_TYPE_STRING) {
      if (v == 0) {
        fprintf(mb.b.msg, "error:\t entry元素<name = %s>为string类型其count属性值<count = %d>不能为0\n", mb.name.c_str(), v);
        return err(0x2a);
      }
      en->iCustomHUnitSize = v;  // the count of a tag-set-0 string is its size
      en->idxCustomHUnitSize = idx;
      mb.has_size = true;
      mb.size_given = v;
    } else {
      en->iCount = v;
      en->idxCount = idx;
    }
  }
  const char* io = attr(mb.e, "io");
  if (io) {
    // The position in the table is the stored value: "noinput" gives 1. A number or macro is
    // accepted too, as long as it lies in 0 to 3; only then can idx differ from -1.
    static const char* words[] = {"nolimit", "noinput", "nooutput", "noio"};
    int v = -1, idx = -1;
    for (int i = 0; i < 4; i++)
      if (ieq(io, words[i])) v = i;
    if (v < 0 && (ydr_text_to_int(&v, &idx, lib, io) < 0 || v < 0 || v > 3)) {
      fprintf(mb.b.msg, "\nerror:\t entry元素<name = %s>的io属性值<%s>无效,请确定其值是整数或宏", mb.name.c_str(), io);
      return err(0x21);
    }
    en->iIO = v;
    en->idxIO = idx;
  }
  return 0;
}

// The order of the attributes matters. The size must be set before build_default, which makes its
// buffer as large as the string slot, and extendtotable must come before compress, whose conflict
// test reads its flag.
int member_set1(Member& mb) {  // the tag-set-1 attributes before the layout
  YDRMetalib* lib = mb.b.lib;
  YDREntry* en = mb.en;
  FILE* msg = mb.b.msg;
  const char* g = attr(mb.e, "bindmacrosgroup");
  if (g) {
    // The range here is 2 to 10 without 4, which neither is_int_type nor is_sel_type covers. On
    // other types the attribute is skipped with a warning and doesn't fail the member.
    if (en->iType < 2 || en->iType > 10 || en->iType == 4) {
      fprintf(msg, "\nWarnnig:\t entry元素<name = %s>不是整数数据类型，其%s属性将忽略。\n", mb.name.c_str(), "bindmacrosgroup");
    } else {
      YDRIndexRow* map = ydr_lib_group_map(lib);
      std::string gn = trimmed(g);
      int found = -1;
      for (int i = 0; i < lib->iCurMacrosGroupNum; i++) {
        YDRMacrosGroup* grp = reinterpret_cast<YDRMacrosGroup*>(ydr_lib_data(lib) + map[i].iKey);
        if (strcasecmp(grp->szName, gn.c_str()) == 0) {
          // Keeps the offset of the group in the library data, not its row number.
          found = map[i].iKey;
          break;
        }
      }
      if (found < 0) {
        fprintf(msg, "error:\t entry元素<name = %s>的%s属性值<%s>无效,在元数据库中找不到相应的宏定义组\n", mb.name.c_str(),
                "bindmacrosgroup", g);
        return err(0x5f);
      }
      en->ptrMacrosGroup = found;
    }
  }
  int rc = table_member_attrs(mb.b, mb.m, en, mb.e);  // unique, notnull
  if (rc < 0) return rc;
  rc = store_cname(mb.b, attr(mb.e, "cname"), &en->ptrChineseName);
  if (rc < 0) return rc;
  const char* sz = attr(mb.e, "size");
  if (sz) {
    int v = 0, idx = -1;
    if (ydr_text_to_int(&v, &idx, lib, sz) < 0 || v <= 0) {
      fprintf(msg, "\nerror:\t 结构体<name=%s>的成员<name = %s>的size属性值<%s>无效,请确定其值是正整数或已定义的宏",
              meta_name(lib, mb.m), mb.name.c_str(), sz);
      return err(0x24);
    }
    // The size of a fixed type can't be changed, but a pointer or reference to one gets past this
    // test.
    if (is_fixed_builtin(en->iType) && !(en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) {
      fprintf(msg, "error:\t 自定义类型<name =%s>的成员<name = %s>为存储单元固定的数据类型<type =%s>不能随意指定存储size<%u>\n",
              meta_name(lib, mb.m), mb.name.c_str(), type_name_of(en), static_cast<unsigned>(v));
      return err(0x24);
    }
    // The size of a string counts characters: 10 with an iHUnitSize of 2 becomes 20 bytes. For
    // other types it is already in bytes. The product is formed in 64 bits so that it can't wrap
    // before the limit is tested.
    uint64_t bytes = static_cast<uint64_t>(v);
    if (is_string(en->iType)) bytes *= en->iHUnitSize;
    if (bytes > 0x7fffffffull) {
      fprintf(msg, "\nerror:\t 结构体<name=%s>的成员<name = %s>的size属性值<%s>无效,请确定其值是正整数或已定义的宏",
              meta_name(lib, mb.m), mb.name.c_str(), sz);
      return err(0x24);
    }
    // A given size may add room but not take it away: a struct of 12 bytes accepts 16 and refuses
    // 8.
    if (!is_string(en->iType) && bytes < en->iHUnitSize) {
      fprintf(msg, "error:\t 自定义类型<name =%s>的成员<name = %s>指定的存储空间<size = %u>不能小于实际需要存储空间<%u>\n",
              meta_name(lib, mb.m), mb.name.c_str(), static_cast<unsigned>(v), en->iHUnitSize);
      return err(0x24);
    }
    en->iCustomHUnitSize = static_cast<int32_t>(bytes);
    en->idxCustomHUnitSize = idx;
    mb.has_size = true;
    mb.size_given = v;
  }
  const char* dv = attr(mb.e, "defaultvalue");
  if (dv) {
    rc = build_default(mb.b, mb.m, en, dv);
    if (rc < 0) return rc;
  }
  const char* so = attr(mb.e, "sortmethod");
  if (so) {
    char word[32];
    snprintf(word, sizeof word, "%s", so);
    std::string w = trimmed(word);
    if (ieq(w.c_str(), "no"))
      en->chOrder = 0;
    else if (ieq(w.c_str(), "asc"))
      en->chOrder = 1;
    else if (ieq(w.c_str(), "desc"))
      en->chOrder = 2;
    else {
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的sortmethod属性值<%s>无效,\n", meta_name(lib, mb.m),
              mb.name.c_str(), so);
      return err(0x2d);
    }
  }
  // extendtotable, compress, autoincrement
  const char* ext = attr(mb.e, "extendtotable");
  if (ext) {
    int v = bool_word(ext);
    if (v < 0) {
      fprintf(msg, "\nerror:\t entry元素<name = %s>的extendtotable属性值<%s>无效,其值为\"false\"或者\"true\"\n", mb.name.c_str(),
              ext);
      return err(0x32);
    }
    if (en->iType != YDR_TYPE_STRUCT) {
      fprintf(msg, "\nWarnnig:\t entry元素<name = %s>不是struct数据类型，其extendtotable属性将忽略。\n", mb.name.c_str());
    } else if (v) {
      en->chDBFlag |= YDR_ENTRY_DB_EXTENDTOTABLE;
    } else {
      en->chDBFlag &= static_cast<uint8_t>(~YDR_ENTRY_DB_EXTENDTOTABLE);
    }
  }
  const char* cmp = attr(mb.e, "compress");
  if (cmp) {
    if (!is_composite(en->iType)) {
      fprintf(msg, "\nWarnnig:\t entry元素<name = %s>不是struct或union类型,其compress属性将忽略。\n", mb.name.c_str());
    } else {
      int v = bool_word(cmp);
      if (v < 0) {
        fprintf(msg, "\nerror:\t entry元素<name = %s>的compress属性值<%s>无效,其值为\"false\"或者\"true\"\n", mb.name.c_str(),
                cmp);
        return err(0x71);
      }
      if (v) {
        if (en->chDBFlag & YDR_ENTRY_DB_EXTENDTOTABLE) {
          fprintf(msg, "\nerror:\t entry元素<name = %s>的compress属性值和extendtotable属性冲突\n", mb.name.c_str());
          return err(0x72);
        }
        en->chDBFlag |= YDR_ENTRY_DB_COMPRESS;
      }
    }
  }
  const char* ai = attr(mb.e, "autoincrement");
  if (ai) {
    const char* sn = meta_name(lib, mb.m);
    if (!is_int_type(en->iType) || (en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) {
      fprintf(msg, "\nError:\t 结构体<name=%s>的成员<name = %s type=%d>不是整数数据类型，不能定义%s属性。\n", sn,
              mb.name.c_str(), en->iType, "autoincrement");
      return err(0x64);
    }
    int v = bool_word(ai);
    if (v < 0) {
      fprintf(msg, "\nerror:\t 结构体<name=%s>的成员<name = %s>的%s属性值<%s>无效,其值为\"false\"或者\"true\"\n", sn,
              mb.name.c_str(), "autoincrement", ai);
      return err(0x64);
    }
    if (v) {  // "false" leaves auto-increment off
      // build_member sets iCount to 1, so a member without a count attribute passes. An array
      // fails, as does a variable one with count 0.
      if (en->iCount != 1) {
        fprintf(msg, "\nerror:\t 结构体<name=%s>的成员<name = %s>的%s属性无效,只有非数组成员才能定义此属性\n", sn,
                mb.name.c_str(), "autoincrement");
        return err(0x64);
      }
      // The flag on the meta carries over from member to member, so the second one that asks for
      // auto-increment is refused.
      if (mb.m->dwFlag & YDR_META_FLAG_HAS_AUTOINCREMENT) {
        fprintf(msg,
                "\nerror:\t 结构体中只能有一个成员定义%s属性，结构体<name=%s>中已经包含了定义%s属性的成员，成员<name = %s>不能再定义此属性\n",
                "autoincrement", sn, "autoincrement", mb.name.c_str());
        return err(0x64);
      }
      en->chDBFlag |= YDR_ENTRY_DB_AUTOINCREMENT;
      mb.m->dwFlag |= YDR_META_FLAG_HAS_AUTOINCREMENT;
    }
  }
  const char* ca = attr(mb.e, "customattr");
  if (ca) {
    // The length includes the terminator. Unlike desc and cname, a text that is too long is
    // refused here and not cut.
    size_t n = strlen(ca) + 1;
    if (n > static_cast<size_t>(kCustomMax)) {
      fprintf(msg, "\nerror:\t 复合数据类型<name=%s>的成员<name = %s>的%s属性值长度(%u)超过了最大长度<%d>限制",
              meta_name(lib, mb.m), mb.name.c_str(), "customattr", static_cast<unsigned>(n), kCustomMax);
      return err(0x65);
    }
    if (!store_text(lib, ca, n - 1, &en->ptrCustomAttr)) {
      fprintf(msg, "\nerror:\t metalib字符串缓冲区剩余空间<freeSpace = %u>, 不能存储custom属性: %s", lib->dwFreeStrBuf, ca);
      return err(0x1a);
    }
  }
  if (mb.m->iType == YDR_META_KIND_UNION) {
    const char* mx = attr(mb.e, "maxid");
    const char* mn = attr(mb.e, "minid");
    // The two bounds belong together: one without the other is an error, and neither leaves the
    // range from member_id as it is.
    if (mx || mn) {
      if (!mx || !mn) {
        fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的maxid和minid属性值必须同时出现",
                meta_name(lib, mb.m), mb.name.c_str());
        return err(0x29);
      }
      int vmax = 0, imax = -1, vmin = 0, imin = -1;
      if (ydr_text_to_int(&vmax, &imax, lib, mx) < 0) {
        fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的maxid属性值<%s>无效,请确定其值是整数或已定义的宏",
                meta_name(lib, mb.m), mb.name.c_str(), mx);
        return err(0x27);
      }
      if (ydr_text_to_int(&vmin, &imin, lib, mn) < 0) {
        fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的minid属性值<%s>无效,请确定其值是整数或已定义的宏",
                meta_name(lib, mb.m), mb.name.c_str(), mn);
        return err(0x28);
      }
      if (vmax < vmin) {
        fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的maxid和minid属性值必须同时出现",
                meta_name(lib, mb.m), mb.name.c_str());
        return err(0x29);
      }
      // Replaces the range that member_id may have set. The flag is raised even if the member has
      // no id of its own and iID is still -1, which is why member_end_checks looks at iMaxId as
      // well.
      en->iMaxId = vmax;
      en->iMinId = vmin;
      en->idxMaxId = imax;
      en->idxMinId = imin;
      en->wFlag |= YDR_ENTRY_FLAG_HAVE_ID;
    }
  }
  return 0;
}

// Places the member behind its predecessor and brings the running sizes of the meta up to date.
// Members must come in order of k, because the offsets are worked out from entry k - 1.
int member_layout(Member& mb) {
  YDRMeta* m = mb.m;
  YDREntry* en = mb.en;
  // A variable array is laid out with room for one element: with a unit of 4, count 0 takes 4
  // bytes and count 5 takes 20.
  uint64_t n = en->iCount == 0 ? 1 : static_cast<uint64_t>(en->iCount);
  uint64_t unit = en->iCustomHUnitSize > 0 ? static_cast<uint64_t>(en->iCustomHUnitSize) : en->iHUnitSize;
  uint64_t hsize = unit * n, nsize = static_cast<uint64_t>(en->iNUnitSize) * n;
  if (hsize > 0x7fffffffull || nsize > 0x7fffffffull) {
    fprintf(mb.b.msg, "\nerror:\t entry元素<name = %s>的count属性值<%s>无效,请确定其值是整数或宏\n", mb.name.c_str(),
            attr(mb.e, "count") ? attr(mb.e, "count") : "");
    return err(0x2a);
  }
  en->iHRealSize = static_cast<uint32_t>(hsize);
  en->iNRealSize = static_cast<uint32_t>(nsize);
  // The alignment the member asks for: 4 for a pointer or reference, the final alignment of the
  // meta for a struct or union, and otherwise the size of the built-in type. A string goes by the
  // size of its type, not by that of its slot.
  uint32_t a;
  if (en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))
    a = 4;
  else if (is_composite(en->iType) && en->ptrMeta >= 0)
    a = static_cast<uint32_t>(ydr_lib_meta_at(mb.b.lib, en->ptrMeta)->iValidAlign);
  else {
    const YDRTypeInfo* ti = ydr_get_type_info(en->idxType);
    a = ti && ti->iSize > 0 ? static_cast<uint32_t>(ti->iSize) : 1;
  }
  if (a < 1) a = 1;
  // Keeps the largest alignment asked for, without regard to iCustomAlign; complete_meta applies
  // that limit.
  if (static_cast<int32_t>(a) > m->iValidAlign) m->iValidAlign = static_cast<int32_t>(a);
  // The members of a union all start at 0, and each of the two sizes is that of the largest
  // member.
  if (m->iType == YDR_META_KIND_UNION) {
    en->iNOff = en->iHOff = 0;
    if (en->iHRealSize > m->iHUnitSize) m->iHUnitSize = en->iHRealSize;
    if (en->iNRealSize > m->iNUnitSize) m->iNUnitSize = en->iNRealSize;
  } else if (mb.k == 0) {
    en->iNOff = en->iHOff = 0;
    m->iHUnitSize = en->iHRealSize;
    m->iNUnitSize = en->iNRealSize;
  } else {
    YDREntry* prev = entry_at(m, mb.k - 1);
    // Padding goes into the host offset only. With a custom alignment of 4 and a member that asks
    // for 8, align is 4; a previous end of 5 then gives (5 + 3) / 4 * 4 = 8, while noff follows
    // the previous member without a gap.
    uint32_t align = std::min<uint32_t>(static_cast<uint32_t>(m->iCustomAlign), a);
    uint64_t noff = static_cast<uint64_t>(static_cast<uint32_t>(prev->iNOff)) + prev->iNRealSize;
    uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(prev->iHOff)) + prev->iHRealSize;
    uint64_t hoff = align <= 1 ? end : (end + align - 1) / align * align;
    if (hoff + en->iHRealSize > 0x7fffffffull || noff + en->iNRealSize > 0x7fffffffull) {
      fprintf(mb.b.msg, "\nerror:\t entry元素<name = %s>的count属性值<%s>无效,请确定其值是整数或宏\n", mb.name.c_str(),
              attr(mb.e, "count") ? attr(mb.e, "count") : "");
      return err(0x2a);
    }
    en->iNOff = static_cast<int32_t>(noff);
    en->iHOff = static_cast<int32_t>(hoff);
    // Ends with the last member, without padding behind it; complete_meta rounds the host size up.
    m->iHUnitSize = static_cast<uint32_t>(hoff + en->iHRealSize);
    m->iNUnitSize = static_cast<uint32_t>(noff + en->iNRealSize);
  }
  // complete_meta walks the entries by this count.
  m->iEntriesNum = mb.k + 1;
  return 0;
}

// refer or select: {unit, host offset, entry} of an integer member before this one
int member_path(Member& mb, bool select, const char* path) {
  YDRMetalib* lib = mb.b.lib;
  FILE* msg = mb.b.msg;
  const char* mn = meta_name(lib, mb.m);
  YDREntryLocation loc{0, 0, -1};
  int rc = ydr_resolve_entry_path(mb.m, &loc, mb.k, path);
  if (rc < 0 || loc.ptrEntry < 0) {
    if (select)
      fprintf(msg, "error:\t 自定义类型<name = %s>的成员元素<name = %s>的select属性值<%s>无效,请确定指定正确的元素数据路径，且路径中涉及的各元素不是指针或引用类型\n",
              mn, mb.name.c_str(), path);
    else
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的refer属性值<%s>无效，请确定指定正确的元素数据路径，且路径中涉及的各元素不是指针或引用类型\n",
              mn, mb.name.c_str(), path);
    return select ? err(0x26) : err(0x42);
  }
  // The location is an offset in the library, so the target may be an entry of another meta when
  // the path leads through a nested struct.
  YDREntry* target = static_cast<YDREntry*>(ydr_lib_ptr(lib, loc.ptrEntry));
  if (!is_sel_type(target->iType)) {
    if (select)
      fprintf(msg, "error:\t 自定义类型<name = %s>的成员元素<name = %s>的select属性值<%s>无效,\n", mn, mb.name.c_str(), path);
    else
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的refer属性值<%s>无效\n", mn, mb.name.c_str(), path);
    return select ? err(0x26) : err(0x42);
  }
  // the field must lie before this member in the record
  if (ydr_entry_meta(target) == mb.m ? target >= mb.en : loc.iHOff >= mb.en->iHOff) {
    // Entries of one meta lie in member order, so within mb.m their addresses are compared. The
    // address of an entry in a nested struct says nothing about that order, so its host offset is
    // used: for a member at 16, a target at 8 passes and one at 16 fails.
    if (select)
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的select属性值<%s>无效,必须是该元素的直接父元素包含的特定子元素",
              mn, mb.name.c_str(), path);
    else
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的refer属性值<%s>无效,必须是该元素的直接父元素包含的特定子元素\n",
              mn, mb.name.c_str(), path);
    return err(0x42);
  }
  if (target->iCount != 1) {
    if (select)
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的select属性值<%s>不能为数组\n", mn, mb.name.c_str(),
              path);
    else
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员元素<name = %s>的refer属性值<%s>不能为数组\n", mn, mb.name.c_str(),
              path);
    return err(0x42);
  }
  // member_end_checks reads a unit size of 0 as "no refer" or "no select", so the unit of the
  // target is what marks the link as set.
  YDRReferInfo info{target->iNUnitSize, loc.iHOff, loc.ptrEntry};
  if (select) {
    mb.en->stSelector = info;
  } else {
    // A refer is linked both ways: the target is flagged and its stRefer.ptrEntry leads back to
    // this member. The unit size in the target's stRefer is left alone, so this back link doesn't
    // make the target look like a member with a refer. A select leaves its target unchanged.
    mb.en->stRefer = info;
    target->wFlag |= YDR_ENTRY_FLAG_REFERED;
    target->stRefer.ptrEntry = data_off(lib, mb.en);
  }
  return 0;
}

int member_sizeinfo(Member& mb) {
  YDRMetalib* lib = mb.b.lib;
  FILE* msg = mb.b.msg;
  YDREntry* en = mb.en;
  const char* mn = meta_name(lib, mb.m);
  const char* v = nullptr;
  // The attribute is called sizeinfo in tag set 1 and target otherwise, where only members of
  // structs have it.
  if (mb.b.tagset == 1)
    v = attr(mb.e, "sizeinfo");
  else if (mb.m->iType == YDR_META_KIND_STRUCT)
    v = attr(mb.e, "target");
  if (!v) {
    // A string is given size information even without the attribute: a unit of 4 and the type row
    // of "int". Other members keep the unit size of 0 from build_member.
    if (is_string(en->iType)) {
      int row = ydr_get_type_index("int");
      en->stSizeInfo = YDRSizeInfo{-1, -1, 4, row};
    }
    return 0;
  }
  YDRSizeInfo si{-1, -1, 0, -1};
  int rc = ydr_sizeinfo_to_off(&si, mb.m, mb.k, v);
  if (rc < 0) {
    fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name=%s>sizeinfo属性值<%s>无效,其属性值只能为<tinyuint-uint>或者该元素的直接父元素包含的特定子元素成员的Path\n",
            mn, mb.name.c_str(), v);
    return rc;
  }
  // A type name fills in idxSizeType, while a path to a member leaves it at -1.
  bool is_path = si.idxSizeType < 0;
  // The value has already been parsed, so a malformed sizeinfo fails even on a fixed type; a valid
  // one is dropped with a warning.
  if ((is_fixed_builtin(en->iType) || en->iType == YDR_TYPE_VOID) && !is_composite(en->iType)) {
    fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name=%s>的存储空间是固定的，其sizeinfo属性被忽略\n", mn,
            mb.name.c_str());
    return 0;
  }
  if (is_string(en->iType) && is_path) {
    fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name=%s>为string类型，其sizeinfo属性值只能为<tinyuint-uint>\n", mn,
            mb.name.c_str());
    return err(0x43);
  }
  if (is_composite(en->iType) && en->ptrMeta >= 0) {
    YDRMeta* sub = ydr_lib_meta_at(lib, en->ptrMeta);
    // The size of a struct may be described by the struct or by the member that holds it, but not
    // by both.
    if (sub->stSizeType.iUnitSize != 0) {
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name=%s>对应的结构体<name=%s>已经指定了sizetype属性，此成员不能再指定sizeinfo属性了\n",
              mn, mb.name.c_str(), meta_name(lib, sub));
      return err(0x43);
    }
    std::string t = trimmed(v);
    // For an array of structs a path has to start at the element itself. "this" and "this.len"
    // pass in either case, while "thisx.len" doesn't, because the character after the fourth must
    // be a dot or the end.
    bool rooted = strncasecmp(t.c_str(), "this", 4) == 0 && (t[4] == 0 || t[4] == '.');
    if (is_path && en->iCount != 1 && !rooted) {
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name=%s>为复合类型数组，其sizeinfo属性值只能为<tinyuint-uint>或以当前元素为根的成员Path\n",
              mn, mb.name.c_str());
      return err(0x43);
    }
  }
  en->stSizeInfo = si;
  return 0;
}

// Runs last because it reads the unit sizes that refer and select have set. Besides its checks it
// marks members of fixed size and passes versions and ids on to the meta.
int member_end_checks(Member& mb) {
  YDRMetalib* lib = mb.b.lib;
  FILE* msg = mb.b.msg;
  YDREntry* en = mb.en;
  YDRMeta* m = mb.m;
  const char* mn = meta_name(lib, m);
  if (m->iType == YDR_META_KIND_UNION && en->iType == YDR_TYPE_UNION) {
    fprintf(msg, "\nerror:\t union类型<name = %s>不能再包含union成员<name = %s>", mn, mb.name.c_str());
    return err(0x20);
  }
  bool sized_string = is_string(en->iType) && en->iCustomHUnitSize > 0;
  // A variable array needs elements of a known size and a refer for their number. build_member
  // reads refer only for members of structs, so a union member with count 0 is refused here.
  if (en->iCount == 0) {
    if (is_string(en->iType) && !sized_string) {
      fprintf(msg, "error:\t %s结构的成员<name = %s>为不指定存储空间的字符串类型，不能为可变数组\n", mn, mb.name.c_str());
      return err(0x49);
    }
    if (en->stRefer.iUnitSize == 0) {
      fprintf(msg, "error:\t %s结构的成员<name = %s>为可变数组，必须通过refer属性确定其实际大小\n", mn, mb.name.c_str());
      return err(0x49);
    }
  }
  if (en->iType == YDR_TYPE_UNION && en->stSelector.iUnitSize == 0) {
    fprintf(msg, "error:\t %s结构的成员<name = %s>为union数据类型，没有select属性或select属性值无效\n", mn, mb.name.c_str());
    return err(0x26);
  }
  YDRMeta* sub = en->ptrMeta >= 0 ? ydr_lib_meta_at(lib, en->ptrMeta) : nullptr;
  // A string doesn't count as fixed even when its size is given, and a struct does only if its own
  // meta is fixed. version_indicator and complete_meta rely on this flag.
  bool fixed = en->iCount != 0 && en->stRefer.iUnitSize == 0 && !is_string(en->iType) && en->iType != YDR_TYPE_UNION &&
               (!is_composite(en->iType) || (sub && (sub->dwFlag & YDR_META_FLAG_FIXSIZE)));
  if (fixed) en->wFlag |= YDR_ENTRY_FLAG_FIXSIZE;
  // Sorting needs elements of equal size, so an order is refused on a variable meta and on a
  // string without a given size.
  if (en->chOrder != 0 && ((sub && (sub->dwFlag & YDR_META_FLAG_VARIABLE)) || (is_string(en->iType) && !sized_string))) {
    fprintf(msg, "error:\t %s结构的成员<name = %s>其类型为<%s>,此成员为单元存储空间不固定的数组，目前不支持对其进行排序\n", mn,
            mb.name.c_str(), type_name_of(en));
    return err(0x2d);
  }
  if (mb.b.tagset == 1) {
    // build_member starts iVersion at the base version of the meta, so this can fail only when the
    // member has a version attribute of its own.
    if (en->iVersion < m->iBaseVersion) {
      fprintf(msg, "error:\t %s结构的成员<name=%s>的版本<%d>不能比结构的基础版本<%d>低.\n", mn, mb.name.c_str(), en->iVersion,
              m->iBaseVersion);
      return err(0x5c);
    }
    if (sub && is_composite(en->iType) && en->iVersion < sub->iBaseVersion) {
      fprintf(msg, "error:\t %s结构的成员<name=%s>是复合数据类型<type=%s>,此成员的版本<%d>不能比其数据类型的基础版本<%d>低.\n", mn,
              mb.name.c_str(), meta_name(lib, sub), en->iVersion, sub->iBaseVersion);
      return err(0x5c);
    }
  }
  // The meta ends up with the highest version among its own and its members': a base of 1 and
  // members of 1, 3 and 2 give 3. iMaxSubID is gathered the same way from ids and upper bounds,
  // starting at -1.
  if (en->iVersion > m->iCurVersion) m->iCurVersion = en->iVersion;
  if ((en->wFlag & YDR_ENTRY_FLAG_HAVE_ID) && en->iID > m->iMaxSubID) m->iMaxSubID = en->iID;
  if ((en->wFlag & YDR_ENTRY_FLAG_HAVE_ID) && en->iMaxId > m->iMaxSubID) m->iMaxSubID = en->iMaxId;
  return 0;
}

// Sets the entry to its defaults and then runs the member_ steps in a fixed order: the type before
// the name check, count and size before the layout, and the layout before refer and select, which
// compare host offsets. The first failing step ends the member.
int build_member(Build& b, YDRMeta* m, int k, const yxml_element* e) {
  YDRMetalib* lib = b.lib;
  YDREntry* en = entry_at(m, k);
  memset(en, 0, sizeof *en);
  en->iCount = 1;
  en->iVersion = m->iBaseVersion;
  en->iType = -1;
  // A lower bound above the upper one is an empty range and means that no id was given;
  // complete_meta counts such members in a union.
  en->iMinId = 1;
  en->iMaxId = 0;
  en->iOffToMeta = YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * k;
  en->iID = en->ptrName = -1;
  en->iNOff = en->iHOff = -1;
  en->idxID = en->idxVersion = en->idxCount = en->idxType = en->idxCustomHUnitSize = -1;
  en->stSizeInfo = YDRSizeInfo{-1, -1, 0, -1};
  en->stRefer = YDRReferInfo{0, -1, -1};
  en->stSelector = YDRReferInfo{0, -1, -1};
  en->idxIO = en->ptrMeta = en->idxMaxId = en->idxMinId = -1;
  en->ptrDesc = en->ptrChineseName = en->ptrDefaultVal = en->ptrMacrosGroup = en->ptrCustomAttr = -1;
  en->reserved168[0] = en->reserved168[1] = en->reserved168[2] = -1;
  Member mb{b, m, en, k, e, {}};
  const char* mn = meta_name(lib, m);
  switch (read_name(attr(e, "name"), &mb.name)) {
    case kNameMissing:
    case kNameEmpty:
      fprintf(b.msg, "error:\t %s元素的第%d个子元素没有name属性或其值不能为空串.\n", mn, k + 1);
      return err(0x1b);
    case kNameLong:
      fprintf(b.msg, "error:复合数据(name:%s)的成员(name:%s)名字串太长，目前成员名最多支持%d个字符\n", mn, mb.name.c_str(),
              kNameMax);
      return err(0x6d);
    case kNameOk: break;
  }
  if (!store_text(lib, mb.name.data(), mb.name.size(), &en->ptrName)) {
    fprintf(b.msg, "error: 字符串缓冲区的剩余空间(%u)不够，不能存储复合数据(name:%s)成员的name属性(%s)\n", lib->dwFreeStrBuf, mn,
            mb.name.c_str());
    return err(0x1a);
  }
  int rc = member_type(mb);
  if (rc >= 0) rc = member_name_unique(mb);
  if (rc >= 0) rc = member_id(mb);
  if (rc < 0) return rc;
  const char* ver = attr(e, "version");
  if (ver) {
    int v = 0, idx = -1;
    rc = ydr_text_to_int(&v, &idx, lib, ver);
    if (rc < 0) {
      fprintf(b.msg, "\nerror:\t不正确的version属性值<version = %s>,如果此属性值为宏，请确定此宏已经定义.", ver);
      return rc;
    }
    en->iVersion = v;
    en->idxVersion = idx;
  }
  rc = store_desc(b, attr(e, "desc"), &en->ptrDesc);
  if (rc >= 0) rc = member_count_io(mb);
  if (rc >= 0 && b.tagset == 1) rc = member_set1(mb);
  if (rc >= 0) rc = member_layout(mb);
  if (rc < 0) return rc;
  // In a union a refer attribute is not looked at, and no message is printed for it.
  if (m->iType == YDR_META_KIND_STRUCT) {
    const char* refer = attr(e, "refer");
    if (refer) {
      rc = member_path(mb, false, refer);
      if (rc < 0) return rc;
    }
  }
  if (en->iType == YDR_TYPE_UNION) {
    const char* sel = attr(e, "select");
    if (sel) {
      rc = member_path(mb, true, sel);
      if (rc < 0) return rc;
    }
  }
  rc = member_sizeinfo(mb);
  if (rc < 0) return rc;
  return member_end_checks(mb);
}

// ---- struct attributes ----

int version_indicator(Build& b, YDRMeta* m, const char* value) {
  // Follows the path one name at a time and adds up the offsets, so "a.b" gives the offset of a in
  // m plus that of b in a. cur is the meta in which the next name is looked up.
  YDRMetalib* lib = b.lib;
  int minver = m->iBaseVersion;
  int32_t noff = 0, hoff = 0;
  YDRMeta* cur = m;
  const char* rest = value;
  bool first = true;
  int code = 0;
  YDREntry* last = nullptr;
  while (rest && !code) {
    char comp[YDR_NAME_LEN];
    const char* after = ydr_split_path(comp, sizeof comp, rest);
    // A null result means that no separator is left, so the remaining text is the last name; the
    // loop then ends because rest becomes null.
    if (!after) snprintf(comp, sizeof comp, "%s", rest);
    std::string c = trimmed(comp);
    rest = after;
    // A leading "this" stands for m itself and adds nothing. Further on in the path it is looked
    // up like any member name.
    if (first && ieq(c.c_str(), "this")) {
      first = false;
      continue;
    }
    first = false;
    // cur is null after a member of a built-in type, so a path that goes on behind an int, for
    // example, fails here.
    if (!cur) {
      code = err(0x36);
      break;
    }
    int idx = -1;
    if (ydr_get_entry_index_by_name(&idx, cur, c.c_str()) < 0 || idx < 0) {
      code = err(0x36);
      break;
    }
    YDREntry* en = entry_at(cur, idx);
    int highest = -1;
    // Members ahead of the version field must have a fixed size and must not be newer than the
    // field. Otherwise its offset would depend on the data or on the version that it is meant to
    // tell.
    for (int i = 0; i < idx; i++) {
      YDREntry* p = entry_at(cur, i);
      if (!(p->wFlag & YDR_ENTRY_FLAG_FIXSIZE)) code = err(0x4a);
      if (p->iVersion > highest) highest = p->iVersion;
    }
    if (code) break;
    if ((en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) || en->iVersion < highest) {
      code = err(0x36);
      break;
    }
    // The field can be reached only if every part of the path is present, so the highest version
    // counts: a base of 1 with parts of versions 2 and 4 gives 4.
    if (en->iVersion > minver) minver = en->iVersion;
    noff += en->iNOff;
    hoff += en->iHOff;
    last = en;
    cur = en->ptrMeta >= 0 ? ydr_lib_meta_at(lib, en->ptrMeta) : nullptr;
  }
  // last is still null when the path is just "this", so this test also protects the use of last
  // below.
  if (!code && (!last || last->iCount != 1 || last->stRefer.iUnitSize != 0 || !is_sel_type(last->iType)))
    code = err(0x4a);
  if (code) {
    // The caller gets one code for all failures; the inner codes only decide whether the longer
    // explanation is printed.
    fprintf(b.msg, "\nerror:\t 自定义类型<name = %s>的versionindicator属性值<%s>无效\n", meta_name(lib, m), value);
    if (code == err(0x36)) {
      fprintf(b.msg, "根据其属性值无法定位到指定元素,请确定指定正确的元素数据路径，且路径中涉及的各元素不是指针或引用类型.\n");
      fprintf(b.msg, "其指向成员的数据类型只能为<char-uint>,且此元素不能为数组,此成员前面的成员存储空间必须是固定的\n");
    }
    return err(0x35);
  }
  m->stVersionIndicator = YDRVersionIndicator{noff, hoff, last->iNUnitSize};
  m->iVersionIndicatorMinVer = minver;
  return 0;
}

// Called after the members are built, because versionindicator, sizeinfo and sortkey name them by
// path.
int struct_attrs(Build& b, YDRMeta* m, const yxml_element* e) {
  YDRMetalib* lib = b.lib;
  const char* mn = meta_name(lib, m);
  int rc = 0;
  if (m->iType == YDR_META_KIND_STRUCT) {
    const char* sz = attr(e, "size");
    if (sz) {
      int v = 0, idx = -1;
      if (ydr_text_to_int(&v, &idx, lib, sz) < 0 || v <= 0) {
        fprintf(b.msg, "error:\t 元素<name = %s>的size属性值<%s>无效,请确定其值是正整数或已定义的宏\n", mn, sz);
        return err(0x33);
      }
      // Only noted here; complete_meta compares it with the size that the members really need.
      m->iCustomHUnitSize = v;
      m->idxCustomHUnitSize = idx;
    }
    const char* vi = attr(e, "versionindicator");
    if (vi) {
      rc = version_indicator(b, m, vi);
      if (rc < 0) return rc;
    }
  }
  if (m->iType == YDR_META_KIND_STRUCT || b.tagset == 0) {
    const char* st = attr(e, "sizeinfo");
    // For a struct, sizeinfo comes first and sizetype is the fallback. A union gets here only in
    // tag set 0, and just its sizetype is read.
    if (!st || m->iType != YDR_META_KIND_STRUCT) st = attr(e, "sizetype");
    if (st) {
      YDRSizeInfo si{-1, -1, 0, -1};
      // The -1 takes the place of the member index that member_sizeinfo passes, since this
      // information belongs to the meta as a whole.
      rc = ydr_sizeinfo_to_off(&si, m, -1, st);
      if (rc < 0) {
        fprintf(b.msg, "\nerror:\t 自定义类型<name = %s>的sizetype属性值<%s>无效,其属性值只能为<tinychar-uint>或当前元素的子元素成员的Path\n",
                mn, st);
        return rc;
      }
      m->stSizeType = si;
    }
  }
  if (b.tagset == 1 && m->iType == YDR_META_KIND_STRUCT) {
    const char* sk = attr(e, "sortkey");
    if (sk) {
      int out[3] = {-1, -1, -1};
      if (ydr_sortkey_path_to_off(out, m, sk) < 0) {
        fprintf(b.msg, "\nerror:\t %s的sortkey属性值<%s>无效，其属性值只能是当前元素为根的子元素,请确定指定正确的元素数据路径，且路径中涉及的各元素不是指针或引用类型",
                mn, sk);
        return err(0x25);
      }
      m->stSortKey = YDRSortKeyInfo{out[0], out[1], out[2]};
    }
    rc = table_struct_attrs(b, m, e);
  }
  return rc;
}

// Settles the final size and alignment, derives the flags from the members, and sets
// YDR_META_FLAG_RESOLVED only when everything has passed. That flag is what lets other metas hold
// this one by value.
int complete_meta(Build& b, YDRMeta* m) {
  YDRMetalib* lib = b.lib;
  FILE* msg = b.msg;
  const char* mn = meta_name(lib, m);
  if (m->iBaseVersion < 0) {
    fprintf(msg, "error:\t 自定义类型<name = %s>指定的version属性<%d>不能为负数\n", mn, m->iBaseVersion);
    return err(0x5c);
  }
  if (m->iCustomHUnitSize > 0) {
    if (static_cast<uint32_t>(m->iCustomHUnitSize) < m->iHUnitSize) {
      fprintf(msg, "error:\t 自定义类型<name = %s>指定的存储空间<%u>不能比实际需要的存储空间<%u>小\n", mn,
              static_cast<unsigned>(m->iCustomHUnitSize), m->iHUnitSize);
      return err(0x33);
    }
    m->iHUnitSize = static_cast<uint32_t>(m->iCustomHUnitSize);
  }
  // The alignment that the members ask for is limited by the align attribute: 8 asked for and 4
  // allowed gives 4.
  int align = std::min(m->iValidAlign, m->iCustomAlign);
  if (align < 1) align = 1;
  m->iValidAlign = align;
  // Rounding up keeps the elements of an array aligned: 13 bytes at alignment 4 become (13 + 3) /
  // 4 * 4 = 16. A size from the size attribute is rounded too, so 10 becomes 12.
  uint64_t rounded = (static_cast<uint64_t>(m->iHUnitSize) + align - 1) / align * align;
  if (rounded > 0x7fffffffull) return err(0x33);
  m->iHUnitSize = static_cast<uint32_t>(rounded);
  int n = m->iEntriesNum;
  bool is_struct = m->iType == YDR_META_KIND_STRUCT;
  bool fixed = true;
  int no_range = 0;
  for (int k = 0; k < n; k++) {
    YDREntry* en = entry_at(m, k);
    const char* en_name = entry_name(lib, en);
    if (!(en->wFlag & YDR_ENTRY_FLAG_FIXSIZE)) fixed = false;
    if (en->iMinId > en->iMaxId) no_range++;
    // In a struct only the last member may vary in size, because the offsets of later ones are
    // fixed. The members of a union all start at 0, so their position doesn't matter.
    if (en->iCount == 0) {
      m->dwFlag |= YDR_META_FLAG_VARIABLE;
      if (is_struct && k != n - 1) {
        fprintf(msg, "error:\t 非union类型<name = %s>只能最后一个成员<%d>为可变数组,但第%d个成员<name = %s>就不符合此约束\n", mn,
                n, k + 1, en_name);
        return err(0x6b);
      }
    }
    // A string without a given size is variable in itself, so it can't also be an array: the
    // second element would have no fixed place.
    if (is_string(en->iType) && en->iCustomHUnitSize <= 0) {
      m->dwFlag |= YDR_META_FLAG_VARIABLE;
      if (is_struct && k != n - 1) {
        fprintf(msg, "error:\t 非union类型<name = %s>只能最后一个成员<%d>为没有指定size的string类型,但第%d个成员<name = %s>就不符合此约束\n",
                mn, n, k + 1, en_name);
        return err(0x6c);
      }
      if (en->iCount != 1) {
        fprintf(msg, "error:\t 自定义类型<name = %s>的第%d个成员<name = %s>存储空间是可变的，因此此成员不能为数组<count:%d>\n", mn,
                k + 1, en_name, en->iCount);
        return err(0x6c);
      }
    }
    // Pointers and references are skipped because they take 4 bytes here, however large or
    // variable their target is.
    if (is_composite(en->iType) && en->ptrMeta >= 0 && !(en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) {
      YDRMeta* sub = ydr_lib_meta_at(lib, en->ptrMeta);
      if (sub->stSizeType.iUnitSize != 0 && en->stSizeInfo.iUnitSize != 0) {
        fprintf(msg, "error:\t 自定义类型<name = %s>的第%d个成员<name = %s>指定sizeinfo/target属性，但同时此成员指向的结构又指定了sizetype属性，目前不支持这种情况\n",
                mn, k + 1, en_name);
        return err(0x36);
      }
      // Being variable passes upwards: a struct that ends in a variable struct is variable too and
      // is held to the same rules where it is used.
      if (sub->dwFlag & YDR_META_FLAG_VARIABLE) {
        m->dwFlag |= YDR_META_FLAG_VARIABLE;
        if (is_struct && k != n - 1) {
          fprintf(msg, "error:\t 自定义类型<name = %s>的第%d个成员<name = %s>存储空间是可变的，但此成员不是最后一个成员<%d>\n", mn,
                  k + 1, en_name, n);
          return err(0x2a);
        }
        if (en->iCount != 1) {
          fprintf(msg, "error:\t 自定义类型<name = %s>的第%d个成员<name = %s>存储空间是可变的，因此此成员不能为数组<count:%d>\n", mn,
                  k + 1, en_name, en->iCount);
          return err(0x2a);
        }
      }
    }
  }
  // One member that is not fixed withholds this flag. It is not the opposite of
  // YDR_META_FLAG_VARIABLE: a meta with a sized string and otherwise fixed members has neither.
  if (fixed) m->dwFlag |= YDR_META_FLAG_FIXSIZE;
  // A union may have at most one member without an id range: no_range of 0 or 1 passes, 2 fails.
  if (!is_struct && no_range > 1) {
    fprintf(msg, "error:\t union类型<name = %s>的子元素只能有且仅有一个可以没有id/(maxid,minid)属性\n", mn);
    return err(0x29);
  }
  int rc = table_complete(b, m);
  if (rc < 0) return rc;
  m->dwFlag |= YDR_META_FLAG_RESOLVED;
  return 0;
}

}  // namespace

// Builds the members in document order, then the attributes that refer to them by path, then the
// table indexes, and finishes with complete_meta. The first error stops the work, so a failed meta
// is left without YDR_META_FLAG_RESOLVED.
int build_meta_body(Build& b, YDRMeta* m, const yxml_element* e) {
  const char* member_tag = b.tagset == 0 ? "item" : "entry";
  const int slots = (m->ptrPrimayKey - YDR_META_HEAD_SIZE) / YDR_ENTRY_SIZE;  // entries the record has room for
  int k = 0;
  for (yxml_element* c = first_child(e); c; c = next_sibling(c)) {
    if (ieq(tag(c), member_tag)) {
      // Keeps build_member from writing past the entries into the key area when there are more
      // children than slots.
      if (k >= slots) return err(0x19);
      int rc = build_member(b, m, k, c);
      if (rc < 0) return rc;
      // k counts members only, so index or unknown elements between them leave no gaps in the
      // entries.
      k++;
    } else if (ieq(tag(c), "index")) {
      // Index elements are passed over here. For structs in tag set 1, table_indexes is called
      // once all members are in place.
      if (m->iType == YDR_META_KIND_UNION)
        fprintf(b.msg, "\nwarning:\t 自定义类型<union name = %s>包含无意义的成员<tag = %s>\n", meta_name(b.lib, m), tag(c));
    } else {
      fprintf(b.msg, "\nwarning:\t 自定义类型<struct name = %s>包含无效的成员<tag = %s>定义，请使用标签<%s>或<%s>来定义成员\n",
              meta_name(b.lib, m), tag(c), member_tag, "index");
    }
  }
  if (k == 0) {
    fprintf(b.msg, "\nerror:\t 自定义类型《name = %s> 没有包含任何\"%s\"子元素成员", meta_name(b.lib, m), member_tag);
    return err(0x41);
  }
  int rc = struct_attrs(b, m, e);
  if (rc >= 0 && b.tagset == 1 && m->iType == YDR_META_KIND_STRUCT) rc = table_indexes(b, m, e);
  if (rc >= 0) rc = complete_meta(b, m);
  return rc;
}

}  // namespace ydrxml
