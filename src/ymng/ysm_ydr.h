/*
 * ysm_ydr: the registry's handle API.
 *
 * A program registers metalibs under a business id, binds a handle to a
 * data URI and to a meta of a registered metalib (or just to a size), opens
 * the data block (creating it when asked), maps it, and queries the registry
 * by URI.  Typical use of a data block:
 *
 *   YSMHandle* h = NULL;
 *   ysm_ydr_create(&h);
 *   ysm_ydr_bind_data(h, "ysm-data://12/test:1.3.5.7/log/app/memlog");
 *   ysm_ydr_bind_size(h, 65536);
 *   void* row = ysm_ydr_open(h, YSM_OPEN_CREATE);   // null: failed; YSM_ROW_NONE: see below
 *   char* p = ysm_ydr_at(row, 0);                    // the block's bytes
 *   ...
 *   ysm_ydr_dt(p);
 *   ysm_ydr_destroy(&h);
 *
 * Failures return a negative step number (or null) and push a record onto
 * the registry's error stack (ysm_err.h).  The registry's writers are
 * serialised across processes; rows are visible to others only once complete.
 */
#ifndef LW_YMNG_YSM_YDR_H
#define LW_YMNG_YSM_YDR_H

#include "ydr/ydr.h"
#include "ymng/ysm_index.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagYSMHandle YSMHandle;
typedef struct tagYSMResultSet YSMResultSet;
typedef struct tagYSMResult YSMResult;

#define YSM_OPEN_CREATE 0x100 /* create the row and its block when missing */
#define YSM_OPEN_EXCL 0x400   /* with YSM_OPEN_CREATE: fail when it exists */
#define YSM_AT_RDONLY 0x1000  /* map a block read-only */
/* ysm_ydr_open's answer when the row exists and CREATE|EXCL was given, or
 * is missing and CREATE was not */
#define YSM_ROW_NONE ((void*)-1)
#define YSM_QUERY_MAX 1000

/* ---- handles ---- */
int ysm_ydr_config(int key, int maxMetas, int maxDatas); /* before the first handle */
int ysm_ydr_create(YSMHandle** handle); /* 1 when *handle is already set */
int ysm_ydr_init(YSMHandle* handle);
int ysm_ydr_fini(YSMHandle* handle);
int ysm_ydr_destroy(YSMHandle** handle);

/* ---- binding ---- */
int ysm_ydr_bind_data(YSMHandle* handle, const char* uri);
int ysm_ydr_bind_meta(YSMHandle* handle, const char* uri);
int ysm_ydr_bind_size(YSMHandle* handle, int size);
const char* ysm_ydr_data_uri(YSMHandle* handle);
const char* ysm_ydr_meta_uri(YSMHandle* handle);
int ysm_ydr_get_size(YSMHandle* handle);

/* ---- data blocks ---- */
void* ysm_ydr_open(YSMHandle* handle, int flags); /* the data row */
void* ysm_ydr_at(void* row, int flags);           /* the row's block, null */
int ysm_ydr_dt(void* address);
/* open, copy the bound size of bytes from source (clear them for null),
 * release: 0; 1 when open gave YSM_ROW_NONE */
int ysm_ydr_fill(YSMHandle* handle, const void* source, int flags);

/* ---- metalibs ---- */
int ysm_ydr_register_lib(YSMHandle* handle, const YDRMetalib* lib, int businessId);
int ysm_ydr_register_lib_file(YSMHandle* handle, const char* path, int businessId);

/* ---- queries and their results ---- */
int ysm_ydr_query(YSMHandle* handle, const char* uri); /* number of results */
YSMResultSet* ysm_ydr_take_results(YSMHandle* handle); /* the caller frees it */
void ysm_ydr_free_results(YSMResultSet* set);          /* also releases mapped blocks */
int ysm_ydr_result_count(const YSMResultSet* set);
int ysm_ydr_result_seek(YSMResultSet* set, int index);
YSMResult* ysm_ydr_result_next(YSMResultSet* set); /* null at the end (rewinds) */
YSMResult* ysm_ydr_result_first(YSMHandle* handle);
YSMResult* ysm_ydr_result_single(YSMHandle* handle); /* null unless exactly one */

int ysm_ydr_result_kind(const YSMResult* entry); /* YSM_KIND_META or YSM_KIND_DATA */
int ysm_ydr_result_is_meta(const YSMResult* entry);
int ysm_ydr_result_is_data(const YSMResult* entry);
const char* ysm_ydr_result_uri(YSMResult* entry);
const char* ysm_ydr_result_meta_uri(YSMResult* entry);
int ysm_ydr_result_size(const YSMResult* entry);
const YSMRowHead* ysm_ydr_result_meta_head(const YSMResult* entry);
const YSMRowHead* ysm_ydr_result_row_head(const YSMResult* entry);
const YDRMeta* ysm_ydr_result_meta(YSMResult* entry);
void* ysm_ydr_result_at(YSMResult* entry, int flags);
int ysm_ydr_delete(YSMResult* entry, YSMHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
