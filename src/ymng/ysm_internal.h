// Module-internal helpers of the registry: the push macro every unit uses and
// bounds-checked access to a block of memory (a segment or a heap block).
#ifndef LW_YMNG_YSM_INTERNAL_H
#define LW_YMNG_YSM_INTERNAL_H

#include <stdint.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ymng/ysm_err.h"

// the function text of every record
#define YSM_FUNC "vc{6,7}func"
// pushes onto the default stack; every source unit defines YSM_UNIT
#define YSM_PUSH(code, ...) ysm_err_push(nullptr, YSM_UNIT, __LINE__, YSM_FUNC, (code), __VA_ARGS__)

typedef int32_t __attribute__((may_alias)) ysm_i32;

// A block of memory whose offsets come from the block itself: every offset is
// checked against `size` before it is used.
struct YSeg {
    char* base;
    uint32_t size;

    // offset .. offset + len lies inside the block
    bool holds(int64_t offset, int64_t len) const {
        return offset >= 0 && len >= 0 && offset + len <= (int64_t)size;
    }
    ysm_i32* i32(int32_t offset) const { return (ysm_i32*)(base + offset); }
};

// a heap block or caller-made buffer: offsets are trusted up to 2 GiB
inline YSeg ysm_unbounded(void* base) { return YSeg{(char*)base, 0x7FFFFFFFu}; }

// strlen without a library call: 16-byte aligned steps never reach into a
// page the text does not touch
inline size_t ysm_text_length(const char* text) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    uintptr_t at = (uintptr_t)text & ~(uintptr_t)15;
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i*)at), zero));
    mask &= ~0u << ((uintptr_t)text & 15);
    while (!mask) {
        at += 16;
        mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i*)at), zero));
    }
    return at + (size_t)__builtin_ctz(mask) - (uintptr_t)text;
#else
    return strlen(text);
#endif
}

// copies a text field of `room` bytes that may lack its NUL
inline void ysm_copy_field(char* dst, const char* src, int room) {
    size_t n = strnlen(src, (size_t)room - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, (size_t)room - n);
}

#endif
