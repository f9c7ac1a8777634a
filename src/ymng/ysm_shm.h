/*
 * ysm_shm: System V style shared-memory segments on files.
 *
 * A segment is found by an integer key (or made private with key 0), has an
 * integer id, is attached and detached, and disappears once it has been
 * removed and its last attachment is gone.  All files live in one folder:
 * the value of YSM_DATA_PATH, else "C:\WINDOWS\YSM_DATA" (created when
 * missing).  "ysm_%08X.mmk" (by key) holds the 4-byte id; "ysm_%08X.mmf"
 * (by id) holds a 24-byte head (Magic 0x18790314, Version 1, Key, Id,
 * Size = bytes + 24, Count) and then the segment's bytes, and is mapped
 * under the name "ysm_%08X".
 */
#ifndef LW_YMNG_YSM_SHM_H
#define LW_YMNG_YSM_SHM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YSM_MAGIC 0x18790314
#define YSM_SHM_HEAD_SIZE 24
#define YSM_SHM_CREATE 0x200
#define YSM_SHM_EXCL 0x400
#define YSM_SHM_RDONLY 0x1000
#define YSM_SHM_RMID 0
#define YSM_SHM_STAT 2
#define YSM_SHM_STAT_SIZE 72
#define YSM_PATH_MAX 1024

/* the segment id for key (key 0: a new private segment); -1 on failure */
int ysm_shmget(int key, int size, int flags);
/* the address of the segment's bytes; (void*)-1 or null on failure.  A
 * read-only attachment (YSM_SHM_RDONLY) never writes to the segment, so it
 * is not counted. */
void* ysm_shmat(int id, const void* address, int flags);
int ysm_shmdt(const void* address); /* 0, or -1 for an address not attached */
/* YSM_SHM_RMID removes the segment (its files go with the last attachment);
 * YSM_SHM_STAT fills a 72-byte record whose int32 at 24 is the mapped size;
 * 0, or -1 when the segment cannot be attached */
int ysm_shmctl(int id, int command, void* buffer);
int ysm_shm_size(int id); /* the head's Size, 0 when missing or damaged */
const char* ysm_shm_dir(void); /* the folder (this thread's buffer) */
/* "<folder>\ysm_%08X<extension>"; 0 when it does not fit, else the length */
int ysm_shm_path(char* buffer, int room, int number, const char* extension);
int ysm_shm_name(char* buffer, int room, int id); /* "ysm_%08X"; 0 when it does not fit */

#ifdef __cplusplus
}
#endif

#endif
