// Offset-based array and chained hash.
#include "ymng/yoffset.h"

#include <limits.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ymng/yoffset_seg.h"
#include "yos/yos.h"

#define YSM_UNIT "yoffset"

namespace {

// A link node is two int32 offsets from the segment base, not pointers, so lists stay valid when
// processes map the segment at different addresses.
const int32_t kNode = YOFFSET_NODE_SIZE;

// control fields of an array, copied out of the block
struct Arr {
    // The six fields after control follow the block's int32 order. Two list heads come next, free
    // at byte 24 and used at byte 32; each is a bare node at which a circular list starts and
    // ends.
    int32_t control, Start, End, Tag, ElemSize, Capacity, Used;
    int32_t stride() const { return ElemSize + kNode; }
    int32_t free_head() const { return control + 24; }
    int32_t used_head() const { return control + 32; }
    // A slot is a node followed by its element. With Start 100 and 8-byte elements behind 8-byte
    // nodes the stride is 16, and slots sit at 100, 116 and 132.
    bool is_slot(int32_t p) const {
        return p >= Start && p < End && (p - Start) % stride() == 0;
    }
    bool is_node(int32_t p) const { return p == free_head() || p == used_head() || is_slot(p); }
};

// The block is shared memory, so callers reload and recheck it, then work from this one copy. End
// must equal Start plus Capacity strides exactly, and multiples of four keep the nodes aligned.
bool load_arr(const YSeg& s, int32_t control, Arr* a) {
    if (!s.base || s.base == (char*)-1 || !s.holds(control, YOFFSET_ARRAY_CONTROL_SIZE) || control % 4) return false;
    ysm_i32* c = s.i32(control);
    *a = Arr{control, c[0], c[1], c[2], c[3], c[4], c[5]};
    if (a->ElemSize < 0 || a->Capacity < 0 || a->Start < 0 || a->Start % 4 || a->ElemSize % 4) return false;
    int64_t bytes = (int64_t)a->Capacity * a->stride();
    if ((int64_t)a->Start + bytes != a->End || !s.holds(a->Start, bytes)) return false;
    return a->Used >= 0 && a->Used <= a->Capacity;
}

ysm_i32* node(const YSeg& s, int32_t p) { return s.i32(p); }  // [0] Next, [1] Prev
// A self-linked node is an empty list if it is a head, otherwise a node on no list; hash_insert
// and hash_linked depend on that meaning.
void self_link(const YSeg& s, int32_t p) { node(s, p)[0] = node(s, p)[1] = p; }

// appends node p to the tail of the list with head h
void append(const YSeg& s, int32_t h, int32_t p) {
    int32_t tail = node(s, h)[1];
    node(s, p)[0] = h;
    node(s, p)[1] = tail;
    node(s, tail)[0] = p;
    node(s, h)[1] = p;
}

void unlink(const YSeg& s, int32_t p) {
    int32_t next = node(s, p)[0], prev = node(s, p)[1];
    node(s, prev)[0] = next;
    node(s, next)[1] = prev;
    self_link(s, p);
}

// a node of the array that may be unlinked: itself and both neighbours are
// nodes of this array that point back at it
bool linkable(const YSeg& s, const Arr& a, int32_t p) {
    // To be checked before unlink, which writes through both neighbour offsets without looking at
    // them; a damaged offset would send those writes elsewhere in the segment.
    if (!a.is_node(p)) return false;
    int32_t next = node(s, p)[0], prev = node(s, p)[1];
    return a.is_node(next) && a.is_node(prev) && node(s, next)[1] == p && node(s, prev)[0] == p;
}

// slot p is on the used list (the walk is bounded by the capacity)
bool on_used_list(const YSeg& s, const Arr& a, int32_t p) {
    int32_t q = node(s, a.used_head())[0];
    // Capacity slots plus the head make Capacity + 1 steps enough for an intact list, while a
    // damaged list that loops without reaching the head still ends.
    for (int32_t i = 0; i <= a.Capacity && a.is_node(q); ++i) {
        if (q == a.used_head()) return false;
        if (q == p) return true;
        q = node(s, q)[0];
    }
    return false;
}

const uint32_t kPrimes[28] = {53u, 97u, 193u, 389u, 769u, 1543u, 3079u, 6151u, 12289u, 24593u,
                              49157u, 98317u, 196613u, 393241u, 786433u, 1572869u, 3145739u,
                              6291469u, 12582917u, 25165843u, 50331653u, 100663319u, 201326611u,
                              402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u};

// control fields of a hash, copied out of the block
struct Hash {
    // Entries and buckets form one run of nodes: n entries, then b bucket heads. With Nodes 200, n
    // 5 and 8-byte nodes, entry 4 is at 232 and bucket 0 at 240.
    int32_t Nodes, End, n, b;
    bool is_link(int32_t p) const { return p >= Nodes && p < End && (p - Nodes) % kNode == 0; }
    int32_t node_at(int32_t k) const { return Nodes + kNode * k; }
    int32_t bucket_at(uint32_t j) const { return Nodes + kNode * (n + (int32_t)j); }
    bool is_bucket(int32_t p) const { return is_link(p) && p >= Nodes + kNode * n; }
};

bool load_hash(const YSeg& s, int32_t control, Hash* h) {
    if (!s.holds(control, YOFFSET_HASH_CONTROL_SIZE) || control % 4) return false;
    ysm_i32* c = s.i32(control);
    *h = Hash{c[0], c[1], c[2], c[3]};
    if (h->n < 0 || h->b <= 0 || h->Nodes < 0 || h->Nodes % 4) return false;
    int64_t bytes = ((int64_t)h->n + h->b) * kNode;
    return (int64_t)h->Nodes + bytes == h->End && s.holds(h->Nodes, bytes);
}

int bad_base(const YSeg& s, int null_code, int minus_one_code) {
    if (!s.base) return YSM_PUSH(null_code, "参数错误: 基地址为空");
    if (s.base == (char*)-1) return YSM_PUSH(minus_one_code, "参数错误: 基地址为-1");
    return 0;
}

uint32_t bucket_of(const Hash& h, const void* key, int length) {
    return yoffset_hash_code(key, length) % (uint32_t)h.b;
}

}  // namespace

namespace yoff {

bool array_valid(const YSeg& s, int32_t control) {
    Arr a;
    return load_arr(s, control, &a);
}

int array_init(const YSeg& s, int32_t control, int32_t start, int32_t elemSize, int32_t capacity,
               int32_t tag) {
    if (int r = bad_base(s, 1, 2)) return r;
    if (capacity < 0) return YSM_PUSH(3, "参数错误: 容量小于 0");
    if (elemSize < 0) return YSM_PUSH(3, "参数错误: 容量小于 0");
    int64_t end = (int64_t)start + (int64_t)capacity * (elemSize + kNode);
    // Either region may come first in the segment, so both overlaps are tested; otherwise writing
    // the slot links could overwrite the control fields.
    if (start >= control && start < control + YOFFSET_ARRAY_CONTROL_SIZE)
        return YSM_PUSH(4, "结构重合: 数组头在控制结构内");
    if (control >= start && control < end) return YSM_PUSH(5, "结构重合: 控制结构在数组内");
    if (!s.holds(control, YOFFSET_ARRAY_CONTROL_SIZE) || !s.holds(start, end - start) || end > INT32_MAX)
        return YSM_PUSH(4, "结构重合: 数组头在控制结构内");
    ysm_i32* c = s.i32(control);
    c[0] = start;
    c[1] = (int32_t)end;
    c[2] = tag;
    c[3] = elemSize;
    c[4] = capacity;
    c[5] = 0;
    Arr a{control, start, (int32_t)end, tag, elemSize, capacity, 0};
    self_link(s, a.free_head());
    self_link(s, a.used_head());
    for (int32_t i = 0; i < capacity; ++i) {
        int32_t p = start + i * a.stride();
        // Tag -1 leaves the slots self-linked and off the free list, as a hash needs for its
        // entries and buckets; array_alloc cannot serve such an array. Other tags queue the slots
        // in index order.
        if (tag == -1)
            self_link(s, p);
        else
            append(s, a.free_head(), p);
    }
    return 0;
}

// Returns the element's offset, or 0 for a full or inconsistent array; 0 cannot be an element
// because a node precedes it. A full array pushes no error.
int32_t array_alloc(const YSeg& s, int32_t control) {
    Arr a;
    if (!load_arr(s, control, &a)) {
        YSM_PUSH(1, "数组状态不一致");
        return 0;
    }
    if (a.Used >= a.Capacity) return 0;
    // Slots leave the free list at its tail, where array_free also puts them, so the last one
    // freed is reused first. A new array with slots at 100, 116 and 132 takes 132 and returns 140,
    // past the 8-byte node.
    int32_t p = node(s, a.free_head())[1];
    if (p == a.free_head() || !a.is_slot(p) || !linkable(s, a, p)) {
        YSM_PUSH(1, "数组状态不一致");
        return 0;
    }
    // Both lists are checked before anything is written, so a damaged array is refused unchanged
    // and no slot gets lost between the lists.
    int32_t tail = node(s, a.used_head())[1];
    if (!a.is_node(tail) || node(s, tail)[0] != a.used_head()) {
        YSM_PUSH(1, "数组状态不一致");
        return 0;
    }
    unlink(s, p);
    append(s, a.used_head(), p);
    s.i32(control)[5] = a.Used + 1;
    memset(s.base + p + kNode, 0, (size_t)a.ElemSize);
    return p + kNode;
}

int array_free(const YSeg& s, int32_t control, int32_t elem) {
    Arr a;
    if (!load_arr(s, control, &a) || a.Used <= 0) return YSM_PUSH(1, "数组状态不一致");
    if (elem < kNode) return YSM_PUSH(2, "偏移太小");
    if (array_index(s, control, elem) < 0) return -3;
    int32_t p = elem - kNode;
    // A free slot also passes linkable, so walking the used list is what catches a second free of
    // the same element. The cost grows with the number of elements in use.
    if (!on_used_list(s, a, p) || !linkable(s, a, p)) return YSM_PUSH(4, "数组元素没有在使用");
    int32_t tail = node(s, a.free_head())[1];
    if (!a.is_node(tail) || node(s, tail)[0] != a.free_head()) return YSM_PUSH(1, "数组状态不一致");
    unlink(s, p);
    append(s, a.free_head(), p);
    s.i32(control)[5] = a.Used - 1;
    return 0;
}

int32_t array_offset(const YSeg& s, int32_t control, int32_t index) {
    Arr a;
    if (!load_arr(s, control, &a)) {
        YSM_PUSH(1, "数组状态不一致");
        return 0;
    }
    if (index < 0) {
        YSM_PUSH(1, "数组索引为负数");
        return 0;
    }
    if (index >= a.Capacity) {
        YSM_PUSH(2, "索引大于数组容量");
        return 0;
    }
    return a.Start + index * a.stride() + kNode;
}

int array_index(const YSeg& s, int32_t control, int32_t elem) {
    Arr a;
    if (!load_arr(s, control, &a)) return YSM_PUSH(4, "数组状态不一致");
    if (elem < a.Start + kNode) return YSM_PUSH(1, "偏移太小");
    if (elem >= a.End) return YSM_PUSH(2, "偏移太大");
    // With Start 100, stride 16 and 8-byte nodes, offset 140 gives rel 32 and index 2, while 144
    // gives 36 and is refused: an offset into the middle of an element is no element.
    int32_t rel = elem - a.Start - kNode;
    if (rel % a.stride()) return YSM_PUSH(3, "偏移和数组不对齐");
    return rel / a.stride();
}

int array_free_count(const YSeg& s, int32_t control) {
    Arr a;
    if (!load_arr(s, control, &a)) return YSM_PUSH(1, "数组状态不一致");
    return a.Capacity - a.Used;
}

// The used list's tail is the element allocated last, so array_last followed by array_prev visits
// newest to oldest. The used head is no slot, so an empty list, or the step past the oldest
// element, yields array_end.
int32_t array_last(const YSeg& s, int32_t control) {
    Arr a;
    if (!load_arr(s, control, &a)) return array_end(control);
    int32_t p = node(s, a.used_head())[1];
    return a.is_slot(p) ? p + kNode : array_end(control);
}

int32_t array_prev(const YSeg& s, int32_t control, int32_t elem) {
    Arr a;
    if (elem < kNode || !load_arr(s, control, &a) || !a.is_slot(elem - kNode)) return array_end(control);
    // This follows whichever list elem is on, so elem must be in use. A loop that frees elements
    // has to fetch the previous one before array_free moves elem to the free list.
    int32_t p = node(s, elem - kNode)[1];
    return a.is_slot(p) ? p + kNode : array_end(control);
}

int hash_init(const YSeg& s, int32_t control, int32_t nodes, int32_t n) {
    if (int r = bad_base(s, 1, 2)) return r;
    if (n < 0) return YSM_PUSH(3, "参数错误: 结点数小于 0");
    int32_t b = yoffset_hash_bucket_count(n);
    int64_t end = (int64_t)nodes + ((int64_t)n + b) * kNode;
    if ((int64_t)control < end && nodes < control + YOFFSET_HASH_CONTROL_SIZE)
        return YSM_PUSH(4, "参数错误: 管理结构与结点存储区重合");
    if (!s.holds(control, YOFFSET_HASH_CONTROL_SIZE) || end > INT32_MAX)
        return YSM_PUSH(4, "参数错误: 管理结构与结点存储区重合");
    // Entries and buckets are two arrays of zero-size elements whose control blocks sit at bytes
    // 16 and 56, behind the four hash fields; those are written once both succeed. Five entries
    // get 53 buckets, 464 bytes with 8-byte nodes.
    if (array_init(s, control + 16, nodes, 0, n, -1) != 0) return YSM_PUSH(5, "结点区初始化失败");
    if (array_init(s, control + 56, nodes + kNode * n, 0, b, -1) != 0) return YSM_PUSH(6, "桶区初始化失败");
    ysm_i32* c = s.i32(control);
    c[0] = nodes;
    c[1] = (int32_t)end;
    c[2] = n;
    c[3] = b;
    return 0;
}

bool hash_valid(const YSeg& s, int32_t control) {
    Hash h;
    return load_hash(s, control, &h);
}

// The key is hashed but not stored: entry k just joins a chain. Equal keys are accepted, and the
// caller must be able to get from k back to the key.
int hash_insert(const YSeg& s, int32_t control, int32_t k, const void* key, int length) {
    if (int r = bad_base(s, 1, 2)) return r;
    Hash h;
    if (!load_hash(s, control, &h)) return YSM_PUSH(2, "参数错误: 基地址为空");
    if (k < 0) return YSM_PUSH(3, "索引为负数");
    if (k >= h.n) return YSM_PUSH(3, "索引溢出");
    int32_t p = h.node_at(k);
    // Only a self-linked entry may join; appending one that is already on a chain would break that
    // chain.
    if (node(s, p)[0] != p || node(s, p)[1] != p) return YSM_PUSH(4, "带加入结点已经在使用");
    int32_t bucket = h.bucket_at(bucket_of(h, key, length));
    int32_t tail = node(s, bucket)[1];
    if (!h.is_link(tail) || node(s, tail)[0] != bucket) return YSM_PUSH(5, "错误: Code上越界");
    append(s, bucket, p);
    return 0;
}

int hash_find(const YSeg& s, int32_t control, const void* key, int length) {
    if (int r = bad_base(s, 2, 3)) return r;
    Hash h;
    if (!load_hash(s, control, &h)) return YSM_PUSH(5, "错误: Code上越界");
    int32_t bucket = h.bucket_at(bucket_of(h, key, length));
    // The newest entry sits at the tail and is returned first. It merely shares the bucket, so the
    // caller has to compare keys and go on with hash_next. -1 means an empty bucket.
    int32_t tail = node(s, bucket)[1];
    if (tail == bucket) return -1;
    if (!h.is_link(tail) || h.is_bucket(tail)) return YSM_PUSH(5, "错误: Code上越界");
    return (tail - h.Nodes) / kNode;
}

int hash_next(const YSeg& s, int32_t control, int32_t k) {
    Hash h;
    if (!s.base || s.base == (char*)-1 || !load_hash(s, control, &h)) return YSM_PUSH(4, "参数错误: 前一个迭代器指针越界");
    if (k < 0) return YSM_PUSH(4, "参数错误: 前一个迭代器指针越界");
    if (k >= h.n) return YSM_PUSH(5, "参数错误: 前一个迭代器指针越界");
    int32_t self = h.node_at(k);
    int32_t p = node(s, self)[1];
    if (p < h.Nodes) return YSM_PUSH(6, "结点下越界");
    if (!h.is_link(p)) return YSM_PUSH(7, "结点上越界");
    if (p == self || h.is_bucket(p)) return -1;
    return (p - h.Nodes) / kNode;
}

// Gives 1 for an entry on a chain, 0 for a self-linked one and -1 for an unusable hash or index,
// so the result is no plain truth value.
int hash_linked(const YSeg& s, int32_t control, int32_t k) {
    Hash h;
    if (!s.base || s.base == (char*)-1 || !load_hash(s, control, &h) || k < 0 || k >= h.n) return -1;
    int32_t p = h.node_at(k);
    return node(s, p)[0] != p ? 1 : 0;
}

int hash_remove(const YSeg& s, int32_t control, int32_t k) {
    Hash h;
    if (!s.base || s.base == (char*)-1 || !load_hash(s, control, &h)) return YSM_PUSH(2, "参数错误: 基地址为空");
    if (k < 0) return YSM_PUSH(3, "参数错误: 索引为负数");
    if (k >= h.n) return YSM_PUSH(4, "参数错误: 索引越界");
    int32_t p = h.node_at(k);
    // Removal works from the entry's own links and needs no key. A caller walking a chain must
    // take hash_next first, since unlink leaves the entry pointing at itself and the walk would
    // stop there.
    int32_t next = node(s, p)[0], prev = node(s, p)[1];
    if (next == p) return YSM_PUSH(5, "结点是空值，不可删除");
    if (prev < h.Nodes) return YSM_PUSH(6, "前一结点下越界");
    if (next < h.Nodes) return YSM_PUSH(7, "后一结点下越界");
    if (!h.is_link(prev) || node(s, prev)[0] != p) return YSM_PUSH(8, "前一结点上越界");
    if (!h.is_link(next) || node(s, next)[1] != p) return YSM_PUSH(9, "后一结点上越界");
    unlink(s, p);
    return 0;
}

ArrayView::ArrayView(const YSeg& s, int32_t control) {
    Arr a;
    if (!load_arr(s, control, &a)) return;
    start_ = a.Start;
    stride_ = a.stride();
    capacity_ = a.Capacity;
}

Chain::Chain(const YSeg& s, int32_t control, const void* key, int length) : s_(s) {
    Hash h;
    if (!s.base || s.base == (char*)-1 || !load_hash(s, control, &h)) {
        k_ = -2;
        return;
    }
    nodes_ = h.Nodes;
    end_ = h.End;
    n_ = h.n;
    take(::node(s, h.bucket_at(bucket_of(h, key, length)))[1]);
}

}  // namespace yoff

extern "C" {

int yoffset_array_size(int elemSize, int capacity) {
    if (capacity < 0) return YSM_PUSH(1, "参数错误: 容量为负数");
    int64_t n = (int64_t)capacity * ((int64_t)elemSize + kNode);
    return n > INT32_MAX ? -1 : (int)n;
}

// The C entry points receive a bare address and no segment size, so the caller must make sure that
// base covers the control block and the slots.
int yoffset_array_init(void* base, int control, int start, int elemSize, int capacity, int tag) {
    return yoff::array_init(ysm_unbounded(base), control, start, elemSize, capacity, tag);
}
int yoffset_array_alloc(void* base, int control) { return yoff::array_alloc(ysm_unbounded(base), control); }
int yoffset_array_free(void* base, int control, int elem) {
    return yoff::array_free(ysm_unbounded(base), control, elem);
}
int yoffset_array_offset(void* base, int control, int index) {
    return yoff::array_offset(ysm_unbounded(base), control, index);
}
void* yoffset_array_at(void* base, int control, int index) {
    int off = yoffset_array_offset(base, control, index);
    return off ? (char*)base + off : nullptr;
}
int yoffset_array_index(void* base, int control, int elem) {
    return yoff::array_index(ysm_unbounded(base), control, elem);
}
int yoffset_array_free_count(void* base, int control) {
    return yoff::array_free_count(ysm_unbounded(base), control);
}
int yoffset_array_last(void* base, int control) { return yoff::array_last(ysm_unbounded(base), control); }
int yoffset_array_prev(void* base, int control, int elem) {
    return yoff::array_prev(ysm_unbounded(base), control, elem);
}
int yoffset_array_end(void* base, int control) {
    (void)base;
    return yoff::array_end(control);
}

uint32_t yoffset_hash_code(const void* key, int length) {
    const signed char* p = (const signed char*)key;
    if (!p) return 0;
    // A length of 0 or less asks for the key to be measured as text, so binary keys need their
    // real length.
    if (length <= 0) length = (int)ysm_text_length((const char*)p);
    // h = h x 5 + c per byte; sixteen bytes a step (5^16 = 2264035265 in 32
    // bits) as four groups of four, each group summed exactly in 32 bits
    uint32_t h = 0;
    int i = 0;
#ifdef __SSE2__
    // Powers of 5 for the four bytes of a group. A group's sum is at most 128 x 156 = 19968 in
    // magnitude, well inside 32 bits.
    const __m128i weights = _mm_setr_epi16(125, 25, 5, 1, 125, 25, 5, 1);
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
        __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
        __m128 a = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, sign), weights));
        __m128 b = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, sign), weights));
        __m128i g = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                  _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        uint32_t g0 = (uint32_t)_mm_cvtsi128_si32(g);
        uint32_t g1 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(g, 1));
        uint32_t g2 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(g, 2));
        uint32_t g3 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(g, 3));
        h = h * 2264035265u + g0 * 244140625u + g1 * 390625u + g2 * 625u + g3;
    }
#endif
    for (; i + 8 <= length; i += 8) {
        // Yields the same value as the byte loop, as the wider step does, so builds with and
        // without SSE2 find a key in the same bucket of a shared hash.
        uint32_t a = (uint32_t)(int32_t)p[i] * 78125u + (uint32_t)(int32_t)p[i + 1] * 15625u +
                     (uint32_t)(int32_t)p[i + 2] * 3125u + (uint32_t)(int32_t)p[i + 3] * 625u;
        uint32_t b = (uint32_t)(int32_t)p[i + 4] * 125u + (uint32_t)(int32_t)p[i + 5] * 25u +
                     (uint32_t)(int32_t)p[i + 6] * 5u + (uint32_t)(int32_t)p[i + 7];
        h = h * 390625u + a + b;
    }
    for (; i < length; ++i) h = h * 5u + (uint32_t)(int32_t)p[i];
    // |h| of the 32-bit value; the most negative value stays 0x80000000
    return (int32_t)h < 0 ? 0u - h : h;
}

int yoffset_hash_bucket_count(int nodes) {
    // Keeps entries at about 70% of the buckets or fewer: 37 nodes give threshold 52 and 53
    // buckets, 38 give 54 and 97.
    int64_t threshold = (int64_t)nodes * 10 / 7;
    // The cast turns the last two primes negative, so they are passed over. Above 1610612741 the
    // threshold itself is used, capped to int32.
    for (uint32_t p : kPrimes)
        if ((int64_t)(int32_t)p >= threshold) return (int32_t)p;
    return threshold > INT32_MAX ? INT32_MAX : (int)threshold;
}

int yoffset_hash_size(int nodes) {
    if (nodes < 0) {
        YSM_PUSH(1, "结点数为负数");
        return 0;
    }
    // Even 0 nodes need 53 bucket heads, 424 bytes with 8-byte nodes. Overflow gives 0 here, where
    // yoffset_array_size gives -1.
    int64_t n = ((int64_t)nodes + yoffset_hash_bucket_count(nodes)) * kNode;
    return n > INT32_MAX ? 0 : (int)n;
}

int yoffset_hash_init(void* base, int control, int nodes, int n) {
    return yoff::hash_init(ysm_unbounded(base), control, nodes, n);
}
int yoffset_hash_insert(void* base, int control, int k, const void* key, int length) {
    return yoff::hash_insert(ysm_unbounded(base), control, k, key, length);
}
int yoffset_hash_find(void* base, int control, const void* key, int length) {
    return yoff::hash_find(ysm_unbounded(base), control, key, length);
}
int yoffset_hash_next(void* base, int control, int k) { return yoff::hash_next(ysm_unbounded(base), control, k); }
int yoffset_hash_remove(void* base, int control, int k) {
    return yoff::hash_remove(ysm_unbounded(base), control, k);
}

int yoffset_align_page(int size) {
    int page = yos_getpagesize();
    // With 4096-byte pages 4097 becomes 8192 and 0 stays 0. The sum is taken in 64 bits, so a size
    // near INT32_MAX ends as -1 and does not wrap.
    if (page <= 0) page = 4096;
    int64_t r = ((int64_t)size + page - 1) / page * page;
    return r > INT32_MAX ? -1 : (int)r;
}

}  // extern "C"
