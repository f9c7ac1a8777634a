/*
 * ynet: network endpoints over Windows Sockets.
 *
 * Endpoint URLs "scheme://address?key=value&key=value" (no scheme means
 * "tcp"), sockets for a URL, listen/connect/accept within a time-out, and
 * single and complete sends and receives within a time-out.
 *
 * Time-outs are milliseconds: 0 means do not wait at all, -1 means wait
 * without limit.  Sockets are 32-bit integers, -1 meaning none.  Every
 * failure is a result code; WSAGetLastError() still tells the socket error.
 * Options read from a URL: "reuse" (decimal; non-zero sets the address-reuse
 * option before binding) and "type" (for "unix": "stream", "dgram", ...).
 * Host names are resolved by the system's blocking look-up, which the
 * time-outs do not bound; dotted addresses need no look-up.
 */
#ifndef LW_YNET_YNET_H
#define LW_YNET_YNET_H

#include <winsock2.h>
#include "yos/yos.h"

#ifdef __cplusplus
extern "C" {
#endif

#define YNET_SCHEME_SIZE 16  /* with the terminator */
#define YNET_ADDR_SIZE   128
#define YNET_KEY_SIZE    32
#define YNET_VALUE_SIZE  256
#define YNET_MAX_PARAMS  16

typedef struct tagYNETURLParam {
    char key[YNET_KEY_SIZE];
    char value[YNET_VALUE_SIZE];
} YNETURLParam;

typedef struct tagYNETURL {
    char scheme[YNET_SCHEME_SIZE];
    char addr[YNET_ADDR_SIZE];
    int nparams;
    YNETURLParam params[YNET_MAX_PARAMS];
} YNETURL;

enum {
    YNET_PROTO_TCP = 1,
    YNET_PROTO_UDP = 2,
    YNET_PROTO_UNIX = 3,
    YNET_PROTO_PIPE = 4,
    YNET_PROTO_FILE = 5,
    YNET_PROTO_SHM = 6,
    YNET_PROTO_YHTTP = 7
};

typedef struct tagYNETProto {
    const char* name;
    int id;
} YNETProto;

typedef struct tagYNETSockType {
    const char* name;
    int type; /* SOCK_STREAM, SOCK_DGRAM, ... */
} YNETSockType;

/* ---- URLs and addresses ---- */

/* 0; -1 for an empty or too long scheme, too long address, key or value,
 * or more than YNET_MAX_PARAMS parameters */
int ynet_parse_url(YNETURL* url, const char* text);
const YNETProto* ynet_find_proto(const char* name);        /* exact name, or null */
const YNETSockType* ynet_find_socktype(const char* name);  /* or null */
const YNETURLParam* ynet_find_param(const YNETURL* url, const char* key);
/* 1 when every character is a digit or a dot (also for ""), else 0 */
int ynet_is_dotted_ip(const char* host);
/* "host:port" (port 0 when absent, at most 65535) into an IPv4 address;
 * 0, or -1 (bad port, host longer than 127, bad dotted text, unknown name) */
int ynet_str2addr(const char* hostport, struct sockaddr_in* addr);

/* ---- sockets ---- */

int ynet_startup(int major, int minor); /* WSAStartup's result; callers ask for 2.0 */
int ynet_cleanup(void);
int ynet_socket(const YNETURL* url, const YNETProto* proto);
int ynet_open(const char* url);
int ynet_listen(const char* url, int backlog);   /* tcp, yhttp: listening; udp: bound */
int ynet_connect(const char* url, int timeout);  /* tcp, udp; left non-blocking */
int ynet_accept(int s, struct sockaddr* addr, int* addrlen, int timeout);

/* one transfer: bytes moved; 0 time-out or would block (recv: or an
 * interrupted wait); -1 the wait failed; -2 socket error; -3 nothing sent
 * (send) or the peer closed (recv) */
int ynet_send(int s, const void* buf, int len, int timeout);
int ynet_recv(int s, void* buf, int len, int timeout);
/* the whole buffer, the time-out bounding the whole call: bytes sent (fewer
 * than len when the time ran out); -1 wait failed; -2 socket error;
 * -3 nothing could be sent */
int ynet_sendall(int s, const void* buf, int len, int timeout);
/* the whole buffer, the time-out bounding the whole call: bytes read (fewer
 * when the time ran out or the peer closed after some bytes); -1 error, or
 * the peer closed before any byte */
int ynet_recvall(int s, void* buf, int len, int timeout);

/* A deadline over a whole exchange of several transfers; a negative
 * time-out is without limit. */
typedef struct {
    unsigned long long end; /* tick count in ms */
    int unlimited;
} YNETDeadline;
void ynet_deadline_start(YNETDeadline* d, int timeout);
/* milliseconds left: -1 without limit, 0 once the deadline has passed */
int ynet_deadline_left(const YNETDeadline* d);
/* exactly len bytes before the deadline, never more (later bytes stay in the
 * socket): len; 0 the deadline passed first; -1 a failure or the peer closed */
int ynet_recv_exact(int s, void* buf, int len, const YNETDeadline* d);

int ynet_set_nonblock(int s, int flag);
int ynet_set_sendbuf(int s, int size);
int ynet_set_recvbuf(int s, int size);
int ynet_close(int s);
int ynet_get_socktype(int s, int* type);
int ynet_is_listening(int s, int* listening);

/* the OS layer's file write and read: bytes moved or -1 */
int ynet_write(YOSFILE h, const void* buf, int len);
int ynet_read(YOSFILE h, void* buf, int len);

/* classful IPv4 helpers */
uint32_t ynet_inet_network(const char* text);  /* host order; 0xFFFFFFFF on error */
struct in_addr ynet_inet_makeaddr(uint32_t net, uint32_t host);
uint32_t ynet_inet_netof(struct in_addr addr);
uint32_t ynet_inet_lnaof(struct in_addr addr);

#ifdef __cplusplus
}
#endif

#endif
