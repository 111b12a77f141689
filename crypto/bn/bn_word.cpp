// SPDX-License-Identifier: Apache-2.0
/*
 * Arithmetic between a big number and one word.
 */
#include "crypto/bn/bn_local.h"

extern "C" {

KORVID_API BN_ULONG BN_div_word(BIGNUM *a, BN_ULONG w)
{
    if (w == 0)
        return ~BN_ULONG(0);
    if (a->top == 0)
        return 0;
    /*
     * Divide by w shifted to have its top bit set. Each step divides the
     * shifted (remainder:word) pair; the shifted-in bits of the next word are
     * taken on the fly, so a itself is never shifted.
     */
    int j = BN_BITS2 - BN_num_bits_word(w);
    BN_ULONG wn = w << j;
    BN_ULONG rem = 0;
    for (int i = a->top - 1; i >= 0; i--) {
        BN_ULONG l = a->words[i];
        BN_ULONG hi = (rem << j) | ((l >> 1) >> (63 - j));
        BN_ULONG lo = l << j;
        BN_ULONG q = bn_div_words(hi, lo, wn);
        rem = (lo - q * wn) >> j;
        a->words[i] = q;
    }
    bn_correct_top(a);
    return rem;
}

KORVID_API int BN_add_word(BIGNUM *a, BN_ULONG w)
{
    if (w == 0)
        return 1;
    if (a->top == 0)
        return BN_set_word(a, w);
    if (a->neg != 0) {
        /* -|a| + w = -(|a| - w), crossing zero when w is the larger. */
        a->neg = 0;
        int ok = BN_sub_word(a, w);
        if (a->top != 0)
            a->neg = !a->neg;
        return ok;
    }
    int i = 0;
    for (; w != 0 && i < a->top; i++) {
        BN_ULONG l = a->words[i] + w;
        a->words[i] = l;
        w = l < w ? 1 : 0;
    }
    if (w != 0 && i == a->top) {
        if (bn_wexpand(a, a->top + 1) == nullptr)
            return 0;
        a->top++;
        a->words[i] = w;
    }
    return 1;
}

KORVID_API int BN_sub_word(BIGNUM *a, BN_ULONG w)
{
    if (w == 0)
        return 1;
    if (a->top == 0) {
        if (!BN_set_word(a, w))
            return 0;
        BN_set_negative(a, 1);
        return 1;
    }
    if (a->neg != 0) {
        a->neg = 0;
        int ok = BN_add_word(a, w);
        a->neg = 1;
        return ok;
    }
    if (a->top == 1 && a->words[0] < w) {
        a->words[0] = w - a->words[0];
        a->neg = 1;
        return 1;
    }
    for (int i = 0;; i++) {
        BN_ULONG l = a->words[i];
        a->words[i] = l - w;
        if (l >= w)
            break;
        w = 1;
    }
    bn_correct_top(a);
    return 1;
}

KORVID_API int BN_mul_word(BIGNUM *a, BN_ULONG w)
{
    if (a->top == 0)
        return 1;
    if (w == 0) {
        BN_zero(a);
        return 1;
    }
    BN_ULONG carry = bn_mul_words(a->words, a->words, a->top, w);
    if (carry != 0) {
        if (bn_wexpand(a, a->top + 1) == nullptr)
            return 0;
        a->words[a->top++] = carry;
    }
    return 1;
}

} // extern "C"
