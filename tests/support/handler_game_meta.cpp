/*
 * Copies the client API's metalib into a byte buffer on first use and hands each caller a
 * reference to that same buffer.
 */
#include "handler_game_meta.h"

#include "ycltapi/ywzapi.h"
#include "ydr/ydr.h"

namespace handlertest {

// The image is made by the first call and stays unchanged afterwards, so pointers into it hold
// until the program ends.
const std::vector<char>& ProtocolImage()
{
    static std::vector<char> image = [] {
        std::vector<char> bytes(ydr_get_metalib_size(ywzapi_get_metalib()));
        int length = static_cast<int>(bytes.size());
        ydr_copy_metalib(bytes.data(), &length, ywzapi_get_metalib());
        return bytes;
    }();
    return image;
}

}  // namespace handlertest
