// SPDX-License-Identifier: Apache-2.0
/*
 * Signed and unsigned addition and subtraction.
 */
#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

/* a + (bneg ? -|b| : |b|): like signs add magnitudes, unlike ones subtract the smaller. */
int signed_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, int bneg)
{
    // The result takes a's sign unless the signs differ and |b| > |a|, when it takes bneg.
    // Example: a = 3, bneg set, |b| = 5 goes to the third branch, so r = 5 - 3 = 2 with neg = 1,
    // giving -2.
    int neg = a->neg;
    int ok;
    if (a->neg == bneg) {
        ok = BN_uadd(r, a, b);
    } else if (BN_ucmp(a, b) >= 0) {
        ok = BN_usub(r, a, b);
    } else {
        neg = bneg;
        ok = BN_usub(r, b, a);
    }
    // A zero result is never marked negative, so x + (-x) yields +0.
    if (ok)
        r->neg = neg && r->top != 0;
    return ok;
}

} // namespace

extern "C" {

KORVID_API int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b)
{
    // After the swap a is the longer operand, so the loop below only has to walk a's extra words.
    if (a->top < b->top) {
        const BIGNUM *t = a;
        a = b;
        b = t;
    }
    int max = a->top, min = b->top;
    // One extra word holds a final carry. Two one-word all-ones values give top = 2.
    if (bn_wexpand(r, max + 1) == nullptr)
        return 0;
    BN_ULONG carry = bn_add_words(r->words, a->words, b->words, min);
    for (int i = min; i < max; i++) {
        BN_ULONG t = a->words[i] + carry;
        // The carry survives only while the sum wraps to zero, which happens only when a's word is
        // all ones.
        carry &= t == 0 ? 1 : 0;
        r->words[i] = t;
    }
    r->words[max] = carry;
    r->top = max + int(carry);
    r->neg = 0;
    return 1;
}

KORVID_API int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b)
{
    int max = a->top, min = b->top;
    // Only the word counts are compared here. signed_add orders the magnitudes with BN_ucmp before
    // calling.
    if (max < min) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_ARG2_LT_ARG3, "BN_usub");
        return 0;
    }
    if (bn_wexpand(r, max) == nullptr)
        return 0;
    BN_ULONG borrow = bn_sub_words(r->words, a->words, b->words, min);
    for (int i = min; i < max; i++) {
        BN_ULONG t = a->words[i];
        r->words[i] = t - borrow;
        // The borrow continues only past zero words, where 0 - 1 wraps to all ones.
        borrow &= t == 0 ? 1 : 0;
    }
    r->top = max;
    r->neg = 0;
    // High words can cancel: 2^64 minus 1 leaves a zero top word, which bn_correct_top drops.
    bn_correct_top(r);
    return 1;
}

KORVID_API int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b)
{
    return signed_add(r, a, b, b->neg);
}

KORVID_API int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b)
{
    // Subtraction is addition with b's sign flag inverted; b itself is not changed.
    return signed_add(r, a, b, !b->neg);
}

} // extern "C"
