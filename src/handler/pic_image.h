// The verification picture: a JPEG image from the picture server turned into a
// BMP file for the host, and the request that asks the server for it.
#pragma once

#include <stdint.h>

enum {
    PIC_REQUEST_LEN = 271,     // the request packet, length field included
    PIC_COMMAND = 35,          // the command of the request and of the reply
    PIC_REPLY_HEAD_LEN = 142,  // reply bytes before the JPEG
    PIC_REPLY_MAX_JPEG = 4096,
    PIC_REPLY_BUFFER = PIC_REPLY_HEAD_LEN + PIC_REPLY_MAX_JPEG,
    PIC_KEY_TEXT_LEN = 128,    // hex characters kept of the host's key
};

// Largest picture written: a small JPEG may announce a huge image, and every
// pixel of it would land in the host's folder.
enum { PIC_MAX_SIDE = 8192, PIC_MAX_PIXELS = 16 * 1024 * 1024 };

enum {
    PIC_OK = 0,
    PIC_ERR_ARGS = -1,
    PIC_ERR_DECODE = -2,      // not a JPEG libjpeg can decode
    PIC_ERR_TOO_LARGE = -3,   // above PIC_MAX_SIDE or PIC_MAX_PIXELS
    PIC_ERR_COLOR = -4,       // a colour space with no BMP form here (CMYK)
    PIC_ERR_WRITE = -5,       // the file could not be written
    PIC_ERR_MEMORY = -6,
};

// Builds the 271-byte request: the packet length, the command, the account and the
// key bytes decoded from the hex text (at most 128 characters up to its terminator;
// the length field says half of keyTextLength).  Returns 0, or -1 when keyTextLength
// is outside 1 to 256, in which case nothing is to be sent.
int PicBuildRequest(uint32_t uin, const char* keyText, int keyTextLength, unsigned char out[PIC_REQUEST_LEN]);

// Decodes a JPEG image and writes it to path (ANSI code page) as an uncompressed
// bottom-up BMP: 24 bits per pixel for colour, 8 bits with a grey palette for a
// grey image.  The file is written beside path first and moved over it only when
// complete, so path holds either the whole new picture or, on failure, nothing.
int PicJpegToBmpFile(const unsigned char* jpeg, int length, const char* path);

// The same decode into memory (the BMP file's bytes); for tests and measurement.
int PicJpegToBmp(const unsigned char* jpeg, int length, unsigned char** bmp, int* bmpLength);
void PicFreeBmp(unsigned char* bmp);
