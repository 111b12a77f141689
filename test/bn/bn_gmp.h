// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers shared by the big-number suites: owning pointers, random operands
 * of chosen shapes, and the bridge to GMP that serves as the reference.
 */
#ifndef KORVID_TEST_BN_GMP_H
#define KORVID_TEST_BN_GMP_H

#include <gmp.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"

namespace bn_test {

struct Bn_deleter {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, Bn_deleter>;

struct Ctx_deleter {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, Ctx_deleter>;

inline Bn make()
{
    return Bn(BN_new());
}

inline Bn from_hex(const char *hex)
{
    BIGNUM *b = nullptr;
    EXPECT_GT(BN_hex2bn(&b, hex), 0) << hex;
    return Bn(b);
}

inline Bn from_dec(const char *dec)
{
    BIGNUM *b = nullptr;
    EXPECT_GT(BN_dec2bn(&b, dec), 0) << dec;
    return Bn(b);
}

inline std::string to_hex(const BIGNUM *b)
{
    char *s = BN_bn2hex(b);
    std::string r = s != nullptr ? s : "(null)";
    KORVID_free(s);
    return r;
}

/* Operand shapes that stress carries and the division estimate. */
enum class Shape { random, all_ones, top_one, sparse };

/* A number of exactly words words (top word non-zero), negative when neg. */
inline Bn random_bn(std::mt19937_64 &rng, int words, Shape shape = Shape::random, bool neg = false)
{
    Bn b = make();
    if (words == 0)
        return b;
    std::vector<BN_ULONG> w(static_cast<size_t>(words));
    for (int i = 0; i < words; i++) {
        switch (shape) {
        case Shape::random:
            w[i] = rng();
            break;
        case Shape::all_ones:
            w[i] = ~BN_ULONG(0);
            break;
        case Shape::top_one:
            w[i] = i == words - 1 ? 1 : rng();
            break;
        case Shape::sparse:
            w[i] = (rng() % 3 == 0) ? BN_ULONG(1) << (rng() % 64) : 0;
            break;
        }
    }
    if (w[words - 1] == 0)
        w[words - 1] = 1;
    EXPECT_TRUE(bn_set_words(b.get(), w.data(), words));
    BN_set_negative(b.get(), neg);
    return b;
}

/*
 * Operands that trip estimate-and-correct arithmetic: runs of all-one and
 * all-zero words, and 2^k plus or minus a small value. Never zero.
 */
inline Bn structured_bn(std::mt19937_64 &rng, int words)
{
    Bn b = make();
    if (rng() % 2 == 0) {
        std::vector<BN_ULONG> w(static_cast<size_t>(words));
        for (int i = 0; i < words;) {
            BN_ULONG fill = rng() % 2 == 0 ? ~BN_ULONG(0) : 0;
            for (int run = 1 + int(rng() % 4); run > 0 && i < words; run--)
                w[i++] = fill;
        }
        if (rng() % 2 == 0)
            w[0] ^= rng() % 8;
        if (w[words - 1] == 0)
            w[words - 1] = ~BN_ULONG(0) >> (rng() % 64);
        EXPECT_TRUE(bn_set_words(b.get(), w.data(), words));
    } else {
        int k = 64 * (words - 1) + int(rng() % 64);
        EXPECT_TRUE(BN_set_bit(b.get(), k));
        BN_ULONG small = rng() % 4;
        EXPECT_TRUE(rng() % 2 == 0 || k < 2 ? BN_add_word(b.get(), small) : BN_sub_word(b.get(), small));
    }
    return b;
}

/* GMP value holder. */
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const BIGNUM *b)
    {
        mpz_init(v);
        set(b);
    }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
    void set(const BIGNUM *b)
    {
        std::string h = to_hex(b);
        ASSERT_EQ(mpz_set_str(v, h.c_str(), 16), 0) << h;
    }
    std::string hex() const
    {
        char *s = mpz_get_str(nullptr, 16, v);
        std::string r(s);
        void (*freefunc)(void *, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, r.size() + 1);
        return r;
    }
};

/* Value of b in the form GMP prints (lower-case hex, no leading zeros). */
inline std::string gmp_form(const BIGNUM *b)
{
    Mpz m(b);
    return m.hex();
}

/* Equal values, and b obeys the normalisation invariants. */
inline ::testing::AssertionResult same(const BIGNUM *b, const Mpz &want)
{
    int top = bn_get_top(b);
    if (top > 0 && bn_get_words(b)[top - 1] == 0)
        return ::testing::AssertionFailure() << "leading zero word";
    if (top == 0 && BN_is_negative(b))
        return ::testing::AssertionFailure() << "negative zero";
    std::string got = gmp_form(b), exp = want.hex();
    if (got != exp)
        return ::testing::AssertionFailure() << "got " << got << " want " << exp;
    return ::testing::AssertionSuccess();
}

} // namespace bn_test

#endif
