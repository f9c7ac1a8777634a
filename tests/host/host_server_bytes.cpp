/*
 * Builds ZEV replies as byte strings and looks up YDR error texts. Both builders initialise the
 * protocol, fill a zeroed record and pack it; a failed step is recorded by EXPECT_EQ without
 * stopping them.
 */
#include "host_server_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "handler/zev_codec.h"
#include "ydr/ydr.h"

namespace hostbytes {

std::string ZevQueryReply(int result, int items)
{
    EXPECT_EQ(0, zev_proto_init());
    std::vector<unsigned char> block(sizeof(ZEV_QUERY_RSP), 0);
    ZEV_QUERY_RSP* q = reinterpret_cast<ZEV_QUERY_RSP*>(block.data());
    q->chResult = static_cast<int8_t>(result);
    ZEV_QUERY_RSP_BODY_YES& y = q->stBody.stCheckYes;
    y.wQuerySigLen = 6;
    memcpy(y.szQuerySigBuff, "QSIG-1", 6);
    y.bCommZvItem = ZEV_ITEM_TYPE_MOBILE_TOKEN;
    y.bZvItemNum = static_cast<uint8_t>(items);
    // items must fit astItems; 3 gives server times 1000, 1001 and 1002, 0 fills no slot.
    for (int i = 0; i < items; ++i) {
        y.astItems[i].bZvItemId = ZEV_ITEM_TYPE_MOBILE_TOKEN;
        y.astItems[i].stContentBuff.stMobileToken.dwServerTime = 1000 + i;
    }
    std::string net(8192, '\0');
    // Goes in as the room in net and comes back as the packed size.
    int length = static_cast<int>(net.size());
    EXPECT_EQ(0, zev_query_rsp_pack(q, &net[0], &length));
    net.resize(length);
    return net;
}

std::string ZevVerifyReply(int result, const std::string& text)
{
    EXPECT_EQ(0, zev_proto_init());
    ZEV_VERIFY_RSP r = {};
    r.bResult = static_cast<uint8_t>(result);
    // The length travels separately, so text needs no terminator and may be empty.
    r.stBodyInfo.stVerifyFail.wErrInfoLen = static_cast<uint16_t>(text.size());
    memcpy(r.stBodyInfo.stVerifyFail.szErrInfo, text.data(), text.size());
    std::string net(4096, '\0');
    int length = static_cast<int>(net.size());
    EXPECT_EQ(0, zev_verify_rsp_pack(&r, &net[0], &length));
    net.resize(length);
    return net;
}

// Codes with the top bit set turn negative: 0x82010402 is passed as -2113862654.
std::string YdrErrorText(unsigned code) { return ydr_error_text(static_cast<int>(code)); }

}  // namespace hostbytes
