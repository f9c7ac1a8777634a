// bench: ydr_host_to_net / ydr_net_to_host on a 4110-byte PDU head and a
// 4 KiB game record, against memcpy of the same bytes and a hand-written
// packer of the same structs.  Each figure is the best of its rounds (the PDU
// unpackers' rounds take turns), every timed call's result is checked and
// each decoded PDU is compared with the original; the machine may be shared,
// so compare figures of one run.
// The metalib is loaded the way callers load one (so unpacking follows its
// plan); the *_inplace line unpacks with the same image bytes lying in the
// program's own memory, decoded from the bytes themselves.
// Benchmarks are not run by CI.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <vector>
#include "image_writer.h"
#include "pdu_schema.h"
#include "ydr/ydr.h"

using namespace ydrtest;

namespace {

#pragma pack(push, 1)
struct PduHead {
    uint8_t Magic, Version, Cmd, EncHeadLen;
    int32_t HeadLen, BodyLen;
    int16_t Len;
    int8_t Buff[4096];
};
struct GameRec {
    int32_t Uin;
    int32_t Level;
    int64_t Exp;
    int16_t N;
    int32_t Items[256];
    uint16_t Stats[64];
    uint8_t Bag[2800];
    char Name[32];
};
#pragma pack(pop)
static_assert(sizeof(PduHead) == 4110, "pdu");

TLib bench_lib() {
    TLib t;
    t.name = "bench";
    add_pdu_metas(t);
    TMeta g;
    g.name = "GameRec";
    TEntry items = E("Items", "int32", 256);
    items.refer = "N";
    TEntry name = E("Name", "string");
    name.size = 32;
    g.entries = {E("Uin", "int32"), E("Level", "int32"), E("Exp", "int64"),
                 E("N", "int16"), items, E("Stats", "uint16", 64), E("Bag", "uint8", 2800),
                 name};
    t.metas.push_back(g);
    return t;
}

inline char* be32(char* p, uint32_t v) { v = __builtin_bswap32(v); memcpy(p, &v, 4); return p + 4; }
inline char* be16(char* p, uint16_t v) { v = __builtin_bswap16(v); memcpy(p, &v, 2); return p + 2; }
inline char* be64(char* p, uint64_t v) { v = __builtin_bswap64(v); memcpy(p, &v, 8); return p + 8; }
inline uint32_t rd32(const char*& p) { uint32_t v; memcpy(&v, p, 4); p += 4; return __builtin_bswap32(v); }
inline uint16_t rd16(const char*& p) { uint16_t v; memcpy(&v, p, 2); p += 2; return __builtin_bswap16(v); }
inline uint64_t rd64(const char*& p) { uint64_t v; memcpy(&v, p, 8); p += 8; return __builtin_bswap64(v); }

int hand_pack_pdu(const PduHead& h, char* out, int cap) {
    int n = h.Len;
    if (n < 0 || n > 4096 || cap < 14 + n) return -1;
    char* p = out;
    *p++ = h.Magic; *p++ = h.Version; *p++ = h.Cmd; *p++ = h.EncHeadLen;
    p = be32(p, 14 + n);
    p = be32(p, h.BodyLen);
    p = be16(p, h.Len);
    memcpy(p, h.Buff, n);
    return 14 + n;
}

int hand_unpack_pdu(PduHead& h, const char* in, int len) {
    if (len < 14) return -1;
    const char* p = in;
    h.Magic = *p++; h.Version = *p++; h.Cmd = *p++; h.EncHeadLen = *p++;
    h.HeadLen = rd32(p);
    h.BodyLen = rd32(p);
    h.Len = rd16(p);
    if (h.Len < 0 || h.Len > 4096 || len < 14 + h.Len) return -1;
    memcpy(h.Buff, p, h.Len);
    return 14 + h.Len;
}

int hand_pack_game(const GameRec& g, char* out, int cap) {
    if (g.N < 0 || g.N > 256) return -1;
    size_t nlen = strnlen(g.Name, 32);
    if (nlen >= 32) return -1;
    int need = 4 + 4 + 8 + 2 + 4 * g.N + 128 + 2800 + 4 + (int)nlen + 1;
    if (cap < need) return -1;
    char* p = out;
    p = be32(p, g.Uin);
    p = be32(p, g.Level);
    p = be64(p, g.Exp);
    p = be16(p, g.N);
    for (int i = 0; i < g.N; ++i) p = be32(p, g.Items[i]);
    for (int i = 0; i < 64; ++i) p = be16(p, g.Stats[i]);
    memcpy(p, g.Bag, 2800);
    p += 2800;
    p = be32(p, (uint32_t)nlen + 1);
    memcpy(p, g.Name, nlen + 1);
    return need;
}

int hand_unpack_game(GameRec& g, const char* in, int len) {
    const char* p = in;
    const char* end = in + len;
    if (len < 18) return -1;
    g.Uin = rd32(p);
    g.Level = rd32(p);
    g.Exp = rd64(p);
    g.N = rd16(p);
    if (g.N < 0 || g.N > 256 || end - p < 4 * g.N + 128 + 2800 + 4) return -1;
    for (int i = 0; i < g.N; ++i) g.Items[i] = rd32(p);
    for (int i = 0; i < 64; ++i) g.Stats[i] = rd16(p);
    memcpy(g.Bag, p, 2800);
    p += 2800;
    uint32_t l = rd32(p);
    if (l == 0 || l > 32 || end - p < (int)l || p[l - 1] != 0) return -1;
    memcpy(g.Name, p, l);
    return (int)(p + l - in);
}

double now_ns() {
    static LARGE_INTEGER f = [] { LARGE_INTEGER x; QueryPerformanceFrequency(&x); return x; }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1e9 / (double)f.QuadPart;
}

volatile int g_sink;
int g_failed;  // timed calls that did not give the expected result

// f returns whether its call gave the expected result; a figure with a failed
// call is not reported
template <typename F> double per_op(int iters, F f) {
    for (int i = 0; i < iters / 10; ++i) g_failed += !f();
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        double t0 = now_ns();
        for (int i = 0; i < iters; ++i) g_failed += !f();
        double t = (now_ns() - t0) / iters;
        if (t < best) best = t;
    }
    return best;
}

// one round of iters calls of f, in ns per call
template <typename F> double round_of(int iters, F& f) {
    double t0 = now_ns();
    for (int i = 0; i < iters; ++i) g_failed += !f();
    return (now_ns() - t0) / iters;
}

// the best round of each function over rounds that take turns, so that a
// change of load on a shared machine meets every figure of the comparison
template <typename... F> void in_turns(int iters, double* best, F... f) {
    (round_of(iters / 10, f), ...);
    const int n = (int)sizeof...(F);
    for (int k = 0; k < n; ++k) best[k] = 1e30;
    for (int round = 0; round < 9; ++round) {
        int k = 0;
        ((best[k] = std::min(best[k], round_of(iters, f)), ++k), ...);
    }
}

void line(const char* name, double v, const char* peer, double pv) {
    printf("bench: %s %.1f ns vs %s %.1f ns ratio %.2f\n", name, v, peer, pv, v / pv);
}

}  // namespace

int main() {
    std::vector<char> img = build_image(bench_lib());
    YDRMetalib* lib = nullptr;
    int img_len = (int)img.size();
    if (ydr_load_metalib_from_buffer(&lib, img.data(), &img_len) != 0) {
        fprintf(stderr, "bench: the metalib does not load\n");
        return 1;
    }
    const YDRMeta* head = ydr_get_meta_by_name(lib, "PHead");
    const YDRMeta* game = ydr_get_meta_by_name(lib, "GameRec");
    const YDRMeta* head_inplace = ydr_get_meta_by_name(as_lib(img), "PHead");
    if (!head || !game || !head_inplace || ydr_get_meta_size(head) != (int)sizeof(PduHead) ||
        ydr_get_meta_size(game) != (int)sizeof(GameRec)) {
        fprintf(stderr, "bench: schema does not match the structs\n");
        return 1;
    }
    static PduHead pdu, pdu_back;
    memset(&pdu, 0, sizeof pdu);
    pdu.Magic = 0x55;
    pdu.Cmd = 10;
    pdu.EncHeadLen = 4;
    pdu.Len = 4096;
    for (int i = 0; i < 4096; ++i) pdu.Buff[i] = (int8_t)i;
    static GameRec rec, rec_back;
    memset(&rec, 0, sizeof rec);
    rec.Uin = 123456;
    rec.Level = 60;
    rec.Exp = 1ll << 40;
    rec.N = 200;
    for (int i = 0; i < 256; ++i) rec.Items[i] = i * 7;
    for (int i = 0; i < 64; ++i) rec.Stats[i] = (uint16_t)(i * 3);
    memset(rec.Bag, 0x5A, sizeof rec.Bag);
    strcpy(rec.Name, "benchmark player");

    static char net[8192], scratch[8192];
    const int iters = 20000;

    // PDU head
    int plen = 0;
    double ydr_pack = per_op(iters, [&] {
        YDRBuffer nb{net, sizeof net}, hb{(char*)&pdu, sizeof pdu};
        int r = ydr_host_to_net(head, &nb, &hb, 0);
        plen = nb.len;
        return r == 0 && nb.len == 14 + 4096;
    });
    double hand_pack = per_op(iters, [&] { return hand_pack_pdu(pdu, scratch, sizeof scratch) == plen; });
    double copy = per_op(iters, [&] { memcpy(scratch, &pdu, sizeof pdu); g_sink += scratch[100]; return true; });
    if (hand_pack_pdu(pdu, scratch, sizeof scratch) != plen || memcmp(scratch, net, plen) != 0) {
        fprintf(stderr, "bench: hand packer and ydr disagree on the PDU\n");
        return 1;
    }
    // unpacking through the loaded metalib, the in-place image and by hand,
    // each into its own record; every decoded PDU must equal the original
    static PduHead back_inplace, back_hand;
    auto unpack_with = [&](const YDRMeta* m, PduHead* out) {
        return [=] {
            YDRBuffer nb{net, plen}, hb{(char*)out, sizeof *out};
            return ydr_net_to_host(m, &hb, &nb, 0) == 0 && nb.len == plen && hb.len == (int)sizeof *out;
        };
    };
    double unpack[3];
    in_turns(iters, unpack, unpack_with(head, &pdu_back), unpack_with(head_inplace, &back_inplace),
             [&] { return hand_unpack_pdu(back_hand, scratch, plen) == plen; });
    const double ydr_unpack = unpack[0], ydr_unpack_inplace = unpack[1], hand_unpack = unpack[2];
    for (const PduHead* b : {&pdu_back, &back_inplace, &back_hand})
        if (b->Len != pdu.Len || b->Cmd != pdu.Cmd || memcmp(b->Buff, pdu.Buff, 4096) != 0) {
            fprintf(stderr, "bench: a PDU round trip differs\n");
            return 1;
        }
    if (g_failed) {
        fprintf(stderr, "bench: %d timed calls failed\n", g_failed);
        return 1;
    }
    line("ydr_pack_pdu4110", ydr_pack, "hand_pack_pdu4110", hand_pack);
    line("ydr_pack_pdu4110", ydr_pack, "memcpy_4110", copy);
    line("ydr_unpack_pdu4110", ydr_unpack, "hand_unpack_pdu4110", hand_unpack);
    line("ydr_unpack_pdu4110", ydr_unpack, "memcpy_4110", copy);
    line("ydr_unpack_pdu4110_inplace", ydr_unpack_inplace, "hand_unpack_pdu4110", hand_unpack);

    // game record
    int glen = 0;
    ydr_pack = per_op(iters, [&] {
        YDRBuffer nb{net, sizeof net}, hb{(char*)&rec, sizeof rec};
        int r = ydr_host_to_net(game, &nb, &hb, 0);
        glen = nb.len;
        return r == 0 && nb.len > 0;
    });
    hand_pack = per_op(iters, [&] { return hand_pack_game(rec, scratch, sizeof scratch) == glen; });
    copy = per_op(iters, [&] { memcpy(scratch, &rec, sizeof rec); g_sink += scratch[100]; return true; });
    const double game_unpack = per_op(iters, [&] {
        YDRBuffer nb{net, glen}, hb{(char*)&rec_back, sizeof rec_back};
        return ydr_net_to_host(game, &hb, &nb, 0) == 0 && nb.len == glen;
    });
    int hl = hand_pack_game(rec, scratch, sizeof scratch);
    if (hl != glen || memcmp(scratch, net, glen) != 0) {
        fprintf(stderr, "bench: hand packer and ydr disagree\n");
        return 1;
    }
    const double game_hand_unpack = per_op(iters, [&] { return hand_unpack_game(rec_back, scratch, glen) == glen; });
    if (g_failed) {
        fprintf(stderr, "bench: %d timed calls failed\n", g_failed);
        return 1;
    }
    line("ydr_pack_game4k", ydr_pack, "hand_pack_game4k", hand_pack);
    line("ydr_pack_game4k", ydr_pack, "memcpy_4k", copy);
    line("ydr_unpack_game4k", game_unpack, "hand_unpack_game4k", game_hand_unpack);
    line("ydr_unpack_game4k", game_unpack, "memcpy_4k", copy);
    ydr_free_metalib(&lib);
    return 0;
}
