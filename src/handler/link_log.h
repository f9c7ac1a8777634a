// Log lines of the link and the game handler, written through the component log front end (category 0).
#pragma once

#include <stdarg.h>

#include "component/log.h"

inline int LinkLog(int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = LogWriteV(0, level, format, args);
    va_end(args);
    return result;
}
