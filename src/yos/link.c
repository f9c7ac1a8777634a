/* Symbolic links stored as shell-link files (the link's name + ".lnk"). */
#define COBJMACROS
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "yos/yos_proc.h"

#define LINK_MAX_LEVELS 10

/* COM on the calling thread for one call: uninitialised again when this call
 * initialised it (a thread already in another apartment keeps it) */
static int com_enter(void) {
    HRESULT hr = CoInitialize(NULL);
    return SUCCEEDED(hr);
}

static void com_leave(int entered) {
    if (entered)
        CoUninitialize();
}

/* a shell-link object and its file face, on COM for one call */
typedef struct {
    int entered;
    IShellLinkA* shell;
    IPersistFile* persist;
    WCHAR file[MAX_PATH + 8];
} LinkObject;

static int wide(const char* text, WCHAR* out, int size);

/* for the link file named file: the file face's result; without a shell-link
 * object (l->shell null) errno is 116, or 38 for a name that cannot be used */
static HRESULT link_open(LinkObject* l, const char* file) {
    l->shell = NULL;
    l->persist = NULL;
    l->entered = 0;
    if (!wide(file, l->file, MAX_PATH + 8)) {
        errno = 38;
        return E_INVALIDARG;
    }
    l->entered = com_enter();
    if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkA,
                                (void**)&l->shell))) {
        l->shell = NULL;
        errno = 116;
        return E_FAIL;
    }
    return IShellLinkA_QueryInterface(l->shell, &IID_IPersistFile, (void**)&l->persist);
}

static void link_close(LinkObject* l) {
    if (l->persist)
        IPersistFile_Release(l->persist);
    if (l->shell)
        IShellLinkA_Release(l->shell);
    com_leave(l->entered);
}

/* errno from a failed COM result, never 0 */
static void link_failed(HRESULT hr) {
    yos_map_com_error(FAILED(hr) ? hr : E_FAIL);
    if (errno == 0)
        errno = 5;
}

static int wide(const char* text, WCHAR* out, int size) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, size) > 0;
}

int yos_make_shortcut(const char* target, const char* link) {
    if (!target || !link || strlen(target) > 260 || strlen(link) > 256) {
        errno = 38;
        return 0;
    }
    char file[MAX_PATH + 8];
    snprintf(file, sizeof file, "%s.lnk", link);
    LinkObject l;
    int r = 0;
    HRESULT hr = link_open(&l, file);
    if (l.shell) {
        if (SUCCEEDED(hr))
            hr = IShellLinkA_SetPath(l.shell, target);
        if (SUCCEEDED(hr))
            hr = IPersistFile_Save(l.persist, l.file, TRUE);
        if (SUCCEEDED(hr)) {
            errno = 0;
            r = 1;
        } else {
            link_failed(hr);
        }
    }
    link_close(&l);
    return r;
}

int yos_symlink(const char* target, const char* link) {
    /* the error number is the one the shortcut set: the system's last error
     * says nothing about a COM failure */
    return yos_make_shortcut(target, link) ? 0 : -1;
}

int yos_link(const char* target, const char* link) { return yos_symlink(target, link); }

static int ends_with_lnk(const char* path) {
    size_t n = strlen(path);
    return n >= 4 && _stricmp(path + n - 4, ".lnk") == 0;
}

static int is_directory(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

/* 1 when the file starts as a shell link does, 0 when not, -1 (errno set)
 * when it cannot be read */
static int has_link_header(const char* file) {
    HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        yos_map_system_error(GetLastError());
        if (errno == 0)
            errno = 2;
        return -1;
    }
    unsigned char head[4] = {0};
    DWORD got = 0;
    BOOL ok = ReadFile(h, head, sizeof head, &got, NULL);
    CloseHandle(h);
    return ok && got == 4 && head[0] == 0x4C && !head[1] && !head[2] && !head[3];
}

int yos_resolve_shortcut(char* path) {
    if (!path || !*path) {
        errno = 22;
        return 0;
    }
    char file[MAX_PATH + 8];
    if (strlen(path) >= MAX_PATH) {
        errno = 38;
        return 0;
    }
    if (ends_with_lnk(path)) {
        strcpy(file, path);
    } else {
        snprintf(file, sizeof file, "%s.lnk", path);
        if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) {
            if (is_directory(path)) {
                errno = 22;
                return 0;
            }
            strcpy(file, path);
        }
    }
    if (is_directory(file)) {
        errno = 22;
        return 0;
    }
    int header = has_link_header(file);
    if (header <= 0) {
        if (header == 0)
            errno = 22;
        return 0;
    }
    LinkObject l;
    int r = 0;
    HRESULT hr = link_open(&l, file);
    if (l.shell) {
        char target[MAX_PATH] = "";
        if (SUCCEEDED(hr))
            hr = IPersistFile_Load(l.persist, l.file, STGM_READ);
        if (SUCCEEDED(hr))
            hr = IShellLinkA_GetPath(l.shell, target, MAX_PATH, NULL, SLGP_RAWPATH);
        if (hr == S_OK && target[0]) {
            strcpy(path, target); /* fits: the target is below MAX_PATH */
            r = 1;
        } else {
            link_failed(hr);
        }
    }
    link_close(&l);
    return r;
}

/* resolves path in place; the number of levels resolved, or -1 */
static int resolve_all(char* path) {
    int levels = 0;
    for (;;) {
        int r = yos_resolve_shortcut(path);
        if (r != 1)
            break;
        if (++levels > LINK_MAX_LEVELS) {
            errno = 40;
            return -1;
        }
    }
    if (levels > 0 && errno == 22)
        errno = 0;
    return levels;
}

int yos_resolve_links(char* path) {
    if (!path || !*path) {
        errno = 22;
        return -1;
    }
    return resolve_all(path) < 0 ? -1 : 0;
}

int yos_readlink(const char* path, char* buf, size_t size) {
    if (!path || strlen(path) > 260) {
        errno = 38;
        return -1;
    }
    char resolved[MAX_PATH + 8];
    strcpy(resolved, path);
    int levels = *resolved ? resolve_all(resolved) : 0;
    if (levels < 0)
        return -1;
    if (levels == 0) {
        if (errno == 0)
            errno = 22; /* not a link */
        return -1;
    }
    size_t n = strlen(resolved);
    if (!buf || n + 1 > size) {
        errno = 38;
        return -1;
    }
    memcpy(buf, resolved, n + 1);
    return (int)n;
}
