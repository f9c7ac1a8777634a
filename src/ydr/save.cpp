// Saving images and comparing them with an expected MD5 digest.
#include <string.h>
#include "cipher/cipher.h"
#include "ydr/ydr_internal.h"

extern "C" {

// The checksum goes into a copy of the header: the caller's image (which may
// be constant data) is never written.
int ydr_save_metalib_fp(const YDRMetalib* lib, FILE* fp) {
    if (!lib || !fp) return YDR_ERR_ARG;
    // An image that claims to be smaller than its header is refused, because the subtraction for
    // rest would wrap around to a huge size.
    if (lib->dwSize < YDR_HEADER_SIZE) return YDR_ERR_ARG;
    YDRMetalib head;
    memcpy(&head, lib, sizeof head);
    // Images with nBuild 9 or lower are written with the dwChecksum they already carry.
    if (lib->nBuild > 9) head.dwChecksum = ydr_checksum_value(lib);
    size_t rest = lib->dwSize - YDR_HEADER_SIZE;
    if (fwrite(&head, 1, sizeof head, fp) != sizeof head) return YDR_ERR_WRITE_FILE;
    if (rest && fwrite((const char*)lib + YDR_HEADER_SIZE, 1, rest, fp) != rest) return YDR_ERR_WRITE_FILE;
    return 0;
}

int ydr_save_metalib(const YDRMetalib* lib, const char* path) {
    if (!path) return YDR_ERR_ARG;
    FILE* fp = fopen(path, "wb");
    if (!fp) return YDR_ERR_OPEN_WRITE;
    int r = ydr_save_metalib_fp(lib, fp);
    // fclose flushes what stdio still buffers, so a write failure may first show up here. An error
    // from the earlier writes takes precedence.
    if (fclose(fp) != 0 && r == 0) r = YDR_ERR_WRITE_FILE;
    return r;
}

// the digest is the cipher module's MD5; the context has its layout
static_assert(sizeof(YDRMD5Context) == sizeof(YMD5Context), "MD5 context layout");

void ydr_md5_init(YDRMD5Context* ctx) {
    if (ctx) ymd5_init(reinterpret_cast<YMD5Context*>(ctx));
}

void ydr_md5_update(YDRMD5Context* ctx, const void* bytes, int len) {
    // The sign is tested before the cast, since a negative len would turn into a huge size_t.
    if (ctx && bytes && len > 0) ymd5_update(reinterpret_cast<YMD5Context*>(ctx), bytes, (size_t)len);
}

void ydr_md5_final(unsigned char digest[16], YDRMD5Context* ctx) {
    if (ctx && digest) ymd5_final(digest, reinterpret_cast<YMD5Context*>(ctx));
}

void ydr_md5_transform(uint32_t state[4], const unsigned char block[64]) {
    if (state && block) ymd5_transform(state, block);
}

void ydr_md5(unsigned char digest[16], const void* bytes, int len) {
    ymd5_digest(digest, bytes, len > 0 ? (size_t)len : 0);
}

char* ydr_md5_to_hex(const unsigned char digest[16], char* text) {
    ymd5_to_hex(digest, text);
    return text;
}

// Reads the first 32 characters as 16 bytes, high digit first: "4f" stores 0x40, then ORs in 0x0f.
// A null or short text returns -1, a character that is no hex digit -2. Characters after the 32nd
// are ignored.
int ydr_hex_to_md5(unsigned char digest[16], const char* text) {
    if (!digest || !text || strnlen(text, 32) < 32) return -1;
    unsigned char out[16];
    for (int i = 0; i < 32; ++i) {
        char c = text[i];
        int v = ydr_hex_digit(c);
        if (v < 0) return -2;
        if (i % 2 == 0)
            out[i / 2] = (unsigned char)(v << 4);
        else
            out[i / 2] |= (unsigned char)v;
    }
    // The copy waits until all 32 digits have passed, so a failed call leaves digest as it was.
    memcpy(digest, out, 16);
    return 0;
}

// Hashes dwSize bytes of the image in memory, header included. strncmp makes letter case count in
// the comparison.
int ydr_check_metalib_hash(const YDRMetalib* lib, const char* expected) {
    if (!lib || !expected) return YDR_ERR_ARG;
    unsigned char d[16];
    char text[33];
    ydr_md5(d, lib, (int)lib->dwSize);
    ydr_md5_to_hex(d, text);
    return strncmp(text, expected, 32) == 0 ? 0 : YDR_ERR_HASH;
}

int ydr_load_metalib_with_hash(YDRMetalib** out, const char* path, const char* expected) {
    if (!out) return YDR_ERR_ARG;
    int r = ydr_load_metalib(out, path);
    // A null expected digest skips the check and keeps the loaded image.
    if (r != 0 || !expected) return r;
    if (ydr_check_metalib_hash(*out, expected) != 0) {
        // The load has already succeeded here, so a mismatch must release the image before
        // reporting it.
        ydr_free_metalib(out);
        *out = nullptr;
        return YDR_ERR_HASH;
    }
    return 0;
}

}  // extern "C"
