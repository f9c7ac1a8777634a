// Byte layout of a metalib image: every record as it lies in the image.
// All integers little-endian, all references offsets from the data area
// (image + 276) unless a field says it is relative to its record.
#ifndef LW_YDR_IMAGE_H
#define LW_YDR_IMAGE_H

#include <stdint.h>
#include <stddef.h>
#include "ydr/ydr.h"

// Fixes the byte layout of an image and gives the inline helpers that turn its stored offsets into
// typed pointers. An image is one block: the header, then a data area with macros, lookup tables,
// metas with their entries, strings and groups. Navigation goes down from the header by adding
// offsets and back up from an entry or meta by subtracting the distances they store, so the block
// can be moved as a whole. Fields are read in place without byte swapping, so the code relies on a
// little-endian machine. The assertions stop the build when a struct no longer matches the stored
// form.
#define YDR_MAGIC 0x02D6
#define YDR_BUILD 11
#define YDR_PLATFORM 32
// Offset 0 in the data area is byte 276 of the image, so an offset of 1000 means image byte 1276.
#define YDR_HEADER_SIZE 276
#define YDR_META_HEAD_SIZE 184
// Entries follow the meta head without gaps: entry i starts at 184 + 180 * i within the meta
// record, so entry 2 is at byte 544.
#define YDR_ENTRY_SIZE 180
#define YDR_MACRO_SIZE 16
#define YDR_GROUP_HEAD_SIZE 148
#define YDR_INDEX_ROW_SIZE 8
#define YDR_META_INDEX_SIZE 44
#define YDR_INDEX_COLUMN_SIZE 16
// Zero cannot mark a missing reference, since it is the valid offset of the first byte of the data
// area.
#define YDR_PTR_NONE (-1)

// meta flags (head field 0)
#define YDR_META_FLAG_FIXSIZE 0x01
#define YDR_META_FLAG_HAVE_ID 0x02
#define YDR_META_FLAG_RESOLVED 0x04
#define YDR_META_FLAG_VARIABLE 0x08
#define YDR_META_FLAG_STRICT_INPUT 0x10
#define YDR_META_FLAG_HAS_AUTOINCREMENT 0x20
#define YDR_META_FLAG_NOT_UNIQUE_ENTRY_NAME 0x40

// meta kinds (head field 16)
#define YDR_META_KIND_UNION 0
// Same number as YDR_TYPE_STRUCT, as the union kind equals YDR_TYPE_UNION.
#define YDR_META_KIND_STRUCT 1

// entry flags (entry field 68)
#define YDR_ENTRY_FLAG_POINT 0x02
#define YDR_ENTRY_FLAG_REFER 0x04
#define YDR_ENTRY_FLAG_HAVE_ID 0x08
#define YDR_ENTRY_FLAG_FIXSIZE 0x20
#define YDR_ENTRY_FLAG_REFERED 0x40

// entry table flags (entry field 70)
#define YDR_ENTRY_DB_UNIQUE 0x01
#define YDR_ENTRY_DB_NOTNULL 0x02
#define YDR_ENTRY_DB_EXTENDTOTABLE 0x04
#define YDR_ENTRY_DB_PRIMARYKEY 0x10
#define YDR_ENTRY_DB_AUTOINCREMENT 0x20
// These flags live in the single byte chDBFlag. Only 0x08 and 0x80 are unassigned here, and a
// value of 0x100 would be lost on storing.
#define YDR_ENTRY_DB_COMPRESS 0x40

#pragma pack(push, 1)

// 276-byte header
struct YDRMetalib {
    uint16_t wMagic;              // 0
    int16_t nBuild;               // 2
    uint32_t dwPlatform;          // 4
    // Counts from the start of the header, unlike the offsets below, which count from the data
    // area; the data area is dwSize - 276 bytes long.
    uint32_t dwSize;              // 8  total size, header included
    uint32_t dwChecksum;          // 12
    uint8_t reserved16[12];       // 16
    int32_t iID;                  // 28
    int32_t iTagSetVersion;       // 32
    uint8_t reserved36[4];        // 36
    // Max is the room laid out and Cur the part in use, here and in the two pairs below. Loops
    // must run to Cur, and an addition needs Cur below Max.
    int32_t iMaxMetaNum;          // 40
    int32_t iCurMetaNum;          // 44
    int32_t iMaxMacroNum;         // 48
    int32_t iCurMacroNum;         // 52
    int32_t iMaxMacrosGroupNum;   // 56
    int32_t iCurMacrosGroupNum;   // 60
    uint8_t reserved64[8];        // 64
    int32_t iVersion;             // 72
    int32_t ptrMacro;             // 76  macro array
    int32_t ptrID;                // 80  ID index
    // Here ptrName leads to the name index, while in metas, entries and macros a field of the same
    // name is the offset of a text.
    int32_t ptrName;              // 84  name index
    int32_t ptrMetaList;          // 88  meta list
    int32_t ptrMeta;              // 92  meta area
    int32_t ptrMetaFree;          // 96  first free byte of the meta area
    // Changes together with ptrStrFree: storing a text of 5 characters takes 6 bytes with its
    // terminator, so this drops by 6 and ptrStrFree grows by 6.
    uint32_t dwFreeStrBuf;        // 100 free bytes of the string area
    int32_t ptrStrBuf;            // 104 string area
    int32_t ptrStrFree;           // 108 first free byte of the string area
    int32_t ptrGroupMap;          // 112 group map
    int32_t ptrGroup;             // 116 group area
    int32_t iGroupSize;           // 120 group area size
    int32_t reserved124;          // 124 -1
    int32_t reserved128;          // 128 -1
    int32_t reserved132;          // 132 0
    int32_t reserved136[3];       // 136 -1
    char szName[128];             // 148
};

// Fixed-size record whose name and description are offsets into the string area. It stores neither
// its index nor its image, so functions given a macro need the metalib for its texts.
struct YDRMacro {
    int32_t ptrName;
    int32_t iValue;
    int32_t ptrDesc;
    int32_t reserved;
};

// ID index row {id, meta}, name index row {name, meta}, meta list row {meta, size},
// group map row {group, size}
struct YDRIndexRow {
    // In the name index this is the offset of a text and not the text, so comparing keys means
    // fetching the string through ydr_lib_str first.
    int32_t iKey;
    int32_t iValue;
};

// Head of a record of varying length, followed by two int32 lists. With room for 5 macros the name
// list starts at 148, the value list at 148 + 20 = 168, and the record ends at 188. Groups
// therefore cannot be stepped through as an array; use the group map.
struct YDRMacrosGroup {
    int32_t iCurMacroCount;       // 0
    int32_t iMaxMacroCount;       // 4
    int32_t ptrDesc;              // 8
    int32_t ptrNameIdxMap;        // 12 relative to the group record (148)
    int32_t ptrValueIdxMap;       // 16 relative to the group record (148 + 4n)
    char szName[128];             // 20
};

struct YDRVersionIndicator {
    int32_t iNOff;
    int32_t iHOff;
    uint32_t iUnitSize;
};

struct YDRReferInfo {             // refer and select share this shape
    uint32_t iUnitSize;
    int32_t iHOff;
    int32_t ptrEntry;
};

struct YDRSortKeyInfo {
    int32_t idxSortEntry;
    int32_t iSortKeyOff;
    int32_t ptrSortKeyMeta;
};

// Head of a meta record; its entries come directly behind it. Offsets marked as relative count
// from this record, while the others count from the data area, and mixing the two gives a wrong
// address.
struct YDRMeta {
    uint32_t dwFlag;                      // 0
    int32_t iID;                          // 4
    int32_t iBaseVersion;                 // 8
    int32_t iCurVersion;                  // 12
    int32_t iType;                        // 16 1 struct, 0 union
    // Counts the bytes of the description, not of the data it describes: a meta with 3 entries
    // needs at least 184 + 540 = 724.
    uint32_t iMemSize;                    // 20 size of this meta record
    uint32_t iNUnitSize;                  // 24
    uint32_t iHUnitSize;                  // 28
    int32_t iCustomHUnitSize;             // 32
    int32_t idxCustomHUnitSize;           // 36
    int32_t iMaxSubID;                    // 40
    int32_t iEntriesNum;                  // 44
    int32_t iIndexesNum;                  // 48
    int32_t ptrIndex;                     // 52 relative to the meta record
    int32_t ptrColumn;                    // 56 relative to the meta record
    // ydr_meta_lib subtracts this to find the header, so it must be corrected whenever the record
    // moves within the data area.
    int32_t ptrMeta;                      // 60 own offset in the data area
    int32_t idx;                          // 64 position in the meta list
    int32_t idxID;                        // 68
    int32_t idxType;                      // 72
    int32_t idxVersion;                   // 76
    int32_t iCustomAlign;                 // 80
    int32_t iValidAlign;                  // 84
    int32_t iVersionIndicatorMinVer;      // 88
    YDRSizeInfo stSizeType;               // 92
    YDRVersionIndicator stVersionIndicator; // 108
    YDRSortKeyInfo stSortKey;             // 120
    int32_t ptrName;                      // 132
    int32_t ptrDesc;                      // 136
    int32_t ptrChineseName;               // 140
    int32_t iSplitTableFactor;            // 144
    int16_t nSplitTableRule;              // 148
    int16_t nPrimayKeyMemberNum;          // 150
    int32_t idxSplitTableFactor;          // 152
    int32_t iSplitTableKeyHOff;           // 156
    int32_t ptrSplitTableKeyEntry;        // 160
    int32_t ptrPrimayKey;                 // 164 relative to the meta record
    int32_t ptrDependonStruct;            // 168
    int32_t reserved172[3];               // 172
};

// One member of a meta. Sizes and offsets come in pairs, H for the host form and N for the network
// form, and the two need not agree.
struct YDREntry {
    int32_t iID;                  // 0
    int32_t iVersion;             // 4
    int32_t iType;                // 8
    int32_t ptrName;              // 12
    uint32_t iHRealSize;          // 16
    uint32_t iNRealSize;          // 20
    uint32_t iHUnitSize;          // 24
    uint32_t iNUnitSize;          // 28
    int32_t iCustomHUnitSize;     // 32 string slot size
    int32_t iCount;               // 36
    int32_t iNOff;                // 40
    int32_t iHOff;                // 44
    int32_t idxID;                // 48
    int32_t idxVersion;           // 52
    int32_t idxCount;             // 56
    int32_t idxType;              // 60
    int32_t idxCustomHUnitSize;   // 64
    uint16_t wFlag;               // 68
    uint8_t chDBFlag;             // 70
    uint8_t chOrder;              // 71
    YDRSizeInfo stSizeInfo;       // 72
    YDRReferInfo stRefer;         // 88
    YDRReferInfo stSelector;      // 100
    int32_t iIO;                  // 112
    int32_t idxIO;                // 116
    int32_t ptrMeta;              // 120
    int32_t iMaxId;               // 124
    int32_t iMinId;               // 128
    int32_t idxMaxId;             // 132
    int32_t idxMinId;             // 136
    uint32_t iDefaultValLen;      // 140
    int32_t ptrDesc;              // 144
    int32_t ptrChineseName;       // 148
    int32_t ptrDefaultVal;        // 152
    int32_t ptrMacrosGroup;       // 156
    int32_t ptrCustomAttr;        // 160
    // Distance back to the start of the owning meta: 184 for the first entry, 364 for the second.
    // An entry copied to another slot needs it set anew, or ydr_entry_meta lands on the wrong
    // bytes.
    int32_t iOffToMeta;           // 164
    int32_t reserved168[3];       // 168
};

// Has no link to its meta or image, so code that reads its name or columns must be given them
// separately.
struct YDRMetaIndex {
    int32_t reserved0;
    int32_t ptrName;              // 4
    int32_t reserved8;
    int32_t iColumnNum;           // 12
    int32_t ptrColumns;           // 16 relative to the meta record
    int32_t reserved20[6];
};

// Begins with the same two fields as YDRPrimaryKeyRow but is 16 bytes long, not 8, so the two
// arrays cannot share one pointer type.
struct YDRIndexColumn {
    int32_t iHOff;
    int32_t ptrEntry;
    int32_t reserved[2];
};

struct YDRPrimaryKeyRow {
    int32_t iHOff;
    int32_t ptrEntry;
};

#pragma pack(pop)

static_assert(sizeof(YDRMetalib) == YDR_HEADER_SIZE, "header");
// The size check alone would miss two swapped fields of equal width, so selected offsets are
// pinned as well.
static_assert(offsetof(YDRMetalib, iID) == 28 && offsetof(YDRMetalib, iVersion) == 72 &&
              offsetof(YDRMetalib, iGroupSize) == 120 && offsetof(YDRMetalib, szName) == 148, "header fields");
static_assert(sizeof(YDRMacro) == YDR_MACRO_SIZE, "macro");
static_assert(sizeof(YDRIndexRow) == YDR_INDEX_ROW_SIZE, "index row");
static_assert(sizeof(YDRMacrosGroup) == YDR_GROUP_HEAD_SIZE, "group");
static_assert(sizeof(YDRMeta) == YDR_META_HEAD_SIZE, "meta");
static_assert(offsetof(YDRMeta, stSizeType) == 92 && offsetof(YDRMeta, stVersionIndicator) == 108 &&
              offsetof(YDRMeta, ptrName) == 132 && offsetof(YDRMeta, nPrimayKeyMemberNum) == 150 &&
              offsetof(YDRMeta, ptrPrimayKey) == 164, "meta fields");
static_assert(sizeof(YDREntry) == YDR_ENTRY_SIZE, "entry");
static_assert(offsetof(YDREntry, wFlag) == 68 && offsetof(YDREntry, stSizeInfo) == 72 &&
              offsetof(YDREntry, stRefer) == 88 && offsetof(YDREntry, stSelector) == 100 &&
              offsetof(YDREntry, ptrMeta) == 120 && offsetof(YDREntry, iOffToMeta) == 164, "entry fields");
static_assert(sizeof(YDRMetaIndex) == YDR_META_INDEX_SIZE, "meta index");
static_assert(sizeof(YDRIndexColumn) == YDR_INDEX_COLUMN_SIZE, "index column");

// ---- navigation helpers (no checks: callers hold a verified image) ----

inline char* ydr_lib_data(const YDRMetalib* lib) {
    // The cast drops const, so even a caller holding a const image gets writable bytes; keeping
    // the image unchanged is up to that caller.
    return (char*)lib + YDR_HEADER_SIZE;
}
// With ptrMeta 1000 the meta lies at image + 1276; subtracting 1000 and then 276 gives the image
// start. It works only on a meta inside its image, not on a struct copied elsewhere.
inline YDRMetalib* ydr_meta_lib(const YDRMeta* meta) {
    return (YDRMetalib*)((char*)meta - meta->ptrMeta - YDR_HEADER_SIZE);
}
inline YDRMeta* ydr_entry_meta(const YDREntry* entry) {
    return (YDRMeta*)((char*)entry - entry->iOffToMeta);
}
// Goes up in two steps, entry to meta by iOffToMeta and meta to image by ptrMeta, so both fields
// must be set before it is used.
inline YDRMetalib* ydr_entry_lib(const YDREntry* entry) {
    return ydr_meta_lib(ydr_entry_meta(entry));
}
// The result can be indexed like an array because the packed entry is exactly 180 bytes; valid
// indexes end before iEntriesNum.
inline YDREntry* ydr_meta_entries(const YDRMeta* meta) {
    return (YDREntry*)((char*)meta + YDR_META_HEAD_SIZE);
}
inline YDRMacro* ydr_lib_macros(const YDRMetalib* lib) {
    return (YDRMacro*)(ydr_lib_data(lib) + lib->ptrMacro);
}
inline YDRIndexRow* ydr_lib_id_index(const YDRMetalib* lib) {
    return (YDRIndexRow*)(ydr_lib_data(lib) + lib->ptrID);
}
inline YDRIndexRow* ydr_lib_name_index(const YDRMetalib* lib) {
    return (YDRIndexRow*)(ydr_lib_data(lib) + lib->ptrName);
}
inline YDRIndexRow* ydr_lib_meta_list(const YDRMetalib* lib) {
    return (YDRIndexRow*)(ydr_lib_data(lib) + lib->ptrMetaList);
}
inline YDRIndexRow* ydr_lib_group_map(const YDRMetalib* lib) {
    return (YDRIndexRow*)(ydr_lib_data(lib) + lib->ptrGroupMap);
}
// a data-area offset as an address; null for -1
inline void* ydr_lib_ptr(const YDRMetalib* lib, int32_t off) {
    // Any negative offset counts as absent, not only -1. There is no upper limit check, so an
    // offset past the image gives a pointer outside it.
    return off < 0 ? nullptr : ydr_lib_data(lib) + off;
}
// a text of the string area; "" for -1
inline const char* ydr_lib_str(const YDRMetalib* lib, int32_t off) {
    // An absent text and an empty one look the same to the caller; test the offset itself where
    // the difference matters. The "" is a literal outside the image, so no offset may be computed
    // from the result.
    return off < 0 ? "" : ydr_lib_data(lib) + off;
}
// Gives null for a negative offset, unlike ydr_meta_entries and the table helpers above, which do
// plain address arithmetic.
inline YDRMeta* ydr_lib_meta_at(const YDRMetalib* lib, int32_t off) {
    return (YDRMeta*)ydr_lib_ptr(lib, off);
}
// Adds to the group's own address, not to the data area, so the list is found without the metalib.
inline int32_t* ydr_group_name_list(const YDRMacrosGroup* g) {
    return (int32_t*)((char*)g + g->ptrNameIdxMap);
}
inline int32_t* ydr_group_value_list(const YDRMacrosGroup* g) {
    return (int32_t*)((char*)g + g->ptrValueIdxMap);
}

#endif
