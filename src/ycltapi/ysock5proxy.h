/* ysock5proxy: a TCP tunnel through a SOCKS5 proxy (RFC 1928) with optional
 * user and password authentication (RFC 1929).
 * create -> connect -> negotiate -> request. */
#ifndef LW_YCLTAPI_YSOCK5PROXY_H
#define LW_YCLTAPI_YSOCK5PROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct tagYSOCK5PROXYPARAM {
    char szProxyAddr[64]; /* "host:port", terminated */
    uint32_t dwDstIP;     /* connection server, network order */
    uint16_t wDstPort;    /* network order */
    uint16_t wPad;
    int32_t iTimeout;     /* ms; 0 means 3000 */
    char szUser[64];      /* a full field without terminator counts 64 */
    char szPasswd[64];
} YSOCK5PROXYPARAM;

typedef struct tagYSOCK5PROXY {
    int32_t iSock; /* -1 when none; owned */
    YSOCK5PROXYPARAM stParam;
} YSOCK5PROXY;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(YSOCK5PROXYPARAM) == 204, "YSOCK5PROXYPARAM");
static_assert(sizeof(YSOCK5PROXY) == 208, "YSOCK5PROXY");
#else
_Static_assert(sizeof(YSOCK5PROXYPARAM) == 204, "YSOCK5PROXYPARAM");
_Static_assert(sizeof(YSOCK5PROXY) == 208, "YSOCK5PROXY");
#endif

#define YSOCK5_ERR_NOMEM (-101)
#define YSOCK5_ERR_PROXYADDR (-102)    /* empty, without ':' or not terminated */
#define YSOCK5_ERR_DSTADDR (-103)      /* address or port 0 */
#define YSOCK5_ERR_CONNECT (-104)
#define YSOCK5_ERR_GREET_SEND (-105)
#define YSOCK5_ERR_GREET_RECV (-106)   /* read failed or the proxy closed */
#define YSOCK5_ERR_GREET_TIMEOUT (-107)
#define YSOCK5_ERR_GREET_REPLY (-108)  /* reply not 2 bytes or version not 5 */
#define YSOCK5_ERR_METHOD (-109)       /* the proxy chose no method that was offered */
#define YSOCK5_ERR_NOCRED (-110)       /* authentication asked for, user or password empty */
#define YSOCK5_ERR_AUTH_SEND (-111)
#define YSOCK5_ERR_AUTH_RECV (-112)
#define YSOCK5_ERR_AUTH_TIMEOUT (-113)
#define YSOCK5_ERR_AUTH_REPLY (-114)   /* reply not 2 bytes */
#define YSOCK5_ERR_AUTH_REFUSED (-115) /* status not 0 */
#define YSOCK5_ERR_REQ_SEND (-116)
#define YSOCK5_ERR_REQ_RECV (-117)
#define YSOCK5_ERR_REQ_TIMEOUT (-118)
#define YSOCK5_ERR_REQ_REPLY (-119)    /* version not 5 or an unknown address type */
#define YSOCK5_ERR_REQ_REFUSED (-120)  /* reply code not 0 */

int ysock5proxy_create(YSOCK5PROXY** a_ppProxy, const YSOCK5PROXYPARAM* a_pParam);
/* the socket connected to the proxy (an earlier one is closed first), or -104 */
int ysock5proxy_connect(YSOCK5PROXY* a_pProxy, int a_iTimeout);
/* Greeting and, when the proxy chooses user/password, authentication, all
 * within a_iTimeout (0 or less: the block's time-out).  0 or a code. */
int ysock5proxy_negotiate(YSOCK5PROXY* a_pProxy, int a_iTimeout);
/* The user/password exchange alone, within a_iTimeout. */
int ysock5proxy_auth(YSOCK5PROXY* a_pProxy, int a_iTimeout);
/* CONNECT to the target; the whole reply (IPv4, IPv6 or name) is read
 * within a_iTimeout (0 or less: twice the block's time-out). */
int ysock5proxy_request(YSOCK5PROXY* a_pProxy, int a_iTimeout);
void ysock5proxy_close(YSOCK5PROXY* a_pProxy);
void ysock5proxy_free(YSOCK5PROXY** a_ppProxy);
int ysock5proxy_get_sock(YSOCK5PROXY* a_pProxy);

#ifdef __cplusplus
}
#endif

#endif
