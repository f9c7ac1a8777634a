// Game messages per second through the link (Send -> loopback echo server -> Recv,
// bodies encrypted with AES under the session key) against a plain WinSock client that
// frames and encrypts the same messages itself, in the same run.
//
//   bench_linkwright.exe [seconds per figure, default 2]
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "handler/linkwright.h"
#include "ycltapi/ywzapi.h"
#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr.h"

// Measures strict request-and-reply trips, one message in flight, for two clients of an echo
// server that runs on a thread of the same process. For each body size main runs the plain socket
// client and then the link against the same port, and prints both rates with their ratio. Server
// and plain client share MakeFrame and ReadFrame, while the link does its own framing. No
// handshake takes place: all sides start from the one fixed key, so the figures hold no login
// time. The server handles one connection at a time, so a client must close before the next is
// served.
LW_USE_COMPONENT(CYdrLinkwright);

namespace {

const unsigned char kKey[16] = {'b', 'e', 'n', 'c', 'h', '-', 's', 'e', 's', 's', 'i', 'o', 'n', 'k', 'e', 'y'};
const int kMethodAes = 3;

// The top byte is widened to unsigned first: promoted to int, a value of 0x80 or more shifted by
// 24 would reach the sign bit.
uint32_t Be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void PutBe32(unsigned char* p, uint32_t v)
{
    p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
}

bool RecvAll(SOCKET s, unsigned char* buffer, int length)
{
    // TCP may hand over a frame in pieces, so this loops until the full length is in. A length of
    // 0 succeeds without touching the socket.
    while (length > 0) {
        int n = recv(s, reinterpret_cast<char*>(buffer), length, 0);
        if (n <= 0) return false;
        buffer += n, length -= n;
    }
    return true;
}

bool SendAll(SOCKET s, const unsigned char* buffer, int length)
{
    while (length > 0) {
        int n = send(s, reinterpret_cast<const char*>(buffer), length, 0);
        if (n <= 0) return false;
        buffer += n, length -= n;
    }
    return true;
}

// One frame: plain head (command 0, no extension) and the encrypted body.
std::vector<unsigned char> MakeFrame(const YAESKey& key, const unsigned char* plain, int length, int encHeadLen)
{
    // 12 bytes of head, then the body with 32 spare bytes for what the cipher adds; the resize
    // below cuts the frame to the real cipher length.
    std::vector<unsigned char> frame(12 + length + 32);
    int cipherLength = static_cast<int>(frame.size()) - 12;
    yaes_cbc_encrypt(plain, length, &key, frame.data() + 12, &cipherLength);
    // encHeadLen tells how many bytes precede the body inside the encrypted part: 4 upstream for
    // the sequence number, 0 downstream.
    frame[0] = 0x55, frame[1] = 14, frame[2] = 0, frame[3] = static_cast<unsigned char>(encHeadLen);
    PutBe32(&frame[4], 12);
    PutBe32(&frame[8], cipherLength);
    frame.resize(12 + cipherLength);
    return frame;
}

// Reads one frame and decrypts its body into plain; false when the connection ended.
bool ReadFrame(SOCKET s, const YAESKey& key, std::vector<unsigned char>& buffer, std::vector<unsigned char>& plain,
               int* plainLength)
{
    unsigned char head[12];
    if (!RecvAll(s, head, 12)) return false;
    uint32_t headLen = Be32(head + 4), bodyLen = Be32(head + 8);
    // Both lengths come off the wire, so they are bounded before sizing the buffers: the head to
    // 12..4110 bytes, the body to 1 MiB. An out-of-range length or a failed decryption also
    // returns false.
    if (headLen < 12 || headLen > 4110 || bodyLen > 1 << 20) return false;
    // Holds the rest of the head and the body, which therefore starts at headLen - 12: offset 0
    // for the 12-byte heads MakeFrame writes.
    buffer.resize(headLen - 12 + bodyLen);
    if (!RecvAll(s, buffer.data(), static_cast<int>(buffer.size()))) return false;
    plain.resize(bodyLen + 16);
    *plainLength = static_cast<int>(plain.size());
    return yaes_cbc_decrypt(buffer.data() + headLen - 12, bodyLen, &key, plain.data(), plainLength) == 0;
}

// The echo server: every upstream game message (sequence + body) comes back as a
// downstream one (body only), both encrypted under the session key.
class EchoServer {
public:
    EchoServer()
    {
        yaes_set_key128(&key_, kKey);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one and getsockname reads it back.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 4);
        // Started last, because Run uses the key and the listening socket at once.
        thread_ = std::thread([this] { Run(); });
    }
    ~EchoServer()
    {
        closesocket(listener_);
        // Run returns only when accept fails, and while a client is connected it waits in
        // ReadFrame, so clients have to be closed before this.
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    void Run()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            std::vector<unsigned char> buffer, plain;
            int plainLength = 0;
            while (ReadFrame(client, key_, buffer, plain, &plainLength)) {
                // Too short to hold the sequence number; such a frame gets no reply.
                if (plainLength < 4) continue;
                std::vector<unsigned char> frame = MakeFrame(key_, plain.data() + 4, plainLength - 4, 0);
                if (!SendAll(client, frame.data(), static_cast<int>(frame.size()))) break;
            }
            closesocket(client);
        }
    }
    YAESKey key_;
    SOCKET listener_;
    unsigned short port_ = 0;
    std::thread thread_;
};

double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency.QuadPart;
}

// A game-message meta whose host size leaves the client API room for 16 KiB bodies.
YDRMeta* GameMeta()
{
    static const char kDescription[] =
        "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
        "<metalib tagsetversion=\"1\" name=\"bench\" version=\"1\">\n"
        "  <struct name=\"GameMsg\" version=\"1\">\n"
        "    <entry name=\"Data\" type=\"int8\" count=\"20000\"/>\n"
        "  </struct>\n"
        "</metalib>\n";
    // Parsed on the first call and kept for later ones; sizeof - 1 leaves out the terminating
    // null.
    static YDRMetalib* lib = nullptr;
    if (!lib && ydr_create_lib_buffer(&lib, kDescription, sizeof kDescription - 1, YDR_XML_TAGSET_METALIB, stderr) < 0)
        return nullptr;
    return ydr_get_meta_by_name(lib, "GameMsg");
}

// Round trips per second through the link.
double LinkRate(unsigned short port, int bodySize, double seconds)
{
    YDRMeta* meta = GameMeta();
    CYdrLinkwright* link =
        dynamic_cast<CYdrLinkwright*>(CreateComponentById(YDRLINKWRIGHT_COMPONENT_ID, CALVIO_CREATOR_ID));
    if (!link || !meta || !link->Init(0, 20000, kMethodAes, 0, 0, meta, meta)) return 0;
    link->SetWindowMode(1);
    if (!link->Connect(L"127.0.0.1", port)) return 0;
    // Wait for the connection, then log in by hand: bodies only, read by Recv.
    for (int i = 0; i < 500 && !link->GetApiHandle(); ++i) Sleep(10);
    link->SetRecvWithHead(0);
    link->SetWindowMode(0);
    // Stands in for the key a login would agree on; it must equal the server's kKey or the echo
    // cannot be decrypted.
    link->SetGameKey(reinterpret_cast<const char*>(kKey), 16, kMethodAes);
    std::vector<char> body(bodySize, 'x'), in(20000);
    long count = 0;
    double start = Now(), end = start + seconds;
    while (Now() < end) {
        if (!link->Send(body.data(), bodySize)) break;
        int n;
        // Recv gives 0 while no message is ready, so this polls without sleeping, keeping timer
        // delays out of the figure. A negative result or a wrong length ends the run below.
        while ((n = link->Recv(in.data(), static_cast<int>(in.size()))) == 0) {
        }
        if (n != bodySize) break;
        ++count;
    }
    // Divides by the time really spent, since the last trip may pass the planned end.
    double rate = count / (Now() - start);
    link->Close();
    link->Release();
    return rate;
}

// Round trips per second of a plain WinSock client that frames and encrypts itself.
double RawRate(unsigned short port, int bodySize, double seconds)
{
    YAESKey key;
    yaes_set_key128(&key, kKey);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    int on = 1;
    // Sends small frames at once instead of holding them back to be merged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Four bytes of sequence number, rewritten on each trip, then the body.
    std::vector<unsigned char> plain(4 + bodySize, 'x'), buffer, back;
    long count = 0;
    uint32_t sequence = 1;
    double start = Now(), end = start + seconds;
    while (Now() < end) {
        PutBe32(plain.data(), sequence++);
        std::vector<unsigned char> frame = MakeFrame(key, plain.data(), static_cast<int>(plain.size()), 4);
        if (!SendAll(s, frame.data(), static_cast<int>(frame.size()))) break;
        int length = 0;
        // The server drops the sequence number: for a 64-byte body 68 plain bytes go out and 64
        // come back.
        if (!ReadFrame(s, key, buffer, back, &length) || length != bodySize) break;
        ++count;
    }
    double rate = count / (Now() - start);
    closesocket(s);
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    // Applies to each client at each size, so the default takes about 3 x 2 x 2 = 12 seconds.
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    WSADATA data;
    // Must come before the server, whose constructor already opens a socket.
    WSAStartup(MAKEWORD(2, 2), &data);
    EchoServer server;
    const int sizes[] = {64, 1024, 16384};
    const char* names[] = {"64B", "1KiB", "16KiB"};
    for (int i = 0; i < 3; ++i) {
        double raw = RawRate(server.port(), sizes[i], seconds);
        double link = LinkRate(server.port(), sizes[i], seconds);
        printf("bench: link_roundtrip_aes_%s %.0f msg/s vs raw_winsock_echo %.0f msg/s ratio %.2f\n", names[i], link,
               raw, raw > 0 ? link / raw : 0.0);
        fflush(stdout);
    }
    WSACleanup();
    return 0;
}
