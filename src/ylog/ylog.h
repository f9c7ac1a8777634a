/*
 * ylog: the logging library.
 *
 * A log context (YLOGCtx) is made from one configuration record (YLOGConf,
 * described by the built-in ylogdef metalib, so it can also be read from an
 * XML file).  It holds one handle per configured category; callers log
 * through a handle.  Each category has priority bounds, id and class
 * filters, a layout pattern, an optional forward link to another category, a
 * parent found by its dotted name and one output device (ylog_dev.h).
 *
 * Priorities: a smaller number is a higher priority (FATAL 0 ... TRACE 800);
 * a bound of -1 is no bound.  YLOGConf is about 5 MB and a context holds 128
 * handles: both live on the heap (ylog_alloc_conf, ylog_alloc_ctx).
 *
 * Text records of a category with a layout are written as header, message
 * and tail pieces, each with its NUL and scrambled with a fixed XOR table
 * (ylog_scramble undoes it).  The scramble hides nothing from anyone who has
 * this library: do not log secrets.
 *
 * Concurrency: initialisation, cloning, reloading and the setters must not
 * run while another thread logs through the same context; logging to one
 * category (and to the categories its forward chain reaches) from several
 * threads must be serialised by the caller.
 */
#ifndef LW_YLOG_YLOG_H
#define LW_YLOG_YLOG_H

#include <stdarg.h>
#include <stdint.h>

#include "ylog/ylogdef_metalib.h"

struct YDRMeta;
struct tagYMib;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- macros of ylogdef ---- */
#define YLOG_PRIORITY_FATAL 0
#define YLOG_PRIORITY_ALERT 100
#define YLOG_PRIORITY_CRIT 200
#define YLOG_PRIORITY_ERROR 300
#define YLOG_PRIORITY_WARN 400
#define YLOG_PRIORITY_NOTICE 500
#define YLOG_PRIORITY_INFO 600
#define YLOG_PRIORITY_DEBUG 700
#define YLOG_PRIORITY_TRACE 800
#define YLOG_PRIORITY_NOTSET 900
#define YLOG_PRIORITY_UNKNOWN 1000
#define YLOG_PRIORITY_NULL (-1)
#define YLOG_MAX_CATEGORY 128
#define YLOG_NAME_LEN 64
#define YLOG_FORMAT_LEN 128
#define YLOG_DEFAULT_MAX_MSG_SIZE 8192
#define YLOGFILE_PATTERN_LEN 128
#define YLOGFILE_MAX_SIZE 0x7FFF0000
#define YLOGNET_URL_LEN 128
#define YLOGNET_DEF_TIMEOUT 2000
#define YLOGVEC_MAX_ELEMENT 32
#define YLOG_VEC_FILTER 32
#define YLOGMEM_STRING_LEN 256
#define YLOGMEM_MIN_SIZE 10000000
#define YLOG_DEV_NO 0
#define YLOG_DEV_FILE 1
#define YLOG_DEV_NET 2
#define YLOG_DEV_MEM 3
#define YLOG_DEV_VEC 16
#define YLOG_DATA_TXT 0
#define YLOG_DATA_BIN 1
#define YLOGBIN_VER 1
#define YLOGBIN_MAGIC 55
#define YLOGBIN_ID_BASE 1
#define YLOGBIN_ID_HEAD 2
#define YLOGBIN_ID_PKG 3
#define YLOGBIN_MAX_DATA 64000
#define YLOG_CONF_MAGIC 1548

/* the library's error codes */
#define YLOG_ERR_FILE_OPEN ((int)0x83020401)   /* opening a log file failed */
#define YLOG_ERR_NET_CONNECT ((int)0x83020402) /* a network device did not connect */
#define YLOG_ERR_FORWARD ((int)0x83020403)     /* forward loop, or a memory device reached by a forward */

/* ---- the configuration (host layout of the ylogdef metas) ---- */
typedef struct tagIntFilter {
    int32_t Start;
    int32_t Count;
    int16_t Mod;
    int16_t Res;
    int16_t ModStart;
    int16_t ModCount;
} IntFilter;

typedef struct tagYLOGFilter {
    IntFilter IDFilter;
    IntFilter ClsFilter;
} YLOGFilter;

typedef struct tagYLOGFilterVec {
    int32_t Count;
    YLOGFilter Filters[YLOG_VEC_FILTER];
} YLOGFilterVec;

typedef struct tagYLOGDevFile {
    char Pattern[YLOGFILE_PATTERN_LEN];
    int32_t BuffSize;
    int32_t SizeLimit;
    int32_t Precision;
    int32_t MaxRotate;
    int32_t SyncTime;
    int32_t NoFindLatest;
    int32_t RotateStick;
} YLOGDevFile;

typedef struct tagYLOGDevNet {
    char Url[YLOGNET_URL_LEN];
    int32_t BuffSize;
    int32_t SendBuff;
    int32_t RecvBuff;
    int32_t AutoReconnect;
    int32_t MaxRetry;
    int32_t ConnTimeout;
    int32_t SendTimeout;
} YLOGDevNet;

typedef struct tagYLOGDevMem {
    int32_t enable;
    char uri[YLOGMEM_STRING_LEN];
    int32_t BuffSize;
    char Pattern[YLOGMEM_STRING_LEN];
    int32_t SizeLimit;
} YLOGDevMem;

typedef union tagYLOGDevFileOrNet {
    YLOGDevFile File;
    YLOGDevNet Net;
} YLOGDevFileOrNet;

typedef struct tagYLOGDevElement {
    int32_t ID;
    int32_t Ctrl;
    YLOGFilterVec FilterVec;
    int32_t Type;
    YLOGDevFileOrNet Device;
} YLOGDevElement;

typedef struct tagYLOGDevVec {
    int32_t Inst;
    int32_t Count;
    YLOGDevElement Elements[YLOGVEC_MAX_ELEMENT];
} YLOGDevVec;

typedef union tagYLOGDevSelector {
    YLOGDevFile File;
    YLOGDevNet Net;
    YLOGDevMem Mem;
    YLOGDevVec Vec;
} YLOGDevSelector;

typedef struct tagYLOGDevAny {
    int32_t Type;
    YLOGDevSelector Device;
} YLOGDevAny;

typedef struct tagYLOGCategory {
    char Name[YLOG_NAME_LEN];
    int32_t PriorityHigh;
    int32_t PriorityLow;
    YLOGFilterVec Filter;
    int32_t LevelDispatch;
    int32_t MustSucc;
    int32_t MaxMsgSize;
    char Format[YLOG_FORMAT_LEN];
    char ForwardCat[128];
    YLOGDevAny Device;
} YLOGCategory;

typedef struct tagYLOGConf {
    int32_t Magic;
    int32_t PriorityHigh;
    int32_t PriorityLow;
    int32_t DelayInit;
    int32_t SuppressError;
    int32_t Count;
    YLOGCategory CategoryList[YLOG_MAX_CATEGORY];
} YLOGConf;

/* ---- binary records (all fields in network order when written) ---- */
typedef struct tagYLOGBinTime {
    int32_t sec;
    int32_t usec;
} YLOGBinTime;

typedef struct tagYLOGBinHead {
    uint8_t Ver;
    uint8_t Magic;
    uint8_t Cmd;
    uint8_t HeadLen;
    int32_t BodyLen;
    YLOGBinTime Time;
    int32_t Seq;
    int32_t ID;
    int32_t Cls;
    int32_t Type;
    int32_t BodyVer;
    int32_t CheckSum;
} YLOGBinHead;
typedef YLOGBinHead YLOGBinBase;

typedef struct tagYLOGBinPkg {
    YLOGBinHead Head;
    char Data[YLOGBIN_MAX_DATA];
} YLOGBinPkg;

typedef struct tagYLOGBinFilter {
    int32_t StartTime;
    int32_t LastSec;
    IntFilter ID;
    IntFilter Cls;
    int32_t Inst;
} YLOGBinFilter;

#define YLOGBIN_HEAD_LEN 40

#ifdef __cplusplus
}
#endif

#include "ylog/ylog_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the context and its handles ---- */
typedef struct tagYLOGCategoryInst YLOGCategoryInst;
struct tagYLOGCategoryInst {
    int32_t* GlobalHigh; /* the context configuration's bounds */
    int32_t* GlobalLow;
    char Name[YLOG_NAME_LEN];
    YLOGCategoryInst* Parent;
    YLOGCategoryInst* Forward;
    YLOGCategoryInst* Origin; /* the source of a clone */
    YLOGCategory* Conf;       /* inside the context's configuration */
    int32_t FixedSec;         /* the time of every record while Flags bit 0 */
    int32_t FixedUsec;
    char* MsgBuf; /* MaxMsgSize bytes */
    int32_t DevReady;
    int32_t Seq;
    int32_t Index; /* position in the context */
    YLOGDevAnyInst Dev;
    int32_t Flags;
    char* ScrBuf; /* the scrambled copy of a message, grown on demand */
    int32_t ScrSize;
};

typedef struct tagYLOGCtx {
    char Host[128];
    char Module[128];
    YLOGConf* Conf;
    int32_t Count;
    YLOGCategoryInst Handles[YLOG_MAX_CATEGORY];
} YLOGCtx;

typedef struct tagYLOGLocInfo {
    const char* File;
    int32_t Line;
    const char* Func;
} YLOGLocInfo;

/* one log call as the caller hands it over */
typedef struct tagYLOGEvent {
    int32_t Priority;
    const char* Message; /* text, or the body of a binary record */
    int32_t Length;
    const YLOGLocInfo* Location;
    int32_t Binary;
    int32_t Id;
    int32_t Cls;
    int32_t Type;
    int32_t BodyVer;
} YLOGEvent;

#define YLOG_PIECE_SIZE 2048

/* the record one dispatch carries through the categories of a chain */
typedef struct tagYLOGDispatch {
    const YLOGCategory* Category;
    int32_t Priority;
    const char* Message;
    const char* Host;
    const char* Module;
    int32_t Sec;
    int32_t Usec;
    const YLOGLocInfo* Location;
    int32_t Binary;
    int32_t Length;
    int32_t Id;
    int32_t Cls;
    int32_t Type;
    int32_t BodyVer;
    char Header[YLOG_PIECE_SIZE];
    int32_t HeaderLen;
    char Tail[YLOG_PIECE_SIZE];
    int32_t TailLen;
} YLOGDispatch;

/* ---- set-up (ylog_conf.c) ---- */
/* 0; -1 wrong magic (ctx untouched), a count above its array's size or no
 * memory; YLOG_ERR_FORWARD; or the failing device's code */
int ylog_init(YLOGCtx* ctx, YLOGConf* conf);
int ylog_set_host(YLOGCtx* ctx, const char* host);
int ylog_set_module(YLOGCtx* ctx, const char* module);
int ylog_set_priority(YLOGCtx* ctx, int high, int low);
/* case-insensitive; null when absent */
YLOGCategoryInst* ylog_get_category(YLOGCtx* ctx, const char* name);
/* 0; -1 null argument, a name in use or unfit for a file name, or a device
 * failure not tolerated; -2 context full; -3 no memory */
int ylog_clone_category(YLOGCategoryInst* cat, const char* name);
int ylog_reload_conf(YLOGCtx* ctx, const YLOGConf* conf);
int ylog_category_set_priority(YLOGCategoryInst* cat, int high, int low);
int ylog_category_set_format(YLOGCategoryInst* cat, const char* format);
int ylog_category_set_time(YLOGCategoryInst* cat, int sec, int usec);
YLOGCategoryInst* ylog_get_plain_file_category(YLOGCtx* ctx, const char* name);
const char* ylog_priority_name(int priority);
int ylog_priority_from_name(const char* name);
YLOGCtx* ylog_alloc_ctx(void);
YLOGConf* ylog_alloc_conf(void);
int ylog_free(void* pointer_address); /* frees *(void**) and clears it; -1 when null */
/* the context of a handle */
YLOGCtx* ylog_category_ctx(YLOGCategoryInst* cat);
/* releases the initialised handles, last first (used by ylog_destroy) */
void ylog_release_handles(YLOGCtx* ctx);
/* 1 when name may be put into a file name (no '/', '\\', ':' and not "..") */
int ylog_name_fits_path(const char* name);

/* ---- records (ylog_record.c) ---- */
int ylog_category_log(YLOGCategoryInst* cat, int priority, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 5, 6)));
int ylog_category_fatal(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_alert(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_crit(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_error(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_warn(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_notice(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_info(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_debug(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_trace(YLOGCategoryInst* cat, int id, int cls, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int ylog_category_error_noid(YLOGCategoryInst* cat, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
int ylog_category_log_event(YLOGCategoryInst* cat, YLOGEvent* ev, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
int ylog_category_logv(YLOGCategoryInst* cat, YLOGEvent* ev, const char* format, va_list ap);
int ylog_category_dispatch(YLOGCategoryInst* cat, const YLOGEvent* ev);
int ylog_category_log_hex(YLOGCategoryInst* cat, const YLOGEvent* ev);
int ylog_category_log_record(YLOGCategoryInst* cat, const YLOGEvent* ev, const struct YDRMeta* meta,
                             const void* data, int length, int version);
int ylog_category_is_enabled(YLOGCategoryInst* cat, int priority, int id, int cls);
int ylog_category_priority_ok(YLOGCategoryInst* cat, int priority);
int ylog_category_filter_ok(YLOGCategoryInst* cat, int id, int cls);
int ylog_int_filter_match(const IntFilter* f, int value);
int ylog_filter_match(const YLOGFilter* f, int id, int cls);
int ylog_filter_vec_match(const YLOGFilterVec* v, int id, int cls);
void ylog_layout_format(YLOGDispatch* d, const char* format);
int ylog_scramble(void* piece, int length);

int ylogbin_hton(void* out, int room, const YLOGBinHead* head);
int ylogbin_ntoh(YLOGBinHead* out, const void* in, int room);
int ylogbin_total_len(const void* in, int room, int* head_len);
int ylogbin_pack(void* out, int room, YLOGBinHead* head, const void* body, int length);
int ylogbin_unpack_head(YLOGBinHead* out, const void* in, int room, int* total);
int ylogbin_filter_match(const YLOGBinHead* head, const YLOGBinFilter* filter);

/* ---- creation (ylog_create.c) ---- */
/* from an XML configuration file (a YLOGConf record; missing members take
 * their defaults); null on any failure */
YLOGCtx* ylog_create_from_file(const char* path);
/* 0; -1 when the YLOGConf meta is missing; or the reader's negative code */
int ylog_load_conf_file(YLOGConf* conf, const char* path);
YLOGCtx* ylog_create_default(const char* name);
YLOGCtx* ylog_create_file_category(const char* name, int priority, const char* pattern, int max_rotate,
                                   int size_limit, int rotate_stick);
int ylog_destroy(YLOGCtx** ctx);
/* a copy (the caller frees it) of the YLOGConf kept as the data of the MIB
 * entry domain/name; null when there is none or its data is smaller */
YLOGConf* ylog_conf_from_mib(struct tagYMib* mib, const char* domain, const char* name);
/* 0; -1 when name cannot be put into file names */
int ylog_default_conf(YLOGConf* conf, const char* name);
YLOGConf* ylog_make_file_conf(const char* name, int priority, const char* pattern, int max_rotate,
                              int size_limit, int rotate_stick);

#ifdef __cplusplus
}
#endif

#endif
