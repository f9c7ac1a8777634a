// A stream that a test hands to the code under test and whose text it reads
// back afterwards.
#pragma once
#include <stdio.h>

#include <string>

#include "temp_file.h"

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
