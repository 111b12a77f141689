// SPDX-License-Identifier: Apache-2.0
/*
 * Big numbers: signed integers of 64-bit words, their memory management and
 * their conversions to and from bytes and text.
 */
#ifndef KORVID_BN_H
#define KORVID_BN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;
typedef struct bn_mont_ctx_st BN_MONT_CTX;
typedef struct bn_recp_ctx_st BN_RECP_CTX;
typedef struct bn_gencb_st BN_GENCB;
typedef struct bn_blinding_st BN_BLINDING;
typedef uint64_t BN_ULONG;

#define BN_BYTES 8
#define BN_BITS2 64

/* Flag bits (BN_set_flags, BN_get_flags). */
#define BN_BIT_HEAP_STRUCT 0x01    /* the structure is freed by BN_free */
#define BN_BIT_BORROWED_WORDS 0x02 /* the words belong to someone else: never freed, never grown */
#define BN_BIT_CONSTTIME 0x04      /* take the constant-time paths */
#define BN_BIT_SECURE 0x08         /* the words live in the secure heap */

/* ---- Creation and ownership ------------------------------------------- */

/* NULL on failure ("malloc failure"). */
KORVID_API BIGNUM *BN_new(void);
/* As BN_new, with the words taken from the secure heap. */
KORVID_API BIGNUM *BN_secure_new(void);
/* Frees the words (secure ones with wiping) and the structure. NULL does nothing. */
KORVID_API void BN_free(BIGNUM *a);
/* Wipes the words and the structure before freeing them. */
KORVID_API void BN_clear_free(BIGNUM *a);
/* Wipes every allocated word; the value becomes zero. */
KORVID_API void BN_clear(BIGNUM *a);
/* Copies the value (not the flags) and returns a, or NULL when a could not grow. */
KORVID_API BIGNUM *BN_copy(BIGNUM *a, const BIGNUM *b);
/* A new number with a's value, secure when a is; NULL on failure. */
KORVID_API BIGNUM *BN_dup(const BIGNUM *a);
/* Exchanges the values; each keeps its own BN_BIT_HEAP_STRUCT. */
KORVID_API void BN_swap(BIGNUM *a, BIGNUM *b);
/* Makes dest a read-only alias of b carrying the extra flags. */
KORVID_API void BN_with_flags(BIGNUM *dest, const BIGNUM *b, int flags);
KORVID_API void BN_set_flags(BIGNUM *b, int n);
KORVID_API int BN_get_flags(const BIGNUM *b, int n);
/* The static constant 1. */
KORVID_API const BIGNUM *BN_value_one(void);

/* ---- Values and tests ------------------------------------------------- */

KORVID_API int BN_num_bits_word(BN_ULONG l);
/* Bit length of the magnitude; 0 for zero. */
KORVID_API int BN_num_bits(const BIGNUM *a);
#define BN_num_bytes(a) ((BN_num_bits(a) + 7) / 8)
KORVID_API int BN_set_word(BIGNUM *a, BN_ULONG w);
/* 0 for zero, all ones when the magnitude needs more than one word. */
KORVID_API BN_ULONG BN_get_word(const BIGNUM *a);
KORVID_API void BN_zero_ex(BIGNUM *a);
#define BN_zero(a) BN_zero_ex(a)
#define BN_one(a) BN_set_word((a), 1)
KORVID_API int BN_is_zero(const BIGNUM *a);
KORVID_API int BN_is_one(const BIGNUM *a);
KORVID_API int BN_is_word(const BIGNUM *a, const BN_ULONG w);
KORVID_API int BN_abs_is_word(const BIGNUM *a, const BN_ULONG w);
KORVID_API int BN_is_odd(const BIGNUM *a);
KORVID_API int BN_is_negative(const BIGNUM *b);
/* Sets the sign only when b is non-zero and a is not zero. */
KORVID_API void BN_set_negative(BIGNUM *b, int n);
/* Compares magnitudes; differing word counts give their difference. */
KORVID_API int BN_ucmp(const BIGNUM *a, const BIGNUM *b);
/* Signed comparison: -1, 0 or 1; NULL orders after every number. */
KORVID_API int BN_cmp(const BIGNUM *a, const BIGNUM *b);

/* ---- Operations with one word ----------------------------------------- */

/* In place on a; 1 on success, 0 on failure. */
KORVID_API int BN_add_word(BIGNUM *a, BN_ULONG w);
KORVID_API int BN_sub_word(BIGNUM *a, BN_ULONG w);
KORVID_API int BN_mul_word(BIGNUM *a, BN_ULONG w);
/* a becomes the quotient; returns the remainder, or all ones for w = 0 or a failure. */
KORVID_API BN_ULONG BN_div_word(BIGNUM *a, BN_ULONG w);

/* a mod w (sign ignored); all ones for w = 0. */
KORVID_API BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w);

/* ---- Scratch contexts ------------------------------------------------- */

/* A pool of temporaries for the functions that take one; NULL with "malloc failure". */
KORVID_API BN_CTX *BN_CTX_new(void);
KORVID_API BN_CTX *BN_CTX_new_ex(KVD_LIB_CTX *ctx);
/* Temporaries come from the secure heap. */
KORVID_API BN_CTX *BN_CTX_secure_new(void);
KORVID_API BN_CTX *BN_CTX_secure_new_ex(KVD_LIB_CTX *ctx);
/* Wipes and frees every temporary. NULL does nothing. */
KORVID_API void BN_CTX_free(BN_CTX *c);
/* Opens a frame; temporaries taken after it are returned by the matching BN_CTX_end. */
KORVID_API void BN_CTX_start(BN_CTX *ctx);
/* A zero temporary owned by ctx, or NULL (also after a failed BN_CTX_start). */
KORVID_API BIGNUM *BN_CTX_get(BN_CTX *ctx);
KORVID_API void BN_CTX_end(BN_CTX *ctx);

/* ---- Arithmetic ------------------------------------------------------- */

/* Outputs may alias inputs. 1 on success, 0 on failure. */
KORVID_API int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
KORVID_API int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
/* |a| + |b|. */
KORVID_API int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
/* |a| - |b|; |a| must not be smaller ("arg2 lt arg3" when a has fewer words). */
KORVID_API int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
KORVID_API int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
KORVID_API int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);
/*
 * Truncating division: dv = m / d, rem = m - dv * d (sign of m); either may be
 * NULL. "div by zero" for d = 0.
 */
KORVID_API int BN_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx);
#define BN_mod(rem, m, d, ctx) BN_div(NULL, (rem), (m), (d), (ctx))
/* Shifts keep the sign; a negative n fails with "invalid shift". */
KORVID_API int BN_lshift(BIGNUM *r, const BIGNUM *a, int n);
KORVID_API int BN_rshift(BIGNUM *r, const BIGNUM *a, int n);
KORVID_API int BN_lshift1(BIGNUM *r, const BIGNUM *a);
KORVID_API int BN_rshift1(BIGNUM *r, const BIGNUM *a);

/* ---- Bits ------------------------------------------------------------- */

KORVID_API int BN_set_bit(BIGNUM *a, int n);
/* 0 when bit n lies beyond the words in use. */
KORVID_API int BN_clear_bit(BIGNUM *a, int n);
KORVID_API int BN_is_bit_set(const BIGNUM *a, int n);
/* Keeps the low n bits; 0 when n / 64 is not below the words in use. */
KORVID_API int BN_mask_bits(BIGNUM *a, int n);
/* Exchanges the values of a and b when condition is non-zero, without branching on it. */
KORVID_API void BN_consttime_swap(BN_ULONG condition, BIGNUM *a, BIGNUM *b, int nwords);

/* ---- Miscellany ------------------------------------------------------- */

/* Security strength of an L-bit modulus with an N-bit subgroup (N = -1: none). */
KORVID_API int BN_security_bits(int L, int N);
/* Stored tuning values; they influence nothing. */
KORVID_API void BN_set_params(int mul, int high, int low, int mont);
KORVID_API int BN_get_params(int which);
KORVID_API const char *BN_options(void);

/* ---- Modular arithmetic (results in [0, |m|)) ------------------------- */

/* 1 on success, 0 on failure. */
/* Non-negative remainder. */
KORVID_API int BN_nnmod(BIGNUM *r, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx);
KORVID_API int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_lshift1(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_lshift(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx);
/* The quick forms require inputs already in [0, m). */
KORVID_API int BN_mod_add_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
KORVID_API int BN_mod_sub_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
KORVID_API int BN_mod_lshift1_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *m);
/* "input not reduced" when a is longer than m. */
KORVID_API int BN_mod_lshift_quick(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m);

/* ---- Montgomery ------------------------------------------------------- */

/* NULL with "malloc failure"; BN_MONT_CTX_free releases it (NULL does nothing). */
KORVID_API BN_MONT_CTX *BN_MONT_CTX_new(void);
KORVID_API void BN_MONT_CTX_init(BN_MONT_CTX *ctx);
KORVID_API void BN_MONT_CTX_free(BN_MONT_CTX *mont);
/* For an odd modulus; 0 (no error) for zero. */
KORVID_API int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx);
KORVID_API BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, BN_MONT_CTX *from);
/* *pmont, built under lock the first time. */
KORVID_API BN_MONT_CTX *BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_RWLOCK *lock, const BIGNUM *mod,
                                               BN_CTX *ctx);
/* a * b / R mod N. */
KORVID_API int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont,
                                     BN_CTX *ctx);
KORVID_API int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);
KORVID_API int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);

/* ---- Exponentiation (r = a^p mod m) ----------------------------------- */

/* 1 on success, 0 on failure. */
KORVID_API int BN_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
KORVID_API int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);
/* Odd m ("called with even modulus" otherwise); m_ctx may be NULL. */
KORVID_API int BN_mod_exp_mont(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                               BN_MONT_CTX *m_ctx);
/* Fixed windows and masked table reads: for secret exponents. */
KORVID_API int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                                         BN_CTX *ctx, BN_MONT_CTX *in_mont);
KORVID_API int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                            BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2,
                                            const BIGNUM *p2, const BIGNUM *m2, BN_MONT_CTX *in_mont2,
                                            BN_CTX *ctx);
KORVID_API int BN_mod_exp_mont_word(BIGNUM *r, BN_ULONG a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                                    BN_MONT_CTX *m_ctx);
/* a1^p1 * a2^p2 mod m. */
KORVID_API int BN_mod_exp2_mont(BIGNUM *r, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                                const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx, BN_MONT_CTX *m_ctx);
KORVID_API int BN_mod_exp_simple(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);
KORVID_API int BN_mod_exp_recp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);

/* ---- Reciprocal division ---------------------------------------------- */

/* NULL with "malloc failure"; BN_RECP_CTX_free releases it (NULL does nothing). */
KORVID_API BN_RECP_CTX *BN_RECP_CTX_new(void);
KORVID_API void BN_RECP_CTX_init(BN_RECP_CTX *recp);
KORVID_API void BN_RECP_CTX_free(BN_RECP_CTX *recp);
KORVID_API int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *rdiv, BN_CTX *ctx);
/* r = floor(2^len / m); returns len, or -1. */
KORVID_API int BN_reciprocal(BIGNUM *r, const BIGNUM *m, int len, BN_CTX *ctx);
KORVID_API int BN_div_recp(BIGNUM *dv, BIGNUM *rem, const BIGNUM *m, BN_RECP_CTX *recp, BN_CTX *ctx);
/* x * y (x alone when y is NULL) reduced. */
KORVID_API int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_RECP_CTX *recp,
                                     BN_CTX *ctx);

/* ---- Number theory ---------------------------------------------------- */

/* Non-negative gcd, computed in constant time; gcd(a, 0) = |a|. */
KORVID_API int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
/* a^-1 mod n in [0, |n|) into in (or a new number); NULL with "no inverse" when none. */
KORVID_API BIGNUM *BN_mod_inverse(BIGNUM *in, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx);
/* A square root of a modulo the prime p in [0, p), or NULL ("not a square", "p is not prime"). */
KORVID_API BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
/* The Kronecker symbol (a/b): -1, 0 or 1; -2 on error. */
KORVID_API int BN_kronecker(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);

/* ---- Random numbers --------------------------------------------------- */

#define BN_RAND_TOP_ANY -1 /* no constraint on the top bit */
#define BN_RAND_TOP_ONE 0  /* bit bits-1 set */
#define BN_RAND_TOP_TWO 1  /* bits bits-1 and bits-2 set */
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1

/* Public randomness; "bits too small" for bits < 0, bits = 1 with top > 0, or bits = 0 with a constraint. */
KORVID_API int BN_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx);
KORVID_API int BN_rand(BIGNUM *rnd, int bits, int top, int bottom);
KORVID_API int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom);
/* Private randomness. */
KORVID_API int BN_priv_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength,
                               BN_CTX *ctx);
KORVID_API int BN_priv_rand(BIGNUM *rnd, int bits, int top, int bottom);
/* Private bytes reshaped into long runs of equal, zero and all-ones bytes, for tests. */
KORVID_API int BN_bntest_rand(BIGNUM *rnd, int bits, int top, int bottom);
/* Uniform in [0, range); "invalid range" for range <= 0. */
KORVID_API int BN_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx);
KORVID_API int BN_rand_range(BIGNUM *r, const BIGNUM *range);
KORVID_API int BN_pseudo_rand_range(BIGNUM *r, const BIGNUM *range);
KORVID_API int BN_priv_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx);
KORVID_API int BN_priv_rand_range(BIGNUM *r, const BIGNUM *range);

/* ---- Primes ----------------------------------------------------------- */

/* NULL with "malloc failure"; BN_GENCB_free releases it (NULL does nothing). */
KORVID_API BN_GENCB *BN_GENCB_new(void);
KORVID_API void BN_GENCB_free(BN_GENCB *cb);
/* Old style: the callback's result is ignored. New style: a 0 result stops the operation. */
KORVID_API void BN_GENCB_set_old(BN_GENCB *gencb, void (*callback)(int, int, void *), void *cb_arg);
KORVID_API void BN_GENCB_set(BN_GENCB *gencb, int (*callback)(int, int, BN_GENCB *), void *cb_arg);
KORVID_API void *BN_GENCB_get_arg(BN_GENCB *cb);
/* 1 for a NULL cb. */
KORVID_API int BN_GENCB_call(BN_GENCB *cb, int a, int b);

/*
 * A probable prime of exactly bits bits (ret = rem mod add when add is given;
 * safe: (ret - 1) / 2 is prime too). "bits too small" when none can exist.
 */
KORVID_API int BN_generate_prime_ex2(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                     BN_GENCB *cb, BN_CTX *ctx);
KORVID_API int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                    BN_GENCB *cb);
KORVID_API BIGNUM *BN_generate_prime(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                     void (*callback)(int, int, void *), void *cb_arg);
/* 1 probably prime, 0 composite, -1 on error. BN_check_prime also trial-divides. */
KORVID_API int BN_check_prime(const BIGNUM *p, BN_CTX *ctx, BN_GENCB *cb);
KORVID_API int BN_is_prime_ex(const BIGNUM *p, int checks, BN_CTX *ctx, BN_GENCB *cb);
KORVID_API int BN_is_prime_fasttest_ex(const BIGNUM *p, int checks, BN_CTX *ctx, int do_trial_division,
                                       BN_GENCB *cb);
KORVID_API int BN_is_prime(const BIGNUM *p, int checks, void (*callback)(int, int, void *), BN_CTX *ctx,
                           void *cb_arg);
KORVID_API int BN_is_prime_fasttest(const BIGNUM *p, int checks, void (*callback)(int, int, void *),
                                    BN_CTX *ctx, void *cb_arg, int do_trial_division);

/* ---- Blinding --------------------------------------------------------- */

#define BN_BLINDING_NO_UPDATE 0x01   /* never square A and Ai */
#define BN_BLINDING_NO_RECREATE 0x02 /* never draw new parameters */

/* Copies of A, Ai (either may be NULL) and mod; NULL on failure. Free with BN_BLINDING_free. */
KORVID_API BN_BLINDING *BN_BLINDING_new(const BIGNUM *A, const BIGNUM *Ai, BIGNUM *mod);
KORVID_API void BN_BLINDING_free(BN_BLINDING *b);
/* "not initialized" without A and Ai. */
KORVID_API int BN_BLINDING_update(BN_BLINDING *b, BN_CTX *ctx);
/* n := n A mod m; r (when given) receives Ai. */
KORVID_API int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx);
KORVID_API int BN_BLINDING_convert_ex(BIGNUM *n, BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx);
/* n := n r (or n Ai) mod m. */
KORVID_API int BN_BLINDING_invert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx);
KORVID_API int BN_BLINDING_invert_ex(BIGNUM *n, const BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx);
KORVID_API int BN_BLINDING_is_current_thread(BN_BLINDING *b);
KORVID_API void BN_BLINDING_set_current_thread(BN_BLINDING *b);
KORVID_API int BN_BLINDING_lock(BN_BLINDING *b);
KORVID_API int BN_BLINDING_unlock(BN_BLINDING *b);
KORVID_API unsigned long BN_BLINDING_get_flags(const BN_BLINDING *b);
KORVID_API void BN_BLINDING_set_flags(BN_BLINDING *b, unsigned long flags);
/*
 * Draws A uniformly below m with its inverse Ai, then A := A^e (through
 * bn_mod_exp with m_ctx when both are given). b NULL creates one.
 */
KORVID_API BN_BLINDING *BN_BLINDING_create_param(BN_BLINDING *b, const BIGNUM *e, BIGNUM *m, BN_CTX *ctx,
                                                 int (*bn_mod_exp)(BIGNUM *r, const BIGNUM *a,
                                                                   const BIGNUM *p, const BIGNUM *m,
                                                                   BN_CTX *ctx, BN_MONT_CTX *m_ctx),
                                                 BN_MONT_CTX *m_ctx);

/* ---- Nonces ----------------------------------------------------------- */

/*
 * A nonce in [0, range) from SHA-512 over a counter, the private key (at most
 * 96 bytes, else "private key too large"), the message and private random bytes.
 */
KORVID_API int BN_generate_dsa_nonce(BIGNUM *out, const BIGNUM *range, const BIGNUM *priv,
                                     const unsigned char *message, size_t message_len, BN_CTX *ctx);

/* ---- Conversions ------------------------------------------------------ */

/* Big-endian magnitude; a NULL ret allocates. NULL on failure. */
KORVID_API BIGNUM *BN_bin2bn(const unsigned char *s, int len, BIGNUM *ret);
KORVID_API BIGNUM *BN_lebin2bn(const unsigned char *s, int len, BIGNUM *ret);
/* The host's byte order (little-endian). */
KORVID_API BIGNUM *BN_native2bn(const unsigned char *s, int len, BIGNUM *ret);
/* Writes BN_num_bytes(a) bytes, big-endian; returns that count. */
KORVID_API int BN_bn2bin(const BIGNUM *a, unsigned char *to);
/* Exactly tolen bytes, zero-padded; -1 when tolen is negative or too small. */
KORVID_API int BN_bn2binpad(const BIGNUM *a, unsigned char *to, int tolen);
KORVID_API int BN_bn2lebinpad(const BIGNUM *a, unsigned char *to, int tolen);
KORVID_API int BN_bn2nativepad(const BIGNUM *a, unsigned char *to, int tolen);
/* Allocated upper-case hex (two digits per byte) or decimal text; free with KORVID_free. */
KORVID_API char *BN_bn2hex(const BIGNUM *a);
KORVID_API char *BN_bn2dec(const BIGNUM *a);
/*
 * Parse an optional "-" and the longest run of digits; return the characters
 * consumed, or 0. With a NULL a only count; with *a NULL allocate.
 */
KORVID_API int BN_hex2bn(BIGNUM **a, const char *str);
KORVID_API int BN_dec2bn(BIGNUM **a, const char *str);
/* Decimal, or hex after "0x"/"0X", with an optional "-"; 1 or 0. */
KORVID_API int BN_asc2bn(BIGNUM **a, const char *str);
/* Length-prefixed form; returns its length (only computed when to is NULL). */
KORVID_API int BN_bn2mpi(const BIGNUM *a, unsigned char *to);
KORVID_API BIGNUM *BN_mpi2bn(const unsigned char *s, int len, BIGNUM *ret);
/* Hex digits without leading zeros ("-" for negatives); 1, or 0 when writing failed. */
KORVID_API int BN_print(BIO *bio, const BIGNUM *a);
KORVID_API int BN_print_fp(FILE *fp, const BIGNUM *a);

/* ---- Reasons (library ERR_LIB_BN) ------------------------------------- */

#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BAD_RECIPROCAL 101
#define BN_R_CALLED_WITH_EVEN_MODULUS 102
#define BN_R_DIV_BY_ZERO 103
#define BN_R_ENCODING_ERROR 104
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 105
#define BN_R_INVALID_LENGTH 106
#define BN_R_NOT_INITIALIZED 107
#define BN_R_NO_INVERSE 108
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 109
#define BN_R_INPUT_NOT_REDUCED 110
#define BN_R_NOT_A_SQUARE 111
#define BN_R_P_IS_NOT_PRIME 112
#define BN_R_TOO_MANY_ITERATIONS 113
#define BN_R_BIGNUM_TOO_LONG 114
#define BN_R_INVALID_RANGE 115
#define BN_R_NO_SOLUTION 116
#define BN_R_PRIVATE_KEY_TOO_LARGE 117
#define BN_R_BITS_TOO_SMALL 118
#define BN_R_INVALID_SHIFT 119
#define BN_R_NO_SUITABLE_DIGEST 120

KORVID_END_DECLS

#endif
