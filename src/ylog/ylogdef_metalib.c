#include <stddef.h>

#include "ylog/ylogdef_metalib.h"

extern const unsigned char lw_metalib_ylogdef[];
extern const unsigned int lw_metalib_ylogdef_size;

const struct YDRMetalib* ylog_get_metalib(void) {
    return lw_metalib_ylogdef_size ? (const struct YDRMetalib*)(const void*)lw_metalib_ylogdef : NULL;
}
