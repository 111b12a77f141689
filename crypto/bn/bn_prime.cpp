// SPDX-License-Identifier: Apache-2.0
/*
 * Probable primes: incremental sieving over the small-prime table, trial
 * division, Miller-Rabin (with the enhanced composite classification), safe
 * primes, and progress callbacks.
 */
#include <array>
#include <cstdint>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

// ver selects which member of cb is valid, and BN_GENCB_call dispatches on it. A zeroed block from
// BN_GENCB_new has ver 0, so every call through it returns 0 until one of the setters runs.
struct bn_gencb_st {
    unsigned int ver; /* 1: old-style callback, 2: new-style */
    void *arg;
    union {
        void (*cb_1)(int, int, void *);
        int (*cb_2)(int, int, BN_GENCB *);
    } cb;
};

namespace {

constexpr int num_small_primes = 2048;

/* The first 2048 primes (2 ... 17863), sieved at compile time (cheaply enough for any compiler's step limit). */
constexpr uint32_t sieve_limit = 17864;
// A sieve of Eratosthenes over [0, sieve_limit). Each multiple is struck from p*p, because smaller
// multiples were already struck by smaller primes. The loop stops at num_small_primes entries. Any
// unfilled trailing slot would stay 0, and the static_assert below checks the last slot.
constexpr std::array<uint16_t, num_small_primes> make_small_primes()
{
    std::array<bool, sieve_limit> composite{};
    for (uint32_t p = 2; p * p < sieve_limit; p++)
        if (!composite[p])
            for (uint32_t m = p * p; m < sieve_limit; m += p)
                composite[m] = true;
    std::array<uint16_t, num_small_primes> out{};
    size_t n = 0;
    for (uint32_t c = 2; c < sieve_limit && n < num_small_primes; c++)
        if (!composite[c])
            out[n++] = uint16_t(c);
    return out;
}

// Index 0 holds 2. The sieve and trial-division loops start at index 1 because candidates are
// always odd.
constexpr std::array<uint16_t, num_small_primes> primes = make_small_primes();
static_assert(primes[num_small_primes - 1] == 17863);

/* The product of the odd primes 3 ... 751, in words, computed at compile time. */
constexpr int small_factor_words = 17;
// Multiplies the word array by each odd prime from primes[1] up to 751, carrying upward through
// the 128-bit product. This keeps w[0] as the least significant word.
constexpr std::array<BN_ULONG, small_factor_words> make_small_factors()
{
    std::array<BN_ULONG, small_factor_words> w{};
    w[0] = 1;
    for (size_t i = 1; primes[i] <= 751; i++) {
        BN_ULONG carry = 0;
        for (BN_ULONG &x : w) {
            unsigned __int128 t = (unsigned __int128)x * primes[i] + carry;
            x = BN_ULONG(t);
            carry = BN_ULONG(t >> 64);
        }
    }
    return w;
}

constinit const std::array<BN_ULONG, small_factor_words> small_factors_words = make_small_factors();
// A constant, non-negative BIGNUM that points at the array above rather than owning storage. The
// const_cast exists only to fit the words field, so nothing may write through it.
constinit const BIGNUM small_factors = {const_cast<BN_ULONG *>(small_factors_words.data()),
                                        small_factor_words, small_factor_words, 0, BN_BIT_BORROWED_WORDS};

/* How many sieve primes a candidate of this size is checked against. */
int calc_trial_divisions(int bits)
{
    // The first limit that bits fits under picks the count. For example, 1024 bits gives 128, so
    // primes[1..127] are used.
    if (bits <= 512)
        return 64;
    if (bits <= 1024)
        return 128;
    if (bits <= 2048)
        return 384;
    if (bits <= 4096)
        return 1024;
    return num_small_primes;
}

// The minimum number of Miller-Rabin rounds. Both kvd_bn_check_prime and prime generation raise
// smaller counts to this.
int min_checks(int bits)
{
    return bits > 2048 ? 128 : 64;
}

/*
 * Steps the residues of a candidate to those of candidate + step (one
 * addition per prime) and reports whether the new candidate survives the
 * sieve: no residue 0 (and, for safe primes, no residue 1, so that
 * (p - 1) / 2 is not divisible either). Small candidates stop at the first
 * prime whose square exceeds them, so sieve primes themselves survive.
 */
bool sieve_step(uint16_t *mods, const uint16_t *steps, int trial, bool safe, BN_ULONG small_limit)
{
    bool ok = true;
    for (int i = 1; i < trial; i++) {
        unsigned p = primes[size_t(i)];
        unsigned r = unsigned(mods[i]) + steps[i];
        // 0u - (r >= p) is all ones exactly when r >= p, so p is subtracted without a branch.
        // mods[i] and steps[i] are both below p, so r stays below 2p.
        r -= p & (0u - unsigned(r >= p));
        r -= p & (0u - unsigned(r >= p));
        mods[i] = uint16_t(r);
        // The residue is still stored for later steps, but a prime whose square exceeds the
        // candidate cannot reject it. For example, candidate 7 with p = 7 has residue 0, yet 49 >
        // 7, so 7 survives. small_limit is all ones for larger sizes, so then every prime counts.
        if (BN_ULONG(p) * p > small_limit)
            continue;
        if (r == 0 || (safe && r == 1))
            ok = false;
    }
    return ok;
}

/* As sieve_step for the current residues without moving. */
bool sieve_check(const uint16_t *mods, int trial, bool safe, BN_ULONG small_limit)
{
    for (int i = 1; i < trial; i++) {
        unsigned p = primes[size_t(i)];
        // No residues move here, so the scan can stop at the first such prime.
        if (BN_ULONG(p) * p > small_limit)
            break;
        if (mods[i] == 0 || (safe && mods[i] == 1))
            return false;
    }
    return true;
}

/*
 * A random candidate of exactly bits bits (top two bits set, odd; 3 mod 4
 * for safe primes) moved up to the first value passing the sieve.
 */
int probable_prime(BIGNUM *rnd, int bits, bool safe, uint16_t *mods, BN_CTX *ctx)
{
    int trial = calc_trial_divisions(bits);
    uint16_t steps[num_small_primes];
    // A step of 4 keeps the candidate 3 mod 4 for safe primes; a step of 2 keeps it odd otherwise.
    BN_ULONG step = safe ? 4 : 2;
    for (int i = 1; i < trial; i++)
        steps[i] = uint16_t(step % primes[size_t(i)]);
    // The walk stops while delta + step stays below this, so delta never wraps the word.
    BN_ULONG maxdelta = ~BN_ULONG(0) - primes[size_t(trial - 1)];
    for (;;) {
        if (!BN_priv_rand_ex(rnd, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD, 0, ctx))
            return 0;
        // Setting bit 1 on an odd value makes it 3 mod 4. For example, 1001b becomes 1011b.
        if (safe && !BN_set_bit(rnd, 1))
            return 0;
        for (int i = 1; i < trial; i++) {
            BN_ULONG mod = BN_mod_word(rnd, primes[size_t(i)]);
            // An all-ones result is treated as failure from BN_mod_word.
            if (mod == ~BN_ULONG(0))
                return 0;
            mods[i] = uint16_t(mod);
        }
        // Candidates of up to 31 bits fit a word, so the sieve can tell when a prime exceeds their
        // square root.
        BN_ULONG small_limit = bits <= 31 ? BN_get_word(rnd) : ~BN_ULONG(0);
        BN_ULONG delta = 0;
        bool found = sieve_check(mods, trial, safe, small_limit);
        while (!found && delta <= maxdelta - step) {
            delta += step;
            if (bits <= 31)
                small_limit = BN_get_word(rnd) + delta;
            found = sieve_step(mods, steps, trial, safe, small_limit);
        }
        if (!found)
            continue;
        // Only the residues moved during the walk. The number itself gets the whole delta once,
        // here.
        if (!BN_add_word(rnd, delta))
            return 0;
        // Adding delta can carry past the top bit. In that case the candidate is redrawn rather
        // than returned one bit too long.
        if (BN_num_bits(rnd) == bits)
            return 1;
    }
}

/* A candidate p = rem mod add (rem defaults to 1, or 3 for safe primes) passing the sieve. */
int probable_prime_dh(BIGNUM *rnd, int bits, bool safe, uint16_t *mods, const BIGNUM *add, const BIGNUM *rem,
                      BN_CTX *ctx)
{
    int trial = calc_trial_divisions(bits);
    uint16_t steps[num_small_primes];
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *t1 = BN_CTX_get(ctx);
    if (t1 == nullptr)
        goto end;
    // Each sieve step adds add, so steps[i] is add mod p. This keeps every candidate in the class
    // rem mod add.
    for (int i = 1; i < trial; i++) {
        BN_ULONG s = BN_mod_word(add, primes[size_t(i)]);
        if (s == ~BN_ULONG(0))
            goto end;
        steps[i] = uint16_t(s);
    }
    for (;;) {
        // rnd - (rnd mod add) is the largest multiple of add not above rnd. rem (or 1, or 3) is
        // then added to it.
        if (!BN_rand_ex(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD, 0, ctx) || !BN_mod(t1, rnd, add, ctx)
            || !BN_sub(rnd, rnd, t1))
            goto end;
        if (rem == nullptr ? !BN_add_word(rnd, safe ? 3u : 1u) : !BN_add(rnd, rnd, rem))
            goto end;
        // Rounding down can drop below bits bits, or leave a value too small to test. One more add
        // lifts it. For example, with add = 12, rem = 11 and bits = 4, a draw of 9 gives 0 + 11 =
        // 11, which already has 4 bits.
        if ((BN_num_bits(rnd) < bits || BN_get_word(rnd) < (safe ? 5u : 3u)) && !BN_add(rnd, rnd, add))
            goto end;
        for (int i = 1; i < trial; i++) {
            BN_ULONG mod = BN_mod_word(rnd, primes[size_t(i)]);
            if (mod == ~BN_ULONG(0))
                goto end;
            mods[i] = uint16_t(mod);
        }
        BN_ULONG small_limit = bits <= 31 ? BN_get_word(rnd) : ~BN_ULONG(0);
        bool found = sieve_check(mods, trial, safe, small_limit);
        /* A bounded walk: an add sharing a factor with rem would never pass. */
        BN_ULONG k = 0;
        // The walk is capped at 65536 steps of add. When no candidate passes, a fresh random start
        // is drawn.
        while (!found && k < (BN_ULONG(1) << 16)) {
            k++;
            // The new candidate is rnd + k*add. This limit is updated unless BN_get_word returns
            // the all-ones word.
            if (bits <= 31 && (small_limit = BN_get_word(rnd)) != ~BN_ULONG(0))
                small_limit += k * BN_get_word(add);
            found = sieve_step(mods, steps, trial, safe, small_limit);
        }
        if (!found)
            continue;
        // Like delta in probable_prime, the number moves only once: rnd += k*add.
        if (k != 0 && (BN_copy(t1, add) == nullptr || !BN_mul_word(t1, k) || !BN_add(rnd, rnd, t1)))
            goto end;
        ok = 1;
        goto end;
    }
end:
    BN_CTX_end(ctx);
    return ok;
}

} // namespace

extern "C" {

// Returns the shared constant product of the odd primes 3 ... 751, which callers must not modify.
const BIGNUM *kvd_bn_get0_small_factors(void)
{
    return &small_factors;
}

KORVID_API BN_GENCB *BN_GENCB_new(void)
{
    auto *ret = static_cast<BN_GENCB *>(KORVID_zalloc(sizeof(BN_GENCB)));
    if (ret == nullptr)
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
    return ret;
}

KORVID_API void BN_GENCB_free(BN_GENCB *cb)
{
    KORVID_free(cb);
}

// callback may be null; BN_GENCB_call then does nothing and returns 1.
KORVID_API void BN_GENCB_set_old(BN_GENCB *gencb, void (*callback)(int, int, void *), void *cb_arg)
{
    gencb->ver = 1;
    gencb->cb.cb_1 = callback;
    gencb->arg = cb_arg;
}

// callback is not checked for null, because BN_GENCB_call invokes it directly.
KORVID_API void BN_GENCB_set(BN_GENCB *gencb, int (*callback)(int, int, BN_GENCB *), void *cb_arg)
{
    gencb->ver = 2;
    gencb->cb.cb_2 = callback;
    gencb->arg = cb_arg;
}

KORVID_API void *BN_GENCB_get_arg(BN_GENCB *cb)
{
    return cb->arg;
}

// A null cb returns 1 (continue). Version 1 always returns 1. Version 2 returns the callback's
// result, and the callers here stop and fail when that is 0.
KORVID_API int BN_GENCB_call(BN_GENCB *cb, int a, int b)
{
    if (cb == nullptr)
        return 1;
    switch (cb->ver) {
    case 1:
        if (cb->cb.cb_1 != nullptr)
            cb->cb.cb_1(a, b, cb->arg);
        return 1;
    case 2:
        return cb->cb.cb_2(a, b, cb);
    default:
        return 0;
    }
}

// Returns 1 with *status set, or 0 on error or rejected input: even, at most 1, 3, or negative.
// For 3, the witness range [2, w - 2] is empty. *status is written only when 1 is returned.
int kvd_bn_miller_rabin_is_prime(const BIGNUM *w, int iterations, BN_CTX *ctx, BN_GENCB *cb, int enhanced,
                                 int *status)
{
    if (!BN_is_odd(w) || BN_cmp(w, BN_value_one()) <= 0 || BN_is_word(w, 3) || w->neg)
        return 0;
    BN_CTX_start(ctx);
    int ret = 0;
    BIGNUM *g = BN_CTX_get(ctx), *w1 = BN_CTX_get(ctx), *w3 = BN_CTX_get(ctx), *x = BN_CTX_get(ctx);
    BIGNUM *m = BN_CTX_get(ctx), *z = BN_CTX_get(ctx), *b = BN_CTX_get(ctx);
    BN_MONT_CTX *mont = nullptr;
    // a starts at 1 because w is odd, so bit 0 of w - 1 is clear. For example, w = 13 gives w - 1
    // = 1100b, so a = 2 and m = 3.
    int a = 1;
    if (b == nullptr || BN_copy(w1, w) == nullptr || !BN_sub_word(w1, 1) || BN_copy(w3, w) == nullptr
        || !BN_sub_word(w3, 3))
        goto err;
    /* w - 1 = 2^a m with m odd. */
    while (!BN_is_bit_set(w1, a))
        a++;
    if (!BN_rshift(m, w1, a))
        goto err;
    // One Montgomery context for w serves every round's exponentiation.
    mont = BN_MONT_CTX_new();
    if (mont == nullptr || !BN_MONT_CTX_set(mont, w, ctx))
        goto err;
    if (iterations == 0)
        iterations = min_checks(BN_num_bits(w));

    for (int i = 0; i < iterations; i++) {
        /* A witness b in [2, w - 2]. */
        if (!BN_priv_rand_range_ex(b, w3, 0, ctx) || !BN_add_word(b, 2))
            goto err;
        if (enhanced) {
            // When the witness shares a factor with w, w is composite and the gcd is that factor.
            if (!BN_gcd(g, b, w, ctx))
                goto err;
            if (!BN_is_one(g)) {
                *status = BN_PRIMETEST_COMPOSITE_WITH_FACTOR;
                ret = 1;
                goto err;
            }
        }
        if (!BN_mod_exp_mont(z, b, m, w, ctx, mont))
            goto err;
        // b^m equal to 1 or w - 1 passes the round at once.
        bool passed = BN_is_one(z) || BN_cmp(z, w1) == 0;
        bool composite = false;
        // Squares up to a - 1 times. Reaching w - 1 passes the round. Reaching 1 first means x,
        // the value before squaring, was a square root of 1 other than plus or minus 1.
        for (int j = 1; !passed && !composite && j < a; j++) {
            if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx))
                goto err;
            if (BN_cmp(z, w1) == 0)
                passed = true;
            else if (BN_is_one(z))
                composite = true;
        }
        if (!passed) {
            if (!composite) {
                /* x = b^(w-1): either 1 (with no square root of 1 found) or a Fermat failure. */
                if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx))
                    goto err;
                // When b^(w-1) is 1, x keeps b^((w-1)/2), a square root of 1 other than plus or
                // minus 1. Otherwise x becomes b^(w-1), the Fermat failure.
                if (!BN_is_one(z) && BN_copy(x, z) == nullptr)
                    goto err;
            }
            if (enhanced) {
                /* gcd(x - 1, w) splits w exactly when x is a non-trivial square root of 1. */
                if (!BN_sub_word(x, 1) || !BN_gcd(g, x, w, ctx))
                    goto err;
                *status = BN_is_one(g) ? BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME
                                       : BN_PRIMETEST_COMPOSITE_WITH_FACTOR;
            } else {
                *status = BN_PRIMETEST_COMPOSITE;
            }
            ret = 1;
            goto err;
        }
        // Reports (1, round) after each passed round; a 0 return aborts with an error.
        if (!BN_GENCB_call(cb, 1, i))
            goto err;
    }
    *status = BN_PRIMETEST_PROBABLY_PRIME;
    ret = 1;
err:
    // Wipes every temporary before the context frame releases it.
    for (BIGNUM *t : {g, w1, w3, x, m, z, b}) {
        if (t != nullptr)
            BN_clear(t);
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_end(ctx);
    return ret;
}

// Returns 1 for probably prime, 0 for composite or values at most 1, and -1 on error. checks below
// the size's minimum is raised to it.
int kvd_bn_check_prime(const BIGNUM *w, int checks, BN_CTX *ctx, int do_trial_division, BN_GENCB *cb)
{
    int bits = BN_num_bits(w);
    if (checks < min_checks(bits))
        checks = min_checks(bits);
    if (BN_cmp(w, BN_value_one()) <= 0)
        return 0;
    // The only even prime is 2.
    if (!BN_is_odd(w))
        return BN_is_word(w, 2);
    // Answered here because the Miller-Rabin routine rejects 3.
    if (BN_is_word(w, 3))
        return 1;
    if (do_trial_division) {
        int trial = calc_trial_divisions(bits);
        for (int i = 1; i < trial; i++) {
            BN_ULONG mod = BN_mod_word(w, primes[size_t(i)]);
            if (mod == ~BN_ULONG(0))
                return -1;
            // A zero residue makes w composite, unless w is that prime itself.
            if (mod == 0)
                return BN_is_word(w, primes[size_t(i)]);
        }
        // Reports (1, -1) once trial division is done.
        if (!BN_GENCB_call(cb, 1, -1))
            return -1;
    }
    BN_CTX *own = nullptr;
    if (ctx == nullptr) {
        ctx = own = BN_CTX_new();
        if (ctx == nullptr)
            return -1;
    }
    int status = 0;
    // The non-enhanced test reports only probably-prime or composite, so the status maps straight
    // to 1 or 0.
    int ret = kvd_bn_miller_rabin_is_prime(w, checks, ctx, cb, 0, &status)
                  ? (status == BN_PRIMETEST_PROBABLY_PRIME)
                  : -1;
    BN_CTX_free(own);
    return ret;
}

// Trial division with the minimum round count for the size.
KORVID_API int BN_check_prime(const BIGNUM *p, BN_CTX *ctx, BN_GENCB *cb)
{
    return kvd_bn_check_prime(p, 0, ctx, 1, cb);
}

// No trial division; checks is still raised to the minimum.
KORVID_API int BN_is_prime_ex(const BIGNUM *p, int checks, BN_CTX *ctx, BN_GENCB *cb)
{
    return kvd_bn_check_prime(p, checks, ctx, 0, cb);
}

KORVID_API int BN_is_prime_fasttest_ex(const BIGNUM *p, int checks, BN_CTX *ctx, int do_trial_division,
                                       BN_GENCB *cb)
{
    return kvd_bn_check_prime(p, checks, ctx, do_trial_division, cb);
}

KORVID_API int BN_is_prime_fasttest(const BIGNUM *a, int checks, void (*callback)(int, int, void *),
                                    BN_CTX *ctx, void *cb_arg, int do_trial_division)
{
    // Wraps the old-style callback in a GENCB on the stack for the call.
    BN_GENCB cb;
    BN_GENCB_set_old(&cb, callback, cb_arg);
    return kvd_bn_check_prime(a, checks, ctx, do_trial_division, &cb);
}

KORVID_API int BN_is_prime(const BIGNUM *a, int checks, void (*callback)(int, int, void *), BN_CTX *ctx,
                           void *cb_arg)
{
    return BN_is_prime_fasttest(a, checks, callback, ctx, cb_arg, 0);
}

// Returns 1 with a probable prime in ret, or 0. Without add, candidates come from probable_prime
// with the top two bits set. With add, they come from probable_prime_dh in a fixed residue class.
KORVID_API int BN_generate_prime_ex2(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                     BN_GENCB *cb, BN_CTX *ctx)
{
    if (bits < 2 || (safe && add == nullptr && (bits == 2 || bits == 4 || bits == 5))) {
        /* No prime of that size, or no safe prime whose half is also prime. */
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_BITS_TOO_SMALL, "BN_generate_prime_ex2");
        return 0;
    }
    // Residue buffer shared by the sieve functions, one slot per small prime.
    auto *mods = static_cast<uint16_t *>(KORVID_zalloc(sizeof(uint16_t) * num_small_primes));
    if (mods == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    int checks = min_checks(bits);
    int found = 0, c1 = 0;
    BN_CTX_start(ctx);
    // t holds (p - 1) / 2 for safe primes. If it cannot be had, the loop never runs and 0 is
    // returned.
    BIGNUM *t = BN_CTX_get(ctx);
    while (t != nullptr) {
        if (add == nullptr ? !probable_prime(ret, bits, safe != 0, mods, ctx)
                           : !probable_prime_dh(ret, bits, safe != 0, mods, add, rem, ctx))
            break;
        // Reports (0, n) for the n-th sieved candidate, counting from 0.
        if (!BN_GENCB_call(cb, 0, c1++))
            break;
        if (!safe) {
            int i = kvd_bn_check_prime(ret, checks, ctx, 0, cb);
            if (i == -1)
                break;
            // A composite candidate just draws the next one.
            if (i == 0)
                continue;
            found = 1;
            break;
        }
        /* p and (p - 1) / 2 one round at a time, so a composite half is caught early. */
        if (!BN_rshift1(t, ret))
            break;
        int r = 1;
        // Each pass runs one round on p, then one on its half, and stops at the first failure.
        for (int i = 0; i < checks && r == 1; i++) {
            int s1 = 0, s2 = BN_PRIMETEST_PROBABLY_PRIME;
            if (!kvd_bn_miller_rabin_is_prime(ret, 1, ctx, cb, 0, &s1)) {
                r = -1;
                break;
            }
            /* Halves of 2 and 3 (p = 5, 7) are prime and too small for the test. */
            if (s1 == BN_PRIMETEST_PROBABLY_PRIME && BN_get_word(t) > 3
                && !kvd_bn_miller_rabin_is_prime(t, 1, ctx, cb, 0, &s2)) {
                r = -1;
                break;
            }
            if (s1 != BN_PRIMETEST_PROBABLY_PRIME || s2 != BN_PRIMETEST_PROBABLY_PRIME) {
                r = 0;
                break;
            }
            // Reports (2, candidate number) after each round that both numbers pass.
            if (!BN_GENCB_call(cb, 2, c1 - 1))
                r = -1;
        }
        if (r == -1)
            break;
        if (r == 1) {
            found = 1;
            break;
        }
    }
    BN_CTX_end(ctx);
    KORVID_free(mods);
    return found;
}

// Owns a context for the duration of the call.
KORVID_API int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                    BN_GENCB *cb)
{
    BN_CTX *ctx = BN_CTX_new();
    if (ctx == nullptr)
        return 0;
    int ok = BN_generate_prime_ex2(ret, bits, safe, add, rem, cb, ctx);
    BN_CTX_free(ctx);
    return ok;
}

KORVID_API BIGNUM *BN_generate_prime(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                     void (*callback)(int, int, void *), void *cb_arg)
{
    BN_GENCB cb;
    BN_GENCB_set_old(&cb, callback, cb_arg);
    // When ret is null, the result is allocated here, and it is freed again only if generation
    // fails.
    BIGNUM *rnd = ret != nullptr ? ret : BN_new();
    if (rnd == nullptr)
        return nullptr;
    if (!BN_generate_prime_ex(rnd, bits, safe, add, rem, &cb)) {
        if (rnd != ret)
            BN_free(rnd);
        return nullptr;
    }
    return rnd;
}

} // extern "C"
