// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-512 block routine for the ARMv8.2 SHA-512 instructions: forty pairs
 * of rounds, each an H/H2 pair. The state lives in four registers of two
 * words, {a, b} {c, d} {e, f} {g, h}; a pair of rounds turns them into
 * {a'', a'} {a, b} {c + T1'', d + T1'} {e, f}, so the registers only
 * change roles, and the schedule is extended two words at a time eight
 * pairs ahead of the rounds.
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
    uint64x2_t w[8]; /* the schedule words of pairs P .. P + 7, ring indexed by P & 7 */
    uint64x2_t s[4]; /* {a, b} {c, d} {e, f} {g, h} for pair 0, rotating by one slot each pair */
};

template <int P>
[[gnu::always_inline]] inline void pair(Block &b)
{
    uint64x2_t &ab = b.s[(0 - P) & 3], &cd = b.s[(1 - P) & 3], &ef = b.s[(2 - P) & 3], &gh = b.s[(3 - P) & 3];
    const uint64x2_t kw = vaddq_u64(b.w[P & 7], vld1q_u64(sha2::K512 + 2 * P));
    if constexpr (P + 8 < 40)
        b.w[P & 7] = vsha512su1q_u64(vsha512su0q_u64(b.w[P & 7], b.w[(P + 1) & 7]), b.w[(P + 7) & 7],
                                     vextq_u64(b.w[(P + 4) & 7], b.w[(P + 5) & 7], 1));
    /* h + K + W for the first round in the high half, g + K + W for the second in the low. */
    const uint64x2_t t1 =
        vsha512hq_u64(vaddq_u64(gh, vextq_u64(kw, kw, 1)), vextq_u64(ef, gh, 1), vextq_u64(cd, ef, 1));
    /* What was {g, h} becomes {a'', a'}, and {c, d} becomes {e'', e'}. */
    gh = vsha512h2q_u64(t1, cd, ab);
    cd = vaddq_u64(cd, t1);
}

template <int... P>
[[gnu::always_inline]] inline void all_pairs(Block &b, std::integer_sequence<int, P...>)
{
    (pair<P>(b), ...);
}

} // namespace

void sha512_blocks_armv8_sha512(unsigned long long h[8], const unsigned char *p, size_t n)
{
    uint64_t *hw = reinterpret_cast<uint64_t *>(h);
    uint64x2_t state[4] = {vld1q_u64(hw), vld1q_u64(hw + 2), vld1q_u64(hw + 4), vld1q_u64(hw + 6)};

    for (; n != 0; n--, p += 128) {
        Block b;
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++)
            b.w[i] = vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(p + 16 * i)));
        for (int i = 0; i < 4; i++)
            b.s[i] = state[i];
        all_pairs(b, std::make_integer_sequence<int, 40>{});
        /* Forty pairs rotate the roles ten times round: every register is back in place. */
        for (int i = 0; i < 4; i++)
            state[i] = vaddq_u64(state[i], b.s[i]);
    }

    for (int i = 0; i < 4; i++)
        vst1q_u64(hw + 2 * i, state[i]);
}

} // namespace kvd::sha
