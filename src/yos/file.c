/* A small file API over operating-system handles, and descriptor services. */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utime.h>
#include <windows.h>

#include "yos/yos.h"

/* Wraps Win32 file handles and C runtime descriptors in calls that mostly answer 0, a count or a
   position, and -1 on failure. A YOSFILE is the system handle itself: it comes from the open call,
   is cast back for reading, seeking, locking and sizing, and must be closed by its owner. Loading
   a file by path chains open, read-all and close, and truncation goes through the seek, so it
   moves the file position. The descriptor calls take runtime descriptors instead, and the advisory
   lock among them fetches the handle beneath the descriptor. */
YOSFILE yos_file_open(const char* path, int flags) {
    if (!path)
        return YOS_INVALID_FILE;
    DWORD access = 0;
    if (flags & YOS_FILE_READ)
        access |= GENERIC_READ;
    if (flags & YOS_FILE_WRITE)
        access |= GENERIC_WRITE;
    DWORD disposition;
    /* Exclusive is tested before truncate, so create, exclusive and truncate together give
       CREATE_NEW and fail on an existing file. Without create, the exclusive flag has no effect. */
    if (flags & YOS_FILE_CREATE) {
        if (flags & YOS_FILE_EXCLUSIVE)
            disposition = CREATE_NEW;
        else if (flags & YOS_FILE_TRUNCATE)
            disposition = CREATE_ALWAYS;
        else
            disposition = OPEN_ALWAYS;
    } else {
        /* TRUNCATE_EXISTING requires GENERIC_WRITE, so truncating without YOS_FILE_WRITE makes the
           open fail. */
        disposition = (flags & YOS_FILE_TRUNCATE) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, FALSE};
    /* Delete sharing is not granted, so the file cannot be deleted or renamed while this handle is
       open. */
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, NULL);
    return h == INVALID_HANDLE_VALUE ? YOS_INVALID_FILE : (YOSFILE)h;
}

/* Closing the invalid handle counts as success, so a caller may close the result of a failed open. */
int yos_file_close(YOSFILE h) {
    if (h == YOS_INVALID_FILE)
        return 0;
    return CloseHandle((HANDLE)h) ? 0 : -1;
}

int yos_file_delete(const char* path) { return path && DeleteFileA(path) ? 0 : -1; }

/* len carries the wanted count in and the written count out; a failure leaves it unchanged. A
   count of 0 is refused. */
int yos_file_write(YOSFILE h, const void* buf, int* len) {
    DWORD done = 0;
    if (!len || *len <= 0 || !buf || !WriteFile((HANDLE)h, buf, (DWORD)*len, &done, NULL))
        return -1;
    *len = (int)done;
    return (int)done;
}

/* At end of file ReadFile succeeds with 0 bytes, so a result of 0 means the end and -1 an error. */
int yos_file_read(YOSFILE h, void* buf, int* len) {
    DWORD done = 0;
    if (!len || *len <= 0 || !buf || !ReadFile((HANDLE)h, buf, (DWORD)*len, &done, NULL))
        return -1;
    *len = (int)done;
    return (int)done;
}

/* On success the caller owns the block and must free it. An empty file succeeds with a null text
   and length 0. */
int yos_file_read_all(YOSFILE h, char** text, int* len) {
    if (!text || !len)
        return -1;
    *text = NULL;
    *len = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx((HANDLE)h, &size))
        return -1;
    if (size.QuadPart == 0)
        return 0;
    /* the whole file must fit one block and the length */
    if (size.QuadPart >= INT_MAX)
        return -1;
    int n = (int)size.QuadPart;
    /* The extra zeroed byte terminates the text; n is below INT_MAX. */
    char* block = (char*)calloc((size_t)n + 1, 1);
    if (!block)
        return -1;
    LARGE_INTEGER zero = {{0, 0}};
    int got = 0;
    if (SetFilePointerEx((HANDLE)h, zero, NULL, FILE_BEGIN)) {
        /* ReadFile may deliver less than asked. A file that shrank after it was measured gives
           done == 0 and ends the loop. */
        while (got < n) {
            DWORD done = 0;
            if (!ReadFile((HANDLE)h, block + got, (DWORD)(n - got), &done, NULL) || done == 0)
                break;
            got += (int)done;
        }
    }
    /* Also catches a failed rewind, which leaves got at 0. */
    if (got < n) {
        free(block);
        return -1;
    }
    *text = block;
    *len = n;
    return 0;
}

int yos_file_load(const char* path, char** text, int* len) {
    /* Cleared here as well, because a failed open returns before yos_file_read_all can do it. */
    if (text)
        *text = NULL;
    if (len)
        *len = 0;
    YOSFILE h = yos_file_open(path, YOS_FILE_READ);
    if (h == YOS_INVALID_FILE)
        return -1;
    int r = yos_file_read_all(h, text, len);
    yos_file_close(h);
    return r;
}

int yos_file_flush(YOSFILE h) { return FlushFileBuffers((HANDLE)h) ? 0 : -1; }

/* byte ranges beyond 4 GiB keep their high words: a lock there never lands
 * on the range at the same low offset */
int yos_file_lock(YOSFILE h, int64_t offset, int64_t length) {
    uint64_t at = (uint64_t)offset, n = (uint64_t)length;
    /* LockFile takes an exclusive lock and does not wait: a range already held fails at once. */
    return LockFile((HANDLE)h, (DWORD)at, (DWORD)(at >> 32), (DWORD)n, (DWORD)(n >> 32)) ? 0 : -1;
}

/* The range must match a locked one exactly; part of a locked range cannot be released. */
int yos_file_unlock(YOSFILE h, int64_t offset, int64_t length) {
    uint64_t at = (uint64_t)offset, n = (uint64_t)length;
    return UnlockFile((HANDLE)h, (DWORD)at, (DWORD)(at >> 32), (DWORD)n, (DWORD)(n >> 32)) ? 0
                                                                                            : -1;
}

/* Positions and sizes travel as a long: one that does not fit is refused with
 * errno 27 (file too large) rather than reported cut to its low bits. */
long yos_file_seek(YOSFILE h, long distance, int whence) {
    DWORD method;
    switch (whence) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return -1;
    }
    LARGE_INTEGER zero = {{0, 0}}, was, move, now;
    if (!SetFilePointerEx((HANDLE)h, zero, &was, FILE_CURRENT))
        return -1;
    move.QuadPart = distance;
    if (!SetFilePointerEx((HANDLE)h, move, &now, method))
        return -1;
    /* A long has 32 bits on Windows: a move to 3000000000 exceeds 2147483647, so the old position
       is restored before failing. */
    if (now.QuadPart > LONG_MAX) {
        SetFilePointerEx((HANDLE)h, was, NULL, FILE_BEGIN);
        errno = 27;
        return -1;
    }
    return (long)now.QuadPart;
}

long yos_file_size(YOSFILE h) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx((HANDLE)h, &size))
        return -1;
    if (size.QuadPart > LONG_MAX) {
        errno = 27;
        return -1;
    }
    return (long)size.QuadPart;
}

long yos_file_size_by_path(const char* path) {
    struct _stat64 st;
    if (!path || _stat64(path, &st) != 0)
        return -1;
    if (st.st_size > LONG_MAX) {
        errno = 27;
        return -1;
    }
    return (long)st.st_size;
}

/* Leaves the position at length, and a length beyond the end extends the file. A negative length
   fails in the seek, before the file is changed. */
int yos_file_truncate(YOSFILE h, long length) {
    if (yos_file_seek(h, length, 0) == -1)
        return -1;
    return SetEndOfFile((HANDLE)h) ? 0 : -1;
}

/* Answers 0 for an existing path, directories included, so the result is not a truth value. */
int yos_file_exists(const char* path) {
    return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

int yos_file_copy(const char* new_path, const char* existing, int fail_if_exists) {
    if (!new_path || !existing)
        return -1;
    return CopyFileA(existing, new_path, fail_if_exists ? TRUE : FALSE) ? 0 : -1;
}

int yos_stat(const char* path, struct stat* st) { return stat(path, st); }

int yos_fstat(int fd, struct stat* st) { return fstat(fd, st); }

int yos_flock(int fd, int operation) {
    /* YOS_LOCK_NB alone names no action and is refused. */
    if (!(operation & (YOS_LOCK_SH | YOS_LOCK_EX | YOS_LOCK_UN))) {
        errno = 22;
        return -1;
    }
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = 9;
        return -1;
    }
    OVERLAPPED ov = {0};
    /* The lock is one byte at offset 0. Any lock held through this handle is dropped first, since
       a second request would conflict with it or stack on it. */
    BOOL unlocked = UnlockFileEx(h, 0, 1, 0, &ov);
    DWORD unlock_error = unlocked ? 0 : GetLastError();
    if (operation & YOS_LOCK_UN) {
        /* Wine answers an unlock of an unlocked byte with a lock violation */
        if (unlocked || unlock_error == ERROR_NOT_LOCKED || unlock_error == ERROR_LOCK_VIOLATION)
            return 0;
        yos_map_system_error(unlock_error);
        return -1;
    }
    DWORD flags = 0;
    /* Exclusive wins when shared is given too. */
    if (operation & YOS_LOCK_EX)
        flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (operation & YOS_LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    memset(&ov, 0, sizeof ov);
    if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
        yos_map_system_error(GetLastError());
        return -1;
    }
    return 0;
}

int64_t yos_lseek64(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }

int yos_pipe(int fds[2]) { return _pipe(fds, 1024, _O_BINARY); }

FILE* yos_popen(const char* command, const char* mode) { return _popen(command, mode); }

int yos_pclose(FILE* f) { return _pclose(f); }

int yos_ftruncate(int fd, long length) {
    if (_chsize(fd, length) != 0) {
        errno = 1;
        return -1;
    }
    return 0;
}

int yos_truncate(const char* path, long length) {
    if (!path)
        return -1;
    /* Without _O_CREAT a missing file is an error and is not created. */
    int fd = _open(path, _O_RDWR | _O_BINARY);
    if (fd < 0)
        return -1;
    int r = yos_ftruncate(fd, length);
    _close(fd);
    return r;
}

int yos_utimes(const char* path, const YOSTIMEVAL times[2]) {
    if (!path)
        return -1;
    if (!times)
        return _utime(path, NULL);
    struct _utimbuf ut;
    /* Only whole seconds are passed on. */
    ut.actime = times[0].tv_sec;
    ut.modtime = times[1].tv_sec;
    return _utime(path, &ut);
}
