// Shared by the handler tests: frames as the connection server sends them under the
// plain method (12-byte head, optional extension, then the body).
#pragma once

#include <stdint.h>

#include <string>

namespace handlertest {

inline std::string Be32(uint32_t v)
{
    std::string s(4, 0);
    s[0] = char(v >> 24), s[1] = char(v >> 16), s[2] = char(v >> 8), s[3] = char(v);
    return s;
}

inline std::string Frame(int cmd, const std::string& body, const std::string& ext = "")
{
    std::string f;
    f += char(0x55);
    f += char(14);
    f += char(cmd);
    f += char(0);
    f += Be32(static_cast<uint32_t>(12 + ext.size()));
    f += Be32(static_cast<uint32_t>(body.size()));
    return f + ext + body;
}

}  // namespace handlertest
