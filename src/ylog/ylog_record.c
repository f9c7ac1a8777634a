/* The road of one log call: checks, formatting, the forward chain, the
 * layout into pieces, scrambling and the hand-over to the devices. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ydr/ydr.h"
#include "ylog/ylog.h"
#include "ylog/ylog_internal.h"
#include "yos/yos.h"

/* Carries a log call from its first checks to the devices. The text entry points test the global
   bounds and the chain's bounds and filters, format into message_buffer and hand a dispatch to
   run_chain; hex, record and ready-made events join without those early tests. run_chain follows
   Forward, and category_write tests each category itself, then writes to a memory ring or builds
   pieces for output, climbing Parent while LevelDispatch is set. One dispatch serves the whole
   chain, so its time and layout are set anew for each category that takes it. The last part packs,
   parses and filters binary heads. */
static int bounds_ok(int high, int low, int priority) {
    /* Numbers rise from High to Low: with high 2 and low 5, priorities 2 to 5 pass. A bound of -1
       leaves its side open. */
    return (high == -1 || priority >= high) && (low == -1 || priority <= low);
}

static int own_bounds_ok(const YLOGCategoryInst* c, int priority) {
    return bounds_ok(c->Conf->PriorityHigh, c->Conf->PriorityLow, priority);
}

/* ---- filters ---- */

int ylog_int_filter_match(const IntFilter* f, int value) {
    /* With Mod 10, ModStart 3 and ModCount 2, value 23 leaves 3 and passes, while 25 leaves 5 and
       is refused. A negative value leaves a negative remainder. */
    if (f->Mod != 0 && f->ModCount > 0) {
        int64_t r = (int64_t)value % f->Mod;
        if (!(r >= f->ModStart && r - f->ModStart < f->ModCount)) return 0;
    }
    /* A Count of 0 or less switches the range test off. The difference is taken in 64 bits because
       a large value minus a negative Start can exceed an int. */
    if (f->Count > 0 && !(value >= f->Start && (int64_t)value - f->Start < f->Count)) return 0;
    return 1;
}

int ylog_filter_match(const YLOGFilter* f, int id, int cls) {
    if (!f) return 0;
    return ylog_int_filter_match(&f->IDFilter, id) && ylog_int_filter_match(&f->ClsFilter, cls);
}

int ylog_filter_vec_match(const YLOGFilterVec* v, int id, int cls) {
    if (!v) return 0;
    /* The filters are alternatives, so one match is enough, and an empty list takes every record. */
    if (v->Count == 0) return 1;
    int n = v->Count > YLOG_VEC_FILTER ? YLOG_VEC_FILTER : v->Count;
    for (int i = 0; i < n; ++i)
        if (ylog_filter_match(&v->Filters[i], id, cls)) return 1;
    return 0;
}

/* the forward chain is loop-free after initialisation; the walk is bounded
 * all the same */
#define CHAIN_MAX YLOG_MAX_CATEGORY

/* Tells whether at least one category on the Forward chain would take the record. A single
   category has to pass all the requested tests; a priority match in one and a filter match in
   another do not add up. A category without a device is passed over, but those behind it still
   count. */
static int chain_takes(YLOGCategoryInst* cat, int check_prio, int priority, int check_filter, int id, int cls) {
    int steps = 0;
    for (YLOGCategoryInst* p = cat; p && p->Conf && steps < CHAIN_MAX; p = p->Forward, ++steps) {
        if (p->Conf->Device.Type == YLOG_DEV_NO) continue;
        if (check_prio && !own_bounds_ok(p, priority)) continue;
        if (check_filter && p->Conf->Filter.Count > 0 && !ylog_filter_vec_match(&p->Conf->Filter, id, cls)) continue;
        return 1;
    }
    return 0;
}

int ylog_category_is_enabled(YLOGCategoryInst* cat, int priority, int id, int cls) {
    /* A yes holds for the chain as a whole, so category_write repeats the tests for each category. */
    return cat ? chain_takes(cat, 1, priority, 1, id, cls) : 0;
}

int ylog_category_priority_ok(YLOGCategoryInst* cat, int priority) {
    return cat ? chain_takes(cat, 1, priority, 0, 0, 0) : 0;
}

int ylog_category_filter_ok(YLOGCategoryInst* cat, int id, int cls) {
    return cat ? chain_takes(cat, 0, 0, 1, id, cls) : 0;
}

/* ---- scrambling ---- */

static const unsigned char scramble_table[64] = {
    0x5A, 0x3C, 0x96, 0xE1, 0x47, 0xB8, 0x2D, 0x73, 0xC5, 0x19, 0x8E, 0x64, 0xF2, 0x0B, 0xA7, 0x3D,
    0x81, 0x6F, 0xD4, 0x28, 0x9B, 0x57, 0xE6, 0x12, 0x7C, 0xAD, 0x35, 0xC9, 0x4E, 0xB2, 0x60, 0x1F,
    0xE8, 0x93, 0x27, 0x5D, 0xB6, 0x0E, 0x79, 0xC2, 0x44, 0xAF, 0x1B, 0xD7, 0x68, 0x8C, 0x31, 0xF5,
    0x0A, 0x7E, 0xC3, 0x56, 0x99, 0x24, 0xEB, 0x42, 0xB5, 0x1D, 0x86, 0x6A, 0xD1, 0x3F, 0x92, 0x4B,
};

/* The XOR restarts at table index 0 for each piece and repeats every 64 bytes, so a second run
   over the same piece restores it. A byte equal to its table entry becomes 0, so scrambled data
   needs its length carried along; strlen may stop early. */
int ylog_scramble(void* piece, int length) {
    if (!piece || length <= 0) return 0;
    unsigned char* p = (unsigned char*)piece;
    for (int i = 0; i < length; ++i) p[i] ^= scramble_table[i & 63];
    return 1;
}

/* ---- layout ---- */

static void put_text(char* buf, int* len, const char* text) {
    size_t n = strlen(text);
    /* An item that does not fit is left out whole, not cut; a shorter one after it may still fit. */
    if ((int)n <= YLOG_PIECE_SIZE - 1 - *len) {
        memcpy(buf + *len, text, n);
        *len += (int)n;
    }
}

static int finish_piece(char* buf, int len) {
    /* A full piece gives up its last character for the NUL. With a piece size of 256, len 255 puts
       the NUL at 254 and the result is at most 255, NUL included. */
    if (len >= YLOG_PIECE_SIZE - 1) {
        len = YLOG_PIECE_SIZE - 1;
        buf[len - 1] = '\0';
    }
    buf[len] = '\0';
    size_t text = strlen(buf);
    /* An empty piece reports 0, not 1 for its NUL, so that category_write leaves it out. */
    if (text == 0) return 0;
    ylog_scramble(buf, (int)text + 1);
    return (int)text + 1;
}

/* Splits the layout at %m: what comes before goes to Header, what follows to Tail, and the message
   itself is not copied here. For "%u %m%n" and Usec 42, Header holds "000042 " with HeaderLen 8
   and Tail a newline with TailLen 2, both counting the NUL and both scrambled. */
void ylog_layout_format(YLOGDispatch* d, const char* format) {
    d->HeaderLen = 0;
    d->TailLen = 0;
    d->Header[0] = '\0';
    d->Tail[0] = '\0';
    if (!format || !*format) return;
    char* buf = d->Header;
    int len = 0;
    int in_tail = 0;
    char item[160];
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            if (len < YLOG_PIECE_SIZE - 1) buf[len++] = *f;
            continue;
        }
        char letter = *++f;
        if (!letter) break;
        /* Cleared for each letter, so that a failed time conversion adds nothing instead of the
           previous item. */
        item[0] = '\0';
        switch (letter) {
        case 'M': snprintf(item, sizeof item, "%s", d->Module ? d->Module : ""); break;
        case 'P': snprintf(item, sizeof item, "%lu", (unsigned long)GetCurrentProcessId()); break;
        case 'c': snprintf(item, sizeof item, "%s", d->Category ? d->Category->Name : ""); break;
        case 'd': {
            time_t t = (time_t)d->Sec;
            struct tm tm;
            if (yos_localtime_r(&t, &tm))
                snprintf(item, sizeof item, "%04d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            break;
        }
        case 'h': snprintf(item, sizeof item, "%s", d->Host ? d->Host : ""); break;
        case 'n': strcpy(item, "\n"); break;
        case 'p': snprintf(item, sizeof item, "%-8s", ylog_priority_name(d->Priority)); break;
        case 'u': snprintf(item, sizeof item, "%06d", (int)d->Usec); break;
        case 'm':
            /* Only the first %m switches buffers; finishing Header again would scramble it a
               second time. */
            if (!in_tail) {
                d->HeaderLen = finish_piece(d->Header, len);
                in_tail = 1;
                buf = d->Tail;
                len = 0;
            }
            continue;
        default: continue;
        }
        put_text(buf, &len, item);
    }
    if (in_tail)
        d->TailLen = finish_piece(d->Tail, len);
    else
        d->HeaderLen = finish_piece(d->Header, len);
}

/* ---- devices of a category ---- */

static int mem_enabled(const YLOGCategoryInst* c) {
    /* Type is tested first because the Mem settings matter only for a memory device. */
    return c->Conf->Device.Type == YLOG_DEV_MEM && c->Conf->Device.Device.Mem.enable;
}

/* initialises a delayed or failed device; 0 when it is ready */
static int ensure_device(YLOGCategoryInst* c) {
    if (c->DevReady) return 0;
    /* A failure leaves DevReady at 0, so the next record tries the initialisation again. */
    if (ylogany_init(&c->Dev, &c->Conf->Device) != 0) return -1;
    c->DevReady = 1;
    return 0;
}

/* the buffer a text of up to MaxMsgSize bytes is formatted into: a slot in
 * the ring of an enabled memory device, else the handle's own */
static char* message_buffer(YLOGCategoryInst* c) {
    /* A reserved slot lets ylogmem_write find the text already in place and skip the copy. The
       reservation asks for MaxMsgSize, so the real, shorter text still fits at the same End.
       Reserving may already drop the oldest records, even if no record follows. */
    char* slot = NULL;
    if (mem_enabled(c) && ensure_device(c) == 0 &&
        ylogmem_reserve(&c->Dev.Dev.Mem, &slot, c->Conf->MaxMsgSize) == 0)
        return slot;
    /* Also the way out when the device is not ready or the ring cannot hold MaxMsgSize bytes. */
    return c->MsgBuf;
}

static int output(YLOGCategoryInst* q, const YLOGDispatch* d, const YLOGPiece* pieces, int count) {
    /* A refusal returns 0 because it is no failure. Parents reached by LevelDispatch are tested
       for priority only; their filters are not asked. */
    if (q->Conf->Device.Type == YLOG_DEV_NO || !own_bounds_ok(q, d->Priority)) return 0;
    if (ensure_device(q) != 0) return -1;
    return ylogany_writev(&q->Dev, d->Id, d->Cls, pieces, count);
}

/* a scrambled copy of the message text (len bytes and a NUL) for one
 * category, so the message itself (a ring record, or the text the next
 * category of the chain writes) stays as it was */
static const char* scrambled_copy(YLOGCategoryInst* p, const char* text, int len) {
    /* The buffer stays with the category and only grows. ScrBuf is replaced after realloc has
       succeeded, so a failure leaves the old buffer and size valid. */
    if (p->ScrSize < len + 1) {
        char* b = (char*)realloc(p->ScrBuf, (size_t)len + 1);
        if (!b) return NULL;
        p->ScrBuf = b;
        p->ScrSize = len + 1;
    }
    memcpy(p->ScrBuf, text, (size_t)len);
    p->ScrBuf[len] = '\0';
    /* The NUL is scrambled along with the text, as in finish_piece, so a restored piece ends in
       its terminator. */
    ylog_scramble(p->ScrBuf, len + 1);
    return p->ScrBuf;
}

static int category_write(YLOGCategoryInst* p, YLOGDispatch* d) {
    YLOGCategory* conf = p->Conf;
    if (conf->Device.Type == YLOG_DEV_NO || !own_bounds_ok(p, d->Priority) ||
        !ylog_filter_vec_match(&conf->Filter, d->Id, d->Cls))
        return 0;
    /* With this flag set, records carry the category's fixed time instead of the clock's. */
    if (p->Flags & 1) {
        d->Sec = p->FixedSec;
        d->Usec = p->FixedUsec;
    } else {
        YOSTIMEVAL tv;
        yos_gettimeofday(&tv, NULL);
        d->Sec = tv.tv_sec;
        d->Usec = tv.tv_usec;
    }
    /* The dispatch may still hold the lengths of the previous category's layout. */
    d->HeaderLen = 0;
    d->TailLen = 0;
    /* The ring stores the unformatted message with its time and location; ylogmem_dump lays it out
       later. This path ends here, so parents are not visited even with LevelDispatch, and a failed
       write is not reported. */
    if (mem_enabled(p)) {
        if (ensure_device(p) == 0) ylogmem_write(&p->Dev.Dev.Mem, d, d->Length);
        return 0;
    }
    YLOGCtx* ctx = ylog_category_ctx(p);
    d->Category = conf;
    d->Host = ctx->Host;
    d->Module = ctx->Module;
    YLOGPiece pieces[3];
    int n = 0;
    if (d->Binary) {
        /* Seq counts per category and advances even if the devices then fail. The binary body
           follows the head unscrambled. */
        YLOGBinHead head = {YLOGBIN_VER, YLOGBIN_MAGIC, 0, YLOGBIN_HEAD_LEN, d->Length, {d->Sec, d->Usec},
                            ++p->Seq,    d->Id,         d->Cls, d->Type, d->BodyVer, 0};
        d->HeaderLen = ylogbin_hton(d->Header, sizeof d->Header, &head);
        pieces[n++] = (YLOGPiece){d->Header, d->HeaderLen};
        if (d->Length > 0) pieces[n++] = (YLOGPiece){d->Message, d->Length};
    } else if (conf->Format[0]) {
        ylog_layout_format(d, conf->Format);
        if (d->HeaderLen > 0) pieces[n++] = (YLOGPiece){d->Header, d->HeaderLen};
        /* A ready-made event may hold a NUL inside its Length or none at all, so the text ends at
           whichever comes first. */
        int text = d->Length > 0 ? (int)strnlen(d->Message, (size_t)d->Length) : 0;
        if (text > 0) {
            const char* copy = scrambled_copy(p, d->Message, text);
            if (!copy) return -1;
            pieces[n++] = (YLOGPiece){copy, text + 1};
        }
        if (d->TailLen > 0) pieces[n++] = (YLOGPiece){d->Tail, d->TailLen};
    } else if (d->Length > 0) {
        /* Without a format the message goes out as it is, neither scrambled nor followed by a NUL. */
        pieces[n++] = (YLOGPiece){d->Message, d->Length};
    }
    if (n == 0) return 0;
    int r = 0;
    int steps = 0;
    /* Parents receive the pieces laid out with the format of p, not their own. The step bound ends
       the climb even if the Parent links form a loop, and r keeps the result of the last category
       reached. */
    for (YLOGCategoryInst* q = p; q && steps < CHAIN_MAX; ++steps) {
        r = output(q, d, pieces, n);
        if (!q->Conf->LevelDispatch) break;
        q = q->Parent;
    }
    return r;
}

static int run_chain(YLOGCategoryInst* cat, YLOGDispatch* d) {
    int r = 0;
    int steps = 0;
    /* A category that refuses or fails does not stop the ones behind it; the result is that of the
       last. */
    for (YLOGCategoryInst* p = cat; p && steps < CHAIN_MAX; p = p->Forward, ++steps) r = category_write(p, d);
    return r;
}

static void start_dispatch(YLOGDispatch* d, const YLOGEvent* ev) {
    /* Callers pass an uninitialised dispatch, so a field added to the type has to be set here.
       Message is borrowed and must stay valid until run_chain returns. */
    d->Category = NULL;
    d->Priority = ev->Priority;
    d->Message = ev->Message;
    d->Host = NULL;
    d->Module = NULL;
    d->Sec = d->Usec = 0;
    d->Location = ev->Location;
    d->Binary = ev->Binary;
    d->Length = ev->Length;
    d->Id = ev->Id;
    d->Cls = ev->Cls;
    d->Type = ev->Type;
    d->BodyVer = ev->BodyVer;
    d->Header[0] = '\0';
    d->HeaderLen = 0;
    d->Tail[0] = '\0';
    d->TailLen = 0;
}

/* Takes a ready-made event without asking the global bounds. The result is 0 even when the event
   is refused or a device fails. */
int ylog_category_dispatch(YLOGCategoryInst* cat, const YLOGEvent* ev) {
    if (!cat || !cat->Conf || !ev) return 0;
    if (ev->Length < 0 || (ev->Length > 0 && !ev->Message)) return 0;
    YLOGDispatch d;
    start_dispatch(&d, ev);
    run_chain(cat, &d);
    return 0;
}

/* ---- text records ---- */

/* the offset of the first 'Z' length modifier in format, or -1 */
static long find_z_modifier(const char* format) {
    /* For "%5Zd" the flags and width are skipped and the result is 2. In "%%Zd" the second '%' is
       consumed as the conversion, so the literal Z stays. */
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        p += strspn(p, "-+ #0'");
        p += strspn(p, "0123456789*");
        if (*p == '.') p += 1 + strspn(p + 1, "0123456789*");
        /* *p is tested first because strchr would also find the terminating NUL in its set. */
        for (; *p && strchr("hlLqjztZI0123456789", *p); ++p)
            if (*p == 'Z') return (long)(p - format);
        /* Stops on the NUL, before the loop's own step would carry p past the end of the string. */
        if (!*p) break;
    }
    return -1;
}

const char* ylog_portable_format(const char* format, char* buf, size_t size) {
    long at = find_z_modifier(format);
    if (at < 0) return format;
    size_t n = strlen(format);
    if (n >= size) return NULL;
    memcpy(buf, format, n + 1);
    /* One letter replaces another, so offsets and length hold. Each pass removes one 'Z', which
       ends the loop. */
    for (; at >= 0; at = find_z_modifier(buf)) buf[at] = 'z';
    return buf;
}


int ylog_category_logv(YLOGCategoryInst* cat, YLOGEvent* ev, const char* format, va_list ap) {
    if (!cat || !cat->Conf || !ev || !format || ev->Binary) return -1;
    char fixed[512];
    /* Only a format that needs rewriting is bound by the size of fixed; others are used directly
       at any length. */
    const char* portable = ylog_portable_format(format, fixed, sizeof fixed);
    if (!portable) return -1;
    int max = cat->Conf->MaxMsgSize;
    char* buf = message_buffer(cat);
    errno = 0;
    /* With MaxMsgSize 100 the formatter gets 99 bytes, so at most 98 characters and a NUL; a
       longer result is set to 98 below. */
    int n = vsnprintf(buf, (size_t)(max - 1), portable, ap);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    if (n >= max - 1) n = max - 2; /* cut: the text up to its NUL */
    /* The caller's event is changed: afterwards it points into the handle's buffer or ring, which
       later records reuse. */
    ev->Message = buf;
    ev->Length = n;
    YLOGDispatch d;
    start_dispatch(&d, ev);
    run_chain(cat, &d);
    return 0;
}

int ylog_category_log_event(YLOGCategoryInst* cat, YLOGEvent* ev, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ylog_category_logv(cat, ev, format, ap);
    va_end(ap);
    return r;
}

/* the entry points: bounds and filters first, then the formatting */
static int entry_v(YLOGCategoryInst* cat, int priority, int id, int cls, const char* format, va_list ap) {
    /* The entry points take no location from their callers, so their records all carry this one. */
    static const YLOGLocInfo location = {"ylog_category", __LINE__, "(nil)"};
    if (!cat || !cat->Conf) return 0;
    /* The global bounds are read through pointers at each call, so a change applies to the next
       record. */
    if (!bounds_ok(*cat->GlobalHigh, *cat->GlobalLow, priority)) return 0;
    /* Tested before formatting, which saves the work and keeps message_buffer from dropping ring
       records for a text nobody takes. */
    if (!ylog_category_is_enabled(cat, priority, id, cls)) return 0;
    if (!format) return -1;
    YLOGEvent ev = {priority, NULL, 0, &location, 0, id, cls, 0, 0};
    return ylog_category_logv(cat, &ev, format, ap);
}

int ylog_category_log(YLOGCategoryInst* cat, int priority, int id, int cls, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = entry_v(cat, priority, id, cls, format, ap);
    va_end(ap);
    return r;
}

/* Variable arguments cannot be handed on to another "..." function, so each level needs its own
   va_start and passes a va_list to entry_v. */
#define YLOG_LEVEL_FORM(name, priority)                                                   \
    int ylog_category_##name(YLOGCategoryInst* cat, int id, int cls, const char* format, ...) { \
        va_list ap;                                                                       \
        va_start(ap, format);                                                             \
        int r = entry_v(cat, (priority), id, cls, format, ap);                 \
        va_end(ap);                                                                       \
        return r;                                                                         \
    }
YLOG_LEVEL_FORM(fatal, YLOG_PRIORITY_FATAL)
YLOG_LEVEL_FORM(alert, YLOG_PRIORITY_ALERT)
YLOG_LEVEL_FORM(crit, YLOG_PRIORITY_CRIT)
YLOG_LEVEL_FORM(error, YLOG_PRIORITY_ERROR)
YLOG_LEVEL_FORM(warn, YLOG_PRIORITY_WARN)
YLOG_LEVEL_FORM(notice, YLOG_PRIORITY_NOTICE)
YLOG_LEVEL_FORM(info, YLOG_PRIORITY_INFO)
YLOG_LEVEL_FORM(debug, YLOG_PRIORITY_DEBUG)
YLOG_LEVEL_FORM(trace, YLOG_PRIORITY_TRACE)

int ylog_category_error_noid(YLOGCategoryInst* cat, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    /* Id and class 0 still go through the filters, so a category whose filters leave out 0 refuses
       these records. */
    int r = entry_v(cat, YLOG_PRIORITY_ERROR, 0, 0, format, ap);
    va_end(ap);
    return r;
}

int ylog_category_log_hex(YLOGCategoryInst* cat, const YLOGEvent* ev) {
    static const char digits[] = "0123456789ABCDEF";
    if (!cat || !cat->Conf || !ev || ev->Length < 0 || (ev->Length > 0 && !ev->Message)) return -1;
    int max = cat->Conf->MaxMsgSize;
    int n = ev->Length;
    /* Each byte takes two digits. With MaxMsgSize 100 and 60 bytes, 121 exceeds 100, so n becomes
       49: 98 digits and the NUL. The 64-bit product cannot overflow for a large Length. */
    if (2 * (int64_t)n + 1 > max) n = (max - 2) / 2;
    /* the bytes may be the ring slot's own neighbours: read them first */
    const unsigned char* src = (const unsigned char*)ev->Message;
    char* buf = message_buffer(cat);
    /* Two digits are written for each byte read, so overlapping buffers would overwrite bytes not
       yet converted. */
    if ((const char*)src < buf + max && (const char*)src + n > buf) return -1;
    for (int i = 0; i < n; ++i) {
        buf[2 * i] = digits[src[i] >> 4];
        buf[2 * i + 1] = digits[src[i] & 15];
    }
    buf[2 * n] = '\0';
    YLOGDispatch d;
    /* The copy keeps priority, ids and location, and the caller's event stays unchanged. */
    YLOGEvent text = *ev;
    text.Binary = 0;
    text.Message = buf;
    text.Length = 2 * n;
    start_dispatch(&d, &text);
    return run_chain(cat, &d);
}

int ylog_category_log_record(YLOGCategoryInst* cat, const YLOGEvent* ev, const struct YDRMeta* meta,
                             const void* data, int length, int version) {
    if (!cat || !cat->Conf || !ev || !meta || !data || length <= 0) return -1;
    int max = cat->Conf->MaxMsgSize;
    char* buf = message_buffer(cat);
    /* One byte is held back for the NUL written after the print. */
    YDRBuffer out = {buf, max - 1};
    YDRBuffer host = {(char*)data, length};
    int r = ydr_print_to_buffer((const YDRMeta*)meta, &out, &host, version);
    int n = out.len < 0 ? 0 : out.len > max - 1 ? max - 1 : out.len;
    buf[n] = '\0';
    /* A print that fails after producing some text is still logged; only a failure without text is
       reported. */
    if (r < 0 && n == 0) return -1;
    YLOGDispatch d;
    YLOGEvent text = *ev;
    text.Binary = 0;
    text.Message = buf;
    text.Length = n;
    start_dispatch(&d, &text);
    run_chain(cat, &d);
    return 0;
}

/* ---- binary heads ---- */

static void put32(unsigned char* p, int32_t v) {
    /* Shifting the unsigned value keeps negative numbers well defined. The highest byte comes
       first: 0x12345678 is stored as 12 34 56 78. */
    uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)(u >> 24);
    p[1] = (unsigned char)(u >> 16);
    p[2] = (unsigned char)(u >> 8);
    p[3] = (unsigned char)u;
}

static int32_t get32(const unsigned char* p) {
    /* Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more would
       overflow an int. */
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

int ylogbin_hton(void* out, int room, const YLOGBinHead* h) {
    if (!out || !h || room < YLOGBIN_HEAD_LEN) return -1;
    unsigned char* p = (unsigned char*)out;
    p[0] = h->Ver;
    p[1] = h->Magic;
    p[2] = h->Cmd;
    p[3] = h->HeadLen;
    /* This order is the layout on the wire and has to match the list in ylogbin_ntoh. Word i
       starts at byte 4 + 4 * i, so the ninth ends at byte 40. */
    const int32_t words[9] = {h->BodyLen, h->Time.sec, h->Time.usec, h->Seq,     h->ID,
                              h->Cls,     h->Type,     h->BodyVer,   h->CheckSum};
    for (int i = 0; i < 9; ++i) put32(p + 4 + 4 * i, words[i]);
    return YLOGBIN_HEAD_LEN;
}

/* a head from outside bytes: a head shorter than its fields or a negative
 * body length is refused */
int ylogbin_ntoh(YLOGBinHead* out, const void* in, int room) {
    if (!out || !in || room < YLOGBIN_HEAD_LEN) return -1;
    const unsigned char* p = (const unsigned char*)in;
    out->Ver = p[0];
    out->Magic = p[1];
    out->Cmd = p[2];
    out->HeadLen = p[3];
    int32_t* words[9] = {&out->BodyLen, &out->Time.sec, &out->Time.usec, &out->Seq,     &out->ID,
                         &out->Cls,     &out->Type,     &out->BodyVer,   &out->CheckSum};
    for (int i = 0; i < 9; ++i) *words[i] = get32(p + 4 + 4 * i);
    /* The fields of out are already filled when this refuses the head. A HeadLen above
       YLOGBIN_HEAD_LEN is accepted, and the body then starts at HeadLen. */
    if (out->HeadLen < YLOGBIN_HEAD_LEN || out->BodyLen < 0) return -1;
    return out->HeadLen;
}

int ylogbin_total_len(const void* in, int room, int* head_len) {
    YLOGBinHead h;
    /* Needs only the head's bytes: a HeadLen of 40 and a BodyLen of 100 give 140. Too few bytes
       and a refused head both give -1. */
    if (ylogbin_ntoh(&h, in, room) < 0) return -1;
    if (head_len) *head_len = h.HeadLen;
    return h.HeadLen + h.BodyLen;
}

int ylogbin_pack(void* out, int room, YLOGBinHead* head, const void* body, int length) {
    if (!out || !head || length < 0 || (length > 0 && !body)) return -1;
    /* Both lengths are set in the caller's head, and stay set even when the room proves too small. */
    head->HeadLen = YLOGBIN_HEAD_LEN;
    head->BodyLen = length;
    if ((int64_t)room < (int64_t)length + YLOGBIN_HEAD_LEN) {
        /* ERANGE tells a buffer that is too small from bad arguments, which leave errno alone. */
        errno = ERANGE;
        return -1;
    }
    ylogbin_hton(out, room, head);
    if (length > 0) memcpy((char*)out + YLOGBIN_HEAD_LEN, body, (size_t)length);
    return length + YLOGBIN_HEAD_LEN;
}

int ylogbin_unpack_head(YLOGBinHead* out, const void* in, int room, int* total) {
    int r = ylogbin_ntoh(out, in, room);
    if (r < 0) return -1;
    /* total is written only for an accepted head; the return value is the head's length, not the
       total. */
    if (total) *total = out->HeadLen + out->BodyLen;
    return r;
}

/* Returns 0 for a match and -1 otherwise, unlike the other filter functions, where 1 is a match. */
int ylogbin_filter_match(const YLOGBinHead* head, const YLOGBinFilter* f) {
    if (!head || !f) return -1;
    /* StartTime 1000 with LastSec 60 keeps seconds 1000 to 1059; a LastSec of 0 or less switches
       the time test off. The 64-bit sum keeps a late StartTime from overflowing. */
    if (f->LastSec > 0 && !(f->StartTime <= head->Time.sec && (int64_t)head->Time.sec < (int64_t)f->StartTime + f->LastSec))
        return -1;
    if (!ylog_int_filter_match(&f->ID, head->ID) || !ylog_int_filter_match(&f->Cls, head->Cls)) return -1;
    return 0;
}
