/* yhttpproxy: a TCP tunnel through an HTTP proxy (CONNECT), optionally with
 * Basic authorization.  create -> connect -> handshake; the socket then
 * carries the connection as if it were direct. */
#ifndef LW_YCLTAPI_YHTTPPROXY_H
#define LW_YCLTAPI_YHTTPPROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct tagYHTTPPROXYPARAM {
    char szProxyAddr[64]; /* "host:port", terminated */
    uint32_t dwDstIP;     /* connection server, network order */
    uint16_t wDstPort;    /* network order */
    uint16_t wPad;
    int32_t iTimeout;     /* ms; 0 means 3000 */
    char szUser[64];      /* empty: no authorization */
    char szPasswd[128];
} YHTTPPROXYPARAM;

typedef struct tagYHTTPPROXY {
    int32_t iSock; /* -1 when none; owned */
    YHTTPPROXYPARAM stParam;
} YHTTPPROXY;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(YHTTPPROXYPARAM) == 268, "YHTTPPROXYPARAM");
static_assert(sizeof(YHTTPPROXY) == 272, "YHTTPPROXY");
#else
_Static_assert(sizeof(YHTTPPROXYPARAM) == 268, "YHTTPPROXYPARAM");
_Static_assert(sizeof(YHTTPPROXY) == 272, "YHTTPPROXY");
#endif

#define YHTTPPROXY_ERR_NOMEM (-201)
#define YHTTPPROXY_ERR_PROXYADDR (-202)   /* empty, without ':' or not terminated */
#define YHTTPPROXY_ERR_DSTADDR (-203)     /* address or port 0, or 255.255.255.255 */
#define YHTTPPROXY_ERR_CONNECT (-204)
#define YHTTPPROXY_ERR_SEND (-205)        /* request not sent whole */
#define YHTTPPROXY_ERR_RECV (-206)        /* read failed or the proxy closed */
#define YHTTPPROXY_ERR_TIMEOUT (-207)     /* no complete reply before the deadline */
#define YHTTPPROXY_ERR_TOOLONG (-208)     /* 512 bytes without the end of the headers */
#define YHTTPPROXY_ERR_STATUS (-210)      /* status other than 200 and 407 */
#define YHTTPPROXY_ERR_AUTH_DIGEST (-211) /* 407, scheme Digest */
#define YHTTPPROXY_ERR_AUTH_NTLM (-212)   /* 407, scheme NTLM */
#define YHTTPPROXY_ERR_AUTH_OTHER (-213)  /* 407, another or no scheme */
#define YHTTPPROXY_ERR_AUTH_BASIC (-214)  /* 407, scheme Basic */
#define YHTTPPROXY_ERR_ENCODE (-215)      /* credentials did not fit the encoder */
#define YHTTPPROXY_ERR_B_SEND (-216)      /* yhttpproxy_handshake_basic */
#define YHTTPPROXY_ERR_B_RECV (-217)
#define YHTTPPROXY_ERR_B_TIMEOUT (-218)
#define YHTTPPROXY_ERR_B_TOOLONG (-219)
#define YHTTPPROXY_ERR_B_STATUS (-220)

/* 0, or one of -201..-203 (nothing is left behind then) */
int yhttpproxy_create(YHTTPPROXY** a_ppProxy, const YHTTPPROXYPARAM* a_pParam);
/* the socket connected to the proxy (an earlier one is closed first), or -204 */
int yhttpproxy_connect(YHTTPPROXY* a_pProxy, int a_iTimeout);
/* 0 once the tunnel is open.  a_iTimeout bounds the whole reply (0 or less:
 * twice the block's time-out).  The reply is read up to the end of its
 * headers and no further: bytes after it stay in the socket. */
int yhttpproxy_handshake(YHTTPPROXY* a_pProxy, int a_iTimeout);
/* always sends the authorization; codes -214..-220 */
int yhttpproxy_handshake_basic(YHTTPPROXY* a_pProxy, int a_iTimeout);
void yhttpproxy_close(YHTTPPROXY* a_pProxy);
void yhttpproxy_free(YHTTPPROXY** a_ppProxy);
int yhttpproxy_get_sock(YHTTPPROXY* a_pProxy);

/* Standard base64 (RFC 4648) of a_iLen bytes; *a_piOutLen: in the room, out
 * the length written (no terminator).  Bit 0 of a_iFlag: "\r\n" after every
 * 76 output characters.  0; -1 room below twice the input or below 4. */
int yhttpproxy_base64_encode(const unsigned char* a_pIn, int a_iLen, char* a_pOut,
                             int* a_piOutLen, int a_iFlag);
/* 0; -1 room below the input length or input shorter than 4; -2 a character
 * outside the alphabet; -3 a length that is not a multiple of 4.  "\r\n"
 * after every 76 input characters is skipped. */
int yhttpproxy_base64_decode(const char* a_pIn, int a_iLen, unsigned char* a_pOut,
                             int* a_piOutLen);

#ifdef __cplusplus
}
#endif

#endif
