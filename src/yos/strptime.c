/* strptime-style parsing of dates and times. */
#include <ctype.h>
#include <limits.h>
#include <string.h>

#include "yos/yos.h"
#include "yos/yos_internal.h"

/* Walks a format and a text side by side and stores each recognised field straight into the
   caller's struct tm. Combined conversions call the same parser again with a longer format. Some
   conversions build on fields already stored: the am/pm mark adjusts the hour, and week numbers
   use the year and weekday, so those must come earlier in the format or be set by the caller. A
   mismatch gives null, but fields stored before it keep their new values. */
static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
                                        "Sunday", "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                                      "January", "February", "March", "April", "May", "June",
                                      "July", "August", "September", "October", "November",
                                      "December"};

/* index of the first listed name that the text starts with (any case);
 * *len receives that name's length; -1 when none */
static int match_name(const char* text, const char* const* names, int count, size_t* len) {
    for (int i = 0; i < count; i++) {
        size_t n = strlen(names[i]);
        if (strncasecmp(text, names[i], n) == 0) {
            *len = n;
            return i;
        }
    }
    return -1;
}

/* signed decimal with leading white space; saturates instead of overflowing */
static const char* read_number(const char* s, int* out) {
    while (isspace((unsigned char)*s))
        s++;
    int neg = 0;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    /* A sign or blanks without a digit are no number, and the null makes the whole parse fail. */
    if (!isdigit((unsigned char)*s))
        return NULL;
    long long v = 0;
    while (isdigit((unsigned char)*s)) {
        /* Digits stop being added once v passes INT_MAX + 1, so v stays below about 21.5 billion
           and cannot overflow. The remaining digits are still consumed, and the value is clamped
           afterwards. */
        if (v <= (long long)INT_MAX + 1)
            v = v * 10 + (*s - '0');
        s++;
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *out = (int)v;
    return s;
}

static int is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int yos_jan1_weekday(int year) {
    int y1 = year + 1900;
    int w1 = 4; /* 1970-01-01 was a Thursday */
    /* Each year moves 1 January on by 365 or 366 days modulo 7: from 4 for 1970 to 5 for 1971, 6
       for 1972 and, after that leap year, 1 (Monday) for 1973. */
    for (int y = 1970; y < y1; y++)
        w1 = (w1 + 365 + is_leap(y)) % 7;
    return w1;
}

/* the day of the year from a week number n; `first` is the 0-based weekday
 * (Sunday 0 for %U, Monday 0 for %W and %V) of the weekday read so far */
static void set_week(struct tm* tm, char conv, int n) {
    int w1 = yos_jan1_weekday(tm->tm_year);
    /* Adding 6 modulo 7 shifts the start of the week: Sunday 0 becomes 6 and Monday 1 becomes 0. */
    int m1 = (w1 + 6) % 7;           /* Monday-based weekday of 1 January */
    int dm = (tm->tm_wday + 6) % 7;  /* Monday-based weekday read so far */
    int yday;
    /* The last term is the offset of week 1 from 1 January. In 2024, which began on a Monday,
       Sunday of %U week 1 gives 0 + 0 + 6 = 6, or 7 January; Tuesday of %V week 2 gives 7 + 1 - 0
       = 8, or 9 January. */
    if (conv == 'U')
        yday = 7 * (n - 1) + tm->tm_wday + (7 - w1) % 7;
    else if (conv == 'W')
        yday = 7 * (n - 1) + dm + (7 - m1) % 7;
    else /* ISO 8601: week 1 holds the year's first Thursday */
        yday = 7 * (n - 1) + dm + (m1 < 4 ? -m1 : 7 - m1);
    /* The day would fall in the year before, so 1 January and its weekday are used. Monday of ISO
       week 1 in 2019, a year that began on a Tuesday, comes out as -1 and ends here. */
    if (yday < 0) {
        tm->tm_yday = 0;
        tm->tm_wday = w1;
    } else {
        tm->tm_yday = yday;
    }
}

static const char* parse(const char* s, const char* f, struct tm* tm) {
    while (*f) {
        unsigned char fc = (unsigned char)*f;
        if (isspace(fc)) {
            /* White space in the format matches any amount in the text, including none. */
            while (isspace((unsigned char)*s))
                s++;
            f++;
            continue;
        }
        /* A '%' that ends the format is compared as an ordinary character. */
        if (fc != '%' || f[1] == '\0') {
            if (*s != (char)fc)
                return NULL;
            s++;
            f++;
            continue;
        }
        f++;
        /* The E and O modifiers are skipped without effect; a format that ends right after one
           succeeds at the current position. */
        if (*f == 'E' || *f == 'O') {
            f++;
            if (*f == '\0')
                return s;
        }
        char c = *f++;
        int n = 0;
        size_t len = 0;
        int idx;
        switch (c) {
        case '%':
            if (*s != '%')
                return NULL;
            s++;
            break;
        case 'a':
        case 'A':
            if ((idx = match_name(s, kWeekdays, 14, &len)) < 0)
                return NULL;
            tm->tm_wday = idx % 7;
            s += len;
            break;
        case 'b':
        case 'h':
        case 'B':
            if ((idx = match_name(s, kMonths, 24, &len)) < 0)
                return NULL;
            tm->tm_mon = idx % 12;
            s += len;
            break;
        case 'n':
            if (*s != '\n')
                return NULL;
            s++;
            break;
        case 't':
            if (*s != '\t')
                return NULL;
            s++;
            break;
        case 'p':
            if (strncasecmp(s, "am", 2) == 0) {
                s += 2;
            } else if (strncasecmp(s, "pm", 2) == 0) {
                /* Works with %I, which stores 12 as 0: "12 pm" becomes 0 + 12 = 12 and "12 am"
                   stays 0. An hour read after the mark would overwrite the added 12. */
                tm->tm_hour += 12;
                s += 2;
            } else {
                return NULL;
            }
            break;
        /* Consumes no text and stores nothing. */
        case 'Z':
            break;
        case 'D':
            /* The nested call shares tm and returns the new text position, or null, which is
               passed on as failure. */
            if (!(s = parse(s, "%m/%d/%y", tm)))
                return NULL;
            break;
        case 'R':
            if (!(s = parse(s, "%H:%M", tm)))
                return NULL;
            break;
        case 'T':
        case 'X':
            if (!(s = parse(s, "%H:%M:%S", tm)))
                return NULL;
            break;
        case 'r':
            if (!(s = parse(s, "%I:%M:%S %p", tm)))
                return NULL;
            break;
        case 'c':
            if (!(s = parse(s, "%a %b %e %H:%M:%S %Y", tm)))
                return NULL;
            break;
        case 'x':
            if (!(s = parse(s, "%Y:%m:%d", tm)))
                return NULL;
            break;
        case 'C': case 'd': case 'e': case 'H': case 'k': case 'I': case 'l': case 'j':
        case 'm': case 'M': case 'S': case 'u': case 'w': case 'y': case 'Y':
        case 'U': case 'W': case 'V':
            if (!(s = read_number(s, &n)))
                return NULL;
            switch (c) {
            /* 20 gives 2000 - 1900 = 100; the wider type keeps the product from overflowing. */
            case 'C': tm->tm_year = (int)((long long)n * 100 - 1900); break;
            case 'd': case 'e': tm->tm_mday = n; break;
            case 'H': case 'k': tm->tm_hour = n; break;
            case 'I': case 'l': tm->tm_hour = n == 12 ? 0 : n; break;
            case 'j': tm->tm_yday = n - 1; break;
            case 'm': tm->tm_mon = n - 1; break;
            case 'M': tm->tm_min = n; break;
            case 'S': tm->tm_sec = n; break;
            case 'u': tm->tm_wday = n % 7; break; /* 1 Monday ... 7 Sunday */
            case 'w': tm->tm_wday = n; break;
            /* Two-digit years from 70 up belong to the 1900s: 70 stays 70 (1970), while 69 becomes
               169 (2069). */
            case 'y': tm->tm_year = n >= 70 ? n : n + 100; break;
            case 'Y': tm->tm_year = (int)((long long)n - 1900); break;
            /* The week conversions work from tm_year and tm_wday as they stand at this moment. */
            default: set_week(tm, c, n); break;
            }
            break;
        default:
            /* unknown conversion: a '%' alone, or any character followed by
             * the conversion character itself */
            if (*s == '%') {
                s++;
            } else {
                /* The end of the text is tested first, so s[1] is not read beyond the terminator. */
                if (*s == '\0' || s[1] != c)
                    return NULL;
                s += 2;
            }
            break;
        }
    }
    /* Text left over is no error; the caller sees from the returned position how much was used. */
    return s;
}

char* yos_strptime(const char* text, const char* format, struct tm* tm) {
    if (!text || !format || !tm)
        return NULL;
    /* The result points into text itself, so it lives only as long as text does and is not to be
       freed. */
    return (char*)parse(text, format, tm);
}
