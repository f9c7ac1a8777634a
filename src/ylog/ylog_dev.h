/*
 * ylog devices: where a category's records go.
 *
 * A file device writes to a file named from a strftime pattern and the time
 * slot (Precision seconds), rotating by size into numbered files; a network
 * device sends records to an endpoint URL (ynet); a memory device keeps a ring
 * of records in a shared data block; a vector device fans records out to up to
 * 32 file or network elements, each with its own id and class filter.
 *
 * Included by ylog.h; include that one.
 */
#ifndef LW_YLOG_YLOG_DEV_H
#define LW_YLOG_YLOG_DEV_H

#include <stdio.h>
#include <time.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagYLOGDispatch;

/* one piece of a record */
typedef struct tagYLOGPiece {
    const void* Data;
    int32_t Length;
} YLOGPiece;

#define YLOGFILE_NAME_LEN 192

typedef struct tagYLOGDevFileInst {
    YLOGDevFile* Conf;
    FILE* File;
    char* Buffer; /* the stream's buffer of BuffSize bytes */
    int32_t LastTime;
    int32_t Dirty;
    int32_t FlushTime;
    int32_t Index; /* rotation index of the current file */
    int32_t Size;  /* bytes in the current file */
    char Name[YLOGFILE_NAME_LEN];
    CRITICAL_SECTION Lock;
    int32_t Overflowed; /* the next file is a rotation target, started empty */
} YLOGDevFileInst;

typedef struct tagYLOGDevNetInst {
    YLOGDevNet* Conf;
    int32_t Socket;
    int32_t SockType;
    int32_t Retries; /* reconnections since the last successful connect */
    char* Gather;
} YLOGDevNetInst;

/* the memory-log ring at the start of its block (shared memory, host order) */
typedef struct tagYLOGMemRing {
    int32_t Magic;
    int32_t Version;
    int32_t Enable;
    int32_t Count;
    int32_t Total;
    int32_t Reserved;
    int32_t Start;
    int32_t End;
    int32_t Capacity;
} YLOGMemRing;

#define YLOGMEM_RING_MAGIC 4674
#define YLOGMEM_RING_HEAD 36
#define YLOGMEM_REC_HEAD 540
#define YLOGMEM_REC_OVERHEAD 544
#define YLOGMEM_KIND_TEXT 0
#define YLOGMEM_KIND_BIN 1
#define YLOGMEM_KIND_PAD 2

typedef struct tagYLOGMemRecord {
    int32_t Size;
    int32_t Sec;
    int32_t Usec;
    int32_t Priority;
    int32_t Line;
    int32_t BodyLen;
    int32_t Kind;
    char File[256];
    char Func[256];
} YLOGMemRecord;

typedef struct tagYLOGDevMemInst {
    YLOGDevMem* Conf;
    void* Registry; /* the registry data handle */
    YLOGMemRing* Ring;
    int32_t Size; /* bytes of the block, 0 when not known */
} YLOGDevMemInst;

typedef struct tagYLOGDevVecElemInst {
    int32_t Index;
    int32_t Type;
    union {
        YLOGDevFileInst File;
        YLOGDevNetInst Net;
    } Dev;
} YLOGDevVecElemInst;

typedef struct tagYLOGDevVecInst {
    YLOGDevVec* Conf;
    int32_t Count;
    YLOGDevVecElemInst Elements[YLOGVEC_MAX_ELEMENT];
} YLOGDevVecInst;

typedef struct tagYLOGDevAnyInst {
    YLOGDevAny* Conf;
    int32_t Type;
    union {
        YLOGDevFileInst File;
        YLOGDevNetInst Net;
        YLOGDevMemInst Mem;
        YLOGDevVecInst Vec;
    } Dev;
} YLOGDevAnyInst;

/* ---- dispatcher ---- */
int ylogany_init(YLOGDevAnyInst* st, YLOGDevAny* conf);
int ylogany_fini(YLOGDevAnyInst* st);
int ylogany_writev(YLOGDevAnyInst* st, int id, int cls, const YLOGPiece* pieces, int count);
int ylogany_write(YLOGDevAnyInst* st, int id, int cls, const void* data, int length);

/* ---- file device ---- */
/* 0; YLOG_ERR_FILE_OPEN when the file cannot be opened */
int ylogfile_init(YLOGDevFileInst* st, YLOGDevFile* conf);
int ylogfile_fini(YLOGDevFileInst* st);
/* 0; -1 (too long, the file could not be opened, a short write or flush) */
int ylogfile_writev(YLOGDevFileInst* st, const YLOGPiece* pieces, int count);
int ylogfile_write(YLOGDevFileInst* st, const void* data, int length);
int ylogfile_flush(YLOGDevFileInst* st, int now);
int ylogfile_flush_now(YLOGDevFileInst* st);
/* the clock of the file devices (seconds since 1970); null restores the
 * system clock.  For tests. */
void ylogfile_set_clock(time_t (*now)(void));

/* the stand-alone writer */
typedef struct tagYLOGFileWriter {
    YLOGDevFileInst Inst;
    YLOGDevFile Conf;
} YLOGFileWriter;
int ylogfile_create(YLOGFileWriter** out, int size_limit, int precision, const char* pattern);
int ylogfile_printf(YLOGFileWriter* w, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
int ylogfile_write_raw(YLOGFileWriter* w, const void* data, int length);
int ylogfile_destroy(YLOGFileWriter** w);

/* ---- network device ---- */
/* 0; -1 no memory; YLOG_ERR_NET_CONNECT */
int ylognet_init(YLOGDevNetInst* st, YLOGDevNet* conf);
int ylognet_fini(YLOGDevNetInst* st);
/* bytes sent; -1 not connected or fell short */
int ylognet_writev(YLOGDevNetInst* st, const YLOGPiece* pieces, int count);
int ylognet_write(YLOGDevNetInst* st, const void* data, int length);

/* ---- memory device ---- */
/* creates (or takes over, dumping its records first) the registry block
 * named by uri, BuffSize bytes, and starts an empty ring in it; 0, or the
 * failing step: -1 registry handle, -2 uri, -3 size (also below one record),
 * -4 create, -5 open, -6 map */
int ylogmem_init(YLOGDevMemInst* st, YLOGDevMem* conf);
int ylogmem_fini(YLOGDevMemInst* st);
/* a slot for a text of size bytes at the ring's end; 0, or -1 */
int ylogmem_reserve(YLOGDevMemInst* st, char** slot, int size);
/* commits the record of d (a text already in the reserved slot, or a binary
 * body copied now); 0, or -1 */
int ylogmem_write(YLOGDevMemInst* st, const struct tagYLOGDispatch* d, int length);
/* writes the ring of the block (size bytes) to the file named by the
 * configuration's Pattern, newest record first; 0, or -1 */
int ylogmem_dump(YLOGDevMemInst* st, int size);
int ylogmem_make_room(YLOGDevMemInst* st, int n);
/* dumps the existing block named by the configuration's uri (BuffSize 0:
 * whatever its size); 0, or -1 with a message on standard output */
int ylogmem_dump_uri(YLOGDevMem* conf);
/* dumps the block of every memory category of an XML configuration file */
int ylogmem_dump_conf_file(const char* path);
/* clears the ring head of a block of size bytes and starts an empty ring;
 * -1 when the block cannot hold one record */
int ylogmem_ring_reset(YLOGMemRing* ring, int size);

/* ---- vector device ---- */
int ylogvec_init(YLOGDevVecInst* st, YLOGDevVec* conf);
int ylogvec_fini(YLOGDevVecInst* st);
/* the number of elements that took the record */
int ylogvec_writev(YLOGDevVecInst* st, int id, int cls, const YLOGPiece* pieces, int count);
int ylogvec_write(YLOGDevVecInst* st, int id, int cls, const void* data, int length);

#ifdef __cplusplus
}
#endif

#endif
