// The built-in type table, date/time/ip values as text, and one value of an
// entry printed as text.
#include <winsock2.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "ydr/ydr_internal.h"
#include "yos/yos.h"

namespace {

// Holds the table of built-in types and converts values to and from text. Type names are looked up
// in the table without regard to case, and the prefix setters change its rows in place for the
// whole process. Date, time and datetime texts are parsed into a struct tm, range-checked,
// narrowed into a local record and validated before the caller's output is written. The value
// printer at the end reads a value from raw host bytes, formats it with the same text functions or
// a macro label, sends it to a stream and moves the caller's cursor past it.
YDRTypeInfo g_types[39] = {
    {"union", "union", "", "st", "ast", 0, 0, 0},
    {"struct", "struct", "", "st", "ast", 1, 0, 0},
    {"tinyint", "int8_t", "TINYINT", "ch", "sz", 2, 1, 0},
    {"tinyuint", "uint8_t", "TINYINT UNSIGNED", "b", "sz", 3, 1, 0},
    {"smallint", "int16_t", "SMALLINT", "n", "", 5, 2, 1},
    {"smalluint", "uint16_t", "SMALLINT UNSIGNED", "w", "", 6, 2, 1},
    {"int", "int32_t", "INT", "i", "", 7, 4, 1},
    {"uint", "uint32_t", "INT UNSIGNED", "dw", "", 8, 4, 1},
    {"bigint", "int64_t", "BIGINT", "ll", "", 11, 8, 1},
    {"biguint", "uint64_t", "BIGINT UNSIGNED", "ull", "", 12, 8, 1},
    {"int8", "int8_t", "TINYINT", "ch", "sz", 2, 1, 0},
    {"uint8", "uint8_t", "TINYINT UNSIGNED", "b", "sz", 3, 1, 0},
    {"int16", "int16_t", "SMALLINT", "n", "", 5, 2, 1},
    {"uint16", "uint16_t", "SMALLINT UNSIGNED", "w", "", 6, 2, 1},
    {"int32", "int32_t", "INT", "i", "", 7, 4, 1},
    {"uint32", "uint32_t", "INT UNSIGNED", "dw", "", 8, 4, 1},
    {"int64", "int64_t", "BIGINT", "ll", "", 11, 8, 1},
    {"uint64", "uint64_t", "BIGINT UNSIGNED", "ull", "", 12, 8, 1},
    {"float", "float", "FLOAT", "f", "", 17, 4, 1},
    {"double", "double", "DOUBLE", "d", "", 18, 8, 1},
    {"decimal", "float", "FLOAT", "f", "", 17, 4, 1},
    {"date", "ydr_date_t", "DATE", "t", "", 13, 4, 1},
    {"time", "ydr_time_t", "TIME", "t", "", 14, 4, 1},
    {"datetime", "ydr_datetime_t", "DATETIME", "t", "", 15, 8, 1},
    {"string", "char", "VARCHAR", "sz", "asz", 21, 1, 0},
    {"byte", "uint8_t", "TINYINT UNSIGNED", "b", "sz", 3, 1, 0},
    {"ip", "ydr_ip_t", "INT UNSIGNED", "ul", "", 19, 4, 1},
    {"wchar", "ydr_wchar_t", "SMALLINT UNSIGNED", "w", "", 20, 2, 1},
    {"wstring", "ydr_wchar_t", "VARCHAR", "sz", "asz", 22, 2, 0},
    {"void", "void", "VOID", "", "", 23, 1, 0},
    {"char", "char", "TINYINT", "ch", "sz", 2, 1, 0},
    {"uchar", "unsigned char", "TINYINT UNSIGNED", "b", "sz", 3, 1, 0},
    {"short", "int16_t", "SMALLINT", "n", "", 5, 2, 1},
    {"ushort", "uint16_t", "SMALLINT UNSIGNED", "w", "", 6, 2, 1},
    {"long", "int32_t", "INT", "l", "", 9, 4, 1},
    {"ulong", "uint32_t", "INT UNSIGNED", "ul", "", 10, 4, 1},
    {"longlong", "int64_t", "BIGINT", "ll", "", 11, 8, 1},
    {"ulonglong", "uint64_t", "BIGINT UNSIGNED", "ull", "", 12, 8, 1},
    {"money", "int32_t", "INT", "m", "", 16, 4, 1},
};
// Must match the number of rows in g_types, because the lookups and range checks run up to it.
const int kTypeCount = 39;

// Shared results of the text functions that take no buffer. Such a text lasts until the next call
// of the same function; the three kinds have separate buffers, so a date and a time text can be
// used side by side.
char g_date_text[32], g_time_text[32], g_datetime_text[32];

// Common body of the three row getters: which 0 selects the name, 1 the prefix, any other value
// the array prefix. A null err returns nullptr even for a good row, since there would be nowhere
// to report a bad one.
const char* row_text(int row, FILE* err, int which) {
    if (!err) return nullptr;
    if (row < 0 || row >= kTypeCount) {
        fprintf(err, "error: a_iIndex<%d> is out of range[0 - %d]\n", row, kTypeCount - 1);
        return nullptr;
    }
    return which == 0 ? g_types[row].pszName : which == 1 ? g_types[row].szPrefix : g_types[row].szArrayPrefix;
}

// Common body of both prefix setters. It changes just the row whose name matches, so a new prefix
// for "int" leaves "int32" and "long" with their own. A null argument returns YDR_ERR_ARG, while
// an unknown type or a prefix that is too long prints a message and returns -1.
int set_prefix(const char* type, const char* prefix, FILE* err, bool array) {
    if (!type || !prefix || !err) return YDR_ERR_ARG;
    int row = ydr_get_type_index(type);
    if (row < 0) {
        fprintf(err, "error: 类型<%s>不存在\n", type);
        return -1;
    }
    int len = (int)strlen(prefix);
    // The limit counts the NUL: 31 characters are accepted, 32 are refused.
    if (len >= 32) {
        fprintf(err, "error: 指定的前缀字符串长度<%d>超过最大允许长度<%d>\n", len, 32);
        return -1;
    }
    // The table is edited directly, so pointers handed out earlier for this row show the new
    // prefix too.
    char* dst = array ? g_types[row].szArrayPrefix : g_types[row].szPrefix;
    strncpy(dst, prefix, 31);
    dst[31] = '\0';
    return 0;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Compares three pairs, most significant first, and lets the first unequal pair decide. The
// arguments come pair by pair, a0 with b0, then a1 with b1, not one record after the other.
int cmp3(int a0, int b0, int a1, int b1, int a2, int b2) {
    if (a0 != b0) return a0 < b0 ? -1 : 1;
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    if (a2 != b2) return a2 < b2 ? -1 : 1;
    return 0;
}

}  // namespace

extern "C" {

// The first match wins, and a null or unknown name gives -1, which the callers here use as the
// mark of a missing type.
int ydr_get_type_index(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kTypeCount; ++i)
        if (strcasecmp(g_types[i].pszName, name) == 0) return i;
    return -1;
}

// The result points into the live table, so it stays valid for the life of the process and follows
// later prefix changes.
const YDRTypeInfo* ydr_get_type_info(int row) {
    if (row < 0 || row >= kTypeCount) return nullptr;
    return &g_types[row];
}

int ydr_get_type_count(void) { return kTypeCount; }
// One less than the 32-byte limit that set_prefix enforces, leaving room for the NUL.
int ydr_get_max_prefix_len(void) { return 31; }
const char* ydr_get_type_name(int row, FILE* err) { return row_text(row, err, 0); }
const char* ydr_get_type_prefix(int row, FILE* err) { return row_text(row, err, 1); }
const char* ydr_get_type_array_prefix(int row, FILE* err) { return row_text(row, err, 2); }
int ydr_set_type_prefix(const char* type, const char* prefix, FILE* err) { return set_prefix(type, prefix, err, false); }
int ydr_set_type_array_prefix(const char* type, const char* prefix, FILE* err) {
    return set_prefix(type, prefix, err, true);
}

// ---- dates ----

int ydr_date_is_valid(const ydr_date_t* d) {
    if (!d) return 0;
    // Month 0 and day 0 pass, so 0000-00-00 counts as a valid date. The upper limits alone are
    // tested for month and day because those fields are unsigned.
    if (d->nYear < -9999 || d->nYear > 9999 || d->bMonth > 12 || d->bDay > 31) return 0;
    int max = 31;
    switch (d->bMonth) {
        case 4: case 6: case 9: case 11: max = 30; break;
        // Thus 2000-02-29 is accepted and 1900-02-29 is refused.
        case 2: max = leap(d->nYear) ? 29 : 28; break;
        default: break;
    }
    return d->bDay <= max ? 1 : 0;
}

// the fields of a parsed text are checked at full width before they are
// narrowed to the record's fields, so that no out-of-range field wraps
static bool date_fields_fit(const struct tm& t) {
    // struct tm counts years from 1900 and months from 0. Without this test a year of 70000 would
    // narrow to 4464 in an int16_t and look valid.
    return t.tm_year + 1900 >= -9999 && t.tm_year + 1900 <= 9999 && t.tm_mon + 1 >= 0 && t.tm_mon + 1 <= 12 &&
           t.tm_mday >= 0 && t.tm_mday <= 31;
}
static bool time_fields_fit(const struct tm& t) {
    // Hours may run from -999 to 999, the range of a time record; a datetime is narrowed to 0 to
    // 23 later by ydr_datetime_is_valid.
    return t.tm_hour >= -999 && t.tm_hour <= 999 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

int ydr_date_from_text(ydr_date_t* out, const char* text) {
    if (!out || !text) return YDR_ERR_ARG;
    struct tm tmv;
    // Clearing first gives the fields that the format does not mention a defined value.
    memset(&tmv, 0, sizeof tmv);
    if (!yos_strptime(text, "%Y-%m-%d", &tmv) || !date_fields_fit(tmv)) return YDR_ERR_DATE;
    ydr_date_t d;
    d.nYear = (int16_t)(tmv.tm_year + 1900);
    d.bMonth = (uint8_t)(tmv.tm_mon + 1);
    d.bDay = (uint8_t)tmv.tm_mday;
    // Catches days the month does not have: a parsed 2023-02-30 passes date_fields_fit, since 30
    // is below 31, and fails here. The output is assigned after this test, so a failed call leaves
    // it unchanged.
    if (!ydr_date_is_valid(&d)) return YDR_ERR_DATE;
    *out = d;
    return 0;
}

// Returns buf, so the call can stand directly as a printf argument. An unusable buffer gives a
// constant empty string instead, which the caller must not write to.
const char* ydr_date_to_text_r(const ydr_date_t* d, char* buf, int size) {
    if (!buf || size <= 0) return "";
    buf[0] = '\0';
    if (!d) return buf;
    // The year is padded with spaces, not zeros: year 5 comes out as three spaces and "5-01-02".
    int n = snprintf(buf, size, "%4d-%02d-%02d", d->nYear, d->bMonth, d->bDay);
    // A cut text is replaced by an empty one, so no partial date gets out. 2024-03-05 has 10
    // characters and needs a size of at least 11.
    if (n < 0 || n >= size) buf[0] = '\0';
    return buf;
}

const char* ydr_date_to_text(const ydr_date_t* d) { return ydr_date_to_text_r(d, g_date_text, sizeof g_date_text); }

// A time record is not bound to one day, so negative hours and hours above 23 are valid.
int ydr_time_is_valid(const ydr_time_t* t) {
    if (!t) return 0;
    return t->nHour >= -999 && t->nHour <= 999 && t->bMinute <= 59 && t->bSecond <= 59 ? 1 : 0;
}

int ydr_time_from_text(ydr_time_t* out, const char* text) {
    if (!out || !text) return YDR_ERR_ARG;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    if (!yos_strptime(text, "%H:%M:%S", &tmv) || !time_fields_fit(tmv)) return YDR_ERR_TIME;
    ydr_time_t t;
    t.nHour = (int16_t)tmv.tm_hour;
    t.bMinute = (uint8_t)tmv.tm_min;
    t.bSecond = (uint8_t)tmv.tm_sec;
    // As with dates, the output is written after the last test and stays unchanged on failure.
    if (!ydr_time_is_valid(&t)) return YDR_ERR_TIME;
    *out = t;
    return 0;
}

const char* ydr_time_to_text_r(const ydr_time_t* t, char* buf, int size) {
    if (!buf || size <= 0) return "";
    buf[0] = '\0';
    if (!t) return buf;
    // The hour takes at least three columns: 7:05:09 is printed with two leading spaces, while
    // 100:00:00 has none.
    int n = snprintf(buf, size, "%3d:%02d:%02d", t->nHour, t->bMinute, t->bSecond);
    if (n < 0 || n >= size) buf[0] = '\0';
    return buf;
}

const char* ydr_time_to_text(const ydr_time_t* t) { return ydr_time_to_text_r(t, g_time_text, sizeof g_time_text); }

int ydr_datetime_is_valid(const ydr_datetime_t* dt) {
    if (!dt || !ydr_date_is_valid(&dt->stDate)) return 0;
    // Stricter than ydr_time_is_valid: 100:00:00 is a valid time by itself but not as the time of
    // a datetime.
    return dt->stTime.nHour <= 23 && dt->stTime.nHour >= 0 && dt->stTime.bMinute <= 59 && dt->stTime.bSecond <= 59
               ? 1
               : 0;
}

int ydr_datetime_from_text(ydr_datetime_t* out, const char* text) {
    if (!out || !text) return YDR_ERR_ARG;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    // Uses the same two width checks as the separate date and time parsers, before the casts below
    // can lose bits.
    if (!yos_strptime(text, "%Y-%m-%d %H:%M:%S", &tmv) || !date_fields_fit(tmv) || !time_fields_fit(tmv))
        return YDR_ERR_DATETIME;
    ydr_datetime_t dt;
    dt.stDate.nYear = (int16_t)(tmv.tm_year + 1900);
    dt.stDate.bMonth = (uint8_t)(tmv.tm_mon + 1);
    dt.stDate.bDay = (uint8_t)tmv.tm_mday;
    dt.stTime.nHour = (int16_t)tmv.tm_hour;
    dt.stTime.bMinute = (uint8_t)tmv.tm_min;
    dt.stTime.bSecond = (uint8_t)tmv.tm_sec;
    // Rejects what the width checks let through, such as hour 24 or day 31 in April.
    if (!ydr_datetime_is_valid(&dt)) return YDR_ERR_DATETIME;
    *out = dt;
    return 0;
}

const char* ydr_datetime_to_text_r(const ydr_datetime_t* dt, char* buf, int size) {
    if (!buf || size <= 0) return "";
    buf[0] = '\0';
    if (!dt) return buf;
    // The hour is padded to two digits with a zero here, unlike in ydr_time_to_text_r. A usual
    // text such as 2024-01-02 03:04:05 has 19 characters and needs 20 bytes.
    int n = snprintf(buf, size, "%4d-%02d-%02d %02d:%02d:%02d", dt->stDate.nYear, dt->stDate.bMonth,
                     dt->stDate.bDay, dt->stTime.nHour, dt->stTime.bMinute, dt->stTime.bSecond);
    if (n < 0 || n >= size) buf[0] = '\0';
    return buf;
}

const char* ydr_datetime_to_text(const ydr_datetime_t* dt) {
    return ydr_datetime_to_text_r(dt, g_datetime_text, sizeof g_datetime_text);
}

// Fills the record with local time, not UTC, and leaves the output alone if the conversion or the
// validity test fails.
int ydr_datetime_from_time(ydr_datetime_t* out, time_t t) {
    if (!out) return YDR_ERR_ARG;
    struct tm tmv;
    if (!ydr_localtime_r(&t, &tmv)) return YDR_ERR_DATETIME;
    ydr_datetime_t dt;
    dt.stDate.nYear = (int16_t)(tmv.tm_year + 1900);
    dt.stDate.bMonth = (uint8_t)(tmv.tm_mon + 1);
    dt.stDate.bDay = (uint8_t)tmv.tm_mday;
    dt.stTime.nHour = (int16_t)tmv.tm_hour;
    dt.stTime.bMinute = (uint8_t)tmv.tm_min;
    dt.stTime.bSecond = (uint8_t)tmv.tm_sec;
    if (!ydr_datetime_is_valid(&dt)) return YDR_ERR_DATETIME;
    *out = dt;
    return 0;
}

// The inverse of ydr_datetime_from_time: the record is taken as local time.
int ydr_datetime_to_time(time_t* out, const ydr_datetime_t* dt) {
    if (!out) return YDR_ERR_ARG;
    if (!dt || !ydr_datetime_is_valid(dt)) return YDR_ERR_DATETIME;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = dt->stDate.nYear - 1900;
    tmv.tm_mon = dt->stDate.bMonth - 1;
    tmv.tm_mday = dt->stDate.bDay;
    tmv.tm_hour = dt->stTime.nHour;
    tmv.tm_min = dt->stTime.bMinute;
    tmv.tm_sec = dt->stTime.bSecond;
    // A negative value makes mktime work out for itself whether daylight saving time applies; 0
    // would declare standard time and could shift summer times by an hour.
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    // mktime reports failure with -1, so that value is not passed on as a time.
    if (t == (time_t)-1) return YDR_ERR_DATETIME;
    *out = t;
    return 0;
}

// Two records give -1, 0 or 1. A null pointer gives YDR_ERR_ARG through the same return value, so
// check the pointers before using the result as an order.
int ydr_date_compare(const ydr_date_t* a, const ydr_date_t* b) {
    if (!a || !b) return YDR_ERR_ARG;
    return cmp3(a->nYear, b->nYear, a->bMonth, b->bMonth, a->bDay, b->bDay);
}

int ydr_time_compare(const ydr_time_t* a, const ydr_time_t* b) {
    if (!a || !b) return YDR_ERR_ARG;
    return cmp3(a->nHour, b->nHour, a->bMinute, b->bMinute, a->bSecond, b->bSecond);
}

int ydr_datetime_compare(const ydr_datetime_t* a, const ydr_datetime_t* b) {
    // Testing both pointers first means that c below is a real comparison result and not an error
    // code.
    if (!a || !b) return YDR_ERR_ARG;
    int c = ydr_date_compare(&a->stDate, &b->stDate);
    // The times are compared only if the dates are equal.
    return c != 0 ? c : ydr_time_compare(&a->stTime, &b->stTime);
}

// ---- ip ----

int ydr_ip_from_text(ydr_ip_t* out, const char* text) {
    if (!out || !text) return YDR_ERR_ARG;
    // inet_addr returns the address in network byte order, so the first number of the text lies in
    // the first byte in memory. Both text functions below rely on that order.
    unsigned long a = inet_addr(text);
    if (a == INADDR_NONE) return YDR_ERR_IP;
    *out = (ydr_ip_t)a;
    return 0;
}

int ydr_ip_from_inaddr(ydr_ip_t* out, uint32_t addr) {
    if (!out) return YDR_ERR_ARG;
    *out = addr;
    return 0;
}

// The text lies in a buffer owned by Winsock, which later socket calls on the same thread may
// overwrite. Copy it, or use ydr_ip_to_text_r, to keep it.
const char* ydr_ip_to_text(ydr_ip_t ip) {
    struct in_addr a;
    a.s_addr = ip;
    return inet_ntoa(a);
}

const char* ydr_ip_to_text_r(ydr_ip_t ip, char* buf, int size) {
    if (!buf || size <= 0) return nullptr;
    // Reading the bytes in memory order gives the same text on machines of either byte order:
    // bytes 1, 2, 3, 4 print as 1.2.3.4.
    const unsigned char* b = (const unsigned char*)&ip;
    int n = snprintf(buf, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    // Unlike the date and time functions, failure gives nullptr and not an empty string, so
    // callers need a null test. The longest address takes 16 bytes with its NUL.
    if (n < 0 || n >= size) return nullptr;
    return buf;
}

// ---- one value as text ----

int ydr_print_entry_value(YDRStream* s, const YDRMetalib* lib, const YDREntry* e, const char** cursor,
                          const char* end) {
    // lib may be null; integers are then printed as numbers, without a macro label.
    if (!s || !e || !cursor || !*cursor) return YDR_ERR_ARG;
    const char* p = *cursor;
    // The cursor advances by this size from the entry, not by the number of bytes read below.
    uint32_t unit = e->iHUnitSize;
    // A null end leaves no room, so each type that reads bytes fails instead of reading without a
    // bound.
    int64_t room = end ? (int64_t)(end - p) : 0;
    // every simple value must lie inside the host bytes
    auto need = [&](int64_t n) { return room >= n; };
    const char* label = nullptr;
    int64_t iv = 0;
    bool integer = true;
    // This first switch gathers integers of up to 32 bits into iv, so that labels and number
    // formats are handled once. Other types clear integer and go on to the second switch.
    switch (e->iType) {
        case YDR_TYPE_INT8: if (!need(1)) return YDR_ERR_HOST_NO_SPACE; iv = (int8_t)p[0]; break;
        case YDR_TYPE_UINT8: if (!need(1)) return YDR_ERR_HOST_NO_SPACE; iv = (uint8_t)p[0]; break;
        // memcpy is used because p may not be aligned for the type.
        case YDR_TYPE_INT16: { if (!need(2)) return YDR_ERR_HOST_NO_SPACE; int16_t v; memcpy(&v, p, 2); iv = v; break; }
        case YDR_TYPE_UINT16: { if (!need(2)) return YDR_ERR_HOST_NO_SPACE; uint16_t v; memcpy(&v, p, 2); iv = v; break; }
        case YDR_TYPE_INT32: case YDR_TYPE_LONG: { if (!need(4)) return YDR_ERR_HOST_NO_SPACE; int32_t v; memcpy(&v, p, 4); iv = v; break; }
        case YDR_TYPE_UINT32: case YDR_TYPE_ULONG: { if (!need(4)) return YDR_ERR_HOST_NO_SPACE; uint32_t v; memcpy(&v, p, 4); iv = v; break; }
        default: integer = false; break;
    }
    int r = 0;
    if (integer) {
        // A negative ptrMacrosGroup means the entry has no macro group. If a label is found, it is
        // printed in place of the number. Otherwise unsigned bytes come out in hex, so 200 gives
        // 0xc8, and the remaining types in decimal.
        if (lib && e->ptrMacrosGroup >= 0) label = ydr_group_macro_label(lib, e, (int)iv);
        if (label)
            r = ydr_stream_printf(s, "%s", label);
        else if (e->iType == YDR_TYPE_UINT8)
            r = ydr_stream_printf(s, "0x%x", (unsigned)iv);
        else if (e->iType == YDR_TYPE_UINT32 || e->iType == YDR_TYPE_ULONG)
            r = ydr_stream_printf(s, "%u", (unsigned)iv);
        else
            r = ydr_stream_printf(s, "%d", (int)iv);
        // The cursor moves only after the text was written, so on an error it still points at this
        // value.
        if (r == 0) *cursor = p + unit;
        return r;
    }
    char buf[32];
    switch (e->iType) {
        case YDR_TYPE_INT64: {
            if (!need(8)) return YDR_ERR_HOST_NO_SPACE;
            int64_t v; memcpy(&v, p, 8);
            // The trailing space is part of the output for both 64-bit types; the smaller integers
            // are printed without one.
            r = ydr_stream_printf(s, "%lld ", (long long)v);
            break;
        }
        case YDR_TYPE_UINT64: {
            if (!need(8)) return YDR_ERR_HOST_NO_SPACE;
            uint64_t v; memcpy(&v, p, 8);
            r = ydr_stream_printf(s, "%llu ", (unsigned long long)v);
            break;
        }
        case YDR_TYPE_DATE: {
            if (!need(4)) return YDR_ERR_HOST_NO_SPACE;
            ydr_date_t v; memcpy(&v, p, 4);
            // The record is not validated here, yet 16 bytes are enough for extreme fields:
            // -32768-255-255 has 14 characters plus the NUL. The time text below has the same
            // maximum.
            r = ydr_stream_printf(s, "%s", ydr_date_to_text_r(&v, buf, 16));
            break;
        }
        case YDR_TYPE_TIME: {
            if (!need(4)) return YDR_ERR_HOST_NO_SPACE;
            ydr_time_t v; memcpy(&v, p, 4);
            r = ydr_stream_printf(s, "%s", ydr_time_to_text_r(&v, buf, 16));
            break;
        }
        case YDR_TYPE_DATETIME: {
            if (!need(8)) return YDR_ERR_HOST_NO_SPACE;
            ydr_datetime_t v; memcpy(&v, p, 8);
            // With extreme fields this text reaches 29 characters, 14 for each half and a space
            // between, so 32 bytes hold it with its NUL.
            r = ydr_stream_printf(s, "%s", ydr_datetime_to_text_r(&v, buf, 32));
            break;
        }
        case YDR_TYPE_FLOAT: {
            if (!need(4)) return YDR_ERR_HOST_NO_SPACE;
            float v; memcpy(&v, p, 4);
            r = ydr_stream_printf(s, "%f", (double)v);
            break;
        }
        case YDR_TYPE_DOUBLE: {
            if (!need(8)) return YDR_ERR_HOST_NO_SPACE;
            double v; memcpy(&v, p, 8);
            r = ydr_stream_printf(s, "%f", v);
            break;
        }
        case YDR_TYPE_IP: {
            if (!need(4)) return YDR_ERR_HOST_NO_SPACE;
            ydr_ip_t v; memcpy(&v, p, 4);
            const char* t = ydr_ip_to_text_r(v, buf, 32);
            // ydr_ip_to_text_r may return nullptr, which must not reach a %s.
            r = ydr_stream_printf(s, "%s", t ? t : "");
            break;
        }
        case YDR_TYPE_WCHAR: {
            if (!need(2)) return YDR_ERR_HOST_NO_SPACE;
            // The second unit stays 0 and ends the one-character text that ydr_wcs_to_mbs expects.
            ydr_wchar_t w[2] = {0, 0};
            memcpy(&w[0], p, 2);
            // A GBK character takes at most two bytes, so three would do with the NUL.
            char mb[4];
            int len = sizeof mb;
            // A character that cannot be converted prints as an empty text and is still stepped
            // over.
            if (ydr_wcs_to_mbs(mb, &len, w) != 0) mb[0] = '\0';
            r = ydr_stream_printf(s, "%s", mb);
            break;
        }
        case YDR_TYPE_STRING: {
            // A positive iCustomHUnitSize sets the width of the string's slot; otherwise the slot
            // is the rest of the host bytes. It is then cut to the room that is left.
            int64_t slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : room;
            if (slot > room) slot = room;
            // Finding the NUL inside the slot first is what keeps the %s below from running past
            // it.
            if (slot <= 0 || !memchr(p, 0, (size_t)slot)) return YDR_ERR_STRING_LEN;
            r = ydr_stream_printf(s, "%s", p);
            // Steps over the slot and not just the text, since the next value starts after the
            // padding.
            if (r == 0) *cursor = p + (e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : slot);
            return r;
        }
        case YDR_TYPE_WSTRING: {
            // bounded by the slot: a wide text without its NUL inside the slot is refused
            int64_t slot = e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : room;
            if (slot > room) slot = room;
            // An odd last byte cannot hold a unit and is dropped: a slot of 7 bytes gives 3 units.
            int units = (int)(slot / 2);
            ydr_wchar_t w0;
            int n = 0;
            for (; n < units; ++n) {
                memcpy(&w0, p + 2 * n, 2);
                if (w0 == 0) break;
            }
            if (n >= units) return YDR_ERR_STRING_LEN;
            // The copy is aligned for 16-bit access, which p need not be, and has room for n units
            // and the terminator.
            ydr_wchar_t* tmp = (ydr_wchar_t*)malloc(2 * (n + 1));
            if (!tmp) return YDR_ERR_NO_MEMORY;
            memcpy(tmp, p, 2 * n);
            tmp[n] = 0;
            char* mb = ydr_wcs_to_mbs_alloc(tmp);
            free(tmp);
            // A failed conversion returns null and prints as an empty text; free accepts that null
            // as well.
            r = ydr_stream_printf(s, "%s", mb ? mb : "");
            free(mb);
            if (r == 0) *cursor = p + (e->iCustomHUnitSize > 0 ? e->iCustomHUnitSize : slot);
            return r;
        }
        default:
            return 0;  // union, struct, money and void print nothing
    }
    // Reached by the fixed-size types of the second switch; the two string types have already
    // returned with their own step.
    if (r == 0) *cursor = p + unit;
    return r;
}

}  // extern "C"
