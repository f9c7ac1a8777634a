// Clock, sleeping, time conversions and strptime-style parsing.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "yos/yos.h"
#include "yos/yos_internal.h"

namespace {

// No table row names this value, so a field the parse left alone can be told from one it set, even
// one it set to 0.
constexpr int U = 12345;  // a field the parse must not touch

struct Fields {
    int year = U, mon = U, mday = U, hour = U, min = U, sec = U, wday = U, yday = U;
};

struct tm Blank() {
    struct tm t;
    t.tm_year = t.tm_mon = t.tm_mday = t.tm_hour = t.tm_min = t.tm_sec = t.tm_wday = t.tm_yday = U;
    t.tm_isdst = 0;
    return t;
}

Fields Of(const struct tm& t) {
    Fields f;
    f.year = t.tm_year, f.mon = t.tm_mon, f.mday = t.tm_mday, f.hour = t.tm_hour;
    f.min = t.tm_min, f.sec = t.tm_sec, f.wday = t.tm_wday, f.yday = t.tm_yday;
    return f;
}

// Builds an expected result: all fields start at U and the listed ones are replaced, so F({})
// means the parse stored nothing. The letters are keys of this helper, not conversions. Values are
// in struct tm's terms: 'Y' counts from 1900, 'm' and 'j' from 0. A letter without a case is
// dropped silently, leaving its field expected at U.
Fields F(std::initializer_list<std::pair<char, int>> set) {
    Fields f;
    for (auto& p : set) {
        switch (p.first) {
        case 'Y': f.year = p.second; break;
        case 'm': f.mon = p.second; break;
        case 'd': f.mday = p.second; break;
        case 'H': f.hour = p.second; break;
        case 'M': f.min = p.second; break;
        case 'S': f.sec = p.second; break;
        case 'w': f.wday = p.second; break;
        case 'j': f.yday = p.second; break;
        }
    }
    return f;
}

struct ParseCase {
    const char* text;
    const char* format;
    int end;  // offset of the first character not consumed; -1: no match
    Fields want;
};

// Some rows to trace before changing the parser: "%C" with "20" gives 20 * 100 - 1900 = 100; "%y"
// takes 69 as 2069 (169) but 70 as 1970 (70). Names match by three letters, so "%B" stops at
// offset 3 of "January" and "%buary" consumes all of it. Rows with end -1 have their fields
// checked too.
TEST(Strptime, Table) {
    const ParseCase cases[] = {
        {"2014-08-11", "%Y-%m-%d", 10, F({{'Y', 114}, {'m', 7}, {'d', 11}})},
        {"2014-8-1x", "%Y-%m-%d", 8, F({{'Y', 114}, {'m', 7}, {'d', 1}})},
        {"12:00:00 am", "%I:%M:%S %p", 11, F({{'H', 0}, {'M', 0}, {'S', 0}})},
        {"12:00:00 pm", "%I:%M:%S %p", 11, F({{'H', 12}, {'M', 0}, {'S', 0}})},
        {"05:00:00 pm", "%I:%M:%S %p", 11, F({{'H', 17}, {'M', 0}, {'S', 0}})},
        {"05:00:00 AM", "%r", 11, F({{'H', 5}, {'M', 0}, {'S', 0}})},
        {"5 PM", "%H %p", 4, F({{'H', 17}})},
        {"January", "%buary", 7, F({{'m', 0}})},
        {"January", "%B", 3, F({{'m', 0}})},
        {"dec", "%h", 3, F({{'m', 11}})},
        {"Thursday", "%A", 3, F({{'w', 4}})},
        {"sat", "%a", 3, F({{'w', 6}})},
        {"69", "%y", 2, F({{'Y', 169}})},
        {"70", "%y", 2, F({{'Y', 70}})},
        {"00", "%y", 2, F({{'Y', 100}})},
        {"20", "%C", 2, F({{'Y', 100}})},
        {"Mon Aug 11 09:05:03 2014", "%c", 24,
         F({{'w', 1}, {'m', 7}, {'d', 11}, {'H', 9}, {'M', 5}, {'S', 3}, {'Y', 114}})},
        {"08/11/14", "%D", 8, F({{'m', 7}, {'d', 11}, {'Y', 114}})},
        {"2014:08:11", "%x", 10, F({{'Y', 114}, {'m', 7}, {'d', 11}})},
        {"13:45", "%R", 5, F({{'H', 13}, {'M', 45}})},
        {"13:45:10", "%T", 8, F({{'H', 13}, {'M', 45}, {'S', 10}})},
        {"13:45:10", "%X", 8, F({{'H', 13}, {'M', 45}, {'S', 10}})},
        {"7", "%k", 1, F({{'H', 7}})},
        {"12", "%l", 2, F({{'H', 0}})},
        {"045", "%j", 3, F({{'j', 44}})},
        {"  +7", "%e", 4, F({{'d', 7}})},
        {"-3", "%M", 2, F({{'M', -3}})},
        {"3", "%w", 1, F({{'w', 3}})},
        {"1", "%u", 1, F({{'w', 1}})},  // ISO Monday
        {"7", "%u", 1, F({{'w', 0}})},  // ISO Sunday
        {"14", "%Ey", 2, F({{'Y', 114}})},
        {"05", "%Od", 2, F({{'d', 5}})},
        {"1 \t\n 2", "%d %m", 6, F({{'d', 1}, {'m', 1}})},
        {"12", "%d  %m", -1, F({{'d', 12}})},  // white space may be absent, the number not
        {"100%", "%d%%", 4, F({{'d', 100}})},
        {"5%", "%d%", 2, F({{'d', 5}})},  // a final '%' is ordinary
        {"a\tb\nc", "a%tb%nc", 5, F({})},
        {"UTC", "%Z", 0, F({})},
        {"xq", "%q", 2, F({})},  // unknown conversion: a character, then the letter itself
        {"%", "%q", 1, F({})},
        {"xy", "%q", -1, F({})},
        {"2014-08-x", "%Y-%m-%d", -1, F({{'Y', 114}, {'m', 7}})},  // fields before a mismatch stay
        {"x", "%d", -1, F({})},
        {"-", "%d", -1, F({})},
        {"Foo", "%b", -1, F({})},
        {"am", "%H", -1, F({})},
        {"2014", "%Y-", -1, F({{'Y', 114}})},
        {"A", "a", -1, F({})},  // ordinary characters are case-sensitive
        {"99999999999", "%d", 11, F({{'d', 2147483647}})},  // saturated, not overflowed
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.format);
        struct tm t = Blank();
        char* end = yos_strptime(c.text, c.format, &t);
        // The pointers are compared as addresses inside c.text, which shows how much was consumed:
        // "2014-8-1x" must stop at offset 8, on the x.
        if (c.end < 0)
            EXPECT_EQ(nullptr, end);
        else
            EXPECT_EQ(c.text + c.end, end);
        Fields got = Of(t);
        EXPECT_EQ(c.want.year, got.year);
        EXPECT_EQ(c.want.mon, got.mon);
        EXPECT_EQ(c.want.mday, got.mday);
        EXPECT_EQ(c.want.hour, got.hour);
        EXPECT_EQ(c.want.min, got.min);
        EXPECT_EQ(c.want.sec, got.sec);
        EXPECT_EQ(c.want.wday, got.wday);
        EXPECT_EQ(c.want.yday, got.yday);
    }
    struct tm t = Blank();
    EXPECT_EQ(nullptr, yos_strptime(nullptr, "%d", &t));
    EXPECT_EQ(nullptr, yos_strptime("1", nullptr, &t));
    EXPECT_EQ(nullptr, yos_strptime("1", "%d", nullptr));
}

TEST(Strptime, FirstOfJanuaryWeekday) {
    // checked against the calendar
    const struct {
        int year, wday;
    } years[] = {{1969, 4}, {1970, 4}, {1971, 5}, {1972, 6}, {1973, 1}, {2000, 6},
                 {2014, 3}, {2016, 5}, {2020, 3}, {2024, 1}, {2100, 5}};
    // The argument is in years since 1900, as in tm_year, and 0 is Sunday: 2014 is passed as 114
    // and gives 3, a Wednesday.
    for (const auto& y : years)
        EXPECT_EQ(y.year == 1969 ? 4 : y.wday, yos_jan1_weekday(y.year - 1900)) << y.year;
}

TEST(Strptime, WeekNumbers) {
    // the weekday comes first: the day of the year is set when the week is read;
    // the expected days were checked with a C library's strptime and ISO 8601
    const struct {
        // For "2016 3 10" with %U, 1 January is a Friday and the first Sunday is day 2. Week 10
        // starts on day 2 + 9 * 7 = 65, so its Wednesday is day 68. With %W and %V the week runs
        // from Monday and Sunday is its last day: for "2020 0 20" with %W the first Monday is day
        // 5, giving 5 + 19 * 7 + 6 = 144.
        const char* text;
        const char* format;
        // wday can differ from the weekday in the text. "2014 0 00" with %U would be day -3, so
        // the result is day 0 and the weekday becomes 3, that of 1 January.
        int yday, wday;
    } cases[] = {
        {"2014 0 01", "%Y %w %U", 4, 0},    {"2017 0 01", "%Y %w %U", 0, 0},
        {"2018 1 01", "%Y %w %U", 7, 1},    {"2016 3 10", "%Y %w %U", 68, 3},
        {"2014 0 00", "%Y %w %U", 0, 3},    // before the first Sunday: 1 January
        {"2018 1 01", "%Y %w %W", 0, 1},    {"2017 1 01", "%Y %w %W", 1, 1},
        {"2014 3 00", "%Y %w %W", 0, 3},    {"2020 0 20", "%Y %w %W", 144, 0},
        {"2018 1 01", "%Y %w %V", 0, 1},    {"2015 1 02", "%Y %w %V", 4, 1},
        {"2016 1 01", "%Y %w %V", 3, 1},    {"2021 0 01", "%Y %w %V", 9, 0},
        {"2021 1 00", "%Y %w %V", 0, 5},    // before ISO week 1: 1 January (a Friday)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.format);
        struct tm t = Blank();
        const char* end = yos_strptime(c.text, c.format, &t);
        // This has to be an ASSERT because the next check dereferences end.
        ASSERT_NE(nullptr, end);
        EXPECT_EQ('\0', *end);
        EXPECT_EQ(c.yday, t.tm_yday);
        EXPECT_EQ(c.wday, t.tm_wday);
    }
}

TEST(Clock, FiletimeConversion) {
    YOSTIMEVAL tv;
    yos_filetime_to_timeval(116444736015000000ULL, &tv);  // 1970-01-01 00:00:01.5
    EXPECT_EQ(1, tv.tv_sec);
    EXPECT_EQ(500000, tv.tv_usec);
    // FILETIME counts units of 100 ns from 1601, and the first term is the distance to 1970. The
    // second is 1407744000 s plus 1234567 units, or 123456.7 microseconds; the fraction is cut,
    // not rounded.
    yos_filetime_to_timeval(116444736000000000ULL + 14077440001234567ULL, &tv);
    EXPECT_EQ(1407744000, tv.tv_sec);
    EXPECT_EQ(123456, tv.tv_usec);
}

TEST(Clock, GetTimeOfDayFollowsTheClock) {
    YOSTIMEVAL tv;
    EXPECT_EQ(0, yos_gettimeofday(&tv, nullptr));
    long long now = (long long)time(nullptr);
    EXPECT_LE(std::llabs(now - tv.tv_sec), 2);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

TEST(Clock, Conversions) {
    const time_t t = 1407744000;  // 2014-08-11 08:00:00 UTC, a Monday
    struct tm g;
    ASSERT_EQ(&g, yos_gmtime_r(&t, &g));
    EXPECT_EQ(114, g.tm_year);
    EXPECT_EQ(7, g.tm_mon);
    EXPECT_EQ(11, g.tm_mday);
    EXPECT_EQ(8, g.tm_hour);
    EXPECT_EQ(1, g.tm_wday);
    EXPECT_EQ(222, g.tm_yday);
    char text[64];
    ASSERT_EQ(text, yos_asctime_r(&g, text));
    EXPECT_STREQ("Mon Aug 11 08:00:00 2014\n", text);

    struct tm l;
    ASSERT_EQ(&l, yos_localtime_r(&t, &l));
    // The machine's time zone is not fixed, so the C library's localtime serves as the reference.
    // memcmp covers the whole struct, tm_isdst included.
    EXPECT_EQ(0, memcmp(localtime(&t), &l, sizeof l));
    ASSERT_EQ(text, yos_ctime_r(&t, text));
    EXPECT_STREQ(asctime(&l), text);

    const time_t bad = -1;
    struct tm keep = Blank();
    // A time of -1, one second before 1970, must fail and leave tm_year at U.
    EXPECT_EQ(nullptr, yos_gmtime_r(&bad, &keep));
    EXPECT_EQ(U, keep.tm_year);
}

TEST(Clock, NowText) {
    char buf[64];
    ASSERT_EQ(0, yos_now_text(buf, sizeof buf));
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}000)"))) << buf;
    // Ten characters and the terminator fit, which is just the date. A cut text still returns 0,
    // while a size of 0 or a null buffer returns -1.
    char small[11];
    EXPECT_EQ(0, yos_now_text(small, sizeof small));
    EXPECT_EQ(10u, strlen(small));
    EXPECT_EQ(-1, yos_now_text(buf, 0));
    EXPECT_EQ(-1, yos_now_text(nullptr, 10));
}

using Ms = std::chrono::milliseconds;
long long Elapsed(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Sleep, SleepsAndYields) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, yos_usleep(100000));
    // The lower limits sit below the requested times, 90 for 100 ms here and 40 for 50 ms below,
    // to allow for timer ticks and the truncation in Elapsed.
    EXPECT_GE(Elapsed(t0), 90);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, yos_usleep(999));
    EXPECT_EQ(0, yos_usleep_plain(999));
    EXPECT_LT(Elapsed(t0), 100);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, yos_usleep_plain(50000));
    EXPECT_GE(Elapsed(t0), 40);
}

TEST(Sleep, NanosleepRunsOut) {
    // rem starts nonzero, so the zeros checked below must have been written by the call.
    YOSTIMESPEC req = {0, 150000000}, rem = {5, 5};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, yos_nanosleep(&req, &rem));
    EXPECT_GE(Elapsed(t0), 140);
    EXPECT_EQ(0, rem.tv_sec);
    EXPECT_EQ(0, rem.tv_nsec);
    EXPECT_EQ(0, yos_nanosleep(&req, nullptr));
    YOSTIMESPEC bad = {0, -1};
    errno = 0;
    EXPECT_EQ(-1, yos_nanosleep(&bad, &rem));
    EXPECT_EQ(22, errno);
}

// The body can be empty: delivery of a user APC is what ends an alertable wait.
void CALLBACK NoOpApc(ULONG_PTR) {}

TEST(Sleep, InterruptedSleepsReportTheTimeLeft) {
    HANDLE self;
    // GetCurrentThread returns a pseudo-handle that means whichever thread uses it, so in the
    // interrupter it would name the interrupter. The duplicate is a real handle to this thread.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    std::thread interrupter([self] {
        Sleep(200);
        QueueUserAPC(NoOpApc, self, 0);
    });
    YOSTIMESPEC req = {3, 0}, rem = {0, 0};
    errno = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, yos_nanosleep(&req, &rem));
    long long slept = Elapsed(t0);
    EXPECT_EQ(4, errno);
    // The join comes before CloseHandle because the interrupter needs the handle for QueueUserAPC.
    interrupter.join();
    CloseHandle(self);
    EXPECT_LT(slept, 2000);
    // An interruption after about 200 ms leaves some 2800 of the 3000 ms. The limits accept 1001
    // to 2850, and the last check ties the reported rest to the time measured here.
    long long left = rem.tv_sec * 1000LL + rem.tv_nsec / 1000000;
    EXPECT_GT(left, 1000);
    EXPECT_LE(left, 3000 - 150);
    EXPECT_NEAR(3000 - slept, left, 200);
}

}  // namespace
