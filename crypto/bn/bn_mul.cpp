// SPDX-License-Identifier: Apache-2.0
/*
 * Multiplication and squaring: Comba for 4 and 8 words, Karatsuba from 16
 * words for operands of (nearly) equal length, schoolbook otherwise.
 */
#include <algorithm>
#include <cstring>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

constexpr int karatsuba_min = 16;

void zero_words(BN_ULONG *r, int n)
{
    if (n > 0)
        std::memset(r, 0, size_t(n) * sizeof(BN_ULONG));
}

/*
 * r (len words) = |x - y| with x of xn and y of yn words; all ones when
 * x < y. The difference is taken one way and negated under the borrow's
 * mask, so the operands' values pick no branch.
 */
BN_ULONG abs_diff(BN_ULONG *r, const BN_ULONG *x, int xn, const BN_ULONG *y, int yn, int len)
{
    int n = std::max(xn, yn);
    BN_ULONG neg = BN_ULONG(0) - bn_sub_part_words(r, x, y, std::min(xn, yn), xn - yn);
    /* Two's complement under the mask: flip every word, then add one. */
    BN_ULONG carry = neg & 1;
    for (int i = 0; i < n; i++) {
        BN_ULONG t = (r[i] ^ neg) + carry;
        carry = BN_ULONG(t < carry);
        r[i] = t;
    }
    zero_words(r + n, len - n);
    return neg;
}

/* r[0..rn) += s[0..sn), sn <= rn; the carry runs through every word of r. */
void add_into(BN_ULONG *r, int rn, const BN_ULONG *s, int sn)
{
    BN_ULONG carry = bn_add_words(r, r, s, sn);
    for (int i = sn; i < rn; i++) {
        BN_ULONG t = r[i] + carry;
        carry = BN_ULONG(t < carry);
        r[i] = t;
    }
}

/* r[0..rn) -= s[0..sn) when mask is all ones, else += s, modulo the word length of r. */
void add_or_sub_into(BN_ULONG *r, int rn, const BN_ULONG *s, int sn, BN_ULONG mask)
{
    /* r - s = r + ~s + 1, with s's missing top words read as zeros (all ones flipped). */
    BN_ULONG carry = mask & 1;
    for (int i = 0; i < rn; i++) {
        BN_ULONG v = (i < sn ? s[i] : 0) ^ mask;
        BN_ULLONG t = BN_ULLONG(r[i]) + v + carry;
        r[i] = BN_ULONG(t);
        carry = BN_ULONG(t >> 64);
    }
}

} // namespace

extern "C" {

int bn_cmp_words(const BN_ULONG *a, const BN_ULONG *b, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

int bn_cmp_part_words(const BN_ULONG *a, const BN_ULONG *b, int cl, int dl)
{
    /* The longer operand's extra words decide first: any non-zero one wins. */
    for (int i = dl - 1; i >= 0; i--) {
        if (a[cl + i] != 0)
            return 1;
    }
    for (int i = -dl - 1; i >= 0; i--) {
        if (b[cl + i] != 0)
            return -1;
    }
    return bn_cmp_words(a, b, cl);
}

BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl)
{
    BN_ULONG borrow = bn_sub_words(r, a, b, cl);
    for (int i = 0; i < dl; i++) {
        BN_ULLONG t = BN_ULLONG(a[cl + i]) - borrow;
        r[cl + i] = BN_ULONG(t);
        borrow = BN_ULONG(t >> 64) & 1;
    }
    for (int i = 0; i < -dl; i++) {
        BN_ULLONG t = BN_ULLONG(0) - b[cl + i] - borrow;
        r[cl + i] = BN_ULONG(t);
        borrow = BN_ULONG(t >> 64) & 1;
    }
    return borrow;
}

void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb)
{
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb <= 0) {
        zero_words(r, na);
        return;
    }
    r[na] = bn_mul_words(r, a, na, b[0]);
    for (int j = 1; j < nb; j++)
        r[na + j] = bn_mul_add_words(r + j, a, na, b[j]);
}

void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *tmp)
{
    int max = 2 * n;
    zero_words(r, max);
    /* Row i adds a[i] * a[i+1..n) at word 2i+1; its carry lands on the untouched word i+n. */
    for (int i = 0; i + 1 < n; i++)
        r[i + n] = bn_mul_add_words(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    bn_add_words(r, r, r, max);
    bn_sqr_words(tmp, a, n);
    bn_add_words(r, r, tmp, max);
}

int bn_mul_recursive_scratch(int n)
{
    if (n < karatsuba_min)
        return 0;
    int h = n / 2 + 1;
    return 4 * h + std::max(2 * h + 1, bn_mul_recursive_scratch(h));
}

/*
 * a = a0 + a1 B^h, b = b0 + b1 B^h: the middle term a0 b1 + a1 b0 is
 * a0 b0 + a1 b1 + (a0 - a1)(b1 - b0), one half-size product instead of two.
 */
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb, BN_ULONG *t)
{
    if (na == 8 && nb == 8) {
        bn_mul_comba8(r, a, b);
        return;
    }
    if (na == 4 && nb == 4) {
        bn_mul_comba4(r, a, b);
        return;
    }
    if (na < karatsuba_min || nb < karatsuba_min) {
        bn_mul_normal(r, a, na, b, nb);
        return;
    }
    int h = std::max(na, nb) / 2;
    int ha = na - h, hb = nb - h;
    int da = std::max(h, ha), db = std::max(h, hb);
    BN_ULONG *x = t, *y = t + da, *mid = t + da + db, *rest = mid + da + db;

    /* The middle product is always formed (zero when a difference is), its sign applied by mask. */
    BN_ULONG neg = abs_diff(x, a, h, a + h, ha, da);
    neg ^= abs_diff(y, b + h, hb, b, h, db);
    bn_mul_recursive(mid, x, da, y, db, rest);

    bn_mul_recursive(r, a, h, b, h, rest);
    bn_mul_recursive(r + 2 * h, a + h, ha, b + h, hb, rest);

    /* s = a0 b0 + a1 b1 -/+ |mid|, then added in at word h. */
    int sl = da + db + 1;
    BN_ULONG *s = rest;
    std::memcpy(s, r, size_t(2 * h) * sizeof(BN_ULONG));
    zero_words(s + 2 * h, sl - 2 * h);
    add_into(s, sl, r + 2 * h, ha + hb);
    add_or_sub_into(s, sl, mid, da + db, neg);
    add_into(r + h, na + nb - h, s, std::min(sl, na + nb - h));
}

int bn_sqr_recursive_scratch(int n2)
{
    if (n2 < karatsuba_min)
        return 2 * n2;
    int h = n2 / 2;
    return h + n2 + std::max(n2 + 1, bn_sqr_recursive_scratch(h));
}

void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t)
{
    if (n2 == 8) {
        bn_sqr_comba8(r, a);
        return;
    }
    if (n2 == 4) {
        bn_sqr_comba4(r, a);
        return;
    }
    if (n2 < karatsuba_min) {
        bn_sqr_normal(r, a, n2, t);
        return;
    }
    int h = n2 / 2;
    BN_ULONG *x = t, *mid = t + h, *rest = mid + n2;
    abs_diff(x, a, h, a + h, h, h);
    bn_sqr_recursive(mid, x, h, rest);
    bn_sqr_recursive(r, a, h, rest);
    bn_sqr_recursive(r + n2, a + h, h, rest);

    /* 2 a0 a1 = a0^2 + a1^2 - (a0 - a1)^2. */
    BN_ULONG *s = rest;
    s[n2] = bn_add_words(s, r, r + n2, n2);
    BN_ULONG borrow = bn_sub_words(s, s, mid, n2);
    s[n2] -= borrow;
    add_into(r + h, 2 * n2 - h, s, n2 + 1);
}

int bn_mul_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
{
    int al = a->top, bl = b->top;
    if (al == 0 || bl == 0) {
        BN_zero(r);
        return 1;
    }
    int top = al + bl;
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *rr = (r == a || r == b) ? BN_CTX_get(ctx) : r;
    if (rr == nullptr || bn_wexpand(rr, top) == nullptr)
        goto end;
    if (al == 8 && bl == 8) {
        bn_mul_comba8(rr->words, a->words, b->words);
    } else if (al >= karatsuba_min && bl >= karatsuba_min && al - bl <= 1 && bl - al <= 1) {
        BIGNUM *t = BN_CTX_get(ctx);
        if (t == nullptr || bn_wexpand(t, bn_mul_recursive_scratch(std::max(al, bl))) == nullptr)
            goto end;
        bn_mul_recursive(rr->words, a->words, al, b->words, bl, t->words);
    } else {
        bn_mul_normal(rr->words, a->words, al, b->words, bl);
    }
    rr->neg = a->neg ^ b->neg;
    rr->top = top;
    if (rr != r && BN_copy(r, rr) == nullptr)
        goto end;
    ok = 1;
end:
    BN_CTX_end(ctx);
    return ok;
}

int bn_sqr_fixed_top(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx)
{
    int al = a->top;
    if (al <= 0) {
        r->top = 0;
        r->neg = 0;
        return 1;
    }
    int max = 2 * al;
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *rr = (a != r) ? r : BN_CTX_get(ctx);
    BIGNUM *tmp = BN_CTX_get(ctx);
    if (rr == nullptr || tmp == nullptr || bn_wexpand(rr, max) == nullptr)
        goto end;
    if (al == 4) {
        bn_sqr_comba4(rr->words, a->words);
    } else if (al == 8) {
        bn_sqr_comba8(rr->words, a->words);
    } else if (al < karatsuba_min) {
        BN_ULONG t[2 * karatsuba_min];
        bn_sqr_normal(rr->words, a->words, al, t);
    } else if ((al & (al - 1)) == 0) {
        if (bn_wexpand(tmp, bn_sqr_recursive_scratch(al)) == nullptr)
            goto end;
        bn_sqr_recursive(rr->words, a->words, al, tmp->words);
    } else {
        if (bn_wexpand(tmp, max) == nullptr)
            goto end;
        bn_sqr_normal(rr->words, a->words, al, tmp->words);
    }
    rr->neg = 0;
    rr->top = max;
    if (rr != r && BN_copy(r, rr) == nullptr)
        goto end;
    ok = 1;
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
{
    int ok = bn_mul_fixed_top(r, a, b, ctx);
    bn_correct_top(r);
    return ok;
}

KORVID_API int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx)
{
    int ok = bn_sqr_fixed_top(r, a, ctx);
    bn_correct_top(r);
    return ok;
}

} // extern "C"
