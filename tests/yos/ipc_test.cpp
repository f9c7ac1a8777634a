// IPC names and keys, named locks, shared-memory segments and mapped files,
// within one process and across two (the program starts itself with a role).
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"
#include "yos/yos.h"

namespace {

// Two names that both fail come back equal, so a test that expects different names also notices
// when neither could be built.
std::string Name(const char* path, const char* prefix) {
    char buf[YOS_IPC_NAME_MAX];
    return yos_ipc_name(buf, sizeof buf, path, prefix) == 0 ? std::string(buf) : "<failed>";
}

DWORD Protection(const void* addr) {
    // The structure starts zeroed, so a failed query returns 0, which matches none of the PAGE_
    // values the tests expect.
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(addr, &info, sizeof info);
    return info.Protect;
}

// ---- roles of the child process ----

// lock PATH N: opens the existing lock, takes it, releases it
int RoleLock(int argc, char** argv) {
    // argv[0] is the first word after the role name. The exit codes tell the parent where a role
    // stopped: 2 for missing arguments, 3 for an object that could not be opened, and higher
    // numbers for later steps.
    if (argc < 2)
        return 2;
    YOSHANDLE h = yos_lock_open(argv[0], 0, (unsigned)atoi(argv[1]));
    if (h == YOS_INVALID_HANDLE)
        return 3;
    // The lock is released only if it was taken; the first call waits as long as another process
    // holds it.
    int r = yos_lock_op(h, 1) == 0 && yos_lock_op(h, 0) == 0 ? 0 : 4;
    yos_lock_close(h);
    return r;
}

// lock-abandon PATH N: takes the lock and ends without releasing it
int RoleLockAbandon(int argc, char** argv) {
    if (argc < 2)
        return 2;
    YOSHANDLE h = yos_lock_open(argv[0], 0, (unsigned)atoi(argv[1]));
    if (h == YOS_INVALID_HANDLE || yos_lock_op(h, 1) != 0)
        return 3;
    // The process ends while it owns the lock and without closing the handle, leaving the cleanup
    // to the system. Calling yos_lock_op(h, 0) here would defeat the test that uses this role.
    ExitProcess(0);
}

// Checks TEXT at the start of a mapped view and answers "pong:" + TEXT at byte 100.
int Answer(void* view, const char* text) {
    // Both failure values are needed: the parent tests see YOS_MAP_FAILED from the segment calls,
    // but a null pointer from yos_mapfile_map.
    if (view == YOS_MAP_FAILED || !view)
        return 5;
    char* p = static_cast<char*>(view);
    int r = strcmp(p, text) == 0 ? 0 : 6;
    // The reply is written even if the text did not match, so the exit code is what tells success.
    // It takes up to 100 bytes including the NUL, so the view must have at least 200 bytes.
    snprintf(p + 100, 100, "pong:%s", text);
    return r;
}

// shm KEY TEXT: opens the key segment
int RoleShm(int argc, char** argv) {
    if (argc < 2)
        return 2;
    // Size 0 with no flags opens an existing segment whatever its size, and fails if there is
    // none.
    YOSHANDLE seg = yos_shmget(atoi(argv[0]), 0, 0);
    if (seg == YOS_INVALID_HANDLE)
        return 3;
    void* view = yos_shmat(seg, nullptr, 0);
    int r = Answer(view, argv[1]);
    yos_shmdt(view);
    // This gives up the child's handle only; the segment lives on through the handles the parent
    // still holds.
    yos_shmctl(seg, YOS_IPC_RMID, nullptr);
    return r;
}

// fileshm PATH ID TEXT: opens the file-backed segment
int RoleFileShm(int argc, char** argv) {
    if (argc < 3)
        return 2;
    YOSHANDLE seg = yos_fileshm_open(argv[0], 0, 0, atoi(argv[1]));
    if (seg == YOS_INVALID_HANDLE)
        return 3;
    void* view = yos_fileshm_map(seg, 0);
    int r = Answer(view, argv[2]);
    yos_fileshm_unmap(view);
    yos_fileshm_close(seg);
    return r;
}

// mapfile PATH TEXT: opens the mapped file's mapping
int RoleMapFile(int argc, char** argv) {
    if (argc < 2)
        return 2;
    YOSHANDLE map = yos_mapfile_open(argv[0], 0, 0);
    if (map == YOS_INVALID_HANDLE)
        return 3;
    // Offset 0 and length 0 map the whole file, so the role does not need to know its size.
    void* view = yos_mapfile_map(map, 0, 0, YOS_MAP_ALL);
    int r = Answer(view, argv[1]);
    yos_mapfile_unmap(view);
    yos_mapfile_close(map);
    return r;
}

// The names must match the first string that the tests hand to RunSelf or SelfChild.
const SelfRole kRoles[] = {
    {"lock", RoleLock},       {"lock-abandon", RoleLockAbandon}, {"shm", RoleShm},
    {"fileshm", RoleFileShm}, {"mapfile", RoleMapFile},
};

// ---- names and keys ----

TEST(IpcNames, FoldsTheFilePath) {
    // Letters are lowered and both separators become '_'. A '_' or '|' that is part of the path is
    // escaped with a '|' in front, so "a_b" becomes "a|_b" and "x|y" becomes "x||y". The prefix is
    // copied as given, and may be null.
    const struct {
        const char* path;
        const char* prefix;
        const char* name;
    } cases[] = {
        {"C:\\DATA\\Lib.mmf", "ylock:7:", "ylock:7:c:_data_lib.mmf"},  // missing: as given
        {"C:\\a\\b.mmf", nullptr, "c:_a_b.mmf"},
        {"C:/a/b.mmf", nullptr, "c:_a_b.mmf"},  // either separator
        {"C:\\a_b.mmf", nullptr, "c:_a|_b.mmf"},
        {"x|y", "p:", "p:x||y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, Name(c.path, c.prefix)) << c.path;
}

TEST(IpcNames, PathsDifferingBySeparatorsNeverShareAName) {
    // Without the escape each of these pairs could fold to one name, and two unrelated files would
    // then share a lock or mapping. In the last pair, "a|_b" becomes "a|||_b" while "a_|b" becomes
    // "a|_||b".
    const char* groups[][2] = {
        {"C:\\a_b.mmf", "C:\\a\\b.mmf"},
        {"C:\\a\\_b", "C:\\a_\\b"},
        {"C:\\a__b", "C:\\a\\\\b"},
        {"C:\\a|_b", "C:\\a_|b"},
    };
    for (const auto& g : groups)
        EXPECT_NE(Name(g[0], "ylock:1:"), Name(g[1], "ylock:1:")) << g[0] << " " << g[1];
}

TEST(IpcNames, RefusesWhatDoesNotFit) {
    char buf[16];
    EXPECT_EQ(0, yos_ipc_name(buf, 5, "ab", "p:"));  // "p:ab" and its NUL
    EXPECT_STREQ("p:ab", buf);
    EXPECT_EQ(-1, yos_ipc_name(buf, 4, "ab", "p:"));
    // The folded name is "p:a|_", five characters and the NUL, so a buffer of 5 is one byte short
    // although the path is as long as "ab".
    EXPECT_EQ(-1, yos_ipc_name(buf, 5, "a_", "p:"));  // the escape counts
    EXPECT_EQ(-1, yos_ipc_name(buf, 2, "ab", "ylock:1:"));
    EXPECT_EQ(-1, yos_ipc_name(buf, sizeof buf, "", "p:"));
    EXPECT_EQ(-1, yos_ipc_name(buf, sizeof buf, nullptr, "p:"));
    EXPECT_EQ(-1, yos_ipc_name(nullptr, 16, "ab", "p:"));
    // a name too long for any object is refused, never cut to another's name
    std::string shared = "C:\\" + std::string(YOS_IPC_NAME_MAX, 'x');
    std::string big(YOS_IPC_NAME_MAX + 8, '\0');
    errno = 0;
    // The path alone is longer than YOS_IPC_NAME_MAX and the "1" comes last, so a shortened name
    // would lose exactly the part that tells two such paths apart.
    EXPECT_EQ(-1, yos_ipc_name(&big[0], YOS_IPC_NAME_MAX, (shared + "1").c_str(), "p:"));
    EXPECT_EQ(38, errno);
    // Opening a lock passes the refusal on, even when creation is asked for.
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_lock_open((shared + "1").c_str(), YOS_IPC_CREAT, 1));
}

TEST(IpcNames, ShortAndLongSpellingsOfAFileMeet) {
    TestDir dir;
    // The file has to exist, since Windows can translate between short and long names only for
    // existing files. On a volume without short names both spellings are the same and the test
    // passes trivially.
    std::string lng = dir / "a rather long file name.data";
    WriteText(lng, "x");
    char shrt[MAX_PATH];
    ASSERT_GT(GetShortPathNameA(lng.c_str(), shrt, sizeof shrt), 0u);
    EXPECT_EQ(Name(lng.c_str(), "ymmap:"), Name(shrt, "ymmap:"));
}

TEST(IpcNames, KeyNames) {
    char buf[32];
    EXPECT_EQ(0, yos_ipc_key_name(buf, sizeof buf, 0x1234));
    EXPECT_STREQ("ipc_key_0x1234", buf);
    EXPECT_EQ(0, yos_ipc_key_name(buf, sizeof buf, 0x7FABCDEF));
    EXPECT_STREQ("ipc_key_0x7fabcdef", buf);
    // "ipc_key_0x1234" has 14 characters, so 15 bytes are just enough and the size 14 in the table
    // below is one too few.
    EXPECT_EQ(0, yos_ipc_key_name(buf, 15, 0x1234));  // exactly fits
    // A buffer that is too small gives 12, while a null buffer or a size of 0 or less gives 22.
    const struct {
        char* buf;
        int size;
        int err;
    } bad[] = {{buf, 5, 12}, {buf, 14, 12}, {nullptr, 32, 22}, {buf, 0, 22}, {buf, -1, 22}};
    for (const auto& b : bad) {
        errno = 0;
        EXPECT_EQ(-1, yos_ipc_key_name(b.buf, b.size, 0x1234)) << b.size;
        EXPECT_EQ(b.err, errno) << b.size;
    }
}

// The hash starts at 0. For "C:\x" it runs 67, 2269, 74969, 2474097; shifted left by 8 that is
// 633368832, and id 1 makes it 633368833. In the next case the byte 0xE9 counts as -23, so an
// unsigned char here would change the keys of paths with such characters.
TEST(IpcNames, Ftok) {
    // h = h * 33 + c over the full path's signed bytes; ((h << 8) & 0x7FFFFFFF) | id
    EXPECT_EQ(633368833, yos_ftok("C:\\x", 1));
    EXPECT_EQ(633332225, yos_ftok("C:\\\xE9", 1));
    // Only the low byte of the id goes into the key: 257 & 0xFF is 1.
    EXPECT_EQ(yos_ftok("C:\\x", 1), yos_ftok("C:\\x", 257));
    EXPECT_NE(yos_ftok("C:\\x", 1), yos_ftok("C:\\x", 2));

    TestDir dir;
    CreateDirectoryA((dir / "sub").c_str(), nullptr);
    WriteText(dir / "f.dat", "x");
    // The path is made absolute before it is hashed, so different spellings of one file give the
    // same key. Processes with different working directories can therefore meet on one segment.
    EXPECT_EQ(yos_ftok((dir / "f.dat").c_str(), 49), yos_ftok((dir / "sub\\..\\f.dat").c_str(), 49));
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    ASSERT_TRUE(SetCurrentDirectoryA((dir / "sub").c_str()));
    int relative = yos_ftok("..\\f.dat", 49);
    // The old directory is restored before anything is asserted, and before `dir` goes away:
    // Windows does not remove a folder that is some process's working directory.
    SetCurrentDirectoryA(cwd);
    EXPECT_EQ(yos_ftok((dir / "f.dat").c_str(), 49), relative);

    // The mask 0x7FFFFFFF clears the sign bit whatever the hash overflows to, which leaves -1 free
    // to mean failure.
    for (const char* p : {"C:\\\xFF\xFF\xFF\xFF\xFF\xFF", "C:\\zzzzzzzzzzzzzzzzzzzzzzzzzzz"})
        EXPECT_GE(yos_ftok(p, 0xFF), 0) << p;
    errno = 0;
    EXPECT_EQ(-1, yos_ftok(("C:\\" + std::string(300, 'a')).c_str(), 1));
    EXPECT_EQ(9, errno);
}

TEST(IpcText, StrtokAndBzero) {
    const struct {
        const char* text;
        const char* delims;
        std::vector<std::string> tokens;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"one", ",", {"one"}},
        {" 1 2\r\n\t3 ", " \r\n\t", {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        // The tokenizer writes into its text, so it is given a copy and not the literal from the
        // table. Runs of delimiters count as one, so no empty tokens appear.
        std::string text = c.text;
        char* cursor = nullptr;
        std::vector<std::string> got;
        for (char* t = yos_strtok_r(&text[0], c.delims, &cursor); t;
             t = yos_strtok_r(nullptr, c.delims, &cursor))
            got.push_back(t);
        EXPECT_EQ(c.tokens, got) << c.text;
        EXPECT_EQ(nullptr, yos_strtok_r(nullptr, c.delims, &cursor)) << c.text;  // stays at the end
    }
    // Three of the four bytes are cleared; the last one shows that the count is respected.
    char block[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, yos_bzero(block, 3));
    EXPECT_EQ(0, block[2]);
    EXPECT_EQ(4, block[3]);
}

// ---- named locks ----

TEST(IpcLocks, CreateOpenAndExclusive) {
    TestDir dir;
    // No file of this name is ever written: the path serves only to form the name of the lock.
    std::string path = dir / "lib.mmf";
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_lock_open(path.c_str(), 0, 3));  // missing
    YOSHANDLE a = yos_lock_open(path.c_str(), YOS_IPC_CREAT | YOS_IPC_EXCL, 3);
    ASSERT_NE(YOS_INVALID_HANDLE, a);
    // With YOS_IPC_EXCL an existing lock is refused; with YOS_IPC_CREAT alone it is opened, as the
    // next call shows.
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_lock_open(path.c_str(), YOS_IPC_CREAT | YOS_IPC_EXCL, 3));
    YOSHANDLE b = yos_lock_open(path.c_str(), YOS_IPC_CREAT, 3);
    YOSHANDLE c = yos_lock_open(path.c_str(), 0, 3);
    EXPECT_NE(YOS_INVALID_HANDLE, b);
    EXPECT_NE(YOS_INVALID_HANDLE, c);
    // another number is another lock
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_lock_open(path.c_str(), 0, 4));
    EXPECT_EQ(0, yos_lock_op(a, 1));
    EXPECT_EQ(0, yos_lock_op(a, 0));
    EXPECT_EQ(-1, yos_lock_op(a, 0));  // not held
    EXPECT_EQ(-1, yos_lock_op(YOS_INVALID_HANDLE, 1));
    // Removal succeeds while three handles are still open, and they stay valid to be closed below.
    EXPECT_EQ(0, yos_lock_remove(path.c_str(), 3));
    for (YOSHANDLE h : {a, b, c})
        EXPECT_EQ(0, yos_lock_close(h));
    EXPECT_EQ(-1, yos_lock_close(YOS_INVALID_HANDLE));
}

TEST(IpcLocks, ExcludeAnotherProcess) {
    TestDir dir;
    std::string path = dir / "mib.dat";
    YOSHANDLE lock = yos_lock_open(path.c_str(), YOS_IPC_CREAT, 49);
    ASSERT_NE(YOS_INVALID_HANDLE, lock);
    // The lock must be held before the child starts, or the child could take it at once and end
    // before the check.
    ASSERT_EQ(0, yos_lock_op(lock, 1));
    SelfChild child({"lock", path, "49"});
    ASSERT_TRUE(child.started());
    // The child would have ended with 3 if it could not open the lock, so still running means that
    // it is blocked in yos_lock_op.
    EXPECT_TRUE(child.running_after(1500));  // waiting for the lock
    ASSERT_EQ(0, yos_lock_op(lock, 0));
    EXPECT_EQ(0u, child.wait());
    yos_lock_close(lock);
}

TEST(IpcLocks, LockOfAnEndedOwnerIsTakenOver) {
    TestDir dir;
    std::string path = dir / "meta.dat";
    YOSHANDLE lock = yos_lock_open(path.c_str(), YOS_IPC_CREAT, 50);
    ASSERT_NE(YOS_INVALID_HANDLE, lock);
    // RunSelf returns the exit code, so the child has already ended when the lock is tried. The
    // handle opened above keeps the lock in existence meanwhile.
    ASSERT_EQ(0u, RunSelf({"lock-abandon", path, "50"}));
    // Taking over from an owner that has ended counts as plain success, not as an error. The
    // caller is not told, so data guarded by the lock may have been left half changed.
    EXPECT_EQ(0, yos_lock_op(lock, 1));
    EXPECT_EQ(0, yos_lock_op(lock, 0));
    yos_lock_close(lock);
}

// ---- key segments ----

class IpcSegments : public ::testing::Test {
protected:
    void SetUp() override {
        WriteText(dir_ / "key", "k");
        // Each test gets its key from a file in its own folder, which keeps it away from the
        // segments of other tests.
        key_ = yos_ftok((dir_ / "key").c_str(), 1);
        ASSERT_GT(key_, 0);
    }
    TestDir dir_;
    int key_ = 0;
};

TEST_F(IpcSegments, KeySegmentsAreSharedByKey) {
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_shmget(key_, 5000, 0));  // missing
    YOSHANDLE a = yos_shmget(key_, 5000, YOS_SHM_CREAT | YOS_SHM_EXCL);
    ASSERT_NE(YOS_INVALID_HANDLE, a);
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_shmget(key_, 5000, YOS_SHM_CREAT | YOS_SHM_EXCL));
    YOSHANDLE b = yos_shmget(key_, 5000, YOS_SHM_CREAT);
    ASSERT_NE(YOS_INVALID_HANDLE, b);

    char* wa = static_cast<char*>(yos_shmat(a, nullptr, 0));
    char* rb = static_cast<char*>(yos_shmat(b, nullptr, YOS_SHM_RDONLY));
    ASSERT_NE(YOS_MAP_FAILED, wa);
    ASSERT_NE(YOS_MAP_FAILED, rb);
    strcpy(wa, "ping");
    // Both views show the same memory: what is written through one can be read through the other
    // at once.
    EXPECT_STREQ("ping", rb);
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Protection(rb));
    EXPECT_EQ(static_cast<DWORD>(PAGE_READWRITE), Protection(wa));

    EXPECT_EQ(0u, RunSelf({"shm", std::to_string(key_), "ping"}));
    // The child's reply is read through the read-only view; that protection applies to this view
    // and not to the segment.
    EXPECT_STREQ("pong:ping", rb + 100);

    YOSSHMIDDS st;
    // The structure is filled with 0xAB first, so the zeros found in the reserved fields must have
    // been written by the call.
    memset(&st, 0xAB, sizeof st);
    EXPECT_EQ(0, yos_shmctl(a, YOS_IPC_STAT, &st));
    // 5000 bytes need two pages of 4096, hence 8192.
    EXPECT_EQ(8192u, st.shm_segsz);  // a page multiple
    EXPECT_EQ(0u, st.reserved0[0]);
    EXPECT_EQ(0u, st.reserved1[10]);
    EXPECT_EQ(0, yos_shmctl(a, 1, nullptr));  // does nothing
    errno = 0;
    EXPECT_EQ(-1, yos_shmctl(a, YOS_IPC_STAT, nullptr));
    EXPECT_EQ(22, errno);

    EXPECT_EQ(0, yos_shmdt(wa));
    EXPECT_EQ(0, yos_shmdt(rb));
    EXPECT_EQ(-1, yos_shmdt(wa));
    // YOS_IPC_RMID closes the handle it is given, so it is needed once per handle; the name stays
    // usable until the last one is closed.
    EXPECT_EQ(0, yos_shmctl(a, YOS_IPC_RMID, nullptr));
    EXPECT_EQ(0, yos_shmctl(b, YOS_IPC_RMID, nullptr));
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_shmget(key_, 0, 0));  // gone with its last handle
}

TEST_F(IpcSegments, ExistingSegmentSmallerThanAskedIsRefused) {
    // 4096 is exactly one page, so no rounding hides the difference when one byte more is asked
    // for.
    YOSHANDLE a = yos_shmget(key_, 4096, YOS_SHM_CREAT);
    ASSERT_NE(YOS_INVALID_HANDLE, a);
    for (int flags : {0, YOS_SHM_CREAT}) {
        errno = 0;
        // Creation does not help either: an existing segment is not enlarged, and the caller gets
        // 22 instead of a view shorter than it expects.
        EXPECT_EQ(YOS_INVALID_HANDLE, yos_shmget(key_, 4097, flags)) << flags;
        EXPECT_EQ(22, errno) << flags;
        YOSHANDLE fits = yos_shmget(key_, 4096, flags);
        EXPECT_NE(YOS_INVALID_HANDLE, fits) << flags;
        yos_shmctl(fits, YOS_IPC_RMID, nullptr);
    }
    yos_shmctl(a, YOS_IPC_RMID, nullptr);
}

TEST_F(IpcSegments, FileBackedSegments) {
    std::string path = dir_ / "mib.dat";
    // YOS_IPC_CREAT creates the mapping but not the file, so a missing file is refused. Mapped
    // files, tested further down, do create theirs.
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_fileshm_open(path.c_str(), 8192, YOS_IPC_CREAT, 49));
    WriteText(path, std::string(8192, '\0'));
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_fileshm_open(path.c_str(), 8192, 0, 49));  // no mapping yet
    YOSHANDLE seg = yos_fileshm_open(path.c_str(), 8192, YOS_IPC_CREAT, 49);
    ASSERT_NE(YOS_INVALID_HANDLE, seg);
    char* view = static_cast<char*>(yos_fileshm_map(seg, 0));
    ASSERT_NE(YOS_MAP_FAILED, view);
    strcpy(view, "ping");

    EXPECT_EQ(0u, RunSelf({"fileshm", path, "49", "ping"}));
    EXPECT_STREQ("pong:ping", view + 100);
    // Exit code 3 means that the child could not open the segment: the id is part of its identity,
    // not just the path.
    EXPECT_EQ(3u, RunSelf({"fileshm", path, "50", "ping"}));  // another id, another segment

    // one larger than the mapping is refused, by name or with creation
    for (int flags : {0, YOS_IPC_CREAT}) {
        errno = 0;
        // The mapping has 8192 bytes, so asking for one more is refused even when creation is
        // allowed.
        EXPECT_EQ(YOS_INVALID_HANDLE, yos_fileshm_open(path.c_str(), 8193, flags, 49)) << flags;
        EXPECT_EQ(22, errno);
    }
    void* ro = yos_fileshm_map(seg, 1);
    ASSERT_NE(YOS_MAP_FAILED, ro);
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Protection(ro));
    EXPECT_EQ(0, yos_fileshm_unmap(ro));
    EXPECT_EQ(0, yos_fileshm_unmap(view));
    EXPECT_EQ(0, yos_fileshm_close(seg));
    EXPECT_EQ(-1, yos_fileshm_unmap(view));

    // unnamed: always a fresh mapping of the file
    YOSHANDLE anon = yos_fileshm_open(path.c_str(), 8192, YOS_IPC_ANON, 49);
    ASSERT_NE(YOS_INVALID_HANDLE, anon);
    char* a = static_cast<char*>(yos_fileshm_map(anon, 0));
    ASSERT_NE(YOS_MAP_FAILED, a);
    // The text was written through the first mapping, which is closed by now, so it reaches this
    // view by way of the file. Offset 200 lies behind the area that the child's reply may use.
    EXPECT_STREQ("ping", a);
    strcpy(a + 200, "kept");
    yos_fileshm_unmap(a);
    yos_fileshm_close(anon);
    EXPECT_EQ("kept", lwtest::ReadFileText(path).substr(200, 4));
}

TEST_F(IpcSegments, MappedFiles) {
    std::string path = dir_ / "lib.mmf";
    // 131072 is twice 65536, the allocation granularity on Windows, so the file has two places
    // where a view can start.
    YOSHANDLE map = yos_mapfile_open(path.c_str(), 131072, YOS_IPC_CREAT | YOS_IPC_EXCL);
    ASSERT_NE(YOS_INVALID_HANDLE, map);  // the missing file was created
    EXPECT_EQ(131072u, lwtest::ReadFileText(path).size());
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_mapfile_open(path.c_str(), 131072, YOS_IPC_CREAT | YOS_IPC_EXCL));
    EXPECT_EQ(YOS_INVALID_HANDLE, yos_mapfile_open(path.c_str(), 131073, 0));  // too small

    // 4096 is a page boundary, but the offset of a view has to be a multiple of 65536. The offset
    // in the next call is such a multiple and is refused because it is the end of the file.
    EXPECT_EQ(nullptr, yos_mapfile_map(map, 4096, 4096, YOS_MAP_ALL));  // not on the granularity
    EXPECT_EQ(nullptr, yos_mapfile_map(map, 131072, 4096, YOS_MAP_ALL));  // past the mapping
    char* high = static_cast<char*>(yos_mapfile_map(map, 65536, 4096, YOS_MAP_WRITE));
    ASSERT_NE(nullptr, high);
    char* whole = static_cast<char*>(yos_mapfile_map(map, 0, 0, YOS_MAP_ALL));
    ASSERT_NE(nullptr, whole);
    strcpy(high, "ping");
    // Both views show the same file, so offset 0 of `high` is offset 65536 of `whole`.
    EXPECT_STREQ("ping", whole + 65536);
    strcpy(whole, "ping");
    EXPECT_EQ(0u, RunSelf({"mapfile", path, "ping"}));
    EXPECT_STREQ("pong:ping", whole + 100);

    EXPECT_EQ(0, yos_mapfile_sync(high, 4096));
    EXPECT_EQ(-1, yos_mapfile_sync(high, -1));
    // yos_mapfile_sync_n refuses a length of 0, whereas yos_msync below accepts it.
    EXPECT_EQ(-1, yos_mapfile_sync_n(high, 0));
    EXPECT_EQ(0, yos_mapfile_sync_n(whole, 4096));
    EXPECT_EQ(0, yos_msync(whole, 0));

    // The variable passes the new protection in and brings the previous one back. The second call
    // can therefore restore write access with the value the first one returned.
    unsigned long prot = PAGE_READONLY;
    ASSERT_EQ(0, yos_mapfile_protect(whole, 4096, &prot));
    EXPECT_EQ(static_cast<unsigned long>(PAGE_READWRITE), prot);
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Protection(whole));
    ASSERT_EQ(0, yos_mprotect(whole, 4096, &prot));
    EXPECT_EQ(static_cast<unsigned long>(PAGE_READONLY), prot);
    // If write access had not been restored, this line would end the program with an access
    // violation. It also turns "ping" into the "pxng" that is read from the file below.
    whole[1] = 'x';  // writable again

    EXPECT_EQ(0, yos_mapfile_lock(whole, 4096));
    EXPECT_EQ(0, yos_mapfile_unlock(whole, 4096));
    EXPECT_EQ(0, yos_mapfile_unmap(high));
    EXPECT_EQ(0, yos_mapfile_unmap(whole));
    EXPECT_EQ(0, yos_mapfile_close(map));
    std::string content = lwtest::ReadFileText(path);
    EXPECT_EQ("pxng", content.substr(0, 4));
    EXPECT_EQ("ping", content.substr(65536, 4));

    // read-only: the file opened for reading, the mapping read-only
    std::string ro_path = dir_ / "ro.mmf";
    WriteText(ro_path, std::string(4096, 'r'));
    // Size 0 takes the size of the file as it stands.
    YOSHANDLE ro = yos_mapfile_open(ro_path.c_str(), 0, YOS_IPC_CREAT | YOS_MAPFILE_RDONLY);
    ASSERT_NE(YOS_INVALID_HANDLE, ro);
    void* v = yos_mapfile_map(ro, 0, 0, YOS_MAP_READ);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Protection(v));
    // A view cannot have more rights than its mapping, so a writable view of a read-only mapping
    // is refused.
    EXPECT_EQ(nullptr, yos_mapfile_map(ro, 0, 0, YOS_MAP_WRITE));
    yos_mapfile_unmap(v);
    yos_mapfile_close(ro);
}

TEST_F(IpcSegments, MmapViews) {
    YOSHANDLE seg = yos_shmget(key_, 65536 * 2, YOS_SHM_CREAT);
    ASSERT_NE(YOS_INVALID_HANDLE, seg);
    // yos_mmap takes a segment handle from yos_shmget. The offset 65536 selects the second half of
    // the segment, so what is written here shows up at r + 65536.
    char* w = static_cast<char*>(yos_mmap(nullptr, 4096, YOS_PROT_READ | YOS_PROT_WRITE, 0, seg, 65536));
    char* r = static_cast<char*>(yos_mmap(nullptr, 0, YOS_PROT_READ, YOS_MMAP_LOCKED, seg, 0));
    ASSERT_NE(nullptr, w);
    ASSERT_NE(nullptr, r);
    strcpy(w, "ping");
    EXPECT_STREQ("ping", r + 65536);
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Protection(r));
    // The offset rule is that of mapped files: 4096 is no multiple of 65536. Failure is reported
    // as a null pointer here, not as YOS_MAP_FAILED.
    EXPECT_EQ(nullptr, yos_mmap(nullptr, 4096, YOS_PROT_READ, 0, seg, 4096));
    EXPECT_EQ(nullptr, yos_mmap(nullptr, 4096, YOS_PROT_READ, 0, YOS_INVALID_HANDLE, 0));
    EXPECT_EQ(0, yos_mlock(w, 4096));
    EXPECT_EQ(0, yos_munlock(w, 4096));
    EXPECT_EQ(0, yos_munmap(w, 4096));
    // The view is found by its address, so a length of 0 is accepted; a second call fails because
    // the view is gone.
    EXPECT_EQ(0, yos_munmap(r, 0));
    EXPECT_EQ(-1, yos_munmap(r, 0));
    yos_shmctl(seg, YOS_IPC_RMID, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // The program needs its own main because it also runs as the child process. The row count is
    // computed from the array, so a role added to kRoles is picked up without a change here.
    return SelfMain(argc, argv, kRoles, sizeof kRoles / sizeof kRoles[0]);
}
