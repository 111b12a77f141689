// SPDX-License-Identifier: Apache-2.0
/*
 * The library's printf-style formatter. Every text dump goes through it, so
 * its output per conversion is part of those formats; it deliberately keeps
 * its own rules (at most 9 decimals, "<NULL>", lower-case "0x") instead of
 * following the C library.
 *
 * One engine writes into a sink that is either a fixed buffer (characters
 * past its end are dropped and the result is marked truncated) or a
 * growable one that starts on the caller's stack and moves to the heap.
 */
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/bio_print.h"
#include "crypto/internal/err.h"

namespace kvd {

/* Where formatted characters go. grow is null for a fixed buffer. */
struct PrintSink {
    // Current storage: either the caller's fixed buffer, or the growable buffer's stack area until
    // make_room moves the text to a heap block.
    char *buf;
    size_t limit;
    PrintBuffer *grow = nullptr;
    // Counts the characters produced so far. For a fixed sink it never exceeds limit, because put
    // refuses once len == limit.
    size_t len = 0;
    bool failed = false; /* as opposed to stopping at a fixed buffer's end */

    /* A fixed buffer stops taking output once it is full. */
    bool full() const { return grow == nullptr && len >= limit; }

    // Returns false when the character was not stored: at a fixed buffer's end, where failed stays
    // false, or when growing fails, where failed is set. A growable sink grows only when len
    // reaches limit exactly.
    bool put(char c)
    {
        if (len == limit && !make_room())
            return false;
        buf[len++] = c;
        return true;
    }

    // A count of zero or below writes nothing, so callers may pass a negative padding without
    // checking it.
    bool put_repeated(char c, long long count)
    {
        for (; count > 0; --count)
            if (!put(c))
                return false;
        return true;
    }

    bool put_text(const char *text, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (!put(text[i]))
                return false;
        return true;
    }

    // Each call grows by kGrowStep. The first move mallocs a block and copies the stack contents
    // into it; later moves realloc the heap block. The block is recorded in grow->heap_, so the
    // PrintBuffer owns it whatever happens later in formatting.
    bool make_room()
    {
        if (grow == nullptr)
            return false;
        /* Keeps every length, terminator included, representable as an int. */
        if (limit > static_cast<size_t>(INT_MAX) - PrintBuffer::kGrowStep) {
            failed = true;
            return false;
        }
        const size_t size = limit + PrintBuffer::kGrowStep;
        char *block;
        if (grow->heap_ == nullptr) {
            block = static_cast<char *>(KORVID_malloc(size));
            if (block != nullptr)
                memcpy(block, buf, len);
        } else {
            block = static_cast<char *>(KORVID_realloc(grow->heap_, size));
        }
        if (block == nullptr) {
            KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
            failed = true;
            return false;
        }
        grow->heap_ = block;
        buf = block;
        limit = size;
        return true;
    }
};

PrintBuffer::~PrintBuffer()
{
    KORVID_free(heap_);
}

} // namespace kvd

namespace {

using kvd::PrintSink;

/* Conversion flags; the values are those every caller of the formatter knows. */
enum : unsigned {
    kLeft = 0x01,
    kPlus = 0x02,
    kSpace = 0x04,
    kAlternate = 0x08,
    kZeroPad = 0x10,
    // kUpper and kUnsigned are set by format_all according to the conversion letter, not parsed
    // from flag characters.
    kUpper = 0x20,
    kUnsigned = 0x40,
};

enum class Length { kDefault, kShort, kLong, kLongLong, kLongDouble, kSize };

struct Conversion {
    unsigned flags = 0;
    int width = 0;
    int precision = -1; /* -1: not given */
    Length length = Length::kDefault;
};

// Float conversions print at most this many fraction digits, whatever precision is asked for;
// kPow10 holds 10^0 through 10^9 for scaling the fraction.
constexpr int kMaxDecimals = 9;
constexpr uint64_t kPow10[kMaxDecimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
};

/* Decimal digits of a width or precision; saturates instead of overflowing. */
int parse_decimal(const char *&p)
{
    // Once the value would pass INT_MAX it is pinned there, so "99999999999" gives INT_MAX. The
    // pointer is left on the first non-digit, and a string with no digits gives 0.
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

// Only one sign character is chosen, with '-' taking priority over '+' and '+' over ' '. Unsigned
// conversions get no sign, even with '+' or ' ' in the flags.
char sign_of(bool negative, unsigned flags)
{
    if (flags & kUnsigned)
        return 0;
    if (negative)
        return '-';
    if (flags & kPlus)
        return '+';
    if (flags & kSpace)
        return ' ';
    return 0;
}

bool put_integer(PrintSink &s, uint64_t magnitude, bool negative, unsigned base, const Conversion &c)
{
    const char *digit_set = (c.flags & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[26];
    int count = 0;
    // Digits come out least significant first and are printed in reverse. The do loop gives zero
    // the single digit "0" even at precision 0, and 26 places hold the 22 octal digits of a 64-bit
    // value.
    do {
        digits[count++] = digit_set[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0 && count < static_cast<int>(sizeof(digits)));

    const char sign = sign_of(negative, c.flags);
    const char *prefix = "";
    if (c.flags & kAlternate)
        prefix = base == 8 ? "0" : base == 16 ? "0x" : "";
    const long long prefix_len = static_cast<long long>(strlen(prefix));
    const long long precision = c.precision < 0 ? 0 : c.precision;

    // Precision sets a minimum digit count, filled with zeros, and width gets whatever the sign,
    // prefix and digits leave. For -42 with width 6 and precision 4: zeros = 2, spaces = 6 - 1 - 0
    // - 4 = 1, giving " -0042".
    long long zeros = precision - count;
    long long spaces = static_cast<long long>(c.width) - (sign != 0 ? 1 : 0) - prefix_len
                       - (precision > count ? precision : count);
    if (zeros < 0)
        zeros = 0;
    if (spaces < 0)
        spaces = 0;
    // With zero padding, the width's spaces become zeros after the sign and prefix when they
    // outnumber the precision's zeros. For %05d of -42, zeros starts at 0 and spaces at 2, so the
    // result is "-0042".
    if (c.flags & kZeroPad) {
        if (spaces > zeros)
            zeros = spaces;
        spaces = 0;
    }

    if (!(c.flags & kLeft) && !s.put_repeated(' ', spaces))
        return false;
    if (sign != 0 && !s.put(sign))
        return false;
    if (!s.put_text(prefix, static_cast<size_t>(prefix_len)) || !s.put_repeated('0', zeros))
        return false;
    while (count > 0)
        if (!s.put(digits[--count]))
            return false;
    return !(c.flags & kLeft) || s.put_repeated(' ', spaces);
}

/* n characters in the conversion's width, on the side its flags give. */
bool put_padded(PrintSink &s, const char *text, size_t n, const Conversion &c)
{
    // A text as wide as the width or wider gives a count of zero or below, and so no padding.
    const long long spaces = static_cast<long long>(c.width) - static_cast<long long>(n);
    if (!(c.flags & kLeft) && !s.put_repeated(' ', spaces))
        return false;
    if (!s.put_text(text, n))
        return false;
    return !(c.flags & kLeft) || s.put_repeated(' ', spaces);
}

bool put_string(PrintSink &s, const char *text, const Conversion &c)
{
    // A null text prints as "<NULL>", padded and cut by precision like any other text, so "%.3s"
    // of null gives "<NU".
    if (text == nullptr)
        text = "<NULL>";
    /* A precision may bound a text that has no terminator within it. */
    const size_t n = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
    return put_padded(s, text, n, c);
}

/* shown rounded to nearest at the given decimals, split into its integer part and scaled fraction. */
void round_decimals(double shown, long long decimals, uint64_t &int_part, uint64_t &frac_part)
{
    // Truncation gives the integer part. The leftover fraction is scaled by 10^decimals and
    // rounded half up on what truncation dropped. A carry to the full scale moves into the integer
    // part: 1.9996 at three decimals scales to about 999.6, rounds to 1000, and ends as int 2,
    // frac 0. decimals must be 0..kMaxDecimals to index kPow10.
    int_part = static_cast<uint64_t>(shown);
    const uint64_t scale = kPow10[decimals];
    const double scaled = (shown - static_cast<double>(int_part)) * static_cast<double>(scale);
    frac_part = static_cast<uint64_t>(scaled);
    if (scaled - static_cast<double>(frac_part) >= 0.5)
        ++frac_part;
    if (frac_part >= scale) {
        ++int_part;
        frac_part -= scale;
    }
}

/* conv is one of e, E, f, g, G. */
bool put_float(PrintSink &s, double value, char conv, const Conversion &c)
{
    const bool negative = value < 0;
    const double magnitude = negative ? -value : value;
    /* The integer part must fit 64 bits; NaN fails here too. */
    if (!(magnitude < 0x1p64)) {
        // Setting failed makes the whole formatting call fail, not just this conversion;
        // infinities fail here as well.
        s.failed = true;
        return false;
    }
    // The default precision is 6. For g it counts significant digits, and 0 is taken as 1.
    const long long precision = c.precision < 0 ? 6 : c.precision;
    const bool general = conv == 'g' || conv == 'G';

    bool exponent_style = conv == 'e' || conv == 'E';
    int exponent = 0;
    double mantissa = magnitude;
    // Brings the mantissa into [1, 10), with exponent counting the shifts, so 0.00123 becomes 1.23
    // with exponent -3. Conversion f and the value zero skip this step and keep exponent 0.
    if (magnitude != 0 && conv != 'f') {
        while (mantissa < 1) {
            mantissa *= 10;
            --exponent;
        }
        while (mantissa >= 10) {
            mantissa /= 10;
            ++exponent;
        }
    }

    const long long significant = precision < 1 ? 1 : precision;
    uint64_t int_part, frac_part;
    if (general && magnitude != 0) {
        /*
         * The style follows the exponent of the value as it will print: 9.9999995 at six
         * significant digits is 10.0000, and 0.000099999 at three is 0.000100 (fixed).
         */
        const long long digits = significant - 1 < kMaxDecimals ? significant - 1 : kMaxDecimals;
        round_decimals(mantissa, digits, int_part, frac_part);
        // Rounding may carry the mantissa to 10, which raises the printed exponent by one. Fixed
        // style is kept for printed exponents from -4 up to significant - 1, and exponent then
        // takes the printed value so the decimals below count from it.
        const int printed = int_part >= 10 ? exponent + 1 : exponent;
        exponent_style = printed < -4 || printed >= significant;
        if (!exponent_style)
            exponent = printed;
    }

    // e and f use the precision directly. g in exponent style keeps significant - 1 digits after
    // the leading one; in fixed style it keeps what the exponent + 1 integer digits leave, so
    // 123.456 at six significant digits gets 6 - 3 = 3 decimals. The result is then clamped to
    // 0..9.
    long long decimals = precision;
    if (general)
        decimals = exponent_style ? significant - 1 : significant - (exponent + 1);
    if (decimals < 0)
        decimals = 0;
    if (decimals > kMaxDecimals)
        decimals = kMaxDecimals;

    round_decimals(exponent_style ? mantissa : magnitude, decimals, int_part, frac_part);
    /* Rounding 9.96 to one decimal gives 10.0: the mantissa moves back below 10 as 1.0. */
    if (exponent_style && int_part >= 10) {
        int_part /= 10;
        ++exponent;
    }

    // 20 places hold the 20 decimal digits of the largest integer part below 2^64.
    char int_digits[20];
    int int_count = 0;
    do {
        int_digits[int_count++] = static_cast<char>('0' + int_part % 10);
        int_part /= 10;
    } while (int_part != 0);

    char frac_digits[kMaxDecimals];
    int frac_count = static_cast<int>(decimals);
    // The fraction is filled right to left, so leading zeros of frac_part are kept: 5 at three
    // decimals prints as "005".
    for (int i = frac_count - 1; i >= 0; --i) {
        frac_digits[i] = static_cast<char>('0' + frac_part % 10);
        frac_part /= 10;
    }
    // g drops trailing fraction zeros, and also drops the point once none remain unless '#' is
    // set.
    if (general)
        while (frac_count > 0 && frac_digits[frac_count - 1] == '0')
            --frac_count;

    /* Doubles below 2^64 have decimal exponents within -324..19. */
    char exp_digits[3];
    int exp_count = 0;
    if (exponent_style) {
        unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
        do {
            exp_digits[exp_count++] = static_cast<char>('0' + e % 10);
            e /= 10;
        } while (e != 0 && exp_count < static_cast<int>(sizeof(exp_digits)));
        // The exponent always has at least two digits: 5 prints as "e+05" and -123 as "e-123".
        if (exp_count < 2)
            exp_digits[exp_count++] = '0';
    }

    const char sign = sign_of(negative, c.flags);
    // The width left over after the integer digits, a point when fraction digits exist, the
    // fraction, the sign, and the exponent part (2 for the letter and its sign, plus its digits).
    const long long pad = static_cast<long long>(c.width) - int_count - frac_count - (frac_count > 0 ? 1 : 0)
                          - (sign != 0 ? 1 : 0) - (exponent_style ? 2 + exp_count : 0);
    const bool left = (c.flags & kLeft) != 0;

    // Zero padding goes between the sign and the digits. Otherwise spaces go before the sign, or
    // after the whole number when '-' is given.
    if ((c.flags & kZeroPad) && !left) {
        if ((sign != 0 && !s.put(sign)) || !s.put_repeated('0', pad))
            return false;
    } else {
        if (!left && !s.put_repeated(' ', pad))
            return false;
        if (sign != 0 && !s.put(sign))
            return false;
    }
    while (int_count > 0)
        if (!s.put(int_digits[--int_count]))
            return false;
    if ((frac_count > 0 || (c.flags & kAlternate)) && !s.put('.'))
        return false;
    if (!s.put_text(frac_digits, static_cast<size_t>(frac_count)))
        return false;
    if (exponent_style) {
        if (!s.put((c.flags & kUpper) ? 'E' : 'e') || !s.put(exponent < 0 ? '-' : '+'))
            return false;
        while (exp_count > 0)
            if (!s.put(exp_digits[--exp_count]))
                return false;
    }
    return !left || s.put_repeated(' ', pad);
}

/* Stops early when the sink refuses output; the sink records why. */
void format_all(PrintSink &s, const char *p, va_list ap)
{
    while (*p != '\0') {
        // A full fixed buffer ends the walk, so later conversions, %n included, take no arguments
        // and write nothing.
        if (s.full())
            return;
        if (*p != '%') {
            if (!s.put(*p++))
                return;
            continue;
        }
        ++p;

        Conversion c;
        // Flags may come in any order and may repeat; the first other character ends the list and
        // is left for the width.
        for (bool more = true; more;) {
            switch (*p) {
            case '-':
                c.flags |= kLeft;
                break;
            case '+':
                c.flags |= kPlus;
                break;
            case ' ':
                c.flags |= kSpace;
                break;
            case '#':
                c.flags |= kAlternate;
                break;
            case '0':
                c.flags |= kZeroPad;
                break;
            default:
                more = false;
                continue;
            }
            ++p;
        }
        if (*p == '*') {
            /* A negative width argument is the '-' flag with its magnitude. */
            const int width = va_arg(ap, int);
            if (width < 0)
                c.flags |= kLeft;
            // Negating INT_MIN would overflow, so that width is taken as INT_MAX.
            c.width = width >= 0 ? width : width == INT_MIN ? INT_MAX : -width;
            ++p;
        } else {
            c.width = parse_decimal(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                c.precision = va_arg(ap, int);
                // A negative precision argument counts as no precision, while a '.' with no digits
                // gives precision 0.
                if (c.precision < 0)
                    c.precision = -1;
                ++p;
            } else {
                c.precision = parse_decimal(p);
            }
        }
        // Only one modifier letter is read, except that "ll" means long long. q and j also mean
        // long long, and L changes only the float conversions.
        switch (*p) {
        case 'h':
            c.length = Length::kShort;
            ++p;
            break;
        case 'l':
            ++p;
            c.length = Length::kLong;
            if (*p == 'l') {
                c.length = Length::kLongLong;
                ++p;
            }
            break;
        case 'q':
        case 'j':
            c.length = Length::kLongLong;
            ++p;
            break;
        case 'L':
            c.length = Length::kLongDouble;
            ++p;
            break;
        case 'z':
            c.length = Length::kSize;
            ++p;
            break;
        default:
            break;
        }

        const char conv = *p;
        // A format that ends right after '%' and its modifiers stops there without taking an
        // argument.
        if (conv == '\0')
            return;
        ++p;

        bool ok = true;
        switch (conv) {
        case 'd':
        case 'i': {
            int64_t v;
            switch (c.length) {
            case Length::kShort:
                // A short argument arrives promoted to int, so it is narrowed back first: 70000
                // with %hd prints 4464.
                v = static_cast<short>(va_arg(ap, int));
                break;
            case Length::kLong:
                v = va_arg(ap, long);
                break;
            case Length::kLongLong:
                v = va_arg(ap, long long);
                break;
            case Length::kSize:
                v = va_arg(ap, std::make_signed_t<size_t>);
                break;
            default:
                v = va_arg(ap, int);
                break;
            }
            // Negating in unsigned arithmetic keeps INT64_MIN representable; its magnitude comes
            // out as 2^63.
            const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            ok = put_integer(s, magnitude, v < 0, 10, c);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v;
            switch (c.length) {
            case Length::kShort:
                v = static_cast<unsigned short>(va_arg(ap, int));
                break;
            case Length::kLong:
                v = va_arg(ap, unsigned long);
                break;
            case Length::kLongLong:
                v = va_arg(ap, unsigned long long);
                break;
            case Length::kSize:
                v = va_arg(ap, size_t);
                break;
            default:
                v = va_arg(ap, unsigned int);
                break;
            }
            c.flags |= kUnsigned;
            if (conv == 'X')
                c.flags |= kUpper;
            ok = put_integer(s, v, false, conv == 'o' ? 8 : conv == 'u' ? 10 : 16, c);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            // A long double is narrowed to double first, so it prints with a double's range and
            // precision.
            const double v = c.length == Length::kLongDouble ? static_cast<double>(va_arg(ap, long double))
                                                             : va_arg(ap, double);
            if (conv == 'E' || conv == 'G')
                c.flags |= kUpper;
            ok = put_float(s, v, conv, c);
            break;
        }
        case 'c': {
            const char ch = static_cast<char>(va_arg(ap, int));
            ok = put_padded(s, &ch, 1, c);
            break;
        }
        case 's':
            ok = put_string(s, va_arg(ap, const char *), c);
            break;
        case 'p': {
            // %p always prints lower-case hex with "0x", because the alternate flag is forced and
            // kUpper is never set here.
            c.flags |= kAlternate | kUnsigned;
            ok = put_integer(s, reinterpret_cast<uintptr_t>(va_arg(ap, void *)), false, 16, c);
            break;
        }
        case 'n':
            /* The target's width follows the modifier, so a short target is never overrun. */
            switch (c.length) {
            // Stores how many characters this call has produced so far, narrowed to the target's
            // type.
            case Length::kShort:
                *va_arg(ap, short *) = static_cast<short>(s.len);
                break;
            case Length::kLong:
                *va_arg(ap, long *) = static_cast<long>(s.len);
                break;
            case Length::kLongLong:
                *va_arg(ap, long long *) = static_cast<long long>(s.len);
                break;
            case Length::kSize:
                *va_arg(ap, std::make_signed_t<size_t> *) = static_cast<std::make_signed_t<size_t>>(s.len);
                break;
            default:
                *va_arg(ap, int *) = static_cast<int>(s.len);
                break;
            }
            break;
        case '%':
            ok = s.put('%');
            break;
        case 'w':
            /* Swallows the next character, but never the terminator. */
            if (*p != '\0')
                ++p;
            break;
        default:
            break;
        }
        if (!ok)
            return;
    }
}

} // namespace

namespace kvd {

bool format_to_buffer(PrintBuffer &out, const char *format, va_list args)
{
    // Formatting starts in the PrintBuffer's own stack area, with the buffer as owner so make_room
    // can move the text to the heap.
    PrintSink s{out.stack_, PrintBuffer::kStackSize, &out};
    format_all(s, format, args);
    // The terminator goes through put like any other character, so it may need growth and can fail
    // too.
    if (!s.failed)
        s.put('\0');
    // On failure the buffer is reset to an empty string and any heap block is released, so a
    // caller that ignores the false result still sees "".
    if (s.failed) {
        KORVID_free(out.heap_);
        out.heap_ = nullptr;
        out.stack_[0] = '\0';
        out.len_ = 0;
        return false;
    }
    out.len_ = s.len - 1;
    return true;
}

} // namespace kvd

extern "C" {

KORVID_API int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
{
    PrintSink s{buf, n};
    format_all(s, format, args);
    /* Without room for a terminator nothing can be returned as text. */
    if (n == 0)
        return -1;
    // A fixed sink stores at most n characters, so s.len equal to n means the text and its
    // terminator did not both fit. With n = 4, "abc" returns 3, while "abcd" is cut to "abc" and
    // returns -1.
    const bool truncated = s.len >= n;
    const size_t len = truncated ? n - 1 : s.len;
    buf[len] = '\0';
    // A failure, a truncation or a length past INT_MAX all return -1, and the buffer still holds
    // the terminated text written so far.
    if (s.failed || truncated || len > static_cast<size_t>(INT_MAX))
        return -1;
    return static_cast<int>(len);
}

KORVID_API int BIO_snprintf(char *buf, size_t n, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int ret = BIO_vsnprintf(buf, n, format, args);
    va_end(args);
    return ret;
}

} // extern "C"
