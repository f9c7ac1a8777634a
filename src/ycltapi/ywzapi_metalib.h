/* The built-in ywzapi metalib: the connection-server PDU protocol. */
#ifndef LW_YCLTAPI_YWZAPI_METALIB_H
#define LW_YCLTAPI_YWZAPI_METALIB_H

struct YDRMetalib;

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded image (constant, never freed); null in a build made without
 * the metalib images. */
const struct YDRMetalib* ywzapi_get_metalib(void);

#ifdef __cplusplus
}
#endif

#endif
