// Bounded string functions, WinSock start-up owner and text helpers.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

#include "component/helpers.h"

namespace {

// Each test here calls one helper with small fixed inputs and checks both what it returns and what
// it leaves in memory. The string tests start from a buffer full of marks, so a destination the
// call never wrote to can be told from one it emptied. The WinSock test checks the state of the
// whole process, so nothing else in this program may hold WinSock open while it runs. The
// remaining tests cover text conversion, the program's folder and the scoped lock.
const wchar_t kUntouched[] = L"#########";  // 9 characters + terminator

// Copying 10 characters takes the terminator along, so Text() stops inside the array even when a
// call writes nothing. Text() ends at the first zero; what lies behind it has to be checked
// through data.
struct Buffer {
    wchar_t data[10];
    Buffer() { wmemcpy(data, kUntouched, 10); }
    std::wstring Text() const { return std::wstring(data); }
};

struct CopyCase {
    const char* name;
    int capacity;
    const wchar_t* source;  // nullptr: null source
    bool nullDest;
    int status;
    const wchar_t* expect;  // nullptr: buffer unchanged
};

// The capacity counts the terminator: "abcd" needs 5, so capacity 4 gives 34 and capacity 5 gives
// 0. Capacity 0 and a negative one are told apart, 34 against 22, and every refusal leaves the
// destination as it was.
TEST(SafeWcscpy, StatusAndTermination)
{
    const CopyCase cases[] = {
        {"capacity 0", 0, L"x", false, 34, nullptr},
        {"null dest", 5, L"x", true, 22, nullptr},
        {"null source", 5, nullptr, false, 22, nullptr},
        {"negative capacity", -1, L"x", false, 22, nullptr},
        {"one too long", 4, L"abcd", false, 34, nullptr},
        {"exact fit", 5, L"abcd", false, 0, L"abcd"},
        {"empty source", 1, L"", false, 0, L""},
    };
    for (const CopyCase& c : cases) {
        Buffer b;
        EXPECT_EQ(SafeStringTable.SafeWcscpy(c.nullDest ? nullptr : b.data, c.capacity, c.source), c.status)
            << c.name;
        EXPECT_EQ(b.Text(), c.expect ? c.expect : kUntouched) << c.name;
    }
}

// Here n must stay below the capacity. With capacity 4, n = 3 stores "abc" and its terminator,
// while n = 4 gives 22 and empties the destination. It is the only refusal in the table that
// changes the buffer.
TEST(SafeWcsncpy, StatusPaddingAndEmptying)
{
    struct Case {
        const char* name;
        int capacity;
        const wchar_t* source;
        int n;
        int status;
        const wchar_t* expect;
    } cases[] = {
        {"n over capacity empties", 4, L"abcdef", 4, 22, L""},
        {"n fits", 4, L"abcdef", 3, 0, L"abc"},
        {"n below 1", 4, L"abc", 0, 22, kUntouched},
        {"capacity 0", 0, L"abc", 1, 22, kUntouched},
        {"null source", 4, nullptr, 1, 22, kUntouched},
    };
    for (const Case& c : cases) {
        Buffer b;
        EXPECT_EQ(SafeStringTable.SafeWcsncpy(b.data, c.capacity, c.source, c.n), c.status) << c.name;
        EXPECT_EQ(b.Text(), c.expect) << c.name;
    }
    // A shorter source is padded with zeros up to and including position n.
    Buffer b;
    EXPECT_EQ(SafeStringTable.SafeWcsncpy(b.data, 10, L"ab", 5), 0);
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(b.data[i], L'\0') << i;
    // The padding ends at n, not at the capacity: with n = 5 the zeros fill positions 2 to 5, and
    // position 6 keeps its mark although the capacity is 10.
    EXPECT_EQ(b.data[6], L'#');
}

// The room needed is old text plus source plus terminator: 2 + 3 + 1 = 6. At capacity 5 nothing is
// appended, not even the part that would fit.
TEST(SafeWcscat, ExactFitAndOneOver)
{
    struct Case {
        const char* name;
        int capacity;
        const wchar_t* source;
        int status;
        const wchar_t* expect;
    } cases[] = {
        {"exact fit", 6, L"cde", 0, L"abcde"},
        {"one over", 5, L"cde", 34, L"ab"},
        {"capacity 0", 0, L"c", 34, L"ab"},
        {"null source", 6, nullptr, 22, L"ab"},
    };
    for (const Case& c : cases) {
        Buffer b;
        wcscpy(b.data, L"ab");
        EXPECT_EQ(SafeStringTable.SafeWcscat(b.data, c.capacity, c.source), c.status) << c.name;
        EXPECT_EQ(b.Text(), c.expect) << c.name;
    }
    // A destination without a terminator inside its capacity is never read past it.
    Buffer full;
    // All four characters within the capacity are marks; the array's real terminator sits at index
    // 9, outside what the call was told it may use.
    EXPECT_EQ(SafeStringTable.SafeWcscat(full.data, 4, L"x"), 34);
}

// Only the characters actually taken count against the capacity. Two of "cdefgh" after "ab" need
// 5, so capacity 4 fails, while n = 3 with the one-character source "c" appends just that one.
TEST(SafeWcsncat, BoundsOnN)
{
    struct Case {
        const char* name;
        int capacity;
        const wchar_t* source;
        int n;
        int status;
        const wchar_t* expect;
    } cases[] = {
        {"cut source", 10, L"cdefgh", 2, 0, L"abcd"},
        {"exact fit", 5, L"cdefgh", 2, 0, L"abcd"},
        {"one over", 4, L"cdefgh", 2, 34, L"ab"},
        {"short source", 10, L"c", 3, 0, L"abc"},
        {"n below 1", 10, L"c", 0, 22, L"ab"},
        {"capacity 0", 0, L"c", 1, 34, L"ab"},
    };
    for (const Case& c : cases) {
        Buffer b;
        wcscpy(b.data, L"ab");
        EXPECT_EQ(SafeStringTable.SafeWcsncat(b.data, c.capacity, c.source, c.n), c.status) << c.name;
        EXPECT_EQ(b.Text(), c.expect) << c.name;
    }
}

// The text does not grow, yet the terminator must still lie within the capacity: "ABCD" passes at
// 5 and is refused at 4, with no letter changed.
TEST(SafeWcslwr, CapacityMustHoldTheTerminator)
{
    struct Case {
        const char* name;
        int capacity;
        int status;
        const wchar_t* expect;
    } cases[] = {
        {"room to spare", 10, 0, L"abcd"},
        {"exact fit", 5, 0, L"abcd"},
        {"capacity equal to length", 4, 34, L"ABCD"},
        {"capacity below length", 3, 34, L"ABCD"},
        {"capacity 0", 0, 34, L"ABCD"},
        {"negative capacity", -2, 22, L"ABCD"},
    };
    for (const Case& c : cases) {
        Buffer b;
        wcscpy(b.data, L"ABCD");
        EXPECT_EQ(SafeStringTable.SafeWcslwr(b.data, c.capacity), c.status) << c.name;
        EXPECT_EQ(b.Text(), c.expect) << c.name;
    }
    EXPECT_EQ(SafeStringTable.SafeWcslwr(nullptr, 5), 22);
}

// Turns a variable argument list into the va_list the table's function takes. Each call starts a
// list of its own, because a list that has been read cannot be used again.
int CallVsn(wchar_t* dest, int capacity, int count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = SafeStringTable.SafeVsnwprintf(dest, capacity, count, format, args);
    va_end(args);
    return r;
}

// A count of -1 means as much as the capacity allows: capacity 8 keeps 7 characters and the
// terminator. A cut text also returns -1, so the return value alone does not tell a cut from a
// refusal; the buffer does.
TEST(SafeVsnwprintf, CountsCapacityAndCut)
{
    const wchar_t* twenty = L"01234567890123456789";
    Buffer b;
    EXPECT_EQ(CallVsn(b.data, 8, -1, L"%ls", twenty), -1);
    EXPECT_EQ(b.Text(), L"0123456");

    Buffer b2;
    EXPECT_EQ(CallVsn(b2.data, 10, 3, L"%ls", twenty), -1);  // count below capacity - 1
    EXPECT_EQ(b2.Text(), L"012");

    Buffer b3;
    EXPECT_EQ(CallVsn(b3.data, 10, -1, L"%d-%ls-%hs", 42, L"w", "n"), 6);
    EXPECT_EQ(b3.Text(), L"42-w-n");

    Buffer b4;
    // None of these refused calls may write, which the single check of b4 after the last one
    // confirms for all of them.
    for (int count : {0, -2}) EXPECT_EQ(CallVsn(b4.data, 10, count, L"x"), -1) << count;
    EXPECT_EQ(CallVsn(b4.data, 0, -1, L"x"), -1);
    EXPECT_EQ(CallVsn(nullptr, 10, -1, L"x"), -1);
    EXPECT_EQ(CallVsn(b4.data, 10, -1, nullptr), -1);
    EXPECT_EQ(b4.Text(), kUntouched);
}

// Unlike SafeVsnwprintf, this function does not take -1 as "up to the capacity". The caller passes
// a real count, here 9 for a buffer of 10, and gets back the length written, 4 for "[P7]".
TEST(SafeSnwprintf, RefusesCountMinusOne)
{
    Buffer b;
    EXPECT_EQ(SafeSnwprintf(b.data, 10, -1, L"x"), -1);
    EXPECT_EQ(b.Text(), kUntouched);
    EXPECT_EQ(SafeSnwprintf(b.data, 10, 9, L"[P%d]", 7), 4);
    EXPECT_EQ(b.Text(), L"[P7]");
}

TEST(CWinSockInit, FirstStartsLastCleansUp)
{
    // Proves that WinSock is not started yet. Without this, the successful sockets below would say
    // nothing about CWinSockInit.
    SOCKET before = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(before, INVALID_SOCKET);
    ASSERT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    {
        CWinSockInit first;
        {
            CWinSockInit second;
            SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
            EXPECT_NE(s, INVALID_SOCKET);
            closesocket(s);
        }
        // The second's destruction must not have cleaned up.
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        closesocket(s);
    }
    // With the last owner gone WinSock must be down again. The error code is read straight after
    // the failing call, before another call can replace it.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(TextHelpers, AnsiToWideAlwaysTerminates)
{
    // With room for one character, only the terminator fits.
    wchar_t one[1] = {L'#'};
    AnsiToWide("abc", one, 1);
    EXPECT_EQ(one[0], L'\0');

    wchar_t four[4];
    AnsiToWide("abcdef", four, 4);
    EXPECT_EQ(four[3], L'\0');
    // For a text that is too long only the terminator and the length are fixed here, not which
    // characters survive.
    EXPECT_LE(wcslen(four), 3u);

    wchar_t fits[8];
    EXPECT_EQ(std::wstring(AnsiToWide("abc", fits, 8)), L"abc");
}

TEST(TextHelpers, WideToAnsiConvertsOrGivesAnEmptyText)
{
    char fits[8];
    WideToAnsi(L"abc", fits, sizeof fits);
    EXPECT_STREQ(fits, "abc");
    // Too long for the buffer: nothing cut in half, an empty text.
    char small[4] = {'#', '#', '#', '#'};
    WideToAnsi(L"abcdef", small, sizeof small);
    EXPECT_STREQ(small, "");
    char none[4] = {'#', '#', '#', '#'};
    WideToAnsi(nullptr, none, sizeof none);
    EXPECT_STREQ(none, "");
    // No room at all: not a byte is written, neither in the buffer nor before it.
    for (int capacity : {0, -1}) {
        char guarded[6] = {'#', '#', '#', '#', '#', '#'};
        // Three marks lie on each side of the pointer. A terminator written at capacity - 1 would
        // land on guarded[2] for capacity 0 and on guarded[1] for -1, so the marks in front catch
        // it.
        WideToAnsi(L"abc", guarded + 3, capacity);
        EXPECT_EQ(std::string(guarded, 6), "######") << capacity;
    }
    // Passes if it returns at all: a null destination must be tolerated even with a positive
    // capacity.
    WideToAnsi(L"abc", nullptr, 4);
}

// The comparison is strict, so a text shorter than the limit fits a buffer of that size with its
// terminator. Null counts as not shorter, whatever the limit.
TEST(TextHelpers, IsShorterThan)
{
    EXPECT_EQ(IsShorterThan(L"abc", 4), 1);
    EXPECT_EQ(IsShorterThan(L"abc", 3), 0);
    EXPECT_EQ(IsShorterThan(L"", 1), 1);
    EXPECT_EQ(IsShorterThan(nullptr, 10), 0);
}

TEST(TextHelpers, ExeDirectoryIsTheProgramsFolder)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring expected(path);
    // Cuts at the last backslash and drops it too, so callers that build a path must add their own
    // separator.
    expected.resize(expected.rfind(L'\\'));
    EXPECT_EQ(std::wstring(GetExeDirectory()), expected);
    EXPECT_EQ(GetExeDirectory(), GetExeDirectory());
}

TEST(Locks, AutoLockHoldsForTheScope)
{
    CLock lock;
    {
        CAutoLock hold(lock);
        // RecursionCount is 1 while the section is held once and returns to 0 when the guard's
        // scope ends.
        EXPECT_EQ(lock.Section()->RecursionCount, 1);
    }
    EXPECT_EQ(lock.Section()->RecursionCount, 0);
}

}  // namespace
