/* The built-in QoS metalibs: qos_cs (client and server) and qos_ss (between
 * servers). */
#ifndef LW_YQOS_QOS_METALIB_H
#define LW_YQOS_QOS_METALIB_H

struct YDRMetalib;

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded images: constant data, never freed. */
const struct YDRMetalib* yqos_get_cs_metalib(void);
const struct YDRMetalib* yqos_get_ss_metalib(void);

#ifdef __cplusplus
}
#endif

#endif
