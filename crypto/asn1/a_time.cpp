// SPDX-License-Identifier: Apache-2.0
/*
 * UTCTime and GeneralizedTime: parsing (strict certificate rules and the
 * lenient ones), formatting, calendar arithmetic, comparison and printing.
 */
#include <climits>
#include <cstring>
#include <ctime>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"

namespace {

constexpr long seconds_per_day = 24 * 60 * 60;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// mon is 0-based as in struct tm, so 1 is February, which gets 29 days in leap years.
int month_days(int year, int mon)
{
    static constexpr int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 1 && leap_year(year) ? 29 : mdays[mon];
}

/* Days since 1970-01-01 of a proleptic Gregorian date (month 1-12). */
long days_from_civil(long y, int m, int d)
{
    // Counting years from March puts the leap day at the end of each year, so January and February
    // belong to the previous year.
    y -= m <= 2 ? 1 : 0;
    // Floors the 400-year era for negative years, where plain division would round toward zero.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Check for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. For z 0 it finds era 4, doe 135080, yoe 369, doy 306 and mp 10,
// which gives year 1970, month 1, day 1.
void civil_from_days(long z, long *y, int *m, int *d)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

/* Seconds since the epoch of a broken-down UTC time (fields assumed in range). */
long long tm_to_seconds(const struct tm *tm)
{
    // The seconds are built in long long so that years up to 9999 fit even where long is 32 bits.
    long days = days_from_civil(tm->tm_year + 1900L, tm->tm_mon + 1, tm->tm_mday);
    return days * static_cast<long long>(seconds_per_day) + tm->tm_hour * 3600LL + tm->tm_min * 60LL
           + tm->tm_sec;
}

/* Fills every field, day of week and of year included; false outside years 0-9999. */
bool seconds_to_tm(long long t, struct tm *tm)
{
    // Division truncates toward zero, so a negative remainder is moved back into range. Example: t
    // = -1 gives days -1 and secs 86399, which is 1969-12-31 23:59:59.
    long long days = t / seconds_per_day;
    long long secs = t % seconds_per_day;
    if (secs < 0) {
        secs += seconds_per_day;
        days--;
    }
    long y;
    int m;
    int d;
    civil_from_days(static_cast<long>(days), &y, &m, &d);
    // The year bound keeps every result printable as four digits by kvd_asn1_time_from_tm.
    if (y < 0 || y > 9999)
        return false;
    std::memset(tm, 0, sizeof(*tm));
    tm->tm_year = static_cast<int>(y - 1900);
    tm->tm_mon = m - 1;
    tm->tm_mday = d;
    tm->tm_hour = static_cast<int>(secs / 3600);
    tm->tm_min = static_cast<int>(secs / 60 % 60);
    tm->tm_sec = static_cast<int>(secs % 60);
    long wd = (days + 4) % 7; /* 1970-01-01 was a Thursday */
    // For dates before 1970 the remainder can be negative, so it is shifted into 0-6.
    tm->tm_wday = static_cast<int>(wd < 0 ? wd + 7 : wd);
    tm->tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
    return true;
}

// Applies a day and second offset by converting to seconds and back, so months and years roll over
// correctly. Returns false when the result leaves years 0-9999.
bool tm_adj(struct tm *tm, int offset_day, long offset_sec)
{
    long long t = tm_to_seconds(tm) + offset_day * static_cast<long long>(seconds_per_day) + offset_sec;
    return seconds_to_tm(t, tm);
}

bool time_t_to_tm(time_t t, struct tm *tm)
{
    return seconds_to_tm(static_cast<long long>(t), tm);
}

/* Reads two digits at a[*o]; a field may not end the string. */
bool two_digits(const char *a, int l, int *o, int *n)
{
    // Rejects a field that would run past l; on success *o advances by two.
    if (*o + 2 > l || !kvd_isdigit(a[*o]) || !kvd_isdigit(a[*o + 1]))
        return false;
    *n = (a[*o] - '0') * 10 + (a[*o + 1] - '0');
    *o += 2;
    // A time always ends with Z or an offset, so digits that end the string mean the text is cut
    // short.
    return *o != l;
}

} // namespace

// Strict rules apply when ASN1_STRING_FLAG_X509_TIME is set: exactly YYMMDDHHMMSSZ or
// YYYYMMDDHHMMSSZ. Otherwise seconds may be left out, GeneralizedTime may carry a fraction, and a
// +hhmm or -hhmm offset may replace Z. tm may be null to only validate.
extern "C" int kvd_asn1_time_to_tm(struct tm *tm, const ASN1_TIME *d)
{
    // Bounds for each field index, in order: century, year, month, day, hour, minute, second,
    // offset hours, offset minutes.
    static constexpr int min[9] = {0, 0, 1, 1, 0, 0, 0, 0, 0};
    static constexpr int max[9] = {99, 99, 12, 31, 23, 59, 59, 12, 59};
    if (d == nullptr || d->data == nullptr)
        return 0;
    bool strict = (d->flags & ASN1_STRING_FLAG_X509_TIME) != 0;
    int l = d->length;
    const char *a = reinterpret_cast<const char *>(d->data);
    int start;
    if (d->type == V_ASN1_UTCTIME) {
        if (strict ? l != 13 : l < 11)
            return 0;
        // UTCTime has no century digits, so the loop starts at the year field.
        start = 1;
    } else if (d->type == V_ASN1_GENERALIZEDTIME) {
        if (strict ? l != 15 : l < 13)
            return 0;
        start = 0;
    } else {
        return 0;
    }

    struct tm tmp;
    std::memset(&tmp, 0, sizeof(tmp));
    int year = 0;
    int o = 0;
    for (int i = start; i < 7; i++) {
        // a[o] is in bounds here because two_digits fails whenever a field ends the string.
        if (i == 6 && !strict && (a[o] == 'Z' || a[o] == '+' || a[o] == '-'))
            break; /* no seconds */
        int n;
        // Each field must be two digits within min..max, so a second of 60 is rejected.
        if (!two_digits(a, l, &o, &n) || n < min[i] || n > max[i])
            return 0;
        switch (i) {
        case 0:
            year = n * 100;
            break;
        case 1:
            // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
            if (d->type == V_ASN1_UTCTIME)
                year = n < 50 ? 2000 + n : 1900 + n;
            else
                year += n;
            tmp.tm_year = year - 1900;
            break;
        case 2:
            tmp.tm_mon = n - 1;
            break;
        case 3:
            // The day is checked against the month length, leap years included: 20230229 is
            // rejected and 20240229 is accepted.
            if (n > month_days(year, tmp.tm_mon))
                return 0;
            tmp.tm_mday = n;
            break;
        case 4:
            tmp.tm_hour = n;
            break;
        case 5:
            tmp.tm_min = n;
            break;
        case 6:
            tmp.tm_sec = n;
            break;
        default:
            break;
        }
    }

    /* A fraction of a second: at least one digit, not at the end. */
    if (!strict && d->type == V_ASN1_GENERALIZEDTIME && a[o] == '.') {
        // The fraction is skipped, not stored, so its digits never affect the result.
        int i = ++o;
        while (o < l && kvd_isdigit(a[o]))
            o++;
        if (i == o || o == l)
            return 0;
    }

    long offset = 0;
    if (a[o] == 'Z') {
        o++;
    } else if (!strict && (a[o] == '+' || a[o] == '-')) {
        int sign = a[o] == '-' ? -1 : 1;
        o++;
        // The offset must be exactly four digits that end the string, such as +0530.
        if (o + 4 != l)
            return 0;
        int h;
        int m;
        if (!two_digits(a, l, &o, &h) || h < min[7] || h > max[7])
            return 0;
        // Minutes are read by hand because two_digits fails on a field that ends the string.
        if (o + 2 != l || !kvd_isdigit(a[o]) || !kvd_isdigit(a[o + 1]))
            return 0;
        m = (a[o] - '0') * 10 + (a[o + 1] - '0');
        o += 2;
        if (m < min[8] || m > max[8])
            return 0;
        // Example: +0530 gives 19800 seconds, and subtracting it turns 12:00+0530 into 06:30 UTC.
        offset = sign * (h * 3600L + m * 60L);
    } else {
        return 0;
    }
    if (o != l)
        return 0;
    /* The offset is subtracted so the result is UTC; this also fills the week and year days. */
    if (!tm_adj(&tmp, 0, -offset))
        return 0;
    if (tm != nullptr)
        *tm = tmp;
    return 1;
}

extern "C" int kvd_asn1_utctime_to_tm(struct tm *tm, const ASN1_UTCTIME *d)
{
    if (d->type != V_ASN1_UTCTIME)
        return 0;
    return kvd_asn1_time_to_tm(tm, d);
}

extern "C" ASN1_TIME *kvd_asn1_time_from_tm(ASN1_TIME *s, struct tm *ts, int type)
{
    // With type -1, years 1950-2049 become UTCTime and all others GeneralizedTime. Asking for
    // UTCTime outside that range fails, because two digits cannot carry the century.
    int year = ts->tm_year + 1900;
    bool utc_range = year >= 1950 && year <= 2049;
    if (type == -1)
        type = utc_range ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
    else if (type == V_ASN1_UTCTIME && !utc_range)
        return nullptr;
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME)
        return nullptr;
    ASN1_TIME *tmps = s != nullptr ? s : ASN1_STRING_new();
    if (tmps == nullptr)
        return nullptr;
    // Reserves 20 bytes, enough for the 15 characters of GeneralizedTime plus the terminator. On
    // failure only a string made here is freed; a caller's s is left as it is.
    if (ASN1_STRING_set(tmps, nullptr, 20) == 0) {
        if (tmps != s)
            ASN1_STRING_free(tmps);
        return nullptr;
    }
    tmps->type = type;
    char *p = reinterpret_cast<char *>(tmps->data);
    int len;
    if (type == V_ASN1_GENERALIZEDTIME)
        len = BIO_snprintf(p, 20, "%04d%02d%02d%02d%02d%02dZ", year, ts->tm_mon + 1, ts->tm_mday, ts->tm_hour,
                           ts->tm_min, ts->tm_sec);
    else
        len = BIO_snprintf(p, 20, "%02d%02d%02d%02d%02d%02dZ", year % 100, ts->tm_mon + 1, ts->tm_mday,
                           ts->tm_hour, ts->tm_min, ts->tm_sec);
    tmps->length = len;
    return tmps;
}

namespace {

ASN1_TIME *time_adj(ASN1_TIME *s, time_t t, int offset_day, long offset_sec, int type)
{
    struct tm data;
    // Only this first conversion raises an error; an offset that pushes the time outside years
    // 0-9999 returns null without one.
    if (!time_t_to_tm(t, &data)) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ERROR_GETTING_TIME);
        return nullptr;
    }
    // Zero offsets skip the round trip through seconds.
    if ((offset_day != 0 || offset_sec != 0) && !tm_adj(&data, offset_day, offset_sec))
        return nullptr;
    return kvd_asn1_time_from_tm(s, &data, type);
}

int time_check_type(const ASN1_TIME *t, int type)
{
    if (t->type != type)
        return 0;
    // A null tm makes the parse a pure check.
    return kvd_asn1_time_to_tm(nullptr, t);
}

/* tm of a time, or of now for NULL. */
bool to_tm_or_now(const ASN1_TIME *s, struct tm *tm)
{
    // A null time stands for the current time.
    if (s == nullptr)
        return time_t_to_tm(time(nullptr), tm);
    return kvd_asn1_time_to_tm(tm, s) != 0;
}

int compare_tm(const struct tm *a, const struct tm *b)
{
    // Comparing second counts replaces a field-by-field comparison; both sides are already in UTC.
    long long d = tm_to_seconds(a) - tm_to_seconds(b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Tries the text as UTCTime first, then as GeneralizedTime, so text that is valid as both is
// stored as UTCTime. With ASN1_STRING_FLAG_X509_TIME the strict rules apply. A null s only
// validates.
int set_string_checked(ASN1_TIME *s, const char *str, long flags)
{
    ASN1_TIME t;
    t.length = static_cast<int>(std::strlen(str));
    // t borrows the caller's buffer and is never freed here.
    t.data = reinterpret_cast<unsigned char *>(const_cast<char *>(str));
    t.flags = flags;
    t.type = V_ASN1_UTCTIME;
    if (kvd_asn1_time_to_tm(nullptr, &t) == 0) {
        t.type = V_ASN1_GENERALIZEDTIME;
        if (kvd_asn1_time_to_tm(nullptr, &t) == 0)
            return 0;
    }
    if (s == nullptr)
        return 1;
    if ((flags & ASN1_STRING_FLAG_X509_TIME) != 0 && t.type == V_ASN1_GENERALIZEDTIME) {
        struct tm tm;
        // Example: "20240101000000Z" has tm_year 124 and becomes "240101000000Z".
        if (kvd_asn1_time_to_tm(&tm, &t) != 0 && tm.tm_year >= 50 && tm.tm_year < 150) {
            /* Certificates carry 1950-2049 as UTCTime: drop the century digits. */
            t.type = V_ASN1_UTCTIME;
            t.data += 2;
            t.length -= 2;
        }
    }
    // The flag only chose the parsing rules, and it is cleared before t is handed to
    // ASN1_STRING_copy.
    t.flags = 0;
    return ASN1_STRING_copy(s, &t);
}

/* Lenient text of one type, copied unchanged. */
int set_string_typed(ASN1_TIME *s, const char *str, int type)
{
    ASN1_TIME t;
    t.type = type;
    t.length = static_cast<int>(std::strlen(str));
    t.data = reinterpret_cast<unsigned char *>(const_cast<char *>(str));
    t.flags = 0;
    // A lenient check (flags 0) against the one given type. The text is stored as written, with
    // any offset or fraction included.
    if (kvd_asn1_time_to_tm(nullptr, &t) == 0)
        return 0;
    return s == nullptr || ASN1_STRING_copy(s, &t) != 0 ? 1 : 0;
}

} // namespace

KORVID_API ASN1_TIME *ASN1_TIME_adj(ASN1_TIME *s, time_t t, int offset_day, long offset_sec)
{
    // -1 lets kvd_asn1_time_from_tm pick UTCTime or GeneralizedTime by year.
    return time_adj(s, t, offset_day, offset_sec, -1);
}

KORVID_API ASN1_TIME *ASN1_TIME_set(ASN1_TIME *s, time_t t)
{
    return time_adj(s, t, 0, 0, -1);
}

KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_adj(ASN1_UTCTIME *s, time_t t, int offset_day, long offset_sec)
{
    // Fails for results outside 1950-2049, which UTCTime cannot hold.
    return time_adj(s, t, offset_day, offset_sec, V_ASN1_UTCTIME);
}

KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_set(ASN1_UTCTIME *s, time_t t)
{
    return time_adj(s, t, 0, 0, V_ASN1_UTCTIME);
}

KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME *s, time_t t, int offset_day,
                                                          long offset_sec)
{
    return time_adj(s, t, offset_day, offset_sec, V_ASN1_GENERALIZEDTIME);
}

KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME *s, time_t t)
{
    return time_adj(s, t, 0, 0, V_ASN1_GENERALIZEDTIME);
}

KORVID_API int ASN1_TIME_check(const ASN1_TIME *t)
{
    // Parsing is strict only if t carries ASN1_STRING_FLAG_X509_TIME; any other type returns 0.
    if (t->type == V_ASN1_GENERALIZEDTIME || t->type == V_ASN1_UTCTIME)
        return kvd_asn1_time_to_tm(nullptr, t);
    return 0;
}

KORVID_API int ASN1_UTCTIME_check(const ASN1_UTCTIME *t)
{
    return time_check_type(t, V_ASN1_UTCTIME);
}

KORVID_API int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME *t)
{
    return time_check_type(t, V_ASN1_GENERALIZEDTIME);
}

KORVID_API int ASN1_TIME_to_tm(const ASN1_TIME *s, struct tm *tm)
{
    return to_tm_or_now(s, tm) ? 1 : 0;
}

KORVID_API ASN1_GENERALIZEDTIME *ASN1_TIME_to_generalizedtime(const ASN1_TIME *t, ASN1_GENERALIZEDTIME **out)
{
    struct tm tm;
    // A null t converts the current time.
    if (!to_tm_or_now(t, &tm))
        return nullptr;
    // An existing *out is reused and rewritten, and *out is replaced only on success.
    ASN1_GENERALIZEDTIME *ret = out != nullptr ? *out : nullptr;
    ASN1_GENERALIZEDTIME *made = kvd_asn1_time_from_tm(ret, &tm, V_ASN1_GENERALIZEDTIME);
    if (made != nullptr && out != nullptr)
        *out = made;
    return made;
}

KORVID_API int ASN1_TIME_set_string(ASN1_TIME *s, const char *str)
{
    return set_string_checked(s, str, 0);
}

KORVID_API int ASN1_TIME_set_string_X509(ASN1_TIME *s, const char *str)
{
    return set_string_checked(s, str, ASN1_STRING_FLAG_X509_TIME);
}

KORVID_API int ASN1_UTCTIME_set_string(ASN1_UTCTIME *s, const char *str)
{
    return set_string_typed(s, str, V_ASN1_UTCTIME);
}

KORVID_API int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME *s, const char *str)
{
    return set_string_typed(s, str, V_ASN1_GENERALIZEDTIME);
}

KORVID_API int ASN1_TIME_diff(int *pday, int *psec, const ASN1_TIME *from, const ASN1_TIME *to)
{
    struct tm tm_from;
    struct tm tm_to;
    if (!to_tm_or_now(from, &tm_from) || !to_tm_or_now(to, &tm_to))
        return 0;
    // Both times are in UTC after parsing, so differing offsets or types still subtract correctly.
    long long diff = tm_to_seconds(&tm_to) - tm_to_seconds(&tm_from);
    // Truncating division keeps days and seconds of the same sign: -90000 seconds gives day -1 and
    // second -3600.
    long long days = diff / seconds_per_day;
    if (days > INT_MAX || days < INT_MIN)
        return 0;
    if (pday != nullptr)
        *pday = static_cast<int>(days);
    if (psec != nullptr)
        *psec = static_cast<int>(diff % seconds_per_day);
    return 1;
}

KORVID_API int ASN1_TIME_compare(const ASN1_TIME *a, const ASN1_TIME *b)
{
    struct tm ta;
    struct tm tb;
    // -2 signals an input that cannot be parsed, distinct from -1, 0 and 1.
    if (kvd_asn1_time_to_tm(&ta, a) == 0 || kvd_asn1_time_to_tm(&tb, b) == 0)
        return -2;
    return compare_tm(&ta, &tb);
}

KORVID_API int ASN1_TIME_cmp_time_t(const ASN1_TIME *s, time_t t)
{
    struct tm stm;
    struct tm ttm;
    if (kvd_asn1_time_to_tm(&stm, s) == 0 || !time_t_to_tm(t, &ttm))
        return -2;
    return compare_tm(&stm, &ttm);
}

KORVID_API int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME *s, time_t t)
{
    if (s->type != V_ASN1_UTCTIME)
        return -2;
    return ASN1_TIME_cmp_time_t(s, t);
}

KORVID_API int ASN1_TIME_normalize(ASN1_TIME *s)
{
    struct tm tm;
    if (s == nullptr || kvd_asn1_time_to_tm(&tm, s) == 0)
        return 0;
    // Re-encodes in canonical form. Example: the lenient GeneralizedTime "20240101000000+0100"
    // becomes the UTCTime "231231230000Z".
    return kvd_asn1_time_from_tm(s, &tm, -1) != nullptr ? 1 : 0;
}

extern "C" int kvd_asn1_time_print_ex(BIO *bp, const ASN1_TIME *tm, unsigned long flags)
{
    static constexpr const char mon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm stm;
    // A time that cannot be parsed prints a fixed message and returns 0.
    if (kvd_asn1_time_to_tm(&stm, tm) == 0) {
        BIO_write(bp, "Bad time value", 14);
        return 0;
    }
    int l = tm->length;
    const char *v = reinterpret_cast<const char *>(tm->data);
    // The Z or GMT suffix is printed only when the text ends in Z.
    bool gmt = v[l - 1] == 'Z';
    // The low four bits of flags choose the layout; any value other than ASN1_DTFLGS_ISO8601
    // prints the month-name form.
    bool iso = (flags & 0xf) == ASN1_DTFLGS_ISO8601;
    int ret;
    if (tm->type == V_ASN1_GENERALIZEDTIME) {
        const char *f = nullptr;
        int f_len = 0;
        // A fraction can only follow the 14 digits YYYYMMDDHHMMSS. f_len counts the dot and its
        // digits for %.*s.
        if (l > 14 && v[14] == '.') {
            f = &v[14];
            f_len = 1;
            while (14 + f_len < l && kvd_isdigit(f[f_len]))
                ++f_len;
        }
        // Example: "20240101123045.25Z" prints as "2024-01-01 12:30:45.25Z", or as "Jan  1
        // 12:30:45.25 2024 GMT".
        if (iso)
            ret = BIO_printf(bp, "%4d-%02d-%02d %02d:%02d:%02d%.*s%s", stm.tm_year + 1900, stm.tm_mon + 1,
                             stm.tm_mday, stm.tm_hour, stm.tm_min, stm.tm_sec, f_len, f != nullptr ? f : "",
                             gmt ? "Z" : "");
        else
            ret = BIO_printf(bp, "%s %2d %02d:%02d:%02d%.*s %d%s", mon[stm.tm_mon], stm.tm_mday, stm.tm_hour,
                             stm.tm_min, stm.tm_sec, f_len, f != nullptr ? f : "", stm.tm_year + 1900,
                             gmt ? " GMT" : "");
    } else if (iso) {
        ret = BIO_printf(bp, "%4d-%02d-%02d %02d:%02d:%02d%s", stm.tm_year + 1900, stm.tm_mon + 1,
                         stm.tm_mday, stm.tm_hour, stm.tm_min, stm.tm_sec, gmt ? "Z" : "");
    } else {
        ret = BIO_printf(bp, "%s %2d %02d:%02d:%02d %d%s", mon[stm.tm_mon], stm.tm_mday, stm.tm_hour,
                         stm.tm_min, stm.tm_sec, stm.tm_year + 1900, gmt ? " GMT" : "");
    }
    // A BIO_printf result of 0 or less counts as failure.
    return ret > 0 ? 1 : 0;
}

KORVID_API int ASN1_TIME_print_ex(BIO *bp, const ASN1_TIME *tm, unsigned long flags)
{
    return kvd_asn1_time_print_ex(bp, tm, flags);
}

KORVID_API int ASN1_TIME_print(BIO *bp, const ASN1_TIME *tm)
{
    // ASN1_TIME_print uses the month-name layout.
    return kvd_asn1_time_print_ex(bp, tm, ASN1_DTFLGS_RFC822);
}

KORVID_API int ASN1_UTCTIME_print(BIO *bp, const ASN1_UTCTIME *tm)
{
    // The type guard returns 0 for the other time type before anything is printed.
    if (tm->type != V_ASN1_UTCTIME)
        return 0;
    return ASN1_TIME_print(bp, tm);
}

KORVID_API int ASN1_GENERALIZEDTIME_print(BIO *bp, const ASN1_GENERALIZEDTIME *tm)
{
    if (tm->type != V_ASN1_GENERALIZEDTIME)
        return 0;
    return ASN1_TIME_print(bp, tm);
}

KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_dup(const ASN1_UTCTIME *a)
{
    return static_cast<ASN1_UTCTIME *>(ASN1_item_dup(ASN1_UTCTIME_it(), a));
}

KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_dup(const ASN1_GENERALIZEDTIME *a)
{
    return static_cast<ASN1_GENERALIZEDTIME *>(ASN1_item_dup(ASN1_GENERALIZEDTIME_it(), a));
}
