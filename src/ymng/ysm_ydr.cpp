// The registry's handle API: metalibs and data blocks.
#include "ymng/ysm_ydr.h"

#include <stdio.h>
#include <stdlib.h>

#include "ymng/ysm_index_internal.h"
#include "ymng/ysm_shm.h"
#include "ymng/ysm_uri.h"

// Gives each row of a shared index a name in URI form and lets a handle register metalibs, bind
// and open data blocks, and query or delete rows. A handle first binds a data URI, then a size,
// either given outright or taken from a meta inside a registered metalib; only then can it open or
// fill the block. Rows are found through the hash functions, and their contents sit in separate
// shared memory blocks that are mapped on demand. Queries leave a result set on the handle, whose
// entries map blocks lazily and release them when the set is freed. Failures return the code
// pushed by YSM_PUSH, or a null pointer.
#define YSM_UNIT "ysm_ydr"

// One match of a query, with copies of the row's URI fields and heads taken at query time. Entries
// start zeroed, so a null pointer means not mapped yet, and a zero MetaRowOffset or head Size
// means absent. The entry owns its mappings and its MetaLib, which release_entry gives back.
struct tagYSMResult {
    int32_t Kind;
    int32_t Position;
    int32_t RowOffset;     // the row's offset in the index
    int32_t MetaRowOffset; // the bound meta's row, 0 when none
    YSMUri Uri1;           // a meta row's URI, or the meta a data row is bound to
    YSMUri Uri2;           // a data row's data URI
    YSMRowHead MetaHead;
    // Copy of the row's head at query time; ysm_ydr_delete compares it with the stored row to
    // notice that the row was replaced.
    YSMRowHead RowHead;
    int32_t Size;
    void* MetaPayload;
    void* RowPayload;      // the row's block as first mapped, with RowFlags
    int32_t RowFlags;
    void* RowWritable;     // mapped when writing is asked for after a read-only mapping
    YDRMetalib* MetaLib;   // checked copy of the bound metalib
    // Base address of the index when the query ran. The offsets above are added to it, so it must
    // still be mapped when an entry maps a block.
    char* Index;
};

struct tagYSMResultSet {
    int32_t Count;
    // Index of the entry that ysm_ydr_result_next hands out next.
    int32_t Cursor;
    YSMResult* Entries;
};

struct tagYSMHandle {
    // YSM_MAGIC while the handle is open. It is set last in ysm_ydr_init, so a handle whose index
    // could not be obtained stays closed.
    int32_t Magic;
    void* Index;
    // Kind is YSM_KIND_META only while a meta is bound.
    YSMUri MetaUri;
    YSMUri DataUri; // its Size is the bound size
    YSMResultSet* Results;
};

namespace {

bool is_open(const YSMHandle* h) { return h && h->Magic == YSM_MAGIC; }

// null or closed handles: the pushed code
int refuse(const YSMHandle* h) {
    if (!h) return YSM_PUSH(1, "参数错误: 句柄为空");
    if (!is_open(h)) return YSM_PUSH(2, "句柄状态: 关闭");
    return 0;
}

YSeg seg(const YSMHandle* h) { return ysmi::seg_of(h->Index); }

// The Kind test has to come first, because Size lives in a union and means nothing unless the data
// variant is the active one. Without a bound data URI the size is 0.
int bound_size(const YSMHandle* h) { return h->DataUri.Kind == YSM_KIND_DATA ? h->DataUri.u.Data.Size : 0; }

// a verified private copy of the metalib image in a meta row's block
YDRMetalib* load_lib(void* payload, const YSMRowHead& head) {
    YDRMetalib* lib = nullptr;
    int len = head.Size;
    if (ydr_load_metalib_from_buffer(&lib, (const char*)payload, &len) != 0) return nullptr;
    return lib;
}

// Compares raw bytes, so a row counts as unbound only if the whole structure is zero, padding
// included.
bool meta_fields_empty(const YSMMetaFields& m) {
    static const YSMMetaFields zero{};
    return memcmp(&m, &zero, sizeof m) == 0;
}

// undoes a half-made row: its keys, its block, the row
void undo_row(const YSeg& s, int kind, int row, bool block) {
    ysmi::remove_keys(s, kind, row);
    char* r = ysmi::row_at(s, kind, row);
    if (block && r) ysm_head_destroy(r);
    ysmi::free_row(s, kind, row);
}

// the stored row still is the one the entry was made from
bool entry_current(const YSMResult* e, const YSeg& s) {
    const char* r = s.base + e->RowOffset;
    if (!s.holds(e->RowOffset, ysmi::row_size(e->Kind)) || !ysmi::row_valid(r)) return false;
    return memcmp(r + 4, (const char*)&e->RowHead + 4, sizeof(YSMRowHead) - 4) == 0;
}

// Clearing the pointers afterwards keeps a second call from detaching the same mappings again.
void release_entry(YSMResult* e) {
    if (e->RowPayload) ysm_head_dt(e->RowPayload);
    if (e->RowWritable) ysm_head_dt(e->RowWritable);
    if (e->MetaPayload) ysm_head_dt(e->MetaPayload);
    ydr_free_metalib(&e->MetaLib);
    e->RowPayload = e->RowWritable = e->MetaPayload = nullptr;
}

}  // namespace

extern "C" {

int ysm_ydr_config(int key, int maxMetas, int maxDatas) { return ysm_conf_set(key, maxMetas, maxDatas); }

// Returns 1 and changes nothing if the handle is already open. Magic is read before the memory is
// cleared, so the caller must pass initialized memory, for example zeroed.
int ysm_ydr_init(YSMHandle* handle) {
    if (!handle) return YSM_PUSH(1, "参数错误: 空句柄");
    if (is_open(handle)) return 1;
    memset(handle, 0, sizeof *handle);
    handle->Index = ysm_index_at();
    if (!handle->Index) return YSM_PUSH(2, "Index 获得失败");
    handle->Magic = YSM_MAGIC;
    return 0;
}

// The pointer must be null on entry: a non-null one is taken as an existing handle and gives 1. It
// is written only on success, so a failed call leaves it null.
int ysm_ydr_create(YSMHandle** handle) {
    if (!handle) return YSM_PUSH(1, "句柄为空");
    if (*handle) return 1;
    YSMHandle* h = (YSMHandle*)calloc(1, sizeof(YSMHandle));
    if (!h) return YSM_PUSH(2, "句柄内存分配");
    int r = ysm_ydr_init(h);
    if (r != 0) {
        free(h);
        return r;
    }
    *handle = h;
    return 0;
}

// Frees only the results still attached to the handle; a set obtained through ysm_ydr_take_results
// stays with its owner. Clearing the structure also drops Magic, so a second call returns 1.
int ysm_ydr_fini(YSMHandle* handle) {
    if (!handle) return YSM_PUSH(1, "参数错误: 空句柄");
    if (!is_open(handle)) return 1;
    ysm_ydr_free_results(handle->Results);
    ysm_index_dt(handle->Index);
    memset(handle, 0, sizeof *handle);
    return 0;
}

int ysm_ydr_destroy(YSMHandle** handle) {
    if (!handle) return YSM_PUSH(1, "参数错误: 句柄指针为空");
    if (!*handle) return YSM_PUSH(2, "句柄为空");
    ysm_ydr_fini(*handle);
    free(*handle);
    *handle = nullptr;
    return 0;
}

// Looks the URI up by its standard form. If the row exists, its stored fields replace what the
// caller typed, including the size and the meta it was created with, so later bind calls are
// checked against the real row.
int ysm_ydr_bind_data(YSMHandle* handle, const char* text) {
    if (int r = refuse(handle)) return r;
    YSMUri uri;
    if (ysm_uri_parse(&uri, text) != 0) return YSM_PUSH(3, "Uri 字符串格式错误");
    if (uri.Kind != YSM_KIND_DATA) return YSM_PUSH(4, "Uri 类型错误");
    YSMUri std;
    ysm_uri_standard(&std, &uri);
    int row = ysm_hash_lookup(handle->Index, &std);
    if (row >= 0) {
        YSMDataRow* r = (YSMDataRow*)ysmi::row_at(seg(handle), YSM_KIND_DATA, row);
        if (!r) return YSM_PUSH(5, "ysm_head_data 返回空");
        ysm_uri_load_data(&handle->DataUri, &r->Data);
        if (meta_fields_empty(r->Meta))
            ysm_uri_clear(&handle->MetaUri);
        else
            ysm_uri_load_meta(&handle->MetaUri, &r->Meta);
        return 0;
    }
    if (row != -1) return YSM_PUSH(4, "查找过程中出错(%d)", row);
    // No such row yet: the URI is kept as given and any earlier meta binding is dropped. Nothing
    // is stored in the index until ysm_ydr_open runs with YSM_OPEN_CREATE.
    ysm_uri_clear(&handle->MetaUri);
    handle->DataUri = uri;
    return 0;
}

// Needs a bound data URI, because the size of the named meta is written into it. The metalib must
// already be registered; its image is loaded just long enough to find the meta and its size, then
// freed.
int ysm_ydr_bind_meta(YSMHandle* handle, const char* text) {
    if (int r = refuse(handle)) return r;
    if (handle->DataUri.Kind != YSM_KIND_DATA) return YSM_PUSH(3, "需要先 bind data");
    YSMUri uri;
    if (ysm_uri_parse(&uri, text) != 0) return YSM_PUSH(4, "Uri 格式错误");
    if (uri.Kind != YSM_KIND_META) return YSM_PUSH(5, "Uri 类型错误");
    // A meta already bound, by an earlier call or from the stored row, can only be confirmed, not
    // replaced.
    if (handle->MetaUri.Kind == YSM_KIND_META) {
        if (ysm_uri_compare(&handle->MetaUri, &uri) != 0) return YSM_PUSH(6, "句柄中 Meta 和待设置的 Meta 不匹配");
        return 0;
    }
    YSMUri std;
    // Metalibs are stored under the standard form, without the meta name, so the name has to be
    // removed for the lookup. The full uri is still needed below to pick the meta.
    ysm_uri_standard(&std, &uri);
    int row = ysm_hash_lookup(handle->Index, &std);
    if (row < 0) return YSM_PUSH(7, "待绑定的 meta 系统中不存在 (%d)", row);
    char* r = ysmi::row_at(seg(handle), YSM_KIND_META, row);
    if (!r) return YSM_PUSH(8, "ysm_head_meta 返回空");
    YSMRowHead head = *(YSMRowHead*)r;
    void* payload = ysmi::head_at(r, YSM_SHM_RDONLY);
    if (!payload) return YSM_PUSH(9, "ysm_head_at 出错");
    YDRMetalib* lib = load_lib(payload, head);
    ysm_head_dt(payload);
    if (!lib) return YSM_PUSH(9, "ysm_head_at 出错");
    const YDRMeta* meta = ydr_get_meta_by_name(lib, uri.u.Meta.MetaName);
    int size = meta ? ydr_get_meta_size(meta) : 0;
    if (!meta) {
        // The message reads the library's name out of lib, so it must be pushed before lib is
        // freed.
        int e = YSM_PUSH(10, "ydr_get_meta_by_name (%s:%s)", ydr_get_metalib_name(lib), uri.u.Meta.MetaName);
        ydr_free_metalib(&lib);
        return e;
    }
    ydr_free_metalib(&lib);
    // A size bound earlier must agree. With 64 bound and a meta of 128 bytes the result is 11;
    // with nothing bound (0) the size becomes 128.
    int bound = bound_size(handle);
    if (bound != 0 && bound != size) return YSM_PUSH(11, "句柄中尺寸与待绑定的 Meta 不匹配");
    handle->MetaUri = uri;
    handle->DataUri.u.Data.Size = size;
    handle->DataUri.Dirty = 1;
    return 0;
}

// Repeating the bound size succeeds. A different one is refused, with 5 when the size is tied to a
// meta and 6 when it was set on its own.
int ysm_ydr_bind_size(YSMHandle* handle, int size) {
    if (int r = refuse(handle)) return r;
    if (size == 0) return YSM_PUSH(3, "参数错误: a_iSize 为 0");
    if (size < 0) return YSM_PUSH(3, "参数错误: a_iSize 为 0");
    if (handle->DataUri.Kind != YSM_KIND_DATA) return YSM_PUSH(4, "句柄状态: 需要先 bind data");
    int bound = bound_size(handle);
    if (bound == size) return 0;
    if (handle->MetaUri.Kind == YSM_KIND_META) return YSM_PUSH(5, "meta 绑定与 size 冲突");
    if (bound != 0) return YSM_PUSH(6, "句柄中 Size 和待设置的 Size 不匹配");
    handle->DataUri.u.Data.Size = size;
    return 0;
}

const char* ysm_ydr_data_uri(YSMHandle* handle) {
    if (refuse(handle) || handle->DataUri.Kind != YSM_KIND_DATA) return nullptr;
    return ysm_uri_text(&handle->DataUri);
}

const char* ysm_ydr_meta_uri(YSMHandle* handle) {
    if (refuse(handle) || handle->MetaUri.Kind != YSM_KIND_META) return nullptr;
    return ysm_uri_text(&handle->MetaUri);
}

// Gives 0 for a null or closed handle as well as for an unbound size, without pushing an error.
int ysm_ydr_get_size(YSMHandle* handle) { return is_open(handle) ? bound_size(handle) : 0; }

// Returns the index row, not the block; ysm_ydr_at turns it into a usable address. There are three
// outcomes to tell apart: a row, YSM_ROW_NONE when the flags rule out a result (row missing
// without YSM_OPEN_CREATE, or present with both YSM_OPEN_CREATE and YSM_OPEN_EXCL), and null on
// error.
void* ysm_ydr_open(YSMHandle* handle, int flags) {
    if (refuse(handle)) return nullptr;
    int size = bound_size(handle);
    if (size <= 0) {
        YSM_PUSH(3, "size为零");
        return nullptr;
    }
    YSeg s = seg(handle);
    ysmi::Guard guard(&s);
    YSMUri std;
    ysm_uri_standard(&std, &handle->DataUri);
    int row = ysm_hash_lookup(handle->Index, &std);
    if (row >= 0) {
        if ((flags & YSM_OPEN_CREATE) && (flags & YSM_OPEN_EXCL)) return YSM_ROW_NONE;
        YSMDataRow* r = (YSMDataRow*)ysmi::row_at(s, YSM_KIND_DATA, row);
        if (!r) {
            YSM_PUSH(4, "ysm_head_data 返回空");
            return nullptr;
        }
        // Head, stored fields and handle must all agree on the size, or the caller would map a
        // block of another length than it expects. A handle bound to 64 cannot open a row of 128.
        if (r->Head.Size != r->Data.Size || r->Data.Size != size) {
            YSM_PUSH(5, "指针与结构的尺寸不匹配");
            return nullptr;
        }
        return r;
    }
    // Only -1 means not found. Other negative values are lookup failures and must not lead to
    // creating a second row.
    if (row != -1) {
        YSM_PUSH(6, "查找过程中出错(%d)", row);
        return nullptr;
    }
    if (!(flags & YSM_OPEN_CREATE)) return YSM_ROW_NONE;
    // The guard matters for creation only: an existing row was returned above without asking
    // whether it is held.
    if (!guard.held()) {
        YSM_PUSH(7, "Uri 数组分配失败");
        return nullptr;
    }
    row = ysmi::alloc_row(s, YSM_KIND_DATA);
    YSMDataRow* r = row < 0 ? nullptr : (YSMDataRow*)ysmi::row_at(s, YSM_KIND_DATA, row);
    if (!r) {
        YSM_PUSH(7, "Uri 数组分配失败");
        return nullptr;
    }
    // the block first, then the keys, then the mark that makes the row visible
    YSMUri* meta = handle->MetaUri.Kind == YSM_KIND_META && !ysm_uri_is_empty(&handle->MetaUri) ? &handle->MetaUri
                                                                                                 : nullptr;
    // The standard form is stored, the same form used for the lookup above. Its Size is what later
    // opens compare with their bound size.
    r->Data = std.u.Data;
    if (meta) r->Meta = meta->u.Meta;
    int e = ysm_head_init(r, YSM_KIND_DATA, nullptr, size);
    if (e != 0) {
        undo_row(s, YSM_KIND_DATA, row, false);
        YSM_PUSH(9, "ysm_head_init失败(%d)", e);
        return nullptr;
    }
    e = ysm_hash_set(handle->Index, &std, meta, row);
    if (e != 0) {
        undo_row(s, YSM_KIND_DATA, row, true);
        YSM_PUSH(8, "ysm_hash_set失败(%d)", e);
        return nullptr;
    }
    ysmi::set_valid(r, true);
    return r;
}

void* ysm_ydr_at(void* row, int flags) { return ysmi::head_at(row, flags); }

int ysm_ydr_dt(void* address) { return ysm_head_dt(address); }

// Returns 1 and writes nothing when ysm_ydr_open gives YSM_ROW_NONE, for example for a missing row
// without YSM_OPEN_CREATE. A null source zeroes the block; otherwise source must hold at least the
// bound size in bytes.
int ysm_ydr_fill(YSMHandle* handle, const void* source, int flags) {
    if (int r = refuse(handle)) return r;
    int size = bound_size(handle);
    if (size <= 0) return YSM_PUSH(1, "取得 size 失败");
    void* row = ysm_ydr_open(handle, flags);
    // Must be tested before the row is used, since YSM_ROW_NONE is a marker and not a mappable
    // row.
    if (row == YSM_ROW_NONE) return 1;
    char* p = row ? (char*)ysm_ydr_at(row, 0) : nullptr;
    if (!p) return YSM_PUSH(2, "ysm_ydr_at 失败");
    if (source)
        memcpy(p, source, (size_t)size);
    else
        memset(p, 0, (size_t)size);
    if (ysm_ydr_dt(p) != 0) return YSM_PUSH(3, "ysm_ydr_dt 失败");
    return 0;
}

// Registers under business id, name, version and build. If that key is already present it returns
// 0 and stores nothing, without comparing the two images.
int ysm_ydr_register_lib(YSMHandle* handle, const YDRMetalib* lib, int businessId) {
    if (int r = refuse(handle)) return r;
    if (!lib) return YSM_PUSH(3, "Lib 为空");
    const char* name = ydr_get_metalib_name(lib);
    // a name that is not one URI field would register under another name
    if (!name || !*name || strlen(name) > 31 || strpbrk(name, ":/")) return YSM_PUSH(4, "Uri 格式错误");
    char text[128];
    snprintf(text, sizeof text, "ysm-meta://%d/%s:%d:%d/", businessId, name, ydr_get_metalib_version(lib),
             ydr_get_metalib_build(lib));
    YSMUri uri;
    if (ysm_uri_parse(&uri, text) != 0) return YSM_PUSH(4, "Uri 格式错误");
    // A library named "*" passes the character test above but parses as a wildcard, which is
    // refused here.
    if (uri.Kind != YSM_KIND_META || !ysm_uri_is_specific(&uri)) return YSM_PUSH(5, "Uri 类型错误");
    YSeg s = seg(handle);
    ysmi::Guard guard(&s);
    if (!guard.held()) return YSM_PUSH(8, "Meta Obj 分配失败");
    // Room for two rows is enough to tell a single match from an ambiguous one.
    int rows[2];
    int n = ysm_hash_query(handle->Index, &uri, rows, 2);
    if (n < 0) return YSM_PUSH(6, "Uri 查询出错(%d)", n);
    if (n == 1) return 0;
    if (n > 1) return YSM_PUSH(7, "找到多条匹配记录 (%d)", n);
    int row = ysmi::alloc_row(s, YSM_KIND_META);
    if (row < 0) return YSM_PUSH(8, "Meta Obj 分配失败");
    YSMMetaRow* r = (YSMMetaRow*)ysmi::row_at(s, YSM_KIND_META, row);
    if (!r) return YSM_PUSH(9, "索引越界");
    int size = ydr_get_metalib_size(lib);
    // Size is filled in only now, after the query has run without it, and the text is marked stale
    // to match.
    uri.u.Meta.Size = size;
    uri.Dirty = 1;
    r->Meta = uri.u.Meta;
    if (ysm_head_init(r, YSM_KIND_META, lib, size) != 0) {
        undo_row(s, YSM_KIND_META, row, false);
        return YSM_PUSH(10, "设置共享内存指针失败");
    }
    if (ysm_hash_set(handle->Index, nullptr, &uri, row) != 0) {
        undo_row(s, YSM_KIND_META, row, true);
        return YSM_PUSH(11, "设置 hash 结点失败");
    }
    // The row is marked valid only once its block and keys are in place, as in ysm_ydr_open.
    ysmi::set_valid(r, true);
    return 0;
}

int ysm_ydr_register_lib_file(YSMHandle* handle, const char* path, int businessId) {
    if (int r = refuse(handle)) return r;
    YDRMetalib* lib = nullptr;
    int e = ydr_load_metalib(&lib, path);
    if (e != 0) return YSM_PUSH(3, "装入 metalib 失败(%d)", e);
    e = ysm_ydr_register_lib(handle, lib, businessId);
    // The loaded library is freed whether or not registration worked; the inner code survives only
    // in the pushed message.
    ydr_free_metalib(&lib);
    if (e != 0) return YSM_PUSH(4, "Lib 格式错误(%d)", e);
    return 0;
}

// Returns the number of matches, at most YSM_QUERY_MAX. Once the text has parsed, the previous
// results are freed even if the new query fails or finds nothing, so entries obtained from them
// become invalid unless the set was taken first.
int ysm_ydr_query(YSMHandle* handle, const char* text) {
    if (int r = refuse(handle)) return r;
    YSMUri uri;
    if (ysm_uri_parse(&uri, text) != 0) return YSM_PUSH(2, "Uri 格式错误");
    ysm_ydr_free_results(handle->Results);
    handle->Results = nullptr;
    // Static per thread, which keeps the array off the stack while threads do not overwrite each
    // other's rows.
    static thread_local int rows[YSM_QUERY_MAX];
    int n = ysm_hash_query(handle->Index, &uri, rows, YSM_QUERY_MAX);
    if (n < 0) return YSM_PUSH(3, "查询出错: (%d)", n);
    if (n == 0) return 0;
    YSMResultSet* set = (YSMResultSet*)calloc(1, sizeof(YSMResultSet));
    // Zeroed memory is required: release_entry and the lazy mappings rely on null pointers for
    // whatever was never filled.
    YSMResult* entries = (YSMResult*)calloc((size_t)n, sizeof(YSMResult));
    if (!set || !entries) {
        free(set);
        free(entries);
        return YSM_PUSH(4, "内存分配失败");
    }
    set->Count = n;
    set->Entries = entries;
    YSeg s = seg(handle);
    for (int i = 0; i < n; ++i) {
        YSMResult* e = &entries[i];
        const char* r = ysmi::row_at(s, uri.Kind, rows[i]);
        if (!r) {  // the index changed under the query
            // Keeps the entries made so far. If the first row is already gone, the handle gets a
            // set with Count 0, which is why the accessors check Count as well as the pointer.
            set->Count = n = i;
            break;
        }
        e->Kind = uri.Kind;
        e->Position = i;
        e->RowOffset = (int32_t)(r - s.base);
        e->Index = s.base;
        e->RowHead = *(const YSMRowHead*)r;
        if (uri.Kind == YSM_KIND_META) {
            ysm_uri_load_meta(&e->Uri1, &((const YSMMetaRow*)r)->Meta);
            e->Size = e->Uri1.u.Meta.Size;
            continue;
        }
        const YSMDataRow* d = (const YSMDataRow*)r;
        ysm_uri_load_data(&e->Uri2, &d->Data);
        e->Size = e->Uri2.u.Data.Size;
        if (meta_fields_empty(d->Meta)) continue;
        ysm_uri_load_meta(&e->Uri1, &d->Meta);
        YSMUri std;
        ysm_uri_standard(&std, &e->Uri1);
        // If the metalib is no longer registered, the data entry stays in the set with its meta
        // URI, but MetaRowOffset remains 0 and ysm_ydr_result_meta gives null.
        int m = ysm_hash_lookup(handle->Index, &std);
        const char* mr = m >= 0 ? ysmi::row_at(s, YSM_KIND_META, m) : nullptr;
        if (mr) {
            e->MetaHead = *(const YSMRowHead*)mr;
            e->MetaRowOffset = (int32_t)(mr - s.base);
        }
    }
    handle->Results = set;
    return n;
}

// Ownership moves to the caller, who must call ysm_ydr_free_results. Later queries and
// ysm_ydr_fini no longer touch the set.
YSMResultSet* ysm_ydr_take_results(YSMHandle* handle) {
    if (refuse(handle)) return nullptr;
    YSMResultSet* set = handle->Results;
    handle->Results = nullptr;
    return set;
}

void ysm_ydr_free_results(YSMResultSet* set) {
    if (!set) return;
    for (int i = 0; i < set->Count; ++i) release_entry(&set->Entries[i]);
    free(set->Entries);
    free(set);
}

int ysm_ydr_result_count(const YSMResultSet* set) { return set ? set->Count : 0; }

// The entry at index is the one the following ysm_ydr_result_next returns.
int ysm_ydr_result_seek(YSMResultSet* set, int index) {
    if (!set) return YSM_PUSH(1, "参数错误: 空指针");
    if (index < 0 || index >= set->Count) return YSM_PUSH(2, "参数错误: 索引越界");
    set->Cursor = index;
    return 0;
}

// Null marks the end and also rewinds the cursor. A set of two yields entry 0, entry 1, null, then
// entry 0 again.
YSMResult* ysm_ydr_result_next(YSMResultSet* set) {
    if (!set) return nullptr;
    if (set->Cursor < 0 || set->Cursor >= set->Count) {
        set->Cursor = 0;
        return nullptr;
    }
    return &set->Entries[set->Cursor++];
}

YSMResult* ysm_ydr_result_first(YSMHandle* handle) {
    if (refuse(handle) || !handle->Results || handle->Results->Count == 0) return nullptr;
    return &handle->Results->Entries[0];
}

// For callers that expect exactly one match; a set with any other count pushes an error and gives
// null.
YSMResult* ysm_ydr_result_single(YSMHandle* handle) {
    if (refuse(handle) || !handle->Results) return nullptr;
    if (handle->Results->Count != 1) {
        YSM_PUSH(1, "count(%d)", handle->Results->Count);
        return nullptr;
    }
    return &handle->Results->Entries[0];
}

int ysm_ydr_result_kind(const YSMResult* e) { return e ? e->Kind : 0; }
int ysm_ydr_result_is_meta(const YSMResult* e) { return e && e->Kind == YSM_KIND_META; }
int ysm_ydr_result_is_data(const YSMResult* e) { return e && e->Kind == YSM_KIND_DATA; }

const char* ysm_ydr_result_uri(YSMResult* e) {
    if (e && e->Kind == YSM_KIND_META) return ysm_uri_text(&e->Uri1);
    if (e && e->Kind == YSM_KIND_DATA) return ysm_uri_text(&e->Uri2);
    YSM_PUSH(1, "记录类型错误");
    return nullptr;
}

const char* ysm_ydr_result_meta_uri(YSMResult* e) {
    if (!e || e->Kind != YSM_KIND_DATA || e->Uri1.Kind != YSM_KIND_META) return nullptr;
    return ysm_uri_text(&e->Uri1);
}

int ysm_ydr_result_size(const YSMResult* e) {
    if (e && (e->Kind == YSM_KIND_META || e->Kind == YSM_KIND_DATA)) return e->Size;
    YSM_PUSH(1, "错误的行类型");
    return 0;
}

const YSMRowHead* ysm_ydr_result_meta_head(const YSMResult* e) {
    return e && e->MetaHead.Size != 0 ? &e->MetaHead : nullptr;
}

const YSMRowHead* ysm_ydr_result_row_head(const YSMResult* e) {
    return e && e->RowHead.Size != 0 ? &e->RowHead : nullptr;
}

// Maps the metalib's block and loads a private copy on first use, then reuses that copy. The
// returned meta points into it, so it must not be used after the result set is freed.
const YDRMeta* ysm_ydr_result_meta(YSMResult* e) {
    if (!e || e->Kind != YSM_KIND_DATA || e->MetaRowOffset == 0 || e->MetaHead.Size == 0) return nullptr;
    if (!e->MetaLib) {
        if (!e->MetaPayload) e->MetaPayload = ysmi::head_at(e->Index + e->MetaRowOffset, YSM_SHM_RDONLY);
        if (!e->MetaPayload) return nullptr;
        e->MetaLib = load_lib(e->MetaPayload, e->MetaHead);
        if (!e->MetaLib) return nullptr;
    }
    return ydr_get_meta_by_name(e->MetaLib, e->Uri1.u.Meta.MetaName);
}

// The mapping belongs to the entry and is detached with the result set, so the caller must not
// detach it. A failed mapping is tried again on the next call.
void* ysm_ydr_result_at(YSMResult* e, int flags) {
    if (!e || (e->Kind != YSM_KIND_META && e->Kind != YSM_KIND_DATA)) return nullptr;
    if (!e->RowPayload) {
        e->RowPayload = ysmi::head_at(e->Index + e->RowOffset, flags);
        e->RowFlags = flags;
    }
    // The first mapping serves read-only requests and, if it was made writable, writes too.
    // Read-only first and writable later adds a second mapping, and the earlier address stays
    // usable.
    if ((flags & YSM_AT_RDONLY) || !(e->RowFlags & YSM_AT_RDONLY)) return e->RowPayload;
    // a read-only mapping cannot be written through
    if (!e->RowWritable) e->RowWritable = ysmi::head_at(e->Index + e->RowOffset, flags);
    return e->RowWritable;
}

// Works only if the entry comes from this handle's index address and the row is unchanged since
// the query; otherwise the result is 7. The check runs after the guard is taken.
int ysm_ydr_delete(YSMResult* e, YSMHandle* handle) {
    if (int r = refuse(handle)) return r;
    if (!e || (e->Kind != YSM_KIND_META && e->Kind != YSM_KIND_DATA)) return YSM_PUSH(2, "错误的类型");
    YSeg s = seg(handle);
    ysmi::Guard guard(&s);
    if (e->Index != s.base || !entry_current(e, s)) return YSM_PUSH(7, "记录已经改变");
    int row = ysmi::row_index(s, e->Kind, s.base + e->RowOffset);
    bool data = e->Kind == YSM_KIND_DATA;
    char* r = s.base + e->RowOffset;
    // Takes the row apart in the reverse order of its creation: first the valid mark, so that it
    // stops being visible, then the keys, the block and finally the slot.
    ysmi::set_valid(r, false);
    if (row < 0 || ysm_hash_remove(handle->Index, e->Kind, row) != 0)
        return data ? YSM_PUSH(3, "删除 hash 结点失败") : YSM_PUSH(5, "删除 hash 结点失败");
    if (ysm_head_destroy(r) != 0) return data ? YSM_PUSH(4, "删除共享内存失败") : YSM_PUSH(6, "删除共享内存失败");
    ysmi::free_row(s, e->Kind, row);
    return 0;
}

}  // extern "C"
