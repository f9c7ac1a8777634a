// Structural verification of an image from outside: every offset, count and
// size it holds must lie inside the image, so that lookups, the encoder and
// the printers can read it in place without bounds checks of their own.
#include <string.h>
#include <utility>
#include <vector>
#include "ydr/ydr_internal.h"

namespace {

// Checks an image in a fixed order and stops with false at the first rule it finds broken. all()
// starts with the header counts and the table ranges, goes on to macros, groups and metas, then
// the id and name rows, and ends with the search for cycles. Each stage reads through offsets that
// an earlier stage has accepted, so moving a stage forward could make it read outside the data.
// The object holds no results of its own, just the image pointers and the size that the range
// checks compare against.
struct Verifier {
    const YDRMetalib* lib;
    const char* data;
    int64_t dsize;  // bytes of the data area

    // Arguments are widened to 64 bits, so adding two 32-bit image values cannot wrap. An empty
    // range may sit exactly at the end: with dsize 100, offset 96 takes 4 bytes but not 5, and
    // offset 100 takes 0.
    bool range(int64_t off, int64_t len) const { return off >= 0 && len >= 0 && off + len <= dsize; }
    // a text offset: -1, or a NUL-terminated text inside the image
    bool text(int32_t off) const {
        if (off == -1) return true;
        // At least one byte must remain, which keeps dsize - off positive before it is cast to
        // size_t below.
        if (!range(off, 1)) return false;
        return memchr(data + off, 0, (size_t)(dsize - off)) != nullptr;
    }
    // a meta offset: a meta record registered at that offset
    // a meta offset: a meta of the meta list (each of which is verified)
    bool meta_at(int32_t off) const {
        // Scans the meta list, so ptrMetaList and iCurMetaNum must have been checked first.
        // Success vouches for the head of the target alone: the target may come later in the list
        // and still wait for its own meta() call. Callers therefore read head fields through it,
        // not entries.
        const YDRIndexRow* list = (const YDRIndexRow*)(data + lib->ptrMetaList);
        for (int i = 0; i < lib->iCurMetaNum; ++i)
            if (list[i].iKey == off) return range(off, YDR_META_HEAD_SIZE);
        return false;
    }
    // Accepts an offset only if it is the start of a slot in a registered meta. The entry names
    // its own distance to the meta head; that distance must be the head size plus a whole number
    // of entries, and the slot number must be below the entry count of the meta.
    bool entry_at(int32_t off) const {
        if (!range(off, YDR_ENTRY_SIZE)) return false;
        const YDREntry* e = (const YDREntry*)(data + off);
        int32_t d = e->iOffToMeta - YDR_META_HEAD_SIZE;
        // The order of the tests matters: a negative d is refused before the subtraction from off,
        // and meta_at must accept the result before the meta head is read on the next line.
        if (d < 0 || d % YDR_ENTRY_SIZE != 0 || !meta_at(off - e->iOffToMeta)) return false;
        const YDRMeta* m = (const YDRMeta*)(data + off - e->iOffToMeta);
        return d / YDR_ENTRY_SIZE < m->iEntriesNum;
    }
    // The offset must equal the start of a group exactly. The contents of the groups are checked
    // in all() before any meta is, so a match here leads to a group that has already passed.
    bool group_at(int32_t off) const {
        for (int32_t g = 0; g < lib->iCurMacrosGroupNum; ++g) {
            const YDRIndexRow* row = (const YDRIndexRow*)(data + lib->ptrGroupMap) + g;
            if (row->iKey == off) return true;
        }
        return false;
    }
    // Width 0 means the field is absent, and callers then skip the checks of its offset.
    static bool width_ok(uint32_t w) { return w == 0 || w == 1 || w == 2 || w == 4 || w == 8; }
    // a field of `len` bytes at `off` inside a record of `size` bytes
    static bool inside(int64_t off, int64_t len, int64_t size) { return off >= 0 && len >= 0 && off + len <= size; }
    // Makes no check itself: the offset must have been accepted by meta_at, or come from the meta
    // list after the metas were verified.
    const YDRMeta* meta_ptr(int32_t off) const { return (const YDRMeta*)(data + off); }
    // a reference to an entry of the image, or -1
    bool entry_or_none(int32_t off) const { return off == -1 || entry_at(off); }

    // The host and network layout of an entry against its meta: every field
    // the codec, the printers and the writer reach lies inside the record.
    bool layout(const YDRMeta* m, const YDREntry* e) const {
        const int64_t hsize = ydr_meta_host_size(m), nsize = m->iNUnitSize;
        // A count of 0 is checked as one element, so an entry whose number comes from a refer
        // field still needs room for one unit. With a unit of 4, counts 0 and 1 both need 4 bytes
        // and count 3 needs 12.
        const int64_t n = e->iCount > 0 ? e->iCount : 1;
        // A pointer entry takes a 4-byte address in the host record. The walk skips such entries,
        // so their network fields are not examined.
        if (e->wFlag & YDR_ENTRY_FLAG_POINT) return inside(e->iHOff, 4, hsize);
        if (e->iNOff < 0 || !inside(e->iNOff, e->iNRealSize, nsize)) return false;
        if ((e->stRefer.iUnitSize && !inside(e->stRefer.iHOff, e->stRefer.iUnitSize, hsize)) ||
            (e->stSelector.iUnitSize && !inside(e->stSelector.iHOff, e->stSelector.iUnitSize, hsize)))
            return false;
        // A negative idxSizeType means the size is held in a network field at iNOff, which must
        // fit. Otherwise it is a row of the type table, and meta() has already checked that row.
        if (e->stSizeInfo.iUnitSize && e->stSizeInfo.idxSizeType < 0 &&
            !inside(e->stSizeInfo.iNOff, e->stSizeInfo.iUnitSize, nsize))
            return false;
        int64_t unit;
        // meta() has run meta_at on ptrMeta before it calls layout, so the head of the sub meta
        // can be read here.
        if (e->iType <= YDR_TYPE_STRUCT) {
            const YDRMeta* sub = meta_ptr(e->ptrMeta);
            unit = ydr_meta_host_size(sub);  // a size beyond 31 bits comes out negative
            if (unit <= 0) return false;
        } else if (e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING) {
            unit = e->iCustomHUnitSize;  // 0: the string runs to the end of the host buffer
        } else {
            // A missing type row, or one for another type, leaves w at 0 and the entry is refused.
            // Host and network units must both equal the table width, because the walk steps over
            // scalars by the unit size stored in the entry.
            const YDRTypeInfo* ti = e->idxType >= 0 ? ydr_get_type_info(e->idxType) : nullptr;
            uint32_t w = ti && ti->iType == e->iType ? (uint32_t)ti->iSize : 0;
            if (w == 0 || e->iHUnitSize != w || e->iNUnitSize != w) return false;
            unit = w;
        }
        // The record holds just the 4-byte address of a reference, so that is all that must fit in
        // it. The elements lie elsewhere; their total is kept within 31 bits. Both factors are
        // below 2^31, so the 64-bit product cannot overflow.
        if (e->wFlag & YDR_ENTRY_FLAG_REFER) return inside(e->iHOff, 4, hsize) && unit * n <= 0x7fffffffll;
        return inside(e->iHOff, unit * n, hsize);
    }

    // no meta contains itself by value: every walk over members ends
    bool acyclic(const YDRIndexRow* list) const {
        // 0 unvisited, 1 on the current path, 2 done; iterative depth-first search
        int count = lib->iCurMetaNum;
        std::vector<uint8_t> mark((size_t)count, 0);
        // An explicit stack keeps a long chain of nested metas from using up the call stack.
        std::vector<std::pair<int, int>> stack;  // meta index, next entry
        auto index_of = [&](int32_t off) {
            for (int k = 0; k < count; ++k)
                if (list[k].iKey == off) return k;
            return -1;
        };
        // Every meta serves as a starting point, since some may not be reachable from the first
        // one. Metas already marked are skipped, so each is expanded once.
        for (int start = 0; start < count; ++start) {
            if (mark[start]) continue;
            stack.push_back({start, 0});
            mark[start] = 1;
            while (!stack.empty()) {
                auto& top = stack.back();
                const YDRMeta* m = meta_ptr(list[top.first].iKey);
                if (top.second >= m->iEntriesNum) {
                    mark[top.first] = 2;
                    stack.pop_back();
                    continue;
                }
                // The position is advanced before anything is pushed: push_back may move the
                // storage of the stack, after which top must not be used.
                const YDREntry* e = ydr_meta_entries(m) + top.second++;
                // Pointers and references do not embed their target, so a struct may point to
                // itself. Only members held by value can make a walk endless.
                if (e->iType > YDR_TYPE_STRUCT || (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) continue;
                int k = index_of(e->ptrMeta);
                // Mark 1 means the member leads back to a meta still being expanded. If A holds B
                // and B holds A, A and B are both marked 1 when the entry of B finds A again, and
                // the image is refused. Mark 2 is harmless: two metas may share a member type.
                if (k < 0 || mark[k] == 1) return false;
                if (mark[k] == 0) {
                    mark[k] = 1;
                    stack.push_back({k, 0});
                }
            }
        }
        return true;
    }

    bool meta(int32_t off, uint32_t size) const {
        // The size must cover the head before any field is read, and this also keeps the unsigned
        // subtraction on the entry count below from wrapping.
        if (!range(off, size) || size < YDR_META_HEAD_SIZE) return false;
        const YDRMeta* m = (const YDRMeta*)(data + off);
        if (m->ptrMeta != off || m->iEntriesNum < 0 || m->iEntriesNum > (int32_t)((size - YDR_META_HEAD_SIZE) / YDR_ENTRY_SIZE))
            return false;
        if (m->iType != YDR_META_KIND_STRUCT && m->iType != YDR_META_KIND_UNION) return false;
        if (!text(m->ptrName) || !text(m->ptrDesc) || !text(m->ptrChineseName)) return false;
        if (!width_ok(m->stSizeType.iUnitSize) || !width_ok(m->stVersionIndicator.iUnitSize)) return false;
        if (m->stSizeType.iUnitSize && m->stSizeType.idxSizeType >= ydr_get_type_count()) return false;
        if (m->stVersionIndicator.iUnitSize && m->stVersionIndicator.iHOff < 0) return false;
        if (m->ptrDependonStruct != -1 && !meta_at(m->ptrDependonStruct)) return false;
        // Sizes are held to 31 bits before the host size is computed and used as the bound for the
        // fields below.
        if (m->iCustomHUnitSize < 0 || m->iHUnitSize > 0x7fffffffu || m->iNUnitSize > 0x7fffffffu) return false;
        const int64_t hsize = ydr_meta_host_size(m);
        if (m->stVersionIndicator.iUnitSize &&
            (!inside(m->stVersionIndicator.iHOff, m->stVersionIndicator.iUnitSize, hsize) ||
             !inside(m->stVersionIndicator.iNOff, m->stVersionIndicator.iUnitSize, m->iNUnitSize)))
            return false;
        if (m->stSizeType.iUnitSize && m->stSizeType.idxSizeType < 0 &&
            !inside(m->stSizeType.iNOff, m->stSizeType.iUnitSize, m->iNUnitSize))
            return false;
        // The sort key may name an entry of another meta, so its index is compared with the entry
        // count of that meta, not with the count of this one.
        if (m->stSortKey.ptrSortKeyMeta != -1 &&
            (!meta_at(m->stSortKey.ptrSortKeyMeta) ||
             m->stSortKey.idxSortEntry >= meta_ptr(m->stSortKey.ptrSortKeyMeta)->iEntriesNum))
            return false;
        if (m->stSortKey.idxSortEntry < -1 || (m->stSortKey.idxSortEntry >= 0 && m->stSortKey.ptrSortKeyMeta == -1))
            return false;
        if (!entry_or_none(m->ptrSplitTableKeyEntry)) return false;
        // Primary key rows and index tables are located relative to the start of the meta record
        // and bounded by its size, unlike text and entry references, which count from the start of
        // the data area.
        if (m->nPrimayKeyMemberNum < 0 ||
            (m->nPrimayKeyMemberNum > 0 &&
             !inside(m->ptrPrimayKey, (int64_t)sizeof(YDRPrimaryKeyRow) * m->nPrimayKeyMemberNum, size)))
            return false;
        for (int k = 0; k < m->nPrimayKeyMemberNum; ++k) {
            const YDRPrimaryKeyRow* pk = (const YDRPrimaryKeyRow*)((const char*)m + m->ptrPrimayKey) + k;
            if (!entry_or_none(pk->ptrEntry)) return false;
        }
        if (m->iIndexesNum < 0) return false;
        if (m->iIndexesNum > 0) {
            if (m->ptrIndex < 0 || (int64_t)m->ptrIndex + (int64_t)YDR_META_INDEX_SIZE * m->iIndexesNum > size)
                return false;
            for (int i = 0; i < m->iIndexesNum; ++i) {
                const YDRMetaIndex* ix = (const YDRMetaIndex*)((const char*)m + m->ptrIndex) + i;
                // Column offsets also count from the meta head, not from the index row that holds
                // them.
                if (!text(ix->ptrName) || ix->iColumnNum < 0 || ix->ptrColumns < 0 ||
                    (int64_t)ix->ptrColumns + (int64_t)YDR_INDEX_COLUMN_SIZE * ix->iColumnNum > size)
                    return false;
                const YDRIndexColumn* col = (const YDRIndexColumn*)((const char*)m + ix->ptrColumns);
                for (int c = 0; c < ix->iColumnNum; ++c)
                    if (!entry_or_none(col[c].ptrEntry)) return false;
            }
        }
        const YDREntry* e = ydr_meta_entries(m);
        for (int i = 0; i < m->iEntriesNum; ++i, ++e) {
            // Each entry must state its true distance to the head, because entry_at goes back from
            // an entry to its meta through this value.
            if (e->iOffToMeta != YDR_META_HEAD_SIZE + YDR_ENTRY_SIZE * i) return false;
            if (e->iType < 0 || e->iType > YDR_TYPE_VOID || e->iType == 4) return false;
            if (e->idxType < -1 || e->idxType >= ydr_get_type_count()) return false;
            if (!text(e->ptrName) || !text(e->ptrDesc) || !text(e->ptrChineseName) || !text(e->ptrCustomAttr))
                return false;
            // Default values are bounded by their stored length instead of a terminator; range
            // also refuses a negative length.
            if (e->ptrDefaultVal != -1 && !range(e->ptrDefaultVal, e->iDefaultValLen)) return false;
            if (e->iType <= YDR_TYPE_STRUCT && !meta_at(e->ptrMeta)) return false;
            if (e->iType > YDR_TYPE_STRUCT && e->ptrMeta != -1 && !meta_at(e->ptrMeta)) return false;
            if (e->ptrMacrosGroup != -1 && !group_at(e->ptrMacrosGroup)) return false;
            if (!width_ok(e->stRefer.iUnitSize) || !width_ok(e->stSelector.iUnitSize) ||
                !width_ok(e->stSizeInfo.iUnitSize))
                return false;
            if (e->stSizeInfo.iUnitSize && e->stSizeInfo.idxSizeType >= ydr_get_type_count()) return false;
            if (e->stRefer.ptrEntry != -1 && !entry_at(e->stRefer.ptrEntry)) return false;
            if (e->stSelector.ptrEntry != -1 && !entry_at(e->stSelector.ptrEntry)) return false;
            if (e->iCount < 0 || e->iCustomHUnitSize < 0 || e->iHOff < 0) return false;
            // The walk decides by the kind of the target meta whether to read a selector, so the
            // type of the entry has to agree with it. The target head was accepted by the meta_at
            // test above.
            if (e->iType == YDR_TYPE_UNION && meta_ptr(e->ptrMeta)->iType != YDR_META_KIND_UNION) return false;
            if (e->iType == YDR_TYPE_STRUCT && meta_ptr(e->ptrMeta)->iType != YDR_META_KIND_STRUCT) return false;
            // Runs last because it relies on the checks above: a registered sub meta, valid type
            // rows and widths, and a count that is not negative.
            if (!layout(m, e)) return false;
        }
        return true;
    }

    bool all() const {
        const YDRMetalib* h = lib;
        // The tables are range-checked at their maximum row counts while the loops run to the
        // current counts, so current must not exceed maximum.
        if (h->iMaxMetaNum < 0 || h->iCurMetaNum < 0 || h->iCurMetaNum > h->iMaxMetaNum) return false;
        if (h->iMaxMacroNum < 0 || h->iCurMacroNum < 0 || h->iCurMacroNum > h->iMaxMacroNum) return false;
        if (h->iMaxMacrosGroupNum < 0 || h->iCurMacrosGroupNum < 0 || h->iCurMacrosGroupNum > h->iMaxMacrosGroupNum)
            return false;
        // The 64-bit constants make the products 64-bit too. The free-space pointers are tested
        // with length 0: they may stand exactly at the end of the data.
        if (!range(h->ptrMacro, 16ll * h->iMaxMacroNum) || !range(h->ptrID, 8ll * h->iMaxMetaNum) ||
            !range(h->ptrName, 8ll * h->iMaxMetaNum) || !range(h->ptrMetaList, 8ll * h->iMaxMetaNum) ||
            !range(h->ptrGroupMap, 8ll * h->iMaxMacrosGroupNum) || !range(h->ptrGroup, h->iGroupSize) ||
            !range(h->ptrMeta, 0) || !range(h->ptrMetaFree, 0) || !range(h->ptrStrBuf, 0) ||
            !range(h->ptrStrFree, 0))
            return false;
        if (memchr(h->szName, 0, sizeof h->szName) == nullptr) return false;
        const YDRMacro* mac = (const YDRMacro*)(data + h->ptrMacro);
        for (int i = 0; i < h->iCurMacroNum; ++i)
            if (!text(mac[i].ptrName) || !text(mac[i].ptrDesc)) return false;
        const YDRIndexRow* gmap = (const YDRIndexRow*)(data + h->ptrGroupMap);
        for (int g = 0; g < h->iCurMacrosGroupNum; ++g) {
            // The value of a group row is the size of the group in bytes, and it must cover the
            // head before the head is read.
            if (!range(gmap[g].iKey, gmap[g].iValue) || gmap[g].iValue < YDR_GROUP_HEAD_SIZE) return false;
            const YDRMacrosGroup* grp = (const YDRMacrosGroup*)(data + gmap[g].iKey);
            int32_t n = grp->iCurMacroCount;
            // Each macro of a group takes 8 bytes, a 4-byte index in the name map and another in
            // the value map. A group with 24 bytes after its head can hold at most 3.
            if (n < 0 || n > (gmap[g].iValue - YDR_GROUP_HEAD_SIZE) / 8 || !text(grp->ptrDesc)) return false;
            if (memchr(grp->szName, 0, sizeof grp->szName) == nullptr) return false;
            if (grp->ptrNameIdxMap < 0 || (int64_t)grp->ptrNameIdxMap + 4ll * n > gmap[g].iValue ||
                grp->ptrValueIdxMap < 0 || (int64_t)grp->ptrValueIdxMap + 4ll * n > gmap[g].iValue)
                return false;
            const int32_t* names = ydr_group_name_list(grp);
            const int32_t* values = ydr_group_value_list(grp);
            for (int i = 0; i < n; ++i)
                if (names[i] < 0 || names[i] >= h->iCurMacroNum || values[i] < 0 || values[i] >= h->iCurMacroNum)
                    return false;
        }
        const YDRIndexRow* list = (const YDRIndexRow*)(data + h->ptrMetaList);
        for (int i = 0; i < h->iCurMetaNum; ++i)
            if (list[i].iValue < 0 || !meta(list[i].iKey, (uint32_t)list[i].iValue)) return false;
        const YDRIndexRow* ids = (const YDRIndexRow*)(data + h->ptrID);
        const YDRIndexRow* names = (const YDRIndexRow*)(data + h->ptrName);
        for (int i = 0; i < h->iCurMetaNum; ++i) {
            if (!meta_at(ids[i].iValue) || !meta_at(names[i].iValue) || !text(names[i].iKey)) return false;
        }
        // Comes last because it walks the entries of all metas, whose counts and sub meta offsets
        // must already be verified.
        return acyclic(list);
    }
};

}  // namespace

extern "C" int ydr_verify_image(const YDRMetalib* lib) {
    // The size is tested first so that the data size below cannot be negative. dwSize is taken as
    // the extent of the image, so the caller must hold that many bytes in memory.
    if (!lib || lib->dwSize < YDR_HEADER_SIZE) return YDR_ERR_LIB_FILE;
    Verifier v{lib, ydr_lib_data(lib), (int64_t)lib->dwSize - YDR_HEADER_SIZE};
    return v.all() ? 0 : YDR_ERR_LIB_FILE;
}
