// bench: exact URI look-ups (ysm_hash_lookup) in a registry of 10,000 data
// rows, against std::unordered_map<std::string, ...>::find on the same URI
// texts in the same run and the same order.  The peer is measured twice: once
// holding a copy of each data row as its value (the record the registry keeps
// for an entry), once holding an int (the row number the look-up returns).
// The keys are looked up in one shuffled order, the same for every side; each
// side takes its turn five times and keeps its best run.  Every timed look-up
// must give the entry that was registered under its key.  The registry lives
// in a fresh temporary data folder that is removed afterwards.
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ymng/ysm_shm.h"
#include "ymng/ysm_uri.h"
#include "ymng/ysm_ydr.h"

namespace {

const int kEntries = 10000;
const int kRounds = 20;
const int kTurns = 5;

double now_s() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

void remove_folder(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((dir + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

// a fixed shuffle of 0 .. n-1 (xorshift, Fisher-Yates)
std::vector<int> shuffled(int n) {
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; ++i) order[(size_t)i] = i;
    uint32_t x = 2463534242u;
    for (int i = n - 1; i > 0; --i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int j = (int)(x % (uint32_t)(i + 1));
        std::swap(order[(size_t)i], order[(size_t)j]);
    }
    return order;
}

// the best of kTurns runs of f (which returns the look-ups that gave their
// entry) in seconds; -1 when a run missed one
template <class F>
struct Best {
    double seconds = 1e30;
    bool missed = false;
    void run(F& f, long n) {
        double t0 = now_s();
        long hits = f();
        double t = now_s() - t0;
        if (hits != n) missed = true;
        if (t < seconds) seconds = t;
    }
};

}  // namespace

int main() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + "ysm_bench_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    SetEnvironmentVariableA("YSM_DATA_PATH", dir.c_str());
    ysm_conf_set_keys(YSM_MAGIC, 8, 100, 8, kEntries);

    int failed = 0;
    YSMHandle* h = nullptr;
    std::vector<std::string> texts;
    std::vector<YSMUri> uris(kEntries);
    if (ysm_ydr_create(&h) != 0) {
        fprintf(stderr, "bench: no registry\n");
        return 1;
    }
    for (int i = 0; i < kEntries; ++i) {
        char text[128];
        snprintf(text, sizeof text, "ysm-data://12/app%d:1.3.5.%d/log/cat%d", i % 97, i, i % 13);
        if (ysm_ydr_bind_data(h, text) != 0 || ysm_ydr_bind_size(h, 16) != 0) ++failed;
        void* row = ysm_ydr_open(h, YSM_OPEN_CREATE);
        if (!row || row == YSM_ROW_NONE) ++failed;
        texts.push_back(text);
        ysm_uri_parse(&uris[(size_t)i], text);
        ysm_uri_text(&uris[(size_t)i]);
    }
    void* index = ysm_index_at();
    if (failed || !index) {
        fprintf(stderr, "bench: registering failed (%d)\n", failed);
        return 1;
    }
    // the row of each entry, found by reading every row (its Text2 ends in
    // the entry's number), and the two peers
    std::vector<int> expected(kEntries, -1);
    std::vector<const YSMDataRow*> row_at(kEntries);
    for (int r = 0; r < kEntries; ++r) {
        const YSMDataRow* row = (const YSMDataRow*)ysm_index_row(index, YSM_KIND_DATA, r);
        int i = -1;
        if (row && row->Valid == YSM_MAGIC && sscanf(row->Data.Text2, "1.3.5.%d", &i) == 1 && i >= 0 &&
            i < kEntries && expected[(size_t)i] < 0) {
            expected[(size_t)i] = r;
            row_at[(size_t)i] = row;
        }
    }
    std::unordered_map<std::string, YSMDataRow> peer_rows;
    std::unordered_map<std::string, int> peer_ints;
    for (int i = 0; i < kEntries; ++i) {
        if (expected[(size_t)i] < 0) {
            fprintf(stderr, "bench: entry %d has no row\n", i);
            return 1;
        }
        peer_rows.emplace(texts[(size_t)i], *row_at[(size_t)i]);
        peer_ints.emplace(texts[(size_t)i], expected[(size_t)i]);
    }
    std::vector<const YSMDataRow*> peer_row_of(kEntries);
    for (int i = 0; i < kEntries; ++i) peer_row_of[(size_t)i] = &peer_rows.find(texts[(size_t)i])->second;

    const std::vector<int> order = shuffled(kEntries);
    auto ours = [&]() {
        long hits = 0;
        for (int r = 0; r < kRounds; ++r)
            for (int i : order) hits += ysm_hash_lookup(index, &uris[(size_t)i]) == expected[(size_t)i];
        return hits;
    };
    // the look-ups of one peer map; same(i, value) tells its entry
    auto peer_hits = [&](const auto& map, auto same) {
        long hits = 0;
        for (int r = 0; r < kRounds; ++r)
            for (int i : order) {
                auto it = map.find(texts[(size_t)i]);
                hits += it != map.end() && same(i, it->second);
            }
        return hits;
    };
    auto rows = [&]() {
        return peer_hits(peer_rows, [&](int i, const YSMDataRow& v) { return &v == peer_row_of[(size_t)i]; });
    };
    auto ints = [&]() { return peer_hits(peer_ints, [&](int i, int v) { return v == expected[(size_t)i]; }); };
    long n = (long)kRounds * kEntries;
    Best<decltype(ours)> a;
    Best<decltype(rows)> b;
    Best<decltype(ints)> c;
    for (int t = 0; t < kTurns; ++t) {
        a.run(ours, n);
        b.run(rows, n);
        c.run(ints, n);
    }
    if (a.missed || b.missed || c.missed) {
        fprintf(stderr, "bench: look-ups missed their entry (ours %d, rows %d, ints %d)\n", a.missed, b.missed,
                c.missed);
        return 1;
    }
    double x = n / a.seconds, y = n / b.seconds, z = n / c.seconds;
    printf("bench: ysm_uri_lookup %.0f lookups/s vs unordered_map_find_row %.0f lookups/s ratio %.2f\n", x, y, x / y);
    printf("bench: ysm_uri_lookup %.0f lookups/s vs unordered_map_find_int %.0f lookups/s ratio %.2f\n", x, z, x / z);

    ysm_index_dt(index);
    ysm_ydr_destroy(&h);
    remove_folder(dir);
    return 0;
}
