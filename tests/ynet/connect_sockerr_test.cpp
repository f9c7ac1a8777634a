// The socket's own error, read once the connect wait ends, decides the
// connect: this program supplies the library's reader of it (the linker takes
// this definition in place of the library's), so that the read can fail or
// report an error on a connection that a real loopback listener accepts.
#include <gtest/gtest.h>

#include <string>

#include "ynet/ynet.h"
#include "ynet/ynet_sockerr.h"

namespace {

enum class Read { Real, Fails, Refused };
Read g_read = Read::Real;
int g_calls = 0;

}  // namespace

extern "C" int ynet_read_socket_error(int s, int* err) {
    ++g_calls;
    *err = 0;
    if (g_read == Read::Fails) {
        WSASetLastError(WSAENOBUFS);
        return -1;
    }
    if (g_read == Read::Refused) {
        *err = WSAECONNREFUSED;
        return 0;
    }
    int len = sizeof *err;
    return getsockopt((SOCKET)s, SOL_SOCKET, SO_ERROR, (char*)err, &len) == 0 ? 0 : -1;
}

namespace {

TEST(ConnectWait, TheSocketErrorDecidesTheOutcome) {
    ASSERT_EQ(0, ynet_startup(2, 0));
    int listener = ynet_listen("tcp://127.0.0.1:0", 8);
    ASSERT_GE(listener, 0);
    sockaddr_in sa;
    int len = sizeof sa;
    ASSERT_EQ(0, getsockname((SOCKET)listener, (sockaddr*)&sa, &len));
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    const struct {
        Read read;
        bool connected;
        int error;  // WSAGetLastError after a failure
    } cases[] = {{Read::Real, true, 0}, {Read::Fails, false, WSAENOBUFS}, {Read::Refused, false, WSAECONNREFUSED}};
    for (const auto& c : cases) {
        g_read = c.read;
        g_calls = 0;
        int s = ynet_connect(url.c_str(), 2000);
        int err = WSAGetLastError();
        EXPECT_EQ(g_calls, 1) << int(c.read);  // the connect waited and then read the error once
        EXPECT_EQ(s >= 0, c.connected) << int(c.read);
        if (s >= 0) {
            ynet_close(s);
        } else {
            EXPECT_EQ(err, c.error) << int(c.read);
        }
        int a = ynet_accept(listener, nullptr, nullptr, 500);  // whatever the listener accepted goes
        if (a >= 0) ynet_close(a);
    }
    g_read = Read::Real;
    ynet_close(listener);
    ynet_cleanup();
}

}  // namespace
