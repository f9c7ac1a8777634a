// Helpers shared by the description tests: captured message streams and files.
#ifndef LW_TESTS_YDRXML_TEST_UTIL_H
#define LW_TESTS_YDRXML_TEST_UTIL_H

#include <stdio.h>

#include <string>

#include "../support/ydr_capture.h"

inline void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

#endif
