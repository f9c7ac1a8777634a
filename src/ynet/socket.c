/* Sockets for endpoint URLs; transfers within a time-out. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ynet/ynet.h"
#include "ynet/ynet_sockerr.h"

/* Creates sockets from endpoint URLs and moves bytes through them within time-outs. ynet_open,
   ynet_listen and ynet_connect share one path that parses the text, looks up the scheme and
   creates the socket; the latter two then bind or connect it and close it again on failure.
   Waiting is done with select, and the loops that need several transfers ask a YNETDeadline for
   the time left, so their rounds draw on one budget. ynet_startup must succeed before any socket
   call. Handles travel as int, and SOCK widens them through unsigned int so that no sign bit
   spreads into a 64-bit SOCKET. */
#define SOCK(s) ((SOCKET)(unsigned int)(s))

/* ---- time-out helpers ---- */

enum { WAIT_READ, WAIT_WRITE, WAIT_CONNECT };

/* waits up to timeout ms (-1: no limit, 0: a poll); 1 ready, 0 timed out,
 * -1 failed (WSAGetLastError tells why), -2 the socket is in the exception set */
static int wait_socket(int s, int what, int timeout) {
    fd_set fds, efds;
    FD_ZERO(&fds);
    FD_ZERO(&efds);
    FD_SET(SOCK(s), &fds);
    /* Winsock reports a failed non-blocking connect in the exception set, not the write set, so
       without this a refusal would look like a time-out. */
    if (what == WAIT_CONNECT)
        FD_SET(SOCK(s), &efds);
    struct timeval tv, *ptv = NULL;
    if (timeout >= 0) {
        /* select takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A negative
           time-out leaves ptv null, which makes select wait without limit. */
        tv.tv_sec = timeout / 1000;
        tv.tv_usec = (timeout % 1000) * 1000;
        ptv = &tv;
    }
    int r = select(0, what == WAIT_READ ? &fds : NULL, what == WAIT_READ ? NULL : &fds,
                   what == WAIT_CONNECT ? &efds : NULL, ptv);
    if (r == SOCKET_ERROR)
        return -1;
    if (r == 0)
        return 0;
    if (what == WAIT_CONNECT && FD_ISSET(SOCK(s), &efds))
        return -2;
    return 1;
}

void ynet_deadline_start(YNETDeadline* d, int timeout) {
    d->unlimited = timeout < 0;
    /* For 0 the end is the present tick, so the deadline has passed at once; for a negative
       time-out the end is ignored because unlimited is tested first. */
    d->end = GetTickCount64() + (timeout > 0 ? (ULONGLONG)timeout : 0);
}

int ynet_deadline_left(const YNETDeadline* d) {
    if (d->unlimited)
        return -1;
    ULONGLONG now = GetTickCount64();
    if (now >= d->end)
        return 0;
    ULONGLONG left = d->end - now;
    /* Clamped before the cast, as a larger value could turn negative and be read as "no limit". */
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

/* a pause of ms, never longer than the time left */
static void pause_within(int ms, int left) {
    /* A negative left means no limit and keeps the full pause; with 30 ms left, a pause of 100
       becomes 30. */
    if (left >= 0 && left < ms)
        ms = left;
    if (ms > 0)
        Sleep((DWORD)ms);
}

/* ---- library ---- */

int ynet_startup(int major, int minor) {
    WSADATA data;
    /* WSAStartup returns its error code directly instead of leaving it to WSAGetLastError. Each
       successful start is to be paired with one ynet_cleanup. */
    return WSAStartup(MAKEWORD(major, minor), &data);
}

int ynet_cleanup(void) {
    WSACleanup();
    return 0;
}

/* ---- sockets ---- */

int ynet_socket(const YNETURL* url, const YNETProto* proto) {
    if (!url || !proto)
        return -1;
    SOCKET s;
    switch (proto->id) {
    case YNET_PROTO_TCP:
    case YNET_PROTO_YHTTP:
        s = socket(AF_INET, SOCK_STREAM, 0);
        break;
    case YNET_PROTO_UDP:
        s = socket(AF_INET, SOCK_DGRAM, 0);
        break;
    case YNET_PROTO_UNIX: {
        const YNETURLParam* p = ynet_find_param(url, "type");
        /* A missing or unknown "type" falls back to a stream socket instead of failing. */
        const YNETSockType* t = p ? ynet_find_socktype(p->value) : NULL;
        s = socket(AF_UNIX, t ? t->type : SOCK_STREAM, 0);
        break;
    }
    /* Schemes such as "pipe", "file" and "shm" are in the protocol table but have no socket here. */
    default:
        return -1;
    }
    return s == INVALID_SOCKET ? -1 : (int)s;
}

/* parses a URL text and creates its socket; -1 on any failure */
static int open_url(const char* text, YNETURL* url, const YNETProto** proto) {
    if (ynet_parse_url(url, text) != 0)
        return -1;
    *proto = ynet_find_proto(url->scheme);
    if (!*proto)
        return -1;
    return ynet_socket(url, *proto);
}

int ynet_open(const char* text) {
    YNETURL url;
    const YNETProto* proto;
    return open_url(text, &url, &proto);
}

int ynet_listen(const char* text, int backlog) {
    YNETURL url;
    const YNETProto* proto;
    int s = open_url(text, &url, &proto);
    if (s < 0)
        return -1;
    const YNETURLParam* reuse = ynet_find_param(&url, "reuse");
    if (reuse) {
        /* The option must be set before bind to have an effect on it. "reuse=0" and text that atoi
           reads as 0 leave it off. */
        int v = atoi(reuse->value);
        if (v && setsockopt(SOCK(s), SOL_SOCKET, SO_REUSEADDR, (const char*)&v, sizeof v) != 0)
            goto fail;
    }
    struct sockaddr_in sa;
    switch (proto->id) {
    case YNET_PROTO_TCP:
    case YNET_PROTO_YHTTP:
        if (ynet_str2addr(url.addr, &sa) != 0 || bind(SOCK(s), (struct sockaddr*)&sa, sizeof sa) != 0 ||
            listen(SOCK(s), backlog) != 0)
            goto fail;
        return s;
    case YNET_PROTO_UDP:
        if (ynet_str2addr(url.addr, &sa) != 0 || bind(SOCK(s), (struct sockaddr*)&sa, sizeof sa) != 0)
            goto fail;
        return s;
    /* A "unix" URL gets as far as a created socket, but there is no bind for it here, so it is
       closed and refused. */
    default:
        break;
    }
fail:
    closesocket(SOCK(s));
    return -1;
}

int ynet_connect(const char* text, int timeout) {
    YNETURL url;
    const YNETProto* proto;
    int s = open_url(text, &url, &proto);
    if (s < 0)
        return -1;
    struct sockaddr_in sa;
    /* Non-blocking mode comes first so that connect returns at once and the wait below, not the
       system's own connect time, sets the limit. */
    if (ynet_set_nonblock(s, 1) != 0 ||
        (proto->id != YNET_PROTO_TCP && proto->id != YNET_PROTO_UDP) ||
        ynet_str2addr(url.addr, &sa) != 0)
        goto fail;
    /* UDP normally ends here, since connecting a datagram socket only records the peer. */
    if (connect(SOCK(s), (struct sockaddr*)&sa, sizeof sa) == 0)
        return s;
    int err = WSAGetLastError();
    if (err == WSAEISCONN)
        return s;
    /* These three codes mean that the attempt is still under way; any other is final. */
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS && err != WSAEALREADY)
        goto fail;
    int w = wait_socket(s, WAIT_CONNECT, timeout);
    /* A select that times out sets no error, so one is stored here for the caller to read after
       the -1. */
    if (w == 0)
        WSASetLastError(WSAETIMEDOUT);
    if (w == 0 || w == -1)
        goto fail;
    /* the socket's own error tells why (a refused connection may also show
     * as writable on some stacks) */
    int soerr = 0;
    if (ynet_read_socket_error(s, &soerr) != 0)
        goto fail; /* the outcome is unknown: no success */
    if (soerr != 0 || w == -2) {
        /* An exception without a pending error is still a failure and is reported as a refused
           connection. */
        WSASetLastError(soerr ? soerr : WSAECONNREFUSED);
        goto fail;
    }
    return s;
fail:
    /* closesocket may overwrite the last error, so the reason for the failure is saved and put
       back around it. */
    err = WSAGetLastError();
    closesocket(SOCK(s));
    WSASetLastError(err);
    return -1;
}

int ynet_accept(int s, struct sockaddr* addr, int* addrlen, int timeout) {
    /* A time-out and a failed wait both give -1; the caller cannot tell them apart by the result. */
    if (wait_socket(s, WAIT_READ, timeout) != 1)
        return -1;
    SOCKET c = accept(SOCK(s), addr, addrlen);
    return c == INVALID_SOCKET ? -1 : (int)c;
}

/* ---- transfers ---- */

/* one send or receive after a wait for readiness (none for time-out 0);
 * a would-block pauses 200 ms (send) or 100 ms (recv), cut to the time-out */
static int transfer_once(int s, char* buf, int len, int timeout, int sending) {
    /* With time-out 0 there is no wait, so the socket itself must be non-blocking for the call to
       return at once. */
    if (timeout != 0) {
        int w = wait_socket(s, sending ? WAIT_WRITE : WAIT_READ, timeout);
        /* An interrupted wait counts as "nothing yet" for a receive, but as a failure for a send. */
        if (w < 0)
            return !sending && WSAGetLastError() == WSAEINTR ? 0 : -1;
        if (w == 0)
            return 0;
    }
    int n = sending ? send(SOCK(s), buf, len, 0) : recv(SOCK(s), buf, len, 0);
    if (n > 0)
        return n;
    if (n == 0)
        return -3;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return -2;
    /* The pause keeps a caller that retries in a loop from spinning while select says ready and
       the transfer still would block. */
    if (timeout != 0)
        pause_within(sending ? 200 : 100, timeout);
    return 0;
}

int ynet_send(int s, const void* buf, int len, int timeout) {
    return transfer_once(s, (char*)buf, len, timeout, 1);
}

int ynet_recv(int s, void* buf, int len, int timeout) {
    return transfer_once(s, (char*)buf, len, timeout, 0);
}

int ynet_sendall(int s, const void* buf, int len, int timeout) {
    /* Handled apart because a deadline of 0 has passed before the first round, and the loop would
       send nothing. */
    if (timeout == 0)
        return ynet_send(s, buf, len, 0);
    const char* p = (const char*)buf;
    int sent = 0;
    YNETDeadline d;
    ynet_deadline_start(&d, timeout);
    while (sent < len) {
        int left = ynet_deadline_left(&d);
        if (left == 0)
            break;
        /* Without a limit the wait runs in slices of 500 ms, and an empty slice just starts
           another round. With a limit the wait covers all the time left, so running out ends the
           loop. */
        int w = wait_socket(s, WAIT_WRITE, left < 0 ? 500 : left);
        if (w < 0)
            return -1;
        if (w == 0) {
            if (left < 0)
                continue;
            break;
        }
        /* send may accept only a part: if it takes 600 of 1000 bytes, the next round offers 400
           from offset 600. */
        int n = send(SOCK(s), p + sent, len - sent, 0);
        if (n < 0) {
            /* A hard error hides how many bytes went out before it, so the caller cannot resume
               the stream after a negative result. */
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                return -2;
            pause_within(20, ynet_deadline_left(&d));
            continue;
        }
        if (n == 0)
            return sent ? sent : -3;
        sent += n;
    }
    return sent;
}

int ynet_recvall(int s, void* buf, int len, int timeout) {
    char* p = (char*)buf;
    int got = 0;
    YNETDeadline d;
    ynet_deadline_start(&d, timeout);
    while (got < len) {
        int left = ynet_deadline_left(&d);
        /* Time-out 0 is let through on purpose: each round then polls, and the loop collects what
           has already arrived until a poll finds nothing. */
        if (timeout > 0 && left == 0)
            break;
        int w = wait_socket(s, WAIT_READ, left);
        if (w < 0) {
            if (WSAGetLastError() == WSAEINTR)
                break;
            return -1;
        }
        if (w == 0)
            break;
        int n = recv(SOCK(s), p + got, len - got, 0);
        if (n > 0) {
            got += n;
        } else if (n == 0) {
            /* A close after some bytes gives the short count; the next call then meets the close
               with nothing read and returns -1. */
            return got ? got : -1;
        } else {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                return -1;
            pause_within(100, ynet_deadline_left(&d));
        }
    }
    return got;
}

/* Takes a running deadline instead of a time-out, so that several reads, say a header and then its
   body, share one limit. Bytes read before a 0 or -1 are already gone from the socket and their
   count is not returned, so the read cannot simply be repeated. */
int ynet_recv_exact(int s, void* buf, int len, const YNETDeadline* d) {
    char* p = (char*)buf;
    int got = 0;
    while (got < len) {
        int left = ynet_deadline_left(d);
        if (left == 0)
            return 0;
        /* Asking for just the missing bytes is what leaves later data in the socket. */
        int r = ynet_recv(s, p + got, len - got, left);
        if (r > 0)
            got += r;
        else if (r < 0)
            return -1;
        /* 0: the wait ran out or would block; the deadline decides */
    }
    return len;
}

/* ---- options ---- */

int ynet_set_nonblock(int s, int flag) {
    u_long mode = flag ? 1 : 0;
    return ioctlsocket(SOCK(s), FIONBIO, &mode);
}

int ynet_set_sendbuf(int s, int size) {
    return setsockopt(SOCK(s), SOL_SOCKET, SO_SNDBUF, (const char*)&size, sizeof size);
}

int ynet_set_recvbuf(int s, int size) {
    return setsockopt(SOCK(s), SOL_SOCKET, SO_RCVBUF, (const char*)&size, sizeof size);
}

int ynet_close(int s) { return closesocket(SOCK(s)); }

int ynet_get_socktype(int s, int* type) {
    int len = sizeof *type;
    return getsockopt(SOCK(s), SOL_SOCKET, SO_TYPE, (char*)type, &len);
}

int ynet_is_listening(int s, int* listening) {
    int len = sizeof *listening;
    /* SO_ACCEPTCONN reads non-zero once listen has succeeded on the socket. */
    return getsockopt(SOCK(s), SOL_SOCKET, SO_ACCEPTCONN, (char*)listening, &len);
}

/* len is passed by address but is this function's own copy, so the caller learns the outcome from
   the return value alone. */
int ynet_write(YOSFILE h, const void* buf, int len) { return yos_file_write(h, buf, &len); }

int ynet_read(YOSFILE h, void* buf, int len) { return yos_file_read(h, buf, &len); }
