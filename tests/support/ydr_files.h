// Writing a test's input file in one go.
#pragma once
#include <stdio.h>

#include <string>

// the file holds exactly the text afterwards; nothing is written when it cannot be opened
inline void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}
