/* Paths and directories. */
#include <ctype.h>
#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "yos/yos.h"

/* Splits paths, turns file names into identifiers, creates directory chains and resolves full
   paths. The public directory calls end in one recursive worker, which cuts its string in place
   and so is handed a private heap copy. yos_basename returns a pointer into its argument, while
   the string from yos_dirname is malloc'ed and belongs to the caller. */
static int is_sep(char c) { return c == '\\' || c == '/'; }

static size_t drive_len(const char* path) { return path[0] && path[1] == ':' ? 2 : 0; }

const char* yos_basename(const char* path) {
    if (!path || !*path)
        return path;
    const char* base = path + drive_len(path);
    for (const char* p = base; *p; p++)
        if (is_sep(*p))
            base = p + 1;
    return base;
}

char* yos_dirname(const char* path) {
    if (!path)
        return NULL;
    size_t d = drive_len(path);
    const char* last = NULL;
    for (const char* p = path + d; *p; p++)
        if (is_sep(*p))
            last = p;
    char* out;
    if (!last) {
        /* Room for the drive, a dot and the terminator: "x" gives "." and "C:x" gives "C:.". */
        out = (char*)malloc(d + 2);
        if (!out)
            return NULL;
        memcpy(out, path, d);
        out[d] = '.';
        out[d + 1] = '\0';
        return out;
    }
    size_t end = (size_t)(last - path);
    /* Drops a run of separators before the last name: "C:\a\\b" has its last one at index 5, and
       end steps back to 4, giving "C:\a". */
    while (end > d && is_sep(path[end - 1]))
        end--;
    if (end == d)
        end = d + 1; /* a root separator stays */
    out = (char*)malloc(end + 1);
    if (!out)
        return NULL;
    memcpy(out, path, end);
    out[end] = '\0';
    return out;
}

char* yos_path_to_identifier(char* buf, int size, const char* path) {
    if (!buf || size <= 0 || !path)
        return NULL;
    const char* p = strrchr(path, '\\');
    p = p ? p + 1 : path;
    int i = 0;
    /* Stops one short of size to leave room for the terminator: "src\foo.h" gives "FOO_H", or
       "FOO" when size is 4. */
    for (; p[i] && i < size - 1; i++)
        buf[i] = p[i] == '.' ? '_' : (char)toupper((unsigned char)p[i]);
    buf[i] = '\0';
    return buf;
}

static int is_directory(const char* path) {
    DWORD a = GetFileAttributesA(path);
    /* The invalid value has the directory bit set too, so it must be ruled out first. */
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static int mkdir_p(char* path) {
    /* A directory that already exists counts as success, so repeated calls give 0. */
    if (CreateDirectoryA(path, NULL) || is_directory(path))
        return 0;
    char* cut = NULL;
    for (char* p = path; *p; p++)
        if (is_sep(*p))
            cut = p;
    if (!cut)
        return -1;
    /* a trailing separator: cut at the one before it */
    if (cut[1] == '\0') {
        *cut = '\0';
        return mkdir_p(path);
    }
    char keep = *cut;
    *cut = '\0';
    /* The parent's result is ignored because the retry below decides. For "a\b\c" with nothing
       present, the calls go down to "a" and each level creates its own directory on the way back. */
    if (*path)
        mkdir_p(path);
    *cut = keep;
    return CreateDirectoryA(path, NULL) || is_directory(path) ? 0 : -1;
}

int yos_mkdir_p(const char* path) {
    if (!path || !*path)
        return -1;
    char* copy = _strdup(path);
    if (!copy)
        return -1;
    int r = mkdir_p(copy);
    free(copy);
    return r;
}

int yos_mkdir_for_file(const char* path) {
    if (!path)
        return -1;
    const char* cut = strrchr(path, '\\');
    if (!cut)
        cut = strrchr(path, '/');
    /* No folder part, or only a leading separator, leaves nothing to create. */
    if (!cut || cut == path)
        return 0;
    size_t n = (size_t)(cut - path);
    char* folder = (char*)malloc(n + 1);
    if (!folder)
        return -1;
    memcpy(folder, path, n);
    folder[n] = '\0';
    /* A bare drive such as "C:" cannot be created, so it counts as present. */
    int r = n == 2 && folder[1] == ':' ? 0 : yos_mkdir_p(folder);
    free(folder);
    return r;
}

int yos_mkdir(const char* path) { return path && CreateDirectoryA(path, NULL) ? 0 : -1; }

char* yos_getcwd(char* buf, int size) { return _getcwd(buf, size); }

int yos_chdir(const char* path) { return _chdir(path); }

char* yos_realpath(const char* path, char* resolved) {
    if (!path || !resolved) {
        errno = 22;
        return NULL;
    }
    /* Cleared so that an error code left by an earlier call is not taken for the cause of this
       failure. */
    SetLastError(0);
    if (!_fullpath(resolved, path, MAX_PATH)) {
        DWORD e = GetLastError();
        if (e)
            yos_map_system_error(e);
        else
            errno = 22;
        return NULL;
    }
    return resolved;
}
