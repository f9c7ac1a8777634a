/* Start and stop of the layer, optional entry points, ids, process groups,
 * login names, limits, terminals, processes, kill emulation and pid files. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>

#include "ynet/ynet.h"
#include "yos/yos_proc.h"
#include "yos/yos_proc_internal.h"

/* Emulates POSIX-style process services on Win32: ids, groups, process lists, signals to other
   processes and pid files. Signalling by pid file reads the id, checks the program's path, then
   goes through yos_kill_any to a single process or to the children of one found in a system
   snapshot. User, group and process-group ids are plain numbers kept in statics, as are the
   looked-up entry points, and no lock guards them here. Many failures leave through a helper that
   sets errno and gives -1. */
static int bad(int number) {
    errno = number;
    return -1;
}

/* ---- optional entry points ---- */

typedef LONG(NTAPI* QueryInformationProcessFn)(HANDLE, int, void*, ULONG, ULONG*);
typedef LONG(NTAPI* OpenThreadNtFn)(HANDLE*, ACCESS_MASK, void*, void*);
typedef DWORD(WINAPI* GetProcessIdFn)(HANDLE);
typedef HANDLE(WINAPI* OpenThreadFn)(DWORD, BOOL, DWORD);

static struct {
    int loaded;
    QueryInformationProcessFn query_process;
    OpenThreadNtFn nt_open_thread;
    GetProcessIdFn get_process_id;
    OpenThreadFn open_thread;
} g_entry;

/* A non-zero hide_kernel32 leaves both kernel32 pointers null, which makes the callers below take
   their ntdll fallbacks. Calling it again with 0 looks them up once more. */
int yos_load_entry_points(int hide_kernel32) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (!ntdll)
        ntdll = LoadLibraryA("ntdll.dll");
    if (!kernel32)
        kernel32 = LoadLibraryA("kernel32.dll");
    /* Set before the checks, so a failed load is not repeated on each later use. */
    g_entry.loaded = 1;
    if (!ntdll || !kernel32)
        return -1;
    g_entry.query_process =
        (QueryInformationProcessFn)(void*)GetProcAddress(ntdll, "NtQueryInformationProcess");
    g_entry.nt_open_thread = (OpenThreadNtFn)(void*)GetProcAddress(ntdll, "NtOpenThread");
    g_entry.get_process_id =
        hide_kernel32 ? NULL : (GetProcessIdFn)(void*)GetProcAddress(kernel32, "GetProcessId");
    g_entry.open_thread =
        hide_kernel32 ? NULL : (OpenThreadFn)(void*)GetProcAddress(kernel32, "OpenThread");
    return 0;
}

static void entry_points(void) {
    if (!g_entry.loaded)
        yos_load_entry_points(0);
}

/* Uses GetProcessId when it was found, where an id of 0 means failure, and otherwise asks ntdll
   for the basic information. */
int yos_get_process_id(void* process) {
    entry_points();
    if (g_entry.get_process_id) {
        DWORD id = g_entry.get_process_id((HANDLE)process);
        return id ? (int)id : -1;
    }
    if (g_entry.query_process) {
        ULONG_PTR info[6] = {0}; /* the basic information: the id is its fifth word */
        ULONG got = 0;
        /* Native calls return a status, and zero or above means success. */
        if (g_entry.query_process((HANDLE)process, 0, info, sizeof info, &got) >= 0)
            return (int)info[4];
    }
    return -1;
}

void* yos_open_thread(unsigned long access, int inherit, unsigned long thread_id) {
    entry_points();
    if (g_entry.open_thread)
        return g_entry.open_thread(access, inherit ? TRUE : FALSE, thread_id);
    if (g_entry.nt_open_thread) {
        /* NtOpenThread reads this structure and the client id below by layout, so field order and
           types must stay as they are. The length field must hold the structure's own size. */
        struct {
            ULONG length;
            HANDLE root;
            void* name;
            ULONG attributes;
            void* security;
            void* qos;
        } attributes = {sizeof attributes, NULL, NULL, inherit ? 0x2u : 0u, NULL, NULL};
        struct {
            HANDLE process;
            HANDLE thread;
        } client = {NULL, (HANDLE)(ULONG_PTR)thread_id};
        /* Stays null unless the native call succeeds. The caller owns the handle from either route
           and has to close it. */
        HANDLE h = NULL;
        if (g_entry.nt_open_thread(&h, access, &attributes, &client) >= 0)
            return h;
    }
    return NULL;
}

/* ---- start and stop ---- */

int yos_init(void) {
    yos_signal_bridge_install();
    yos_load_entry_points(0);
    /* Only the network start decides the result; the outcome of loading the entry points is
       ignored, since their users cope with null pointers. */
    return ynet_startup(2, 0) == 0 ? 0 : -1;
}

int yos_fini(void) {
    /* Undoes yos_init in reverse order: network first, signal bridge last. */
    ynet_cleanup();
    yos_signal_bridge_remove();
    return 0;
}

int yos_get_page_size(void) { return yos_getpagesize(); }

int yos_not_supported(void) {
    errno = 40;
    return 0;
}

/* ---- ids ---- */

static int g_uid[2], g_gid[2]; /* real, effective */
static int g_pgrp;

/* These ids start at 0 and exist only as stored numbers; setting them changes no rights in
   Windows. */
int yos_getuid(void) { return g_uid[0]; }
int yos_geteuid(void) { return g_uid[1]; }
int yos_getgid(void) { return g_gid[0]; }
int yos_getegid(void) { return g_gid[1]; }

static int store_id(int* slot, int id) {
    /* -1 cannot be stored, because the paired setters below use it for "leave unchanged". */
    if (id == -1)
        return bad(22);
    *slot = id;
    return 0;
}

int yos_setuid(int id) { return store_id(&g_uid[0], id); }
int yos_seteuid(int id) { return store_id(&g_uid[1], id); }
int yos_setgid(int id) { return store_id(&g_gid[0], id); }
int yos_setegid(int id) { return store_id(&g_gid[1], id); }

static int store_pair(int* pair, int real, int effective) {
    /* Each half is set on its own: with the pair at 0, 0, a call with -1 and 5 leaves 0, 5. */
    if (real != -1)
        pair[0] = real;
    if (effective != -1)
        pair[1] = effective;
    return 0;
}

int yos_setreuid(int real, int effective) { return store_pair(g_uid, real, effective); }
int yos_setregid(int real, int effective) { return store_pair(g_gid, real, effective); }

int yos_getpgrp(void) {
    /* 0 means no group chosen yet, and the process's own id is then taken and kept. */
    if (!g_pgrp)
        g_pgrp = (int)GetCurrentProcessId();
    return g_pgrp;
}

int yos_reset_pgrp(void) {
    g_pgrp = (int)GetCurrentProcessId();
    return 0;
}

int yos_check_pgrp(int pid) {
    if (pid != (int)GetCurrentProcessId())
        return bad(95);
    yos_getpgrp();
    return 0;
}

int yos_setpgid(int pid, int group) {
    /* Only the calling process can be given a group here; another id fails with errno 95. */
    if (pid != (int)GetCurrentProcessId())
        return bad(95);
    /* Only the number is kept. Storing 0 makes the next yos_getpgrp fall back to the process's own
       id. */
    g_pgrp = group;
    return 0;
}

int yos_set_pgrp(int ignored, int group) {
    (void)ignored;
    g_pgrp = group;
    return 0;
}

/* ---- process snapshots ---- */

typedef int (*ProcessVisit)(const PROCESSENTRY32* entry, void* ctx); /* non-zero stops */

/* -1 with errno 1 (no snapshot) or 12 (empty), else 0 */
static int each_process(ProcessVisit visit, void* ctx) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return bad(1);
    PROCESSENTRY32 entry;
    /* The size must be filled in before the first call, or Process32First fails. */
    entry.dwSize = sizeof entry;
    if (!Process32First(snap, &entry)) {
        CloseHandle(snap);
        return bad(12);
    }
    do {
        if (visit(&entry, ctx))
            break;
    } while (Process32Next(snap, &entry));
    CloseHandle(snap);
    return 0;
}

static int find_parent(const PROCESSENTRY32* e, void* ctx) {
    if (e->th32ProcessID != GetCurrentProcessId())
        return 0;
    *(int*)ctx = (int)e->th32ParentProcessID;
    return 1;
}

int yos_getppid(void) {
    /* Stays -1 if the walk ends without meeting the calling process. */
    int parent = -1;
    if (each_process(find_parent, &parent) != 0)
        return -1;
    return parent;
}

/* State of one listing. A pid or parent of 0 means no filter on that field, and count is both the
   number stored and the next free index. */
typedef struct {
    int max, count, pid, parent;
    int* ids;
} ListCtx;

static int list_one(const PROCESSENTRY32* e, void* ctx) {
    ListCtx* c = (ListCtx*)ctx;
    /* Tested before storing, so ids never receives more than max entries; the non-zero return ends
       the walk. */
    if (c->count >= c->max)
        return 1;
    /* The caller is left out, so kill_children does not signal the process that runs it. */
    if (e->th32ProcessID == GetCurrentProcessId())
        return 0;
    if (c->pid && (int)e->th32ProcessID != c->pid)
        return 0;
    if (c->parent && (int)e->th32ParentProcessID != c->parent)
        return 0;
    c->ids[c->count++] = (int)e->th32ProcessID;
    return 0;
}

int yos_list_processes(int max, int* ids, int pid, int parent) {
    if (max <= 0 || !ids)
        return 0;
    /* The initialisers follow the field order: max, count, pid, parent, ids. Both filters apply
       together when both are non-zero. */
    ListCtx c = {max, 0, pid, parent, ids};
    if (each_process(list_one, &c) != 0)
        return -1;
    return c.count;
}

int yos_open_processes(int count, const int* ids, void** handles) {
    int opened = 0;
    for (int i = 0; ids && handles && i < count; i++) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, (DWORD)ids[i]);
        /* Handles are packed: with three ids of which the second cannot be opened, slots 0 and 1
           hold the first and third. handles[i] therefore need not belong to ids[i]. The caller
           releases them with yos_close_processes. */
        if (h)
            handles[opened++] = h;
    }
    return opened;
}

void yos_close_processes(int count, void** handles) {
    for (int i = 0; handles && i < count; i++)
        if (handles[i]) {
            CloseHandle((HANDLE)handles[i]);
            /* Nulling the slot keeps a second call on the same array from closing the handle
               again. */
            handles[i] = NULL;
        }
}

int yos_get_process_path(int pid, char* buf, size_t size) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, (DWORD)pid);
    if (snap == INVALID_HANDLE_VALUE)
        return bad(22);
    MODULEENTRY32 module;
    module.dwSize = sizeof module;
    int r = -1;
    /* The first module of a process is its executable, so its path is the program's path. */
    if (Module32First(snap, &module)) {
        size_t n = strlen(module.szExePath);
        /* The terminator needs a byte as well, so a path of n characters takes a size of at least
           n + 1; nothing is copied when it does not fit. */
        if (!buf || n >= size) {
            errno = 12;
        } else {
            memcpy(buf, module.szExePath, n + 1);
            r = 0;
        }
    }
    CloseHandle(snap);
    return r;
}

int yos_process_matches(int pid, const char* pattern) {
    char path[MAX_PATH];
    if (!pattern || yos_get_process_path(pid, path, sizeof path) != 0)
        return -1;
    /* With errno cleared, a path that was read but lacks the pattern gives -1 with errno 0. The
       match is a case-sensitive substring test. */
    errno = 0;
    return strstr(path, pattern) ? 0 : -1;
}

/* ---- kill emulation ---- */

/* a handle of a live process, or null */
static HANDLE open_live(int pid, DWORD access) {
    if (pid <= 0)
        return NULL;
    /* SYNCHRONIZE is always added because the wait below needs it, which lets
       yos_wait_process_exit pass an access of 0. */
    HANDLE h = OpenProcess(access | SYNCHRONIZE, FALSE, (DWORD)pid);
    /* An ended process can still be opened while someone holds a handle to it. Its object is then
       signalled, so only a zero-length wait that times out proves it is running. */
    if (h && WaitForSingleObject(h, 0) != WAIT_TIMEOUT) {
        CloseHandle(h);
        h = NULL;
    }
    return h;
}

int yos_kill(int pid, int sig) {
    if (sig < 0 || sig > 30)
        return bad(22);
    HANDLE h = open_live(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!h)
        return bad(3);
    CloseHandle(h);
    /* Signal 0 only asks whether the process is alive, which open_live has just answered. */
    if (sig == 0)
        return 0;
    /* The own process goes through the handler table and the blocked set instead of a console
       event or termination. */
    if (pid == (int)GetCurrentProcessId())
        return yos_raise(sig);
    switch (sig) {
    case 2: case 3: case 6: case 15:
        /* reaches a process-group leader on the same console only */
        if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, (DWORD)pid)) {
            yos_map_system_error(GetLastError());
            /* Makes sure the failure carries an errno even when the mapping leaves it at 0. */
            if (errno == 0)
                errno = 1;
            return -1;
        }
        return 0;
    case 9: {
        /* Opened anew because the handle used for the live check had no right to terminate. */
        HANDLE t = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)pid);
        BOOL done = t && TerminateProcess(t, 9);
        if (t)
            CloseHandle(t);
        return done ? 0 : bad(1);
    }
    default:
        return bad(40); /* nothing can carry it to another process */
    }
}

/* Joins the two halves of the creation time into one number that can be compared; 0 means the
   times could not be read. */
static ULONGLONG created(HANDLE h) {
    FILETIME c, e, k, u;
    if (!GetProcessTimes(h, &c, &e, &k, &u))
        return 0;
    return ((ULONGLONG)c.dwHighDateTime << 32) | c.dwLowDateTime;
}

/* Signals the children of process parent.  Windows reuses the id of a process
 * that ended, so a process counts as a child only when the parent still runs
 * and it was started after the parent. */
static int kill_children(int parent, int sig) {
    HANDLE p = open_live(parent, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!p)
        return bad(3);
    ULONGLONG parent_start = created(p);
    CloseHandle(p);
    /* At most 64 children are signalled in one call, and only direct ones, since the list is
       filtered by parent id. */
    int ids[64];
    int n = yos_list_processes(64, ids, 0, parent);
    int signalled = 0;
    for (int i = 0; i < n; i++) {
        HANDLE c = open_live(ids[i], PROCESS_QUERY_LIMITED_INFORMATION);
        if (!c)
            continue;
        ULONGLONG child_start = created(c);
        CloseHandle(c);
        /* If id 500 was reused by a process started at time 200, a process started at 100 that
           still names 500 as its parent is passed over. A child whose time reads as 0 is passed
           over too, and so is every child when the parent's time is unknown. */
        if (!parent_start || child_start < parent_start)
            continue;
        yos_kill(ids[i], sig);
        /* Counts children that qualified, whatever yos_kill returned for them; with none, the call
           fails with errno 3. */
        signalled++;
    }
    return signalled ? 0 : bad(3);
}

int yos_kill_any(int pid, int sig) {
    if (pid > 0)
        return yos_kill(pid, sig);
    /* -1 is taken here together with 0, so it means the caller's group and does not reach the line
       below as process 1. Any other negative pid names the parent by its absolute value. */
    if (pid == 0 || pid == -1)
        return kill_children(yos_getpgrp(), sig);
    return kill_children(-pid, sig);
}

int yos_killpg(int group, int sig) {
    if (group < 0)
        group = -group;
    if (group == 0)
        group = yos_getpgrp(); /* the caller's own group, never its parent's children */
    return kill_children(group, sig);
}

int yos_wait_process_exit(int pid, int seconds) {
    HANDLE h = open_live(pid, 0);
    /* A process that is not running, or cannot be opened, counts as finished. */
    if (!h)
        return 0;
    /* Zero or negative seconds only poll: the answer comes at once, with errno 110 if the process
       still runs. */
    DWORD ms = seconds <= 0 ? 0 : (DWORD)seconds * 1000u;
    DWORD r = WaitForSingleObject(h, ms);
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : bad(110);
}

/* ---- pid files ---- */

int yos_write_pid_file(const char* path) {
    FILE* f = path ? fopen(path, "wt") : NULL;
    if (!f)
        return -1;
    int ok = fprintf(f, "%d\n", (int)GetCurrentProcessId()) > 0;
    /* Buffered text may reach the file only at the close, so a failed close makes the write a
       failure. */
    if (fclose(f) != 0)
        ok = 0;
    return ok ? 0 : -1;
}

int yos_read_pid_file(const char* path) {
    FILE* f = path ? fopen(path, "rt") : NULL;
    if (!f)
        return -1;
    int pid = -1;
    /* A missing file and one without a leading number both give -1, and the value is not
       range-checked here. */
    if (fscanf(f, "%d", &pid) != 1)
        pid = -1;
    fclose(f);
    return pid;
}

int yos_signal_pid_file(const char* path, const char* pattern, int sig, int* pid) {
    int id = yos_read_pid_file(path);
    /* only a real process: 0 and negative ids would name process groups */
    if (id <= 0)
        return bad(22);
    /* The id may since have passed to an unrelated program, so its path has to contain the pattern
       before anything is signalled. */
    if (yos_process_matches(id, pattern) != 0)
        return bad(22);
    /* Written only after the checks pass, so yos_stop_pid_file can read an untouched 0 as "nothing
       matched". */
    if (pid)
        *pid = id;
    return yos_kill_any(id, sig);
}

int yos_stop_pid_file(const char* path, const char* pattern, int seconds) {
    int pid = 0;
    if (yos_signal_pid_file(path, pattern, 3, &pid) != 0) {
        /* A pid of 0 means no process was identified, and errno 3 that it ended before the signal;
           both count as stopped. */
        if (pid == 0 || errno == 3)
            return 0; /* no pid file, no such process, or gone */
        return -1;
    }
    return yos_wait_process_exit(pid, seconds);
}

/* ---- login names ---- */

const char* yos_get_login_name(void) { return getenv("USERNAME"); }

int yos_get_login_name_r(char* buf, size_t size) {
    const char* name = yos_get_login_name();
    if (!name)
        return bad(40);
    size_t n = strlen(name);
    if (!buf || n >= size)
        return bad(12);
    memcpy(buf, name, n + 1);
    return 0;
}

/* buf must hold 9 bytes: eight characters and the terminator. A longer name gives null, not a
   shortened one. */
char* yos_cuserid(char* buf) { return buf && yos_get_login_name_r(buf, 9) == 0 ? buf : NULL; }

/* ---- limits and terminals ---- */

long yos_sysconf(int name) {
    /* Indexed by name - 1, so name 2 gives 64. Some entries are -1 themselves; only an unknown
       name also sets errno to 22. */
    static const long values[] = {65535, 64, 1000, -1, 0, 255, -1, 20, 3, 199009};
    if (name < 1 || name > 10)
        return bad(22);
    return values[name - 1];
}

long yos_pathconf(const char* path_ignored, int name) {
    (void)path_ignored;
    static const long values[] = {0, 1, 126, 126, 12, 0, 260, 512, -1};
    if (name < 1 || name > 9)
        return bad(22);
    return values[name - 1];
}

long yos_fpathconf(int fd_ignored, int name) {
    (void)fd_ignored;
    return yos_pathconf(NULL, name);
}

const char* yos_ttyname(int fd) {
    /* The answer depends on the number alone; whether the descriptor is redirected is not checked. */
    switch (fd) {
    case 0: return "CONIN$";
    case 1: case 2: return "CONOUT$";
    default: errno = 25; return NULL;
    }
}

int yos_ttyname_r(int fd, char* buf, size_t size) {
    const char* name = yos_ttyname(fd);
    if (!name)
        return -1;
    size_t n = strlen(name);
    /* "CONIN$" has 6 characters and so needs a size of at least 7. */
    if (!buf || n >= size)
        return bad(34);
    memcpy(buf, name, n + 1);
    return 0;
}
