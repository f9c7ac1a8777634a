// Shared by the handler tests: the host's message description, loaded through the
// handler from the bytes of the client API's metalib image.
#pragma once

#include <vector>

#include "handler/game_server_linkwright_itf.h"
#include "ycltapi/ywzapi.h"
#include "ydr/ydr.h"

namespace handlertest {

inline YDRMeta* GameMeta(IGameServerLinkwright* h)
{
    static std::vector<char> image;
    if (image.empty()) {
        image.resize(ydr_get_metalib_size(ywzapi_get_metalib()));
        int length = static_cast<int>(image.size());
        ydr_copy_metalib(image.data(), &length, ywzapi_get_metalib());
    }
    return h->LoadMetaFromBuffer(image.data(), static_cast<int>(image.size()), "YPDUHead");
}

}  // namespace handlertest
