/* The device dispatcher and the vector device. */
#include <string.h>

#include "ylog/ylog.h"

/* Routes start, write and stop calls to the device named by the instance's Type, and implements
   the vector device, which passes one record to several file or network elements. Type is set
   before the device starts, so that a failed start can be undone through ylogany_fini. The vector
   starts all its elements or none, and on each write asks every element's own filter. Instances
   keep pointers to their configuration, which must outlive them. */
int ylogany_init(YLOGDevAnyInst* st, YLOGDevAny* conf) {
    if (!st || !conf) return -1;
    memset(st, 0, sizeof *st);
    st->Conf = conf;
    st->Type = conf->Type;
    int r;
    switch (conf->Type) {
    case YLOG_DEV_NO: return 0;
    case YLOG_DEV_FILE: r = ylogfile_init(&st->Dev.File, &conf->Device.File); break;
    case YLOG_DEV_NET: r = ylognet_init(&st->Dev.Net, &conf->Device.Net); break;
    case YLOG_DEV_MEM: r = ylogmem_init(&st->Dev.Mem, &conf->Device.Mem); break;
    case YLOG_DEV_VEC: r = ylogvec_init(&st->Dev.Vec, &conf->Device.Vec); break;
    default: return -1;
    }
    /* A file device that failed to open has already cleaned up and cleared its Conf, so this
       second fini does nothing to it. */
    if (r != 0) ylogany_fini(st);
    return r;
}

int ylogany_fini(YLOGDevAnyInst* st) {
    if (!st) return 0;
    switch (st->Type) {
    case YLOG_DEV_FILE: ylogfile_fini(&st->Dev.File); break;
    case YLOG_DEV_NET: ylognet_fini(&st->Dev.Net); break;
    case YLOG_DEV_MEM: ylogmem_fini(&st->Dev.Mem); break;
    case YLOG_DEV_VEC: ylogvec_fini(&st->Dev.Vec); break;
    default: break;
    }
    /* Makes a repeated call harmless, and later writes return -1. */
    st->Type = YLOG_DEV_NO;
    return 0;
}

/* The meaning of a result of 0 or more depends on the device: 0 from a file, bytes sent from the
   network, elements reached from a vector. */
int ylogany_writev(YLOGDevAnyInst* st, int id, int cls, const YLOGPiece* pieces, int count) {
    if (!st) return -1;
    switch (st->Type) {
    case YLOG_DEV_FILE: return ylogfile_writev(&st->Dev.File, pieces, count);
    case YLOG_DEV_NET: return ylognet_writev(&st->Dev.Net, pieces, count);
    /* Nothing is stored here; memory records go through ylogmem_reserve and ylogmem_write. */
    case YLOG_DEV_MEM: return 0;
    case YLOG_DEV_VEC: return ylogvec_writev(&st->Dev.Vec, id, cls, pieces, count);
    default: return -1;
    }
}

int ylogany_write(YLOGDevAnyInst* st, int id, int cls, const void* data, int length) {
    if (!data || length <= 0) return -1;
    YLOGPiece piece = {data, length};
    return ylogany_writev(st, id, cls, &piece, 1);
}

static void fini_element(YLOGDevVecElemInst* e) {
    if (e->Type == YLOG_DEV_FILE)
        ylogfile_fini(&e->Dev.File);
    else if (e->Type == YLOG_DEV_NET)
        ylognet_fini(&e->Dev.Net);
    e->Type = YLOG_DEV_NO;
}

int ylogvec_init(YLOGDevVecInst* st, YLOGDevVec* conf) {
    if (!st || !conf || conf->Count < 0 || conf->Count > YLOGVEC_MAX_ELEMENT) return -1;
    memset(st, 0, sizeof *st);
    st->Conf = conf;
    int r = 0;
    for (int i = 0; i < conf->Count; ++i) {
        YLOGDevElement* c = &conf->Elements[i];
        YLOGDevVecElemInst* e = &st->Elements[st->Count];
        /* ylogvec_writev uses Index to find the element's filter in the configuration. */
        e->Index = i;
        if (c->Type == YLOG_DEV_FILE)
            r = ylogfile_init(&e->Dev.File, &c->Device.File);
        else if (c->Type == YLOG_DEV_NET)
            r = ylognet_init(&e->Dev.Net, &c->Device.Net);
        else
            r = -1;
        /* Leaves before Count grows, so ylogvec_fini won't touch the failed element; its own init
           must have cleaned up. */
        if (r != 0) break;
        e->Type = c->Type;
        ++st->Count;
    }
    /* If the second of three elements fails, Count is 1: element 0 is closed and the second one's
       error returned. An empty vector is valid and takes no records. */
    if (st->Count < conf->Count) {
        ylogvec_fini(st);
        return r ? r : -1;
    }
    return 0;
}

int ylogvec_fini(YLOGDevVecInst* st) {
    if (!st) return 0;
    for (int i = st->Count - 1; i >= 0; --i) fini_element(&st->Elements[i]);
    st->Count = 0;
    return 0;
}

int ylogvec_writev(YLOGDevVecInst* st, int id, int cls, const YLOGPiece* pieces, int count) {
    if (!st || !st->Conf) return -1;
    int taken = 0;
    for (int i = 0; i < st->Count; ++i) {
        YLOGDevVecElemInst* e = &st->Elements[i];
        if (!ylog_filter_vec_match(&st->Conf->Elements[e->Index].FilterVec, id, cls)) continue;
        int r = e->Type == YLOG_DEV_FILE ? ylogfile_writev(&e->Dev.File, pieces, count)
                                         : ylognet_writev(&e->Dev.Net, pieces, count);
        /* A failing element doesn't stop the others. Of three elements, one filtered out and one
           failing gives 1, and 0 may mean either no match or only failures. */
        if (r >= 0) ++taken;
    }
    return taken;
}

int ylogvec_write(YLOGDevVecInst* st, int id, int cls, const void* data, int length) {
    YLOGPiece piece = {data, length};
    return ylogvec_writev(st, id, cls, &piece, 1);
}
