// The registry's configuration, index segment, rows and registered blocks.
#include "ymng/ysm_index.h"

#include <errno.h>

#include <vector>

#include "ymng/yoffset.h"
#include "ymng/ysm_index_internal.h"
#include "ymng/ysm_shm.h"

// Lays out one index segment as a head followed by page-aligned areas for meta rows, data rows and
// hash nodes, and manages the rows and the separate shared blocks they describe. A process-wide
// configuration supplies the sizes, and checking an existing index replaces its counts with those
// found there. ysm_index_at maps the segment, checks it and initialises it while its magic is
// zero. A row comes from alloc_row, ysm_head_init gives it a block, and head_at maps that block
// after comparing both heads. Rows without the valid mark count as half made, and sweep reclaims
// them.
#define YSM_UNIT "ysm_index"

// These sizes are part of the shared format: ysm_index_check compares the row sizes with those
// stored in the array controls, so a changed row makes existing segments fail.
static_assert(sizeof(YSMMetaFields) == 444, "meta fields");
static_assert(sizeof(YSMDataFields) == 496, "data fields");
static_assert(sizeof(YSMRowHead) == 20, "row head");
static_assert(sizeof(YSMMetaRow) == 468, "meta row");
static_assert(sizeof(YSMDataRow) == 964, "data row");

namespace {

const int32_t kVersion = 1;
// A block starts with a copy of its row, at most 964 bytes for a data row, so the kind and the
// magic sit right behind it.
const int32_t kTypeAt = 964, kMagicAt = 968;

struct Conf {
    YSMConf c{YSM_MAGIC, 8, 3000, 8, 10000, 0, 0, 0, 0, 0};
    // Set while the derived counts and offsets are still to be computed; conf() does that on the
    // next access.
    bool dirty = true;
};
Conf g_conf;

// The three controls lie inside the head, at bytes 28, 68 and 108, which ends it at 204.
struct IndexHead {
    int32_t Magic;
    int32_t Reserved[3];
    int32_t CheckSum, Version, HeadSize;
    char MetaCtl[40], DataCtl[40], HashCtl[96];
};
static_assert(sizeof(IndexHead) == YSM_INDEX_HEAD_SIZE, "index header");

// Works in 64 bits so that layout can compare totals beyond the int32 range. With 4096-byte pages,
// 204 becomes 4096 and 4096 stays as it is.
int64_t aligned(int64_t n) {
    int page = yoffset_align_page(1);
    return (n + page - 1) / page * page;
}

// the layout of a configuration; false when it does not fit in 2 GiB
bool layout(YSMConf* c) {
    // One hash node exists for each key slot of each row. The defaults give 8 x 3000 + 8 x 10000 =
    // 104000 nodes.
    int64_t nodes = (int64_t)c->MetaKeys * c->MaxMetas + (int64_t)c->DataKeys * c->MaxDatas;
    if (nodes > 0x7FFFFFF) return false;
    int64_t meta = aligned(YSM_INDEX_HEAD_SIZE);
    // The extra 8 bytes per row are its list node. With 4096-byte pages and the defaults, 3000 x
    // 476 = 1428000 bytes round up to 1429504, so the data area starts at 1433600.
    int64_t data = meta + aligned((int64_t)c->MaxMetas * (sizeof(YSMMetaRow) + 8));
    int64_t hash = data + aligned((int64_t)c->MaxDatas * (sizeof(YSMDataRow) + 8));
    int64_t total = hash + aligned((nodes + yoffset_hash_bucket_count((int)nodes)) * 8);
    if (total > 0x7FFFFFFF - YSM_SHM_HEAD_SIZE) return false;
    // The results are stored only after both limits hold, so a false return leaves the
    // configuration as it was.
    c->HashNodes = (int32_t)nodes;
    c->MetaOffset = (int32_t)meta;
    c->DataOffset = (int32_t)data;
    c->HashOffset = (int32_t)hash;
    c->TotalSize = (int32_t)total;
    return true;
}

// Returns the live settings, not a copy: ysm_conf_set_keys and ysm_index_check overwrite the same
// object, so values read through the reference can change after those calls.
YSMConf& conf() {
    if (g_conf.dirty) {
        layout(&g_conf.c);
        g_conf.dirty = false;
    }
    return g_conf.c;
}

IndexHead* head_of(const YSeg& s) { return (IndexHead*)s.base; }

// Null and -1 get separate codes because -1 is the result of a failed shared memory attach.
int base_error(const void* base, const char* null_text, const char* minus_text, int null_code, int minus_code) {
    if (!base) return YSM_PUSH(null_code, "%s", null_text);
    if (base == (void*)-1) return YSM_PUSH(minus_code, "%s", minus_text);
    return 0;
}

int keys_of(int kind) { return kind == YSM_KIND_META ? conf().MetaKeys : conf().DataKeys; }
int rows_of(int kind) { return kind == YSM_KIND_META ? conf().MaxMetas : conf().MaxDatas; }

}  // namespace

namespace ysmi {

YSeg seg_of(void* base) {
    // Size 0 for a null or -1 base makes the containers' bounds checks fail before the base is
    // used.
    uint32_t size = (base && base != (void*)-1) ? ysm_shm_attached_size(base) : 0;
    return YSeg{(char*)base, size};
}

char* row_at(const YSeg& s, int kind, int row) {
    int32_t off = yoff::array_offset(s, control_of(kind), row);
    return off ? s.base + off : nullptr;
}

int row_index(const YSeg& s, int kind, const void* row) {
    // The difference stays 64 bits wide until it is range checked; narrowing it first could turn a
    // foreign pointer into a plausible offset.
    int64_t off = (const char*)row - s.base;
    if (off <= 0 || off > (int64_t)s.size) return -1;
    return yoff::array_index(s, control_of(kind), (int32_t)off);
}

// The acquire load pairs with the release store in set_valid: whoever sees the mark also sees the
// fields written before it. Data rows go through the same cast, so Valid must lie at the same
// offset in both row types.
bool row_valid(const void* row) { return __atomic_load_n(&((const YSMMetaRow*)row)->Valid, __ATOMIC_ACQUIRE) == YSM_MAGIC; }

void set_valid(void* row, bool valid) {
    __atomic_store_n(&((YSMMetaRow*)row)->Valid, valid ? YSM_MAGIC : 0, __ATOMIC_RELEASE);
}

// Node numbers follow from position, metas first, so no table is stored. With the defaults, meta
// row 2 slot 3 is node 19 and data row 2 slot 3 is 24000 + 19 = 24019. Changing a count renumbers
// nodes, so processes sharing an index must agree on the counts.
int node_of(int kind, int row, int slot) {
    YSMConf& c = conf();
    if (kind == YSM_KIND_META && row >= 0 && row < c.MaxMetas && slot >= 0 && slot < c.MetaKeys)
        return row * c.MetaKeys + slot;
    if (kind == YSM_KIND_DATA && row >= 0 && row < c.MaxDatas && slot >= 0 && slot < c.DataKeys)
        return c.MaxMetas * c.MetaKeys + row * c.DataKeys + slot;
    return -1;
}

// row and slot of a node number within one kind
inline void split(int j, int keys, int* row, int* slot) {
    // For a power of two, shift and mask replace the division: with 8 keys, 19 gives row 2 and
    // slot 3. keys must be above zero, since zero also passes this test and __builtin_ctz(0) is
    // undefined.
    if ((keys & (keys - 1)) == 0) {
        *row = j >> __builtin_ctz((unsigned)keys);
        *slot = j & (keys - 1);
    } else {
        *row = j / keys;
        *slot = j % keys;
    }
}

// The inverse of node_of: with the defaults, 24019 - 24000 = 19 leads to data row 2, slot 3. On
// false the outputs are left untouched.
bool node_info(int node, int* kind, int* row, int* slot) {
    YSMConf& c = conf();
    if (node < 0) return false;
    int metas = c.MaxMetas * c.MetaKeys;
    if (node < metas) {
        *kind = YSM_KIND_META;
        split(node, c.MetaKeys, row, slot);
        return true;
    }
    int j = node - metas;
    if (j >= c.MaxDatas * c.DataKeys) return false;
    *kind = YSM_KIND_DATA;
    split(j, c.DataKeys, row, slot);
    return true;
}

// Copies the counts, so a map built before ysm_index_check adopts other counts keeps the old
// numbering.
NodeMap::NodeMap() {
    YSMConf& c = conf();
    metas = c.MaxMetas * c.MetaKeys;
    meta_keys = c.MetaKeys;
    data_keys = c.DataKeys;
    datas = c.MaxDatas * c.DataKeys;
}

// The row comes back cleared and therefore without the valid mark. A sweep would reclaim it in
// that state, so the mark should be set only once the row is complete.
int alloc_row(const YSeg& s, int kind) {
    if (kind != YSM_KIND_META && kind != YSM_KIND_DATA) return YSM_PUSH(2, "错误的类型(%d)", kind);
    int32_t ctl = control_of(kind);
    int32_t off = yoff::array_alloc(s, ctl);
    if (off == 0) return YSM_PUSH(2, "Meta: yoffset_array_alloc 失败");
    return yoff::array_index(s, ctl, off);
}

int free_row(const YSeg& s, int kind, int row) {
    if (kind != YSM_KIND_META && kind != YSM_KIND_DATA) return YSM_PUSH(2, "错误的类型(%d)", kind);
    int32_t ctl = control_of(kind);
    // The limit is the capacity in the segment's own control, which may be read only after
    // array_valid has accepted it.
    if (!yoff::array_valid(s, ctl) || row < 0 || row >= s.i32(ctl)[4]) return YSM_PUSH(3, "行越界");
    char* r = row_at(s, kind, row);
    // The mark goes first, so readers that test row_valid refuse the row before its slot can be
    // handed out again.
    set_valid(r, false);
    return yoff::array_free(s, ctl, (int32_t)(r - s.base)) == 0 ? 0 : YSM_PUSH(3, "行越界");
}

// Run this before free_row; otherwise a chain would still lead to the slot after another row has
// taken it. Key slots that were never linked are skipped.
int remove_keys(const YSeg& s, int kind, int row) {
    for (int slot = 0; slot < keys_of(kind); ++slot) {
        int node = node_of(kind, row, slot);
        if (node < 0) return YSM_PUSH(1, "索引越界");
        int linked = yoff::hash_linked(s, kHashCtl, node);
        if (linked < 0) return YSM_PUSH(1, "索引越界");
        if (linked && yoff::hash_remove(s, kHashCtl, node) != 0) return YSM_PUSH(2, "hash结点删除失败");
    }
    return 0;
}

Guard::Guard(const YSeg* index) {
    int opened = ysm_lock_open(&lock_, conf().IndexKey);
    if (opened < 0) return;
    state_ = ysm_lock_acquire(&lock_);
    // a lock made just now had no other holder: no writer is at work anywhere
    if (state_ == 0 && opened == 1) state_ = 1;
    // In state 1 no live writer can own an unmarked row, so reclaiming is allowed. A caller
    // without a mapped index passes null and sweeps later, as ysm_index_at does.
    if (state_ == 1 && index) sweep(*index);
}

Guard::~Guard() {
    if (state_ >= 0) ysm_lock_release(&lock_);
    ysm_lock_close(&lock_);
}

// Call this only when no writer is at work, because a row still being filled looks just like an
// abandoned one.
int sweep(const YSeg& s) {
    int reclaimed = 0;
    for (int kind : {YSM_KIND_META, YSM_KIND_DATA}) {
        // Rows are collected first and freed afterwards, so that the lists do not change while
        // each_row is walking.
        std::vector<int> half_made;
        each_row(s, kind, [&](int row, char* r) {
            if (!row_valid(r)) half_made.push_back(row);
            return true;
        });
        for (int row : half_made) {
            char* r = row_at(s, kind, row);
            remove_keys(s, kind, row);
            YSMRowHead* h = (YSMRowHead*)r;
            // A cleared row has ShmId 0 and a destroyed one -1; neither names a block of its own,
            // so only a positive id under our key is removed.
            if (h->ShmId > 0 && h->IndexKey == conf().IndexKey) ysm_head_destroy(r);
            if (free_row(s, kind, row) == 0) ++reclaimed;
        }
    }
    return reclaimed;
}

void* head_at(void* row, int flags) {
    YSMRowHead* h = (YSMRowHead*)row;
    if (!h) {
        YSM_PUSH(3, "参数错误: 空尺寸");
        return nullptr;
    }
    // The row is in shared memory, so the checks and the attach work on one private copy that
    // another process cannot change in between.
    YSMRowHead rh = *h;
    if (rh.Size <= 0 || rh.Size > 0x7FFFFFFF - YSM_BLOCK_HEAD_SIZE) {
        YSM_PUSH(3, "参数错误: 空尺寸");
        return nullptr;
    }
    if (rh.IndexKey != conf().IndexKey) {
        YSM_PUSH(4, "Index 不匹配 (%d:%d)", rh.IndexKey, conf().IndexKey);
        return nullptr;
    }
    char* block = rh.ShmId == -1 ? nullptr : (char*)ysm_shmat(rh.ShmId, nullptr, flags & YSM_SHM_RDONLY);
    if (!block || block == (char*)-1) {
        YSM_PUSH(5, "取得共享内存指针错误");
        return nullptr;
    }
    uint32_t room = ysm_shm_attached_size(block);
    // The room is tested first, so the magic and the head are read only from a mapping large
    // enough to hold them.
    if (room < (uint32_t)YSM_BLOCK_HEAD_SIZE + (uint32_t)rh.Size || *(ysm_i32*)(block + kMagicAt) != YSM_MAGIC ||
        ysm_head_check(&rh, block) != 0) {
        ysm_shmdt(block);
        YSM_PUSH(6, "指针与指向的内存不匹配");
        return nullptr;
    }
    // A read-only mapping cannot be written, so such an attach is not counted. ysm_head_dt does
    // not lower the number, which makes Count a running total of writable attaches, not of current
    // users.
    if (!(flags & YSM_SHM_RDONLY)) {
        int32_t n = __atomic_add_fetch((ysm_i32*)block, 1, __ATOMIC_SEQ_CST);
        h->Count = n;
    }
    return block + YSM_BLOCK_HEAD_SIZE;
}

}  // namespace ysmi

extern "C" {

YSMConf* ysm_conf(void) { return &conf(); }

// Zero leaves a setting as it is, and the result is the number of settings changed: from the
// defaults, maxMetas 5000 with zeros elsewhere returns 1. All work is done on a copy, so -1 leaves
// the live configuration alone.
int ysm_conf_set_keys(int key, int metaKeys, int maxMetas, int dataKeys, int maxDatas) {
    if (metaKeys < 0 || maxMetas < 0 || dataKeys < 0 || maxDatas < 0) return -1;
    YSMConf next = conf();
    int changed = 0;
    auto set = [&](int32_t* field, int value) {
        if (value != 0 && value != *field) {
            *field = value;
            ++changed;
        }
    };
    set(&next.IndexKey, key);
    set(&next.MetaKeys, metaKeys);
    set(&next.MaxMetas, maxMetas);
    set(&next.DataKeys, dataKeys);
    set(&next.MaxDatas, maxDatas);
    if (next.MetaKeys < ysmi::kMetaSlots || next.MetaKeys > YSM_MAX_KEYS || next.DataKeys < ysmi::kDataSlots ||
        next.DataKeys > YSM_MAX_KEYS || !layout(&next))
        return -1;
    g_conf.c = next;
    g_conf.dirty = false;
    return changed;
}

int ysm_conf_set(int key, int maxMetas, int maxDatas) { return ysm_conf_set_keys(key, 0, maxMetas, 0, maxDatas); }

int ysm_index_layout(void) {
    g_conf.dirty = true;
    return conf().TotalSize;
}

int ysm_index_create(void) {
    YSMConf& c = conf();
    int id = ysm_shmget(c.IndexKey, c.TotalSize, 0x7B0);
    if (id == -1) YSM_PUSH(1, "shmget 失败");
    return id;
}

int ysm_index_id(void) {
    int id = ysm_shmget(conf().IndexKey, conf().TotalSize, 0);
    if (id != -1) return id;
    id = ysm_index_create();
    // another process may have made it in the meantime
    if (id == -1) id = ysm_shmget(conf().IndexKey, conf().TotalSize, 0);
    if (id == -1) YSM_PUSH(2, "ysm_index_create 失败");
    return id;
}

// Covers only three head fields, so row changes never require a new sum.
int ysm_index_checksum(void* base) {
    if (!base || base == (void*)-1) return 0;
    IndexHead* h = (IndexHead*)base;
    return h->Magic ^ h->Version ^ h->HeadSize;
}

int ysm_index_init(void* base) {
    if (int r = base_error(base, "参数错误: 句柄为空", "参数错误: 句柄为-1", 1, 2)) return r;
    YSeg s = ysmi::seg_of(base);
    YSMConf& c = conf();
    if (s.size < (uint32_t)c.TotalSize) return YSM_PUSH(4, "初始化失败: Lib");
    IndexHead* h = head_of(s);
    // While the magic is zero, ysm_index_check answers 1, so an initialisation cut short before
    // the store below is started over by the next ysm_index_at.
    h->Magic = 0;
    // The key count is passed as the array's tag; ysm_index_check reads it back from control field
    // 2.
    if (yoff::array_init(s, ysmi::kMetaCtl, c.MetaOffset, sizeof(YSMMetaRow), c.MaxMetas, c.MetaKeys) != 0)
        return YSM_PUSH(4, "初始化失败: Lib");
    if (yoff::array_init(s, ysmi::kDataCtl, c.DataOffset, sizeof(YSMDataRow), c.MaxDatas, c.DataKeys) != 0)
        return YSM_PUSH(5, "初始化失败: Uri");
    if (yoff::hash_init(s, ysmi::kHashCtl, c.HashOffset, c.HashNodes) != 0) return YSM_PUSH(6, "初始化失败: Hash");
    memset(h->Reserved, 0, sizeof h->Reserved);
    h->Version = kVersion;
    h->HeadSize = YSM_INDEX_HEAD_SIZE;
    // Published after the containers are complete, and before the checksum because the sum
    // includes the magic.
    __atomic_store_n(&h->Magic, YSM_MAGIC, __ATOMIC_RELEASE);
    h->CheckSum = ysm_index_checksum(base);
    return 0;
}

int ysm_index_check(void* base) {
    if (int r = base_error(base, "参数错误: 句柄为空", "参数错误: 句柄为-1", 1, 2)) return r;
    YSeg s = ysmi::seg_of(base);
    if (s.size < YSM_INDEX_HEAD_SIZE) return YSM_PUSH(4, "Index 头部数据错误");
    IndexHead* h = head_of(s);
    // A new shared memory segment is zero filled; 1 asks the caller to run ysm_index_init.
    if (h->Magic == 0) return 1;
    if (h->Magic != YSM_MAGIC) return YSM_PUSH(4, "Index 头部数据错误");
    if (h->Version != kVersion) return YSM_PUSH(3, "版本不匹配");
    if (h->HeadSize != YSM_INDEX_HEAD_SIZE || h->CheckSum != ysm_index_checksum(base))
        return YSM_PUSH(4, "Index 头部数据错误");
    // the three parts: consistent, in order, inside the segment
    if (!yoff::array_valid(s, ysmi::kMetaCtl) || !yoff::array_valid(s, ysmi::kDataCtl) ||
        !yoff::hash_valid(s, ysmi::kHashCtl))
        return YSM_PUSH(4, "Index 头部数据错误");
    // In the array controls, fields 0 and 1 bound the storage, 2 is the key count, 3 the row size
    // and 4 the capacity.
    ysm_i32* m = s.i32(ysmi::kMetaCtl);
    ysm_i32* d = s.i32(ysmi::kDataCtl);
    ysm_i32* x = s.i32(ysmi::kHashCtl);
    YSMConf next = conf();
    next.MetaKeys = m[2];
    next.MaxMetas = m[4];
    next.DataKeys = d[2];
    next.MaxDatas = d[4];
    // The areas must follow one another without overlap, and the node count must be what rows and
    // keys imply; otherwise node_of could name nodes the hash does not have.
    bool ok = m[3] == (int32_t)sizeof(YSMMetaRow) && d[3] == (int32_t)sizeof(YSMDataRow) &&
              m[0] >= YSM_INDEX_HEAD_SIZE && d[0] >= m[1] && x[0] >= d[1] && next.MetaKeys >= ysmi::kMetaSlots &&
              next.MetaKeys <= YSM_MAX_KEYS && next.DataKeys >= ysmi::kDataSlots && next.DataKeys <= YSM_MAX_KEYS &&
              layout(&next) && x[2] == next.HashNodes && x[3] == yoffset_hash_bucket_count(x[2]);
    if (!ok) return YSM_PUSH(4, "Index 头部数据错误");
    YSMConf& c = conf();
    // The segment's counts win, so that this process numbers nodes as the others do. IndexKey
    // stays, since next began as a copy of the configuration.
    if (c.MetaKeys != next.MetaKeys || c.MaxMetas != next.MaxMetas || c.DataKeys != next.DataKeys ||
        c.MaxDatas != next.MaxDatas)
        g_conf.c = next;
    return 0;
}

int ysm_index_dt(void* base) {
    if (int r = base_error(base, "参数错误: 空指针", "参数错误: 指针为-1", 1, 2)) return r;
    return ysm_shmdt(base) == 0 ? 0 : YSM_PUSH(3, "参数错误: 空指针");
}

void* ysm_index_at(void) {
    // Held to the end of the call, so that two processes do not initialise the same new segment
    // together. No index is mapped yet, hence the null.
    ysmi::Guard guard(nullptr);
    int id = ysm_index_id();
    if (id == -1) {
        YSM_PUSH(1, "shmget: 返回错误");
        return nullptr;
    }
    void* base = ysm_shmat(id, nullptr, 0);
    if (!base || base == (void*)-1) {
        YSM_PUSH(2, "shmget: 返回错误");
        return nullptr;
    }
    int r = ysm_index_check(base);
    if (r == 1 && ysm_index_init(base) != 0) {
        ysm_shmdt(base);
        YSM_PUSH(3, "Index 初始化失败");
        return nullptr;
    }
    if (r < 0) {
        ysm_shmdt(base);
        YSM_PUSH(3, r == -3 ? "版本不匹配" : "Index 头部数据错误");
        return nullptr;
    }
    // The sweep waits until here because its row and node arithmetic needs the counts adopted by
    // the check.
    if (guard.abandoned()) ysmi::sweep(ysmi::seg_of(base));
    return base;
}

int ysm_base_map(YSMNodeMap* map) {
    if (!map) return YSM_PUSH(1, "参数错误: 空指针");
    // Node -1 asks for the number of Kind, Row and Slot; any other value asks for the reverse.
    if (map->Node == -1) {
        int node = ysmi::node_of(map->Kind, map->Row, map->Slot);
        if (node < 0) return YSM_PUSH(2, "索引上越界");
        map->Node = node;
        return 0;
    }
    int kind, row, slot;
    if (!ysmi::node_info(map->Node, &kind, &row, &slot)) return YSM_PUSH(2, "索引上越界");
    map->Kind = kind;
    map->Row = row;
    map->Slot = slot;
    return 0;
}

static char* head_row(void* base, int node, int slot, int kind) {
    if (!base || base == (void*)-1) {
        YSM_PUSH(1, "空句柄");
        return nullptr;
    }
    if (slot < 0) {
        YSM_PUSH(2, "段没有对齐");
        return nullptr;
    }
    int k, row, sl;
    if (!ysmi::node_info(node, &k, &row, &sl)) {
        YSM_PUSH(3, "索引越界");
        return nullptr;
    }
    // A node of another kind or slot is an ordinary mismatch, so it returns null without an error
    // record.
    if (k != kind || sl != slot) return nullptr;
    YSeg s = ysmi::seg_of(base);
    // The configured count and the capacity of this particular segment can differ, so the row must
    // be within both.
    if (row >= rows_of(kind) || !yoff::array_valid(s, ysmi::control_of(kind)) ||
        row >= s.i32(ysmi::control_of(kind))[4]) {
        YSM_PUSH(4, "行越界 row: %d", row);
        return nullptr;
    }
    return ysmi::row_at(s, kind, row);
}

YSMMetaRow* ysm_head_meta(void* base, int node, int slot) {
    return (YSMMetaRow*)head_row(base, node, slot, YSM_KIND_META);
}

YSMDataRow* ysm_head_data(void* base, int node, int slot) {
    return (YSMDataRow*)head_row(base, node, slot, YSM_KIND_DATA);
}

int ysm_index_alloc_row(void* base, int kind) { return ysmi::alloc_row(ysmi::seg_of(base), kind); }
int ysm_index_free_row(void* base, int kind, int row) { return ysmi::free_row(ysmi::seg_of(base), kind, row); }
void* ysm_index_row(void* base, int kind, int row) {
    if (kind != YSM_KIND_META && kind != YSM_KIND_DATA) return nullptr;
    return ysmi::row_at(ysmi::seg_of(base), kind, row);
}

int ysm_head_init(void* row, int kind, const void* payload, int size) {
    if (size <= 0 || size > 0x7FFFFFFF - YSM_BLOCK_HEAD_SIZE - YSM_SHM_HEAD_SIZE)
        return YSM_PUSH(3, "参数错误: 尺寸必须大于0");
    if (kind != YSM_KIND_META && kind != YSM_KIND_DATA) return YSM_PUSH(4, "错误的 Uri Type");
    if (!row) return YSM_PUSH(1, "参数错误: 空指针");
    int id = ysm_shmget(0, size + YSM_BLOCK_HEAD_SIZE, 0x7B0);
    if (id == -1) return YSM_PUSH(5, "建立共享内存错误");
    char* block = (char*)ysm_shmat(id, nullptr, 0);
    if (!block || block == (char*)-1) return YSM_PUSH(6, "取得共享内存指针错误");
    YSMRowHead* h = (YSMRowHead*)row;
    h->Count = 0;
    h->IndexKey = conf().IndexKey;
    // From here a sweep can find the block through the row and remove it if the row never becomes
    // valid.
    h->ShmId = id;
    h->HeadSize = YSM_BLOCK_HEAD_SIZE;
    h->Size = size;
    memset(block, 0, YSM_BLOCK_HEAD_SIZE);
    // Copied only after the head fields are set, so both heads agree and ysm_head_check accepts
    // the pair later.
    memcpy(block, row, (size_t)ysmi::row_size(kind));
    *(ysm_i32*)(block + kTypeAt) = kind;
    *(ysm_i32*)(block + kMagicAt) = YSM_MAGIC;
    if (payload)
        memcpy(block + YSM_BLOCK_HEAD_SIZE, payload, (size_t)size);
    else
        memset(block + YSM_BLOCK_HEAD_SIZE, 0, (size_t)size);
    ysm_shmdt(block);
    return 0;
}

int ysm_head_check(const void* row, const void* block) {
    if (!row || !block) return -1;
    // the heads agree apart from Count
    return memcmp((const char*)row + 4, (const char*)block + 4, sizeof(YSMRowHead) - 4) == 0 ? 0 : -1;
}

void* ysm_head_at(void* row) { return ysmi::head_at(row, 0); }

// Takes the pointer that ysm_head_at returned, as the block's start is found by stepping back over
// its head. The size lookup comes before any read of that head.
int ysm_head_dt(const void* payload) {
    const char* block = payload ? (const char*)payload - YSM_BLOCK_HEAD_SIZE : nullptr;
    if (!block || ysm_shm_attached_size(block) < YSM_BLOCK_HEAD_SIZE) return YSM_PUSH(1, "参数错误: 空数据指针");
    const YSMRowHead* h = (const YSMRowHead*)block;
    if (h->IndexKey != conf().IndexKey) return YSM_PUSH(4, "Index 不匹配 (%d:%d)", h->IndexKey, conf().IndexKey);
    return ysm_shmdt(block) == 0 ? 0 : YSM_PUSH(5, "参数错误: 空数据指针");
}

int ysm_head_destroy(void* row) {
    YSMRowHead* h = (YSMRowHead*)row;
    // After a destroy the id is -1, so a second call fails here instead of removing an id the
    // system may have reused.
    if (!h || h->ShmId == -1) return YSM_PUSH(2, "参数错误: 空数据指针");
    if (h->IndexKey != conf().IndexKey) return YSM_PUSH(3, "Index 不匹配 (%d:%d)", h->IndexKey, conf().IndexKey);
    if (ysm_shmctl(h->ShmId, YSM_SHM_RMID, nullptr) != 0) return YSM_PUSH(4, "删除共享内存失败 (%d)", errno);
    // Cleared only once the removal has succeeded, so a failed call can be repeated.
    h->ShmId = -1;
    return 0;
}

}  // extern "C"
