// SPDX-License-Identifier: Apache-2.0
/*
 * The big-number core: byte conversions in both orders with padding (and
 * their fixed-top and empty cases), text forms, one-word arithmetic against
 * the compiler's 128-bit integers, ownership and flag rules, growth limits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lets a std::unique_ptr release a BIGNUM through BN_free when it goes out of scope.
struct Bn_deleter {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, Bn_deleter>;

// Parses hex into a newly allocated number. A failed parse is recorded as a non-fatal expectation,
// and an empty Bn is returned, so the caller's later checks still run.
Bn from_hex(const char *hex)
{
    BIGNUM *b = nullptr;
    EXPECT_GT(BN_hex2bn(&b, hex), 0) << hex;
    return Bn(b);
}

// Copies the library's string into a std::string and then frees the library copy. A null result
// becomes "(null)", so a failed conversion shows up as a mismatch in the comparison instead of
// dereferencing null.
std::string to_hex(const BIGNUM *b)
{
    char *s = BN_bn2hex(b);
    std::string r = s != nullptr ? s : "(null)";
    KORVID_free(s);
    return r;
}

std::string to_dec(const BIGNUM *b)
{
    char *s = BN_bn2dec(b);
    std::string r = s != nullptr ? s : "(null)";
    KORVID_free(s);
    return r;
}

// Peeks rather than pops, so the error stays queued for any later checks; tests clear the queue
// first so this is the reason from the call under test.
int last_reason()
{
    return ERR_GET_REASON(ERR_peek_last_error());
}

TEST(BnBytes, BigAndLittleEndianWithPadding)
{
    // Eleven bytes with two leading zero bytes. Only nine bytes are significant, and the top one
    // is 0x01, so the bit length is 8*8 + 1 = 65.
    const Bytes be = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    Bn a(BN_bin2bn(be.data(), int(be.size()), nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(to_hex(a.get()), "0102030405060708"
                               "09");
    EXPECT_EQ(BN_num_bits(a.get()), 65);
    EXPECT_EQ(BN_num_bytes(a.get()), 9);

    Bytes out(9);
    // BN_bn2bin writes only the significant bytes and drops the two leading zeros, so it returns
    // 9, not 11.
    EXPECT_EQ(BN_bn2bin(a.get(), out.data()), 9);
    EXPECT_EQ(out, Bytes(be.begin() + 2, be.end()));

    Bytes padded(12, 0xEE);
    // Padding to 12 writes three zero bytes ahead of the nine value bytes and overwrites every
    // 0xEE fill byte.
    EXPECT_EQ(BN_bn2binpad(a.get(), padded.data(), 12), 12);
    EXPECT_EQ(padded, (Bytes{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A length of 8 is one byte short of the 9 needed and is refused with -1. A negative length is
    // refused the same way.
    EXPECT_EQ(BN_bn2binpad(a.get(), padded.data(), 8), -1);
    EXPECT_EQ(BN_bn2binpad(a.get(), padded.data(), -1), -1);

    Bytes le(12, 0xEE);
    EXPECT_EQ(BN_bn2lebinpad(a.get(), le.data(), 12), 12);
    EXPECT_EQ(le, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}));
    Bytes native(12);
    // Comparing against le means this expectation holds only where the host word order is
    // little-endian.
    EXPECT_EQ(BN_bn2nativepad(a.get(), native.data(), 12), 12);
    EXPECT_EQ(native, le);

    /* Trailing zeros are the high end of little-endian input. */
    Bn b(BN_lebin2bn(le.data(), int(le.size()), nullptr));
    // Reads the same little-endian buffer as native order. Both parses must equal a, because the
    // three trailing zero bytes are high-order zeros.
    Bn c(BN_native2bn(le.data(), int(le.size()), nullptr));
    EXPECT_EQ(BN_cmp(a.get(), b.get()), 0);
    EXPECT_EQ(BN_cmp(a.get(), c.get()), 0);

    /* Reusing a number overwrites it; all-zero and empty input give zero. */
    const Bytes zeros(5, 0);
    // Passing a as the target returns that same pointer, and its old 65-bit value is replaced by
    // zero.
    EXPECT_EQ(BN_bin2bn(zeros.data(), 5, a.get()), a.get());
    EXPECT_TRUE(BN_is_zero(a.get()));
    // A null buffer with length 0 is accepted and yields zero in the given number.
    EXPECT_EQ(BN_lebin2bn(nullptr, 0, b.get()), b.get());
    EXPECT_TRUE(BN_is_zero(b.get()));
    // Zero has no significant bytes, so nothing is written and the count is 0.
    EXPECT_EQ(BN_bn2bin(a.get(), out.data()), 0);
}

/* The three-byte example: too small a buffer is refused, a larger one is left-padded. */
TEST(BnBytes, ThreeByteValue)
{
    // 0xABCDEF needs three bytes. A two-byte buffer is refused, and a five-byte buffer gets two
    // leading zero bytes.
    Bn a = from_hex("ABCDEF");
    Bytes two(2), five(5, 0xEE);
    EXPECT_EQ(BN_bn2binpad(a.get(), two.data(), 2), -1);
    EXPECT_EQ(BN_bn2binpad(a.get(), five.data(), 5), 5);
    EXPECT_EQ(five, (Bytes{0, 0, 0xAB, 0xCD, 0xEF}));
}

TEST(BnBytes, EmptyAndFixedTopNumbers)
{
    /* No words at all: the output is all zeros. */
    Bn empty(BN_new());
    // A fresh number has no words, yet padding must still overwrite all four 0xEE bytes with
    // zeros.
    Bytes out(4, 0xEE);
    EXPECT_EQ(BN_bn2binpad(empty.get(), out.data(), 4), 4);
    EXPECT_EQ(out, Bytes(4, 0));

    /* top counts two leading zero words; the value still fits its real length. */
    Bn fixed(BN_new());
    // Writes the words directly and sets top to 3 without normalising, so top counts two zero high
    // words. Padded output must use the real two-byte length of 0x0102, not 3 words' worth of
    // bytes.
    ASSERT_NE(bn_wexpand(fixed.get(), 3), nullptr);
    bn_get_words(fixed.get())[0] = 0x0102;
    bn_get_words(fixed.get())[1] = 0;
    bn_get_words(fixed.get())[2] = 0;
    fixed->top = 3;
    Bytes two(2);
    EXPECT_EQ(BN_bn2binpad(fixed.get(), two.data(), 2), 2);
    EXPECT_EQ(two, (Bytes{0x01, 0x02}));
    // One byte is too small for 0x0102 even though the value is only two bytes; the spare zero
    // words do not change the refusal.
    EXPECT_EQ(BN_bn2binpad(fixed.get(), two.data(), 1), -1);
}

// The fixed seed makes every run see the same inputs. Lengths 0 through 70 cover the empty case
// and several partial and whole words.
TEST(BnBytes, RandomRoundTrips)
{
    std::mt19937 rng(7);
    for (int len = 0; len <= 70; len++) {
        Bytes in(static_cast<size_t>(len));
        for (auto &c : in)
            c = static_cast<unsigned char>(rng());
        Bn a(BN_bin2bn(in.data(), len, nullptr));
        ASSERT_TRUE(a);
        Bytes be(size_t(len) + 3), le(size_t(len) + 3);
        // Three extra bytes force three leading zero bytes in big-endian output and three trailing
        // ones in little-endian output.
        ASSERT_EQ(BN_bn2binpad(a.get(), be.data(), len + 3), len + 3);
        ASSERT_EQ(BN_bn2lebinpad(a.get(), le.data(), len + 3), len + 3);
        EXPECT_EQ(Bytes(be.begin() + 3, be.end()), in);
        // Little-endian output must be the exact byte reverse of the big-endian output, padding
        // included.
        EXPECT_EQ(Bytes(be.rbegin(), be.rend()), le);
        /* The constant-time paths give the same answers. */
        BN_set_flags(a.get(), BN_BIT_CONSTTIME);
        Bytes ct(size_t(len) + 3);
        ASSERT_EQ(BN_bn2binpad(a.get(), ct.data(), len + 3), len + 3);
        EXPECT_EQ(ct, be);
        // Finds the first non-zero byte at index i. __builtin_clz works on a 32-bit unsigned int,
        // so a byte has 24 extra leading zeros, which the +24 cancels. For example, len 3 with
        // in[0] = 0x05 gives clz 29 and 24 - 29 + 24 = 19 bits. Input that is all zeros, or empty,
        // leaves bits at 0.
        int bits = 0;
        for (int i = 0; i < len && bits == 0; i++)
            if (in[size_t(i)] != 0)
                bits = 8 * (len - i) - __builtin_clz(in[size_t(i)]) + 24;
        EXPECT_EQ(BN_num_bits(a.get()), bits);
    }
}

// BN_num_bits_word(0) is 0. For a single set bit and for an all-ones mask, the answer is i+1. For
// example, i = 3 gives 0x8 and 0xF, both 4 bits. The shift by 63 - i assumes a 64-bit BN_ULONG.
TEST(BnBits, WordBitLengths)
{
    EXPECT_EQ(BN_num_bits_word(0), 0);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(BN_num_bits_word(BN_ULONG(1) << i), i + 1);
        EXPECT_EQ(BN_num_bits_word(~BN_ULONG(0) >> (63 - i)), i + 1);
    }
    /* A constant-time number with spare words gives the same length as a plain one. */
    Bn a = from_hex("1FFFFFFFFFFFFFFFFF");
    ASSERT_NE(bn_wexpand(a.get(), 6), nullptr);
    EXPECT_EQ(BN_num_bits(a.get()), 69);
    BN_set_flags(a.get(), BN_BIT_CONSTTIME);
    EXPECT_EQ(BN_num_bits(a.get()), 69);
    BN_zero(a.get());
    EXPECT_EQ(BN_num_bits(a.get()), 0);
}

// The cases show the output form: upper-case digits in whole bytes (so "100" becomes "0100"),
// leading zero bytes dropped, the minus sign before the padded digits, and "-0" printed as plain
// "0".
TEST(BnText, HexOutput)
{
    struct {
        const char *in, *out;
    } const cases[] = {
        {"FF", "FF"},
        {"100", "0100"},
        {"-1", "-01"},
        {"0", "0"},
        {"-0", "0"},
        {"00000abc", "0ABC"},
        {"100000000000000000000000000000000", "0100000000000000000000000000000000"},
    };
    for (const auto &c : cases) {
        Bn a = from_hex(c.in);
        EXPECT_EQ(to_hex(a.get()), c.out) << c.in;
    }
}

// BN_hex2bn returns how many characters it consumed, sign included, and stops at the first non-hex
// character. For example, "-ff " counts 3 and "12ghij" counts 2. With no digits it returns 0 and
// leaves the pointer null.
TEST(BnText, HexInputCountsAndStops)
{
    struct {
        const char *in;
        int count;
        const char *value; /* hex of the result, when parsed */
    } const cases[] = {
        {"-0", 2, "0"},      {"12ghij", 2, "12"},
        {"", 0, nullptr},    {"g1", 0, nullptr},
        {"-", 0, nullptr},   {"-ff ", 3, "-FF"},
        {"aBcD", 4, "ABCD"}, {"123456789abcdef0123456789ABCDEF", 31, "0123456789ABCDEF0123456789ABCDEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // A null out-pointer still returns the count without building a number.
        EXPECT_EQ(BN_hex2bn(nullptr, c.in), c.count);
        BIGNUM *b = nullptr;
        EXPECT_EQ(BN_hex2bn(&b, c.in), c.count);
        if (c.value == nullptr) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(to_hex(b), c.value);
        /* A given number is overwritten, sign included. */
        ASSERT_EQ(BN_hex2bn(&b, "-77"), 3);
        ASSERT_EQ(BN_hex2bn(&b, c.in), c.count);
        EXPECT_EQ(to_hex(b), c.value);
        BN_free(b);
    }
    BIGNUM *b = nullptr;
    // A parsed negative zero must not keep its sign.
    EXPECT_EQ(BN_hex2bn(&b, "-0"), 2);
    EXPECT_FALSE(BN_is_negative(b));
    BN_free(b);
}

/* Decimal and hex forms of the same numbers (computed independently). */
TEST(BnText, DecimalAgainstHex)
{
    // Each pair is checked both ways: BN_bn2dec of the hex value, and BN_dec2bn back to hex. The
    // pairs include the values just at and below 10^19, plus 2^64 and 2^128, which cross word
    // boundaries.
    struct {
        const char *hex, *dec;
    } const cases[] = {
        {"0", "0"},
        {"8AC7230489E80000", "10000000000000000000"},
        {"8AC7230489E7FFFF", "9999999999999999999"},
        {"010000000000000000", "18446744073709551616"},
        {"0100000000000000000000000000000000", "340282366920938463463374607431768211456"},
        {"5A4653CA673768565B41F775D6947D55CF3813D1", "515377520732011331036461129765621272702107522001"},
        {"-5A4653CA673768565B41F775D6947D55CF3813D1", "-515377520732011331036461129765621272702107522001"},
        {"01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
         "68647976601306097149819007990813932172694353001433054093944634591855431833976560521225596406614545"
         "54977296311391480858037121987999716643812574028291115057151"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dec);
        Bn h = from_hex(c.hex);
        EXPECT_EQ(to_dec(h.get()), c.dec);
        BIGNUM *d = nullptr;
        // When the whole decimal string is digits, the count equals its full length.
        ASSERT_EQ(BN_dec2bn(&d, c.dec), int(std::strlen(c.dec)));
        EXPECT_EQ(to_hex(d), c.hex);
        BN_free(d);
    }
    BIGNUM *d = nullptr;
    // d is reused across these calls. "12a" stops at 'a' and counts 2, "-000" consumes 4
    // characters yet gives a non-negative zero, and "x" consumes nothing.
    EXPECT_EQ(BN_dec2bn(&d, "12a"), 2);
    EXPECT_EQ(to_dec(d), "12");
    EXPECT_EQ(BN_dec2bn(&d, "-000"), 4);
    EXPECT_FALSE(BN_is_negative(d));
    EXPECT_EQ(BN_dec2bn(&d, "x"), 0);
    BN_free(d);
}

// BN_asc2bn returns 1 or 0, not a count. A "0x" or "0X" prefix after an optional minus selects
// hex, and anything else is decimal, so "42" is 0x2A. A bare "0x" fails.
TEST(BnText, Asc2bn)
{
    struct {
        const char *in;
        int ret;
        const char *hex;
    } const cases[] = {
        {"0x1F", 1, "1F"}, {"0X1f", 1, "1F"}, {"-0x10", 1, "-10"}, {"42", 1, "2A"},
        {"-42", 1, "-2A"}, {"-0x0", 1, "0"},  {"0x", 0, nullptr},  {"zz", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        BIGNUM *b = nullptr;
        EXPECT_EQ(BN_asc2bn(&b, c.in), c.ret);
        if (c.hex != nullptr) {
            EXPECT_EQ(to_hex(b), c.hex);
        }
        BN_free(b);
    }
}

// h is reduced below d, so the quotient of the two-word dividend h:l fits in one word. Shifting d
// right by a random amount varies the divisor size, and a zero divisor is bumped to 1. The
// compiler's 128-bit BN_ULLONG supplies the reference quotient.
TEST(BnWord, DivisionMatchesWideIntegers)
{
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; i++) {
        BN_ULONG d = rng() >> (rng() % 64);
        if (d == 0)
            d = 1;
        BN_ULONG h = rng() % d, l = rng();
        BN_ULLONG n = (BN_ULLONG(h) << 64) | l;
        ASSERT_EQ(bn_div_words(h, l, d), BN_ULONG(n / d)) << h << " " << l << " " << d;

        /* A two-word number divided in place. */
        BN_ULONG words[2] = {l, rng()};
        Bn a(BN_new());
        ASSERT_TRUE(bn_set_words(a.get(), words, 2));
        BN_ULLONG v = (BN_ULLONG(words[1]) << 64) | words[0];
        ASSERT_EQ(BN_div_word(a.get(), d), BN_ULONG(v % d));
        BN_ULLONG q = v / d;
        BN_ULONG qw[2] = {BN_ULONG(q), BN_ULONG(q >> 64)};
        Bn expect(BN_new());
        ASSERT_TRUE(bn_set_words(expect.get(), qw, 2));
        ASSERT_EQ(BN_cmp(a.get(), expect.get()), 0);
    }
    // A zero divisor yields the all-ones word, and BN_div_word leaves the number unchanged.
    EXPECT_EQ(bn_div_words(1, 2, 0), ~BN_ULONG(0));
    Bn a = from_hex("1234");
    EXPECT_EQ(BN_div_word(a.get(), 0), ~BN_ULONG(0));
    EXPECT_EQ(to_hex(a.get()), "1234");
    // 0x1234 / 0x1235 has quotient 0, so a becomes zero and the whole value comes back as the
    // remainder.
    EXPECT_EQ(BN_div_word(a.get(), 0x1235), 0x1234U);
    EXPECT_TRUE(BN_is_zero(a.get()));
}

// The cases cross zero in both directions (-5 + 7 = 2, 3 - 5 = -2) and carry or borrow across
// words. For example, 2^128 - 1 + 1 grows to three words, and -(2^64 - 1) - 1 reaches -2^64, so
// the magnitude gains a word.
TEST(BnWord, AddSubCrossZeroAndCarry)
{
    struct {
        const char *start;
        bool add;
        BN_ULONG w;
        const char *result;
    } const cases[] = {
        {"-5", true, 7, "02"},
        {"-7", true, 5, "-02"},
        {"-5", true, 5, "0"},
        {"0", false, 3, "-03"},
        {"3", false, 5, "-02"},
        {"-3", false, 5, "-08"},
        {"5", false, 5, "0"},
        {"0", true, 9, "09"},
        {"7", true, 0, "07"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true, 1, "0100000000000000000000000000000000"},
        {"0100000000000000000000000000000000", false, 1, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"-FFFFFFFFFFFFFFFF", false, 1, "-010000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.add ? " + " : " - ") << c.w);
        Bn a = from_hex(c.start);
        ASSERT_TRUE(c.add ? BN_add_word(a.get(), c.w) : BN_sub_word(a.get(), c.w));
        EXPECT_EQ(to_hex(a.get()), c.result);
        // Zero results, such as -5 + 5, must never keep a negative sign.
        if (BN_is_zero(a.get())) {
            EXPECT_FALSE(BN_is_negative(a.get()));
        }
    }
}

TEST(BnWord, MultiplyGrowsAndZeroes)
{
    // Multiplying by 0x10000 shifts the value 16 bits into a third word. Multiplying by 0 must
    // normalise to zero, and the sign survives a non-zero product (-3 * 5 = -15).
    Bn a = from_hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    ASSERT_TRUE(BN_mul_word(a.get(), 0x10000));
    EXPECT_EQ(to_hex(a.get()), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0000");
    ASSERT_TRUE(BN_mul_word(a.get(), 0));
    EXPECT_TRUE(BN_is_zero(a.get()));
    Bn b = from_hex("-3");
    ASSERT_TRUE(BN_mul_word(b.get(), 5));
    EXPECT_EQ(to_dec(b.get()), "-15");
}

// BN_is_one and BN_is_word take the sign into account, while BN_abs_is_word ignores it. Setting
// the negative sign on zero has no effect. BN_get_word of 2^64, which needs two words, returns the
// all-ones word.
TEST(BnWord, SetGetAndTests)
{
    Bn a(BN_new());
    ASSERT_TRUE(BN_set_word(a.get(), 1));
    EXPECT_TRUE(BN_is_one(a.get()));
    EXPECT_TRUE(BN_is_word(a.get(), 1));
    EXPECT_TRUE(BN_is_odd(a.get()));
    BN_set_negative(a.get(), 1);
    EXPECT_FALSE(BN_is_one(a.get()));
    EXPECT_FALSE(BN_is_word(a.get(), 1));
    EXPECT_TRUE(BN_abs_is_word(a.get(), 1));
    BN_zero(a.get());
    BN_set_negative(a.get(), 1);
    EXPECT_FALSE(BN_is_negative(a.get()));
    EXPECT_TRUE(BN_is_word(a.get(), 0));
    EXPECT_EQ(BN_get_word(a.get()), 0U);
    Bn big = from_hex("10000000000000000");
    EXPECT_EQ(BN_get_word(big.get()), ~BN_ULONG(0));
    EXPECT_TRUE(BN_is_one(BN_value_one()));
}

// BN_ucmp compares magnitudes only. Here it returns 2 and -2 rather than 1 and -1, so callers
// should test just its sign. BN_cmp orders -7 below -6, and a null argument sorts above any
// number, with two nulls comparing equal.
TEST(BnCompare, MagnitudesAndSigns)
{
    Bn three_words = from_hex("100000000000000000000000000000000");
    Bn one_word = from_hex("5");
    EXPECT_EQ(BN_ucmp(three_words.get(), one_word.get()), 2);
    EXPECT_EQ(BN_ucmp(one_word.get(), three_words.get()), -2);
    Bn neg = from_hex("-6");
    EXPECT_EQ(BN_cmp(neg.get(), one_word.get()), -1);
    EXPECT_EQ(BN_ucmp(neg.get(), one_word.get()), 1);
    Bn neg_big = from_hex("-7");
    EXPECT_EQ(BN_cmp(neg_big.get(), neg.get()), -1);
    EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
    EXPECT_EQ(BN_cmp(one_word.get(), nullptr), -1);
    EXPECT_EQ(BN_cmp(nullptr, one_word.get()), 1);
}

// A secure number carries BN_BIT_SECURE in addition to the heap flag. Copying into it keeps that
// flag, and copying a number onto itself returns the destination.
TEST(BnMemory, CopyDupSwapAndFlags)
{
    Bn a = from_hex("-123456789ABCDEF0123");
    Bn s(BN_secure_new());
    EXPECT_EQ(BN_get_flags(s.get(), ~0), BN_BIT_HEAP_STRUCT | BN_BIT_SECURE);
    EXPECT_EQ(BN_get_flags(a.get(), ~0), BN_BIT_HEAP_STRUCT);
    ASSERT_EQ(BN_copy(s.get(), a.get()), s.get());
    EXPECT_EQ(BN_cmp(s.get(), a.get()), 0);
    EXPECT_EQ(BN_copy(s.get(), s.get()), s.get());

    // The duplicate of a secure number is secure as well.
    Bn d(BN_dup(s.get()));
    ASSERT_TRUE(d);
    EXPECT_EQ(BN_get_flags(d.get(), BN_BIT_SECURE), BN_BIT_SECURE);
    EXPECT_EQ(BN_cmp(d.get(), a.get()), 0);
    EXPECT_EQ(BN_dup(nullptr), nullptr);

    /* Flags are not copied; a constant-time source is copied whole. */
    Bn ct = from_hex("77");
    ASSERT_NE(bn_wexpand(ct.get(), 5), nullptr);
    BN_set_flags(ct.get(), BN_BIT_CONSTTIME);
    Bn c(BN_new());
    ASSERT_EQ(BN_copy(c.get(), ct.get()), c.get());
    EXPECT_EQ(bn_get_dmax(c.get()), 5);
    EXPECT_EQ(bn_get_top(c.get()), 1);
    EXPECT_EQ(BN_get_flags(c.get(), BN_BIT_CONSTTIME), 0);

    // BN_swap moves the constant-time flag along with the value, while each number keeps its heap
    // flag.
    BN_swap(a.get(), ct.get());
    EXPECT_EQ(to_hex(a.get()), "77");
    EXPECT_EQ(to_hex(ct.get()), "-0123456789ABCDEF0123");
    EXPECT_EQ(BN_get_flags(a.get(), ~0), BN_BIT_HEAP_STRUCT | BN_BIT_CONSTTIME);
    EXPECT_EQ(BN_get_flags(ct.get(), ~0), BN_BIT_HEAP_STRUCT);

    // BN_clear zeroes the value without freeing it. Both free functions accept null.
    BIGNUM *cleared = BN_dup(d.get());
    BN_clear(cleared);
    EXPECT_TRUE(BN_is_zero(cleared));
    BN_clear_free(cleared);
    BN_free(nullptr);
    BN_clear_free(nullptr);
}

TEST(BnMemory, BorrowedWordsAndGrowthLimit)
{
    Bn a = from_hex("ABCDEF");
    Bn alias(BN_new());
    // BN_with_flags makes alias share a's words, marked as borrowed and constant-time. Growing a
    // borrowed number is refused with a BN-library error.
    BN_with_flags(alias.get(), a.get(), BN_BIT_CONSTTIME);
    EXPECT_EQ(BN_get_flags(alias.get(), ~0), BN_BIT_HEAP_STRUCT | BN_BIT_BORROWED_WORDS | BN_BIT_CONSTTIME);
    EXPECT_EQ(BN_cmp(alias.get(), a.get()), 0);
    // Emptying the queue first makes the peeked error belong to the expansion that follows.
    ERR_clear_error();
    EXPECT_EQ(bn_wexpand(alias.get(), 8), nullptr);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_BN);
    EXPECT_EQ(last_reason(), BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);

    ERR_clear_error();
    // A request past BN_MAX_WORDS fails with BN_R_BIGNUM_TOO_LONG and leaves the existing value
    // intact.
    EXPECT_EQ(bn_wexpand(a.get(), BN_MAX_WORDS + 1), nullptr);
    EXPECT_EQ(last_reason(), BN_R_BIGNUM_TOO_LONG);
    EXPECT_EQ(to_hex(a.get()), "ABCDEF");
    ERR_clear_error();

    /* The constant one is static: never freed, never grown. */
    BIGNUM *one = const_cast<BIGNUM *>(BN_value_one());
    // The shared constant one cannot be grown; the failure queues an error, which is then cleared.
    EXPECT_EQ(bn_wexpand(one, 2), nullptr);
    ERR_clear_error();
}

/* With the secure heap on, a secure number's words live in it and leave it wiped. */
TEST(BnMemory, SecureWordsLiveInTheSecureHeap)
{
    // Inside KVD_IN_CHILD, a secure number's words come from the secure heap while a plain
    // number's words do not. Expanding to 4 words uses 4 * 8 = 32 secure bytes and keeps the
    // value. A duplicate also lands in the heap, and freeing everything returns the usage to 0.
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        BIGNUM *s = BN_secure_new();
        BIGNUM *plain = BN_new();
        ASSERT_TRUE(BN_set_word(s, 12345) && BN_set_word(plain, 1));
        EXPECT_EQ(CRYPTO_secure_allocated(bn_get_words(s)), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(bn_get_words(plain)), 0);
        ASSERT_NE(bn_wexpand(s, 4), nullptr);
        EXPECT_EQ(CRYPTO_secure_used(), 32U);
        EXPECT_EQ(BN_get_word(s), 12345U);
        BIGNUM *d = BN_dup(s);
        EXPECT_EQ(CRYPTO_secure_allocated(bn_get_words(d)), 1);
        BN_free(d);
        BN_free(s);
        BN_free(plain);
        EXPECT_EQ(CRYPTO_secure_used(), 0U);
        EXPECT_EQ(CRYPTO_secure_malloc_done(), 1);
    });
}

/* Conversions and copies that allocate fail cleanly at every allocation. */
KVD_FRESH_BODY(bn_allocation_failures)
{
    // Shelving the error state keeps errors from the injected failures out of the surrounding
    // queue; it is restored at the end.
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    KVD_CHECK(err_shelve_state(&saved) == 1);
    // Each step runs only if the one before succeeded, so a failure at any allocation skips the
    // rest. Everything allocated so far is still freed, since BN_free is handed null for steps
    // that never ran. The result is true only when the full decimal string of h comes back.
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        const unsigned char bytes[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        BIGNUM *h = nullptr, *d = nullptr;
        BIGNUM *b = BN_bin2bn(bytes, sizeof(bytes), nullptr);
        BIGNUM *s = BN_secure_new();
        int ok = b != nullptr && s != nullptr && BN_hex2bn(&h, "-123456789ABCDEF0123456789ABCDEF") > 0
                 && BN_dec2bn(&d, "123456789012345678901234567890123456789") > 0 && BN_copy(s, h) != nullptr;
        BIGNUM *dup = ok ? BN_dup(d) : nullptr;
        char *hex = dup != nullptr ? BN_bn2hex(dup) : nullptr;
        // Converts h rather than dup, so the decimal check covers a negative value.
        char *dec = hex != nullptr ? BN_bn2dec(h) : nullptr;
        ok = dec != nullptr && std::string(dec) == "-1512366075204170929049582354406559215";
        KORVID_free(dec);
        KORVID_free(hex);
        for (BIGNUM *x : {b, s, h, d, dup})
            BN_free(x);
        return ok;
    }));
    err_unshelve_state(saved);
}

// Runs the allocation-failure body by name through run_fresh and expects it to pass.
TEST(BnMemory, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("bn_allocation_failures"));
}

} // namespace
