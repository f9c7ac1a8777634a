// The output stream of every ydr text writer.
#include <stdarg.h>
#include <string.h>
#include "ydr/ydr.h"

// Formats printf-style text into a memory target, advancing it and shrinking its remaining space,
// or into a FILE, and returns 0 or an error code.
extern "C" int ydr_stream_printf(YDRStream* s, const char* format, ...) {
    if (!s || !format) return YDR_ERR_ARG;
    va_list ap;
    va_start(ap, format);
    int r = 0;
    if (s->kind == YDR_STREAM_MEMORY) {
        char* pos = (char*)s->target;
        va_list ap2;
        // Measuring consumes an argument list, so it runs on a copy and ap stays unread for the
        // real write.
        va_copy(ap2, ap);
        int n = vsnprintf(nullptr, 0, format, ap2);
        va_end(ap2);
        // The NUL must fit although remaining drops by n alone: with 10 left, "abc" needs 4 and
        // leaves 7, and the next call overwrites that NUL.
        if (n < 0 || !pos || n + 1 > s->remaining) {
            r = YDR_ERR_BUF_FULL;
        } else {
            vsnprintf(pos, (size_t)n + 1, format, ap);
            s->target = pos + n;
            s->remaining -= n;
        }
    } else if (s->kind == YDR_STREAM_FILE) {
        if (!s->target || vfprintf((FILE*)s->target, format, ap) < 0) r = YDR_ERR_WRITE_FILE;
    } else {
        r = YDR_ERR_IO_KIND;
    }
    va_end(ap);
    return r;
}
