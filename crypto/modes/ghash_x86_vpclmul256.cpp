// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH with 256-bit VPCLMULQDQ (no AVX-512): sixteen blocks per reduction,
 * two per instruction.
 */
#include "crypto/internal/modes.h"
#include "crypto/modes/ghash_local.h"
#include "crypto/modes/ghash_x86_impl.h"

namespace {

// Reverses the byte order within each 128-bit lane, so two big-endian GHASH blocks take the lane
// order the carry-less multiplies work in.
inline __m256i bswap256(__m256i x)
{
    const __m256i m =
        _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm256_shuffle_epi8(x, m);
}

// XORs the two 128-bit lanes, adding up the partial products of the two blocks held in one
// register.
inline __m128i fold2(__m256i v)
{
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

} // namespace

namespace kvd::ghash {

void ghash_x86_vpclmul256(unsigned char Xi[16], const unsigned char *table, const unsigned char *in,
                          size_t len)
{
    __m128i y = load_xi(Xi);
    size_t n = len / 16;
    // Each pass hashes 256 bytes (sixteen blocks in eight registers) and reduces once. For 40
    // blocks, two passes take 32 and ghash_short takes the last 8. The len % 16 trailing bytes are
    // never read.
    for (; n >= 16; n -= 16, in += 256) {
        __m256i lo = _mm256_setzero_si256(), mid = lo, hi = lo;
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++) {
            __m256i x = bswap256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in) + j));
            // y is added only to the first block, which is how the GHASH chain unrolls over
            // sixteen blocks.
            if (j == 0)
                x = _mm256_xor_si256(x, _mm256_zextsi128_si256(y));
            // Table register j pairs with data register j, so the table must hold the powers in
            // the order the blocks arrive.
            const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table) + j);
            lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, h, 0x00));
            hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, h, 0x11));
            // The middle term collects both cross products. All three sums stay unreduced across
            // the eight registers.
            mid = _mm256_xor_si256(mid, _mm256_xor_si256(_mm256_clmulepi64_epi128(x, h, 0x01),
                                                         _mm256_clmulepi64_epi128(x, h, 0x10)));
        }
        y = reduce({fold2(lo), fold2(mid), fold2(hi)});
    }
    y = ghash_short(y, table, in, n);
    store_xi(Xi, y);
}

} // namespace kvd::ghash
