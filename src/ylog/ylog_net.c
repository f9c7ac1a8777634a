/* The network device: records sent to an endpoint URL, reconnecting lazily. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ylog/ylog.h"
#include "ynet/ynet.h"

/* Sends log records over one socket held in the instance. ylognet_init raises a small buffer size,
   allocates the gather buffer and connects. ylognet_write wraps its data as one piece for
   ylognet_writev, which first tries to reconnect when the socket is gone and joins several pieces
   into one block before sending. A failed send can drop the socket, so that a later write connects
   again if the configuration allows it. */
#define NET_MIN_BUFF 10240000
#define ERRNO_NOT_CONNECTED 107 /* the OS layer's number for WSAENOTCONN */

/* a time-out of 0 or less is the library's default */
static int timeout_of(int configured) { return configured > 0 ? configured : YLOGNET_DEF_TIMEOUT; }

static int net_connect(YLOGDevNetInst* st) {
    const YLOGDevNet* conf = st->Conf;
    if (!conf->Url[0]) return -1;
    /* Url may fill its whole array without a terminator, so the copy has one byte more. */
    char url[YLOGNET_URL_LEN + 1];
    memcpy(url, conf->Url, YLOGNET_URL_LEN);
    url[YLOGNET_URL_LEN] = '\0';
    int s = ynet_connect(url, timeout_of(conf->ConnTimeout));
    if (s < 0) return -1;
    ynet_set_nonblock(s, 1);
    int type = 0;
    if (ynet_get_socktype(s, &type) == 0) st->SockType = type;
    if (conf->SendBuff > 0) ynet_set_sendbuf(s, conf->SendBuff);
    st->Socket = s;
    st->Retries = 0; /* MaxRetry bounds the reconnections in a row */
    return 0;
}

int ylognet_init(YLOGDevNetInst* st, YLOGDevNet* conf) {
    if (!st || !conf) return -1;
    memset(st, 0, sizeof *st);
    st->Conf = conf;
    /* The memset left 0, which the tests here would take for an open socket. */
    st->Socket = -1;
    if (conf->BuffSize < NET_MIN_BUFF) conf->BuffSize = NET_MIN_BUFF;
    st->Gather = (char*)malloc((size_t)conf->BuffSize);
    if (!st->Gather) return -1;
    if (net_connect(st) != 0) {
        printf("connect net url %.128s fail\n", conf->Url);
        fflush(stdout);
        ylognet_fini(st);
        return YLOG_ERR_NET_CONNECT;
    }
    return 0;
}

int ylognet_fini(YLOGDevNetInst* st) {
    if (!st) return 0;
    free(st->Gather);
    st->Gather = NULL;
    if (st->Socket >= 0) ynet_close(st->Socket);
    st->Socket = -1;
    return 0;
}

int ylognet_writev(YLOGDevNetInst* st, const YLOGPiece* pieces, int count) {
    if (!st || !st->Conf || !pieces || count <= 0) return -1;
    const YLOGDevNet* conf = st->Conf;
    /* MaxRetry 0 sets no bound; with 3, three failed attempts in a row end the reconnecting. */
    if (st->Socket < 0 && conf->AutoReconnect && (conf->MaxRetry == 0 || st->Retries < conf->MaxRetry)) {
        ++st->Retries;
        net_connect(st);
    }
    if (st->Socket < 0) return -1;
    const char* buf;
    int len;
    if (count == 1) {
        buf = (const char*)pieces[0].Data;
        len = pieces[0].Length;
    } else {
        if (!st->Gather) return -1;
        len = 0;
        for (int i = 0; i < count && len < conf->BuffSize; ++i) {
            int n = pieces[i].Length;
            if (n <= 0) continue;
            /* What exceeds BuffSize is cut: with 10 bytes left, a piece of 25 gives its first 10. */
            if (n > conf->BuffSize - len) n = conf->BuffSize - len;
            memcpy(st->Gather + len, pieces[i].Data, (size_t)n);
            len += n;
        }
        buf = st->Gather;
    }
    if (len <= 0 || !buf) return -1;
    int sent = ynet_sendall(st->Socket, buf, len, timeout_of(conf->SendTimeout));
    /* A partial send counts as a failure too. */
    if (sent < len) {
        yos_map_socket_error(WSAGetLastError());
        if (st->SockType == SOCK_STREAM && errno != ERRNO_NOT_CONNECTED) {
            ynet_close(st->Socket);
            st->Socket = -1;
        }
        return -1;
    }
    return sent;
}

int ylognet_write(YLOGDevNetInst* st, const void* data, int length) {
    YLOGPiece piece = {data, length};
    return ylognet_writev(st, &piece, 1);
}
