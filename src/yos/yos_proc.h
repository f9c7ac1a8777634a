/*
 * yos process services: start and stop of the layer, stored user and group
 * ids, process groups and lists, login names, sysconf-style limits, terminal
 * names, signals with handlers, a blocked mask and pending signals, interval
 * timers, symbolic links stored as shell-link files, and pid files.
 *
 * These live in the library lw_yos_proc (it starts the socket library, and
 * uses multimedia timers and COM), apart from the core OS layer.
 * Failures return -1 (or null, or 0 where stated) with errno set to the
 * layer's numbers (see yos/yos.h).
 */
#ifndef LW_YOS_YOS_PROC_H
#define LW_YOS_YOS_PROC_H

#include <stddef.h>
#include <stdint.h>

#include "yos/yos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start and stop ---- */

/* installs the bridge from the runtime's signals (2, 4, 8, 11, 15, 21, 22)
 * to the layer's (2, 4, 8, 11, 15, 3, 6), looks up the optional system entry
 * points and starts the socket library (2.0); 0, or -1 when that fails */
int yos_init(void);
/* releases the socket library and the bridge; 0 */
int yos_fini(void);

/* the process id of a process handle; -1 when it cannot be found */
int yos_get_process_id(void* process);
/* a thread handle (OpenThread, else NtOpenThread), or null */
void* yos_open_thread(unsigned long access, int inherit, unsigned long thread_id);

/* the second entry point of the system's page size */
int yos_get_page_size(void);
/* sets errno 40 (not available) and returns 0 */
int yos_not_supported(void);

/* ---- ids (process-wide, start at 0) ---- */

int yos_getuid(void);
int yos_geteuid(void);
int yos_getgid(void);
int yos_getegid(void);
int yos_setuid(int id); /* -1 with errno 22 for -1, else 0 */
int yos_seteuid(int id);
int yos_setgid(int id);
int yos_setegid(int id);
int yos_setreuid(int real, int effective); /* stores each that is not -1 */
int yos_setregid(int real, int effective);

/* the remembered process group: the current process id on first use */
int yos_getpgrp(void);
int yos_reset_pgrp(void);
int yos_check_pgrp(int pid);           /* 0 for the current process, else -1/95 */
int yos_setpgid(int pid, int group);   /* the current process only, else -1/95 */
int yos_set_pgrp(int ignored, int group);
/* the parent's id from a process snapshot; -1 with errno 1 (no snapshot),
 * 12 (empty snapshot), or -1 when the current process is not listed */
int yos_getppid(void);

/* the environment's USERNAME (never a proof of identity), or null */
const char* yos_get_login_name(void);
int yos_get_login_name_r(char* buf, size_t size); /* -1/40 unset, -1/12 too small */
char* yos_cuserid(char* buf);                     /* 9 bytes; buf or null */

/* ---- limits and terminals ---- */

long yos_sysconf(int name);
long yos_pathconf(const char* path_ignored, int name);
long yos_fpathconf(int fd_ignored, int name);
/* "CONIN$" for 0, "CONOUT$" for 1 and 2; else null with errno 25 */
const char* yos_ttyname(int fd);
int yos_ttyname_r(int fd, char* buf, size_t size); /* -1/34 too small, -1/25 */

/* ---- processes ---- */

/* ids of running processes other than the current one matching pid and
 * parent (0 matches all), at most max; -1 with errno 1 or 12 */
int yos_list_processes(int max, int* ids, int pid, int parent);
int yos_open_processes(int count, const int* ids, void** handles); /* number opened */
void yos_close_processes(int count, void** handles);
/* the executable path of the process's first module; -1/22 no module
 * snapshot, -1 none, -1/12 buffer too small */
int yos_get_process_path(int pid, char* buf, size_t size);
int yos_process_matches(int pid, const char* pattern); /* 0 when the path contains it */
/* signal 0 tests that the process exists (-1/3); the current process raises
 * the signal; another gets a console break event for 2, 3, 6 and 15, is
 * terminated with exit code 9 for 9; any other signal cannot reach another
 * process: -1/40 */
int yos_kill(int pid, int sig);
/* pid > 0: yos_kill; 0 and -1: the children of the remembered process group;
 * below -1: the children of process -pid (only processes started after it);
 * none: -1/3 */
int yos_kill_any(int pid, int sig);
/* the children of group (negated when negative; 0: the remembered group) */
int yos_killpg(int group, int sig);
/* 0 once the process is gone, -1/110 after seconds */
int yos_wait_process_exit(int pid, int seconds);

int yos_write_pid_file(const char* path); /* "%d\n" */
int yos_read_pid_file(const char* path);  /* the id or -1 */
/* sends sig to the pid of the file when its executable path contains
 * pattern; -1/22 without a positive pid or a matching process */
int yos_signal_pid_file(const char* path, const char* pattern, int sig, int* pid);
/* signal 3, then waits up to seconds for the exit; 0 when there is nothing
 * to stop or it stopped */
int yos_stop_pid_file(const char* path, const char* pattern, int seconds);

/* ---- signals (1 to 30; sets are bit n for signal n) ---- */

typedef uint32_t YOSSIGSET;
typedef void (*YOSSIGHANDLER)(int sig);
typedef void (*YOSSIGACTIONFN)(int sig, void* info, void* context);

#define YOS_SIG_NONE ((YOSSIGHANDLER)(intptr_t)-1) /* nothing installed */
#define YOS_SIG_DFL  ((YOSSIGHANDLER)0)            /* ends the process with code sig */
#define YOS_SIG_IGN  ((YOSSIGHANDLER)1)

#define YOS_SA_SIGINFO   0x4u        /* call the three-argument form */
#define YOS_SA_RESETHAND 0x80000000u /* back to the default before the call */

typedef struct tagYOSSigaction {
    uint32_t sa_flags;
    YOSSIGHANDLER sa_handler; /* a YOSSIGACTIONFN with YOS_SA_SIGINFO */
    YOSSIGSET sa_mask;        /* the blocked set while the handler runs */
    uint32_t reserved[2];
} YOSSIGACTION;

#define YOS_SIG_BLOCK   1
#define YOS_SIG_SETMASK 2
#define YOS_SIG_UNBLOCK 3

int yos_sigemptyset(YOSSIGSET* set);
int yos_sigfillset(YOSSIGSET* set);
int yos_sigaddset(YOSSIGSET* set, int n); /* n 0 to 31, else -1/22 */
int yos_sigdelset(YOSSIGSET* set, int n);
int yos_sigismember(const YOSSIGSET* set, int n);
int yos_sigpending(YOSSIGSET* set); /* -1/14 for null */
/* signals 1 to 30 but 9 and 19 */
int yos_sigaction(int sig, const YOSSIGACTION* act, YOSSIGACTION* old);
/* installs fn with YOS_SA_RESETHAND; the old handler, or YOS_SIG_NONE */
YOSSIGHANDLER yos_signal(int sig, YOSSIGHANDLER fn);
/* delivers the lowest pending signal that is not blocked, then sig (pending
 * when it is blocked); -1/22 for a bad signal or one without a handler */
int yos_raise(int sig);
int yos_sigprocmask(int how, const YOSSIGSET* set, YOSSIGSET* old);
void yos_psignal(int sig, const char* text); /* "text: name\n" to stderr */

/* ---- interval timers (slots 0 real, 1 virtual, 2 profiling) ---- */

typedef struct tagYOSItimerval {
    YOSTIMEVAL it_interval;
    YOSTIMEVAL it_value;
} YOSITIMERVAL;

/* a value of 0 disarms; else the first expiry after the value, then every
 * interval (none when it is 0); each raises 14, 26 or 27 */
int yos_setitimer(int slot, const YOSITIMERVAL* value, YOSITIMERVAL* old);
int yos_getitimer(int slot, YOSITIMERVAL* value);
unsigned int yos_alarm(unsigned int seconds);

/* ---- links: shell-link files named link + ".lnk" ---- */

/* 1, or 0 with errno 38 (too long), 116 (no shell link) or the COM error */
int yos_make_shortcut(const char* target, const char* link);
int yos_symlink(const char* target, const char* link); /* 0 or -1 */
int yos_link(const char* target, const char* link);
/* path (a buffer of at least 260 bytes) is replaced by the link's target: 1;
 * 0 with errno 22 when it is not a shell link or names a directory */
int yos_resolve_shortcut(char* path);
/* resolves until the path is no link; more than 10 levels: -1/40 */
int yos_resolve_links(char* path);
/* the fully resolved target's length; -1/22 not a link, -1/38 too long */
int yos_readlink(const char* path, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
