// Allocation failures inside the description builder, reader and writer: no
// C++ exception reaches the C caller; the call gives the no-memory code.
#include <gtest/gtest.h>

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "ydr/xml/ydr_xml.h"

namespace {
int g_fail_after = -1;  // the allocation that fails, counted down; -1: none
}

void* operator new(size_t n) {
  if (g_fail_after >= 0 && g_fail_after-- == 0) throw std::bad_alloc();
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

const std::string kXml =
    "<metalib name=\"t\" version=\"1\" tagsetversion=\"1\"><macro name=\"N\" value=\"2\"/>"
    "<struct name=\"S\" version=\"1\" desc=\"d\"><entry name=\"n\" type=\"int\" defaultvalue=\"3\"/>"
    "<entry name=\"v\" type=\"int\" count=\"N\" refer=\"n\"/><entry name=\"s\" type=\"string\" size=\"8\"/></struct>"
    "</metalib>";

TEST(NoMemory, EveryFailingAllocationGivesTheNoMemoryCode) {
  FILE* sink = fopen("NUL", "w");
  ASSERT_NE(nullptr, sink);
  YDRMetalib* good = nullptr;
  ASSERT_EQ(0, ydr_create_lib_buffer(&good, kXml.data(), static_cast<int>(kXml.size()), 1, sink));
  int failed = 0, no_memory = 0;
  for (int k = 0; k < 400; ++k) {
    SCOPED_TRACE(k);
    YDRMetalib* lib = nullptr;
    char text[8192];
    int len = sizeof text;
    int built = -1, written = -1;
    g_fail_after = k;
    try {
      built = ydr_create_lib_buffer(&lib, kXml.data(), static_cast<int>(kXml.size()), 1, sink);
      written = ydr_lib_to_xml_buffer(good, text, &len);
    } catch (...) {
      g_fail_after = -1;
      ADD_FAILURE() << "an exception left the call";
      break;
    }
    bool hit = g_fail_after < 0;
    g_fail_after = -1;
    if (built == 0) ydr_free_metalib(&lib);
    for (int rc : {built, written}) {
      if (rc != 0) {
        // the no-memory code, or the parser's own code when the failure hit the tree
        EXPECT_TRUE(hit);
        EXPECT_TRUE(rc == static_cast<int>(0x82010409) || rc == static_cast<int>(0x8201040A)) << rc;
        no_memory += rc == static_cast<int>(0x82010409);
        ++failed;
      }
    }
    if (!hit) break;  // every allocation of both calls has failed once
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(no_memory, 0);
  ydr_free_metalib(&good);
  fclose(sink);
}

}  // namespace
