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
int32_t hash_node_count(const YSeg& s, int32_t control);

}  // namespace yoff

#endif
