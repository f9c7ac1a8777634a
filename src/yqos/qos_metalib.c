#include <stddef.h>

#include "yqos/qos_metalib.h"

extern const unsigned char lw_metalib_qos_cs[];
extern const unsigned int lw_metalib_qos_cs_size;
extern const unsigned char lw_metalib_qos_ss[];
extern const unsigned int lw_metalib_qos_ss_size;

const struct YDRMetalib* yqos_get_cs_metalib(void) {
    return lw_metalib_qos_cs_size ? (const struct YDRMetalib*)(const void*)lw_metalib_qos_cs : NULL;
}

const struct YDRMetalib* yqos_get_ss_metalib(void) {
    return lw_metalib_qos_ss_size ? (const struct YDRMetalib*)(const void*)lw_metalib_qos_ss : NULL;
}
