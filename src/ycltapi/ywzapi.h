/* ywzapi: the connection server's client API.  Plain functions over an
 * opaque handle, HWZCLT, that owns one connection's socket, buffers, key,
 * identity, counters, log callback and tunnel objects.  A handle is used by
 * one thread at a time; the caller serialises. */
#ifndef LW_YCLTAPI_YWZAPI_H
#define LW_YCLTAPI_YWZAPI_H

#include <stdarg.h>
#include <stdint.h>

#include "ycltapi/ygwproxy.h"
#include "ycltapi/yhttpproxy.h"
#include "ycltapi/ysock5proxy.h"
#include "ycltapi/ywzapi_metalib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct YDRMeta;
typedef struct tagYWZCLT* HWZCLT;

/* (handle, priority, user data, format, arguments) */
typedef int (*YWZAPILOGCALLBACK)(HWZCLT a_hWZClt, int a_iPriority, void* a_pvUser, const char* a_pszFormat,
                                 va_list a_ap);

/* error indexes (ywzapi_get_error) */
enum {
    YWZAPI_ERR_NONE = 0,
    YWZAPI_ERR_RECV_NETWORK = 1,
    YWZAPI_ERR_HEAD_NTOH = 2,
    YWZAPI_ERR_RECV_BUF_FULL = 3,
    YWZAPI_ERR_DECRYPT_HEAD = 4,
    YWZAPI_ERR_MSG_NTOH = 5,
    YWZAPI_ERR_HEAD_HTON = 6,
    YWZAPI_ERR_MSG_HTON = 7,
    YWZAPI_ERR_RECV_TIMEOUT = 8,
    YWZAPI_ERR_DECRYPT_MSG = 9,
    YWZAPI_ERR_INVALID_PKG = 10,
    YWZAPI_ERR_USERIDENT_HTON = 11,
    YWZAPI_ERR_BUILD_AUTH = 12,
    YWZAPI_ERR_BUILD_SYNACK = 13,
    YWZAPI_ERR_HANDLE_NULL = 14,
    YWZAPI_ERR_ENCRYPT = 15,
    YWZAPI_ERR_SEND_BUF_SMALL = 16,
    YWZAPI_ERR_RECV_ROOM_SMALL = 17,
    YWZAPI_ERR_INTERNAL = 18,
    YWZAPI_ERR_SEND_NETWORK = 19,
    YWZAPI_ERR_SEND_TIMEOUT = 20,
    YWZAPI_ERR_SEND_PARTIAL = 21,
    YWZAPI_ERR_RECV_STOP = 22,
    YWZAPI_ERR_COUNT = 23
};

/* tunnel kinds of a handle */
#define YWZAPI_TUNNEL_NONE 0
#define YWZAPI_TUNNEL_SOCK5 1
#define YWZAPI_TUNNEL_HTTP 2

/* host size of YPDUHead; every buffer is a meta's host size + this + 64 */
#define YWZAPI_PDUHEAD_HOST_SIZE 4110
#define YWZAPI_BUF_EXTRA 64
#define YWZAPI_SOCKBUF_SIZE 0x100000

/* log priorities used by the client API */
#define YWZAPI_LOG_FREE 200
#define YWZAPI_LOG_FAIL 300
#define YWZAPI_LOG_FRAME 700

/* ---- handle and configuration ---- */

/* 0 and a new handle; -1 no memory; -2 a meta missing (nothing kept) */
int ywzapi_create(HWZCLT* a_phWZClt);
/* 0; -1 no handle; -2 YPDUBase missing; -3 YPDUHead missing */
int ywzapi_init(HWZCLT a_hWZClt);
/* Frees everything the handle owns and clears the pointer; ends the uses of
 * the socket library that the handle's connect function started.  0; -1 when
 * the address is missing.  A null handle is a no-op. */
int ywzapi_free(HWZCLT* a_phWZClt);
/* 0; -1 a meta missing; -2 no memory for a buffer (the old buffers stay);
 * both error 18 */
int ywzapi_set_metas(HWZCLT a_hWZClt, struct YDRMeta* a_pstSendMeta, struct YDRMeta* a_pstRecvMeta);
void ywzapi_set_params(HWZCLT a_hWZClt, int a_iParam1, int a_iParam2);
void ywzapi_set_identinfo(HWZCLT a_hWZClt, int a_iPos, const char a_szIdent[16]);
void ywzapi_get_identinfo(HWZCLT a_hWZClt, int* a_piPos, char a_szIdent[16]);
/* 0; -1 when YPDUHead is missing */
int ywzapi_init_head_meta(void);
/* the YPDUHead meta looked up by ywzapi_init_head_meta, or null */
struct YDRMeta* ywzapi_get_head_meta(void);
/* "yconnd:version 2.3.11  build at 20130121.\n" */
const char* ywzapi_get_version(void);

/* ---- connecting: the connected socket (stored in the handle) or a code ---- */

/* -3 socket library start failed; -1 connect failed; -2 handle not created */
int ywzapi_connect(const char* a_pszUrl, int a_iTimeout, HWZCLT* a_phWZClt);
/* -1 start failed; -2 handle not created; else the tunnel's codes */
int ywzapi_connect_by_sock5(const YSOCK5PROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt);
int ywzapi_connect_by_httpproxy(const YHTTPPROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt);
/* *a_phWZClt may hold a handle already tunnelled through a proxy: the route
 * request then goes over its socket and a failure keeps the handle, with
 * the error index of what failed: 19 no socket or the request not sent, 8
 * no reply in time, 1 the read failed, 10 not a route reply, 3 a reply too
 * long, 22 the gateway refused, 18 the gateway object not made.
 * -1, -2; -3 the existing handle has no socket; else the gateway's codes */
int ywzapi_connect_by_gw(const YGWPROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt);
/* a new socket for the URL: -1 bad URL, -2 scheme unknown, -3 not created */
int ywzapi_open_url(const char* a_pszUrl);

/* ---- sockets and counters ---- */

int ywzapi_get_sock(HWZCLT a_hWZClt);
/* closes the handle's socket (through its tunnel or gateway when one holds
 * it) and stores the new one */
void ywzapi_attach_sock(HWZCLT a_hWZClt, int a_iSock);
/* the socket, taken out of any tunnel or gateway object; -1 when none */
int ywzapi_detach_sock(HWZCLT a_hWZClt);
int ywzapi_set_sendbuf(HWZCLT a_hWZClt, int a_iBytes);
int ywzapi_set_recvbuf(HWZCLT a_hWZClt, int a_iBytes);
int ywzapi_get_recv_pending(HWZCLT a_hWZClt);
int ywzapi_get_last_recv_result(HWZCLT a_hWZClt);
int ywzapi_get_last_send_result(HWZCLT a_hWZClt);
uint64_t ywzapi_get_recv_bytes(HWZCLT a_hWZClt);
uint64_t ywzapi_get_send_bytes(HWZCLT a_hWZClt);

/* ---- errors ---- */

/* the error index; 14 without a handle */
int ywzapi_get_error(HWZCLT a_hWZClt);
/* "Handle Null" without a handle; the data-representation text for 2, 5, 6
 * and 7; the table's text for 1, 3, 4 and 8-22; null for 0 and others */
const char* ywzapi_get_error_string(HWZCLT a_hWZClt);

/* ---- logging ---- */

/* 0; -1 no handle; -2 no callback.  a_iUnused: callers pass -1. */
int ywzapi_set_log_callback(HWZCLT a_hWZClt, YWZAPILOGCALLBACK a_pfnLog, int a_iUnused, void* a_pvUser);
/* Starts the handle's own log: a context with one file category
 * "ywzapi_log" (a_iPriority the lowest priority kept, 0 keeps all; the day's
 * file, at most 8 MiB, started afresh when full).  An empty or missing
 * pattern is "./ywzapi_log/ywzapi_%Y-%m-%d.log", under the host executable's
 * folder.  0; -1 no handle; -2 the log context was not created; -3 the
 * category was not found. */
int ywzapi_log_init(HWZCLT a_hWZClt, int a_iPriority, const char* a_pszPattern);
/* the callback a handle starts with: -1 without a handle, else 0; it writes
 * nothing while the handle has no log category, else the records its
 * category takes */
int ywzapi_default_log_callback(HWZCLT a_hWZClt, int a_iPriority, void* a_pvUser, const char* a_pszFormat,
                                va_list a_ap);

#ifdef __cplusplus
}
#endif

#endif
