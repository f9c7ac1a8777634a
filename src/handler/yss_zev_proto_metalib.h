/* The built-in yss_zev_proto metalib: the account-protection (ZEV) messages. */
#ifndef LW_HANDLER_YSS_ZEV_PROTO_METALIB_H
#define LW_HANDLER_YSS_ZEV_PROTO_METALIB_H

struct YDRMetalib;

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded image: constant data, never freed. */
const struct YDRMetalib* zev_proto_get_metalib(void);

#ifdef __cplusplus
}
#endif

#endif
