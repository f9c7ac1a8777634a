// Log front end: every log line of the components goes to the host's logging
// component in "log.dll" (loaded once, from the host executable's folder), prefixed
// with the process and thread ids: "[P<pid>][T<tid>]<text>\n", at most 1023 characters.
//
// The format argument is a format: outside text (host names, server texts, file names)
// must always be passed as an argument ("%ls"), never as the format itself. A literal
// percent sign in a format is written "%%". The formatter is the C runtime's: %ls is a
// wide string, %hs a narrow one.
#pragma once

#include <stdarg.h>

#include "component/component.h"

// The host's logging component as called here.
struct ILogger : IComponent {
    enum { COMPONENT_ID = 0x2000010 };
    virtual int Write(int category, int level, const wchar_t* text) = 0;
};

enum {
    LOG_LEVEL_FATAL = 0,
    LOG_LEVEL_ALERT = 100,
    LOG_LEVEL_ERROR = 300,
    LOG_LEVEL_WARN = 400,
    LOG_LEVEL_NOTICE = 500,
    LOG_LEVEL_DEBUG = 700,
    LOG_LEVEL_TRACE = 800,
};

enum { LOG_LINE_CAPACITY = 1024 };

// The logger's Write result, or 0 when there is no logger.
int LogWriteV(int category, int level, const wchar_t* format, va_list args);
int LogWrite(int category, int level, const wchar_t* format, ...);

int LogFatal(const wchar_t* format, ...);
int LogAlert(const wchar_t* format, ...);
int LogError(const wchar_t* format, ...);
int LogWarn(const wchar_t* format, ...);
int LogNotice(const wchar_t* format, ...);
int LogDebug(const wchar_t* format, ...);
int LogTrace(const wchar_t* format, ...);
int LogFatalCat1(const wchar_t* format, ...);
int LogAlertCat1(const wchar_t* format, ...);
int LogErrorCat1(const wchar_t* format, ...);
int LogWarnCat1(const wchar_t* format, ...);
int LogNoticeCat1(const wchar_t* format, ...);
int LogDebugCat1(const wchar_t* format, ...);
int LogTraceCat1(const wchar_t* format, ...);

// Per-object wrappers: the first argument (the object's context) is ignored.
int ClassLogTrace(const void* context, const wchar_t* format, ...);
int ClassLogError(const void* context, const wchar_t* format, ...);
int ClassLogNotice(const void* context, const wchar_t* format, ...);

// Formats "[P<pid>][T<tid>]" + the caller's text + "\n" into buffer (cut at capacity - 1
// characters, always terminated) and returns the buffer.
wchar_t* BuildLogLine(wchar_t* buffer, int capacity, const wchar_t* format, va_list args);

namespace lw_log {
extern ILogger* volatile g_logger;
extern volatile LONG g_firstAttempt;
}  // namespace lw_log

// False once it is known that no logger is there: a hot path may then skip working out
// the arguments of its lines (a line written anyway costs a call and two reads).
inline bool LogMayWrite() { return lw_log::g_logger || lw_log::g_firstAttempt; }

// Installs a logger in place of the one from "log.dll" (for programs that link the
// library statically, and tests). Null gives the state "given up".
void SetLogger(ILogger* logger);
