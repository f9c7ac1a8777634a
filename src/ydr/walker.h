// The walk over a host record shared by the encoder, the decoder and the
// record printer: entries in order, counts from refer fields, references
// followed, union members chosen by their selectors, every host access
// checked against the bounds of the record. A walker D supplies push (enter
// a struct or union element), simple, strings and close_size.
#ifndef LW_YDR_WALKER_H
#define LW_YDR_WALKER_H

#include <string.h>
#include "ydr/plan.h"
#include "ydr/ydr_internal.h"

namespace ydr_walk {

// a signed selector or refer value of a host field
inline int64_t read_host_int(const char* p, uint32_t w) {
    switch (w) {
        case 1: return (uint8_t)p[0];
        case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
        case 4: { int32_t v; memcpy(&v, p, 4); return v; }
        case 8: { int32_t v; memcpy(&v, p, 4); return v; }  // low 32 bits
        default: return 0;
    }
}

inline bool room(const char* p, const char* end, int64_t n) { return n >= 0 && p <= end && (int64_t)(end - p) >= n; }
// the same for a size that cannot be negative
inline bool room_for(const char* p, const char* end, uint32_t n) { return p <= end && (size_t)(end - p) >= n; }

// the scalar types: integers, floats, dates, addresses, void (not the strings)
constexpr uint32_t kSimpleTypes =
    ((1u << (YDR_TYPE_VOID + 1)) - (1u << YDR_TYPE_INT8)) & ~(1u << YDR_TYPE_STRING) & ~(1u << YDR_TYPE_WSTRING);
inline bool is_simple(int type) { return (uint32_t)type < 32 && (kSimpleTypes >> type & 1); }

// one value of a scalar type, with no count field and no reference, that data
// of this version carries
inline bool plain_value(const YDREntry* e, int version) {
    return (((uint32_t)e->iCount ^ 1u) | e->stRefer.iUnitSize | (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER))) == 0 &&
           e->iVersion <= version && is_simple(e->iType);
}

// how a record element carries its size
struct SizePlace {
    uint32_t width;   // 0: no size value
    char* place;      // where the value lies in the network buffer
    char* from;       // the value counts from here
    bool prefix;
    uint64_t value;   // unpacking: the value read from a prefix
};

inline SizePlace no_size() { return SizePlace{0, nullptr, nullptr, false, 0}; }

struct Level {
    const YDRMeta* meta;
    int i, end_i;
    char* hbase;          // host start of this element
    char* hend;           // host bound
    char* nstart;         // network start of this element (after any prefix)
    SizePlace size;
    int version;
    // iteration over the elements of the current struct or union entry
    int elems_left;
    char* next_h;
    uint32_t stride;
    int member;           // chosen union member for that entry
    const char* rep;      // non-null: this level lies in referenced memory; report this host end
    const ydr_plan::Meta* plan;  // the planned walk: the plan of `meta`
};

inline __attribute__((always_inline)) int entry_count(const YDREntry* e, const char* hbase, const char* hend, int* n) {
    if (e->stRefer.iUnitSize == 0) {
        *n = e->iCount;
        return 0;
    }
    const char* p = hbase + e->stRefer.iHOff;
    if (e->stRefer.iHOff < 0 || !room_for(p, hend, e->stRefer.iUnitSize)) return YDR_ERR_HOST_NO_SPACE;
    int64_t v = read_host_int(p, e->stRefer.iUnitSize);
    if (v < 0 || (e->iCount >= 1 && v > e->iCount)) return YDR_ERR_REFER;
    *n = (int)v;
    return 0;
}

inline int element_host_size(const YDRMetalib* lib, const YDREntry* e) {
    if (e->iType <= YDR_TYPE_STRUCT) return ydr_get_meta_size(ydr_lib_meta_at(lib, e->ptrMeta));
    return (int)e->iHUnitSize;
}

// resolve a reference entry: the address held in the host field
inline int follow_reference(const YDRMetalib* lib, const YDREntry* e, int n, char** haddr, char** hlimit) {
    if (!room(*haddr, *hlimit, 4)) return YDR_ERR_HOST_NO_SPACE;
    uint32_t a;
    memcpy(&a, *haddr, 4);
    if (a == 0) return YDR_ERR_HOST_NO_SPACE;  // a null reference holds no values
    char* p = (char*)(uintptr_t)a;
    int64_t unit = e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING ? e->iCustomHUnitSize
                                                                                 : element_host_size(lib, e);
    *haddr = p;
    *hlimit = p + (int64_t)unit * n;
    return 0;
}

// The walk shared by packing (D = Packer) and unpacking (D = Unpacker).
template <class D>
struct Walker {
    const YDRMetalib* lib;
    Level st[YDR_MAX_LEVEL];
    int depth = 0;
    const char* last_end = nullptr;

    D& self() { return *static_cast<D*>(this); }
    // the fields of the next level that every walker sets alike; a union
    // level walks only its chosen member
    Level& open_level(const YDRMeta* m, char* h, char* hend, int version, int member, const char* rep) {
        Level& c = st[depth];
        c.meta = m;
        c.hbase = h;
        c.hend = hend;
        c.version = version;
        c.elems_left = 0;
        c.rep = rep;
        if (m->iType == YDR_META_KIND_UNION) {
            c.i = member;
            c.end_i = member + 1;
        } else {
            c.i = 0;
            c.end_i = m->iEntriesNum;
        }
        return c;
    }
    const char* report_end(const Level& L, const char* p) const { return L.rep ? L.rep : p; }
    // one plain value (see plain_value); a walker may do it faster than simple
    int value(const YDREntry* e, char* h, char* hend) { return self().simple(e, 1, h, hend); }
    int run(const char** stop) { return walk<false>(stop); }
    // the same walk over the plans of the metas (the top level's plan set);
    // a walker that uses it supplies value_of(width, h, hend), the checks of
    // value for an entry of that width on both sides; values_of_width(width,
    // n, h, hend), those of simple for n such units; net_room(bytes) and
    // values_of(steps, n, hbase), a run of plain values known to fit; and
    // push_step, push for a struct or union step
    int run_planned(const char** stop) { return walk<true>(stop); }

    // the walk keeps the current level's fields in locals; a level is left
    // only to descend into a struct or union entry
    template <bool Planned>
    int walk(const char** stop) {
        while (depth > 0) {
            Level& L = st[depth - 1];
            const YDREntry* const es = ydr_meta_entries(L.meta);
            const ydr_plan::Step* const ps = Planned ? L.plan->steps : nullptr;
            const int end = L.end_i, ver = L.version;
            char* const hbase = L.hbase;
            char* const hend = L.hend;
            const char* const lrep = L.rep;
            int i = L.i;
            bool descended = false;
            for (; i < end; ++i) {
                const YDREntry* e;
                char* h;
                int r;
                if constexpr (Planned) {
                    const ydr_plan::Step& s = ps[i];
                    e = s.e;
                    h = hbase + s.hoff;
                    if (s.op == ydr_plan::kValue && s.run > 1 && s.run_version <= ver && s.run <= end - i &&
                        hbase <= hend && (size_t)(hend - hbase) >= s.run_hend && self().net_room(s.run_net)) {
                        // every value of the run passes its checks
                        self().values_of(&s, s.run, hbase);
                        i += s.run - 1;
                        const ydr_plan::Step& last = ps[i];
                        last_end = lrep ? lrep : hbase + last.hoff + last.width;
                        continue;
                    }
                    if (s.op == ydr_plan::kFlat) {
                        // the checks of the struct entry, of entering its
                        // record and of each of its values all pass: the
                        // record is read as one run
                        const ydr_plan::Meta* sub = s.sub;
                        const ydr_plan::Step& f = sub->steps[0];
                        if (s.version <= ver && ver >= sub->min_version && depth < YDR_MAX_LEVEL &&
                            f.run_version <= ver && h <= hend && (size_t)(hend - h) >= f.run_hend &&
                            self().net_room(f.run_net)) {
                            self().values_of(sub->steps, f.run, h);
                            last_end = lrep ? lrep : h + sub->stride;
                            continue;
                        }
                    }
                    if (s.op == ydr_plan::kValue && s.version <= ver) {
                        if ((r = self().value_of(s.width, h, hend)) != 0) {
                            *stop = report_end(L, h);
                            return r;
                        }
                        last_end = lrep ? lrep : h + s.width;
                        continue;
                    }
                    if (s.op == ydr_plan::kArray && s.version <= ver) {  // the checks of simple below
                        int n;
                        if ((r = entry_count(e, hbase, hend, &n)) == 0 && n > 0)
                            r = self().values_of_width(s.width, n, h, hend);
                        if (r) {
                            *stop = report_end(L, h);
                            return r;
                        }
                        if (n > 0) last_end = lrep ? lrep : h + (int64_t)n * s.width;
                        continue;
                    }
                } else {
                    e = es + i;
                    h = hbase + e->iHOff;
                    if (plain_value(e, ver)) {  // the common entry, without the general dispatch
                        if ((r = self().value(e, h, hend)) != 0) {
                            *stop = report_end(L, h);
                            return r;
                        }
                        last_end = lrep ? lrep : h + e->iHUnitSize;
                        continue;
                    }
                }
                if ((e->wFlag & YDR_ENTRY_FLAG_POINT) || (!D::kUnpack && e->iVersion > ver)) continue;
                int n;
                r = entry_count(e, hbase, hend, &n);
                if (r) {
                    *stop = report_end(L, h);
                    return r;
                }
                if (n == 0) continue;
                char* hlimit = hend;
                const char* rep = lrep;
                if (e->wFlag & YDR_ENTRY_FLAG_REFER) {
                    rep = lrep ? lrep : h + 4;
                    if ((r = follow_reference(lib, e, n, &h, &hlimit)) != 0) {
                        *stop = report_end(L, hbase + e->iHOff);
                        return r;
                    }
                }
                if constexpr (D::kUnpack) {
                    // absent from data of an older version: defaults or zeros
                    if (e->iVersion > ver) {
                        if ((r = self().absent(e, h, hlimit, n)) != 0) {
                            *stop = report_end(L, hbase + e->iHOff);
                            return r;
                        }
                        if (rep) last_end = rep;
                        continue;
                    }
                }
                if (e->iType <= YDR_TYPE_STRUCT) {
                    const ydr_plan::Meta* sub_plan = Planned ? ps[i].sub : nullptr;
                    const YDRMeta* sub = Planned ? sub_plan->meta : ydr_lib_meta_at(lib, e->ptrMeta);
                    int member = -1;
                    if (sub->iType == YDR_META_KIND_UNION) {
                        const char* sp = hbase + e->stSelector.iHOff;
                        if (e->stSelector.iHOff < 0 || !room_for(sp, hend, e->stSelector.iUnitSize)) {
                            *stop = report_end(L, hbase + e->iHOff);
                            return YDR_ERR_HOST_NO_SPACE;
                        }
                        if constexpr (Planned)
                            member = ydr_plan::select_member(sub_plan, (int32_t)read_host_int(sp, e->stSelector.iUnitSize));
                        else
                            member = ydr_select_member(sub, read_host_int(sp, e->stSelector.iUnitSize));
                        if (member < 0 || ydr_meta_entries(sub)[member].iVersion > ver) continue;
                    }
                    L.i = i;
                    L.elems_left = n;
                    L.next_h = h;
                    L.stride = Planned ? sub_plan->stride : (uint32_t)ydr_meta_host_size(sub);
                    L.member = member;
                    if constexpr (Planned)
                        r = self().push_step(ps[i], h, hlimit, ver, member, rep);
                    else
                        r = self().push(sub, e, h, hlimit, ver, member, rep, false);
                    if (r) {
                        *stop = report_end(L, hbase + e->iHOff);
                        return r;
                    }
                    descended = true;
                    break;
                }
                if (e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING) {
                    const char* hout;
                    r = self().strings(e, n, h, hlimit, &hout);
                    if (r == 0) last_end = rep ? rep : hout;
                } else if (is_simple(e->iType)) {
                    r = self().simple(e, n, h, hlimit);
                    if (r == 0) last_end = rep ? rep : h + (int64_t)n * e->iHUnitSize;
                }
                if (r) {
                    *stop = report_end(L, hbase + e->iHOff);
                    return r;
                }
            }
            if (descended) continue;
            L.i = i;
            int r = self().close_size(L);
            if (r) {
                *stop = report_end(L, L.hbase);
                return r;
            }
            --depth;
            if (depth == 0) break;
            Level& P = st[depth - 1];
            const YDREntry* pe = ydr_meta_entries(P.meta) + P.i;
            if (--P.elems_left > 0) {
                P.next_h += P.stride;
                if constexpr (Planned)
                    r = self().push_step(P.plan->steps[P.i], P.next_h, L.hend, P.version, P.member, L.rep);
                else
                    r = self().push(ydr_lib_meta_at(lib, pe->ptrMeta), pe, P.next_h, L.hend, P.version, P.member, L.rep,
                                    false);
                if (r) {
                    *stop = report_end(P, P.hbase + pe->iHOff);
                    return r;
                }
            } else {
                last_end = report_end(P, P.next_h + P.stride);
                ++P.i;
            }
        }
        return 0;
    }
};


}  // namespace ydr_walk

#endif
