/*
 * Reaches a server through a SOCKS5 proxy, using IPv4 addresses and the CONNECT command. After
 * create and connect, negotiation agrees on a method and, if the proxy chooses user and password,
 * runs that exchange at once; the request then names the real server. Replies are read in exact
 * sizes so that bytes belonging to the tunnelled connection stay in the socket. Each step has its
 * own send, receive and time-out codes, and the socket stays held after a failure in these
 * exchanges.
 */
#include "ycltapi/ysock5proxy.h"

#include <stdlib.h>
#include <string.h>

#include "ynet/ynet.h"
#include "ytunnel_io.h"

int ysock5proxy_create(YSOCK5PROXY** a_ppProxy, const YSOCK5PROXYPARAM* a_pParam) {
    if (!a_ppProxy || !a_pParam) return YSOCK5_ERR_PROXYADDR;
    *a_ppProxy = NULL;
    if (!ytun_addr_field_ok(a_pParam->szProxyAddr, sizeof a_pParam->szProxyAddr)) return YSOCK5_ERR_PROXYADDR;
    if (a_pParam->dwDstIP == 0 || a_pParam->wDstPort == 0) return YSOCK5_ERR_DSTADDR;
    YSOCK5PROXY* p = (YSOCK5PROXY*)calloc(1, sizeof *p);
    if (!p) return YSOCK5_ERR_NOMEM;
    /* The later calls treat any value from 0 up as a connected socket, so the zero from calloc
       will not do. */
    p->iSock = -1;
    p->stParam = *a_pParam;
    if (p->stParam.iTimeout == 0) p->stParam.iTimeout = 3000;
    *a_ppProxy = p;
    return 0;
}

int ysock5proxy_connect(YSOCK5PROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy) return YSOCK5_ERR_CONNECT;
    int s = ytun_reconnect(&a_pProxy->iSock, a_pProxy->stParam.szProxyAddr, a_iTimeout);
    return s < 0 ? YSOCK5_ERR_CONNECT : s;
}

void ysock5proxy_close(YSOCK5PROXY* a_pProxy) {
    if (a_pProxy) ytun_close_sock(&a_pProxy->iSock);
}

void ysock5proxy_free(YSOCK5PROXY** a_ppProxy) {
    if (!a_ppProxy || !*a_ppProxy) return;
    ysock5proxy_close(*a_ppProxy);
    /* Wiping follows the close because the socket field is part of the block, and precedes the
       free because the credentials are too. */
    ytun_wipe(*a_ppProxy, sizeof **a_ppProxy);
    free(*a_ppProxy);
    *a_ppProxy = NULL;
}

int ysock5proxy_get_sock(YSOCK5PROXY* a_pProxy) { return a_pProxy ? a_pProxy->iSock : -1; }

/* RFC 1929 exchange against an existing deadline. */
static int auth_exchange(YSOCK5PROXY* p, const YNETDeadline* d) {
    const YSOCK5PROXYPARAM* prm = &p->stParam;
    int ulen = ytun_field_len(prm->szUser, sizeof prm->szUser);
    int plen = ytun_field_len(prm->szPasswd, sizeof prm->szPasswd);
    /* Both parts are required, and the check comes before anything is sent. */
    if (ulen == 0 || plen == 0) return YSOCK5_ERR_NOCRED;
    unsigned char req[3 + sizeof prm->szUser + sizeof prm->szPasswd];
    int n = 0;
    /* Builds version 1, then each field behind a one-byte length: user "ab" and password "xyz"
       become 1, 2, a, b, 3, x, y, z, eight bytes in all. */
    req[n++] = 1;
    req[n++] = (unsigned char)ulen;
    memcpy(req + n, prm->szUser, ulen);
    n += ulen;
    req[n++] = (unsigned char)plen;
    memcpy(req + n, prm->szPasswd, plen);
    n += plen;
    int sent = ytun_send_whole(p->iSock, req, n, 0);
    /* Wiped ahead of the result check, so a failed send leaves no password on the stack copy
       either. */
    ytun_wipe(req, sizeof req);
    if (!sent) return YSOCK5_ERR_AUTH_SEND;
    unsigned char rep[2];
    int r = ynet_recv_exact(p->iSock, rep, 2, d);
    if (r == YTUN_FAILED) return YSOCK5_ERR_AUTH_RECV;
    if (r == YTUN_TIMEOUT) return YSOCK5_ERR_AUTH_TIMEOUT;
    /* The proxy has nothing more to say until the next request, so surplus bytes mean the two
       sides are out of step. */
    if (ytun_bytes_waiting(p->iSock)) return YSOCK5_ERR_AUTH_REPLY;
    /* the version byte of this reply is not examined */
    return rep[1] == 0 ? 0 : YSOCK5_ERR_AUTH_REFUSED;
}

int ysock5proxy_negotiate(YSOCK5PROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy || a_pProxy->iSock < 0) return YSOCK5_ERR_GREET_SEND;
    if (a_iTimeout <= 0) a_iTimeout = a_pProxy->stParam.iTimeout;
    /* Version 5, two methods offered: 0 for no authentication and 2 for user and password. */
    static const unsigned char greet[4] = {5, 2, 0, 2};
    if (!ytun_send_whole(a_pProxy->iSock, greet, sizeof greet, 0)) return YSOCK5_ERR_GREET_SEND;
    YNETDeadline d;
    ynet_deadline_start(&d, a_iTimeout);
    unsigned char rep[2];
    int r = ynet_recv_exact(a_pProxy->iSock, rep, 2, &d);
    if (r == YTUN_FAILED) return YSOCK5_ERR_GREET_RECV;
    if (r == YTUN_TIMEOUT) return YSOCK5_ERR_GREET_TIMEOUT;
    if (rep[0] != 5 || ytun_bytes_waiting(a_pProxy->iSock)) return YSOCK5_ERR_GREET_REPLY;
    /* No authentication was chosen, so the caller can go straight to the request. */
    if (rep[1] == 0) return 0;
    /* credentials go only to a proxy that chose user/password */
    if (rep[1] != 2) return YSOCK5_ERR_METHOD;
    /* The exchange runs on what is left of the greeting's deadline, so both steps together stay
       within one time-out. */
    return auth_exchange(a_pProxy, &d);
}

/* Runs the credential exchange alone under its own deadline; the proxy must already have chosen
   method 2. */
int ysock5proxy_auth(YSOCK5PROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy || a_pProxy->iSock < 0) return YSOCK5_ERR_AUTH_SEND;
    if (a_iTimeout == 0) a_iTimeout = a_pProxy->stParam.iTimeout;  /* -1: without limit */
    YNETDeadline d;
    ynet_deadline_start(&d, a_iTimeout);
    return auth_exchange(a_pProxy, &d);
}

int ysock5proxy_request(YSOCK5PROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy || a_pProxy->iSock < 0) return YSOCK5_ERR_REQ_SEND;
    if (a_iTimeout <= 0) a_iTimeout = ytun_twice(a_pProxy->stParam.iTimeout);
    /* Version 5, CONNECT, a reserved zero and address type IPv4. Address and port are copied
       unconverted, so the parameters must hold them in network order. */
    unsigned char req[10] = {5, 1, 0, 1};
    memcpy(req + 4, &a_pProxy->stParam.dwDstIP, 4);
    memcpy(req + 8, &a_pProxy->stParam.wDstPort, 2);
    if (!ytun_send_whole(a_pProxy->iSock, req, sizeof req, 0)) return YSOCK5_ERR_REQ_SEND;

    YNETDeadline d;
    ynet_deadline_start(&d, a_iTimeout);
    /* VER REP RSV ATYP, then the bound address by its type, then the port */
    unsigned char rep[4 + 1 + 255 + 2];
    int r = ynet_recv_exact(a_pProxy->iSock, rep, 4, &d);
    if (r == YTUN_FAILED) return YSOCK5_ERR_REQ_RECV;
    if (r == YTUN_TIMEOUT) return YSOCK5_ERR_REQ_TIMEOUT;
    if (rep[0] != 5) return YSOCK5_ERR_REQ_REPLY;
    /* A refusal returns with the rest of the reply unread, so the socket is no longer at a message
       boundary. */
    if (rep[1] != 0) return YSOCK5_ERR_REQ_REFUSED;
    int rest;
    switch (rep[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3:
        r = ynet_recv_exact(a_pProxy->iSock, rep + 4, 1, &d);
        if (r == YTUN_FAILED) return YSOCK5_ERR_REQ_RECV;
        if (r == YTUN_TIMEOUT) return YSOCK5_ERR_REQ_TIMEOUT;
        /* The name's length byte comes first: a value of 11 leaves 11 + 2 = 13 bytes to read. */
        rest = rep[4] + 2;
        break;
    default: return YSOCK5_ERR_REQ_REPLY;
    }
    /* The bound address is not used, but it must be consumed, or it would appear as the first data
       of the tunnel. All types are stored from offset 5, which for types 1 and 4 simply leaves
       rep[4] unset. */
    r = ynet_recv_exact(a_pProxy->iSock, rep + 5, rest, &d);
    if (r == YTUN_FAILED) return YSOCK5_ERR_REQ_RECV;
    if (r == YTUN_TIMEOUT) return YSOCK5_ERR_REQ_TIMEOUT;
    return 0;
}
