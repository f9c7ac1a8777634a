/*
 * Builds a complete binary metalib image in memory from a plain description of macros, groups and
 * metas. It first counts the room each area needs and lets ydr_init_metalib lay the areas out,
 * then appends macros, groups and metas in that order, because entries look up groups and metas
 * already in the image. All records share one data area and refer to each other by offsets from
 * its start, with -1 for nothing. Sorting of the id and name indexes and the checksum come last.
 * Any inconsistency in the description ends the process.
 */
#include "image_writer.h"
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "ydr/ydr_image.h"

namespace ydrtest {
namespace {

// Lets the building code go on without error returns: a bad description stops the whole test
// process with a message.
[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "image_writer: %s\n", what.c_str());
    abort();
}

// Appends to the free ends of the areas in an image it does not own; lib points into the caller's
// vector, which must not be resized while a Writer is in use.
struct Writer {
    YDRMetalib* lib;
    char* data() { return ydr_lib_data(lib); }

    // Returns the string's offset from data(), not from the start of the image. The terminator
    // counts towards the free space, so "MAX" uses 4 bytes. Equal strings are stored again each
    // time.
    int32_t add_str(const std::string& s) {
        if (s.size() + 1 > lib->dwFreeStrBuf) fail("string area full");
        int32_t off = lib->ptrStrFree;
        memcpy(data() + off, s.c_str(), s.size() + 1);
        lib->ptrStrFree += (int32_t)s.size() + 1;
        lib->dwFreeStrBuf -= (uint32_t)s.size() + 1;
        return off;
    }
    // Stores raw bytes in the string area without a terminator, so the caller has to record the
    // length itself, as the default values do in iDefaultValLen.
    int32_t add_bytes(const std::vector<uint8_t>& b) {
        if (b.size() > lib->dwFreeStrBuf) fail("string area full");
        int32_t off = lib->ptrStrFree;
        memcpy(data() + off, b.data(), b.size());
        lib->ptrStrFree += (int32_t)b.size();
        lib->dwFreeStrBuf -= (uint32_t)b.size();
        return off;
    }
    // Returns the macro's index in the shared table, which is what the group lists hold. The table
    // has room because build_image counts the top-level and group macros together.
    int add_macro(const TMacro& m) {
        int i = lib->iCurMacroNum++;
        YDRMacro* r = ydr_lib_macros(lib) + i;
        r->ptrName = add_str(m.name);
        r->iValue = m.value;
        r->ptrDesc = m.desc.empty() ? -1 : add_str(m.desc);
        r->reserved = 0;
        return i;
    }
};

// Rounds up to a multiple of a, so 5 with a = 4 gives 8. An alignment of 1 or less leaves v alone,
// which also avoids dividing by zero.
int32_t round_up(int32_t v, int32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

}  // namespace

// Metas must be listed after the metas they use, and refer or select paths must name entries
// already laid out. Returns the finished image with its checksum set.
std::vector<char> build_image(const TLib& t) {
    YDRMetalibParam p;
    memset(&p, 0, sizeof p);
    p.iID = t.id;
    p.iTagSetVersion = 1;
    p.iVersion = t.version;
    snprintf(p.szName, sizeof p.szName, "%s", t.name.c_str());
    // These sums must cover everything appended below. Each macro is allowed two terminators
    // although an empty description is not stored, so the string area can end with bytes to spare.
    int macros = (int)t.macros.size(), strings = 0, groupbytes = 0, metabytes = 0;
    for (auto& m : t.macros) strings += (int)(m.name.size() + m.desc.size() + 2);
    for (auto& g : t.groups) {
        macros += (int)g.macros.size();
        groupbytes += 148 + 8 * (int)g.macros.size();
        for (auto& m : g.macros) strings += (int)(m.name.size() + m.desc.size() + 2);
    }
    for (auto& m : t.metas) {
        metabytes += 184 + 180 * (int)m.entries.size();
        strings += (int)m.name.size() + 1;
        for (auto& e : m.entries) strings += (int)(e.name.size() + 1 + e.defval.size());
    }
    p.iMaxMacros = macros;
    p.iMaxMetas = (int)t.metas.size();
    p.iMaxMacrosGroupNum = (int)t.groups.size();
    p.iMacrosGroupSize = groupbytes;
    p.iMetaSize = metabytes;
    p.iStrBufSize = strings;
    // The 24 bytes per meta are its three 8-byte rows, in the meta list, the name index and the id
    // index. An odd total is then raised by one.
    uint32_t total = 276 + 16 * macros + 24 * p.iMaxMetas + 8 * p.iMaxMacrosGroupNum + metabytes + strings + groupbytes;
    total += total & 1;
    p.iSize = total;
    std::vector<char> img(total);
    if (ydr_init_metalib(img.data(), &p) != 0) fail("init");
    Writer w{(YDRMetalib*)img.data()};
    YDRMetalib* lib = w.lib;

    for (auto& m : t.macros) w.add_macro(m);
    int32_t gused = 0;
    for (auto& g : t.groups) {
        int n = (int)g.macros.size();
        YDRIndexRow* row = ydr_lib_group_map(lib) + lib->iCurMacrosGroupNum++;
        row->iKey = lib->ptrGroup + gused;
        // The record ends with two lists of n 4-byte macro indexes, one by name and one by value.
        // With n = 2 they start at 148 and 156, and the record takes 164 bytes.
        row->iValue = 148 + 8 * n;
        gused += row->iValue;
        YDRMacrosGroup* gr = (YDRMacrosGroup*)(w.data() + row->iKey);
        gr->iCurMacroCount = n;
        gr->iMaxMacroCount = n;
        gr->ptrDesc = -1;
        gr->ptrNameIdxMap = 148;
        gr->ptrValueIdxMap = 148 + 4 * n;
        snprintf(gr->szName, sizeof gr->szName, "%s", g.name.c_str());
        std::vector<int> idx;
        for (auto& m : g.macros) idx.push_back(w.add_macro(m));
        // Both lists hold the same macro indexes in different orders; the macros themselves stay
        // where they were added.
        std::vector<int> byname = idx, byvalue = idx;
        YDRMacro* mac = ydr_lib_macros(lib);
        std::sort(byname.begin(), byname.end(), [&](int a, int b) {
            return strcmp(ydr_lib_str(lib, mac[a].ptrName), ydr_lib_str(lib, mac[b].ptrName)) < 0;
        });
        std::sort(byvalue.begin(), byvalue.end(), [&](int a, int b) { return mac[a].iValue < mac[b].iValue; });
        memcpy(ydr_group_name_list(gr), byname.data(), 4 * n);
        memcpy(ydr_group_value_list(gr), byvalue.data(), 4 * n);
    }

    int maxver = t.version;
    for (auto& tm : t.metas) {
        int n = (int)tm.entries.size();
        int32_t off = lib->ptrMetaFree;
        YDRMeta* m = (YDRMeta*)(w.data() + off);
        // Entries follow the head directly, entry i at 184 + 180 * i, so a meta with 3 entries
        // takes 724 bytes.
        uint32_t bytes = 184 + 180 * n;
        memset(m, 0xFF, bytes);  // every offset, index and reserved field -1
        m->dwFlag = 0;
        m->iID = tm.id;
        m->iBaseVersion = tm.version;
        m->iCurVersion = tm.version;
        m->iType = tm.is_union ? YDR_META_KIND_UNION : YDR_META_KIND_STRUCT;
        m->iMemSize = bytes;
        m->iNUnitSize = 0;
        m->iHUnitSize = 0;
        m->iCustomHUnitSize = tm.size;
        m->iMaxSubID = -1;
        m->iEntriesNum = 0;
        m->iIndexesNum = 0;
        m->ptrMeta = off;
        m->idx = lib->iCurMetaNum;
        m->idxType = tm.is_union ? 0 : 1;
        m->iCustomAlign = tm.align;
        m->iValidAlign = 1;
        m->iVersionIndicatorMinVer = tm.is_union ? 0 : tm.version;
        m->stSizeType = {-1, -1, 0, -1};
        m->stVersionIndicator = {-1, -1, 0};
        m->ptrName = w.add_str(tm.name);
        m->iSplitTableFactor = 0;
        m->nSplitTableRule = 0;
        m->nPrimayKeyMemberNum = 0;
        // Just past the last entry, which is the end of the record; the key count of 0 means no
        // rows are there.
        m->ptrPrimayKey = 184 + 180 * n;
        if (tm.id != -1) m->dwFlag |= YDR_META_FLAG_HAVE_ID;
        lib->ptrMetaFree += bytes;
        int k = lib->iCurMetaNum++;
        // The three rows share the position k only until the sorts at the end. The meta list keeps
        // the writing order.
        ydr_lib_meta_list(lib)[k] = {off, (int32_t)bytes};
        ydr_lib_name_index(lib)[k] = {m->ptrName, off};
        ydr_lib_id_index(lib)[k] = {tm.id, off};

        bool fixed = true, variable = false;
        int32_t maxalign = 1;
        for (int i = 0; i < n; ++i) {
            const TEntry& te = tm.entries[i];
            YDREntry* e = ydr_meta_entries(m) + i;
            memset(e, 0xFF, sizeof *e);
            e->iOffToMeta = 184 + 180 * i;
            e->ptrName = w.add_str(te.name);
            e->iCount = te.count;
            e->iVersion = te.version < 0 ? tm.version : te.version;
            e->wFlag = 0;
            e->chDBFlag = 0;
            e->chOrder = 0;
            e->iIO = 0;
            e->iDefaultValLen = 0;
            // A minimum above the maximum is an empty range and marks an entry without an id; the
            // union sort below relies on it.
            e->iMinId = 1;
            e->iMaxId = 0;
            e->stSizeInfo = {-1, -1, 0, -1};
            e->stRefer = {0, -1, -1};
            e->stSelector = {0, -1, -1};
            e->iCustomHUnitSize = 0;
            // Raised step by step so that the path lookups below work on a record whose count
            // covers just the entries filled in so far, this one included.
            m->iEntriesNum = i + 1;
            int row = ydr_get_type_index(te.type.c_str());
            const YDRMeta* sub = nullptr;
            uint32_t hunit, nunit;
            int32_t align;
            // Rows 0 and 1 and a negative result are not taken as built-in types; such a name is
            // looked up among the metas.
            if (row >= 0 && row > 1) {
                const YDRTypeInfo* ti = ydr_get_type_info(row);
                e->iType = ti->iType;
                e->idxType = row;
                hunit = nunit = (uint32_t)ti->iSize;
                align = ti->iSize;
                if (e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING) {
                    // A string's size is given in characters: 3 with a 2-byte character type gives
                    // 6 host bytes. The wire unit stays one character. Without a size the host
                    // unit is also one character and the meta becomes variable.
                    if (te.size > 0) {
                        e->iCustomHUnitSize = te.size * ti->iSize;
                        hunit = (uint32_t)e->iCustomHUnitSize;
                    } else {
                        variable = true;
                        fixed = false;
                    }
                }
            } else {
                // The name index is still in writing order here, hence the linear search. Size,
                // alignment and flags are copied from the sub-meta, so it must be finished
                // already.
                sub = ydr_get_meta_by_name_linear(lib, te.type.c_str());
                if (!sub) fail("unknown type " + te.type);
                e->iType = sub->iType == YDR_META_KIND_UNION ? YDR_TYPE_UNION : YDR_TYPE_STRUCT;
                e->idxType = e->iType;
                e->ptrMeta = sub->ptrMeta;
                hunit = (uint32_t)ydr_get_meta_size(sub);
                nunit = sub->iNUnitSize;
                align = sub->iValidAlign;
                if (!(sub->dwFlag & YDR_META_FLAG_FIXSIZE)) fixed = false;
                if (sub->dwFlag & YDR_META_FLAG_VARIABLE) variable = true;
            }
            uint32_t hsize = hunit;
            // A pointer or reference takes 4 bytes in the host record whatever its count, while
            // iHUnitSize and the wire sizes keep describing the target.
            if (te.pointer || te.reference) {
                e->wFlag |= te.pointer ? YDR_ENTRY_FLAG_POINT : YDR_ENTRY_FLAG_REFER;
                hsize = 4;
                align = 4;
            }
            // A count of 0 reserves room for one element but makes the entry and its meta
            // variable.
            int cnt = te.count == 0 ? 1 : te.count;
            e->iHUnitSize = hunit;
            e->iNUnitSize = nunit;
            e->iHRealSize = (te.pointer || te.reference) ? 4 : hsize * cnt;
            e->iNRealSize = nunit * cnt;
            if (te.count == 0) {
                variable = true;
                fixed = false;
            }
            // An entry is fixed only if its count is not 0, it is not a string without a size, and
            // its sub-meta, if it has one, is fixed too.
            bool efixed = te.count != 0 && !(e->iType >= YDR_TYPE_STRING && e->iType <= YDR_TYPE_WSTRING && te.size == 0) &&
                          !(sub && !(sub->dwFlag & YDR_META_FLAG_FIXSIZE));
            if (efixed) e->wFlag |= YDR_ENTRY_FLAG_FIXSIZE;
            if (align > maxalign) maxalign = align;
            // Union members all start at 0, and the union is as large as its largest member,
            // measured separately for host and wire.
            if (tm.is_union) {
                e->iNOff = 0;
                e->iHOff = 0;
                if (e->iHRealSize > m->iHUnitSize) m->iHUnitSize = e->iHRealSize;
                if (e->iNRealSize > m->iNUnitSize) m->iNUnitSize = e->iNRealSize;
            } else if (i == 0) {
                e->iNOff = 0;
                e->iHOff = 0;
                m->iHUnitSize = e->iHRealSize;
                m->iNUnitSize = e->iNRealSize;
            } else {
                // Wire offsets are packed while host offsets are aligned to the smaller of the
                // meta's and the entry's alignment. An int8 followed by an int32 with tm.align 4
                // gives host offsets 0 and 4 but wire offsets 0 and 1, so 8 host bytes and 5 wire
                // bytes.
                const YDREntry* pe = e - 1;
                e->iNOff = pe->iNOff + (int32_t)pe->iNRealSize;
                int32_t a = std::min<int32_t>(tm.align, align);
                e->iHOff = round_up(pe->iHOff + (int32_t)pe->iHRealSize, a);
                m->iHUnitSize = e->iHOff + e->iHRealSize;
                m->iNUnitSize += e->iNRealSize;
            }
            if (te.id != -1) {
                e->iID = te.id;
                e->wFlag |= YDR_ENTRY_FLAG_HAVE_ID;
                // In a union a single id is the range from that id to itself, so members with one
                // id and members with a range can be compared alike.
                if (tm.is_union) e->iMinId = e->iMaxId = te.id;
                if (te.id > m->iMaxSubID) m->iMaxSubID = te.id;
            } else if (tm.is_union) {
                e->iMinId = te.minid;
                e->iMaxId = te.maxid;
                // An empty range must not raise the highest id.
                if (te.maxid >= te.minid && te.maxid > m->iMaxSubID) m->iMaxSubID = te.maxid;
            }
            if (!te.refer.empty()) {
                YDREntry* re;
                int hoff;
                if (ydr_entry_path_to_off(m, &re, &hoff, te.refer.c_str()) != 0) fail("refer " + te.refer);
                // Keeps the target's unit size, its host offset within this meta, and the position
                // of its entry record in the data area.
                e->stRefer = {re->iHUnitSize, hoff, (int32_t)((char*)re - w.data())};
                re->wFlag |= YDR_ENTRY_FLAG_REFERED;
            }
            if (!te.select.empty()) {
                YDREntry* se;
                int hoff;
                if (ydr_entry_path_to_off(m, &se, &hoff, te.select.c_str()) != 0) fail("select " + te.select);
                e->stSelector = {se->iHUnitSize, hoff, (int32_t)((char*)se - w.data())};
            }
            if (!te.sizeinfo.empty()) {
                if (ydr_sizeinfo_to_off(&e->stSizeInfo, m, i, te.sizeinfo.c_str()) != 0) fail("sizeinfo " + te.sizeinfo);
            }
            if (!te.defval.empty()) {
                e->ptrDefaultVal = w.add_bytes(te.defval);
                e->iDefaultValLen = (uint32_t)te.defval.size();
            }
            if (!te.group.empty()) {
                YDRMacrosGroup* g = ydr_get_macrosgroup_by_name(lib, te.group.c_str());
                if (!g) fail("group " + te.group);
                e->ptrMacrosGroup = (int32_t)((char*)g - w.data());
            }
            // A meta is as new as its newest part, sub-metas included: base version 1 with an
            // entry of version 2 gives iCurVersion 2.
            int v = sub ? std::max(e->iVersion, sub->iCurVersion) : e->iVersion;
            if (v > m->iCurVersion) m->iCurVersion = v;
        }
        if (tm.curversion > m->iCurVersion) m->iCurVersion = tm.curversion;
        // An explicit size can only enlarge the record, and the rounding below still applies to
        // it: 10 with a valid alignment of 4 becomes 12.
        if (tm.size) {
            if ((uint32_t)tm.size < m->iHUnitSize) fail("explicit size too small");
            m->iHUnitSize = (uint32_t)tm.size;
        }
        // The strictest member alignment, capped by tm.align and at least 1. Padding the host size
        // to it keeps array elements aligned; the wire size gets no padding.
        m->iValidAlign = std::max(1, std::min(maxalign, tm.align));
        m->iHUnitSize = (uint32_t)round_up((int32_t)m->iHUnitSize, m->iValidAlign);
        if (fixed) m->dwFlag |= YDR_META_FLAG_FIXSIZE;
        if (variable) m->dwFlag |= YDR_META_FLAG_VARIABLE;
        // Resolved only after the loop, so that the path can name any entry of the meta.
        if (!tm.versionindicator.empty()) {
            YDRSizeInfo si = {-1, -1, 0, -1};
            if (ydr_sizeinfo_to_off(&si, m, -1, tm.versionindicator.c_str()) != 0) fail("versionindicator");
            m->stVersionIndicator = {si.iNOff, si.iHOff, si.iUnitSize};
        }
        if (!tm.sizetype.empty()) {
            if (ydr_sizeinfo_to_off(&m->stSizeType, m, -1, tm.sizetype.c_str()) != 0) fail("sizetype");
        }
        if (tm.is_union) {
            // no-id member first, then ascending minid
            std::vector<YDREntry> es(ydr_meta_entries(m), ydr_meta_entries(m) + n);
            // Members with ids 2, none and 1 end up as none, 1, 2; equal minimums keep their
            // described order.
            std::stable_sort(es.begin(), es.end(), [](const YDREntry& a, const YDREntry& b) {
                bool ea = a.iMinId > a.iMaxId, eb = b.iMinId > b.iMaxId;
                if (ea != eb) return ea;
                return a.iMinId < b.iMinId;
            });
            for (int i = 0; i < n; ++i) {
                // The records have moved, so each one's offset must be set to its new place.
                es[i].iOffToMeta = 184 + 180 * i;
                ydr_meta_entries(m)[i] = es[i];
            }
        }
        m->dwFlag |= YDR_META_FLAG_RESOLVED;
        if (m->iCurVersion > maxver) maxver = m->iCurVersion;
    }
    // A version of 0 in the description means the highest version found among the metas.
    if (t.version == 0) lib->iVersion = maxver;
    int N = lib->iCurMetaNum;
    YDRIndexRow* ids = ydr_lib_id_index(lib);
    std::sort(ids, ids + N, [](const YDRIndexRow& a, const YDRIndexRow& b) { return a.iKey < b.iKey; });
    YDRIndexRow* names = ydr_lib_name_index(lib);
    std::sort(names, names + N, [&](const YDRIndexRow& a, const YDRIndexRow& b) {
        return strcmp(ydr_lib_str(lib, a.iKey), ydr_lib_str(lib, b.iKey)) < 0;
    });
    // Must follow the last write to the image, since a later change would leave the stored
    // checksum out of date.
    ydr_set_checksum(lib);
    return img;
}

}  // namespace ydrtest
