/* ygwproxy: reaching the connection server through a gateway.  The client
 * sends a 20-byte route request (command 201) naming the real server and
 * reads the gateway's answer (command 202); afterwards the connection
 * carries PDUs as if it were direct. */
#ifndef LW_YCLTAPI_YGWPROXY_H
#define LW_YCLTAPI_YGWPROXY_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* (priority, user data, format, arguments) */
typedef int (*YGWLOGCALLBACK)(int a_iPriority, void* a_pvUser, const char* a_pszFormat, va_list a_ap);

#pragma pack(push, 1)
typedef struct tagYGWPROXYPARAM {
    uint32_t dwServiceID; /* network order, copied into the request */
    uint32_t dwDstIP;     /* real server, network order */
    uint16_t wDstPort;    /* network order */
    uint8_t bAddrType;    /* copied into the request (1) */
    uint8_t bPad;
    int32_t iTimeout;     /* ms; 0 means 3000 */
    char szProxyUrl[64];  /* the gateway's "host:port", terminated */
    YGWLOGCALLBACK pfnLog; /* may be null */
    void* pvLogData;
} YGWPROXYPARAM;
#pragma pack(pop)

typedef struct tagYGWPROXY {
    int32_t iSock; /* -1 when none; owned unless taken out again */
    YGWPROXYPARAM stParam;
} YGWPROXY;

#ifdef __cplusplus
static_assert(sizeof(YGWPROXYPARAM) == 88, "YGWPROXYPARAM");
#else
_Static_assert(sizeof(YGWPROXYPARAM) == 88, "YGWPROXYPARAM");
#endif

#define YGW_CMD_ROUTE_REQ 201
#define YGW_CMD_ROUTE_RSP 202
#define YGW_REQ_LEN 20
#define YGW_RSP_MAX 272

#define YGW_ERR_NOMEM (-200)
#define YGW_ERR_PROXYADDR (-201) /* empty, without ':' or not terminated */
#define YGW_ERR_DSTADDR (-202)   /* address or port 0 */
#define YGW_ERR_CONNECT (-203)
#define YGW_ERR_SEND (-204)      /* request not sent whole */
#define YGW_ERR_TIMEOUT (-205)   /* the whole reply not in before the deadline */
#define YGW_ERR_RECV (-206)      /* read failed or the gateway closed */
#define YGW_ERR_CMD (-207)       /* reply command not 202 */
#define YGW_ERR_TOOLONG (-208)   /* reply length above 272 */
#define YGW_ERR_RESULT (-209)    /* the gateway refused with a negative result */

#define YGW_LOG_FAIL 300
#define YGW_LOG_INFO 600

int ygw_create(YGWPROXY** a_ppGw, const YGWPROXYPARAM* a_pParam);
/* the socket connected to the gateway (an earlier one is disconnected
 * first), or -203 */
int ygw_connect(YGWPROXY* a_pGw, int a_iTimeout);
/* Sends the route request (a_iTimeout for the send) and reads the whole
 * reply within one deadline (a_iTimeout, 0 or less: twice the block's).
 * 0 routed; -204..-208; a positive gateway result r gives -r, a negative one
 * -209. */
int ygw_do_tcpconnect(YGWPROXY* a_pGw, int a_iTimeout);
void ygw_disconnect(YGWPROXY* a_pGw);
void ygw_free(YGWPROXY** a_ppGw);
void ygw_attach_sock(YGWPROXY* a_pGw, int a_iSock);
int ygw_detach_sock(YGWPROXY* a_pGw);
int ygw_get_sock(YGWPROXY* a_pGw);
/* formats into 1024 bytes and passes "%s" and the text to the callback */
void ygw_log(const YGWPROXYPARAM* a_pParam, int a_iPriority, const char* a_pszFormat, ...);

#ifdef __cplusplus
}
#endif

#endif
