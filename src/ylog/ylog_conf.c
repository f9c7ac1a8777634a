/* Log contexts: initialisation from a configuration, linking of parents and
 * forward chains, cloning and reloading of categories. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ylog/ylog.h"
#include "ylog/ylog_internal.h"

/* Builds a log context on top of a caller's configuration record and keeps the two in step
   afterwards. Every handle points at its entry in that record instead of copying it, so the record
   must outlive the context, and the setters and the reload take effect by writing into it.
   Initialisation starts the handles one by one, then resolves parent and forward names to
   pointers, and last rejects forward chains that loop or reach a memory device. Cloning appends
   one handle and one configuration entry together, without links of its own. */
_Static_assert(sizeof(IntFilter) == 16, "IntFilter");
_Static_assert(sizeof(YLOGFilterVec) == 1028, "YLOGFilterVec");
_Static_assert(sizeof(YLOGDevFile) == 156 && sizeof(YLOGDevNet) == 156, "YLOGDevFile");
_Static_assert(sizeof(YLOGDevMem) == 524, "YLOGDevMem");
_Static_assert(sizeof(YLOGDevElement) == 1196, "YLOGDevElement");
_Static_assert(sizeof(YLOGDevVec) == 38280, "YLOGDevVec");
_Static_assert(sizeof(YLOGDevAny) == 38284, "YLOGDevAny");
_Static_assert(sizeof(YLOGCategory) == 39652, "YLOGCategory");
/* The sizes follow from the members: a category is 39652 bytes, so 24 bytes of leading integers
   plus 128 * 39652 give 5075480. A changed struct fails here until the number, and the ylogdef
   meta it mirrors, are brought into line. */
_Static_assert(sizeof(YLOGConf) == 5075480, "YLOGConf");
_Static_assert(sizeof(YLOGBinHead) == 40 && sizeof(YLOGBinFilter) == 44, "YLOGBinHead");

static const char* const priority_names[] = {"FATAL", "ALERT",  "CRIT",   "ERROR",  "WARN",   "NOTICE",
                                             "INFO",  "DEBUG", "TRACE", "NOTSET", "UNKNOWN"};

/* The hundreds pick the name, so 350 gives index 3, ERROR. Values from 1100 up and from -100 down
   fall outside the table and give UNKNOWN. */
const char* ylog_priority_name(int priority) {
    int i = priority / 100;
    if (i < 0 || i > 10) i = 10;
    return priority_names[i];
}

int ylog_priority_from_name(const char* name) {
    if (!name) return YLOG_PRIORITY_UNKNOWN;
    for (int i = 0; i < 11; ++i) {
        size_t n = strlen(priority_names[i]);
        /* Only the length of the table's name is compared, ignoring case, so trailing text is
           accepted: "error:" gives 300. */
        if (_strnicmp(name, priority_names[i], n) == 0) return 100 * i;
    }
    return YLOG_PRIORITY_UNKNOWN;
}

/* Cuts src to size - 1 characters and always terminates dst. The size must be at least 1, because
   size - 1 would wrap around for 0. */
void ylog_copy_text(char* dst, size_t size, const char* src) {
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

int ylog_name_fits_path(const char* name) {
    if (!name || !*name) return 0;
    if (strpbrk(name, "/\\:")) return 0;
    /* A single "." is refused as well as "..", and the test above has already turned down null and
       empty names. */
    return strcmp(name, "..") != 0 && strcmp(name, ".") != 0;
}

YLOGCtx* ylog_alloc_ctx(void) { return (YLOGCtx*)calloc(1, sizeof(YLOGCtx)); }

YLOGConf* ylog_alloc_conf(void) { return (YLOGConf*)calloc(1, sizeof(YLOGConf)); }

/* Takes the address of the caller's pointer. Since the pointer is cleared, a second call on it
   returns -1 instead of freeing twice. */
int ylog_free(void* pointer_address) {
    void** p = (void**)pointer_address;
    if (!p || !*p) return -1;
    free(*p);
    *p = NULL;
    return 0;
}

YLOGCtx* ylog_category_ctx(YLOGCategoryInst* cat) {
    if (!cat || cat->Index < 0 || cat->Index >= YLOG_MAX_CATEGORY) return NULL;
    /* Stepping back Index elements reaches Handles[0], and its offset leads to the start of the
       context. This holds only for a handle that lies in a context's array, not for a copy kept
       elsewhere. */
    return (YLOGCtx*)((char*)(cat - cat->Index) - offsetof(YLOGCtx, Handles));
}

static void debug_out(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
static void debug_out(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    OutputDebugStringA(text);
}

/* A device that was delayed or failed has DevReady 0 and is not closed. The cleared pointers make
   a repeated call do nothing. */
static void release_handle(YLOGCategoryInst* h) {
    if (h->DevReady) {
        ylogany_fini(&h->Dev);
        h->DevReady = 0;
    }
    free(h->MsgBuf);
    h->MsgBuf = NULL;
    free(h->ScrBuf);
    h->ScrBuf = NULL;
    h->ScrSize = 0;
}

void ylog_release_handles(YLOGCtx* ctx) {
    for (int i = ctx->Count - 1; i >= 0; --i) release_handle(&ctx->Handles[i]);
    ctx->Count = 0;
}

/* Initialises a handle's device unless the configuration delays it; 0 when
 * the handle may be used (also with its device failed but tolerated). */
static int start_device(YLOGCtx* ctx, YLOGCategoryInst* h) {
    /* DevReady stays 0 here, which marks the device as not yet opened although the handle counts
       as usable. */
    if (ctx->Conf->DelayInit) return 0;
    int r = ylogany_init(&h->Dev, &h->Conf->Device);
    if (r == 0) {
        h->DevReady = 1;
        return 0;
    }
    /* A failure is tolerated only when the context suppresses errors and the category does not
       insist on success. DevReady then stays 0. */
    if (ctx->Conf->SuppressError && !h->Conf->MustSucc) return 0;
    debug_out("ylogany_init fail, return %d! GetLastError : %lu", r, GetLastError());
    return r;
}

/* Counts that bound arrays: refused when above their array's size. */
static int counts_fit(const YLOGConf* conf) {
    if (conf->Count < 0 || conf->Count > YLOG_MAX_CATEGORY) return 0;
    for (int i = 0; i < conf->Count; ++i) {
        const YLOGCategory* c = &conf->CategoryList[i];
        if (c->Filter.Count > YLOG_VEC_FILTER) return 0;
        /* The device is a union, so the vector's counts are read only when Type says that a vector
           is stored there. */
        if (c->Device.Type == YLOG_DEV_VEC) {
            const YLOGDevVec* v = &c->Device.Device.Vec;
            if (v->Count < 0 || v->Count > YLOGVEC_MAX_ELEMENT) return 0;
            for (int k = 0; k < v->Count; ++k)
                if (v->Elements[k].FilterVec.Count > YLOG_VEC_FILTER) return 0;
        }
    }
    return 1;
}

/* A parent is the name up to the last dot: "a.b.c" looks for "a.b" and does not fall back to "a".
   Names that match no other handle leave the link null without an error, and the first match in
   handle order wins. */
static void link_handles(YLOGCtx* ctx) {
    for (int i = 0; i < ctx->Count; ++i) {
        YLOGCategoryInst* h = &ctx->Handles[i];
        h->Parent = NULL;
        h->Forward = NULL;
        char parent[YLOG_NAME_LEN] = "";
        const char* dot = strrchr(h->Name, '.');
        size_t plen = dot ? (size_t)(dot - h->Name) : 0;
        if (plen >= 1 && plen <= 63) {
            memcpy(parent, h->Name, plen);
            parent[plen] = '\0';
        }
        const char* fwd = h->Conf->ForwardCat;
        int want_parent = parent[0] != '\0';
        int want_fwd = fwd[0] != '\0';
        for (int j = 0; j < ctx->Count && (want_parent || want_fwd); ++j) {
            /* A handle is never linked to itself, so a category that forwards to its own name
               simply gets no forward link. */
            if (j == i) continue;
            YLOGCategoryInst* o = &ctx->Handles[j];
            if (want_parent && _stricmp(o->Name, parent) == 0) {
                h->Parent = o;
                want_parent = 0;
            }
            if (want_fwd && _strnicmp(o->Name, fwd, sizeof h->Conf->ForwardCat) == 0) {
                h->Forward = o;
                want_fwd = 0;
            }
        }
    }
}

/* 0 clean; 1 a loop; 2 a memory-device category reached by a forward link */
static int check_forwards(YLOGCtx* ctx) {
    for (int i = 0; i < ctx->Count; ++i) {
        YLOGCategoryInst* slow = &ctx->Handles[i];
        YLOGCategoryInst* fast = slow;
        for (;;) {
            /* The slow pointer takes one step and the fast one two. On a chain A to B to C both
               come to rest on C, which has no forward link; in a loop they meet on a handle that
               still has one, and that is the test after the walk. */
            if (slow->Forward) {
                slow = slow->Forward;
                /* Only handles reached through a link are tested, so a memory category may itself
                   forward to others. */
                if (slow->Conf->Device.Type == YLOG_DEV_MEM) return 2;
            }
            if (fast->Forward) fast = fast->Forward;
            if (fast->Forward) fast = fast->Forward;
            if (slow == fast) break;
        }
        if (slow->Forward) return 1;
    }
    return 0;
}

int ylog_init(YLOGCtx* ctx, YLOGConf* conf) {
    if (!ctx || !conf || conf->Magic != YLOG_CONF_MAGIC) return -1;
    if (!counts_fit(conf)) return -1;
    /* The checks above come first so that a refused configuration leaves ctx untouched. From here
       on old contents are wiped without being released, so a context in use must be released
       before it is initialised again. */
    memset(ctx, 0, sizeof *ctx);
    ctx->Conf = conf;
    strcpy(ctx->Host, "0.0.0.0");
    strcpy(ctx->Module, "unknown");
    for (int i = 0; i < YLOG_MAX_CATEGORY; ++i) ctx->Handles[i].Index = i;
    int failure = 0;
    while (ctx->Count < conf->Count) {
        YLOGCategoryInst* h = &ctx->Handles[ctx->Count];
        YLOGCategory* c = &conf->CategoryList[ctx->Count];
        /* The default is written back into the configuration because cloning later allocates its
           buffer from the same field. */
        if (c->MaxMsgSize <= 0) c->MaxMsgSize = YLOG_DEFAULT_MAX_MSG_SIZE;
        /* Pointing at the shared bounds lets ylog_set_priority and a reload reach all handles at
           once. */
        h->GlobalHigh = &conf->PriorityHigh;
        h->GlobalLow = &conf->PriorityLow;
        ylog_copy_text(h->Name, sizeof h->Name, c->Name);
        h->Conf = c;
        h->MsgBuf = (char*)calloc(1, (size_t)c->MaxMsgSize);
        if (!h->MsgBuf) {
            debug_out("calloc fail! GetLastError : %lu", GetLastError());
            failure = -1;
            break;
        }
        int r = start_device(ctx, h);
        if (r != 0) {
            /* This handle is not counted yet, so ylog_release_handles will not visit it and its
               buffer has to be freed here. */
            free(h->MsgBuf);
            h->MsgBuf = NULL;
            failure = r;
            break;
        }
        ++ctx->Count;
    }
    if (failure) {
        ylog_release_handles(ctx);
        return failure;
    }
    /* Linking waits until all handles exist, since a category may name one that comes later in the
       list. */
    link_handles(ctx);
    int found = check_forwards(ctx);
    if (found) {
        printf("ylog conf forward category form loop %d\n", found);
        fflush(stdout);
        OutputDebugStringA("ylog conf forward category form loop");
        ylog_release_handles(ctx);
        return YLOG_ERR_FORWARD;
    }
    return 0;
}

int ylog_set_host(YLOGCtx* ctx, const char* host) {
    if (!ctx || !host) return -1;
    ylog_copy_text(ctx->Host, sizeof ctx->Host, host);
    return 0;
}

int ylog_set_module(YLOGCtx* ctx, const char* module) {
    if (!ctx || !module) return -1;
    ylog_copy_text(ctx->Module, sizeof ctx->Module, module);
    return 0;
}

int ylog_set_priority(YLOGCtx* ctx, int high, int low) {
    if (!ctx || !ctx->Conf || ctx->Conf->Magic != YLOG_CONF_MAGIC) return -1;
    ctx->Conf->PriorityHigh = high;
    ctx->Conf->PriorityLow = low;
    return 0;
}

YLOGCategoryInst* ylog_get_category(YLOGCtx* ctx, const char* name) {
    if (!ctx || !name) return NULL;
    for (int i = 0; i < ctx->Count; ++i)
        if (_stricmp(ctx->Handles[i].Name, name) == 0) return &ctx->Handles[i];
    return NULL;
}

int ylog_category_set_priority(YLOGCategoryInst* cat, int high, int low) {
    if (!cat || !cat->Conf) return -1;
    cat->Conf->PriorityHigh = high;
    cat->Conf->PriorityLow = low;
    return 0;
}

int ylog_category_set_format(YLOGCategoryInst* cat, const char* format) {
    if (!cat || !cat->Conf || !format) return -1;
    ylog_copy_text(cat->Conf->Format, sizeof cat->Conf->Format, format);
    return 0;
}

int ylog_category_set_time(YLOGCategoryInst* cat, int sec, int usec) {
    if (!cat) return -1;
    cat->FixedSec = sec;
    cat->FixedUsec = usec;
    /* Bit 0 makes the fixed time apply to every record; this function only sets the bit and cannot
       turn it off again. */
    cat->Flags |= 1;
    return 0;
}

static int plain_file(const YLOGDevFile* f) {
    return f->BuffSize == 0 && f->MaxRotate == 0 && f->Precision == 1 && f->RotateStick == 0 && f->SyncTime == 0;
}

YLOGCategoryInst* ylog_get_plain_file_category(YLOGCtx* ctx, const char* name) {
    YLOGCategoryInst* h = ylog_get_category(ctx, name);
    if (!h || h->Conf->Filter.Count != 0) return NULL;
    const YLOGDevAny* dev = &h->Conf->Device;
    if (dev->Type == YLOG_DEV_FILE) return plain_file(&dev->Device.File) ? h : NULL;
    if (dev->Type != YLOG_DEV_VEC) return NULL;
    for (int k = 0; k < dev->Device.Vec.Count && k < YLOGVEC_MAX_ELEMENT; ++k) {
        const YLOGDevElement* e = &dev->Device.Vec.Elements[k];
        /* The first file element without a filter decides: if it is not plain the result is null,
           even when a later element would be. */
        if (e->FilterVec.Count == 0 && e->Type == YLOG_DEV_FILE) return plain_file(&e->Device.File) ? h : NULL;
    }
    return NULL;
}

/* Puts a file part into a pattern of size bytes: after the last separator,
 * or in place of the last '.' (which becomes '_'), or in place of all. */
static void put_file_part(char* pattern, size_t size, const char* part) {
    char out[512];
    char* cut = NULL;
    for (char* p = pattern; *p; ++p)
        if (*p == '.' || *p == ':' || *p == '/' || *p == '\\') cut = p;
    if (!cut) {
        snprintf(out, sizeof out, "%s", part);
    } else {
        /* With the part "x.log", "log/app.log" becomes "log/app_x.log", "log/" becomes
           "log/x.log", and "app", having no separator, becomes "x.log". */
        if (*cut == '.') *cut = '_';
        snprintf(out, sizeof out, "%.*s%s", (int)(cut - pattern + 1), pattern, part);
    }
    ylog_copy_text(pattern, size, out);
}

static void rename_device(YLOGDevAny* dev, const char* name) {
    char part[YLOG_NAME_LEN + 16];
    snprintf(part, sizeof part, "%s.log", name);
    switch (dev->Type) {
    case YLOG_DEV_FILE:
        put_file_part(dev->Device.File.Pattern, sizeof dev->Device.File.Pattern, part);
        break;
    case YLOG_DEV_MEM: {
        YLOGDevMem* m = &dev->Device.Mem;
        put_file_part(m->Pattern, sizeof m->Pattern, part);
        ylogmem_uri_for_clone(m->uri, sizeof m->uri, name);
        break;
    }
    case YLOG_DEV_VEC: {
        int k = 0;
        for (int e = 0; e < dev->Device.Vec.Count && e < YLOGVEC_MAX_ELEMENT; ++e) {
            YLOGDevElement* el = &dev->Device.Vec.Elements[e];
            if (el->Type != YLOG_DEV_FILE) continue;
            /* The number counts file elements only, so a file, a network and a file element get
               name_0.log and name_1.log. Separate numbers keep the clone's file elements apart. */
            snprintf(part, sizeof part, "%s_%d.log", name, k++);
            put_file_part(el->Device.File.Pattern, sizeof el->Device.File.Pattern, part);
        }
        break;
    }
    default:
        break;
    }
}

int ylog_clone_category(YLOGCategoryInst* cat, const char* name) {
    YLOGCtx* ctx = ylog_category_ctx(cat);
    if (!ctx || !name || !cat->Conf) return -1;
    if (!ylog_name_fits_path(name) || ylog_get_category(ctx, name)) return -1;
    /* Both arrays are checked because the clone takes a slot in each. */
    if (ctx->Count >= YLOG_MAX_CATEGORY || ctx->Conf->Count >= YLOG_MAX_CATEGORY) return -2;
    YLOGCategoryInst* h = &ctx->Handles[ctx->Count];
    YLOGCategory* c = &ctx->Conf->CategoryList[ctx->Conf->Count];
    *h = *cat;
    *c = *cat->Conf;
    /* The struct copy above also brought the source's buffers and device state. These are replaced
       or cleared before any step can fail, so that the clone never releases what the source owns.
       The pointers to the global bounds stay valid, as both handles share one configuration. */
    h->Index = ctx->Count;
    h->Origin = cat;
    h->Conf = c;
    h->Parent = NULL;
    h->Forward = NULL;
    h->DevReady = 0;
    h->ScrBuf = NULL;
    h->ScrSize = 0;
    memset(&h->Dev, 0, sizeof h->Dev);
    h->MsgBuf = (char*)calloc(1, (size_t)c->MaxMsgSize);
    if (!h->MsgBuf) return -3;
    ylog_copy_text(h->Name, sizeof h->Name, name);
    ylog_copy_text(c->Name, sizeof c->Name, name);
    rename_device(&c->Device, name);
    if (start_device(ctx, h) != 0) {
        free(h->MsgBuf);
        h->MsgBuf = NULL;
        return -1;
    }
    /* The counts go up only after everything has succeeded, so a failed clone leaves its slots
       unused and the next attempt overwrites them. */
    ++ctx->Count;
    ++ctx->Conf->Count;
    return 0;
}

static const YLOGCategory* find_exact(const YLOGConf* conf, const char* name) {
    /* The new configuration has not been through counts_fit, so its count is clamped: -5 is read
       as 0 and 200 as 128. */
    int n = conf->Count < 0 ? 0 : conf->Count > YLOG_MAX_CATEGORY ? YLOG_MAX_CATEGORY : conf->Count;
    for (int i = 0; i < n; ++i)
        if (strncmp(conf->CategoryList[i].Name, name, YLOG_NAME_LEN) == 0) return &conf->CategoryList[i];
    return NULL;
}

/* Carries over only priority bounds, filters and the enable switch of memory devices. Format,
   forward links and other device settings keep their values, and no device is reopened. */
int ylog_reload_conf(YLOGCtx* ctx, const YLOGConf* conf) {
    if (!ctx || !conf || !ctx->Conf) return -1;
    ctx->Conf->PriorityHigh = conf->PriorityHigh;
    ctx->Conf->PriorityLow = conf->PriorityLow;
    for (int i = 0; i < ctx->Count; ++i) {
        YLOGCategoryInst* h = &ctx->Handles[i];
        const YLOGCategory* src = find_exact(conf, h->Conf->Name);
        /* A clone without an entry of its own follows its chain of origins to the first category
           and takes that one's settings. Clones are appended after their source, so the source has
           already been updated in this pass. */
        if (!src && h->Origin) {
            const YLOGCategoryInst* o = h->Origin;
            while (o->Origin) o = o->Origin;
            src = o->Conf;
        }
        if (!src) continue; /* no counterpart: the category stays as it is */
        YLOGCategory* dst = h->Conf;
        if (src == dst) continue;
        dst->PriorityHigh = src->PriorityHigh;
        dst->PriorityLow = src->PriorityLow;
        /* A filter count above the array's size is not taken over; the old filter then stays while
           the new bounds apply. */
        if (src->Filter.Count <= YLOG_VEC_FILTER) dst->Filter = src->Filter;
        if (dst->Device.Type == YLOG_DEV_MEM && src->Device.Type == YLOG_DEV_MEM)
            dst->Device.Device.Mem.enable = src->Device.Device.Mem.enable;
    }
    return 0;
}
