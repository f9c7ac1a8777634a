/*
 * Opens a TCP tunnel through an HTTP proxy with a CONNECT request and contains the base64 coder
 * that its Basic authorization needs. An object holds one socket and a copy of the parameters; it
 * has to be created and connected before either handshake. Both handshakes share one routine that
 * builds the request, sends it, reads the reply head and turns the status into a result. They
 * differ in when credentials are sent, in their time-out handling and in the set of error codes. A
 * failed handshake does not close the socket, so closing or reconnecting is left to the caller.
 */
#include "ycltapi/yhttpproxy.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ynet/ynet.h"
#include "ytunnel_io.h"

/* The reply buffer gets one byte more than this for its terminator, so 512 bytes of reply can be
   held. */
#define YHTTP_REPLY_ROOM 512
#define YHTTP_REQ_ROOM 512

int yhttpproxy_create(YHTTPPROXY** a_ppProxy, const YHTTPPROXYPARAM* a_pParam) {
    if (!a_ppProxy || !a_pParam) return YHTTPPROXY_ERR_PROXYADDR;
    *a_ppProxy = NULL;
    if (!ytun_addr_field_ok(a_pParam->szProxyAddr, sizeof a_pParam->szProxyAddr)) return YHTTPPROXY_ERR_PROXYADDR;
    /* Both rejected addresses, all zero bits and all one bits, read the same in either byte order,
       so no conversion is needed. */
    if (a_pParam->dwDstIP == 0 || a_pParam->dwDstIP == 0xFFFFFFFFu || a_pParam->wDstPort == 0)
        return YHTTPPROXY_ERR_DSTADDR;
    YHTTPPROXY* p = (YHTTPPROXY*)calloc(1, sizeof *p);
    if (!p) return YHTTPPROXY_ERR_NOMEM;
    /* A zero left by calloc would pass the handshakes' iSock < 0 test as a real socket. */
    p->iSock = -1;
    p->stParam = *a_pParam;
    /* Only 0 selects the default; a negative value is kept as given. */
    if (p->stParam.iTimeout == 0) p->stParam.iTimeout = 3000;
    *a_ppProxy = p;
    return 0;
}

int yhttpproxy_connect(YHTTPPROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy) return YHTTPPROXY_ERR_CONNECT;
    int s = ytun_reconnect(&a_pProxy->iSock, a_pProxy->stParam.szProxyAddr, a_iTimeout);
    return s < 0 ? YHTTPPROXY_ERR_CONNECT : s;
}

void yhttpproxy_close(YHTTPPROXY* a_pProxy) {
    if (a_pProxy) ytun_close_sock(&a_pProxy->iSock);
}

void yhttpproxy_free(YHTTPPROXY** a_ppProxy) {
    if (!a_ppProxy || !*a_ppProxy) return;
    yhttpproxy_close(*a_ppProxy);
    /* The block holds the password in plain text, so it is wiped before the memory goes back to
       the heap. The close has to come first, because the wipe also destroys the socket field. */
    ytun_wipe(*a_ppProxy, sizeof **a_ppProxy);
    free(*a_ppProxy);
    *a_ppProxy = NULL;
}

int yhttpproxy_get_sock(YHTTPPROXY* a_pProxy) { return a_pProxy ? a_pProxy->iSock : -1; }

/* ---- base64 ---- */

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Turns each 3 input bytes into 4 characters and pads a short last group with "=". The output is
   not terminated, and the caller's length is changed only on success. Empty input succeeds with
   length 0, but still needs room for 4. */
int yhttpproxy_base64_encode(const unsigned char* a_pIn, int a_iLen, char* a_pOut,
                             int* a_piOutLen, int a_iFlag) {
    if (!a_pOut || !a_piOutLen || a_iLen < 0 || (a_iLen > 0 && !a_pIn)) return -1;
    int room = *a_piOutLen;
    int groups = (a_iLen + 2) / 3;
    int need = groups * 4;
    /* Each full line of 76 characters costs two more: 57 bytes make 19 groups, 76 characters and
       78 with the line break, which is added even when the line is the last. */
    if (a_iFlag & 1) need += (need / 76) * 2;
    if (room < 4 || room < 2 * a_iLen || room < need) return -1;
    int o = 0, line = 0;
    for (int i = 0; i < a_iLen; i += 3) {
        /* Missing bytes of the last group stay zero in v. The single byte "M" (77) gives the
           values 19 and 16 and so "TQ==". */
        unsigned v = (unsigned)a_pIn[i] << 16;
        if (i + 1 < a_iLen) v |= (unsigned)a_pIn[i + 1] << 8;
        if (i + 2 < a_iLen) v |= a_pIn[i + 2];
        char q[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63],
                     i + 1 < a_iLen ? kB64[(v >> 6) & 63] : '=', i + 2 < a_iLen ? kB64[v & 63] : '='};
        for (int k = 0; k < 4; ++k) {
            a_pOut[o++] = q[k];
            if ((a_iFlag & 1) && ++line == 76) {
                a_pOut[o++] = '\r';
                a_pOut[o++] = '\n';
                line = 0;
            }
        }
    }
    *a_piOutLen = o;
    return 0;
}

static int b64_value(char c) {
    /* The test for 0 is needed because strchr also finds the string's terminator, which would make
       a null character decode as 64. */
    const char* p = c ? strchr(kB64, c) : NULL;
    return p ? (int)(p - kB64) : -1;
}

/* Every group of 4 characters gives 3 bytes ("=" counting as 0); a "\r\n"
 * is skipped only after every 76 characters, where the encoder puts one. */
int yhttpproxy_base64_decode(const char* a_pIn, int a_iLen, unsigned char* a_pOut,
                             int* a_piOutLen) {
    /* The room must match the whole input length, although only three bytes are written for each
       four characters. */
    if (!a_pIn || !a_pOut || !a_piOutLen || a_iLen < 4 || *a_piOutLen < a_iLen) return -1;
    int o = 0, n = 0, chars = 0;
    int v[4];
    for (int i = 0; i < a_iLen; ++i) {
        /* The break itself is not counted in chars, so decoding resumes at the same line position.
           A "\r" anywhere else falls through to the alphabet lookup and ends in -2. */
        if (chars > 0 && chars % 76 == 0 && n == 0 && a_pIn[i] == '\r' && i + 1 < a_iLen &&
            a_pIn[i + 1] == '\n') {
            ++i;
            continue;
        }
        /* Padding is not removed from the output length: "TQ==" yields three bytes, 77, 0 and 0,
           and the caller has to know the true length. */
        v[n] = a_pIn[i] == '=' ? 0 : b64_value(a_pIn[i]);
        if (v[n] < 0) return -2;
        ++chars;
        if (++n < 4) continue;
        n = 0;
        unsigned w = (unsigned)v[0] << 18 | (unsigned)v[1] << 12 | (unsigned)v[2] << 6 | (unsigned)v[3];
        a_pOut[o++] = (unsigned char)(w >> 16);
        a_pOut[o++] = (unsigned char)(w >> 8);
        a_pOut[o++] = (unsigned char)w;
    }
    if (n != 0) return -3;
    *a_piOutLen = o;
    return 0;
}

/* ---- handshake ---- */

/* Builds the CONNECT request; with_auth adds the Basic authorization of the
 * whole user ":" password.  Length, or a negative code. */
static int build_request(const YHTTPPROXY* p, int with_auth, char* req, int room) {
    const YHTTPPROXYPARAM* prm = &p->stParam;
    const unsigned char* ip = (const unsigned char*)&prm->dwDstIP;
    char target[32];
    snprintf(target, sizeof target, "%u.%u.%u.%u:%d", ip[0], ip[1], ip[2], ip[3],
             (int)ntohs(prm->wDstPort));
    int n;
    if (with_auth) {
        int ulen = ytun_field_len(prm->szUser, sizeof prm->szUser);
        int plen = ytun_field_len(prm->szPasswd, sizeof prm->szPasswd);
        unsigned char cred[sizeof prm->szUser + 1 + sizeof prm->szPasswd];
        memcpy(cred, prm->szUser, ulen);
        cred[ulen] = ':';
        memcpy(cred + ulen + 1, prm->szPasswd, plen);
        /* The encoder demands room of twice its input, so the buffer is sized by that rule: 193
           credential bytes at most need 386, though they encode to only 260 characters. One more
           byte takes the terminator. */
        char b64[2 * sizeof cred + 1];
        int blen = sizeof b64 - 1;
        memset(b64, 0, sizeof b64);
        int r = yhttpproxy_base64_encode(cred, ulen + 1 + plen, b64, &blen, 0);
        /* Wiped before the result is checked, so that the plain credentials are cleared on the
           error path too. */
        ytun_wipe(cred, sizeof cred);
        if (r != 0) return YHTTPPROXY_ERR_ENCODE;
        b64[blen] = 0;
        n = snprintf(req, room,
                     "CONNECT %s HTTP/1.1\r\nProxy-Authorization: Basic %s\r\nAccept: */*\r\n"
                     "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
                     "Content-length: 0\r\n\r\n",
                     target, b64);
        ytun_wipe(b64, sizeof b64);
    } else {
        n = snprintf(req, room,
                     "CONNECT %s HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n"
                     "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n",
                     target);
    }
    /* snprintf returns the length it would have needed, so n >= room means the request was cut
       short and must not be sent. */
    if (n < 0 || n >= room) return YHTTPPROXY_ERR_ENCODE;
    return n;
}

/* Reads the status line and headers, one byte at a time so that nothing
 * after the blank line is taken from the socket.  Returns the length held
 * (terminated), YTUN_TIMEOUT, YTUN_FAILED, or -2 when the room filled first. */
static int read_reply_head(int sock, char* buf, int room, const YNETDeadline* d) {
    /* The buffer is terminated after every byte, which lets the callers use string functions on
       it. The caller must pass a room of at least 2 for anything to be read. */
    int n = 0;
    while (n < room - 1) {
        int r = ynet_recv_exact(sock, buf + n, 1, d);
        if (r != 1) return r;
        ++n;
        buf[n] = 0;
        /* a blank line ends the head: "\n\r\n" or "\n\n" */
        if (buf[n - 1] == '\n' &&
            ((n >= 2 && buf[n - 2] == '\n') || (n >= 3 && buf[n - 2] == '\r' && buf[n - 3] == '\n')))
            return n;
    }
    /* Distinct from the two YTUN codes, which the handshake tests first. */
    return -2;
}

/* Status code of the first line ("HTTP/x.y SSS ..."), or -1. */
static int parse_status(const char* head) {
    /* The first space must lie on the first line, otherwise a header's text could be taken for a
       status. "HTTP/1.0 200 OK" gives 200; the protocol name itself is not compared. */
    const char* eol = strchr(head, '\n');
    const char* sp = strchr(head, ' ');
    if (!sp || (eol && sp > eol)) return -1;
    while (*sp == ' ') ++sp;
    if (!isdigit((unsigned char)sp[0]) || !isdigit((unsigned char)sp[1]) ||
        !isdigit((unsigned char)sp[2]))
        return -1;
    char after = sp[3];
    if (after != ' ' && after != '\r' && after != '\n' && after != '\t') return -1;
    return (sp[0] - '0') * 100 + (sp[1] - '0') * 10 + (sp[2] - '0');
}

/* Maps the scheme of the first whole Proxy-Authenticate header line to its
 * code; 0 while no such line has arrived. */
static int auth_scheme_code(const char* head) {
    /* Starts at the first newline, so the status line is never matched. Names are compared without
       regard to case, and the first matching header decides even if others offer a different
       scheme. */
    static const char kName[] = "proxy-authenticate";
    const char* line = strchr(head, '\n');
    while (line && line[1]) {
        line += 1;
        size_t k = sizeof kName - 1;
        if (_strnicmp(line, kName, k) == 0) {
            const char* p = line + k;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == ':') {
                ++p;
                while (*p == ' ' || *p == '\t') ++p;
                /* Eight characters are more than the longest known name, so a longer word
                   beginning with "Digest" cannot be mistaken for it. */
                char scheme[9];
                int n = 0;
                while (n < 8 && isalnum((unsigned char)p[n])) {
                    scheme[n] = p[n];
                    ++n;
                }
                scheme[n] = 0;
                if (!strchr(p, '\n')) return 0; /* the line is still arriving */
                if (_stricmp(scheme, "Basic") == 0) return YHTTPPROXY_ERR_AUTH_BASIC;
                if (_stricmp(scheme, "Digest") == 0) return YHTTPPROXY_ERR_AUTH_DIGEST;
                if (_stricmp(scheme, "NTLM") == 0) return YHTTPPROXY_ERR_AUTH_NTLM;
                return YHTTPPROXY_ERR_AUTH_OTHER;
            }
        }
        line = strchr(line, '\n');
    }
    return 0;
}

/* Shared by both handshakes; codes[] = send, recv, timeout, toolong. */
static int run_handshake(YHTTPPROXY* p, int with_auth, int timeout, const int codes[4], int basic) {
    char req[YHTTP_REQ_ROOM];
    int n = build_request(p, with_auth, req, sizeof req);
    if (n < 0) return n;
    int sent = ytun_send_whole(p->iSock, req, n, 0);
    /* The request contains the credentials in base64, which is readable by anyone, so it is wiped
       whether or not the send succeeded. */
    ytun_wipe(req, sizeof req);
    if (!sent) return codes[0];

    YNETDeadline d;
    /* The clock starts after the send and covers the head as well as the extra bytes read after a
       407. */
    ynet_deadline_start(&d, timeout);
    char head[YHTTP_REPLY_ROOM + 1];
    int r = read_reply_head(p->iSock, head, sizeof head, &d);
    if (r == YTUN_FAILED) return codes[1];
    if (r == YTUN_TIMEOUT) return codes[2];
    if (r == -2) return codes[3];
    int status = parse_status(head);
    if (status == 200) return 0;
    /* With credentials already sent by explicit request, a 407 is reported like every other
       refusal and its scheme is not examined. */
    if (basic) return YHTTPPROXY_ERR_B_STATUS;
    if (status != 407) return YHTTPPROXY_ERR_STATUS;
    /* until the authenticate header arrives, reading goes on */
    int code;
    while ((code = auth_scheme_code(head)) == 0) {
        /* The same 512-byte limit applies here, so a 407 that never names a scheme ends in the
           too-long, receive or time-out code. */
        if (r >= (int)sizeof head - 1) return codes[3];
        int got = ynet_recv_exact(p->iSock, head + r, 1, &d);
        if (got == YTUN_FAILED) return codes[1];
        if (got == YTUN_TIMEOUT) return codes[2];
        head[++r] = 0;
    }
    return code;
}

int yhttpproxy_handshake(YHTTPPROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy || a_pProxy->iSock < 0) return YHTTPPROXY_ERR_SEND;
    static const int codes[4] = {YHTTPPROXY_ERR_SEND, YHTTPPROXY_ERR_RECV, YHTTPPROXY_ERR_TIMEOUT,
                                 YHTTPPROXY_ERR_TOOLONG};
    if (a_iTimeout <= 0) a_iTimeout = ytun_twice(a_pProxy->stParam.iTimeout);
    /* A user name alone is enough to send authorization; the password may be empty here, unlike in
       the basic handshake. */
    int with_auth = a_pProxy->stParam.szUser[0] != 0;
    return run_handshake(a_pProxy, with_auth, a_iTimeout, codes, 0);
}

int yhttpproxy_handshake_basic(YHTTPPROXY* a_pProxy, int a_iTimeout) {
    if (!a_pProxy || a_pProxy->iSock < 0) return YHTTPPROXY_ERR_B_SEND;
    /* Missing credentials give the same code as a proxy asking for Basic, before anything is sent. */
    if (!a_pProxy->stParam.szUser[0] || !a_pProxy->stParam.szPasswd[0])
        return YHTTPPROXY_ERR_AUTH_BASIC;
    static const int codes[4] = {YHTTPPROXY_ERR_B_SEND, YHTTPPROXY_ERR_B_RECV,
                                 YHTTPPROXY_ERR_B_TIMEOUT, YHTTPPROXY_ERR_B_TOOLONG};
    /* The time-out is passed on as given; the block's value does not replace 0 or a negative one
       here. */
    return run_handshake(a_pProxy, 1, a_iTimeout, codes, 1);
}
