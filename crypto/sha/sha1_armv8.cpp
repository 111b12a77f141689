// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 block routine for the ARMv8 SHA-1 instructions: twenty groups of
 * four rounds. The message schedule is extended four words at a time in a
 * ring of four registers, four groups ahead of the rounds that use it; the
 * E of each group is the rotated A of the group before.
 */
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

constexpr uint32_t K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

struct Block {
    uint32x4_t w[4]; /* the schedule words of groups G .. G + 3, ring indexed by G & 3 */
    uint32x4_t abcd;
    uint32_t e;
};

/* Group G's four rounds, then the words of group G + 4 into the slot G has used. */
template <int G>
[[gnu::always_inline]] inline void group(Block &b, const uint32x4_t (&k)[4])
{
    const uint32x4_t wk = vaddq_u32(b.w[G & 3], k[G / 5]);
    const uint32_t next_e = vsha1h_u32(vgetq_lane_u32(b.abcd, 0));
    if constexpr (G / 5 == 0)
        b.abcd = vsha1cq_u32(b.abcd, b.e, wk);
    else if constexpr (G / 5 == 2)
        b.abcd = vsha1mq_u32(b.abcd, b.e, wk);
    else
        b.abcd = vsha1pq_u32(b.abcd, b.e, wk);
    b.e = next_e;
    if constexpr (G + 4 < 20)
        b.w[G & 3] =
            vsha1su1q_u32(vsha1su0q_u32(b.w[G & 3], b.w[(G + 1) & 3], b.w[(G + 2) & 3]), b.w[(G + 3) & 3]);
}

template <int... G>
[[gnu::always_inline]] inline void all_groups(Block &b, const uint32x4_t (&k)[4],
                                              std::integer_sequence<int, G...>)
{
    (group<G>(b, k), ...);
}

} // namespace

void sha1_blocks_armv8(uint32_t h[5], const unsigned char *p, size_t n)
{
    const uint32x4_t k[4] = {vdupq_n_u32(K[0]), vdupq_n_u32(K[1]), vdupq_n_u32(K[2]), vdupq_n_u32(K[3])};
    uint32x4_t abcd = vld1q_u32(h);
    uint32_t e = h[4];

    for (; n != 0; n--, p += 64) {
        Block b;
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
            b.w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
        b.abcd = abcd;
        b.e = e;
        all_groups(b, k, std::make_integer_sequence<int, 20>{});
        abcd = vaddq_u32(abcd, b.abcd);
        e += b.e;
    }

    vst1q_u32(h, abcd);
    h[4] = e;
}

} // namespace kvd::sha
