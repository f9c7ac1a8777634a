// bench_connector.exe: the connector's framing in direct mode against one memcpy pass
// over the same bytes; the TCP client's receive over loopback (merging off and on)
// against a plain blocking recv loop; packets per second through the connector's
// transfer window against bare posted window messages.
#include <winsock2.h>
#include <windows.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "connector/connector_impl.h"
#include "socket/tcp_client.h"
#include "../../tests/peers/loopback_listener.h"

LW_USE_COMPONENT(CConnector);
LW_USE_COMPONENT(CTCPClient);

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int g_failures = 0;
void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bench: FAILED %s\n", what);
        ++g_failures;
    }
}

void Line(const char* name, double value, const char* unit, const char* peer, double peerValue)
{
    printf("bench: %s %.1f %s vs %s %.1f %s ratio %.2f\n", name, value, unit, peer, peerValue, unit,
           peerValue > 0 ? value / peerValue : 0.0);
    fflush(stdout);
}

void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

struct CountingListener : IConnectorListener {
    // two counters of different types: kept apart, the compiler does not pack them into
    // one vector add whose store the next packet's load must wait for
    int packets = 0;
    long long bytes = 0;
    int closes = 0;
    int ListenerReady() override { return 1; }
    void OnConnected() override {}
    void OnConnectFailed(int) override {}
    void OnClosed(int) override { ++closes; }
    void OnReceived(const char* data, int length) override
    {
        ++packets;
        bytes += length;
        (void)data;
    }
};

// A connector in the given dispatch mode, framed by a 2-byte length at 0; its socket
// face is fed directly.
struct FramedConnector {
    explicit FramedConnector(int mode)
    {
        connector = static_cast<IConnector*>(CreateComponentById(CONNECTOR_COMPONENT_ID, CALVIO_CREATOR_ID));
        static_cast<IEventSource<IConnectorListener>*>(connector)->AddListener(&listener, 0);
        connector->SetDispatchMode(mode);
        connector->InitBuffer(0x500000, 2, 0);
        if (mode == 0) {
            ServerAddress none = {};  // makes the transfer window; the attempt fails at once
            connector->Connect(&none);
        }
        socket = static_cast<ISocketEventHandler*>(static_cast<CConnector*>(connector));
    }
    ~FramedConnector() { connector->Release(0); }
    IConnector* connector;
    ISocketEventHandler* socket;
    CountingListener listener;
};

std::string PacketStream(int packetSize, int totalBytes)
{
    std::string packet(packetSize, 'p');
    packet[0] = char(packetSize >> 8);
    packet[1] = char(packetSize & 0xFF);
    std::string stream;
    stream.reserve(totalBytes);
    while (int(stream.size()) + packetSize <= totalBytes) stream += packet;
    return stream;
}

void BenchFraming(int packetSize)
{
    const int chunk = 65536, total = 64 << 20;
    std::string stream = PacketStream(packetSize, total);
    int packets = int(stream.size()) / packetSize;

    // framing and copy take turns; each keeps its best of three runs
    double framing = 1e9, copy = 1e9;
    std::vector<char> target(chunk);
    volatile char sink = 0;
    for (int round = 0; round < 3; ++round) {
        FramedConnector framed(1);
        double start = Now();
        for (size_t at = 0; at < stream.size(); at += chunk) {
            int n = int(std::min<size_t>(chunk, stream.size() - at));
            framed.socket->OnReceived(stream.data() + at, n);
        }
        framing = std::min(framing, Now() - start);
        Check(framed.listener.packets == packets &&
                  framed.listener.bytes == static_cast<long long>(stream.size()),
              "framing count");

        start = Now();
        for (size_t at = 0; at < stream.size(); at += chunk) {
            size_t n = std::min<size_t>(chunk, stream.size() - at);
            memcpy(target.data(), stream.data() + at, n);
            sink = sink + target[n - 1];
        }
        copy = std::min(copy, Now() - start);
    }
    double mb = stream.size() / 1048576.0;
    char name[64];
    sprintf(name, "framing_direct_%dB_in_64KiB", packetSize);
    Line(name, mb / framing, "MB/s", "memcpy", mb / copy);
}

// Sends `total` bytes to one accepted connection as fast as the socket takes them.
struct Sender {
    explicit Sender(long long total) : total(total)
    {
        listener = ListenOnLoopback(&port);
        thread = std::thread([this] {
            SOCKET s = accept(listener, nullptr, nullptr);
            std::vector<char> block(256 * 1024, 'd');
            long long left = this->total;
            while (left > 0) {
                int n = send(s, block.data(), int(std::min<long long>(left, block.size())), 0);
                if (n <= 0) break;
                left -= n;
            }
            sent = this->total - left;
            closesocket(s);
        });
    }
    ~Sender()
    {
        thread.join();
        closesocket(listener);
    }
    long long total, sent = 0;
    SOCKET listener;
    unsigned short port = 0;
    std::thread thread;
};

struct ByteCounter : ISocketEventHandler {
    long long bytes = 0;
    bool closed = false, failed = false;
    int HandlerReady() override { return 1; }
    void OnConnect() override {}
    void OnConnectFail(int) override { failed = true; }
    void OnReceived(const char*, int length) override { bytes += length; }
    void OnClose(int) override { closed = true; }
};

double TcpClientRate(long long total, int merge)
{
    Sender sender(total);
    ISocketClient* client = static_cast<ISocketClient*>(CreateComponentById(TCP_CLIENT_COMPONENT_ID, CALVIO_CREATOR_ID));
    ByteCounter counter;
    client->Create(nullptr, &counter);
    SocketOptions options = {merge ? SOCKET_OPTION_MERGE : 0, merge, 0};
    client->SetOptions(&options);
    double start = Now();
    client->ConnectIP(inet_addr("127.0.0.1"), sender.port);
    // a host's message loop: it wakes for each posted event (the time-out is a safety net)
    while (!counter.closed && !counter.failed) {
        Pump();
        if (!counter.closed && !counter.failed) MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    double elapsed = Now() - start;
    client->Release(0);
    Check(counter.bytes == total, "tcp client bytes");
    return total / 1048576.0 / elapsed;
}

LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TCP_SOCKET_EVENT) {
        *reinterpret_cast<long long*>(GetWindowLongPtrW(window, GWLP_USERDATA)) += lParam;
        free(reinterpret_cast<void*>(wParam));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A plain blocking recv loop of 10240-byte reads. With `window`, the loop runs on a
// thread of its own and posts a heap copy of each read to the window, which this
// thread pumps: the floor of one posted message per read (the cost of the window
// messages through the message queue, nothing of the client).
double PlainRecvRate(long long total, bool posted)
{
    Sender sender(total);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    at.sin_port = htons(sender.port);
    HWND window = nullptr;
    long long delivered = 0;
    if (posted) {
        window = CreateWindowExW(0, L"static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingWindowProc));
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&delivered));
    }
    long long received = 0;
    volatile LONG done = 0;
    bool postsOk = true;
    auto loop = [&] {
        std::vector<char> buffer(TCP_RECEIVE_CHUNK);
        for (;;) {
            int n = recv(s, buffer.data(), int(buffer.size()), 0);
            if (n <= 0) break;
            received += n;
            if (window) {
                char* copy = static_cast<char*>(malloc(n));
                memcpy(copy, buffer.data(), n);
                if (!PostMessageW(window, WM_TCP_SOCKET_EVENT, reinterpret_cast<WPARAM>(copy), n)) {
                    free(copy);
                    postsOk = false;
                }
            }
        }
        InterlockedExchange(&done, 1);
        if (window) PostMessageW(window, WM_NULL, 0, 0);  // wakes the pump for the end
    };
    double start = Now();
    connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    if (window) {
        std::thread reader(loop);
        while (!done || delivered < received) {
            Pump();
            if (!done || delivered < received) MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        reader.join();
    } else {
        loop();
    }
    double elapsed = Now() - start;
    closesocket(s);
    if (window) DestroyWindow(window);
    Check(received == total && postsOk && (!posted || delivered == total), "plain recv bytes");
    return total / 1048576.0 / elapsed;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BenchTcp()
{
    // The machine may be shared: the four take turns, and each reports the median of
    // its runs. The wake-ups through the Wine server that bound every one of them vary
    // from run to run in both directions (a lucky run of the plain loop can be three
    // times its median), so a best-of-runs figure would measure luck.
    const long long total = 128ll << 20;
    const int rounds = 5;
    std::vector<double> plain, posted, unmerged, merged;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(PlainRecvRate(total, false));
        posted.push_back(PlainRecvRate(total, true));
        unmerged.push_back(TcpClientRate(total, 0));
        merged.push_back(TcpClientRate(total, 255));
    }
    Line("tcp_worker_receive_merge_off", Median(unmerged), "MB/s", "plain_recv_10240", Median(plain));
    Line("tcp_worker_receive_merge_255", Median(merged), "MB/s", "plain_recv_10240", Median(plain));
    // the floor under merging off: the same plain loop posting each read to a window
    Line("tcp_worker_receive_merge_off", Median(unmerged), "MB/s", "plain_recv_10240_posted", Median(posted));
    Line("plain_recv_10240_posted", Median(posted), "MB/s", "plain_recv_10240", Median(plain));
}

LRESULT CALLBACK BareWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static long long* counter = nullptr;
    if (message == WM_APP) counter = reinterpret_cast<long long*>(wParam);
    if (message == WM_CONNECTOR_DATA && counter) {
        ++*counter;
        HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(wParam));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void BenchTransferWindow()
{
    const int packetSize = 64, packets = 200000, batch = 1000;
    std::string stream = PacketStream(packetSize, packetSize * batch);

    FramedConnector posted(0);
    double start = Now();
    for (int sent = 0; sent < packets; sent += batch) {
        posted.socket->OnReceived(stream.data(), int(stream.size()));
        Pump();
    }
    double elapsed = Now() - start;
    Check(posted.listener.packets == packets, "transfer window packets");

    // the floor: one heap copy posted and dispatched per packet, nothing else
    HWND window = CreateWindowExW(0, L"static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BareWindowProc));
    long long delivered = 0;
    SendMessageW(window, WM_APP, reinterpret_cast<WPARAM>(&delivered), 0);
    double bareStart = Now();
    for (int sent = 0; sent < packets; sent += batch) {
        for (int i = 0; i < batch; ++i) {
            void* copy = HeapAlloc(GetProcessHeap(), 0, packetSize);
            memcpy(copy, stream.data(), packetSize);
            PostMessageW(window, WM_CONNECTOR_DATA, reinterpret_cast<WPARAM>(copy), packetSize);
        }
        Pump();
    }
    double bare = Now() - bareStart;
    DestroyWindow(window);
    Check(delivered == packets, "bare window packets");
    Line("transfer_window_64B", packets / elapsed, "packets/s", "bare_posted_messages", packets / bare);
}

}  // namespace

int main()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    BenchFraming(64);
    BenchFraming(1024);
    BenchTcp();
    BenchTransferWindow();
    WSACleanup();
    return g_failures ? 1 : 0;
}
