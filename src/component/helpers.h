// Shared helpers of the component layer: bounded wide-string functions, locks,
// the WinSock start-up owner and a few small text helpers.
#pragma once

#include <windows.h>
#include <stdarg.h>
#include <wchar.h>

// Status results of the bounded string functions.
enum {
    SAFE_STR_OK = 0,
    SAFE_STR_EINVAL = 22,  // missing or invalid argument
    SAFE_STR_ERANGE = 34,  // destination too small (or capacity exactly 0)
};

// Capacities are in characters, terminator included.
int SafeVsnwprintf(wchar_t* dest, int capacity, int count, const wchar_t* format, va_list args);
int SafeWcslwr(wchar_t* text, int capacity);
int SafeWcsncat(wchar_t* dest, int capacity, const wchar_t* source, int n);
int SafeWcscat(wchar_t* dest, int capacity, const wchar_t* source);
int SafeWcsncpy(wchar_t* dest, int capacity, const wchar_t* source, int n);
int SafeWcscpy(wchar_t* dest, int capacity, const wchar_t* source);

// The table through which callers reach the six functions above.
struct SafeStringFunctions {
    int (*SafeVsnwprintf)(wchar_t*, int, int, const wchar_t*, va_list);
    int (*SafeWcslwr)(wchar_t*, int);
    int (*SafeWcsncat)(wchar_t*, int, const wchar_t*, int);
    int (*SafeWcscat)(wchar_t*, int, const wchar_t*);
    int (*SafeWcsncpy)(wchar_t*, int, const wchar_t*, int);
    int (*SafeWcscpy)(wchar_t*, int, const wchar_t*);
};
extern const SafeStringFunctions SafeStringTable;

// Variable-argument form of SafeVsnwprintf; a count of -1 is not accepted here.
// The formatter is the C runtime's: %ls is a wide string, %hs a narrow one.
int SafeSnwprintf(wchar_t* dest, int capacity, int count, const wchar_t* format, ...);

// Owns one critical section for the object's lifetime.
class CLock {
public:
    CLock() { InitializeCriticalSection(&m_section); }
    ~CLock() { DeleteCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    CRITICAL_SECTION* Section() { return &m_section; }
    operator CRITICAL_SECTION*() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section for the length of a scope.
class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~CAutoLock() { LeaveCriticalSection(m_section); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// Base of every socket-owning object: the first live instance starts WinSock
// (2.2, else 1.1), the last one cleans it up.
class CWinSockInit {
public:
    CWinSockInit();
    virtual ~CWinSockInit();
    CWinSockInit(const CWinSockInit&) = delete;
    CWinSockInit& operator=(const CWinSockInit&) = delete;
};

// The lock of the WinSock count is created by the first source unit that includes
// this header and deleted by the last one at exit.
struct CWinSockLockUnit {
    CWinSockLockUnit();
    ~CWinSockLockUnit();
};
static CWinSockLockUnit s_winSockLockUnit;

// Converts with the system ANSI code page; the result is always terminated at capacity - 1.
wchar_t* AnsiToWide(const char* text, wchar_t* buffer, int capacity);
// The reverse, with the same code page; an empty text when it does not convert or fit.
// Nothing is written for a null buffer or a capacity below 1.
void WideToAnsi(const wchar_t* text, char* out, int capacity);

// Folder of the process's executable (not this DLL), without a trailing backslash.
const wchar_t* GetExeDirectory();

// 1 when text is not null and shorter than n characters, else 0.
int IsShorterThan(const wchar_t* text, int n);
