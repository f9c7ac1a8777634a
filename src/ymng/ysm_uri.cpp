// Registry URIs: parsing, text and standard forms, key slots, hash queries.
#include "ymng/ysm_uri.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "ymng/ysm_index_internal.h"

// Turns URI text into stored fields and back, and uses those fields as keys to enter, find and
// remove index rows. Parsing is driven by a grammar table for each kind; the text form is built
// from the fields when first needed and cached until Dirty is set. ysm_hash_set writes the
// standard form into a row and enters one hash node per key slot, with slot 0 keyed by the whole
// text. Look-ups walk the chain of a key and compare the stored fields, because a chain can hold
// nodes of other keys, slots and kinds. Rows without their Valid mark are left out of the results.
#define YSM_UNIT "ysm_uri"

static_assert(sizeof(YSMUri) == 1528, "uri record");

namespace {

const int kText = 32, kExtra = 360;

enum FieldType { kNum, kStr, kRest };
struct Field {
    FieldType type;
    int offset;    // in the stored fields
    char expected; // the separator after the field
};

const Field kMetaGrammar[] = {
    {kNum, offsetof(YSMMetaFields, BusinessId), '/'}, {kStr, offsetof(YSMMetaFields, LibName), ':'},
    {kNum, offsetof(YSMMetaFields, LibVersion), ':'}, {kNum, offsetof(YSMMetaFields, LibBuild), '/'},
    {kStr, offsetof(YSMMetaFields, MetaName), ':'},   {kNum, offsetof(YSMMetaFields, MetaVersion), '/'},
    {kRest, offsetof(YSMMetaFields, Extra), 0},
};
const Field kDataGrammar[] = {
    {kNum, offsetof(YSMDataFields, BusinessId), '/'}, {kStr, offsetof(YSMDataFields, Text1), ':'},
    {kStr, offsetof(YSMDataFields, Text2), '/'},      {kStr, offsetof(YSMDataFields, Text3), '/'},
    {kStr, offsetof(YSMDataFields, Text4), '/'},      {kRest, offsetof(YSMDataFields, Extra), 0},
};

// key slots 1.. of each kind: the stored field and whether it is a number
const Field kMetaSlots[] = {{kNum, offsetof(YSMMetaFields, BusinessId), 0},
                            {kStr, offsetof(YSMMetaFields, LibName), 0},
                            {kNum, offsetof(YSMMetaFields, LibVersion), 0},
                            {kNum, offsetof(YSMMetaFields, LibBuild), 0}};
const Field kDataSlots[] = {{kNum, offsetof(YSMDataFields, BusinessId), 0}, {kStr, offsetof(YSMDataFields, Text1), 0},
                            {kStr, offsetof(YSMDataFields, Text2), 0},      {kStr, offsetof(YSMDataFields, Text3), 0},
                            {kStr, offsetof(YSMDataFields, Text4), 0}};

// Slot 0 is the whole text and has no field, so it gives null. Callers use the result unchecked
// and must pass slots from 1 to slot_count - 1.
const Field* slot_field(int kind, int slot) {
    if (slot < 1) return nullptr;
    if (kind == YSM_KIND_META) return slot <= 4 ? &kMetaSlots[slot - 1] : nullptr;
    return slot <= 5 ? &kDataSlots[slot - 1] : nullptr;
}
int slot_count(int kind) { return kind == YSM_KIND_META ? ysmi::kMetaSlots : ysmi::kDataSlots; }

// two text fields of 32 bytes hold the same text (either may lack its NUL)
inline bool same_text(const char* a, const char* b) {
    for (int i = 0; i < kText; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

const char* fields_of(const YSMUri* u) { return (const char*)&u->u; }
char* fields_of(YSMUri* u) { return (char*)&u->u; }

int32_t num_at(const char* fields, const Field& f) {
    int32_t v;
    memcpy(&v, fields + f.offset, 4);
    return v;
}

// -1 and a lone * stand for any value; 0 and an empty text count as given.
bool slot_specific(const YSMUri* u, int slot) {
    const Field* f = slot_field(u->Kind, slot);
    const char* p = fields_of(u) + f->offset;
    return f->type == kNum ? num_at(fields_of(u), *f) != -1 : strncmp(p, "*", kText) != 0;
}

// the number of slots from 1 on that are given
int specific_slots(const YSMUri* u) {
    int n = 0;
    for (int slot = 1; slot < slot_count(u->Kind); ++slot) n += slot_specific(u, slot);
    return n;
}

// field of a slot in two sets of stored fields compares equal
bool slot_equal(int kind, int slot, const char* a, const char* b) {
    const Field* f = slot_field(kind, slot);
    if (f->type == kNum) return num_at(a, *f) == num_at(b, *f);
    return same_text(a + f->offset, b + f->offset);
}

// the stored fields of a row of kind
const char* row_fields(const char* row, int kind) {
    return kind == YSM_KIND_META ? (const char*)&((const YSMMetaRow*)row)->Meta
                                 : (const char*)&((const YSMDataRow*)row)->Data;
}

// n bytes (a multiple of 16) at a and b are equal
inline bool same_bytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        uint32_t x[4], y[4];
        memcpy(x, a + i, 16);
        memcpy(y, b + i, 16);
        if ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) return false;
    }
    return true;
}

// identity fields of the standard forms agree (the same as equal text forms:
// fields hold no separators and numbers are written in one way)
bool same_identity(int kind, const char* stored, const char* query) {
    // fields are written zero-padded: equal bytes are equal fields
    size_t run = kind == YSM_KIND_META ? offsetof(YSMMetaFields, Extra) - 8 : offsetof(YSMDataFields, Extra) - 8;
    // Fast path: compares everything from offset 8 to Extra, which leaves out Size because it is
    // not part of the identity. For a meta that is 84 - 8 = 76 bytes, read in five steps of 16, so
    // the last step also takes in 4 bytes of Extra, which the standard form holds at zero. For
    // data it is 136 - 8 = 128 bytes. A mismatch is not final: bytes after a NUL may differ, so
    // the fields are then compared one by one.
    if (num_at(stored, kMetaSlots[0]) == num_at(query, kMetaSlots[0]) && same_bytes(stored + 8, query + 8, run))
        return true;
    for (int slot = 1; slot < slot_count(kind); ++slot)
        if (!slot_equal(kind, slot, stored, query)) return false;
    // These two fields have no key slot, so the loop above did not compare them.
    if (kind == YSM_KIND_META) {
        const YSMMetaFields* s = (const YSMMetaFields*)stored;
        const YSMMetaFields* q = (const YSMMetaFields*)query;
        return same_text(s->MetaName, q->MetaName) && s->MetaVersion == q->MetaVersion;
    }
    return true;
}

// asks for the lines of a row that a look-up reads: its Valid mark and the
// identity fields of its stored URI
inline void prefetch_row(const char* row, int kind) {
    // Valid has the same offset in both row types, right after the 20-byte row head. A meta's 84
    // bytes are requested at offsets 0, 64 and 83; the last one covers a further cache line when
    // the fields begin in the middle of one.
    const char* f = row_fields(row, kind);
    size_t run = kind == YSM_KIND_META ? offsetof(YSMMetaFields, Extra) : offsetof(YSMDataFields, Extra);
    __builtin_prefetch(row + offsetof(YSMMetaRow, Valid));
    for (size_t i = 0; i < run; i += 64) __builtin_prefetch(f + i);
    __builtin_prefetch(f + run - 1);
}

// the key of a slot: its bytes and length (0: up to the NUL)
void slot_key(YSMUri* u, int slot, const void** key, int* length) {
    // Slot 0 uses the text form, rebuilt first if Dirty. A number is keyed by its 4 raw bytes and
    // needs an explicit length, since it may contain zero bytes. The key points into u, so u must
    // stay unchanged while the key is in use.
    if (slot == 0) {
        *key = ysm_uri_text(u);
        *length = 0;
        return;
    }
    const Field* f = slot_field(u->Kind, slot);
    *key = fields_of(u) + f->offset;
    *length = f->type == kNum ? 4 : 0;
}

void number_text(char* buf, int size, int32_t v) {
    if (v == -1)
        snprintf(buf, (size_t)size, "*");
    else
        snprintf(buf, (size_t)size, "%d", v);
}

// the standard form of a meta URI whose text form is cached, or the URI itself
const YSMUri* standard_of(const YSMUri* in, YSMUri* tmp) {
    // A data URI can be used as it is because its text form already omits Extra, the one field the
    // standard form clears. A meta is copied so that the caller's MetaName, MetaVersion and Extra
    // survive.
    if (in->Kind != YSM_KIND_META) return in;
    ysm_uri_standard(tmp, in);
    return tmp;
}

// walks the chain of the standard text for slot-0 nodes of complete rows with
// the same identity; calls f(row) until it returns false; -1 when done, or a
// negative code of the walk
template <class F>
int exact_walk(const YSeg& s, YSMUri* uri, F f) {
    YSMUri tmp;
    YSMUri* q = uri->Kind == YSM_KIND_META ? (YSMUri*)standard_of(uri, &tmp) : uri;
    const char* text = ysm_uri_text(q);
    if (!text) return -2;
    const int kind = q->Kind;
    const char* query = fields_of(q);
    const ysmi::NodeMap map;
    yoff::ArrayView rows(s, ysmi::control_of(kind));
    yoff::Chain chain(s, ysmi::kHashCtl, text, (int)ysm_text_length(text));
    for (; chain.node() >= 0; chain.next()) {
        // the node number alone tells its kind, row and slot
        int row = map.slot0_row(chain.node(), kind);
        int32_t off = rows.element(row);
        if (!off) continue;
        const char* r = s.base + off;
        prefetch_row(r, kind);
        // Nodes on one chain need not have the same key, so the identity is compared as well.
        if (ysmi::row_valid(r) && same_identity(kind, row_fields(r, kind), query))
            if (!f(row)) return -1;
    }
    return chain.node() < -1 ? chain.node() : -1;
}

}  // namespace

extern "C" {

int ysm_uri_parse(YSMUri* out, const char* text) {
    if (!text) return YSM_PUSH(1, "参数错误: 空字符串");
    const char* sep = strstr(text, "://");
    if (!sep || sep - text >= 1019) return YSM_PUSH(2, "Uri 格式错误: 找不到 ://");
    char scheme[16] = "";
    int n = (int)(sep - text);
    // A scheme of 16 or more characters leaves the buffer empty and ends in the error for an
    // unknown scheme.
    if (n < (int)sizeof scheme)
        for (int i = 0; i < n; ++i) scheme[i] = (text[i] >= 'A' && text[i] <= 'Z') ? text[i] + 32 : text[i];
    YSMUri u;
    memset(&u, 0, sizeof u);
    const Field* grammar;
    int fields;
    if (strcmp(scheme, "ysm-meta") == 0) {
        u.Kind = YSM_KIND_META;
        grammar = kMetaGrammar;
        fields = 7;
    } else if (strcmp(scheme, "ysm-data") == 0) {
        u.Kind = YSM_KIND_DATA;
        grammar = kDataGrammar;
        fields = 6;
    } else {
        return YSM_PUSH(5, "Uri 格式错误: 必须是 ysm-(meta|data)");
    }
    char* store = fields_of(&u);
    const char* p = sep + 3;
    bool wildcard = false, ended = false;
    for (int i = 0; i < fields; ++i) {
        const Field& f = grammar[i];
        char* dst = store + f.offset;
        if (*p == '\0') ended = true;  // nothing left for this field
        if (ended) {  // missing fields
            if (f.type == kNum) {
                int32_t v = wildcard ? -1 : 0;
                memcpy(dst, &v, 4);
            } else if (wildcard) {
                strcpy(dst, "*");
            }
            continue;
        }
        size_t len = f.type == kRest ? strlen(p) : strcspn(p, ":/");
        if (len > (size_t)(f.type == kRest ? kExtra - 1 : kText - 1))
            return YSM_PUSH(4, "Uri 格式错误: 字段太长");
        char term = p[len];
        if (term == ':' && f.expected == '/') return YSM_PUSH(3, "Uri 格式错误: 分隔错误");
        bool star = len == 1 && p[0] == '*';
        wildcard = wildcard || star;
        if (f.type == kNum) {
            char num[kText];
            memcpy(num, p, len);
            num[len] = '\0';
            // Text that is not a number gives 0, and a written -1 is stored as the same value as
            // *.
            int32_t v = star ? -1 : atoi(num);
            memcpy(dst, &v, 4);
        } else {
            memcpy(dst, p, len);
            dst[len] = '\0';
        }
        p += len;
        if (term == '\0')
            ended = true;
        else if (term == f.expected)
            ++p;  // a '/' where ':' is expected ends the field but is not skipped
    }
    // The input text is not kept; the text form is rebuilt from the fields. out is assigned just
    // below, so a failed parse leaves it as it was.
    u.Dirty = 1;
    *out = u;
    return 0;
}

int ysm_uri_make_text(YSMUri* uri) {
    if (!uri) return YSM_PUSH(1, "参数错误: 空指针");
    char a[16], b[16], c[16], d[16];
    if (uri->Kind == YSM_KIND_META) {
        const YSMMetaFields& m = uri->u.Meta;
        number_text(a, sizeof a, m.BusinessId);
        number_text(b, sizeof b, m.LibVersion);
        number_text(c, sizeof c, m.LibBuild);
        number_text(d, sizeof d, m.MetaVersion);
        snprintf(uri->Text, sizeof uri->Text, "ysm-meta://%s/%.31s:%s:%s/%.31s:%s/%.359s", a, m.LibName, b, c,
                 m.MetaName, d, m.Extra);
    } else if (uri->Kind == YSM_KIND_DATA) {
        const YSMDataFields& m = uri->u.Data;
        number_text(a, sizeof a, m.BusinessId);
        // Extra is left out, so data URIs that differ only there have the same text and the same
        // slot 0 key.
        snprintf(uri->Text, sizeof uri->Text, "ysm-data://%s/%.31s:%.31s/%.31s/%.31s", a, m.Text1, m.Text2,
                 m.Text3, m.Text4);
    } else {
        return YSM_PUSH(2, "错误的 Uri Type(%d)", uri->Kind);
    }
    uri->Dirty = 0;
    return 0;
}

const char* ysm_uri_text(YSMUri* uri) {
    if (!uri) return nullptr;
    // Code that changes a field must set Dirty, or the old text is returned.
    if (uri->Dirty && ysm_uri_make_text(uri) != 0) return nullptr;
    return uri->Text;
}

void ysm_uri_clear(YSMUri* uri) {
    if (uri) memset(uri, 0, sizeof *uri);
}

int ysm_uri_load_meta(YSMUri* uri, const YSMMetaFields* fields) {
    if (!uri || !fields) return YSM_PUSH(1, "参数错误: 空Meta");
    YSMMetaFields& m = uri->u.Meta;
    // Clears the target before the copy, so fields must not point into the same uri.
    // ysm_copy_field then cuts texts at 31 characters and pads them with zeros, which the fast
    // path of same_identity relies on.
    memset(&uri->u, 0, sizeof uri->u);
    m.BusinessId = fields->BusinessId;
    m.Size = fields->Size;
    ysm_copy_field(m.LibName, fields->LibName, kText);
    m.LibVersion = fields->LibVersion;
    m.LibBuild = fields->LibBuild;
    ysm_copy_field(m.MetaName, fields->MetaName, kText);
    m.MetaVersion = fields->MetaVersion;
    ysm_copy_field(m.Extra, fields->Extra, kExtra);
    uri->Kind = YSM_KIND_META;
    uri->Dirty = 1;
    return 0;
}

int ysm_uri_load_data(YSMUri* uri, const YSMDataFields* fields) {
    if (!uri || !fields) return YSM_PUSH(1, "参数错误: 空Data");
    YSMDataFields& d = uri->u.Data;
    // Cleared before the copy as in ysm_uri_load_meta, so fields must not point into uri here
    // either.
    memset(&uri->u, 0, sizeof uri->u);
    d.BusinessId = fields->BusinessId;
    d.Size = fields->Size;
    ysm_copy_field(d.Text1, fields->Text1, kText);
    ysm_copy_field(d.Text2, fields->Text2, kText);
    ysm_copy_field(d.Text3, fields->Text3, kText);
    ysm_copy_field(d.Text4, fields->Text4, kText);
    ysm_copy_field(d.Extra, fields->Extra, kExtra);
    uri->Kind = YSM_KIND_DATA;
    uri->Dirty = 1;
    return 0;
}

int ysm_uri_standard(YSMUri* out, const YSMUri* in) {
    if (!out || !in) return YSM_PUSH(1, "参数错误: 标准Uri 空指针");
    if (in->Kind != YSM_KIND_META && in->Kind != YSM_KIND_DATA)
        return YSM_PUSH(2, "错误的 URI类型 (%d)", in->Kind);
    if (out != in) *out = *in;
    // Metas that differ only in MetaName, MetaVersion or Extra become one identity, that of the
    // library. Size is kept, though the text does not show it.
    if (out->Kind == YSM_KIND_META) {
        memset(out->u.Meta.MetaName, 0, kText);
        memset(out->u.Meta.Extra, 0, kExtra);
        out->u.Meta.MetaVersion = 0;
    } else {
        memset(out->u.Data.Extra, 0, kExtra);
    }
    out->Dirty = 1;
    return 0;
}

int ysm_uri_is_empty(const YSMUri* uri) {
    if (!uri || uri->Kind == 0) return 1;
    if (uri->Kind == YSM_KIND_META) {
        const YSMMetaFields& m = uri->u.Meta;
        return !m.BusinessId && !m.Size && !m.LibName[0] && !m.LibVersion && !m.LibBuild && !m.MetaName[0] &&
               !m.MetaVersion && !m.Extra[0];
    }
    if (uri->Kind == YSM_KIND_DATA) {
        const YSMDataFields& d = uri->u.Data;
        return !d.BusinessId && !d.Size && !d.Text1[0] && !d.Text2[0] && !d.Text3[0] && !d.Text4[0] && !d.Extra[0];
    }
    return YSM_PUSH(2, "错误的 URI类型");
}

int ysm_uri_compare(YSMUri* a, YSMUri* b) {
    if (!a) return YSM_PUSH(2, "参数错误: uri_1 为空");
    if (!b) return YSM_PUSH(3, "参数错误: uri_2 为空");
    // Equality is that of the text forms: Size does not count, nor does the Extra of data, while a
    // meta's MetaName and Extra do. A * matches just another *. The result gives no ordering.
    const char* x = ysm_uri_text(a);
    const char* y = ysm_uri_text(b);
    return x && y && strcmp(x, y) == 0 ? 0 : -1;
}

int ysm_uri_is_specific(const YSMUri* uri) {
    if (!uri || (uri->Kind != YSM_KIND_META && uri->Kind != YSM_KIND_DATA)) return 0;
    return specific_slots(uri) == slot_count(uri->Kind) - 1;
}

int ysm_hash_lookup(void* index, YSMUri* uri) {
    if (!index || !uri || (uri->Kind != YSM_KIND_META && uri->Kind != YSM_KIND_DATA)) return -2;
    int found = -1;
    // Returning false ends the walk at the first match. Wildcards are not expanded here; that is
    // left to ysm_hash_query.
    int r = exact_walk(ysmi::seg_of(index), uri, [&](int row) {
        found = row;
        return false;
    });
    return found >= 0 ? found : r;
}

int ysm_hash_query(void* index, YSMUri* uri, int* rows, int max) {
    if (!index) return YSM_PUSH(1, "参数错误: 空索引句柄");
    if (!uri || !rows) return YSM_PUSH(2, "参数错误: 空 Uri句柄");
    if (max <= 0) return YSM_PUSH(3, "参数错误: 希望取得的结果太小");
    if (uri->Kind != YSM_KIND_META && uri->Kind != YSM_KIND_DATA) return YSM_PUSH(4, "参数错误: Uri 类型不认识");
    YSeg s = ysmi::seg_of(index);
    int kind = uri->Kind;
    int n = 0;
    // The number of given slots picks the method. With all of them given, the chain of the whole
    // text is walked; with none, the used rows are listed newest first; otherwise the chain of
    // each given slot marks rows, which are then returned in row order.
    int specific = specific_slots(uri);
    if (specific == slot_count(kind) - 1) {
        exact_walk(s, uri, [&](int row) {
            rows[n++] = row;
            return n < max;
        });
        return n;
    }
    if (specific == 0) {
        ysmi::each_row(s, kind, [&](int row, char* r) {
            if (ysmi::row_valid(r)) rows[n++] = row;
            return n < max;
        });
        return n;
    }
    int capacity = yoff::array_valid(s, ysmi::control_of(kind)) ? s.i32(ysmi::control_of(kind))[4] : 0;
    // the specific slots each row matched, one bit a slot (a node met twice
    // on a damaged chain counts once)
    std::vector<uint8_t> matched;
    // The exception is caught here so that it does not leave a function with C linkage.
    try {
        matched.assign((size_t)capacity, 0);
    } catch (const std::bad_alloc&) {
        return YSM_PUSH(1, "malloc error...");
    }
    for (int slot = 1; slot < slot_count(kind); ++slot) {
        if (!slot_specific(uri, slot)) continue;
        const void* key;
        int length;
        slot_key(uri, slot, &key, &length);
        for (yoff::Chain chain(s, ysmi::kHashCtl, key, length); chain.node() >= 0; chain.next()) {
            int nk, row, ns;
            // The hash is shared by both kinds and all slots, so a node counts only if it has the
            // wanted kind and slot. The capacity test keeps the row number inside matched.
            if (ysmi::node_info(chain.node(), &nk, &row, &ns) && nk == kind && ns == slot && row < capacity) {
                const char* r = ysmi::row_at(s, kind, row);
                if (r && slot_equal(kind, slot, row_fields(r, kind), fields_of(uri)))
                    matched[(size_t)row] |= (uint8_t)(1u << slot);
            }
        }
    }
    for (int row = 0; row < capacity && n < max; ++row) {
        if (__builtin_popcount(matched[(size_t)row]) < specific) continue;
        const char* r = ysmi::row_at(s, kind, row);
        if (r && ysmi::row_valid(r)) rows[n++] = row;
    }
    return n;
}

int ysm_hash_set(void* index, YSMUri* data, YSMUri* meta, int row) {
    if (!index || (!data && !meta)) return YSM_PUSH(1, "参数错误: 空 Uri句柄");
    if (row < 0) return YSM_PUSH(3, "参数错误: Row < 0");
    if (meta && (meta->Kind != YSM_KIND_META || !ysm_uri_is_specific(meta)))
        return YSM_PUSH(4, "参数错误: Meta Uri 不能是查询类型");
    if (data && (data->Kind != YSM_KIND_DATA || !ysm_uri_is_specific(data)))
        return YSM_PUSH(5, "参数错误: Data Uri 不能是查询类型");
    YSeg s = ysmi::seg_of(index);
    int kind = data ? YSM_KIND_DATA : YSM_KIND_META;
    char* r = ysmi::row_at(s, kind, row);
    if (!r) return YSM_PUSH(1, "索引越界(t:%d, i:%d)", kind, row);
    YSMUri key;
    // The row and its keys both come from the standard form, so stored fields and query fields can
    // be compared directly. A meta passed along with data is stored whole in the data row and gets
    // no keys here.
    ysm_uri_standard(&key, data ? data : meta);
    if (data) {
        YSMDataRow* d = (YSMDataRow*)r;
        d->Data = key.u.Data;
        if (meta)
            d->Meta = meta->u.Meta;
        else
            memset(&d->Meta, 0, sizeof d->Meta);
    } else {
        ((YSMMetaRow*)r)->Meta = key.u.Meta;
    }
    // The fields are written before the nodes go in, because a walk that reaches a node compares
    // them. The Valid mark is not set here, so look-ups pass over the row until it is. A failure
    // returns at once and leaves the slots already entered in the hash.
    for (int slot = 0; slot < slot_count(kind); ++slot) {
        int node = ysmi::node_of(kind, row, slot);
        if (node < 0) return YSM_PUSH(1, "索引越界(t:%d, i:%d)", kind, row);
        const void* k;
        int length;
        slot_key(&key, slot, &k, &length);
        int e = yoff::hash_insert(s, ysmi::kHashCtl, node, k, length);
        if (e != 0) return YSM_PUSH(2, "添加索引失败(%d)", e);
    }
    return 0;
}

int ysm_hash_remove(void* index, int kind, int row) {
    // Checked first because the helpers treat a kind other than meta as data. The row's own fields
    // are not changed here, just its keys.
    if (kind != YSM_KIND_META && kind != YSM_KIND_DATA) return YSM_PUSH(2, "参数错误: 不认识的类型");
    YSeg s = ysmi::seg_of(index);
    if (!ysmi::row_at(s, kind, row)) return YSM_PUSH(1, "索引越界");
    return ysmi::remove_keys(s, kind, row) == 0 ? 0 : YSM_PUSH(2, "hash结点删除失败");
}

}  // extern "C"
