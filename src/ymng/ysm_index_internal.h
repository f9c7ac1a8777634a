// Registry-internal access to an attached index on its checked block.
#ifndef LW_YMNG_YSM_INDEX_INTERNAL_H
#define LW_YMNG_YSM_INDEX_INTERNAL_H

#include "ymng/ysm_index.h"
#include "ymng/ysm_internal.h"
#include "ymng/ysm_shm_internal.h"

namespace ysmi {

const int32_t kMetaCtl = 28, kDataCtl = 68, kHashCtl = 108;
const int kMetaSlots = 5, kDataSlots = 6;  // key slots a row of each kind uses

inline int32_t control_of(int kind) { return kind == YSM_KIND_META ? kMetaCtl : kDataCtl; }
inline int row_size(int kind) { return kind == YSM_KIND_META ? (int)sizeof(YSMMetaRow) : (int)sizeof(YSMDataRow); }

// the checked block of an attached index (size 0 when base is not attached)
YSeg seg_of(void* base);
// the row's address, null (with a record) when out of range
char* row_at(const YSeg& s, int kind, int row);
// the row number of a row address, -1
int row_index(const YSeg& s, int kind, const void* row);
// a complete row (its Valid mark set)
bool row_valid(const void* row);
void set_valid(void* row, bool valid);
// node of (kind, row, slot), -1 out of bounds; and back
int node_of(int kind, int row, int slot);
bool node_info(int node, int* kind, int* row, int* slot);
// the node numbering of the configuration, taken once for many nodes
struct NodeMap {
    int32_t metas, meta_keys, data_keys, datas;  // datas: data nodes
    NodeMap();
    // the row of node when it stands for slot 0 of a row of kind, else -1
    int slot0_row(int node, int kind) const {
        int j = node, keys = meta_keys, count = metas;
        if (kind == YSM_KIND_DATA) j -= metas, keys = data_keys, count = datas;
        if (j < 0 || j >= count) return -1;
        if ((keys & (keys - 1)) == 0) return (j & (keys - 1)) ? -1 : j >> __builtin_ctz((unsigned)keys);
        return j % keys ? -1 : j / keys;
    }
};
int alloc_row(const YSeg& s, int kind);
int free_row(const YSeg& s, int kind, int row);
// takes every key of the row out of the hash; 0 or -2
int remove_keys(const YSeg& s, int kind, int row);
// the used rows of a kind, newest first: calls f(row number, row address)
// until it returns false; the walk is bounded by the capacity
template <class F>
void each_row(const YSeg& s, int kind, F f);
void* head_at(void* row, int flags);

// The lock that serialises the registry's writers across processes.  When
// the previous owner died holding it, the rows it left half-made are
// reclaimed before the guard returns.
class Guard {
 public:
    explicit Guard(const YSeg* index);
    ~Guard();
    bool held() const { return state_ >= 0; }
    bool abandoned() const { return state_ == 1; }

 private:
    YSMLock lock_;
    int state_ = -1;
};
// reclaims rows without their Valid mark (only safe under the Guard)
int sweep(const YSeg& s);

}  // namespace ysmi

#include "ymng/yoffset_seg.h"

template <class F>
void ysmi::each_row(const YSeg& s, int kind, F f) {
    int32_t ctl = control_of(kind);
    if (!yoff::array_valid(s, ctl)) return;
    int32_t capacity = s.i32(ctl)[4];
    int32_t end = yoff::array_end(ctl);
    int32_t e = yoff::array_last(s, ctl);
    for (int32_t i = 0; e != end && i < capacity; ++i) {
        int row = yoff::array_index(s, ctl, e);
        if (row < 0) return;
        int32_t prev = yoff::array_prev(s, ctl, e);
        if (!f(row, s.base + e)) return;
        e = prev;
    }
}

#endif
