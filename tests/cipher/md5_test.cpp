// MD5 against the RFC 1321 suite and against md5sum of pattern files.
#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Compares MD5 digests of strings, of data fed in pieces and of files on disk with published
// values, md5sum results and each other. The file cases take their sizes and sums from an included
// list, and their contents from pattern, so its formula and that list must change together. The
// failure tests check that a digest buffer keeps its old bytes.
std::string hex_of(const unsigned char d[16])
{
    // 32 digits and the closing zero that the conversion to a string relies on.
    char text[33];
    ymd5_to_hex(d, text);
    return text;
}

std::string md5_hex(const std::string &s)
{
    unsigned char d[16];
    ymd5_digest(d, s.data(), s.size());
    return hex_of(d);
}

// The product alone would repeat every 256 bytes. Adding i >> 8 shifts each further run by one:
// byte 0 is 0, byte 256 is 1.
std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (unsigned char)((i * 131 + (i >> 8)) & 0xff);
    return v;
}

struct FileCase {
    size_t size;
    const char *md5sum;
};
const FileCase kFileCases[] = {
#include "md5_vectors.inc"
};

TEST(Md5, Rfc1321Suite)
{
    EXPECT_TRUE(ymd5_selftest());
    const char *const cases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_hex(c[0]), c[1]) << '"' << c[0] << '"';
}

TEST(Md5, PiecewiseUpdatesEqualOneCallAndFinalClears)
{
    std::vector<unsigned char> data = pattern(1000);
    unsigned char whole[16];
    ymd5_digest(whole, data.data(), data.size());
    // The steps lie just below, at and above the 64-byte MD5 block, where buffering goes wrong
    // most easily. 333 spans several blocks and leaves a last piece of one byte.
    for (size_t step : {1u, 7u, 63u, 64u, 65u, 333u}) {
        YMD5Context ctx;
        ymd5_init(&ctx);
        for (size_t off = 0; off < data.size(); off += step)
            ymd5_update(&ctx, data.data() + off, std::min(step, data.size() - off));
        unsigned char d[16];
        ymd5_final(d, &ctx);
        EXPECT_EQ(0, memcmp(d, whole, 16)) << "step " << step;
        YMD5Context zero;
        // memset also clears any padding in the record, which the comparison below includes.
        memset(&zero, 0, sizeof zero);
        EXPECT_EQ(0, memcmp(&ctx, &zero, sizeof ctx));
    }
}

TEST(Md5, FilesMatchMd5sum)
{
    for (const FileCase &c : kFileCases) {
        std::vector<unsigned char> data = pattern(c.size);
        const char *path = "md5_test_pattern.bin";
        FILE *f = fopen(path, "wb");
        ASSERT_TRUE(f);
        if (!data.empty()) {
            ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
        }
        // Closing writes out buffered data, so it must come before the digest call opens the file.
        fclose(f);
        unsigned char d[16];
        EXPECT_EQ(0, ymd5_file(d, path));
        EXPECT_EQ(hex_of(d), c.md5sum) << c.size << " bytes";
        EXPECT_EQ(md5_hex(std::string(data.begin(), data.end())), c.md5sum);
        remove(path);
    }
}

TEST(Md5, MissingFileIsReportedAndLeavesDigest)
{
    unsigned char d[16];
    memset(d, 0xAA, sizeof d);
    // The message on standard output is part of the tested behaviour, so it is captured and
    // compared exactly.
    testing::internal::CaptureStdout();
    int rc = ymd5_file(d, "no_such_dir\\missing.bin");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("no_such_dir\\missing.bin can't be opened.\n", out);
    for (unsigned char b : d)
        EXPECT_EQ(0xAA, b);
}

TEST(Md5, ReadErrorIsReportedAndLeavesDigest)
{
    // a directory: under Wine it opens and every read fails (-2); Windows refuses the open (-1)
    unsigned char d[16];
    memset(d, 0xAA, sizeof d);
    int rc = ymd5_file(d, ".");
    EXPECT_LT(rc, 0);
    for (unsigned char b : d)
        EXPECT_EQ(0xAA, b);
}

}  // namespace
