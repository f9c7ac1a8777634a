// The MIB: a table of named data blocks in one shared segment, with large
// blocks in registry segments of their own.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <windows.h>

#include <map>
#include <new>

#include "ymng/yoffset.h"
#include "ymng/ymib.h"
#include "ymng/ymib_store.h"
#include "ymng/ysm_shm.h"
#include "ymng/ysm_shm_internal.h"
#include "yos/yos.h"

namespace {

// Seven int32 words; the row table starts directly behind them.
const int32_t kHeadBytes = 28;

#pragma pack(push, 4)
// Lies at the start of the segment. HeadSize covers this head and the full row table rounded up to
// pages, so it is also the offset of the first block. A block larger than ExtThreshold gets a
// segment of its own.
struct Head {
    int32_t Created, Size, MaxDatas, CurDatas, ExtThreshold, HeadSize, Reserved;
};
// Describes one data block. An inline block uses Offset and Size within the MIB segment, an
// external one ExtSegment and ExtSize. An external row has Size 0 but still carries the running
// Offset, from which the next row's position is worked out.
struct Row {
    char Lib[32], Meta[32], Domain[32], Name[32];
    int32_t ProcID, Version, Offset, Size, Ext, ExtSegment, ExtSize, Deleted, Periods;
    int32_t Reserved164;
    int32_t UpdateTime;  // seconds since 1970, 32-bit
    int32_t Reserved172[3];
};
// Precedes the data in every block: 32 words, 128 bytes. Size in a YMIBData leaves it out, while
// Size and ExtSize in a row include it.
struct BlockHead {
    int32_t Periods, ReportTime, UpdateTime;
    int32_t Reserved[29];
};
#pragma pack(pop)
// Processes share these structures as raw memory, so a changed layout would misread segments that
// already exist.
static_assert(sizeof(Head) == kHeadBytes, "MIB head");
static_assert(sizeof(Row) == 184 && offsetof(Row, Periods) == 160 && offsetof(Row, UpdateTime) == 168, "MIB row");
static_assert(sizeof(BlockHead) == YMIB_BLOCK_HEAD, "block head");

// Rounds the head and row table up to whole pages, so that they can be made writable without
// opening the first block too. With 4096-byte pages, 100 rows need 28 + 18400 = 18428 bytes, which
// becomes 20480.
int64_t head_size_of(int64_t maxDatas) {
    int page = yoffset_align_page(1);
    int64_t n = kHeadBytes + maxDatas * (int64_t)sizeof(Row);
    return (n + page - 1) / page * page;
}

// Cuts the name to leave a terminator and zeroes the rest of the field. The source may be a full
// field without a terminator.
void copy_name(char* dst, const char* src) {
    size_t n = strnlen(src, YMIB_NAME_LEN - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, YMIB_NAME_LEN - n);
}

bool same_name(const char* a, const char* b) { return strncasecmp(a, b, YMIB_NAME_LEN) == 0; }

}  // namespace

// One process's handle on the MIB.
struct tagYMib {
    YStore store;
    // True only for the handle that initialised the segment. It keeps the segment writable, while
    // other handles see it read-only outside a Writable scope.
    bool creator = false;
    // Filled by block_of and add_row, and detached in ymib_free.
    std::map<int, char*> ext;  // external blocks attached by this handle, by row
};

namespace {

// the head, checked against the mapping
bool read_head(const YMib* h, Head* out) {
    if (h->store.size < (uint32_t)kHeadBytes) return false;
    memcpy(out, h->store.base, sizeof *out);
    return out->Created == 1 && out->Size > 0 && (uint32_t)out->Size <= h->store.size && out->MaxDatas > 0 &&
           out->HeadSize == head_size_of(out->MaxDatas) && out->HeadSize <= out->Size && out->CurDatas >= 0 &&
           out->CurDatas <= out->MaxDatas && out->ExtThreshold > 0;
}

Head* head_of(YMib* h) { return (Head*)h->store.base; }
// Does no range check: i must be below CurDatas, or equal to it when add_row fills the next free
// row.
Row* row_at(YMib* h, int i) { return (Row*)(h->store.base + kHeadBytes + (int64_t)i * (int64_t)sizeof(Row)); }

// makes a region writable for a process that did not create the MIB, and
// read-only again afterwards
class Writable {
 public:
    Writable(YMib* h, void* address, uint32_t bytes) : on_(!h->creator), address_(address), bytes_(bytes) {
        if (on_) ystore_protect(address_, bytes_, false);
    }
    ~Writable() {
        if (on_) ystore_protect(address_, bytes_, true);
    }

 private:
    bool on_;
    void* address_;
    uint32_t bytes_;
};

// Holds the store lock for a scope, so early returns release it too. Declared before a Writable,
// it is released after the protection has been restored.
class Locked {
 public:
    explicit Locked(YMib* h) : h_(h), ok_(ystore_lock(&h->store)) {}
    ~Locked() {
        if (ok_) ystore_unlock(&h_->store);
    }
    bool ok() const { return ok_; }

 private:
    YMib* h_;
    bool ok_;
};

// the first row matching the query, -1
int find_row(YMib* h, const Head& head, const YMIBData* q, bool with_deleted) {
    for (int i = 0; i < head.CurDatas; ++i) {
        const Row* r = row_at(h, i);
        if (r->Deleted && !with_deleted) continue;
        if (!same_name(r->Domain, q->Domain) || !same_name(r->Name, q->Name)) continue;
        // Here only the query's 0 is a wildcard; a query for process 5 does not match a row with
        // ProcID 0.
        if (q->ProcID != 0 && r->ProcID != q->ProcID) continue;
        if (q->Version != 0 && r->Version != 0 && r->Version != q->Version) continue;
        if (q->Periods != 0 && r->Periods != 0 && r->Periods != q->Periods) continue;
        return i;
    }
    return -1;
}

// the block of row i and its bytes, checked against its segment
int block_of(YMib* h, const Head& head, int i, char** block, int32_t* bytes) {
    // A private copy keeps the values tested below the same as those used, even if another process
    // changes the row.
    Row r = *row_at(h, i);
    if (r.Ext) {
        auto it = h->ext.find(i);
        char* p = it != h->ext.end() ? it->second : nullptr;
        if (!p) {
            p = (char*)ysm_shmat(r.ExtSegment, nullptr, 0);
            if (!p || p == (char*)-1) return -YMIB_ERR_SHM_GET;
            h->ext[i] = p;
        }
        // The row's size is only a claim; the attached segment must really be that large and hold
        // at least the block head.
        if (r.ExtSize < YMIB_BLOCK_HEAD || ysm_shm_attached_size(p) < (uint32_t)r.ExtSize) return -YMIB_ERR_SIZE;
        *block = p;
        *bytes = r.ExtSize;
        return 0;
    }
    // Blocks start on a page so that protection can be changed for one block alone.
    if (r.Offset % yoffset_align_page(1) != 0) return -YMIB_ERR_ALIGN;
    if (r.Offset < head.HeadSize || r.Size < YMIB_BLOCK_HEAD || (int64_t)r.Offset + r.Size > head.Size)
        return -YMIB_ERR_SIZE;
    *block = h->store.base + r.Offset;
    *bytes = r.Size;
    return 0;
}

// Fills the query from row i. Domain, Name and ProcID stay as the caller set them, and an error
// leaves the whole query unchanged.
int fill_query(YMib* h, const Head& head, int i, YMIBData* q) {
    char* block;
    int32_t bytes;
    int e = block_of(h, head, i, &block, &bytes);
    if (e != 0) return e;
    const Row* r = row_at(h, i);
    copy_name(q->Lib, r->Lib);
    copy_name(q->Meta, r->Meta);
    q->Version = r->Version;
    q->Periods = r->Periods;
    q->Ext = r->Ext;
    q->Index = i;
    // The caller sees the usable bytes: a 4096-byte block gives 4096 - 128 = 3968.
    q->Size = bytes - YMIB_BLOCK_HEAD;
    q->Block = block;
    q->Data = block + YMIB_BLOCK_HEAD;
    return 0;
}

// Appends a row and its block, then fills q with the result. The caller must hold the lock, since
// the new index comes from the CurDatas in head.
int add_row(YMib* h, const Head& head, YMIBData* q) {
    // The upper limit leaves room for adding the block head and rounding up to pages without
    // overflowing an int.
    if (q->Size <= 0 || q->Size > 0x7FFFFFFF - 2 * YMIB_BLOCK_HEAD - 65536) return -YMIB_ERR_ARG;
    // With 4096-byte pages, a request for 5000 bytes plus the 128-byte head takes 8192.
    int32_t block = ymib_align_page(q->Size + YMIB_BLOCK_HEAD);
    if (head.CurDatas >= head.MaxDatas) return -YMIB_ERR_FULL;
    int64_t offset = head.HeadSize;
    if (head.CurDatas > 0) {
        const Row* prev = row_at(h, head.CurDatas - 1);
        // The new block follows the previous row's block. An external previous row adds 0, so it
        // takes no space in the segment.
        offset = (int64_t)prev->Offset + prev->Size;
    }
    // The caller can force an external block; otherwise the requested size decides, before the
    // head and rounding are added.
    bool ext = q->Ext || q->Size > head.ExtThreshold;
    int32_t id = 0;
    char* p;
    if (ext) {
        id = ysm_shmget(0, block, 0x7B0);
        p = id == -1 ? nullptr : (char*)ysm_shmat(id, nullptr, 0);
        if (!p || p == (char*)-1) {
            // No row refers to this segment yet, so nothing could find and remove it later.
            if (id != -1) ysm_shmctl(id, YSM_SHM_RMID, nullptr);
            return -YMIB_ERR_SHM_GET;
        }
        // Stored under the index the new row is about to get, so block_of does not attach it
        // again.
        h->ext[head.CurDatas] = p;
    } else {
        if (offset < head.HeadSize || offset + block > head.Size) return -YMIB_ERR_SIZE;
        p = h->store.base + offset;
    }
    int i = head.CurDatas;
    {
        Writable w(h, h->store.base, (uint32_t)head.HeadSize);
        Row* r = row_at(h, i);
        memset(r, 0, sizeof *r);
        copy_name(r->Lib, q->Lib);
        copy_name(r->Meta, q->Meta);
        copy_name(r->Domain, q->Domain);
        copy_name(r->Name, q->Name);
        r->ProcID = q->ProcID;
        r->Version = q->Version;
        r->Offset = (int32_t)offset;
        r->Periods = q->Periods;
        r->Ext = ext ? 1 : 0;
        r->ExtSegment = ext ? id : 0;
        r->ExtSize = ext ? block : 0;
        r->Size = ext ? 0 : block;
        {
            Writable wb(h, ext ? nullptr : p, ext ? 0 : (uint32_t)block);
            BlockHead* b = (BlockHead*)p;
            // Clears just the block head; the data area is left as it is.
            memset(b, 0, sizeof *b);
            b->Periods = q->Periods;
        }
        // the row counts once it is complete
        __atomic_store_n(&head_of(h)->CurDatas, i + 1, __ATOMIC_RELEASE);
    }
    q->Index = i;
    q->Ext = ext ? 1 : 0;
    // The granted size can exceed the request: 5000 asked for becomes 8192 - 128 = 8064.
    q->Size = block - YMIB_BLOCK_HEAD;
    q->Block = p;
    q->Data = p + YMIB_BLOCK_HEAD;
    return 0;
}

// the meta of a query in the metabase: its metalib selected by Lib and Version
int select_meta(YMetaBase* mb, const YMIBData* q, const YDRMeta** meta) {
    char lib[YMIB_NAME_LEN], meta_name[YMIB_NAME_LEN];
    copy_name(lib, q->Lib);
    copy_name(meta_name, q->Meta);
    if (ymetabase_select(mb, lib, q->Version) != 0) return -YMIB_ERR_NO_LIB;
    if (ymetabase_meta(mb, meta_name, meta) != 0) return -YMIB_ERR_NO_META;
    return 0;
}

int open_mib(YMib** out, const char* path, int size, bool create) {
    if (!out || !path) return -YMIB_ERR_ARG;
    YMib* h = new (std::nothrow) YMib;
    if (!h) return -YMIB_ERR_MEMORY;
    int r = ystore_open(&h->store, path, YMIB_PROJECT_MIB, size, create, false);
    if (r != 0) {
        delete h;
        return r;
    }
    *out = h;
    return 0;
}

// Ordinary access through a handle that is not the creator's is read-only from here on. Changes to
// rows need a Writable, changes to data an unprotected block.
void protect_all(YMib* h) {
    if (!h->creator) ystore_protect(h->store.base, h->store.size, true);
}

}  // namespace

extern "C" {

int ymib_align_page(int size) { return yoffset_align_page(size); }

// Gives local time, or empty text for a time that is zero or negative. The text takes 19
// characters and a terminator, hence the minimum room of 20.
const char* ymib_time_text(int32_t seconds, char* buffer, int room) {
    if (!buffer || room <= 0) return "";
    buffer[0] = '\0';
    if (seconds <= 0 || room < 20) return buffer;
    time_t t = seconds;
    struct tm tm;
    if (yos_localtime_r(&t, &tm)) strftime(buffer, (size_t)room, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

// Opens the MIB at path and initialises it if nobody has. An existing one keeps its own sizes, and
// its later openers do not become creators.
int ymib_create(YMib** out, const char* path, int maxDatas, int size) {
    // The limit on maxDatas keeps the byte size of the row table within an int.
    if (maxDatas <= 0 || size <= 0 || maxDatas > 0x7FFFFFFF / (int)sizeof(Row)) return -YMIB_ERR_ARG;
    int64_t head_size = head_size_of(maxDatas);
    if (head_size >= size) return -YMIB_ERR_SIZE;
    YMib* h = nullptr;
    int r = open_mib(&h, path, size, true);
    if (r != 0) return r;
    if (h->store.size < (uint32_t)size) {
        ymib_free(&h);
        return -YMIB_ERR_SIZE;
    }
    {
        Locked lock(h);
        Head* head = head_of(h);
        // Tested under the lock, so that only one process initialises the head and becomes the
        // creator.
        if (head->Created == 0) {
            memset(head, 0, sizeof *head);
            head->Size = size;
            head->MaxDatas = maxDatas;
            head->ExtThreshold = YMIB_EXT_THRESHOLD;
            head->HeadSize = (int32_t)head_size;
            // Set last with release order, because read_head accepts a head only when Created is
            // 1.
            __atomic_store_n(&head->Created, 1, __ATOMIC_RELEASE);
            h->creator = true;
        }
    }
    Head head;
    if (!read_head(h, &head)) {
        ymib_free(&h);
        return -YMIB_ERR_VERSION;
    }
    // Must follow the setup above, which writes to the head directly.
    protect_all(h);
    *out = h;
    return 0;
}

// Reports every failure as -1, unlike ymib_create, which returns specific codes.
int ymib_attach(YMib** out, const char* path) {
    YMib* h = nullptr;
    if (open_mib(&h, path, 0, false) != 0) return -1;
    Head head;
    if (!read_head(h, &head)) {
        ymib_free(&h);
        return -1;
    }
    protect_all(h);
    *out = h;
    return 0;
}

int ymib_free(YMib** handle) {
    if (!handle || !*handle) return -YMIB_ERR_ARG;
    YMib* h = *handle;
    // Detaching ends only this process's mapping; the external segments stay for other users.
    for (auto& e : h->ext) ysm_shmdt(e.second);
    // Undoes the read-only state from protect_all, which must happen while the segment is still
    // mapped.
    if (h->store.base && !h->creator) ystore_protect(h->store.base, h->store.size, false);
    ystore_close(&h->store);
    delete h;
    *handle = nullptr;
    return 0;
}

// Removes the external segments named in the rows and marks those rows deleted. Rows with inline
// blocks are left alone. A failed removal does not stop the loop but is reported at the end.
int ymib_remove(const char* path) {
    YMib* h = nullptr;
    if (ymib_attach(&h, path) != 0) return -YMIB_ERR_SHM_OPEN;
    Head head;
    int r = 0;
    if (read_head(h, &head)) {
        Locked lock(h);
        for (int i = 0; i < head.CurDatas; ++i) {
            Row* row = row_at(h, i);
            if (!row->Ext || row->ExtSegment == 0) continue;
            if (ysm_shmctl(row->ExtSegment, YSM_SHM_RMID, nullptr) != 0) r = -YMIB_ERR_SHM_REMOVE;
            Writable w(h, h->store.base, (uint32_t)head.HeadSize);
            // With the id cleared, another call passes over this row.
            row->ExtSegment = 0;
            row->Deleted = 1;
        }
    }
    ymib_free(&h);
    return r;
}

// Affects blocks registered later; existing rows stay where they are. A size of 0 or less restores
// the default, and other values are rounded up to whole pages.
int ymib_set_ext_threshold(YMib* h, int size) {
    Head head;
    if (!h) return -YMIB_ERR_ARG;
    Locked lock(h);
    if (!lock.ok()) return -YMIB_ERR_LOCK;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    int value = ymib_align_page(size <= 0 ? YMIB_EXT_THRESHOLD : size);
    if (value <= 0) return -YMIB_ERR_ARG;
    Writable w(h, h->store.base, (uint32_t)head.HeadSize);
    head_of(h)->ExtThreshold = value;
    return 0;
}

// Finds or creates the block, so processes registering the same names share it. Deleted rows are
// searched too and revived in place.
int ymib_register(YMib* h, YMIBData* q) {
    Head head;
    if (!h || !q) return -YMIB_ERR_ARG;
    Locked lock(h);
    if (!lock.ok()) return -YMIB_ERR_LOCK;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    int i = find_row(h, head, q, true);
    if (i < 0) return add_row(h, head, q);
    // Works on a copy so that a refused request leaves the caller's query as it was.
    YMIBData found = *q;
    int e = fill_query(h, head, i, &found);
    if (e != 0) return e;
    // a revived row keeps its block: it must hold what is asked for
    if (q->Size > found.Size) return -YMIB_ERR_MISMATCH;
    if (row_at(h, i)->Deleted) {
        Writable w(h, h->store.base, (uint32_t)head.HeadSize);
        row_at(h, i)->Deleted = 0;
    }
    *q = found;
    return 0;
}

// Takes the block size from the meta. A larger Size in the query is honoured, a smaller one
// refused.
int ymib_register_meta(YMib* h, YMetaBase* mb, YMIBData* q) {
    if (!h || !mb || !q) return -YMIB_ERR_ARG;
    const YDRMeta* meta = nullptr;
    if (int e = select_meta(mb, q, &meta)) return e;
    int need = ydr_get_meta_size(meta);
    if (q->Size > 0 && q->Size < need) return -YMIB_ERR_SIZE;
    // Rounded here and again with the block head in add_row: with 4096-byte pages, a meta of 3000
    // bytes asks for 4096, and 4096 + 128 then takes an 8192-byte block.
    q->Size = ymib_align_page(q->Size > 0 ? q->Size : need);
    return ymib_register(h, q);
}

// The metabase is attached read-only and just for this call; the block does not depend on it
// afterwards.
int ymib_register_by_path(YMib* h, const char* path, YMIBData* q) {
    YMetaBase* mb = nullptr;
    int r = ymetabase_attach(&mb, path, 1);
    if (r != 0) return r;
    r = ymib_register_meta(h, mb, q);
    ymetabase_detach(&mb);
    return r;
}

// Looks up a live row without taking the lock. Unless keepProtected is set, the block is left
// writable for the caller, who can call ymib_protect when done.
int ymib_find(YMib* h, YMIBData* q, int keepProtected) {
    Head head;
    if (!h || !q) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    int i = find_row(h, head, q, false);
    if (i < 0) return -YMIB_ERR_NOT_FOUND;
    int e = fill_query(h, head, i, q);
    if (e != 0) return e;
    // Block points at the block head, so its size is added back to cover the whole block. External
    // blocks lie outside the segment that protect_all made read-only.
    if (!keepProtected && !h->creator && !q->Ext) ystore_protect(q->Block, (uint32_t)q->Size + YMIB_BLOCK_HEAD, false);
    return 0;
}

int ymib_refresh(YMib* h, YMIBData* q, int keepProtected) {
    Head head;
    if (!h || !q) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    if (q->Index < 0 || q->Index >= head.CurDatas) return -YMIB_ERR_ARG;
    // A query whose row is still live stays unchanged; only a deleted row causes a new search by
    // name.
    if (row_at(h, q->Index)->Deleted) return ymib_find(h, q, keepProtected);
    return 0;
}

// Stamps the time in the row, which ymib_dump_head shows. The UpdateTime in the block head is a
// separate field and is not changed here.
int ymib_touch(YMib* h, YMIBData* q) {
    Head head;
    if (!h || !q) return -YMIB_ERR_ARG;
    Locked lock(h);
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    if (q->Index < 0 || q->Index >= head.CurDatas) return -YMIB_ERR_FULL;
    Writable w(h, h->store.base, (uint32_t)head.HeadSize);
    row_at(h, q->Index)->UpdateTime = (int32_t)time(nullptr);
    return 0;
}

// Needs a query filled by a lookup or registration, since it relies on Block and Size. The block
// head is covered along with the data.
int ymib_protect(YMIBData* q, int readOnly) {
    if (!q || !q->Block || q->Size <= 0) return -YMIB_ERR_ARG;
    return ystore_protect(q->Block, (uint32_t)q->Size + YMIB_BLOCK_HEAD, readOnly != 0) ? 0 : -YMIB_ERR_ARG;
}

// Only marks the row: its slot and block remain, so ymib_register can revive them. Lib and Meta in
// the caller's query are cleared.
int ymib_delete(YMib* h, YMIBData* q) {
    Head head;
    if (!h || !q) return -YMIB_ERR_ARG;
    Locked lock(h);
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    memset(q->Lib, 0, sizeof q->Lib);
    memset(q->Meta, 0, sizeof q->Meta);
    int i = find_row(h, head, q, true);
    if (i < 0) return -YMIB_ERR_NOT_FOUND;
    Writable w(h, h->store.base, (uint32_t)head.HeadSize);
    row_at(h, i)->Deleted = 1;
    return 0;
}

// Marks all rows of the domain. Finding none is still a success.
int ymib_delete_domain(YMib* h, const char* domain) {
    Head head;
    if (!h || !domain) return -YMIB_ERR_ARG;
    Locked lock(h);
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    Writable w(h, h->store.base, (uint32_t)head.HeadSize);
    for (int i = 0; i < head.CurDatas; ++i)
        if (same_name(row_at(h, i)->Domain, domain)) row_at(h, i)->Deleted = 1;
    return 0;
}

// The query must name its Lib and Meta, as these choose the description by which the bytes are
// printed.
int ymib_print_data(YMetaBase* mb, YMIBData* q, FILE* file) {
    if (!mb || !q || !q->Data) return -YMIB_ERR_ARG;
    const YDRMeta* meta = nullptr;
    if (int e = select_meta(mb, q, &meta)) return e;
    YDRBuffer host{q->Data, q->Size};
    return ydr_printf(meta, file ? file : stdout, &host, 0) < 0 ? -YMIB_ERR_PRINT : 0;
}

int ymib_print_data_by_path(const char* path, YMIBData* q, FILE* file) {
    YMetaBase* mb = nullptr;
    int r = ymetabase_attach(&mb, path, 1);
    if (r != 0) return r;
    r = ymib_print_data(mb, q, file);
    ymetabase_detach(&mb);
    return r;
}

// Prints from the rows alone, so external segments are not attached and block contents are not
// read.
int ymib_dump_head(YMib* h, FILE* file) {
    Head head;
    if (!h) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    FILE* out = file ? file : stdout;
    fprintf(out,
            "\nMib Head Data:\n\t\t size     = %d\n\t\t maxdatas = %d\n\t\t curdatas = %d\n\t\t headsize = %d\n"
            "\t\t bCreate  = %d\n",
            head.Size, head.MaxDatas, head.CurDatas, head.HeadSize, h->creator ? 1 : 0);
    for (int i = 0; i < head.CurDatas; ++i) {
        Row r = *row_at(h, i);
        char domain[YMIB_NAME_LEN], name[YMIB_NAME_LEN], when[32];
        copy_name(domain, r.Domain);
        copy_name(name, r.Name);
        fprintf(out, "Data[%04d]: Domain=\"%s\" Name=\"%s\" size=%d exsize=%d, exshm=%d, ProcID=%d %s %s\n", i,
                domain, name, r.Size, r.ExtSize, r.ExtSegment, r.ProcID, ymib_time_text(r.UpdateTime, when, sizeof when),
                r.Deleted ? "[deleted]" : "");
    }
    fflush(out);
    return 0;
}

int ymib_dump_all(YMib* h, const char* path, FILE* file) {
    Head head;
    if (!h) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    YMetaBase* mb = nullptr;
    // The metabase is optional: without it the rows and block times are still listed, just not the
    // data.
    if (path && ymetabase_attach(&mb, path, 1) != 0) mb = nullptr;
    FILE* out = file ? file : stdout;
    for (int i = 0; i < head.CurDatas; ++i) {
        YMIBData q{};
        Row r = *row_at(h, i);
        // Set here because fill_query does not provide Domain and Name.
        copy_name(q.Domain, r.Domain);
        copy_name(q.Name, r.Name);
        int e = fill_query(h, head, i, &q);
        fprintf(out, "Data %d: Domain=\"%s\" Name=\"%s\" Lib=\"%s\", Meta=\"%s\", ProcID=%d size=%d, ext=%d %s\n", i,
                q.Domain, q.Name, q.Lib, q.Meta, r.ProcID, e == 0 ? q.Size : 0, r.Ext, r.Deleted ? "[deleted]" : "");
        // The line above has already listed the row, with size 0; its block cannot be read any
        // further.
        if (e != 0) continue;
        const BlockHead* b = (const BlockHead*)q.Block;
        char updated[32], reported[32];
        fprintf(out, "        periods=%d, update at %s, reprot at %s\n", b->Periods,
                ymib_time_text(b->UpdateTime, updated, sizeof updated),
                ymib_time_text(b->ReportTime, reported, sizeof reported));
        // The result is ignored, so a row whose meta is not in the metabase does not end the dump.
        if (mb) ymib_print_data(mb, &q, out);
    }
    if (mb) ymetabase_detach(&mb);
    fflush(out);
    return 0;
}

}  // extern "C"
