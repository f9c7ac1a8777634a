/* Signals: the table of handlers, the blocked and pending sets, delivery, and
 * the bridge from the C runtime's signals. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "yos/yos_proc.h"
#include "yos/yos_proc_internal.h"

#define NSIG_TABLE 31
#define BIT(n) (1u << (n))

static YOSSIGACTION g_table[NSIG_TABLE]; /* zero: the default action */
static YOSSIGSET g_pending;
static YOSSIGSET g_blocked;
static int g_mask_used;

/* Signals arrive from timer threads too: the tables change under one lock,
 * which is never held while a handler runs. */
static SRWLOCK g_lock = SRWLOCK_INIT;

static void lock(void) { AcquireSRWLockExclusive(&g_lock); }

static void unlock(void) { ReleaseSRWLockExclusive(&g_lock); }

static int bad(int number) {
    errno = number;
    return -1;
}

/* ---- sets ---- */

int yos_sigemptyset(YOSSIGSET* set) {
    if (!set)
        return bad(22);
    *set = 0;
    return 0;
}

int yos_sigfillset(YOSSIGSET* set) {
    if (!set)
        return bad(22);
    *set = 0xFFFFFFFFu;
    return 0;
}

int yos_sigaddset(YOSSIGSET* set, int n) {
    if (!set || n < 0 || n > 31)
        return bad(22);
    *set |= BIT(n);
    return 0;
}

int yos_sigdelset(YOSSIGSET* set, int n) {
    if (!set || n < 0 || n > 31)
        return bad(22);
    *set &= ~BIT(n);
    return 0;
}

int yos_sigismember(const YOSSIGSET* set, int n) {
    if (!set)
        return bad(22);
    return n >= 0 && n <= 31 && (*set & BIT(n)) ? 1 : 0;
}

int yos_sigpending(YOSSIGSET* set) {
    if (!set)
        return bad(14);
    lock();
    *set = g_pending;
    unlock();
    return 0;
}

/* ---- delivery ---- */

/* Delivers signal n with the lock held; returns with it released. */
static int deliver_locked(int n) {
    g_pending &= ~BIT(n);
    YOSSIGACTION entry = g_table[n];
    if (entry.sa_handler == YOS_SIG_IGN) {
        unlock();
        return 0;
    }
    if (entry.sa_handler == YOS_SIG_NONE) {
        unlock();
        return bad(22);
    }
    if (entry.sa_handler == YOS_SIG_DFL) {
        unlock();
        /* ends at once, as a signal does: no stdio lock is waited for */
        TerminateProcess(GetCurrentProcess(), (UINT)(n & 0x7F));
        ExitProcess((UINT)(n & 0x7F));
    }
    /* the handler runs with its entry's mask blocked, and its own signal too,
     * so that a second one (from a timer thread, or raised by the handler)
     * waits instead of re-entering it; the blocked set is restored after */
    YOSSIGSET saved = g_blocked;
    g_blocked = entry.sa_mask | BIT(n);
    if (entry.sa_flags & YOS_SA_RESETHAND) {
        g_table[n].sa_handler = YOS_SIG_DFL;
        g_table[n].sa_flags &= ~YOS_SA_SIGINFO;
    }
    unlock();
    if (entry.sa_flags & YOS_SA_SIGINFO) {
        int32_t info[32];
        memset(info, 0, sizeof info);
        info[0] = n;
        ((YOSSIGACTIONFN)(void*)entry.sa_handler)(n, info, NULL);
    } else {
        entry.sa_handler(n);
    }
    lock();
    g_blocked = saved;
    unlock();
    return 0;
}

/* the lowest pending signal that is not blocked, or 0 */
static int deliverable_locked(void) {
    YOSSIGSET ready = g_pending & ~g_blocked;
    for (int n = 1; n < NSIG_TABLE; n++)
        if (ready & BIT(n))
            return n;
    return 0;
}

/* delivers the lowest deliverable pending signal, if any */
static void deliver_one_pending(void) {
    lock();
    int n = deliverable_locked();
    if (n)
        deliver_locked(n);
    else
        unlock();
}

int yos_raise(int sig) {
    if (sig < 1 || sig > 30)
        return bad(22);
    deliver_one_pending();
    lock();
    if (g_blocked & BIT(sig)) {
        g_pending |= BIT(sig);
        unlock();
        return 0;
    }
    return deliver_locked(sig);
}

int yos_sigaction(int sig, const YOSSIGACTION* act, YOSSIGACTION* old) {
    if (sig < 1 || sig > 30 || sig == 9 || sig == 19)
        return bad(22);
    lock();
    if ((g_pending & ~g_blocked) & BIT(sig)) {
        deliver_locked(sig);
        lock();
    }
    if (old) {
        memset(old, 0, sizeof *old);
        old->sa_flags = g_table[sig].sa_flags;
        old->sa_handler = g_table[sig].sa_handler;
        old->sa_mask = g_table[sig].sa_mask;
        old->reserved[0] = g_table[sig].reserved[0];
    }
    if (act) {
        g_table[sig].sa_flags = act->sa_flags;
        g_table[sig].sa_handler = act->sa_handler;
        g_table[sig].sa_mask = act->sa_mask;
        g_table[sig].reserved[0] = act->reserved[0];
    }
    unlock();
    return 0;
}

YOSSIGHANDLER yos_signal(int sig, YOSSIGHANDLER fn) {
    YOSSIGACTION act, old;
    memset(&act, 0, sizeof act);
    act.sa_flags = YOS_SA_RESETHAND;
    act.sa_handler = fn;
    if (yos_sigaction(sig, &act, &old) != 0 || (old.sa_flags & YOS_SA_SIGINFO))
        return YOS_SIG_NONE;
    return old.sa_handler;
}

int yos_sigprocmask(int how, const YOSSIGSET* set, YOSSIGSET* old) {
    lock();
    if (!g_mask_used) {
        /* entries nobody installed become "none"; installed handlers stay, and
         * 9 and 19, which nobody can install, keep their default action */
        g_mask_used = 1;
        for (int n = 0; n < NSIG_TABLE; n++)
            if (n != 9 && n != 19 && g_table[n].sa_handler == YOS_SIG_DFL &&
                g_table[n].sa_flags == 0)
                g_table[n].sa_handler = YOS_SIG_NONE;
        g_pending = 0;
        g_blocked = 0;
    }
    YOSSIGSET was = g_blocked;
    if (old)
        *old = was;
    if (!set) {
        unlock();
        return 0;
    }
    YOSSIGSET next;
    switch (how) {
    case YOS_SIG_BLOCK: next = was | *set; break;
    case YOS_SIG_SETMASK: next = *set; break;
    case YOS_SIG_UNBLOCK: next = was & ~*set; break;
    default: unlock(); return bad(22);
    }
    /* a pending signal leaving the blocked set stays pending: it is raised
     * again under the old set, and the next raise delivers it */
    YOSSIGSET leaving = was & ~next & g_pending;
    unlock();
    for (int n = 1; n < NSIG_TABLE; n++)
        if (leaving & BIT(n))
            deliver_one_pending();
    lock();
    g_blocked = next;
    unlock();
    return 0;
}

static const char* const kNames[32] = {
    "Zero signal", "Hangup", "Interrupt", "Quit", "Illegal instruction", "Trap",
    "Abort termination", "Bus error", "Floating-point exception", "Kill",
    "User-defined signal 1", "Segmentation violation", "User-defined signal 2", "Broken pipe",
    "Alarm clock", "Software termination signal", "Stack fault", "Child signal",
    "Continue signal", "Stop signal", "Terminal stop signal", "Background read",
    "Background write", "Urgent data signal", "CPU limit exceeded", "File size limit exceeded",
    "Virtual timer expired", "Profiling timer expired", "SIGWINCH", "Pollable event",
    "Power fault", "SIGUNUSED",
};

void yos_psignal(int sig, const char* text) {
    if (!text)
        text = "";
    if (sig >= 0 && sig <= 31)
        fprintf(stderr, "%s: %s\n", text, kNames[sig]);
    else
        fprintf(stderr, "%s: signal %d\n", text, sig);
    fflush(stderr);
}

/* ---- the bridge from the runtime's signals ---- */

static const struct {
    int runtime;
    int layer;
} kBridge[] = {{22, 6}, {8, 8}, {4, 4}, {2, 2}, {11, 11}, {15, 15}, {21, 3}};
#define NBRIDGE (sizeof kBridge / sizeof kBridge[0])

static void (*g_before[NBRIDGE])(int);
static int g_bridged;

static void bridge(int runtime) {
    for (size_t i = 0; i < NBRIDGE; i++)
        if (kBridge[i].runtime == runtime) {
            signal(runtime, bridge);
            yos_raise(kBridge[i].layer);
            return;
        }
}

void yos_signal_bridge_install(void) {
    if (g_bridged)
        return;
    for (size_t i = 0; i < NBRIDGE; i++)
        g_before[i] = signal(kBridge[i].runtime, bridge);
    g_bridged = 1;
}

void yos_signal_bridge_remove(void) {
    if (!g_bridged)
        return;
    for (size_t i = 0; i < NBRIDGE; i++)
        signal(kBridge[i].runtime, g_before[i] == SIG_ERR ? SIG_DFL : g_before[i]);
    g_bridged = 0;
}
