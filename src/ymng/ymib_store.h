// One store segment of the MIB or the metabase: the file-keyed lock and the
// file-backed segment of (path, project), mapped, with the mapped size that
// bounds every offset read from it.
#ifndef LW_YMNG_YMIB_STORE_H
#define LW_YMNG_YMIB_STORE_H

#include <stdint.h>

#include "yos/yos.h"

struct YStore {
    YOSHANDLE lock = YOS_INVALID_HANDLE;
    YOSHANDLE seg = YOS_INVALID_HANDLE;
    char* base = nullptr;
    uint32_t size = 0;  // bytes mapped
    bool read_only = false;
};

// create: make the file and mapping of size bytes when missing; else open
// the existing store.  0, or the negated YMIB_ERR_* code.
int ystore_open(YStore* s, const char* path, int project, int size, bool create, bool read_only);
void ystore_close(YStore* s);
bool ystore_lock(YStore* s);
void ystore_unlock(YStore* s);
// sets a page range read-only (true) or writable; false on failure
bool ystore_protect(void* address, uint32_t bytes, bool read_only);

// the int32 at offset, when the four bytes lie inside the store
inline bool ystore_i32(const YStore* s, int64_t offset, int32_t* out) {
    if (offset < 0 || offset + 4 > (int64_t)s->size) return false;
    *out = *(const volatile int32_t*)(s->base + offset);
    return true;
}

#endif
