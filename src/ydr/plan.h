// Decoding plans: for every meta of an image that the loader made, the facts
// the decoder would otherwise derive from each entry on every call (which
// entries are one plain scalar, their widths and host offsets, the plans of
// sub-metas, the host size of each meta). A plan is made when the loader
// hands out an image and dropped when the image is freed or rewritten
// through this library, and it is only found for the image it was made for:
// an image in a caller's own memory, a copy, an embedded image or one freed
// since is always decoded from its bytes.
#ifndef LW_YDR_PLAN_H
#define LW_YDR_PLAN_H

#include "ydr/ydr_internal.h"

namespace ydr_plan {

enum : uint8_t {
    kGeneral = 0,  // decoded from the entry itself
    kValue = 1,    // one plain scalar of `width` bytes on the wire and in the host
    kFlat = 2,     // one record of a struct that is a single run of plain scalars
    kArray = 3,    // scalars of `width` bytes on both sides, counted by the entry (no reference)
};

struct Meta;

struct Step {
    const YDREntry* e;
    int32_t hoff;
    int32_t version;
    uint8_t op;
    uint8_t width;
    bool sized;       // a struct entry whose sizeinfo gives its elements' size
    // kValue: the run of plain scalars that starts here (this one included)
    uint16_t run;          // number of entries
    uint32_t run_net;      // their network bytes
    uint32_t run_hend;     // end of the last host byte they reach, from the record's start
    int32_t run_version;   // the highest version among them
    const Meta* sub;  // struct and union entries: the plan of the sub-meta
};

struct Meta {
    const YDRMeta* meta;
    const Step* steps;    // one per entry
    uint32_t stride;      // host size of a record of the meta
    int32_t entries;
    bool is_union;
    bool plain;           // no size field and no version indicator of its own
    int32_t min_version;  // nested records of older versions are refused
    // unions: the member chosen for each selector value from select_lo on
    // (-1 none), select_count values; outside them no member's range holds
    // the value and the choice is select_other
    const int32_t* select;
    int32_t select_lo;
    uint32_t select_count;
    int32_t select_other;
};

// the member of a union chosen for selector value v (as ydr_select_member)
inline int select_member(const Meta* u, int32_t v) {
    if (!u->select) return ydr_select_member(u->meta, v);
    uint32_t d = (uint32_t)v - (uint32_t)u->select_lo;
    return d < u->select_count ? u->select[d] : u->select_other;
}

// the plan of a meta of a loaded image, or null
const Meta* find(const YDRMeta* m);

// a new image of the loader, not yet handed out: make its plan (none when
// memory is short or the table of plans is full)
void attach(const YDRMetalib* lib);

// the image at `block` is freed or about to be rewritten: forget its plan
void drop(const void* block);

}  // namespace ydr_plan

#endif
