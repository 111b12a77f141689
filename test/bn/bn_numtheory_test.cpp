// SPDX-License-Identifier: Apache-2.0
/*
 * Greatest common divisors, modular inverses (constant-time, binary and
 * Euclid paths), square roots modulo primes of every 2-adic shape, and the
 * Kronecker symbol, against GMP.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <korvid/bn.h>
#include <korvid/err.h>

#include "bn_gmp.h"

namespace {

using namespace bn_test;

// Peeks at the most recent queued error and returns its reason code without removing it. The error
// stays queued, so tests call ERR_clear_error after the checks they care about. Otherwise an older
// reason could still be the last one when a later call fails without pushing its own.
int last_reason()
{
    return ERR_GET_REASON(ERR_peek_last_error());
}

// The fixed seed makes every operand reproducible from run to run, so a failure printed with its
// hex operands can be replayed. Each test gets its own fresh context.
class BnNumTheory : public ::testing::Test {
protected:
    std::mt19937_64 rng{0x6763646b726eULL};
    Ctx ctx{BN_CTX_new()};
};

TEST_F(BnNumTheory, GcdMatchesGmp)
{
    // These are word counts passed to random_bn. They include 0, so gcd with a zero operand on
    // either side is covered, and they go up to multi-word lengths.
    const int sizes[] = {0, 1, 2, 5, 17, 33};
    for (int na : sizes) {
        for (int nb : sizes) {
            for (int k = 0; k < 3; k++) {
                // k chooses the shapes. k == 0 gives a random pair that gets a shared factor
                // below, k == 1 gives a sparse a, and k == 2 pairs an all-ones b with the last
                // flag set on a.
                Bn a = random_bn(rng, na, k == 1 ? Shape::sparse : Shape::random, k == 2);
                Bn b = random_bn(rng, nb, k == 2 ? Shape::all_ones : Shape::random, false);
                if (k == 0 && na > 0 && nb > 0) {
                    /* A shared factor with a power of two in it. */
                    Bn f = random_bn(rng, 1), s = make();
                    // s = f * 2^70, and both operands are multiplied by it. Their gcd then holds
                    // at least 70 factors of two, a run of zero low bits longer than one 64-bit
                    // word.
                    ASSERT_TRUE(BN_lshift(s.get(), f.get(), 70));
                    ASSERT_TRUE(BN_mul(a.get(), a.get(), s.get(), ctx.get())
                                && BN_mul(b.get(), b.get(), s.get(), ctx.get()));
                }
                // GMP's gcd is never negative, so comparing against it also checks the sign of the
                // result.
                Mpz ma(a.get()), mb(b.get()), want;
                mpz_gcd(want.v, ma.v, mb.v);
                Bn r = make();
                ASSERT_TRUE(BN_gcd(r.get(), a.get(), b.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want)) << to_hex(a.get()) << " " << to_hex(b.get());
            }
        }
    }
    // For gcd(-12, 18) the expected result is 6, so a negative input sign is dropped. gcd(0, 0) is
    // 0, and gcd(-12, 0) is the magnitude 12, written "0C" in hex.
    Bn m12 = from_dec("-12"), n18 = from_dec("18"), zero = make(), r = make();
    ASSERT_TRUE(BN_gcd(r.get(), m12.get(), n18.get(), ctx.get()));
    EXPECT_EQ(to_hex(r.get()), "06");
    ASSERT_TRUE(BN_gcd(r.get(), zero.get(), zero.get(), ctx.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
    ASSERT_TRUE(BN_gcd(r.get(), m12.get(), zero.get(), ctx.get()));
    EXPECT_EQ(to_hex(r.get()), "0C");
}

/* Every inverse path (constant-time odd and even moduli, binary, Euclid) against mpz_invert. */
TEST_F(BnNumTheory, InverseMatchesGmp)
{
    // These are modulus lengths in words. Each length is tried once with an odd modulus and once
    // with an even one.
    for (int nn : {1, 2, 5, 17, 32, 40}) {
        for (bool odd : {true, false}) {
            Bn n = random_bn(rng, nn);
            BN_ULONG *w = bn_get_words(n.get());
            // Setting or clearing bit 0 fixes the parity. With an even modulus every even a shares
            // the factor 2 and must be refused.
            w[0] = odd ? (w[0] | 1) : (w[0] & ~BN_ULONG(1));
            Mpz mn(n.get());
            for (int k = 0; k < 8; k++) {
                // For k < 2 the operand has the modulus's length. From k = 2 on it is one word
                // longer, so the inverse code also has to reduce it first.
                Bn a = random_bn(rng, k < 2 ? nn : nn + 1, Shape::random, k == 3);
                if (k == 5) {
                    // n - 1 is always its own inverse: (n - 1)^2 = n^2 - 2n + 1, which is 1 mod n.
                    ASSERT_TRUE(BN_copy(a.get(), n.get()) && BN_sub_word(a.get(), 1));
                }
                /* n + 1 (its own inverse, 1) and a short exponent-like value. */
                if (k == 6) {
                    ASSERT_TRUE(BN_copy(a.get(), n.get()) && BN_add_word(a.get(), 1));
                }
                if (k == 7) {
                    ASSERT_TRUE(BN_set_word(a.get(), 65537));
                }
                Mpz ma(a.get()), want;
                // mpz_invert returns 0 when no inverse exists, so GMP alone decides which outcome
                // each call below must give.
                bool invertible = mpz_invert(want.v, ma.v, mn.v) != 0;
                for (bool ct : {false, true}) {
                    SCOPED_TRACE(testing::Message() << nn << " words, odd " << odd << ", ct " << ct);
                    // Each pass works on its own duplicate, so the constant-time flag set in the
                    // second pass never touches a or carries over.
                    Bn ca(BN_dup(a.get()));
                    if (ct)
                        BN_set_flags(ca.get(), BN_BIT_CONSTTIME);
                    Bn r = make();
                    // When the caller supplies r, success must return that same pointer rather
                    // than a new allocation.
                    BIGNUM *got = BN_mod_inverse(r.get(), ca.get(), n.get(), ctx.get());
                    if (invertible) {
                        ASSERT_EQ(got, r.get());
                        EXPECT_TRUE(same(r.get(), want));
                    } else {
                        EXPECT_EQ(got, nullptr);
                        EXPECT_EQ(last_reason(), BN_R_NO_INVERSE);
                        // The queue is cleared after each refusal, so the next NO_INVERSE check
                        // reads a reason pushed by its own call.
                        ERR_clear_error();
                    }
                }
            }
        }
    }
}

TEST_F(BnNumTheory, InverseEdgeCases)
{
    Bn two = from_dec("2"), four = from_dec("4"), three = from_dec("3"), one = from_dec("1"), zero = make();
    // 2 mod 4 has gcd 2, so it has no inverse. Moduli 1 and 0 are refused with the same reason.
    EXPECT_EQ(BN_mod_inverse(nullptr, two.get(), four.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_NO_INVERSE);
    EXPECT_EQ(BN_mod_inverse(nullptr, three.get(), one.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_NO_INVERSE);
    EXPECT_EQ(BN_mod_inverse(nullptr, three.get(), zero.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_NO_INVERSE);
    ERR_clear_error();
    /* A negative modulus acts as its magnitude; a null context is made internally. */
    Bn m7 = from_dec("-7");
    // 3 * 5 = 15 = 2 * 7 + 1, so the inverse of 3 modulo 7 is 5. The result is allocated by the
    // library because the output argument is null.
    Bn r(BN_mod_inverse(nullptr, three.get(), m7.get(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(to_hex(r.get()), "05");
}

/* Primes with p - 1 = 2^e q for e = 1, 2 and larger, each root squared back by GMP. */
TEST_F(BnNumTheory, ModSqrtMatchesGmp)
{
    const char *primes[] = {
        "7",
        "13",
        "17",
        "97",
        "257",
        "10001",
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",                                 /* 2^127 - 1, e = 1 */
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED", /* 2^255 - 19, e = 2 */
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",         /* P-224 prime, e = 96 */
    };
    for (const char *ph : primes) {
        Bn p = from_hex(ph);
        Mpz mp(p.get());
        for (int k = 0; k < 12; k++) {
            // The operand is one word longer than p, so it usually exceeds p and has to be
            // reduced. The last flag varies with k.
            Bn a = random_bn(rng, bn_get_top(p.get()) + 1, Shape::random, k % 3 == 0);
            Mpz ma(a.get()), red;
            mpz_mod(red.v, ma.v, mp.v);
            // mpz_legendre gives -1 for a non-residue, 0 for a multiple of p and 1 for a residue.
            // Counting 0 as a square means such inputs must return the root 0.
            bool square = mpz_legendre(red.v, mp.v) >= 0;
            Bn r(BN_mod_sqrt(nullptr, a.get(), p.get(), ctx.get()));
            if (!square) {
                EXPECT_FALSE(r) << ph;
                EXPECT_EQ(last_reason(), BN_R_NOT_A_SQUARE);
                ERR_clear_error();
                continue;
            }
            ASSERT_TRUE(r) << ph << " " << to_hex(a.get());
            Mpz mr(r.get()), sq;
            // The root must lie in [0, p). Either of the two roots is accepted, so only its square
            // is compared.
            EXPECT_LT(mpz_cmp(mr.v, mp.v), 0);
            EXPECT_GE(mpz_sgn(mr.v), 0);
            mpz_powm_ui(sq.v, mr.v, 2, mp.v);
            EXPECT_EQ(mpz_cmp(sq.v, red.v), 0) << ph << " " << to_hex(a.get());
        }
    }
}

TEST_F(BnNumTheory, ModSqrtEdgeCases)
{
    Bn seven = from_dec("7"), two = from_dec("2"), three = from_dec("3");
    // 3^2 = 9 and 4^2 = 16 are both 2 mod 7, so either root passes.
    Bn r(BN_mod_sqrt(nullptr, two.get(), seven.get(), ctx.get()));
    ASSERT_TRUE(r);
    EXPECT_TRUE(BN_is_word(r.get(), 3) || BN_is_word(r.get(), 4));
    // The nonzero squares mod 7 are 1, 2 and 4, so 3 has no root.
    EXPECT_EQ(BN_mod_sqrt(nullptr, three.get(), seven.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_NOT_A_SQUARE);
    /* Even moduli other than 2, and 1, are refused; modulo 2 the root is a mod 2. */
    Bn eight = from_dec("8"), one = from_dec("1"), five = from_dec("5");
    EXPECT_EQ(BN_mod_sqrt(nullptr, two.get(), eight.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_P_IS_NOT_PRIME);
    EXPECT_EQ(BN_mod_sqrt(nullptr, two.get(), one.get(), ctx.get()), nullptr);
    EXPECT_EQ(last_reason(), BN_R_P_IS_NOT_PRIME);
    ERR_clear_error();
    // 5 mod 2 = 1, and the root of 1 is 1.
    Bn m2(BN_mod_sqrt(nullptr, five.get(), two.get(), ctx.get()));
    ASSERT_TRUE(m2);
    EXPECT_TRUE(BN_is_one(m2.get()));
    /* A multiple of p has root 0. */
    Bn z(BN_mod_sqrt(nullptr, seven.get(), seven.get(), ctx.get()));
    ASSERT_TRUE(z);
    EXPECT_TRUE(BN_is_zero(z.get()));
    /* A composite of the Tonelli-Shanks shape (17 * 41 = 697 = 2^3 * 87 + 1) is found out. */
    Bn comp = from_dec("697");
    // Either outcome is allowed: a root that really squares to 2 mod 697, or a refusal with one of
    // the two listed reasons.
    BIGNUM *root = BN_mod_sqrt(nullptr, two.get(), comp.get(), ctx.get());
    if (root != nullptr) {
        /* Any answer given must still square back. */
        Mpz mr(root), mc(comp.get()), sq;
        mpz_powm_ui(sq.v, mr.v, 2, mc.v);
        EXPECT_EQ(mpz_cmp_ui(sq.v, 2), 0);
        BN_free(root);
    } else {
        int reason = last_reason();
        EXPECT_TRUE(reason == BN_R_P_IS_NOT_PRIME || reason == BN_R_NOT_A_SQUARE) << reason;
    }
    ERR_clear_error();
}

TEST_F(BnNumTheory, KroneckerMatchesGmp)
{
    for (int na : {0, 1, 2, 5}) {
        for (int nb : {0, 1, 2, 5}) {
            for (int k = 0; k < 8; k++) {
                // The bits of k choose the shapes: bit 0 makes a sparse, and bits 1 and 2 set the
                // last flag for a and b.
                Bn a = random_bn(rng, na, k & 1 ? Shape::sparse : Shape::random, (k & 2) != 0);
                Bn b = random_bn(rng, nb, Shape::random, (k & 4) != 0);
                // For k == 7 b is shifted left by 3, which makes any nonzero b a multiple of 8.
                // This exercises the factors of two taken out of the denominator.
                if (k == 7 && nb > 0) {
                    ASSERT_TRUE(BN_lshift(b.get(), b.get(), 3));
                }
                Mpz ma(a.get()), mb(b.get());
                EXPECT_EQ(BN_kronecker(a.get(), b.get(), ctx.get()), mpz_kronecker(ma.v, mb.v))
                    << to_hex(a.get()) << " " << to_hex(b.get());
            }
        }
    }
    // Every signed pair in [-20, 20] is checked. This covers zero and negative operands, the sign
    // rules for negative b and even/odd combinations.
    for (long x = -20; x <= 20; x++) {
        for (long y = -20; y <= 20; y++) {
            Bn a = make(), b = make();
            // BN_set_word takes an unsigned word, so the magnitude is set first and the sign is
            // applied afterwards.
            ASSERT_TRUE(BN_set_word(a.get(), BN_ULONG(x < 0 ? -x : x))
                        && BN_set_word(b.get(), BN_ULONG(y < 0 ? -y : y)));
            BN_set_negative(a.get(), x < 0);
            BN_set_negative(b.get(), y < 0);
            Mpz ma(a.get()), mb(b.get());
            EXPECT_EQ(BN_kronecker(a.get(), b.get(), ctx.get()), mpz_kronecker(ma.v, mb.v)) << x << " " << y;
        }
    }
}

} // namespace
