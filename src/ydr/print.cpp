// Records as text and the metalib dump.
#include <string.h>
#include "ydr/walker.h"

namespace {

// Prints a record on the walk the encoder and decoder use: a struct or union
// element opens with its "[name]" header, every other entry is a labelled
// line of its values.
struct Printer : ydr_walk::Walker<Printer> {
    static constexpr bool kUnpack = false;
    YDRStream* s;
    const char* sep;
    // Leaves out names and headers; separators, indents and values are still written.
    bool bare;
    char indents[4 * YDR_MAX_LEVEL + 1];

    // Returns a tail of the one indent string, four characters per level: level 0 gives the empty
    // string, level 2 the last eight characters. The level must lie between 0 and YDR_MAX_LEVEL or
    // the pointer leaves the array.
    const char* ind(int level) { return indents + sizeof indents - 1 - 4 * level; }

    // The separator goes before the line, not after it. With the default options, a count of 3 for
    // an entry named hp at depth 1 gives a newline, four spaces and "hp[3]=". Bare output drops
    // the count along with the name.
    int label(const char* name, int count_in_label) {
        if (bare) return ydr_stream_printf(s, "%s%s", sep, ind(depth));
        if (count_in_label > 1) return ydr_stream_printf(s, "%s%s%s[%d]=", sep, ind(depth), name, count_in_label);
        return ydr_stream_printf(s, "%s%s%s=", sep, ind(depth), name);
    }

    int push(const YDRMeta* m, const YDREntry* e, char* h, char* hend, int version, int member, const char* rep,
             bool) {
        // This limit also keeps ind() inside its array, as depth can reach YDR_MAX_LEVEL but not
        // pass it. It is tested before any header is written.
        if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
        // The header is indented at the parent's depth, because depth is raised only afterwards;
        // the members then sit one level deeper. The root has no entry, and ydr_print_record
        // writes its header instead.
        if (e && !bare) {
            int r = ydr_stream_printf(s, "%s%s[%s]", sep, ind(depth), ydr_lib_str(lib, e->ptrName));
            if (r) return r;
        }
        open_level(m, h, hend, version, member, rep);
        ++depth;
        return 0;
    }

    // strings and date-times one labelled line each, other values on one line
    int values(const YDREntry* e, int n, const char* h, const char* hend, const char** after) {
        const char* name = ydr_lib_str(lib, e->ptrName);
        bool stringy = e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING;
        // A string entry's own positive size takes precedence over the host unit size. The type is
        // 64-bit so that the product with n below cannot overflow 32 bits; three strings of 64
        // bytes need 192.
        int64_t unit = stringy && e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : (int64_t)e->iHUnitSize;
        // an unsized string runs to the end of the host record, which must hold a byte
        if (!ydr_walk::room(h, hend, stringy && e->iCustomHUnitSize <= 0 ? 1 : unit * n)) return YDR_ERR_HOST_NO_SPACE;
        // Each call to ydr_print_entry_value moves cur past the value it printed, so the loops do
        // no stepping of their own. *after is set only when every value was printed.
        const char* cur = h;
        int r;
        if (stringy || e->iType == YDR_TYPE_DATETIME) {
            for (int k = 0; k < n; ++k) {
                // The label count is 1 here whatever n is: three strings named tag give three
                // "tag=" lines, not one "tag[3]=" line. With n of 0 nothing is printed, while the
                // branch below would still write its label.
                if ((r = label(name, 1)) != 0) return r;
                if ((r = ydr_print_entry_value(s, lib, e, &cur, hend)) != 0) return r;
            }
        } else {
            // One label carries the count for the whole array, as in "hp[3]=1 2 3", with spaces
            // between the values only.
            if ((r = label(name, n)) != 0) return r;
            for (int k = 0; k < n; ++k) {
                if (k > 0 && (r = ydr_stream_printf(s, " ")) != 0) return r;
                if ((r = ydr_print_entry_value(s, lib, e, &cur, hend)) != 0) return r;
            }
        }
        *after = cur;
        return 0;
    }
    // The end position is dropped here, while strings() passes it on to the caller.
    int simple(const YDREntry* e, int n, const char* h, const char* hend) {
        const char* after;
        return values(e, n, h, hend, &after);
    }
    int strings(const YDREntry* e, int n, const char* h, const char* hend, const char** after) {
        return values(e, n, h, hend, after);
    }
    // The text has no size value to fill in when a level ends, so this just reports success.
    int close_size(const ydr_walk::Level&) { return 0; }
};

}  // namespace

extern "C" {

int ydr_init_print_options(YDRPrintOptions* o) {
    if (!o) return YDR_ERR_ARG;
    o->separator = "\n";
    o->bare = 0;
    o->indent = ' ';
    return 0;
}

int ydr_print_record(const YDRMeta* meta, YDRStream* s, const YDRBuffer* host, int version,
                     const YDRPrintOptions* options) {
    // Only a struct meta can be the root of a print; a union is refused as a bad argument, like an
    // empty host buffer.
    if (!meta || !s || !s->target || !host || !host->ptr || host->len <= 0 || meta->iType != YDR_META_KIND_STRUCT)
        return YDR_ERR_ARG;
    YDRPrintOptions defaults;
    ydr_init_print_options(&defaults);
    if (!options) options = &defaults;
    // Version 0 stands for the meta's current version and must be replaced before the base test.
    // With base 3 and current 7, a request for 0 prints as 7 and a request for 2 is refused. A
    // version above the current one is not refused here.
    if (version == 0) version = meta->iCurVersion;
    if (version < meta->iBaseVersion) return YDR_ERR_CUTVER;
    Printer p;
    p.lib = ydr_meta_lib(meta);
    p.s = s;
    // A null separator falls back to a newline even when the caller supplied the other options.
    p.sep = options->separator ? options->separator : "\n";
    p.bare = options->bare != 0;
    // Fills all but the last byte, which takes the terminator that ind() relies on to hand out C
    // strings.
    memset(p.indents, options->indent, sizeof p.indents - 1);
    p.indents[sizeof p.indents - 1] = '\0';
    int r = 0;
    if (!p.bare) r = ydr_stream_printf(s, "[%s version=\"%d\"]:", ydr_lib_str(p.lib, meta->ptrName), version);
    // The null entry keeps push() from printing a second header for the root. From here on each
    // step runs only if the ones before it succeeded, so after a failure the text already written
    // stays and the closing newline is missing.
    if (r == 0) r = p.push(meta, nullptr, host->ptr, host->ptr + host->len, version, -1, nullptr, true);
    const char* stop;
    if (r == 0) r = p.run(&stop);
    if (r == 0) r = ydr_stream_printf(s, "\n");
    return r;
}

int ydr_printf_with_options(const YDRMeta* meta, FILE* fp, const YDRBuffer* host, int version,
                            const YDRPrintOptions* options) {
    // Options are required here, although ydr_print_record accepts null for them; ydr_printf
    // passes the defaults.
    if (!fp || !options) return YDR_ERR_ARG;
    YDRStream s{YDR_STREAM_FILE, fp, 0};
    return ydr_print_record(meta, &s, host, version, options);
}

int ydr_printf(const YDRMeta* meta, FILE* fp, const YDRBuffer* host, int version) {
    YDRPrintOptions o;
    ydr_init_print_options(&o);
    return ydr_printf_with_options(meta, fp, host, version, &o);
}

int ydr_print_to_buffer_with_options(const YDRMeta* meta, YDRBuffer* out, const YDRBuffer* host, int version,
                                     const YDRPrintOptions* options) {
    if (!out || !out->ptr || out->len <= 0 || !options) return YDR_ERR_ARG;
    // The stream moves its target forward as it writes, which is how the length is worked out
    // below.
    YDRStream s{YDR_STREAM_MEMORY, out->ptr, out->len};
    int r = ydr_print_record(meta, &s, host, version, options);
    // With bad arguments out->len keeps the value the caller gave it.
    if (r == YDR_ERR_ARG) return r;
    // A version below the base reports an empty result. In other cases, failures included, len
    // becomes the number of bytes written: a target 42 bytes past out->ptr gives 42, so a caller
    // can still use partial text.
    out->len = r == YDR_ERR_CUTVER ? 0 : (int32_t)((char*)s.target - out->ptr);
    return r;
}

int ydr_print_to_buffer(const YDRMeta* meta, YDRBuffer* out, const YDRBuffer* host, int version) {
    YDRPrintOptions o;
    ydr_init_print_options(&o);
    return ydr_print_to_buffer_with_options(meta, out, host, version, &o);
}

// ---- the dump ----

void ydr_dump_default_value(FILE* fp, const YDREntry* e, const YDRMetalib* lib) {
    if (!fp || !e || !lib) return;
    // A negative offset means that there is no default; 0 is a valid offset. Pointer and refer
    // entries are left out, as are types outside the range tested next, such as structs and
    // unions.
    if (e->ptrDefaultVal < 0 || (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) return;
    if (e->iType < YDR_TYPE_INT8 || e->iType > YDR_TYPE_WSTRING) return;
    // The stream writes to the same FILE as the fprintf calls around it, so label, value and
    // newline come out in order.
    YDRStream s{YDR_STREAM_FILE, fp, 0};
    fprintf(fp, "\t\t defalutval:");
    const char* cur = (const char*)ydr_lib_ptr(lib, e->ptrDefaultVal);
    // Prints one value, bounded by the stored length of the default. The result is ignored, so the
    // line is ended even when the value cannot be printed.
    ydr_print_entry_value(&s, lib, e, &cur, cur + e->iDefaultValLen);
    fprintf(fp, "\n");
}

void ydr_dump_metalib(const YDRMetalib* lib, FILE* fp) {
    if (!lib || !fp) return;
    // Written before the build test, so that an image of another build can still be identified
    // from its header.
    fprintf(fp, "\nMetalib(\"%s\"): Magic: %x Build: %d PlatArch=%u ID=%d ver=%d Metas %d/%d Macros:%d/%d \n",
            lib->szName, lib->wMagic, lib->nBuild, lib->dwPlatform, lib->iID, lib->iVersion, lib->iCurMetaNum,
            lib->iMaxMetaNum, lib->iCurMacroNum, lib->iMaxMacroNum);
    fprintf(fp, "\t StringBuf<BeginPtr= %d EndPtr= %d FreeSize=%u  defaultalign:%d\n\n", lib->ptrStrBuf,
            lib->ptrStrFree, lib->dwFreeStrBuf, 1);
    // All that follows reads tables through this build's structures, so an image of another build
    // stops here. Offsets are followed as they stand; the image should have passed
    // ydr_verify_image, as the loaders ensure.
    if (lib->nBuild != YDR_BUILD) return;
    const YDRMacro* mac = ydr_lib_macros(lib);
    for (int i = 0; i < lib->iCurMacroNum; ++i)
        fprintf(fp, "Macro Name ptr:%d Name=\"%s\" id=%d Desciption: %s\n", mac[i].ptrName,
                ydr_lib_str(lib, mac[i].ptrName), mac[i].iValue, ydr_lib_str(lib, mac[i].ptrDesc));
    const YDRIndexRow* gmap = ydr_lib_group_map(lib);
    for (int g = 0; g < lib->iCurMacrosGroupNum; ++g) {
        // In a group map row the key is the group's offset and the value its size.
        const YDRMacrosGroup* gr = (const YDRMacrosGroup*)ydr_lib_ptr(lib, gmap[g].iKey);
        fprintf(fp, "macrosgroup[%d]: name=%s desc= %s ptr:%d size:%u macrosnum:%d >\n ", g, gr->szName,
                ydr_lib_str(lib, gr->ptrDesc), gmap[g].iKey, (uint32_t)gmap[g].iValue, gr->iCurMacroCount);
        fprintf(fp, "name index macro:\n");
        // The list holds positions in the library's macro table, not macros: a first element of 5
        // prints mac[5]. The value list below works the same way, in its own order.
        const int32_t* names = ydr_group_name_list(gr);
        for (int k = 0; k < gr->iCurMacroCount; ++k)
            fprintf(fp, "\t idx: %d Macro Name=\"%s\" id=%d \n", names[k], ydr_lib_str(lib, mac[names[k]].ptrName),
                    mac[names[k]].iValue);
        fprintf(fp, "value index macro:\n");
        const int32_t* values = ydr_group_value_list(gr);
        for (int k = 0; k < gr->iCurMacroCount; ++k)
            fprintf(fp, "\t idx: %d  id=%d Macro Name=\"%s\"\n", values[k], mac[values[k]].iValue,
                    ydr_lib_str(lib, mac[values[k]].ptrName));
    }
    const YDRIndexRow* list = ydr_lib_meta_list(lib);
    for (int mi = 0; mi < lib->iCurMetaNum; ++mi) {
        // In the meta list iKey is the offset of the meta; the ID and name indexes at the end of
        // the dump keep that offset in iValue instead.
        const YDRMeta* m = ydr_lib_meta_at(lib, list[mi].iKey);
        fprintf(fp,
                "\nMeta(name ptr:%d name=\"%s\" ) memsize<%u> version<idx:%d, %d, CurVer:%d> ID<idx:%d, %d> "
                "cnamePtr: %d descPtr: %s\n",
                m->ptrName, ydr_lib_str(lib, m->ptrName), m->iMemSize, m->idxVersion, m->iBaseVersion,
                m->iCurVersion, m->idxID, m->iID, m->ptrChineseName, ydr_lib_str(lib, m->ptrDesc));
        fprintf(fp,
                "\t\t iCustomAlign: %d iValidAign:%d  EntriesNum: %d Type<idx: %d %d> UnitSize<HSize: %u NSize: "
                "%u> Flag: %08x\n",
                m->iCustomAlign, m->iValidAlign, m->iEntriesNum, m->idxType, m->iType, m->iHUnitSize, m->iNUnitSize,
                m->dwFlag);
        fprintf(fp, "\t\t idxSizeType: %d SizeType<NOff: %d HOff: %d Unit: %u> ptr: %d\n", m->stSizeType.idxSizeType,
                m->stSizeType.iNOff, m->stSizeType.iHOff, m->stSizeType.iUnitSize, m->ptrMeta);
        fprintf(fp, "\t\t sortKey<Off: %d ptrMeta: %d idxEntry: %d> \n", m->stSortKey.iSortKeyOff,
                m->stSortKey.ptrSortKeyMeta, m->stSortKey.idxSortEntry);
        if (m->iType == YDR_META_KIND_STRUCT) {
            fprintf(fp, "\t\t VersionIndicator<NOff: %d HOff: %d Unit: %u> Size<idx: %d %u>\n",
                    m->stVersionIndicator.iNOff, m->stVersionIndicator.iHOff, m->stVersionIndicator.iUnitSize,
                    m->idxCustomHUnitSize, (uint32_t)m->iCustomHUnitSize);
            // The flag marks names that are not unique, so a set flag prints "false".
            fprintf(fp, "\t\t uniqueentryname: %s\n", (m->dwFlag & YDR_META_FLAG_NOT_UNIQUE_ENTRY_NAME) ? "false" : "true");
        }
        const YDREntry* es = ydr_meta_entries(m);
        if (m->nPrimayKeyMemberNum > 0) {
            fprintf(fp, "\t\t primarykey: %d enties: \n", m->nPrimayKeyMemberNum);
            // Two bases are in use: the key rows lie at an offset from the meta itself, while the
            // ptrEntry in each row is an offset within the library. Mixing them up would read
            // unrelated bytes.
            const YDRPrimaryKeyRow* pk = (const YDRPrimaryKeyRow*)((const char*)m + m->ptrPrimayKey);
            for (int k = 0; k < m->nPrimayKeyMemberNum; ++k) {
                const YDREntry* pe = (const YDREntry*)ydr_lib_ptr(lib, pk[k].ptrEntry);
                fprintf(fp, "\t\t\t <ptr：%d name: %s, HOff : %d>", pk[k].ptrEntry,
                        pe ? ydr_lib_str(lib, pe->ptrName) : "", pk[k].iHOff);
            }
            fprintf(fp, "\n");
        }
        fprintf(fp, "\t\t splittablefactor: %d splittablekey<HOff: %d, ptr: %d> rule: %d\n", m->iSplitTableFactor,
                m->iSplitTableKeyHOff, m->ptrSplitTableKeyEntry, m->nSplitTableRule);
        // Only a negative offset means no such struct; a test for nonzero would lose a meta at
        // offset 0.
        if (m->ptrDependonStruct >= 0) {
            const YDRMeta* dm = ydr_lib_meta_at(lib, m->ptrDependonStruct);
            fprintf(fp, "\t\t dependonstruct: <%d %s>\n", m->ptrDependonStruct, ydr_lib_str(lib, dm->ptrName));
        }
        for (int i = 0; i < m->iEntriesNum; ++i) {
            const YDREntry* e = es + i;
            fprintf(fp,
                    "\tEntry:\t Name ptr:%d Name=\"%s\"  ID<idx:%d %d> type<idx: %d %d> version<idx:%d %d> "
                    "iOffToMeta%d\n",
                    e->ptrName, ydr_lib_str(lib, e->ptrName), e->idxID, e->iID, e->idxType, e->iType, e->idxVersion,
                    e->iVersion, e->iOffToMeta);
            fprintf(fp,
                    "\t\t RealSize<HSize: %u NSize: %u> CustomUnitSize: %d Unit<HSize: %u NSize: %u> count<idx: %d "
                    "%d>\n",
                    e->iHRealSize, e->iNRealSize, e->iCustomHUnitSize, e->iHUnitSize, e->iNUnitSize, e->idxCount,
                    e->iCount);
            // The two byte fields are sign-extended before printing, so 0x01 shows as 1 but 0xff
            // shows as ffffffff.
            fprintf(fp, "\t\t HOff: %d NOff: %d wFlag: 0x%x chDBFlag：0x%x chOrder: %x ptrmacrosgroup: %d\n", e->iHOff,
                    e->iNOff, e->wFlag, (int)(int8_t)e->chDBFlag, (int)(int8_t)e->chOrder, e->ptrMacrosGroup);
            fprintf(fp,
                    "\t\t Refer<ptrEntry: %d HOff: %d Unit: %u> SizeInfo<idxType: %d Noff: %d HOff: %d Unit: %u>\n",
                    e->stRefer.ptrEntry, e->stRefer.iHOff, e->stRefer.iUnitSize, e->stSizeInfo.idxSizeType,
                    e->stSizeInfo.iNOff, e->stSizeInfo.iHOff, e->stSizeInfo.iUnitSize);
            fprintf(fp, "\t\t IO<idx: %d %d> ptrMeta: %d cnamePtr: %d descPtr: %d defualt<Ptr: %d len %u>\n", e->idxIO,
                    e->iIO, e->ptrMeta, e->ptrChineseName, e->ptrDesc, e->ptrDefaultVal, e->iDefaultValLen);
            if (e->iType == YDR_TYPE_UNION)
                fprintf(fp, "\t\t Select<ptrEntry: %d HOff: %d Unit: %u> maxID<idx: %d %d> minid<idx: %d %d>\n",
                        e->stSelector.ptrEntry, e->stSelector.iHOff, e->stSelector.iUnitSize, e->idxMaxId, e->iMaxId,
                        e->idxMinId, e->iMinId);
            // As with the other optional offsets below, 0 is valid and only a negative one is
            // skipped. The called function makes further tests, so an entry with a default may
            // still print nothing here.
            if (e->ptrDefaultVal >= 0) ydr_dump_default_value(fp, e, lib);
            if (e->ptrChineseName >= 0) fprintf(fp, "\t\t chinesename: %s\n", ydr_lib_str(lib, e->ptrChineseName));
            if (e->ptrDesc >= 0) fprintf(fp, "\t\t desc: %s\n", ydr_lib_str(lib, e->ptrDesc));
            if (e->ptrCustomAttr >= 0) fprintf(fp, "\t\t customattr: %s\n", ydr_lib_str(lib, e->ptrCustomAttr));
        }
        for (int x = 0; x < m->iIndexesNum; ++x) {
            // The cast is applied before x is added, so x steps over whole index records; the
            // offset itself counts in bytes from the meta.
            const YDRMetaIndex* ix = (const YDRMetaIndex*)((const char*)m + m->ptrIndex) + x;
            fprintf(fp, "\tIndex:\t Name ptr: %d name: %s, DB table columns: %d\n", ix->ptrName,
                    ydr_lib_str(lib, ix->ptrName), ix->iColumnNum);
            // The columns are located from the meta, not from the index record that names them,
            // whereas each column's ptrEntry is again relative to the library.
            const YDRIndexColumn* col = (const YDRIndexColumn*)((const char*)m + ix->ptrColumns);
            for (int c = 0; c < ix->iColumnNum; ++c) {
                const YDREntry* ce = (const YDREntry*)ydr_lib_ptr(lib, col[c].ptrEntry);
                fprintf(fp, "\t\t <ptr：%d name: %s HOff: %d\n", col[c].ptrEntry, ce ? ydr_lib_str(lib, ce->ptrName) : "",
                        col[c].iHOff);
            }
        }
    }
    // The rows come in the order of the index, with the ID as key and the meta's offset as value.
    const YDRIndexRow* ids = ydr_lib_id_index(lib);
    for (int r = 0; r < lib->iCurMetaNum; ++r) {
        // Starts a new line before rows 0, 8, 16 and so on, which also separates the list from the
        // text above it.
        if (r % 8 == 0) fprintf(fp, "\n");
        const YDRMeta* m = ydr_lib_meta_at(lib, ids[r].iValue);
        fprintf(fp, "<meta:%s ID:%d metaptr:%d  >", ydr_lib_str(lib, m->ptrName), ids[r].iKey, ids[r].iValue);
    }
    // Here the key is the offset of the name string and the value that of the meta, so the name is
    // printed without visiting the meta. Rows go two to a line.
    const YDRIndexRow* names = ydr_lib_name_index(lib);
    for (int r = 0; r < lib->iCurMetaNum; ++r) {
        if (r % 2 == 0) fprintf(fp, "\n");
        fprintf(fp, "<nameptr:%-10d name:%-16s ptr:%-10d  > ", names[r].iKey, ydr_lib_str(lib, names[r].iKey),
                names[r].iValue);
    }
}

void ydr_dump_metalib_file(const YDRMetalib* lib, const char* path) {
    if (!lib || !path) return;
    // An existing file is overwritten. If it cannot be opened the function returns without
    // reporting anything, so the caller cannot tell from the call.
    FILE* fp = fopen(path, "w");
    if (!fp) return;
    ydr_dump_metalib(lib, fp);
    fclose(fp);
}

}  // extern "C"
