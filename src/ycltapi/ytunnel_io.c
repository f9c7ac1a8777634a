/*
 * Small helpers that the tunnel handshakes share: time-out arithmetic, sending, reading fixed-size
 * fields, escaping text for logs, and replacing a socket. They keep no state of their own. Socket
 * ownership goes through a caller's int, where -1 means none, so closing twice does nothing the
 * second time.
 */
#include "ytunnel_io.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "ynet/ynet.h"

/* 0x3FFFFFFF still doubles to 0x7FFFFFFE; from 0x40000000 on the result is held at 0x7FFFFFFF. */
int ytun_twice(int ms) { return ms > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * ms; }

int ytun_bytes_waiting(int sock) {
    u_long n = 0;
    if (ioctlsocket((SOCKET)sock, FIONREAD, &n) != 0) return 0;
    return n > 0;
}

int ytun_send_whole(int sock, const void* buf, int n, int timeout) {
    return ynet_send(sock, buf, n, timeout) == n;
}

void ytun_wipe(void* p, size_t n) {
    if (p) SecureZeroMemory(p, n);
}

int ytun_field_len(const char* s, int room) {
    int n = 0;
    while (n < room && s[n]) ++n;
    return n;
}

void ytun_escape(const char* in, int len, char* out, int room) {
    static const char hex[] = "0123456789abcdef";
    int o = 0;
    if (room <= 0) return;
    for (int i = 0; i < len && in[i]; ++i) {
        unsigned char c = (unsigned char)in[i];
        int need = (c >= 0x20 && c < 0x7F) ? (c == '\\' ? 2 : 1) : 4;
        /* Keeps one byte for the terminator and never cuts an escape in half: with room 5 a \xNN
           fits exactly, with room 4 nothing is written. */
        if (o + need >= room) break;
        if (need == 1) {
            out[o++] = (char)c;
        } else if (need == 2) {
            out[o++] = '\\';
            out[o++] = '\\';
        } else {
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 15];
        }
    }
    out[o] = 0;
}

void ytun_sock_errtext(int code, char* out, int room) {
    if (room <= 0) return;
    out[0] = 0;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             (DWORD)code, 0, out, (DWORD)room, NULL);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = 0;
    if (n == 0) snprintf(out, room, "error %d", code);
}

int ytun_addr_field_ok(const char* field, int room) {
    int n = ytun_field_len(field, room);
    return n > 0 && n < room && memchr(field, ':', n) != NULL;
}

void ytun_close_sock(int* sock) {
    if (*sock >= 0) {
        ynet_close(*sock);
        *sock = -1;
    }
}

int ytun_reconnect(int* sock, const char* addr, int timeout) {
    /* The old socket goes first, so a failed connect leaves *sock at -1. */
    ytun_close_sock(sock);
    int s = ynet_connect(addr, timeout);
    if (s >= 0) *sock = s;
    return s;
}
