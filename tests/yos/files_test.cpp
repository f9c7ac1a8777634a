// Paths, directories and the file API.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "yos/yos.h"

namespace {

namespace fs = std::filesystem;

// The name starts after the last backslash, slash or colon. A path that ends in one of them has an
// empty base name, as "C:" and "dir/" show.
TEST(Paths, Basename) {
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"C:\\dir\\file.txt", "file.txt"}, {"C:", ""},          {"dir/", ""},
        {"a/b\\c", "c"},                   {"file", "file"},    {"C:file", "file"},
        {"\\\\srv\\share\\x.log", "x.log"}, {"src/ywzapi.c", "ywzapi.c"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.base, yos_basename(c.path)) << c.path;
    // EXPECT_EQ on char pointers compares addresses, so this checks that the argument itself comes
    // back and not some other empty string.
    const char* empty = "";
    EXPECT_EQ(empty, yos_basename(empty));
    EXPECT_EQ(nullptr, yos_basename(nullptr));
    // "C:\dir\" is 7 characters long. As the result points into the argument, it must not be freed
    // and lasts no longer than the path does.
    const char* p = "C:\\dir\\file.txt";
    EXPECT_EQ(p + 7, yos_basename(p));  // an address inside the path
}

// A drive prefix is kept, and a path without a separator yields "." after it, so "C:file" gives
// "C:.". A run of separators counts as one, and a root keeps its separator: "C:\\x" with a doubled
// backslash gives "C:\". A trailing separator is simply removed, so "a\b\" gives "a\b", where
// POSIX dirname would give "a".
TEST(Paths, Dirname) {
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"file", "."},        {"\\file", "\\"},     {"C:\\file", "C:\\"},   {"a\\\\b", "a"},
        {"C:file", "C:."},    {"C:", "C:."},        {"a\\b\\c", "a\\b"},    {"a/b", "a"},
        {"a\\b\\", "a\\b"},   {"\\\\x", "\\"},      {"C:\\\\x", "C:\\"},    {"", "."},
        {"/x", "/"},
    };
    for (const auto& c : cases) {
        char* d = yos_dirname(c.path);
        ASSERT_NE(nullptr, d) << c.path;
        EXPECT_STREQ(c.dir, d) << c.path;
        // Unlike the base name, the directory is a separate heap string that the caller has to
        // free.
        free(d);
    }
    EXPECT_EQ(nullptr, yos_dirname(nullptr));
}

// The folder part is dropped, letters are raised to upper case and dots become underscores, so
// "C:\logs\my.file.log" turns into MY_FILE_LOG.
TEST(Paths, Identifier) {
    char buf[64];
    EXPECT_STREQ("MY_FILE_LOG", yos_path_to_identifier(buf, sizeof buf, "C:\\logs\\my.file.log"));
    EXPECT_STREQ("ABC_1", yos_path_to_identifier(buf, sizeof buf, "abc.1"));
    // the size counts the terminator: nothing is written past it
    memset(buf, 'Z', sizeof buf);
    // With a size of 5 there is room for four characters and the NUL. buf[5] is the first byte
    // past that and must keep its 'Z'.
    EXPECT_STREQ("MY_F", yos_path_to_identifier(buf, 5, "x\\my.file"));
    EXPECT_EQ('Z', buf[5]);
    EXPECT_EQ(nullptr, yos_path_to_identifier(buf, 0, "x"));
    EXPECT_EQ(nullptr, yos_path_to_identifier(nullptr, 5, "x"));
}

// The working directory belongs to the whole process, and the Files tests use paths relative to
// it, so it has to be restored. The program must not be started in a drive root, where ".." leads
// back to the same folder.
TEST(Paths, PageSizeAndCwd) {
    EXPECT_EQ(4096, yos_getpagesize());
    char cwd[MAX_PATH], back[MAX_PATH];
    ASSERT_NE(nullptr, yos_getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, yos_chdir(".."));
    ASSERT_NE(nullptr, yos_getcwd(back, sizeof back));
    EXPECT_STRNE(cwd, back);
    ASSERT_EQ(0, yos_chdir(cwd));
    EXPECT_EQ(-1, yos_chdir("no such folder"));
}

// each test works in a fresh folder below the working directory
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep test programs running side by side out of each other's
        // folders. A leftover from an earlier process with the same id is removed before the
        // folder is created.
        dir_ = std::string("yos_files_") + info->name() + "_" + std::to_string(GetCurrentProcessId());
        fs::remove_all(dir_);
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override {
        // The error_code overload does not throw. A test that stopped at an ASSERT may still hold
        // a file open, which can make the removal fail on Windows, and that should not hide the
        // real failure.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The path is relative, so it is valid only as long as the test leaves the working directory
    // alone.
    std::string P(const std::string& name) const { return dir_ + "\\" + name; }
    // Existing content is replaced, and "wb" avoids line-end translation so that sizes match the
    // string. A failed ASSERT returns from this helper only; the calling test goes on.
    void Write(const std::string& name, const std::string& content) const {
        FILE* f = fopen(P(name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    // A file that cannot be opened is reported as the text "<missing>", which lets the OpenFlags
    // table treat absence as just another expected content.
    std::string Read(const std::string& name) const {
        FILE* f = fopen(P(name).c_str(), "rb");
        if (!f)
            return "<missing>";
        std::string s;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    bool IsDir(const std::string& name) const { return fs::is_directory(P(name)); }

    std::string dir_;
};

TEST_F(Files, MkdirForFile) {
    // The last component is taken as the file name: the folders before it are created, the file is
    // not.
    EXPECT_EQ(0, yos_mkdir_for_file(P("logs\\2014\\x.log").c_str()));
    EXPECT_TRUE(IsDir("logs"));
    EXPECT_TRUE(IsDir("logs\\2014"));
    EXPECT_FALSE(fs::exists(P("logs\\2014\\x.log")));
    EXPECT_EQ(0, yos_mkdir_for_file(P("logs\\2014\\y.log").c_str()));  // already there

    // A bare file name has no folder part, so the call succeeds without creating anything.
    EXPECT_EQ(0, yos_mkdir_for_file("x.log"));
    EXPECT_FALSE(fs::exists("x.log"));

    // forward slashes create every missing level too
    EXPECT_EQ(0, yos_mkdir_for_file((dir_ + "/a/b/c.log").c_str()));
    EXPECT_TRUE(IsDir("a\\b"));
}

// Existing folders count as success, also with a trailing separator, so the call can be repeated.
// The one-level yos_mkdir differs: at the end of this test it fails on a folder that already
// exists.
TEST_F(Files, MkdirP) {
    EXPECT_EQ(0, yos_mkdir_p(P("p\\q\\r").c_str()));
    EXPECT_TRUE(IsDir("p\\q\\r"));
    EXPECT_EQ(0, yos_mkdir_p(P("p\\q\\r").c_str()));
    EXPECT_EQ(0, yos_mkdir_p(P("p\\q\\s\\").c_str()));
    EXPECT_TRUE(IsDir("p\\q\\s"));
    // a file of that name is not a folder
    Write("plain", "x");
    EXPECT_EQ(-1, yos_mkdir_p(P("plain").c_str()));
    // An ordinary file in the middle of the path blocks the creation as well.
    EXPECT_EQ(-1, yos_mkdir_p(P("plain\\sub").c_str()));
    EXPECT_EQ(-1, yos_mkdir_p(""));
    EXPECT_EQ(0, yos_mkdir(P("one").c_str()));
    EXPECT_EQ(-1, yos_mkdir(P("one").c_str()));
}

// Exclusive creation fails on an existing file and leaves its content alone. Truncate without
// create needs the file to exist, and create without truncate keeps "abc". The content column is
// checked after the close, so it shows what the open itself did to the file.
TEST_F(Files, OpenFlags) {
    const int R = YOS_FILE_READ, W = YOS_FILE_WRITE, C = YOS_FILE_CREATE, T = YOS_FILE_TRUNCATE,
              X = YOS_FILE_EXCLUSIVE;
    const struct {
        const char* what;
        int flags;
        bool existing;
        bool opens;
        const char* content;  // afterwards; "<missing>" when no file
    } cases[] = {
        {"create exclusive, existing", C | X | W, true, false, "abc"},
        {"create exclusive, missing", C | X | W, false, true, ""},
        {"create truncate, existing", C | T | W, true, true, ""},
        {"create truncate, missing", C | T | W, false, true, ""},
        {"create, existing", C | W, true, true, "abc"},
        {"create, missing", C | W, false, true, ""},
        {"truncate, existing", T | W, true, true, ""},
        {"truncate, missing", T | W, false, false, "<missing>"},
        {"open, existing", R, true, true, "abc"},
        {"open, missing", R, false, false, "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without the file; removing a file that is not there is no error for
        // fs::remove.
        fs::remove(P("f"));
        if (c.existing)
            Write("f", "abc");
        YOSFILE h = yos_file_open(P("f").c_str(), c.flags);
        EXPECT_EQ(c.opens, h != YOS_INVALID_FILE);
        // Closing YOS_INVALID_FILE returns 0, so the cases that fail to open need no branch here.
        // The last line of the test pins this down.
        EXPECT_EQ(0, yos_file_close(h));
        EXPECT_EQ(c.content, Read("f"));
    }
    EXPECT_EQ(YOS_INVALID_FILE, yos_file_open(nullptr, R));
    EXPECT_EQ(0, yos_file_close(YOS_INVALID_FILE));
}

TEST_F(Files, SharedAndNotInherited) {
    YOSFILE a = yos_file_open(P("s").c_str(), YOS_FILE_CREATE | YOS_FILE_WRITE);
    // This second open succeeds only because the first handle shares the file for both reading and
    // writing.
    YOSFILE b = yos_file_open(P("s").c_str(), YOS_FILE_WRITE | YOS_FILE_READ);
    ASSERT_NE(YOS_INVALID_FILE, a);
    ASSERT_NE(YOS_INVALID_FILE, b);
    // The variable starts as 1, the value of HANDLE_FLAG_INHERIT, so the check below passes only
    // if GetHandleInformation really reports the flag as clear.
    DWORD flags = 1;
    ASSERT_TRUE(GetHandleInformation((HANDLE)a, &flags));
    EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
    // The count goes in as the number of bytes asked for and comes back as the number transferred,
    // so it has to be set again before each call.
    int n = 3;
    EXPECT_EQ(3, yos_file_write(a, "abc", &n));
    // writes go through: the other handle reads them at once
    char buf[8] = {0};
    n = sizeof buf;
    EXPECT_EQ(3, yos_file_read(b, buf, &n));
    EXPECT_EQ(3, n);
    EXPECT_STREQ("abc", buf);
    yos_file_close(a);
    yos_file_close(b);
}

TEST_F(Files, ReadWriteSeekSize) {
    YOSFILE h = yos_file_open(P("rw").c_str(), YOS_FILE_CREATE | YOS_FILE_READ | YOS_FILE_WRITE);
    ASSERT_NE(YOS_INVALID_FILE, h);
    int n = 0;
    // A count of 0 is refused for writing and a count of -1 for reading, instead of being treated
    // as an empty transfer.
    EXPECT_EQ(-1, yos_file_write(h, "x", &n));
    n = -1;
    EXPECT_EQ(-1, yos_file_read(h, &n, &n));
    n = 5;
    EXPECT_EQ(5, yos_file_write(h, "hello", &n));
    EXPECT_EQ(5, n);
    EXPECT_EQ(0, yos_file_flush(h));
    EXPECT_EQ(5, yos_file_size(h));
    EXPECT_EQ(5, yos_file_size_by_path(P("rw").c_str()));
    EXPECT_EQ(-1, yos_file_size_by_path(P("none").c_str()));
    // Origins are 0 for the start, 1 for the current position and 2 for the end. In this five-byte
    // file the calls go to 1, then 1 + 2 = 3, then 5 - 1 = 4. Origin 3 is refused and the position
    // stays at 4, so the read below returns just the 'o'.
    EXPECT_EQ(1, yos_file_seek(h, 1, 0));
    EXPECT_EQ(3, yos_file_seek(h, 2, 1));
    EXPECT_EQ(4, yos_file_seek(h, -1, 2));
    EXPECT_EQ(-1, yos_file_seek(h, 0, 3));
    char buf[16];
    n = sizeof buf;
    EXPECT_EQ(1, yos_file_read(h, buf, &n));
    EXPECT_EQ('o', buf[0]);
    n = sizeof buf;
    EXPECT_EQ(0, yos_file_read(h, buf, &n));  // at the end
    // The new size does not depend on the file position, which stands at 5 at this point.
    EXPECT_EQ(0, yos_file_truncate(h, 2));
    EXPECT_EQ(2, yos_file_size(h));
    yos_file_close(h);
    EXPECT_EQ("he", Read("rw"));
}

TEST_F(Files, ReadAllAndLoad) {
    Write("empty", "");
    Write("five", "abcde");
    // Non-null and non-zero start values show that the call stores null and 0 for an empty file.
    // They also show that the old pointer is neither read nor freed, so a caller must free an
    // earlier text before reusing the variable.
    char* text = (char*)1;
    int len = -1;
    EXPECT_EQ(0, yos_file_load(P("empty").c_str(), &text, &len));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, len);

    EXPECT_EQ(0, yos_file_load(P("five").c_str(), &text, &len));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(5, len);
    // Six bytes are compared for a length of 5, which takes in the terminator that `len` does not
    // count.
    EXPECT_EQ(0, memcmp(text, "abcde", 6));  // NUL-terminated
    free(text);

    // the whole file, wherever the handle stood
    YOSFILE h = yos_file_open(P("five").c_str(), YOS_FILE_READ);
    ASSERT_NE(YOS_INVALID_FILE, h);
    yos_file_seek(h, 3, 0);
    EXPECT_EQ(0, yos_file_read_all(h, &text, &len));
    EXPECT_EQ(5, len);
    EXPECT_STREQ("abcde", text);
    free(text);
    yos_file_close(h);

    text = (char*)1;
    // On failure the text pointer is set to null, so the caller has nothing to free.
    EXPECT_EQ(-1, yos_file_load(P("missing").c_str(), &text, &len));
    EXPECT_EQ(nullptr, text);
}

TEST_F(Files, ByteRangeLocks) {
    Write("l", "0123456789");
    YOSFILE a = yos_file_open(P("l").c_str(), YOS_FILE_READ | YOS_FILE_WRITE);
    YOSFILE b = yos_file_open(P("l").c_str(), YOS_FILE_READ | YOS_FILE_WRITE);
    // The arguments are offset and length, so this locks bytes 2 to 4: byte 3 collides, byte 5
    // does not. Windows ties such locks to the handle, which is why two handles within one process
    // are enough for the conflict.
    EXPECT_EQ(0, yos_file_lock(a, 2, 3));
    EXPECT_EQ(-1, yos_file_lock(b, 3, 1));
    EXPECT_EQ(0, yos_file_lock(b, 5, 1));
    EXPECT_EQ(0, yos_file_unlock(a, 2, 3));
    // The range was released just above, so unlocking it a second time fails.
    EXPECT_EQ(-1, yos_file_unlock(a, 2, 3));
    EXPECT_EQ(0, yos_file_lock(b, 3, 1));
    yos_file_close(a);
    yos_file_close(b);
}

TEST_F(Files, NearFourGiB) {
    // a sparse file just above 4 GiB: nothing about it is cut to its low 32 bits
    const int64_t four = int64_t(1) << 32;
    Write("big", "");
    YOSFILE a = yos_file_open(P("big").c_str(), YOS_FILE_READ | YOS_FILE_WRITE);
    YOSFILE b = yos_file_open(P("big").c_str(), YOS_FILE_READ | YOS_FILE_WRITE);
    ASSERT_NE(YOS_INVALID_FILE, a);
    LARGE_INTEGER end;
    // The low 32 bits of this size are just 10, so code that cut the value would return a
    // plausible small size instead of an error.
    end.QuadPart = four + 10;
    // The size is set through Win32 directly, because the results of yos_file_seek stop at
    // 2147483647.
    ASSERT_TRUE(SetFilePointerEx((HANDLE)a, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile((HANDLE)a));
    ASSERT_EQ(0, yos_file_seek(a, 0, 0));

    errno = 0;
    EXPECT_EQ(-1, yos_file_size(a));
    // 27 is EFBIG: a size that does not fit the result is reported as an error, not shortened.
    EXPECT_EQ(27, errno);
    errno = 0;
    EXPECT_EQ(-1, yos_file_size_by_path(P("big").c_str()));
    EXPECT_EQ(27, errno);
    errno = 0;
    // The target, 4 GiB + 10, cannot be returned. The call has to fail without moving the handle,
    // which the query of the current position below confirms.
    EXPECT_EQ(-1, yos_file_seek(a, 0, 2));
    EXPECT_EQ(27, errno);
    EXPECT_EQ(0, yos_file_seek(a, 0, 1));  // left where it was
    EXPECT_EQ(2147483647L, yos_file_seek(a, 2147483647L, 0));
    char* text = nullptr;
    int len = 0;
    EXPECT_EQ(-1, yos_file_read_all(a, &text, &len));
    EXPECT_EQ(nullptr, text);

    // Cut to 32 bits this offset would be 2, and the lock on `b` in the next line would collide
    // with it. That both succeed shows that the high half of the offset reaches the system.
    EXPECT_EQ(0, yos_file_lock(a, four + 2, 3));
    EXPECT_EQ(0, yos_file_lock(b, 2, 3));  // another range
    EXPECT_EQ(-1, yos_file_lock(b, four + 3, 1));
    EXPECT_EQ(0, yos_file_unlock(a, four + 2, 3));
    EXPECT_EQ(0, yos_file_lock(b, four + 3, 1));
    yos_file_close(a);
    yos_file_close(b);
}

// Two separate opens of one file act as two independent owners, so the conflicts can be tested
// within a single process. Without YOS_LOCK_NB a conflicting request would wait, and here nobody
// else could release the lock.
TEST_F(Files, Flock) {
    Write("k", "data");
    int a = _open(P("k").c_str(), _O_RDWR | _O_BINARY);
    int b = _open(P("k").c_str(), _O_RDWR | _O_BINARY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(0, yos_flock(a, YOS_LOCK_UN));  // nothing locked yet
    EXPECT_EQ(0, yos_flock(a, YOS_LOCK_EX));
    errno = 0;
    EXPECT_EQ(-1, yos_flock(b, YOS_LOCK_EX | YOS_LOCK_NB));
    EXPECT_NE(0, errno);
    EXPECT_EQ(-1, yos_flock(b, YOS_LOCK_SH | YOS_LOCK_NB));
    EXPECT_EQ(0, yos_flock(a, YOS_LOCK_EX));  // taking it again replaces the lock
    // One unlock is enough after the lock was taken twice: `b` gets the exclusive lock right
    // afterwards, so the locks do not pile up.
    EXPECT_EQ(0, yos_flock(a, YOS_LOCK_UN));
    EXPECT_EQ(0, yos_flock(b, YOS_LOCK_EX | YOS_LOCK_NB));
    EXPECT_EQ(0, yos_flock(b, YOS_LOCK_UN));
    EXPECT_EQ(0, yos_flock(a, YOS_LOCK_SH));
    EXPECT_EQ(0, yos_flock(b, YOS_LOCK_SH | YOS_LOCK_NB));
    // An operation has to name shared, exclusive or unlock. The non-blocking flag alone is no
    // operation and gives 22, EINVAL.
    for (int op : {0, YOS_LOCK_NB}) {
        errno = 0;
        EXPECT_EQ(-1, yos_flock(a, op));
        EXPECT_EQ(22, errno);
    }
    _close(a);
    _close(b);
}

// The existence check returns 0 for "exists" and -1 for "does not", so it must not be used as a
// boolean. It accepts folders too. The last argument of the copy, when 1, refuses to overwrite an
// existing target; with 0 the target is replaced.
TEST_F(Files, CopyExistsDelete) {
    Write("orig", "payload");
    const std::string orig = P("orig"), copy = P("copy");
    EXPECT_EQ(-1, yos_file_exists(copy.c_str()));
    EXPECT_EQ(0, yos_file_copy(copy.c_str(), orig.c_str(), 1));  // new path first
    EXPECT_EQ("payload", Read("copy"));
    EXPECT_EQ(-1, yos_file_copy(copy.c_str(), orig.c_str(), 1));
    Write("orig", "second");
    EXPECT_EQ(0, yos_file_copy(copy.c_str(), orig.c_str(), 0));
    EXPECT_EQ("second", Read("copy"));
    EXPECT_EQ(0, yos_file_exists(copy.c_str()));
    EXPECT_EQ(0, yos_file_exists(dir_.c_str()));
    EXPECT_EQ(0, yos_file_delete(copy.c_str()));
    EXPECT_EQ(-1, yos_file_exists(copy.c_str()));
    EXPECT_EQ(-1, yos_file_delete(copy.c_str()));
    struct stat st;
    EXPECT_EQ(0, yos_stat(orig.c_str(), &st));
    EXPECT_EQ(6, st.st_size);
    EXPECT_EQ(-1, yos_stat(copy.c_str(), &st));
}

TEST_F(Files, RealPath) {
    char cwd[MAX_PATH], full[MAX_PATH];
    ASSERT_NE(nullptr, yos_getcwd(cwd, sizeof cwd));
    // Neither "x" nor "y.txt" exists: the path is resolved as text, without asking the disk. On
    // success the caller's own buffer is returned.
    ASSERT_EQ(full, yos_realpath((dir_ + "\\x\\..\\y.txt").c_str(), full));
    EXPECT_EQ(std::string(cwd) + "\\" + dir_ + "\\y.txt", full);
    errno = 0;
    EXPECT_EQ(nullptr, yos_realpath(nullptr, full));
    EXPECT_EQ(22, errno);
}

TEST_F(Files, DescriptorServices) {
    int fds[2];
    ASSERT_EQ(0, yos_pipe(fds));
    EXPECT_EQ(3, _write(fds[1], "a\nb", 3));
    char buf[8];
    // The read asks for 8 bytes but returns with the 3 that are waiting in the pipe.
    EXPECT_EQ(3, _read(fds[0], buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, "a\nb", 3));  // binary: no line-end translation
    _close(fds[0]);
    _close(fds[1]);

    Write("t", "0123456789");
    EXPECT_EQ(0, yos_truncate(P("t").c_str(), 4));
    EXPECT_EQ("0123", Read("t"));
    EXPECT_EQ(-1, yos_truncate(P("none").c_str(), 4));
    int fd = _open(P("t").c_str(), _O_RDWR | _O_BINARY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, yos_lseek64(fd, 0, SEEK_END));
    // Setting the size works in both directions: the file was cut from 10 to 4 bytes above and
    // grows from 4 to 6 here.
    EXPECT_EQ(0, yos_ftruncate(fd, 6));
    EXPECT_EQ(6, yos_lseek64(fd, 0, SEEK_END));
    struct stat st;
    EXPECT_EQ(0, yos_fstat(fd, &st));
    EXPECT_EQ(6, st.st_size);
    _close(fd);

    // As with POSIX utimes, the first entry is the access time and the second the modification
    // time. st_mtime counts whole seconds, so the half second of the second entry does not show.
    const YOSTIMEVAL times[2] = {{1000000000, 0}, {1100000000, 500000}};
    EXPECT_EQ(0, yos_utimes(P("t").c_str(), times));
    ASSERT_EQ(0, yos_stat(P("t").c_str(), &st));
    EXPECT_EQ(1100000000, (long long)st.st_mtime);

    void* p = yos_alloca(13);
    ASSERT_NE(nullptr, p);
    // 13 rounded up to a multiple of 4 is 16; clearing all 16 bytes relies on that rounding.
    memset(p, 0, 16);  // rounded up to a multiple of 4
}

}  // namespace
