/*
 * Portable word-level primitives: 64x64->128-bit products from the compiler's
 * 128-bit type, and two-by-one word division from 32-bit half words (the
 * target has no 128-by-64 divide instruction).
 */
#include "crypto/bn/bn_local.h"

namespace {

constexpr BN_ULONG half_base = BN_ULONG(1) << 32;
constexpr BN_ULONG half_mask = half_base - 1;

/* One 32-bit quotient digit of (top:next) / d, with d normalised; top < d. */
BN_ULONG div_half(BN_ULONG top, BN_ULONG next, BN_ULONG d, BN_ULONG *rem)
{
    BN_ULONG dh = d >> 32, dl = d & half_mask;
    BN_ULONG q = top / dh;
    BN_ULONG r = top - q * dh;
    /* The estimate from the top half of d is at most two too large. */
    while (q >= half_base || q * dl > ((r << 32) | next)) {
        q--;
        r += dh;
        if (r >= half_base)
            break;
    }
    *rem = ((top << 32) | next) - q * d;
    return q;
}

} // namespace

extern "C" {

BN_ULONG bn_mul_words(BN_ULONG *rp, const BN_ULONG *ap, int num, BN_ULONG w)
{
    BN_ULONG carry = 0;
    for (int i = 0; i < num; i++) {
        BN_ULLONG t = BN_ULLONG(ap[i]) * w + carry;
        rp[i] = BN_ULONG(t);
        carry = BN_ULONG(t >> 64);
    }
    return carry;
}

BN_ULONG bn_div_words(BN_ULONG h, BN_ULONG l, BN_ULONG d)
{
    if (d == 0)
        return ~BN_ULONG(0);
    int s = BN_BITS2 - BN_num_bits_word(d);
    d <<= s;
    /* (l >> 1) >> (63 - s) is l >> (64 - s), and 0 for s = 0, without an out-of-range shift. */
    BN_ULONG hi = (h << s) | ((l >> 1) >> (63 - s));
    BN_ULONG lo = l << s;
    BN_ULONG rem;
    BN_ULONG q1 = div_half(hi, lo >> 32, d, &rem);
    BN_ULONG q0 = div_half(rem, lo & half_mask, d, &rem);
    return (q1 << 32) | q0;
}

} // extern "C"
