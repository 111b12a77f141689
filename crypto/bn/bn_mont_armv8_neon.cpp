// SPDX-License-Identifier: Apache-2.0
/*
 * Montgomery multiplication on the vector unit, eight words of b at a time.
 *
 * NEON multiplies 32 by 32 bits at most. With both factors a full 32 bits a
 * 64-bit lane could not hold the sum of even two products, so every product
 * would need its carry split off at once. Instead a and N are read as 16-bit
 * digits (zero-extended into 32-bit elements) against 32-bit digits of b and
 * of the Montgomery factor: each product is below 2^48, and a lane, which
 * collects at most 4 num of them over the whole multiplication, stays below
 * 2^58. Carries are therefore never propagated lane to lane inside the
 * vector work; lanes are folded into words only where words are needed.
 *
 * The running value lives in lanes of 16-bit weight. A group of eight words
 * of b (sixteen 32-bit digits) first has its eight factor words computed on
 * the scalar side from the low eight words of the value, a and N; the vector
 * pass then adds a b_g + N m_g, a and N walked in eight-word groups, and the
 * group's lowest 32 lanes, now worth a multiple of 2^512, are folded into a
 * carry that joins the next group's fold. num = 4 mod 8 ends with four-word
 * groups on either side. Loop bounds depend on num alone; no operand value
 * picks a branch or an address.
 */
#include <arm_neon.h>

#include <cstring>
#include <utility>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"

namespace {

/* Runs f.template operator()<i>() for i = 0 .. N-1, so that i can pick a vector lane. */
template <int N, typename F>
[[gnu::always_inline]] inline void unroll(F &&f)
{
    [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline))
    {
        (f.template operator()<i>(), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

/* The four 16-bit digits of a word, each in a 32-bit element. */
[[gnu::always_inline]] inline uint32x4_t digits16(const BN_ULONG *word)
{
    return vmovl_u16(vreinterpret_u16_u64(vld1_u64(word)));
}

/*
 * out[0 .. words) = the low words of carry + sum lanes[i] 2^(16 i), over the
 * first 4 words lanes; returns the part above them.
 */
uint64_t fold_lanes(BN_ULONG *out, const uint64_t *lanes, uint64_t carry, int words)
{
    for (int i = 0; i < words; i++) {
        BN_ULONG w = 0;
        for (int s = 0; s < 4; s++) {
            carry += lanes[4 * i + s];
            w |= (carry & 0xFFFF) << (16 * s);
            carry >>= 16;
        }
        out[i] = w;
    }
    return carry;
}

/*
 * lanes[0 .. 4 W + 2 K - 2) += W words of a times the K digits of b, plus
 * W words of N times the K digits of m. Word v lands on the K + 1 lane pairs
 * 2v .. 2v + K, a window that moves up two pairs per word: the two pairs
 * leaving it are stored and two more loaded, so the window stays in
 * registers rather than each pair going through memory once per digit.
 */
template <int K, int W>
[[gnu::always_inline]] inline void mul_add_group(uint64_t *lanes, const BN_ULONG *a, const BN_ULONG *n,
                                                 const uint32x4_t (&bq)[K / 4], const uint32x4_t (&mq)[K / 4])
{
    /* Every index is a constant once unrolled, so the pairs are registers, not an array. */
    uint64x2_t pair[2 * W + K - 1];
    unroll<K + 1>([&]<int i>() __attribute__((always_inline)) { pair[i] = vld1q_u64(lanes + 2 * i); });
    unroll<W>([&]<int v>() __attribute__((always_inline)) {
        /* Left free, the compiler loads every word's digits up front and spills the window. */
        __asm__ __volatile__("" ::: "memory");
        const uint32x4_t x = digits16(a + v);
        const uint32x4_t y = digits16(n + v);
        unroll<K>([&]<int k>() __attribute__((always_inline)) {
            constexpr int p = 2 * v + k;
            pair[p] = vmlal_laneq_u32(pair[p], vget_low_u32(x), bq[k / 4], k % 4);
            pair[p + 1] = vmlal_high_laneq_u32(pair[p + 1], x, bq[k / 4], k % 4);
            pair[p] = vmlal_laneq_u32(pair[p], vget_low_u32(y), mq[k / 4], k % 4);
            pair[p + 1] = vmlal_high_laneq_u32(pair[p + 1], y, mq[k / 4], k % 4);
        });
        if constexpr (v + 1 < W) {
            vst1q_u64(lanes + 4 * v, pair[2 * v]);
            vst1q_u64(lanes + 4 * v + 2, pair[2 * v + 1]);
            pair[2 * v + K + 1] = vld1q_u64(lanes + 2 * (2 * v + K + 1));
            pair[2 * v + K + 2] = vld1q_u64(lanes + 2 * (2 * v + K + 2));
        }
    });
    unroll<K + 1>([&]<int i>() __attribute__((always_inline)) {
        vst1q_u64(lanes + 2 * (2 * W - 2 + i), pair[2 * W - 2 + i]);
    });
}

/*
 * One group of Kw words of b: the value (carry plus lanes, counted from this
 * group's weight) += a b_g + N m_g, m_g making its low Kw words vanish.
 * Returns the carry into the lane 4 Kw up, where the next group starts.
 */
template <int Kw>
uint64_t mont_group(uint64_t *lanes, uint64_t carry, const BN_ULONG *ap, const BN_ULONG *bg,
                    const BN_ULONG *np, BN_ULONG n0, int num)
{
    constexpr int K = 2 * Kw;
    /* The factors need only the low Kw words of the sum, so a Kw-word truncated product finds them. */
    BN_ULONG low[Kw], m[Kw];
    fold_lanes(low, lanes, carry, Kw);
    auto mul_add_low = [&low](int at, const BN_ULONG *x, BN_ULONG y) __attribute__((always_inline))
    {
        BN_ULONG c = 0;
        for (int j = 0; at + j < Kw; j++) {
            BN_ULLONG s = BN_ULLONG(x[j]) * y + low[at + j] + c;
            low[at + j] = BN_ULONG(s);
            c = BN_ULONG(s >> 64);
        }
    };
    for (int i = 0; i < Kw; i++)
        mul_add_low(i, ap, bg[i]);
    for (int i = 0; i < Kw; i++) {
        m[i] = low[i] * n0;
        mul_add_low(i, np, m[i]);
    }

    /* Little-endian: the 32-bit digits of two words load as they lie. */
    uint32x4_t bq[K / 4], mq[K / 4];
    for (int i = 0; i < K / 4; i++) {
        bq[i] = vreinterpretq_u32_u64(vld1q_u64(bg + 2 * i));
        mq[i] = vreinterpretq_u32_u64(vld1q_u64(m + 2 * i));
    }
    int j = 0;
    for (; j + 8 <= num; j += 8)
        mul_add_group<K, 8>(lanes + 4 * j, ap + j, np + j, bq, mq);
    if (j < num)
        mul_add_group<K, 4>(lanes + 4 * j, ap + j, np + j, bq, mq);

    carry = fold_lanes(low, lanes, carry, Kw);
    KORVID_cleanse(low, sizeof(low));
    KORVID_cleanse(m, sizeof(m));
    return carry;
}

} // namespace

extern "C" int bn_mul_mont_armv8_neon(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                                      const BN_ULONG *np, const BN_ULONG *n0, int num)
{
    if (num < 4 || num > bn_mul_mont_max_words || (num & 3) != 0)
        return 0;
    /*
     * Word i of b starts its group at lane 4 i; the last product lands below
     * lane 8 num, and the final fold reads num + 1 words from lane 4 num.
     */
    uint64_t lanes[8 * bn_mul_mont_max_words + 4];
    const size_t lanes_size = sizeof(uint64_t) * size_t(8 * num + 4);
    std::memset(lanes, 0, lanes_size);
    uint64_t carry = 0;
    int i = 0;
    for (; i + 8 <= num; i += 8)
        carry = mont_group<8>(lanes + 4 * i, carry, ap, bp + i, np, n0[0], num);
    if (i < num)
        carry = mont_group<4>(lanes + 4 * i, carry, ap, bp + i, np, n0[0], num);

    /* The value is below 2N, so num + 1 words hold it and nothing is left above. */
    BN_ULONG t[bn_mul_mont_max_words + 1];
    fold_lanes(t, lanes + 4 * num, carry, num + 1);
    bn_mul_mont_final_sub(rp, t, np, num);
    KORVID_cleanse(lanes, lanes_size);
    KORVID_cleanse(t, sizeof(BN_ULONG) * size_t(num + 1));
    return 1;
}
