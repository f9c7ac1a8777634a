/* Internals shared by the ylog sources. */
#ifndef LW_YLOG_YLOG_INTERNAL_H
#define LW_YLOG_YLOG_INTERNAL_H

#include <stddef.h>

#include "ylog/ylog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* copies at most size - 1 bytes and terminates */
void ylog_copy_text(char* dst, size_t size, const char* src);

/* the memory device's uri for a clone named name: the name becomes part of
 * the block's identity, so that the clone gets a ring of its own */
void ylogmem_uri_for_clone(char* uri, size_t size, const char* name);

/* format itself, or a copy in buf with the old 'Z' length modifier written
 * as 'z' (the runtime's formatter faults on "%Zd"); null when the copy does
 * not fit */
const char* ylog_portable_format(const char* format, char* buf, size_t size);

/* the file devices' clock */
time_t ylogfile_now(void);

#ifdef __cplusplus
}
#endif

#endif
