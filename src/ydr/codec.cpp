// The network encoding of records: packing host records into their compact,
// big-endian, versioned network form and unpacking them again. Both walkers
// are iterative over an explicit stack of at most 32 levels and allocate
// nothing; every length taken from the data or the host record is checked
// against the buffers before it is used.
#include <string.h>
#include <emmintrin.h>
#include "ydr/walker.h"

namespace {

using namespace ydr_walk;

inline uint64_t read_le(const char* p, uint32_t w) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < w; ++k) v |= (uint64_t)(uint8_t)p[k] << (8 * k);
    return v;
}
inline void write_le(char* p, uint32_t w, uint64_t v) {
    for (uint32_t k = 0; k < w; ++k) p[k] = (char)(v >> (8 * k));
}
inline uint64_t read_be(const char* p, uint32_t w) {
    switch (w) {
        case 1: return (uint8_t)p[0];
        case 2: { uint16_t v; memcpy(&v, p, 2); return __builtin_bswap16(v); }
        case 4: { uint32_t v; memcpy(&v, p, 4); return __builtin_bswap32(v); }
        default: {
            uint64_t v = 0;
            for (uint32_t k = 0; k < w; ++k) v = (v << 8) | (uint8_t)p[k];
            return v;
        }
    }
}
inline void write_be(char* p, uint32_t w, uint64_t v) {
    for (uint32_t k = w; k-- > 0;) {
        p[k] = (char)v;
        v >>= 8;
    }
}
// does v fit an unsigned field of w bytes
inline bool fits(uint64_t v, uint32_t w) { return w >= 8 || v < (1ull << (8 * w)); }

// reverse each unit of `count` units of width w from src into dst; the
// width is resolved once per run, and runs of packed units of 2, 4 or 8
// bytes go 16 bytes at a time
template <uint32_t W>
inline void swap_run(char* dst, const char* src, uint32_t src_stride, uint32_t dst_stride, uint32_t count) {
    uint32_t i = 0;
    if (src_stride == W && dst_stride == W) {
        for (; i + 16 / W <= count; i += 16 / W, src += 16, dst += 16) {
            __m128i v = _mm_loadu_si128((const __m128i*)src);
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes within 16-bit words
            if (W == 4) {
                v = _mm_shufflelo_epi16(v, 0xB1);
                v = _mm_shufflehi_epi16(v, 0xB1);
            } else if (W == 8) {
                v = _mm_shufflelo_epi16(v, 0x1B);
                v = _mm_shufflehi_epi16(v, 0x1B);
            }
            _mm_storeu_si128((__m128i*)dst, v);
        }
    }
    for (; i < count; ++i, src += src_stride, dst += dst_stride) {
        if (W == 2) { uint16_t v; memcpy(&v, src, 2); v = __builtin_bswap16(v); memcpy(dst, &v, 2); }
        if (W == 4) { uint32_t v; memcpy(&v, src, 4); v = __builtin_bswap32(v); memcpy(dst, &v, 4); }
        if (W == 8) { uint64_t v; memcpy(&v, src, 8); v = __builtin_bswap64(v); memcpy(dst, &v, 8); }
    }
}

inline void swap_units(char* dst, const char* src, uint32_t w, uint32_t src_stride, uint32_t dst_stride, int64_t count) {
    if (count <= 0) return;
    switch (w) {
        case 2: swap_run<2>(dst, src, src_stride, dst_stride, (uint32_t)count); return;
        case 4: swap_run<4>(dst, src, src_stride, dst_stride, (uint32_t)count); return;
        case 8: swap_run<8>(dst, src, src_stride, dst_stride, (uint32_t)count); return;
        default:
            for (int64_t i = 0; i < count; ++i, src += src_stride, dst += dst_stride)
                for (uint32_t k = 0; k < w; ++k) dst[k] = src[w - 1 - k];
    }
}

// one unit of width 1, 2, 4 or 8 reversed into dst; false for other widths
inline __attribute__((always_inline)) bool swap_one(char* dst, const char* src, uint32_t w) {
    switch (w) {
        case 1: *dst = *src; return true;
        case 2: { uint16_t v; memcpy(&v, src, 2); v = __builtin_bswap16(v); memcpy(dst, &v, 2); return true; }
        case 4: { uint32_t v; memcpy(&v, src, 4); v = __builtin_bswap32(v); memcpy(dst, &v, 4); return true; }
        case 8: { uint64_t v; memcpy(&v, src, 8); v = __builtin_bswap64(v); memcpy(dst, &v, 8); return true; }
        default: return false;
    }
}

// n bytes, sizeof(T) <= n <= 2 * sizeof(T), as a head and a tail unit that may overlap
template <class T>
inline void copy_two(char* dst, const char* src, int n) {
    T a, b;
    memcpy(&a, src, sizeof(T));
    memcpy(&b, src + n - sizeof(T), sizeof(T));
    memcpy(dst, &a, sizeof(T));
    memcpy(dst + n - sizeof(T), &b, sizeof(T));
}

// runs of single bytes: more than 64 with a block copy (the processor's string
// move, which current processors run at cache speed and which the C library
// the program runs on may not match), shorter ones with (possibly
// overlapping) 16-, 8- or 4-byte moves
inline void copy_bytes(char* dst, const char* src, int n) {
    if (n > 64) {
#if defined(__i386__) || defined(__x86_64__)
        size_t count = (size_t)n;
        __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(count) : : "memory");
#else
        memcpy(dst, src, (size_t)n);
#endif
        return;
    }
    if (n >= 16) {
        __m128i last = _mm_loadu_si128((const __m128i*)(src + n - 16));
        for (int i = 0; i + 16 <= n; i += 16)
            _mm_storeu_si128((__m128i*)(dst + i), _mm_loadu_si128((const __m128i*)(src + i)));
        _mm_storeu_si128((__m128i*)(dst + n - 16), last);
        return;
    }
    if (n >= 8) {
        copy_two<uint64_t>(dst, src, n);
        return;
    }
    if (n >= 4) {
        copy_two<uint32_t>(dst, src, n);
        return;
    }
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

inline uint32_t string_prefix_width(const YDREntry* e) { return e->stSizeInfo.iUnitSize ? e->stSizeInfo.iUnitSize : 4; }

// The network offset of a field inside a record packed at version v: entries
// before it that are newer than v are absent, so the field moves forward by
// their sizes.
int32_t cut_offset(const YDRMetalib* lib, const YDRMeta* m, int32_t off, int v) {
    if (v >= m->iCurVersion) return off;  // every entry is present
    int32_t shift = 0, base = 0;
    for (int depth = 0; m && depth < YDR_MAX_LEVEL; ++depth) {
        const YDREntry* e = ydr_meta_entries(m);
        const YDRMeta* next = nullptr;
        for (int i = 0; i < m->iEntriesNum; ++i) {
            int32_t lo = base + e[i].iNOff;
            if (off >= lo && off < lo + (int32_t)e[i].iNRealSize) {
                if (e[i].iType == YDR_TYPE_STRUCT && e[i].ptrMeta >= 0) {
                    base = lo;
                    next = ydr_lib_meta_at(lib, e[i].ptrMeta);
                }
                break;
            }
            if (lo < off && (e[i].iVersion > v || (e[i].wFlag & YDR_ENTRY_FLAG_POINT))) shift += (int32_t)e[i].iNRealSize;
        }
        m = next;
    }
    return off - shift;
}

// ---------------------------------------------------------------- packing

struct Packer : Walker<Packer> {
    static constexpr bool kUnpack = false;
    char* nbegin;
    char* pos;
    char* nend;
    char* htop;

    int simple(const YDREntry* e, int n, const char* h, const char* hlimit) {
        uint32_t nu = e->iNUnitSize, hu = e->iHUnitSize;
        if (!room(h, hlimit, (int64_t)n * hu)) return YDR_ERR_HOST_NO_SPACE;
        if (!room(pos, nend, (int64_t)n * nu)) return YDR_ERR_NET_NO_SPACE;
        if (n == 1 && nu <= hu && swap_one(pos, h, nu)) {
            // one value of a common width
        } else if (nu == 1 && hu == 1)
            copy_bytes(pos, h, n);
        else if (nu == 1)
            for (int k = 0; k < n; ++k) pos[k] = h[k * hu];
        else
            swap_units(pos, h, nu, hu, nu, n);
        pos += (int64_t)n * nu;
        return 0;
    }

    // the checks of simple with n = 1
    int value(const YDREntry* e, const char* h, const char* hlimit) {
        uint32_t nu = e->iNUnitSize, hu = e->iHUnitSize;
        if (!room_for(h, hlimit, hu)) return YDR_ERR_HOST_NO_SPACE;
        if (!room_for(pos, nend, nu)) return YDR_ERR_NET_NO_SPACE;
        if (nu > hu || !swap_one(pos, h, nu)) return simple(e, 1, h, hlimit);
        pos += nu;
        return 0;
    }

    int strings(const YDREntry* e, int n, const char* h, const char* hlimit, const char** hout) {
        uint32_t w = string_prefix_width(e);
        bool wide = e->iType == YDR_TYPE_WSTRING;
        for (int k = 0; k < n; ++k) {
            int64_t slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : (int64_t)(hlimit - h);
            if (slot <= 0 || !room(h, hlimit, slot)) return YDR_ERR_HOST_NO_SPACE;
            uint64_t len;
            if (!wide) {
                const char* z = (const char*)memchr(h, 0, (size_t)slot);
                if (!z) return YDR_ERR_STRING_LEN;
                len = (uint64_t)(z - h) + 1;
            } else {
                int64_t units = slot / 2, u = 0;
                for (; u < units; ++u)
                    if (h[2 * u] == 0 && h[2 * u + 1] == 0) break;
                if (u >= units) return YDR_ERR_STRING_LEN;
                len = 2 * (uint64_t)u + 2;
            }
            if (!fits(len, w)) return YDR_ERR_STRING_LEN;
            if (!room(pos, nend, (int64_t)(w + len))) return YDR_ERR_NET_NO_SPACE;
            write_be(pos, w, len);
            memcpy(pos + w, h, (size_t)len);
            pos += w + len;
            h += slot;
        }
        *hout = h;
        return 0;
    }

    // set up how the element that starts at `pos` carries its size
    int open_size(Level& c, const YDREntry* e, const Level* parent) {
        const YDRMeta* m = c.meta;
        const YDRSizeInfo* si = nullptr;
        if (m->stSizeType.iUnitSize)
            si = &m->stSizeType;
        else if (e && e->stSizeInfo.iUnitSize && e->iType <= YDR_TYPE_STRUCT)
            si = &e->stSizeInfo;
        c.size = no_size();
        c.nstart = pos;
        if (!si) return 0;
        c.size.width = si->iUnitSize;
        if (si->idxSizeType >= 0) {
            if (!room_for(pos, nend, si->iUnitSize)) return YDR_ERR_NET_NO_SPACE;
            c.size.prefix = true;
            c.size.place = pos;
            pos += si->iUnitSize;
            c.nstart = pos;
        } else if (si == &m->stSizeType || si->iNOff >= e->iNOff) {
            int32_t off = si == &m->stSizeType ? cut_offset(lib, m, si->iNOff, c.version) : si->iNOff - e->iNOff;
            c.size.place = c.nstart + off;
        } else {
            c.size.place = parent->nstart + cut_offset(lib, parent->meta, si->iNOff, parent->version);
        }
        c.size.from = c.nstart;
        return 0;
    }

    int close_size(const Level& c) {
        if (!c.size.width) return 0;
        uint64_t v = (uint64_t)(pos - c.size.from);
        if (c.size.place < nbegin || c.size.place + c.size.width > pos) return 0;  // field not in the data
        if (!fits(v, c.size.width)) return YDR_ERR_NET_NO_SPACE;
        write_be(c.size.place, c.size.width, v);
        return 0;
    }

    int push(const YDRMeta* m, const YDREntry* e, char* h, char* hend, int version, int member, const char* rep,
             bool top) {
        if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
        if (!top && version < m->iVersionIndicatorMinVer) return YDR_ERR_CUTVER;
        Level& c = open_level(m, h, hend, version, member, rep);
        const YDRVersionIndicator& vi = m->stVersionIndicator;
        if (vi.iUnitSize) {
            if (vi.iHOff < 0 || !room_for(h + vi.iHOff, hend, vi.iUnitSize)) return YDR_ERR_HOST_NO_SPACE;
            write_le(h + vi.iHOff, vi.iUnitSize, (uint64_t)(int64_t)version);
        }
        int r = open_size(c, e, depth > 0 ? &st[depth - 1] : nullptr);
        ++depth;
        return r;
    }

};

// ---------------------------------------------------------------- unpacking

struct Unpacker : Walker<Unpacker> {
    static constexpr bool kUnpack = true;
    const char* nbegin;
    const char* pos;
    const char* nend;
    char* htop;

    int simple(const YDREntry* e, int n, char* h, const char* hlimit) {
        uint32_t nu = e->iNUnitSize, hu = e->iHUnitSize;
        if (!room(pos, nend, (int64_t)n * nu)) return YDR_ERR_NET_NO_SPACE;
        if (!room(h, hlimit, (int64_t)n * hu) || nu > hu) return YDR_ERR_HOST_NO_SPACE;
        if (n == 1 && swap_one(h, pos, nu)) {
            // one value of a common width
        } else if (nu == 1 && hu == 1)
            copy_bytes(h, pos, n);
        else if (nu == 1)
            for (int k = 0; k < n; ++k) h[k * hu] = pos[k];
        else
            swap_units(h, pos, nu, nu, hu, n);
        pos += (int64_t)n * nu;
        return 0;
    }

    // the checks of value for an entry whose network and host units are both
    // w bytes, w being 1, 2, 4 or 8
    int value_of(uint32_t w, char* h, const char* hlimit) {
        if (!room_for(pos, nend, w)) return YDR_ERR_NET_NO_SPACE;
        if (!room_for(h, hlimit, w)) return YDR_ERR_HOST_NO_SPACE;
        swap_one(h, pos, w);
        pos += w;
        return 0;
    }

    bool net_room(uint32_t n) const { return room_for(pos, nend, n); }

    // simple for n > 0 units of w bytes on both sides, w being 1, 2, 4 or 8
    int values_of_width(uint32_t w, int n, char* h, const char* hlimit) {
        int64_t bytes = (int64_t)n * w;
        if (!room(pos, nend, bytes)) return YDR_ERR_NET_NO_SPACE;
        if (!room(h, hlimit, bytes)) return YDR_ERR_HOST_NO_SPACE;
        if (n == 1)
            swap_one(h, pos, w);
        else if (w == 1)
            copy_bytes(h, pos, n);
        else
            swap_units(h, pos, w, w, w, n);
        pos += bytes;
        return 0;
    }

    // n plain-value steps whose data and host room were checked together
    void values_of(const ydr_plan::Step* s, int n, char* hbase) {
        for (int k = 0; k < n; ++k) {
            swap_one(hbase + s[k].hoff, pos, s[k].width);
            pos += s[k].width;
        }
    }

    // the checks of simple with n = 1
    int value(const YDREntry* e, char* h, const char* hlimit) {
        uint32_t nu = e->iNUnitSize, hu = e->iHUnitSize;
        if (!room_for(pos, nend, nu)) return YDR_ERR_NET_NO_SPACE;
        if (!room_for(h, hlimit, hu) || nu > hu) return YDR_ERR_HOST_NO_SPACE;
        if (!swap_one(h, pos, nu)) return simple(e, 1, h, hlimit);
        pos += nu;
        return 0;
    }

    int strings(const YDREntry* e, int n, char* h, const char* hlimit, const char** hout) {
        uint32_t w = string_prefix_width(e);
        bool wide = e->iType == YDR_TYPE_WSTRING;
        for (int k = 0; k < n; ++k) {
            if (!room(pos, nend, (int64_t)w + 1)) return YDR_ERR_NET_NO_SPACE;
            uint64_t len = read_be(pos, w);
            if (len == 0 || (wide && len < 2) || !room(pos + w, nend, (int64_t)len)) return YDR_ERR_NET_NO_SPACE;
            int64_t slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : (int64_t)(hlimit - h);
            if ((int64_t)len > slot) return YDR_ERR_STRING_LEN;
            const char* src = pos + w;
            if (src[len - 1] != 0 || (wide && src[len - 2] != 0)) return YDR_ERR_STRING_LEN;
            if (slot <= 0 || !room(h, hlimit, slot)) return YDR_ERR_HOST_NO_SPACE;
            memcpy(h, src, (size_t)len);
            pos = src + len;
            h += slot;
        }
        *hout = h;
        return 0;
    }

    // an entry that the data does not carry: its default, or zeros
    int absent(const YDREntry* e, char* h, const char* hlimit, int n) {
        int64_t slot = e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING
                           ? (e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : (int64_t)(hlimit - h))
                           : element_host_size(lib, e);
        if (e->ptrDefaultVal >= 0 && e->iDefaultValLen > 0) {
            const char* dv = (const char*)ydr_lib_ptr(lib, e->ptrDefaultVal);
            for (int k = 0; k < n; ++k, h += slot) {
                int64_t left = hlimit > h ? (int64_t)(hlimit - h) : 0;
                int64_t s = slot < left ? slot : left;
                if ((int64_t)e->iDefaultValLen > s) return YDR_ERR_HOST_NO_SPACE;
                memcpy(h, dv, e->iDefaultValLen);
            }
            last_end = h;
            return 0;
        }
        if (!room(h, hlimit, slot * n)) return YDR_ERR_HOST_NO_SPACE;
        memset(h, 0, (size_t)(slot * n));
        last_end = h + slot * n;
        return 0;
    }

    int open_size(Level& c, const YDREntry* e, const Level* parent) {
        const YDRMeta* m = c.meta;
        const YDRSizeInfo* si = nullptr;
        if (m->stSizeType.iUnitSize)
            si = &m->stSizeType;
        else if (e && e->stSizeInfo.iUnitSize && e->iType <= YDR_TYPE_STRUCT)
            si = &e->stSizeInfo;
        c.size = no_size();
        c.nstart = (char*)pos;
        if (!si) return 0;
        c.size.width = si->iUnitSize;
        if (si->idxSizeType >= 0) {
            if (!room_for(pos, nend, si->iUnitSize)) return YDR_ERR_NET_NO_SPACE;
            c.size.prefix = true;
            c.size.value = read_be(pos, si->iUnitSize);
            pos += si->iUnitSize;
            c.nstart = (char*)pos;
        } else if (si == &m->stSizeType || si->iNOff >= e->iNOff) {
            int32_t off = si == &m->stSizeType ? cut_offset(lib, m, si->iNOff, c.version) : si->iNOff - e->iNOff;
            c.size.place = c.nstart + off;
        } else {
            c.size.place = parent->nstart + cut_offset(lib, parent->meta, si->iNOff, parent->version);
        }
        c.size.from = c.nstart;
        return 0;
    }

    // continue after the element as its size value says; never backwards
    int close_size(const Level& c) {
        if (!c.size.width) return 0;
        uint64_t v;
        if (c.size.prefix) {
            v = c.size.value;
        } else {
            if (c.size.place < nbegin || c.size.place + c.size.width > pos) return 0;  // not in the data
            v = read_be(c.size.place, c.size.width);
        }
        uint64_t used = (uint64_t)(pos - c.size.from);
        if (v < used) return YDR_ERR_NET_NO_SPACE;
        if (v > (uint64_t)(nend - c.size.from)) return YDR_ERR_NET_NO_SPACE;
        pos = c.size.from + v;
        return 0;
    }

    int push(const YDRMeta* m, const YDREntry* e, char* h, char* hend, int version, int member, const char* rep,
             bool top) {
        if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
        Level& c = open_level(m, h, hend, version, member, rep);
        int r = open_size(c, e, depth > 0 ? &st[depth - 1] : nullptr);
        if (r) return r;
        const YDRVersionIndicator& vi = m->stVersionIndicator;
        if (vi.iUnitSize && vi.iNOff >= 0 && room_for(c.nstart + vi.iNOff, nend, vi.iUnitSize)) {
            int64_t dv = (int64_t)read_be(c.nstart + vi.iNOff, vi.iUnitSize);
            if (dv != 0) {
                if (top) {
                    // a value beyond 32 bits lies outside every meta's range
                    if (dv != (int64_t)(int32_t)dv) return YDR_ERR_NET_VERSION;
                    int32_t d = (int32_t)dv;
                    if (d < m->iBaseVersion || d > m->iCurVersion || d < m->iVersionIndicatorMinVer)
                        return YDR_ERR_NET_VERSION;
                }
                version = (int)dv;
            }
        }
        if (!top && (version < m->iBaseVersion || version < m->iVersionIndicatorMinVer)) return YDR_ERR_CUTVER;
        if (version != c.version && m->stSizeType.iUnitSize && m->stSizeType.idxSizeType < 0)
            c.size.place = c.nstart + cut_offset(lib, m, m->stSizeType.iNOff, version);
        c.version = version;
        ++depth;
        return 0;
    }

    // push for the planned walk: a nested record with no size value and no
    // version indicator takes only the depth and version checks of push
    int push_step(const ydr_plan::Step& s, char* h, char* hend, int version, int member, const char* rep) {
        const ydr_plan::Meta* pm = s.sub;
        if (!pm->plain || s.sized) {
            int r = push(pm->meta, s.e, h, hend, version, member, rep, false);
            if (r == 0) st[depth - 1].plan = pm;
            return r;
        }
        if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
        Level& c = open_level(pm->meta, h, hend, version, member, rep);
        c.plan = pm;
        c.size.width = 0;  // no size value (close_size reads nothing else)
        c.nstart = (char*)pos;
        if (version < pm->min_version) return YDR_ERR_CUTVER;
        ++depth;
        return 0;
    }

};

bool bad_buffers(const YDRBuffer* a, const YDRBuffer* b) {
    return !a || !b || !a->ptr || !b->ptr || a->len <= 0 || b->len <= 0;
}

int version_in_force(const YDRMeta* m, int version) {
    return version == 0 || version > m->iCurVersion ? m->iCurVersion : version;
}

// A whole record from its top; in unpacking, a version indicator on the
// wire outside the meta's range refuses the record before anything is moved.
template <class D>
int whole_record(const YDRMeta* meta, YDRBuffer* net, YDRBuffer* host, int version) {
    if (!meta || meta->iType != YDR_META_KIND_STRUCT || bad_buffers(net, host)) return YDR_ERR_ARG;
    int v = version_in_force(meta, version);
    if (v < meta->iBaseVersion || (meta->stVersionIndicator.iUnitSize && v < meta->iVersionIndicatorMinVer)) {
        net->len = 0;
        host->len = 0;
        return YDR_ERR_CUTVER;
    }
    D c;
    c.lib = ydr_meta_lib(meta);
    c.nbegin = c.pos = net->ptr;
    c.nend = net->ptr + net->len;
    c.htop = host->ptr;
    c.last_end = host->ptr;
    const char* stop = host->ptr;
    // unpacking a meta of a loaded image follows its plan
    const ydr_plan::Meta* plan = D::kUnpack ? ydr_plan::find(meta) : nullptr;
    int r = c.push(meta, nullptr, host->ptr, host->ptr + host->len, v, -1, nullptr, true);
    if (r == YDR_ERR_NET_VERSION) {
        net->len = 0;
        host->len = 0;
        return r;
    }
    if (r == 0) {
        if constexpr (D::kUnpack) {
            if (plan) {
                c.st[0].plan = plan;
                r = c.run_planned(&stop);
            } else {
                r = c.run(&stop);
            }
        } else {
            r = c.run(&stop);
        }
    }
    net->len = (int32_t)(c.pos - c.nbegin);
    host->len = (int32_t)((r ? stop : c.last_end) - host->ptr);
    return r;
}

// The values of one entry on their own, with its fixed count; struct
// elements go through the record routines one at a time.
template <class D>
int one_entry(const YDRMeta* meta, int index, YDRBuffer* net, YDRBuffer* host, int version) {
    if (!meta || bad_buffers(net, host) || index < 0 || index >= meta->iEntriesNum) return YDR_ERR_ARG;
    const YDREntry* e = ydr_meta_entries(meta) + index;
    if (e->iType == YDR_TYPE_UNION) return YDR_ERR_ARG;
    const YDRMetalib* lib = ydr_meta_lib(meta);
    int n = e->iCount;
    char* h = host->ptr;
    char* hend = host->ptr + host->len;
    const char* reached = host->ptr;  // end of the host bytes written or read
    int r = 0;
    if (e->iType == YDR_TYPE_STRUCT) {
        const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
        char* npos = net->ptr;
        for (int k = 0; k < n && r == 0; ++k) {
            YDRBuffer nb{npos, (int32_t)(net->ptr + net->len - npos)};
            YDRBuffer hb{h, (int32_t)(hend - h)};
            if (nb.len <= 0) {
                r = YDR_ERR_NET_NO_SPACE;
                break;
            }
            if (hb.len <= 0) {
                r = YDR_ERR_HOST_NO_SPACE;
                break;
            }
            r = whole_record<D>(sub, &nb, &hb, version);
            npos += nb.len;
            reached = h + hb.len;
            h += ydr_get_meta_size(sub);
        }
        net->len = (int32_t)(npos - net->ptr);
    } else {
        D c;
        c.lib = lib;
        c.nbegin = c.pos = net->ptr;
        c.nend = net->ptr + net->len;
        const char* hout = host->ptr;
        if (e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING) {
            r = c.strings(e, n, h, hend, &hout);
        } else if (is_simple(e->iType)) {
            r = c.simple(e, n, h, hend);
            hout = h + (int64_t)n * e->iHUnitSize;
        }
        if (r == 0) reached = hout;
        net->len = (int32_t)(c.pos - c.nbegin);
    }
    // unpacking: the host record is the output, its length the bytes written
    if (D::kUnpack) host->len = (int32_t)(reached - host->ptr);
    return r;
}

}  // namespace

extern "C" {

int ydr_host_to_net(const YDRMeta* meta, YDRBuffer* net, YDRBuffer* host, int version) {
    return whole_record<Packer>(meta, net, host, version);
}

int ydr_net_to_host(const YDRMeta* meta, YDRBuffer* host, YDRBuffer* net, int version) {
    return whole_record<Unpacker>(meta, net, host, version);
}

int ydr_entry_host_to_net(const YDRMeta* meta, int index, YDRBuffer* net, YDRBuffer* host, int version) {
    return one_entry<Packer>(meta, index, net, host, version);
}

int ydr_entry_net_to_host(const YDRMeta* meta, int index, YDRBuffer* host, YDRBuffer* net, int version) {
    return one_entry<Unpacker>(meta, index, net, host, version);
}

}  // extern "C"
