// SPDX-License-Identifier: Apache-2.0
/*
 * Times, character forms and the string table, escaped printing, UTF-8
 * helpers, ANY values and the ASN1_parse dump.
 */
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/obj_mac.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "asn1/asn1_test_util.h"
#include "crypto/internal/asn1.h"
#include "support/fork.h"

using asn1_test::hex;
using asn1_test::last_error;

namespace {

// BIO_get_mem_data points data into the BIO's own buffer and returns its length, so the text must
// be copied before the BIO is freed.
std::string mem_text(BIO *b)
{
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<size_t>(n));
}

/* Runs print(bio) and returns what it wrote. */
template <typename F>
std::string printed(F print)
{
    BIO *b = BIO_new(BIO_s_mem());
    print(b);
    // Copied before BIO_free releases the buffer that the returned text comes from.
    std::string s = mem_text(b);
    BIO_free(b);
    return s;
}

// Expected results also include tm_wday and tm_yday, so the weekday and day of year the parser
// derives are checked as well.
struct TimeCase {
    int type;
    const char *text;
    bool strict;
    const char *utc; /* "YYYY-MM-DD HH:MM:SS wday yday", nullptr when rejected */
};

// Two-digit UTCTime years 49 and 50 map to 2049 and 1950. Strict mode refuses missing seconds,
// offsets and fractions. Worked offsets: 1950-01-01 00:00 at +0100 is 1949-12-31 23:00 UTC, and
// 12:00 at -1230 is 00:30 the next day; -1300 is refused because hours above 12 are not allowed.
// 2100 is not a leap year but 2000 is. A fraction needs digits and a zone after it.
const TimeCase time_cases[] = {
    {V_ASN1_UTCTIME, "491231235959Z", false, "2049-12-31 23:59:59 5 364"},
    {V_ASN1_UTCTIME, "500101000000Z", false, "1950-01-01 00:00:00 0 0"},
    {V_ASN1_UTCTIME, "5001010000Z", false, "1950-01-01 00:00:00 0 0"},
    {V_ASN1_UTCTIME, "5001010000Z", true, nullptr},
    {V_ASN1_UTCTIME, "500101000000Z", true, "1950-01-01 00:00:00 0 0"},
    {V_ASN1_UTCTIME, "500101000000+0100", false, "1949-12-31 23:00:00 6 364"},
    {V_ASN1_UTCTIME, "500101000000+0100", true, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210230000000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20200229000000Z", false, "2020-02-29 00:00:00 6 59"},
    {V_ASN1_GENERALIZEDTIME, "21000229000000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20000229000000Z", true, "2000-02-29 00:00:00 2 59"},
    {V_ASN1_GENERALIZEDTIME, "20210101120000.5+0130", false, "2021-01-01 10:30:00 5 0"},
    {V_ASN1_GENERALIZEDTIME, "20210101120000.+0130", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120000.5", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120000.5Z", true, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120000-1300", false, nullptr}, /* hours above 12 */
    {V_ASN1_GENERALIZEDTIME, "20210101120000-1230", false, "2021-01-02 00:30:00 6 1"},
    {V_ASN1_GENERALIZEDTIME, "20210101120000-1159", false, "2021-01-01 23:59:00 5 0"},
    {V_ASN1_GENERALIZEDTIME, "20210101120000+01", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20211301000000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101240000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101126000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120060Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120000", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "2021010112000Z", false, nullptr},
    {V_ASN1_GENERALIZEDTIME, "20210101120000Zx", false, nullptr},
    {V_ASN1_UTCTIME, "21010203040", false, nullptr},
    {V_ASN1_UTCTIME, "2101020304Z", false, "2021-01-02 03:04:00 6 1"},
    {V_ASN1_OCTET_STRING, "210102030405Z", false, nullptr},
};

} // namespace

TEST(Asn1Time, ParsingTable)
{
    for (const auto &c : time_cases) {
        SCOPED_TRACE(std::string(c.text) + (c.strict ? " strict" : " lenient"));
        // The string is built on the stack and points straight at the literal, so nothing is
        // freed; the X509 time flag is what switches on strict parsing.
        ASN1_TIME t;
        t.type = c.type;
        t.length = static_cast<int>(std::strlen(c.text));
        t.data = reinterpret_cast<unsigned char *>(const_cast<char *>(c.text));
        t.flags = c.strict ? ASN1_STRING_FLAG_X509_TIME : 0;
        struct tm tm;
        int ok = kvd_asn1_time_to_tm(&tm, &t);
        // A null tm must give the same verdict, so the call can serve as a pure validity check.
        EXPECT_EQ(kvd_asn1_time_to_tm(nullptr, &t), ok);
        if (c.utc == nullptr) {
            EXPECT_EQ(ok, 0);
            continue;
        }
        ASSERT_EQ(ok, 1);
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d %d %d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday);
        EXPECT_STREQ(buf, c.utc);
    }
}

TEST(Asn1Time, SetAdjAndCompare)
{
    /* 2050-01-01T00:00:00Z needs GeneralizedTime; 2049 still fits UTCTime */
    ASN1_TIME *t = ASN1_TIME_set(nullptr, 2524608000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->data), t->length), "20500101000000Z");
    // An offset of 0 days and -1 second moves to 2049-12-31 23:59:59, which fits UTCTime again, so
    // the type switches back in place.
    ASSERT_EQ(ASN1_TIME_adj(t, 2524608000, 0, -1), t);
    EXPECT_EQ(t->type, V_ASN1_UTCTIME);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->data), t->length), "491231235959Z");
    // The UTCTime-only setter cannot represent 2050 and returns null.
    EXPECT_EQ(ASN1_UTCTIME_set(nullptr, 2524608000), nullptr);
    // Starting at the epoch plus 1 day and 61 seconds gives 1970-01-02 00:01:01.
    ASN1_GENERALIZEDTIME *g = ASN1_GENERALIZEDTIME_adj(nullptr, 0, 1, 61);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(g->data), g->length), "19700102000101Z");

    EXPECT_EQ(ASN1_TIME_compare(t, g), 1);
    EXPECT_EQ(ASN1_TIME_compare(g, t), -1);
    // 86400 + 61 is exactly g, so the comparison gives 0; one second later g is earlier and gives
    // -1.
    EXPECT_EQ(ASN1_TIME_cmp_time_t(g, 86400 + 61), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(g, 86400 + 62), -1);
    int days = 0, secs = 0;
    // Worked example: t is 2524607999 and g is 86461, a gap of 2524521538 seconds. 29218 days is
    // 2524435200 seconds, which leaves 86338 = 86400 - 62. Reversing the arguments negates both
    // parts.
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, g, t), 1);
    EXPECT_EQ(days, 29218);
    EXPECT_EQ(secs, 86400 - 62);
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, t, g), 1);
    EXPECT_EQ(days, -29218);
    EXPECT_EQ(secs, -(86400 - 62));

    // The initializer order is length, type, data, flags; "bad" does not parse, so compare returns
    // -2 and check returns 0.
    ASN1_TIME bad = {3, V_ASN1_UTCTIME,
                     const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("bad")), 0};
    EXPECT_EQ(ASN1_TIME_compare(&bad, t), -2);
    EXPECT_EQ(ASN1_TIME_check(&bad), 0);
    ASN1_STRING_free(t);
    ASN1_STRING_free(g);
}

TEST(Asn1Time, SetStringAndNormalize)
{
    ASN1_TIME *t = ASN1_TIME_new();
    ASSERT_NE(t, nullptr);
    /* lenient text is copied unchanged */
    ASSERT_EQ(ASN1_TIME_set_string(t, "20210101120000.5+0130"), 1);
    EXPECT_EQ(t->type, V_ASN1_GENERALIZEDTIME);
    // The failed set leaves t holding the previous value, which normalize then converts.
    EXPECT_EQ(ASN1_TIME_set_string(t, "2021"), 0);
    // Normalizing moves 12:00 at +01:30 to 10:30 UTC, drops the fraction, and uses UTCTime because
    // 2021 is in its range.
    ASSERT_EQ(ASN1_TIME_normalize(t), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->data), t->length), "210101103000Z");
    /* the certificate form stores 1950-2049 as UTCTime and refuses offsets */
    ASSERT_EQ(ASN1_TIME_set_string_X509(t, "20491231235959Z"), 1);
    EXPECT_EQ(t->type, V_ASN1_UTCTIME);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->data), t->length), "491231235959Z");
    ASSERT_EQ(ASN1_TIME_set_string_X509(t, "20500101000000Z"), 1);
    EXPECT_EQ(t->type, V_ASN1_GENERALIZEDTIME);
    // The offset form is refused and t keeps its 2050 value, which the conversion below shows.
    EXPECT_EQ(ASN1_TIME_set_string_X509(t, "210101103000+0100"), 0);
    ASN1_GENERALIZEDTIME *g = ASN1_TIME_to_generalizedtime(t, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(g->data), g->length), "20500101000000Z");
    ASN1_STRING_free(g);
    ASN1_STRING_free(t);
}

TEST(Asn1Time, Printing)
{
    struct {
        int type;
        const char *text;
        unsigned long flags;
        const char *out;
    } cases[] = {
        {V_ASN1_UTCTIME, "210102030405Z", 0, "Jan  2 03:04:05 2021 GMT"},
        {V_ASN1_UTCTIME, "210102030405Z", ASN1_DTFLGS_ISO8601, "2021-01-02 03:04:05Z"},
        {V_ASN1_GENERALIZEDTIME, "20211231235959.25Z", 0, "Dec 31 23:59:59.25 2021 GMT"},
        {V_ASN1_GENERALIZEDTIME, "20211231235959.25Z", ASN1_DTFLGS_ISO8601, "2021-12-31 23:59:59.25Z"},
        {V_ASN1_GENERALIZEDTIME, "20211231235959+0000", 0, "Dec 31 23:59:59 2021"},
        {V_ASN1_UTCTIME, "211331000000Z", 0, "Bad time value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_TIME t = {static_cast<int>(std::strlen(c.text)), c.type,
                       reinterpret_cast<unsigned char *>(const_cast<char *>(c.text)), 0};
        int ret = -1;
        // The return value is captured from inside the lambda so it can be checked after the BIO
        // text is read.
        std::string out = printed([&](BIO *b) { ret = ASN1_TIME_print_ex(b, &t, c.flags); });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(ret, std::strcmp(c.out, "Bad time value") == 0 ? 0 : 1);
    }
}

TEST(Asn1Strings, MultibyteCopy)
{
    struct {
        const char *in;
        int inform;
        unsigned long mask;
        int type;         /* -1: failure */
        const char *data; /* hex of the stored bytes */
        int reason;
    } cases[] = {
        {"abc", MBSTRING_ASC, 0x2806, V_ASN1_PRINTABLESTRING, "616263", 0},
        {"a*b", MBSTRING_ASC, 0x2806, V_ASN1_T61STRING, "612A62", 0},
        {"a*b", MBSTRING_ASC, 0x2816, V_ASN1_IA5STRING, "612A62", 0},
        {"123 4", MBSTRING_ASC, 0x1, V_ASN1_NUMERICSTRING, "31323320 34", 0},
        {"\xE2\x82\xAC", MBSTRING_UTF8, 0x2006, V_ASN1_UTF8STRING, "E282AC", 0},
        {"\xC3\xA9", MBSTRING_UTF8, 0x2006, V_ASN1_T61STRING, "E9", 0},
        {"\xE2\x82\xAC", MBSTRING_UTF8, 0x0800, V_ASN1_BMPSTRING, "20AC", 0},
        {"\xF0\x9F\x98\x80", MBSTRING_UTF8, 0x0900, V_ASN1_UNIVERSALSTRING, "0001F600", 0},
        {"\xF0\x9F\x98\x80", MBSTRING_UTF8, 0x0800, -1, nullptr, ASN1_R_ILLEGAL_CHARACTERS},
        {"\xC3\x28", MBSTRING_UTF8, 0x2000, -1, nullptr, ASN1_R_INVALID_UTF8STRING},
        {"\xED\xA0\x80", MBSTRING_UTF8, 0x2000, -1, nullptr, ASN1_R_INVALID_UTF8STRING},
        {"abc", MBSTRING_BMP, 0x2000, -1, nullptr, ASN1_R_INVALID_BMPSTRING_LENGTH},
        {"abc", MBSTRING_UNIV, 0x2000, -1, nullptr, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH},
        {"abc", 0x1003, 0x2000, -1, nullptr, ASN1_R_UNKNOWN_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        ASN1_STRING *out = nullptr;
        int ret =
            ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char *>(c.in), -1, c.inform, c.mask);
        EXPECT_EQ(ret, c.type);
        if (c.type == -1) {
            // On failure the output pointer stays null and nothing is allocated.
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, c.reason));
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->type, c.type);
        auto want = hex(c.data);
        EXPECT_EQ(std::vector<unsigned char>(out->data, out->data + out->length), want);
        // The stored bytes are followed by a zero terminator beyond length.
        EXPECT_EQ(out->data[out->length], 0);
        /* UTF-8 back out */
        unsigned char *utf8 = nullptr;
        // Converting back must reproduce the original UTF-8 bytes exactly, which also checks each
        // non-UTF-8 encoding made above.
        int n = ASN1_STRING_to_UTF8(&utf8, out);
        ASSERT_EQ(n, static_cast<int>(std::strlen(c.in)));
        EXPECT_EQ(std::memcmp(utf8, c.in, static_cast<size_t>(n)), 0);
        KORVID_free(utf8);
        ASN1_STRING_free(out);
    }
    /* out NULL: only the type */
    EXPECT_EQ(
        ASN1_mbstring_copy(nullptr, reinterpret_cast<const unsigned char *>("x"), 1, MBSTRING_ASC, 0x2806),
        V_ASN1_PRINTABLESTRING);
    /* a reused string changes type and keeps no old bytes */
    ASN1_STRING *s = ASN1_OCTET_STRING_new();
    // Preloaded with 18 bytes, so the check on length 2 below shows the reused string keeps no old
    // bytes.
    ASN1_STRING_set(s, "longer old content", -1);
    ASSERT_EQ(
        ASN1_mbstring_ncopy(&s, reinterpret_cast<const unsigned char *>("ab"), 2, MBSTRING_ASC, 0x2, 1, 2),
        V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(s->length, 2);
    // The last two arguments bound the length to between 1 and 2 characters, so "abc" is refused
    // with STRING_TOO_LONG.
    EXPECT_EQ(
        ASN1_mbstring_ncopy(&s, reinterpret_cast<const unsigned char *>("abc"), 3, MBSTRING_ASC, 0x2, 1, 2),
        -1);
    EXPECT_EQ(last_error().second, ASN1_R_STRING_TOO_LONG);
    ASN1_STRING_free(s);
}

TEST(Asn1Strings, TableByNidAndMasks)
{
    // The block changes the process-wide default mask and string table. countryName allows at most
    // 2 characters, so "USA" fails and records "maxsize=2" as error data. "MASK:" takes a number
    // and refuses an empty or trailing-junk value. An added entry with -1 for minsize keeps the
    // built-in 2, takes maxsize 3, and then lets "USA" through. ASN1_STRING_TABLE_cleanup drops
    // the added entries, so the built-in maxsize 2 returns and nid 9999 disappears.
    KVD_IN_CHILD({
        ASN1_STRING *s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char *>("USA"), 3,
                                                MBSTRING_ASC, NID_countryName);
        EXPECT_EQ(s, nullptr);
        unsigned long e = ERR_peek_last_error_data(nullptr, nullptr);
        EXPECT_EQ(ERR_GET_REASON(e), ASN1_R_STRING_TOO_LONG);
        const char *data = nullptr;
        int flags = 0;
        ERR_peek_last_error_data(&data, &flags);
        EXPECT_STREQ(data, "maxsize=2");
        ERR_clear_error();
        /* commonName: the global mask (UTF8String only) narrows the entry's mask */
        s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char *>("abc"), 3, MBSTRING_ASC,
                                   NID_commonName);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, V_ASN1_UTF8STRING);
        ASN1_STRING_free(s);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("pkix"), 1);
        s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char *>("abc"), 3, MBSTRING_ASC,
                                   NID_commonName);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, V_ASN1_PRINTABLESTRING);
        ASN1_STRING_free(s);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("MASK:0x800"), 1);
        EXPECT_EQ(ASN1_STRING_get_default_mask(), 0x800UL);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("MASK:"), 0);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("MASK:12x"), 0);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("other"), 0);
        EXPECT_EQ(ASN1_STRING_set_default_mask_asc("nombstr"), 1);
        EXPECT_EQ(ASN1_STRING_get_default_mask(), ~0x2800UL);
        /* run-time entries come first and copy the built-in one */
        ASSERT_EQ(ASN1_STRING_TABLE_add(NID_countryName, -1, 3, 0, 0), 1);
        ASN1_STRING_TABLE *t = ASN1_STRING_TABLE_get(NID_countryName);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->minsize, 2);
        EXPECT_EQ(t->maxsize, 3);
        EXPECT_EQ(t->mask, static_cast<unsigned long>(B_ASN1_PRINTABLESTRING));
        EXPECT_EQ(t->flags, static_cast<unsigned long>(STABLE_NO_MASK | STABLE_FLAGS_MALLOC));
        ASSERT_EQ(ASN1_STRING_TABLE_add(9999, 1, -1, 0x10, 0), 1);
        EXPECT_EQ(ASN1_STRING_TABLE_get(9999)->maxsize, -1);
        s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char *>("USA"), 3, MBSTRING_ASC,
                                   NID_countryName);
        ASSERT_NE(s, nullptr);
        ASN1_STRING_free(s);
        ASN1_STRING_TABLE_cleanup();
        EXPECT_EQ(ASN1_STRING_TABLE_get(NID_countryName)->maxsize, 2);
        EXPECT_EQ(ASN1_STRING_TABLE_get(9999), nullptr);
    });
}

TEST(Asn1Strings, EscapedPrinting)
{
    struct {
        int type;
        const char *data;
        int len;
        unsigned long flags;
        const char *out;
    } cases[] = {
        {V_ASN1_UTF8STRING, " a,b ", 5, 0x7, "\\ a\\,b\\ "},
        {V_ASN1_UTF8STRING, " a,b ", 5, 0xf, "\" a,b \""},
        {V_ASN1_UTF8STRING, "#a#", 3, 0x1, "\\#a#"},
        {V_ASN1_UTF8STRING, " ", 1, 0x1, "\\ "},
        {V_ASN1_IA5STRING, "a\nb\\", 4, 0x2, "a\\0Ab\\\\"},
        {V_ASN1_IA5STRING, "(*)\\", 4, 0x400, "\\28\\2A\\29\\5C"},
        {V_ASN1_UTF8STRING, "\xC3\xA9\xE2\x82\xAC", 5, 0x4, "\\E9\\U20AC"},
        {V_ASN1_UTF8STRING, "\xC3\xA9", 2, 0x14, "\\C3\\A9"},
        {V_ASN1_BMPSTRING,
         "\x00"
         "A"
         "\x20\xAC",
         4, 0x10, "A\xE2\x82\xAC"},
        {V_ASN1_UNIVERSALSTRING, "\x00\x01\xF6\x00", 4, 0, "\\W0001F600"},
        {V_ASN1_PRINTABLESTRING, "ab", 2, 0x40, "PRINTABLESTRING:ab"},
        {V_ASN1_OCTET_STRING, "\x01\xff", 2, 0x100, "#01FF"},
        {V_ASN1_OCTET_STRING, "\x01\xff", 2, 0x300, "#040201FF"},
        {V_ASN1_UTF8STRING, "ab", 2, 0x80, "#6162"},
        {V_ASN1_OCTET_STRING, "ab", 2, 0, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        // Stack string in length, type, data, flags order; it owns nothing, so it is never freed.
        ASN1_STRING s = {c.len, c.type, reinterpret_cast<unsigned char *>(const_cast<char *>(c.data)), 0};
        int ret = -2;
        std::string out = printed([&](BIO *b) { ret = ASN1_STRING_print_ex(b, &s, c.flags); });
        EXPECT_EQ(out, c.out);
        // The return is the number of bytes written, and a null BIO must return the same count, so
        // the call can also measure.
        EXPECT_EQ(ret, static_cast<int>(out.size()));
        EXPECT_EQ(ASN1_STRING_print_ex(nullptr, &s, c.flags), ret);
    }
    // A three-byte BMPSTRING cannot hold whole two-byte characters, so printing fails with -1.
    ASN1_STRING odd = {3, V_ASN1_BMPSTRING, reinterpret_cast<unsigned char *>(const_cast<char *>("abc")), 0};
    EXPECT_EQ(ASN1_STRING_print_ex(nullptr, &odd, 0), -1);
    EXPECT_EQ(last_error().second, ASN1_R_INVALID_BMPSTRING_LENGTH);
    ASN1_STRING raw = {5, V_ASN1_OCTET_STRING,
                       reinterpret_cast<unsigned char *>(const_cast<char *>("a\x01\n\x7f"
                                                                            "b")),
                       0};
    // Bytes 0x01 and 0x7f print as '.', while the newline passes through.
    EXPECT_EQ(printed([&](BIO *b) { ASN1_STRING_print(b, &raw); }), "a.\n.b");
}

TEST(Asn1Strings, Utf8Helpers)
{
    struct {
        const char *bytes;
        int len;
        int ret;
        unsigned long value;
    } get_cases[] = {
        {"", 0, 0, 0},
        {"A", 1, 1, 0x41},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xC3", 1, -1, 0},
        {"\xC3\x28", 2, -3, 0},
        {"\xC0\x80", 2, -4, 0},
        {"\xED\xA0\x80", 3, -2, 0},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF4\x90\x80\x80", 4, 4, 0x110000}, /* not range-checked here */
        {"\xF0\x80\x80\x80", 4, -4, 0},
        {"\xF8\x80", 2, -2, 0},
        {"\x80", 1, -2, 0},
    };
    for (const auto &c : get_cases) {
        unsigned long v = 0;
        EXPECT_EQ(UTF8_getc(reinterpret_cast<const unsigned char *>(c.bytes), c.len, &v), c.ret);
        if (c.ret > 0) {
            EXPECT_EQ(v, c.value);
        }
    }
    unsigned char buf[4];
    // A null buffer asks only for the length. A buffer that is too small gives -1, and a surrogate
    // or a value above 0x10FFFF gives -2.
    EXPECT_EQ(UTF8_putc(nullptr, 0, 0x20AC), 3);
    EXPECT_EQ(UTF8_putc(buf, 2, 0x20AC), -1);
    EXPECT_EQ(UTF8_putc(buf, 4, 0xD800), -2);
    EXPECT_EQ(UTF8_putc(buf, 4, 0x110000), -2);
    ASSERT_EQ(UTF8_putc(buf, 4, 0x1F600), 4);
    EXPECT_EQ(std::memcmp(buf, "\xF0\x9F\x98\x80", 4), 0);

    // Length -1 means strlen. Empty text is PrintableString, '@' moves it to IA5String, and a byte
    // of 0x80 or higher moves it to T61String.
    EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char *>("ab c"), -1),
              V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char *>(""), 0), V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char *>("a@b"), 3), V_ASN1_IA5STRING);
    EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char *>("a\xE9"), 2), V_ASN1_T61STRING);

    ASN1_STRING *u = ASN1_STRING_type_new(V_ASN1_UNIVERSALSTRING);
    // Each 4-byte character whose top three bytes are zero shrinks to one byte, and the type comes
    // from the resulting text, so '@' yields IA5STRING.
    ASN1_STRING_set(u, "\0\0\0a\0\0\0@", 8);
    ASSERT_EQ(ASN1_UNIVERSALSTRING_to_string(u), 1);
    EXPECT_EQ(u->type, V_ASN1_IA5STRING);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(u->data), u->length), "a@");
    // The type is set back because the previous call changed it.
    u->type = V_ASN1_UNIVERSALSTRING;
    ASN1_STRING_set(u,
                    "\0\0\x01"
                    "a",
                    4);
    // A character with a nonzero high byte cannot shrink, so the call returns 0.
    EXPECT_EQ(ASN1_UNIVERSALSTRING_to_string(u), 0);
    ASN1_STRING_free(u);

    KORVID_SK *sk = KORVID_sk_new_null();
    for (const char *w : {"one", "two", "three"}) {
        ASN1_UTF8STRING *s = ASN1_UTF8STRING_new();
        ASN1_STRING_set(s, w, -1);
        KORVID_sk_push(sk, s);
    }
    char *joined = kvd_sk_ASN1_UTF8STRING2text(sk, ", ", 0);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "one, two, three");
    KORVID_free(joined);
    // "one, two, three" is 15 characters, and a limit of 15 refuses it. "onetwothree" is 11 and
    // passes a limit of 12. The limit of 0 used above did not stop the 15-character join.
    EXPECT_EQ(kvd_sk_ASN1_UTF8STRING2text(sk, ", ", 15), nullptr);
    joined = kvd_sk_ASN1_UTF8STRING2text(sk, nullptr, 12);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "onetwothree");
    KORVID_free(joined);
    // Each string is freed one by one before the stack itself is released.
    for (int i = 0; i < KORVID_sk_num(sk); i++)
        ASN1_STRING_free(static_cast<ASN1_STRING *>(KORVID_sk_value(sk, i)));
    KORVID_sk_free(sk);
}

TEST(Asn1Type, SetCompareAndPack)
{
    ASN1_TYPE *a = ASN1_TYPE_new();
    ASN1_TYPE *b = ASN1_TYPE_new();
    // A fresh ASN1_TYPE has type 0.
    EXPECT_EQ(ASN1_TYPE_get(a), 0);
    // For BOOLEAN, any non-null value pointer stores 0xff and a null pointer stores false, so a
    // and b differ.
    ASN1_TYPE_set(a, V_ASN1_BOOLEAN, a);
    EXPECT_EQ(a->value.boolean, 0xff);
    ASN1_TYPE_set(b, V_ASN1_BOOLEAN, nullptr);
    EXPECT_EQ(ASN1_TYPE_get(b), V_ASN1_BOOLEAN);
    EXPECT_NE(ASN1_TYPE_cmp(a, b), 0);
    ASN1_TYPE_set(a, V_ASN1_NULL, nullptr);
    ASN1_TYPE_set(b, V_ASN1_NULL, nullptr);
    EXPECT_EQ(ASN1_TYPE_cmp(a, b), 0);
    // set1 copies the value, which is why i is freed on its own at the end even though b holds it.
    ASSERT_EQ(ASN1_TYPE_set1(a, V_ASN1_OBJECT, OBJ_nid2obj(NID_sha256)), 1);
    ASSERT_EQ(ASN1_TYPE_set1(b, V_ASN1_OBJECT, OBJ_nid2obj(NID_sha256)), 1);
    EXPECT_EQ(ASN1_TYPE_cmp(a, b), 0);
    ASN1_INTEGER *i = ASN1_INTEGER_new();
    ASN1_INTEGER_set(i, 5);
    ASSERT_EQ(ASN1_TYPE_set1(b, V_ASN1_INTEGER, i), 1);
    // An OBJECT compared with an INTEGER, and anything compared with null, give -1.
    EXPECT_EQ(ASN1_TYPE_cmp(a, b), -1);
    EXPECT_EQ(ASN1_TYPE_cmp(a, nullptr), -1);
    unsigned char *der = nullptr;
    // With *der null, i2d allocates the output, which the caller frees; INTEGER 5 encodes as 02 01
    // 05.
    ASSERT_EQ(i2d_ASN1_TYPE(b, &der), 3);
    EXPECT_EQ(asn1_test::to_hex(der, 3), "020105");
    KORVID_free(der);

    /* pack a SEQUENCE OF ANY into an ANY and back */
    KORVID_SK *seq = KORVID_sk_new_null();
    KORVID_sk_push(seq, b);
    // Packing DER-encodes the sequence, giving 30 03 around b's three bytes, and stores it as a
    // SEQUENCE-typed ANY.
    ASN1_TYPE *packed = ASN1_TYPE_pack_sequence(ASN1_SEQUENCE_ANY_it(), seq, nullptr);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->type, V_ASN1_SEQUENCE);
    der = nullptr;
    ASSERT_EQ(i2d_ASN1_TYPE(packed, &der), 5);
    EXPECT_EQ(asn1_test::to_hex(der, 5), "3003020105");
    KORVID_free(der);
    auto *back = static_cast<KORVID_SK *>(ASN1_TYPE_unpack_sequence(ASN1_SEQUENCE_ANY_it(), packed));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KORVID_sk_num(back), 1);
    EXPECT_EQ(ASN1_TYPE_cmp(static_cast<ASN1_TYPE *>(KORVID_sk_value(back, 0)), b), 0);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(back), ASN1_SEQUENCE_ANY_it());
    // b was pushed into seq, and freeing seq with the SEQUENCE_ANY item frees its elements, so b
    // gets no separate free.
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(seq), ASN1_SEQUENCE_ANY_it());
    ASN1_TYPE_free(packed);
    ASN1_TYPE_free(a);
    ASN1_STRING_free(i);
}

TEST(Asn1Parse, DumpLines)
{
    auto der = hex("3080"
                   "020180"
                   "0201FF"
                   "0101FF"
                   "06062A864886F70D"
                   "0403414243"
                   "0402FF00"
                   "A003020105"
                   "0C026869"
                   "0000");
    std::string out =
        printed([&](BIO *b) { EXPECT_EQ(ASN1_parse(b, der.data(), static_cast<long>(der.size()), 1), 1); });
    EXPECT_EQ(out, "    0:d=0  hl=2 l=inf  cons: SEQUENCE          \n"
                   "    2:d=1  hl=2 l=   1 prim:  INTEGER           :-80\n"
                   "    5:d=1  hl=2 l=   1 prim:  INTEGER           :-01\n"
                   "    8:d=1  hl=2 l=   1 prim:  BOOLEAN           :255\n"
                   "   11:d=1  hl=2 l=   6 prim:  OBJECT            :RSA Data Security, Inc.\n"
                   "   19:d=1  hl=2 l=   3 prim:  OCTET STRING      :ABC\n"
                   "   24:d=1  hl=2 l=   2 prim:  OCTET STRING      [HEX DUMP]:FF00\n"
                   "   28:d=1  hl=2 l=   3 cons:  cont [ 0 ]        \n"
                   "   30:d=2  hl=2 l=   1 prim:   INTEGER           :05\n"
                   "   33:d=1  hl=2 l=   2 prim:  UTF8STRING        :hi\n"
                   "   37:d=1  hl=2 l=   0 prim:  EOC               \n");
    struct {
        const char *der;
        const char *tail;
    } bad[] = {
        {"0203 01", "Error in encoding\n"},
        {"3003 020101 00", "    0:d=0  hl=2 l=   3 cons: SEQUENCE          \n"
                           "    2:d=1  hl=2 l=   1 prim: INTEGER           :01\n"
                           "Error in encoding\n"},
        {"3005 020101", "Error in encoding\n"},
        {"020200FF", "    0:d=0  hl=2 l=   2 prim: INTEGER           :FF\n"},
        {"02020001", "    0:d=0  hl=2 l=   2 prim: INTEGER           :BAD INTEGER:[0001]\n"},
        {"010200FF", "    0:d=0  hl=2 l=   2 prim: BOOLEAN           :BAD BOOLEAN:0:[00FF]\n"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.der);
        auto in = hex(c.der);
        std::string text =
            printed([&](BIO *b) { ASN1_parse_dump(b, in.data(), static_cast<long>(in.size()), 0, 0); });
        EXPECT_EQ(text, c.tail);
        // Cleared so errors queued by one malformed case do not carry into the next.
        ERR_clear_error();
    }
    /* nesting deeper than 128 levels stops with a message */
    std::string deep;
    // 130 nested indefinite SEQUENCE headers go past the 128-level limit, so parsing returns 0 and
    // prints the depth message.
    for (int i = 0; i < 130; i++)
        deep += "3080";
    auto in = hex(deep);
    std::string text =
        printed([&](BIO *b) { EXPECT_EQ(ASN1_parse(b, in.data(), static_cast<long>(in.size()), 0), 0); });
    EXPECT_NE(text.find("BAD RECURSION DEPTH\n"), std::string::npos);
}
