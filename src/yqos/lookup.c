/* Host-name look-up bounded in time.  The system's resolver cannot be
 * interrupted, so it runs on a thread of its own; a caller that stops
 * waiting leaves the thread to finish and free the shared record.  The
 * thread holds its own use of the socket library and a reference to this
 * module, so neither goes away under it. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <string.h>

#include "ynet/ynet.h"
#include "yqos/yqos_internal.h"

typedef struct Lookup {
    volatile LONG lRefs;
    HANDLE hDone;
    HMODULE hModule;
    int iOk;
    char szHost[256];
    char szAddr[16];
} Lookup;

static void release(Lookup* l) {
    if (InterlockedDecrement(&l->lRefs) == 0) {
        CloseHandle(l->hDone);
        HeapFree(GetProcessHeap(), 0, l);
    }
}

static DWORD WINAPI lookup_main(void* arg) {
    Lookup* l = (Lookup*)arg;
    HMODULE mod = l->hModule;
    if (ynet_startup(2, 0) == 0) {
        struct addrinfo hints, *res = NULL;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(l->szHost, NULL, &hints, &res) == 0 && res) {
            const unsigned char* b = (const unsigned char*)&((struct sockaddr_in*)res->ai_addr)->sin_addr;
            wsprintfA(l->szAddr, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            l->iOk = 1;
            freeaddrinfo(res);
        }
        ynet_cleanup();
    }
    SetEvent(l->hDone);
    release(l);
    if (mod) FreeLibraryAndExitThread(mod, 0);
    return 0;
}

int yqos_lookup(const char* host, char* out, int size, int timeout_ms) {
    if (!host || !out || size < 16 || strlen(host) >= 256) return -1;
    if (ynet_is_dotted_ip(host)) {
        if (inet_addr(host) == INADDR_NONE && strcmp(host, "255.255.255.255") != 0) return -1;
        strcpy(out, host);
        return 0;
    }
    Lookup* l = (Lookup*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *l);
    if (!l) return -1;
    strcpy(l->szHost, host);
    l->lRefs = 2;
    l->hDone = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!l->hDone) {
        HeapFree(GetProcessHeap(), 0, l);
        return -1;
    }
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)(void*)lookup_main, &l->hModule);
    HANDLE t = CreateThread(NULL, 0, lookup_main, l, 0, NULL);
    if (!t) {
        if (l->hModule) FreeLibrary(l->hModule);
        l->lRefs = 1;
        release(l);
        return -1;
    }
    CloseHandle(t);
    int r = -1;
    if (WaitForSingleObject(l->hDone, (DWORD)timeout_ms) == WAIT_OBJECT_0 && l->iOk) {
        strcpy(out, l->szAddr);
        r = 0;
    }
    release(l);
    return r;
}
