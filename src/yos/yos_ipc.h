/*
 * yos IPC: named locks, shared-memory segments and memory-mapped files whose
 * machine-wide names are derived from the path of the file they belong to, so
 * that processes that open the same file meet the same object.
 *
 * Object names (at most 4095 characters):
 *   lock                "ylock:<n>:"      + the file's name part
 *   file-backed segment "yshm:0x<id>:"    + the file's name part
 *   mapped file         "ymmap:"          + the file's name part
 *   key segment         "ipc_key_0x<key>" (no file part)
 * The file's name part is the file's short (8.3) path, or the path as given
 * when the system cannot give one (a missing file), lower-cased, with every
 * '\' (and '/') written as '_'.  A '_' of the path itself is written "|_" and
 * a '|' "||", so that paths differing only by separators never share a name.
 *
 * Failures return -1, null, YOS_INVALID_HANDLE or YOS_MAP_FAILED as stated;
 * the system's error stays in its last-error value unless errno is named.
 * Included by yos/yos.h.
 */
#ifndef LW_YOS_YOS_IPC_H
#define LW_YOS_YOS_IPC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* YOSHANDLE;
#define YOS_INVALID_HANDLE ((YOSHANDLE)(intptr_t)-1)
#define YOS_MAP_FAILED ((void*)(intptr_t)-1)

#define YOS_IPC_NAME_MAX 4096 /* bytes of an object name with its NUL */

/* ---- names and keys ---- */

/* prefix (or nothing) + the file's name part; -1 when the path is empty or the
 * name does not fit in size (nothing is cut), else 0 */
int yos_ipc_name(char* dst, int size, const char* path, const char* prefix);
/* "ipc_key_0x%x"; -1 with errno 22 for a null buffer or size <= 0, 12 when it
 * does not fit; else 0 */
int yos_ipc_key_name(char* buf, int size, int key);
/* a key from the file's full path and the low byte of id, never negative;
 * -1 with errno 9 when the full path cannot be formed (260 characters) */
int yos_ftok(const char* path, int id);

/* ---- flag bits ---- */

#define YOS_IPC_CREAT  0x10000 /* locks, file segments, mapped files: create */
#define YOS_IPC_EXCL   0x20000 /* locks and mapped files: fail when it exists */
#define YOS_IPC_ANON   0x40000 /* file segments: unnamed; mapped files: page file */

#define YOS_SHM_CREAT  0x200   /* key segments: create */
#define YOS_SHM_EXCL   0x400   /* key segments: fail when it exists */
#define YOS_SHM_RDONLY 0x1000  /* yos_shmat: map read-only */

#define YOS_MAPFILE_RDONLY 0x100000 /* with none of 0xF00000 set: read-write */
#define YOS_MAPFILE_RDWR   0x200000
#define YOS_MAPFILE_MODES  0xF00000
#define YOS_MAP_ALL   0         /* yos_mapfile_map access */
#define YOS_MAP_WRITE 0x2000000
#define YOS_MAP_READ  0x1000000

#define YOS_PROT_WRITE  4      /* yos_mmap protection */
#define YOS_PROT_READ   2
#define YOS_MMAP_LOCKED 0x2000 /* yos_mmap: lock the pages in memory */

/* ---- named locks (one machine-wide mutex each) ---- */

/* YOS_IPC_CREAT creates the lock or opens it (with YOS_IPC_EXCL: fails when it
 * existed); without it opens an existing lock; YOS_INVALID_HANDLE on failure */
YOSHANDLE yos_lock_open(const char* path, int flags, unsigned int lock_no);
/* acquire non-zero waits without time limit (a lock whose owner ended without
 * releasing it is taken over); 0 releases; 0 or -1.  A lock is owned by a
 * thread and may be taken again by its owner. */
int yos_lock_op(YOSHANDLE lock, int acquire);
int yos_lock_close(YOSHANDLE lock);
/* 0: a lock vanishes with its last handle */
int yos_lock_remove(const char* path, unsigned int lock_no);

/* ---- key segments (page-file backed) ---- */

/* status record: zeroed, then the mapped region's size at byte 24 */
typedef struct tagYOSShmidDs {
    uint32_t reserved0[6];
    uint32_t shm_segsz;
    uint32_t reserved1[11];
} YOSSHMIDDS;

#define YOS_IPC_RMID 0
#define YOS_IPC_STAT 2

/* YOS_SHM_CREAT creates a read-write segment of size bytes (or opens it; with
 * YOS_SHM_EXCL fails when it existed); without it opens an existing one.  An
 * existing segment smaller than size is refused (errno 22).
 * The handle or YOS_INVALID_HANDLE. */
YOSHANDLE yos_shmget(int key, size_t size, int flags);
/* the whole segment (read-only with YOS_SHM_RDONLY), or YOS_MAP_FAILED */
void* yos_shmat(YOSHANDLE seg, const void* addr_ignored, int flags);
int yos_shmdt(const void* addr);
/* YOS_IPC_RMID closes the handle; YOS_IPC_STAT fills *st (-1 with errno 22
 * when no view can be mapped); other commands do nothing; 0 or -1 */
int yos_shmctl(YOSHANDLE seg, int cmd, YOSSHMIDDS* st);

/* ---- segments backed by a file ---- */

/* opens the existing file read-write; YOS_IPC_ANON: an unnamed mapping of
 * size bytes of it; else YOS_IPC_CREAT creates (or opens) the named mapping,
 * without it opens the named mapping.  An existing mapping smaller than size
 * is refused (errno 22).  The mapping handle or YOS_INVALID_HANDLE. */
YOSHANDLE yos_fileshm_open(const char* path, size_t size, int flags, int id);
int yos_fileshm_close(YOSHANDLE seg);
/* the whole mapping, read-only for mode 1; YOS_MAP_FAILED on failure */
void* yos_fileshm_map(YOSHANDLE seg, int mode);
int yos_fileshm_unmap(const void* addr);

/* ---- memory-mapped files ---- */

/* opens the file as the YOS_MAPFILE_* bits say, creating it when missing;
 * YOS_IPC_CREAT creates the mapping of size bytes (0: the file's size; on the
 * page file with YOS_IPC_ANON; with YOS_IPC_EXCL fails when it existed),
 * without it opens the named mapping.  An existing mapping smaller than size
 * is refused (errno 22).  The mapping handle or YOS_INVALID_HANDLE. */
YOSHANDLE yos_mapfile_open(const char* path, size_t size, int flags);
int yos_mapfile_close(YOSHANDLE map);
/* a view at offset (a multiple of the 64 KiB allocation granularity) of
 * length bytes (0: to the end); access YOS_MAP_ALL/WRITE/READ; null on failure */
void* yos_mapfile_map(YOSHANDLE map, int64_t offset, size_t length, int access);
int yos_mapfile_unmap(const void* addr);
/* sets the system protection (PAGE_*) in *prot, returns the old one in it */
int yos_mapfile_protect(void* addr, size_t size, unsigned long* prot);
int yos_mapfile_sync(const void* addr, long length);   /* -1 for length < 0 */
int yos_mapfile_sync_n(const void* addr, long length); /* -1 unless length > 0 */
int yos_mapfile_lock(const void* addr, size_t size);
int yos_mapfile_unlock(const void* addr, size_t size);

/* ---- memory ---- */

/* a view of a mapping at offset with YOS_PROT_* access; YOS_MMAP_LOCKED locks
 * its pages (on failure the view is released); null on failure */
void* yos_mmap(void* addr_ignored, size_t length, int prot, int flags, YOSHANDLE map,
               int64_t offset);
int yos_munmap(void* addr, size_t length_ignored);
int yos_mprotect(void* addr, size_t size, unsigned long* prot); /* as yos_mapfile_protect */
int yos_mlock(const void* addr, size_t size);
int yos_munlock(const void* addr, size_t size);
int yos_mlockall(void);   /* working set 8 MiB min and max; -1 with errno 1 */
int yos_munlockall(void); /* lets the system trim the working set; -1 with errno 1 */
int yos_msync(const void* addr, size_t length);

/* ---- text ---- */

/* reentrant strtok: text, or null to continue from *cursor */
char* yos_strtok_r(char* text, const char* delims, char** cursor);
int yos_bzero(void* block, size_t length);

#ifdef __cplusplus
}
#endif

#endif
