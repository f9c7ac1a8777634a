// The offset containers on a bounded block: every control field and link read
// from the block is checked against the block's size and the container's own
// control before it is used, so a damaged or hostile block makes a call fail
// but never makes it touch memory outside the block.
#ifndef LW_YMNG_YOFFSET_SEG_H
#define LW_YMNG_YOFFSET_SEG_H

#include "ymng/ysm_internal.h"

namespace yoff {

int array_init(const YSeg& s, int32_t control, int32_t start, int32_t elemSize, int32_t capacity,
               int32_t tag);
int32_t array_alloc(const YSeg& s, int32_t control);
int array_free(const YSeg& s, int32_t control, int32_t elem);
int32_t array_offset(const YSeg& s, int32_t control, int32_t index);
int array_index(const YSeg& s, int32_t control, int32_t elem);
int array_free_count(const YSeg& s, int32_t control);
int32_t array_last(const YSeg& s, int32_t control);
int32_t array_prev(const YSeg& s, int32_t control, int32_t elem);
inline int32_t array_end(int32_t control) { return control + 40; }
// the control is usable: fields consistent and storage inside the block
bool array_valid(const YSeg& s, int32_t control);

int hash_init(const YSeg& s, int32_t control, int32_t nodes, int32_t n);
int hash_insert(const YSeg& s, int32_t control, int32_t k, const void* key, int length);
int hash_find(const YSeg& s, int32_t control, const void* key, int length);
int hash_next(const YSeg& s, int32_t control, int32_t k);
int hash_remove(const YSeg& s, int32_t control, int32_t k);
// node k is linked into a chain (0 no, 1 yes, negative on a bad control or k)
int hash_linked(const YSeg& s, int32_t control, int32_t k);
bool hash_valid(const YSeg& s, int32_t control);

// The element offsets of an array whose control was checked once.
class ArrayView {
 public:
    ArrayView(const YSeg& s, int32_t control);
    bool ok() const { return capacity_ >= 0; }
    int32_t capacity() const { return capacity_; }
    // the element offset of slot i, 0 out of range
    int32_t element(int32_t i) const { return i >= 0 && i < capacity_ ? start_ + i * stride_ + 8 : 0; }

 private:
    int32_t start_ = 0, stride_ = 0, capacity_ = -1;
};

// One bucket chain walked newest first on a control checked once; the walk
// ends after as many steps as there are nodes.  The link of each node is
// fetched ahead while the caller looks at the node's row.
class Chain {
 public:
    // length 0: the key runs to its NUL
    Chain(const YSeg& s, int32_t control, const void* key, int length);
    int node() const { return k_; }  // -1 at the end, below -1 on a bad link
    void next() {
        if (k_ >= 0) take(s_.i32(nodes_ + 8 * k_)[1]);
    }

 private:
    const YSeg& s_;
    int32_t nodes_ = 0, end_ = 0, n_ = 0, steps_ = 0;
    int k_ = -1;
    void take(int32_t link) {
        if (link < nodes_ || link >= end_ || (link - nodes_) % 8) {
            k_ = -5;
            return;
        }
        int k = (link - nodes_) / 8;
        // a bucket head ends the chain; so does a node that points to itself
        k_ = (k >= n_ || k == k_ || ++steps_ > n_) ? -1 : k;
        if (k_ >= 0) __builtin_prefetch(s_.base + link);
    }
};

}  // namespace yoff

#endif
