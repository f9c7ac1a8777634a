/*
 * Opens a route to a real server through a gateway and keeps the socket and a private copy of the
 * parameters in one object. The calls run in order: create checks and copies the parameters,
 * connect or attach supplies a socket, and the route exchange sends a 20-byte request and reads
 * one length-prefixed reply. After a zero result the socket can be used in place or detached,
 * which hands its ownership to the caller. Failures are reported through the optional log callback
 * as well as by return code, and a failed exchange leaves the socket held.
 */
#include "ycltapi/ygwproxy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ynet/ynet.h"
#include "ytunnel_io.h"

/* The callback takes a va_list, which only a variadic function can build, so this wrapper turns
   ordinary arguments into one. */
static int call_log(YGWLOGCALLBACK cb, int prio, void* user, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = cb(prio, user, fmt, ap);
    va_end(ap);
    return r;
}

/* The text is formatted here first and passed on as an argument to "%s", so a percent sign inside
   a logged address or gateway message is not read as a format again. Longer text is cut to 1023
   characters. */
void ygw_log(const YGWPROXYPARAM* a_pParam, int a_iPriority, const char* a_pszFormat, ...) {
    if (!a_pParam || !a_pParam->pfnLog || !a_pszFormat) return;
    char text[1024];
    va_list ap;
    va_start(ap, a_pszFormat);
    vsnprintf(text, sizeof text, a_pszFormat, ap);
    va_end(ap);
    call_log(a_pParam->pfnLog, a_iPriority, a_pParam->pvLogData, "%s", text);
}

static void addr_text(uint32_t ip_net, char out[16]) {
    const unsigned char* b = (const unsigned char*)&ip_net;
    snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

/* The casts come before the shifts because a byte of 128 or more, promoted to int, would overflow
   when shifted by 24. Bytes 0, 0, 1, 16 give 272. */
static uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int ygw_create(YGWPROXY** a_ppGw, const YGWPROXYPARAM* a_pParam) {
    if (!a_ppGw || !a_pParam) return YGW_ERR_PROXYADDR;
    *a_ppGw = NULL;
    if (!ytun_addr_field_ok(a_pParam->szProxyUrl, sizeof a_pParam->szProxyUrl)) {
        /* The rejected field may lack a terminator, so its length is taken within the 64 bytes and
           it is escaped before logging. The buffer allows four characters per byte plus the
           terminator, 257 in all. */
        int alen = ytun_field_len(a_pParam->szProxyUrl, sizeof a_pParam->szProxyUrl);
        char shown[sizeof a_pParam->szProxyUrl * 4 + 1];
        ytun_escape(a_pParam->szProxyUrl, alen, shown, sizeof shown);
        ygw_log(a_pParam, YGW_LOG_FAIL, "[ygw_create] Invalid proxy url: %s", shown);
        return YGW_ERR_PROXYADDR;
    }
    if (a_pParam->dwDstIP == 0 || a_pParam->wDstPort == 0) {
        ygw_log(a_pParam, YGW_LOG_FAIL, "[ygw_create] Invalid server addr: DstIP = %u, DstPort = %hu",
                a_pParam->dwDstIP, a_pParam->wDstPort);
        return YGW_ERR_DSTADDR;
    }
    YGWPROXY* g = (YGWPROXY*)calloc(1, sizeof *g);
    if (!g) {
        ygw_log(a_pParam, YGW_LOG_FAIL, "[ygw_create] Failed to calloc tagYGWPROXY object");
        return YGW_ERR_NOMEM;
    }
    /* Zero from calloc would count as a held socket, since the other functions test for iSock < 0. */
    g->iSock = -1;
    g->stParam = *a_pParam;
    if (g->stParam.iTimeout == 0) g->stParam.iTimeout = 3000;
    ygw_log(&g->stParam, YGW_LOG_INFO, "[ygw_create] Success to create the YGWPROXY object: 0x%x",
            (unsigned)(uintptr_t)g);
    *a_ppGw = g;
    return 0;
}

int ygw_connect(YGWPROXY* a_pGw, int a_iTimeout) {
    if (!a_pGw) return YGW_ERR_CONNECT;
    /* Dropping the old socket here also logs it, and a failed connect therefore never leaves the
       earlier connection in use. */
    ygw_disconnect(a_pGw);
    int s = ytun_reconnect(&a_pGw->iSock, a_pGw->stParam.szProxyUrl, a_iTimeout);
    if (s < 0) {
        ygw_log(&a_pGw->stParam, YGW_LOG_FAIL, "[ygw_connect] Failed to connect to proxy: %s",
                a_pGw->stParam.szProxyUrl);
        return YGW_ERR_CONNECT;
    }
    ygw_log(&a_pGw->stParam, YGW_LOG_INFO, "[ygw_connect] Success to connect to proxy: Url = %s, Socket = %d",
            a_pGw->stParam.szProxyUrl, s);
    return s;
}

void ygw_disconnect(YGWPROXY* a_pGw) {
    if (!a_pGw || a_pGw->iSock < 0) return;
    ygw_log(&a_pGw->stParam, YGW_LOG_INFO, "[ygw_disconnect] Will to disconnect from proxy: Url = %s, Socket = %d",
            a_pGw->stParam.szProxyUrl, a_pGw->iSock);
    ytun_close_sock(&a_pGw->iSock);
}

void ygw_free(YGWPROXY** a_ppGw) {
    if (!a_ppGw || !*a_ppGw) return;
    YGWPROXY* g = *a_ppGw;
    ygw_log(&g->stParam, YGW_LOG_INFO, "[ygw_free] Will free the YGWPROXY object: 0x%x", (unsigned)(uintptr_t)g);
    /* The disconnect still logs through the object's parameters, so it must come before the free. */
    ygw_disconnect(g);
    free(g);
    *a_ppGw = NULL;
}

/* Takes over ownership: the socket is closed by a later disconnect, free, connect or attach unless
   it is detached first. */
void ygw_attach_sock(YGWPROXY* a_pGw, int a_iSock) {
    if (!a_pGw) return;
    ygw_disconnect(a_pGw);
    a_pGw->iSock = a_iSock;
}

/* Resetting the field to -1 is what passes ownership to the caller; a later free then finds
   nothing to close. */
int ygw_detach_sock(YGWPROXY* a_pGw) {
    if (!a_pGw) return -1;
    int s = a_pGw->iSock;
    a_pGw->iSock = -1;
    return s;
}

int ygw_get_sock(YGWPROXY* a_pGw) { return a_pGw ? a_pGw->iSock : -1; }

/* logs a failed read with the socket error */
static void log_read_failure(const YGWPROXY* g, const char* fmt, int ret) {
    /* The error code is fetched before any other call can change it. Each fmt must take ret,
       socket, error code and message, in that order, as both format strings of the route exchange
       do. */
    int err = WSAGetLastError();
    char msg[256];
    ytun_sock_errtext(err, msg, sizeof msg);
    ygw_log(&g->stParam, YGW_LOG_FAIL, fmt, ret, g->iSock, err, msg);
}

int ygw_do_tcpconnect(YGWPROXY* a_pGw, int a_iTimeout) {
    if (!a_pGw || a_pGw->iSock < 0) return YGW_ERR_SEND;
    const YGWPROXYPARAM* prm = &a_pGw->stParam;
    char svr[16];
    addr_text(prm->dwDstIP, svr);
    unsigned short port = ntohs(prm->wDstPort);

    /* Bytes 4 to 7 are the big-endian message length, here 0, 0, 0, 20. The service id, port and
       address follow at offsets 8, 14 and 16 and are copied unconverted because the parameters
       already hold network order. */
    unsigned char req[YGW_REQ_LEN] = {0x5F, 1, YGW_CMD_ROUTE_REQ, 0, 0, 0, 0, YGW_REQ_LEN};
    memcpy(req + 8, &prm->dwServiceID, 4);
    req[12] = prm->bAddrType;
    req[13] = 0;
    memcpy(req + 14, &prm->wDstPort, 2);
    memcpy(req + 16, &prm->dwDstIP, 4);
    int sent = ynet_send(a_pGw->iSock, req, sizeof req, a_iTimeout);
    if (sent != YGW_REQ_LEN) {
        int err = WSAGetLastError();
        char msg[256];
        ytun_sock_errtext(err, msg, sizeof msg);
        ygw_log(prm, YGW_LOG_FAIL,
                "[ygw_do_tcpconnect] Failed to send route request msg to proxy: MsgLen = %d, ret = %d, "
                "socket = %d, errno = %d, errmsg = %s",
                YGW_REQ_LEN, sent, a_pGw->iSock, err, msg);
        return YGW_ERR_SEND;
    }
    ygw_log(prm, YGW_LOG_INFO,
            "[ygw_do_tcpconnect] Success to send route request msg to proxy: Cmd = %d, ServiceID = %u, "
            "AddrType = %d, MsgLen = %d, SvrAddr = %s:%hu",
            YGW_CMD_ROUTE_REQ, (unsigned)ntohl(prm->dwServiceID), prm->bAddrType, YGW_REQ_LEN, svr, port);

    int read_timeout = a_iTimeout > 0 ? a_iTimeout : ytun_twice(prm->iTimeout);
    YNETDeadline d;
    /* One deadline covers both reads below, so a gateway that sends its reply in pieces cannot
       extend the wait. */
    ynet_deadline_start(&d, read_timeout);
    unsigned char rsp[YGW_RSP_MAX + 1];
    static const char kTimeout[] =
        "[ygw_do_tcpconnect] Recv from proxy timeouted: ret = %d, socket = %d, errno = %d, errmsg = %s";
    static const char kFailed[] =
        "[ygw_do_tcpconnect] Failed to recv from proxy: ret = %d, socket = %d, errno = %d, errmsg = %s";

    /* the fixed part first: command, length, result */
    int r = ynet_recv_exact(a_pGw->iSock, rsp, 12, &d);
    if (r == YTUN_TIMEOUT) { log_read_failure(a_pGw, kTimeout, r); return YGW_ERR_TIMEOUT; }
    if (r == YTUN_FAILED) { log_read_failure(a_pGw, kFailed, r); return YGW_ERR_RECV; }
    if (rsp[2] != YGW_CMD_ROUTE_RSP) {
        ygw_log(prm, YGW_LOG_FAIL,
                "[ygw_do_tcpconnect] Recved invalid response msg from proxy: RecvCmd = %d, NeedCmd = %d, socket = %d",
                rsp[2], YGW_CMD_ROUTE_RSP, a_pGw->iSock);
        return YGW_ERR_CMD;
    }
    uint32_t len = be32(rsp + 4);
    /* This check must precede the second read, which trusts len as its size: at the limit of 272,
       the 260 bytes after the first 12 still fit in rsp. */
    if (len > YGW_RSP_MAX) {
        ygw_log(prm, YGW_LOG_FAIL,
                "[ygw_do_tcpconnect] Recved too large response msg from proxy: MsgLen = %d, LimitLen = %d, socket = %d",
                (int)len, YGW_RSP_MAX, a_pGw->iSock);
        return YGW_ERR_TOOLONG;
    }
    /* then exactly the rest of the message, nothing of what follows it */
    if (len > 12) {
        r = ynet_recv_exact(a_pGw->iSock, rsp + 12, (int)len - 12, &d);
        if (r == YTUN_TIMEOUT) { log_read_failure(a_pGw, kTimeout, r); return YGW_ERR_TIMEOUT; }
        if (r == YTUN_FAILED) { log_read_failure(a_pGw, kFailed, r); return YGW_ERR_RECV; }
    }
    int32_t result = (int32_t)be32(rsp + 8);
    /* The OS error code is optional and counts as 0 in a shorter reply. Any message text starts at
       byte 16, so a length of 20 means four bytes of text. */
    int32_t oserr = len >= 16 ? (int32_t)be32(rsp + 12) : 0;
    if (result != 0) {
        char text[4 * (YGW_RSP_MAX - 16) + 1];
        text[0] = 0;
        if (len > 16) ytun_escape((const char*)rsp + 16, (int)len - 16, text, sizeof text);
        ygw_log(prm, YGW_LOG_FAIL,
                "[ygw_do_tcpconnect] Failed to connect to real server: SvrAddr = %s:%hu, Result = %d, "
                "OSErrCode = %d, ErrMsg = %s",
                svr, port, result, oserr, text);
        return result > 0 ? -result : YGW_ERR_RESULT;
    }
    ygw_log(prm, YGW_LOG_INFO, "[ygw_do_tcpconnect] Success to connect to real server: SvrAddr = %s:%hu", svr,
            port);
    return 0;
}
