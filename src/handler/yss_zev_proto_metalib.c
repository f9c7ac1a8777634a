/*
 * Hands out the embedded metalib image by address, without copying it.
 */
#include "handler/yss_zev_proto_metalib.h"

extern const unsigned char lw_metalib_yss_zev_proto[];

const struct YDRMetalib* zev_proto_get_metalib(void) {
    return (const struct YDRMetalib*)(const void*)lw_metalib_yss_zev_proto;
}
