// A temporary file for tests that capture a stream.
//
// The C runtime's tmpfile() names its files in the drive's root with a
// per-process counter, so test programs running side by side can collide on a
// name and get NULL.  GetTempFileName creates a unique file atomically.
#pragma once
#include <stdio.h>
#include <windows.h>

inline FILE* lw_tmpfile()
{
    char dir[MAX_PATH];
    char name[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, dir);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    if (!GetTempFileNameA(dir, "lw", 0, name)) return nullptr;
    // "T": kept in memory where possible, "D": removed when closed
    FILE* f = fopen(name, "w+bTD");
    if (!f) DeleteFileA(name);
    return f;
}
