/* IPC names and keys, named locks, shared-memory segments and mapped files. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "yos/yos.h"

/* ---- names and keys ---- */

int yos_ipc_name(char* dst, int size, const char* path, const char* prefix) {
    /* Turns a path into a name for a kernel object, so that processes using the same path reach
       the same object. On a later failure dst may hold an unterminated part and must not be used. */
    if (!dst || size <= 0 || !path || !*path) {
        errno = 22;
        return -1;
    }
    char short_path[YOS_IPC_NAME_MAX];
    /* The short form makes long and 8.3 spellings of an existing file agree. The call gives 0 for
       a missing file and the needed size when the buffer is too small; the path is then used as
       given. */
    DWORD n = GetShortPathNameA(path, short_path, sizeof short_path);
    const char* part = n > 0 && n < sizeof short_path ? short_path : path;
    size_t at = 0;
    size_t cap = (size_t)size;
    if (prefix) {
        size_t plen = strlen(prefix);
        if (plen >= cap)
            goto too_long;
        memcpy(dst, prefix, plen);
        at = plen;
    }
    for (const char* p = part; *p; p++) {
        char c = *p;
        char code[2];
        size_t len = 1;
        /* Kernel object names reserve the backslash for namespaces. With prefix "ymmap:", a path
           used as C:\My_Dir becomes ymmap:c:_my|_dir. */
        if (c == '\\' || c == '/') {
            code[0] = '_';
        } else if (c == '_' || c == '|') {
            /* escaped: a separator is a lone '_', so no two paths share a name */
            code[0] = '|';
            code[1] = c;
            len = 2;
        } else {
            /* Object names are case-sensitive while Windows paths normally are not, so ASCII
               capitals are folded. */
            code[0] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
        }
        /* Counts both bytes of an escape and leaves room for the terminator. */
        if (at + len >= cap)
            goto too_long;
        memcpy(dst + at, code, len);
        at += len;
    }
    dst[at] = '\0';
    return 0;
too_long:
    errno = 38;
    return -1;
}

int yos_ipc_key_name(char* buf, int size, int key) {
    if (!buf || size <= 0) {
        errno = 22;
        return -1;
    }
    char text[32];
    /* The key is printed as unsigned: -1 gives ipc_key_0xffffffff, 18 characters, so 19 bytes hold
       the name of any key. */
    int n = snprintf(text, sizeof text, "ipc_key_0x%x", (unsigned int)key);
    if (n < 0 || n >= size) {
        errno = 12;
        return -1;
    }
    memcpy(buf, text, (size_t)n + 1);
    return 0;
}

int yos_ftok(const char* path, int id) {
    char full[MAX_PATH];
    /* Only the text of the path is made absolute; the file need not exist. */
    DWORD n = path ? GetFullPathNameA(path, sizeof full, full, NULL) : 0;
    if (n == 0 || n >= sizeof full) {
        errno = 9;
        return -1;
    }
    uint32_t h = 0;
    /* The cast to signed char fixes how bytes above 127 count, whatever the compiler's default for
       char, so keys agree between builds. */
    for (const char* p = full; *p; p++)
        h = h * 33u + (uint32_t)(int32_t)(signed char)*p;
    /* Bits 8 to 30 come from the hash and the low 8 from id; the clear top bit keeps keys from
       being negative. With h 0x12345678 and id 0x141 the key is 0x34567841. Different paths can
       still share a key. */
    return (int)(((h << 8) & 0x7FFFFFFFu) | ((uint32_t)id & 0xFFu));
}

/* ---- shared helpers ---- */

static SECURITY_ATTRIBUTES* not_inherited(SECURITY_ATTRIBUTES* sa) {
    sa->nLength = sizeof *sa;
    sa->lpSecurityDescriptor = NULL;
    sa->bInheritHandle = FALSE;
    /* Returned so that the call can stand directly in an argument list; sa must outlive the create
       call. */
    return sa;
}

/* The mutex calls report failure as null, while callers of this API test for YOS_INVALID_HANDLE. */
static YOSHANDLE as_handle(HANDLE h) { return h ? (YOSHANDLE)h : YOS_INVALID_HANDLE; }

static int close_handle(YOSHANDLE h) {
    return h != YOS_INVALID_HANDLE && h && CloseHandle((HANDLE)h) ? 0 : -1;
}

/* bytes of a mapping's region, found by mapping a view; 0 when none maps */
static size_t mapping_size(HANDLE mapping) {
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return 0;
    MEMORY_BASIC_INFORMATION info;
    /* RegionSize counts whole pages: with 4096-byte pages, a mapping made for 100 bytes reports
       4096. */
    size_t size = VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
    UnmapViewOfFile(view);
    return size;
}

/* A mapping that existed already keeps its own size: refuse one smaller than
 * the caller is going to use. */
static YOSHANDLE checked_mapping(HANDLE mapping, int existed, size_t size) {
    if (!mapping)
        return YOS_INVALID_HANDLE;
    /* For a region of 4096 bytes, a request for 4000 passes and one for 5000 is refused. A size of
       0 skips the check. The handle is owned here, so a refusal closes it. */
    if (existed && size > 0 && mapping_size(mapping) < size) {
        CloseHandle(mapping);
        errno = 22;
        return YOS_INVALID_HANDLE;
    }
    return (YOSHANDLE)mapping;
}

/* a new mapping of size bytes (file or page file), or the existing one by
 * name; exclusive refuses an existing one (null, ERROR_ALREADY_EXISTS) */
static HANDLE create_mapping(HANDLE file, DWORD protect, size_t size, const char* name,
                             int exclusive, int* existed) {
    SECURITY_ATTRIBUTES sa;
    uint64_t s = size;
    /* The size goes in as two 32-bit halves. With a file, size 0 means its current length and a
       larger size extends a writable file; a page-file mapping needs a nonzero size. */
    HANDLE m = CreateFileMappingA(file, not_inherited(&sa), protect, (DWORD)(s >> 32), (DWORD)s,
                                  name);
    *existed = m && name && GetLastError() == ERROR_ALREADY_EXISTS;
    /* The system returns a valid handle to the existing object along with the error code, so it
       has to be closed here. */
    if (*existed && exclusive) {
        CloseHandle(m);
        /* Set again because CloseHandle may have changed the last error. */
        SetLastError(ERROR_ALREADY_EXISTS);
        return NULL;
    }
    return m;
}

/* a view at offset of length bytes (0: to the end), or null */
static void* map_view(YOSHANDLE map, DWORD access, int64_t offset, size_t length) {
    if (map == YOS_INVALID_HANDLE || !map || offset < 0)
        return NULL;
    uint64_t at = (uint64_t)offset;
    /* The system accepts only offsets that are multiples of the allocation granularity, usually 64
       KiB: 65536 maps, 4096 gives null. */
    return MapViewOfFile((HANDLE)map, access, (DWORD)(at >> 32), (DWORD)at, length);
}

/* the whole mapping, or YOS_MAP_FAILED */
static void* whole_view(YOSHANDLE seg, int read_only) {
    /* FILE_MAP_WRITE grants reading as well. */
    void* view = map_view(seg, read_only ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0);
    return view ? view : YOS_MAP_FAILED;
}

/* ---- named locks ---- */

static int lock_name(char* name, const char* path, unsigned int lock_no) {
    char prefix[32];
    /* The number keeps several locks on one path apart; the longest prefix takes 17 characters. */
    snprintf(prefix, sizeof prefix, "ylock:%u:", lock_no);
    return yos_ipc_name(name, YOS_IPC_NAME_MAX, path, prefix);
}

YOSHANDLE yos_lock_open(const char* path, int flags, unsigned int lock_no) {
    char name[YOS_IPC_NAME_MAX];
    if (lock_name(name, path, lock_no) != 0)
        return YOS_INVALID_HANDLE;
    if (!(flags & YOS_IPC_CREAT))
        return as_handle(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name));
    SECURITY_ATTRIBUTES sa;
    /* Created unowned: the caller holds the lock only after yos_lock_op. Without YOS_IPC_EXCL an
       existing mutex is simply joined. */
    HANDLE h = CreateMutexA(not_inherited(&sa), FALSE, name);
    if (h && (flags & YOS_IPC_EXCL) && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        SetLastError(ERROR_ALREADY_EXISTS);
        return YOS_INVALID_HANDLE;
    }
    return as_handle(h);
}

int yos_lock_op(YOSHANDLE lock, int acquire) {
    if (lock == YOS_INVALID_HANDLE || !lock)
        return -1;
    /* Only the owning thread can release, and it must do so once for each time it acquired the
       lock. */
    if (!acquire)
        return ReleaseMutex((HANDLE)lock) ? 0 : -1;
    DWORD r = WaitForSingleObject((HANDLE)lock, INFINITE);
    /* WAIT_ABANDONED means the owner's thread ended without releasing. Ownership has still passed
       to this thread, so it counts as acquired, though the guarded data may be half updated. */
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : -1;
}

int yos_lock_close(YOSHANDLE lock) { return close_handle(lock); }

int yos_lock_remove(const char* path, unsigned int lock_no) {
    (void)path;
    (void)lock_no;
    /* A mutex vanishes with its last open handle, so there is nothing to delete by name. */
    return 0;
}

/* ---- key segments ---- */

YOSHANDLE yos_shmget(int key, size_t size, int flags) {
    char name[32];
    if (yos_ipc_key_name(name, sizeof name, key) != 0)
        return YOS_INVALID_HANDLE;
    /* Passing 1 for existed forces the size check; a failed open arrives as null and becomes
       YOS_INVALID_HANDLE. */
    if (!(flags & YOS_SHM_CREAT))
        return checked_mapping(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), 1, size);
    int existed = 0;
    /* INVALID_HANDLE_VALUE backs the segment with the page file, so its contents last only while
       some handle or view is open. */
    HANDLE m = create_mapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, size, name,
                              flags & YOS_SHM_EXCL, &existed);
    return checked_mapping(m, existed, size);
}

void* yos_shmat(YOSHANDLE seg, const void* addr_ignored, int flags) {
    (void)addr_ignored;
    return whole_view(seg, flags & YOS_SHM_RDONLY);
}

/* addr must be the start of a view, as returned when it was mapped; the whole view goes. */
int yos_shmdt(const void* addr) { return addr && UnmapViewOfFile(addr) ? 0 : -1; }

int yos_shmctl(YOSHANDLE seg, int cmd, YOSSHMIDDS* st) {
    /* Closes this handle only. The segment lives on while other handles or views refer to it. */
    if (cmd == YOS_IPC_RMID)
        return close_handle(seg);
    if (cmd == YOS_IPC_STAT) {
        if (!st || seg == YOS_INVALID_HANDLE || !seg) {
            errno = 22;
            return -1;
        }
        /* Fields other than shm_segsz stay zero, and that one is a page-rounded size. */
        memset(st, 0, sizeof *st);
        size_t size = mapping_size((HANDLE)seg);
        if (size == 0) {
            errno = 22;
            return -1;
        }
        st->shm_segsz = (uint32_t)size;
    }
    /* Commands other than remove and stat are accepted without effect. */
    return 0;
}

/* ---- segments backed by a file ---- */

YOSHANDLE yos_fileshm_open(const char* path, size_t size, int flags, int id) {
    char name[YOS_IPC_NAME_MAX];
    /* An anonymous segment leaves name unset; its branch below passes NULL instead. */
    if (!(flags & YOS_IPC_ANON)) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "yshm:0x%x:", (unsigned int)id);
        if (yos_ipc_name(name, sizeof name, path, prefix) != 0)
            return YOS_INVALID_HANDLE;
    }
    /* A null path fails below even for an anonymous segment; otherwise INVALID_HANDLE_VALUE would
       silently select the page file. */
    HANDLE file = path ? CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, NULL)
                       : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE)
        return YOS_INVALID_HANDLE;
    HANDLE m;
    int existed = 0;
    if (flags & YOS_IPC_ANON)
        m = create_mapping(file, PAGE_READWRITE, size, NULL, 0, &existed);
    else if (flags & YOS_IPC_CREAT)
        m = create_mapping(file, PAGE_READWRITE, size, name, 0, &existed);
    else {
        m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        existed = 1;
    }
    /* The mapping object keeps its own reference to the file, so the handle can go. */
    CloseHandle(file);
    return checked_mapping(m, existed, size);
}

int yos_fileshm_close(YOSHANDLE seg) { return close_handle(seg); }

void* yos_fileshm_map(YOSHANDLE seg, int mode) { return whole_view(seg, mode == 1); }

int yos_fileshm_unmap(const void* addr) { return yos_shmdt(addr); }

/* ---- memory-mapped files ---- */

YOSHANDLE yos_mapfile_open(const char* path, size_t size, int flags) {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD protect = PAGE_READWRITE;
    /* Read-write is used when no mode bit is set, and wins when it is combined with others. */
    if ((flags & YOS_MAPFILE_MODES) && !(flags & YOS_MAPFILE_RDWR)) {
        int ro = (flags & YOS_MAPFILE_RDONLY) != 0;
        access = ro ? GENERIC_READ : 0;
        protect = ro ? PAGE_READONLY : PAGE_NOACCESS;
    }
    if (!path)
        return YOS_INVALID_HANDLE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    /* CREATE_NEW leaves alone a file that another process created since the first attempt. */
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileA(path, access, share, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return YOS_INVALID_HANDLE;
    char name[YOS_IPC_NAME_MAX];
    /* Built after the file is opened or created, because the short path exists only for an
       existing file; later opens then arrive at the same name. */
    if (yos_ipc_name(name, sizeof name, path, "ymmap:") != 0) {
        CloseHandle(file);
        return YOS_INVALID_HANDLE;
    }
    HANDLE m;
    int existed = 0;
    if (flags & YOS_IPC_CREAT) {
        /* Here the anonymous flag keeps the name but swaps the file for the page file, unlike in
           yos_fileshm_open, where the mapping is unnamed and still uses the file. */
        HANDLE backing = (flags & YOS_IPC_ANON) ? INVALID_HANDLE_VALUE : file;
        m = create_mapping(backing, protect, size, name, flags & YOS_IPC_EXCL, &existed);
    } else {
        m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        existed = 1;
    }
    CloseHandle(file);
    return checked_mapping(m, existed, size);
}

int yos_mapfile_close(YOSHANDLE map) { return close_handle(map); }

void* yos_mapfile_map(YOSHANDLE map, int64_t offset, size_t length, int access) {
    DWORD want = FILE_MAP_ALL_ACCESS;
    /* Write is tested first and includes reading; with neither bit the view asks for all access. */
    if (access & YOS_MAP_WRITE)
        want = FILE_MAP_WRITE;
    else if (access & YOS_MAP_READ)
        want = FILE_MAP_READ;
    return map_view(map, want, offset, length);
}

int yos_mapfile_unmap(const void* addr) { return yos_shmdt(addr); }

/* prot carries the new protection in and the old one out, so a second call with the same variable
   restores it. The values are system page constants, and whole pages change. */
int yos_mapfile_protect(void* addr, size_t size, unsigned long* prot) {
    DWORD old = 0;
    if (!addr || !prot || !VirtualProtect(addr, size, (DWORD)*prot, &old))
        return -1;
    *prot = old;
    return 0;
}

/* Length 0 flushes from addr to the end of the mapping. The call starts the writes but does not
   wait for the disk. */
int yos_mapfile_sync(const void* addr, long length) {
    return length >= 0 && addr && FlushViewOfFile(addr, (SIZE_T)length) ? 0 : -1;
}

int yos_mapfile_sync_n(const void* addr, long length) {
    /* Refuses 0, which would otherwise flush everything up to the end. */
    return length > 0 ? yos_mapfile_sync(addr, length) : -1;
}

int yos_mapfile_lock(const void* addr, size_t size) {
    /* Locks every page the range touches; the process's minimum working set limits how much can be
       locked. */
    return addr && VirtualLock((LPVOID)addr, size) ? 0 : -1;
}

int yos_mapfile_unlock(const void* addr, size_t size) {
    return addr && VirtualUnlock((LPVOID)addr, size) ? 0 : -1;
}

/* ---- memory ---- */

void* yos_mmap(void* addr_ignored, size_t length, int prot, int flags, YOSHANDLE map,
               int64_t offset) {
    (void)addr_ignored;
    DWORD access = (prot & YOS_PROT_WRITE) ? FILE_MAP_WRITE : FILE_MAP_READ;
    void* view = map_view(map, access, offset, length);
    /* A caller who asked for locked memory gets either a locked view or null, so the view is
       undone when locking fails. */
    if (view && (flags & YOS_MMAP_LOCKED) && !VirtualLock(view, length)) {
        UnmapViewOfFile(view);
        return NULL;
    }
    return view;
}

int yos_munmap(void* addr, size_t length_ignored) {
    (void)length_ignored;
    return yos_shmdt(addr);
}

int yos_mprotect(void* addr, size_t size, unsigned long* prot) {
    return yos_mapfile_protect(addr, size, prot);
}

int yos_mlock(const void* addr, size_t size) { return yos_mapfile_lock(addr, size); }

int yos_munlock(const void* addr, size_t size) { return yos_mapfile_unlock(addr, size); }

static int working_set(SIZE_T min, SIZE_T max) {
    if (!SetProcessWorkingSetSize(GetCurrentProcess(), min, max)) {
        errno = 1;
        return -1;
    }
    return 0;
}

int yos_mlockall(void) { return working_set(0x800000, 0x800000); }

/* The pair of -1 values asks the system to remove as many pages as possible from the working set. */
int yos_munlockall(void) { return working_set((SIZE_T)-1, (SIZE_T)-1); }

int yos_msync(const void* addr, size_t length) {
    return addr && FlushViewOfFile(addr, length) ? 0 : -1;
}

/* ---- text ---- */

char* yos_strtok_r(char* text, const char* delims, char** cursor) {
    if (!delims || !cursor)
        return NULL;
    /* A null text resumes where the previous call left the cursor. */
    char* s = text ? text : *cursor;
    if (!s)
        return NULL;
    /* Skipping leading delimiters means that a run of them yields no empty token. */
    s += strspn(s, delims);
    /* The cursor stays on the terminator, so further calls with a null text keep returning null. */
    if (!*s) {
        *cursor = s;
        return NULL;
    }
    char* end = s + strcspn(s, delims);
    /* With "a,,b" and ",", the first call returns a and leaves the cursor at ",b"; the second
       returns b. There the cursor stops on the terminator, since one step more would leave the
       string. */
    if (*end) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = end;
    }
    return s;
}

int yos_bzero(void* block, size_t length) {
    if (block && length)
        memset(block, 0, length);
    return 0;
}
