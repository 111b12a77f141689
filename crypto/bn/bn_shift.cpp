// SPDX-License-Identifier: Apache-2.0
/*
 * Shifts and single-bit access. The fixed-top shifts use masks for the
 * in-word part, so a shift by a whole number of words takes the same path.
 */
#include <cstring>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

// Rejects a negative shift count before running the given fixed-top shift, then trims zero high
// words that the fixed-top shifts may leave.
int checked_shift(int (*shift)(BIGNUM *, const BIGNUM *, int), BIGNUM *r, const BIGNUM *a, int n,
                  const char *fn)
{
    if (n < 0) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_INVALID_SHIFT, fn);
        return 0;
    }
    int ok = shift(r, a, n);
    // Fixed-top shifts set top without checking the highest word, so it can be zero and is dropped
    // here.
    bn_correct_top(r);
    return ok;
}

} // namespace

extern "C" {

KORVID_API int BN_lshift1(BIGNUM *r, const BIGNUM *a)
{
    if (r != a) {
        // One spare word holds the bit carried out of the top word.
        if (bn_wexpand(r, a->top + 1) == nullptr)
            return 0;
        r->top = a->top;
    } else if (bn_wexpand(r, a->top + 1) == nullptr) {
        return 0;
    }
    r->neg = a->neg;
    BN_ULONG c = 0;
    for (int i = 0; i < a->top; i++) {
        BN_ULONG t = a->words[i];
        r->words[i] = (t << 1) | c;
        // The top bit of each word moves into the low bit of the next word; this relies on 64-bit
        // words.
        c = t >> 63;
    }
    r->words[a->top] = c;
    // The top grows only when a carry came out: a one-word a of 2^63 gives words {0, 1} and top 2.
    r->top += int(c);
    return 1;
}

KORVID_API int BN_rshift1(BIGNUM *r, const BIGNUM *a)
{
    if (a->top == 0) {
        BN_zero(r);
        return 1;
    }
    int i = a->top;
    if (a != r) {
        if (bn_wexpand(r, i) == nullptr)
            return 0;
        r->neg = a->neg;
    }
    BN_ULONG c = 0;
    // Going from the top word down means each source word is read before it is overwritten, so r
    // may be a.
    for (int j = i - 1; j >= 0; j--) {
        BN_ULONG t = a->words[j];
        r->words[j] = (t >> 1) | c;
        c = t << 63;
    }
    r->top = i;
    // A top word of 1 shifts to 0 and is dropped here; for example a = 1 gives zero with top 0.
    bn_correct_top(r);
    return 1;
}

int bn_lshift_fixed_top(BIGNUM *r, const BIGNUM *a, int n)
{
    // Whole words of the shift become an offset nw, and lb is the shift within a word.
    int nw = n / BN_BITS2;
    if (bn_wexpand(r, a->top + nw + 1) == nullptr)
        return 0;
    if (a->top != 0) {
        unsigned lb = unsigned(n) % BN_BITS2;
        unsigned rb = (BN_BITS2 - lb) % BN_BITS2; /* 0 when lb is 0: the mask below drops it */
        // rmask is all ones when lb is nonzero, otherwise zero; with n = 64, lb and rb are 0 and
        // each t[i] becomes f[i].
        BN_ULONG rmask = BN_ULONG(0) - BN_ULONG(lb != 0);
        const BN_ULONG *f = a->words;
        BN_ULONG *t = r->words + nw;
        BN_ULONG l = f[a->top - 1];
        t[a->top] = (l >> rb) & rmask;
        // Words are written from high to low at index i + nw after f[i - 1] is read, so an
        // in-place shift does not clobber unread words.
        for (int i = a->top - 1; i > 0; i--) {
            BN_ULONG m = l << lb;
            l = f[i - 1];
            t[i] = m | ((l >> rb) & rmask);
        }
        t[0] = l << lb;
    } else {
        r->words[nw] = 0;
    }
    // The low nw words are cleared after the copy because, in place, they still held source words.
    if (nw != 0)
        std::memset(r->words, 0, sizeof(BN_ULONG) * size_t(nw));
    r->neg = a->neg;
    // top counts one extra word that may be zero; BN_lshift trims it.
    r->top = a->top + nw + 1;
    return 1;
}

KORVID_API int BN_lshift(BIGNUM *r, const BIGNUM *a, int n)
{
    return checked_shift(bn_lshift_fixed_top, r, a, n, "BN_lshift");
}

int bn_rshift_fixed_top(BIGNUM *r, const BIGNUM *a, int n)
{
    int nw = n / BN_BITS2;
    // Shifting out every word leaves zero.
    if (nw >= a->top) {
        BN_zero(r);
        return 1;
    }
    unsigned rb = unsigned(n) % BN_BITS2;
    unsigned lb = (BN_BITS2 - rb) % BN_BITS2;
    BN_ULONG mask = BN_ULONG(0) - BN_ULONG(rb != 0);
    int top = a->top - nw;
    // In place, the result is shorter than a, so no expansion is needed.
    if (r != a && bn_wexpand(r, top) == nullptr)
        return 0;
    BN_ULONG *t = r->words;
    const BN_ULONG *f = a->words + nw;
    BN_ULONG m = f[0];
    int i = 0;
    // Each output word takes bits from f[i] and f[i + 1]; the output index never exceeds the input
    // index, so r may be a.
    for (; i < top - 1; i++) {
        BN_ULONG next = f[i + 1];
        t[i] = (m >> rb) | ((next << lb) & mask);
        m = next;
    }
    t[i] = m >> rb;
    r->neg = a->neg;
    r->top = top;
    return 1;
}

KORVID_API int BN_rshift(BIGNUM *r, const BIGNUM *a, int n)
{
    return checked_shift(bn_rshift_fixed_top, r, a, n, "BN_rshift");
}

KORVID_API int BN_set_bit(BIGNUM *a, int n)
{
    if (n < 0)
        return 0;
    int i = n / BN_BITS2;
    int j = n % BN_BITS2;
    // Setting a bit above top appends zeroed words first; n = 70 sets bit 6 of word 1.
    if (a->top <= i) {
        if (bn_wexpand(a, i + 1) == nullptr)
            return 0;
        for (int k = a->top; k < i + 1; k++)
            a->words[k] = 0;
        a->top = i + 1;
    }
    a->words[i] |= BN_ULONG(1) << j;
    return 1;
}

KORVID_API int BN_clear_bit(BIGNUM *a, int n)
{
    if (n < 0)
        return 0;
    int i = n / BN_BITS2;
    // Returns 0 when the bit lies at or above top.
    if (a->top <= i)
        return 0;
    a->words[i] &= ~(BN_ULONG(1) << (n % BN_BITS2));
    bn_correct_top(a);
    return 1;
}

KORVID_API int BN_is_bit_set(const BIGNUM *a, int n)
{
    if (n < 0)
        return 0;
    int i = n / BN_BITS2;
    // Bits above top read as 0, and the sign is ignored.
    if (a->top <= i)
        return 0;
    return int((a->words[i] >> (n % BN_BITS2)) & 1);
}

KORVID_API int BN_mask_bits(BIGNUM *a, int n)
{
    if (n < 0)
        return 0;
    // Returns 0 when n is at or beyond top * BN_BITS2, even though the value already fits.
    int w = n / BN_BITS2;
    int b = n % BN_BITS2;
    if (w >= a->top)
        return 0;
    if (b == 0) {
        a->top = w;
    } else {
        a->top = w + 1;
        // With n = 70, word 1 keeps only its low 6 bits.
        a->words[w] &= ~(~BN_ULONG(0) << b);
    }
    bn_correct_top(a);
    return 1;
}

} // extern "C"
