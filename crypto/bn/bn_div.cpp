// SPDX-License-Identifier: Apache-2.0
/*
 * Long division (Knuth's algorithm D with the two-word estimate). The
 * correction after each quotient word is a masked add-back, and the
 * normalising shift is the same masked code for every shift amount, so the
 * sequence of operations depends only on the operands' lengths.
 */
#include <cstring>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/err.h"

namespace {

/*
 * Estimates (n0:n1:n2) / (d0:d1) from the top words, refined twice with d1
 * under masks; the result is at most one too large.
 */
BN_ULONG estimate(BN_ULONG n0, BN_ULONG n1, BN_ULONG n2, BN_ULONG d0, BN_ULONG d1)
{
    BN_ULONG eq = kvd::ct_eq<BN_ULONG>(n0, d0);
    /* n0 = d0 would overflow the word division: divide a harmless value and force all ones. */
    BN_ULONG q = kvd::ct_select<BN_ULONG>(eq, ~BN_ULONG(0), bn_div_words(n0 & ~eq, n1, d0));
    /* (n0:n1) - q d0; with q forced this is n1 + d0, which may not fit a word. */
    BN_ULONG rem = n1 - q * d0;
    BN_ULONG rem_big = eq & kvd::ct_lt<BN_ULONG>(rem, n1);
    for (int k = 0; k < 2; k++) {
        BN_ULLONG t = BN_ULLONG(q) * d1;
        BN_ULLONG r = (BN_ULLONG(rem) << 64) | n2;
        BN_ULONG fix = (BN_ULONG(0) - BN_ULONG(t > r)) & ~rem_big;
        q -= fix & 1;
        BN_ULONG nrem = rem + (d0 & fix);
        rem_big |= fix & kvd::ct_lt<BN_ULONG>(nrem, rem);
        rem = nrem;
    }
    return q;
}

/*
 * r (n + 1 words) = a (n words) << s for a shift below one word. The shift
 * comes from the divisor's top word, which may be secret: every s runs the
 * same instructions (s = 0 masks the carried-in bits away). r may be a.
 */
void lshift_words(BN_ULONG *r, const BN_ULONG *a, int n, unsigned s)
{
    unsigned rs = (BN_BITS2 - s) % BN_BITS2;
    BN_ULONG mask = BN_ULONG(0) - BN_ULONG(s != 0);
    BN_ULONG carry = 0;
    for (int i = 0; i < n; i++) {
        BN_ULONG w = a[i];
        r[i] = (w << s) | carry;
        carry = (w >> rs) & mask;
    }
    r[n] = carry;
}

/* r (n words) = a (n words) >> s, s below one word, the same way. */
void rshift_words(BN_ULONG *r, const BN_ULONG *a, int n, unsigned s)
{
    unsigned ls = (BN_BITS2 - s) % BN_BITS2;
    BN_ULONG mask = BN_ULONG(0) - BN_ULONG(s != 0);
    for (int i = 0; i < n - 1; i++)
        r[i] = (a[i] >> s) | ((a[i + 1] << ls) & mask);
    r[n - 1] = a[n - 1] >> s;
}

} // namespace

extern "C" {

int bn_div_fixed_top(BIGNUM *dv, BIGNUM *rm, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *res = dv == nullptr ? BN_CTX_get(ctx) : dv;
    BIGNUM *tmp = BN_CTX_get(ctx);
    BIGNUM *snum = BN_CTX_get(ctx);
    BIGNUM *sdiv = BN_CTX_get(ctx);
    int div_n = divisor->top, num_n, loop, num_neg = num->neg;
    unsigned norm_shift;
    BN_ULONG d0, d1, *resp, *wnum_top;
    if (sdiv == nullptr)
        goto end;

    /* Shift the divisor so its top bit is set, and the dividend with it. */
    norm_shift = unsigned(BN_BITS2 - BN_num_bits_word(divisor->words[div_n - 1]));
    if (bn_wexpand(sdiv, div_n + 1) == nullptr)
        goto end;
    lshift_words(sdiv->words, divisor->words, div_n, norm_shift);
    sdiv->top = div_n; /* the word shifted out above is zero */
    sdiv->neg = 0;

    /* At least one word more than the divisor. */
    num_n = (num->top > div_n ? num->top : div_n) + 1;
    if (bn_wexpand(snum, num_n) == nullptr)
        goto end;
    lshift_words(snum->words, num->words, num->top, norm_shift);
    for (int i = num->top + 1; i < num_n; i++)
        snum->words[i] = 0;
    snum->top = num_n;
    loop = num_n - div_n;
    d0 = sdiv->words[div_n - 1];
    d1 = div_n == 1 ? 0 : sdiv->words[div_n - 2];

    if (bn_wexpand(res, loop) == nullptr || bn_wexpand(tmp, div_n + 1) == nullptr)
        goto end;
    res->neg = num_neg ^ divisor->neg;
    res->top = loop;
    resp = res->words + loop;
    wnum_top = snum->words + num_n - 1;

    for (int i = 0; i < loop; i++, wnum_top--) {
        BN_ULONG *wnum = wnum_top - div_n;
        BN_ULONG n0 = wnum_top[0], n1 = wnum_top[-1];
        BN_ULONG n2 = div_n >= 2 ? wnum_top[-2] : 0;
        BN_ULONG q = estimate(n0, n1, n2, d0, d1);

        BN_ULONG *t = tmp->words;
        t[div_n] = bn_mul_words(t, sdiv->words, div_n, q);
        BN_ULONG borrow = bn_sub_words(wnum, wnum, t, div_n + 1);
        /* An estimate one too large leaves a borrow: add the divisor back under a mask. */
        BN_ULONG mask = BN_ULONG(0) - borrow;
        for (int j = 0; j < div_n; j++)
            t[j] = sdiv->words[j] & mask;
        BN_ULONG carry = bn_add_words(wnum, wnum, t, div_n);
        wnum_top[0] += carry;
        q -= borrow;
        *--resp = q;
    }
    if (rm != nullptr) {
        if (bn_wexpand(rm, div_n) == nullptr)
            goto end;
        rshift_words(rm->words, snum->words, div_n, norm_shift);
        rm->top = div_n;
        rm->neg = num_neg;
    }
    ok = 1;
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_div(BIGNUM *dv, BIGNUM *rm, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx)
{
    if (BN_is_zero(divisor)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_DIV_BY_ZERO, "BN_div");
        return 0;
    }
    /* A secret divisor's top word is read only for this verdict, which the caller gets. */
    if (kvd::ct_declassify(divisor->words[divisor->top - 1] == 0)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_INITIALIZED, "BN_div");
        return 0;
    }
    int ok = bn_div_fixed_top(dv, rm, num, divisor, ctx);
    if (ok) {
        /* With a constant-time operand the results' lengths are found without stopping early. */
        bool ct = ((num->flags | divisor->flags) & BN_BIT_CONSTTIME) != 0;
        void (*correct)(BIGNUM *) = ct ? bn_correct_top_consttime : bn_correct_top;
        if (dv != nullptr)
            correct(dv);
        if (rm != nullptr)
            correct(rm);
    }
    return ok;
}

KORVID_API BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w)
{
    if (w == 0)
        return ~BN_ULONG(0);
    if (w <= (BN_ULONG(1) << 32)) {
        /* Half-word steps keep every partial remainder below 2^64. */
        BN_ULONG ret = 0;
        for (int i = a->top - 1; i >= 0; i--) {
            ret = ((ret << 32) | (a->words[i] >> 32)) % w;
            ret = ((ret << 32) | (a->words[i] & 0xffffffffu)) % w;
        }
        return ret;
    }
    BIGNUM *tmp = BN_dup(a);
    if (tmp == nullptr)
        return ~BN_ULONG(0);
    BN_ULONG ret = BN_div_word(tmp, w);
    BN_free(tmp);
    return ret;
}

} // extern "C"
