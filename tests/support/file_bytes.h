// Shared by the tests: a whole file's bytes (empty when it cannot be read).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lwtest {

inline std::string ReadFileText(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

inline std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::string text = ReadFileText(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace lwtest
