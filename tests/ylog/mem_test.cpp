// The memory ring on a block of the test's own: records, wrapping with the
// oldest records dropped as they are overwritten, and the dump (newest first,
// exact line format), also of damaged or crafted blocks.
#include <gtest/gtest.h>
#include <time.h>

#include "ylog_test_util.h"
#include "yos/yos.h"

namespace {

// Sets up the device instance by hand around a plain vector, so no shared memory is involved.
// attach must run first: the other helpers work through ring_ and st_.
struct Ring : testing::Test {
  void attach(int size) {
    block_.assign(size, 0);
    // Taken after assign, which may move the vector's storage.
    ring_ = (YLOGMemRing*)block_.data();
    ASSERT_EQ(0, ylogmem_ring_reset(ring_, size));
    memset(&conf_, 0, sizeof conf_);
    snprintf(conf_.Pattern, sizeof conf_.Pattern, "%s", (dir_ / "dump.log").c_str());
    memset(&st_, 0, sizeof st_);
    st_.Conf = &conf_;
    st_.Ring = ring_;
    // ylogmem_dump compares its size argument with this and refuses a different one.
    st_.Size = size;
  }
  // a text record as the call path makes it: formatted into the reserved slot
  int put(const std::string& text, int sec = 1700000000) {
    char* slot = nullptr;
    // One byte more than the text is reserved for the terminating zero, but the write below passes
    // the bare length, so BodyLen leaves the zero out.
    if (ylogmem_reserve(&st_, &slot, (int)text.size() + 1) != 0) return -1;
    memcpy(slot, text.c_str(), text.size() + 1);
    YLOGDispatch* d = (YLOGDispatch*)calloc(1, sizeof(YLOGDispatch));
    static const YLOGLocInfo loc = {"src.c", 12, "fn"};
    // The message already lies in the ring's reserved slot when ylogmem_write is called.
    d->Message = slot;
    d->Length = (int)text.size();
    d->Priority = 600;
    d->Sec = sec;
    d->Usec = 7;
    d->Location = &loc;
    int r = ylogmem_write(&st_, d, d->Length);
    free(d);
    return r;
  }
  // the live records from Start to End, following their sizes
  std::vector<std::string> live() {
    std::vector<std::string> out;
    const char* data = (const char*)ring_ + YLOGMEM_RING_HEAD;
    // Start equal to End means an empty ring. The guard ends the walk if broken sizes keep it from
    // ever reaching End.
    int pos = ring_->Start, guard = 0;
    while (pos != ring_->End && guard++ < 100000) {
      const YLOGMemRecord* r = (const YLOGMemRecord*)(data + pos);
      EXPECT_GE(r->Size, 8);
      // Padding fills space that holds no record, so it is stepped over by its size but not
      // reported.
      if (r->Kind != YLOGMEM_KIND_PAD) out.emplace_back(data + pos + YLOGMEM_REC_HEAD, r->BodyLen);
      pos += r->Size;
      if (pos >= ring_->Capacity) pos = 0;
    }
    return out;
  }
  std::vector<std::string> dump_bodies() {
    std::vector<std::string> out;
    std::string text = lwtest::ReadFileText(dir_ / "dump.log");
    // The first line is the dump's totals, so records are read from the second line on.
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
      size_t end = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, end - at - 1);
      // put uses priority 600, which is printed as [INFO]; the body starts 6 characters after that
      // tag.
      out.push_back(line.substr(line.find("[INFO]") + 6));
      at = end;
    }
    return out;
  }

  LogDir dir_;
  std::vector<char> block_;
  YLOGMemRing* ring_ = nullptr;
  YLOGDevMem conf_;
  YLOGDevMemInst st_;
};

TEST_F(Ring, HeadAndMinimumSize) {
  std::vector<char> big(10000000);
  YLOGMemRing* r = (YLOGMemRing*)big.data();
  ASSERT_EQ(0, ylogmem_ring_reset(r, 10000000));
  EXPECT_EQ(9999964, r->Capacity);
  EXPECT_EQ(4674, r->Magic);
  EXPECT_EQ(1, r->Version);
  EXPECT_EQ(1, r->Enable);
  // Room for the ring head and one 544-byte record head, but none for a body, is too little.
  EXPECT_EQ(-1, ylogmem_ring_reset(r, 36 + 544));
}

TEST_F(Ring, OverwrittenRecordsLeaveTheLiveRegion) {
  attach(4096);  // six or seven records a lap
  std::vector<std::string> all;
  for (int i = 0; i < 40; ++i) {
    // 0 to 78 dots, for example 39 for record 10, vary the record sizes, so the wrap falls at a
    // different place each lap.
    all.push_back("record " + std::to_string(i) + std::string(i % 7 * 13, '.'));
    ASSERT_EQ(0, put(all.back())) << i;
    std::vector<std::string> l = live();
    ASSERT_FALSE(l.empty()) << i;
    // the live records are always the newest ones, in order
    std::vector<std::string> tail(all.end() - l.size(), all.end());
    ASSERT_EQ(tail, l) << i;
    // The first records are left out because the ring is still filling.
    if (i > 10) {
      EXPECT_GE(l.size(), 4u) << i;
    }
  }
  // Count goes on counting over the laps; it is not the number of live records.
  EXPECT_EQ(40, ring_->Count);
  ASSERT_EQ(0, ylogmem_dump(&st_, 4096));
  std::vector<std::string> dumped = dump_bodies();
  std::vector<std::string> l = live();
  std::vector<std::string> newest_first(l.rbegin(), l.rend());
  EXPECT_EQ(newest_first, dumped);
}

TEST_F(Ring, DumpLinesHaveTheFixedFormat) {
  attach(8192);
  ASSERT_EQ(0, put("hello", 1700000000));
  ASSERT_EQ(0, put("world", 1700000001));
  ASSERT_EQ(0, ylogmem_dump(&st_, 8192));
  std::string text = lwtest::ReadFileText(dir_ / "dump.log");
  time_t t = 1700000001;
  struct tm tm;
  yos_localtime_r(&t, &tm);
  char stamp[64];
  // The microseconds follow the seconds without a separator, so 7 appears as 000007.
  snprintf(stamp, sizeof stamp, "[%04d%02d%02d %02d:%02d:%02d%06d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, 7);
  // Each record counts its 544-byte head and its 5-byte body: 1098 in all.
  int total = 2 * (544 + 5);
  std::string first = "#####TotalPacket(2) TotalBytes(" + std::to_string(total) + ")####\n";
  ASSERT_GT(text.size(), 20u);
  // The first 20 characters of the line are not compared, only the totals behind them.
  EXPECT_EQ(first, text.substr(20, first.size()));
  std::string second = std::string(stamp) + ":[src.c:12][fn()][INFO]world\n";
  EXPECT_EQ(second, text.substr(20 + first.size(), second.size()));
  EXPECT_EQ(-1, ylogmem_dump(&st_, 8000));  // not the block's size
  EXPECT_EQ(10000000, conf_.SizeLimit);  // the dump raised a lower limit
}

TEST_F(Ring, BinaryBodiesAndRecordsTooLarge) {
  attach(4096);
  YLOGDispatch* d = (YLOGDispatch*)calloc(1, sizeof(YLOGDispatch));
  // The zero in the middle shows that the length bounds the body, not a terminator.
  const char body[3] = {1, 0, 2};
  d->Binary = 1;
  d->Message = body;
  d->Length = 3;
  // No slot was reserved here, so the write has to bring the body into the ring itself, unlike in
  // put.
  EXPECT_EQ(0, ylogmem_write(&st_, d, 3));
  const YLOGMemRecord* r = (const YLOGMemRecord*)((const char*)ring_ + YLOGMEM_RING_HEAD);
  EXPECT_EQ(YLOGMEM_KIND_BIN, r->Kind);
  EXPECT_EQ(0, memcmp(body, (const char*)r + YLOGMEM_REC_HEAD, 3));
  char* slot;
  // The block is 4096 bytes but its head takes part of it, so this can never fit.
  EXPECT_EQ(-1, ylogmem_reserve(&st_, &slot, 4096));
  ring_->Enable = 0;
  EXPECT_EQ(-1, ylogmem_write(&st_, d, 3));
  free(d);
}

// a block written by another process is checked before it is followed
TEST_F(Ring, CraftedBlocksDoNotCrashTheDumpOrTheWriter) {
  attach(4096);
  // Nine records are more than one lap, so the ring has already wrapped when the damage starts.
  for (int i = 0; i < 9; ++i) put("r" + std::to_string(i));
  // A fixed seed repeats the same damage in every run, so a failure can be reproduced.
  unsigned seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::vector<char> saved = block_;
    for (int k = 0; k < 8; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Stays behind the ring head and leaves 4 bytes at the end, so the test itself never writes
      // outside the block.
      int at = YLOGMEM_RING_HEAD + (int)(seed >> 8) % (4096 - YLOGMEM_RING_HEAD - 4);
      // The signed remainder gives values from -4999 to 4999, so sizes and lengths can turn
      // negative or exceed the ring.
      int32_t v = (int32_t)(seed ^ (seed << 7)) % 5000;
      memcpy(&block_[at & ~3], &v, 4);
    }
    // Start ranges from -500 to 4499, past both ends of the record space.
    if (round % 3 == 0) ring_->Start = (int)(seed % 5000) - 500;
    if (round % 5 == 0) ring_->End = (int)((seed >> 4) % 4060);
    EXPECT_EQ(0, ylogmem_dump(&st_, 4096));
    // The result is ignored: the damaged ring may take or refuse the record, as long as the call
    // returns.
    put("after");
    block_ = saved;
    // Assigning a vector may move its storage, so both pointers are taken again.
    ring_ = (YLOGMemRing*)block_.data();
    st_.Ring = ring_;
  }
}

}  // namespace
