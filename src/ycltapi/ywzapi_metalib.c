#include <stddef.h>

#include "ycltapi/ywzapi_metalib.h"

extern const unsigned char lw_metalib_ywzapi[];
extern const unsigned int lw_metalib_ywzapi_size;

const struct YDRMetalib* ywzapi_get_metalib(void) {
    return lw_metalib_ywzapi_size ? (const struct YDRMetalib*)(const void*)lw_metalib_ywzapi : NULL;
}
