/*
 * yos: POSIX-style operating-system services on Win32.
 *
 * Clock and sleeping, time conversions, a strptime-style parser, paths and
 * directories, a small file API over operating-system handles, and the maps
 * from system, socket and COM error codes onto the process's error number
 * (errno).  Results follow the POSIX habit: 0 or a count for success, -1
 * (with errno set where stated) for failure.
 *
 * Error numbers above 34 are the layer's own values (mostly the Linux ones,
 * e.g. 111 for a refused connection); compare them with literal numbers, not
 * with the <errno.h> names, which differ on this platform.
 */
#ifndef LW_YOS_YOS_H
#define LW_YOS_YOS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- clock and sleeping ---- */

/* time of day since 1970-01-01 00:00:00 UTC (layout of the 32-bit timeval) */
typedef struct tagYOSTimeval {
    int32_t tv_sec;
    int32_t tv_usec;
} YOSTIMEVAL;

/* a sleep request or remainder */
typedef struct tagYOSTimespec {
    int32_t tv_sec;
    int32_t tv_nsec;
} YOSTIMESPEC;

/* always 0; the zone argument is not read */
int yos_gettimeofday(YOSTIMEVAL* tv, void* tz);

int yos_usleep(unsigned int usec);       /* alertable; below 1000 us: a yield */
int yos_sleep(unsigned int sec);         /* alertable */
int yos_usleep_plain(int usec);          /* not alertable; -1 sleeps forever */
/* 0 when the sleep ran out (rem zeroed); -1 with errno 4 when interrupted by
 * an APC, rem then holding the time still to sleep.  rem may be null. */
int yos_nanosleep(const YOSTIMESPEC* req, YOSTIMESPEC* rem);

struct tm* yos_localtime_r(const time_t* t, struct tm* out);
struct tm* yos_gmtime_r(const time_t* t, struct tm* out);
char* yos_asctime_r(const struct tm* tm, char* buf); /* buf: at least 26 bytes */
char* yos_ctime_r(const time_t* t, char* buf);       /* buf: at least 26 bytes */

/* local time as "YYYY-MM-DD hh:mm:ss.uuuuuu" (milliseconds x 1000);
 * -1 for a null buffer or size <= 0, else 0 */
int yos_now_text(char* buf, int size);

/* parses text by format into *tm (fields not named by the format are left
 * alone); the first character not consumed, or null on a mismatch */
char* yos_strptime(const char* text, const char* format, struct tm* tm);

/* ---- paths and directories ---- */

/* the last component of path (after a drive prefix and the last '\' or '/') */
const char* yos_basename(const char* path);
/* newly allocated folder part of path (free() it); "." when there is none */
char* yos_dirname(const char* path);
/* the part after the last '\' upper-cased with '.' as '_': at most size - 1
 * characters and a NUL in buf; buf, or null for bad arguments */
char* yos_path_to_identifier(char* buf, int size, const char* path);
int yos_mkdir_p(const char* path);        /* 0 also when the folder exists */
int yos_mkdir_for_file(const char* path); /* the folders of a file's path */
int yos_mkdir(const char* path);
char* yos_getcwd(char* buf, int size);
int yos_chdir(const char* path);
int yos_getpagesize(void);
/* full path into resolved (260 bytes); null with errno mapped on failure */
char* yos_realpath(const char* path, char* resolved);

/* ---- files on operating-system handles ---- */

typedef void* YOSFILE;
#define YOS_INVALID_FILE ((YOSFILE)(intptr_t)-1)

#define YOS_FILE_READ      0x01
#define YOS_FILE_WRITE     0x02
#define YOS_FILE_CREATE    0x10
#define YOS_FILE_TRUNCATE  0x20
#define YOS_FILE_EXCLUSIVE 0x40

YOSFILE yos_file_open(const char* path, int flags);
int yos_file_close(YOSFILE h);
int yos_file_delete(const char* path);
/* *len bytes in; bytes moved (also stored in *len), or -1 */
int yos_file_write(YOSFILE h, const void* buf, int* len);
int yos_file_read(YOSFILE h, void* buf, int* len);
/* the whole file from its start in a NUL-terminated block (free() it);
 * an empty file gives *text null and *len 0; 0, or -1 */
int yos_file_read_all(YOSFILE h, char** text, int* len);
int yos_file_load(const char* path, char** text, int* len);
int yos_file_flush(YOSFILE h);
int yos_file_lock(YOSFILE h, int64_t offset, int64_t length);
int yos_file_unlock(YOSFILE h, int64_t offset, int64_t length);
long yos_file_seek(YOSFILE h, long distance, int whence); /* 0 set, 1 cur, 2 end */
long yos_file_size(YOSFILE h);
long yos_file_size_by_path(const char* path);
int yos_file_truncate(YOSFILE h, long length);
int yos_file_exists(const char* path); /* 0 when it exists, else -1 */
int yos_file_copy(const char* new_path, const char* existing, int fail_if_exists);
int yos_stat(const char* path, struct stat* st);
int yos_fstat(int fd, struct stat* st);

/* on C runtime descriptors */
#define YOS_LOCK_SH 1
#define YOS_LOCK_EX 2
#define YOS_LOCK_NB 4
#define YOS_LOCK_UN 8
int yos_flock(int fd, int operation);
int64_t yos_lseek64(int fd, int64_t offset, int whence);
int yos_pipe(int fds[2]);
/* runs the command through the command interpreter: trusted text only */
FILE* yos_popen(const char* command, const char* mode);
int yos_pclose(FILE* f);
int yos_ftruncate(int fd, long length);
int yos_truncate(const char* path, long length);
int yos_utimes(const char* path, const YOSTIMEVAL times[2]);

/* stack memory of the caller, size rounded up to a multiple of 4 */
#define yos_alloca(size) __builtin_alloca(((size_t)(size) + 3u) & ~(size_t)3u)

/* ---- error maps: set errno and return the number set ---- */

int yos_map_system_error(unsigned long system_error);
int yos_map_socket_error(int socket_error);
int yos_map_com_error(long hresult);

#ifdef __cplusplus
}
#endif

#include "yos/yos_ipc.h"

#endif
