// Registry-internal parts of the segment layer: the size of an attachment as
// this process mapped it, and the lock that serialises the registry's writers.
#ifndef LW_YMNG_YSM_SHM_INTERNAL_H
#define LW_YMNG_YSM_SHM_INTERNAL_H

#include <stdint.h>

// bytes usable from address (as mapped and checked by this process); 0 when
// address is not an attachment of this process
uint32_t ysm_shm_attached_size(const void* address);

// A named mutex for one key in the current data folder, kept open for the
// process.  open returns 1 when it made the mutex (no other process held it),
// 0 when it existed, -1 on failure; acquire returns 1 when the previous owner
// ended while holding it, 0 otherwise, -1 on failure.
struct YSMLock {
    void* handle = nullptr;
};
int ysm_lock_open(YSMLock* lock, int key);
int ysm_lock_acquire(YSMLock* lock);
void ysm_lock_release(YSMLock* lock);
void ysm_lock_close(YSMLock* lock);

#endif
