// SPDX-License-Identifier: Apache-2.0
/*
 * Random numbers, primality (Wycheproof vectors, the enhanced Miller-Rabin
 * classification), prime and safe-prime generation with and without a
 * congruence, progress callbacks, the small-factors constant and blinding.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/err.h>

#include "bn_gmp.h"

namespace {

using namespace bn_test;

// Returns the reason of the newest queued error without popping it. Several checks in a row
// therefore each read the error pushed by the call just before them.
int last_reason()
{
    return ERR_GET_REASON(ERR_peek_last_error());
}

// This fixture holds only a context. Random values come from the library's own generators, so
// these tests are not seeded.
class BnPrime : public ::testing::Test {
protected:
    Ctx ctx{BN_CTX_new()};
};

TEST_F(BnPrime, RandomSizesAndBounds)
{
    Bn r = make();
    // TOP_TWO asks for the two top bits to be set, which a 1-bit number cannot hold.
    EXPECT_FALSE(BN_rand(r.get(), 1, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
    EXPECT_EQ(last_reason(), BN_R_BITS_TOO_SMALL);
    /* One bit with its top bit set is the number 1. */
    ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
    EXPECT_TRUE(BN_is_one(r.get()));
    // Negative lengths are refused. So is a 0-bit request for an odd number, because there is no
    // bit 0 to set.
    EXPECT_FALSE(BN_rand(r.get(), -1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    EXPECT_FALSE(BN_rand(r.get(), 0, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ODD));
    ERR_clear_error();
    ASSERT_TRUE(BN_rand(r.get(), 0, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    EXPECT_TRUE(BN_is_zero(r.get()));
    // With 8 bits and the top two set, the value is at least 0xC0, and forcing it odd makes it at
    // least 0xC1. The largest possible value is 0xFF.
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(BN_rand(r.get(), 8, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
        BN_ULONG v = BN_get_word(r.get());
        EXPECT_TRUE(v >= 0xC1 && v <= 0xFF && (v & 1)) << v;
    }
    // These lengths sit on either side of 8-, 32- and 64-bit boundaries, plus one long value of
    // 1000 bits.
    for (int bits : {1, 2, 7, 8, 9, 63, 64, 65, 1000}) {
        for (int top : {BN_RAND_TOP_ONE, BN_RAND_TOP_TWO}) {
            // This skips the 1-bit request with the top two bits, which the start of the test
            // already showed is refused.
            if (bits == 1 && top == BN_RAND_TOP_TWO) {
                continue;
            }
            ASSERT_TRUE(BN_priv_rand(r.get(), bits, top, BN_RAND_BOTTOM_ANY)) << bits;
            EXPECT_EQ(BN_num_bits(r.get()), bits);
            if (top == BN_RAND_TOP_TWO) {
                EXPECT_TRUE(BN_is_bit_set(r.get(), bits - 2));
            }
            ASSERT_TRUE(BN_bntest_rand(r.get(), bits, top, BN_RAND_BOTTOM_ODD));
            EXPECT_EQ(BN_num_bits(r.get()), bits);
            EXPECT_TRUE(BN_is_odd(r.get()));
            // TOP_ANY lets the top bits be clear, so only an upper bound on the length holds.
            ASSERT_TRUE(BN_rand_ex(r.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, 128, ctx.get()));
            EXPECT_LE(BN_num_bits(r.get()), bits);
        }
    }
}

/* Both rejection strategies (range just above a power of two, and otherwise) stay below range. */
TEST_F(BnPrime, RandomRange)
{
    Bn r = make(), zero = make(), neg = from_dec("-5"), one = from_dec("1");
    // A range of 1 has only one value, 0.
    ASSERT_TRUE(BN_rand_range(r.get(), one.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
    EXPECT_FALSE(BN_rand_range(r.get(), zero.get()));
    EXPECT_EQ(last_reason(), BN_R_INVALID_RANGE);
    EXPECT_FALSE(BN_priv_rand_range(r.get(), neg.get()));
    EXPECT_EQ(last_reason(), BN_R_INVALID_RANGE);
    ERR_clear_error();
    for (const char *hex :
         {"2", "3", "5", "9", "100000001", "FFFFFFFF", "C0000000000000000000000001", "80"}) {
        Bn range = from_hex(hex);
        Bn seen_max = make();
        for (int i = 0; i < 300; i++) {
            // The public and private generators alternate, so both draw 150 values from each
            // range.
            ASSERT_TRUE(i % 2 ? BN_priv_rand_range_ex(r.get(), range.get(), 0, ctx.get())
                              : BN_rand_range_ex(r.get(), range.get(), 0, ctx.get()));
            EXPECT_LT(BN_cmp(r.get(), range.get()), 0) << hex;
            EXPECT_FALSE(BN_is_negative(r.get()));
            if (BN_cmp(r.get(), seen_max.get()) > 0) {
                ASSERT_TRUE(BN_copy(seen_max.get(), r.get()));
            }
        }
        /* Small ranges are covered up to their last value. */
        if (BN_num_bits(range.get()) <= 4) {
            ASSERT_TRUE(BN_add_word(seen_max.get(), 1));
            EXPECT_EQ(BN_cmp(seen_max.get(), range.get()), 0) << hex;
        }
    }
    // from_hex("10") is 16. The temporary lives until the end of the full expression, which covers
    // the call.
    ASSERT_TRUE(BN_pseudo_rand_range(r.get(), from_hex("10").get()));
    EXPECT_LT(BN_get_word(r.get()), 16u);
}

/* A Wycheproof value: two's-complement big-endian hex. */
Bn twos_complement(const std::string &hex)
{
    Bn v = from_hex(hex.c_str());
    // A top hex digit of 8 or more means the sign bit is set, so 2^(4 * digits) is subtracted. For
    // example, "FF" becomes 255 - 256 = -1 and "7F" stays 127. An empty string skips this step.
    if (!hex.empty() && std::stoi(hex.substr(0, 1), nullptr, 16) >= 8) {
        Bn m = make();
        EXPECT_TRUE(BN_set_bit(m.get(), int(hex.size()) * 4));
        EXPECT_TRUE(BN_sub(v.get(), v.get(), m.get()));
    }
    return v;
}

TEST_F(BnPrime, WycheproofPrimality)
{
    std::ifstream in(std::string(KORVID_TEST_VECTORS) + "/bn/primality_test.json");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    /* The string after "key": at or after pos, and the position following it. */
    auto field = [&](const char *key, size_t &pos) {
        size_t k = text.find(std::string("\"") + key + "\"", pos);
        if (k == std::string::npos)
            return std::string();
        size_t open = text.find('"', text.find(':', k) + 1);
        size_t close = text.find('"', open + 1);
        pos = close + 1;
        return text.substr(open + 1, close - open - 1);
    };
    int count = 0;
    size_t pos = 0;
    for (;;) {
        // Each test case is found by its tcId. The id is the raw text between the colon and the
        // next comma, used only for tracing.
        size_t id_pos = text.find("\"tcId\"", pos);
        if (id_pos == std::string::npos)
            break;
        size_t colon = text.find(':', id_pos);
        std::string id = text.substr(colon + 1, text.find(',', colon) - colon - 1);
        // Restarting from this case's colon makes "value" and then "result" be read from this
        // case, in the order they follow it.
        pos = colon;
        std::string value = field("value", pos), result = field("result", pos);
        Bn v = twos_complement(value);
        int got = BN_check_prime(v.get(), ctx.get(), nullptr);
        SCOPED_TRACE("tcId " + id + " " + value);
        if (result == "valid") {
            /* Primes cost every round: tested once, with trial division (which cannot reject them). */
            EXPECT_EQ(got, 1);
        } else if (result == "invalid") {
            /* Composites must also fail Miller-Rabin on its own. */
            int got_no_trial = BN_is_prime_ex(v.get(), 0, ctx.get(), nullptr);
            EXPECT_EQ(got, 0);
            EXPECT_EQ(got_no_trial, 0);
        } else {
            EXPECT_NE(got, -1);
        }
        count++;
    }
    // Checking the exact number of cases guards against the hand-rolled parser skipping entries
    // without any failure.
    EXPECT_EQ(count, 317);
}

TEST_F(BnPrime, CheckPrimeSmallValues)
{
    struct Case {
        const char *dec;
        int want;
    } cases[] = {{"2", 1},   {"3", 1},     {"311", 1},   {"0", 0},
                 {"1", 0},   {"95477", 0}, {"-7", 0},    {"4", 0},
                 {"561", 0}, {"17863", 1}, {"17861", 0}, {"318665857834031151167461", 0}};
    for (const Case &c : cases) {
        Bn v = from_dec(c.dec);
        EXPECT_EQ(BN_check_prime(v.get(), ctx.get(), nullptr), c.want) << c.dec;
        // This runs one round with a null context and no trial division, and expects the same
        // verdicts.
        EXPECT_EQ(BN_is_prime_fasttest_ex(v.get(), 1, nullptr, 0, nullptr), c.want) << c.dec;
    }
}

TEST_F(BnPrime, EnhancedMillerRabinClassifies)
{
    // pq is the product of two primes. p2 is q squared, a prime power, whose shared factor the
    // enhanced test is expected to find.
    Bn p = from_hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001"), q = from_dec("1000000007");
    Bn pq = make(), p2 = make();
    ASSERT_TRUE(BN_mul(pq.get(), p.get(), q.get(), ctx.get()) && BN_sqr(p2.get(), q.get(), ctx.get()));
    int status = -1;
    ASSERT_TRUE(kvd_bn_miller_rabin_is_prime(p.get(), 5, ctx.get(), nullptr, 1, &status));
    EXPECT_EQ(status, BN_PRIMETEST_PROBABLY_PRIME);
    ASSERT_TRUE(kvd_bn_miller_rabin_is_prime(pq.get(), 5, ctx.get(), nullptr, 1, &status));
    EXPECT_TRUE(status == BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME
                || status == BN_PRIMETEST_COMPOSITE_WITH_FACTOR);
    ASSERT_TRUE(kvd_bn_miller_rabin_is_prime(p2.get(), 5, ctx.get(), nullptr, 1, &status));
    EXPECT_EQ(status, BN_PRIMETEST_COMPOSITE_WITH_FACTOR);
    // With the enhanced flag at 0 the status is only ever the plain COMPOSITE, with no
    // classification.
    ASSERT_TRUE(kvd_bn_miller_rabin_is_prime(pq.get(), 5, ctx.get(), nullptr, 0, &status));
    EXPECT_EQ(status, BN_PRIMETEST_COMPOSITE);
    /* Carmichael numbers fool Fermat but not the square-root check. */
    Bn carmichael = from_dec("41041");
    ASSERT_TRUE(kvd_bn_miller_rabin_is_prime(carmichael.get(), 20, ctx.get(), nullptr, 0, &status));
    EXPECT_EQ(status, BN_PRIMETEST_COMPOSITE);
    Bn even = from_dec("10");
    // Even input is refused outright, so the call returns 0 rather than reporting a status.
    EXPECT_FALSE(kvd_bn_miller_rabin_is_prime(even.get(), 1, ctx.get(), nullptr, 0, &status));
}

// Holds per-event tallies that count_cb fills in. stop_after is an optional limit on sieve plus
// round events; -1 means no limit.
struct Counts {
    int sieved = 0, rounds = 0, trial = 0, safe_pairs = 0, stop_after = -1;
};

// a selects the event: 0 is a sieved candidate, 1 with b == -1 is the trial-division report, 1
// otherwise is a test round, and 2 is a safe-prime pair. Returning 0 asks the caller to stop. With
// stop_after = 3, the third sieve or round event makes 3 < 3 false.
int count_cb(int a, int b, BN_GENCB *cb)
{
    auto *c = static_cast<Counts *>(BN_GENCB_get_arg(cb));
    if (a == 0)
        c->sieved++;
    else if (a == 1 && b == -1)
        c->trial++;
    else if (a == 1)
        c->rounds++;
    else if (a == 2)
        c->safe_pairs++;
    return c->stop_after < 0 || c->sieved + c->rounds < c->stop_after;
}

TEST_F(BnPrime, GeneratesPrimesOfExactSize)
{
    for (int bits : {2, 3, 5, 8, 16, 17, 31, 32, 33, 64, 130, 512}) {
        Bn p = make();
        ASSERT_TRUE(BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx.get())) << bits;
        EXPECT_EQ(BN_num_bits(p.get()), bits);
        // Bit bits - 2 is checked, so every generated prime has its top two bits set.
        EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2)) << bits;
        Mpz mp(p.get());
        EXPECT_GT(mpz_probab_prime_p(mp.v, 30), 0) << to_hex(p.get());
    }
    Bn p = make();
    for (int bits : {3, 6, 64, 128}) {
        ASSERT_TRUE(BN_generate_prime_ex2(p.get(), bits, 1, nullptr, nullptr, nullptr, ctx.get())) << bits;
        EXPECT_EQ(BN_num_bits(p.get()), bits);
        Mpz mp(p.get()), half;
        // The prime is odd, so shifting it right by one gives (p - 1) / 2, which must also be
        // prime.
        mpz_tdiv_q_2exp(half.v, mp.v, 1);
        EXPECT_GT(mpz_probab_prime_p(mp.v, 30), 0);
        EXPECT_GT(mpz_probab_prime_p(half.v, 30), 0) << to_hex(p.get());
        if (bits == 3) {
            // With 3 bits and the top two set, the only candidates are 6 and 7, and only 7 = 2 * 3
            // + 1 is a safe prime.
            EXPECT_TRUE(BN_is_word(p.get(), 7));
        }
    }
    for (int bits : {0, 1}) {
        EXPECT_FALSE(BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx.get()));
        EXPECT_EQ(last_reason(), BN_R_BITS_TOO_SMALL);
    }
    for (int bits : {2, 4, 5}) {
        // No safe prime with its top two bits set exists at these lengths. At 2 bits, 3 gives (3 -
        // 1) / 2 = 1. At 4 bits, 13 gives 6 and 15 is not prime. At 5 bits, 29 gives 14 and 31
        // gives 15.
        EXPECT_FALSE(BN_generate_prime_ex2(p.get(), bits, 1, nullptr, nullptr, nullptr, ctx.get()));
        EXPECT_EQ(last_reason(), BN_R_BITS_TOO_SMALL);
    }
    ERR_clear_error();
}

TEST_F(BnPrime, GeneratesPrimesInACongruenceClass)
{
    struct Case {
        const char *add, *rem;
        int safe, bits;
    } cases[] = {{"12", "11", 0, 64},
                 {"24", "23", 1, 96},
                 {"10000", nullptr, 0, 80},
                 {"4", nullptr, 1, 48},
                 {"3", "2", 0, 12}};
    for (const Case &c : cases) {
        // rem stays null when no remainder is given, so the library uses its default class.
        Bn add = from_dec(c.add), rem = c.rem ? from_dec(c.rem) : nullptr, p = make();
        ASSERT_TRUE(BN_generate_prime_ex2(p.get(), c.bits, c.safe, add.get(), rem.get(), nullptr, ctx.get()))
            << c.add;
        EXPECT_EQ(BN_num_bits(p.get()), c.bits);
        // Without a remainder the default class is 1 mod add, or 3 mod add for a safe prime. For
        // example, the case with add 4 and safe set expects p mod 4 = 3.
        BN_ULONG want = c.rem ? BN_get_word(rem.get()) : (c.safe ? 3 : 1);
        EXPECT_EQ(BN_mod_word(p.get(), BN_get_word(add.get())), want) << c.add;
        Mpz mp(p.get()), half;
        EXPECT_GT(mpz_probab_prime_p(mp.v, 30), 0);
        if (c.safe) {
            mpz_tdiv_q_2exp(half.v, mp.v, 1);
            EXPECT_GT(mpz_probab_prime_p(half.v, 30), 0);
        }
    }
}

TEST_F(BnPrime, CallbacksReportAndStop)
{
    BN_GENCB *cb = BN_GENCB_new();
    ASSERT_NE(cb, nullptr);
    Counts counts;
    BN_GENCB_set(cb, count_cb, &counts);
    Bn p = make();
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), 128, 0, nullptr, nullptr, cb));
    EXPECT_GE(counts.sieved, 1);
    EXPECT_GE(counts.rounds, 64); /* every round of the accepted candidate */
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), cb), 1);
    // Testing a prime reports exactly one trial-division event (a == 1, b == -1).
    EXPECT_EQ(counts.trial, 1);
    counts = Counts{};
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), 64, 1, nullptr, nullptr, cb));
    EXPECT_EQ(counts.safe_pairs, 64);
    /* A callback returning 0 stops generation with failure, and testing with -1. */
    counts = Counts{};
    counts.stop_after = 3;
    // The third sieve or round event returns 0, so generation gives up and fails.
    EXPECT_FALSE(BN_generate_prime_ex(p.get(), 128, 0, nullptr, nullptr, cb));
    Bn prime = from_dec("1000000007");
    counts = Counts{};
    counts.stop_after = 1;
    // Here the first test round already returns 0, and testing then reports -1 rather than a
    // verdict.
    EXPECT_EQ(BN_is_prime_ex(prime.get(), 10, ctx.get(), cb), -1);
    BN_GENCB_free(cb);

    /* Old style: results ignored, the argument passed through. */
    int calls = 0;
    // The old-style callback returns nothing, so it cannot stop generation. It only counts calls
    // through the passed argument.
    BIGNUM *q = BN_generate_prime(
        nullptr, 40, 0, nullptr, nullptr, [](int, int, void *arg) { ++*static_cast<int *>(arg); }, &calls);
    ASSERT_NE(q, nullptr);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(BN_is_prime(q, 0, nullptr, ctx.get(), nullptr), 1);
    EXPECT_EQ(BN_is_prime_fasttest(q, 0, nullptr, ctx.get(), nullptr, 1), 1);
    BN_free(q);
    // A null callback counts as "continue" and returns 1.
    EXPECT_EQ(BN_GENCB_call(nullptr, 0, 0), 1);
}

TEST(BnPrimeTables, SmallFactorsConstant)
{
    // This is the product of the primes up to 751 divided by 2, that is the odd primes from 3 to
    // 751. It has 1037 bits, which needs 17 64-bit words (16 words hold only 1024 bits).
    const BIGNUM *f = kvd_bn_get0_small_factors();
    EXPECT_EQ(BN_num_bits(f), 1037);
    EXPECT_EQ(bn_get_top(f), 17);
    Mpz want;
    mpz_primorial_ui(want.v, 751);
    mpz_tdiv_q_ui(want.v, want.v, 2);
    EXPECT_TRUE(same(f, want));
}

/*
 * Blinding around a private exponentiation, across the 32-use recreation,
 * plain and Montgomery: (x A)^d Ai = x^d since A = r^e and Ai = r^-1.
 */
TEST_F(BnPrime, BlindingRoundTrips)
{
    Bn p = make(), q = make(), n = make(), e = from_dec("65537"), phi = make(), d = make();
    ASSERT_TRUE(BN_generate_prime_ex2(p.get(), 256, 0, nullptr, nullptr, nullptr, ctx.get()));
    ASSERT_TRUE(BN_generate_prime_ex2(q.get(), 256, 0, nullptr, nullptr, nullptr, ctx.get()));
    ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
    Bn p1(BN_dup(p.get())), q1(BN_dup(q.get()));
    ASSERT_TRUE(BN_sub_word(p1.get(), 1) && BN_sub_word(q1.get(), 1)
                && BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()));
    // If 65537 divided p - 1 or q - 1 there would be no inverse, and the test stops here.
    ASSERT_NE(BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()), nullptr);
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    ASSERT_TRUE(BN_MONT_CTX_set(mont, n.get(), ctx.get()));
    // Each pass blinds with either the plain exponentiation or Montgomery multiplication over the
    // same modulus.
    for (bool use_mont : {false, true}) {
        BN_BLINDING *b =
            BN_BLINDING_create_param(nullptr, e.get(), n.get(), ctx.get(),
                                     use_mont ? BN_mod_exp_mont : nullptr, use_mont ? mont : nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(BN_BLINDING_is_current_thread(b));
        // 70 uses cross the 32-use recreation twice, so values made both before and after
        // recreation are checked.
        for (int use = 0; use < 70; use++) {
            Bn x = make(), y = make(), r = make(), want = make();
            ASSERT_TRUE(BN_rand_range(x.get(), n.get()));
            ASSERT_TRUE(BN_mod_exp(want.get(), x.get(), d.get(), n.get(), ctx.get()));
            ASSERT_TRUE(BN_copy(y.get(), x.get()));
            ASSERT_TRUE(BN_BLINDING_convert_ex(y.get(), r.get(), b, ctx.get()));
            // A blinded input should differ from x; equality would mean A is 1 modulo n.
            EXPECT_NE(BN_cmp(x.get(), y.get()), 0);
            ASSERT_TRUE(BN_mod_exp(y.get(), y.get(), d.get(), n.get(), ctx.get()));
            ASSERT_TRUE(BN_BLINDING_invert_ex(y.get(), r.get(), b, ctx.get()));
            EXPECT_EQ(BN_cmp(want.get(), y.get()), 0) << use;
            // The non-_ex variants keep the unblinding value inside b instead of handing it to the
            // caller.
            ASSERT_TRUE(BN_copy(y.get(), x.get()) && BN_BLINDING_convert(y.get(), b, ctx.get())
                        && BN_mod_exp(y.get(), y.get(), d.get(), n.get(), ctx.get())
                        && BN_BLINDING_invert(y.get(), b, ctx.get()));
            EXPECT_EQ(BN_cmp(want.get(), y.get()), 0) << use;
        }
        BN_BLINDING_free(b);
    }
    BN_MONT_CTX_free(mont);

    // No A or Ai is given, so update, convert and invert each report NOT_INITIALIZED.
    BN_BLINDING *empty = BN_BLINDING_new(nullptr, nullptr, n.get());
    ASSERT_NE(empty, nullptr);
    Bn x = from_dec("5");
    EXPECT_FALSE(BN_BLINDING_update(empty, ctx.get()));
    EXPECT_EQ(last_reason(), BN_R_NOT_INITIALIZED);
    EXPECT_FALSE(BN_BLINDING_convert(x.get(), empty, ctx.get()));
    EXPECT_EQ(last_reason(), BN_R_NOT_INITIALIZED);
    EXPECT_FALSE(BN_BLINDING_invert(x.get(), empty, ctx.get()));
    EXPECT_EQ(last_reason(), BN_R_NOT_INITIALIZED);
    ERR_clear_error();
    BN_BLINDING_set_flags(empty, BN_BLINDING_NO_UPDATE);
    EXPECT_EQ(BN_BLINDING_get_flags(empty), BN_ULONG(BN_BLINDING_NO_UPDATE));
    EXPECT_TRUE(BN_BLINDING_lock(empty) && BN_BLINDING_unlock(empty));
    BN_BLINDING_free(empty);
}

/* A = r^e and Ai = r^-1, so A Ai^e = 1; squaring updates keep the relation, no-update keeps A. */
TEST_F(BnPrime, BlindingParametersRelate)
{
    Bn n = from_hex("C7F1A3B5D9E2F4A6B8C0D2E4F6A8BAC1D3E5F7A9BBCDDFE1F3A5B7C9DBEDFF11"), e = from_dec("3");
    BN_BLINDING *b = BN_BLINDING_create_param(nullptr, e.get(), n.get(), ctx.get(), nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    for (int use = 0; use < 3; use++) {
        Bn one = from_dec("1"), ai = make(), t = make();
        /* convert of 1 reveals A, and r receives Ai. */
        ASSERT_TRUE(BN_BLINDING_convert_ex(one.get(), ai.get(), b, ctx.get()));
        ASSERT_TRUE(BN_mod_exp(t.get(), ai.get(), e.get(), n.get(), ctx.get()));
        // t = Ai^e * A = r^-e * r^e, which is 1 mod n.
        ASSERT_TRUE(BN_mod_mul(t.get(), t.get(), one.get(), n.get(), ctx.get()));
        EXPECT_TRUE(BN_is_one(t.get())) << use;
    }
    BN_BLINDING_set_flags(b, BN_BLINDING_NO_UPDATE);
    Bn a1 = from_dec("1"), a2 = from_dec("1");
    // With NO_UPDATE set, two converts in a row use the same A and give equal results.
    ASSERT_TRUE(BN_BLINDING_convert(a1.get(), b, ctx.get()) && BN_BLINDING_convert(a2.get(), b, ctx.get()));
    EXPECT_EQ(BN_cmp(a1.get(), a2.get()), 0);
    BN_BLINDING_free(b);
}

} // namespace

namespace {

using namespace bn_test;

/* Nonces fall below the range, differ from call to call, and refuse an oversized key. */
TEST(BnNonce, BelowRangeAndFresh)
{
    Ctx ctx(BN_CTX_new());
    const unsigned char msg[] = "message to sign";
    Bn priv = from_hex("0123456789ABCDEF0123456789ABCDEF01234567");
    for (const char *range_hex : {"FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", "7",
                                  "10000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "000000000000000000000000000000000000000000000000000000000000001"}) {
        Bn range = from_hex(range_hex), a = make(), b = make();
        ASSERT_TRUE(BN_generate_dsa_nonce(a.get(), range.get(), priv.get(), msg, sizeof(msg), ctx.get()));
        ASSERT_TRUE(BN_generate_dsa_nonce(b.get(), range.get(), priv.get(), msg, sizeof(msg), ctx.get()));
        EXPECT_LT(BN_cmp(a.get(), range.get()), 0);
        EXPECT_FALSE(BN_is_negative(a.get()));
        // The check is limited to ranges above 64 bits. For the range 7, two independent nonces
        // would match one time in seven.
        if (BN_num_bits(range.get()) > 64) {
            EXPECT_NE(BN_cmp(a.get(), b.get()), 0) << range_hex;
        }
    }
    Bn big = make(), range = from_hex("FFFF"), out = make();
    // Setting bit 768 gives a 769-bit key, one bit more than 96 bytes, which is refused as too
    // large.
    ASSERT_TRUE(BN_set_bit(big.get(), 96 * 8));
    EXPECT_FALSE(BN_generate_dsa_nonce(out.get(), range.get(), big.get(), msg, sizeof(msg), ctx.get()));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_PRIVATE_KEY_TOO_LARGE);
    ERR_clear_error();
    /* 96 bytes exactly still fit. */
    ASSERT_TRUE(BN_clear_bit(big.get(), 96 * 8) && BN_set_bit(big.get(), 96 * 8 - 1));
    EXPECT_TRUE(BN_generate_dsa_nonce(out.get(), range.get(), big.get(), msg, sizeof(msg), ctx.get()));
}

} // namespace
