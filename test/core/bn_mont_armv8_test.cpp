// SPDX-License-Identifier: Apache-2.0
/*
 * The AArch64 Montgomery routines against the portable word-serial one, over
 * random operands of every size the selection distinguishes. Lives in the
 * core suite so that the cross build runs it without a big-number reference
 * library.
 */
#include <gtest/gtest.h>

#if defined(__aarch64__)

#include <random>
#include <vector>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/cpucap.h"

namespace {

using Mont_fn = int (*)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                        int);

struct Operands {
    std::vector<BN_ULONG> a, b, n;
    BN_ULONG n0[2];
};

/* -n^-1 mod 2^64 for odd n by Newton steps. */
BN_ULONG neg_inverse(BN_ULONG n)
{
    BN_ULONG x = n;
    for (int i = 0; i < 5; i++)
        x *= 2 - n * x;
    return BN_ULONG(0) - x;
}

/*
 * A random odd modulus of num words and operands below it. Shape 0 draws
 * everything at random; shape 1 takes an all-ones modulus and a = b = N - 1
 * (every digit and every product at its largest); shape 2 a modulus just
 * above 2^(64 num - 1); shape 3 a random modulus with a = b = N - 1.
 */
Operands draw(std::mt19937_64 &rng, int num, int shape)
{
    Operands o;
    o.n.resize(size_t(num));
    o.a.resize(size_t(num));
    o.b.resize(size_t(num));
    for (int i = 0; i < num; i++) {
        o.n[size_t(i)] = shape == 1 ? ~BN_ULONG(0) : shape == 2 ? 0 : rng();
        o.a[size_t(i)] = rng();
        o.b[size_t(i)] = rng();
    }
    o.n[0] |= 1;
    if (shape == 2)
        o.n[size_t(num - 1)] = BN_ULONG(1) << 63;
    if (shape == 0)
        o.n[size_t(num - 1)] |= BN_ULONG(1) << 62 >> (rng() % 60);
    /* A top word below N's keeps the operand below N. */
    BN_ULONG top = o.n[size_t(num - 1)];
    o.a[size_t(num - 1)] = top == 0 ? 0 : rng() % top;
    o.b[size_t(num - 1)] = top == 0 ? 0 : rng() % top;
    if (shape == 1 || shape == 3) {
        o.a = o.n;
        o.a[0] -= 1;
        o.b = o.a;
    }
    o.n0[0] = neg_inverse(o.n[0]);
    o.n0[1] = 0;
    return o;
}

struct Routine {
    const char *name;
    Mont_fn fn;
    bool takes(int num) const { return fn == bn_mul_mont_armv8_sqr8x ? num % 8 == 0 : num % 4 == 0; }
};

const Routine routines[] = {
    {"4x", bn_mul_mont_armv8_4x},
    {"sqr8x", bn_mul_mont_armv8_sqr8x},
    {"neon", bn_mul_mont_armv8_neon},
    {"dispatch", bn_mul_mont},
};

/*
 * Each routine alone and the dispatcher (with the vector switch off and on)
 * agree with the portable loop: every size up to 80, then every multiple of
 * four up to the largest, so the vector routine meets each size the
 * dispatcher can give it.
 */
TEST(BnMontArmv8, EachRoutineMatchesPortable)
{
    std::mt19937_64 rng(20261213);
    int saved_neon = kvd_armv8_rsa_neon;
    for (int num = 1; num <= bn_mul_mont_max_words; num += num < 80 ? 1 : 4) {
        for (int shape = 0; shape < 4; shape++) {
            Operands o = draw(rng, num, shape);
            for (int square = 0; square < 2; square++) {
                const BN_ULONG *bp = square ? o.a.data() : o.b.data();
                std::vector<BN_ULONG> want(static_cast<size_t>(num)), got(want.size());
                ASSERT_EQ(bn_mul_mont_portable(want.data(), o.a.data(), bp, o.n.data(), o.n0, num), 1);
                for (const Routine &r : routines) {
                    for (int neon = 0; neon < 2; neon++) {
                        /*
                         * The switch matters to the dispatcher alone; above
                         * 80 words only the vector routine and the dispatcher
                         * that picks it run.
                         */
                        bool dispatch = r.fn == bn_mul_mont;
                        if (!dispatch && (neon == 1 || !r.takes(num)))
                            continue;
                        if (num > 80 && r.fn != bn_mul_mont_armv8_neon && !(dispatch && neon == 1))
                            continue;
                        kvd_armv8_rsa_neon = neon;
                        SCOPED_TRACE(testing::Message() << r.name << " num " << num << " shape " << shape
                                                        << " square " << square << " neon " << neon);
                        std::fill(got.begin(), got.end(), BN_ULONG(0x5a5a));
                        ASSERT_EQ(r.fn(got.data(), o.a.data(), bp, o.n.data(), o.n0, num), 1);
                        EXPECT_EQ(got, want);
                        /* The result may overwrite either operand (both when squaring). */
                        std::vector<BN_ULONG> a = o.a, b = o.b;
                        ASSERT_EQ(r.fn(a.data(), a.data(), square ? a.data() : bp, o.n.data(), o.n0, num), 1);
                        EXPECT_EQ(a, want);
                        if (square)
                            continue;
                        ASSERT_EQ(r.fn(b.data(), o.a.data(), b.data(), o.n.data(), o.n0, num), 1);
                        EXPECT_EQ(b, want);
                    }
                }
            }
        }
    }
    kvd_armv8_rsa_neon = saved_neon;
}

/* Sizes the routines are not built for are declined rather than computed wrongly. */
TEST(BnMontArmv8, DeclineSizesTheyDoNotTake)
{
    BN_ULONG w[8] = {1, 0, 0, 0, 0, 0, 0, 1};
    BN_ULONG other[8] = {1, 0, 0, 0, 0, 0, 0, 1};
    for (int num : {0, 2, 6, bn_mul_mont_max_words + 4}) {
        EXPECT_EQ(bn_mul_mont_armv8_4x(w, w, other, w, w, num), 0) << num;
        EXPECT_EQ(bn_mul_mont_armv8_neon(w, w, other, w, w, num), 0) << num;
    }
    for (int num : {0, 4, 12, bn_mul_mont_max_words + 8})
        EXPECT_EQ(bn_mul_mont_armv8_sqr8x(w, w, w, w, w, num), 0) << num;
}

} // namespace

#endif
