/*
 * SHA-1 block routine for the x86 SHA extensions: twenty groups of four
 * rounds, the message schedule computed four words at a time.
 */
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

struct Block {
    __m128i w[4];   /* the last four schedule groups, group g in w[g & 3] */
    __m128i abcd;
    __m128i e_from; /* abcd before the previous group: where the next E comes from */
};

template <int G>
inline void group(Block &b, const unsigned char *p, __m128i bswap)
{
    __m128i &cur = b.w[G & 3];
    if constexpr (G < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * G)), bswap);
    } else {
        const __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(cur, b.w[(G - 3) & 3]), b.w[(G - 2) & 3]);
        cur = _mm_sha1msg2_epu32(x, b.w[(G - 1) & 3]);
    }
    const __m128i e = G == 0 ? _mm_add_epi32(b.e_from, cur) : _mm_sha1nexte_epu32(b.e_from, cur);
    b.e_from = b.abcd;
    b.abcd = _mm_sha1rnds4_epu32(b.abcd, e, G / 5);
}

template <int... G>
inline void all_groups(Block &b, const unsigned char *p, __m128i bswap, std::integer_sequence<int, G...>)
{
    (group<G>(b, p, bswap), ...);
}

} // namespace

void sha1_blocks_x86_shani(uint32_t h[5], const unsigned char *p, size_t n)
{
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);

    for (; n != 0; n--, p += 64) {
        Block b;
        b.abcd = abcd;
        b.e_from = e0;
        all_groups(b, p, bswap, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(b.e_from, e0);
        abcd = _mm_add_epi32(b.abcd, abcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

} // namespace kvd::sha
