// Time of one JPEG to BMP conversion of the verification picture, in memory and
// with the file written, against the times djpeg takes for the same file
// (measured by run.sh and passed in).
//   bench_picture FILE.jpg --djpeg-decode-us=N --djpeg-file-us=N
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handler/pic_image.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_picture FILE.jpg [--djpeg-decode-us=N --djpeg-file-us=N]\n");
        return 2;
    }
    double djpegDecodeUs = 0, djpegFileUs = 0;
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--djpeg-decode-us=", 18) == 0) djpegDecodeUs = atof(argv[i] + 18);
        if (strncmp(argv[i], "--djpeg-file-us=", 16) == 0) djpegFileUs = atof(argv[i] + 16);
    }
    std::vector<unsigned char> jpeg;
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "bench_picture: cannot read %s\n", argv[1]);
        return 1;
    }
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) jpeg.insert(jpeg.end(), buf, buf + n);
    fclose(f);
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    // memory only, then with the file written as the handler writes it
    const int rounds = 2000;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < rounds; ++i) {
        unsigned char* bmp = nullptr;
        int len = 0;
        if (PicJpegToBmp(jpeg.data(), (int)jpeg.size(), &bmp, &len) != PIC_OK) {
            fprintf(stderr, "bench_picture: the JPEG does not decode\n");
            return 1;
        }
        PicFreeBmp(bmp);
    }
    QueryPerformanceCounter(&t1);
    double memUs = (t1.QuadPart - t0.QuadPart) * 1e6 / freq.QuadPart / rounds;
    const int fileRounds = 300;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < fileRounds; ++i) {
        if (PicJpegToBmpFile(jpeg.data(), (int)jpeg.size(), "bench-tmp1.bmp") != PIC_OK) {
            fprintf(stderr, "bench_picture: the BMP could not be written\n");
            return 1;
        }
    }
    QueryPerformanceCounter(&t1);
    DeleteFileA("bench-tmp1.bmp");
    double fileUs = (t1.QuadPart - t0.QuadPart) * 1e6 / freq.QuadPart / fileRounds;
    // lower is better for times: the ratio is the peer's time over ours
    if (djpegDecodeUs > 0 && djpegFileUs > 0) {
        printf("bench: jpeg-to-bmp-4k %.1f us vs djpeg-decode %.1f us ratio %.2f\n", memUs, djpegDecodeUs,
               djpegDecodeUs / memUs);
        printf("bench: jpeg-to-bmp-file-4k %.1f us vs djpeg-bmp-file %.1f us ratio %.2f\n", fileUs, djpegFileUs,
               djpegFileUs / fileUs);
    } else {
        printf("bench: jpeg-to-bmp-4k %.1f us\n", memUs);
        printf("bench: jpeg-to-bmp-file-4k %.1f us\n", fileUs);
    }
    return 0;
}
