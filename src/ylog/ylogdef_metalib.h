/* The built-in ylogdef metalib: the logging configuration and binary log
 * records. */
#ifndef LW_YLOG_YLOGDEF_METALIB_H
#define LW_YLOG_YLOGDEF_METALIB_H

struct YDRMetalib;

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded image: constant data, never freed. */
const struct YDRMetalib* ylog_get_metalib(void);

#ifdef __cplusplus
}
#endif

#endif
