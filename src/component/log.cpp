// Log front end to the host's "log.dll".
#include "component/log.h"

namespace lw_log {
ILogger* volatile g_logger;
volatile LONG g_firstAttempt = 1;
}  // namespace lw_log

using lw_log::g_firstAttempt;
using lw_log::g_logger;

namespace {

typedef ILogger*(__cdecl* CreateComponentFn)(int componentId, int creatorId);

HMODULE g_logModule;

// The one attempt to reach the logger. Only the first caller makes it; once made, a
// call without a logger costs two plain reads (no locked exchange on every line).
void ReachLogger()
{
    if (!g_firstAttempt || InterlockedExchange(&g_firstAttempt, 0) == 0) return;
    // Loaded by full path from the host executable's folder, never through the
    // search path: a planted "log.dll" elsewhere must not be run.
    const wchar_t* folder = GetExeDirectory();
    wchar_t path[MAX_PATH];
    if (!g_logModule && folder[0] && SafeStringTable.SafeWcscpy(path, MAX_PATH, folder) == SAFE_STR_OK &&
        SafeStringTable.SafeWcscat(path, MAX_PATH, L"\\log.dll") == SAFE_STR_OK)
        g_logModule = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!g_logModule) return;
    CreateComponentFn create = reinterpret_cast<CreateComponentFn>(GetProcAddress(g_logModule, "CreateComponent"));
    if (create) g_logger = create(ILogger::COMPONENT_ID, CALVIO_CREATOR_ID);
}

}  // namespace

void SetLogger(ILogger* logger)
{
    g_firstAttempt = 0;
    g_logger = logger;
}

wchar_t* BuildLogLine(wchar_t* buffer, int capacity, const wchar_t* format, va_list args)
{
    if (!buffer || capacity < 1) return buffer;
    buffer[0] = L'\0';
    // The prefix holds numbers only; the caller's format is used once, as the format of
    // the caller's own arguments, and no text ever becomes a format afterwards.
    int used = SafeSnwprintf(buffer, capacity, capacity - 1, L"[P%lu][T%lu]",
                             static_cast<unsigned long>(GetCurrentProcessId()),
                             static_cast<unsigned long>(GetCurrentThreadId()));
    if (used < 0) return buffer;
    int room = capacity - used;
    if (room > 1 && format && format[0])
        SafeStringTable.SafeVsnwprintf(buffer + used, room, room - 1, format, args);
    used += static_cast<int>(wcslen(buffer + used));
    if (used < capacity - 1) {
        buffer[used] = L'\n';
        buffer[used + 1] = L'\0';
    }
    return buffer;
}

int LogWriteV(int category, int level, const wchar_t* format, va_list args)
{
    if (!g_logger) {
        ReachLogger();
        if (!g_logger) return 0;
    }
    wchar_t line[LOG_LINE_CAPACITY];  // BuildLogLine terminates it
    BuildLogLine(line, LOG_LINE_CAPACITY, format, args);
    return g_logger->Write(category, level, line);
}

int LogWrite(int category, int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = LogWriteV(category, level, format, args);
    va_end(args);
    return result;
}

#define LW_LOG_WRAPPER(name, category, level)          \
    int name(const wchar_t* format, ...)               \
    {                                                  \
        va_list args;                                  \
        va_start(args, format);                        \
        int result = LogWriteV(category, level, format, args); \
        va_end(args);                                  \
        return result;                                 \
    }

LW_LOG_WRAPPER(LogFatal, 0, LOG_LEVEL_FATAL)
LW_LOG_WRAPPER(LogAlert, 0, LOG_LEVEL_ALERT)
LW_LOG_WRAPPER(LogError, 0, LOG_LEVEL_ERROR)
LW_LOG_WRAPPER(LogWarn, 0, LOG_LEVEL_WARN)
LW_LOG_WRAPPER(LogNotice, 0, LOG_LEVEL_NOTICE)
LW_LOG_WRAPPER(LogDebug, 0, LOG_LEVEL_DEBUG)
LW_LOG_WRAPPER(LogTrace, 0, LOG_LEVEL_TRACE)
LW_LOG_WRAPPER(LogFatalCat1, 1, LOG_LEVEL_FATAL)
LW_LOG_WRAPPER(LogAlertCat1, 1, LOG_LEVEL_ALERT)
LW_LOG_WRAPPER(LogErrorCat1, 1, LOG_LEVEL_ERROR)
LW_LOG_WRAPPER(LogWarnCat1, 1, LOG_LEVEL_WARN)
LW_LOG_WRAPPER(LogNoticeCat1, 1, LOG_LEVEL_NOTICE)
LW_LOG_WRAPPER(LogDebugCat1, 1, LOG_LEVEL_DEBUG)
LW_LOG_WRAPPER(LogTraceCat1, 1, LOG_LEVEL_TRACE)

#define LW_CLASS_LOG_WRAPPER(name, level)                     \
    int name(const void*, const wchar_t* format, ...)         \
    {                                                         \
        va_list args;                                         \
        va_start(args, format);                               \
        int result = LogWriteV(0, level, format, args);       \
        va_end(args);                                         \
        return result;                                        \
    }

LW_CLASS_LOG_WRAPPER(ClassLogTrace, LOG_LEVEL_TRACE)
LW_CLASS_LOG_WRAPPER(ClassLogError, LOG_LEVEL_ERROR)
LW_CLASS_LOG_WRAPPER(ClassLogNotice, LOG_LEVEL_NOTICE)
