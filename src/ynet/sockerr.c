/* A socket's pending error; kept apart from socket.c (see ynet_sockerr.h). */
#include <winsock2.h>

#include "ynet/ynet_sockerr.h"

int ynet_read_socket_error(int s, int* err) {
    int len = sizeof *err;
    *err = 0;
    return getsockopt((SOCKET)(unsigned int)s, SOL_SOCKET, SO_ERROR, (char*)err, &len) == 0 ? 0 : -1;
}
