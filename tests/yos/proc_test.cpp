// Process services: ids, limits, terminals, signals, interval timers, processes
// and kill emulation, pid files and shell links.  Default actions, fresh signal
// tables and other processes run in copies of this program started with a role.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "yos/yos_proc.h"
#include "yos/yos_proc_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change of the system time cannot disturb the timing checks.
// The result is cut to whole milliseconds.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The child processes are copies of this program, so this name is also the pattern that
// yos_process_matches and yos_signal_pid_file have to accept for them.
std::string ExeName() {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    return yos_basename(exe);
}

// ---- handlers recording what they were called with ----

std::atomic<int> g_calls[32];
// Holds the first 16 signal numbers in the order they were counted. g_order_n goes on past 16, so
// it is a count and not a bound for reading this array.
std::atomic<int> g_order[16];
std::atomic<int> g_order_n{0};
std::atomic<int> g_depth{0}, g_max_depth{0};
// Plain variables are enough for these three: the tests read them on the thread that raised the
// signal, after yos_raise has returned. g_info_context starts non-null, so a null found later
// proves that WithInfo stored it.
YOSSIGSET g_blocked_inside = 0;
int g_info_word = -1;
void* g_info_context = reinterpret_cast<void*>(1);

// The entries of g_order keep their old values, so read only those below g_order_n. The g_info_
// variables, g_blocked_inside and g_mostInside are not reset either; a test that needs a fresh
// value sets it itself.
void Reset() {
    for (auto& c : g_calls)
        c = 0;
    g_order_n = 0;
    g_depth = g_max_depth = 0;
}

// The post-increment gives each call its own slot, so handlers on several threads do not write to
// the same entry. The mask keeps the index within the 32 counters, and calls past the 16th are
// counted but not stored.
void Count(int n) {
    g_calls[n & 31]++;
    int at = g_order_n++;
    if (at < 16)
        g_order[at] = n;
}

void Counting(int n) { Count(n); }

// Must be installed with YOS_SA_SIGINFO, because its type is cast to YOSSIGHANDLER and only the
// flag tells the library to pass three arguments. The first int behind info is expected to be the
// signal number.
void WithInfo(int n, void* info, void* context) {
    Count(n);
    g_info_word = static_cast<int*>(info)[0];
    g_info_context = context;
}

// records the blocked set it runs with and raises its own signal once more
void Reentering(int n) {
    // The depth is 1 for a single run. If the raise below entered the handler again, the nested
    // call would see 2 and g_max_depth would keep it.
    int depth = ++g_depth;
    if (depth > g_max_depth)
        g_max_depth = depth;
    Count(n);
    yos_sigprocmask(YOS_SIG_BLOCK, nullptr, &g_blocked_inside);
    // Only the first call raises again. Without this condition each delivery would leave another
    // one pending, and the test could never reach an empty pending set.
    if (g_calls[n] == 1)
        yos_raise(n);
    --g_depth;
}

YOSSIGACTION Action(YOSSIGHANDLER h, uint32_t flags = 0, YOSSIGSET mask = 0) {
    YOSSIGACTION a = {};
    a.sa_handler = h;
    a.sa_flags = flags;
    a.sa_mask = mask;
    return a;
}

// The assertion ends only this helper, not the test that called it. A failed install is reported
// with its signal number, and the test runs on.
void Install(int sig, YOSSIGHANDLER h, uint32_t flags = 0, YOSSIGSET mask = 0) {
    YOSSIGACTION a = Action(h, flags, mask);
    ASSERT_EQ(0, yos_sigaction(sig, &a, nullptr)) << sig;
}

// ---- roles of the child process ----

int RoleSleep(int, char**) {
    // The limit of a minute lets a copy end by itself when a failed test does not kill it.
    Sleep(60000);
    return 0;
}

// raise-default SIG: the default action ends the process with the signal
int RoleRaiseDefault(int argc, char** argv) {
    // If the default action works, the exit code is the signal number and the next line is not
    // reached. An exit code of 0 therefore means that the raise returned.
    yos_raise(argc > 0 ? atoi(argv[0]) : 15);
    return 0;
}

// raise-twice: a handler installed by yos_signal is reset after its first call
int RoleRaiseTwice(int, char**) {
    // The first raise calls Counting and puts the default back, so the second one ends the process
    // with exit code 10. Codes 1 and 2 tell which of the two steps went wrong.
    yos_signal(10, Counting);
    yos_raise(10);
    if (g_calls[10] != 1)
        return 1;
    yos_raise(10);
    return 2;
}

// first-mask: the first mask operation keeps installed handlers; the others
// become "none", whose raise fails with 22, but 9 still ends the process
int RoleFirstMask(int, char**) {
    // The handler has to be in place before the first mask operation, since the point is that it
    // survives that operation. Signal 12 is left without one, to show the other outcome.
    Install(10, Counting);
    YOSSIGSET none = 0;
    if (yos_sigprocmask(YOS_SIG_BLOCK, &none, nullptr) != 0)
        return 1;
    if (yos_raise(10) != 0 || g_calls[10] != 1)
        return 2;
    errno = 0;
    if (yos_raise(12) != -1 || errno != 22)
        return 3;
    // Success is exit code 9 from the signal itself. Codes 1 to 4 name the step that failed, with
    // 4 meaning that signal 9 did not end the process.
    yos_raise(9);
    return 4;
}

// ppid PID: the parent process is PID
int RolePpid(int argc, char** argv) { return argc > 0 && yos_getppid() == atoi(argv[0]) ? 0 : 1; }

// pidfile PATH: writes its pid file, then sleeps
int RolePidFile(int argc, char** argv) {
    // The file is written before the sleep, so a test that finds a pid in it can still signal a
    // living process.
    if (argc < 1 || yos_write_pid_file(argv[0]) != 0)
        return 1;
    Sleep(60000);
    return 0;
}

// orphan PATH: starts a sleeping copy, writes its pid to PATH and ends
int RoleOrphan(int argc, char** argv) {
    if (argc < 1)
        return 1;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    // The path is quoted because it may contain spaces. The command line is kept in a string
    // because CreateProcessA takes a non-const pointer to it.
    std::string line = std::string("\"") + exe + "\" --role sleep";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 2;
    FILE* f = fopen(argv[0], "w");
    if (!f)
        return 3;
    fprintf(f, "%lu\n", pi.dwProcessId);
    fclose(f);
    // Closing the handles does not end the sleeping copy. It lives on after this process returns,
    // which is what makes it an orphan.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

// Maps the first string a test gives to SelfChild or RunSelf to the function that runs in the
// copy. A new role has to be entered here, and main passes the entry count along.
const SelfRole kRoles[] = {
    {"sleep", RoleSleep},       {"raise-default", RoleRaiseDefault},
    {"raise-twice", RoleRaiseTwice}, {"first-mask", RoleFirstMask},
    {"ppid", RolePpid},         {"pidfile", RolePidFile},
    {"orphan", RoleOrphan},
};

// ---- start, entry points, ids, limits, terminals ----

TEST(ProcStart, InitBridgesTheRuntimesSignals) {
    // Has to come before the raise calls below: they go to the C runtime and reach the handlers in
    // the yos table only through the bridge set up here.
    ASSERT_EQ(0, yos_init());
    Reset();
    for (int sig : {15, 3, 6})
        Install(sig, Counting);
    raise(SIGTERM);
    raise(SIGBREAK);
    raise(SIGABRT);
    EXPECT_EQ(1, g_calls[15].load());
    EXPECT_EQ(1, g_calls[3].load());  // from the runtime's 21
    EXPECT_EQ(1, g_calls[6].load());  // from the runtime's 22
    // The runtime puts a signal back to its default before it calls the handler. The bridge must
    // therefore register itself again, or this second raise would end the test program.
    raise(SIGTERM);                   // the bridge stays installed
    EXPECT_EQ(2, g_calls[15].load());
    EXPECT_EQ(0, yos_fini());
    for (int sig : {15, 3, 6})
        Install(sig, YOS_SIG_DFL);
}

TEST(ProcStart, EntryPointsWithAndWithoutKernel32) {
    SelfChild child({"sleep"});
    ASSERT_TRUE(child.started());
    // The same checks run with both values of hide, so either way of getting the entry points must
    // give the same answers and the same failures.
    for (int hide : {0, 1}) {
        ASSERT_EQ(0, yos_load_entry_points(hide));
        EXPECT_EQ(static_cast<int>(child.pid()), yos_get_process_id(child.process())) << hide;
        EXPECT_EQ(static_cast<int>(GetCurrentProcessId()), yos_get_process_id(GetCurrentProcess()));
        HANDLE t = yos_open_thread(THREAD_QUERY_INFORMATION, 0, GetCurrentThreadId());
        ASSERT_NE(nullptr, t) << hide;
        EXPECT_EQ(GetCurrentThreadId(), GetThreadId(t));
        CloseHandle(t);
        // No living thread is expected to have an id this high, so the open has to fail with null.
        EXPECT_EQ(nullptr, yos_open_thread(THREAD_QUERY_INFORMATION, 0, 0x7FFFFFF0)) << hide;
        EXPECT_EQ(-1, yos_get_process_id(nullptr)) << hide;
    }
    // The loaded entry points outlive this test, so the normal ones are put back for the tests
    // that follow.
    yos_load_entry_points(0);
    TerminateProcess(child.process(), 0);
}

TEST(ProcStart, PageSizeAndNotSupported) {
    EXPECT_EQ(yos_getpagesize(), yos_get_page_size());
    errno = 0;
    // The call returns 0 and still sets errno to 40, so its return value alone does not show the
    // refusal.
    EXPECT_EQ(0, yos_not_supported());
    EXPECT_EQ(40, errno);
}

TEST(ProcIds, StoredIdsAndGroups) {
    // These checks need ids that no earlier test has changed, which is why the test sets all four
    // back to 0 further down.
    EXPECT_EQ(0, yos_getuid());
    EXPECT_EQ(0, yos_getegid());
    errno = 0;
    // The id -1 is refused here because in yos_setreuid and yos_setregid it means "keep this one".
    EXPECT_EQ(-1, yos_setuid(-1));
    EXPECT_EQ(22, errno);
    EXPECT_EQ(0, yos_setuid(7));
    EXPECT_EQ(0, yos_seteuid(8));
    EXPECT_EQ(0, yos_setgid(9));
    EXPECT_EQ(0, yos_setegid(10));
    EXPECT_EQ(0, yos_setreuid(-1, 11));  // -1 keeps the real id
    EXPECT_EQ(0, yos_setregid(12, -1));
    // The user ids went from 7/8 to 7/11, as the -1 kept the real one. The group ids went from
    // 9/10 to 12/10, as the -1 kept the effective one.
    EXPECT_EQ(7, yos_getuid());
    EXPECT_EQ(11, yos_geteuid());
    EXPECT_EQ(12, yos_getgid());
    EXPECT_EQ(10, yos_getegid());
    yos_setreuid(0, 0);
    yos_setregid(0, 0);

    int self = static_cast<int>(GetCurrentProcessId());
    EXPECT_EQ(self, yos_getpgrp());
    EXPECT_EQ(0, yos_setpgid(self, 4242));
    EXPECT_EQ(4242, yos_getpgrp());
    // Takes a process id, not a group: the group is 4242 by now, yet the own process id is still
    // accepted.
    EXPECT_EQ(0, yos_check_pgrp(self));
    errno = 0;
    // Windows process ids are multiples of 4, so self + 4 is a well-formed id of another process.
    // Only the calling process can be asked about or changed; others give 95.
    EXPECT_EQ(-1, yos_check_pgrp(self + 4));
    EXPECT_EQ(95, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_setpgid(self + 4, 1));
    EXPECT_EQ(95, errno);
    // Process id 0 stands for the calling process.
    EXPECT_EQ(0, yos_set_pgrp(0, 77));
    EXPECT_EQ(77, yos_getpgrp());
    EXPECT_EQ(0, yos_reset_pgrp());
    EXPECT_EQ(self, yos_getpgrp());
}

TEST(ProcIds, LoginNames) {
    char before[256] = "";
    // A result of 0 means that there was no value to save, and the variable then stays removed at
    // the end of the test.
    DWORD had = GetEnvironmentVariableA("USERNAME", before, sizeof before);
    char buf[32];
    // _putenv_s changes the runtime's environment and that of the process, so the new name is seen
    // whichever of the two the library reads.
    _putenv_s("USERNAME", "abcdefgh");
    EXPECT_STREQ("abcdefgh", yos_get_login_name());
    // Eight characters and the NUL need exactly 9 bytes. With 8 bytes the call below fails with 12
    // instead of cutting the name short.
    EXPECT_EQ(0, yos_get_login_name_r(buf, 9));
    EXPECT_STREQ("abcdefgh", buf);
    errno = 0;
    EXPECT_EQ(-1, yos_get_login_name_r(buf, 8));
    EXPECT_EQ(12, errno);
    EXPECT_EQ(buf, yos_cuserid(buf));
    _putenv_s("USERNAME", "abcdefghi");  // one too long for yos_cuserid's 9 bytes
    EXPECT_EQ(nullptr, yos_cuserid(buf));
    // Nothing after the equals sign removes the variable, so this is the case of no login name at
    // all.
    _putenv("USERNAME=");
    EXPECT_EQ(nullptr, yos_get_login_name());
    errno = 0;
    EXPECT_EQ(-1, yos_get_login_name_r(buf, sizeof buf));
    EXPECT_EQ(40, errno);
    if (had)
        _putenv_s("USERNAME", before);
}

TEST(ProcLimits, SysconfAndPathconf) {
    // The entry at index i is the answer for name i + 1. The -1 for names 4 and 7 is an expected
    // answer, so errno is checked only for the unknown names further down.
    const long sysconf[] = {65535, 64, 1000, -1, 0, 255, -1, 20, 3, 199009};
    for (int name = 1; name <= 10; name++)
        EXPECT_EQ(sysconf[name - 1], yos_sysconf(name)) << name;
    const long pathconf[] = {0, 1, 126, 126, 12, 0, 260, 512, -1};
    for (int name = 1; name <= 9; name++) {
        // The path and the descriptor make no difference here: both calls must give the same value
        // for a name.
        EXPECT_EQ(pathconf[name - 1], yos_pathconf("C:\\", name)) << name;
        EXPECT_EQ(pathconf[name - 1], yos_fpathconf(1, name)) << name;
    }
    for (int name : {0, 11, -1}) {
        errno = 0;
        EXPECT_EQ(-1, yos_sysconf(name));
        EXPECT_EQ(22, errno);
    }
    for (int name : {0, 10}) {
        errno = 0;
        EXPECT_EQ(-1, yos_pathconf(nullptr, name));
        EXPECT_EQ(22, errno);
        errno = 0;
        EXPECT_EQ(-1, yos_fpathconf(0, name));
        EXPECT_EQ(22, errno);
    }
}

TEST(ProcLimits, TerminalNames) {
    const struct {
        int fd;
        const char* name;
    } cases[] = {{0, "CONIN$"}, {1, "CONOUT$"}, {2, "CONOUT$"}, {3, nullptr}, {-1, nullptr}, {5, nullptr}};
    for (const auto& c : cases) {
        // Cleared for each case, so that the 25 checked below cannot be left over from an earlier
        // descriptor.
        errno = 0;
        const char* got = yos_ttyname(c.fd);
        char buf[16] = "";
        int r = yos_ttyname_r(c.fd, buf, sizeof buf);
        if (c.name) {
            EXPECT_STREQ(c.name, got);
            EXPECT_EQ(0, r);
            EXPECT_STREQ(c.name, buf);
        } else {
            EXPECT_EQ(nullptr, got) << c.fd;
            EXPECT_EQ(-1, r);
            EXPECT_EQ(25, errno) << c.fd;
        }
    }
    char buf[8];
    errno = 0;
    // "CONOUT$" has 7 characters and needs 8 bytes with its NUL. A size of 7 fails with 34 and a
    // size of 8 just fits.
    EXPECT_EQ(-1, yos_ttyname_r(1, buf, 7));
    EXPECT_EQ(34, errno);
    EXPECT_EQ(0, yos_ttyname_r(1, buf, 8));
    EXPECT_STREQ("CONOUT$", buf);
}

// ---- signals ----

TEST(Signals, Sets) {
    // Starts with some bits set, so that the 0 below proves the call cleared them.
    YOSSIGSET s = 0x1234;
    EXPECT_EQ(0, yos_sigemptyset(&s));
    EXPECT_EQ(0u, s);
    // Signal n is bit n of the set: 31 gives 0x80000000, and adding 0 sets the lowest bit.
    EXPECT_EQ(0, yos_sigaddset(&s, 31));
    EXPECT_EQ(0x80000000u, s);
    EXPECT_EQ(0, yos_sigaddset(&s, 0));
    EXPECT_EQ(1, yos_sigismember(&s, 31));
    EXPECT_EQ(1, yos_sigismember(&s, 0));
    EXPECT_EQ(0, yos_sigismember(&s, 5));
    // Asking about a number out of range answers "not a member" without an error, while adding or
    // deleting such a number fails.
    EXPECT_EQ(0, yos_sigismember(&s, 40));
    EXPECT_EQ(0, yos_sigismember(&s, -1));
    EXPECT_EQ(0, yos_sigdelset(&s, 31));
    EXPECT_EQ(1u, s);
    EXPECT_EQ(0, yos_sigfillset(&s));
    EXPECT_EQ(0xFFFFFFFFu, s);
    // The calls in the braces run from left to right before the loop starts, so yos_sigpending is
    // the last and its 14 is what errno holds afterwards.
    const struct {
        int r;
        int err;
    } bad[] = {
        {yos_sigaddset(&s, 32), 22},      {yos_sigaddset(&s, -1), 22}, {yos_sigdelset(&s, 32), 22},
        {yos_sigaddset(nullptr, 1), 22},  {yos_sigemptyset(nullptr), 22},
        {yos_sigfillset(nullptr), 22},    {yos_sigismember(nullptr, 1), 22},
        {yos_sigpending(nullptr), 14},
    };
    for (const auto& b : bad)
        EXPECT_EQ(-1, b.r);
    // errno holds the last one's number
    EXPECT_EQ(14, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_sigaddset(&s, 32));
    EXPECT_EQ(22, errno);
}

TEST(Signals, SignalNames) {
    char path[MAX_PATH];
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // The 0 makes this call create the file as well, so the _open below needs no flag for creating
    // it.
    GetTempFileNameA(dir, "sig", 0, path);
    // Pushes out text that is still buffered, or it would end up in the file and spoil the
    // comparison.
    fflush(stderr);
    int saved = _dup(2);
    // Binary mode goes along with the descriptor through _dup2, so "\n" is not written as "\r\n".
    // The open is checked before stderr is redirected, so that a failure message still reaches the
    // real one.
    int fd = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
    ASSERT_GE(fd, 0);
    _dup2(fd, 2);
    yos_psignal(0, "x");
    yos_psignal(14, "timer");
    yos_psignal(26, "v");
    yos_psignal(28, "w");
    yos_psignal(31, "u");
    yos_psignal(32, "big");
    yos_psignal(-1, "neg");
    // The buffer has to be emptied while descriptor 2 still points at the file. After the next
    // line the text would go to the real stderr.
    fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    _close(fd);
    EXPECT_EQ(
        "x: Zero signal\n"
        "timer: Alarm clock\n"
        "v: Virtual timer expired\n"
        "w: SIGWINCH\n"
        "u: SIGUNUSED\n"
        "big: signal 32\n"
        "neg: signal -1\n",
        lwtest::ReadFileText(path));
    DeleteFileA(path);
}

TEST(Signals, ActionsAndHandlers) {
    YOSSIGACTION a = Action(Counting);
    // These numbers cannot get a handler. 9 is among them, which fits the first-mask role, where
    // it ends the process whatever else is installed.
    for (int sig : {0, 9, 19, 31, -1}) {
        errno = 0;
        EXPECT_EQ(-1, yos_sigaction(sig, &a, nullptr)) << sig;
        EXPECT_EQ(22, errno) << sig;
    }
    errno = 0;
    EXPECT_EQ(-1, yos_raise(31));
    EXPECT_EQ(22, errno);
    // yos_signal returns a handler, so it reports failure with YOS_SIG_NONE and not with -1.
    EXPECT_EQ(YOS_SIG_NONE, yos_signal(9, Counting));

    Reset();
    Install(10, Counting);
    EXPECT_EQ(0, yos_raise(10));
    EXPECT_EQ(0, yos_raise(10));  // no reset without the flag
    EXPECT_EQ(2, g_calls[10].load());

    Install(12, reinterpret_cast<YOSSIGHANDLER>(WithInfo), YOS_SA_SIGINFO);
    EXPECT_EQ(0, yos_raise(12));
    EXPECT_EQ(1, g_calls[12].load());
    EXPECT_EQ(12, g_info_word);
    EXPECT_EQ(nullptr, g_info_context);
    // the old entry had the three-argument flag
    EXPECT_EQ(YOS_SIG_NONE, yos_signal(12, Counting));

    // yos_signal: reset to the default before the call; the old handler back
    EXPECT_EQ(Counting, yos_signal(10, Counting));
    EXPECT_EQ(0, yos_raise(10));
    // A null new action only reads the entry, so the check itself does not change what it looks
    // at.
    YOSSIGACTION old = {};
    ASSERT_EQ(0, yos_sigaction(10, nullptr, &old));
    EXPECT_EQ(YOS_SIG_DFL, old.sa_handler);

    Install(10, YOS_SIG_IGN);
    // The count stays at 3, two raises after the plain install and one after yos_signal. An
    // ignored signal succeeds without calling anything.
    EXPECT_EQ(0, yos_raise(10));
    EXPECT_EQ(3, g_calls[10].load());
    Install(10, YOS_SIG_DFL);
    Install(12, YOS_SIG_DFL);
}

TEST(Signals, DefaultActionsEndTheProcess) {
    // The expected codes are the signal numbers. The role's own codes, 1 and 2, would show a wrong
    // handler count or a process that survived.
    EXPECT_EQ(10u, RunSelf({"raise-twice"}));
    EXPECT_EQ(15u, RunSelf({"raise-default", "15"}));
    EXPECT_EQ(14u, RunSelf({"raise-default", "14"}));
    EXPECT_EQ(9u, RunSelf({"first-mask"}));
}

// The blocked set, the pending set and the handlers belong to the whole process, so each test here
// starts with nothing blocked and has to leave nothing pending.
class BlockedSignals : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        Install(10, Counting);
        Install(12, Counting);
        YOSSIGSET none = 0;
        yos_sigprocmask(YOS_SIG_SETMASK, &none, nullptr);
    }
    void TearDown() override {
        YOSSIGSET none = 0, pending = 0;
        // The mask has to be cleared first. A leftover raised while still blocked would just stay
        // pending.
        yos_sigprocmask(YOS_SIG_SETMASK, &none, nullptr);
        yos_sigpending(&pending);
        for (int n = 1; n <= 30; n++)
            if (pending & (1u << n))
                yos_raise(n);  // takes the leftovers
        // The defaults come back only after the leftovers were taken: delivering one to the
        // default action would end the test program.
        Install(10, YOS_SIG_DFL);
        Install(12, YOS_SIG_DFL);
    }
    YOSSIGSET Pending() {
        YOSSIGSET p = 0;
        yos_sigpending(&p);
        return p;
    }
};

TEST_F(BlockedSignals, PendingUntilUnblockedAndRaisedAgain) {
    // old starts as 0xFFFF, so the 0 expected below shows that the call really wrote the earlier
    // mask.
    YOSSIGSET ten = 1u << 10, old = 0xFFFF;
    ASSERT_EQ(0, yos_sigprocmask(YOS_SIG_BLOCK, &ten, &old));
    EXPECT_EQ(0u, old);
    EXPECT_EQ(0, yos_raise(10));
    EXPECT_EQ(0, g_calls[10].load());
    EXPECT_EQ(ten, Pending());
    // another signal does not carry a still-blocked one with it
    EXPECT_EQ(0, yos_raise(12));
    EXPECT_EQ(1, g_calls[12].load());
    EXPECT_EQ(0, g_calls[10].load());
    EXPECT_EQ(ten, Pending());
    // unblocking leaves it pending; the next raise delivers it first
    ASSERT_EQ(0, yos_sigprocmask(YOS_SIG_UNBLOCK, &ten, &old));
    EXPECT_EQ(ten, old);
    EXPECT_EQ(ten, Pending());
    EXPECT_EQ(0, g_calls[10].load());
    // Forgets the earlier call for signal 12, so that the two deliveries made by the next raise
    // are found at index 0 and 1.
    g_order_n = 0;
    EXPECT_EQ(0, yos_raise(12));
    ASSERT_EQ(2, g_order_n.load());
    EXPECT_EQ(10, g_order[0].load());
    EXPECT_EQ(12, g_order[1].load());
    EXPECT_EQ(0u, Pending());
}

TEST_F(BlockedSignals, MaskOperations) {
    YOSSIGSET set = (1u << 3) | (1u << 4), now = 0;
    EXPECT_EQ(0, yos_sigprocmask(YOS_SIG_SETMASK, &set, nullptr));
    YOSSIGSET five = 1u << 5;
    EXPECT_EQ(0, yos_sigprocmask(YOS_SIG_BLOCK, &five, nullptr));
    EXPECT_EQ(0, yos_sigprocmask(YOS_SIG_UNBLOCK, nullptr, &now));  // null set: only asks
    // Signals 3 and 4 give 0x18 and signal 5 adds 0x20, so the mask is 0x38. Blocking adds to the
    // mask that SETMASK stored.
    EXPECT_EQ(set | five, now);
    EXPECT_EQ(0, yos_sigprocmask(YOS_SIG_UNBLOCK, &set, &now));
    // Operation 0 is accepted as long as the set is null, since nothing is to be changed. With a
    // set, as below, it fails with 22.
    EXPECT_EQ(0, yos_sigprocmask(0, nullptr, &now));
    EXPECT_EQ(five, now);
    errno = 0;
    EXPECT_EQ(-1, yos_sigprocmask(0, &set, nullptr));
    EXPECT_EQ(22, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_sigprocmask(4, &set, nullptr));
    EXPECT_EQ(22, errno);
}

TEST_F(BlockedSignals, HandlerRunsWithItsMaskAndIsNotReentered) {
    YOSSIGSET outside = 1u << 3;
    yos_sigprocmask(YOS_SIG_SETMASK, &outside, nullptr);
    // The action's mask names signal 10, while signal 3 is blocked outside. The two differ, so the
    // checks can tell which mask is in force during the handler.
    Install(12, Reentering, 0, 1u << 10);
    EXPECT_EQ(0, yos_raise(12));
    EXPECT_EQ(1, g_max_depth.load());
    EXPECT_EQ(1, g_calls[12].load());               // its own raise waits
    // The value is 0x1400. Signal 3 is not in it, so the action's mask replaces the caller's mask
    // for the length of the call and is not added to it.
    EXPECT_EQ((1u << 10) | (1u << 12), g_blocked_inside);  // the entry's mask and itself
    YOSSIGSET after = 0;
    yos_sigprocmask(YOS_SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(outside, after);  // restored when the handler returned
    EXPECT_EQ(1u << 12, Pending());
    // the sigaction of a pending signal delivers it first
    YOSSIGACTION counting = Action(Counting);
    // Both handlers count the signal, and Reentering raises again only at a count of 1. So the
    // count rises to 2 and nothing is left pending, whichever of the two takes the delivery.
    EXPECT_EQ(0, yos_sigaction(12, &counting, nullptr));
    EXPECT_EQ(2, g_calls[12].load());
    EXPECT_EQ(1, g_max_depth.load());
    EXPECT_EQ(0u, Pending());
}

// The handler runs with its own signal blocked, so a raise from another thread while it
// runs is merged into the pending set, as signals are; the handler is never entered
// twice at once, and every raise either ran it or left the signal pending.
std::atomic<int> g_inside{0}, g_mostInside{0};
void CountingAlone(int n) {
    int now = ++g_inside;
    // Raises the maximum without a lock. A failed exchange loads the current maximum into seen,
    // and the loop ends once this value is stored or is no longer larger.
    for (int seen = g_mostInside.load(); now > seen && !g_mostInside.compare_exchange_weak(seen, now);) {
    }
    Count(n);
    --g_inside;
}

TEST_F(BlockedSignals, RaisedFromManyThreads) {
    Install(10, CountingAlone);
    // Reset does not touch this maximum, so it is cleared before the threads start.
    g_mostInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 500; i++)
                yos_raise(10);
        });
    for (auto& t : threads)
        t.join();
    YOSSIGSET pending = 0;
    yos_sigpending(&pending);
    // A pending signal is one bit and not a counter, so it adds at most 1 however many raises were
    // merged into it. The sum may thus be well below the 4 * 500 = 2000 raises, but not above.
    int calls = g_calls[10].load() + ((pending & (1u << 10)) ? 1 : 0);
    EXPECT_LE(calls, 2000);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(1, g_mostInside.load());
}

// ---- interval timers ----

class Timers : public ::testing::Test {
protected:
    // The handlers must stand before a timer is armed, since an expiry that met the default action
    // could end the test program, as signal 14 does in the raise-default role.
    void SetUp() override {
        Reset();
        for (int sig : {14, 26, 27})
            Install(sig, Counting);
    }
    void TearDown() override {
        YOSITIMERVAL off = {};
        for (int slot = 0; slot < 3; slot++)
            yos_setitimer(slot, &off, nullptr);
        Sleep(100);  // an expiry on its way
        // Ignoring is used here and not the default, so that an expiry arriving even later than
        // the wait does no harm.
        for (int sig : {14, 26, 27})
            Install(sig, YOS_SIG_IGN);
    }
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The interval
    // comes first, and an interval of 0 makes a one-shot timer.
    static YOSITIMERVAL Val(int interval_ms, int value_ms) {
        YOSITIMERVAL v;
        v.it_interval = {interval_ms / 1000, (interval_ms % 1000) * 1000};
        v.it_value = {value_ms / 1000, (value_ms % 1000) * 1000};
        return v;
    }
    // the time until the first signal sig, or -1 within limit_ms
    static long long FirstAfter(int sig, Clock::time_point start, int limit_ms) {
        // Looks every 5 ms, so the answer can be a little late but not early. The counter has to
        // be 0 when the timer is armed, or an old signal would be taken for the first.
        while (MsSince(start) < limit_ms) {
            if (g_calls[sig] > 0)
                return MsSince(start);
            Sleep(5);
        }
        return -1;
    }
};

TEST_F(Timers, OneShotFiresOnceAfterItsValue) {
    YOSITIMERVAL v = Val(0, 300);
    auto start = Clock::now();
    ASSERT_EQ(0, yos_setitimer(0, &v, nullptr));
    long long first = FirstAfter(14, start, 10000);
    // Leaves 50 ms below the value for the timer's resolution. The -1 of a signal that did not
    // come fails this check as well.
    EXPECT_GE(first, 250);
    // More than twice the value, so a timer that wrongly repeated would have fired again by now.
    Sleep(700);
    EXPECT_EQ(1, g_calls[14].load());
    YOSITIMERVAL got;
    ASSERT_EQ(0, yos_getitimer(0, &got));
    EXPECT_EQ(0, got.it_value.tv_sec);
    // The stored value comes back unchanged after the expiry, not the time that is left.
    EXPECT_EQ(300000, got.it_value.tv_usec);
}

TEST_F(Timers, PeriodicStartsAfterTheValue) {
    YOSITIMERVAL v = Val(100, 600);
    auto start = Clock::now();
    ASSERT_EQ(0, yos_setitimer(1, &v, nullptr));
    long long first = FirstAfter(26, start, 10000);
    EXPECT_GE(first, 500);  // not after the first interval
    Sleep(1000);
    int n = g_calls[26].load();
    EXPECT_GE(n, 4);   // about 10; multimedia timers jitter on a busy machine
    EXPECT_LE(n, 30);  // catches a timer firing far more often than its interval
    // disarmed: nothing more arrives
    YOSITIMERVAL off = {}, old;
    ASSERT_EQ(0, yos_setitimer(1, &off, &old));
    EXPECT_EQ(0, old.it_interval.tv_sec);
    EXPECT_EQ(100000, old.it_interval.tv_usec);
    // Lets an expiry that was already on its way arrive before the count is taken. From then on
    // the number must stand still.
    Sleep(150);
    int stopped = g_calls[26].load();
    Sleep(400);
    EXPECT_EQ(stopped, g_calls[26].load());
}

TEST_F(Timers, SlotsSignalsAndEdges) {
    YOSITIMERVAL v = Val(50, 50);  // periodic at once
    ASSERT_EQ(0, yos_setitimer(2, &v, nullptr));
    EXPECT_GE(FirstAfter(27, Clock::now(), 10000), 0);
    // 400 microseconds come to 0 whole milliseconds, but they must not be taken for the zero value
    // that disarms a timer.
    YOSITIMERVAL tiny = {{0, 0}, {0, 400}};  // below a millisecond: the shortest timer
    ASSERT_EQ(0, yos_setitimer(0, &tiny, nullptr));
    EXPECT_GE(FirstAfter(14, Clock::now(), 10000), 0);
    // Slots 2 and 0 were armed and raised 27 and 14. Slot 1 was not, so its signal must not have
    // come.
    EXPECT_EQ(0, g_calls[26].load());

    errno = 0;
    EXPECT_EQ(-1, yos_setitimer(3, &v, nullptr));
    EXPECT_EQ(22, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_getitimer(-1, &v));
    EXPECT_EQ(22, errno);

    EXPECT_EQ(0u, yos_alarm(30));
    EXPECT_EQ(30u, yos_alarm(0));  // disarms, the old value's seconds
}

TEST_F(Timers, ResettingWhileExpiriesArrive) {
    YOSITIMERVAL fast = Val(1, 1);
    // Odd rounds arm a periodic timer and even rounds a one-shot, replacing the one before. The
    // pause in each 20th round lets expiries arrive between the changes.
    for (int i = 0; i < 200; i++) {
        YOSITIMERVAL v = i % 2 ? fast : Val(0, 1);
        ASSERT_EQ(0, yos_setitimer(0, &v, nullptr));
        if (i % 20 == 0)
            Sleep(5);
    }
    // The last round, 199, is odd and leaves the 1 ms periodic timer running, so this wait is sure
    // to have expiries to count.
    Sleep(50);
    EXPECT_GT(g_calls[14].load(), 0);
}

// ---- processes and kill emulation ----

TEST(Processes, ListPathsAndKill) {
    SelfChild child({"sleep"});
    ASSERT_TRUE(child.started());
    int pid = static_cast<int>(child.pid());
    int self = static_cast<int>(GetCurrentProcessId());
    int ids[64];
    int n = yos_list_processes(64, ids, 0, self);
    ASSERT_GE(n, 1);
    EXPECT_NE(std::find(ids, ids + n, pid), ids + n);
    EXPECT_EQ(std::find(ids, ids + n, self), ids + n);  // never the current process
    // A process id as the third argument narrows the list to that process, so one running child
    // gives exactly 1.
    EXPECT_EQ(1, yos_list_processes(64, ids, pid, 0));
    EXPECT_EQ(0, yos_list_processes(64, ids, pid, pid));

    void* handles[2] = {};
    EXPECT_EQ(1, yos_open_processes(1, &pid, handles));
    EXPECT_NE(nullptr, handles[0]);
    // Closing also clears the array entries, so a handle cannot be closed twice through them.
    yos_close_processes(1, handles);
    EXPECT_EQ(nullptr, handles[0]);

    char path[MAX_PATH];
    ASSERT_EQ(0, yos_get_process_path(pid, path, sizeof path));
    EXPECT_NE(nullptr, strstr(path, ExeName().c_str())) << path;
    errno = 0;
    EXPECT_EQ(-1, yos_get_process_path(pid, path, 4));
    EXPECT_EQ(12, errno);
    EXPECT_EQ(0, yos_process_matches(pid, ExeName().c_str()));
    EXPECT_EQ(-1, yos_process_matches(pid, "no such program"));

    // Signal 0 sends nothing and only tells whether the process can be signalled.
    EXPECT_EQ(0, yos_kill(pid, 0));
    errno = 0;
    EXPECT_EQ(-1, yos_kill(pid, 10));  // nothing carries it to another process
    EXPECT_EQ(40, errno);
    EXPECT_TRUE(child.running_after(0));

    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(-1, yos_wait_process_exit(pid, 1));
    EXPECT_EQ(110, errno);
    // The wait was for one second; 900 leaves room for the clock's resolution.
    EXPECT_GE(MsSince(start), 900);

    EXPECT_EQ(0, yos_kill(pid, 9));
    EXPECT_EQ(9u, child.wait());
    errno = 0;
    EXPECT_EQ(-1, yos_kill(pid, 0));
    EXPECT_EQ(3, errno);
    // Waiting for a process that is already gone counts as success, unlike signalling it, which
    // fails with 3.
    EXPECT_EQ(0, yos_wait_process_exit(pid, 5));
    errno = 0;
    // The process has ended, yet the error is 22 and not 3, so the signal number is checked before
    // the process is looked up.
    EXPECT_EQ(-1, yos_kill(pid, 31));
    EXPECT_EQ(22, errno);
}

TEST(Processes, ParentFromInsideTheChild) {
    EXPECT_EQ(0u, RunSelf({"ppid", std::to_string(GetCurrentProcessId())}));
}

TEST(Processes, GroupZeroIsTheCallersOwnGroup) {
    SelfChild a({"sleep"}), b({"sleep"});
    ASSERT_TRUE(a.started() && b.started());
    // The group is stored for the whole program and other tests change it. Here it has to be this
    // process's own id again.
    yos_reset_pgrp();
    // group 0 reaches this process's children (not its parent's other children)
    EXPECT_EQ(0, yos_killpg(0, 9));
    EXPECT_EQ(9u, a.wait());
    EXPECT_EQ(9u, b.wait());
    errno = 0;
    EXPECT_EQ(-1, yos_killpg(0, 9));  // none left
    EXPECT_EQ(3, errno);

    SelfChild c({"sleep"});
    EXPECT_EQ(0, yos_kill_any(-1, 9));
    EXPECT_EQ(9u, c.wait());
    SelfChild d({"sleep"});
    // A negative id names a group. With the own process id it reaches the same children as group
    // 0.
    EXPECT_EQ(0, yos_kill_any(-static_cast<int>(GetCurrentProcessId()), 9));
    EXPECT_EQ(9u, d.wait());
}

TEST(Processes, ChildrenOfAnEndedProcessAreNotSignalled) {
    TestDir dir;
    std::string file = dir / "orphan.pid";
    SelfChild parent({"orphan", file});
    // Waiting for the end makes sure that the parent is gone and that the orphan's pid is
    // completely written.
    ASSERT_EQ(0u, parent.wait());
    int orphan = atoi(lwtest::ReadFileText(file).c_str());
    ASSERT_GT(orphan, 0);
    // its parent's id may belong to any later process now
    errno = 0;
    // Windows keeps the parent's id in a process after that parent has ended. The orphan would
    // still match by number, so the call must find nothing and fail with 3.
    EXPECT_EQ(-1, yos_kill_any(-static_cast<int>(parent.pid()), 9));
    EXPECT_EQ(3, errno);
    EXPECT_EQ(0, yos_kill(orphan, 0));
    // No SelfChild object owns the orphan, so the test has to end it itself.
    EXPECT_EQ(0, yos_kill(orphan, 9));
    EXPECT_EQ(0, yos_wait_process_exit(orphan, 30));
}

TEST(Processes, PidFiles) {
    TestDir dir;
    std::string own = dir / "own.pid";
    ASSERT_EQ(0, yos_write_pid_file(own.c_str()));
    EXPECT_EQ(std::to_string(GetCurrentProcessId()) + "\r\n", lwtest::ReadFileText(own));
    EXPECT_EQ(static_cast<int>(GetCurrentProcessId()), yos_read_pid_file(own.c_str()));
    EXPECT_EQ(-1, yos_read_pid_file((dir / "missing.pid").c_str()));
    EXPECT_EQ(-1, yos_write_pid_file((dir / "no\\such\\dir.pid").c_str()));

    int pid = -5;
    const struct {
        const char* content;
        const char* pattern;
    } refused[] = {
        {"0\n", ""},                    // a process group, never a process
        {"-1\n", ""},
        {"junk\n", ""},
        {nullptr, "no such program"},   // the own pid, but another program
    };
    for (const auto& r : refused) {
        // A row without content uses the file with this process's own pid. That pid is valid, so
        // only the program name can cause the refusal.
        std::string file = r.content ? dir / "bad.pid" : own;
        if (r.content)
            WriteText(file, r.content);
        errno = 0;
        EXPECT_EQ(-1, yos_signal_pid_file(file.c_str(), r.pattern, 0, &pid)) << file;
        EXPECT_EQ(22, errno);
    }
    EXPECT_EQ(0, yos_stop_pid_file((dir / "missing.pid").c_str(), "", 1));
    // The file still holds "junk" from the last row that wrote it. Without a usable pid there is
    // nothing to stop, which counts as success.
    EXPECT_EQ(0, yos_stop_pid_file((dir / "bad.pid").c_str(), "", 1));

    std::string child_file = dir / "child.pid";
    SelfChild child({"pidfile", child_file});
    auto start = Clock::now();
    // The child creates the file at its own pace. Until a positive pid can be read, the file may
    // be missing or still empty, so the loop looks again for up to 30 seconds.
    while (yos_read_pid_file(child_file.c_str()) <= 0 && MsSince(start) < 30000)
        Sleep(20);
    ASSERT_EQ(0, yos_signal_pid_file(child_file.c_str(), ExeName().c_str(), 9, &pid));
    EXPECT_EQ(static_cast<int>(child.pid()), pid);
    EXPECT_EQ(9u, child.wait());
    // the process is gone: nothing to stop
    EXPECT_EQ(0, yos_stop_pid_file(child_file.c_str(), ExeName().c_str(), 1));
}

// ---- shell links ----

class Links : public ::testing::Test {
protected:
    void SetUp() override { WriteText(target_, "the target"); }
    // Has to stay above target_, whose initializer uses it: members are initialized in the order
    // of their declaration.
    TestDir dir_;
    std::string target_ = dir_ / "target.txt";
    // link i points at link i - 1 (by its name without ".lnk"), link 0 at the target
    void Chain(int n) {
        for (int i = 0; i < n; i++) {
            std::string to = i ? L(i - 1) : target_;
            ASSERT_EQ(1, yos_make_shortcut(to.c_str(), L(i).c_str())) << i;
        }
    }
    std::string L(int i) const { return dir_ / ("l" + std::to_string(i)); }
};

TEST_F(Links, MakeAndResolve) {
    std::string link = dir_ / "x";
    // A value other than 0 shows that success sets errno to 0 and does not just leave it alone.
    errno = 5;
    ASSERT_EQ(1, yos_make_shortcut(target_.c_str(), link.c_str()));
    EXPECT_EQ(0, errno);
    std::string bytes = lwtest::ReadFileText(link + ".lnk");
    ASSERT_GE(bytes.size(), 4u);
    // The length is given because the literal contains zero bytes and would otherwise end after
    // its first character.
    EXPECT_EQ(std::string("\x4C\0\0\0", 4), bytes.substr(0, 4));

    for (const std::string& spelling : {link, link + ".lnk"}) {
        char path[MAX_PATH];
        strcpy(path, spelling.c_str());
        EXPECT_EQ(1, yos_resolve_shortcut(path)) << spelling;
        EXPECT_STREQ(target_.c_str(), path);
    }
    char path[MAX_PATH];
    const std::string not_links[] = {target_, dir_.path()};
    for (const auto& p : not_links) {
        // The path is resolved in place, so it is copied afresh for each case. On failure the
        // buffer must come back unchanged.
        strcpy(path, p.c_str());
        errno = 0;
        EXPECT_EQ(0, yos_resolve_shortcut(path)) << p;
        EXPECT_EQ(22, errno) << p;
        EXPECT_STREQ(p.c_str(), path);
    }
    path[0] = '\0';
    errno = 0;
    EXPECT_EQ(0, yos_resolve_shortcut(path));  // nothing to resolve, never "resolved"
    EXPECT_EQ(22, errno);
    errno = 0;
    // The failure values differ: yos_resolve_shortcut returns 0, while yos_resolve_links returns
    // -1. Both set errno to 22.
    EXPECT_EQ(-1, yos_resolve_links(path));
    EXPECT_EQ(22, errno);

    EXPECT_EQ(0, yos_symlink(target_.c_str(), (dir_ / "y").c_str()));
    EXPECT_EQ(0, yos_link(target_.c_str(), (dir_ / "z").c_str()));
    // yos_link also makes a shortcut file with ".lnk" added, and not a second directory entry for
    // the target.
    EXPECT_EQ(0, GetFileAttributesA((dir_ / "z.lnk").c_str()) == INVALID_FILE_ATTRIBUTES);
}

TEST_F(Links, LengthLimits) {
    std::string long_target = "C:\\" + std::string(258, 't');  // 261 characters
    errno = 0;
    EXPECT_EQ(0, yos_make_shortcut(long_target.c_str(), (dir_ / "x").c_str()));
    EXPECT_EQ(38, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_symlink(long_target.c_str(), (dir_ / "x").c_str()));
    EXPECT_EQ(38, errno);  // the shortcut's own error number
    errno = 0;
    // The name has 3 + 254 = 257 characters and would fit by itself. The added ".lnk" makes it
    // 261, which is too long.
    EXPECT_EQ(0, yos_make_shortcut(target_.c_str(), ("C:\\" + std::string(254, 'l')).c_str()));
    EXPECT_EQ(38, errno);

    ASSERT_EQ(1, yos_make_shortcut(target_.c_str(), (dir_ / "x").c_str()));
    char buf[MAX_PATH];
    int n = yos_readlink((dir_ / "x").c_str(), buf, sizeof buf);
    // The returned length leaves out the NUL, although the buffer needs room for it.
    EXPECT_EQ(static_cast<int>(target_.size()), n);
    EXPECT_STREQ(target_.c_str(), buf);
    errno = 0;
    EXPECT_EQ(-1, yos_readlink((dir_ / "x").c_str(), buf, target_.size()));  // no room for the NUL
    EXPECT_EQ(38, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_readlink(("C:\\" + std::string(258, 'r')).c_str(), buf, sizeof buf));
    EXPECT_EQ(38, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_readlink(target_.c_str(), buf, sizeof buf));  // not a link
    EXPECT_EQ(22, errno);
}

TEST_F(Links, ChainsUpToTenLevels) {
    // Makes links 0 to 10. Starting at link i takes i + 1 steps to the target, so 9 is the last
    // one within the limit and 10 is one too many.
    Chain(11);
    char path[MAX_PATH];
    strcpy(path, L(9).c_str());  // ten levels down to the target
    errno = 5;
    EXPECT_EQ(0, yos_resolve_links(path));
    EXPECT_STREQ(target_.c_str(), path);
    EXPECT_EQ(0, errno);
    char buf[MAX_PATH];
    EXPECT_EQ(static_cast<int>(target_.size()), yos_readlink(L(9).c_str(), buf, sizeof buf));
    strcpy(path, L(10).c_str());  // eleven
    errno = 0;
    EXPECT_EQ(-1, yos_resolve_links(path));
    EXPECT_EQ(40, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_readlink(L(10).c_str(), buf, sizeof buf));
    EXPECT_EQ(40, errno);
}

}  // namespace

// A role's return value becomes the exit code of its process, and this is how RunSelf and
// SelfChild::wait learn the result.
int main(int argc, char** argv) {
    return SelfMain(argc, argv, kRoles, sizeof kRoles / sizeof kRoles[0]);
}
