// The file device: names by time slot, rotation by size and by time (a clock
// seam), sticky rotation, continuing existing files, flushing, relative
// patterns, recovery after a failed write, and writers on several threads.
#include <gtest/gtest.h>
#include <process.h>
#include <time.h>

#include <set>
#include <thread>

#include "ylog_test_util.h"
#include "yos/yos.h"

namespace {

// The device's clock hook takes a plain function without a context argument, so the time it
// returns has to be a global. Tests move it to cross time slots without waiting.
time_t g_now;
time_t test_clock() { return g_now; }

// a local time of day as seconds since 1970
time_t local_time(int year, int mon, int day, int hour) {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // -1 lets mktime find out whether daylight saving applies; a fixed 0 could shift the result by
  // an hour.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Builds the expected file names from the same local time as the device's patterns, so the tests
// hold in any time zone.
std::string day_text(time_t t, const char* format) {
  struct tm tm;
  yos_localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Gives each test its own folder, a zeroed configuration and a clock it controls. The device reads
// conf_ through the pointer given to init, so a test may change a setting while the device is
// open.
class FileDevice : public testing::Test {
 protected:
  void SetUp() override {
    // Ten in the morning leaves room to go an hour on without changing the day.
    g_now = local_time(2026, 3, 14, 10);
    ylogfile_set_clock(test_clock);
    memset(&conf_, 0, sizeof conf_);
    memset(&st_, 0, sizeof st_);
  }
  void TearDown() override {
    // Closes the device for tests that end early or leave it open on purpose; after fini() the
    // flag prevents a second close.
    if (open_) ylogfile_fini(&st_);
    // The hook outlives the fixture, so it is reset for the tests that follow.
    ylogfile_set_clock(nullptr);
  }
  void pattern(const std::string& p) { snprintf(conf_.Pattern, sizeof conf_.Pattern, "%s", p.c_str()); }
  int init() {
    int r = ylogfile_init(&st_, &conf_);
    // Only a successful init leaves something for TearDown to close.
    open_ = r == 0;
    return r;
  }
  void fini() {
    ylogfile_fini(&st_);
    open_ = false;
  }
  int write(const std::string& s) { return ylogfile_write(&st_, s.data(), (int)s.size()); }

  // a file with the given text and modification time (seconds after 2020)
  void write_and_date(const std::string& leaf, const std::string& text, int sec) {
    std::string path = dir_ / leaf;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    // The file is closed before its times are set, since a later write would replace the
    // modification time.
    fclose(f);
    YOSTIMEVAL times[2] = {{1577836800 + sec, 0}, {1577836800 + sec, 0}};
    yos_utimes(path.c_str(), times);
  }

  LogDir dir_;
  YLOGDevFile conf_;
  YLOGDevFileInst st_;
  bool open_ = false;
};

TEST_F(FileDevice, RotatesBySizeAndByTimeSlot) {
  pattern("file://" + dir_.path + "/log/%Y%m%d.log");
  conf_.Precision = 3600;
  // Three files in all: the unnumbered one, .1 and .2.
  conf_.MaxRotate = 3;
  conf_.SizeLimit = 100;
  ASSERT_EQ(0, init());
  const std::string base = dir_ / ("log\\" + day_text(g_now, "%Y%m%d") + ".log");
  const std::string a(60, 'a'), b(60, 'b'), c(60, 'c'), d(60, 'd');
  // Two 60-byte records make 120, over the limit of 100, so each write after the first changes
  // file: a goes to the base name, b to .1, c to .2 and d back to the base name, replacing a.
  for (const std::string* s : {&a, &b, &c, &d}) EXPECT_EQ(0, write(*s));
  g_now += 3600;  // a new hour with the same text: the file goes on
  // 60 + 1 bytes stay within the limit, so this joins d.
  EXPECT_EQ(0, write("e"));
  g_now += 24 * 3600;  // a new day
  EXPECT_EQ(0, write("f"));
  fini();
  EXPECT_EQ(d + "e", lwtest::ReadFileText(base));  // the unnumbered file came round again and started empty
  EXPECT_EQ(b, lwtest::ReadFileText(base + ".1"));
  EXPECT_EQ(c, lwtest::ReadFileText(base + ".2"));
  // g_now has moved on, so day_text now gives the second day's name.
  EXPECT_EQ("f", lwtest::ReadFileText(dir_ / ("log\\" + day_text(g_now, "%Y%m%d") + ".log")));
}

TEST_F(FileDevice, StickyRotationKeepsTheCurrentFileUnnumbered) {
  pattern(dir_ / "s.log");
  conf_.Precision = 1;
  conf_.MaxRotate = 3;
  conf_.SizeLimit = 100;
  // Full files are renamed upwards instead of the writer moving on: B pushes A to .1, C pushes A
  // to .2, and D pushes A out altogether.
  conf_.RotateStick = 1;
  ASSERT_EQ(0, init());
  for (char ch : std::string("ABCD")) {
    EXPECT_EQ(0, write(std::string(60, ch)));
    // Each record falls in a new one-second slot, but the name has no time in it, so size alone
    // causes the rotations.
    ++g_now;
  }
  fini();
  EXPECT_EQ(std::string(60, 'D'), lwtest::ReadFileText(dir_ / "s.log"));
  EXPECT_EQ(std::string(60, 'C'), lwtest::ReadFileText(dir_ / "s.log.1"));
  EXPECT_EQ(std::string(60, 'B'), lwtest::ReadFileText(dir_ / "s.log.2"));
  EXPECT_FALSE(file_exists(dir_ / "s.log.3"));
}

// with no rotation bound a full file moves on to the next number, and a new
// device goes on with the newest file of the slot, appending
TEST_F(FileDevice, UnboundedRotationGoesOnWithTheNewestFile) {
  pattern(dir_ / "u.log");
  conf_.Precision = 1;
  // MaxRotate stays 0 from the zeroed configuration, which means no bound.
  conf_.SizeLimit = 100;
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, write(std::string(60, 'a')));
  EXPECT_EQ(0, write(std::string(60, 'b')));
  fini();
  EXPECT_EQ(std::string(60, 'a'), lwtest::ReadFileText(dir_ / "u.log"));
  EXPECT_EQ(std::string(60, 'b'), lwtest::ReadFileText(dir_ / "u.log.1"));
  ASSERT_EQ(0, init());
  // The newest file, .1, holds 60 bytes, so one more fits and it is appended there.
  EXPECT_EQ(0, write("c"));
  fini();
  EXPECT_EQ(std::string(60, 'b') + "c", lwtest::ReadFileText(dir_ / "u.log.1"));
  EXPECT_EQ(std::string(60, 'a'), lwtest::ReadFileText(dir_ / "u.log"));
}

// coming back to a slot whose file exists (clock moved back, another
// process with the same pattern) continues it
TEST_F(FileDevice, ContinuingAFileNeverTruncatesIt) {
  pattern(dir_ / "h%H.log");
  conf_.Precision = 3600;
  ASSERT_EQ(0, init());
  const std::string first = dir_ / ("h" + day_text(g_now, "%H") + ".log");
  // The clock goes from hour 10 to 11 and back, so the third write reopens the file of the first.
  EXPECT_EQ(0, write("one;"));
  g_now += 3600;
  EXPECT_EQ(0, write("two;"));
  g_now -= 3600;
  EXPECT_EQ(0, write("three;"));
  fini();
  EXPECT_EQ("one;three;", lwtest::ReadFileText(first));
  EXPECT_EQ("two;", lwtest::ReadFileText(dir_ / ("h" + day_text(g_now + 3600, "%H") + ".log")));
}

TEST_F(FileDevice, PicksTheNewestRotatedFileAtStart) {
  pattern(dir_ / "n.log");
  conf_.Precision = 1;
  conf_.MaxRotate = 3;
  write_and_date("n.log", "old", 1000);
  // The newest date sits on the middle number, so picking the lowest or the highest number would
  // fail the test.
  write_and_date("n.log.1", "newest", 3000);
  write_and_date("n.log.2", "older", 2000);
  ASSERT_EQ(0, init());
  EXPECT_EQ(1, st_.Index);
  EXPECT_EQ(0, write("+"));
  fini();
  EXPECT_EQ("newest+", lwtest::ReadFileText(dir_ / "n.log.1"));
  // With this set, init starts at the unnumbered file although .1 is still the newest.
  conf_.NoFindLatest = 1;
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, st_.Index);
}

TEST_F(FileDevice, FlushesBySyncTime) {
  pattern(dir_ / "f.log");
  conf_.Precision = 0;
  conf_.BuffSize = 4096;
  conf_.SyncTime = 10;
  conf_.SizeLimit = 2100000000;
  ASSERT_EQ(0, init());
  // Init lowers the limit in the caller's own configuration, not in a private copy.
  EXPECT_EQ(2000000000, conf_.SizeLimit);
  EXPECT_EQ(0, write("a"));
  g_now += 9;
  EXPECT_EQ(0, write("b"));
  // Read while the device is open, so it shows what has left the buffer: after 9 of the 10
  // seconds, nothing.
  EXPECT_EQ("", lwtest::ReadFileText(dir_ / "f.log"));
  g_now += 1;
  // Ten seconds have passed, so this write flushes itself together with the two waiting records.
  EXPECT_EQ(0, write("c"));
  EXPECT_EQ("abc", lwtest::ReadFileText(dir_ / "f.log"));
  // 0 means a flush with every write; the clock has not moved since the last one.
  conf_.SyncTime = 0;
  EXPECT_EQ(0, write("d"));
  EXPECT_EQ("abcd", lwtest::ReadFileText(dir_ / "f.log"));
}

TEST_F(FileDevice, RelativePatternsLiveUnderTheExecutablesFolder) {
  char exe[MAX_PATH];
  GetModuleFileNameA(NULL, exe, MAX_PATH);
  std::string folder(exe, strrchr(exe, '\\') - exe);
  std::string top = "ylog_rel_" + std::to_string(_getpid());
  pattern(top + "/sub/r.log");
  conf_.Precision = 1;
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, write("rel"));
  fini();
  EXPECT_EQ("rel", lwtest::ReadFileText(folder + "\\" + top + "\\sub\\r.log"));
  // RemoveDirectoryA takes only empty folders, so the order is file, inner folder, outer folder.
  // The last call's success also shows that nothing else was left behind.
  DeleteFileA((folder + "\\" + top + "\\sub\\r.log").c_str());
  RemoveDirectoryA((folder + "\\" + top + "\\sub").c_str());
  EXPECT_TRUE(RemoveDirectoryA((folder + "\\" + top).c_str()));
}

// conversions a runtime may not know are written as they stand
TEST_F(FileDevice, UnknownPatternConversionsArePlainText) {
  // %Y is expanded, while %q and the percent sign before the dot stay, giving a name like
  // odd%q2026%.log.
  pattern(dir_ / "odd%q%Y%.log");
  conf_.Precision = 1;
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, write("x"));
  fini();
  EXPECT_EQ("x", lwtest::ReadFileText(dir_ / ("odd%q" + day_text(g_now, "%Y") + "%.log")));
}

TEST_F(FileDevice, AFailedOpenFailsTheWriteAndTheNextWriteTriesAgain) {
  pattern(dir_ / "%S.log");  // a new file every second
  conf_.Precision = 1;
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, write("kept;"));
  const std::string next = dir_ / (day_text(g_now + 1, "%S") + ".log");
  // A folder with the next second's file name makes that open fail.
  CreateDirectoryA(next.c_str(), NULL);
  ++g_now;
  EXPECT_EQ(-1, write("lost;"));
  RemoveDirectoryA(next.c_str());
  // The clock has not moved, so this is the same slot that just failed: the device must try the
  // open again, not remember the failure. The lost record is not written later.
  EXPECT_EQ(0, write("again;"));
  fini();
  EXPECT_EQ("again;", lwtest::ReadFileText(next));
  EXPECT_EQ("kept;", lwtest::ReadFileText(dir_ / (day_text(g_now - 1, "%S") + ".log")));
  // The lengths add up to 2147418113, which still fits an int but is above the 2000000000 cap on a
  // file's size. The first piece really has one character, so the refusal must come from the
  // lengths, before the data is read.
  YLOGPiece huge[2] = {{"x", 0x7FFF0000}, {"y", 1}};
  ASSERT_EQ(0, init());
  EXPECT_EQ(-1, ylogfile_writev(&st_, huge, 2));
}

// threads writing one device: each record's pieces stay together and none
// is lost while full files are rotated under the writers
TEST_F(FileDevice, ThreadsWritingOneDeviceKeepEveryRecordWhole) {
  pattern(dir_ / "t.log");
  conf_.Precision = 0;
  conf_.SizeLimit = 1000;  // a new file every few dozen records
  ASSERT_EQ(0, init());
  const int kThreads = 4, kRecords = 1500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < kRecords; ++i) {
        // Thread and record number, such as 2-17, make each id unique, so a lost or doubled record
        // can be told.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Three pieces per record give other threads a chance to break in between; the brackets
        // make that visible.
        YLOGPiece pieces[3] = {{"<", 1}, {id.data(), (int)id.size()}, {">\n", 2}};
        EXPECT_EQ(0, ylogfile_writev(&st_, pieces, 3));
      }
    });
  // The writers use st_ until they end, so they are joined before the device is closed.
  for (auto& w : writers) w.join();
  fini();
  std::set<std::string> seen;
  int files = 0;
  for (int k = 0;; ++k) {
    std::string name = dir_ / (k ? "t.log." + std::to_string(k) : std::string("t.log"));
    // File numbers run without gaps, so the first missing name ends the search.
    if (!file_exists(name)) break;
    ++files;
    std::string text = lwtest::ReadFileText(name);
    EXPECT_LE(text.size(), 1000u) << name;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      ASSERT_NE(std::string::npos, end) << name << ": a record cut at the end";
      std::string line = text.substr(at, end - at);
      // After the opening bracket, the next bracket of either kind must be the line's last
      // character. Mixed records such as <1-2<2-5> fail this.
      ASSERT_TRUE(line.size() > 2 && line.front() == '<' && line.back() == '>' &&
                  line.find_first_of("<>", 1) == line.size() - 1)
          << name << ": " << line;
      // insert reports false for an id already seen, which catches a record written twice.
      EXPECT_TRUE(seen.insert(line.substr(1, line.size() - 2)).second) << line;
    }
  }
  // 6000 records of 6 to 9 bytes come to 49560 bytes, at least 50 files of 1000, so this low bound
  // just makes sure that rotation took place.
  EXPECT_GT(files, 10);
  EXPECT_EQ((size_t)kThreads * kRecords, seen.size());
}

TEST(YlogFileWriter, PrintfStampsEveryLine) {
  LogDir dir;
  YLOGFileWriter* w = nullptr;
  // One above the highest accepted size limit; w stays null.
  EXPECT_EQ(-1, ylogfile_create(&w, 2000000001, 1, "x"));
  ASSERT_EQ(0, ylogfile_create(&w, 0, 1, (dir / "w.log").c_str()));
  EXPECT_EQ(0, ylogfile_printf(w, "n=%d\n", 5));
  std::string long_text(9000, 'z');
  EXPECT_EQ(0, ylogfile_printf(w, "%s", long_text.c_str()));
  EXPECT_EQ(0, ylogfile_destroy(&w));
  EXPECT_EQ(nullptr, w);
  std::string text = lwtest::ReadFileText(dir / "w.log");
  // "YYYYmmdd-HH:MM:SS | " before the text
  ASSERT_GT(text.size(), 20u);
  // The stamp is 8 + 1 + 8 = 17 characters long, so the separator starts at 17 and the text at 20.
  EXPECT_EQ(" | n=5\n", text.substr(17, 7));
  EXPECT_EQ('-', text[8]);
  // The first line is 20 + 4 = 24 bytes. The second is cut to 8191 in total, stamp and line end
  // included, so fewer than the 9000 letters survive.
  EXPECT_EQ(24u + 8191u, text.size());
  EXPECT_EQ('\n', text.back());
}

}  // namespace
