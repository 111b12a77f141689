// SPDX-License-Identifier: Apache-2.0
/*
 * Portable word-level primitives: 64x64->128-bit products from the compiler's
 * 128-bit type, and two-by-one word division from 32-bit half words (the
 * target has no 128-by-64 divide instruction).
 */
#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"

namespace {

constexpr BN_ULONG half_base = BN_ULONG(1) << 32;
constexpr BN_ULONG half_mask = half_base - 1;

/*
 * One 32-bit quotient digit of (top:next) / d, with d normalised; top < d.
 * The estimate from d's top half is at most two too large, and Knuth's test
 * against d's low half makes it exact. The two corrections are masked
 * rounds, the second live only when the first fired and r still fits a half
 * word, so the words' values choose no branch.
 */
BN_ULONG div_half(BN_ULONG top, BN_ULONG next, BN_ULONG d, BN_ULONG *rem)
{
    BN_ULONG dh = d >> 32, dl = d & half_mask;
    BN_ULONG q = top / dh;
    BN_ULONG r = top - q * dh;
    BN_ULONG live = ~BN_ULONG(0);
    for (int k = 0; k < 2; k++) {
        /* q * dl may wrap when q is not below half_base, but the first test decides then. */
        BN_ULONG fix =
            live & (kvd::ct_ge<BN_ULONG>(q, half_base) | kvd::ct_lt<BN_ULONG>((r << 32) | next, q * dl));
        q -= fix & 1;
        r += dh & fix;
        live = fix & kvd::ct_lt<BN_ULONG>(r, half_base);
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
    /* d = 0 divides by one instead (no trap) and answers all ones by mask. */
    BN_ULONG zero = kvd::ct_is_zero<BN_ULONG>(d);
    d |= zero & 1;
    int s = BN_BITS2 - BN_num_bits_word(d);
    d <<= s;
    /* (l >> 1) >> (63 - s) is l >> (64 - s), and 0 for s = 0, without an out-of-range shift. */
    BN_ULONG hi = (h << s) | ((l >> 1) >> (63 - s));
    BN_ULONG lo = l << s;
    BN_ULONG rem;
    BN_ULONG q1 = div_half(hi, lo >> 32, d, &rem);
    BN_ULONG q0 = div_half(rem, lo & half_mask, d, &rem);
    return ((q1 << 32) | q0) | zero;
}

} // extern "C"

namespace {

/*
 * Column-wise (Comba) products: each result word is the sum of one column of
 * partial products, carried in a three-word accumulator, so every word is
 * written once. The loops have constant bounds and unroll completely.
 */
struct Acc {
    BN_ULONG c0 = 0, c1 = 0, c2 = 0;

    void add(BN_ULLONG t)
    {
        BN_ULLONG s = BN_ULLONG(c0) + BN_ULONG(t);
        c0 = BN_ULONG(s);
        BN_ULLONG h = BN_ULLONG(c1) + BN_ULONG(t >> 64) + BN_ULONG(s >> 64);
        c1 = BN_ULONG(h);
        c2 += BN_ULONG(h >> 64);
    }
    BN_ULONG take()
    {
        BN_ULONG r = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return r;
    }
};

template <int N>
inline void comba_mul(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b)
{
    Acc acc;
    for (int k = 0; k < 2 * N - 1; k++) {
        int lo = k < N ? 0 : k - N + 1;
        int hi = k < N ? k : N - 1;
        for (int i = lo; i <= hi; i++)
            acc.add(BN_ULLONG(a[i]) * b[k - i]);
        r[k] = acc.take();
    }
    r[2 * N - 1] = acc.take();
}

template <int N>
inline void comba_sqr(BN_ULONG *r, const BN_ULONG *a)
{
    Acc acc;
    for (int k = 0; k < 2 * N - 1; k++) {
        int lo = k < N ? 0 : k - N + 1;
        int hi = k < N ? k : N - 1;
        for (int i = lo; i <= hi && i < k - i; i++) {
            BN_ULLONG t = BN_ULLONG(a[i]) * a[k - i];
            acc.add(t);
            acc.add(t);
        }
        if ((k & 1) == 0)
            acc.add(BN_ULLONG(a[k / 2]) * a[k / 2]);
        r[k] = acc.take();
    }
    r[2 * N - 1] = acc.take();
}

} // namespace

extern "C" {

BN_ULONG bn_mul_add_words(BN_ULONG *rp, const BN_ULONG *ap, int num, BN_ULONG w)
{
    BN_ULONG carry = 0;
    int i = 0;
    for (; i + 4 <= num; i += 4) {
        for (int k = 0; k < 4; k++) {
            BN_ULLONG t = BN_ULLONG(ap[i + k]) * w + rp[i + k] + carry;
            rp[i + k] = BN_ULONG(t);
            carry = BN_ULONG(t >> 64);
        }
    }
    for (; i < num; i++) {
        BN_ULLONG t = BN_ULLONG(ap[i]) * w + rp[i] + carry;
        rp[i] = BN_ULONG(t);
        carry = BN_ULONG(t >> 64);
    }
    return carry;
}

void bn_sqr_words(BN_ULONG *rp, const BN_ULONG *ap, int num)
{
    for (int i = 0; i < num; i++) {
        BN_ULLONG t = BN_ULLONG(ap[i]) * ap[i];
        rp[2 * i] = BN_ULONG(t);
        rp[2 * i + 1] = BN_ULONG(t >> 64);
    }
}

BN_ULONG bn_add_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, int num)
{
    BN_ULONG carry = 0;
    for (int i = 0; i < num; i++) {
        BN_ULONG a = ap[i], s = a + bp[i];
        BN_ULONG c1 = BN_ULONG(s < a);
        s += carry;
        carry = c1 | BN_ULONG(s < carry);
        rp[i] = s;
    }
    return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, int num)
{
    BN_ULONG borrow = 0;
    for (int i = 0; i < num; i++) {
        BN_ULONG a = ap[i], b = bp[i];
        BN_ULONG d = a - b;
        BN_ULONG b1 = BN_ULONG(a < b);
        rp[i] = d - borrow;
        borrow = b1 | BN_ULONG(d < borrow);
    }
    return borrow;
}

void bn_mul_comba4(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b)
{
    comba_mul<4>(r, a, b);
}

void bn_mul_comba8(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b)
{
    comba_mul<8>(r, a, b);
}

void bn_sqr_comba4(BN_ULONG *r, const BN_ULONG *a)
{
    comba_sqr<4>(r, a);
}

void bn_sqr_comba8(BN_ULONG *r, const BN_ULONG *a)
{
    comba_sqr<8>(r, a);
}

} // extern "C"
