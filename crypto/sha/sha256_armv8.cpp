// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-256 block routine for the ARMv8 SHA-256 instructions: sixteen groups
 * of four rounds, each an H/H2 pair over the ABCD and EFGH registers, with
 * the schedule extended four words at a time four groups ahead.
 */
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/sha2_compress.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

struct Block {
    uint32x4_t w[4]; /* the schedule words of groups G .. G + 3, ring indexed by G & 3 */
    uint32x4_t abcd, efgh;
};

template <int G>
[[gnu::always_inline]] inline void group(Block &b)
{
    const uint32x4_t wk = vaddq_u32(b.w[G & 3], vld1q_u32(sha2::K256.data() + 4 * G));
    if constexpr (G + 4 < 16)
        b.w[G & 3] = vsha256su1q_u32(vsha256su0q_u32(b.w[G & 3], b.w[(G + 1) & 3]), b.w[(G + 2) & 3],
                                     b.w[(G + 3) & 3]);
    const uint32x4_t abcd = b.abcd;
    b.abcd = vsha256hq_u32(abcd, b.efgh, wk);
    b.efgh = vsha256h2q_u32(b.efgh, abcd, wk);
}

template <int... G>
[[gnu::always_inline]] inline void all_groups(Block &b, std::integer_sequence<int, G...>)
{
    (group<G>(b), ...);
}

} // namespace

void sha256_blocks_armv8(uint32_t h[8], const unsigned char *p, size_t n)
{
    uint32x4_t abcd = vld1q_u32(h), efgh = vld1q_u32(h + 4);

    for (; n != 0; n--, p += 64) {
        Block b;
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
            b.w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
        b.abcd = abcd;
        b.efgh = efgh;
        all_groups(b, std::make_integer_sequence<int, 16>{});
        abcd = vaddq_u32(abcd, b.abcd);
        efgh = vaddq_u32(efgh, b.efgh);
    }

    vst1q_u32(h, abcd);
    vst1q_u32(h + 4, efgh);
}

} // namespace kvd::sha
