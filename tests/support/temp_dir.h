// A fresh folder under the temporary path for one test, removed with everything in
// it when the object goes. Names are unique across the test programs running at
// once on the machine (process id, tick count and a counter).
#pragma once
#include <stdio.h>
#include <windows.h>

#include <string>

#include "file_bytes.h"

class TempDir {
public:
    TempDir()
    {
        static int counter = 0;
        wchar_t base[MAX_PATH];
        DWORD n = GetTempPathW(MAX_PATH, base);
        if (n == 0 || n >= MAX_PATH) return;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            wchar_t name[MAX_PATH];
            swprintf(name, MAX_PATH, L"%lslw%lu_%lu_%d", base, GetCurrentProcessId(), GetTickCount(), ++counter);
            if (CreateDirectoryW(name, nullptr)) m_path = name;
        }
    }
    ~TempDir()
    {
        if (!m_path.empty()) RemoveTree(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

    // Writes the bytes as the whole file; false when it cannot be written.
    bool Write(const std::wstring& name, const std::string& bytes) const
    {
        FILE* f = _wfopen(File(name).c_str(), L"wb");
        if (!f) return false;
        bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return fclose(f) == 0 && ok;
    }
    // The whole file, or an empty text when it cannot be read.
    std::string Read(const std::wstring& name) const { return lwtest::ReadAndClose(_wfopen(File(name).c_str(), L"rb")); }
    bool Exists(const std::wstring& name) const
    {
        return GetFileAttributesW(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Makes a folder inside (name relative to the temporary folder).
    bool MakeFolder(const std::wstring& name) const { return CreateDirectoryW(File(name).c_str(), nullptr) != 0; }

private:
    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path);
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring m_path;
};
