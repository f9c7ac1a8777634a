// Fixtures of the registry tests: a fresh data folder per test, standard
// output captured, the test program started again as a child with a role.
#pragma once
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "../support/temp_dir.h"
#include "ymng/ysm_err.h"

// the newest message on the default error stack ("" when empty)
inline std::string TopMessage() {
  YSMErrRecord* r = ysm_err_top(nullptr);
  return r ? r->Message : "";
}

// true when some record on the default stack carries this message
inline bool StackHas(const std::string& text) {
  for (YSMErrRecord* r = ysm_err_first(nullptr); r; r = ysm_err_next(nullptr))
    if (text == r->Message) return true;
  return false;
}

// Writes an int32 at offset of a file and returns the one it replaced.
inline int32_t PatchWord(const std::string& path, long offset, int32_t value) {
  int32_t old = 0;
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) return 0;
  fseek(f, offset, SEEK_SET);
  if (fread(&old, 4, 1, f) != 1) old = 0;
  fseek(f, offset, SEEK_SET);
  fwrite(&value, 4, 1, f);
  fclose(f);
  return old;
}

// A fresh temporary folder named by YSM_DATA_PATH while the object lives.
class TempDataDir {
 public:
  TempDataDir() {
    char narrow[MAX_PATH] = "";
    WideCharToMultiByte(CP_ACP, 0, dir_.Path().c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
    path_ = narrow;
    SetEnvironmentVariableA("YSM_DATA_PATH", path_.c_str());
    ysm_err_clear(nullptr);
  }
  ~TempDataDir() { SetEnvironmentVariableA("YSM_DATA_PATH", nullptr); }
  const std::string& path() const { return path_; }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
  }
  bool Has(const std::string& file) const {
    return GetFileAttributesA((path_ + "\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  long SizeOf(const std::string& file) const {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA((path_ + "\\" + file).c_str(), GetFileExInfoStandard, &a)) return -1;
    return (long)a.nFileSizeLow;
  }

 private:
  TempDir dir_;
  std::string path_;
};

// Standard output redirected into a temporary file until text() is called.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    char tmp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "ysm", 0, name);
    name_ = name;
    saved_ = _dup(1);
    int fd = _open(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(fd, 1);
    _close(fd);
  }
  ~StdoutCapture() {
    Restore();
    DeleteFileA(name_.c_str());
  }
  std::string text() {
    Restore();
    return lwtest::ReadFileText(name_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
  }
  std::string name_;
  int saved_ = -1;
};

// Child roles: the test program started with "--ysm-role=NAME ARGS..." runs
// the role registered under NAME before the tests start and exits with its
// result.
using ChildRole = std::function<int(const std::vector<std::string>&)>;
inline std::map<std::string, ChildRole>& ChildRoles() {
  static std::map<std::string, ChildRole> roles;
  return roles;
}

inline std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  std::string line = GetCommandLineA(), word;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// registers a role; when this process was started for it, runs it and exits
inline bool RegisterChildRole(const std::string& name, ChildRole role) {
  ChildRoles()[name] = role;
  std::vector<std::string> words = CommandWords();
  if (words.size() >= 2 && words[1] == "--ysm-role=" + name) {
    std::vector<std::string> args(words.begin() + 2, words.end());
    ExitProcess((UINT)role(args));
  }
  return true;
}

// runs this program as a child in a role; its exit code (0xDEAD: not started
// or did not end within a minute)
inline DWORD RunChild(const std::string& role, const std::vector<std::string>& args,
                      HANDLE* still_running = nullptr) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string line = std::string("\"") + exe + "\" --ysm-role=" + role;
  for (const std::string& a : args) line += " \"" + a + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xDEAD;
  CloseHandle(pi.hThread);
  if (still_running) {
    *still_running = pi.hProcess;
    return 0;
  }
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

inline DWORD WaitChild(HANDLE process) {
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}
