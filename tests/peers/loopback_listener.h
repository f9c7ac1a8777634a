// Shared by the test servers: a TCP listener on 127.0.0.1 at a port the system
// chooses (read back into *port); INVALID_SOCKET when it cannot be made.
#pragma once

#include <winsock2.h>

#include <cstdio>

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

// The start of a test server program: the socket library, then the listener,
// whose port goes to standard output as "port N" on a line of its own (the
// line its starter waits for); "error listen" and INVALID_SOCKET when either
// fails.
inline SOCKET StartLoopbackServer()
{
    WSADATA wsa;
    unsigned short port = 0;
    SOCKET l = WSAStartup(MAKEWORD(2, 2), &wsa) == 0 ? ListenOnLoopback(&port) : INVALID_SOCKET;
    if (l == INVALID_SOCKET)
        printf("error listen\n");
    else
        printf("port %u\n", port);
    fflush(stdout);
    return l;
}
