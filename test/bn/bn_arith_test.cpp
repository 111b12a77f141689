// SPDX-License-Identifier: Apache-2.0
/*
 * Arithmetic against GMP: addition, subtraction, multiplication (across the
 * Comba and Karatsuba boundaries and for uneven lengths), squaring, division
 * (including divisors whose top word is 1 or all ones), shifts and one-word
 * operations, with zero and negative operands and aliased outputs. Also the
 * scratch-context frames and the text, MPI and printing conversions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/bio.h>
#include <korvid/bn.h>
#include <korvid/err.h>

#include "bn_gmp.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using namespace bn_test;

// Operand lengths in words. 0 gives zero, and the list sits on both sides of most powers of two up
// to 128 words, so the multiplication and division code meets lengths just below, at and above
// each one.
const int sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65, 128, 129};
// Four shapes, indexed modulo 4 by for_pairs and by KaratsubaLengthsMatchGmp, so the array must
// keep four entries.
const Shape shapes[] = {Shape::random, Shape::all_ones, Shape::top_one, Shape::sparse};

// Peeks rather than pops, so the reason stays queued until a later ERR_clear_error.
int last_reason()
{
    return ERR_GET_REASON(ERR_peek_last_error());
}

struct Operands {
    Bn a, b;
    bool aneg, bneg;
};

// gtest builds a new fixture for each TEST_F, so every test starts from the same seed and gets its
// own BN_CTX.
class BnArith : public ::testing::Test {
protected:
    std::mt19937_64 rng{0x6b6f72766964ULL};
    Ctx ctx{BN_CTX_new()};

    /* Every size pair with every shape and sign combination picked in turn. */
    template <class F>
    void for_pairs(F f)
    {
        // k numbers the size pairs, 22 × 22 = 484 in all, and picks everything else: a's shape
        // from k mod 4, b's from k / 4 mod 4, a's sign from bit 0 and b's from bit 1. For example,
        // k = 6 gives a as top_one and positive, and b as all_ones and negative.
        int k = 0;
        for (int na : sizes) {
            for (int nb : sizes) {
                Shape sa = shapes[k % 4], sb = shapes[(k / 4) % 4];
                bool aneg = (k & 1) != 0, bneg = (k & 2) != 0;
                k++;
                Bn a = random_bn(rng, na, sa, aneg), b = random_bn(rng, nb, sb, bneg);
                // Both operands are attached in hex to any failure inside f, since they are
                // random.
                SCOPED_TRACE(testing::Message() << "sizes " << na << "x" << nb << " a=" << to_hex(a.get())
                                                << " b=" << to_hex(b.get()));
                f(a.get(), b.get());
            }
        }
    }
};

TEST_F(BnArith, AddSubMatchGmp)
{
    for_pairs([&](BIGNUM *a, BIGNUM *b) {
        Mpz ma(a), mb(b), want;
        Bn r = make();
        mpz_add(want.v, ma.v, mb.v);
        ASSERT_TRUE(BN_add(r.get(), a, b));
        EXPECT_TRUE(same(r.get(), want));
        mpz_sub(want.v, ma.v, mb.v);
        ASSERT_TRUE(BN_sub(r.get(), a, b));
        EXPECT_TRUE(same(r.get(), want));
        /* Unsigned forms work on magnitudes. */
        Mpz aa, ab;
        // BN_uadd and BN_usub ignore signs, so GMP works on the absolute values.
        mpz_abs(aa.v, ma.v);
        mpz_abs(ab.v, mb.v);
        mpz_add(want.v, aa.v, ab.v);
        ASSERT_TRUE(BN_uadd(r.get(), a, b));
        EXPECT_TRUE(same(r.get(), want));
        // BN_usub is only called when |a| ≥ |b|, matching the non-negative difference GMP gives
        // here.
        if (BN_ucmp(a, b) >= 0) {
            mpz_sub(want.v, aa.v, ab.v);
            ASSERT_TRUE(BN_usub(r.get(), a, b));
            EXPECT_TRUE(same(r.get(), want));
        }
        /* Output aliasing the first input. */
        Bn c(BN_dup(a));
        // want is recomputed as a - b because the unsigned steps overwrote it; c is then both
        // output and first input.
        mpz_sub(want.v, ma.v, mb.v);
        ASSERT_TRUE(BN_sub(c.get(), c.get(), b));
        EXPECT_TRUE(same(c.get(), want));
    });
}

TEST_F(BnArith, MulSqrMatchGmp)
{
    for_pairs([&](BIGNUM *a, BIGNUM *b) {
        Mpz ma(a), mb(b), want;
        Bn r = make();
        mpz_mul(want.v, ma.v, mb.v);
        ASSERT_TRUE(BN_mul(r.get(), a, b, ctx.get()));
        EXPECT_TRUE(same(r.get(), want));
        Bn c(BN_dup(b));
        // Output over the second input this time.
        ASSERT_TRUE(BN_mul(c.get(), a, c.get(), ctx.get()));
        EXPECT_TRUE(same(c.get(), want));

        mpz_mul(want.v, ma.v, ma.v);
        ASSERT_TRUE(BN_sqr(r.get(), a, ctx.get()));
        EXPECT_TRUE(same(r.get(), want));
        // BN_mul with the same operand twice must agree with BN_sqr's result.
        ASSERT_TRUE(BN_mul(r.get(), a, a, ctx.get()));
        EXPECT_TRUE(same(r.get(), want));
    });
}

/* Karatsuba at many lengths, each with its neighbour, on long operands. */
TEST_F(BnArith, KaratsubaLengthsMatchGmp)
{
    // Every length from 16 to 70 words, then steps of 37: 107, 144, 181, 218 and 255.
    for (int n = 16; n <= 260; n += (n < 70 ? 1 : 37)) {
        // b is one word shorter, equal, or one word longer, covering uneven lengths.
        for (int d = -1; d <= 1; d++) {
            for (Shape s : shapes) {
                // b takes the shape at the Shape's integer value plus one, modulo 4, and is always
                // negative.
                Bn a = random_bn(rng, n, s), b = random_bn(rng, n + d, shapes[(int(s) + 1) % 4], true);
                Mpz ma(a.get()), mb(b.get()), want;
                mpz_mul(want.v, ma.v, mb.v);
                Bn r = make();
                ASSERT_TRUE(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want)) << n << " " << d;
                mpz_mul(want.v, ma.v, ma.v);
                ASSERT_TRUE(BN_sqr(r.get(), a.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want)) << n;
            }
        }
    }
}

TEST_F(BnArith, DivMatchesGmp)
{
    for_pairs([&](BIGNUM *a, BIGNUM *b) {
        // Zero divisors are skipped here; the error path is checked in DivErrorsAndSigns.
        if (BN_is_zero(b))
            return;
        Mpz ma(a), mb(b), q, r;
        // mpz_tdiv_qr truncates the quotient toward zero and gives the remainder the dividend's
        // sign, which BN_div must match; e.g. -7 / 2 is -3 remainder -1.
        mpz_tdiv_qr(q.v, r.v, ma.v, mb.v);
        Bn dv = make(), rm = make();
        ASSERT_TRUE(BN_div(dv.get(), rm.get(), a, b, ctx.get()));
        EXPECT_TRUE(same(dv.get(), q));
        EXPECT_TRUE(same(rm.get(), r));
        /* Outputs may be the inputs, or absent. */
        Bn x(BN_dup(a)), y(BN_dup(b));
        // Quotient written over the dividend and remainder over the divisor in one call.
        ASSERT_TRUE(BN_div(x.get(), y.get(), x.get(), y.get(), ctx.get()));
        EXPECT_TRUE(same(x.get(), q));
        EXPECT_TRUE(same(y.get(), r));
        // Either output may be nullptr, leaving only the other computed.
        ASSERT_TRUE(BN_div(nullptr, rm.get(), a, b, ctx.get()));
        EXPECT_TRUE(same(rm.get(), r));
        ASSERT_TRUE(BN_div(dv.get(), nullptr, a, b, ctx.get()));
        EXPECT_TRUE(same(dv.get(), q));
    });
}

/* Quotient words where the two-word estimate is off: remainders near the divisor. */
TEST_F(BnArith, DivEstimateCorrections)
{
    // Each divisor length and shape is tried with quotients of 1, 2 and 5 all-ones words.
    for (int dn : {1, 2, 3, 8, 17}) {
        for (Shape s : shapes) {
            Bn d = random_bn(rng, dn, s);
            for (int qn : {1, 2, 5}) {
                /* m = d * q + (d - 1) and m = d * q - 1 with q made of all-ones words. */
                Bn q = random_bn(rng, qn, Shape::all_ones), m = make(), t = make();
                // m = d * q exactly; t is rebuilt from it on each adj round.
                ASSERT_TRUE(BN_mul(m.get(), d.get(), q.get(), ctx.get()));
                for (int adj = 0; adj < 2; adj++) {
                    ASSERT_TRUE(BN_copy(t.get(), m.get()));
                    // adj 0 gives d*q + d - 1, and adj 1 gives d*q - 1 = d*(q - 1) + d - 1, so
                    // both leave the largest remainder, d - 1. For example, d = 5 and q = 3 give
                    // 19 = 5*3 + 4 and 14 = 5*2 + 4.
                    if (adj == 0)
                        ASSERT_TRUE(BN_add(t.get(), t.get(), d.get()) && BN_sub_word(t.get(), 1));
                    else
                        ASSERT_TRUE(BN_sub_word(t.get(), 1));
                    Mpz mt(t.get()), md(d.get()), wq, wr;
                    mpz_tdiv_qr(wq.v, wr.v, mt.v, md.v);
                    Bn dv = make(), rm = make();
                    ASSERT_TRUE(BN_div(dv.get(), rm.get(), t.get(), d.get(), ctx.get()));
                    EXPECT_TRUE(same(dv.get(), wq));
                    EXPECT_TRUE(same(rm.get(), wr));
                }
            }
        }
    }
}

TEST_F(BnArith, DivErrorsAndSigns)
{
    // Truncating division of -7 by 2; to_hex pads to whole bytes, hence -03 and -01.
    Bn m = from_hex("-7"), d = from_hex("2"), q = make(), r = make(), zero = make();
    ASSERT_TRUE(BN_div(q.get(), r.get(), m.get(), d.get(), ctx.get()));
    EXPECT_EQ(to_hex(q.get()), "-03");
    EXPECT_EQ(to_hex(r.get()), "-01");
    // A zero divisor fails and queues DIV_BY_ZERO as its reason.
    EXPECT_FALSE(BN_div(q.get(), r.get(), m.get(), zero.get(), ctx.get()));
    EXPECT_EQ(last_reason(), BN_R_DIV_BY_ZERO);
    ERR_clear_error();
    /* A divisor that counts a leading zero word is refused. */
    BN_ULONG words[2] = {5, 0};
    BIGNUM *raw = BN_new();
    // raw holds the value 5 with room for two words, and its second word is zeroed by hand.
    ASSERT_TRUE(bn_set_words(raw, words, 1) && bn_wexpand(raw, 2));
    bn_get_words(raw)[1] = 0;
    BIGNUM fixed_top;
    // Zeroed first so nothing in it is indeterminate before BN_with_flags fills it from raw. It is
    // never freed itself; only raw is, at the end.
    std::memset(&fixed_top, 0, sizeof(fixed_top));
    BN_with_flags(&fixed_top, raw, 0);
    // Claiming two words makes the top word zero, which BN_div rejects with NOT_INITIALIZED.
    fixed_top.top = 2;
    EXPECT_FALSE(BN_div(q.get(), r.get(), m.get(), &fixed_top, ctx.get()));
    EXPECT_EQ(last_reason(), BN_R_NOT_INITIALIZED);
    ERR_clear_error();
    BN_free(raw);
}

TEST_F(BnArith, ShiftsMatchGmp)
{
    for (int n : sizes) {
        for (bool neg : {false, true}) {
            Bn a = random_bn(rng, n, Shape::random, neg);
            Mpz ma(a.get()), want;
            // Shift counts at and around one and two 64-bit words, plus exactly the operand's
            // width in bits (64 * n) and 3 past it, where a right shift leaves zero.
            for (int s : {0, 1, 5, 63, 64, 65, 127, 128, 200, 64 * n, 64 * n + 3}) {
                Bn r = make();
                mpz_mul_2exp(want.v, ma.v, mp_bitcnt_t(s));
                ASSERT_TRUE(BN_lshift(r.get(), a.get(), s));
                EXPECT_TRUE(same(r.get(), want)) << s;
                // mpz_tdiv_q_2exp truncates toward zero, so negative values shifted right keep a
                // sign-magnitude result rather than a floor.
                mpz_tdiv_q_2exp(want.v, ma.v, mp_bitcnt_t(s));
                ASSERT_TRUE(BN_rshift(r.get(), a.get(), s));
                EXPECT_TRUE(same(r.get(), want)) << s;
                Bn c(BN_dup(a.get()));
                // An in-place right shift must equal the out-of-place result.
                ASSERT_TRUE(BN_rshift(c.get(), c.get(), s));
                EXPECT_TRUE(same(c.get(), want)) << s;
                // A left shift by s into c, then in place by 3 more, must total s + 3.
                ASSERT_TRUE(BN_lshift(c.get(), a.get(), s) && BN_lshift(c.get(), c.get(), 3));
                mpz_mul_2exp(want.v, ma.v, mp_bitcnt_t(s + 3));
                EXPECT_TRUE(same(c.get(), want)) << s;
            }
            Bn r = make();
            mpz_mul_2exp(want.v, ma.v, 1);
            ASSERT_TRUE(BN_lshift1(r.get(), a.get()));
            EXPECT_TRUE(same(r.get(), want));
            mpz_tdiv_q_2exp(want.v, ma.v, 1);
            ASSERT_TRUE(BN_rshift1(r.get(), a.get()));
            EXPECT_TRUE(same(r.get(), want));
        }
    }
    Bn m3 = from_hex("-3"), r = make();
    // -3 >> 1 is -1, not -2: shifts act on the magnitude and keep the sign.
    ASSERT_TRUE(BN_rshift1(r.get(), m3.get()));
    EXPECT_EQ(to_hex(r.get()), "-01");
    // Negative counts fail in both directions with INVALID_SHIFT.
    EXPECT_FALSE(BN_lshift(r.get(), m3.get(), -1));
    EXPECT_EQ(last_reason(), BN_R_INVALID_SHIFT);
    EXPECT_FALSE(BN_rshift(r.get(), m3.get(), -1));
    EXPECT_EQ(last_reason(), BN_R_INVALID_SHIFT);
    ERR_clear_error();
}

TEST_F(BnArith, WordOperationsMatchGmp)
{
    const BN_ULONG ws[] = {
        1, 2, 3, 10, 0xFFFFFFFFu, 0x100000000u, 0x100000001u, 0x8AC7230489E80000u, ~BN_ULONG(0)};
    for (int n : {0, 1, 2, 5, 17}) {
        for (bool neg : {false, true}) {
            Bn a = random_bn(rng, n, Shape::random, neg);
            Mpz ma(a.get()), want, aa;
            mpz_abs(aa.v, ma.v);
            for (BN_ULONG w : ws) {
                Mpz mw;
                mpz_set_ui(mw.v, w);
                // Remainders from BN_mod_word and BN_div_word are compared with |a| mod w: the
                // returned word carries no sign, even for negative a.
                EXPECT_EQ(BN_mod_word(a.get(), w), mpz_tdiv_ui(aa.v, w)) << w;
                Bn c(BN_dup(a.get()));
                BN_ULONG rem = BN_div_word(c.get(), w);
                EXPECT_EQ(rem, mpz_tdiv_ui(aa.v, w));
                // The quotient left in c keeps a's sign and truncates toward zero, matching
                // mpz_tdiv_q.
                mpz_tdiv_q(want.v, ma.v, mw.v);
                EXPECT_TRUE(same(c.get(), want));
                ASSERT_TRUE(BN_copy(c.get(), a.get()) && BN_mul_word(c.get(), w));
                mpz_mul(want.v, ma.v, mw.v);
                EXPECT_TRUE(same(c.get(), want));
                ASSERT_TRUE(BN_copy(c.get(), a.get()) && BN_add_word(c.get(), w));
                mpz_add(want.v, ma.v, mw.v);
                EXPECT_TRUE(same(c.get(), want));
                ASSERT_TRUE(BN_copy(c.get(), a.get()) && BN_sub_word(c.get(), w));
                mpz_sub(want.v, ma.v, mw.v);
                EXPECT_TRUE(same(c.get(), want));
            }
            // A zero word divisor makes both calls return the all-ones word instead of a
            // remainder.
            EXPECT_EQ(BN_mod_word(a.get(), 0), ~BN_ULONG(0));
            EXPECT_EQ(BN_div_word(a.get(), 0), ~BN_ULONG(0));
        }
    }
}

TEST_F(BnArith, Comparisons)
{
    Bn a = random_bn(rng, 3), b = random_bn(rng, 1), na = random_bn(rng, 3, Shape::random, true);
    // Comparing magnitudes of 3 words against 1 word is expected to give exactly 2 and -2, not
    // just their signs; BN_cmp gives -1 for a negative against a positive.
    EXPECT_EQ(BN_ucmp(a.get(), b.get()), 2);
    EXPECT_EQ(BN_ucmp(b.get(), a.get()), -2);
    EXPECT_EQ(BN_cmp(na.get(), b.get()), -1);
    // nullptr compares equal to nullptr, and a non-null value sorts before nullptr: -1 with it
    // first, 1 with it second.
    EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
    EXPECT_EQ(BN_cmp(a.get(), nullptr), -1);
    EXPECT_EQ(BN_cmp(nullptr, a.get()), 1);
    BN_ULONG x[3] = {1, 2, 3}, y[4] = {1, 2, 3, 0}, z[4] = {1, 2, 3, 1};
    // Each call compares 3 common words. A negative last argument gives the second array the extra
    // word and a positive one the first, so y's zero keeps equality while z's 1 decides the order.
    EXPECT_EQ(bn_cmp_words(x, y, 3), 0);
    EXPECT_EQ(bn_cmp_part_words(x, y, 3, -1), 0);
    EXPECT_EQ(bn_cmp_part_words(x, z, 3, -1), -1);
    EXPECT_EQ(bn_cmp_part_words(z, x, 3, 1), 1);
}

TEST_F(BnArith, BitsAndMasks)
{
    Bn a = make();
    // Setting bit 200 grows the value to 201 bits.
    ASSERT_TRUE(BN_set_bit(a.get(), 200));
    EXPECT_EQ(BN_num_bits(a.get()), 201);
    EXPECT_TRUE(BN_is_bit_set(a.get(), 200));
    EXPECT_FALSE(BN_is_bit_set(a.get(), 199));
    // Bits past the top and negative indices read as clear, and setting bit -1 fails.
    EXPECT_FALSE(BN_is_bit_set(a.get(), 500));
    EXPECT_FALSE(BN_is_bit_set(a.get(), -1));
    EXPECT_FALSE(BN_set_bit(a.get(), -1));
    ASSERT_TRUE(BN_set_bit(a.get(), 3));
    ASSERT_TRUE(BN_clear_bit(a.get(), 200));
    EXPECT_EQ(to_hex(a.get()), "08"); /* normalised after the top word emptied */
    // After the clear the value fits in one word, so clearing bit 64 is out of range and fails.
    EXPECT_FALSE(BN_clear_bit(a.get(), 64));
    Bn m = from_hex("FFFFFFFFFFFFFFFFFFFF");
    // The 80-bit all-ones value keeps its low 68 bits: 17 hex F digits, shown padded to 18.
    ASSERT_TRUE(BN_mask_bits(m.get(), 68));
    EXPECT_EQ(to_hex(m.get()), "0FFFFFFFFFFFFFFFFF");
    // Masking to 128 bits fails on this two-word value, while 64 then cuts it to one word.
    EXPECT_FALSE(BN_mask_bits(m.get(), 128));
    ASSERT_TRUE(BN_mask_bits(m.get(), 64));
    EXPECT_EQ(to_hex(m.get()), "FFFFFFFFFFFFFFFF");
    EXPECT_FALSE(BN_mask_bits(m.get(), -1));
}

TEST_F(BnArith, ConsttimeSwap)
{
    Bn a = from_hex("-123456789ABCDEF0123"), b = from_hex("77");
    // Both are widened to 4 words because the swap moves that many words.
    ASSERT_TRUE(bn_wexpand(a.get(), 4) && bn_wexpand(b.get(), 4));
    BN_set_flags(b.get(), BN_BIT_CONSTTIME);
    // A zero condition leaves both unchanged. 0x100 is non-zero and swaps value, sign and the
    // constant-time flag, which moves from b to a.
    BN_consttime_swap(0, a.get(), b.get(), 4);
    EXPECT_EQ(to_hex(a.get()), "-0123456789ABCDEF0123");
    BN_consttime_swap(0x100, a.get(), b.get(), 4);
    EXPECT_EQ(to_hex(a.get()), "77");
    EXPECT_EQ(to_hex(b.get()), "-0123456789ABCDEF0123");
    EXPECT_TRUE(BN_get_flags(a.get(), BN_BIT_CONSTTIME));
    EXPECT_FALSE(BN_get_flags(b.get(), BN_BIT_CONSTTIME));
}

TEST(BnMisc, SecurityBitsParamsOptions)
{
    // With -1 only the modulus length counts. A given second size caps the answer at half of it:
    // 256 gives 128 and 160 gives 80, while 159 gives 0, as does a modulus under 1024 bits.
    EXPECT_EQ(BN_security_bits(2048, -1), 112);
    EXPECT_EQ(BN_security_bits(3072, 256), 128);
    EXPECT_EQ(BN_security_bits(2048, 160), 80);
    EXPECT_EQ(BN_security_bits(2048, 159), 0);
    EXPECT_EQ(BN_security_bits(1023, -1), 0);
    EXPECT_EQ(BN_security_bits(15360, -1), 256);
    // Expected read-backs: 5 stays, 40 is capped at 31, and both -1 and an unknown index read 0.
    BN_set_params(5, 40, -1, 0);
    EXPECT_EQ(BN_get_params(0), 5);
    EXPECT_EQ(BN_get_params(1), 31);
    EXPECT_EQ(BN_get_params(2), 0);
    EXPECT_EQ(BN_get_params(7), 0);
    EXPECT_STREQ(BN_options(), "bn(64,64)");
}

TEST(BnCtx, FramesReuseTemporaries)
{
    Ctx ctx(BN_CTX_new());
    BN_CTX_start(ctx.get());
    std::vector<BIGNUM *> first;
    for (int i = 0; i < 40; i++) { /* crosses pool blocks */
        BIGNUM *t = BN_CTX_get(ctx.get());
        ASSERT_NE(t, nullptr);
        // Each temporary comes back zero.
        EXPECT_TRUE(BN_is_zero(t));
        ASSERT_TRUE(BN_set_word(t, BN_ULONG(i + 1)));
        // Value and flag are both set so the second pass can show that reuse clears them.
        BN_set_flags(t, BN_BIT_CONSTTIME);
        first.push_back(t);
    }
    /* Deep nesting grows the frame stack past its first size. */
    for (int d = 0; d < 100; d++) {
        BN_CTX_start(ctx.get());
        // Each nested frame still hands out a temporary.
        ASSERT_NE(BN_CTX_get(ctx.get()), nullptr);
    }
    // Ending all 100 inner frames and then the outer one releases every temporary.
    for (int d = 0; d < 100; d++)
        BN_CTX_end(ctx.get());
    BN_CTX_end(ctx.get());
    BN_CTX_start(ctx.get());
    for (int i = 0; i < 40; i++) {
        BIGNUM *t = BN_CTX_get(ctx.get());
        EXPECT_EQ(t, first[size_t(i)]); /* the same structures come back, zeroed and not constant-time */
        EXPECT_TRUE(BN_is_zero(t));
        EXPECT_FALSE(BN_get_flags(t, BN_BIT_CONSTTIME));
    }
    BN_CTX_end(ctx.get());
    // BN_CTX_free accepts nullptr without effect.
    BN_CTX_free(nullptr);
}

// Run through run_fresh by BnCtx.GetAfterFailedStartIsRefused, with a failing allocator installed
// before anything else.
KVD_FRESH_BODY(bn_ctx_start_failure)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    BN_CTX *ctx = BN_CTX_new();
    KVD_CHECK(ctx != nullptr);
    kvd_test::fail_allocation_at(1); /* the frame stack */
    BN_CTX_start(ctx);
    kvd_test::fail_allocation_at(0);
    // The failed start queues TOO_MANY_TEMPORARY_VARIABLES, and the context then hands out no
    // temporaries.
    KVD_CHECK(ERR_GET_REASON(ERR_peek_last_error()) == BN_R_TOO_MANY_TEMPORARY_VARIABLES);
    KVD_CHECK(BN_CTX_get(ctx) == nullptr);
    BN_CTX_start(ctx); /* nested inside the failed frame: still refused */
    KVD_CHECK(BN_CTX_get(ctx) == nullptr);
    // Two ends pair with the two starts, the failed ones included; only then does a new frame give
    // temporaries again.
    BN_CTX_end(ctx);
    BN_CTX_end(ctx);
    BN_CTX_start(ctx);
    KVD_CHECK(BN_CTX_get(ctx) != nullptr);
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    ERR_clear_error();
}

TEST(BnCtx, GetAfterFailedStartIsRefused)
{
    // Passes when the named body reports success through run_fresh.
    EXPECT_TRUE(kvd_test::run_fresh("bn_ctx_start_failure"));
}

KVD_FRESH_BODY(bn_arith_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    // Every step is chained with &&, so the first failure skips the rest. Cleanup and
    // ERR_clear_error still run whatever happened, with the free calls taking nullptr for objects
    // never made.
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        BIGNUM *a = nullptr, *b = nullptr, *r = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        // BN_div writes the quotient over its own dividend r and the remainder into a, so the
        // chain also exercises aliasing while allocations fail.
        int ok = r != nullptr && ctx != nullptr
                 && BN_hex2bn(&a, "123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0") > 0
                 && BN_hex2bn(&b, "FEDCBA9876543210FEDCBA98765432") > 0 && BN_mul(r, a, b, ctx)
                 && BN_sqr(r, r, ctx) && BN_div(r, a, r, b, ctx) && BN_lshift(r, r, 100) && BN_add(r, r, a);
        BN_free(a);
        BN_free(b);
        BN_free(r);
        BN_CTX_free(ctx);
        ERR_clear_error();
        return ok;
    }));
}

TEST(BnCtx, ArithmeticAllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("bn_arith_allocation_failures"));
}

TEST(BnText, MpiRoundTripAndErrors)
{
    // MPI form is a 4-byte big-endian length, then the magnitude big-endian with the sign in the
    // top bit of the first byte. 0x80 needs a leading zero byte so it isn't read as negative,
    // -0x80 sets that byte to 0x80, -0x1234 becomes 0x92 0x34, and zero has length 0.
    struct Case {
        const char *hex;
        std::vector<unsigned char> mpi;
    } cases[] = {
        {"0", {0, 0, 0, 0}},        {"80", {0, 0, 0, 2, 0, 0x80}},       {"-80", {0, 0, 0, 2, 0x80, 0x80}},
        {"7F", {0, 0, 0, 1, 0x7F}}, {"-1234", {0, 0, 0, 2, 0x92, 0x34}},
    };
    for (const Case &c : cases) {
        Bn a = from_hex(c.hex);
        // A null buffer returns the length needed.
        int len = BN_bn2mpi(a.get(), nullptr);
        ASSERT_EQ(len, int(c.mpi.size())) << c.hex;
        std::vector<unsigned char> out(static_cast<size_t>(len));
        EXPECT_EQ(BN_bn2mpi(a.get(), out.data()), len);
        EXPECT_EQ(out, c.mpi) << c.hex;
        Bn back(BN_mpi2bn(c.mpi.data(), int(c.mpi.size()), nullptr));
        ASSERT_TRUE(back);
        EXPECT_EQ(BN_cmp(back.get(), a.get()), 0) << c.hex;
    }
    // short_in lacks a full length field, top_bit has a length field with its top bit set, and
    // wrong_len declares 3 bytes but carries 2.
    const unsigned char short_in[3] = {0, 0, 0}, top_bit[5] = {0x80, 0, 0, 1, 1},
                        wrong_len[6] = {0, 0, 0, 3, 1, 2};
    EXPECT_EQ(BN_mpi2bn(short_in, 3, nullptr), nullptr);
    EXPECT_EQ(last_reason(), BN_R_INVALID_LENGTH);
    EXPECT_EQ(BN_mpi2bn(top_bit, 5, nullptr), nullptr);
    EXPECT_EQ(last_reason(), BN_R_INVALID_LENGTH);
    EXPECT_EQ(BN_mpi2bn(wrong_len, 6, nullptr), nullptr);
    EXPECT_EQ(last_reason(), BN_R_ENCODING_ERROR);
    ERR_clear_error();
}

// BN_print writes no leading zero nibble, unlike to_hex (which gave -03 above), and puts a minus
// sign before negative values.
TEST(BnText, PrintDropsLeadingZeroNibble)
{
    struct Case {
        const char *hex, *printed;
    } cases[] = {{"100", "100"}, {"0", "0"}, {"-1", "-1"}, {"FF", "FF"}, {"-ABC", "-ABC"}};
    for (const Case &c : cases) {
        Bn a = from_hex(c.hex);
        BIO *mem = BIO_new(BIO_s_mem());
        ASSERT_EQ(BN_print(mem, a.get()), 1);
        char *data = nullptr;
        // Memory BIO data has no terminating NUL, so the string is built from the returned length.
        long n = BIO_get_mem_data(mem, &data);
        EXPECT_EQ(std::string(data, size_t(n)), c.printed);
        BIO_free(mem);
    }
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Bn a = from_hex("-0ABCDEF");
    ASSERT_EQ(BN_print_fp(f, a.get()), 1);
    std::rewind(f);
    // buf starts zeroed and at most 31 bytes are read, so it stays NUL-terminated for
    // EXPECT_STREQ; -0ABCDEF prints as 7 characters.
    char buf[32] = {0};
    EXPECT_EQ(std::fread(buf, 1, sizeof(buf) - 1, f), 7u);
    EXPECT_STREQ(buf, "-ABCDEF");
    std::fclose(f);
}

} // namespace

namespace {

using namespace bn_test;

/* wNAF digits rebuild the scalar, are odd and bounded, and no window of w digits holds two non-zero ones. */
TEST(BnWnaf, DigitsRebuildTheScalar)
{
    std::mt19937_64 rng(0x776e6166ULL);
    Ctx ctx(BN_CTX_new());
    for (int w = 1; w <= 7; w++) {
        for (int n : {1, 2, 4, 9}) {
            for (int k = 0; k < 6; k++) {
                // k picks the shape in pairs (random, all_ones, sparse), and odd k makes the
                // scalar negative.
                Bn s = random_bn(rng, n,
                                 k < 2   ? Shape::random
                                 : k < 4 ? Shape::all_ones
                                         : Shape::sparse,
                                 k & 1);
                size_t len = 0;
                // Returns a heap array of len signed digits, least significant first, freed with
                // KORVID_free.
                signed char *d = bn_compute_wNAF(s.get(), w, &len);
                ASSERT_NE(d, nullptr);
                // There is at most one digit more than the scalar has bits.
                EXPECT_LE(len, size_t(BN_num_bits(s.get())) + 1);
                Mpz sum, term;
                size_t last_nonzero = 0;
                bool seen = false;
                for (size_t i = 0; i < len; i++) {
                    int v = d[i];
                    // Non-zero digits must be odd, below 2^w in magnitude, and at least w
                    // positions after the previous non-zero digit.
                    if (v != 0) {
                        EXPECT_TRUE(v & 1);
                        EXPECT_LT(v < 0 ? -v : v, 1 << w);
                        if (seen) {
                            EXPECT_GE(i - last_nonzero, size_t(w)) << "two non-zero digits within one window";
                        }
                        seen = true;
                        last_nonzero = i;
                    }
                    // Adds d[i] * 2^i, so a negative scalar must come back with its sign carried
                    // by negative digits.
                    mpz_set_si(term.v, v);
                    mpz_mul_2exp(term.v, term.v, mp_bitcnt_t(i));
                    mpz_add(sum.v, sum.v, term.v);
                }
                EXPECT_TRUE(same(s.get(), sum)) << "w " << w;
                KORVID_free(d);
            }
        }
    }
    Bn zero = make();
    size_t len = 0;
    // Zero gives a single zero digit rather than an empty array.
    signed char *d = bn_compute_wNAF(zero.get(), 4, &len);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(d[0], 0);
    KORVID_free(d);
    Bn one = from_hex("1");
    // Widths 8 and 0 are refused with nullptr; only the last error's reason, an internal error, is
    // checked.
    EXPECT_EQ(bn_compute_wNAF(one.get(), 8, &len), nullptr);
    EXPECT_EQ(bn_compute_wNAF(one.get(), 0, &len), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
    ERR_clear_error();
}

} // namespace
