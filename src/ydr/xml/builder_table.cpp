// Metalib builder: the table-mapping attributes of structs and members
// (primary key, indexes, table splitting, dependent structs, expansion).
#include <functional>

#include "ydr/xml/desc_common.h"

namespace ydrxml {

namespace {

// Fills in the database-table side of a struct's metadata from its XML attributes, writing flags,
// offsets and rows straight into records whose room was reserved beforehand. table_member_attrs
// sets flag bits on one entry; table_struct_attrs resolves keys, split settings and the depended
// struct; table_indexes lays out index and column rows; table_complete then checks the combined
// result or takes the key over from the depended struct. They share the YDRMeta record and the
// reservation in Build, so members must exist before paths to them are resolved, and
// table_complete needs the struct attributes already stored. Failures return a negative code,
// usually after a message to b.msg.
const char* mname(YDRMetalib* lib, const YDRMeta* m) { return str_at(lib, m->ptrName); }
const char* ename(YDRMetalib* lib, const YDREntry* e) { return str_at(lib, e->ptrName); }
bool is_ptr(const YDREntry* e) { return (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) != 0; }
bool expanded(const YDREntry* e) { return (e->chDBFlag & YDR_ENTRY_DB_EXTENDTOTABLE) != 0; }
// Yields null for a member whose ptrMeta is negative, so callers must test the result before
// descending into it.
YDRMeta* sub_meta(YDRMetalib* lib, const YDREntry* e) {
  return e->ptrMeta >= 0 ? ydr_lib_meta_at(lib, e->ptrMeta) : nullptr;
}

// Looks at direct members only and returns the position of the first exact match, or -1.
// Descending through a dotted path is left to the callers, which call this once per component.
int find_member(YDRMetalib* lib, YDRMeta* m, const std::string& name) {
  for (int i = 0; i < m->iEntriesNum; i++)
    if (name == ename(lib, entry_at(m, i))) return i;
  return -1;
}

// Splits a dotted path, trims each component and drops a leading "this": "this.pos.x" gives
// {"pos", "x"}. A path of just "this" gives an empty list, which callers must reject. An empty
// path does not: it gives one empty component, which then goes through the member lookup like any
// other name.
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    size_t d = path.find('.', p);
    out.push_back(trimmed(path.substr(p, d == std::string::npos ? std::string::npos : d - p).c_str()));
    if (d == std::string::npos) break;
    p = d + 1;
  }
  if (!out.empty() && ieq(out[0].c_str(), "this")) out.erase(out.begin());
  return out;
}

// a key path (primary key, split key): host offset summed along the path
// and the last member; components before the last must be expanded struct
// members of count 1
int key_path(Build& b, YDRMeta* m, const char* attrname, const char* whole, const std::string& path, int32_t* hoff,
             YDREntry** last, bool* msg_written) {
  // Offsets add up on the way down: for "pos.x" with pos at 8 and x at 4 inside it, the result is
  // 12. The outputs are written only when the last component is reached, so they keep the caller's
  // values on failure. Error 0x61 is the one case that prints its own message and sets
  // msg_written; for the others, reporting is up to the caller.
  YDRMetalib* lib = b.lib;
  std::vector<std::string> parts = path_parts(path);
  if (parts.empty()) return err(0x3e);
  YDRMeta* cur = m;
  int32_t off = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!cur) return err(0x3e);
    int idx = find_member(lib, cur, parts[i]);
    if (idx < 0) return err(0x3e);
    YDREntry* en = entry_at(cur, idx);
    // A pointer or reference holds its target outside the struct, so a summed host offset could
    // not describe anything behind it. This applies to the last component too.
    if (is_ptr(en)) return err(0x3e);
    off += en->iHOff;
    if (i + 1 < parts.size()) {
      if (en->ptrMeta < 0) return err(0x3e);
      // An array has no single offset for its inner members and a member that is not expanded
      // contributes no columns of its own, so neither can be passed through.
      if (!expanded(en) || en->iCount > 1) {
        fprintf(b.msg, "error:\t 存储结构<name = %s>的属性<%s=%s>目前只支持定义在可扩展的结构体非数组成员之中,而成员<name=%s>不符合此此约定.\n",
                mname(lib, m), attrname, whole, ename(lib, en));
        *msg_written = true;
        return err(0x61);
      }
      cur = sub_meta(lib, en);
    } else {
      *hoff = off;
      *last = en;
    }
  }
  return 0;
}

// Number of primary key rows set aside for this struct. A struct with no entry in key_room has
// room for 0 rows, so the first key member given to it is refused.
int32_t reserved_key_rows(Build& b, YDRMeta* m) {
  auto f = b.key_room.find(m->ptrMeta);
  return f == b.key_room.end() ? 0 : f->second;
}

// The key rows lie inside the meta record itself, ptrPrimayKey bytes from its start. Nothing here
// checks bounds: compare the index with reserved_key_rows before writing.
YDRPrimaryKeyRow* key_rows(YDRMeta* m) {
  return reinterpret_cast<YDRPrimaryKeyRow*>(reinterpret_cast<char*>(m) + m->ptrPrimayKey);
}

// the names a member yields when expanded members are replaced by their own
// members (depth-first, at most 32 levels)
int expanded_names(YDRMetalib* lib, YDREntry* en, int depth, std::vector<std::pair<std::string, YDREntry*>>* out) {
  // The limit ends the recursion with an error instead of letting a very deep nesting exhaust the
  // stack. Callers start at depth 1.
  if (depth > YDR_MAX_LEVEL) return err(0x04);
  YDRMeta* sub = sub_meta(lib, en);
  // A member that is not expanded, or has no meta to expand, counts under its own name. An
  // expanded one adds only the names below it, never its own.
  if (!expanded(en) || !sub) {
    out->push_back({ename(lib, en), en});
    return 0;
  }
  for (int i = 0; i < sub->iEntriesNum; i++) {
    YDREntry* c = entry_at(sub, i);
    // Pointer members inside an expanded struct yield no name. The test covers nested members
    // only; the entry passed in by the caller is not tested.
    if (is_ptr(c)) continue;
    int rc = expanded_names(lib, c, depth + 1, out);
    if (rc < 0) return rc;
  }
  return 0;
}

// a member of that name in a struct, found depth-first through expanded members
YDREntry* find_expanded(YDRMetalib* lib, YDRMeta* m, const std::string& name, int32_t base, int32_t* hoff, int depth) {
  // Running past the depth limit looks the same as not finding the name; no error code is produced
  // here.
  if (depth > YDR_MAX_LEVEL) return nullptr;
  for (int i = 0; i < m->iEntriesNum; i++) {
    YDREntry* c = entry_at(m, i);
    if (is_ptr(c)) continue;
    YDRMeta* sub = sub_meta(lib, c);
    // An expanded member is searched but its own name is not compared, so only names that survive
    // expansion can match. base carries the offset of the enclosing struct: with base 8 and a
    // member at 4, *hoff becomes 12. The first match in declaration order wins, and *hoff is
    // untouched if there is none.
    if (expanded(c) && sub) {
      YDREntry* r = find_expanded(lib, sub, name, base + c->iHOff, hoff, depth + 1);
      if (r) return r;
    } else if (name == ename(lib, c)) {
      *hoff = base + c->iHOff;
      return c;
    }
  }
  return nullptr;
}

// Returns 1 or 0 for the two accepted words and a negative code otherwise, so callers must test
// for < 0 before using the result as a flag. fmt must contain exactly two %s, the member name
// first and then the rejected value.
int read_bool(Build& b, const char* v, int code, const char* fmt, const char* member) {
  if (ieq(v, "true")) return 1;
  if (ieq(v, "false")) return 0;
  fprintf(b.msg, fmt, member, v);
  return err(code);
}

}  // namespace

// An absent attribute leaves its bit as it was, while an explicit "false" clears it. The bits are
// tested later by table_complete, for instance when it refuses a unique column inside a joint key.
int table_member_attrs(Build& b, YDRMeta* /*m*/, YDREntry* en, const yxml_element* e) {
  const char* name = ename(b.lib, en);
  const char* u = attr(e, "unique");
  if (u) {
    int v = read_bool(b, u, 0x22, "\nerror:\t entry元素<name = %s>的unique属性值<%s>无效,其值为\"false\"或者\"true\"\n", name);
    if (v < 0) return v;
    if (v)
      en->chDBFlag |= YDR_ENTRY_DB_UNIQUE;
    else
      en->chDBFlag &= static_cast<uint8_t>(~YDR_ENTRY_DB_UNIQUE);
  }
  const char* nn = attr(e, "notnull");
  if (nn) {
    int v = read_bool(b, nn, 0x23, "error:\t entry元素<name = %s>的notnull属性值<%s>无效,其值为\"false\"或者\"true\"\n", name);
    if (v < 0) return v;
    if (v)
      en->chDBFlag |= YDR_ENTRY_DB_NOTNULL;
    else
      en->chDBFlag &= static_cast<uint8_t>(~YDR_ENTRY_DB_NOTNULL);
  }
  return 0;
}

// Handles each attribute only if present and stops at the first error, so values stored before
// that point remain in the record. Checks that depend on several attributes together, such as a
// split factor without a split key, are left to table_complete.
int table_struct_attrs(Build& b, YDRMeta* m, const yxml_element* e) {
  YDRMetalib* lib = b.lib;
  FILE* msg = b.msg;
  const char* sn = mname(lib, m);
  // primarykey
  const char* pk = attr(e, "primarykey");
  if (pk) {
    int room = reserved_key_rows(b, m);
    // Each listed path becomes one key row, in the order written; later code walks the rows in
    // this order.
    for (const std::string& part : split_list(pk)) {
      int32_t hoff = 0;
      YDREntry* en = nullptr;
      bool written = false;
      int rc = key_path(b, m, "primarykey", pk, part, &hoff, &en, &written);
      if (rc < 0) {
        // key_path reports 0x61 itself, so the general message is printed only when nothing has
        // been written yet. That code is passed on unchanged; the other path errors are folded
        // into 0x38.
        if (!written)
          fprintf(msg, "error:\t 结构<name = %s>的%s属性值<%s>无效,请确定其值是用','分隔开的<entry>类型的子成员名.\n", sn,
                  "primarykey", part.c_str());
        return rc == err(0x61) ? rc : err(0x38);
      }
      if (en->iType == YDR_TYPE_STRUCT || en->iType == YDR_TYPE_UNION) {
        fprintf(msg, "error:\t 结构<name = %s>的primarykey属性值<%s>无效,目前不支持使用复合类型成员作主键\n", sn, pk);
        return err(0x38);
      }
      // An array may be a key member only if its type number is 2 to 4. A count of 16 with type 3
      // passes, the same count with type 5 fails, and with count 1 this test does not apply.
      if (en->iCount >= 2 && (en->iType < 2 || en->iType > 4)) {
        fprintf(msg, "error:\t 结构<name = %s>的primarykey属性值<%s>无效,除char，byte数组外，目前不支持其他类型的数组成员作为主键.\n",
                sn, pk);
        return err(0x38);
      }
      // Must come before the row is written: the rows are followed by other parts of the same
      // record, which one row too many would overwrite.
      if (m->nPrimayKeyMemberNum >= room) {
        fprintf(msg, "error:\t 存储结构<name = %s>的primarykey属性值<%s>时剩余空间不够,目前已存储了%d个主键元素.\n", sn, pk,
                m->nPrimayKeyMemberNum);
        return err(0x38);
      }
      // Keeps the offset from the start of the outer struct next to the entry's own location. For
      // a nested key the entry alone would not do, since its iHOff is relative to its direct
      // parent.
      key_rows(m)[m->nPrimayKeyMemberNum] = YDRPrimaryKeyRow{hoff, data_off(lib, en)};
      m->nPrimayKeyMemberNum++;
      en->chDBFlag |= YDR_ENTRY_DB_PRIMARYKEY;
    }
  }
  // splittablefactor
  const char* sf = attr(e, "splittablefactor");
  if (sf) {
    std::string v = trimmed(sf);
    if (v.size() > static_cast<size_t>(kNameMax)) v.resize(kNameMax);
    int f = 0, idx = -1;
    // The factor may be a number or a macro name, and idx is stored beside the value, staying -1
    // unless the conversion sets it. Zero is accepted here; table_complete demands a split key
    // only for a factor above 0.
    if (ydr_text_to_int(&f, &idx, lib, v.c_str()) < 0 || f < 0) {
      fprintf(msg, "error:\t 元素<name = %s>的splittablefacotr属性值<%s>无效,请确定其值是正整数或已定义的宏\n", sn, sf);
      return err(0x37);
    }
    m->iSplitTableFactor = f;
    m->idxSplitTableFactor = idx;
  }
  // splittablekey
  const char* sk = attr(e, "splittablekey");
  if (sk) {
    int32_t hoff = 0;
    YDREntry* en = nullptr;
    bool written = false;
    // Unlike primarykey, the value is taken as one path and not split at commas, so a table has a
    // single split key.
    int rc = key_path(b, m, "splittablekey", sk, trimmed(sk), &hoff, &en, &written);
    if (rc < 0) return rc;
    if (en->iType == YDR_TYPE_STRUCT || en->iType == YDR_TYPE_UNION) {
      fprintf(msg, "error:\t 结构<name = %s>的splittablekey属性值<%s>无效,请确定其值是当前结构的子元素且其类型只能是基本数据类型.\n",
              sn, sk);
      return err(0x37);
    }
    m->iSplitTableKeyHOff = hoff;
    m->ptrSplitTableKeyEntry = data_off(lib, en);
  }
  // splittablerule
  const char* sr = attr(e, "splittablerule");
  if (sr) {
    std::string v = trimmed(sr);
    if (v.size() > 255) v.resize(255);
    if (!ieq(v.c_str(), "modulebyfactor")) {
      fprintf(msg, "error:\t struct元素<name = %s>的splittablerule属性值<%s>无效,目前只支持\"%s\"规则\n", sn, sr,
              "modulebyfactor");
      return err(0x3b);
    }
    m->nSplitTableRule = 1;
  }
  // strictinput
  const char* si = attr(e, "strictinput");
  if (si) {
    int v = ieq(si, "true") ? 1 : ieq(si, "false") ? 0 : -1;
    if (v < 0) {
      fprintf(msg, "error:\t 结构体<name = %s>的strictinput属性值<%s>无效,其值为\"false\"或者\"true\"\n", sn, si);
      return err(0x3c);
    }
    if (v) m->dwFlag |= YDR_META_FLAG_STRICT_INPUT;
  }
  // dependonstruct
  const char* dep = attr(e, "dependonstruct");
  if (dep) {
    std::string v = trimmed(dep);
    if (v.size() > static_cast<size_t>(kNameMax)) v.resize(kNameMax);
    YDRMeta* d = ydr_get_meta_by_name_linear(lib, v.c_str());
    // The target must exist, differ from this struct, be a struct and already be resolved. The
    // comparisons below read its members' sizes and types, which therefore have to be final.
    if (!d || d == m || d->iType != YDR_META_KIND_STRUCT || !(d->dwFlag & YDR_META_FLAG_RESOLVED)) {
      fprintf(msg, "error:\t 结构体<name = %s>的dependonstruc属性值<%s>无效,其值必须为之前已经定义struct元数据的名字。\n", sn, dep);
      return err(0x3d);
    }
    std::vector<std::pair<std::string, YDREntry*>> names;
    for (int i = 0; i < m->iEntriesNum; i++) {
      YDREntry* en = entry_at(m, i);
      if (is_ptr(en)) continue;
      int rc = expanded_names(lib, en, 1, &names);
      if (rc < 0) return rc;
    }
    // The check runs one way: every expanded member of this struct needs a counterpart in the
    // depended one, which may have more. Names are matched after expansion, so the nesting may
    // differ as long as count, real size, type and meta agree.
    for (auto& nm : names) {
      int32_t hoff = 0;
      YDREntry* other = find_expanded(lib, d, nm.first, 0, &hoff, 1);
      YDREntry* en = nm.second;
      const char* dn = mname(lib, d);
      if (!other) {
        fprintf(msg, "error:\t 结构体<name = %s>的指定dependonstruc属性值<%s>，因此结构体<name = %s>中定义的成员必须是在结构体<name = %s>中定义的\n",
                sn, dep, sn, dn);
        return err(0x3d);
      }
      if (other->iCount != en->iCount) {
        fprintf(msg, "error:\t 结构体<name = %s>指定了dependonstruc，其成员<name=%s>的count属性值<%d>必须与依赖结构体<name = %s>对应成员的count属性值<%d>相同\n",
                sn, nm.first.c_str(), en->iCount, dn, other->iCount);
        return err(0x3d);
      }
      if (other->iHRealSize != en->iHRealSize) {
        fprintf(msg, "error:\t 结构体<name = %s>指定了dependonstruc，其成员<name=%s>的存储空间<%u>必须与依赖结构体<name = %s>对应成员的存储空间<%u>相同\n",
                sn, nm.first.c_str(), en->iHRealSize, dn, other->iHRealSize);
        return err(0x3d);
      }
      if (other->iType != en->iType || other->ptrMeta != en->ptrMeta) {
        fprintf(msg, "error:\t 结构体<name = %s>指定了dependonstruc，其成员<name=%s>的数据类型<%d>必须与依赖结构体<name = %s>对应成员的数据类型<%d>相同\n",
                sn, nm.first.c_str(), en->iType, dn, other->iType);
        return err(0x3d);
      }
    }
    // Stored only after all members have matched. A value of 0 or more makes table_complete take
    // the key from the depended struct instead of checking this one's own.
    m->ptrDependonStruct = d->ptrMeta;
  }
  // uniqueentryname
  const char* ue = attr(e, "uniqueentryname");
  if (ue) {
    int v = ieq(ue, "true") ? 1 : ieq(ue, "false") ? 0 : -1;
    if (v < 0) {
      fprintf(msg, "error:\t 结构体元素<name = %s>的%s属性值<%s>无效,其值为\"false\"或者\"true\"\n", sn, "uniqueentryname", ue);
      return err(0x66);
    }
    // The stored flag is the inverse of the attribute: "false" sets it and switches off the
    // duplicate name check in table_complete, while "true" changes nothing.
    if (!v) m->dwFlag |= YDR_META_FLAG_NOT_UNIQUE_ENTRY_NAME;
  }
  return 0;
}

// Works in two passes over the index children. The first counts indexes and columns to fix the
// layout, the second fills the rows. The record then holds the reserved key rows, all index rows
// and all column rows in that order, so the counts must be known before anything is written.
int table_indexes(Build& b, YDRMeta* m, const yxml_element* e) {
  YDRMetalib* lib = b.lib;
  FILE* msg = b.msg;
  const char* sn = mname(lib, m);
  int count = 0, columns = 0;
  for (yxml_element* c = first_child(e); c; c = next_sibling(c)) {
    if (!ieq(tag(c), "index")) continue;
    count++;
    columns += static_cast<int>(split_list(attr(c, "column")).size());
  }
  if (count == 0) return 0;
  char* base = reinterpret_cast<char*>(m);
  // Uses the reserved number of key rows, not the number in use, so the index rows stay clear of
  // keys added later. With 2 reserved key rows and 3 indexes, the columns start 2 key rows and 3
  // index rows after ptrPrimayKey.
  int32_t idx_off = m->ptrPrimayKey + YDR_INDEX_ROW_SIZE * reserved_key_rows(b, m);
  int32_t col_off = idx_off + YDR_META_INDEX_SIZE * count;
  // the record reserved exactly this room: never write beyond it
  if (static_cast<uint64_t>(col_off) + YDR_INDEX_COLUMN_SIZE * static_cast<uint64_t>(columns) > m->iMemSize) return err(0x39);
  m->ptrIndex = idx_off;
  m->ptrColumn = col_off;
  int pos = 0;
  int col_used = 0;
  for (yxml_element* c = first_child(e); c; c = next_sibling(c)) {
    if (!ieq(tag(c), "index")) continue;
    pos++;
    const char* raw = attr(c, "name");
    std::string name = trimmed(raw);
    if (name.empty()) {
      fprintf(msg, "error:\t %s元素的第%d个子元素没有name属性或其值不能为空串.\n", sn, pos);
      return err(0x1b);
    }
    if (name.size() > static_cast<size_t>(kNameMax)) {
      fprintf(msg, "error:复合数据(name:%s)的成员(name:%s)名字串太长，目前成员名最多支持%d个字符\n", sn, name.c_str(), kNameMax);
      return err(0x6d);
    }
    // Only rows already completed are compared, because iIndexesNum grows at the end of each
    // round. The current index can therefore not clash with itself.
    for (int i = 0; i < m->iIndexesNum; i++) {
      YDRMetaIndex* o = reinterpret_cast<YDRMetaIndex*>(base + idx_off + YDR_META_INDEX_SIZE * i);
      if (name == str_at(lib, o->ptrName)) {
        fprintf(msg, "error:\t %s元素存在两个名字<name = %s>相同的index成员.\n", sn, name.c_str());
        return err(0x1c);
      }
    }
    YDRMetaIndex* ix = reinterpret_cast<YDRMetaIndex*>(base + idx_off + YDR_META_INDEX_SIZE * m->iIndexesNum);
    memset(ix, 0, sizeof *ix);
    ix->reserved20[2] = ix->reserved20[3] = -1;  // words 8 and 9
    if (!store_text(lib, name.data(), name.size(), &ix->ptrName)) {
      fprintf(msg, "error: 字符串缓冲区的剩余空间(%u)不够，不能存储复合数据(name:%s)成员的name属性(%s)\n", lib->dwFreeStrBuf, sn,
              name.c_str());
      return err(0x1a);
    }
    // Without a version attribute the index takes the struct's base version.
    int ver = m->iBaseVersion, vidx = -1;
    const char* v = attr(c, "version");
    if (v && ydr_text_to_int(&ver, &vidx, lib, v) < 0) {
      fprintf(msg, "\nerror:\t不正确的version属性值<version = %s>,如果此属性值为宏，请确定此宏已经定义.", v);
      return err(0x10);
    }
    ix->reserved0 = ver;
    ix->reserved8 = idx_off + YDR_META_INDEX_SIZE * m->iIndexesNum;  // the record's offset within the meta
    // All indexes share one column area, each taking a consecutive run. If the first index used 2
    // columns, the second starts 2 column rows after col_off.
    ix->ptrColumns = col_off + YDR_INDEX_COLUMN_SIZE * col_used;
    const char* colv = attr(c, "column");
    for (const std::string& part : split_list(colv)) {
      std::vector<std::string> parts = path_parts(part);
      YDRMeta* cur = m;
      int32_t off = 0;
      YDREntry* en = nullptr;
      bool bad = parts.empty();
      for (size_t i = 0; i < parts.size() && !bad; i++) {
        int k = cur ? find_member(lib, cur, parts[i]) : -1;
        if (k < 0) {
          bad = true;
          break;
        }
        en = entry_at(cur, k);
        if (is_ptr(en)) {
          bad = true;
          break;
        }
        off += en->iHOff;
        YDRMeta* sub = sub_meta(lib, en);
        bool last = i + 1 == parts.size();
        // Components before the last must be expanded structs, while the last must not be one: an
        // expanded struct is replaced by its members and has no column of its own to index.
        if (!last && (!expanded(en) || !sub)) {
          fprintf(msg, "error:\t column属性指定的路径%s经过了一个不可扩展的<%s>类型的entry <name = %s>\n", part.c_str(),
                  sub ? mname(lib, sub) : "", ename(lib, en));
          bad = true;
        } else if (last && expanded(en) && sub) {
          fprintf(msg, "error:\t column属性指定的路径%s经过了一个可扩展的<%s>类型的entry <name = %s>\n", part.c_str(),
                  mname(lib, sub), ename(lib, en));
          bad = true;
        }
        // Becomes null after a member without a meta. That is fine for the last component; if
        // another one follows, the lookup above fails and the path is rejected.
        cur = sub;
      }
      if (bad) {
        fprintf(msg, "error:\t <name = %s>的%s属性值<%s>无效,请确定其值是用','分隔开的子成员名.\n", sn, "column", part.c_str());
        return err(0x39);
      }
      if (en->iCount >= 2 && (en->iType < 2 || en->iType > 4)) {
        fprintf(msg, "error:\t <name = %s>的column属性值<%s>无效,除char，byte数组外，目前不支持其他类型的数组成员作为索引成员.\n",
                name.c_str(), colv);
        return err(0x39);
      }
      // Keeps the write inside the column area sized by the first pass.
      if (col_used >= columns) return err(0x39);
      YDRIndexColumn* col = reinterpret_cast<YDRIndexColumn*>(base + col_off + YDR_INDEX_COLUMN_SIZE * col_used);
      *col = YDRIndexColumn{off, data_off(lib, en), {0, 0}};
      col_used++;
      ix->iColumnNum++;
    }
    // iColumnNum started at 0 through the memset, so this catches an index whose column list
    // produced no parts.
    if (ix->iColumnNum == 0) {
      fprintf(stderr, "error: 索引<name=%s>的column属性值不正确，必须包含至少一个有效的<entry>元素\n", name.c_str());
      return err(0x39);
    }
    // Counted only once the row is complete, so a failed index is not included in iIndexesNum.
    m->iIndexesNum++;
  }
  return 0;
}

// Cross-checks what the attribute functions stored. A struct without dependonstruct is validated
// on its own and leaves through the return inside the first branch; a dependent one skips those
// checks and has its key and split key rebuilt from the depended struct. Kinds other than struct
// pass untouched.
int table_complete(Build& b, YDRMeta* m) {
  if (m->iType != YDR_META_KIND_STRUCT) return 0;
  YDRMetalib* lib = b.lib;
  FILE* msg = b.msg;
  const char* sn = mname(lib, m);
  if (m->ptrDependonStruct < 0) {
    // Key members are made not-null here regardless of their own notnull attribute, so
    // notnull="false" has no effect on them.
    for (int i = 0; i < m->nPrimayKeyMemberNum; i++) {
      YDREntry* en = static_cast<YDREntry*>(ydr_lib_ptr(lib, key_rows(m)[i].ptrEntry));
      en->chDBFlag |= YDR_ENTRY_DB_NOTNULL;
    }
    if (m->iSplitTableFactor > 0) {
      if (m->ptrSplitTableKeyEntry < 0) {
        fprintf(msg, "Error:\t 结构<name=%s>生成建表语句时需分成%d个数据库表进行存储，但没有指定splittablekey属性，即进行分表映射的成员。\n",
                sn, m->iSplitTableFactor);
        return err(0x3a);
      }
      // A factor given without a rule falls back to 1, the same value that "modulebyfactor"
      // stores.
      if (m->nSplitTableRule == 0) m->nSplitTableRule = 1;
      YDREntry* key = static_cast<YDREntry*>(ydr_lib_ptr(lib, m->ptrSplitTableKeyEntry));
      if (key->iType == YDR_TYPE_STRING || key->iType == YDR_TYPE_WSTRING) {
        // A string can serve as split key only with a positive custom unit size, meaning fixed
        // storage. Other keys must have a type number from 2 to 20.
        if (key->iCustomHUnitSize <= 0) {
          fprintf(msg, "Error:\t 结构<name=%s>生成建表语句时采用\"分表因子模\"规则，其分表主键<%s>为string类型,此主键的存储空间必须是固定的\n",
                  sn, ename(lib, key));
          return err(0x3a);
        }
      } else if (key->iType < 2 || key->iType > 20) {
        fprintf(msg, "Error:\t 结构<name=%s>生成建表语句时采用\"分表因子模\"规则，其分表主键<%s>只能为除void以外的基本数据类型\n", sn,
                ename(lib, key));
        return err(0x3a);
      }
    }
    // Expanded members share one column namespace with the struct's own. A member x next to an
    // expanded pos that also contains x gives two columns x and fails with 0x67. Each member's
    // names are compared with those of earlier members before being added to seen.
    if (!(m->dwFlag & YDR_META_FLAG_NOT_UNIQUE_ENTRY_NAME)) {
      std::vector<std::pair<std::string, YDREntry*>> seen;
      for (int i = 0; i < m->iEntriesNum; i++) {
        YDREntry* en = entry_at(m, i);
        std::vector<std::pair<std::string, YDREntry*>> mine;
        if (expanded(en) && sub_meta(lib, en)) {
          // Expanding an array would repeat the same names once per element, so any count other
          // than 1 is refused.
          if (en->iCount != 1) {
            fprintf(msg, "Error:\t 结构体<name=%s>成员<name=%s>为复合数据类型的数组成员，展开存储时会出现两个相同名字的成员。\n", sn,
                    ename(lib, en));
            return err(0x67);
          }
          int rc = expanded_names(lib, en, 1, &mine);
          if (rc < 0) return rc;
        } else {
          mine.push_back({ename(lib, en), en});
        }
        for (auto& n : mine) {
          for (auto& s : seen) {
            if (s.first == n.first) {
              fprintf(msg, "Error:\t 按照元数据描述，结构<name=%s>的成员<name=%s>将展开来生成建表语句，但展开后会出现两个相同名字<%s>的成员。\n",
                      sn, ename(lib, en), n.first.c_str());
              return err(0x67);
            }
          }
        }
        seen.insert(seen.end(), mine.begin(), mine.end());
      }
    }
    // In a joint key only the combination of columns is unique, so a unique mark on one of them
    // would contradict it. With a single key column the two agree.
    if (m->nPrimayKeyMemberNum >= 2) {
      for (int i = 0; i < m->nPrimayKeyMemberNum; i++) {
        YDREntry* en = static_cast<YDREntry*>(ydr_lib_ptr(lib, key_rows(m)[i].ptrEntry));
        if (en->chDBFlag & YDR_ENTRY_DB_UNIQUE) {
          fprintf(msg, "Error:\t 结构<name=%s>的成员<name=%s>设置了<%s>属性，这与此结构对应的数据库表由多列数据<%d>组成联合主键的特性冲突。\n",
                  sn, ename(lib, en), "unique", m->nPrimayKeyMemberNum);
          return err(0x38);
        }
      }
    }
    // Lifts the autoincrement mark from expanded sub-structs to this one and allows one in total.
    // Only direct members are looked at, so a mark deeper down counts only if the sub-struct
    // already carries the flag itself.
    for (int i = 0; i < m->iEntriesNum; i++) {
      YDREntry* en = entry_at(m, i);
      YDRMeta* sub = sub_meta(lib, en);
      if (!expanded(en) || !sub || !(sub->dwFlag & YDR_META_FLAG_HAS_AUTOINCREMENT)) continue;
      if (en->iCount != 1) {
        fprintf(msg, "\nerror:\t 结构体<name=%s>的成员<name = %s>的%s属性无效,只有非数组成员才能定义此属性\n", sn, ename(lib, en),
                "autoincrement");
        return err(0x64);
      }
      if (m->dwFlag & YDR_META_FLAG_HAS_AUTOINCREMENT) {
        fprintf(msg,
                "\nerror:\t 结构体中只能有一个成员定义%s属性，结构体<name=%s>中已经包含了定义%s属性的成员，成员<name = %s>不能再定义此属性\n",
                "autoincrement", sn, "autoincrement", ename(lib, en));
        return err(0x64);
      }
      m->dwFlag |= YDR_META_FLAG_HAS_AUTOINCREMENT;
    }
    return 0;
  }
  // the key comes from the depended struct
  YDRMeta* d = ydr_lib_meta_at(lib, m->ptrDependonStruct);
  // Clears the key bits while the old rows and their count can still be walked; after the reset
  // below, the former key members could no longer be found.
  for (int i = 0; i < m->nPrimayKeyMemberNum; i++) {
    YDREntry* en = static_cast<YDREntry*>(ydr_lib_ptr(lib, key_rows(m)[i].ptrEntry));
    en->chDBFlag &= static_cast<uint8_t>(~YDR_ENTRY_DB_PRIMARYKEY);
  }
  // the own key list is replaced, not appended to: the rows stay inside the reserved room
  m->nPrimayKeyMemberNum = 0;
  int room = reserved_key_rows(b, m);
  // Checked before copying, so the loop below, which adds at most one row per key of the depended
  // struct, cannot leave the reserved room.
  if (d->nPrimayKeyMemberNum > room) {
    fprintf(msg, "error:\t 结构体<name = %s>的剩余空间不够存储%d个成员组成的主键信息.\n", sn, d->nPrimayKeyMemberNum);
    return err(0x38);
  }
  for (int i = 0; i < d->nPrimayKeyMemberNum; i++) {
    YDREntry* de = static_cast<YDREntry*>(ydr_lib_ptr(lib, key_rows(d)[i].ptrEntry));
    int32_t hoff = 0;
    // The key member is looked up by name in this struct and its offset is computed anew, because
    // the two layouts may differ. A missing one is skipped here and shows up in the count below: 3
    // keys there and 2 found here fails with 0x38.
    YDREntry* mine = find_expanded(lib, m, ename(lib, de), 0, &hoff, 1);
    if (!mine) continue;
    key_rows(m)[m->nPrimayKeyMemberNum++] = YDRPrimaryKeyRow{hoff, data_off(lib, mine)};
    mine->chDBFlag |= YDR_ENTRY_DB_PRIMARYKEY;
  }
  if (m->nPrimayKeyMemberNum < d->nPrimayKeyMemberNum) {
    fprintf(msg, "error:\t 结构体<name = %s>的主键数(%d)不等于其依赖的结构体<name=%s>的主键数(%d).\n", sn, m->nPrimayKeyMemberNum,
            mname(lib, d), d->nPrimayKeyMemberNum);
    return err(0x38);
  }
  // Any split key given on this struct is dropped. Both fields stay -1 if the depended struct has
  // none or its key has no counterpart here.
  m->iSplitTableKeyHOff = -1;
  m->ptrSplitTableKeyEntry = -1;
  if (d->ptrSplitTableKeyEntry >= 0) {
    YDREntry* dk = static_cast<YDREntry*>(ydr_lib_ptr(lib, d->ptrSplitTableKeyEntry));
    int32_t hoff = 0;
    YDREntry* mine = find_expanded(lib, m, ename(lib, dk), 0, &hoff, 1);
    if (mine) {
      m->iSplitTableKeyHOff = hoff;
      m->ptrSplitTableKeyEntry = data_off(lib, mine);
    }
  }
  return 0;
}

}  // namespace ydrxml
