// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 block routine for the x86 SHA extensions: twenty groups of four
 * rounds, the message schedule extended four words at a time in a ring of
 * four registers, four groups ahead of the rounds that use it.
 */
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

struct Block {
    __m128i w[4]; /* the schedule words of groups G .. G + 3, ring indexed by G & 3 */
    __m128i abcd;
    __m128i e_from; /* abcd before the previous group: where the next E comes from */
};

/*
 * Group G, then the words of group G + 4 into the slot G has used. The ring
 * lives in registers: nothing of the message is left in memory to wipe.
 */
template <int G>
[[gnu::always_inline]] inline void group(Block &b)
{
    const __m128i e = G == 0 ? _mm_add_epi32(b.e_from, b.w[0]) : _mm_sha1nexte_epu32(b.e_from, b.w[G & 3]);
    b.e_from = b.abcd;
    b.abcd = _mm_sha1rnds4_epu32(b.abcd, e, G / 5);
    if constexpr (G + 4 < 20) {
        const __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(b.w[G & 3], b.w[(G + 1) & 3]), b.w[(G + 2) & 3]);
        b.w[G & 3] = _mm_sha1msg2_epu32(x, b.w[(G + 3) & 3]);
    }
}

template <int... G>
[[gnu::always_inline]] inline void all_groups(Block &b, std::integer_sequence<int, G...>)
{
    (group<G>(b), ...);
}

} // namespace

void sha1_blocks_x86_shani(uint32_t h[5], const unsigned char *p, size_t n)
{
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);

    for (; n != 0; n--, p += 64) {
        Block b;
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
            b.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), bswap);
        b.abcd = abcd;
        b.e_from = e0;
        all_groups(b, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(b.e_from, e0);
        abcd = _mm_add_epi32(b.abcd, abcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

} // namespace kvd::sha
