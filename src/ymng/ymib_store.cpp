// Store segments of the MIB and the metabase over the OS layer's IPC.
#include "ymng/ymib_store.h"

#include <windows.h>

#include "ymng/ymib.h"

namespace {

// the size of an existing file, -1 when there is none
int64_t file_size(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return -1;
    return ((int64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
}

bool make_file(const char* path) {
    // OPEN_ALWAYS creates an empty file when the path is missing and keeps the contents of an
    // existing one. The handle is closed at once because only the file's existence matters; the
    // segment is opened by path afterwards.
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

}  // namespace

int ystore_open(YStore* s, const char* path, int project, int size, bool create, bool read_only) {
    *s = YStore{};
    s->read_only = read_only;
    // The lock is created even when attaching. The project number goes to both the lock and the
    // segment, so one path can serve stores of different projects.
    s->lock = yos_lock_open(path, YOS_IPC_CREAT, (unsigned)project);
    if (s->lock == YOS_INVALID_HANDLE) return -YMIB_ERR_LOCK;
    if (create && !make_file(path)) {
        ystore_close(s);
        return -YMIB_ERR_SHM_OPEN;
    }
    s->seg = yos_fileshm_open(path, create ? (size_t)size : 0, create ? YOS_IPC_CREAT : 0, project);
    if (s->seg == YOS_INVALID_HANDLE && !create) {
        // no process has the mapping open: map the file as it stands
        int64_t n = file_size(path);
        if (n > 0 && n < 0x7FFFFFFF) s->seg = yos_fileshm_open(path, (size_t)n, YOS_IPC_CREAT, project);
    }
    if (s->seg == YOS_INVALID_HANDLE) {
        ystore_close(s);
        return -YMIB_ERR_SHM_OPEN;
    }
    void* base = yos_fileshm_map(s->seg, read_only ? 1 : 0);
    if (base == YOS_MAP_FAILED || !base) {
        ystore_close(s);
        return -YMIB_ERR_SHM_GET;
    }
    s->base = (char*)base;
    // An existing store may differ from the size asked for, so the bound is measured. The region
    // is rounded up to whole pages, hence the cut to the file's length: 5000 bytes mapped as 8192
    // give 5000. A failed query leaves 0, and ystore_i32 then refuses all offsets.
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(base, &info, sizeof info);
    int64_t n = file_size(path);
    uint64_t mapped = info.RegionSize;
    if (n >= 0 && (uint64_t)n < mapped) mapped = (uint64_t)n;
    s->size = mapped > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)mapped;
    return 0;
}

// Also the cleanup for a half-opened store: each part is released only if it was obtained, view
// first, then segment, then lock. The reset makes a second close do nothing.
void ystore_close(YStore* s) {
    if (s->base) yos_fileshm_unmap(s->base);
    if (s->seg != YOS_INVALID_HANDLE) yos_fileshm_close(s->seg);
    if (s->lock != YOS_INVALID_HANDLE) yos_lock_close(s->lock);
    *s = YStore{};
}

bool ystore_lock(YStore* s) { return s->lock != YOS_INVALID_HANDLE && yos_lock_op(s->lock, 1) == 0; }

void ystore_unlock(YStore* s) {
    if (s->lock != YOS_INVALID_HANDLE) yos_lock_op(s->lock, 0);
}

bool ystore_protect(void* address, uint32_t bytes, bool read_only) {
    unsigned long prot = read_only ? PAGE_READONLY : PAGE_READWRITE;
    return bytes == 0 || yos_mprotect(address, bytes, &prot) == 0;
}
