/*
 * Hands out the embedded ywzapi metalib image as a YDRMetalib pointer.
 */
#include "ycltapi/ywzapi_metalib.h"

extern const unsigned char lw_metalib_ywzapi[];

const struct YDRMetalib* ywzapi_get_metalib(void) {
    return (const struct YDRMetalib*)(const void*)lw_metalib_ywzapi;
}
