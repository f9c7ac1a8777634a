/*
 * ysm_index: the registry's index segment, its rows and registered blocks.
 *
 * One index segment, found by a fixed key, holds a table of meta rows
 * (registered metalibs), a table of data rows (data blocks) and a hash with
 * several key slots per row.  Each row owns a further segment, its registered
 * block: a copy of the row, Type and Magic, then the payload.
 *
 * Index segment: a 204-byte header, then the meta rows, the data rows and the
 * hash, each part raised to a page multiple.  A process that attaches an
 * existing index takes its configuration from the header.  Every offset,
 * count and size read from the index is checked against the segment.
 */
#ifndef LW_YMNG_YSM_INDEX_H
#define LW_YMNG_YSM_INDEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YSM_KIND_META 1
#define YSM_KIND_DATA 2
#define YSM_INDEX_HEAD_SIZE 204
#define YSM_BLOCK_HEAD_SIZE 972
#define YSM_MAX_KEYS 64 /* key slots per row at most */

typedef struct tagYSMConf {
    int32_t IndexKey; /* 0x18790314 */
    int32_t MetaKeys; /* 8 */
    int32_t MaxMetas; /* 3000 */
    int32_t DataKeys; /* 8 */
    int32_t MaxDatas; /* 10000 */
    int32_t HashNodes;
    int32_t MetaOffset, DataOffset, HashOffset, TotalSize;
} YSMConf;

/* the stored fields of a meta URI (444 bytes) and of a data URI (496 bytes) */
typedef struct tagYSMMetaFields {
    int32_t BusinessId; /* -1: "*" */
    int32_t Size;       /* the metalib's size */
    char LibName[32];
    int32_t LibVersion; /* -1: "*" */
    int32_t LibBuild;   /* -1: "*" */
    char MetaName[32];
    int32_t MetaVersion; /* -1: "*" */
    char Extra[360];
} YSMMetaFields;

typedef struct tagYSMDataFields {
    int32_t BusinessId; /* -1: "*" */
    int32_t Size;       /* the data's size */
    char Text1[32];
    char Text2[32];
    char Text3[32];
    char Text4[32];
    char Extra[360];
} YSMDataFields;

typedef struct tagYSMRowHead {
    int32_t Count;    /* attachments, for information */
    int32_t IndexKey; /* the index key the block was made under */
    int32_t ShmId;    /* segment id of the row's block; -1 once removed */
    int32_t HeadSize; /* 972 */
    int32_t Size;     /* payload bytes */
} YSMRowHead;

/* Valid is YSM_MAGIC once the row is complete; other processes ignore a row
 * without it (one being made, or left half-made by a process that died) */
typedef struct tagYSMMetaRow {
    YSMRowHead Head;
    int32_t Valid;
    YSMMetaFields Meta;
} YSMMetaRow;

typedef struct tagYSMDataRow {
    YSMRowHead Head;
    int32_t Valid;
    YSMMetaFields Meta; /* the meta the data is bound to; zero when none */
    YSMDataFields Data;
} YSMDataRow;

/* a hash node and the (kind, row, slot) it stands for */
typedef struct tagYSMNodeMap {
    int32_t Kind, Row, Slot, Node;
} YSMNodeMap;

/* ---- configuration ---- */
YSMConf* ysm_conf(void);
/* sets the given (non-zero) values that differ; the number of changed fields,
 * or -1 for a value out of range (nothing is changed then) */
int ysm_conf_set(int key, int maxMetas, int maxDatas);
int ysm_conf_set_keys(int key, int metaKeys, int maxMetas, int dataKeys, int maxDatas);
int ysm_index_layout(void); /* TotalSize */

/* ---- the index segment ---- */
int ysm_index_id(void);     /* open by IndexKey, else create; -1 */
int ysm_index_create(void);
void* ysm_index_at(void);   /* attached and initialised; null */
int ysm_index_init(void* base);
int ysm_index_check(void* base); /* 0 usable, 1 fresh (no Magic), negative otherwise */
int ysm_index_dt(void* base);
int ysm_index_checksum(void* base);

/* ---- rows ---- */
int ysm_base_map(YSMNodeMap* map); /* Node -1 asks for the node */
YSMMetaRow* ysm_head_meta(void* base, int node, int slot);
YSMDataRow* ysm_head_data(void* base, int node, int slot);
int ysm_index_alloc_row(void* base, int kind);
int ysm_index_free_row(void* base, int kind, int row);
void* ysm_index_row(void* base, int kind, int row); /* the row's address, null */

/* ---- registered blocks ---- */
int ysm_head_init(void* row, int kind, const void* payload, int size);
void* ysm_head_at(void* row);       /* the payload address, null */
int ysm_head_dt(const void* payload);
int ysm_head_destroy(void* row);
int ysm_head_check(const void* row, const void* block);

#ifdef __cplusplus
}
#endif

#endif
