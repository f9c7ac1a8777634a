// The picture request bytes and the JPEG-to-BMP conversion, checked against the
// BMP that libjpeg-turbo's djpeg made from the same JPEG (fixtures built by
// pictures/make_pictures.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "handler/pic_image.h"

#include "../support/file_bytes.h"

#ifndef LW_PICTURE_DIR
#error LW_PICTURE_DIR names the folder of the picture fixtures
#endif

namespace {

std::string Fixture(const char* name) { return std::string(LW_PICTURE_DIR) + "/" + name; }

// The last byte is cast before the shift because a byte promotes to int, and a value of 0x80 or
// more moved up 24 bits would run into the sign bit.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A BMP's pixels as top-down RGB triples, whatever its depth (8 with palette or 24).
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Both sides of a comparison go through this decoder, so row padding, header size and palette
// order cannot make equal pictures look different. It returns false for a layout it does not
// handle, and `out` is written only after those checks.
bool DecodeBmp(const std::vector<unsigned char>& f, Pixels* out)
{
    // 54 is the 14-byte file header plus a 40-byte info header, which covers the fixed offsets
    // read below, the highest being byte 33.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
    uint32_t offset = Le32(&f[10]), headerSize = Le32(&f[14]);
    int width = (int)Le32(&f[18]), height = (int)Le32(&f[22]);
    int bpp = f[28] | f[29] << 8;
    // Only uncompressed data is read. A negative height would mean rows stored top-down, so
    // refusing it lets the loop below assume bottom-up rows.
    if (Le32(&f[30]) != 0 || width <= 0 || height <= 0 || (bpp != 8 && bpp != 24)) return false;
    // Rows are padded to a multiple of 4 bytes. At 24 bits a width of 5 needs 15 bytes, and (15 +
    // 3) & ~3 gives 16.
    size_t stride = ((size_t)width * (bpp / 8) + 3) & ~(size_t)3;
    if (offset + stride * height > f.size()) return false;
    // The palette follows the info header, so it starts at 54 for a 40-byte header. It is used
    // only at 8 bits, where each entry takes 4 bytes in the order blue, green, red, unused.
    const unsigned char* palette = &f[14 + headerSize];
    out->width = width;
    out->height = height;
    out->rgb.clear();
    for (int y = 0; y < height; ++y) {
        // The file stores the bottom row first, so output row 0 comes from the last stored row,
        // height - 1.
        const unsigned char* row = &f[offset + stride * (height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            const unsigned char* bgr = bpp == 24 ? row + 3 * x : palette + 4 * row[x];
            out->rgb.push_back(bgr[2]);
            out->rgb.push_back(bgr[1]);
            out->rgb.push_back(bgr[0]);
        }
    }
    return true;
}

// The process id keeps test runs going on at the same time from sharing a file. GetTempPathA ends
// its result with a backslash, so no separator is added.
std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "lw-pic-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(PictureRequest, FieldsAndKeyBytes)
{
    struct Case {
        const char* key;
        int length;
        int fieldLength;              // the key-length field
        std::vector<unsigned char> bytes;  // the key bytes from offset 15
    };
    std::string longKey(200, 'a');
    for (int i = 0; i < 200; ++i) longKey[i] = "0123456789abcdef"[i % 16];
    std::vector<unsigned char> first64;
    // Each expected byte joins two neighbouring digits of the repeating key: i = 0 gives 0x01, i =
    // 1 gives 0x23, and i = 8 starts again at 0x01. 64 bytes stand for 128 characters.
    for (int i = 0; i < 64; ++i) first64.push_back((unsigned char)((i * 2 % 16) << 4 | ((i * 2 + 1) % 16)));
    const Case cases[] = {
        {"0A1B", 4, 2, {0x0A, 0x1B}},
        {"0a1b", 4, 2, {0x0A, 0x1B}},
        {"ABC", 3, 1, {0xAB, 0x0C}},          // an odd last digit is one more byte
        {"1BZZ", 4, 2, {0x1B, 0x00}},          // a pair that is no hex number gives 0
        {"0A1B", 2, 1, {0x0A, 0x1B}},          // the bytes come from the text, the field from the length
        {longKey.c_str(), 200, 100, first64},  // only the first 128 characters are kept
        {"FF", 256, 128, {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key).substr(0, 8) + " / " + std::to_string(c.length));
        unsigned char req[PIC_REQUEST_LEN];
        // A non-zero fill shows up any byte that PicBuildRequest leaves unwritten, since the last
        // loop expects zeros from the end of the key to the end of the request.
        memset(req, 0xCC, sizeof req);
        ASSERT_EQ(0, PicBuildRequest(0x01020304, c.key, c.length, req));
        // The first argument appears high byte first at offsets 8 to 11, and the key-length field
        // likewise at 13 and 14. That field is half the length, rounded down: 3 gives 1, and 256
        // gives 128.
        const unsigned char head[15] = {0x01, 0x0F, 0x00, 0x23, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xFE,
                                        (unsigned char)(c.fieldLength >> 8), (unsigned char)c.fieldLength};
        EXPECT_EQ(0, memcmp(req, head, sizeof head));
        EXPECT_EQ(0, memcmp(req + 15, c.bytes.data(), c.bytes.size()));
        for (size_t i = 15 + c.bytes.size(); i < sizeof req; ++i) ASSERT_EQ(0, req[i]) << "offset " << i;
    }
}

TEST(PictureRequest, NothingIsSentOutsideOneTo256)
{
    unsigned char req[PIC_REQUEST_LEN];
    // The values sit just outside both limits, plus one far above. Length 256 itself is accepted
    // in the previous test.
    for (int length : {0, -1, 257, 100000}) {
        memset(req, 0xCC, sizeof req);
        EXPECT_EQ(-1, PicBuildRequest(1, "0A1B", length, req)) << length;
    }
}

TEST(PictureImage, PixelsEqualWhatDjpegDecodes)
{
    for (const char* name : {"colour", "odd", "grey"}) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> jpeg = lwtest::ReadFileBytes(Fixture((std::string(name) + ".jpg").c_str()));
        std::vector<unsigned char> reference = lwtest::ReadFileBytes(Fixture((std::string(name) + ".bmp").c_str()));
        ASSERT_FALSE(jpeg.empty());
        ASSERT_FALSE(reference.empty());
        ASSERT_LE(jpeg.size(), (size_t)PIC_REPLY_MAX_JPEG);
        unsigned char* bmp = nullptr;
        int bmpLength = 0;
        ASSERT_EQ(PIC_OK, PicJpegToBmp(jpeg.data(), (int)jpeg.size(), &bmp, &bmpLength));
        // The converter's buffer has to go back through PicFreeBmp, so the bytes are copied first
        // and only the copy is used afterwards.
        std::vector<unsigned char> ours(bmp, bmp + bmpLength);
        PicFreeBmp(bmp);
        Pixels a, b;
        ASSERT_TRUE(DecodeBmp(ours, &a));
        ASSERT_TRUE(DecodeBmp(reference, &b));
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_TRUE(a.rgb == b.rgb);
        EXPECT_EQ(Le32(&ours[2]), ours.size());  // the file size field
        EXPECT_EQ(reference[28], ours[28]);      // the same depth as djpeg's
    }
}

TEST(PictureImage, RefusedImages)
{
    std::vector<unsigned char> jpeg = lwtest::ReadFileBytes(Fixture("colour.jpg"));
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int rc;
    };
    std::vector<unsigned char> noSoi = jpeg;
    // A JPEG starts with FF D8. Changing the second byte spoils only that marker and leaves the
    // rest of the picture intact.
    noSoi[1] = 0x00;
    std::vector<unsigned char> huge = jpeg;
    // the frame header (SOF0 FFC0): height and width become 60000 x 60000
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // After the marker come two length bytes and one precision byte, so height is at i + 5
            // and width at i + 7, both high byte first. 60000 is 0xEA60.
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    const Case cases[] = {
        {"not a JPEG", {'B', 'M', 1, 2, 3, 4}, PIC_ERR_DECODE},
        {"no start marker", noSoi, PIC_ERR_DECODE},
        {"only the first bytes", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 40), PIC_ERR_DECODE},
        {"a huge announced size", huge, PIC_ERR_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start with junk values so that the checks below prove a refused image
        // resets them. The pointer 1 must never be read or freed.
        unsigned char* bmp = reinterpret_cast<unsigned char*>(1);
        int bmpLength = 7;
        EXPECT_EQ(c.rc, PicJpegToBmp(c.bytes.data(), (int)c.bytes.size(), &bmp, &bmpLength));
        EXPECT_EQ(nullptr, bmp);
        EXPECT_EQ(0, bmpLength);
    }
    unsigned char* bmp = nullptr;
    int bmpLength = 0;
    // Missing data and a zero length are reported as bad arguments, apart from the decode error
    // that unreadable bytes give.
    EXPECT_EQ(PIC_ERR_ARGS, PicJpegToBmp(nullptr, 10, &bmp, &bmpLength));
    EXPECT_EQ(PIC_ERR_ARGS, PicJpegToBmp(jpeg.data(), 0, &bmp, &bmpLength));
}

TEST(PictureImage, TheFileHoldsThisPictureOrNone)
{
    std::vector<unsigned char> jpeg = lwtest::ReadFileBytes(Fixture("odd.jpg"));
    std::vector<unsigned char> reference = lwtest::ReadFileBytes(Fixture("odd.bmp"));
    std::string path = TempPath("tmp1.bmp");
    ASSERT_EQ(PIC_OK, PicJpegToBmpFile(jpeg.data(), (int)jpeg.size(), path.c_str()));
    Pixels a, b;
    ASSERT_TRUE(DecodeBmp(lwtest::ReadFileBytes(path), &a));
    ASSERT_TRUE(DecodeBmp(reference, &b));
    EXPECT_TRUE(a.rgb == b.rgb);
    // The ".part" name beside the target must be gone after a success as well as after a failure.
    EXPECT_FALSE(Exists(path + ".part"));

    // a picture that does not decode leaves no earlier picture behind
    std::vector<unsigned char> bad(jpeg.begin(), jpeg.begin() + 30);
    // This relies on the file written by the first call still being at the same path. Its removal
    // by the failed conversion is what the next check sees.
    EXPECT_EQ(PIC_ERR_DECODE, PicJpegToBmpFile(bad.data(), (int)bad.size(), path.c_str()));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".part"));

    // a folder that does not exist: the write fails and says so
    std::string nowhere = TempPath("no-such-folder\\tmp1.bmp");
    // The JPEG is the one that converted above, so only the write can cause this error.
    EXPECT_EQ(PIC_ERR_WRITE, PicJpegToBmpFile(jpeg.data(), (int)jpeg.size(), nowhere.c_str()));
}

// Linked without the connector module, the registry has no connector manager: the
// handler's picture road reports it at once.
#include "component/component.h"
#include "handler/game_server_linkwright.h"
LW_USE_COMPONENT(CGameServerLinkwright);

TEST(PictureHandler, WithoutAConnectorManagerStartGivesMinusOne)
{
    HandlerFactory factory = GetHandlerFactory();
    ASSERT_NE(nullptr, factory);
    IGameServerLinkwright* h = static_cast<IGameServerLinkwright*>(factory());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, h->SetPicKey("0A1B", 4));
    EXPECT_EQ(1, h->SetPicKey(nullptr, 4));  // no text: nothing is read, the length is kept
    // Both key calls succeed without a connector manager, so the missing manager first shows when
    // the server is started.
    EXPECT_EQ(-1, h->StartPicServer());
    h->Release();
}
