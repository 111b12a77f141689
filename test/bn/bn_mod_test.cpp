// SPDX-License-Identifier: Apache-2.0
/*
 * Modular arithmetic against GMP: reductions and the quick and constant-time
 * forms, Montgomery multiplication (each kernel on its own), every
 * exponentiation method across the window-size thresholds, and reciprocal
 * division.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <korvid/bn.h>
#include <korvid/err.h>

#include "bn_gmp.h"
#include "crypto/internal/cpucap.h"

namespace {

using namespace bn_test;

// Peeks rather than pops, so the reason stays queued until a later ERR_clear_error; callers clear
// the queue after their checks so an old reason is not read by the next check.
int last_reason()
{
    return ERR_GET_REASON(ERR_peek_last_error());
}

/* Odd moduli of many lengths and shapes (top word 1, all ones, random). */
std::vector<Bn> odd_moduli(std::mt19937_64 &rng)
{
    // Each of the 14 word counts is paired with each of the three shapes, so at most 42 moduli
    // come back.
    std::vector<Bn> out;
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 24, 31, 32, 33}) {
        for (Shape s : {Shape::random, Shape::all_ones, Shape::top_one}) {
            Bn m = random_bn(rng, n, s);
            // Setting bit 0 makes every modulus odd, which the Montgomery routines need: an even
            // modulus is refused, as ConsttimeFixedTopExponentAndEvenModulus checks.
            bn_get_words(m.get())[0] |= 1;
            // A value of one left after forcing oddness is dropped, so every returned modulus is
            // odd and not one.
            if (BN_is_one(m.get()))
                continue;
            out.push_back(std::move(m));
        }
    }
    return out;
}

/* A random value below m (non-negative). */
Bn below(std::mt19937_64 &rng, const BIGNUM *m, BN_CTX *ctx)
{
    // One word longer than m, so the raw value is usually above m and BN_nnmod really reduces it;
    // the result lies in [0, m).
    Bn x = random_bn(rng, bn_get_top(m) + 1);
    EXPECT_TRUE(BN_nnmod(x.get(), x.get(), m, ctx));
    return x;
}

// Each test gets a fresh fixture, so every test starts the generator from the same seed and its
// failures repeat run to run.
class BnMod : public ::testing::Test {
protected:
    std::mt19937_64 rng{0x6d6f64756c6fULL};
    Ctx ctx{BN_CTX_new()};
};

TEST_F(BnMod, ReductionsMatchGmp)
{
    // A negative modulus is included; the GMP reference below reduces by its absolute value, since
    // mpz_mod always gives a result in [0, |m|).
    for (int mn : {1, 2, 5, 17}) {
        for (bool mneg : {false, true}) {
            Bn m = random_bn(rng, mn, Shape::random, mneg);
            Mpz mm(m.get()), am;
            mpz_abs(am.v, mm.v);
            // Zero words gives a zero operand; 2 * mn + 1 words is longer than any product of two
            // reduced values, so the reduction has real work.
            for (int an : {0, 1, mn, 2 * mn + 1}) {
                for (bool neg : {false, true}) {
                    // b takes the opposite sign and an all-ones shape, so sums and differences mix
                    // signs and carry through every word.
                    Bn a = random_bn(rng, an, Shape::random, neg),
                       b = random_bn(rng, an, Shape::all_ones, !neg);
                    Mpz ma(a.get()), mb(b.get()), want, t;
                    Bn r = make();
                    mpz_mod(want.v, ma.v, am.v);
                    ASSERT_TRUE(BN_nnmod(r.get(), a.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    mpz_add(t.v, ma.v, mb.v);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_add(r.get(), a.get(), b.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    mpz_sub(t.v, ma.v, mb.v);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_sub(r.get(), a.get(), b.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    mpz_mul(t.v, ma.v, mb.v);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    mpz_mul(t.v, ma.v, ma.v);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_sqr(r.get(), a.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    mpz_mul_2exp(t.v, ma.v, 1);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_lshift1(r.get(), a.get(), m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                    // 77 is one whole 64-bit word plus 13 bits, so the shift crosses a word
                    // boundary.
                    mpz_mul_2exp(t.v, ma.v, 77);
                    mpz_mod(want.v, t.v, am.v);
                    ASSERT_TRUE(BN_mod_lshift(r.get(), a.get(), 77, m.get(), ctx.get()));
                    EXPECT_TRUE(same(r.get(), want));
                }
            }
        }
    }
}

TEST_F(BnMod, QuickAndFixedTopFormsMatchGmp)
{
    // The quick forms take inputs already below m, which below() provides.
    for (Bn &m : odd_moduli(rng)) {
        Mpz mm(m.get());
        Bn a = below(rng, m.get(), ctx.get()), b = below(rng, m.get(), ctx.get());
        Mpz ma(a.get()), mb(b.get()), want;
        Bn r = make();
        mpz_add(want.v, ma.v, mb.v);
        mpz_mod(want.v, want.v, mm.v);
        ASSERT_TRUE(BN_mod_add_quick(r.get(), a.get(), b.get(), m.get()));
        EXPECT_TRUE(same(r.get(), want));
        /* Fixed-top: inputs padded with leading zero words give m's word count back. */
        Bn pa(BN_dup(a.get()));
        // Three words above m's length, so the fixed-top add and subtract see more leading zero
        // words than m has.
        ASSERT_NE(bn_wexpand(pa.get(), bn_get_top(m.get()) + 3), nullptr);
        bn_set_all_zero(pa.get());
        ASSERT_TRUE(bn_mod_add_fixed_top(r.get(), pa.get(), b.get(), m.get()));
        // The fixed-top result carries m's word count, not the padded input's, and may keep
        // leading zero words.
        EXPECT_EQ(bn_get_top(r.get()), bn_get_top(m.get()));
        // Leading zero words are stripped before the GMP comparison, which reads only normalized
        // values.
        bn_correct_top(r.get());
        EXPECT_TRUE(same(r.get(), want));

        mpz_sub(want.v, ma.v, mb.v);
        mpz_mod(want.v, want.v, mm.v);
        ASSERT_TRUE(BN_mod_sub_quick(r.get(), a.get(), b.get(), m.get()));
        EXPECT_TRUE(same(r.get(), want));
        ASSERT_TRUE(bn_mod_sub_fixed_top(r.get(), pa.get(), b.get(), m.get()));
        EXPECT_EQ(bn_get_top(r.get()), bn_get_top(m.get()));
        bn_correct_top(r.get());
        EXPECT_TRUE(same(r.get(), want));
        // Output aliasing both inputs: a - a mod m must be zero.
        ASSERT_TRUE(BN_copy(r.get(), a.get()) && BN_mod_sub_quick(r.get(), r.get(), r.get(), m.get()));
        EXPECT_TRUE(BN_is_zero(r.get()));

        mpz_mul_2exp(want.v, ma.v, 1);
        mpz_mod(want.v, want.v, mm.v);
        ASSERT_TRUE(BN_mod_lshift1_quick(r.get(), a.get(), m.get()));
        EXPECT_TRUE(same(r.get(), want));
        // 300 bits is far longer than the smaller moduli, so the quick shift must reduce again and
        // again as it goes.
        mpz_mul_2exp(want.v, ma.v, 300);
        mpz_mod(want.v, want.v, mm.v);
        ASSERT_TRUE(BN_mod_lshift_quick(r.get(), a.get(), 300, m.get()));
        EXPECT_TRUE(same(r.get(), want));
    }
    // 0x1FF is above the modulus 0xFF, breaking the quick form's reduced-input precondition.
    Bn m = from_hex("FF"), big = from_hex("1FF"), r = make();
    // The call fails rather than returning a wrong value, and names the reason.
    EXPECT_FALSE(BN_mod_lshift_quick(r.get(), big.get(), 1, m.get()));
    EXPECT_EQ(last_reason(), BN_R_INPUT_NOT_REDUCED);
    // Cleared so the refusal does not linger in the queue for later checks.
    ERR_clear_error();
}

/* Every Montgomery path: full-length kernel, short operands, squaring, conversions. */
TEST_F(BnMod, MontgomeryMatchesGmp)
{
    for (Bn &m : odd_moduli(rng)) {
        SCOPED_TRACE(to_hex(m.get()));
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
        Mpz mm(m.get());
        // The fourth pass (k == 3) uses b as a copy of a, so the product is a square.
        for (int k = 0; k < 4; k++) {
            Bn a = below(rng, m.get(), ctx.get());
            Bn b = k == 3 ? Bn(BN_dup(a.get())) : below(rng, m.get(), ctx.get());
            Mpz ma(a.get()), mb(b.get()), want;
            mpz_mul(want.v, ma.v, mb.v);
            mpz_mod(want.v, want.v, mm.v);
            Bn am = make(), bm = make(), r = make();
            // Conversion gives aR and bR mod m; their Montgomery product is abR, and converting
            // back leaves ab mod m.
            ASSERT_TRUE(BN_to_montgomery(am.get(), a.get(), mont, ctx.get()));
            ASSERT_TRUE(BN_to_montgomery(bm.get(), b.get(), mont, ctx.get()));
            ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), am.get(), bm.get(), mont, ctx.get()));
            ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont, ctx.get()));
            EXPECT_TRUE(same(r.get(), want));
            /* Fixed-top operands of full length take the kernel. */
            ASSERT_TRUE(bn_to_mont_fixed_top(am.get(), a.get(), mont, ctx.get()));
            ASSERT_TRUE(bn_to_mont_fixed_top(bm.get(), b.get(), mont, ctx.get()));
            ASSERT_TRUE(
                bn_mul_mont_fixed_top(r.get(), am.get(), k == 3 ? am.get() : bm.get(), mont, ctx.get()));
            ASSERT_TRUE(bn_from_mont_fixed_top(r.get(), r.get(), mont, ctx.get()));
            bn_correct_top(r.get());
            EXPECT_TRUE(same(r.get(), want));
        }
        // A copied context must convert a value to exactly the same Montgomery form as the
        // original.
        BN_MONT_CTX *copy = BN_MONT_CTX_new();
        ASSERT_EQ(BN_MONT_CTX_copy(copy, mont), copy);
        Bn a = below(rng, m.get(), ctx.get()), x = make(), y = make();
        ASSERT_TRUE(BN_to_montgomery(x.get(), a.get(), mont, ctx.get()));
        ASSERT_TRUE(BN_to_montgomery(y.get(), a.get(), copy, ctx.get()));
        EXPECT_EQ(BN_cmp(x.get(), y.get()), 0);
        BN_MONT_CTX_free(copy);
        BN_MONT_CTX_free(mont);
    }
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    Bn zero = make();
    // A zero modulus is refused.
    EXPECT_FALSE(BN_MONT_CTX_set(mont, zero.get(), ctx.get()));
    BN_MONT_CTX_free(mont);
    // Freeing a null context must return without crashing.
    BN_MONT_CTX_free(nullptr);
}

using Mont_kernel = int (*)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                            const BN_ULONG *, int);

/* a b R^-1 mod m with R = 2^(64 num), from GMP. */
void mont_reference(Mpz &want, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, int num)
{
    // R = 2^(64 num) is built as a single set bit; its inverse exists because m is odd and R is a
    // power of two, and the assertion stops the helper otherwise.
    Mpz ma(a), mb(b), mm(m), rinv, rr;
    mpz_setbit(rr.v, mp_bitcnt_t(64 * num));
    ASSERT_NE(mpz_invert(rinv.v, rr.v, mm.v), 0);
    mpz_mul(want.v, ma.v, mb.v);
    mpz_mul(want.v, want.v, rinv.v);
    // Example: num 1, m 3: R = 2^64 is 1 mod 3, so R^-1 is 1 and the expected value is just a b
    // mod 3.
    mpz_mod(want.v, want.v, mm.v);
}

// Names a kernel, holds its entry point for a direct call that bypasses dispatch, and records
// whether this processor can run it.
struct Kernel_case {
    const char *name;
    Mont_kernel fn;
    bool present;
};

std::vector<Kernel_case> mont_kernels()
{
    // The portable kernel is always present.
    std::vector<Kernel_case> out{{"portable", bn_mul_mont_portable, true}};
#if defined(__x86_64__)
    // Present only when the processor reports both ADX and BMI2.
    out.push_back({"x86_adx", bn_mul_mont_adx, kvd_x86_cap(KVD_X86CAP_ADX | KVD_X86CAP_BMI2)});
#endif
    return out;
}

/* Each Montgomery kernel alone, against a GMP reduction of a b R^-1, squaring and aliasing included. */
TEST_F(BnMod, MontgomeryKernelsEachAlone)
{
    for (const Kernel_case &k : mont_kernels()) {
        // A kernel the processor cannot run is reported and skipped, not failed.
        if (!k.present) {
            std::printf("kernel %s not available on this processor\n", k.name);
            continue;
        }
        SCOPED_TRACE(k.name);
        // Three passes over every modulus; the third (rep 2) squares.
        for (int rep = 0; rep < 3; rep++) {
            for (Bn &m : odd_moduli(rng)) {
                // The word buffers hold exactly m's word count; a value below m fits in them.
                int num = bn_get_top(m.get());
                BN_MONT_CTX *mont = BN_MONT_CTX_new();
                ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
                Bn a = below(rng, m.get(), ctx.get()),
                   b = rep == 2 ? Bn(BN_dup(a.get())) : below(rng, m.get(), ctx.get());
                std::vector<BN_ULONG> aw(static_cast<size_t>(num)), bw(aw.size()), rw(aw.size());
                ASSERT_TRUE(bn_copy_words(aw.data(), a.get(), num) && bn_copy_words(bw.data(), b.get(), num));
                /* The third pass squares: both operands are the same words. */
                const BN_ULONG *bp = rep == 2 ? aw.data() : bw.data();
                // A nonzero return means the kernel took the size; the result is a b R^-1 with R =
                // 2^(64 num).
                ASSERT_TRUE(k.fn(rw.data(), aw.data(), bp, bn_get_words(m.get()), mont->n0, num));
                Bn r = make();
                ASSERT_TRUE(bn_set_words(r.get(), rw.data(), num));
                Mpz want;
                mont_reference(want, a.get(), b.get(), m.get(), num);
                EXPECT_TRUE(same(r.get(), want)) << num;
                /* Output over the first input. */
                if (rep != 2) {
                    // Writing over the first operand must give the same words as the separate
                    // output of the first call.
                    ASSERT_TRUE(k.fn(aw.data(), aw.data(), bw.data(), bn_get_words(m.get()), mont->n0, num));
                    EXPECT_EQ(aw, rw);
                }
                BN_MONT_CTX_free(mont);
            }
        }
        /* Values at the top of the range (m - 1) stress the final subtraction. */
        for (int num : {1, 2, 8, 32, 64}) {
            // The all-ones shape gives moduli whose reduced values are as large as the word count
            // allows.
            Bn m = random_bn(rng, num, Shape::all_ones);
            BN_MONT_CTX *mont = BN_MONT_CTX_new();
            ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
            // a = m - 1 is the largest reduced value, and its square drives the largest
            // intermediate.
            Bn a(BN_dup(m.get()));
            ASSERT_TRUE(BN_sub_word(a.get(), 1));
            std::vector<BN_ULONG> aw(static_cast<size_t>(num)), rw(aw.size()), pw(aw.size());
            ASSERT_TRUE(bn_copy_words(aw.data(), a.get(), num));
            ASSERT_TRUE(k.fn(rw.data(), aw.data(), aw.data(), bn_get_words(m.get()), mont->n0, num));
            ASSERT_TRUE(
                bn_mul_mont_portable(pw.data(), aw.data(), aw.data(), bn_get_words(m.get()), mont->n0, num));
            Bn r = make();
            ASSERT_TRUE(bn_set_words(r.get(), rw.data(), num));
            Mpz want;
            mont_reference(want, a.get(), a.get(), m.get(), num);
            EXPECT_TRUE(same(r.get(), want)) << num;
            BN_MONT_CTX_free(mont);
        }
    }
}

/* Sizes beyond the kernels' stack buffers are declined, so the caller multiplies and reduces instead. */
TEST_F(BnMod, KernelsDeclineOversizedOperands)
{
    // A single word serves for every operand: a kernel that declines must return 0 before it
    // reads, since num is either zero or too large for the buffer.
    BN_ULONG w[1] = {1};
    for (const Kernel_case &k : mont_kernels()) {
        if (k.present) {
            // One word beyond the largest size the kernels accept.
            EXPECT_EQ(k.fn(w, w, w, w, w, bn_mul_mont_max_words + 1), 0) << k.name;
            // A zero word count is declined as well.
            EXPECT_EQ(k.fn(w, w, w, w, w, 0), 0) << k.name;
        }
    }
}

/* Each exponentiation method against mpz_powm, across window sizes and base shapes. */
TEST_F(BnMod, ExponentiationMatchesGmp)
{
    // Pairs one bit apart (23 and 24, 79 and 80, 239 and 240, 671 and 672) sit on either side of a
    // window-size change; 1100 lies beyond the last pair.
    const int exp_bits[] = {1, 2, 23, 24, 79, 80, 239, 240, 671, 672, 1100};
    for (int mn : {1, 2, 4, 8, 16, 17}) {
        Bn m = random_bn(rng, mn);
        bn_get_words(m.get())[0] |= 1;
        Mpz mm(m.get());
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
        for (int eb : exp_bits) {
            Bn p = make();
            // The top bit eb - 1 is set, so the exponent has exactly eb bits.
            ASSERT_TRUE(BN_set_bit(p.get(), eb - 1));
            // Lower bits are set at random gaps of 1 to 5 positions, since i advances by 1 + rng()
            // % 5.
            for (int i = 0; i < eb - 1; i += 1 + int(rng() % 5))
                ASSERT_TRUE(BN_set_bit(p.get(), i));
            Mpz mp(p.get());
            for (int shape = 0; shape < 3; shape++) {
                /* Reduced, larger than m, negative. */
                Bn a = shape == 0 ? below(rng, m.get(), ctx.get())
                                  : random_bn(rng, mn + 2, Shape::random, shape == 2);
                Mpz ma(a.get()), want;
                mpz_powm(want.v, ma.v, mp.v, mm.v);
                SCOPED_TRACE(testing::Message() << mn << " words, " << eb << " bits, shape " << shape);
                Bn r = make();
                ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want));
                ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont));
                EXPECT_TRUE(same(r.get(), want));
                // A null context makes the function build its own, taking a different setup path
                // than the shared context above.
                ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
                EXPECT_TRUE(same(r.get(), want));
                ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont));
                EXPECT_TRUE(same(r.get(), want));
                ASSERT_TRUE(BN_mod_exp_recp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want));
                ASSERT_TRUE(BN_mod_exp_simple(r.get(), a.get(), p.get(), m.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want));
                /* The constant-time flag on the exponent routes through the fixed-window form. */
                Bn pc(BN_dup(p.get()));
                BN_set_flags(pc.get(), BN_BIT_CONSTTIME);
                ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), pc.get(), m.get(), ctx.get()));
                EXPECT_TRUE(same(r.get(), want));
            }
            // Word bases from 2 up to an all-ones word; the larger ones can exceed a one-word
            // modulus.
            for (BN_ULONG w : {BN_ULONG(2), BN_ULONG(3), BN_ULONG(0xFFFFFFFF), ~BN_ULONG(0)}) {
                Mpz want, mw;
                mpz_set_ui(mw.v, w);
                mpz_powm(want.v, mw.v, mp.v, mm.v);
                Bn r = make();
                ASSERT_TRUE(BN_mod_exp_mont_word(r.get(), w, p.get(), m.get(), ctx.get(), mont));
                EXPECT_TRUE(same(r.get(), want)) << w << " " << eb;
            }
        }
        BN_MONT_CTX_free(mont);
    }
}

/* Leading zero words in the exponent change nothing in the constant-time form. */
TEST_F(BnMod, ConsttimeFixedTopExponentAndEvenModulus)
{
    Bn m = random_bn(rng, 16);
    bn_get_words(m.get())[0] |= 1;
    for (int pn : {1, 2, 5, 15, 16}) {
        // r1 is the reference, computed with the unpadded exponent by the variable-time form.
        Bn a = below(rng, m.get(), ctx.get()), p = random_bn(rng, pn), r1 = make(), r2 = make();
        ASSERT_TRUE(BN_mod_exp_mont(r1.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
        // Two more words of room, so the view below can claim two leading zero words.
        ASSERT_NE(bn_wexpand(p.get(), pn + 2), nullptr);
        bn_set_all_zero(p.get());
        // padded is zeroed, then made a view of p's words carrying the constant-time flag; raising
        // its top leaves p's own top unchanged.
        BIGNUM padded;
        std::memset(&padded, 0, sizeof(padded));
        BN_with_flags(&padded, p.get(), BN_BIT_CONSTTIME);
        padded.top = pn + 2;
        ASSERT_TRUE(BN_mod_exp_mont_consttime(r2.get(), a.get(), &padded, m.get(), ctx.get(), nullptr));
        EXPECT_EQ(BN_cmp(r1.get(), r2.get()), 0) << pn;
        Bn s1 = make(), s2 = make();
        // The pairwise form gets one plain and one padded exponent; both results must match r1.
        ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(s1.get(), a.get(), p.get(), m.get(), nullptr, s2.get(),
                                                 a.get(), &padded, m.get(), nullptr, ctx.get()));
        EXPECT_EQ(BN_cmp(s1.get(), r1.get()), 0);
        EXPECT_EQ(BN_cmp(s2.get(), r1.get()), 0);
    }
    // 0x10000 is even; each Montgomery entry below must refuse it and queue the even-modulus
    // reason.
    Bn even = from_hex("10000"), a = from_hex("3"), p = from_hex("10001"), r = make();
    EXPECT_FALSE(BN_mod_exp_mont(r.get(), a.get(), p.get(), even.get(), ctx.get(), nullptr));
    EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
    EXPECT_FALSE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), even.get(), ctx.get(), nullptr));
    EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
    EXPECT_FALSE(
        BN_mod_exp2_mont(r.get(), a.get(), p.get(), a.get(), p.get(), even.get(), ctx.get(), nullptr));
    EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
    EXPECT_FALSE(BN_mod_exp_mont_word(r.get(), 3, p.get(), even.get(), ctx.get(), nullptr));
    EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
    ERR_clear_error();
    /* An even modulus is fine for the dispatcher: it takes the reciprocal method. */
    ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), even.get(), ctx.get()));
    Mpz ma(a.get()), mp(p.get()), mm(even.get()), want;
    mpz_powm(want.v, ma.v, mp.v, mm.v);
    EXPECT_TRUE(same(r.get(), want));
}

TEST_F(BnMod, ExponentZeroAndRefusals)
{
    Bn zero = make(), one = from_hex("1"), seven = from_hex("7"), a = from_hex("5"), r = make();
    // Modulus 1 makes every result zero, even a^0.
    ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), zero.get(), one.get(), ctx.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
    // With modulus 7, a^0 is 1.
    ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), zero.get(), seven.get(), ctx.get()));
    EXPECT_TRUE(BN_is_one(r.get()));
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), zero.get(), one.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), zero.get(), seven.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    // Both exponents zero: the product 1 * 1 mod 7 is 1.
    ASSERT_TRUE(
        BN_mod_exp2_mont(r.get(), a.get(), zero.get(), a.get(), zero.get(), seven.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));

    // A constant-time exponent is refused by every form that is not constant-time, and BN_exp
    // names the reason.
    Bn pc = from_hex("3");
    BN_set_flags(pc.get(), BN_BIT_CONSTTIME);
    EXPECT_FALSE(BN_exp(r.get(), a.get(), pc.get(), ctx.get()));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
    EXPECT_FALSE(BN_mod_exp_recp(r.get(), a.get(), pc.get(), seven.get(), ctx.get()));
    EXPECT_FALSE(BN_mod_exp_simple(r.get(), a.get(), pc.get(), seven.get(), ctx.get()));
    EXPECT_FALSE(BN_mod_exp_mont_word(r.get(), 5, pc.get(), seven.get(), ctx.get(), nullptr));
    ERR_clear_error();
}

TEST_F(BnMod, Exp2AndPlainPowerMatchGmp)
{
    for (int mn : {1, 3, 8, 17}) {
        Bn m = random_bn(rng, mn);
        bn_get_words(m.get())[0] |= 1;
        Mpz mm(m.get());
        for (int e1 : {0, 5, 100, 700}) {
            for (int e2 : {1, 30, 300}) {
                // a2 is negative and one word longer than m, so the second base is neither reduced
                // nor positive.
                Bn a1 = random_bn(rng, mn), a2 = random_bn(rng, mn + 1, Shape::random, true);
                // e1 of 0 gives a zero exponent, making the first factor 1; otherwise (e + 63) /
                // 64 words, e.g. 100 gives 2 and 700 gives 11.
                Bn p1 = e1 == 0 ? make() : random_bn(rng, (e1 + 63) / 64),
                   p2 = random_bn(rng, (e2 + 63) / 64);
                Mpz ma1(a1.get()), ma2(a2.get()), mp1(p1.get()), mp2(p2.get()), w1, w2, want;
                mpz_powm(w1.v, ma1.v, mp1.v, mm.v);
                mpz_powm(w2.v, ma2.v, mp2.v, mm.v);
                // The expected value is the product of the two separate powers, reduced mod m once
                // more.
                mpz_mul(want.v, w1.v, w2.v);
                mpz_mod(want.v, want.v, mm.v);
                Bn r = make();
                ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(),
                                             ctx.get(), nullptr));
                EXPECT_TRUE(same(r.get(), want)) << mn << " " << e1 << " " << e2;
            }
        }
    }
    // A negative base to the odd power 37 gives a negative result; BN_exp takes no modulus, so the
    // exact power is compared.
    Bn a = from_hex("-1234567"), p = from_dec("37"), r = make();
    Mpz ma(a.get()), want;
    mpz_pow_ui(want.v, ma.v, 37);
    ASSERT_TRUE(BN_exp(r.get(), a.get(), p.get(), ctx.get()));
    EXPECT_TRUE(same(r.get(), want));
    // Output over the base must give the same power.
    ASSERT_TRUE(BN_exp(a.get(), a.get(), p.get(), ctx.get()));
    EXPECT_TRUE(same(a.get(), want));
}

TEST_F(BnMod, ReciprocalDivisionMatchesGmp)
{
    for (int dn : {1, 2, 3, 8, 17}) {
        for (bool dneg : {false, true}) {
            // The top_one shape is used for every divisor, and half the divisors are negative.
            Bn d = random_bn(rng, dn, Shape::top_one, dneg);
            BN_RECP_CTX *recp = BN_RECP_CTX_new();
            ASSERT_TRUE(BN_RECP_CTX_set(recp, d.get(), ctx.get()));
            Mpz md(d.get());
            // Dividends run from zero words past twice the divisor's length.
            for (int mn : {0, 1, dn, 2 * dn, 2 * dn + 3}) {
                for (bool neg : {false, true}) {
                    Bn m = random_bn(rng, mn, Shape::all_ones, neg);
                    Mpz mmv(m.get()), q, r;
                    // mpz_tdiv_qr rounds the quotient toward zero, so the remainder takes the
                    // dividend's sign, the convention BN_div_recp is held to.
                    mpz_tdiv_qr(q.v, r.v, mmv.v, md.v);
                    Bn dv = make(), rem = make();
                    ASSERT_TRUE(BN_div_recp(dv.get(), rem.get(), m.get(), recp, ctx.get()));
                    EXPECT_TRUE(same(dv.get(), q)) << dn << " " << mn;
                    EXPECT_TRUE(same(rem.get(), r)) << dn << " " << mn;
                }
            }
            BN_RECP_CTX_free(recp);
        }
    }
    Bn m = from_hex("3"), r = make();
    // The return value is the bit count passed in, 10, and r is floor(2^10 / 3) = 341.
    EXPECT_EQ(BN_reciprocal(r.get(), m.get(), 10, ctx.get()), 10);
    EXPECT_EQ(to_hex(r.get()), "0155"); /* floor(1024 / 3) = 341 */
}

/*
 * The quotient estimate can fall three short on structured operands
 * (13566 = 102 * 133 is the smallest such case); every one must still divide,
 * and BN_mod_exp's even-modulus path inherits the same division.
 */
TEST_F(BnMod, ReciprocalDivisionOfStructuredOperands)
{
    {
        Bn m = from_dec("13566"), d = from_dec("133"), dv = make(), rem = make();
        BN_RECP_CTX *recp = BN_RECP_CTX_new();
        ASSERT_TRUE(BN_RECP_CTX_set(recp, d.get(), ctx.get()));
        EXPECT_TRUE(BN_div_recp(dv.get(), rem.get(), m.get(), recp, ctx.get())) << ERR_peek_last_error();
        // 0x66 is 102, the exact quotient, so the remainder must be zero.
        EXPECT_EQ(to_hex(dv.get()), "66");
        EXPECT_TRUE(BN_is_zero(rem.get()));
        BN_RECP_CTX_free(recp);
    }
    for (int dn : {1, 2, 3, 5, 8, 16, 19}) {
        for (int round = 0; round < 40; round++) {
            // Three in four divisors are structured and the fourth is random.
            Bn d = round % 4 == 3 ? random_bn(rng, dn) : structured_bn(rng, dn);
            BN_RECP_CTX *recp = BN_RECP_CTX_new();
            ASSERT_TRUE(BN_RECP_CTX_set(recp, d.get(), ctx.get()));
            Mpz md(d.get());
            // Dividend lengths cluster around twice the divisor's length.
            for (int mn : {dn, dn + 1, 2 * dn - 1, 2 * dn, 2 * dn + 1}) {
                for (int k = 0; k < 12; k++) {
                    // Two in three dividends are structured.
                    Bn m = k % 3 == 2 ? random_bn(rng, mn) : structured_bn(rng, mn);
                    Mpz mm(m.get()), q, r;
                    mpz_tdiv_qr(q.v, r.v, mm.v, md.v);
                    Bn dv = make(), rem = make();
                    SCOPED_TRACE(testing::Message() << to_hex(m.get()) << " / " << to_hex(d.get()));
                    ASSERT_TRUE(BN_div_recp(dv.get(), rem.get(), m.get(), recp, ctx.get()));
                    EXPECT_TRUE(same(dv.get(), q));
                    EXPECT_TRUE(same(rem.get(), r));
                }
            }
            BN_RECP_CTX_free(recp);
        }
    }
    /* Even moduli whose exponentiation met such a division (found by a random search). */
    const struct {
        const char *m, *a, *p;
    } even_moduli[] = {
        {/* 19 words */
         "40966FFEEC7AB2C698E82C46A22101993A773F8E2A74633614F948F4E79A3CA265109A65D6AC857D"
         "46B0A35FEBB562FE239878F6FEDA64B18315BD7C1113315D4B6D89B446E4BD9D972026FBD6FB5E8F"
         "35E04499FF292EC88CC1A58ADC9D9B3255ABA7E07642C40AC5996F38821E92E29884F919095B91A3"
         "160775885ECD6C026CBD8DA5FEF5B0B2097770972C874A7DB3EB55B1B50AB932",
         "CB1F61D5ED5473B0236BE16ED640D5148BCE5304CB91FB64BB7B8710B09C259ECC461A45F3038764"
         "1E24FD4DEFD1C2B54B5C587C50EE5B1910E9A8D458F54ACF33664128954B471FB6AABCD79E2BD296"
         "F24A2A4A010F43A06F894291A77FC3D150812F2A1CC9CEF5C00C959E36DFBCF2A2615FD4E961BDE1"
         "4D8B8A3C89EC06A60A38390D6444375243B110B0C45C71CE5C0F3CDE547CB1EF",
         "04FC79929BBE3D29"},
        {/* 16 words */
         "833C9AF638A8254B74FF1D53F9D0DBB05C83944099AFE0F911AD534390D5A09F31A7A8B786532EF8"
         "376A3FA2D5901D2073B73B3599FADA658DF9C38BDD8D6E716731CC40C2263FE61DF121C533A0E52F"
         "570602FC20392EAB7BECE1AE6D6F96B02C6115A4A5B36A1093D290D73A25DBF74EFE4338A30492AC"
         "9A03CA0DE09BE65C",
         "BA4CCEEE5C0B5DF749A49D8143F06EA490A76FA361DE67523EA2C91F55C23D4BEF9E731310F70C47"
         "5EA2CFEA3E73D2BACE8516588E48D18FF39AADED7B5B5EEAC45495214A33B1E49B3F6AF4EBEC7470"
         "11ABF2DD66EDD1994FBE681CA8548A027CF16DE485CABE76840AFF15748422002222F39DEC7DAB07"
         "467A6D98C7F8772E",
         "5A02E610FB8B0D49"},
    };
    for (const auto &c : even_moduli) {
        Bn m = from_hex(c.m), a = from_hex(c.a), p = from_hex(c.p), r = make();
        Mpz mm(m.get()), ma(a.get()), mp(p.get()), want;
        mpz_powm(want.v, ma.v, mp.v, mm.v);
        ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get())) << c.m;
        EXPECT_TRUE(same(r.get(), want));
    }
}

TEST_F(BnMod, SetLockedKeepsTheFirstContext)
{
    CRYPTO_RWLOCK *lock = CRYPTO_THREAD_lock_new();
    Bn m = from_hex("F123456789ABCDEF1");
    BN_MONT_CTX *slot = nullptr;
    // With the slot empty, the first call creates a context for m and stores it in the slot.
    BN_MONT_CTX *first = BN_MONT_CTX_set_locked(&slot, lock, m.get(), ctx.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot, first);
    // With the slot filled, a second call returns the stored context instead of replacing it.
    EXPECT_EQ(BN_MONT_CTX_set_locked(&slot, lock, m.get(), ctx.get()), first);
    // The slot owns the single context, so it is freed once.
    BN_MONT_CTX_free(slot);
    CRYPTO_THREAD_lock_free(lock);
}

} // namespace
