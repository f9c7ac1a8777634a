// ydr: the data representation. Metalib images (schemas of records), built-in
// types, the network encoding of records, records and metalibs as text,
// errors, saving and hashing of images.
//
// Conventions: the object comes first, results come back through pointers;
// status results are 0 on success and a negative code (YDR_ERR_*) on failure;
// a version argument of 0 means the meta's current version. Images, metas and
// entries are handles into one self-contained image and are never copied.
#ifndef LW_YDR_YDR_H
#define LW_YDR_YDR_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

// Declares the C interface through which callers load or lay out a self-contained image, look up
// the records inside it, and convert data described by those records between host, network and
// text form. The structs named here stay incomplete, so code that includes only this header
// reaches their fields through the getters. Work usually starts with an image, goes on to a meta
// found by name, id or index, and from there to entries; the encoding and printing calls then take
// that meta together with data buffers. The meta, entry, macro and group pointers point into the
// image, so they stop being valid once it is freed.
struct YDRMetalib;      // an image (276-byte header and data area)
struct YDRMeta;         // a meta record inside an image
struct YDREntry;        // an entry record inside a meta
struct YDRMacro;        // a macro record
struct YDRMacrosGroup;  // a macro group record
struct YDRMetaIndex;    // a database index record of a meta
typedef struct YDRMetalib YDRMetalib;
typedef struct YDRMeta YDRMeta;
typedef struct YDREntry YDREntry;
typedef struct YDRMacro YDRMacro;
typedef struct YDRMacrosGroup YDRMacrosGroup;
typedef struct YDRMetaIndex YDRMetaIndex;

#define YDR_OK 0
// The sum is formed in unsigned arithmetic because 0x82010400 does not fit a positive int; the
// cast then gives a negative status. YDR_ERR(0x03) is 0x82010403, which reads as -2113862653. Some
// codes in use have no macro below, such as 0x8201042c and 0x82010460 from the XML value parser,
// so a switch over the named codes needs a default branch.
#define YDR_ERR(n) ((int)(0x82010400u + (n)))
#define YDR_ERR_CUTVER YDR_ERR(0x01)              // version below what the meta accepts
#define YDR_ERR_NET_NO_SPACE YDR_ERR(0x02)        // network buffer too small / data ends early
#define YDR_ERR_REFER YDR_ERR(0x03)               // refer count negative or above count
// Reported for the nesting limit YDR_MAX_LEVEL, so the two belong together when the limit changes.
#define YDR_ERR_TOO_COMPLEX YDR_ERR(0x04)         // nested deeper than 32 levels
#define YDR_ERR_META_TYPE YDR_ERR(0x05)
#define YDR_ERR_STRING_LEN YDR_ERR(0x06)          // string longer than its slot / bad terminator
#define YDR_ERR_HOST_NO_SPACE YDR_ERR(0x07)       // host buffer too small
#define YDR_ERR_NO_MEMORY YDR_ERR(0x09)
#define YDR_ERR_LIB_PARAM YDR_ERR(0x13)           // layout parameters unusable
#define YDR_ERR_CHECKSUM YDR_ERR(0x14)
#define YDR_ERR_MACRO_UNDEF YDR_ERR(0x1D)
#define YDR_ERR_SORTKEY YDR_ERR(0x25)
#define YDR_ERR_DATETIME YDR_ERR(0x2E)
#define YDR_ERR_DATE YDR_ERR(0x2F)
#define YDR_ERR_TIME YDR_ERR(0x30)
#define YDR_ERR_IP YDR_ERR(0x31)
#define YDR_ERR_SIZEINFO YDR_ERR(0x36)
#define YDR_ERR_PATH YDR_ERR(0x3E)                // path matches no entry
#define YDR_ERR_OFFSET YDR_ERR(0x3F)              // offset falls on no entry
#define YDR_ERR_BUF_FULL YDR_ERR(0x40)            // text buffer full
#define YDR_ERR_IO_KIND YDR_ERR(0x44)
#define YDR_ERR_WRITE_FILE YDR_ERR(0x45)
#define YDR_ERR_OPEN_WRITE YDR_ERR(0x46)
#define YDR_ERR_LIB_FILE YDR_ERR(0x47)            // file length unusable
#define YDR_ERR_OPEN_READ YDR_ERR(0x48)
#define YDR_ERR_SIZEINFO_ENTRY YDR_ERR(0x4A)
#define YDR_ERR_MBS_TO_WCS YDR_ERR(0x4B)
#define YDR_ERR_BUILD YDR_ERR(0x59)               // wrong magic or build
#define YDR_ERR_HASH YDR_ERR(0x5A)
#define YDR_ERR_ARG YDR_ERR(0x68)                 // null or invalid argument
#define YDR_ERR_PLATFORM YDR_ERR(0x6E)
#define YDR_ERR_NET_VERSION YDR_ERR(0x70)         // version indicator in the data wrong
#define YDR_ERR_BUF_SHORT YDR_ERR(0x78)           // input buffer shorter than the image
// Tests the sign, not equality with YDR_OK: a positive result also counts as success. The cast
// makes a code held in an unsigned variable, such as 0x82010403u, compare as negative.
#define YDR_SUCCESS(r) ((int)(r) >= 0)

// ---- type IDs ----
enum {
    // These numbers are stored in images, so existing ones must keep their values. UNION and
    // STRUCT equal the meta kinds 0 and 1, which lets one number serve both uses. The value 4 is
    // not assigned, so a loop or table over the range has to allow for the gap.
    YDR_TYPE_UNION = 0, YDR_TYPE_STRUCT = 1, YDR_TYPE_INT8 = 2, YDR_TYPE_UINT8 = 3,
    YDR_TYPE_INT16 = 5, YDR_TYPE_UINT16 = 6, YDR_TYPE_INT32 = 7, YDR_TYPE_UINT32 = 8,
    YDR_TYPE_LONG = 9, YDR_TYPE_ULONG = 10, YDR_TYPE_INT64 = 11, YDR_TYPE_UINT64 = 12,
    YDR_TYPE_DATE = 13, YDR_TYPE_TIME = 14, YDR_TYPE_DATETIME = 15, YDR_TYPE_MONEY = 16,
    YDR_TYPE_FLOAT = 17, YDR_TYPE_DOUBLE = 18, YDR_TYPE_IP = 19, YDR_TYPE_WCHAR = 20,
    YDR_TYPE_STRING = 21, YDR_TYPE_WSTRING = 22, YDR_TYPE_VOID = 23
};

// Sizes the name in YDRMetalibParam. The name fields of the image header and of the group records
// are written as plain 128, so changing this constant alone would make the parameter block and the
// image disagree.
#define YDR_NAME_LEN 128
#define YDR_MAX_LEVEL 32

#pragma pack(push, 1)
// The fields add up to 4 bytes, and packing lowers the alignment to 1, so the struct may lie at an
// odd offset inside a host record.
typedef struct { int16_t nYear; uint8_t bMonth; uint8_t bDay; } ydr_date_t;
typedef struct { int16_t nHour; uint8_t bMinute; uint8_t bSecond; } ydr_time_t;
// Date first, then time, 8 bytes with no gap: the time starts at byte 4.
typedef struct { ydr_date_t stDate; ydr_time_t stTime; } ydr_datetime_t;
#pragma pack(pop)
typedef uint32_t ydr_ip_t;      // IPv4 address in network byte order
// Fixed at 16 bits because wchar_t is 32 bits wide on some platforms, where the standard
// wide-character functions and L"" literals would not match this type.
typedef uint16_t ydr_wchar_t;   // one 16-bit character unit

// A pointer and length pair. A const YDRBuffer* parameter protects only these two fields, not the
// bytes behind ptr; where the parameter is not const, the callee can change len, so set it again
// before reusing the buffer for another call.
typedef struct {
    char* ptr;
    // Signed 32 bits, so one buffer describes at most 2147483647 bytes; check a size_t before
    // narrowing it to this field.
    int32_t len;
} YDRBuffer;

#define YDR_STREAM_MEMORY 1
#define YDR_STREAM_FILE 2
// One output target for the text writers, either memory or a file. The kind decides how target is
// interpreted, so the two must be set together: a FILE pointer under the memory kind would be
// taken for a write position.
typedef struct {
    int32_t kind;       // YDR_STREAM_MEMORY or YDR_STREAM_FILE
    void* target;       // write position (memory) or FILE*
    // Has a meaning only for the memory kind. It belongs to target: when the write position moves
    // by 10 bytes, this drops by 10, or the limit no longer describes the same buffer.
    int32_t remaining;  // bytes left (memory)
} YDRStream;

// Output settings for the _with_options printers and ydr_print_record. Fill the struct with
// ydr_init_print_options before changing single fields, since a local variable starts with
// indeterminate values.
typedef struct {
    const char* separator;  // written before every line; null means "\n"
    int32_t bare;           // non-zero: values only
    char indent;            // indent character
} YDRPrintOptions;

// Totals that describe an image before it exists. They are gathered from the description trees
// first, then a block of iSize bytes is obtained, and ydr_init_metalib lays the image out in it.
// Totals that are too small leave no room for records added afterwards.
typedef struct {
    int32_t iID;
    int32_t iTagSetVersion;
    uint32_t iSize;         // total size of the block
    int32_t iMacrosGroupSize;
    int32_t iMetaSize;
    int32_t iStrBufSize;
    // Macros come before metas here, while the image header lists metas first; copy these counts
    // by name, not by position.
    int32_t iMaxMacros;
    int32_t iMaxMetas;
    int32_t iMaxMacrosGroupNum;
    int32_t iReserved;
    int32_t iVersion;
    char szName[YDR_NAME_LEN];
} YDRMetalibParam;

// Where a path leads: the entry itself and the place of its data. It has the same three fields in
// the same order as YDRReferInfo in the image.
typedef struct {
    uint32_t iUnitSize;     // network unit size of the entry
    int32_t iHOff;          // host offset from the start of the record
    int32_t ptrEntry;       // entry offset in the data area
} YDREntryLocation;

// Embedded in the meta and entry records of an image, although it is declared outside the packed
// region. Its four 4-byte fields make 16 bytes without padding; another field here would shift the
// image fields behind it and stop the build at the layout assertions.
typedef struct {
    int32_t iNOff;
    int32_t iHOff;
    uint32_t iUnitSize;
    // The value -1 means the size is described by an entry and not by a built-in type, so test for
    // it before using the number as a row.
    int32_t idxSizeType;    // type-table row, -1 when an entry
} YDRSizeInfo;

// A row of the built-in type table. It holds real pointers, so unlike the image records its size
// depends on the platform and it must not be written to an image.
typedef struct {
    const char* pszName;
    const char* pszCName;
    const char* pszSQLName;
    // Held inside the row at 32 bytes, terminator included, so a prefix has at most 31 characters.
    char szPrefix[32];
    char szArrayPrefix[32];
    int32_t iType;
    int32_t iSize;
    int32_t iMultiByte;
} YDRTypeInfo;

#ifdef __cplusplus
extern "C" {
#endif

// ---- errors and settings ----
const char* ydr_error_text(int code);
int ydr_get_last_error(void);
int ydr_last_error(void);
void ydr_set_last_error(int code);
// The name is process-wide and appears in the declaration that ydr_xml_output_file writes, so set
// it before writing starts. Metalib descriptions are written with the fixed name "GBK" instead.
void ydr_set_xml_encoding(const char* name);
const char* ydr_get_xml_encoding(void);

// ---- GBK / UTF-16 conversions ----
int ydr_mbs_to_wcs(ydr_wchar_t* dst, int* len, const char* src, int max_chars);
// A GBK character takes one or two bytes, so 10 source units can need 20 bytes, plus 1 for the
// terminator.
int ydr_wcs_to_mbs(char* dst, int* len, const ydr_wchar_t* src);
char* ydr_wcs_to_mbs_alloc(const ydr_wchar_t* src);
int ydr_wcsnlen(const ydr_wchar_t* s, int max);

// ---- text utilities ----
char* ydr_trim(char* s);
int ydr_trim_copy(char* dst, int size, const char* src);
int ydr_unescape(char* dst, const char* src, int max);
uint64_t ydr_strtoull(const char* s, char** end, int base);
int64_t ydr_strtoll(const char* s, char** end, int base);
// Count and size are int here, while the C library's qsort takes size_t, so larger values must not
// be passed through.
void ydr_qsort(void* base, int count, int size, int (*compare)(const void*, const void*));
char* ydr_path_to_identifier(char* dst, int max, const char* path);
const char* ydr_base_name_n(const char* path, int len);
const char* ydr_extension_n(const char* path, int len);
uint32_t ydr_hash33(const void* bytes, int len);
char* ydr_stpcpy(char* dst, const char* src);
char* ydr_strncpy_end(char* dst, const char* src, int max);
struct tm* ydr_localtime_r(const time_t* t, struct tm* out);

// ---- images: load, lay out, free ----
int ydr_load_metalib(YDRMetalib** out, const char* path);
int ydr_load_metalib_fp(YDRMetalib** out, FILE* fp);
int ydr_load_metalib_from_buffer(YDRMetalib** out, const char* buf, int* len);
// The block comes without a length of its own: param->iSize is the only size passed, so the caller
// must provide at least that many writable bytes.
int ydr_init_metalib(void* block, const YDRMetalibParam* param);
// Takes the address of the handle, not the handle. Drop the metas, entries, macros and texts
// obtained from the image beforehand, because they lie inside the freed block.
void ydr_free_metalib(YDRMetalib** lib);
// A byte copy can work at a new address because image records refer to each other by offset.
// Pointers taken from the source still lead into the source, so look them up again in the copy.
void* ydr_copy_metalib(void* dst, int* len, const YDRMetalib* lib);
// Call it after the last change to the image; a later edit leaves the stored checksum describing
// older contents.
void ydr_set_checksum(YDRMetalib* lib);
uint32_t ydr_xor_checksum(const YDRMetalib* lib);
int ydr_get_metalib_size(const YDRMetalib* lib);
int ydr_get_metalib_size_or_error(const YDRMetalib* lib);  // -1 for null
const char* ydr_get_metalib_name(const YDRMetalib* lib);
int ydr_get_metalib_version(const YDRMetalib* lib);
int ydr_get_metalib_build(const YDRMetalib* lib);
int ydr_get_metalib_id(const YDRMetalib* lib);

// ---- metas ----
YDRMeta* ydr_get_meta_by_name(const YDRMetalib* lib, const char* name);
// An id is a property of the meta and not its position. To visit the metas in list order, use
// ydr_get_meta_num with ydr_get_meta_by_index.
YDRMeta* ydr_get_meta_by_id(const YDRMetalib* lib, int id);
YDRMeta* ydr_get_meta_by_name_linear(const YDRMetalib* lib, const char* name);
int ydr_get_meta_num(const YDRMetalib* lib);
YDRMeta* ydr_get_meta_by_index(const YDRMetalib* lib, int index);   // meta list order
int ydr_get_meta_base_version(const YDRMeta* meta);
int ydr_get_meta_current_version(const YDRMeta* meta);
int ydr_get_meta_type(const YDRMeta* meta);           // 1 struct, 0 union
int ydr_get_meta_id(const YDRMeta* meta);
int ydr_get_entry_num(const YDRMeta* meta);
int ydr_get_meta_entry_num(const YDRMeta* meta);
int ydr_get_meta_entries_count(const YDRMeta* meta);
const char* ydr_get_meta_name(const YDRMeta* meta);
const char* ydr_get_meta_desc(const YDRMeta* meta);
int ydr_get_meta_max_id(const YDRMeta* meta);
int ydr_get_meta_size(const YDRMeta* meta);
int ydr_get_meta_offset(const YDRMeta* meta);
YDRMetalib* ydr_get_meta_metalib(const YDRMeta* meta);
int ydr_get_entry_unit_size(const YDREntry* entry);
YDREntry* ydr_get_entry_by_index(const YDRMeta* meta, int index);

// ---- entries ----
int ydr_get_entry_index_by_name(int* index, const YDRMeta* meta, const char* name);
YDREntry* ydr_get_entry_by_name(const YDRMeta* meta, const char* name);
// Needs no metalib because an entry record stores its distance to its meta, from which the image
// and the name text can be reached.
int ydr_find_entry_index(const YDREntry* entries, int count, const char* name);
int ydr_get_entry_by_id(int* index, const YDRMeta* meta, int id);
// The metalib is passed in because an index record holds its name as an offset and has no way back
// to its image.
int ydr_find_index_by_name(const YDRMetalib* lib, const YDRMetaIndex* indexes, int count, const char* name);
// The value is 64 bits wide, so a selector such as 0x100000005 arrives whole and is not cut to 5.
// Test the result for -1 before passing it to ydr_get_entry_by_index.
int ydr_union_select_index(const YDRMeta* meta, int64_t value);   // member index or -1
int ydr_get_entry_id(const YDREntry* entry);
int ydr_get_entry_version(const YDREntry* entry);
int ydr_get_entry_count(const YDREntry* entry);
int ydr_get_entry_type(const YDREntry* entry);
const char* ydr_get_entry_name(const YDREntry* entry);
const char* ydr_get_entry_desc(const YDREntry* entry);
const char* ydr_get_entry_cname(const YDREntry* entry);
const char* ydr_get_entry_customattr(const YDREntry* entry);
YDRMeta* ydr_get_entry_type_meta(const YDREntry* entry);
YDRMacrosGroup* ydr_get_entry_macrosgroup(const YDREntry* entry);
int ydr_entry_is_fixed_size(const YDREntry* entry);
YDREntry* ydr_get_entry_refer(const YDREntry* entry);
YDREntry* ydr_get_entry_select(const YDREntry* entry);
const char* ydr_get_entry_id_macro_name(const YDREntry* entry);
const char* ydr_get_entry_maxid_macro_name(const YDREntry* entry);
const char* ydr_get_entry_minid_macro_name(const YDREntry* entry);

// ---- paths ----
const char* ydr_split_path(char* dst, int size, const char* path);
int ydr_resolve_entry_path(const YDRMeta* meta, YDREntryLocation* out, int index, const char* path);
int ydr_entry_path_to_off(const YDRMeta* meta, YDREntry** entry, int* hoff, const char* path);
YDREntry* ydr_get_entry_by_path(const YDRMeta* meta, const char* path);
// An array parameter is only a pointer in C, so the compiler does not enforce the size: out must
// have room for three ints.
int ydr_sortkey_path_to_off(int out[3], const YDRMeta* meta, const char* path);
int ydr_sizeinfo_to_off(YDRSizeInfo* out, const YDRMeta* meta, int index, const char* text);
int ydr_net_off_to_path(const YDRMeta* meta, int index, int off, char* buf, int size);
// Host and network offsets of the same member can differ, so an offset must go to the function of
// its own form.
int ydr_host_off_to_path(const YDRMeta* meta, int index, int off, char* buf, int size);
// No buffer is passed, so the text is not in memory the caller controls. Copy it if it must
// outlive later calls, or use ydr_host_off_to_path.
const char* ydr_host_off_to_path_text(const YDRMeta* meta, int off);

// ---- macros and groups ----
int ydr_text_to_int(int* value, int* macro_index, const YDRMetalib* lib, const char* text);
int ydr_get_macro_index_by_name(const YDRMetalib* lib, const char* name);
// Value and status travel separately because a macro may have any int as its value, negative ones
// included; a failure could not be told apart in a single result.
int ydr_get_macro_value_by_name(int* value, const YDRMetalib* lib, const char* name);
YDRMacro* ydr_get_macro_by_name(const YDRMetalib* lib, const char* name);
int ydr_get_macro_num(const YDRMetalib* lib);
YDRMacro* ydr_get_macro_by_index(const YDRMetalib* lib, int index);
// A macro record has offsets but no link to its image, hence the metalib argument. It must be the
// image the macro came from, or the offset picks unrelated bytes.
const char* ydr_get_macro_name(const YDRMetalib* lib, const YDRMacro* macro);
const char* ydr_get_macro_desc(const YDRMetalib* lib, const YDRMacro* macro);
int ydr_get_macro_value(int* value, const YDRMacro* macro);
const char* ydr_get_macro_name_by_index(const YDRMetalib* lib, int index);
int ydr_get_macrosgroup_num(const YDRMetalib* lib);
YDRMacrosGroup* ydr_get_macrosgroup_by_name(const YDRMetalib* lib, const char* name);
YDRMacrosGroup* ydr_get_macrosgroup_by_index(const YDRMetalib* lib, int index);
YDRMacrosGroup* ydr_get_macro_macrosgroup(const YDRMetalib* lib, const YDRMacro* macro);
int ydr_get_macrosgroup_macro_num(const YDRMacrosGroup* group);
// Takes no metalib because the name is stored in the group record itself.
const char* ydr_get_macrosgroup_name(const YDRMacrosGroup* group);
YDRMacro* ydr_get_macrosgroup_macro_by_index(const YDRMetalib* lib, const YDRMacrosGroup* group, int index);
YDRMacro* ydr_group_find_macro(const YDRMetalib* lib, const YDREntry* entry, const char* name);
YDRMacro* ydr_group_find_macro_by_value(const YDRMetalib* lib, const YDREntry* entry, int value);
const char* ydr_group_macro_label(const YDRMetalib* lib, const YDREntry* entry, int value);

// ---- built-in types and value text ----
int ydr_get_type_index(const char* name);
// A row is a position in the type table, not a YDR_TYPE_ number; entries keep the two apart as
// idxType and iType.
const YDRTypeInfo* ydr_get_type_info(int row);
int ydr_get_type_count(void);
int ydr_get_max_prefix_len(void);
const char* ydr_get_type_name(int row, FILE* err);
const char* ydr_get_type_prefix(int row, FILE* err);
const char* ydr_get_type_array_prefix(int row, FILE* err);
int ydr_set_type_prefix(const char* type, const char* prefix, FILE* err);
int ydr_set_type_array_prefix(const char* type, const char* prefix, FILE* err);

int ydr_date_from_text(ydr_date_t* out, const char* text);
int ydr_date_is_valid(const ydr_date_t* d);
const char* ydr_date_to_text(const ydr_date_t* d);
// Writes to the caller's buffer, which makes it the form to use when two dates appear in one
// printf call or when several threads format values.
const char* ydr_date_to_text_r(const ydr_date_t* d, char* buf, int size);
int ydr_time_from_text(ydr_time_t* out, const char* text);
int ydr_time_is_valid(const ydr_time_t* t);
const char* ydr_time_to_text(const ydr_time_t* t);
const char* ydr_time_to_text_r(const ydr_time_t* t, char* buf, int size);
int ydr_datetime_from_text(ydr_datetime_t* out, const char* text);
int ydr_datetime_is_valid(const ydr_datetime_t* dt);
const char* ydr_datetime_to_text(const ydr_datetime_t* dt);
const char* ydr_datetime_to_text_r(const ydr_datetime_t* dt, char* buf, int size);
int ydr_datetime_from_time(ydr_datetime_t* out, time_t t);
int ydr_datetime_to_time(time_t* out, const ydr_datetime_t* dt);
int ydr_date_compare(const ydr_date_t* a, const ydr_date_t* b);
int ydr_time_compare(const ydr_time_t* a, const ydr_time_t* b);
int ydr_datetime_compare(const ydr_datetime_t* a, const ydr_datetime_t* b);
int ydr_ip_from_text(ydr_ip_t* out, const char* text);
int ydr_ip_from_inaddr(ydr_ip_t* out, uint32_t addr);
const char* ydr_ip_to_text(ydr_ip_t ip);
const char* ydr_ip_to_text_r(ydr_ip_t ip, char* buf, int size);

// The cursor is passed by address so that a run of values can be printed from one moving position,
// with end as the fixed limit of the host data.
int ydr_print_entry_value(YDRStream* stream, const YDRMetalib* lib, const YDREntry* entry,
                          const char** cursor, const char* end);

// ---- network encoding ----
int ydr_host_to_net(const YDRMeta* meta, YDRBuffer* net, YDRBuffer* host, int version);
// Both buffers are passed without const, so their lengths can change; restore the host capacity
// before decoding the next record into the same buffer.
int ydr_net_to_host(const YDRMeta* meta, YDRBuffer* host, YDRBuffer* net, int version);
int ydr_entry_host_to_net(const YDRMeta* meta, int index, YDRBuffer* net, YDRBuffer* host, int version);
int ydr_entry_net_to_host(const YDRMeta* meta, int index, YDRBuffer* host, YDRBuffer* net, int version);

// ---- text output ----
int ydr_stream_printf(YDRStream* stream, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
int ydr_init_print_options(YDRPrintOptions* options);
int ydr_printf(const YDRMeta* meta, FILE* fp, const YDRBuffer* host, int version);
int ydr_printf_with_options(const YDRMeta* meta, FILE* fp, const YDRBuffer* host, int version,
                            const YDRPrintOptions* options);
int ydr_print_to_buffer(const YDRMeta* meta, YDRBuffer* out, const YDRBuffer* host, int version);
int ydr_print_to_buffer_with_options(const YDRMeta* meta, YDRBuffer* out, const YDRBuffer* host,
                                     int version, const YDRPrintOptions* options);
int ydr_print_record(const YDRMeta* meta, YDRStream* stream, const YDRBuffer* host, int version,
                     const YDRPrintOptions* options);
void ydr_dump_metalib(const YDRMetalib* lib, FILE* fp);
void ydr_dump_metalib_file(const YDRMetalib* lib, const char* path);
void ydr_dump_default_value(FILE* fp, const YDREntry* entry, const YDRMetalib* lib);

// ---- save and hash ----
int ydr_save_metalib(const YDRMetalib* lib, const char* path);
int ydr_save_metalib_fp(const YDRMetalib* lib, FILE* fp);
// Running state of an MD5 computation. The four 32-bit words make up the 16-byte digest, and the
// buffer holds input that does not yet fill a 64-byte block: after 100 bytes one block is
// processed and 36 bytes wait.
typedef struct {
    uint32_t state[4];
    // MD5 closes a message with its length as a 64-bit number, kept here as two 32-bit words.
    uint32_t count[2];
    unsigned char buffer[64];
} YDRMD5Context;
// Start here, then call update once per piece of input in order, then final. Since final clears
// the context, a further digest needs a new init.
void ydr_md5_init(YDRMD5Context* ctx);
void ydr_md5_update(YDRMD5Context* ctx, const void* bytes, int len);
void ydr_md5_final(unsigned char digest[16], YDRMD5Context* ctx);  // clears the context
void ydr_md5(unsigned char digest[16], const void* bytes, int len);
void ydr_md5_transform(uint32_t state[4], const unsigned char block[64]);  // one 64-byte block
// Sixteen bytes become 32 hexadecimal digits, so text needs 33 bytes with the terminator.
char* ydr_md5_to_hex(const unsigned char digest[16], char* text);
int ydr_hex_to_md5(unsigned char digest[16], const char* text);
int ydr_load_metalib_with_hash(YDRMetalib** out, const char* path, const char* expected);
int ydr_check_metalib_hash(const YDRMetalib* lib, const char* expected);

#ifdef __cplusplus
}
#endif

#endif
