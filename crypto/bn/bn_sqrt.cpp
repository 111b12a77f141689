// SPDX-License-Identifier: Apache-2.0
/*
 * Square roots modulo a prime (direct formulas for p = 3 mod 4 and p = 5
 * mod 8, Tonelli-Shanks otherwise) and the Kronecker symbol.
 */
#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

/* (-1)^((x^2 - 1) / 8) for x mod 8; 0 for even x. */
constexpr int kron_tab[8] = {0, 1, 0, -1, 0, -1, 0, 1};

constexpr int small_nonresidue_candidates = 20; /* 2 .. 21 */
constexpr int nonresidue_attempts = 82;

} // namespace

extern "C" {

KORVID_API int BN_kronecker(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    int ret = -2;
    BIGNUM *A = BN_CTX_get(ctx), *B = BN_CTX_get(ctx), *T = BN_CTX_get(ctx);
    int i;
    if (T == nullptr || BN_copy(A, a) == nullptr || BN_copy(B, b) == nullptr)
        goto end;
    if (BN_is_zero(B)) {
        ret = BN_abs_is_word(A, 1) ? 1 : 0;
        goto end;
    }
    if (!BN_is_odd(A) && !BN_is_odd(B)) {
        ret = 0;
        goto end;
    }
    /* Take the power of two out of B; (A/2) depends only on A mod 8. */
    for (i = 0; !BN_is_bit_set(B, i); i++) {}
    if (!BN_rshift(B, B, i))
        goto end;
    ret = (i & 1) ? kron_tab[A->top > 0 ? A->words[0] & 7 : 0] : 1;
    if (B->neg) {
        B->neg = 0;
        if (A->neg)
            ret = -ret;
    }
    /* B is odd and positive from here on. */
    for (;;) {
        if (BN_is_zero(A)) {
            ret = BN_is_one(B) ? ret : 0;
            goto end;
        }
        for (i = 0; !BN_is_bit_set(A, i); i++) {}
        if (!BN_rshift(A, A, i))
            goto end;
        if (i & 1)
            ret *= kron_tab[B->words[0] & 7];
        /* Reciprocity: the sign flips when both are 3 mod 4 (a negative A counts as its complement). */
        if (((A->neg ? ~A->words[0] : A->words[0]) & B->words[0] & 2) != 0)
            ret = -ret;
        /* (A, B) = (B mod |A|, |A|). */
        if (!BN_nnmod(T, B, A, ctx))
            goto end2;
        BN_swap(B, A);
        BN_swap(A, T);
        B->neg = 0;
    }
end2:
    ret = -2;
end:
    BN_CTX_end(ctx);
    return ret;
}

KORVID_API BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx)
{
    if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
        if (BN_abs_is_word(p, 2)) {
            BIGNUM *ret = in != nullptr ? in : BN_new();
            if (ret == nullptr)
                return nullptr;
            if (!BN_set_word(ret, BN_ULONG(BN_is_bit_set(a, 0)))) {
                if (ret != in)
                    BN_free(ret);
                return nullptr;
            }
            return ret;
        }
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_P_IS_NOT_PRIME, "BN_mod_sqrt");
        return nullptr;
    }
    if (BN_is_zero(a) || BN_is_one(a)) {
        BIGNUM *ret = in != nullptr ? in : BN_new();
        if (ret == nullptr)
            return nullptr;
        if (!BN_set_word(ret, BN_ULONG(BN_is_one(a)))) {
            if (ret != in)
                BN_free(ret);
            return nullptr;
        }
        return ret;
    }

    BN_CTX_start(ctx);
    BIGNUM *ret = in != nullptr ? in : BN_new();
    BIGNUM *A = BN_CTX_get(ctx), *b = BN_CTX_get(ctx), *q = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    BIGNUM *x = BN_CTX_get(ctx), *y = BN_CTX_get(ctx);
    bool ok = false;
    int e = 1;
    if (ret == nullptr || y == nullptr || !BN_nnmod(A, a, p, ctx))
        goto end;
    if (BN_is_zero(A)) {
        BN_zero(ret);
        ok = true;
        goto end;
    }
    /* p - 1 = 2^e q with q odd. */
    while (!BN_is_bit_set(p, e))
        e++;

    if (e == 1) {
        /* p = 3 mod 4: x = A^((p+1)/4). */
        if (!BN_rshift(q, p, 2) || !BN_add_word(q, 1) || !BN_mod_exp(x, A, q, p, ctx))
            goto end;
    } else if (e == 2) {
        /* p = 5 mod 8 (Atkin): b = (2A)^((p-5)/8), i = 2A b^2, x = A b (i - 1). */
        if (!BN_mod_lshift1_quick(t, A, p) || !BN_rshift(q, p, 3) || !BN_mod_exp(b, t, q, p, ctx)
            || !BN_mod_sqr(y, b, p, ctx) || !BN_mod_mul(t, t, y, p, ctx) || !BN_sub_word(t, 1)
            || !BN_mod_mul(x, A, b, p, ctx) || !BN_mod_mul(x, x, t, p, ctx))
            goto end;
    } else {
        /* Tonelli-Shanks: a non-residue y generates the 2-Sylow subgroup. */
        if (BN_copy(q, p) == nullptr)
            goto end;
        q->neg = 0;
        int i = 2, r;
        for (;;) {
            if (i < 2 + small_nonresidue_candidates) {
                if (!BN_set_word(y, BN_ULONG(i)))
                    goto end;
            } else {
                if (!BN_priv_rand_ex(y, BN_num_bits(p), 0, 0, 0, ctx))
                    goto end;
                if (BN_ucmp(y, p) >= 0 && !(p->neg ? BN_add : BN_sub)(y, y, p))
                    goto end;
                if (BN_is_zero(y) && !BN_set_word(y, BN_ULONG(i)))
                    goto end;
            }
            r = BN_kronecker(y, q, ctx);
            if (r < -1)
                goto end;
            if (r == 0) {
                KVD_RAISE_FN(ERR_LIB_BN, BN_R_P_IS_NOT_PRIME, "BN_mod_sqrt");
                goto end;
            }
            if (r == -1)
                break;
            if (++i - 2 >= nonresidue_attempts) {
                KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS, "BN_mod_sqrt");
                goto end;
            }
        }
        if (!BN_rshift(q, q, e) || !BN_mod_exp(y, y, q, p, ctx))
            goto end;
        if (BN_is_one(y)) {
            KVD_RAISE_FN(ERR_LIB_BN, BN_R_P_IS_NOT_PRIME, "BN_mod_sqrt");
            goto end;
        }
        /* x = A^((q+1)/2), b = A^q: x^2 = A b, and b's order is a power of two below 2^e. */
        if (!BN_rshift1(t, q) || !BN_mod_exp(x, A, t, p, ctx) || !BN_mod_sqr(b, x, p, ctx)
            || !BN_mod_mul(b, b, A, p, ctx) || !BN_mod_mul(x, x, A, p, ctx))
            goto end;
        while (!BN_is_one(b)) {
            /* The least m with b^(2^m) = 1. */
            int m = 1;
            if (!BN_mod_sqr(t, b, p, ctx))
                goto end;
            while (!BN_is_one(t)) {
                if (++m >= e) {
                    KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_A_SQUARE, "BN_mod_sqrt");
                    goto end;
                }
                if (!BN_mod_sqr(t, t, p, ctx))
                    goto end;
            }
            /* t = y^(2^(e-m-1)); y = t^2; x = x t; b = b y; e = m. */
            if (BN_copy(t, y) == nullptr)
                goto end;
            for (int k = e - m - 1; k > 0; k--) {
                if (!BN_mod_sqr(t, t, p, ctx))
                    goto end;
            }
            if (!BN_mod_sqr(y, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) || !BN_mod_mul(b, b, y, p, ctx))
                goto end;
            e = m;
        }
    }
    /* Every path ends by squaring the candidate back. */
    if (!BN_mod_sqr(t, x, p, ctx))
        goto end;
    if (BN_cmp(t, A) != 0) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_A_SQUARE, "BN_mod_sqrt");
        goto end;
    }
    ok = BN_copy(ret, x) != nullptr;
end:
    if (!ok && ret != in)
        BN_free(ret);
    BN_CTX_end(ctx);
    return ok ? ret : nullptr;
}

} // extern "C"
