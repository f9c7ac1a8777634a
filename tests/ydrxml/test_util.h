// Helpers shared by the description tests: captured message streams and files.
#ifndef LW_TESTS_YDRXML_TEST_UTIL_H
#define LW_TESTS_YDRXML_TEST_UTIL_H

#include <stdio.h>

#include "../support/temp_file.h"

#include <string>

// a message stream whose text the test reads back
class Capture {
 public:
  Capture() : f_(lw_tmpfile()) {}
  ~Capture() {
    if (f_) fclose(f_);
  }
  FILE* get() const { return f_; }
  std::string text() const {
    fflush(f_);
    long end = ftell(f_);
    std::string s(static_cast<size_t>(end), '\0');
    rewind(f_);
    size_t n = fread(&s[0], 1, s.size(), f_);
    s.resize(n);
    fseek(f_, 0, SEEK_END);
    return s;
  }

 private:
  FILE* f_;
};

inline void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

#endif
