// Module-internal helpers of ydr.
#ifndef LW_YDR_INTERNAL_H
#define LW_YDR_INTERNAL_H

#include "ydr/ydr_image.h"

extern "C" {
// structural verification of a loaded image: every offset, count and size
// inside the image; 0 or YDR_ERR_LIB_FILE
int ydr_verify_image(const YDRMetalib* lib);
// the value that makes the words of the image XOR to 0
uint32_t ydr_checksum_value(const YDRMetalib* lib);
}

inline bool ydr_lib_is_valid(const YDRMetalib* lib) {
    return lib && lib->wMagic == YDR_MAGIC && lib->nBuild == YDR_BUILD && lib->dwPlatform == YDR_PLATFORM;
}

// the value of a hexadecimal digit of either case, -1 for any other character
inline int ydr_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// the host size of a record of this meta
inline int ydr_meta_host_size(const YDRMeta* m) { return m->iCustomHUnitSize != 0 ? m->iCustomHUnitSize : (int)m->iHUnitSize; }

// Runs the body of an entry point called from C: no C++ exception (an
// allocation failure) leaves it; such a failure gives the no-memory code.
template <class F>
int ydr_no_throw(F&& body) {
    try {
        return body();
    } catch (...) {
        return YDR_ERR_NO_MEMORY;
    }
}

// union member chosen for a selector value, -1 for none
int ydr_select_member(const YDRMeta* meta, int64_t value);

#endif
