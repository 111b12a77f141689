// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-256 block routine for the x86 SHA extensions. The state is kept in
 * the ABEF/CDGH register halves the round instruction expects; each
 * instruction pair runs four rounds.
 */
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sha/sha2_compress.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

// Hashes n 64-byte blocks at p into the chaining value h; with n zero, h is only shuffled in and
// stored back unchanged.
void sha256_blocks_x86_shani(uint32_t h[8], const unsigned char *p, size_t n)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    // Lane names read high to low: the alignr takes f, e from efgh and b, a from cdab, and the
    // blend takes h, g and d, c.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; n != 0; n--, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i &cur = w[g & 3];
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), bswap);
            } else {
                /* w[g & 3] still holds group g - 4 here. */
                __m128i x = _mm_sha256msg1_epu32(cur, w[(g - 3) & 3]);
                // msg1 gave W[t-16] + sigma0(W[t-15]); this adds W[t-7], which straddles groups g
                // - 2 and g - 1, before msg2 adds sigma1.
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                cur = _mm_sha256msg2_epu32(x, w[(g - 1) & 3]);
            }
            __m128i m =
                _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&sha2::K256[4 * g])));
            // Each rnds2 runs two rounds on m's low words and returns the new ABEF, so cdgh holds
            // it while abef's old value serves as CDGH; the second call swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
            m = _mm_shuffle_epi32(m, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    // The inverse of the entry shuffle: a, b, c, d go to h[0..3] and e, f, g, h go to h[4..7].
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), hgfe);
}

} // namespace kvd::sha
