// The table of decoding plans. Lookups take no lock: a fixed table of
// {image, plan} slots, probed linearly from a hash of the image address,
// whose key is published after its plan; a freed slot keeps a tombstone key so
// that later probes go on past it. Changes are made under one spin lock (they
// happen only when an image is loaded, freed or rewritten, and it cannot
// fail, so no exception leaves the C entry points that make them).
#include "ydr/plan.h"

#include <stdint.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include "ydr/walker.h"

namespace ydr_plan {
namespace {

struct Plan {
    const YDRMetalib* lib;
    uint32_t size, checksum;     // header words of the image the plan was made for
    std::vector<Meta> metas;     // in the order of the meta list
    uint32_t count;              // of metas
    std::vector<const Meta*> by_address;
    std::vector<Step> steps;
    std::vector<int32_t> selects;  // the tables of the unions, one after another
};

constexpr int64_t kMaxSelectSpan = 1024;

// the member chosen for every selector value that some member's range holds,
// as a table from that function itself; false when the span is too wide
bool plan_select(Plan* p, Meta& u, size_t* at) {
    const YDRMeta* m = u.meta;
    const YDREntry* e = ydr_meta_entries(m);
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int k = 0; k < m->iEntriesNum; ++k) {
        if (e[k].iMinId > e[k].iMaxId) continue;
        lo = std::min(lo, (int64_t)e[k].iMinId);
        hi = std::max(hi, (int64_t)e[k].iMaxId);
    }
    if (lo > hi) lo = hi = 0;  // no range holds a value: every value gets the same choice
    if (hi - lo + 1 > kMaxSelectSpan) return false;
    int64_t outside = lo > INT32_MIN ? lo - 1 : hi + 1;
    if (outside > INT32_MAX) return false;
    *at = p->selects.size();
    for (int64_t v = lo; v <= hi; ++v) p->selects.push_back(ydr_select_member(m, v));
    u.select_lo = (int32_t)lo;
    u.select_count = (uint32_t)(hi - lo + 1);
    u.select_other = ydr_select_member(m, outside);
    return true;
}

constexpr unsigned kSlots = 4096;  // a power of two
constexpr unsigned kProbes = 32;

const char gone_mark = 0;
const void* const kGone = &gone_mark;

std::atomic<const void*> g_keys[kSlots];
std::atomic<Plan*> g_plans[kSlots];
std::atomic<int> g_planned{0};  // images with a plan: none, and nothing is looked up
std::atomic<bool> g_changing{false};

struct Changing {
    Changing() {
        while (g_changing.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Changing() { g_changing.store(false, std::memory_order_release); }
};

unsigned slot_of(const void* p) {
    uint32_t x = (uint32_t)(uintptr_t)p;
    return (x * 2654435761u) >> 20 & (kSlots - 1);
}

Plan* make_plan(const YDRMetalib* lib) {
    Plan* p = new Plan;
    p->lib = lib;
    p->size = lib->dwSize;
    p->checksum = lib->dwChecksum;
    const YDRIndexRow* list = ydr_lib_meta_list(lib);
    const int count = lib->iCurMetaNum;
    size_t entries = 0;
    std::vector<std::pair<int32_t, int>> at;  // meta offset, position in the list
    for (int i = 0; i < count; ++i) {
        entries += (size_t)ydr_lib_meta_at(lib, list[i].iKey)->iEntriesNum;
        at.push_back({list[i].iKey, i});
    }
    std::sort(at.begin(), at.end());
    p->metas.resize((size_t)count);
    p->count = (uint32_t)count;
    p->steps.resize(entries);
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
        const YDRMeta* m = ydr_lib_meta_at(lib, list[i].iKey);
        Meta& pm = p->metas[(size_t)i];
        pm.meta = m;
        pm.stride = (uint32_t)ydr_meta_host_size(m);
        pm.steps = p->steps.data() + next;
        pm.entries = m->iEntriesNum;
        pm.is_union = m->iType == YDR_META_KIND_UNION;
        pm.plain = m->stSizeType.iUnitSize == 0 && m->stVersionIndicator.iUnitSize == 0;
        pm.min_version = std::max(m->iBaseVersion, m->iVersionIndicatorMinVer);
        pm.select = nullptr;
        pm.select_lo = pm.select_other = 0;
        pm.select_count = 0;
        const YDREntry* e = ydr_meta_entries(m);
        for (int k = 0; k < m->iEntriesNum; ++k, ++e) {
            Step& s = p->steps[next++];
            s.e = e;
            s.hoff = e->iHOff;
            s.version = e->iVersion;
            s.op = kGeneral;
            s.width = 0;
            s.sized = e->stSizeInfo.iUnitSize != 0 && e->iType <= YDR_TYPE_STRUCT;
            s.run = 0;
            s.run_net = s.run_hend = 0;
            s.run_version = 0;
            s.sub = nullptr;
            uint32_t w = e->iNUnitSize;
            if (ydr_walk::is_simple(e->iType) && !(e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) &&
                w == e->iHUnitSize && (w == 1 || w == 2 || w == 4 || w == 8)) {
                s.op = ydr_walk::plain_value(e, e->iVersion) ? kValue : kArray;
                s.width = (uint8_t)w;
            }
            if (e->iType <= YDR_TYPE_STRUCT) {
                // the verified image holds every sub-meta in its meta list
                auto it = std::lower_bound(at.begin(), at.end(), std::make_pair(e->ptrMeta, -1));
                if (it == at.end() || it->first != e->ptrMeta) return delete p, nullptr;
                s.sub = &p->metas[(size_t)it->second];
            }
        }
        // runs of plain scalars, from the last entry backwards
        Step* first = p->steps.data() + (next - (size_t)m->iEntriesNum);
        for (int k = m->iEntriesNum - 1; k >= 0; --k) {
            Step& s = first[k];
            if (s.op != kValue) continue;
            uint32_t end = (uint32_t)s.hoff + s.width;
            s.run = 1;
            s.run_net = s.width;
            s.run_hend = end;
            s.run_version = s.version;
            const Step* after = k + 1 < m->iEntriesNum ? &first[k + 1] : nullptr;
            if (after && after->op == kValue && after->run < 0xffff) {
                s.run = (uint16_t)(after->run + 1);
                s.run_net += after->run_net;
                s.run_hend = std::max(end, after->run_hend);
                s.run_version = std::max(s.version, after->run_version);
            }
        }
    }
    // one struct record that is a single run of plain scalars, entered from
    // an entry of its own (one element, no count field, no size value)
    for (Step& s : p->steps) {
        const YDREntry* e = s.e;
        const Meta* sub = s.sub;
        if (e->iType == YDR_TYPE_STRUCT && e->iCount == 1 && e->stRefer.iUnitSize == 0 &&
            !(e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) && !s.sized && sub->plain && !sub->is_union &&
            sub->entries > 0 && sub->steps[0].op == kValue && sub->steps[0].run == sub->entries)
            s.op = kFlat;
    }
    std::vector<std::pair<Meta*, size_t>> tables;
    for (Meta& u : p->metas) {
        size_t at = 0;
        if (u.is_union && plan_select(p, u, &at)) tables.push_back({&u, at});
    }
    for (auto& t : tables) t.first->select = p->selects.data() + t.second;
    for (const Meta& m : p->metas) p->by_address.push_back(&m);
    std::sort(p->by_address.begin(), p->by_address.end(),
              [](const Meta* a, const Meta* b) { return a->meta < b->meta; });
    return p;
}

}  // namespace

const Meta* find(const YDRMeta* m) {
    if (g_planned.load(std::memory_order_relaxed) == 0) return nullptr;
    const YDRMetalib* lib = ydr_meta_lib(m);
    unsigned s = slot_of(lib);
    for (unsigned k = 0; k < kProbes; ++k, s = (s + 1) & (kSlots - 1)) {
        const void* key = g_keys[s].load(std::memory_order_acquire);
        if (!key) return nullptr;
        if (key != lib) continue;
        const Plan* p = g_plans[s].load(std::memory_order_acquire);
        if (!p || p->size != lib->dwSize || p->checksum != lib->dwChecksum) return nullptr;
        uint32_t i = (uint32_t)m->idx;
        if (i < p->count && p->metas[i].meta == m) return &p->metas[i];
        auto it = std::lower_bound(p->by_address.begin(), p->by_address.end(), m,
                                   [](const Meta* a, const YDRMeta* b) { return a->meta < b; });
        return it != p->by_address.end() && (*it)->meta == m ? *it : nullptr;
    }
    return nullptr;
}

void attach(const YDRMetalib* lib) {
    Plan* p;
    try {
        p = make_plan(lib);
    } catch (...) {
        return;
    }
    if (!p) return;
    Changing hold;
    unsigned s = slot_of(lib), free_slot = kSlots;
    for (unsigned k = 0; k < kProbes; ++k, s = (s + 1) & (kSlots - 1)) {
        const void* key = g_keys[s].load(std::memory_order_relaxed);
        if (key == lib) {  // a block freed without the free call, now loaded again
            delete g_plans[s].exchange(p, std::memory_order_acq_rel);
            return;
        }
        if (free_slot == kSlots && (key == nullptr || key == kGone)) free_slot = s;
        if (!key) break;
    }
    if (free_slot == kSlots) {
        delete p;  // decoded from its bytes
        return;
    }
    g_planned.fetch_add(1, std::memory_order_relaxed);
    g_plans[free_slot].store(p, std::memory_order_release);
    g_keys[free_slot].store(lib, std::memory_order_release);
}

void drop(const void* block) {
    if (!block) return;
    Changing hold;
    unsigned s = slot_of(block);
    for (unsigned k = 0; k < kProbes; ++k, s = (s + 1) & (kSlots - 1)) {
        const void* key = g_keys[s].load(std::memory_order_relaxed);
        if (!key) return;
        if (key != block) continue;
        g_keys[s].store(kGone, std::memory_order_release);
        delete g_plans[s].exchange(nullptr, std::memory_order_acq_rel);
        g_planned.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
}

}  // namespace ydr_plan
