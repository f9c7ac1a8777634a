/* Internal: reading a socket's pending error. */
#ifndef LW_YNET_SOCKERR_H
#define LW_YNET_SOCKERR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The pending error of socket s (SO_ERROR) into *err: 0; -1 it could not be
 * read (WSAGetLastError tells why).  It lives in a file of its own, so that
 * a program linking the static library can supply its own (the tests make
 * the read fail). */
int ynet_read_socket_error(int s, int* err);

#ifdef __cplusplus
}
#endif

#endif
