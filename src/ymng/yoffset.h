/*
 * yoffset: containers that hold offsets, never pointers, so that they work in
 * a block of memory that every process maps at a different address.
 *
 * yoffset_array: a fixed-capacity array of equal elements with a free list
 * and a used list.  yoffset_hash: a chained hash of a fixed number of nodes;
 * it maps a key to a bucket only, and the caller compares what it finds.
 * Both place a control block at one offset from the base and their storage
 * at another.  Offsets are bytes from the base; all fields are int32 in host
 * order.  Failures push one record onto the registry's error stack.
 */
#ifndef LW_YMNG_YOFFSET_H
#define LW_YMNG_YOFFSET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YOFFSET_ARRAY_CONTROL_SIZE 40
#define YOFFSET_HASH_CONTROL_SIZE 96
#define YOFFSET_NODE_SIZE 8

/* ---- array ---- */
int yoffset_array_size(int elemSize, int capacity); /* capacity x (elemSize + 8); -1 */
/* tag -1: bare list nodes, no free list; 0 or -1 .. -5 */
int yoffset_array_init(void* base, int control, int start, int elemSize, int capacity, int tag);
/* the offset of a cleared element (highest free slot first, then the one
 * freed last); 0 when full or inconsistent */
int yoffset_array_alloc(void* base, int control);
int yoffset_array_free(void* base, int control, int elemOffset); /* 0 or negative */
int yoffset_array_offset(void* base, int control, int index);    /* 0 on failure */
void* yoffset_array_at(void* base, int control, int index);      /* null on failure */
int yoffset_array_index(void* base, int control, int elemOffset);
int yoffset_array_free_count(void* base, int control);
/* used list, newest first: for (e = last; e != end; e = prev (e)) */
int yoffset_array_last(void* base, int control);
int yoffset_array_prev(void* base, int control, int elemOffset);
int yoffset_array_end(void* base, int control);

/* ---- hash ---- */
uint32_t yoffset_hash_code(const void* key, int length); /* length 0: up to the NUL */
int yoffset_hash_bucket_count(int nodes);
int yoffset_hash_size(int nodes); /* (nodes + buckets) x 8; 0 for a negative count */
int yoffset_hash_init(void* base, int control, int nodesOffset, int nodes);
int yoffset_hash_insert(void* base, int control, int node, const void* key, int length);
/* the newest node of the key's bucket, -1 when empty */
int yoffset_hash_find(void* base, int control, const void* key, int length);
/* the next older node of the chain, -1 at its end */
int yoffset_hash_next(void* base, int control, int node);
int yoffset_hash_remove(void* base, int control, int node);

/* size raised to a multiple of the system page size */
int yoffset_align_page(int size);

#ifdef __cplusplus
}
#endif

#endif
