/* The three interval timers over multimedia timers. */
#include <errno.h>
#include <string.h>
#include <windows.h>
#include <mmsystem.h>

#include "yos/yos_proc.h"

static const int kSignal[3] = {14, 26, 27};

typedef struct {
    YOSITIMERVAL stored;
    UINT timer;          /* the multimedia timer serving the slot, or 0 */
    unsigned generation; /* changes with every setting: older expiries are dropped */
    int first;           /* the running timer is the one-shot for the value */
} Slot;

static Slot g_slots[3];
static int g_period_raised;

/* expiries arrive on the multimedia timer's thread */
static SRWLOCK g_lock = SRWLOCK_INIT;

/* rounded to milliseconds, at least 1 */
static UINT millis(const YOSTIMEVAL* t) {
    long long ms = ((long long)t->tv_usec + 500) / 1000 + (long long)t->tv_sec * 1000;
    if (ms < 1)
        ms = 1;
    if (ms > 0x7FFFFFFF)
        ms = 0x7FFFFFFF;
    return (UINT)ms;
}

static int is_zero(const YOSTIMEVAL* t) { return t->tv_sec == 0 && t->tv_usec == 0; }

static void CALLBACK expired(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR r1, DWORD_PTR r2);

static UINT start(int slot, UINT ms, UINT kind) {
    DWORD_PTR user = (DWORD_PTR)slot | ((DWORD_PTR)g_slots[slot].generation << 2);
    return timeSetEvent(ms, 0, expired, user, kind | TIME_CALLBACK_FUNCTION);
}

static void CALLBACK expired(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR r1, DWORD_PTR r2) {
    (void)msg, (void)r1, (void)r2;
    int slot = (int)(user & 3);
    if (slot > 2)
        return;
    AcquireSRWLockExclusive(&g_lock);
    Slot* s = &g_slots[slot];
    if (s->timer != id || s->generation != (unsigned)(user >> 2)) {
        ReleaseSRWLockExclusive(&g_lock);
        return;
    }
    if (s->first) {
        /* the value has run out: from now on every interval, or nothing more */
        s->first = 0;
        s->timer = is_zero(&s->stored.it_interval)
                       ? 0
                       : start(slot, millis(&s->stored.it_interval), TIME_PERIODIC);
    }
    ReleaseSRWLockExclusive(&g_lock);
    yos_raise(kSignal[slot]);
}

int yos_setitimer(int slot, const YOSITIMERVAL* value, YOSITIMERVAL* old) {
    if (slot < 0 || slot > 2 || !value) {
        errno = 22;
        return -1;
    }
    AcquireSRWLockExclusive(&g_lock);
    if (!g_period_raised) {
        TIMECAPS caps;
        if (timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR)
            timeBeginPeriod(caps.wPeriodMin);
        g_period_raised = 1;
    }
    Slot* s = &g_slots[slot];
    UINT running = s->timer; /* stopped below, outside the lock */
    s->timer = 0;
    s->generation++;
    if (old)
        *old = s->stored;
    s->stored = *value;
    int r = 0;
    if (!is_zero(&value->it_value)) {
        /* the first expiry after the value; a periodic timer at once when the
         * value equals the interval */
        int periodic = !is_zero(&value->it_interval) &&
                       millis(&value->it_interval) == millis(&value->it_value);
        s->first = !periodic;
        s->timer = start(slot, millis(&value->it_value), periodic ? TIME_PERIODIC : TIME_ONESHOT);
        if (!s->timer) {
            memset(&s->stored, 0, sizeof s->stored);
            errno = 22;
            r = -1;
        }
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (running)
        timeKillEvent(running);
    return r;
}

int yos_getitimer(int slot, YOSITIMERVAL* value) {
    if (slot < 0 || slot > 2 || !value) {
        errno = 22;
        return -1;
    }
    AcquireSRWLockExclusive(&g_lock);
    *value = g_slots[slot].stored;
    ReleaseSRWLockExclusive(&g_lock);
    return 0;
}

unsigned int yos_alarm(unsigned int seconds) {
    YOSITIMERVAL value, old;
    memset(&value, 0, sizeof value);
    value.it_value.tv_sec = (int32_t)seconds;
    if (yos_setitimer(0, &value, &old) != 0)
        return 0;
    return (unsigned int)old.it_value.tv_sec;
}
