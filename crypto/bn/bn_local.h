// SPDX-License-Identifier: Apache-2.0
/*
 * The representation of BIGNUM and the word-level helpers shared by the
 * big-number sources.
 */
#ifndef KVD_BN_LOCAL_H
#define KVD_BN_LOCAL_H

#include <cstdint>

#include <korvid/bn.h>

#include "crypto/internal/bn.h"

/* A number never holds more words than this. */
#define BN_MAX_WORDS 0x7FFFFF

struct bignum_st {
    BN_ULONG *words; /* magnitude, least significant word first; null until the first growth */
    int top;         /* words in use */
    int dmax;        /* words allocated */
    int neg;         /* 1 when negative */
    int flags;
};

__extension__ typedef unsigned __int128 BN_ULLONG;

extern "C" {
/* Guarantees at least n allocated words; a on success, null on failure. */
BIGNUM *bn_wexpand(BIGNUM *a, int n);
/* Drops leading zero words and clears the sign of zero. */
void bn_correct_top(BIGNUM *a);
/* The same reading every word in use, with masks: the value picks no branch and no address. */
void bn_correct_top_consttime(BIGNUM *a);
int bn_get_top(const BIGNUM *a);
int bn_get_dmax(const BIGNUM *a);
BN_ULONG *bn_get_words(const BIGNUM *a);
/* Points a at caller-owned words it will never free or grow. */
void bn_set_static_words(BIGNUM *a, const BN_ULONG *words, int size);
int bn_set_words(BIGNUM *a, const BN_ULONG *words, int num_words);
/* a's words zero-padded to n words; 0 when a has more than n words in use. */
int bn_copy_words(BN_ULONG *out, const BIGNUM *in, int size);
/* Zeroes the allocated words above top. */
void bn_set_all_zero(BIGNUM *a);

/* rp = ap * w over num words; returns the carry word. rp may be ap. */
BN_ULONG bn_mul_words(BN_ULONG *rp, const BN_ULONG *ap, int num, BN_ULONG w);
/* (h:l) / d with h < d, computed from 32-bit half words; all ones for d = 0. */
BN_ULONG bn_div_words(BN_ULONG h, BN_ULONG l, BN_ULONG d);
/* rp += ap * w over num words; returns the carry word. */
BN_ULONG bn_mul_add_words(BN_ULONG *rp, const BN_ULONG *ap, int num, BN_ULONG w);
/* rp[2i], rp[2i+1] = ap[i]^2. */
void bn_sqr_words(BN_ULONG *rp, const BN_ULONG *ap, int num);
/* Return the carry (add) or borrow (sub) out of the top word. */
BN_ULONG bn_add_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, int num);
BN_ULONG bn_sub_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, int num);
void bn_mul_comba4(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b);
void bn_mul_comba8(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b);
void bn_sqr_comba4(BN_ULONG *r, const BN_ULONG *a);
void bn_sqr_comba8(BN_ULONG *r, const BN_ULONG *a);

/* -1, 0 or 1 comparing n words from the top. */
int bn_cmp_words(const BN_ULONG *a, const BN_ULONG *b, int n);
/* As bn_cmp_words over cl words, a having dl more words than b (dl may be negative). */
int bn_cmp_part_words(const BN_ULONG *a, const BN_ULONG *b, int cl, int dl);
/* r = a - b where a has cl + max(dl, 0) words and b cl + max(-dl, 0) words; returns the borrow. */
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl);

/* Schoolbook products; r must not overlap the operands and has na + nb words. */
void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb);
/* r (2n words) = a^2 by off-diagonal products doubled plus the diagonal; tmp holds 2n words. */
void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *tmp);
/*
 * Karatsuba for operands whose lengths differ by at most one word (the
 * halves then keep that property, so one routine serves equal and uneven
 * lengths); t holds bn_mul_recursive_scratch(max(na, nb)) words.
 */
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb, BN_ULONG *t);
int bn_mul_recursive_scratch(int n);
/* r (2 * n2 words) = a^2 for n2 a power of two; t holds bn_sqr_recursive_scratch(n2) words. */
void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t);
int bn_sqr_recursive_scratch(int n2);

/* Fixed-top primitives: results keep leading zero words so their length reveals nothing. */
int bn_mul_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int bn_sqr_fixed_top(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);
int bn_div_fixed_top(BIGNUM *dv, BIGNUM *rm, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx);
int bn_lshift_fixed_top(BIGNUM *r, const BIGNUM *a, int n);
int bn_rshift_fixed_top(BIGNUM *r, const BIGNUM *a, int n);
}

struct bn_mont_ctx_st {
    int ri;    /* bits of R: N's length rounded up to whole words */
    BIGNUM RR; /* R^2 mod N, zero-padded to N's word count */
    BIGNUM N;
    BIGNUM Ni;      /* kept empty */
    BN_ULONG n0[2]; /* -N^-1 mod 2^64, 0 */
    int flags;
};

struct bn_recp_ctx_st {
    BIGNUM N;
    BIGNUM Nr;
    int num_bits;
    int shift;
    int flags;
};

extern "C" {
/*
 * rp = ap * bp / R mod np over num words; ap and bp below np. Returns 0 when
 * the routine does not take this size (the caller then multiplies and reduces).
 */
int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                int num);
/* The portable word-serial form of bn_mul_mont, for any num up to bn_mul_mont_max_words. */
int bn_mul_mont_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                         const BN_ULONG *n0, int num);
/* MULX/ADCX/ADOX form (x86_64 with ADX and BMI2 only; callers check the capability word). */
int bn_mul_mont_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                    const BN_ULONG *n0, int num);
/*
 * AArch64 forms (compiled on AArch64 only). 4x takes num a multiple of 4;
 * sqr8x squares for num a multiple of 8 and hands ap != bp to 4x; neon works
 * through the operand in eight-word groups on the vector unit for num a
 * multiple of 4.
 */
int bn_mul_mont_armv8_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                         const BN_ULONG *n0, int num);
int bn_mul_mont_armv8_sqr8x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                            const BN_ULONG *n0, int num);
int bn_mul_mont_armv8_neon(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                           const BN_ULONG *n0, int num);
/* rp = t - N when that does not go negative, else t's low num words; t has num + 1 words, t < 2N. */
void bn_mul_mont_final_sub(BN_ULONG *rp, const BN_ULONG *t, const BN_ULONG *np, int num);
int bn_mul_mont_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont, BN_CTX *ctx);
int bn_to_mont_fixed_top(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);
int bn_from_mont_fixed_top(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);
/*
 * r = a mod m in [0, m) with m's word count; m positive with a non-zero top
 * word. a's values and m's pick no branch (a's length and sign may).
 */
int bn_mod_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
/* Constant-time modular sum and difference of reduced inputs; m's word count in the result. */
int bn_mod_add_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
int bn_mod_sub_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
}

extern "C" {
/* a^-1 mod n; *noinv set (and no error raised) when there is none. */
BIGNUM *int_bn_mod_inverse(BIGNUM *in, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx, int *noinv);
}

/* Miller-Rabin outcomes. */
#define BN_PRIMETEST_COMPOSITE 0
#define BN_PRIMETEST_COMPOSITE_WITH_FACTOR 1
#define BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME 2
#define BN_PRIMETEST_PROBABLY_PRIME 3

extern "C" {
/*
 * FIPS 186-4 C.3.1 (C.3.2 when enhanced): 1 with *status set, 0 on error.
 * iterations 0 means the minimum for w's size.
 */
int kvd_bn_miller_rabin_is_prime(const BIGNUM *w, int iterations, BN_CTX *ctx, BN_GENCB *cb, int enhanced,
                                 int *status);
/* 1 probably prime, 0 composite, -1 error; checks below the minimum for the size are raised. */
int kvd_bn_check_prime(const BIGNUM *w, int checks, BN_CTX *ctx, int do_trial_division, BN_GENCB *cb);
/* The product of the primes 3 ... 751 (a static constant). */
const BIGNUM *kvd_bn_get0_small_factors(void);
}

/* Largest operand the stack-buffered Montgomery routines take (16384-bit moduli). */
constexpr int bn_mul_mont_max_words = 256;

extern "C" {
/* Window width of the fixed-window exponentiation for an exponent of b bits (whole words). */
int bn_window_bits_for_ctime_exponent_size(int b);
/* Bits [bitpos, bitpos + width) of a, zero beyond its words: one shifted read of two words. */
int bn_get_window(const BIGNUM *a, int bitpos, int width);

/* One exponentiation for bn_mod_exp_ifma; the word arrays have the job's num words. */
struct bn_ifma_job {
    BN_ULONG *rp;       /* the result, reduced */
    const BN_ULONG *ap; /* the base, below m */
    const BIGNUM *p;
    const BN_ULONG *np; /* m, odd */
    const BN_ULONG *rr; /* R'^2 mod m, R' = 2^(52 bn_mod_exp_ifma_limbs(num)) */
    BN_ULONG n0;        /* the Montgomery context's first word */
};
/*
 * Constant-time exponentiation in radix 2^52 with AVX-512 IFMA (x86_64 with
 * AVX-512F, VL and IFMA only; callers check the capability word). count is 1,
 * or 2 jobs run in lockstep whose exponents have the same word count. m has
 * num words, 7 to 64. 0 on allocation failure (nothing raised).
 */
int bn_mod_exp_ifma(const bn_ifma_job *jobs, int count, int num);
int bn_mod_exp_ifma_limbs(int num);
/*
 * The engine's table read, for tests: entry idx of entries entries of
 * 8 regs limbs each (regs 3 or 10; 64-byte aligned) into out.
 */
void bn_mod_exp_ifma_gather(uint64_t *out, const uint64_t *table, int entries, int idx, int regs);
}

/*
 * The schedule of the constant-time exponentiation for an exponent of bits
 * bits (whole words, so leading zero words do not change it). The first
 * window takes the bits left over, so the rest splits into whole windows:
 * load(bitpos, width) starts from the power that window selects; each
 * further window is window calls of sqr() and one of mul(bitpos, width).
 * The callbacks read the window with bn_get_window and report success.
 */
template <class Load, class Sqr, class Mul>
bool bn_fixed_window_ladder(int bits, int window, Load load, Sqr sqr, Mul mul)
{
    int first = (bits - 1) % window + 1;
    bits -= first;
    load(bits, first);
    while (bits > 0) {
        bits -= window;
        for (int i = 0; i < window; i++) {
            if (!sqr())
                return false;
        }
        if (!mul(bits, window))
            return false;
    }
    return true;
}

/*
 * wNAF digits of scalar, least significant first (at most bits + 1 of them,
 * odd non-zero digits below 2^w in magnitude, negated for a negative
 * scalar); w is 1 to 7. A KORVID_malloc'd array, or NULL.
 */
extern "C" signed char *bn_compute_wNAF(const BIGNUM *scalar, int w, size_t *ret_len);

#endif
