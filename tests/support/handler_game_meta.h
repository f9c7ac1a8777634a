// Shared by the handler tests: the host's message description, loaded through the
// handler from the bytes of the client API's metalib image (handler_game_meta.cpp,
// which is built with the library; this header needs the public one only).
#pragma once

#include <vector>

#include "linkwright_host.h"

namespace handlertest {

// The client API's metalib image (its "YPDUHead" is the 4110-byte protocol head).
const std::vector<char>& ProtocolImage();

inline YDRMeta* GameMeta(IGameServerLinkwright* h)
{
    const std::vector<char>& image = ProtocolImage();
    return h->LoadMetaFromBuffer(image.data(), static_cast<int>(image.size()), "YPDUHead");
}

}  // namespace handlertest
