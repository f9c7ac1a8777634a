/* Clock, sleeping and time conversions. */
#include <errno.h>
#include <string.h>
#include <windows.h>

#include "yos/yos.h"
#include "yos/yos_internal.h"

#define EPOCH_DIFF_UNITS 116444736000000000ULL /* 1601 to 1970 in 100 ns */

void yos_filetime_to_timeval(uint64_t units, YOSTIMEVAL* tv) {
    tv->tv_sec = (int32_t)((units - EPOCH_DIFF_UNITS) / 10000000ULL);
    /* The gap from 1601 to 1970 is a whole number of seconds, so the fraction needs no
       subtraction: 15000000 units past 1970 give tv_sec 1 and tv_usec 500000. */
    tv->tv_usec = (int32_t)((units / 10ULL) % 1000000ULL);
}

int yos_gettimeofday(YOSTIMEVAL* tv, void* tz) {
    (void)tz;
    if (tv) {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        yos_filetime_to_timeval(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime, tv);
    }
    return 0;
}

int yos_usleep(unsigned int usec) {
    /* Sleeps in whole milliseconds, so 1999 waits 1 ms. An APC can end the alertable wait early,
       and the result is still 0. */
    SleepEx(usec < 1000 ? 0 : usec / 1000, TRUE);
    return 0;
}

int yos_sleep(unsigned int sec) {
    SleepEx((DWORD)sec * 1000u, TRUE);
    return 0;
}

int yos_usleep_plain(int usec) {
    /* -1 is tested before the division, which would otherwise turn it into a finite 4294967 ms. */
    Sleep(usec == -1 ? INFINITE : (DWORD)usec / 1000u);
    return 0;
}

int yos_nanosleep(const YOSTIMESPEC* req, YOSTIMESPEC* rem) {
    if (!req || req->tv_sec < 0 || req->tv_nsec < 0) {
        errno = 22;
        return -1;
    }
    DWORD ms;
    /* From 2147483 seconds (about 24.8 days) the wait has no time limit. Below that, 2 s and
       500000000 ns give 2500 ms; nanoseconds short of a full millisecond are dropped. */
    if (req->tv_sec >= 2147483)
        ms = INFINITE;
    else
        ms = (DWORD)(req->tv_nsec / 1000000) + (DWORD)req->tv_sec * 1000u;
    ULONGLONG start = GetTickCount64();
    DWORD r = SleepEx(ms, TRUE);
    if (r == WAIT_IO_COMPLETION) {
        if (rem) {
            /* the time still to sleep, as POSIX retry loops expect */
            ULONGLONG slept = GetTickCount64() - start;
            /* INFINITE is a marker and not a duration, so for such a wait the remainder starts
               from the request itself. */
            long long left = ms == INFINITE ? (long long)req->tv_sec * 1000 + req->tv_nsec / 1000000
                                            : (long long)ms;
            left -= (long long)slept;
            if (left < 0)
                left = 0;
            /* A 2500 ms sleep interrupted after 1200 ms leaves 1300, stored as 1 s and 300000000
               ns. */
            rem->tv_sec = (int32_t)(left / 1000);
            rem->tv_nsec = (int32_t)((left % 1000) * 1000000);
        }
        errno = 4;
        return -1;
    }
    if (rem) {
        rem->tv_sec = 0;
        rem->tv_nsec = 0;
    }
    return 0;
}

/* the runtime's conversion copied out at once */
static struct tm* convert(struct tm* (*fn)(const time_t*), const time_t* t, struct tm* out) {
    if (!t || !out)
        return NULL;
    struct tm* r = fn(t);
    /* The runtime returns null for a time it cannot represent; *out is then left untouched. */
    if (!r)
        return NULL;
    *out = *r;
    return out;
}

struct tm* yos_localtime_r(const time_t* t, struct tm* out) { return convert(localtime, t, out); }

struct tm* yos_gmtime_r(const time_t* t, struct tm* out) { return convert(gmtime, t, out); }

char* yos_asctime_r(const struct tm* tm, char* buf) {
    if (!tm || !buf)
        return NULL;
    char* r = asctime(tm);
    if (!r)
        return NULL;
    strcpy(buf, r);
    return buf;
}

char* yos_ctime_r(const time_t* t, char* buf) {
    struct tm tm;
    /* A null t is caught here through convert, a null buf afterwards by yos_asctime_r. */
    if (!yos_localtime_r(t, &tm))
        return NULL;
    return yos_asctime_r(&tm, buf);
}

int yos_now_text(char* buf, int size) {
    if (!buf || size <= 0)
        return -1;
    SYSTEMTIME st;
    GetLocalTime(&st);
    /* Scaling comes before the padding to six digits, so 7 ms prints as .007000. Text longer than
       size - 1 is cut, and the result is still 0. */
    snprintf(buf, (size_t)size, "%04d-%02d-%02d %02d:%02d:%02d.%.6d", st.wYear, st.wMonth, st.wDay,
             st.wHour, st.wMinute, st.wSecond, st.wMilliseconds * 1000);
    return 0;
}

int yos_getpagesize(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return (int)si.dwPageSize;
}
