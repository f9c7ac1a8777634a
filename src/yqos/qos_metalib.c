/*
 * Hands out the two embedded QoS metalib images by casting their byte arrays; nothing is parsed or
 * copied.
 */
#include "yqos/qos_metalib.h"

extern const unsigned char lw_metalib_qos_cs[];
extern const unsigned char lw_metalib_qos_ss[];

const struct YDRMetalib* yqos_get_cs_metalib(void) {
    return (const struct YDRMetalib*)(const void*)lw_metalib_qos_cs;
}

const struct YDRMetalib* yqos_get_ss_metalib(void) {
    return (const struct YDRMetalib*)(const void*)lw_metalib_qos_ss;
}
