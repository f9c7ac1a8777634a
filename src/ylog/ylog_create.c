/* Ready log contexts: from the built-in default configuration and with one
 * file category; their destruction. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ydr/xml/ydr_record.h"
#include "ymng/ymib.h"
#include "ylog/ylog.h"
#include "ylog/ylog_internal.h"

/* Turns a log configuration into a running context and takes it down again. The configuration
   comes from an XML file, a shared MIB block, the built-in defaults or a single file category.
   Each creator hands its configuration to start_context, which either gives it to the new context
   or frees it. From then on the context owns it, and ylog_destroy frees both, so a configuration
   must come from the heap. */
static const char default_layout[] = "[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n";

/* a context that owns conf, when conf was filled with result 0 and the
 * context starts; otherwise null, with conf freed */
static YLOGCtx* start_context(YLOGConf* conf, int filled) {
    /* A null conf is expected here: the creators don't test their allocation, as the filling
       functions return -1 for null. */
    YLOGCtx* ctx = conf && filled == 0 ? ylog_alloc_ctx() : NULL;
    if (ctx && ylog_init(ctx, conf) == 0) return ctx;
    free(conf);
    free(ctx);
    return NULL;
}

int ylog_destroy(YLOGCtx** ctx) {
    if (!ctx || !*ctx) return -1;
    /* Handles go first, because device instances keep pointers into the configuration they were
       started with. */
    ylog_release_handles(*ctx);
    free((*ctx)->Conf);
    free(*ctx);
    *ctx = NULL;
    return 0;
}

/* ---- configuration files ---- */

int ylog_load_conf_file(YLOGConf* conf, const char* path) {
    if (!conf || !path) return -1;
    const YDRMeta* meta = ydr_get_meta_by_name(ylog_get_metalib(), "YLOGConf");
    if (!meta) return -1;
    /* The reader fills conf in place, so the "YLOGConf" description has to match the C struct's
       layout; sizeof bounds what may be written. */
    YDRBuffer host = {(char*)conf, (int32_t)sizeof *conf};
    int r = ydr_input_file(meta, &host, path, 0, YDR_XML_STYLE_ENTRY_TAGS);
    if (r < 0) {
        printf("input ylog conf file err:%s\n", ydr_error_text(r));
        fflush(stdout);
        return r;
    }
    return 0;
}

YLOGCtx* ylog_create_from_file(const char* path) {
    if (!path) return NULL;
    YLOGConf* conf = ylog_alloc_conf();
    return start_context(conf, ylog_load_conf_file(conf, path));
}

/* A configuration kept in a MIB block is shared with other processes and
 * protected against writing there; initialisation writes into its
 * configuration, so the caller gets a copy of its own. */
YLOGConf* ylog_conf_from_mib(YMib* mib, const char* domain, const char* name) {
    /* strcpy below checks no bounds, so both names must be shorter than YMIB_NAME_LEN to leave
       room for the terminator. */
    if (!mib || !domain || !name || strlen(domain) >= YMIB_NAME_LEN || strlen(name) >= YMIB_NAME_LEN) return NULL;
    YMIBData q;
    memset(&q, 0, sizeof q);
    strcpy(q.Domain, domain);
    strcpy(q.Name, name);
    /* A larger block is accepted and only its first sizeof(YLOGConf) bytes are copied; a smaller
       one would be read past its end. */
    if (ymib_find(mib, &q, 1) != 0 || !q.Data || q.Size < (int32_t)sizeof(YLOGConf)) return NULL;
    YLOGConf* conf = ylog_alloc_conf();
    if (conf) memcpy(conf, q.Data, sizeof *conf);
    return conf;
}

/* ---- the default configuration ---- */

static YLOGCategory* add_category(YLOGConf* conf, const char* name, int high, int low, const char* format) {
    /* Takes the slot at Count and advances it. Fields not set here keep their earlier value, which
       is why ylog_default_conf clears conf first. */
    YLOGCategory* c = &conf->CategoryList[conf->Count++];
    ylog_copy_text(c->Name, sizeof c->Name, name);
    c->PriorityHigh = high;
    c->PriorityLow = low;
    ylog_copy_text(c->Format, sizeof c->Format, format);
    return c;
}

/* pattern is a printf format with one %s for the name. The file device later expands the result
   again as a time pattern. */
static void file_device(YLOGCategory* c, const char* pattern, const char* name, int size_limit, int max_rotate) {
    YLOGDevFile* f = &c->Device.Device.File;
    c->Device.Type = YLOG_DEV_FILE;
    snprintf(f->Pattern, sizeof f->Pattern, pattern, name);
    f->SizeLimit = size_limit;
    f->MaxRotate = max_rotate;
    f->Precision = 1;
    /* With 0 the file device flushes after each write, unless the clock has gone back. */
    f->SyncTime = 0;
}

static void set_text_filter(YLOGFilterVec* v, int count) {
    /* The range in slot 0 is filled even for count 0, where it stands ready but is not counted. */
    v->Count = count;
    v->Filters[0].IDFilter.Start = 0;
    v->Filters[0].IDFilter.Count = 100000000;
    v->Filters[0].ClsFilter.Start = 0;
    v->Filters[0].ClsFilter.Count = 100;
}

int ylog_default_conf(YLOGConf* conf, const char* name) {
    if (!conf || !ylog_name_fits_path(name)) return -1;
    memset(conf, 0, sizeof *conf);
    conf->Magic = YLOG_CONF_MAGIC;
    conf->PriorityHigh = -1;
    conf->PriorityLow = YLOG_PRIORITY_DEBUG;
    conf->SuppressError = 1;

    /* The high end of a priority range is the smaller number, so this one runs from 600 to 800. */
    YLOGCategory* c = add_category(conf, "text", 600, 800, "");
    ylog_copy_text(c->ForwardCat, sizeof c->ForwardCat, "texttrace");
    set_text_filter(&c->Filter, 1);
    c->Device.Type = YLOG_DEV_MEM;
    YLOGDevMem* m = &c->Device.Device.Mem;
    snprintf(m->uri, sizeof m->uri, "ysm-data://12/test:1.3.5.7/log/%s/memlog", name);
    snprintf(m->Pattern, sizeof m->Pattern, "%s.memlog", name);
    m->BuffSize = 10000000;
    m->SizeLimit = 10000000;
    m->enable = 0;

    /* 0xA00000 is 10 MiB. With two rotation files, name.log and name.log.1 take turns, each
       emptied when its turn comes. */
    file_device(add_category(conf, "texttrace", -1, 800, default_layout), "%s.log", name, 0xA00000, 2);
    file_device(add_category(conf, "texterr", -1, 300, default_layout), "%s.error", name, 0xA00000, 2);
    c = add_category(conf, "texttrace.bus", -1, 300, "[%d%u]%p %m %F:%l%n");
    c->LevelDispatch = 1;
    set_text_filter(&c->Filter, 0);
    file_device(c, "%s_ybus.log", name, 0x500000, 3);
    c = add_category(conf, "data", -1, 600, default_layout);
    set_text_filter(&c->Filter, 0);
    file_device(c, "%s_rundata.log", name, 0x1400000, 3);
    /* Rotation count 0 means the number never wraps: name.bill, name.bill.1, name.bill.2 and so
       on, with no old file overwritten. */
    file_device(add_category(conf, "bill", -1, 300, "[%d.%u]%m%n"), "%s.bill", name, 0x1400000, 0);
    return 0;
}

YLOGCtx* ylog_create_default(const char* name) {
    YLOGConf* conf = ylog_alloc_conf();
    return start_context(conf, ylog_default_conf(conf, name));
}

/* ---- one file category ---- */

YLOGConf* ylog_make_file_conf(const char* name, int priority, const char* pattern, int max_rotate, int size_limit,
                              int rotate_stick) {
    if (!name || !pattern) return NULL;
    /* SyncTime, BuffSize and the filter are not set below, so they keep what ylog_alloc_conf gives
       them. */
    YLOGConf* conf = ylog_alloc_conf();
    if (!conf) return NULL;
    /* Priority 500 gives the range -1 to 500, while 0 is stored as -1 at both ends. */
    int low = priority == 0 ? -1 : priority;
    conf->Magic = YLOG_CONF_MAGIC;
    conf->Count = 1;
    conf->PriorityHigh = -1;
    conf->PriorityLow = low;
    YLOGCategory* c = &conf->CategoryList[0];
    ylog_copy_text(c->Name, sizeof c->Name, name);
    c->PriorityHigh = -1;
    c->PriorityLow = low;
    c->MustSucc = 1;
    ylog_copy_text(c->Format, sizeof c->Format, default_layout);
    c->Device.Type = YLOG_DEV_FILE;
    YLOGDevFile* f = &c->Device.Device.File;
    ylog_copy_text(f->Pattern, sizeof f->Pattern, pattern);
    f->SizeLimit = size_limit;
    f->MaxRotate = max_rotate;
    f->RotateStick = rotate_stick;
    /* The name is worked out anew every ten seconds, and its time is rounded down to the slot:
       12:00:07 prints as 12:00:00. */
    f->Precision = 10;
    return conf;
}

YLOGCtx* ylog_create_file_category(const char* name, int priority, const char* pattern, int max_rotate,
                                   int size_limit, int rotate_stick) {
    /* The 0 is no unchecked claim: ylog_make_file_conf reports failure by returning null, which
       start_context tests itself. */
    return start_context(ylog_make_file_conf(name, priority, pattern, max_rotate, size_limit, rotate_stick), 0);
}
