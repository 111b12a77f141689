// SPDX-License-Identifier: Apache-2.0
/*
 * Results written over an input: for every function whose output may be one
 * of its inputs, each aliasing (and all inputs at once) must give what a
 * separate output gives, over operands of every sign and size and over odd,
 * even, prime and long moduli.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/err.h>

#include "bn_gmp.h"

namespace {

using namespace bn_test;

/* Returns the function's success, or -2 when the operands do not suit it. */
using Op = std::function<int(BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx)>;

// One function under test: op writes into r from the first inputs entries of in, and the test uses
// inputs both as the number of digits in its operand counter and as the list of positions the
// output is laid over.
struct Alias_case {
    const char *name;
    int inputs;
    Op op;
};

// Non-negative and at most 8 bits, so exponents run from 0 to 255; BN_exp has no modulus, and this
// bound keeps its result to at most 255 times the base's length.
bool small_exponent(const BIGNUM *p)
{
    return !BN_is_negative(p) && BN_num_bits(p) <= 8;
}

/* Exponents short enough to keep the long moduli quick. */
bool modest_exponent(const BIGNUM *p)
{
    return !BN_is_negative(p) && BN_num_bits(p) <= 256;
}

// Strictly above zero; the modular cases use it to skip zero and negative moduli, which get -2
// rather than being checked for an error.
bool positive(const BIGNUM *m)
{
    return !BN_is_zero(m) && !BN_is_negative(m);
}

// Converts to GMP and runs 30 rounds of its probabilistic test; any non-zero answer (probably or
// surely prime) counts, so BN_mod_sqrt meets 3, 29, the 128-bit prime and any random operand that
// happens to pass.
bool is_prime(const BIGNUM *m)
{
    Mpz v(m);
    return positive(m) && mpz_probab_prime_p(v.v, 30) != 0;
}

/* Both operands reduced modulo m, as the quick and Montgomery forms require. */
bool reduced(BIGNUM *const *in, int n, const BIGNUM *m)
{
    // Each of the first n entries must lie in [0, m). BN_ucmp compares magnitudes only, so the
    // sign is checked on its own: 3 against 29 passes, while -255 fails on its sign. With n of 0
    // only m itself is tested.
    for (int i = 0; i < n; i++) {
        if (BN_is_negative(in[i]) || BN_ucmp(in[i], m) >= 0)
            return false;
    }
    return positive(m);
}

// Shared body of the three Montgomery cases. in[n] is the modulus and the n entries before it are
// operands, so n is 2 for the product and 1 for the conversions. The context is built from the
// modulus on every call and freed before returning, whatever the result.
int mont_op(BIGNUM *r, BIGNUM *const *in, int n, BN_CTX *ctx, int kind)
{
    // Checked before any allocation, so skipped operand sets allocate nothing; reduced also
    // demands a positive modulus, so -255 and 0 never reach BN_MONT_CTX_set.
    if (!BN_is_odd(in[n]) || !reduced(in, n, in[n]))
        return -2;
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    int ok = BN_MONT_CTX_set(mont, in[n], ctx);
    // kind 0 multiplies, 1 converts into Montgomery form and any other value converts out; a
    // failed BN_MONT_CTX_set skips all three and returns 0.
    if (ok && kind == 0)
        ok = BN_mod_mul_montgomery(r, in[0], in[1], mont, ctx);
    else if (ok && kind == 1)
        ok = BN_to_montgomery(r, in[0], mont, ctx);
    else if (ok)
        ok = BN_from_montgomery(r, in[0], mont, ctx);
    BN_MONT_CTX_free(mont);
    return ok;
}

// Each entry maps fixed positions of in to the arguments, with the modulus usually last, and
// returns -2 for operand sets outside the function's domain so that no aliasing is tried for them.
// Fixed shift counts of 70 move by more than one whole 64-bit word.
const Alias_case alias_cases[] = {
    {"BN_add", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_add(r, in[0], in[1]); }},
    {"BN_sub", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_sub(r, in[0], in[1]); }},
    {"BN_uadd", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_uadd(r, in[0], in[1]); }},
    {"BN_usub", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) {
         // BN_usub needs the first magnitude to be at least the second; e.g. (3, 29) is skipped
         // and (29, 3) runs.
         return BN_ucmp(in[0], in[1]) < 0 ? -2 : BN_usub(r, in[0], in[1]);
     }},
    {"BN_mul", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return BN_mul(r, in[0], in[1], ctx); }},
    {"BN_sqr", 1, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return BN_sqr(r, in[0], ctx); }},
    {"BN_div quotient", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // Zero divisors are skipped rather than tested for failure; passing nullptr for the
         // remainder means only the quotient lands in r, which may be either input.
         return BN_is_zero(in[1]) ? -2 : BN_div(r, nullptr, in[0], in[1], ctx);
     }},
    {"BN_div remainder", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return BN_is_zero(in[1]) ? -2 : BN_div(nullptr, r, in[0], in[1], ctx);
     }},
    {"BN_lshift", 1, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_lshift(r, in[0], 70); }},
    {"BN_rshift", 1, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_rshift(r, in[0], 70); }},
    {"BN_lshift1", 1, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_lshift1(r, in[0]); }},
    {"BN_rshift1", 1, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) { return BN_rshift1(r, in[0]); }},
    {"BN_exp", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return small_exponent(in[1]) ? BN_exp(r, in[0], in[1], ctx) : -2;
     }},
    {"BN_gcd", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return BN_gcd(r, in[0], in[1], ctx); }},
    {"BN_nnmod", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // Only zero is excluded: negative moduli such as -255 run here, unlike the mod_ cases
         // below.
         return BN_is_zero(in[1]) ? -2 : BN_nnmod(r, in[0], in[1], ctx);
     }},
    {"BN_mod_add", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) ? BN_mod_add(r, in[0], in[1], in[2], ctx) : -2;
     }},
    {"BN_mod_sub", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) ? BN_mod_sub(r, in[0], in[1], in[2], ctx) : -2;
     }},
    {"BN_mod_mul", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) ? BN_mod_mul(r, in[0], in[1], in[2], ctx) : -2;
     }},
    {"BN_mod_sqr", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[1]) ? BN_mod_sqr(r, in[0], in[1], ctx) : -2;
     }},
    {"BN_mod_lshift1", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[1]) ? BN_mod_lshift1(r, in[0], in[1], ctx) : -2;
     }},
    {"BN_mod_lshift", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[1]) ? BN_mod_lshift(r, in[0], 70, in[1], ctx) : -2;
     }},
    {"BN_mod_add_quick", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) {
         // The quick forms take operands already in [0, m), so both summands are checked against
         // in[2], which must also be positive.
         return reduced(in, 2, in[2]) ? BN_mod_add_quick(r, in[0], in[1], in[2]) : -2;
     }},
    {"BN_mod_sub_quick", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) {
         return reduced(in, 2, in[2]) ? BN_mod_sub_quick(r, in[0], in[1], in[2]) : -2;
     }},
    {"BN_mod_lshift1_quick", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) {
         // Only in[0] needs reducing; in[1] is the modulus.
         return reduced(in, 1, in[1]) ? BN_mod_lshift1_quick(r, in[0], in[1]) : -2;
     }},
    {"BN_mod_lshift_quick", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *) {
         return reduced(in, 1, in[1]) ? BN_mod_lshift_quick(r, in[0], 70, in[1]) : -2;
     }},
    {"BN_mod_mul_montgomery", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return mont_op(r, in, 2, ctx, 0); }},
    {"BN_to_montgomery", 2, [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return mont_op(r, in, 1, ctx, 1); }},
    {"BN_from_montgomery", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) { return mont_op(r, in, 1, ctx, 2); }},
    {"BN_mod_exp", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) && modest_exponent(in[1]) ? BN_mod_exp(r, in[0], in[1], in[2], ctx) : -2;
     }},
    {"BN_mod_exp_mont", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // Montgomery exponentiation needs an odd modulus. The base may exceed it here, whereas
         // the constant-time case below also requires the base reduced.
         return positive(in[2]) && BN_is_odd(in[2]) && modest_exponent(in[1])
                    ? BN_mod_exp_mont(r, in[0], in[1], in[2], ctx, nullptr)
                    : -2;
     }},
    {"BN_mod_exp_mont_consttime", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // reduced with n of 1 checks only the base in[0]; the exponent in[1] is bounded by
         // modest_exponent instead.
         return reduced(in, 1, in[2]) && BN_is_odd(in[2]) && modest_exponent(in[1])
                    ? BN_mod_exp_mont_consttime(r, in[0], in[1], in[2], ctx, nullptr)
                    : -2;
     }},
    {"BN_mod_exp_recp", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) && modest_exponent(in[1]) ? BN_mod_exp_recp(r, in[0], in[1], in[2], ctx) : -2;
     }},
    {"BN_mod_exp_simple", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         return positive(in[2]) && modest_exponent(in[1]) ? BN_mod_exp_simple(r, in[0], in[1], in[2], ctx)
                                                          : -2;
     }},
    {"BN_mod_exp2_mont", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // Each input is passed twice: in[0] as first base and second exponent, and in[1] as first
         // exponent and second base. Aliasing the output over one input therefore reaches two
         // argument positions, so both inputs must be reduced and both short enough as exponents.
         return reduced(in, 2, in[2]) && BN_is_odd(in[2]) && modest_exponent(in[0]) && modest_exponent(in[1])
                    ? BN_mod_exp2_mont(r, in[0], in[1], in[1], in[0], in[2], ctx, nullptr)
                    : -2;
     }},
    {"BN_mod_exp_mont_word", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         // The base is the word 7, so in[0] is the exponent and in[1] the odd modulus.
         return positive(in[1]) && BN_is_odd(in[1]) && modest_exponent(in[0])
                    ? BN_mod_exp_mont_word(r, 7, in[0], in[1], ctx, nullptr)
                    : -2;
     }},
    {"BN_mod_inverse", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         if (!positive(in[1]))
             return -2;
         // A missing inverse, e.g. for 0 modulo 29, gives nullptr and counts as 0, which the
         // aliased run must also give. Clearing the queue keeps that expected error from reaching
         // later cases.
         int ok = BN_mod_inverse(r, in[0], in[1], ctx) != nullptr;
         ERR_clear_error();
         return ok;
     }},
    {"BN_mod_inverse constant-time", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         if (!positive(in[1]))
             return -2;
         // ops itself is never flagged, because every run works on BN_dup copies made for that
         // combination.
         BN_set_flags(in[0], BN_BIT_CONSTTIME);
         int ok = BN_mod_inverse(r, in[0], in[1], ctx) != nullptr;
         ERR_clear_error();
         return ok;
     }},
    {"BN_mod_sqrt", 2,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         if (!is_prime(in[1]))
             return -2;
         // Operands with no square root modulo the prime fail and count as 0, which the aliased
         // run must repeat.
         int ok = BN_mod_sqrt(r, in[0], in[1], ctx) != nullptr;
         ERR_clear_error();
         return ok;
     }},
    {"BN_mod_mul_reciprocal", 3,
     [](BIGNUM *r, BIGNUM *const *in, BN_CTX *ctx) {
         if (!positive(in[2]))
             return -2;
         BN_RECP_CTX *recp = BN_RECP_CTX_new();
         // The reciprocal context is set from the modulus on each call and freed whether setting
         // or multiplying failed.
         int ok = BN_RECP_CTX_set(recp, in[2], ctx) && BN_mod_mul_reciprocal(r, in[0], in[1], recp, ctx);
         BN_RECP_CTX_free(recp);
         return ok;
     }},
};

// A label for the failure trace and a value that the test only duplicates, so ops stays unchanged
// across all cases.
struct Operand {
    std::string label;
    Bn value;
};

/* Zero, one word and several words of either sign, and moduli of every kind. */
std::vector<Operand> operands(std::mt19937_64 &rng)
{
    // Thirteen operands: four fixed values, six random ones (1, 3 and 17 words, each sign), a
    // 3-word even value, a 33-word odd one and a 128-bit prime. A three-input case therefore runs
    // 13^3 = 2197 combinations.
    std::vector<Operand> out;
    out.push_back({"0", make()});
    out.push_back({"-255", from_dec("-255")});
    out.push_back({"3", from_dec("3")});
    out.push_back({"29", from_dec("29")});
    for (int words : {1, 3, 17}) {
        for (bool neg : {false, true}) {
            std::string label = std::string(neg ? "-" : "") + std::to_string(words) + " words";
            out.push_back({label, random_bn(rng, words, Shape::random, neg)});
        }
    }
    // Clearing bit 0 gives an even modulus, which the Montgomery cases must skip, while the
    // 33-word value gets bit 0 set so the Montgomery paths also run on a long modulus.
    Bn even = random_bn(rng, 3);
    BN_clear_bit(even.get(), 0);
    out.push_back({"even 3 words", std::move(even)});
    Bn odd = random_bn(rng, 33);
    BN_set_bit(odd.get(), 0);
    out.push_back({"odd 33 words", std::move(odd)});
    Mpz p;
    // The next prime above 2^127 lies below 2^128, hence 128 bits; it is carried over as hex into
    // a Bn.
    mpz_ui_pow_ui(p.v, 2, 127);
    mpz_nextprime(p.v, p.v);
    out.push_back({"prime 128 bits", from_hex(p.hex().c_str())});
    return out;
}

TEST(BnAlias, OutputOverAnInputEqualsSeparateOutput)
{
    // A fixed seed makes the random operands, and so every traced failure, the same on each run.
    std::mt19937_64 rng{0x616c696173ULL};
    Ctx ctx{BN_CTX_new()};
    std::vector<Operand> ops = operands(rng);
    const size_t n = ops.size();
    for (const Alias_case &c : alias_cases) {
        /* Every choice of operands, through a mixed-radix counter over the inputs. */
        std::vector<size_t> pick(size_t(c.inputs), 0);
        // pick[k] is the operand index for input k. The counter starts at all zeros, and the loop
        // ends once every digit has wrapped.
        for (bool more = true; more;) {
            std::vector<Bn> base;
            std::string shapes;
            for (size_t k : pick) {
                // Fresh copies, so nothing an op does to its inputs reaches ops.
                base.emplace_back(BN_dup(ops[k].value.get()));
                shapes += (shapes.empty() ? "" : ", ") + ops[k].label;
            }
            std::vector<BIGNUM *> in;
            for (Bn &b : base)
                in.push_back(b.get());
            Bn want = make();
            // The reference run writes into a separate output; a -2 here skips every aliasing for
            // this combination.
            int want_ok = c.op(want.get(), in.data(), ctx.get());
            /* -1 stands for "every input at once" (only meaningful when they are equal). */
            for (int alias = -1; want_ok != -2 && alias < c.inputs; alias++) {
                // Laying the output over every input at once only makes sense when all picks name
                // the same operand. For one-input cases it would just repeat aliasing input 0.
                bool all_same = true;
                for (size_t k : pick)
                    all_same = all_same && k == pick[0];
                if (alias == -1 && (c.inputs == 1 || !all_same))
                    continue;
                // shared starts as the aliased input's value (input 0 for the all-inputs run) and
                // is passed both as that input and as the output.
                Bn shared(BN_dup(base[alias < 0 ? 0 : size_t(alias)].get()));
                std::vector<Bn> copies;
                std::vector<BIGNUM *> args;
                // Every other input gets its own copy rather than base, so the two runs see equal
                // but distinct inputs.
                for (int k = 0; k < c.inputs; k++) {
                    if (alias == -1 || k == alias) {
                        args.push_back(shared.get());
                    } else {
                        copies.emplace_back(BN_dup(base[size_t(k)].get()));
                        args.push_back(copies.back().get());
                    }
                }
                SCOPED_TRACE(testing::Message()
                             << c.name << "(" << shapes << "), output over "
                             << (alias < 0 ? std::string("every input") : "input " + std::to_string(alias)));
                int got_ok = c.op(shared.get(), args.data(), ctx.get());
                // Return codes must match too, so a 0 from a missing inverse or square root has to
                // recur.
                EXPECT_EQ(got_ok, want_ok);
                // Values are compared only when both runs succeeded; same checks shared against
                // want converted to GMP.
                if (want_ok == 1 && got_ok == 1) {
                    Mpz w(want.get());
                    EXPECT_TRUE(same(shared.get(), w));
                }
            }
            // Clears errors left by failed calls so they don't linger into the next combination.
            ERR_clear_error();
            /* Next combination. */
            more = false;
            // Adds one with carry, digit 0 fastest. With 13 operands and two inputs, {12, 0}
            // becomes {0, 1}, and {12, 12} wraps both digits, leaving more false.
            for (size_t k = 0; k < pick.size(); k++) {
                if (++pick[k] < n) {
                    more = true;
                    break;
                }
                pick[k] = 0;
            }
        }
    }
}

} // namespace
