// Shared by the test servers: a TCP listener on 127.0.0.1 at a port the system
// chooses (read back into *port); INVALID_SOCKET when it cannot be made.
#pragma once

#include <winsock2.h>

inline SOCKET ListenOnLoopback(unsigned short* port)
{
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (l == INVALID_SOCKET) return l;
    if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 4) != 0 || getsockname(l, (sockaddr*)&a, &len) != 0) {
        closesocket(l);
        return INVALID_SOCKET;
    }
    *port = ntohs(a.sin_port);
    return l;
}
