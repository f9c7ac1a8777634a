// Errors, settings, conversions, text utilities, the type table and value texts.
#include <gtest/gtest.h>
#include <windows.h>
#include "../support/ydr_capture.h"
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>
#include "ydr/ydr.h"

namespace {

TEST(YdrErrors, TextsByCode) {
    const char* none = "\xc3\xbb\xd3\xd0\xb4\xed\xce\xf3";
    const char* unknown = "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3";
    // Zero, a positive code and the base code 0x82010400 all give the no-error text.
    EXPECT_STREQ(ydr_error_text(0), none);
    EXPECT_STREQ(ydr_error_text(5), none);
    EXPECT_STREQ(ydr_error_text((int)0x82010400u), none);
    EXPECT_STREQ(ydr_error_text((int)0x82010478u),
                 "\xca\xe4\xc8\xeb\xbb\xba\xb3\xe5\xc7\xf8\xb5\xc4\xb3\xa4\xb6\xc8\xcc\xab\xd0\xa1\xa3\xac\xce\xb4"
                 "\xb0\xfc\xc0\xa8\xcd\xea\xd5\xfb\xb5\xc4metalib");
    // One past the last entry and, on the next line, one below the base: both sides of the table's
    // range.
    EXPECT_STREQ(ydr_error_text((int)0x82010479u), unknown);
    EXPECT_STREQ(ydr_error_text((int)0x820103FFu), unknown);
    EXPECT_STREQ(ydr_error_text(-1), unknown);
    // the two texts of two lines each
    EXPECT_NE(strchr(ydr_error_text(YDR_ERR_CUTVER), '\n'), nullptr);
    EXPECT_NE(strchr(ydr_error_text(YDR_ERR_NET_VERSION), '\n'), nullptr);
    // every text is valid GBK and differs from its neighbours
    for (int n = 1; n <= 0x78; ++n) {
        const char* t = ydr_error_text(YDR_ERR(n));
        wchar_t w[256];
        // The returned count includes the terminator, so 1 would mean an empty text, and malformed
        // bytes give 0 because of MB_ERR_INVALID_CHARS.
        EXPECT_GT(MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, t, -1, w, 256), 1) << n;
        // At n = 1 the neighbour is the no-error text. A row entered twice in succession would
        // show here.
        EXPECT_STRNE(t, ydr_error_text(YDR_ERR(n - 1))) << n;
    }
}

TEST(YdrErrors, LastErrorAndEncoding) {
    ydr_set_last_error(YDR_ERR_BUILD);
    EXPECT_EQ(ydr_get_last_error(), YDR_ERR_BUILD);
    EXPECT_EQ(ydr_last_error(), YDR_ERR_BUILD);
    EXPECT_STREQ(ydr_get_xml_encoding(), "GBK");
    std::string longname(200, 'x');
    ydr_set_xml_encoding(longname.c_str());
    // The 200 characters are cut to 127, and a null name afterwards leaves the setting as it was.
    EXPECT_EQ(strlen(ydr_get_xml_encoding()), 127u);
    ydr_set_xml_encoding(nullptr);
    EXPECT_EQ(strlen(ydr_get_xml_encoding()), 127u);
    // The setting outlives this test, so the value expected at its start is put back.
    ydr_set_xml_encoding("GBK");
}

TEST(YdrText, GbkWideConversions) {
    const char* gbk = "\xd6\xd0\xce\xc4";  // two Chinese characters
    ydr_wchar_t w[8];
    // Lengths are in bytes, not units. The value goes in as the room and comes back as the bytes
    // written with the terminator: two characters and the NUL give 3 * 2 = 6.
    int len = sizeof w;
    ASSERT_EQ(ydr_mbs_to_wcs(w, &len, gbk, 8), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(w[0], 0x4E2D);
    EXPECT_EQ(w[1], 0x6587);
    EXPECT_EQ(w[2], 0);
    len = 4;  // room for 2 units: no room for the NUL
    EXPECT_EQ(ydr_mbs_to_wcs(w, &len, gbk, 8), YDR_ERR_MBS_TO_WCS);
    // A failed conversion leaves the caller's length alone.
    EXPECT_EQ(len, 4);
    len = sizeof w;
    EXPECT_EQ(ydr_mbs_to_wcs(w, &len, "\x81", 8), YDR_ERR_MBS_TO_WCS);  // a lone lead byte

    ydr_wchar_t src[] = {0x4E2D, 0x6587, 'a', 0};
    char mb[8];
    // Two double-byte characters and one letter take 2 + 2 + 1 = 5 bytes, so 6 are needed. On
    // success the length comes back as 5, without the terminator, unlike in the other direction.
    len = 5;  // exactly the text, no room for the NUL
    EXPECT_EQ(ydr_wcs_to_mbs(mb, &len, src), -1);
    len = 6;
    ASSERT_EQ(ydr_wcs_to_mbs(mb, &len, src), 0);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(mb, "\xd6\xd0\xce\xc4" "a");
    char* a = ydr_wcs_to_mbs_alloc(src);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, mb);
    // The returned text is a heap block that the caller has to free.
    free(a);
    // The limit of 2 ends the count before the terminator is reached; with 9 the terminator ends
    // it at 3.
    EXPECT_EQ(ydr_wcsnlen(src, 2), 2);
    EXPECT_EQ(ydr_wcsnlen(src, 9), 3);
}

TEST(YdrText, TrimAndEscapes) {
    char a[] = "   ";
    EXPECT_STREQ(ydr_trim(a), "");
    char b[] = "\tab\r\n";
    EXPECT_STREQ(ydr_trim(b), "ab");
    char d[8];
    // Leading blanks go first, then the text is cut to 7 characters plus the terminator. The
    // result counts the terminator, so a blank text gives 1.
    EXPECT_EQ(ydr_trim_copy(d, sizeof d, "  hello world "), 8);
    EXPECT_STREQ(d, "hello w");
    EXPECT_EQ(ydr_trim_copy(d, sizeof d, "  "), 1);
    char u[16] = {0};
    // Octal 101 becomes 'A', the doubled backslash becomes one, and the unknown escape \q keeps
    // both its characters: 1 + 1 + 1 + 1 + 2 = 6.
    EXPECT_EQ(ydr_unescape(u, "a\\101\\\\b\\q", 16), 6);
    EXPECT_EQ(std::string(u, 6), "aA\\b\\q");
    // An escaped zero ends the output, so the z after it is dropped.
    EXPECT_EQ(ydr_unescape(u, "xy\\0z", 16), 2);
}

TEST(YdrText, NumberConversions) {
    struct Case { const char* text; int base; uint64_t want; int used; };
    // On overflow the parser stops before the digit that no longer fits instead of saturating as
    // the C function does: 2^64 has 20 digits, 19 are used and the last 6 is left over. A bare 0x
    // yields the zero and leaves the x, and base 17 is refused with nothing used.
    const Case cases[] = {
        {"0x1F", 0, 31, 4},
        {"017", 0, 15, 3},
        {"  42z", 10, 42, 4},
        {"18446744073709551616", 10, 1844674407370955161ull, 19},
        {"18446744073709551615", 10, UINT64_MAX, 20},
        {"0x", 0, 0, 1},
        {"ff", 16, 255, 2},
        {"0xff", 16, 255, 4},
        {"99", 17, 0, 0},
    };
    for (const Case& c : cases) {
        char* end;
        EXPECT_EQ(ydr_strtoull(c.text, &end, c.base), c.want) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
    // The end pointer is optional.
    EXPECT_EQ(ydr_strtoll("-12", nullptr, 10), -12);
    EXPECT_EQ(ydr_strtoll("+0x10", nullptr, 0), 16);
    // beyond the signed range: saturated, never the wrong sign
    EXPECT_EQ(ydr_strtoll("9223372036854775808", nullptr, 10), INT64_MAX);
    EXPECT_EQ(ydr_strtoll("18446744073709551615", nullptr, 10), INT64_MAX);
    // This value fits exactly, although its magnitude is one above INT64_MAX; the next line goes
    // beyond it and saturates.
    EXPECT_EQ(ydr_strtoll("-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(ydr_strtoll("-18446744073709551615", nullptr, 10), INT64_MIN);
}

int cmp_int(const void* a, const void* b) {
    // Compares rather than subtracts, since a difference of two ints can overflow and turn the
    // order round.
    int x = *(const int*)a, y = *(const int*)b;
    return x > y ? 1 : x < y ? -1 : 0;
}

TEST(YdrText, QuickSortMatchesStdSort) {
    // A fixed seed carried through all rounds makes a failing size and kind come out the same on
    // every run.
    uint32_t seed = 12345;
    for (int n = 0; n <= 60; ++n) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<int> v(n);
            for (int i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Kind 0 draws from 0 to 6 and so gives many duplicates, kind 1 is already sorted,
                // and kind 2 spreads over 24 bits. The loop starts at n = 0, so the empty array is
                // covered too.
                v[i] = kind == 0 ? (int)(seed >> 16) % 7 : kind == 1 ? i : (int)(seed >> 8);
            }
            std::vector<int> want = v;
            std::sort(want.begin(), want.end());
            ydr_qsort(v.data(), n, sizeof(int), cmp_int);
            EXPECT_EQ(v, want) << n << " " << kind;
        }
    }
}

TEST(YdrText, PathsAndHashes) {
    char id[32];
    // Both kinds of slash end a directory. The extension stays in the name, with dots turned into
    // underscores and letters into capitals.
    EXPECT_STREQ(ydr_path_to_identifier(id, sizeof id, "dir/sub\\my.lib.xml"), "MY_LIB_XML");
    const char* p = "a/b/name.ext";
    EXPECT_STREQ(ydr_base_name_n(p, (int)strlen(p)), "name.ext");
    EXPECT_EQ(ydr_base_name_n(p, 4), nullptr);  // "a/b/" ends with a separator
    EXPECT_EQ(ydr_base_name_n(p, 0), nullptr);
    EXPECT_STREQ(ydr_extension_n(p, (int)strlen(p)), ".ext");
    // The only dot belongs to the directory part, so there is no extension.
    EXPECT_EQ(ydr_extension_n("a.b/c", 5), nullptr);
    // Starts from 0 and multiplies by 33 before adding each character: 97 * 33 + 98 = 3299.
    EXPECT_EQ(ydr_hash33("ab", 2), (uint32_t)('a' * 33 + 'b'));
    char buf[8];
    EXPECT_EQ(ydr_stpcpy(buf, "abc"), buf + 3);
    // Both copies return the end of what was written: here the limit of 3 decides, on the next
    // line the end of the source.
    EXPECT_EQ(ydr_strncpy_end(buf, "abcdef", 3), buf + 3);
    EXPECT_EQ(ydr_strncpy_end(buf, "ab", 5), buf + 2);
}

TEST(YdrTypes, TypeTable) {
    EXPECT_EQ(ydr_get_type_count(), 39);
    EXPECT_EQ(ydr_get_max_prefix_len(), 31);
    // Names are matched without regard to case.
    EXPECT_EQ(ydr_get_type_index("INT32"), 14);
    EXPECT_EQ(ydr_get_type_index("Int"), 6);
    EXPECT_EQ(ydr_get_type_index("int128"), -1);
    EXPECT_EQ(ydr_get_type_info(38)->iType, YDR_TYPE_MONEY);
    // Valid indexes run from 0 to 38, one less than the count.
    EXPECT_EQ(ydr_get_type_info(39), nullptr);
    EXPECT_EQ(ydr_get_type_info(-1), nullptr);
    Capture cap;
    FILE* err = cap.get();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(ydr_get_type_name(26, err), "ip");
    // Index 26 is valid, as the line above shows; the missing error stream alone makes the result
    // null.
    EXPECT_EQ(ydr_get_type_name(26, nullptr), nullptr);
    EXPECT_EQ(ydr_get_type_prefix(39, err), nullptr);
    EXPECT_EQ(ydr_set_type_prefix("nosuch", "x", err), -1);
    // One character above the longest prefix of 31.
    EXPECT_EQ(ydr_set_type_prefix("int", std::string(32, 'p').c_str(), err), -1);
    EXPECT_EQ(ydr_set_type_prefix(nullptr, "x", err), YDR_ERR_ARG);
    ASSERT_EQ(ydr_set_type_array_prefix("int", "ai", err), 0);
    EXPECT_STREQ(ydr_get_type_array_prefix(6, err), "ai");
    // The type table is shared by the whole process, so the prefix is emptied again.
    ASSERT_EQ(ydr_set_type_array_prefix("int", "", err), 0);
    // Exactly three messages, in call order: the index 39, the unknown type and the long prefix.
    // The null type name returns its error code without writing any.
    EXPECT_EQ(cap.text(),
              "error: a_iIndex<39> is out of range[0 - 38]\n"
              "error: \xc0\xe0\xd0\xcd<nosuch>\xb2\xbb\xb4\xe6\xd4\xda\n"
              "error: \xd6\xb8\xb6\xa8\xb5\xc4\xc7\xb0\xd7\xba\xd7\xd6\xb7\xfb\xb4\xae\xb3\xa4\xb6\xc8<32>"
              "\xb3\xac\xb9\xfd\xd7\xee\xb4\xf3\xd4\xca\xd0\xed\xb3\xa4\xb6\xc8<32>\n");
}

TEST(YdrTypes, DateTimeValidity) {
    struct D { int y, m, d; bool ok; };
    const D dates[] = {{2000, 2, 29, true}, {1996, 2, 29, true}, {1900, 2, 29, false}, {2001, 2, 29, false},
                       {2001, 4, 31, false}, {2001, 1, 31, true}, {2001, 0, 0, true}, {2001, 13, 1, false}};
    for (const D& c : dates) {
        // Month 0 and day 0 pass as a valid date, while 1900 is no leap year, being divisible by
        // 100 but not by 400.
        ydr_date_t d{(int16_t)c.y, (uint8_t)c.m, (uint8_t)c.d};
        EXPECT_EQ(ydr_date_is_valid(&d) != 0, c.ok) << c.y << "-" << c.m << "-" << c.d;
    }
    // A time on its own may have an hour above 23 or below zero; only minutes and seconds are
    // bounded. Inside a date and time, as checked below, hour 24 is refused.
    ydr_time_t t1{100, 59, 59}, t2{-5, 0, 0}, t3{10, 60, 0};
    EXPECT_TRUE(ydr_time_is_valid(&t1));
    EXPECT_TRUE(ydr_time_is_valid(&t2));
    EXPECT_FALSE(ydr_time_is_valid(&t3));
    ydr_datetime_t dt{{2020, 1, 1}, {24, 0, 0}};
    EXPECT_FALSE(ydr_datetime_is_valid(&dt));
}

TEST(YdrTypes, ValueTexts) {
    char buf[32];
    ydr_date_t d{2024, 3, 7};
    // The text needs 11 bytes with its terminator. Too little room gives an empty string, not a
    // shortened date.
    EXPECT_STREQ(ydr_date_to_text_r(&d, buf, 5), "");
    EXPECT_STREQ(ydr_date_to_text_r(&d, buf, sizeof buf), "2024-03-07");
    ydr_time_t t{7, 5, 9};
    // The hour is padded with blanks to three places, whereas a date and time prints it in two.
    EXPECT_STREQ(ydr_time_to_text(&t), "  7:05:09");
    ydr_datetime_t dt{{1999, 12, 31}, {23, 59, 58}};
    EXPECT_STREQ(ydr_datetime_to_text(&dt), "1999-12-31 23:59:58");

    ydr_date_t pd;
    ASSERT_EQ(ydr_date_from_text(&pd, "2000-02-29"), 0);
    EXPECT_EQ(pd.nYear, 2000);
    EXPECT_EQ(pd.bMonth, 2);
    EXPECT_EQ(pd.bDay, 29);
    EXPECT_EQ(ydr_date_from_text(&pd, "2001-02-29"), YDR_ERR_DATE);
    EXPECT_EQ(ydr_date_from_text(&pd, "junk"), YDR_ERR_DATE);
    EXPECT_EQ(ydr_date_from_text(nullptr, "2000-01-01"), YDR_ERR_ARG);
    ydr_time_t pt;
    ASSERT_EQ(ydr_time_from_text(&pt, "12:34:56"), 0);
    EXPECT_EQ(pt.nHour, 12);
    EXPECT_EQ(pt.bSecond, 56);
    EXPECT_EQ(ydr_time_from_text(&pt, "12:61:00"), YDR_ERR_TIME);
    ydr_datetime_t pdt;
    ASSERT_EQ(ydr_datetime_from_text(&pdt, "2010-06-15 08:09:10"), 0);
    EXPECT_EQ(ydr_datetime_compare(&pdt, &dt), 1);
    EXPECT_EQ(ydr_datetime_compare(&dt, &dt), 0);
    EXPECT_EQ(ydr_date_compare(&dt.stDate, &pdt.stDate), -1);
    // A null argument gives an error code, so callers must not take every result for an order of
    // -1, 0 or 1.
    EXPECT_EQ(ydr_time_compare(nullptr, &pt), YDR_ERR_ARG);
    EXPECT_EQ(ydr_datetime_from_text(&pdt, "2010-06-15"), YDR_ERR_DATETIME);
    // fields that do not fit the record are refused, not cut to its width
    struct { const char* text; int kind; int want; } wide[] = {
        {"2001-257-01", 0, YDR_ERR_DATE}, {"2001-01-257", 0, YDR_ERR_DATE}, {"40000-01-01", 0, YDR_ERR_DATE},
        {"65548:00:00", 1, YDR_ERR_TIME}, {"12:316:00", 1, YDR_ERR_TIME}, {"12:00:316", 1, YDR_ERR_TIME},
        {"2001-257-01 00:00:00", 2, YDR_ERR_DATETIME}, {"2001-01-01 00:00:316", 2, YDR_ERR_DATETIME},
        {"-999:59:59", 1, 0}, {"2001-12-31 23:59:59", 2, 0},
    };
    for (auto& c : wide) {
        SCOPED_TRACE(c.text);
        // The kind picks the parser: 0 date, 1 time, 2 both. Cut to the field's width, 257 would
        // pass as month 1 and 65548 as hour 12, both of them valid.
        int r = c.kind == 0 ? ydr_date_from_text(&pd, c.text)
                : c.kind == 1 ? ydr_time_from_text(&pt, c.text) : ydr_datetime_from_text(&pdt, c.text);
        EXPECT_EQ(r, c.want);
    }

    time_t when;
    // Uses what the last row above stored in pdt, 2001-12-31 23:59:59, so that row has to stay
    // last and succeed.
    ASSERT_EQ(ydr_datetime_to_time(&when, &pdt), 0);
    ydr_datetime_t back;
    ASSERT_EQ(ydr_datetime_from_time(&back, when), 0);
    EXPECT_EQ(ydr_datetime_compare(&back, &pdt), 0);

    ydr_ip_t ip;
    ASSERT_EQ(ydr_ip_from_text(&ip, "192.168.1.20"), 0);
    // The first number of the address lies in the first byte in memory, which is network order.
    EXPECT_EQ(((uint8_t*)&ip)[0], 192);
    EXPECT_STREQ(ydr_ip_to_text_r(ip, buf, sizeof buf), "192.168.1.20");
    // This address needs 13 bytes with its terminator. Too little room gives null here, unlike the
    // date text, which comes back empty.
    EXPECT_EQ(ydr_ip_to_text_r(ip, buf, 8), nullptr);
    EXPECT_STREQ(ydr_ip_to_text(ip), "192.168.1.20");
    // Refused though well formed: all bits set is also the value of INADDR_NONE.
    EXPECT_EQ(ydr_ip_from_text(&ip, "255.255.255.255"), YDR_ERR_IP);
}

}  // namespace
