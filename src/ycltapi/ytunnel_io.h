/* Internal: the bounded reader and the one-shot sender shared by the HTTP,
 * SOCKS5 and gateway tunnels.  Every handshake runs against one deadline. */
#ifndef LW_YCLTAPI_YTUNNEL_IO_H
#define LW_YCLTAPI_YTUNNEL_IO_H

#include <stddef.h>

#include "ynet/ynet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* twice a block's time-out, without overflow */
int ytun_twice(int ms);

/* the results of ynet_recv_exact, which every handshake reads with */
#define YTUN_TIMEOUT 0
#define YTUN_FAILED (-1) /* read failed or the peer closed */

/* 1 when bytes are waiting in the socket at this moment */
int ytun_bytes_waiting(int sock);
/* One send that does not wait: 1 when the whole buffer went out. */
int ytun_send_whole(int sock, const void* buf, int n, int timeout);
/* Overwrites n bytes so that the compiler cannot drop the store. */
void ytun_wipe(void* p, size_t n);
/* strnlen for fixed char fields that may be full without a terminator */
int ytun_field_len(const char* s, int room);

/* 1 when a "host:port" field is non-empty, terminated within room and has a ':' */
int ytun_addr_field_ok(const char* field, int room);
/* Closes *sock when open and leaves -1. */
void ytun_close_sock(int* sock);
/* Closes *sock, connects addr within timeout, stores and returns the new
 * socket, or -1. */
int ytun_reconnect(int* sock, const char* addr, int timeout);

/* Text from the network made safe for a log line: printable ASCII is kept
 * (backslash doubled), anything else becomes \xNN; at most len input bytes,
 * stops at a NUL, output always terminated within room. */
void ytun_escape(const char* in, int len, char* out, int room);
/* the system's text for a socket error code, without the line end */
void ytun_sock_errtext(int code, char* out, int room);

#ifdef __cplusplus
}
#endif

#endif
