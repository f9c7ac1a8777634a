// The client-API handle over the built-in ywzapi image (no stand-in): the
// handle finds its metas there and sizes its buffers from the image's head.
#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "tunnel_env.h"
#include "ycltapi/ywzapi.h"
#include "ycltapi/ywzapi_internal.h"
#include "ydr/ydr.h"

using namespace lwpeer;
using namespace lwtest;

TEST(YwzapiBuiltinImage, HandleConnectsWithTheEmbeddedMetas) {
    const YDRMetalib* lib = ywzapi_get_metalib();
    ASSERT_NE(nullptr, lib);
    YDRMeta* head = ydr_get_meta_by_name(lib, "YPDUHead");
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(YWZAPI_PDUHEAD_HOST_SIZE, ydr_get_meta_size(head));
    EXPECT_EQ(0, ywzapi_init_head_meta());
    EXPECT_EQ(head, ywzapi_get_head_meta());

    EchoServer echo;
    HWZCLT h = nullptr;
    int s = ywzapi_connect(hostport(echo.port()).c_str(), 1000, &h);
    ASSERT_GE(s, 0);
    EXPECT_EQ(head, h->pstHeadMeta);
    EXPECT_EQ(ydr_get_meta_by_name(lib, "YPDUBase"), h->pstBaseMeta);
    // buffers for a pair of the image's own metas: host size + 4110 + 64
    YDRMeta* ident = ydr_get_meta_by_name(lib, "YPDUIdentInfo");
    ASSERT_NE(nullptr, ident);
    ASSERT_EQ(0, ywzapi_set_metas(h, head, ident));
    EXPECT_EQ(4110 + 4110 + 64, h->iSendBufSize);
    EXPECT_EQ(ydr_get_meta_size(ident) + 4110 + 64, h->iRecvBufSize);
    EXPECT_TRUE(send_all(s, "image"));
    EXPECT_EQ("image", recv_n(s, 5, 1000));
    EXPECT_EQ(0, ywzapi_free(&h));
}
