// Errors, process-wide settings and the small text utilities of ydr.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include "ydr/ydr.h"
#include "ydr/ydr_internal.h"

namespace {

// Provides the helpers the rest of ydr leans on: error texts, the last error and XML encoding
// name, GBK conversion, trimming, unescaping, number parsing, sorting, path splitting and small
// copy functions. The last error and the encoding name are plain process-wide variables without a
// lock, so threads share them. The other functions work on their arguments alone. Those that fill
// a caller's buffer take its size in differing units and differ in whether the reported length
// counts the NUL, so check the one you call.
const char* const kErrorTexts[] = {
#include "error_texts.inc"
};
// Ties the included list to the index limit of 120 in ydr_error_text; change both together.
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == 121, "121 error texts");

const char kUnknownError[] = "未知错误";

int g_last_error = 0;
char g_xml_encoding[128] = "GBK";

const UINT kGbkCodePage = 936;

// Plain comparisons keep trimming independent of the locale. GBK trail bytes start at 0x40, so
// none of these four characters can be half of a Chinese character.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" {

const char* ydr_error_text(int code) {
    if (code >= 0) return kErrorTexts[0];
    // The index is the low 16 bits minus 0x400: a negative code ending in 0x0405 selects text 5,
    // and one ending in 0x0478 the last, 120. Codes outside that span get the unknown-error text.
    int n = (int)((unsigned)code & 0xFFFFu) - 0x400;
    if (n >= 0 && n <= 120) return kErrorTexts[n];
    return kUnknownError;
}

int ydr_get_last_error(void) { return g_last_error; }
int ydr_last_error(void) { return g_last_error; }
void ydr_set_last_error(int code) { g_last_error = code; }

void ydr_set_xml_encoding(const char* name) {
    if (!name) return;
    // Longer names are cut to 127 characters; strncpy adds no NUL in that case, hence the next
    // line.
    strncpy(g_xml_encoding, name, 127);
    g_xml_encoding[127] = '\0';
}

const char* ydr_get_xml_encoding(void) { return g_xml_encoding; }

// GBK conversions go through code page 936, which gives the results of the
// "Chinese-simplified" locale without switching the locale of the process.
int ydr_mbs_to_wcs(ydr_wchar_t* dst, int* len, const char* src, int max_chars) {
    if (!dst || !len || !src) return YDR_ERR_ARG;
    // On entry *len is the size of dst in bytes, and max_chars counts 16-bit units including the
    // terminator. On success *len is again in bytes with the terminator, so "ab" sets it to 6.
    int cap = *len / 2;
    if (max_chars < cap) cap = max_chars;
    int srclen = (int)strlen(src);
    int need = 0;
    if (srclen > 0) {
        // The first call only measures. The flag makes malformed GBK fail instead of being
        // replaced silently.
        need = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, src, srclen, nullptr, 0);
        if (need <= 0) return YDR_ERR_MBS_TO_WCS;
    }
    // Checked before anything is written, so a text that does not fit is refused whole and not
    // cut.
    if (need + 1 > cap) return YDR_ERR_MBS_TO_WCS;
    if (need > 0)
        MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, src, srclen, (wchar_t*)dst, need);
    dst[need] = 0;
    *len = 2 * need + 2;
    return 0;
}

// Here *len is the capacity in bytes on entry and the text length without the NUL on success,
// unlike in ydr_mbs_to_wcs. Failures give a plain -1.
int ydr_wcs_to_mbs(char* dst, int* len, const ydr_wchar_t* src) {
    if (!dst || !len || !src) return -1;
    // The limit is effectively none, so src must end with a 0 unit.
    int srclen = ydr_wcsnlen(src, 0x7FFFFFFF);
    int need = 0;
    if (srclen > 0) {
        need = WideCharToMultiByte(kGbkCodePage, 0, (const wchar_t*)src, srclen, nullptr, 0, nullptr, nullptr);
        if (need <= 0) return -1;
    }
    if (need + 1 > *len) return -1;
    if (need > 0)
        WideCharToMultiByte(kGbkCodePage, 0, (const wchar_t*)src, srclen, dst, need, nullptr, nullptr);
    dst[need] = '\0';
    *len = need;
    return 0;
}

// The caller owns the result and releases it with free. An empty src gives an allocated empty
// string, so null means a null argument, a failed conversion or no memory.
char* ydr_wcs_to_mbs_alloc(const ydr_wchar_t* src) {
    if (!src) return nullptr;
    int srclen = ydr_wcsnlen(src, 0x7FFFFFFF);
    int need = 0;
    if (srclen > 0) {
        need = WideCharToMultiByte(kGbkCodePage, 0, (const wchar_t*)src, srclen, nullptr, 0, nullptr, nullptr);
        if (need <= 0) return nullptr;
    }
    char* out = (char*)malloc(need + 1);
    if (!out) return nullptr;
    if (need > 0)
        WideCharToMultiByte(kGbkCodePage, 0, (const wchar_t*)src, srclen, out, need, nullptr, nullptr);
    out[need] = '\0';
    return out;
}

// n is tested before s[n] is read, so a text without a terminator is read for max units at most.
int ydr_wcsnlen(const ydr_wchar_t* s, int max) {
    if (!s) return 0;
    int n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

char* ydr_trim(char* s) {
    if (!s) return s;
    char* b = s;
    while (is_space(*b)) ++b;
    size_t n = strlen(b);
    while (n > 0 && is_space(b[n - 1])) --n;
    // Source and target overlap when leading blanks were skipped, so memcpy would not do here.
    memmove(s, b, n);
    s[n] = '\0';
    return s;
}

// Returns the bytes stored including the NUL, or 0 if dst is unusable. A text that is too long is
// cut: " abc " with size 3 stores "ab" and returns 3.
int ydr_trim_copy(char* dst, int size, const char* src) {
    if (!dst || size <= 0) return 0;
    if (!src) src = "";
    while (is_space(*src)) ++src;
    int n = (int)strlen(src);
    while (n > 0 && is_space(src[n - 1])) --n;
    if (n > size - 1) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n + 1;
}

// Returns the number of bytes written and adds no NUL, so the caller must use the count. Octal
// escapes take up to three digits: \101 is 65, the letter A. A backslash before other characters
// is copied as it stands.
int ydr_unescape(char* dst, const char* src, int max) {
    if (!dst || !src) return 0;
    int w = 0;
    while (w < max && *src) {
        if (*src == '\\' && src[1] >= '0' && src[1] <= '7') {
            int v = 0, k = 1;
            while (k <= 3 && src[k] >= '0' && src[k] <= '7') v = v * 8 + (src[k++] - '0');
            // An escape with a zero low byte ends the text, so \0 and also \400, which is 256,
            // stop the loop.
            if ((v & 0xFF) == 0) break;
            dst[w++] = (char)(v & 0xFF);
            src += k;
        } else if (*src == '\\' && src[1] == '\\') {
            dst[w++] = '\\';
            src += 2;
        } else {
            dst[w++] = *src++;
        }
    }
    return w;
}

uint64_t ydr_strtoull(const char* s, char** end, int base) {
    if (!s) {
        if (end) *end = nullptr;
        return 0;
    }
    const char* p = s;
    while (isspace((unsigned char)*p)) ++p;
    // Digits come from ydr_hex_digit, so 16 is the largest base that can be read.
    if (base < 0 || base == 1 || base > 16) {
        if (end) *end = (char*)s;
        return 0;
    }
    if (base == 0) {
        // The prefix counts only if a hex digit follows. "0xg" is therefore read as octal 0, with
        // end left at the x.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && ydr_hex_digit(p[2]) >= 0) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && ydr_hex_digit(p[2]) >= 0) {
        p += 2;
    }
    uint64_t v = 0;
    for (;;) {
        int d = ydr_hex_digit(*p);
        if (d < 0 || d >= base) break;
        // Stops before a digit that would overflow: 18446744073709551616 yields
        // 1844674407370955161, with end at the final 6.
        if (v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base) break;
        v = v * base + d;
        ++p;
    }
    if (end) *end = (char*)p;
    return v;
}

// A text beyond the 64-bit signed range saturates at the nearest bound.
int64_t ydr_strtoll(const char* s, char** end, int base) {
    if (!s) {
        if (end) *end = nullptr;
        return 0;
    }
    const char* p = s;
    while (isspace((unsigned char)*p)) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    uint64_t u = ydr_strtoull(p, end, base);
    // The magnitude may be one larger than INT64_MAX, since INT64_MIN has no positive counterpart.
    // Subtracting from 0 as unsigned avoids signed overflow: 5 wraps to the bit pattern of -5.
    if (neg) return u > (uint64_t)INT64_MAX + 1 ? INT64_MIN : (int64_t)(0 - u);
    return u > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)u;
}

namespace {
inline void swap_bytes(char* a, char* b, int size) {
    for (int i = 0; i < size; ++i) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}
}  // namespace

// Quicksort without recursion, finishing ranges of up to 8 elements by selection. Equal elements
// may change their order, and compare must be consistent, because the inner loops rely on it to
// stop.
void ydr_qsort(void* base, int count, int size, int (*compare)(const void*, const void*)) {
    if (!base || count < 2 || size <= 0 || !compare) return;
    char* b = (char*)base;
    struct Range { int lo, hi; };
    // The larger part is pushed and the smaller one continued, so the current range at least
    // halves with each push. An int count therefore needs far fewer than 64 entries.
    Range stack[64];
    int top = 0;
    int lo = 0, hi = count - 1;
    for (;;) {
        if (hi - lo + 1 <= 8) {
            // selection pass: move the largest remaining element to the end
            for (int last = hi; last > lo; --last) {
                int max = lo;
                for (int i = lo + 1; i <= last; ++i)
                    if (compare(b + i * size, b + max * size) > 0) max = i;
                if (max != last) swap_bytes(b + max * size, b + last * size, size);
            }
            if (top == 0) break;
            --top;
            lo = stack[top].lo;
            hi = stack[top].hi;
            continue;
        }
        int mid = lo + (hi - lo) / 2;
        // median of three into lo
        if (compare(b + lo * size, b + mid * size) > 0) swap_bytes(b + lo * size, b + mid * size, size);
        if (compare(b + mid * size, b + hi * size) > 0) swap_bytes(b + mid * size, b + hi * size, size);
        if (compare(b + lo * size, b + mid * size) > 0) swap_bytes(b + lo * size, b + mid * size, size);
        // After the three swaps above the median sits at mid; moving it to lo makes it the pivot,
        // out of the way of the partition.
        swap_bytes(b + lo * size, b + mid * size, size);
        int i = lo, j = hi + 1;
        for (;;) {
            do ++i; while (i <= hi && compare(b + i * size, b + lo * size) < 0);
            // Needs no bound, because at lo the pivot is compared with itself and ends the loop.
            // The upward scan has no such stop and tests i against hi.
            do --j; while (compare(b + j * size, b + lo * size) > 0);
            if (i >= j) break;
            swap_bytes(b + i * size, b + j * size, size);
        }
        // Puts the pivot at its final place j, which is why both parts leave j out.
        swap_bytes(b + lo * size, b + j * size, size);
        // push the larger part, continue with the smaller
        int llo = lo, lhi = j - 1, rlo = j + 1, rhi = hi;
        if (lhi - llo > rhi - rlo) {
            stack[top++] = {llo, lhi};
            lo = rlo;
            hi = rhi;
        } else {
            stack[top++] = {rlo, rhi};
            lo = llo;
            hi = lhi;
        }
        // The smaller part may be empty; the entry just pushed is then taken back at once, so the
        // stack cannot be empty here.
        if (hi < lo) {
            --top;
            lo = stack[top].lo;
            hi = stack[top].hi;
        }
    }
}

// Builds an upper-case name from the last path component: "inc/my_types.h" gives MY_TYPES_H. Names
// longer than max - 1 characters are cut.
char* ydr_path_to_identifier(char* dst, int max, const char* path) {
    if (!dst || max <= 0) return dst;
    if (!path) path = "";
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p + 1;
    int n = 0;
    for (; last[n] && n < max - 1; ++n) {
        char c = last[n];
        dst[n] = c == '.' ? '_' : (char)toupper((unsigned char)c);
    }
    dst[n] = '\0';
    return dst;
}

// Returns a pointer into path, which need not end with a NUL within len characters. An empty path
// or one that ends in a separator has no base name and gives nullptr.
const char* ydr_base_name_n(const char* path, int len) {
    if (!path || len <= 0) return nullptr;
    int n = 0;
    while (n < len && path[n]) ++n;
    if (n == 0 || path[n - 1] == '\\' || path[n - 1] == '/') return nullptr;
    int start = 0;
    for (int i = 0; i < n; ++i)
        if (path[i] == '\\' || path[i] == '/') start = i + 1;
    return path + start;
}

// The result includes the dot, and the last one wins: "a/b.tar.gz" gives ".gz". Searching from the
// base name keeps dots in directory names out.
const char* ydr_extension_n(const char* path, int len) {
    const char* base = ydr_base_name_n(path, len);
    if (!base) return nullptr;
    const char* dot = nullptr;
    for (const char* p = base; p < path + len && *p; ++p)
        if (*p == '.') dot = p;
    return dot;
}

// Wraps modulo 2^32; "ab" gives 97 * 33 + 98 = 3299. Reading unsigned bytes keeps values above 127
// from being added as negatives.
uint32_t ydr_hash33(const void* bytes, int len) {
    const unsigned char* p = (const unsigned char*)bytes;
    uint32_t h = 0;
    for (int i = 0; p && i < len; ++i) h = h * 33 + p[i];
    return h;
}

// Returns the address of the NUL, so that calls can be chained to append. dst must have room for
// the whole text.
char* ydr_stpcpy(char* dst, const char* src) {
    while ((*dst = *src++) != '\0') ++dst;
    return dst;
}

// Returns the address of the copied NUL. If src has max or more characters, no NUL is written and
// the result is dst + max.
char* ydr_strncpy_end(char* dst, const char* src, int max) {
    for (int i = 0; i < max; ++i) {
        if ((dst[i] = src[i]) == '\0') return dst + i;
    }
    return dst + (max > 0 ? max : 0);
}

struct tm* ydr_localtime_r(const time_t* t, struct tm* out) {
    if (!t || !out) return nullptr;
    // The argument order is that of the Windows function, target first, and it returns an error
    // number, with 0 for success.
    if (localtime_s(out, t) != 0) return nullptr;
    return out;
}

}  // extern "C"
