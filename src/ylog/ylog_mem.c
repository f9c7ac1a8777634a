/* The memory device's ring of records and its dump.
 *
 * The live records run from Start to End (wrapping); Start == End is an empty
 * ring.  Every record that a new one overwrites is dropped from the live
 * region first, so Start always sits on a record boundary, and a write that
 * would make End meet Start drops one more record, so a full ring never looks
 * empty.  The block may be shared with other processes: every offset and size
 * read from it is checked before use. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ylog/ylog.h"
#include "ylog/ylog_internal.h"
#include "ymng/ysm_ydr.h"
#include "yos/yos.h"

#define RING_MIN_SIZE (YLOGMEM_RING_HEAD + 2 * YLOGMEM_REC_OVERHEAD)

static char* ring_data(YLOGMemRing* ring) { return (char*)ring + YLOGMEM_RING_HEAD; }

static int32_t get_i32(const char* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

static void put_i32(char* p, int32_t v) { memcpy(p, &v, 4); }

int ylogmem_ring_reset(YLOGMemRing* ring, int size) {
    if (!ring || size < RING_MIN_SIZE) return -1;
    memset(ring, 0, YLOGMEM_RING_HEAD);
    ring->Magic = YLOGMEM_RING_MAGIC;
    ring->Version = 1;
    ring->Enable = 1;
    ring->Capacity = size - YLOGMEM_RING_HEAD;
    return 0;
}

/* the ring when it is usable: head sane, Start and End inside the data area */
static YLOGMemRing* live_ring(YLOGDevMemInst* st) {
    YLOGMemRing* r = st ? st->Ring : NULL;
    if (!r || r->Magic != YLOGMEM_RING_MAGIC || r->Version != 1 || !r->Enable) return NULL;
    if (r->Capacity < RING_MIN_SIZE - YLOGMEM_RING_HEAD) return NULL;
    if (st->Size > 0 && r->Capacity != st->Size - YLOGMEM_RING_HEAD) return NULL;
    if (r->Start < 0 || r->Start >= r->Capacity || r->End < 0 || r->End >= r->Capacity) r->Start = r->End = 0;
    return r;
}

/* the size of the record at off, or -1 when it is no sound record */
static int record_size(YLOGMemRing* r, int off) {
    if (off < 0 || off > r->Capacity - 8) return -1;
    int32_t size = get_i32(ring_data(r) + off);
    if (size < 8 || size > r->Capacity - off) return -1;
    if (get_i32(ring_data(r) + off + size - 4) != size) return -1;
    return size;
}

/* drops the oldest record */
static void drop_one(YLOGMemRing* r) {
    int size = record_size(r, r->Start);
    if (size < 0) { /* a broken record: nothing before End can be trusted */
        r->Start = r->End;
        return;
    }
    r->Start += size;
    if (r->Start >= r->Capacity) r->Start = 0;
}

/* drops the oldest records while Start lies in [from, to) */
static void drop_overwritten(YLOGMemRing* r, int from, int to) {
    while (r->Start != r->End && r->Start >= from && r->Start < to) drop_one(r);
}

/* the size a record of body length n takes at End: the rest of the data
 * area when less than another record's overhead would stay behind it */
static int record_room(const YLOGMemRing* r, int n) {
    int size = n + YLOGMEM_REC_OVERHEAD;
    if (r->End + size + YLOGMEM_REC_OVERHEAD > r->Capacity) size = r->Capacity - r->End;
    return size;
}

/* makes room for a record of body length n at End, wrapping to the start of
 * the data area behind a padding record when it does not fit; 0, or -1 */
static int make_slot(YLOGMemRing* r, int n) {
    int need = n + YLOGMEM_REC_OVERHEAD;
    if (n < 0 || need > r->Capacity) return -1;
    if (r->End + need > r->Capacity) {
        int rest = r->Capacity - r->End;
        drop_overwritten(r, r->End, r->Capacity);
        char* pad = ring_data(r) + r->End;
        memset(pad, 0, YLOGMEM_REC_HEAD < rest ? YLOGMEM_REC_HEAD : rest);
        put_i32(pad, rest);
        if (rest >= 28) put_i32(pad + 24, YLOGMEM_KIND_PAD);
        put_i32(pad + rest - 4, rest);
        int was_empty = r->Start == r->End;
        r->End = 0;
        if (was_empty) r->Start = 0;
        else if (r->Start == r->End) drop_one(r);
    }
    int size = record_room(r, n);
    drop_overwritten(r, r->End, r->End + size);
    return 0;
}

int ylogmem_reserve(YLOGDevMemInst* st, char** slot, int size) {
    YLOGMemRing* r = live_ring(st);
    if (!r || !slot || make_slot(r, size) != 0) return -1;
    *slot = ring_data(r) + r->End + YLOGMEM_REC_HEAD;
    return 0;
}

int ylogmem_write(YLOGDevMemInst* st, const YLOGDispatch* d, int length) {
    YLOGMemRing* r = live_ring(st);
    if (!r || !d || length < 0) return -1;
    /* a text formatted into the reserved slot is in place already */
    const int in_slot = !d->Binary && d->Message == ring_data(r) + r->End + YLOGMEM_REC_HEAD;
    if (make_slot(r, length) != 0) return -1;
    char* body = ring_data(r) + r->End + YLOGMEM_REC_HEAD;
    if (!in_slot && length > 0 && d->Message) memmove(body, d->Message, (size_t)length);
    int size = record_room(r, length);
    if (r->End + size > r->Capacity) return -1;
    YLOGMemRecord head;
    memset(&head, 0, sizeof head);
    head.Size = size;
    head.Sec = d->Sec;
    head.Usec = d->Usec;
    head.Priority = d->Priority;
    head.BodyLen = length;
    head.Kind = d->Binary ? YLOGMEM_KIND_BIN : YLOGMEM_KIND_TEXT;
    if (d->Location) {
        head.Line = d->Location->Line;
        if (d->Location->File) ylog_copy_text(head.File, sizeof head.File, d->Location->File);
        if (d->Location->Func) ylog_copy_text(head.Func, sizeof head.Func, d->Location->Func);
    }
    char* rec = ring_data(r) + r->End;
    memcpy(rec, &head, sizeof head);
    put_i32(rec + size - 4, size);
    int was_empty = r->Start == r->End;
    r->End += size;
    if (r->End >= r->Capacity) r->End = 0;
    if (!was_empty && r->Start == r->End) drop_one(r);
    r->Count += 1;
    r->Total += size;
    return 0;
}

int ylogmem_make_room(YLOGDevMemInst* st, int n) {
    YLOGMemRing* r = live_ring(st);
    if (!r) return -1;
    return make_slot(r, n);
}

/* 1 when off is the start of a record in the live region */
static int in_live_region(const YLOGMemRing* r, int off) {
    if (r->Start < r->End) return off >= r->Start && off < r->End;
    return off >= r->Start || off < r->End;
}

int ylogmem_dump(YLOGDevMemInst* st, int size) {
    if (!st || !st->Ring || !st->Conf || size <= 11) return -1;
    YLOGMemRing* shared = st->Ring;
    if (shared->Magic != YLOGMEM_RING_MAGIC || shared->Version != 1 || shared->Capacity + YLOGMEM_RING_HEAD != size)
        return -1;
    YLOGMemRing* r = (YLOGMemRing*)malloc((size_t)size);
    if (!r) return -1;
    memcpy(r, shared, (size_t)size);
    if (r->Start < 0 || r->Start >= r->Capacity || r->End < 0 || r->End >= r->Capacity || r->Start == r->End) {
        free(r);
        return 0;
    }
    YLOGDevMem* conf = st->Conf;
    if (conf->SizeLimit < 10000000) conf->SizeLimit = 10000000;
    YLOGFileWriter* w = NULL;
    char pattern[YLOGMEM_STRING_LEN];
    ylog_copy_text(pattern, sizeof pattern, conf->Pattern);
    if (ylogfile_create(&w, conf->SizeLimit, 1, pattern) != 0) {
        free(r);
        return -1;
    }
    ylogfile_printf(w, "#####TotalPacket(%d) TotalBytes(%d)####\n", (int)r->Count, (int)r->Total);
    int pos = r->End == 0 ? r->Capacity : r->End;
    int64_t walked = 0;
    for (;;) {
        if (pos < 4) break;
        int32_t rs = get_i32(ring_data(r) + pos - 4);
        if (rs < 8 || rs > pos) break;
        int start = pos - rs;
        walked += rs;
        if (walked > r->Capacity || !in_live_region(r, start)) break;
        YLOGMemRecord head;
        memset(&head, 0, sizeof head);
        memcpy(&head, ring_data(r) + start, rs < (int)sizeof head ? (size_t)rs : sizeof head);
        if (head.Size != rs) break;
        if (head.Kind != YLOGMEM_KIND_PAD && head.BodyLen > 0 && rs >= YLOGMEM_REC_OVERHEAD) {
            int body = head.BodyLen > rs - YLOGMEM_REC_OVERHEAD ? rs - YLOGMEM_REC_OVERHEAD : head.BodyLen;
            time_t t = (time_t)head.Sec;
            struct tm tm;
            memset(&tm, 0, sizeof tm);
            yos_localtime_r(&t, &tm);
            char line[1024];
            int n = snprintf(line, sizeof line, "[%04d%02d%02d %02d:%02d:%02d%06d]:[%.255s:%d][%.255s()][%s]",
                             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                             (int)head.Usec, head.File, (int)head.Line, head.Func, ylog_priority_name(head.Priority));
            if (n < 0) n = 0;
            if (n >= (int)sizeof line) n = (int)sizeof line - 1;
            if (ylogfile_write_raw(w, line, n) != 0 ||
                ylogfile_write_raw(w, ring_data(r) + start + YLOGMEM_REC_HEAD, body) != 0 ||
                ylogfile_write_raw(w, "\n", 1) != 0)
                break; /* a failed write ends the dump, which still succeeds */
        }
        if (start == r->Start) break;
        pos = start == 0 ? r->Capacity : start;
    }
    ylogfile_destroy(&w);
    free(r);
    return 0;
}

/* ---- the block in the registry ---- */

void ylogmem_uri_for_clone(char* uri, size_t size, const char* name) {
    static const char scheme[] = "ysm-data://";
    char out[2 * YLOGMEM_STRING_LEN];
    if (strncmp(uri, scheme, sizeof scheme - 1) == 0) {
        /* BusinessId "/" Text1 ":" Text2 "/" Text3 "/" Text4 "/" Extra: the
         * name becomes Text4, which identifies the block */
        char* p = uri + sizeof scheme - 1;
        int slashes = 0;
        char* field = NULL;
        for (; *p; ++p)
            if (*p == '/' && ++slashes == 3) {
                field = p + 1;
                break;
            }
        if (field) {
            const char* after = strchr(field, '/');
            snprintf(out, sizeof out, "%.*s%.31s%s", (int)(field - uri), uri, name, after ? after : "");
            ylog_copy_text(uri, size, out);
            return;
        }
    }
    snprintf(out, sizeof out, "%s%s.log", uri, name);
    ylog_copy_text(uri, size, out);
}

/* binds a new registry handle to the block named by the configuration and
 * of its size; 0, or the failing step (-1 handle, -2 URI, -3 size) */
static int bind_block(YLOGDevMemInst* st, const YLOGDevMem* conf, int size) {
    char uri[YLOGMEM_STRING_LEN + 1];
    memcpy(uri, conf->uri, YLOGMEM_STRING_LEN);
    uri[YLOGMEM_STRING_LEN] = '\0';
    YSMHandle* h = NULL;
    if (ysm_ydr_create(&h) < 0 || !h) return -1;
    st->Registry = h;
    if (ysm_ydr_bind_data(h, uri) != 0) return -2;
    if (size < RING_MIN_SIZE || ysm_ydr_bind_size(h, size) != 0) return -3;
    return 0;
}

int ylogmem_init(YLOGDevMemInst* st, YLOGDevMem* conf) {
    if (!st || !conf) return -1;
    memset(st, 0, sizeof *st);
    st->Conf = conf;
    int r = bind_block(st, conf, conf->BuffSize);
    if (r != 0) {
        ylogmem_fini(st);
        return r;
    }
    YSMHandle* h = (YSMHandle*)st->Registry;
    int existed = 0;
    void* row = ysm_ydr_open(h, YSM_OPEN_CREATE | YSM_OPEN_EXCL);
    if (!row) {
        ylogmem_fini(st);
        return -4;
    }
    if (row == YSM_ROW_NONE) {
        existed = 1;
        row = ysm_ydr_open(h, 0);
        if (!row || row == YSM_ROW_NONE) {
            ylogmem_fini(st);
            return -5;
        }
    }
    st->Ring = (YLOGMemRing*)ysm_ydr_at(row, 0);
    if (!st->Ring) {
        ylogmem_fini(st);
        return -6;
    }
    st->Size = conf->BuffSize;
    if (existed) ylogmem_dump(st, conf->BuffSize);
    ylogmem_ring_reset(st->Ring, conf->BuffSize);
    return 0;
}

int ylogmem_fini(YLOGDevMemInst* st) {
    if (!st) return 0;
    if (st->Ring) ysm_ydr_dt(st->Ring);
    st->Ring = NULL;
    YSMHandle* h = (YSMHandle*)st->Registry;
    if (h) ysm_ydr_destroy(&h);
    st->Registry = NULL;
    return 0;
}

int ylogmem_dump_uri(YLOGDevMem* conf) {
    if (!conf) return -1;
    YLOGDevMemInst st;
    memset(&st, 0, sizeof st);
    st.Conf = conf;
    char uri[YLOGMEM_STRING_LEN + 1];
    memcpy(uri, conf->uri, YLOGMEM_STRING_LEN);
    uri[YLOGMEM_STRING_LEN] = '\0';
    int step = 0;
    YSMHandle* h = NULL;
    if (ysm_ydr_create(&h) < 0 || !h) {
        step = -1;
    } else if (ysm_ydr_query(h, uri) != 1 || !ysm_ydr_result_single(h)) {
        step = -2;
    } else {
        int size = ysm_ydr_result_size(ysm_ydr_result_single(h));
        if (conf->BuffSize > 0 && size != conf->BuffSize)
            step = -3;
        else
            conf->BuffSize = size;
    }
    if (h) ysm_ydr_destroy(&h);
    if (step == 0) step = bind_block(&st, conf, conf->BuffSize);
    if (step == 0) {
        void* row = ysm_ydr_open((YSMHandle*)st.Registry, 0);
        if (!row || row == YSM_ROW_NONE) step = -5;
        else if (!(st.Ring = (YLOGMemRing*)ysm_ydr_at(row, YSM_AT_RDONLY))) step = -6;
    }
    st.Size = conf->BuffSize;
    int r = step == 0 ? ylogmem_dump(&st, conf->BuffSize) : -1;
    ylogmem_fini(&st);
    if (step != 0) {
        printf("\xCE\xDE\xB7\xA8\xB8\xBD\xBC\xD3\xB5\xBD\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\x55\x52\x49(%s),iRet(%d)\n", uri, step);
        fflush(stdout);
        return -1;
    }
    return r;
}

int ylogmem_dump_conf_file(const char* path) {
    YLOGConf* conf = ylog_alloc_conf();
    if (!conf) return -1;
    if (!path || ylog_load_conf_file(conf, path) != 0) {
        printf("\xB4\xD3\xCE\xC4\xBC\xFE\xA3\xA8%s\xA3\xA9\xB3\xF5\xCA\xBC\xBB\xAF\xC8\xD5\xD6\xBE\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9\xCE\xC4\xBC\xFE\xCA\xC7\xB7\xF1\xD5\xFD\xC8\xB7", path ? path : "");
        fflush(stdout);
        free(conf);
        return -1;
    }
    int n = conf->Count < 0 ? 0 : conf->Count > YLOG_MAX_CATEGORY ? YLOG_MAX_CATEGORY : conf->Count;
    for (int i = 0; i < n; ++i)
        if (conf->CategoryList[i].Device.Type == YLOG_DEV_MEM) ylogmem_dump_uri(&conf->CategoryList[i].Device.Device.Mem);
    free(conf);
    return 0;
}
