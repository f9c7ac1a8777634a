// Shared pieces of the logging tests: heap configurations, a private folder
// for log files, reading files back and undoing the scramble.
#pragma once
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "../support/file_bytes.h"
#include "ylog/ylog.h"

struct ConfFree {
  void operator()(YLOGConf* c) const { free(c); }
};
using ConfPtr = std::unique_ptr<YLOGConf, ConfFree>;

// a zeroed configuration with the right magic and no bounds
inline ConfPtr new_conf() {
  ConfPtr c(ylog_alloc_conf());
  c->Magic = YLOG_CONF_MAGIC;
  c->PriorityHigh = -1;
  c->PriorityLow = -1;
  return c;
}

inline YLOGCategory* add_cat(YLOGConf* c, const char* name, int type = YLOG_DEV_NO, const char* fwd = "") {
  YLOGCategory* k = &c->CategoryList[c->Count++];
  snprintf(k->Name, sizeof k->Name, "%s", name);
  k->PriorityHigh = -1;
  k->PriorityLow = -1;
  k->Device.Type = type;
  snprintf(k->ForwardCat, sizeof k->ForwardCat, "%s", fwd);
  return k;
}

inline void set_file(YLOGCategory* k, const std::string& pattern, int size_limit = 0, int max_rotate = 0) {
  k->Device.Type = YLOG_DEV_FILE;
  YLOGDevFile* f = &k->Device.Device.File;
  snprintf(f->Pattern, sizeof f->Pattern, "%s", pattern.c_str());
  f->SizeLimit = size_limit;
  f->MaxRotate = max_rotate;
  f->Precision = 1;
}

// a context that is released (and its devices finished) with the test
struct Ctx {
  YLOGCtx* ctx = ylog_alloc_ctx();
  bool ready = false;
  int init(YLOGConf* c) {
    int r = ylog_init(ctx, c);
    ready = r == 0;
    return r;
  }
  ~Ctx() {
    if (ready) ylog_release_handles(ctx);
    free(ctx);
  }
};

// a fresh folder for log files (the shared test folder), named in narrow text
struct LogDir {
  TempDir dir;
  std::string path;
  LogDir() {
    char narrow[MAX_PATH] = "";
    WideCharToMultiByte(CP_ACP, 0, dir.Path().c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
    path = narrow;
  }
  std::string operator/(const std::string& leaf) const { return path + "\\" + leaf; }
};

inline bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// a scrambled text file back as its pieces: each piece ends at its NUL and
// was scrambled from its own first byte
inline std::vector<std::string> unscramble_pieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < bytes.size()) {
    std::string rest = bytes.substr(i);
    ylog_scramble(&rest[0], (int)rest.size());
    size_t nul = rest.find('\0');
    if (nul == std::string::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, nul));
    i += nul + 1;
  }
  return pieces;
}

inline std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& p : v) s += p;
  return s;
}
