// SPDX-License-Identifier: Apache-2.0
/*
 * Montgomery multiplication for AArch64 in blocks of multiplier words. A
 * block of K words of b is folded into the running value column by column
 * (product scanning): each column sums every a[i] b[k] and N[i] m[k] that
 * lands on it in a three-word accumulator, so a column costs one store
 * instead of K read-modify-write passes over t. The K reduction factors m[k]
 * are found in the block's first K columns, as soon as the column below them
 * is complete. Loop bounds depend on num alone; no operand value picks a
 * branch or an address.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"

namespace {

/* A 192-bit column sum. */
struct Acc {
    BN_ULONG lo, hi, ex;
};

inline void acc_add128(Acc &c, BN_ULLONG v)
{
    BN_ULLONG s = ((BN_ULLONG(c.hi) << 64) | c.lo) + v;
    c.ex += BN_ULONG(s < v);
    c.lo = BN_ULONG(s);
    c.hi = BN_ULONG(s >> 64);
}

inline void acc_mul(Acc &c, BN_ULONG x, BN_ULONG y)
{
    acc_add128(c, BN_ULLONG(x) * y);
}

/* The finished low word of the column; the rest carries into the next. */
inline BN_ULONG acc_shift(Acc &c)
{
    BN_ULONG out = c.lo;
    c.lo = c.hi;
    c.hi = c.ex;
    c.ex = 0;
    return out;
}

/*
 * t (num + 1 words) = (t + a b + N m) / 2^(64 K), b being K words and m the
 * K words that make the sum divisible. Without a (WithA false) only the
 * reduction runs. t is rewritten in place: column c reads t[c] before it
 * writes t[c - K].
 */
template <int K, bool WithA>
void mont_block(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *np, BN_ULONG n0, int num)
{
    BN_ULONG m[K];
    Acc c{0, 0, 0};
    for (int col = 0; col < num + K; col++) {
        if (col <= num)
            acc_add128(c, t[col]);
        int klo = col - num + 1 > 0 ? col - num + 1 : 0;
        int khi = col < K - 1 ? col : K - 1;
        for (int k = klo; k <= khi; k++) {
            if constexpr (WithA)
                acc_mul(c, a[col - k], b[k]);
            if (k < col)
                acc_mul(c, np[col - k], m[k]);
        }
        if (col < K) {
            m[col] = c.lo * n0;
            acc_mul(c, np[0], m[col]);
        }
        BN_ULONG w = acc_shift(c);
        if (col >= K)
            t[col - K] = w;
    }
    t[num] = c.lo;
    KORVID_cleanse(m, sizeof(m));
}

/* Doubles a column sum of off-diagonal products (it stays far below 2^191). */
inline Acc acc_double(const Acc &d)
{
    return Acc{d.lo << 1, (d.hi << 1) | (d.lo >> 63), (d.ex << 1) | (d.hi >> 63)};
}

/* sq (2 num words) = a^2: each off-diagonal product once, doubled, plus the square on the diagonal. */
void square_columns(BN_ULONG *sq, const BN_ULONG *a, int num)
{
    Acc c{0, 0, 0};
    for (int col = 0; col < 2 * num - 1; col++) {
        Acc d{0, 0, 0};
        int ilo = col - num + 1 > 0 ? col - num + 1 : 0;
        for (int i = ilo; i < col - i; i++)
            acc_mul(d, a[i], a[col - i]);
        d = acc_double(d);
        acc_add128(c, (BN_ULLONG(d.hi) << 64) | d.lo);
        c.ex += d.ex;
        if ((col & 1) == 0)
            acc_mul(c, a[col / 2], a[col / 2]);
        sq[col] = acc_shift(c);
    }
    sq[2 * num - 1] = c.lo;
}

} // namespace

extern "C" {

int bn_mul_mont_armv8_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                         const BN_ULONG *n0, int num)
{
    if (num < 4 || num > bn_mul_mont_max_words || (num & 3) != 0)
        return 0;
    BN_ULONG t[bn_mul_mont_max_words + 1];
    std::memset(t, 0, sizeof(BN_ULONG) * size_t(num + 1));
    for (int i = 0; i < num; i += 4)
        mont_block<4, true>(t, ap, bp + i, np, n0[0], num);
    bn_mul_mont_final_sub(rp, t, np, num);
    KORVID_cleanse(t, sizeof(BN_ULONG) * size_t(num + 1));
    return 1;
}

int bn_mul_mont_armv8_sqr8x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                            const BN_ULONG *n0, int num)
{
    if (ap != bp)
        return bn_mul_mont_armv8_4x(rp, ap, bp, np, n0, num);
    if (num < 8 || num > bn_mul_mont_max_words || (num & 7) != 0)
        return 0;
    /*
     * (a^2 + N M) / R = hi + (lo + N M) / R for a^2 = hi R + lo: the low half
     * is reduced alone (to at most N) and the high half (below N) added after,
     * which keeps the sum below 2N for the one final subtraction.
     */
    BN_ULONG sq[2 * bn_mul_mont_max_words];
    BN_ULONG t[bn_mul_mont_max_words + 1];
    square_columns(sq, ap, num);
    std::memcpy(t, sq, sizeof(BN_ULONG) * size_t(num));
    t[num] = 0;
    for (int i = 0; i < num; i += 8)
        mont_block<8, false>(t, nullptr, nullptr, np, n0[0], num);
    t[num] += bn_add_words(t, t, sq + num, num);
    bn_mul_mont_final_sub(rp, t, np, num);
    KORVID_cleanse(sq, sizeof(BN_ULONG) * size_t(2 * num));
    KORVID_cleanse(t, sizeof(BN_ULONG) * size_t(num + 1));
    return 1;
}

} // extern "C"
