// bench: exact URI look-ups (ysm_hash_lookup) in a registry of 10,000 data
// rows, against std::unordered_map<std::string, int>::find on the same URI
// texts in the same run.  The registry lives in a fresh temporary data folder
// that is removed afterwards.  Every timed look-up must find its row.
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
    std::unordered_map<std::string, int> peer;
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
        peer.emplace(texts.back(), i);
    }
    void* index = ysm_index_at();
    if (failed || !index) {
        fprintf(stderr, "bench: registering failed (%d)\n", failed);
        return 1;
    }

    long found = 0;
    double t0 = now_s();
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kEntries; ++i) found += ysm_hash_lookup(index, &uris[(size_t)i]) >= 0;
    double ours = now_s() - t0;
    long peer_found = 0;
    t0 = now_s();
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kEntries; ++i) peer_found += peer.find(texts[(size_t)i]) != peer.end();
    double theirs = now_s() - t0;
    long n = (long)kRounds * kEntries;
    if (found != n || peer_found != n) {
        fprintf(stderr, "bench: look-ups missed (%ld, %ld of %ld)\n", found, peer_found, n);
        return 1;
    }
    double a = n / ours, b = n / theirs;
    printf("bench: ysm_uri_lookup %.0f lookups/s vs unordered_map_find %.0f lookups/s ratio %.2f\n", a, b, a / b);

    ysm_index_dt(index);
    ysm_ydr_destroy(&h);
    remove_folder(dir);
    return 0;
}
