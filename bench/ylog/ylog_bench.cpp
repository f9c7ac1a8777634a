// Formatted log lines per second:
//   file: through a file category (default layout, scrambled pieces) against
//         fprintf of the same lines (the same header text, the same message)
//         to a file with the same stream buffer; once buffered (flushed every
//         60 s) and once flushed after every line (SyncTime 0, the default
//         configuration's setting) against fprintf + fflush
//   ring: through a memory category's ring (formatted straight into the slot)
//         against memcpy of the same bytes into a ring of the same size
// Each line: bench: <name> <lines/s> lines/s vs <peer> <lines/s> lines/s ratio <r>
// The goal for the file figures is a ratio of at least 0.5.  Run under Wine
// from the build's bin folder.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ylog/ylog.h"
#include "yos/yos.h"

namespace {

double now_s() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

const int kLines = 200000;
const int kSyncLines = 20000;
const int kBuff = 64 * 1024;

std::string temp_folder() {
  char dir[MAX_PATH], name[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "ylb", 0, name);
  DeleteFileA(name);
  CreateDirectoryA(name, NULL);
  return name;
}

long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return -1;
  return (long)a.nFileSizeLow;
}

void fail(const char* what) {
  fprintf(stderr, "bench_ylog: %s\n", what);
  exit(1);
}

// lines/s through a file category; the file must hold every line
double through_category(const std::string& path, int lines, int sync_time) {
  YLOGConf* conf = ylog_alloc_conf();
  conf->Magic = YLOG_CONF_MAGIC;
  conf->PriorityHigh = conf->PriorityLow = -1;
  conf->Count = 1;
  YLOGCategory* c = &conf->CategoryList[0];
  strcpy(c->Name, "bench");
  c->PriorityHigh = c->PriorityLow = -1;
  strcpy(c->Format, "[%d.%u][%h][(%f:%l) (%F)][%M][%p] %m%n");
  c->Device.Type = YLOG_DEV_FILE;
  YLOGDevFile* f = &c->Device.Device.File;
  snprintf(f->Pattern, sizeof f->Pattern, "%s", path.c_str());
  f->BuffSize = kBuff;
  f->SyncTime = sync_time;
  f->Precision = 0;
  YLOGCtx* ctx = ylog_alloc_ctx();
  if (ylog_init(ctx, conf) != 0) fail("ylog_init");
  YLOGCategoryInst* h = &ctx->Handles[0];
  double t0 = now_s();
  for (int i = 0; i < lines; ++i)
    if (ylog_category_info(h, i, 0, "user %d logged in from %s, seq %u", i, "10.1.2.3", (unsigned)i * 7u) != 0)
      fail("ylog_category_info");
  ylogfile_flush_now(&h->Dev.Dev.File);
  double t = now_s() - t0;
  long written = h->Dev.Dev.File.Size;
  ylog_release_handles(ctx);
  free(ctx);
  free(conf);
  if (written <= 0 || file_size(path) != written || written < (long)lines * 60) fail("file category lost lines");
  return lines / t;
}

double through_fprintf(const std::string& path, int lines, bool flush_each) {
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) fail("fopen");
  std::vector<char> buf(kBuff);
  setvbuf(f, buf.data(), _IOFBF, buf.size());
  double t0 = now_s();
  long expected = 0;
  for (int i = 0; i < lines; ++i) {
    YOSTIMEVAL tv;
    yos_gettimeofday(&tv, NULL);
    time_t s = tv.tv_sec;
    struct tm tm;
    yos_localtime_r(&s, &tm);
    int n = fprintf(f, "[%04d%02d%02d %02d:%02d:%02d.%06d][%s][(:) ()][%s][%-8s] user %d logged in from %s, seq %u\n",
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)tv.tv_usec,
                    "0.0.0.0", "unknown", "INFO", i, "10.1.2.3", (unsigned)i * 7u);
    if (n <= 0) fail("fprintf");
    expected += n;
    if (flush_each && fflush(f) != 0) fail("fflush");
  }
  fflush(f);
  double t = now_s() - t0;
  fclose(f);
  if (file_size(path) != expected) fail("fprintf lost lines");
  return lines / t;
}

void ring_figures() {
  const int size = 10000000;
  std::vector<char> block(size);
  YLOGMemRing* ring = (YLOGMemRing*)block.data();
  if (ylogmem_ring_reset(ring, size) != 0) fail("ring");
  YLOGConf* conf = ylog_alloc_conf();
  conf->Magic = YLOG_CONF_MAGIC;
  conf->PriorityHigh = conf->PriorityLow = -1;
  conf->SuppressError = 1;
  conf->DelayInit = 1;
  conf->Count = 1;
  YLOGCategory* c = &conf->CategoryList[0];
  strcpy(c->Name, "ring");
  c->PriorityHigh = c->PriorityLow = -1;
  c->MaxMsgSize = 512;
  c->Device.Type = YLOG_DEV_MEM;
  c->Device.Device.Mem.enable = 1;
  YLOGCtx* ctx = ylog_alloc_ctx();
  if (ylog_init(ctx, conf) != 0) fail("ylog_init ring");
  YLOGCategoryInst* h = &ctx->Handles[0];
  h->Dev.Type = YLOG_DEV_MEM;
  h->Dev.Dev.Mem.Conf = &c->Device.Device.Mem;
  h->Dev.Dev.Mem.Ring = ring;
  h->Dev.Dev.Mem.Size = size;
  h->DevReady = 1;
  double t0 = now_s();
  for (int i = 0; i < kLines; ++i) ylog_category_info(h, i, 0, "user %d logged in from %s, seq %u", i, "10.1.2.3", (unsigned)i * 7u);
  double tr = now_s() - t0;
  if (ring->Count != kLines) fail("ring lost records");
  long long ring_bytes = ring->Total;
  h->DevReady = 0;
  ylog_release_handles(ctx);
  free(ctx);
  free(conf);

  // the same bytes (record head and text) copied into a ring of the same size
  std::vector<char> copy(size);
  char text[128];
  int len = snprintf(text, sizeof text, "user %d logged in from %s, seq %u", 123456, "10.1.2.3", 864192u);
  YLOGMemRecord head;
  memset(&head, 0, sizeof head);
  volatile int sink = 0;
  size_t at = 0;
  long long copied = 0;
  t0 = now_s();
  for (int i = 0; i < kLines; ++i) {
    size_t rec = sizeof head + (size_t)len + 4;
    if (at + rec > copy.size()) at = 0;
    memcpy(&copy[at], &head, sizeof head);
    memcpy(&copy[at + sizeof head], text, (size_t)len);
    memcpy(&copy[at + sizeof head + len], &len, 4);
    at += rec;
    copied += (long long)rec;
    sink += copy[at - 1];
  }
  double tm = now_s() - t0;
  (void)sink;
  if (copied <= 0 || ring_bytes <= 0) fail("ring copy");
  double a = kLines / tr, b = kLines / tm;
  printf("bench: ring_category_lines %.0f lines/s vs memcpy_same_bytes %.0f lines/s ratio %.2f\n", a, b, a / b);
}

}  // namespace

int main() {
  std::string dir = temp_folder();
  std::string a = dir + "\\category.log", b = dir + "\\fprintf.log";
  // warm-up, then the figures
  through_category(a, 1000, 60);
  through_fprintf(b, 1000, false);
  DeleteFileA(a.c_str());
  DeleteFileA(b.c_str());
  double cat = through_category(a, kLines, 60);
  double fp = through_fprintf(b, kLines, false);
  printf("bench: file_category_lines %.0f lines/s vs fprintf_lines %.0f lines/s ratio %.2f\n", cat, fp, cat / fp);
  DeleteFileA(a.c_str());
  DeleteFileA(b.c_str());
  cat = through_category(a, kSyncLines, 0);
  fp = through_fprintf(b, kSyncLines, true);
  printf("bench: file_category_sync0_lines %.0f lines/s vs fprintf_fflush_lines %.0f lines/s ratio %.2f\n", cat, fp,
         cat / fp);
  DeleteFileA(a.c_str());
  DeleteFileA(b.c_str());
  RemoveDirectoryA(dir.c_str());
  ring_figures();
  fflush(stdout);
  return 0;
}
