// Endpoint URL parsing, scheme tables and IPv4 address text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ynet/ynet.h"

namespace {

struct Param {
    std::string key, value;
};

// `result` is the expected return of ynet_parse_url. The remaining fields are compared only when
// it is 0, so refused rows leave them empty.
struct UrlCase {
    std::string text;
    int result;
    std::string scheme, addr;
    std::vector<Param> params;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

std::string ManyParams(int n) {
    std::string s = "tcp://h?";
    for (int i = 0; i < n; i++)
        s += (i ? "&k" : "k") + std::to_string(i) + "=v";
    return s;
}

// The long rows come in pairs around a size limit: 15 characters for the scheme, 127 for the
// address, 31 for a key and 255 for a value still parse, and one more refuses the whole URL. The
// first '=' splits key from value, so "a=x=y" keeps "x=y". An empty item ends the list, which is
// why "a=1&&b=2" yields just `a`.
TEST(ParseUrl, Table) {
    const std::vector<UrlCase> cases = {
        {"host:8000", 0, "tcp", "host:8000", {}},
        {"udp://1.2.3.4:5?reuse=1", 0, "udp", "1.2.3.4:5", {{"reuse", "1"}}},
        {"tcp://127.0.0.1:80", 0, "tcp", "127.0.0.1:80", {}},
        {"unix://sock?type=dgram", 0, "unix", "sock", {{"type", "dgram"}}},
        {"pipe://name", 0, "pipe", "name", {}},
        {"file://c:/x.log", 0, "file", "c:/x.log", {}},
        {"shm://1234", 0, "shm", "1234", {}},
        {"yhttp://h:8080", 0, "yhttp", "h:8080", {}},
        {"nosuch://h", 0, "nosuch", "h", {}},  // any scheme text parses; the socket calls refuse it
        {"tcp://", 0, "tcp", "", {}},
        {"tcp://h?", 0, "tcp", "h", {}},
        {"tcp://h?a=1&b", 0, "tcp", "h", {{"a", "1"}, {"b", ""}}},
        {"tcp://h?a=1&&b=2", 0, "tcp", "h", {{"a", "1"}}},
        {"tcp://h?a=1&", 0, "tcp", "h", {{"a", "1"}}},
        {"tcp://h?a=x=y", 0, "tcp", "h", {{"a", "x=y"}}},
        {"tcp://h?=v", 0, "tcp", "h", {{"", "v"}}},
        // the scheme separator is looked for only before the parameters
        {"h:1?u=http://x", 0, "tcp", "h:1", {{"u", "http://x"}}},
        {"://x", -1, "", "", {}},
        {Repeat('s', 15) + "://h", 0, Repeat('s', 15), "h", {}},
        {Repeat('s', 16) + "://h", -1, "", "", {}},
        {"tcp://" + Repeat('a', 127), 0, "tcp", Repeat('a', 127), {}},
        {"tcp://" + Repeat('a', 128), -1, "", "", {}},
        {"tcp://h?" + Repeat('k', 31) + "=1", 0, "tcp", "h", {{Repeat('k', 31), "1"}}},
        {"tcp://h?" + Repeat('k', 32) + "=1", -1, "", "", {}},
        {"tcp://h?k=" + Repeat('v', 255), 0, "tcp", "h", {{"k", Repeat('v', 255)}}},
        {"tcp://h?k=" + Repeat('v', 256), -1, "", "", {}},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        YNETURL url;
        ASSERT_EQ(c.result, ynet_parse_url(&url, c.text.c_str()));
        // After a refusal nothing is asserted about what `url` holds, so its fields are not read.
        if (c.result != 0)
            continue;
        EXPECT_EQ(c.scheme, url.scheme);
        EXPECT_EQ(c.addr, url.addr);
        // This has to be an ASSERT: the loop below indexes url.params by the expected count, and
        // would read entries the parser did not fill if the counts differed.
        ASSERT_EQ((int)c.params.size(), url.nparams);
        for (size_t i = 0; i < c.params.size(); i++) {
            EXPECT_EQ(c.params[i].key, url.params[i].key);
            EXPECT_EQ(c.params[i].value, url.params[i].value);
        }
    }
}

// The 17th parameter makes the parse fail; it is not dropped silently. Keys run from k0, so the
// 16th and last one that fits is k15, at index 15.
TEST(ParseUrl, AtMostSixteenParameters) {
    YNETURL url;
    ASSERT_EQ(0, ynet_parse_url(&url, ManyParams(16).c_str()));
    EXPECT_EQ(16, url.nparams);
    EXPECT_STREQ("k15", url.params[15].key);
    EXPECT_EQ(-1, ynet_parse_url(&url, ManyParams(17).c_str()));
    EXPECT_EQ(-1, ynet_parse_url(nullptr, "tcp://h"));
    EXPECT_EQ(-1, ynet_parse_url(&url, nullptr));
}

// The lookup compares the whole key and its case: "Type" is stored as written and not found as
// "type", and "reus" does not match as a prefix of "reuse".
TEST(ParseUrl, FindParamIsExact) {
    YNETURL url;
    ASSERT_EQ(0, ynet_parse_url(&url, "tcp://h?reuse=1&Type=x"));
    const YNETURLParam* p = ynet_find_param(&url, "reuse");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("1", p->value);
    EXPECT_EQ(nullptr, ynet_find_param(&url, "type"));
    EXPECT_EQ(nullptr, ynet_find_param(&url, "reus"));
}

// The numeric ids are pinned here, so renumbering a row of the scheme table breaks this test.
// Names match by exact case, and "http" is unknown although "yhttp" exists.
TEST(Tables, SchemesAndSocketTypes) {
    const struct {
        const char* name;
        int id;
    } protos[] = {{"tcp", 1}, {"udp", 2}, {"unix", 3}, {"pipe", 4}, {"file", 5}, {"shm", 6}, {"yhttp", 7}};
    for (const auto& p : protos) {
        const YNETProto* row = ynet_find_proto(p.name);
        // ASSERT stops the test before a null row is dereferenced on the next line; the name is
        // printed because the loop has no trace of its own.
        ASSERT_NE(nullptr, row) << p.name;
        EXPECT_EQ(p.id, row->id);
    }
    EXPECT_EQ(nullptr, ynet_find_proto("TCP"));
    EXPECT_EQ(nullptr, ynet_find_proto("http"));

    const struct {
        const char* name;
        int type;
    } types[] = {{"stream", SOCK_STREAM}, {"dgram", SOCK_DGRAM}, {"seqpacket", SOCK_SEQPACKET},
                 {"raw", SOCK_RAW}, {"rdm", SOCK_RDM}};
    for (const auto& t : types) {
        const YNETSockType* row = ynet_find_socktype(t.name);
        ASSERT_NE(nullptr, row) << t.name;
        EXPECT_EQ(t.type, row->type);
    }
    EXPECT_EQ(nullptr, ynet_find_socktype("Stream"));
}

// The check looks at the characters and not at the form of an address: digits and dots pass, so ""
// and "..." are accepted, while a colon or a letter fails. A true result therefore does not mean
// that the text is a usable address.
TEST(Address, DottedIp) {
    EXPECT_TRUE(ynet_is_dotted_ip("1.2.3.4"));
    EXPECT_TRUE(ynet_is_dotted_ip(""));
    EXPECT_TRUE(ynet_is_dotted_ip("..."));
    EXPECT_FALSE(ynet_is_dotted_ip("1.2.3.4:5"));
    EXPECT_FALSE(ynet_is_dotted_ip("localhost"));
    EXPECT_FALSE(ynet_is_dotted_ip(nullptr));
}

class Str2Addr : public ::testing::Test {
protected:
    // The "localhost" row needs name lookup, which on Windows works only after Winsock has been
    // started. The two suite hooks run once around all the tests of the suite, not around each
    // test.
    static void SetUpTestSuite() { ASSERT_EQ(0, ynet_startup(2, 0)); }
    static void TearDownTestSuite() { ynet_cleanup(); }
};

TEST_F(Str2Addr, Table) {
    const struct {
        std::string text;
        int result;
        uint32_t addr;  // host order
        uint16_t port;
    } cases[] = {
        {"1.2.3.4", 0, 0x01020304, 0},
        {"127.0.0.1:80", 0, 0x7F000001, 80},
        {"10.0.0.1:0", 0, 0x0A000001, 0},
        {"10.0.0.1:65535", 0, 0x0A000001, 65535},
        {"10.0.0.1:", 0, 0x0A000001, 0},
        {"localhost:1", 0, 0x7F000001, 1},
        // a port above 65535 is refused, not wrapped (70000 would be 4464)
        {"10.0.0.1:65536", -1, 0, 0},
        {"10.0.0.1:70000", -1, 0, 0},
        {"10.0.0.1:99999999999", -1, 0, 0},
        {"10.0.0.1:8x", -1, 0, 0},
        {"10.0.0.1:-1", -1, 0, 0},
        {"255.255.255.255:80", -1, 0, 0},
        {"999.1.1.1:80", -1, 0, 0},
        {Repeat('1', 128) + ":1", -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_in sa;
        ASSERT_EQ(c.result, ynet_str2addr(c.text.c_str(), &sa));
        if (c.result != 0)
            continue;
        EXPECT_EQ(AF_INET, sa.sin_family);
        // sockaddr_in holds address and port in network order, so both are converted back before
        // they are compared with the host-order table.
        EXPECT_EQ(c.addr, ntohl(sa.sin_addr.s_addr));
        EXPECT_EQ(c.port, ntohs(sa.sin_port));
    }
}

// Each part between dots is one byte, shifted in from the right: "10.1" is 10 * 256 + 1 = 0x0A01.
// A part starting with 0x is hexadecimal and one starting with 0 is octal, so "010" is 8 and "08"
// is refused. A trailing blank is accepted, a trailing letter is not. 0xFFFFFFFF reports failure.
TEST(Classful, Network) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"10.1", 0x0A01},          {"0x7f.1", 0x7F01},        {"0X7F.0x1", 0x7F01},
        {"010.1", 0x0801},         {"1.2.3.4", 0x01020304},   {"255", 0xFF},
        {"1.2 ", 0x0102},          {"08.1", 0xFFFFFFFF},      {"1.2.3.4.5", 0xFFFFFFFF},
        {"256.1", 0xFFFFFFFF},     {"1.2x", 0xFFFFFFFF},      {"", 0xFFFFFFFF},
        {"1..2", 0xFFFFFFFF},      {"0x", 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, ynet_inet_network(c.text)) << c.text;
}

// The size of `net` decides how far it is shifted: below 128 by 24 bits, below 65536 by 16, below
// 0x1000000 by 8. A larger net is not shifted, so 0x1000000 with host 2 gives 0x1000002.
TEST(Classful, MakeAddrAndSplit) {
    const struct {
        uint32_t net, host, addr;
    } make[] = {{10, 1, 0x0A000001}, {0x8001, 2, 0x80010002}, {0xC00001, 5, 0xC0000105},
                {0x1000000, 0x2, 0x1000002}};
    for (const auto& m : make)
        EXPECT_EQ(m.addr, ntohl(ynet_inet_makeaddr(m.net, m.host).s_addr)) << m.net;

    // The split follows the class of the first byte: 0x0A is class A with a 24-bit host part, 0xAC
    // class B with 16 bits, 0xC0 class C with 8 bits. Thus 0xC0A80102 splits into net 0xC0A801 and
    // host 2.
    const struct {
        uint32_t addr, net, lna;
    } split[] = {{0x0A010203, 10, 0x010203}, {0xAC100102, 0xAC10, 0x0102}, {0xC0A80102, 0xC0A801, 2}};
    for (const auto& s : split) {
        in_addr a;
        a.s_addr = htonl(s.addr);
        EXPECT_EQ(s.net, ynet_inet_netof(a));
        EXPECT_EQ(s.lna, ynet_inet_lnaof(a));
    }
}

}  // namespace
