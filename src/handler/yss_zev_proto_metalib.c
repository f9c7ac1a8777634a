#include <stddef.h>

#include "handler/yss_zev_proto_metalib.h"

extern const unsigned char lw_metalib_yss_zev_proto[];
extern const unsigned int lw_metalib_yss_zev_proto_size;

const struct YDRMetalib* zev_proto_get_metalib(void) {
    return lw_metalib_yss_zev_proto_size
               ? (const struct YDRMetalib*)(const void*)lw_metalib_yss_zev_proto
               : NULL;
}
