/* The file device: names from a strftime pattern and the time slot, size
 * rotation into numbered files, flushing; and the stand-alone writer. */
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "ylog/ylog.h"
#include "ylog/ylog_internal.h"
#include "yos/yos.h"

/* Writes records to files whose names come from a time pattern plus a rotation number.
   ylogfile_writev adds up the record's length and takes the lock; write_locked then rotates if
   needed, lets make_name choose the name, opens the file, writes and flushes. LastTime, Index,
   Size, Name and Overflowed carry the state from one write to the next. ylogfile_init must come
   before any write, and ylogfile_fini last, as it deletes the lock. The stand-alone writer packs
   an instance together with its own configuration. */
#define SIZE_LIMIT_CAP 2000000000

static time_t (*file_clock)(void);

void ylogfile_set_clock(time_t (*now)(void)) { file_clock = now; }

time_t ylogfile_now(void) { return file_clock ? file_clock() : time(NULL); }

/* ---- names ---- */

/* strftime with a pattern whose conversions are limited to the ones every
 * runtime knows; any other '%' is printed as it stands */
static void format_time(char* out, size_t size, const char* pattern, time_t t) {
    static const char known[] = "aAbBcdHIjmMpSUwWxXyYzZ%";
    char safe[2 * YLOGFILE_PATTERN_LEN + 2];
    size_t n = 0;
    /* Each step adds up to two characters, and the margin of 3 also keeps room for the terminator. */
    for (const char* p = pattern; *p && n + 3 < sizeof safe; ++p) {
        /* p[1] is tested first because strchr would also find the terminator of known. "%Y" passes
           unchanged, while "%Q" becomes "%%Q" and prints as "%Q". */
        if (*p == '%' && p[1] && strchr(known, p[1])) {
            safe[n++] = '%';
            safe[n++] = *++p;
        } else if (*p == '%') {
            safe[n++] = '%';
            safe[n++] = '%';
        } else {
            safe[n++] = *p;
        }
    }
    safe[n] = '\0';
    struct tm tm;
    out[0] = '\0';
    /* strftime leaves the buffer undefined when it returns 0, so the text is made empty. */
    if (yos_localtime_r(&t, &tm) && strftime(out, size, safe, &tm) == 0) out[0] = '\0';
}

static void slot_text(const YLOGDevFileInst* st, char* text, size_t size) {
    time_t t = st->LastTime;
    /* Rounds down to the slot's start: with Precision 3600, 1234567 becomes 1231200. Slots count
       from 1970 in UTC, though the name prints local time, so 86400 starts a new slot at midnight
       UTC. */
    if (st->Conf->Precision > 0) t -= t % st->Conf->Precision;
    const char* pattern = st->Conf->Pattern;
    if (strncmp(pattern, "file://", 7) == 0) pattern += 7;
    format_time(text, size, pattern, t);
}

static void numbered(char* out, const char* text, int index) {
    /* Index 0 is the plain name: "app.log" with 2 gives "app.log.2", with 0 "app.log". */
    if (index <= 0)
        snprintf(out, YLOGFILE_NAME_LEN, "%s", text);
    else
        snprintf(out, YLOGFILE_NAME_LEN, "%s.%d", text, index);
}

static const char* exe_folder(void) {
    static char folder[MAX_PATH];
    static int done;
    if (!done) {
        DWORD n = GetModuleFileNameA(NULL, folder, sizeof folder);
        /* A failed or cut-off path leaves the folder empty, and relative names then depend on the
           current directory. */
        if (n == 0 || n >= sizeof folder) n = 0;
        folder[n] = '\0';
        char* cut = strrchr(folder, '\\');
        /* Keeps the backslash, so that full_path can append the name directly. */
        if (cut) cut[1] = '\0';
        done = 1;
    }
    return folder;
}

/* the path opened for a name: '/' as '\', relative names under the host
 * executable's folder */
static void full_path(char* out, size_t size, const char* name) {
    char local[YLOGFILE_NAME_LEN];
    ylog_copy_text(local, sizeof local, name);
    for (char* p = local; *p; ++p)
        if (*p == '/') *p = '\\';
    /* A colon anywhere or a leading backslash marks the name as absolute; "logs/a.log" goes below
       the executable's folder. */
    if (strchr(local, ':') || local[0] == '\\')
        snprintf(out, size, "%s", local);
    else
        snprintf(out, size, "%s%s", exe_folder(), local);
}

static int name_exists(const char* name) {
    char path[MAX_PATH + YLOGFILE_NAME_LEN];
    full_path(path, sizeof path, name);
    /* Mode 2 asks for write permission, so a read-only file counts as missing. */
    return _access(path, 2) == 0;
}

static time_t name_mtime(const char* name, int* exists) {
    char path[MAX_PATH + YLOGFILE_NAME_LEN];
    full_path(path, sizeof path, name);
    struct stat sb;
    *exists = stat(path, &sb) == 0;
    return *exists ? sb.st_mtime : 0;
}

/* the name for LastTime and Index (steps of the naming rule) */
static void make_name(YLOGDevFileInst* st, char* name) {
    char text[YLOGFILE_NAME_LEN];
    slot_text(st, text, sizeof text);
    /* If the current name doesn't begin with the slot's text, a new slot has begun and numbering
       restarts at 0. Otherwise the Index that write_locked may just have raised is kept. */
    if (strncmp(st->Name, text, strlen(text)) != 0) st->Index = 0;
    if (st->Conf->MaxRotate > 0) st->Index %= st->Conf->MaxRotate;
    numbered(name, text, st->Index);
    /* After an overflow Index already names the next file, so the search is skipped; it would lead
       back to the full one. */
    if (st->Conf->MaxRotate == 0 && !st->Overflowed && strcmp(name, st->Name) != 0) {
        /* go on with the newest file of the slot */
        int k = st->Index;
        char probe[YLOGFILE_NAME_LEN];
        for (;; ++k) {
            numbered(probe, text, k);
            /* With x.log, x.log.1 and x.log.2 present, the search stops at 3 and Index becomes 2.
               It relies on numbers without gaps; the INT32_MAX test keeps k from overflowing. */
            if (!name_exists(probe) || k == INT32_MAX) break;
        }
        if (k > st->Index) {
            st->Index = k - 1;
            numbered(name, text, st->Index);
        }
    }
}

static int open_file(YLOGDevFileInst* st, const char* mode) {
    char path[MAX_PATH + YLOGFILE_NAME_LEN];
    full_path(path, sizeof path, st->Name);
    FILE* f = fopen(path, mode);
    /* The usual cause of a first failure is a missing folder, so it is created and the open tried
       once more. */
    if (!f && yos_mkdir_for_file(path) == 0) f = fopen(path, mode);
    if (!f) return -1;
    if (st->Conf->BuffSize > 0) {
        /* The buffer is allocated once and reused by each reopened stream. Without memory for it
           the stream keeps its default buffering. */
        if (!st->Buffer) st->Buffer = (char*)malloc((size_t)st->Conf->BuffSize);
        if (st->Buffer) setvbuf(f, st->Buffer, _IOFBF, (size_t)st->Conf->BuffSize);
    }
    /* An existing file is continued, so its present length must count towards the size limit. */
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    st->Size = size < 0 ? 0 : (int32_t)size;
    st->File = f;
    return 0;
}

static void close_file(YLOGDevFileInst* st) {
    if (st->File) fclose(st->File);
    st->File = NULL;
    /* fclose has written out what was buffered, so nothing is left to flush. */
    st->Dirty = 0;
}

int ylogfile_init(YLOGDevFileInst* st, YLOGDevFile* conf) {
    if (!st || !conf) return -1;
    memset(st, 0, sizeof *st);
    st->Conf = conf;
    InitializeCriticalSection(&st->Lock);
    st->LastTime = st->FlushTime = (int32_t)ylogfile_now();
    /* Changes the caller's configuration. The cap keeps the limit below 2147483647, the largest
       value the 32-bit Size can hold. */
    if (conf->SizeLimit > SIZE_LIMIT_CAP) conf->SizeLimit = SIZE_LIMIT_CAP;
    char first[YLOGFILE_NAME_LEN];
    make_name(st, first);
    memcpy(st->Name, first, sizeof first);
    /* After a restart, writing goes on in the most recently changed file: if a.log dates from
       10:00 and a.log.1 from 10:05, Index becomes 1. On equal times the higher number wins. With
       RotateStick the unnumbered file is the current one, so no search is needed. */
    if (!conf->NoFindLatest && !conf->RotateStick && conf->MaxRotate > 0) {
        char text[YLOGFILE_NAME_LEN];
        char name[YLOGFILE_NAME_LEN];
        slot_text(st, text, sizeof text);
        int best = -1;
        time_t best_time = 0;
        for (int i = st->Index; i < conf->MaxRotate; ++i) {
            numbered(name, text, i);
            int exists;
            time_t t = name_mtime(name, &exists);
            if (exists && (best < 0 || t >= best_time)) {
                best = i;
                best_time = t;
            }
        }
        if (best >= 0) {
            st->Index = best;
            numbered(st->Name, text, best);
        }
    }
    if (open_file(st, "ab+") != 0) {
        printf("open log file %s fail\n", st->Name);
        fflush(stdout);
        char text[320];
        snprintf(text, sizeof text, "open log file  : %s fail, GetLastError : %lu", st->Name, GetLastError());
        OutputDebugStringA(text);
        /* Also clears Conf, which turns a later ylogfile_fini by the caller into a no-op. */
        ylogfile_fini(st);
        return YLOG_ERR_FILE_OPEN;
    }
    return 0;
}

int ylogfile_fini(YLOGDevFileInst* st) {
    if (!st || !st->Conf) return 0;
    /* The stream must be closed before its buffer is freed, since fclose still writes from it. */
    close_file(st);
    free(st->Buffer);
    st->Buffer = NULL;
    DeleteCriticalSection(&st->Lock);
    st->Conf = NULL;
    return 0;
}

/* With RotateStick: the current file numbered Index becomes the unnumbered
 * one, the older ones move up by one. */
static int shift_files(YLOGDevFileInst* st) {
    int max = st->Conf->MaxRotate;
    if (max <= 1) return 0;
    char suffix[16];
    /* Name already holds the next file's name, such as "a.log.1"; cutting the suffix gives back
       "a.log". */
    snprintf(suffix, sizeof suffix, ".%d", st->Index);
    size_t n = strlen(st->Name), s = strlen(suffix);
    if (n <= s || strcmp(st->Name + n - s, suffix) != 0) return -1;
    st->Name[n - s] = '\0';
    /* Goes from the highest number down so that no file is overwritten before it has moved. With
       MaxRotate 3, a.log.1 becomes a.log.2 and then a.log becomes a.log.1; the former a.log.2 is
       dropped. */
    for (int k = max - 2; k >= 0; --k) {
        char from[YLOGFILE_NAME_LEN], to[YLOGFILE_NAME_LEN];
        char pfrom[MAX_PATH + YLOGFILE_NAME_LEN], pto[MAX_PATH + YLOGFILE_NAME_LEN];
        numbered(from, st->Name, k);
        numbered(to, st->Name, k + 1);
        full_path(pfrom, sizeof pfrom, from);
        full_path(pto, sizeof pto, to);
        if (_access(pfrom, 0) != 0) continue;
        /* rename on Windows fails when the target exists. */
        remove(pto);
        rename(pfrom, pto);
    }
    st->Index = 0;
    return 0;
}

int ylogfile_flush(YLOGDevFileInst* st, int now) {
    if (!st || !st->File || !st->Dirty) return 0;
    int r = fflush(st->File);
    if (r == 0) {
        st->Dirty = 0;
        st->FlushTime = now;
    } else {
        /* Dirty stays set, so a later write or flush tries again. */
        clearerr(st->File);
    }
    return r == 0 ? 0 : -1;
}

int ylogfile_flush_now(YLOGDevFileInst* st) { return ylogfile_flush(st, (int)ylogfile_now()); }

/* The whole write runs under the lock: rotation closes and reopens the
 * stream that other writers of the device use. */
static int write_locked(YLOGDevFileInst* st, const YLOGPiece* pieces, int count, int64_t n) {
    YLOGDevFile* conf = st->Conf;
    int32_t now = (int32_t)ylogfile_now();
    int32_t prev = st->LastTime;
    st->LastTime = now;
    int64_t limit = conf->SizeLimit > 0 ? conf->SizeLimit : YLOGFILE_MAX_SIZE;
    /* Tested before writing: with limit 1000 and Size 950, 50 bytes still fit but 100 start the
       next file. A record larger than the limit is not split; it goes whole into a fresh file. */
    if (st->File && st->Size + n > limit) {
        ++st->Index;
        /* With MaxRotate 1 the number stays 0, so the same file is emptied and started again. */
        if (conf->MaxRotate > 0) st->Index %= conf->MaxRotate;
        close_file(st);
        st->FlushTime = now;
        st->Overflowed = 1;
    }
    /* The name is worked out again only if no file is open or the slot has changed: with Precision
       3600, times 7199 and 7200 fall into slots 1 and 2. A Precision of 0 or less leaves just the
       first reason. */
    if (!(st->File && (conf->Precision <= 0 || now / conf->Precision == prev / conf->Precision))) {
        char name[YLOGFILE_NAME_LEN];
        make_name(st, name);
        /* Windows file names ignore case, so names differing only in case are the same file. */
        if (_stricmp(name, st->Name) != 0) {
            close_file(st);
            st->FlushTime = now;
            ylog_copy_text(st->Name, sizeof st->Name, name);
            if (conf->RotateStick && st->Index > 0) shift_files(st);
        }
        /* a rotation target starts empty; any other file is continued */
        if (!st->File) {
            /* On failure this record is lost, but File stays null and Overflowed stays set, so the
               next write tries again in the same mode. */
            if (open_file(st, st->Overflowed ? "wb+" : "ab+") != 0) return -1;
            st->Overflowed = 0;
        }
    }
    int r = 0;
    if (n > 0) {
        /* Set before writing, so that a partly written record is flushed too. */
        st->Dirty = 1;
        for (int i = 0; i < count; ++i) {
            if (pieces[i].Length <= 0) continue;
            size_t w = fwrite(pieces[i].Data, 1, (size_t)pieces[i].Length, st->File);
            /* Counts what was really written, even when the write fell short; the remaining pieces
               are then dropped. */
            st->Size += (int32_t)w;
            if (w != (size_t)pieces[i].Length) {
                clearerr(st->File);
                r = -1;
                break;
            }
        }
    }
    /* Runs for an empty record as well, so writing nothing still flushes data that is due. With
       SyncTime 5, data waits until a write at least five seconds after the last flush. */
    if (now - st->FlushTime >= conf->SyncTime && ylogfile_flush(st, now) != 0) r = -1;
    return r;
}

int ylogfile_writev(YLOGDevFileInst* st, const YLOGPiece* pieces, int count) {
    if (!st || !st->Conf || (count > 0 && !pieces)) return -1;
    /* The sum is 64 bits wide so that many pieces can't overflow it before the size check. Pieces
       of zero or negative length are skipped here and in write_locked alike. */
    int64_t n = 0;
    for (int i = 0; i < count; ++i)
        if (pieces[i].Length > 0) n += pieces[i].Length;
    if (n > YLOGFILE_MAX_SIZE) return -1;
    EnterCriticalSection(&st->Lock);
    int r = write_locked(st, pieces, count, n);
    LeaveCriticalSection(&st->Lock);
    return r;
}

int ylogfile_write(YLOGDevFileInst* st, const void* data, int length) {
    YLOGPiece piece = {data, length};
    return ylogfile_writev(st, &piece, 1);
}

/* ---- the stand-alone writer ---- */

int ylogfile_create(YLOGFileWriter** out, int size_limit, int precision, const char* pattern) {
    /* Too large a limit is refused here, whereas ylogfile_init would lower it. */
    if (!out || !pattern || size_limit > SIZE_LIMIT_CAP) return -1;
    *out = NULL;
    YLOGFileWriter* w = (YLOGFileWriter*)calloc(1, sizeof *w);
    if (!w) return -1;
    ylog_copy_text(w->Conf.Pattern, sizeof w->Conf.Pattern, pattern);
    w->Conf.SizeLimit = size_limit;
    w->Conf.Precision = precision;
    /* The instance points at the Conf inside the same block, so a writer must not be copied or
       moved. */
    if (ylogfile_init(&w->Inst, &w->Conf) != 0) {
        free(w);
        return -1;
    }
    *out = w;
    return 0;
}

int ylogfile_printf(YLOGFileWriter* w, const char* format, ...) {
    if (!w || !format) return -1;
    char line[8192];
    time_t now = time(NULL);
    struct tm tm;
    int n = 0;
    /* The stamp takes 20 characters, and the text follows it; if the local time isn't available,
       the line starts without one. */
    if (yos_localtime_r(&now, &tm)) n = (int)strftime(line, sizeof line, "%Y%m%d-%H:%M:%S | ", &tm);
    char fixed[512];
    const char* portable = ylog_portable_format(format, fixed, sizeof fixed);
    if (!portable) return -1;
    va_list ap;
    va_start(ap, format);
    int m = vsnprintf(line + n, sizeof line - (size_t)n, portable, ap);
    va_end(ap);
    if (m < 0) return -1;
    int len = n + m;
    /* vsnprintf returns the length it would have needed. If stamp and text come to 9020, 8191
       bytes are written and the last is replaced by a newline, so the next record starts on its
       own line. */
    if (len >= (int)sizeof line) {
        len = (int)sizeof line - 1;
        line[len - 1] = '\n';
    }
    return ylogfile_write(&w->Inst, line, len);
}

int ylogfile_write_raw(YLOGFileWriter* w, const void* data, int length) {
    if (!w || !data || length < 0) return -1;
    return ylogfile_write(&w->Inst, data, length);
}

int ylogfile_destroy(YLOGFileWriter** w) {
    if (!w || !*w) return -1;
    /* Must precede the free, because the stream, buffer and lock are reached through the instance
       inside w. */
    ylogfile_fini(&(*w)->Inst);
    free(*w);
    *w = NULL;
    return 0;
}
