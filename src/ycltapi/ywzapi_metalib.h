/* The built-in ywzapi metalib: the connection-server PDU protocol. */
#ifndef LW_YCLTAPI_YWZAPI_METALIB_H
#define LW_YCLTAPI_YWZAPI_METALIB_H

struct YDRMetalib;

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded image: constant data, never freed. */
const struct YDRMetalib* ywzapi_get_metalib(void);

#ifdef __cplusplus
}
#endif

#endif
