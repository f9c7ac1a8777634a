/*
 * Exposes the embedded ylogdef byte image as a metalib pointer, without copying it.
 */
#include "ylog/ylogdef_metalib.h"

extern const unsigned char lw_metalib_ylogdef[];

const struct YDRMetalib* ylog_get_metalib(void) {
    return (const struct YDRMetalib*)(const void*)lw_metalib_ylogdef;
}
