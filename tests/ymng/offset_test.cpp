// Offset containers on plain heap blocks: arrays and chained hashes.
#include <gtest/gtest.h>

#include <limits.h>

#include <set>
#include <vector>

#include "ymng/yoffset.h"
#include "ymng_test_util.h"

namespace {

struct Block {
  explicit Block(size_t n) : bytes(n, 0) {}
  char* base() { return bytes.data(); }
  int32_t& at(int off) { return *reinterpret_cast<int32_t*>(bytes.data() + off); }
  std::vector<char> bytes;
};

const int kCtl = 0, kStart = 64;

std::vector<int> UsedNewestFirst(void* base, int ctl) {
  std::vector<int> out;
  for (int e = yoffset_array_last(base, ctl); e != yoffset_array_end(base, ctl); e = yoffset_array_prev(base, ctl, e))
    out.push_back(yoffset_array_index(base, ctl, e));
  return out;
}

TEST(OffsetArray, AllocatesFromTheTopAndReusesTheSlotFreedLast) {
  for (int capacity : {0, 1, 3, 100}) {
    SCOPED_TRACE(capacity);
    const int elem = 12;
    Block b(kStart + yoffset_array_size(elem, capacity));
    ASSERT_EQ(0, yoffset_array_init(b.base(), kCtl, kStart, elem, capacity, 7));
    EXPECT_EQ(kStart + capacity * (elem + 8), b.at(4));
    std::vector<int> got;
    for (int i = 0; i < capacity; ++i) {
      int e = yoffset_array_alloc(b.base(), kCtl);
      ASSERT_NE(0, e);
      memset(b.base() + e, 0x5A, elem);  // writing a whole element leaves the lists intact
      got.push_back(yoffset_array_index(b.base(), kCtl, e));
      EXPECT_EQ(capacity - 1 - i, got.back());
    }
    EXPECT_EQ(0, yoffset_array_alloc(b.base(), kCtl));  // full
    EXPECT_EQ(0, yoffset_array_free_count(b.base(), kCtl));
    std::vector<int> used = UsedNewestFirst(b.base(), kCtl);
    EXPECT_EQ(std::vector<int>(got.rbegin(), got.rend()), used);
    if (capacity < 3) continue;
    int e1 = yoffset_array_offset(b.base(), kCtl, 1);
    EXPECT_EQ(0, yoffset_array_free(b.base(), kCtl, e1));
    EXPECT_EQ(1, yoffset_array_free_count(b.base(), kCtl));
    int again = yoffset_array_alloc(b.base(), kCtl);
    EXPECT_EQ(e1, again);
    for (int i = 0; i < elem; ++i) EXPECT_EQ(0, b.base()[again + i]);  // cleared
    for (int i = 0; i < capacity; ++i) EXPECT_EQ(0, yoffset_array_free(b.base(), kCtl, yoffset_array_offset(b.base(), kCtl, i)));
    EXPECT_EQ(capacity, yoffset_array_free_count(b.base(), kCtl));
    EXPECT_TRUE(UsedNewestFirst(b.base(), kCtl).empty());
  }
}

TEST(OffsetArray, RefusesBadLayoutsAndOffsets) {
  Block b(4096);
  EXPECT_EQ(-1, yoffset_array_init(nullptr, 0, 64, 4, 3, 0));
  EXPECT_EQ(-2, yoffset_array_init((void*)-1, 0, 64, 4, 3, 0));
  EXPECT_EQ(-3, yoffset_array_init(b.base(), 0, 64, 4, -1, 0));
  EXPECT_EQ(-4, yoffset_array_init(b.base(), 0, 39, 4, 3, 0));   // storage inside the control
  EXPECT_EQ(-5, yoffset_array_init(b.base(), 80, 64, 4, 3, 0));  // control inside the storage
  ASSERT_EQ(0, yoffset_array_init(b.base(), 0, 64, 4, 3, 0));
  // slot i at 64 + 12 i, element 8 further
  EXPECT_EQ(-1, yoffset_array_index(b.base(), 0, 64));
  EXPECT_EQ(0, yoffset_array_index(b.base(), 0, 72));
  EXPECT_EQ(2, yoffset_array_index(b.base(), 0, 96));
  EXPECT_EQ(-3, yoffset_array_index(b.base(), 0, 76));
  EXPECT_EQ(-2, yoffset_array_index(b.base(), 0, 100));
  EXPECT_EQ(0, yoffset_array_offset(b.base(), 0, -1));
  EXPECT_EQ(0, yoffset_array_offset(b.base(), 0, 3));
  EXPECT_EQ(nullptr, yoffset_array_at(b.base(), 0, 3));
  EXPECT_EQ(b.base() + 84, yoffset_array_at(b.base(), 0, 1));
}

// A double or wild free must not unlink arbitrary memory or break Used.
TEST(OffsetArray, FreeRefusesSlotsNotInUse) {
  Block b(4096);
  ASSERT_EQ(0, yoffset_array_init(b.base(), 0, 64, 4, 3, 0));
  EXPECT_EQ(-1, yoffset_array_free(b.base(), 0, 72));  // nothing in use
  int e = yoffset_array_alloc(b.base(), 0);
  EXPECT_EQ(-2, yoffset_array_free(b.base(), 0, 4));
  EXPECT_GT(0, yoffset_array_free(b.base(), 0, e + 2));         // not an element
  EXPECT_GT(0, yoffset_array_free(b.base(), 0, 72));            // a free slot
  EXPECT_EQ(0, yoffset_array_free(b.base(), 0, e));
  EXPECT_EQ(3, yoffset_array_free_count(b.base(), 0));
  e = yoffset_array_alloc(b.base(), 0);
  yoffset_array_alloc(b.base(), 0);
  EXPECT_EQ(0, yoffset_array_free(b.base(), 0, e));
  EXPECT_GT(0, yoffset_array_free(b.base(), 0, e));  // twice
  EXPECT_EQ(2, yoffset_array_free_count(b.base(), 0));
  // a link pointing outside the array stops allocation without following it
  b.at(24 + 4) = 1 << 30;  // free list tail
  EXPECT_EQ(0, yoffset_array_alloc(b.base(), 0));
}

TEST(OffsetHash, BucketCountsAndSizes) {
  struct Case {
    int nodes, buckets;
  } cases[] = {{0, 53}, {10, 53}, {37, 53}, {38, 97}, {104000, 196613}, {137629, 196613}, {137630, 393241}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    EXPECT_EQ(c.buckets, yoffset_hash_bucket_count(c.nodes));
    EXPECT_EQ((c.nodes + c.buckets) * 8, yoffset_hash_size(c.nodes));
  }
  EXPECT_EQ(2404904, yoffset_hash_size(104000));
  EXPECT_EQ(0, yoffset_hash_size(-1));
}

TEST(OffsetHash, Codes) {
  EXPECT_EQ(583u, yoffset_hash_code("ab", 0));
  EXPECT_EQ(0u, yoffset_hash_code("", 0));
  EXPECT_EQ(329u, yoffset_hash_code("\xC4\xE3", 0));  // signed bytes: -60 x 5 - 29
  const char four[4] = {1, 0, 0, 0};
  EXPECT_EQ(125u, yoffset_hash_code(four, 4));  // explicit lengths pass NULs
  // the digits of 2^31 in base 5: h is INT_MIN, and |h| stays 0x80000000
  const char min_key[14] = {1, 3, 3, 4, 4, 2, 2, 3, 4, 3, 4, 0, 4, 3};
  EXPECT_EQ(0x80000000u, yoffset_hash_code(min_key, 14));
}

// keys of every length up to 80 (the code takes them in runs of several
// bytes) agree with h = h x 5 + c byte by byte, high bytes negative, from
// any alignment, by length and up to the NUL
TEST(OffsetHash, LongKeysAgreeByteByByte) {
  char text[100];
  for (int start = 0; start < 4; ++start)
    for (int n = 0; n <= 80; ++n) {
      char* key = text + start;
      for (int i = 0; i < n; ++i) key[i] = (char)(1 + (i * 37 + n * 11) % 255);  // 1 .. 255
      key[n] = '\0';
      uint32_t h = 0;
      for (int i = 0; i < n; ++i) h = h * 5u + (uint32_t)(int32_t)(signed char)key[i];
      h = (int32_t)h < 0 ? 0u - h : h;
      SCOPED_TRACE(n);
      EXPECT_EQ(h, yoffset_hash_code(key, 0));
      if (n > 0) EXPECT_EQ(h, yoffset_hash_code(key, n));
    }
}

// keys of one bucket: the hash tells only a bucket, so equal codes collide
struct HashBlock : Block {
  explicit HashBlock(int n) : Block(128 + yoffset_hash_size(n)), n(n) {
    EXPECT_EQ(0, yoffset_hash_init(base(), 0, 128, n));
  }
  int n;
};

TEST(OffsetHash, ChainsAreWalkedNewestFirst) {
  HashBlock h(10);
  const char* a = "ab";
  const char* b = "x$";  // 120 x 5 + 36 = 636 = 583 + 53: the same bucket of 53
  ASSERT_EQ(yoffset_hash_code(a, 0) % 53, yoffset_hash_code(b, 0) % 53);
  EXPECT_EQ(-1, yoffset_hash_find(h.base(), 0, a, 0));
  EXPECT_EQ(0, yoffset_hash_insert(h.base(), 0, 5, a, 0));
  EXPECT_EQ(0, yoffset_hash_insert(h.base(), 0, 9, b, 0));
  EXPECT_EQ(9, yoffset_hash_find(h.base(), 0, a, 0));
  EXPECT_EQ(5, yoffset_hash_next(h.base(), 0, 9));
  EXPECT_EQ(-1, yoffset_hash_next(h.base(), 0, 5));
  EXPECT_EQ(-4, yoffset_hash_insert(h.base(), 0, 5, a, 0));
  EXPECT_EQ(-3, yoffset_hash_insert(h.base(), 0, 10, a, 0));
  EXPECT_EQ(-3, yoffset_hash_insert(h.base(), 0, -1, a, 0));
  EXPECT_EQ(-5, yoffset_hash_remove(h.base(), 0, 3));
  EXPECT_EQ(0, yoffset_hash_remove(h.base(), 0, 9));
  EXPECT_EQ(5, yoffset_hash_find(h.base(), 0, b, 0));
  EXPECT_EQ(-1, yoffset_hash_next(h.base(), 0, 9));  // a detached node ends its walk
  EXPECT_EQ(0, yoffset_hash_remove(h.base(), 0, 5));
  EXPECT_EQ(-1, yoffset_hash_find(h.base(), 0, a, 0));
  EXPECT_EQ(-2, yoffset_hash_find(nullptr, 0, a, 0));
  EXPECT_EQ(-3, yoffset_hash_find((void*)-1, 0, a, 0));
}

TEST(OffsetHash, TheMostNegativeCodeFindsABucket) {
  HashBlock h(4);
  const char min_key[14] = {1, 3, 3, 4, 4, 2, 2, 3, 4, 3, 4, 0, 4, 3};
  EXPECT_EQ(-1, yoffset_hash_find(h.base(), 0, min_key, 14));
  EXPECT_EQ(0, yoffset_hash_insert(h.base(), 0, 2, min_key, 14));
  EXPECT_EQ(2, yoffset_hash_find(h.base(), 0, min_key, 14));
}

TEST(OffsetHash, LinksOutOfRangeAreRefused) {
  HashBlock h(10);
  yoffset_hash_insert(h.base(), 0, 5, "ab", 0);
  int node5 = 128 + 5 * 8;
  int saved = h.at(node5 + 4);
  h.at(node5 + 4) = 4;  // Prev below the nodes
  EXPECT_EQ(-6, yoffset_hash_next(h.base(), 0, 5));
  EXPECT_EQ(-6, yoffset_hash_remove(h.base(), 0, 5));
  h.at(node5 + 4) = 1 << 30;  // above the buckets
  EXPECT_EQ(-7, yoffset_hash_next(h.base(), 0, 5));
  EXPECT_EQ(-8, yoffset_hash_remove(h.base(), 0, 5));
  h.at(node5 + 4) = saved;
  h.at(node5) = 1 << 30;
  EXPECT_EQ(-9, yoffset_hash_remove(h.base(), 0, 5));
  EXPECT_EQ(-5, yoffset_hash_next(h.base(), 0, 10));
  EXPECT_EQ(-4, yoffset_hash_next(h.base(), 0, -1));
  // a control overlapping its nodes
  EXPECT_EQ(-4, yoffset_hash_init(h.base(), 0, 90, 10));
  EXPECT_EQ(-3, yoffset_hash_init(h.base(), 0, 128, -1));
}

TEST(OffsetAlign, Pages) {
  EXPECT_EQ(0, yoffset_align_page(0));
  EXPECT_EQ(4096, yoffset_align_page(1));
  EXPECT_EQ(4096, yoffset_align_page(4096));
  EXPECT_EQ(8192, yoffset_align_page(4097));
}

}  // namespace
