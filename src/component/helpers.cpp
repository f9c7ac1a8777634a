// Bounded wide-string functions, the WinSock start-up owner and small text helpers.
#include "component/helpers.h"

#include <winsock2.h>
#include <wctype.h>

namespace {

// Sorts a refused call into its status: a capacity of exactly 0 gives SAFE_STR_ERANGE even when a
// pointer is null too, and a null pointer or negative capacity gives SAFE_STR_EINVAL. The status
// is written only when the result is true.
bool BadDestination(const wchar_t* dest, int capacity, const wchar_t* source, int* status)
{
    if (dest && source && capacity >= 1) return false;
    *status = capacity == 0 ? SAFE_STR_ERANGE : SAFE_STR_EINVAL;
    return true;
}

// Length of text, but never looking at more than limit characters.
int BoundedLength(const wchar_t* text, int limit)
{
    return static_cast<int>(wcsnlen(text, static_cast<size_t>(limit)));
}

}  // namespace

int SafeWcscpy(wchar_t* dest, int capacity, const wchar_t* source)
{
    int status;
    if (BadDestination(dest, capacity, source, &status)) return status;
    // The scan stops at capacity, so an overlong source is refused without being read to its end.
    // With capacity 4, "abcd" measures 4, which exceeds 3, and dest stays untouched; "abc" is
    // copied with its terminator.
    int length = BoundedLength(source, capacity);
    if (length > capacity - 1) return SAFE_STR_ERANGE;
    wmemcpy(dest, source, static_cast<size_t>(length) + 1);
    return SAFE_STR_OK;
}

// The count n leaves out the terminator, and the rest of the n + 1 characters is zeroed. With
// capacity 8, n 5 and source "ab", two characters are copied and four zeros fill places 2 to 5.
int SafeWcsncpy(wchar_t* dest, int capacity, const wchar_t* source, int n)
{
    if (!dest || !source || capacity < 1 || n < 1) return SAFE_STR_EINVAL;
    if (n > capacity - 1) {
        // Unlike the other refusals here, a count that does not fit also empties dest, and it
        // reports SAFE_STR_EINVAL, not SAFE_STR_ERANGE.
        dest[0] = L'\0';
        return SAFE_STR_EINVAL;
    }
    int length = BoundedLength(source, n);
    wmemcpy(dest, source, static_cast<size_t>(length));
    wmemset(dest + length, L'\0', static_cast<size_t>(n - length) + 1);
    return SAFE_STR_OK;
}

int SafeWcscat(wchar_t* dest, int capacity, const wchar_t* source)
{
    int status;
    if (BadDestination(dest, capacity, source, &status)) return status;
    // A dest with no terminator inside its capacity measures as full, so the check below refuses
    // it before anything is written.
    int used = BoundedLength(dest, capacity);
    int length = BoundedLength(source, capacity);
    if (used + length + 1 > capacity) return SAFE_STR_ERANGE;
    wmemcpy(dest + used, source, static_cast<size_t>(length) + 1);
    return SAFE_STR_OK;
}

int SafeWcsncat(wchar_t* dest, int capacity, const wchar_t* source, int n)
{
    int status;
    if (BadDestination(dest, capacity, source, &status)) return status;
    if (n < 1) return SAFE_STR_EINVAL;
    int used = BoundedLength(dest, capacity);
    // The requested n must fit, not just the source's real length. With capacity 10 and 4
    // characters used, n 6 is refused even for a one-character source, because only 5 places
    // remain before the terminator.
    if (used + 1 > capacity || n > capacity - 1 - used) return SAFE_STR_ERANGE;
    int length = BoundedLength(source, n);
    wmemcpy(dest + used, source, static_cast<size_t>(length));
    dest[used + length] = L'\0';
    // Marks the end of the full n-character span as well. The check above keeps used + n at or
    // below capacity - 1, and characters between the two terminators are left as they were.
    dest[used + n] = L'\0';
    return SAFE_STR_OK;
}

int SafeWcslwr(wchar_t* text, int capacity)
{
    if (!text || capacity < 1) return capacity == 0 ? SAFE_STR_ERANGE : SAFE_STR_EINVAL;
    // The capacity counts the terminator, so a string must be shorter than it.
    int length = BoundedLength(text, capacity);
    if (length >= capacity) return SAFE_STR_ERANGE;
    for (int i = 0; i < length; ++i) text[i] = static_cast<wchar_t>(towlower(text[i]));
    return SAFE_STR_OK;
}

int SafeVsnwprintf(wchar_t* dest, int capacity, int count, const wchar_t* format, va_list args)
{
    if (!dest || !format || !args || capacity < 1) return -1;
    if (count < 1 && count != -1) return -1;
    // A count of -1 means as much as fits. Holding n to capacity - 1 keeps the terminator written
    // at dest[n] inside the buffer.
    int n = (count == -1 || count > capacity - 1) ? capacity - 1 : count;
    int result = _vsnwprintf(dest, static_cast<size_t>(n), format, args);
    // _vsnwprintf adds no terminator when the text fills or exceeds n characters. A cut text
    // therefore still ends properly, while the negative result tells the caller it was cut.
    dest[n] = L'\0';
    return result;
}

int SafeSnwprintf(wchar_t* dest, int capacity, int count, const wchar_t* format, ...)
{
    if (!dest || !format || capacity < 1 || count < 1) return -1;
    va_list args;
    va_start(args, format);
    int result = SafeVsnwprintf(dest, capacity, count, format, args);
    va_end(args);
    return result;
}

// The entries are positional and must follow the field order of SafeStringFunctions. Some of them
// share a signature, such as SafeWcscat and SafeWcscpy, so swapping those would still compile.
const SafeStringFunctions SafeStringTable = {
    SafeVsnwprintf, SafeWcslwr, SafeWcsncat, SafeWcscat, SafeWcsncpy, SafeWcscpy,
};

// ---- WinSock start-up count ------------------------------------------------

namespace {
int g_winSockLockUnits;  // constant-initialised: valid before any constructor runs
CRITICAL_SECTION g_winSockLock;
int g_winSockUsers;
}  // namespace

CWinSockLockUnit::CWinSockLockUnit()
{
    if (g_winSockLockUnits++ == 0) InitializeCriticalSection(&g_winSockLock);
}

CWinSockLockUnit::~CWinSockLockUnit()
{
    if (--g_winSockLockUnits == 0) DeleteCriticalSection(&g_winSockLock);
}

CWinSockInit::CWinSockInit()
{
    CAutoLock hold(&g_winSockLock);
    // Start-up runs while the lock is held, so a second thread creating an instance waits until
    // the first has finished starting WinSock.
    if (g_winSockUsers == 0) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) WSAStartup(MAKEWORD(1, 1), &data);
    }
    ++g_winSockUsers;
}

CWinSockInit::~CWinSockInit()
{
    CAutoLock hold(&g_winSockLock);
    if (--g_winSockUsers == 0) WSACleanup();
}

// ---- text helpers ------------------------------------------------------------

wchar_t* AnsiToWide(const char* text, wchar_t* buffer, int capacity)
{
    if (!buffer || capacity < 1) return buffer;
    // Emptied first: a conversion that writes nothing leaves no earlier text behind.
    buffer[0] = L'\0';
    // The length of -1 makes the conversion include the terminator. The last place is still set to
    // zero afterwards, since a conversion that runs out of room may leave none.
    if (text) MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, capacity);
    buffer[capacity - 1] = L'\0';
    return buffer;
}

void WideToAnsi(const wchar_t* text, char* out, int capacity)
{
    if (!out || capacity < 1) return;
    out[0] = 0;
    // A result of 0 covers both a failed conversion and a text that does not fit, so partly
    // written bytes are dropped.
    if (!text || WideCharToMultiByte(CP_ACP, 0, text, -1, out, capacity, nullptr, nullptr) == 0) out[0] = 0;
    out[capacity - 1] = 0;
}

const wchar_t* GetExeDirectory()
{
    // An empty folder doubles as "not known yet": a failed lookup is tried again on the next call,
    // while a found folder is kept for the life of the process.
    static wchar_t folder[MAX_PATH];
    if (folder[0] == L'\0') {
        wchar_t path[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A cut path names the wrong folder: leave the folder empty instead.
        if (length == 0 || length >= MAX_PATH) return folder;
        path[length] = L'\0';
        wchar_t* slash = wcsrchr(path, L'\\');
        if (slash) *slash = L'\0';
        SafeWcscpy(folder, MAX_PATH, path);
    }
    return folder;
}

int IsShorterThan(const wchar_t* text, int n)
{
    if (!text || n < 1) return 0;
    // Reads at most n characters, so a long text costs no more than a short one. "abc" gives 1 for
    // n 4 and 0 for n 3.
    return BoundedLength(text, n) < n ? 1 : 0;
}
