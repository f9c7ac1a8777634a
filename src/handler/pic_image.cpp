/*
 * Builds a fixed-size picture request from key text, and turns a JPEG in memory into an
 * uncompressed BMP, in memory or on disk. PicJpegToBmpFile goes through PicJpegToBmp, which checks
 * the arguments and leaves the work to DecodeToBmp. The BMP is one heap block that passes to the
 * caller on success and goes back through PicFreeBmp. Errors inside libjpeg jump back into
 * DecodeToBmp, which frees what it holds and answers with a code.
 */
#include "handler/pic_image.h"

#include <windows.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <jpeglib.h>

int PicBuildRequest(uint32_t uin, const char* keyText, int keyTextLength, unsigned char out[PIC_REQUEST_LEN])
{
    if (!out) return -1;
    // Cleared before the key is checked, so a refused request leaves zeros; bytes 4 to 7 and the
    // room behind the key also rely on this.
    memset(out, 0, PIC_REQUEST_LEN);
    if (keyTextLength < 1 || keyTextLength > 256 || !keyText) return -1;
    // Numbers go high byte first: 271 is 0x010F and gives 01 0F, command 35 gives 00 23.
    out[0] = PIC_REQUEST_LEN >> 8;
    out[1] = PIC_REQUEST_LEN & 0xFF;
    out[2] = PIC_COMMAND >> 8;
    out[3] = PIC_COMMAND & 0xFF;
    out[8] = (unsigned char)(uin >> 24);
    out[9] = (unsigned char)(uin >> 16);
    out[10] = (unsigned char)(uin >> 8);
    out[11] = (unsigned char)uin;
    out[12] = 0xFE;
    int half = keyTextLength / 2;
    out[13] = (unsigned char)(half >> 8);
    out[14] = (unsigned char)half;
    // the key text up to its terminator, within its 128 characters; each pair of
    // hex digits is one byte, a last single digit one more
    size_t n = 0;
    while (n < PIC_KEY_TEXT_LEN && keyText[n]) ++n;
    // At most 64 key bytes land here, so the last possible one is at offset 78.
    unsigned char* key = out + 15;
    for (size_t i = 0; i < n; i += 2) {
        // "1A3" gives 1A and 03: the terminator in the second place lets sscanf read a lone digit.
        char pair[3] = {keyText[i], i + 1 < n ? keyText[i + 1] : '\0', '\0'};
        unsigned int value = 0;
        // A pair that does not start with a hex digit still fills its byte, with 0, so later bytes
        // keep their places.
        if (sscanf(pair, "%02X", &value) != 1) value = 0;
        *key++ = (unsigned char)value;
    }
    return 0;
}

namespace {

// mgr must stay the first member: PicJpegFail gets only the address of mgr and casts it back to
// the whole struct.
struct PicJpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default one ends the process; the jump
// hands control back to DecodeToBmp instead.
void PicJpegFail(j_common_ptr info)
{
    longjmp(reinterpret_cast<PicJpegError*>(info->err)->jump, 1);
}

void PicJpegQuiet(j_common_ptr, int) {}

void PutLe16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void PutLe32(unsigned char* p, uint32_t v)
{
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

// Decodes with libjpeg; only plain C data lives in this frame, since a decode
// error leaves it through longjmp.
int DecodeToBmp(const unsigned char* jpeg, int length, unsigned char** bmp, int* bmpLength)
{
    jpeg_decompress_struct info;
    PicJpegError err;
    // Volatile because it changes after setjmp and is read after longjmp; a plain local would have
    // an indeterminate value there.
    unsigned char* volatile file = nullptr;
    // With the struct zeroed, jpeg_destroy_decompress finds nothing to release if creation itself
    // fails.
    memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = PicJpegFail;
    err.mgr.emit_message = PicJpegQuiet;
    // Set before the first libjpeg call that can fail. A later error returns here with 1; file is
    // then null or the unfinished BMP, and free takes both.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        free(file);
        return PIC_ERR_DECODE;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, (unsigned long)length);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return PIC_ERR_DECODE;
    }
    int grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return PIC_ERR_COLOR;
    }
    // Checked from the header alone, before any pixel memory is taken. 8192 x 2048 is exactly
    // 16777216 pixels and passes; 8192 x 2049 does not.
    if (info.image_width > PIC_MAX_SIDE || info.image_height > PIC_MAX_SIDE ||
        (uint64_t)info.image_width * info.image_height > PIC_MAX_PIXELS) {
        jpeg_destroy_decompress(&info);
        return PIC_ERR_TOO_LARGE;
    }
    // BMP stores blue, green, red, so asking libjpeg-turbo for that order lets rows go straight
    // into the file block.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const uint32_t width = info.output_width, height = info.output_height;
    const uint32_t pixelBytes = grey ? 1 : 3;
    // BMP rows are padded to a multiple of 4 bytes: 5 colour pixels take 15 bytes and become 16, 5
    // grey ones become 8.
    const uint32_t stride = (width * pixelBytes + 3) & ~3u;
    const uint32_t palette = grey ? 256 * 4 : 0;
    const uint32_t offset = 14 + 40 + palette;
    const uint64_t total = (uint64_t)offset + (uint64_t)stride * height;
    // Zeroed memory supplies the row padding, the reserved header fields and the fourth byte of
    // each palette entry.
    file = (unsigned char*)calloc(1, (size_t)total);
    if (!file) {
        jpeg_destroy_decompress(&info);
        return PIC_ERR_MEMORY;
    }
    unsigned char* h = file;
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h + 2, (uint32_t)total);
    PutLe32(h + 10, offset);
    PutLe32(h + 14, 40);
    PutLe32(h + 18, width);
    PutLe32(h + 22, height);  // positive: rows stored bottom-up
    PutLe16(h + 26, 1);
    PutLe16(h + 28, pixelBytes * 8);
    PutLe32(h + 30, 0);  // no compression
    PutLe32(h + 34, stride * height);
    PutLe32(h + 38, 2835);  // 72 dots per inch
    PutLe32(h + 42, 2835);
    PutLe32(h + 46, grey ? 256 : 0);
    for (uint32_t i = 0; grey && i < 256; ++i) {
        unsigned char* entry = file + 54 + i * 4;
        entry[0] = entry[1] = entry[2] = (unsigned char)i;
    }
    while (info.output_scanline < height) {
        // The first decoded row goes last in the file: with height 3, scanline 0 lands in row 2.
        // jpeg_read_scanlines moves output_scanline on, which ends the loop.
        JSAMPROW row = file + offset + (size_t)stride * (height - 1 - info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    // This can still fail and jump, so the block is handed to the caller only afterwards.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *bmp = file;
    *bmpLength = (int)total;
    return PIC_OK;
}

}  // namespace

int PicJpegToBmp(const unsigned char* jpeg, int length, unsigned char** bmp, int* bmpLength)
{
    if (!bmp || !bmpLength) return PIC_ERR_ARGS;
    *bmp = nullptr;
    *bmpLength = 0;
    if (!jpeg || length <= 0) return PIC_ERR_ARGS;
    return DecodeToBmp(jpeg, length, bmp, bmpLength);
}

void PicFreeBmp(unsigned char* bmp)
{
    free(bmp);
}

int PicJpegToBmpFile(const unsigned char* jpeg, int length, const char* path)
{
    if (!path || !*path) return PIC_ERR_ARGS;
    // an earlier picture never stands in for this one
    DeleteFileA(path);
    unsigned char* bmp = nullptr;
    int bmpLength = 0;
    int rc = PicJpegToBmp(jpeg, length, &bmp, &bmpLength);
    if (rc != PIC_OK) return rc;
    // Same folder as the target, so the final move is a rename within one volume.
    std::string part = std::string(path) + ".part";
    HANDLE f = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        PicFreeBmp(bmp);
        return PIC_ERR_WRITE;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(f, bmp, (DWORD)bmpLength, &written, nullptr) && written == (DWORD)bmpLength;
    // CloseHandle stands first so that it also runs after a failed write; the file was opened
    // without sharing and must be closed before the move.
    ok = CloseHandle(f) && ok;
    PicFreeBmp(bmp);
    if (!ok || !MoveFileExA(part.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(part.c_str());
        return PIC_ERR_WRITE;
    }
    return PIC_OK;
}
