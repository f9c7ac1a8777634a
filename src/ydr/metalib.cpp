// Metalib images: layout, loading with verification, checksum and header access.
#include <stdlib.h>
#include <string.h>
#include "ydr/ydr_image.h"
#include "ydr/ydr_internal.h"
#include "ydr/plan.h"

namespace {

// Each term matches one step of the offsets set in ydr_init_metalib; the 24 bytes per meta are
// three 8-byte rows (ID index, name index, meta list). The sum is 64-bit so that large counts
// cannot wrap. With 2 macros, 1 meta and nothing else it gives the header plus 32 + 24 = 56 bytes.
// The casts would turn a negative count into a huge one, so negatives are refused before the call.
uint64_t layout_size(const YDRMetalibParam* p) {
    return (uint64_t)YDR_HEADER_SIZE + 16ull * (uint32_t)p->iMaxMacros + 24ull * (uint32_t)p->iMaxMetas +
           (uint32_t)p->iMetaSize + (uint32_t)p->iStrBufSize + 8ull * (uint32_t)p->iMaxMacrosGroupNum +
           (uint32_t)p->iMacrosGroupSize;
}

// Folds the image as 4-byte words; one to three bytes left over at the end take no part, so a size
// of 10 covers bytes 0 to 7. The memcpy keeps the read valid at any alignment.
uint32_t xor_words(const void* image, uint32_t size) {
    const unsigned char* p = (const unsigned char*)image;
    uint32_t x = 0;
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t w;
        memcpy(&w, p + i, 4);
        x ^= w;
    }
    return x;
}

// header tests shared by both loaders, in the documented order
int check_header(const YDRMetalib* lib) {
    // The caller must already know that dwSize bytes are readable, because the checksum test below
    // reads that many.
    if (lib->wMagic != YDR_MAGIC || lib->nBuild != YDR_BUILD) return YDR_ERR_BUILD;
    if (lib->dwPlatform != YDR_PLATFORM) return YDR_ERR_PLATFORM;
    // The stored checksum is the XOR of all the other words, so an intact image folds to 0: words
    // 5 and 3 store 6, and 5 ^ 3 ^ 6 = 0.
    if (lib->nBuild > 9 && xor_words(lib, lib->dwSize) != 0) return YDR_ERR_CHECKSUM;
    return 0;
}

}  // namespace

extern "C" {

int ydr_init_metalib(void* block, const YDRMetalibParam* p) {
    if (!block || !p) return YDR_ERR_ARG;
    if (p->iMaxMacros <= 0 && p->iMaxMetas <= 0) return YDR_ERR_LIB_PARAM;
    if (p->iMaxMacros < 0 || p->iMaxMetas < 0 || p->iMaxMacrosGroupNum < 0 || p->iMetaSize < 0 ||
        p->iStrBufSize < 0 || p->iMacrosGroupSize < 0)
        return YDR_ERR_LIB_PARAM;
    if ((uint64_t)p->iSize < layout_size(p)) return YDR_ERR_LIB_PARAM;

    // The block may hold an earlier image whose plan points into these bytes, so the plan goes
    // before they are cleared.
    ydr_plan::drop(block);
    memset(block, 0, p->iSize);
    YDRMetalib* lib = (YDRMetalib*)block;
    lib->wMagic = YDR_MAGIC;
    lib->nBuild = YDR_BUILD;
    lib->dwPlatform = YDR_PLATFORM;
    lib->dwSize = p->iSize;
    lib->iID = p->iID;
    lib->iTagSetVersion = p->iTagSetVersion;
    lib->iMaxMetaNum = p->iMaxMetas;
    lib->iMaxMacroNum = p->iMaxMacros;
    lib->iMaxMacrosGroupNum = p->iMaxMacrosGroupNum;
    lib->iVersion = p->iVersion;
    lib->iGroupSize = p->iMacrosGroupSize;
    lib->dwFreeStrBuf = (uint32_t)p->iStrBufSize;
    strncpy(lib->szName, p->szName, 127);
    lib->szName[127] = '\0';

    int32_t M = p->iMaxMacros, N = p->iMaxMetas, G = p->iMaxMacrosGroupNum;
    // Offsets count from the end of the header. With M = 2, N = 1, G = 1, a meta area of 100 and a
    // string buffer of 50: IDs at 32, names at 40, list at 48, metas at 56, strings at 156, group
    // map at 206, groups at 214. A changed row size must change layout_size too.
    lib->ptrMacro = 0;
    lib->ptrID = 16 * M;
    lib->ptrName = 16 * M + 8 * N;
    lib->ptrMetaList = 16 * M + 16 * N;
    lib->ptrMeta = 16 * M + 24 * N;
    lib->ptrMetaFree = lib->ptrMeta;
    lib->ptrStrBuf = lib->ptrMeta + p->iMetaSize;
    lib->ptrStrFree = lib->ptrStrBuf;
    lib->ptrGroupMap = lib->ptrStrBuf + p->iStrBufSize;
    lib->ptrGroup = lib->ptrGroupMap + 8 * G;
    lib->reserved124 = -1;
    lib->reserved128 = -1;
    lib->reserved136[0] = lib->reserved136[1] = lib->reserved136[2] = -1;
    return 0;
}

int ydr_load_metalib(YDRMetalib** out, const char* path) {
    if (!out || !path) return YDR_ERR_ARG;
    FILE* fp = fopen(path, "rb");
    if (!fp) return YDR_ERR_OPEN_READ;
    int r = ydr_load_metalib_fp(out, fp);
    fclose(fp);
    return r;
}

// Reads the whole stream whatever its current position and leaves it open for the caller. *out is
// written only on success.
int ydr_load_metalib_fp(YDRMetalib** out, FILE* fp) {
    if (!out || !fp) return YDR_ERR_ARG;
    if (fseek(fp, 0, SEEK_END) != 0) return YDR_ERR_LIB_FILE;
    long len = ftell(fp);
    if (len <= 0 || len < 12) return YDR_ERR_LIB_FILE;
    rewind(fp);
    char* block = (char*)calloc(1, (size_t)len);
    if (!block) return YDR_ERR_NO_MEMORY;
    size_t got = fread(block, 1, (size_t)len, fp);
    YDRMetalib* lib = (YDRMetalib*)block;
    int r = 0;
    uint32_t size;
    memcpy(&size, block + 8, 4);
    // The file must be exactly as long as its size word says. This comes first because the later
    // checks rely on dwSize.
    if (got != (size_t)len || got != size || got < YDR_HEADER_SIZE)
        r = YDR_ERR_LIB_FILE;
    if (r == 0) r = check_header(lib);
    if (r == 0) r = ydr_verify_image(lib);
    if (r != 0) {
        free(block);
        return r;
    }
    // Attached only after verification, since making a plan follows the image's offsets. A plan
    // that cannot be made does not fail the load.
    ydr_plan::attach(lib);
    *out = lib;
    return 0;
}

// On entry *len is the number of bytes available, on success the size of the image taken, so a
// caller can step to whatever follows it. Unlike the file loader, this accepts trailing bytes.
int ydr_load_metalib_from_buffer(YDRMetalib** out, const char* buf, int* len) {
    if (!out || !buf || !len) return YDR_ERR_ARG;
    if (*len < 12) return YDR_ERR_BUF_SHORT;
    uint32_t size;
    memcpy(&size, buf + 8, 4);
    if ((uint32_t)*len < size || *len < YDR_HEADER_SIZE || size < YDR_HEADER_SIZE) return YDR_ERR_BUF_SHORT;
    // verify an aligned copy, so the caller's buffer may lie anywhere
    char* block = (char*)calloc(1, size);
    if (!block) return YDR_ERR_NO_MEMORY;
    memcpy(block, buf, size);
    YDRMetalib* lib = (YDRMetalib*)block;
    int r = check_header(lib);
    if (r == 0) r = ydr_verify_image(lib);
    if (r != 0) {
        free(block);
        return r;
    }
    ydr_plan::attach(lib);
    *out = lib;
    *len = (int)size;
    return 0;
}

void ydr_free_metalib(YDRMetalib** lib) {
    if (!lib || !*lib) return;
    // The plan is found by address, so it must go before the allocator can hand the same address
    // to another block.
    ydr_plan::drop(*lib);
    free(*lib);
    *lib = nullptr;
}

void* ydr_copy_metalib(void* dst, int* len, const YDRMetalib* lib) {
    if (!dst || !len || !lib || *len <= 0) return nullptr;
    if ((uint32_t)*len < lib->dwSize) return nullptr;
    // Any plan for the old contents of dst is dropped; the copy gets none of its own.
    ydr_plan::drop(dst);
    memcpy(dst, lib, lib->dwSize);
    *len = (int)lib->dwSize;
    return dst;
}

void ydr_set_checksum(YDRMetalib* lib) {
    if (!lib) return;
    // The field is cleared first so that its old value does not enter the sum. Call this after the
    // last change to the image: ydr_init_metalib leaves the checksum at 0.
    lib->dwChecksum = 0;
    lib->dwChecksum = xor_words(lib, lib->dwSize);
}

uint32_t ydr_xor_checksum(const YDRMetalib* lib) {
    if (!lib) return 0;
    return xor_words(lib, lib->dwSize);
}

// XORing the stored word back out gives the value ydr_set_checksum would store, whereas
// ydr_xor_checksum gives 0 for an intact image.
uint32_t ydr_checksum_value(const YDRMetalib* lib) {
    return xor_words(lib, lib->dwSize) ^ lib->dwChecksum;
}

int ydr_get_metalib_size(const YDRMetalib* lib) { return lib ? (int)lib->dwSize : 0; }
int ydr_get_metalib_size_or_error(const YDRMetalib* lib) { return lib ? (int)lib->dwSize : -1; }

const char* ydr_get_metalib_name(const YDRMetalib* lib) {
    if (!lib) return "";
    // Only an invalid image sets the last error; a null one returns the same empty name without
    // touching it.
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return "";
    }
    return lib->szName;
}

int ydr_get_metalib_version(const YDRMetalib* lib) {
    if (!lib) return -1;
    if (!ydr_lib_is_valid(lib)) {
        ydr_set_last_error(YDR_ERR_BUILD);
        return -1;
    }
    return lib->iVersion;
}

int ydr_get_metalib_build(const YDRMetalib* lib) { return lib ? lib->nBuild : -1; }
int ydr_get_metalib_id(const YDRMetalib* lib) { return lib ? lib->iID : -1; }

}  // extern "C"
