// Shared by the handler tests: frames as the connection server sends them under the
// plain method (12-byte head, optional extension, then the body).
#pragma once

#include <stdint.h>

#include <string>

#include "api_bytes.h"

namespace handlertest {

inline std::string Frame(int cmd, const std::string& body, const std::string& ext = "")
{
    std::string f;
    f += char(0x55);
    f += char(14);
    f += char(cmd);
    f += char(0);
    f += apibytes::be32(static_cast<uint32_t>(12 + ext.size()));
    f += apibytes::be32(static_cast<uint32_t>(body.size()));
    return f + ext + body;
}

}  // namespace handlertest
