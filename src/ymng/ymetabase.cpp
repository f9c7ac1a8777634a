// The metabase: metalib images back to back in one shared segment.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <vector>

#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"
#include "ymng/ymib.h"
#include "ymng/ymib_store.h"

namespace {

// The four header words take 16 bytes, and the table of image offsets, one int32 per possible
// metalib, starts right behind them.
const int32_t kHead = 16;  // Created, Size, MaxLibs, CurLibs

// Indexed by the positive error code, so the order here must follow the YMIB_ERR numbering.
const char* const kTexts[YMIB_ERR_COUNT] = {
    "没有错误发生", "参数检查没有通过", "不匹配的数据", "容量已满", "打开锁失败", "内存分配失败",
    "ydr 中没有找到匹配的元数据", "共享内存获取失败", "共享内存删除失败", "共享内存打开失败", "超出预定尺寸",
    "ydr_load_metalib 函数调用失败", "版本不匹配", "共享内存中没有找到匹配的元数据", "数据对其错误",
    "ydr_printf 函数调用失败", "没有找到匹配的 ymib 数据", "操作取消", "可以执行 -h 获取更多信息",
    "设置变量出错", "ydr_create_lib_file 函数调用出错", "ydr 数据类型错误", "ydr_entry_path_to_off 函数调用出错",
    "ydr_input_file 函数调用出错",
};

// the header words, checked against the mapping
struct Head {
    int32_t Created, Size, MaxLibs, CurLibs;
    // Offset where the images start, behind the header and the whole offset table: MaxLibs 8 gives
    // 8 * 4 + 16 = 48. The table is sized by MaxLibs, not CurLibs, so adding a metalib never moves
    // an image.
    int32_t area() const { return MaxLibs * 4 + kHead; }
};

// the raw header of a stored image
struct Stored {
    int32_t offset;
    uint32_t size;
    int16_t build;
    int32_t version;
    char name[128];
};

}  // namespace

// One process's handle on the shared segment. The copies are private to the handle, and lookups
// return pointers to them rather than into shared memory.
struct tagYMetaBase {
    YStore store;
    std::vector<YDRMetalib*> copies;  // checked copies by index, made on demand
    std::vector<int32_t> copied_at;   // the offset each copy was made from
    // copies whose image moved since: kept until detach, since the metalibs
    // handed out (found or selected) point into them
    std::vector<YDRMetalib*> retired;
    // Not owned: it points to an entry of copies or retired, which is why a replaced copy must not
    // be freed before detach.
    const YDRMetalib* selected = nullptr;
};

namespace {

// Fills out and tells whether the header can be relied on. Size may be below the mapped size but
// not above it, and the offset table must leave at least one byte for images. The product is taken
// in 64 bits so that a huge MaxLibs cannot wrap past the test.
bool read_head(const YMetaBase* h, Head* out) {
    const YStore* s = &h->store;
    if (!ystore_i32(s, 0, &out->Created) || !ystore_i32(s, 4, &out->Size) || !ystore_i32(s, 8, &out->MaxLibs) ||
        !ystore_i32(s, 12, &out->CurLibs))
        return false;
    return out->Created == 1 && out->Size > 0 && (uint32_t)out->Size <= s->size && out->MaxLibs > 0 &&
           (int64_t)out->MaxLibs * 4 + kHead < out->Size && out->CurLibs >= 0 && out->CurLibs <= out->MaxLibs;
}

// the header of stored image i, its bytes inside the segment
bool stored_at(const YMetaBase* h, const Head& head, int i, Stored* out) {
    int32_t off;
    // The offset must lie behind the table and leave room for the fixed image header before that
    // header is read through a pointer.
    if (!ystore_i32(&h->store, kHead + 4 * (int64_t)i, &off) || off < head.area() ||
        (int64_t)off + (int64_t)sizeof(YDRMetalib) > head.Size)
        return false;
    const YDRMetalib* lib = (const YDRMetalib*)(h->store.base + off);
    out->offset = off;
    out->size = lib->dwSize;
    out->build = lib->nBuild;
    out->version = lib->iVersion;
    memcpy(out->name, lib->szName, sizeof out->name);
    // A stored name may fill all 128 bytes without a terminator, and add_lib compares it as a C
    // string.
    out->name[sizeof out->name - 1] = '\0';
    // The image must now fit with its full stated size; the test above covered the fixed header
    // only.
    return out->size >= sizeof(YDRMetalib) && (int64_t)off + out->size <= head.Size;
}

// the end of the last image, or the start of the image area
int32_t used_of(const YMetaBase* h, const Head& head) {
    Stored st;
    if (head.CurLibs > 0 && stored_at(h, head, head.CurLibs - 1, &st)) return st.offset + (int32_t)st.size;
    return head.area();
}

// a checked copy of image i (null when it does not pass the image checks)
const YDRMetalib* copy_at(YMetaBase* h, const Head& head, int i) {
    Stored st;
    if (!stored_at(h, head, i, &st)) return nullptr;
    // Both vectors grow together, since one index is used for both.
    if ((size_t)i >= h->copies.size()) {
        h->copies.resize((size_t)i + 1, nullptr);
        h->copied_at.resize((size_t)i + 1, 0);
    }
    if (h->copies[(size_t)i] && h->copied_at[(size_t)i] == st.offset) return h->copies[(size_t)i];
    if (h->copies[(size_t)i]) h->retired.push_back(h->copies[(size_t)i]);
    // Emptied before loading, so that a failed load leaves no pointer that is also in retired,
    // which detach would free twice. The next call tries the load again.
    h->copies[(size_t)i] = nullptr;
    int len = (int)st.size;
    YDRMetalib* lib = nullptr;
    if (ydr_load_metalib_from_buffer(&lib, h->store.base + st.offset, &len) != 0) return nullptr;
    h->copies[(size_t)i] = lib;
    h->copied_at[(size_t)i] = st.offset;
    return lib;
}

// Sets out only on success. When the store does not open, the handle is simply deleted, as there
// is nothing to close.
int open_store(YMetaBase** out, const char* path, int size, bool create, bool read_only) {
    if (!out || !path) return -YMIB_ERR_ARG;
    YMetaBase* h = new (std::nothrow) YMetaBase;
    if (!h) return -YMIB_ERR_MEMORY;
    int r = ystore_open(&h->store, path, YMIB_PROJECT_METABASE, size, create, read_only);
    if (r != 0) {
        delete h;
        return r;
    }
    *out = h;
    return 0;
}

// a name that can be a file name inside the dump folder
bool safe_file_name(const char* name) {
    return *name && !strpbrk(name, "\\/:") && !strstr(name, "..");
}

}  // namespace

extern "C" {

// Takes codes in either sign, as the functions here return them negated. A code past the table
// gives null.
const char* ymib_error_text(int code) {
    if (code < 0) code = -code;
    return code < YMIB_ERR_COUNT ? kTexts[code] : nullptr;
}

// Opens the metabase at path, setting up its header if that has not been done. An existing one
// keeps its own Size and MaxLibs, whatever is passed here.
int ymetabase_create(YMetaBase** out, const char* path, int maxLibs, int size) {
    // The header and table must leave room for images: 100 metalibs need 416 bytes, so size must
    // be at least 417.
    if (maxLibs <= 0 || size <= 0 || (int64_t)maxLibs * 4 + kHead >= size) return -YMIB_ERR_ARG;
    YMetaBase* h = nullptr;
    int r = open_store(&h, path, size, true, false);
    if (r != 0) return r;
    // A smaller mapping is refused, because the header would otherwise promise bytes that are not
    // mapped.
    if (h->store.size < (uint32_t)size) {
        ymetabase_detach(&h);
        return -YMIB_ERR_SIZE;
    }
    ystore_lock(&h->store);
    int32_t* w = (int32_t*)h->store.base;
    // Created is still 0 only in a segment nobody has set up; the lock keeps two creators from
    // both doing it.
    if (w[0] == 0) {
        w[1] = size;
        w[2] = maxLibs;
        w[3] = 0;
        memset(w + 4, 0, (size_t)maxLibs * 4);
        // Written last with release order, so the header is not marked as created before its other
        // words and the table are in place.
        __atomic_store_n(&w[0], 1, __ATOMIC_RELEASE);
    }
    ystore_unlock(&h->store);
    Head head;
    if (!read_head(h, &head)) {
        ymetabase_detach(&h);
        return -YMIB_ERR_VERSION;
    }
    *out = h;
    return 0;
}

// Opens an existing metabase only. With readOnly set, ymetabase_add_lib refuses the handle.
int ymetabase_attach(YMetaBase** out, const char* path, int readOnly) {
    YMetaBase* h = nullptr;
    int r = open_store(&h, path, 0, false, readOnly != 0);
    if (r != 0) return r;
    Head head;
    if (!read_head(h, &head)) {
        ymetabase_detach(&h);
        return -YMIB_ERR_VERSION;
    }
    *out = h;
    return 0;
}

// Frees the current and the retired copies, so every metalib obtained through this handle is
// invalid afterwards.
int ymetabase_detach(YMetaBase** handle) {
    if (!handle || !*handle) return -YMIB_ERR_ARG;
    YMetaBase* h = *handle;
    for (YDRMetalib*& lib : h->copies) ydr_free_metalib(&lib);
    for (YDRMetalib*& lib : h->retired) ydr_free_metalib(&lib);
    ystore_close(&h->store);
    delete h;
    *handle = nullptr;
    return 0;
}

// For callers of ymetabase_add_lib, which takes no lock itself. A null handle gives the same error
// as a failed lock.
int ymetabase_lock(YMetaBase* h) { return h && ystore_lock(&h->store) ? 0 : -YMIB_ERR_LOCK; }

int ymetabase_unlock(YMetaBase* h) {
    if (!h) return -YMIB_ERR_ARG;
    ystore_unlock(&h->store);
    return 0;
}

// Picks the highest version that does not exceed maxVersion, ignoring case in the name; 0 or less
// means no limit. With versions 3, 5 and 7 stored, a limit of 6 finds 5. Images that fail the
// checks are passed over.
const YDRMetalib* ymetabase_find_lib(YMetaBase* h, const char* name, int maxVersion) {
    Head head;
    if (!h || !name || !read_head(h, &head)) return nullptr;
    const YDRMetalib* best = nullptr;
    for (int i = 0; i < head.CurLibs; ++i) {
        const YDRMetalib* lib = copy_at(h, head, i);
        if (!lib || strcasecmp(ydr_get_metalib_name(lib), name) != 0) continue;
        int v = ydr_get_metalib_version(lib);
        if (maxVersion > 0 && v > maxVersion) continue;
        if (!best || v > ydr_get_metalib_version(best)) best = lib;
    }
    return best;
}

// Appends an image. The caller must hold the lock, since the free position and the count are read
// first and written later. Adding a metalib that is already stored succeeds without a change.
int ymetabase_add_lib(YMetaBase* h, const YDRMetalib* lib) {
    Head head;
    if (!h || !lib || h->store.read_only) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    char name[sizeof lib->szName];
    memcpy(name, lib->szName, sizeof name);
    name[sizeof name - 1] = '\0';
    uint32_t size = lib->dwSize;
    for (int i = 0; i < head.CurLibs; ++i) {
        Stored st;
        // Name and version identify a metalib. A match must also agree in size and build; the
        // remaining content is not compared.
        if (!stored_at(h, head, i, &st) || strcasecmp(st.name, name) != 0 || st.version != lib->iVersion) continue;
        if (st.size != size) return -YMIB_ERR_SIZE;
        if (st.build != lib->nBuild) return -YMIB_ERR_MISMATCH;
        return 0;
    }
    if (head.CurLibs >= head.MaxLibs) return -YMIB_ERR_FULL;
    int32_t at = used_of(h, head);
    // Summed in 64 bits so that a large size cannot wrap. An image may end exactly at Size.
    if ((int64_t)at + size > head.Size) return -YMIB_ERR_SIZE;
    // every process reads what is stored: only an image that passes the checks
    YDRMetalib* checked = nullptr;
    int len = (int)size;
    if (ydr_load_metalib_from_buffer(&checked, (const char*)lib, &len) != 0) return -YMIB_ERR_LOAD_LIB;
    // The loaded copy served only as a test; the caller's bytes are what gets stored.
    ydr_free_metalib(&checked);
    // The image goes in first, then its table entry, then the count. Lookups stop at CurLibs and
    // take no lock, so raising the count earlier would show them an unfinished entry.
    memcpy(h->store.base + at, lib, size);
    int32_t* w = (int32_t*)h->store.base;
    w[4 + head.CurLibs] = at;
    __atomic_store_n(&w[3], head.CurLibs + 1, __ATOMIC_RELEASE);
    return 0;
}

// Loads the file before taking the lock, so other processes do not wait for the file access.
int ymetabase_add_lib_file(YMetaBase* h, const char* path) {
    if (!h || !path) return -YMIB_ERR_ARG;
    YDRMetalib* lib = nullptr;
    if (ydr_load_metalib(&lib, path) != 0) return -YMIB_ERR_LOAD_LIB;
    if (!ystore_lock(&h->store)) {
        ydr_free_metalib(&lib);
        return -YMIB_ERR_LOCK;
    }
    int r = ymetabase_add_lib(h, lib);
    ystore_unlock(&h->store);
    ydr_free_metalib(&lib);
    return r;
}

// Chooses the metalib that the meta lookups use. The version is an upper limit, as in
// ymetabase_find_lib, and a failed call leaves the earlier selection in place.
int ymetabase_select(YMetaBase* h, const char* name, int version) {
    if (!h) return -YMIB_ERR_ARG;
    const YDRMetalib* lib = ymetabase_find_lib(h, name, version);
    if (!lib) return -YMIB_ERR_NO_LIB;
    h->selected = lib;
    return 0;
}

// Needs a selected metalib. When the id is unknown, *meta is set to null as well as the error
// being returned.
int ymetabase_meta_by_id(YMetaBase* h, int id, const YDRMeta** meta) {
    if (!h || !meta) return -YMIB_ERR_ARG;
    if (!h->selected) return -YMIB_ERR_NO_LIB;
    *meta = ydr_get_meta_by_id(h->selected, id);
    return *meta ? 0 : -YMIB_ERR_NO_META;
}

int ymetabase_meta(YMetaBase* h, const char* nameOrId, const YDRMeta** meta) {
    if (!h || !nameOrId || !meta) return -YMIB_ERR_ARG;
    if (!h->selected) return -YMIB_ERR_NO_LIB;
    char* end = nullptr;
    long id = strtol(nameOrId, &end, 0);
    // Only a string that is a number to its last character counts as an id; "12ab" is looked up as
    // a name. Base 0 accepts C notation, so "0x10" is 16 and "010" is 8.
    if (*nameOrId && end && *end == '\0') return ymetabase_meta_by_id(h, (int)id, meta);
    *meta = ydr_get_meta_by_name(h->selected, nameOrId);
    return *meta ? 0 : -YMIB_ERR_NO_META;
}

int ymetabase_info(YMetaBase* h, int withLibs, FILE* file) {
    Head head;
    if (!h) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    FILE* out = file ? file : stdout;
    fprintf(out, "MetaBase Info:\nSize=%d Used=%d MaxLibs=%d CurLibs=%d:\n\n", head.Size, used_of(h, head),
            head.MaxLibs, head.CurLibs);
    for (int i = 0; withLibs && i < head.CurLibs; ++i) {
        fprintf(out, "LibInfo (Index=%d):\n\n", i);
        // An image that fails the checks leaves just its index heading in the output.
        if (const YDRMetalib* lib = copy_at(h, head, i)) ydr_dump_metalib(lib, out);
    }
    fflush(out);
    return 0;
}

// Writes each metalib as xml, txt or ydr, to stdout or to one file per metalib in folder. A
// metalib that cannot be written is skipped with a message or silently, and the result is still 0.
int ymetabase_dump(YMetaBase* h, int withLibs, const char* format, const char* folder) {
    Head head;
    if (!h || !format) return -YMIB_ERR_ARG;
    if (!read_head(h, &head)) return -YMIB_ERR_VERSION;
    printf("MetaBase Info:\nSize=%d Used=%d MaxLibs=%d CurLibs=%d:\n\n", head.Size, used_of(h, head), head.MaxLibs,
           head.CurLibs);
    for (int i = 0; withLibs && i < head.CurLibs; ++i) {
        const YDRMetalib* lib = copy_at(h, head, i);
        if (!lib) continue;
        const char* name = ydr_get_metalib_name(lib);
        FILE* out = stdout;
        if (folder) {
            if (strlen(name) > 511) {
                printf("name(%s) too long...\n", name);
                continue;
            }
            // The name comes from the stored image and becomes part of a path, so it must not lead
            // out of the folder.
            if (!safe_file_name(name)) {
                printf("name(%s) refused...\n", name);
                continue;
            }
            char path[1200];
            snprintf(path, sizeof path, "%s%c%s.%s", folder, '\\', name, format);
            // The ydr format needs binary mode, as text mode on Windows would alter newline bytes
            // in the image.
            out = fopen(path, strcmp(format, "ydr") == 0 ? "w+b" : "w+");
            if (!out) {
                printf("open(%s) fail\n", path);
                continue;
            }
        }
        bool binary = strcmp(format, "ydr") == 0;
        // a binary image file holds the image alone
        if (!(binary && out != stdout)) fprintf(out, "INFO (index=%d; name=%s)\n\n", i, name);
        if (strcmp(format, "xml") == 0)
            ydr_lib_to_xml_stream(lib, out);
        else if (binary && out == stdout)
            printf("warning: binary data print to stdout!\n");
        else if (binary)
            ydr_save_metalib_fp(lib, out);
        else if (strcmp(format, "txt") == 0)
            ydr_dump_metalib(lib, out);
        else
            fprintf(out, "format(%s) unknown...\n", format);
        // Closes only a file opened in this round; stdout is needed for the next ones.
        if (out != stdout) fclose(out);
    }
    fflush(stdout);
    return 0;
}

}  // extern "C"
