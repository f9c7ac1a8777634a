// Shared by the tests: a whole file's bytes (empty when it cannot be read).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lwtest {

// The rest of an open file's bytes; the file is closed (null: empty).
inline std::string ReadAndClose(FILE* f)
{
    std::string bytes;
    if (!f) return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

inline std::string ReadFileText(const std::string& path) { return ReadAndClose(fopen(path.c_str(), "rb")); }

inline std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::string text = ReadFileText(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace lwtest
