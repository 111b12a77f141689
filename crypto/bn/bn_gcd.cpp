// SPDX-License-Identifier: Apache-2.0
/*
 * Greatest common divisor (always constant-time) and modular inverses: a
 * masked binary algorithm for constant-time callers, the binary extended
 * algorithm for odd public moduli, extended Euclid with division otherwise.
 */
#include <utility>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/err.h"

namespace {

using kvd::ct_select;

/* Trailing zero count of a non-zero word, without branches. */
BN_ULONG ctz_word(BN_ULONG w)
{
    return BN_ULONG(BN_num_bits_word(w & (BN_ULONG(0) - w)) - 1);
}

/* x >>= 1 over n words. */
void rshift1_words(BN_ULONG *x, int n, BN_ULONG top_in)
{
    for (int i = 0; i < n - 1; i++)
        x[i] = (x[i] >> 1) | (x[i + 1] << 63);
    x[n - 1] = (x[n - 1] >> 1) | (top_in << 63);
}

/* Exchanges x and y (n words) under mask. */
void swap_words(BN_ULONG mask, BN_ULONG *x, BN_ULONG *y, int n)
{
    mask = kvd::value_barrier(mask);
    for (int i = 0; i < n; i++) {
        BN_ULONG t = (x[i] ^ y[i]) & mask;
        x[i] ^= t;
        y[i] ^= t;
    }
}

/* x -= y & mask; returns the borrow. */
BN_ULONG masked_sub(BN_ULONG *x, const BN_ULONG *y, BN_ULONG mask, int n)
{
    BN_ULONG borrow = 0;
    for (int i = 0; i < n; i++) {
        BN_ULONG yi = y[i] & mask;
        BN_ULONG d = x[i] - yi;
        BN_ULONG b1 = BN_ULONG(x[i] < yi);
        x[i] = d - borrow;
        borrow = b1 | BN_ULONG(d < borrow);
    }
    return borrow;
}

/* x += y & mask; returns the carry. */
BN_ULONG masked_add(BN_ULONG *x, const BN_ULONG *y, BN_ULONG mask, int n)
{
    BN_ULONG carry = 0;
    for (int i = 0; i < n; i++) {
        BN_ULONG s = x[i] + (y[i] & mask);
        BN_ULONG c1 = BN_ULONG(s < x[i]);
        x[i] = s + carry;
        carry = c1 | BN_ULONG(x[i] < carry);
    }
    return carry;
}

/*
 * x shifted by a secret k (below 64 n) with t as scratch: one pass per bit
 * of k, each a public-distance shift kept or dropped by mask.
 */
void ct_shift_words(BN_ULONG *x, BN_ULONG *t, int n, BN_ULONG k, bool left)
{
    for (int bit = 0, dist = 1; dist < BN_BITS2 * n; bit++, dist <<= 1) {
        /* A shift, not a division: the divide instruction's time varies with k. */
        BN_ULONG keep = BN_ULONG(0) - ((k >> bit) & 1);
        int ws = dist / BN_BITS2, bs = dist % BN_BITS2;
        for (int i = 0; i < n; i++) {
            BN_ULONG v;
            if (left) {
                int s = i - ws;
                BN_ULONG lo = s >= 0 ? x[s] : 0, lo2 = s - 1 >= 0 ? x[s - 1] : 0;
                v = bs == 0 ? lo : (lo << bs) | (lo2 >> (BN_BITS2 - bs));
            } else {
                int s = i + ws;
                BN_ULONG hi = s < n ? x[s] : 0, hi2 = s + 1 < n ? x[s + 1] : 0;
                v = bs == 0 ? hi : (hi >> bs) | (hi2 << (BN_BITS2 - bs));
            }
            t[i] = v;
        }
        for (int i = 0; i < n; i++)
            x[i] = ct_select<BN_ULONG>(keep, t[i], x[i]);
    }
}

/* n zeroed words in a temporary from ctx. */
BN_ULONG *ctx_words(BN_CTX *ctx, int n)
{
    BIGNUM *b = BN_CTX_get(ctx);
    if (b == nullptr || bn_wexpand(b, n) == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++)
        b->words[i] = 0;
    return b->words;
}

/*
 * Constant-time inverse of a (reduced, at most n's word count) modulo the
 * odd n: a binary extended algorithm with u = x1 a, v = x2 a (mod n) kept
 * throughout and a fixed number of masked steps. 1 with out set (fixed-top,
 * n's word count), 0 when not invertible, -1 on error.
 */
int ct_inverse_odd(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx)
{
    int len = n->top;
    BN_CTX_start(ctx);
    int ret = -1;
    BN_ULONG *u = ctx_words(ctx, len), *v = ctx_words(ctx, len), *x1 = ctx_words(ctx, len);
    BN_ULONG *x2 = ctx_words(ctx, len), *t = ctx_words(ctx, len);
    if (u != nullptr && v != nullptr && x1 != nullptr && x2 != nullptr && t != nullptr
        && bn_copy_words(u, a, len) && bn_copy_words(v, n, len)) {
        const BN_ULONG *np = n->words;
        x1[0] = 1;
        /* bits(u) + bits(v) shrinks by at least one per step. */
        int steps = 2 * BN_BITS2 * len + 1;
        for (int s = 0; s < steps; s++) {
            BN_ULONG odd = BN_ULONG(0) - (u[0] & 1);
            for (int i = 0; i < len; i++)
                t[i] = u[i];
            BN_ULONG lt = BN_ULONG(0) - masked_sub(t, v, ~BN_ULONG(0), len);
            BN_ULONG sw = odd & lt;
            swap_words(sw, u, v, len);
            swap_words(sw, x1, x2, len);
            masked_sub(u, v, odd, len);
            BN_ULONG borrow = masked_sub(x1, x2, odd, len);
            masked_add(x1, np, BN_ULONG(0) - borrow, len);
            rshift1_words(u, len, 0);
            /* x1 / 2 mod n: add n first when x1 is odd (n is odd, so the sum is even). */
            BN_ULONG carry = masked_add(x1, np, BN_ULONG(0) - (x1[0] & 1), len);
            rshift1_words(x1, len, carry);
        }
        /* v is now gcd(a, n); whether it is 1 is the answer the caller gets. */
        BN_ULONG diff = v[0] ^ 1;
        for (int i = 1; i < len; i++)
            diff |= v[i];
        if (kvd::ct_declassify(diff != 0)) {
            ret = 0;
        } else if (bn_wexpand(out, len) != nullptr) {
            for (int i = 0; i < len; i++)
                out->words[i] = x2[i];
            out->top = len;
            out->neg = 0;
            ret = 1;
        }
        KORVID_cleanse(x1, sizeof(BN_ULONG) * size_t(len));
        KORVID_cleanse(x2, sizeof(BN_ULONG) * size_t(len));
        KORVID_cleanse(u, sizeof(BN_ULONG) * size_t(len));
        KORVID_cleanse(t, sizeof(BN_ULONG) * size_t(len));
    }
    BN_CTX_end(ctx);
    return ret;
}

bool is_zero_vartime(const BN_ULONG *x, int n)
{
    for (int i = 0; i < n; i++) {
        if (x[i] != 0)
            return false;
    }
    return true;
}

/*
 * Binary extended algorithm for an odd public modulus, on word arrays:
 * u = x1 a and v = x2 a (mod n) throughout, halving u and subtracting the
 * smaller of u and v from the larger.
 */
int binary_inverse_vartime(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx)
{
    int len = n->top;
    BN_CTX_start(ctx);
    int ret = -1;
    BN_ULONG *u = ctx_words(ctx, len), *v = ctx_words(ctx, len), *x1 = ctx_words(ctx, len);
    BN_ULONG *x2 = ctx_words(ctx, len);
    const BN_ULONG *np = n->words;
    if (u == nullptr || v == nullptr || x1 == nullptr || x2 == nullptr || !bn_copy_words(u, a, len)
        || !bn_copy_words(v, n, len))
        goto end;
    x1[0] = 1;
    while (!is_zero_vartime(u, len)) {
        /* Halve whichever is even, with its coefficient halved modulo n. */
        for (auto [w, x] : {std::pair{u, x1}, std::pair{v, x2}}) {
            while ((w[0] & 1) == 0 && !is_zero_vartime(w, len)) {
                rshift1_words(w, len, 0);
                BN_ULONG carry = (x[0] & 1) ? masked_add(x, np, ~BN_ULONG(0), len) : 0;
                rshift1_words(x, len, carry);
            }
        }
        if (bn_cmp_words(u, v, len) >= 0) {
            masked_sub(u, v, ~BN_ULONG(0), len);
            if (masked_sub(x1, x2, ~BN_ULONG(0), len))
                masked_add(x1, np, ~BN_ULONG(0), len);
        } else {
            masked_sub(v, u, ~BN_ULONG(0), len);
            if (masked_sub(x2, x1, ~BN_ULONG(0), len))
                masked_add(x2, np, ~BN_ULONG(0), len);
        }
    }
    ret = 0;
    if (v[0] == 1 && is_zero_vartime(v + 1, len - 1)) {
        /* out may be the (negative) input itself: its sign must not survive. */
        ret = bn_set_words(out, x2, len) ? 1 : -1;
        out->neg = 0;
    }
end:
    BN_CTX_end(ctx);
    return ret;
}

/* Extended Euclid with division, for any modulus. */
int euclid_inverse_vartime(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    int ret = -1;
    BIGNUM *A = BN_CTX_get(ctx), *B = BN_CTX_get(ctx), *X = BN_CTX_get(ctx), *Y = BN_CTX_get(ctx);
    BIGNUM *q = BN_CTX_get(ctx), *r = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    if (t == nullptr || BN_copy(A, n) == nullptr || BN_copy(B, a) == nullptr || !BN_one(Y))
        goto end;
    BN_zero(X);
    /* A = X a, B = Y a (mod n) throughout. */
    while (!BN_is_zero(B)) {
        if (!BN_div(q, r, A, B, ctx) || !BN_mul(t, q, Y, ctx) || !BN_sub(t, X, t))
            goto end;
        BN_swap(A, B);
        BN_swap(B, r);
        BN_swap(X, Y);
        BN_swap(Y, t);
    }
    ret = 0;
    if (BN_is_one(A))
        ret = BN_nnmod(out, X, n, ctx) ? 1 : -1;
end:
    BN_CTX_end(ctx);
    return ret;
}

/* One less, through every word (x is not zero). */
void sub_one_words(BN_ULONG *x, int n)
{
    BN_ULONG borrow = 1;
    for (int i = 0; i < n; i++) {
        BN_ULONG w = x[i];
        x[i] = w - borrow;
        borrow = BN_ULONG(w < borrow);
    }
}

/*
 * Constant-time path, on an (n's word count, fixed-top) already reduced
 * below n; out gets n's word count. The modulus' parity picks the method.
 *
 * An even modulus goes through the odd a: with y = n^-1 mod a,
 * n y = 1 + a t, and n - t is the inverse of a mod n. n stays hidden (every
 * step is fixed-top); a's length shapes the steps, which suits the public
 * exponent this case serves (an inverse modulo lambda(n)).
 */
int ct_inverse(BIGNUM *out, const BIGNUM *an, const BIGNUM *n, BN_CTX *ctx)
{
    if (BN_is_odd(n))
        return ct_inverse_odd(out, an, n, ctx);
    /* An even a shares the factor 2 with n: no inverse, which the caller learns anyway. */
    if (!kvd::ct_declassify(an->words[0] & 1))
        return 0;
    BN_CTX_start(ctx);
    int ret = -1;
    BIGNUM *a = BN_CTX_get(ctx), *nr = BN_CTX_get(ctx), *y = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    BIGNUM *q = BN_CTX_get(ctx);
    if (q != nullptr && BN_copy(a, an) != nullptr) {
        bn_correct_top(a);
        if (BN_is_one(a)) {
            if (bn_wexpand(out, n->top) != nullptr && bn_copy_words(out->words, a, n->top)) {
                out->top = n->top;
                out->neg = 0;
                ret = 1;
            }
        } else if (bn_mod_fixed_top(nr, n, a, ctx)) {
            ret = ct_inverse_odd(y, nr, a, ctx);
            if (ret == 1) {
                ret = -1;
                if (bn_mul_fixed_top(t, n, y, ctx)) {
                    sub_one_words(t->words, t->top);
                    /* t < n: subtract over n's words (q's extra top word is zero). */
                    if (bn_div_fixed_top(q, nullptr, t, a, ctx) && bn_wexpand(out, n->top) != nullptr) {
                        bn_sub_words(out->words, n->words, q->words, n->top);
                        out->top = n->top;
                        out->neg = 0;
                        ret = 1;
                    }
                }
            }
        }
    }
    BN_CTX_end(ctx);
    return ret;
}

} // namespace

extern "C" {

KORVID_API int BN_gcd(BIGNUM *r, const BIGNUM *in_a, const BIGNUM *in_b, BN_CTX *ctx)
{
    /* One spare word so the working values never overflow. */
    int n = (in_a->top > in_b->top ? in_a->top : in_b->top) + 1;
    BN_CTX_start(ctx);
    int ok = 0;
    BN_ULONG *x = ctx_words(ctx, n), *y = ctx_words(ctx, n), *t = ctx_words(ctx, n);
    if (x == nullptr || y == nullptr || t == nullptr || !bn_copy_words(x, in_a, n)
        || !bn_copy_words(y, in_b, n))
        goto end;
    {
        /* The common power of two, found over all words with masks. */
        BN_ULONG k = 0, found = 0;
        for (int i = 0; i < n; i++) {
            BN_ULONG w = x[i] | y[i];
            BN_ULONG nz = ~kvd::ct_is_zero<BN_ULONG>(w);
            k |= nz & ~found & (BN_ULONG(BN_BITS2) * BN_ULONG(i) + ctz_word(w));
            found |= nz;
        }
        ct_shift_words(x, t, n, k, false);
        ct_shift_words(y, t, n, k, false);
        /* y becomes the odd one (both are even only when both are zero). */
        swap_words((y[0] & 1) - 1, x, y, n);
        /* Stein's algorithm with masks: bits(x) + bits(y) shrinks every step. */
        int steps = 3 * (BN_BITS2 * (n - 1)) + 4;
        for (int s = 0; s < steps; s++) {
            BN_ULONG odd = BN_ULONG(0) - (x[0] & 1);
            for (int i = 0; i < n; i++)
                t[i] = x[i];
            BN_ULONG lt = BN_ULONG(0) - masked_sub(t, y, ~BN_ULONG(0), n);
            swap_words(odd & lt, x, y, n);
            masked_sub(x, y, odd, n);
            rshift1_words(x, n, 0);
        }
        ct_shift_words(y, t, n, k, true);
    }
    if (bn_wexpand(r, n) == nullptr)
        goto end;
    for (int i = 0; i < n; i++)
        r->words[i] = y[i];
    r->top = n;
    r->neg = 0;
    bn_correct_top_consttime(r);
    ok = 1;
end:
    BN_CTX_end(ctx);
    return ok;
}

/*
 * a^-1 mod n into in (or a new number); *noinv is set when a is not
 * invertible, in which case no error is raised.
 */
BIGNUM *int_bn_mod_inverse(BIGNUM *in, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx, int *noinv)
{
    if (noinv != nullptr)
        *noinv = 0;
    BIGNUM *ret = in != nullptr ? in : BN_new();
    if (ret == nullptr)
        return nullptr;
    BN_CTX_start(ctx);
    int res = -1;
    BIGNUM *an = BN_CTX_get(ctx), *absn = BN_CTX_get(ctx);
    bool ct = (a->flags & BN_BIT_CONSTTIME) != 0 || (n->flags & BN_BIT_CONSTTIME) != 0;
    if (absn != nullptr && BN_copy(absn, n) != nullptr) {
        absn->neg = 0;
        if (BN_is_zero(absn) || BN_is_one(absn)) {
            res = 0;
        } else if (ct) {
            /* Fixed-top throughout, so no length reveals a value; only the result is normalised. */
            if (bn_mod_fixed_top(an, a, absn, ctx))
                res = ct_inverse(ret, an, absn, ctx);
            if (res == 1)
                bn_correct_top_consttime(ret);
        } else if (BN_nnmod(an, a, absn, ctx)) {
            res = BN_is_odd(absn) && BN_num_bits(absn) <= 2048 ? binary_inverse_vartime(ret, an, absn, ctx)
                                                               : euclid_inverse_vartime(ret, an, absn, ctx);
        }
    }
    BN_CTX_end(ctx);
    if (res != 1) {
        if (res == 0 && noinv != nullptr)
            *noinv = 1;
        if (in == nullptr)
            BN_free(ret);
        return nullptr;
    }
    return ret;
}

KORVID_API BIGNUM *BN_mod_inverse(BIGNUM *in, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx)
{
    BN_CTX *own = nullptr;
    if (ctx == nullptr) {
        ctx = own = BN_CTX_new();
        if (ctx == nullptr)
            return nullptr;
    }
    int noinv = 0;
    BIGNUM *ret = int_bn_mod_inverse(in, a, n, ctx, &noinv);
    if (noinv)
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NO_INVERSE, "BN_mod_inverse");
    BN_CTX_free(own);
    return ret;
}

} // extern "C"
