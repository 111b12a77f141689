// SPDX-License-Identifier: Apache-2.0
/*
 * The formatter: where it shares a format with the C library, the C
 * library's snprintf is the oracle; where it keeps its own rules, the
 * expected texts are written out.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/bio_print.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

/* Runs both formatters on the same arguments; text and result must agree. */
template <class... A>
void expect_like_libc(const char *format, A... args)
{
    char ours[512];
    char theirs[512];
    const int our_ret = BIO_snprintf(ours, sizeof(ours), format, args...);
    const int their_ret = std::snprintf(theirs, sizeof(theirs), format, args...);
    EXPECT_STREQ(theirs, ours) << "format \"" << format << "\"";
    EXPECT_EQ(their_ret, our_ret) << "format \"" << format << "\"";
}

/* Our text for a format; the result must be its length. Unchecked: it also takes our own conversions. */
std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int ret = BIO_vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    EXPECT_EQ(static_cast<int>(strlen(buf)), ret) << "format \"" << format << "\"";
    return buf;
}

/* Growable mode through the internal interface. */
bool format_into(kvd::PrintBuffer &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool format_into(kvd::PrintBuffer &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = kvd::format_to_buffer(out, format, args);
    va_end(args);
    return ok;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

TEST(BioPrint, IntegersMatchCLibrary)
{
    const char *signed_formats[] = {
        "%d",   "%i",   "%5d",   "%-5d|",   "%05d",  "%+d",   "% d",   "%+5d",  "%-+6d|",
        "% 6d", "%.3d", "%8.3d", "%-8.3d|", "%+.4d", "%+05d", "% 05d", "[%3d]",
    };
    const int signed_values[] = {0, 1, -1, 42, -42, 99999, INT_MAX, INT_MIN};
    for (const char *f : signed_formats)
        for (int v : signed_values)
            expect_like_libc(f, v);

    const char *unsigned_formats[] = {
        "%u", "%o", "%x", "%X", "%8x", "%-8x|", "%08x", "%08X", "%.5x", "%10.5o", "%12u",
    };
    const unsigned unsigned_values[] = {0u, 1u, 7u, 8u, 255u, 4096u, 0xdeadbeefu, UINT_MAX};
    for (const char *f : unsigned_formats)
        for (unsigned v : unsigned_values)
            expect_like_libc(f, v);

    /* The C library drops the prefix of zero, so the alternate form is compared on non-zero values. */
    const char *alternate_formats[] = {"%#x", "%#o", "%#10x", "%#-10x|", "%#010x", "%#12o"};
    const unsigned alternate_values[] = {1u, 8u, 255u, 0xdeadbeefu, UINT_MAX};
    for (const char *f : alternate_formats)
        for (unsigned v : alternate_values)
            expect_like_libc(f, v);
}

TEST(BioPrint, LengthModifiersAndStarMatchCLibrary)
{
    expect_like_libc("%hd", 70000);
    expect_like_libc("%hd", -32768);
    expect_like_libc("%hu", 65537);
    expect_like_libc("%hx", 0x12345);
    expect_like_libc("%ld", LONG_MIN);
    expect_like_libc("%lu", ULONG_MAX);
    expect_like_libc("%lx", 0x1234567890abcdefUL);
    expect_like_libc("%lld", LLONG_MIN);
    expect_like_libc("%llu", ULLONG_MAX);
    expect_like_libc("%llo", ULLONG_MAX);
    expect_like_libc("%#llo", ULLONG_MAX);
    expect_like_libc("%llX", ULLONG_MAX);
    expect_like_libc("%+025lld|%-30lld|", LLONG_MAX, LLONG_MIN);
    expect_like_libc("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
    expect_like_libc("%zu %zx %zd", SIZE_MAX, static_cast<size_t>(0xabc), static_cast<ssize_t>(-5));

    expect_like_libc("[%*d]", 6, 42);
    expect_like_libc("[%-*d]", 6, 42);
    expect_like_libc("[%.*d]", 4, 7);
    expect_like_libc("[%*.*s]", 8, 3, "abcdef");
    expect_like_libc("[%.*f]", -1, 3.14159); /* negative precision: not given */
    expect_like_libc("[%.f]", 2.71);         /* a lone '.' is precision 0 */
    expect_like_libc("[%.s]", "abc");
    /* A negative width argument left-justifies. */
    expect_like_libc("[%*d]", -5, 42);
    expect_like_libc("[%*s]", -6, "ab");
    expect_like_libc("[%-*d]", -5, 42);
    expect_like_libc("[%*c]", -3, 'x');
}

TEST(BioPrint, StringsCharsAndPercentMatchCLibrary)
{
    const char *string_formats[] = {
        "%s", "%10s", "%-10s|", "%.2s", "%5.2s", "%-5.2s|", "%.0s", "%.10s", "[%3s]", "%010s",
    };
    const char *strings[] = {"", "a", "hello", "abcdef", "a longer string than ten"};
    for (const char *f : string_formats)
        for (const char *s : strings)
            expect_like_libc(f, s);

    expect_like_libc("%c", 'A');
    expect_like_libc("[%c%c%c]", 'x', ' ', 'z');
    expect_like_libc("[%3c]", 'x');
    expect_like_libc("[%-3c]", 'x');
    expect_like_libc("[%1c]", 'x');
    expect_like_libc("%%");
    expect_like_libc("100%% of %d%%", 7);
    expect_like_libc("%s=%d (0x%04x) %.2f%%", "key", 7, 48879u, 99.25);
    expect_like_libc("no conversions at all");
    expect_like_libc("");
}

TEST(BioPrint, FloatsMatchCLibrary)
{
    /* Values and precisions keep clear of halfway cases, where rounding rules differ. */
    const char *formats[] = {
        "%f",       "%.0f", "%.1f",  "%.3f", "%10.3f", "%-10.3f|", "%010.3f", "%+.2f",    "% .2f",
        "%+010.2f", "%.9f", "%#.0f", "%e",   "%.3e",   "%E",       "%12.4e",  "%-12.2e|", "%+.1e",
        "%013.2e",  "%g",   "%G",    "%.3g", "%10g",   "%-10g|",   "%.1g",    "%+g",      "%010g",
    };
    const double values[] = {
        0.0,         1.0,  -1.0,      3.14159, -2.71828, 0.1, 0.001234, 12345.678,
        123456789.0, 1e10, -0.000123, 65536.0, 1.8e19,   0.3, 7e-7,
    };
    for (const char *f : formats)
        for (double v : values)
            expect_like_libc(f, v);
}

/* Rounding that carries into a new leading digit moves the exponent, and g picks its style after it. */
TEST(BioPrint, RoundingCarriesMatchCLibrary)
{
    const struct {
        const char *format;
        double value;
    } cases[] = {
        {"%.1e", 9.96},         {"%e", 1e-300},        {"%.0e", 9.6},    {"%12.1e", -9.96},
        {"%E", 9.99999999},     {"%.2e", 99.999},      {"%g", 999999.7}, {"%g", 9.9999999},
        {"%.3g", 0.000099999},  {"%g", 0.00009999996}, {"%.2g", 99.7},   {"%.0g", 9.7},
        {"%G", 0.000099999999},
    };
    for (const auto &c : cases)
        expect_like_libc(c.format, c.value);
}

TEST(BioPrint, OwnRules)
{
    /* At most 9 decimals, whatever the precision. */
    EXPECT_EQ("3.141590000", fmt("%.12f", 3.14159));
    EXPECT_EQ("1.234567891e+00", fmt("%.15e", 1.2345678912345));
    EXPECT_EQ("<NULL>", fmt("%s", static_cast<const char *>(nullptr)));
    EXPECT_EQ("    <NULL>|<N",
              fmt("%10s|%.2s", static_cast<const char *>(nullptr), static_cast<const char *>(nullptr)));
    /* 'w' swallows the following character; other unknown conversions print nothing. */
    EXPECT_EQ("ab", fmt("a%wdb"));
    EXPECT_EQ("a", fmt("a%w"));
    EXPECT_EQ("ab", fmt("a%yb"));
    EXPECT_EQ("a", fmt("a%"));
    /* Lower-case prefix also for upper-case digits; the prefix stays on zero. */
    EXPECT_EQ("0xFF 0xff", fmt("%#X %#x", 255u, 255u));
    EXPECT_EQ("0x0 00", fmt("%#x %#o", 0u, 0u));
    EXPECT_EQ("0x1234|0x0", fmt("%p|%p", reinterpret_cast<void *>(0x1234), static_cast<void *>(nullptr)));
    /* A zero value always has its digit; '0' turns all space padding into zeros. */
    EXPECT_EQ("0", fmt("%.0d", 0));
    EXPECT_EQ("00042", fmt("%-05d", 42));
    EXPECT_EQ("-9223372036854775808 18446744073709551615", fmt("%qd %qu", LLONG_MIN, ULLONG_MAX));
    EXPECT_EQ("2.500000 1.234500e+03", fmt("%Lf %Le", 2.5L, 1234.5L));

    EXPECT_EQ("   ab|42   |+0", fmt("%5.2s|%-5d|%+d", "abcdef", 42, 0));
    EXPECT_EQ("0003.142", fmt("%08.3f", 3.14159));
    EXPECT_EQ("1.234568e+04", fmt("%e", 12345.678));
    EXPECT_EQ("100000 1e+06", fmt("%g %g", 100000.0, 1000000.0));
    EXPECT_EQ("1.234e-05 0.0001234", fmt("%g %g", 0.00001234, 0.0001234));
    EXPECT_EQ("0 1e+01 9", fmt("%.0g %.0g %.0g", 0.0, 12.0, 9.0));
    /* g style drops the trailing zeros even with '#'. */
    EXPECT_EQ("1.5", fmt("%#g", 1.5));
}

TEST(BioPrint, MagnitudesFrom2To64Fail)
{
    char buf[64];
    const double largest_fitting = std::ldexp(1.0, 64) - 2048;
    EXPECT_EQ("18446744073709549568.000000", fmt("%f", largest_fitting));
    EXPECT_EQ("1.844674e+19", fmt("%e", largest_fitting));

    const double unprintable[] = {
        std::ldexp(1.0, 64), -std::ldexp(1.0, 64), 1e300, HUGE_VAL, -HUGE_VAL, NAN,
    };
    for (const char *f : {"%f", "%e", "%g"}) {
        for (double v : unprintable) {
            EXPECT_EQ(-1, BIO_snprintf(buf, sizeof(buf), f, v)) << f << " " << v;
        }
    }
    /* What came before the failing conversion stays, terminated. */
    EXPECT_EQ(-1, BIO_snprintf(buf, sizeof(buf), "ab%fcd", 1e20));
    EXPECT_STREQ("ab", buf);
}

TEST(BioPrint, TruncationIntoSmallBuffers)
{
    struct Case {
        size_t size;
        const char *text;
        const char *stored;
        int ret;
    };
    const Case cases[] = {
        {4, "abcdef", "abc", -1}, {4, "abcd", "abc", -1}, {4, "abc", "abc", 3},
        {1, "a", "", -1},         {1, "", "", 0},         {7, "abcdef", "abcdef", 6},
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ(c.ret, BIO_snprintf(buf, c.size, "%s", c.text)) << c.text << " into " << c.size;
        EXPECT_STREQ(c.stored, buf) << c.text << " into " << c.size;
        EXPECT_EQ('#', buf[c.size]) << "wrote past " << c.size;
    }

    char buf[8];
    EXPECT_EQ(-1, BIO_snprintf(buf, 4, "%d", 123456));
    EXPECT_STREQ("123", buf);
    EXPECT_EQ(-1, BIO_snprintf(buf, 4, "%10s", "x"));
    EXPECT_STREQ("   ", buf);

    /* No room for a terminator: nothing is written at all. */
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(-1, BIO_snprintf(buf, 0, "abc"));
    EXPECT_EQ('#', buf[0]);
    EXPECT_EQ(-1, BIO_snprintf(nullptr, 0, "%d", 5));

    /* Formatting stops at the limit: a later count is not stored. */
    int count = -7;
    EXPECT_EQ(-1, BIO_snprintf(buf, 4, "abcdef%n", &count));
    EXPECT_EQ(-7, count);
}

TEST(BioPrint, CountConversionStoresIntoTheModifiersWidth)
{
    int n = -1;
    EXPECT_EQ("abcde", fmt("abc%nde", &n));
    EXPECT_EQ(3, n);

    struct {
        short target;
        short guard;
    } s = {-1, 0x5a5a};
    long long ll = -1;
    size_t z = 0;
    EXPECT_EQ("xy", fmt("x%hny%lln%zn", &s.target, &ll, reinterpret_cast<ssize_t *>(&z)));
    EXPECT_EQ(1, s.target);
    EXPECT_EQ(0x5a5a, s.guard);
    EXPECT_EQ(2, ll);
    EXPECT_EQ(2u, z);
}

#pragma GCC diagnostic pop

std::string pattern(size_t len)
{
    std::string s(len, ' ');
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(BioPrintBuffer, LongOutputArrivesInOnePiece)
{
    /* Either side of the stack size and of each 1024-byte growth step. */
    for (size_t len : {0, 1, 2047, 2048, 2049, 3071, 3072, 3073, 10000}) {
        const std::string expected = pattern(len) + "|end";
        kvd::PrintBuffer out;
        ASSERT_TRUE(format_into(out, "%s|%s", pattern(len).c_str(), "end")) << len;
        EXPECT_EQ(expected.size(), out.size()) << len;
        EXPECT_EQ(expected, std::string(out.data(), out.size())) << len;
        EXPECT_EQ('\0', out.data()[out.size()]) << len;
        EXPECT_EQ(expected.size() + 1 > kvd::PrintBuffer::kStackSize, out.on_heap()) << len;
    }

    /* Padding alone crosses the steps too. */
    kvd::PrintBuffer out;
    ASSERT_TRUE(format_into(out, "[%*d|%-*s]", 5000, -7, 3000, "x"));
    const std::string expected = "[" + std::string(4998, ' ') + "-7|x" + std::string(2999, ' ') + "]";
    EXPECT_EQ(expected, std::string(out.data(), out.size()));
}

KVD_FRESH_BODY(print_buffer_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    const std::string text = pattern(5000);
    const unsigned long malloc_failure = ERR_PACK(ERR_LIB_BIO, 0, ERR_R_MALLOC_FAILURE);
    /* The thread's error queue lives for the process: make it before counting blocks. */
    ERR_raise(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
    ERR_clear_error();

    /* The move to the heap and every later growth step, failed in turn. */
    KVD_CHECK(kvd_test::fail_every_allocation([&] {
        int result;
        {
            kvd::PrintBuffer out;
            if (format_into(out, "%s", text.c_str())) {
                result = std::string(out.data(), out.size()) == text ? 1 : 2;
            } else {
                const bool clean = out.size() == 0 && out.data()[0] == '\0';
                result = clean && ERR_peek_last_error() == malloc_failure ? 0 : 3;
            }
        }
        ERR_clear_error();
        return result;
    }));

    /* An unprintable value after the move to the heap: nothing kept, no error record. */
    ERR_clear_error();
    const long before = kvd_test::live_blocks();
    {
        kvd::PrintBuffer out;
        KVD_CHECK(!format_into(out, "%s%f", text.c_str(), 1e20));
        KVD_CHECK(out.size() == 0);
    }
    KVD_CHECK(kvd_test::live_blocks() == before);
    KVD_CHECK(ERR_peek_last_error() == 0);
}

TEST(BioPrintBuffer, FailuresReleaseTheHeapAndReportMallocFailure)
{
    EXPECT_TRUE(kvd_test::run_fresh("print_buffer_failures"));
}

} // namespace
