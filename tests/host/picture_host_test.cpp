// The verification picture through Linkwright.dll, as a host gets it: the handler
// from Invoke loads "ZEVPicServer.xml" beside the host executable, reaches the
// scripted test picture server through the connector manager, sends its request
// and writes the reply's JPEG as "tmp1.bmp" beside the executable, then calls
// OnPicture.  The program lives in a folder of its own (its list, its picture).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connsvr_process.h"
#include "linkwright_host.h"

#include "../support/handler_game_meta.h"
#include "../support/file_bytes.h"
#include "../support/handler_message_loop.h"

#ifndef LW_PICTURE_DIR
#error LW_PICTURE_DIR names the folder of the picture fixtures
#endif

namespace {

using handlertest::Pump;

typedef int(__cdecl* InvokeFn)(int, void**);

// The statics load the DLL and look up Invoke once per process, and the module is not freed
// afterwards. If either step fails, out stays null and the caller gets a null pointer, which SetUp
// turns into a failed assertion.
IGameServerLinkwright* NewHandler()
{
    static HMODULE dll = LoadLibraryA("..\\Linkwright.dll");
    static InvokeFn invoke = dll ? reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke")) : nullptr;
    void* out = nullptr;
    if (invoke) invoke(GAME_SERVER_LINKWRIGHT_COMPONENT_ID, &out);
    return static_cast<IGameServerLinkwright*>(out);
}

// The result has no trailing backslash, so callers put one before the file name.
std::string ExeFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.rfind('\\'));
}

// The top byte is cast before its shift because 0x80 or more shifted by 24 would run into the sign
// bit of an int. The bytes 36 00 00 00 give 54.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The pixel bytes of a 24-bit BMP (rows as stored).
std::vector<unsigned char> BmpPixels(const std::vector<unsigned char>& f)
{
    // 54 is the 14-byte file header plus the 40-byte info header, so the offset field at byte 10
    // can be read. Anything shorter or without the BM mark gives an empty vector.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return {};
    // Bytes 10 to 13 of the file header hold the offset of the pixels. Starting there leaves
    // header differences out of the comparison.
    return std::vector<unsigned char>(f.begin() + Le32(&f[10]), f.end());
}

struct PictureRecorder : IGameServerLinkwrightCallback {
    std::vector<std::wstring> pictures;
    IGameServerLinkwright* releaseIn = nullptr;  // released from inside OnPicture
    // Set by OnRelayError; SetAccount waits for it.
    bool relayEnded = false;
    int OnQueueInfo(IGameServerLinkwright*, const YPDUEXTQUEINFO*) override { return 1; }
    int OnLoginOk(IGameServerLinkwright*) override { return 1; }
    int OnLoginError(IGameServerLinkwright*, int) override { return 1; }
    int OnRelayOk(IGameServerLinkwright*) override { return 1; }
    int OnRelayError(IGameServerLinkwright*, int) override { relayEnded = true; return 1; }
    int OnStop(IGameServerLinkwright*, int) override { return 1; }
    int OnZevQuery(const unsigned char*, unsigned short, int, const ZEV_ITEM*, unsigned char) override { return 1; }
    int OnZevVerifyOk() override { return 1; }
    int OnZevVerifyFail(const wchar_t*) override { return 1; }
    int OnPicture(const wchar_t* path, int capacity) override
    {
        // wcsnlen stops at capacity, so a path without a terminator is not read past its buffer. A
        // null path is still recorded, as text, so the number of entries equals the number of
        // calls.
        pictures.push_back(path ? std::wstring(path, wcsnlen(path, capacity)) : L"(null)");
        if (releaseIn) {
            releaseIn->Release();
            // Cleared so that a further OnPicture does not release the handler twice; the release
            // test also reads the null as proof that this branch ran.
            releaseIn = nullptr;
        }
        return 1;
    }
};

class Picture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void SetUp() override
    {
        folder = ExeFolder();
        bmp = folder + "\\tmp1.bmp";
        list = folder + "\\ZEVPicServer.xml";
        // Leftovers of an earlier test would falsify the checks: an old picture could pass for a
        // new one, and an old list or backup could let a load succeed that should fail.
        DeleteFileA(bmp.c_str());
        DeleteFileA(list.c_str());
        DeleteFileA((list + ".backup").c_str());
        DeleteFileA((folder + "\\ZEVPicServerdynamic.ini").c_str());
        h = NewHandler();
        ASSERT_NE(nullptr, h);
        // The handler gets a pointer to a member of the fixture, so it must be released in
        // TearDown, before rec is destroyed.
        h->SetCallback(&rec);
    }
    void TearDown() override
    {
        // h is null here when a test has handed its reference to rec.releaseIn.
        if (h) h->Release();
        h = nullptr;
        server.reset();
    }
    void Serve(const std::string& args)
    {
        server.reset(new connsvr::Process("--jpeg " + Fixture("colour.jpg") + " " + args, "picsvr.exe"));
        ASSERT_GT(server->port(), 0);
        // The list can only be written once the server runs, because its port goes into it.
        // StartPicServer must therefore come after Serve.
        WriteList(server->port());
    }
    void WriteList(int port)
    {
        FILE* f = fopen(list.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fprintf(f, "<Server>\n  <ZEVPicServer count=\"1\" SectionTimeOut=\"10000\" TotalTimeOut=\"20000\">\n"
                   "    <server1 catalog=\"0\" host=\"127.0.0.1\"/>\n"
                   "    <portlist count=\"1\" port1=\"%d\"/>\n  </ZEVPicServer>\n</Server>\n", port);
        fclose(f);
    }
    static std::string Fixture(const char* name) { return std::string(LW_PICTURE_DIR) + "/" + name; }
    // The account the handler knows: a relay to a port where nothing listens sets it.
    void SetAccount(uint32_t uin)
    {
        YDRMeta* meta = handlertest::GameMeta(h);
        ASSERT_NE(nullptr, meta);
        ASSERT_NE(0, h->Initialize(0, 65536, 3, 0, 0, meta, meta, 7));
        YPDUIDENTINFO ident = {};
        ASSERT_NE(0, h->CreateRelayConnection(uin, 1, L"127.0.0.1", 1, "KEYKEYKEYKEYKEY1", 16, &ident));
        // The refused connection is reported later through OnRelayError, so messages are pumped
        // until it has arrived and the relay attempt is over before the picture test goes on.
        ASSERT_TRUE(Pump(10000, [&] { return rec.relayEnded; }));
    }
    // Returns at once if a picture is already recorded, so a test that waits repeatedly must clear
    // rec.pictures first.
    bool WaitPicture(int ms = 10000) { return Pump(ms, [&] { return !rec.pictures.empty(); }); }
    // A line of the server's, while this thread's messages (where the manager's
    // events arrive) keep running.
    std::string WaitLine(const std::string& prefix, int ms)
    {
        std::string line;
        // Each pass asks the server only briefly and returns to Pump, so messages keep flowing.
        // The assignment inside the condition keeps the line found; after a timeout it is empty.
        Pump(ms, [&] { return !(line = server->wait_for(prefix, 1)).empty(); });
        return line;
    }
    std::string RequestHex(int ms = 10000)
    {
        std::string line = WaitLine("request ", ms);
        return line.empty() ? "" : line.substr(8);
    }
    bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::string folder, bmp, list;
    IGameServerLinkwright* h = nullptr;
    PictureRecorder rec;
    std::unique_ptr<connsvr::Process> server;
};

}  // namespace

TEST_F(Picture, TheReplysJpegBecomesTmp1BmpBesideTheExecutable)
{
    SetAccount(0x01020304);
    Serve("");
    EXPECT_EQ(1, h->SetPicKey("0A1B", 4));
    EXPECT_EQ(1, h->StartPicServer());
    std::string hex = RequestHex();
    // length 271, command 35, 0, the account, 0xFE, key length 2, the key bytes, zeros
    std::string expected = "010f002300000000010203" "04fe00020a1b" + std::string((271 - 17) * 2, '0');
    // Before the zeros stand 2 + 2 + 4 + 4 + 1 + 2 + 2 = 17 bytes, so 254 zero bytes fill the
    // request up to 271, which is 010f in hex.
    EXPECT_EQ(expected, hex);
    ASSERT_TRUE(WaitPicture());
    ASSERT_EQ(1u, rec.pictures.size());
    std::wstring want(bmp.begin(), bmp.end());
    EXPECT_EQ(want, rec.pictures[0]);
    std::vector<unsigned char> ours = lwtest::ReadFileBytes(bmp), reference = lwtest::ReadFileBytes(Fixture("colour.bmp"));
    ASSERT_FALSE(ours.empty());
    EXPECT_TRUE(BmpPixels(ours) == BmpPixels(reference));
}

TEST_F(Picture, ARequestOfA200CharacterKeyCarriesHalfItsLength)
{
    Serve("--split 100");
    std::string key;
    for (int i = 0; i < 200; ++i) key.push_back("0123456789ABCDEF"[i % 16]);
    h->SetPicKey(key.c_str(), 200);
    EXPECT_EQ(1, h->StartPicServer());
    std::string hex = RequestHex();
    ASSERT_EQ(271u * 2, hex.size());
    // The length field follows 2 + 2 + 4 + 4 + 1 = 13 bytes, and each byte takes two hex digits.
    // 200 key characters make 100 bytes, hex 0064.
    EXPECT_EQ("0064", hex.substr(13 * 2, 4));  // 100
    std::string keyHex = hex.substr(15 * 2);
    std::string first128;
    for (int i = 0; i < 128; ++i) first128.push_back("0123456789abcdef"[i % 16]);
    // The key field runs from byte 15 to the end, 271 - 15 = 256 bytes. The test expects the first
    // 128 key characters there as 64 bytes, then 192 zero bytes, while the length field still says
    // 100.
    EXPECT_EQ(first128 + std::string((256 - 64) * 2, '0'), keyHex);
    // the reply came in pieces of 100 bytes and still makes one picture
    ASSERT_TRUE(WaitPicture());
    EXPECT_TRUE(Exists(bmp));
}

TEST_F(Picture, FailedRepliesLeaveNoPictureAndForeignOnesAreIgnored)
{
    struct Case {
        const char* mode;
        bool picture;  // OnPicture comes
    };
    // In the first three cases OnPicture comes and the earlier file is gone; in the last neither
    // happens, so the earlier file must keep its text.
    const Case cases[] = {{"damaged", true}, {"oversized", true}, {"runover", true}, {"other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // an earlier picture stands in the folder
        FILE* f = fopen(bmp.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fputs("an earlier picture", f);
        fclose(f);
        rec.pictures.clear();
        Serve(std::string("--mode ") + c.mode);
        h->SetPicKey("0A1B", 4);
        ASSERT_EQ(1, h->StartPicServer());
        ASSERT_FALSE(RequestHex().empty());
        // Waiting until the reply is sent matters most for the case without a picture: otherwise
        // the quiet period below could pass before there was a reply to ignore.
        ASSERT_FALSE(WaitLine("sent ", 5000).empty());
        if (c.picture) {
            ASSERT_TRUE(WaitPicture());
            EXPECT_FALSE(Exists(bmp));
        } else {
            EXPECT_FALSE(WaitPicture(1500));
            std::vector<unsigned char> kept = lwtest::ReadFileBytes(bmp);
            EXPECT_EQ("an earlier picture", std::string(kept.begin(), kept.end()));
        }
        // The same handler serves all the cases, so its connection is closed before the server
        // goes and the next round starts a new one.
        h->Close();
        server.reset();
    }
}

TEST_F(Picture, NoKeyNoRequest)
{
    Serve("");
    h->SetPicKey("0A1B", 4);
    h->SetPicKey("whatever", 0);  // the length becomes 0, the old text stays
    EXPECT_EQ(1, h->StartPicServer());
    // An empty result means the whole 1500 ms passed without a request, although StartPicServer
    // returned 1.
    EXPECT_TRUE(RequestHex(1500).empty());
    EXPECT_TRUE(rec.pictures.empty());
}

TEST_F(Picture, AListThatDoesNotLoadGivesMinusTwo)
{
    // SetUp deleted the list and Serve was not called, so this first call finds no file at all.
    EXPECT_EQ(-2, h->StartPicServer());
    FILE* f = fopen(list.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("<Server><ZEVPicServer count=", f);  // damaged, and no backup
    fclose(f);
    EXPECT_EQ(-2, h->StartPicServer());
}

TEST_F(Picture, TheHostMayReleaseTheHandlerInsideOnPicture)
{
    Serve("");
    h->SetPicKey("0A1B", 4);
    ASSERT_EQ(1, h->StartPicServer());
    rec.releaseIn = h;
    // The reference now belongs to rec, and clearing h keeps TearDown from releasing it again.
    // Both assignments come before WaitPicture pumps the messages that bring OnPicture.
    h = nullptr;
    ASSERT_TRUE(WaitPicture());
    EXPECT_EQ(nullptr, rec.releaseIn);
    Pump(300, nullptr);  // the manager's and connector's late messages find nothing freed
}
