/*
 * ymib: the metabase and the MIB, two shared-memory stores of the registry.
 *
 * The metabase is one segment holding up to a fixed number of metalib images,
 * found by name (ignoring case) and version.  The MIB is one segment holding
 * a table of named data blocks (domain, name, process id, version, period),
 * each laid out by a meta of a metalib in the metabase; small blocks live
 * inside the MIB segment, large ones in registry segments of their own
 * (ysm_shm.h, found by id from any process).  Both are opened by path through
 * the OS layer's file-keyed named locks and file-backed segments; changes
 * run under the store's lock, lookups and dumps take none.
 *
 * Results are 0 or one of the negated YMIB_ERR_* codes; ymib_error_text gives
 * their texts.  Everything read from a segment is checked against it.
 */
#ifndef LW_YMNG_YMIB_H
#define LW_YMNG_YMIB_H

#include <stdint.h>
#include <stdio.h>

#include "ydr/ydr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    YMIB_OK = 0,
    YMIB_ERR_ARG = 1,            /* parameter check failed */
    YMIB_ERR_MISMATCH = 2,       /* data that does not match */
    YMIB_ERR_FULL = 3,           /* capacity reached */
    YMIB_ERR_LOCK = 4,           /* opening the lock failed */
    YMIB_ERR_MEMORY = 5,         /* out of memory */
    YMIB_ERR_NO_META = 6,        /* no such meta in the metalib */
    YMIB_ERR_SHM_GET = 7,        /* mapping the segment failed */
    YMIB_ERR_SHM_REMOVE = 8,
    YMIB_ERR_SHM_OPEN = 9,       /* opening the segment failed */
    YMIB_ERR_SIZE = 10,          /* beyond the planned size */
    YMIB_ERR_LOAD_LIB = 11,      /* ydr_load_metalib failed */
    YMIB_ERR_VERSION = 12,       /* the segment is not laid out */
    YMIB_ERR_NO_LIB = 13,        /* no such metalib in the metabase */
    YMIB_ERR_ALIGN = 14,         /* a block offset is not page-aligned */
    YMIB_ERR_PRINT = 15,         /* ydr_printf failed */
    YMIB_ERR_NOT_FOUND = 16,     /* no such MIB record */
    YMIB_ERR_CANCELLED = 17,
    YMIB_ERR_HELP = 18,
    YMIB_ERR_SET = 19,
    YMIB_ERR_CREATE_LIB = 20,
    YMIB_ERR_TYPE = 21,
    YMIB_ERR_ENTRY_PATH = 22,
    YMIB_ERR_INPUT_FILE = 23,
    YMIB_ERR_COUNT = 24
};
#define YMIB_PROJECT_MIB 49
#define YMIB_PROJECT_METABASE 50
#define YMIB_EXT_THRESHOLD 0x100000
#define YMIB_NAME_LEN 32
#define YMIB_BLOCK_HEAD 128

/* the GBK text of a code (negated or not); null outside the table */
const char* ymib_error_text(int code);

/* ---- metabase ---- */
typedef struct tagYMetaBase YMetaBase;

int ymetabase_create(YMetaBase** out, const char* path, int maxLibs, int size);
int ymetabase_attach(YMetaBase** out, const char* path, int readOnly);
int ymetabase_detach(YMetaBase** handle);
int ymetabase_lock(YMetaBase* handle);
int ymetabase_unlock(YMetaBase* handle);
/* the stored metalib named name (ignoring case) of the highest version up to
 * maxVersion (0: any); a checked copy owned by the handle, null when none */
const YDRMetalib* ymetabase_find_lib(YMetaBase* handle, const char* name, int maxVersion);
int ymetabase_add_lib(YMetaBase* handle, const YDRMetalib* lib);
int ymetabase_add_lib_file(YMetaBase* handle, const char* path);
int ymetabase_select(YMetaBase* handle, const char* name, int version);
/* a text that is wholly a number names a meta id, any other a meta name */
int ymetabase_meta(YMetaBase* handle, const char* nameOrId, const YDRMeta** meta);
int ymetabase_meta_by_id(YMetaBase* handle, int id, const YDRMeta** meta);
int ymetabase_info(YMetaBase* handle, int withLibs, FILE* file);
/* format "xml", "ydr" or "txt"; with a folder one file per metalib named by
 * it (names that would leave the folder are refused), else standard output */
int ymetabase_dump(YMetaBase* handle, int withLibs, const char* format, const char* folder);

/* ---- MIB ---- */
typedef struct tagYMib YMib;

typedef struct tagYMIBData {
    char Lib[YMIB_NAME_LEN];
    char Meta[YMIB_NAME_LEN];
    char Domain[YMIB_NAME_LEN];
    char Name[YMIB_NAME_LEN];
    int32_t ProcID;
    int32_t Version;
    int32_t Size;    /* data bytes */
    int32_t Ext;     /* asks for, or reports, a block in a segment of its own */
    int32_t Periods;
    char* Block;     /* the block's 128-byte head */
    char* Data;      /* Block + 128 */
    int32_t Index;   /* the row */
} YMIBData;

int ymib_create(YMib** out, const char* path, int maxDatas, int size);
int ymib_attach(YMib** out, const char* path);
int ymib_free(YMib** handle);
int ymib_remove(const char* path);
int ymib_set_ext_threshold(YMib* handle, int size);
int ymib_register(YMib* handle, YMIBData* query);
int ymib_register_meta(YMib* handle, YMetaBase* metabase, YMIBData* query);
int ymib_register_by_path(YMib* handle, const char* metabasePath, YMIBData* query);
int ymib_find(YMib* handle, YMIBData* query, int keepProtected);
int ymib_refresh(YMib* handle, YMIBData* query, int keepProtected);
int ymib_touch(YMib* handle, YMIBData* query);
int ymib_protect(YMIBData* query, int readOnly);
int ymib_delete(YMib* handle, YMIBData* query);
int ymib_delete_domain(YMib* handle, const char* domain);
int ymib_print_data(YMetaBase* metabase, YMIBData* query, FILE* file);
int ymib_print_data_by_path(const char* metabasePath, YMIBData* query, FILE* file);
int ymib_dump_head(YMib* handle, FILE* file);
int ymib_dump_all(YMib* handle, const char* metabasePath, FILE* file);
int ymib_align_page(int size);
const char* ymib_time_text(int32_t seconds, char* buffer, int room);

#ifdef __cplusplus
}
#endif

#endif
