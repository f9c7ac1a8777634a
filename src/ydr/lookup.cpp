// Look-ups in an image: metas, entries, union members, paths, macros, groups.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "ydr/ydr_internal.h"

namespace {

// The binary searches below hold only while the image's name-ordered tables are sorted in exactly
// this order. strcmp compares as unsigned char, so names with bytes of 128 and above sort after
// ASCII; a signed or locale-aware comparison would send the searches the wrong way.
int cmp_bytes(const char* a, const char* b) { return strcmp(a, b); }  // unsigned bytes

// A range with its minimum above its maximum can match no value. ydr_select_member uses such a
// range on entry 0 to mark the member taken when nothing else matches.
bool entry_empty_range(const YDREntry* e) { return e->iMinId > e->iMaxId; }

// Links between entries are stored as offsets into the image, not as pointers, so they are turned
// into an address at each use.
const YDREntry* entry_at(const YDRMetalib* lib, int32_t off) {
    return (const YDREntry*)ydr_lib_ptr(lib, off);
}

// one component of a dotted path, trimmed
const char* next_component(char* comp, int size, const char* path, bool* ok) {
    // A null result has two causes: no dot is left, or the part before the dot does not fit. The
    // length test below separates them, because a path whose first part is too long is itself too
    // long.
    const char* rest = ydr_split_path(comp, size, path);
    if (!rest) {
        // last component: the whole text
        size_t n = strlen(path);
        // The terminator needs a byte too: with size 128, a last component of 127 characters fits
        // and one of 128 is refused.
        if ((int)n >= size) {
            *ok = false;
            return nullptr;
        }
        memcpy(comp, path, n + 1);
    }
    // Trimming comes after the size check, so surrounding blanks count towards the limit, while "a
    // . b" still finds a and then b.
    ydr_trim(comp);
    *ok = true;
    return rest;
}

bool is_this(const char* s) { return strcasecmp(s, "this") == 0; }

}  // namespace

// Maps a selector value to the index of the union member whose range iMinId..iMaxId holds it, both
// ends included. When no range matches, the result is entry 0 if its range is empty, otherwise -1.
int ydr_select_member(const YDRMeta* meta, int64_t v) {
    int n = meta->iEntriesNum;
    if (n <= 0) return -1;
    const YDREntry* e = ydr_meta_entries(meta);
    int fallback = entry_empty_range(&e[0]) ? 0 : -1;
    int64_t d = v - (int64_t)e[0].iMinId;
    // Shortcut for members with consecutive ids: with minima 10, 11, 12 and v 12, d is 2 and entry
    // 2 is hit without a search. Checking the entry's own minimum and range keeps a gap in the ids
    // from giving a wrong member.
    if (d >= 0 && d < n && e[d].iMinId == v && e[d].iMinId <= e[d].iMaxId) return (int)d;
    // From 16 members on, a binary search is used, which needs ranges in ascending order without
    // overlap. An empty range sends the search to the right, so it may only stand in front of the
    // others.
    if (n >= 16) {
        int lo = 0, hi = n - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            if (entry_empty_range(&e[mid]) || v > e[mid].iMaxId)
                lo = mid + 1;
            else if (v < e[mid].iMinId)
                hi = mid - 1;
            else
                return mid;
        }
    } else {
        // Small unions are scanned in order, so the ranges need no sorting here and the first
        // match wins.
        for (int k = 0; k < n; ++k)
            if (v >= e[k].iMinId && v <= e[k].iMaxId) return k;
    }
    return fallback;
}

extern "C" {

// ---- metas ----

YDRMeta* ydr_get_meta_by_name(const YDRMetalib* lib, const char* name) {
    // A null argument gives null without touching the last error; an image that fails the validity
    // check also sets YDR_ERR_BUILD. Callers can so tell a bad image from a name that is not
    // there.
    if (!lib || !name) return nullptr;
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return nullptr;
    }
    // In this index iKey is the offset of the name's text and iValue the offset of the meta; the
    // rows are in cmp_bytes order of the names.
    const YDRIndexRow* rows = ydr_lib_name_index(lib);
    int lo = 0, hi = lib->iCurMetaNum - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = cmp_bytes(name, ydr_lib_str(lib, rows[mid].iKey));
        if (c == 0) return ydr_lib_meta_at(lib, rows[mid].iValue);
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

YDRMeta* ydr_get_meta_by_id(const YDRMetalib* lib, int id) {
    // -1 stands for "no id", so it is refused rather than searched for; otherwise a meta without
    // an id could be returned.
    if (!lib || id == -1) return nullptr;
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return nullptr;
    }
    // Here iKey is the id itself, compared as a signed number, and iValue is again the offset of
    // the meta.
    const YDRIndexRow* rows = ydr_lib_id_index(lib);
    int lo = 0, hi = lib->iCurMetaNum - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (rows[mid].iKey == id) return ydr_lib_meta_at(lib, rows[mid].iValue);
        if (id < rows[mid].iKey)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Finds a meta without the sorted name index and without the validity check, so it depends only on
// the meta list and the names. It costs one comparison for each meta passed.
YDRMeta* ydr_get_meta_by_name_linear(const YDRMetalib* lib, const char* name) {
    if (!lib || !name) return nullptr;
    const YDRIndexRow* list = ydr_lib_meta_list(lib);
    for (int i = 0; i < lib->iCurMetaNum; ++i) {
        // In the meta list the offset of the meta is in iKey, unlike the two sorted indexes, which
        // keep it in iValue.
        YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
        if (cmp_bytes(ydr_lib_str(lib, m->ptrName), name) == 0) return m;
    }
    return nullptr;
}

int ydr_get_meta_num(const YDRMetalib* lib) { return lib ? lib->iCurMetaNum : 0; }

// The index is the position in the meta list, which need not be the order of the names or ids.
YDRMeta* ydr_get_meta_by_index(const YDRMetalib* lib, int index) {
    if (!lib || index < 0 || index >= lib->iCurMetaNum) return nullptr;
    return ydr_lib_meta_at(lib, ydr_lib_meta_list(lib)[index].iKey);
}

// The numeric getters here answer -1 for a null meta, and the text getters answer an empty string,
// so results can be printed without a check. For the id, -1 is also the "no id" value.
int ydr_get_meta_base_version(const YDRMeta* m) { return m ? m->iBaseVersion : -1; }
int ydr_get_meta_current_version(const YDRMeta* m) { return m ? m->iCurVersion : -1; }
int ydr_get_meta_type(const YDRMeta* m) { return m ? m->iType : -1; }
int ydr_get_meta_id(const YDRMeta* m) { return m ? m->iID : -1; }
int ydr_get_entry_num(const YDRMeta* m) { return m ? m->iEntriesNum : -1; }
int ydr_get_meta_entry_num(const YDRMeta* m) { return m ? m->iEntriesNum : -1; }
int ydr_get_meta_entries_count(const YDRMeta* m) { return m ? m->iEntriesNum : -1; }
const char* ydr_get_meta_name(const YDRMeta* m) { return m ? ydr_lib_str(ydr_meta_lib(m), m->ptrName) : ""; }
const char* ydr_get_meta_desc(const YDRMeta* m) { return m ? ydr_lib_str(ydr_meta_lib(m), m->ptrDesc) : ""; }
int ydr_get_meta_max_id(const YDRMeta* m) { return m ? m->iMaxSubID : -1; }

int ydr_get_meta_size(const YDRMeta* m) {
    return m ? ydr_meta_host_size(m) : 0;
}

int ydr_get_meta_offset(const YDRMeta* m) { return m ? m->ptrMeta : 0; }
YDRMetalib* ydr_get_meta_metalib(const YDRMeta* m) { return m ? ydr_meta_lib(m) : nullptr; }

int ydr_get_entry_unit_size(const YDREntry* e) {
    if (!e) return 0;
    // A custom host size other than 0 takes precedence over the computed one; 0 means that none
    // was set.
    return e->iCustomHUnitSize != 0 ? e->iCustomHUnitSize : (int)e->iHUnitSize;
}

YDREntry* ydr_get_entry_by_index(const YDRMeta* m, int index) {
    if (!m || index < 0 || index >= m->iEntriesNum) return nullptr;
    return ydr_meta_entries(m) + index;
}

// ---- entries ----

int ydr_get_entry_index_by_name(int* index, const YDRMeta* m, const char* name) {
    // A meta without entries counts as an argument error here and leaves *index alone, whereas a
    // name that is not found stores -1 and returns -1.
    if (!index || !m || !name || m->iEntriesNum <= 0) return YDR_ERR_ARG;
    int i = ydr_find_entry_index(ydr_meta_entries(m), m->iEntriesNum, name);
    *index = i;
    return i < 0 ? -1 : 0;
}

YDREntry* ydr_get_entry_by_name(const YDRMeta* m, const char* name) {
    if (!m || !name) return nullptr;
    int i = ydr_find_entry_index(ydr_meta_entries(m), m->iEntriesNum, name);
    return i < 0 ? nullptr : ydr_meta_entries(m) + i;
}

// Takes the image from the entries pointer itself, so the array must lie inside an image; a copied
// entry would resolve its name against the wrong memory. Comparison is case-sensitive, and the
// first of several equal names wins.
int ydr_find_entry_index(const YDREntry* entries, int count, const char* name) {
    if (!entries || !name || count <= 0) return -1;
    const YDRMetalib* lib = ydr_entry_lib(entries);
    for (int i = 0; i < count; ++i)
        if (cmp_bytes(ydr_lib_str(lib, entries[i].ptrName), name) == 0) return i;
    return -1;
}

// For a union the id is a selector value, matched against ranges and possibly falling back to
// entry 0. For a struct only an exact id counts. *index is set to -1 when nothing is found.
int ydr_get_entry_by_id(int* index, const YDRMeta* m, int id) {
    if (!index || !m) return YDR_ERR_ARG;
    int found = -1;
    if (m->iType == YDR_META_KIND_UNION) {
        found = ydr_select_member(m, id);
    } else {
        const YDREntry* e = ydr_meta_entries(m);
        // The flag is tested first because iID means something only on entries that declare an id.
        for (int i = 0; i < m->iEntriesNum; ++i)
            if ((e[i].wFlag & YDR_ENTRY_FLAG_HAVE_ID) && e[i].iID == id) {
                found = i;
                break;
            }
    }
    *index = found;
    return found < 0 ? -1 : 0;
}

// Gives the index directly, with -1 for none, and takes a 64-bit selector where
// ydr_get_entry_by_id takes an int.
int ydr_union_select_index(const YDRMeta* m, int64_t value) { return m ? ydr_select_member(m, value) : -1; }

int ydr_find_index_by_name(const YDRMetalib* lib, const YDRMetaIndex* indexes, int count, const char* name) {
    if (!lib || !indexes || !name || count <= 0) return -1;
    for (int i = 0; i < count; ++i)
        if (cmp_bytes(ydr_lib_str(lib, indexes[i].ptrName), name) == 0) return i;
    return -1;
}

// -1 means a null entry or one without a declared id.
int ydr_get_entry_id(const YDREntry* e) { return e && (e->wFlag & YDR_ENTRY_FLAG_HAVE_ID) ? e->iID : -1; }
int ydr_get_entry_version(const YDREntry* e) { return e ? e->iVersion : -1; }
// A null entry counts as 1, the count of a plain member, not as -1 like its neighbours.
int ydr_get_entry_count(const YDREntry* e) { return e ? e->iCount : 1; }
int ydr_get_entry_type(const YDREntry* e) { return e ? e->iType : -1; }
const char* ydr_get_entry_name(const YDREntry* e) { return e ? ydr_lib_str(ydr_entry_lib(e), e->ptrName) : ""; }
const char* ydr_get_entry_desc(const YDREntry* e) { return e ? ydr_lib_str(ydr_entry_lib(e), e->ptrDesc) : ""; }
const char* ydr_get_entry_cname(const YDREntry* e) {
    return e ? ydr_lib_str(ydr_entry_lib(e), e->ptrChineseName) : "";
}
const char* ydr_get_entry_customattr(const YDREntry* e) {
    if (!e) return "";
    // An entry without the attribute gives null, while a null entry gives an empty string, so the
    // result must be checked before it is used as text.
    return e->ptrCustomAttr < 0 ? nullptr : ydr_lib_str(ydr_entry_lib(e), e->ptrCustomAttr);
}

// A negative ptrMeta means the entry has no meta of its own type and gives null without an error;
// a failed validity check gives null and sets YDR_ERR_BUILD.
YDRMeta* ydr_get_entry_type_meta(const YDREntry* e) {
    if (!e || e->ptrMeta < 0) return nullptr;
    const YDRMetalib* lib = ydr_entry_lib(e);
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return nullptr;
    }
    return ydr_lib_meta_at(lib, e->ptrMeta);
}

YDRMacrosGroup* ydr_get_entry_macrosgroup(const YDREntry* e) {
    if (!e || e->ptrMacrosGroup < 0) return nullptr;
    return (YDRMacrosGroup*)ydr_lib_ptr(ydr_entry_lib(e), e->ptrMacrosGroup);
}

int ydr_entry_is_fixed_size(const YDREntry* e) { return e && (e->wFlag & YDR_ENTRY_FLAG_FIXSIZE) ? 1 : 0; }

YDREntry* ydr_get_entry_refer(const YDREntry* e) {
    // A unit size of 0 means the entry has no reference at all. A reference with a size but a
    // negative ptrEntry has no entry to return, so both cases give null.
    if (!e || e->stRefer.iUnitSize == 0 || e->stRefer.ptrEntry < 0) return nullptr;
    return (YDREntry*)entry_at(ydr_entry_lib(e), e->stRefer.ptrEntry);
}

YDREntry* ydr_get_entry_select(const YDREntry* e) {
    // The selector is read only for unions, and it too may lack an entry.
    if (!e || e->iType != YDR_TYPE_UNION || e->stSelector.ptrEntry < 0) return nullptr;
    return (YDREntry*)entry_at(ydr_entry_lib(e), e->stSelector.ptrEntry);
}

// Turns a macro index kept in an entry into its name. An index outside the macro table, such as -1
// for a value written as a plain number, gives an empty string.
static const char* macro_name_or_empty(const YDREntry* e, int32_t idx) {
    if (!e) return "";
    const YDRMetalib* lib = ydr_entry_lib(e);
    if (idx < 0 || idx >= lib->iCurMacroNum) return "";
    return ydr_lib_str(lib, ydr_lib_macros(lib)[idx].ptrName);
}
const char* ydr_get_entry_id_macro_name(const YDREntry* e) { return macro_name_or_empty(e, e ? e->idxID : -1); }
const char* ydr_get_entry_maxid_macro_name(const YDREntry* e) { return macro_name_or_empty(e, e ? e->idxMaxId : -1); }
const char* ydr_get_entry_minid_macro_name(const YDREntry* e) { return macro_name_or_empty(e, e ? e->idxMinId : -1); }

// ---- paths ----

const char* ydr_split_path(char* dst, int size, const char* path) {
    if (!dst || size <= 0 || !path) return nullptr;
    const char* dot = strchr(path, '.');
    if (!dot) return nullptr;
    int n = (int)(dot - path);
    if (n >= size) {
        dst[0] = '\0';
        return nullptr;
    }
    memcpy(dst, path, n);
    dst[n] = '\0';
    return dot + 1;
}

// Walks the path one component at a time, adding up host offsets: a member at 8 holding a member
// at 4 gives 12. *out is written only on success, and index tells which entry of the starting meta
// "this" stands for.
int ydr_resolve_entry_path(const YDRMeta* meta, YDREntryLocation* out, int index, const char* path) {
    if (!meta || !out || !path) return YDR_ERR_ARG;
    const YDRMetalib* lib = ydr_meta_lib(meta);
    const YDRMeta* cur = meta;
    const YDREntry* entry = nullptr;
    int32_t hoff = 0;
    char comp[YDR_NAME_LEN];
    const char* p = path;
    bool first = true;
    while (p) {
        bool ok;
        p = next_component(comp, sizeof comp, p, &ok);
        if (!ok) return YDR_ERR_PATH;
        // With index -1, a leading "this" means the starting meta itself and adds nothing, so
        // "this.a" equals "a". "this" alone leaves no entry and fails at the end.
        if (first && index == -1 && is_this(comp)) {
            first = false;
            continue;
        }
        first = false;
        if (!cur) return YDR_ERR_PATH;
        const YDREntry* e;
        if (is_this(comp)) {
            if (index < 0 || index >= cur->iEntriesNum) return YDR_ERR_PATH;
            e = ydr_meta_entries(cur) + index;
        } else {
            int i = ydr_find_entry_index(ydr_meta_entries(cur), cur->iEntriesNum, comp);
            if (i < 0) return YDR_ERR_PATH;
            e = ydr_meta_entries(cur) + i;
        }
        // Such members are refused even as the last component, so every offset added lies within
        // the one host record.
        if (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) return YDR_ERR_PATH;
        hoff += e->iHOff;
        // A member without a meta leaves cur null, so a further component after it fails at the
        // check above.
        cur = e->ptrMeta >= 0 ? ydr_lib_meta_at(lib, e->ptrMeta) : nullptr;
        // "this" can name an entry of the starting meta only; clearing the index makes a later
        // "this" fail.
        index = -1;
        entry = e;
    }
    if (!entry) return YDR_ERR_PATH;
    out->iUnitSize = entry->iNUnitSize;
    out->iHOff = hoff;
    // The entry is kept as an offset from the image's data, which stays right if the image is
    // moved; ydr_entry_path_to_off turns it back into a pointer.
    out->ptrEntry = (int32_t)((const char*)entry - ydr_lib_data(lib));
    return 0;
}

int ydr_entry_path_to_off(const YDRMeta* meta, YDREntry** entry, int* hoff, const char* path) {
    if (!meta || !entry || !hoff || !path) return YDR_ERR_ARG;
    YDREntryLocation loc;
    // Index -1 makes a leading "this" mean the meta itself. On failure neither *entry nor *hoff is
    // written.
    int r = ydr_resolve_entry_path(meta, &loc, -1, path);
    if (r != 0) return r;
    *entry = (YDREntry*)ydr_lib_ptr(ydr_meta_lib(meta), loc.ptrEntry);
    *hoff = loc.iHOff;
    return 0;
}

// Finds the entry only and computes no offset, so unlike ydr_resolve_entry_path it also goes
// through and returns POINT and REFER members. Only a leading "this" is special; later on it is
// looked up as a name.
YDREntry* ydr_get_entry_by_path(const YDRMeta* meta, const char* path) {
    if (!meta || !path) return nullptr;
    const YDRMetalib* lib = ydr_meta_lib(meta);
    const YDRMeta* cur = meta;
    const YDREntry* entry = nullptr;
    char comp[YDR_NAME_LEN];
    const char* p = path;
    bool first = true;
    while (p) {
        bool ok;
        p = next_component(comp, sizeof comp, p, &ok);
        if (!ok) return nullptr;
        if (first && is_this(comp)) {
            first = false;
            continue;
        }
        first = false;
        if (!cur) return nullptr;
        int i = ydr_find_entry_index(ydr_meta_entries(cur), cur->iEntriesNum, comp);
        if (i < 0) return nullptr;
        entry = ydr_meta_entries(cur) + i;
        cur = entry->ptrMeta >= 0 ? ydr_lib_meta_at(lib, entry->ptrMeta) : nullptr;
    }
    return (YDREntry*)entry;
}

// On success out holds the entry's index in its own meta, its host offset from the start of the
// record, and the offset of the meta that holds it. "this" has no special meaning here.
int ydr_sortkey_path_to_off(int out[3], const YDRMeta* meta, const char* path) {
    if (!out || !meta || !path) return YDR_ERR_ARG;
    const YDRMetalib* lib = ydr_meta_lib(meta);
    const YDRMeta* cur = meta;
    const YDRMeta* holder = nullptr;
    const YDREntry* entry = nullptr;
    int idx = -1;
    int32_t hoff = 0;
    char comp[YDR_NAME_LEN];
    const char* p = path;
    while (p) {
        bool ok;
        p = next_component(comp, sizeof comp, p, &ok);
        if (!ok || !cur) return YDR_ERR_SORTKEY;
        // Tests the entry of the previous round, so a POINT or REFER member may end the path but
        // nothing may follow it.
        if (entry && (entry->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) return YDR_ERR_SORTKEY;
        int i = ydr_find_entry_index(ydr_meta_entries(cur), cur->iEntriesNum, comp);
        if (i < 0) return YDR_ERR_SORTKEY;
        entry = ydr_meta_entries(cur) + i;
        holder = cur;
        idx = i;
        hoff += entry->iHOff;
        cur = entry->ptrMeta >= 0 ? ydr_lib_meta_at(lib, entry->ptrMeta) : nullptr;
    }
    if (!entry) return YDR_ERR_SORTKEY;
    out[0] = idx;
    out[1] = hoff;
    out[2] = holder->ptrMeta;
    return 0;
}

// Accepts either the name of an integer type or the path of a member that holds the size. Type
// names are tried first, so a member with the same name as a type cannot be reached by that bare
// name.
int ydr_sizeinfo_to_off(YDRSizeInfo* out, const YDRMeta* meta, int index, const char* text) {
    if (!out || !meta || !text) return YDR_ERR_ARG;
    int row = ydr_get_type_index(text);
    if (row >= 0) {
        const YDRTypeInfo* t = ydr_get_type_info(row);
        if (t->iType < YDR_TYPE_INT8 || t->iType > YDR_TYPE_UINT32) return YDR_ERR_SIZEINFO;
        // For a type only the row and the unit size are set; the offsets keep what they held. A
        // path sets idxSizeType to -1 instead, which is how the two forms are told apart.
        out->idxSizeType = row;
        out->iUnitSize = (uint32_t)t->iSize;
        return 0;
    }
    const YDRMetalib* lib = ydr_meta_lib(meta);
    const YDRMeta* cur = meta;
    const YDREntry* entry = nullptr;
    int32_t noff = 0, hoff = 0;
    char comp[YDR_NAME_LEN];
    const char* p = text;
    bool first = true;
    while (p) {
        bool ok;
        p = next_component(comp, sizeof comp, p, &ok);
        if (!ok || comp[0] == '\0' || !cur) return YDR_ERR_SIZEINFO;
        int i;
        if (first && is_this(comp)) {
            if (index < 0 || index >= cur->iEntriesNum) return YDR_ERR_SIZEINFO;
            i = index;
        } else {
            i = ydr_find_entry_index(ydr_meta_entries(cur), cur->iEntriesNum, comp);
            if (i < 0) return YDR_ERR_SIZEINFO;
        }
        first = false;
        const YDREntry* es = ydr_meta_entries(cur);
        // The network offset is constant only if everything before the member has a fixed size.
        // This is checked in each meta along the path, since one variable member before it would
        // shift the size field from record to record.
        for (int k = 0; k < i; ++k)
            if (!(es[k].wFlag & YDR_ENTRY_FLAG_FIXSIZE)) return YDR_ERR_SIZEINFO_ENTRY;
        entry = es + i;
        noff += entry->iNOff;
        hoff += entry->iHOff;
        // The walk cannot go on behind such a member, so it is accepted only as the last
        // component, and the checks after the loop still apply to it.
        if (entry->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) {
            if (p) return YDR_ERR_SIZEINFO;
            break;
        }
        cur = entry->ptrMeta >= 0 ? ydr_lib_meta_at(lib, entry->ptrMeta) : nullptr;
    }
    if (!entry) return YDR_ERR_SIZEINFO;
    // The size must be one single integer: an array, a member with a reference of its own or
    // another type is refused.
    if (entry->iCount != 1 || entry->stRefer.iUnitSize != 0 || entry->iType < YDR_TYPE_INT8 ||
        entry->iType > YDR_TYPE_UINT32)
        return YDR_ERR_SIZEINFO_ENTRY;
    out->iNOff = noff;
    out->iHOff = hoff;
    out->iUnitSize = entry->iNUnitSize;
    out->idxSizeType = -1;
    return 0;
}

// Finds the member covering a byte offset by descending from meta to meta. With b at 8 (size 8)
// holding x at 0 and y at 4, offset 12 gives "b.y"; offset 13 gives the same if y is 4 bytes and
// has no meta.
static int off_to_path(const YDRMeta* meta, int index, int off, char* buf, int size, bool host) {
    if (!meta || !buf || size <= 0 || off < 0) return YDR_ERR_ARG;
    const YDRMetalib* lib = ydr_meta_lib(meta);
    int used = 0;
    buf[0] = '\0';
    auto append = [&](const char* name) -> bool {
        int n = snprintf(buf + used, size - used, used == 0 ? "%s" : ".%s", name);
        // A name that does not fit is cut off again as a whole, so on YDR_ERR_BUF_FULL buf holds
        // the complete components written so far.
        if (n < 0 || n >= size - used) {
            buf[used] = '\0';
            return false;
        }
        used += n;
        return true;
    };
    const YDRMeta* cur = meta;
    int i = 0;
    int64_t base = 0;
    // a chain of by-value members passes each meta at most once: more
    // descents than metas means a meta that contains itself
    int descents = 0;
    // Ends once the start of a member equals the offset, or by the break when the offset lies
    // inside a member that cannot be entered. An offset that no entry covers, such as padding,
    // runs out of entries and gives YDR_ERR_OFFSET.
    while (base < off) {
        if (!cur || i >= cur->iEntriesNum || descents > lib->iCurMetaNum) return YDR_ERR_OFFSET;
        const YDREntry* e = ydr_meta_entries(cur) + i;
        int64_t eoff = host ? e->iHOff : e->iNOff;
        int64_t unit = host ? e->iHUnitSize : e->iNUnitSize;
        // The first entry covering the offset wins, which decides between members that overlap, as
        // in a union.
        if (off >= base + eoff && off < base + eoff + unit) {
            if (!append(i == index ? "this" : ydr_lib_str(lib, e->ptrName))) return YDR_ERR_BUF_FULL;
            base += eoff;
            if (e->ptrMeta >= 0 && !(e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) {
                cur = ydr_lib_meta_at(lib, e->ptrMeta);
                i = 0;
                // The index belongs to the starting meta; cleared, it cannot turn a nested member
                // into "this".
                index = -1;
                ++descents;
                continue;
            }
            cur = nullptr;
            break;
        }
        ++i;
    }
    if (base > off) return YDR_ERR_OFFSET;
    // The offset is the very start of cur, so the path goes on through first members down to one
    // that cannot be entered: offset 8 in the example gives "b.x", not "b". Offset 0 comes
    // straight here.
    if (base == off && cur) {
        bool first = true;
        while (cur && cur->iEntriesNum > 0) {
            if (descents++ > lib->iCurMetaNum) return YDR_ERR_OFFSET;
            const YDREntry* e = ydr_meta_entries(cur);
            if (!append(first && index == 0 ? "this" : ydr_lib_str(lib, e->ptrName))) return YDR_ERR_BUF_FULL;
            first = false;
            if (e->ptrMeta < 0 || (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) break;
            cur = ydr_lib_meta_at(lib, e->ptrMeta);
        }
    }
    return 0;
}

int ydr_net_off_to_path(const YDRMeta* meta, int index, int off, char* buf, int size) {
    return off_to_path(meta, index, off, buf, size, false);
}

int ydr_host_off_to_path(const YDRMeta* meta, int index, int off, char* buf, int size) {
    return off_to_path(meta, index, off, buf, size, true);
}

const char* ydr_host_off_to_path_text(const YDRMeta* meta, int off) {
    // The buffer is shared by all calls: the text lasts until the next one, and concurrent callers
    // need a lock of their own.
    static char text[4128];
    if (!meta || off < 0) return "Unknow";
    if (ydr_host_off_to_path(meta, -1, off, text, sizeof text) != 0) return "UnKnow";
    return text;
}

// ---- macros ----

int ydr_text_to_int(int* value, int* macro_index, const YDRMetalib* lib, const char* text) {
    if (!value || !macro_index || !text) return YDR_ERR_ARG;
    const char* t = text;
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n') ++t;
    // A first character that is a digit or a sign decides for a number, and then lib may be null.
    // Anything else is taken as a macro name and needs lib.
    if ((*t >= '0' && *t <= '9') || *t == '+' || *t == '-') {
        int64_t v = ydr_strtoll(t, nullptr, 0);
        // Values outside int are clamped, not wrapped or refused: 3000000000 becomes 2147483647.
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        *value = (int)v;
        *macro_index = -1;
        return 0;
    }
    if (!lib) return YDR_ERR_ARG;
    int i = ydr_get_macro_index_by_name(lib, text);
    if (i < 0) return YDR_ERR_MACRO_UNDEF;
    *value = ydr_lib_macros(lib)[i].iValue;
    *macro_index = i;
    return 0;
}

// Scans the table in its own order, because macros are referred to by their position in it. The
// first of several equal names wins.
int ydr_get_macro_index_by_name(const YDRMetalib* lib, const char* name) {
    if (!lib || !name) return -1;
    const YDRMacro* m = ydr_lib_macros(lib);
    for (int i = 0; i < lib->iCurMacroNum; ++i)
        if (cmp_bytes(ydr_lib_str(lib, m[i].ptrName), name) == 0) return i;
    return -1;
}

int ydr_get_macro_value_by_name(int* value, const YDRMetalib* lib, const char* name) {
    if (!value || !lib || !name) return YDR_ERR_ARG;
    int i = ydr_get_macro_index_by_name(lib, name);
    if (i < 0) return YDR_ERR_MACRO_UNDEF;
    *value = ydr_lib_macros(lib)[i].iValue;
    return 0;
}

YDRMacro* ydr_get_macro_by_name(const YDRMetalib* lib, const char* name) {
    // Null arguments give -1 here, so the macro table is not touched for them.
    int i = ydr_get_macro_index_by_name(lib, name);
    return i < 0 ? nullptr : ydr_lib_macros(lib) + i;
}

int ydr_get_macro_num(const YDRMetalib* lib) { return lib ? lib->iCurMacroNum : 0; }

YDRMacro* ydr_get_macro_by_index(const YDRMetalib* lib, int index) {
    if (!lib || index < 0 || index >= lib->iCurMacroNum) return nullptr;
    return ydr_lib_macros(lib) + index;
}

const char* ydr_get_macro_name(const YDRMetalib* lib, const YDRMacro* m) {
    return lib && m ? ydr_lib_str(lib, m->ptrName) : "";
}
const char* ydr_get_macro_desc(const YDRMetalib* lib, const YDRMacro* m) {
    return lib && m ? ydr_lib_str(lib, m->ptrDesc) : "";
}
int ydr_get_macro_value(int* value, const YDRMacro* m) {
    if (!value || !m) return -1;
    *value = m->iValue;
    return 0;
}

const char* ydr_get_macro_name_by_index(const YDRMetalib* lib, int index) {
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return "";
    }
    if (index < 0 || index >= lib->iCurMacroNum) return "";
    return ydr_lib_str(lib, ydr_lib_macros(lib)[index].ptrName);
}

// ---- groups ----

static YDRMacrosGroup* group_at(const YDRMetalib* lib, int i) {
    // The group map holds in iKey the offset of each group, since groups are found by offset and
    // not by a fixed stride.
    return (YDRMacrosGroup*)ydr_lib_ptr(lib, ydr_lib_group_map(lib)[i].iKey);
}

int ydr_get_macrosgroup_num(const YDRMetalib* lib) { return lib ? lib->iCurMacrosGroupNum : 0; }

YDRMacrosGroup* ydr_get_macrosgroup_by_name(const YDRMetalib* lib, const char* name) {
    if (!lib || !name) return nullptr;
    for (int i = 0; i < lib->iCurMacrosGroupNum; ++i) {
        YDRMacrosGroup* g = group_at(lib, i);
        if (cmp_bytes(g->szName, name) == 0) return g;
    }
    return nullptr;
}

YDRMacrosGroup* ydr_get_macrosgroup_by_index(const YDRMetalib* lib, int index) {
    if (!lib || index < 0 || index >= lib->iCurMacrosGroupNum) return nullptr;
    return group_at(lib, index);
}

YDRMacrosGroup* ydr_get_macro_macrosgroup(const YDRMetalib* lib, const YDRMacro* macro) {
    if (!lib || !macro) return nullptr;
    const YDRMacro* first = ydr_lib_macros(lib);
    // The macro must point into this image's own table, because its index is computed from its
    // address; a copy, or a macro of another image, gives null.
    if (macro < first || macro >= first + lib->iCurMacroNum) return nullptr;
    int idx = (int)(macro - first);
    for (int i = 0; i < lib->iCurMacrosGroupNum; ++i) {
        YDRMacrosGroup* g = group_at(lib, i);
        const int32_t* vals = ydr_group_value_list(g);
        // The value list holds macro indexes, not values, so it is compared with the position of
        // the macro. A macro in several groups gives the first of them.
        for (int k = 0; k < g->iCurMacroCount; ++k)
            if (vals[k] == idx) return g;
    }
    return nullptr;
}

int ydr_get_macrosgroup_macro_num(const YDRMacrosGroup* g) { return g ? g->iCurMacroCount : 0; }
const char* ydr_get_macrosgroup_name(const YDRMacrosGroup* g) { return g ? g->szName : ""; }

YDRMacro* ydr_get_macrosgroup_macro_by_index(const YDRMetalib* lib, const YDRMacrosGroup* g, int index) {
    if (!lib || !g || index < 0 || index >= g->iCurMacroCount) return nullptr;
    // The index counts through the value list, so 0 is the macro with the lowest value, not the
    // one declared first.
    return ydr_lib_macros(lib) + ydr_group_value_list(g)[index];
}

YDRMacro* ydr_group_find_macro(const YDRMetalib* lib, const YDREntry* entry, const char* name) {
    if (!lib || !entry || !name || entry->ptrMacrosGroup < 0) return nullptr;
    const YDRMacrosGroup* g = (const YDRMacrosGroup*)ydr_lib_ptr(lib, entry->ptrMacrosGroup);
    // The name list holds macro indexes ordered by macro name. Each probe goes through it into the
    // macro table, and the search needs that order to be the one of cmp_bytes.
    const int32_t* list = ydr_group_name_list(g);
    YDRMacro* macros = ydr_lib_macros(lib);
    int lo = 0, hi = g->iCurMacroCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = cmp_bytes(name, ydr_lib_str(lib, macros[list[mid]].ptrName));
        if (c == 0) return macros + list[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

YDRMacro* ydr_group_find_macro_by_value(const YDRMetalib* lib, const YDREntry* entry, int value) {
    if (!lib || !entry || entry->ptrMacrosGroup < 0) return nullptr;
    const YDRMacrosGroup* g = (const YDRMacrosGroup*)ydr_lib_ptr(lib, entry->ptrMacrosGroup);
    // The same macros ordered by value. If several share a value, the one returned is whichever
    // the search meets first, not necessarily the first in the list.
    const int32_t* list = ydr_group_value_list(g);
    YDRMacro* macros = ydr_lib_macros(lib);
    int lo = 0, hi = g->iCurMacroCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int v = macros[list[mid]].iValue;
        if (v == value) return macros + list[mid];
        if (value < v)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// A macro named GROUP_X of group Group is labelled X; a macro whose name is
// exactly the upper-cased group name keeps its full name.
const char* ydr_group_macro_label(const YDRMetalib* lib, const YDREntry* entry, int value) {
    const YDRMacro* m = ydr_group_find_macro_by_value(lib, entry, value);
    if (!m) return nullptr;
    // The group needs no check of its own: a macro was found, so the entry is not null and has a
    // group.
    const YDRMacrosGroup* g = (const YDRMacrosGroup*)ydr_lib_ptr(lib, entry->ptrMacrosGroup);
    const char* name = ydr_lib_str(lib, m->ptrName);
    size_t k = 0;
    for (; g->szName[k]; ++k) {
        char up = g->szName[k];
        if (up >= 'a' && up <= 'z') up = (char)(up - 'a' + 'A');
        // A name that does not start with the upper-cased group name is returned whole. A shorter
        // name stops here too, as its terminator differs from the group's character, so nothing is
        // read past its end.
        if (name[k] != up) return name;
    }
    if (name[k] == '\0') return name;
    // For group Color and COLOR_RED, k is 5 at the underscore and the label is "RED". The result
    // points into the image's own text, so it lives as long as the image and must not be freed.
    return name + k + 1;
}

}  // extern "C"
